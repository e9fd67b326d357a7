// Aggregation by direct slots: the morsels' records of a slot combined in
// morsel order, and each slot's result written from the combined states.
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "zelk/groupby/aggregates/select_kth.h"
#include "zelk/groupby/engines/slots_internal.h"

namespace zelk {
namespace internal {
namespace slots {

// Folds the records that separate morsels kept for the same slot into one state per slot, then
// turns each state into a result value. MergeBlock fills the request's merged arrays for a range
// of slots, and Finish later reads one slot of them, so a slot's block must be merged before the
// slot is finished. A block writes the merged arrays at its own slots alone, so disjoint blocks
// touch different elements. For the median the merge adds up counts only; Finish takes the values
// from the request's sorted ranges. The type chosen here must match the width Finish writes.
std::shared_ptr<arrow::DataType> ResultType(const Request& r) {
  switch (r.op) {
    case Op::kCount:
      return arrow::int64();
    case Op::kSum:
      return r.type == arrow::Type::DOUBLE ? arrow::float64() : arrow::int64();
    case Op::kMin:
    case Op::kMax:
      return r.type == arrow::Type::INT32 ? arrow::int32() : arrow::int64();
    default:
      return arrow::float64();
  }
}

// The morsels' states of slots [lo, hi) combined in morsel order into the
// request's merged states (one per slot), morsel after morsel over the block.
void MergeBlock(Request& r, Records& rec, int64_t M, int64_t lo, int64_t hi) {
  const int64_t B = hi - lo, W = rec.width;
  const int32_t oc = r.offCount, os = r.offState, om = r.offM2;
  int64_t* C = r.total.data() + lo;
  // Counts restart at zero, so merging a block again does not double them. For variance a zero
  // count also marks a slot whose mean and deviations are not yet set.
  std::fill(C, C + B, int64_t{0});
  switch (r.op) {
    case Op::kCount:
    case Op::kMedian:
      for (int64_t m = 0; m < M; ++m) {
        uint8_t* mor = rec.Morsel(m);
        for (int64_t i = 0; i < B; ++i) C[i] += Field<int32_t>(mor, W, lo + i, oc);
      }
      return;
    case Op::kSum:
    case Op::kMean:
      if (r.type == arrow::Type::DOUBLE) {
        // The morsels' (hi, lo) pairs added in morsel order.
        thread_local std::vector<double> acc;
        // The buffer keeps its capacity between calls on a thread, so every call has to reset it.
        // High parts fill the first B entries, low parts the next B.
        acc.assign(2 * static_cast<size_t>(B), 0.0);
        double* H = acc.data();
        double* L = H + B;
        // Adding to -0.0 leaves every addend as it is, while 0.0 + -0.0 would lose the sign.
        std::fill(H, H + B, -0.0);
        for (int64_t m = 0; m < M; ++m) {
          uint8_t* mor = rec.Morsel(m);
          for (int64_t i = 0; i < B; ++i) {
            const int32_t c = Field<int32_t>(mor, W, lo + i, oc);
            if (c == 0) continue;
            TwoSumInto(H[i], L[i], Field<double>(mor, W, lo + i, os));
            // The low part lies 8 bytes behind the high one in the record.
            L[i] += Field<double>(mor, W, lo + i, os + 8);
            C[i] += c;
          }
        }
        double* out = r.mreal.data() + lo;
        for (int64_t i = 0; i < B; ++i) out[i] = TwoSumValue(H[i], L[i]);
      } else {
        // Unsigned addition wraps on overflow, where signed overflow would be undefined. Finish
        // reads the same bits back as int64.
        uint64_t* out = reinterpret_cast<uint64_t*>(r.mwhole.data() + lo);
        std::fill(out, out + B, uint64_t{0});
        for (int64_t m = 0; m < M; ++m) {
          uint8_t* mor = rec.Morsel(m);
          if (r.narrow) {
            for (int64_t i = 0; i < B; ++i) {
              // The sign is extended to 64 bits first: -1 adds 2^64 - 1, which takes 5 to 4.
              out[i] += static_cast<uint64_t>(int64_t{Field<int32_t>(mor, W, lo + i, os)});
              C[i] += Field<int32_t>(mor, W, lo + i, oc);
            }
            // A narrow state has four bytes; the loop below would read eight and count the morsel
            // twice.
            continue;
          }
          for (int64_t i = 0; i < B; ++i) {
            out[i] += Field<uint64_t>(mor, W, lo + i, os);
            C[i] += Field<int32_t>(mor, W, lo + i, oc);
          }
        }
      }
      return;
    case Op::kMin:
    case Op::kMax: {
      const bool isMin = r.op == Op::kMin;
      int64_t* out = r.mwhole.data() + lo;
      std::fill(out, out + B,
                isMin ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min());
      for (int64_t m = 0; m < M; ++m) {
        uint8_t* mor = rec.Morsel(m);
        for (int64_t i = 0; i < B; ++i) {
          // A morsel without values holds the neutral extreme (of int32
          // for a narrow state: no value of the slot lies beyond it).
          const int64_t x = r.narrow ? int64_t{Field<int32_t>(mor, W, lo + i, os)}
                                     : Field<int64_t>(mor, W, lo + i, os);
          out[i] = isMin ? std::min(out[i], x) : std::max(out[i], x);
          C[i] += Field<int32_t>(mor, W, lo + i, oc);
        }
      }
      return;
    }
    case Op::kVariance:
    case Op::kStddev: {
      // Pairwise combination of (count, mean, squared deviations).
      double* U = r.mreal.data() + lo;
      double* Q = r.mm2.data() + lo;
      for (int64_t m = 0; m < M; ++m) {
        uint8_t* mor = rec.Morsel(m);
        for (int64_t i = 0; i < B; ++i) {
          const int64_t c = Field<int32_t>(mor, W, lo + i, oc);
          if (c == 0) continue;
          const double u = Field<double>(mor, W, lo + i, os);
          const double q = Field<double>(mor, W, lo + i, om);
          // The first morsel with values is copied, as the mean and deviations hold nothing usable
          // before it.
          if (C[i] == 0) {
            C[i] = c;
            U[i] = u;
            Q[i] = q;
            continue;
          }
          const int64_t w = C[i];
          const double a = U[i];
          const int64_t N = c + w;
          const double b =
              (a * static_cast<double>(w) + u * static_cast<double>(c)) / static_cast<double>(N);
          // Each side's deviations are moved from its own mean to the joint one. Values 1, 3
          // (count 2, mean 2, deviations 2) joined with 5 (count 1, mean 5, deviations 0) give
          // mean 3 and 2 + 2 * 1 + 1 * 4 = 8. Regrouping the terms can change the last bits.
          Q[i] = ((q + Q[i]) + (static_cast<double>(w) * (a - b)) * (a - b)) +
                 (static_cast<double>(c) * (u - b)) * (u - b);
          C[i] = N;
          U[i] = b;
        }
      }
      return;
    }
  }
}

// Writes the result of slot s into `out` from the merged states; returns
// its validity.
bool Finish(Request& r, int64_t s, uint8_t* out) {
  const int64_t c = r.total.data()[s];
  switch (r.op) {
    case Op::kCount:
      reinterpret_cast<int64_t*>(out)[0] = c;
      return true;
    case Op::kSum:
      if (r.type == arrow::Type::DOUBLE) {
        // The pair started at -0.0: a sum of no value or of -0.0 is 0.0.
        reinterpret_cast<double*>(out)[0] = r.mreal.data()[s] + 0.0;
      } else {
        reinterpret_cast<int64_t*>(out)[0] = r.mwhole.data()[s];
      }
      return true;
    case Op::kMean: {
      if (c == 0) return false;
      // Whole sums become double only here, after the integer addition, so rounding happens once,
      // for sums beyond 2^53.
      const double sum = r.type == arrow::Type::DOUBLE ? r.mreal.data()[s]
                                                       : static_cast<double>(r.mwhole.data()[s]);
      reinterpret_cast<double*>(out)[0] = sum / static_cast<double>(c);
      return true;
    }
    case Op::kMin:
    case Op::kMax:
      if (c == 0) return false;
      if (r.type == arrow::Type::INT32) {
        reinterpret_cast<int32_t*>(out)[0] = static_cast<int32_t>(r.mwhole.data()[s]);
      } else {
        reinterpret_cast<int64_t*>(out)[0] = r.mwhole.data()[s];
      }
      return true;
    case Op::kVariance:
    case Op::kStddev: {
      // The divisor is the count less one: deviations 8 over 3 values give variance 4 and
      // deviation 2. A single value gives null.
      const double q = static_cast<double>(c) - 1.0;
      if (c == 0 || q == 0.0) return false;
      double v = r.mm2.data()[s] / q;
      if (r.op == Op::kStddev) v = std::sqrt(v);
      reinterpret_cast<double*>(out)[0] = v;
      return true;
    }
    case Op::kMedian: {
      const int64_t* starts = r.starts.data();
      // Slot s owns the sorted elements from starts[s] up to starts[s + 1]: with starts 0, 3, 3,
      // slot 0 has three values and slot 1 is null. The offsets count elements, not bytes, hence
      // the cast to the value type before adding.
      const int64_t n = starts[s + 1] - starts[s];
      if (n == 0) return false;
      double value = 0.0;
      WithValueType(r.type, [&](auto* tag) {
        using T = std::remove_pointer_t<decltype(tag)>;
        value = MedianInPlace(reinterpret_cast<T*>(r.sorted.data()) + starts[s], n);
      });
      reinterpret_cast<double*>(out)[0] = value;
      return true;
    }
  }
  return false;
}

}  // namespace slots
}  // namespace internal
}  // namespace zelk
