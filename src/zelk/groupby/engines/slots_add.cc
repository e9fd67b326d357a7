// Aggregation by direct slots: the rows of a morsel added into its records.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include <arrow/util/bit_run_reader.h>

#include "zelk/groupby/engines/slots_internal.h"

namespace zelk {
namespace internal {
namespace slots {

namespace {

// Calls f(i, x) for every valid value of rows [offset, offset + length) of
// `column`, i counted from `offset`.
template <typename T, typename F>
void ForValid(const ChunkedArray& column, int64_t offset, int64_t length, F&& f) {
  ForPieces(column, offset, length, [&](const ArrayData& d, int64_t begin, int64_t n, int64_t at) {
    const T* v = d.GetValues<T>(1) + begin;
    const uint8_t* bits = Bits(d);
    if (bits == nullptr) {
      for (int64_t i = 0; i < n; ++i) f(at + i, v[i]);
      return;
    }
    arrow::internal::VisitSetBitRunsVoid(bits, d.offset + begin, n, [&](int64_t p, int64_t len) {
      for (int64_t i = p; i < p + len; ++i) f(at + i, v[i]);
    });
  });
}

// Calls f(i, x, valid) for every row of rows [offset, offset + length) of
// `column`, i counted from `offset`: a branch-free form for accumulations
// that a null row leaves unchanged (x is unspecified where `valid` is false).
template <typename T, typename F>
void ForMasked(const ChunkedArray& column, int64_t offset, int64_t length, F&& f) {
  ForPieces(column, offset, length, [&](const ArrayData& d, int64_t begin, int64_t n, int64_t at) {
    const T* v = d.GetValues<T>(1) + begin;
    const uint8_t* bits = Bits(d);
    if (bits == nullptr) {
      for (int64_t i = 0; i < n; ++i) f(at + i, v[i], true);
      return;
    }
    const int64_t first = d.offset + begin;
    for (int64_t i = 0; i < n; ++i) {
      f(at + i, v[i], ((bits[(first + i) >> 3] >> ((first + i) & 7)) & 1) != 0);
    }
  });
}

// x where `valid`, else -0.0 (a double) or 0, by bit masks.
template <typename T>
inline T Masked(T x, bool valid) {
  if constexpr (std::is_same_v<T, double>) {
    uint64_t b;
    std::memcpy(&b, &x, 8);
    const uint64_t keep = uint64_t{0} - valid;
    b = (b & keep) | (uint64_t{1} << 63 & ~keep);
    std::memcpy(&x, &b, 8);
    return x;
  } else {
    return static_cast<T>(x & -static_cast<T>(valid));
  }
}

// Few slots (up to the highest a block reaches): a block's double sums go
// to kLanes pairs per slot, row i of the block to lane i % kLanes, so that
// rows of one slot that follow each other do not wait on each other's
// addition; the lanes are then added to the morsel's pairs in lane order.
constexpr int64_t kLanes = 4;
constexpr int64_t kLaneSlots = 256;

// Rows [offset, offset + length) of the morsel into the (hi, lo) pairs of a
// double sum or mean.
void AddRealBlock(Request& r, uint8_t* mor, int64_t W, int64_t S, int64_t offset, int64_t length,
                  const uint32_t* codes) {
  const int32_t oc = r.offCount, os = r.offState;
  const bool own = r.own;
  // The lanes cover the slots up to the highest the block reaches.
  uint32_t top = 0;
  for (int64_t i = 0; i < length; ++i) top = std::max(top, codes[i]);
  S = std::min<int64_t>(S, static_cast<int64_t>(top) + 1);
  if (S > kLaneSlots) {
    ForMasked<double>(*r.values, offset, length, [&](int64_t i, double x, bool valid) {
      TwoSumInto(Field<double>(mor, W, codes[i], os), Field<double>(mor, W, codes[i], os + 8),
                 Masked(x, valid));
      if (own) Field<int32_t>(mor, W, codes[i], oc) += valid;
    });
    return;
  }
  const double zero = r.op == Op::kMean ? -0.0 : 0.0;
  double hi[kLanes][kLaneSlots], lo[kLanes][kLaneSlots];
  for (int64_t l = 0; l < kLanes; ++l) {
    std::fill(hi[l], hi[l] + S, zero);
    std::fill(lo[l], lo[l] + S, 0.0);
  }
  // A null row adds -0.0, which leaves every pair as it was.
  ForMasked<double>(*r.values, offset, length, [&](int64_t i, double x, bool valid) {
    const int64_t l = i & (kLanes - 1);
    TwoSumInto(hi[l][codes[i]], lo[l][codes[i]], Masked(x, valid));
    if (own) Field<int32_t>(mor, W, codes[i], oc) += valid;
  });
  for (int64_t s = 0; s < S; ++s) {
    double& H = Field<double>(mor, W, s, os);
    double& L = Field<double>(mor, W, s, os + 8);
    for (int64_t l = 0; l < kLanes; ++l) {
      TwoSumInto(H, L, hi[l][s]);
      L += lo[l][s];
    }
  }
}

}  // namespace

// A morsel's records: zeros, then every slot's first row unset and the
// extremes and signed-zero sums at their neutral values. One neutral record
// is made and copied to every slot in a single pass over the records.
void BeginMorsel(Records& rec, std::vector<Request>& requests, int64_t m) {
  uint8_t* mor = rec.Morsel(m);
  const int64_t W = rec.width, S = rec.S;
  // A block of neutral records, copied over the morsel's records.
  constexpr int64_t kBlockSlots = 64;
  thread_local std::vector<uint8_t> block;
  block.assign(static_cast<size_t>(kBlockSlots * W), 0);
  uint8_t* z = block.data();
  Field<int32_t>(z, W, 0, rec.offFirst) = -1;
  for (auto& r : requests) {
    if ((r.op == Op::kMin || r.op == Op::kMax) && r.narrow) {
      Field<int32_t>(z, W, 0, r.offState) = r.op == Op::kMin ? std::numeric_limits<int32_t>::max()
                                                             : std::numeric_limits<int32_t>::min();
    } else if (r.op == Op::kMin || r.op == Op::kMax) {
      Field<int64_t>(z, W, 0, r.offState) = r.op == Op::kMin ? std::numeric_limits<int64_t>::max()
                                                             : std::numeric_limits<int64_t>::min();
    } else if (r.op == Op::kMean && r.type == arrow::Type::DOUBLE) {
      // Means start from -0.0, so that a group of -0.0 keeps its sign.
      Field<double>(z, W, 0, r.offState) = -0.0;
    } else if (r.op == Op::kVariance || r.op == Op::kStddev) {
      Field<double>(z, W, 0, r.offState) = -0.0;
    }
  }
  for (int64_t s = 1; s < kBlockSlots; ++s) std::memcpy(z + s * W, z, static_cast<size_t>(W));
  for (int64_t s = 0; s < S; s += kBlockSlots) {
    const int64_t n = std::min(kBlockSlots, S - s);
    std::memcpy(mor + s * W, z, static_cast<size_t>(n * W));
  }
}

// Rows [offset, offset + length) of the morsel, `codes` their slots.
bool AddBlock(Request& r, uint8_t* mor, int64_t W, int64_t S, int64_t offset, int64_t length,
              const uint32_t* codes) {
  const int32_t oc = r.offCount, os = r.offState;
  const bool own = r.own;
  if (r.op == Op::kCount) {
    if (!r.own) return true;  // the rows' count
    const int mode = r.countMode;
    if (mode == arrow::compute::CountOptions::ALL) {
      for (int64_t i = 0; i < length; ++i) ++Field<int32_t>(mor, W, codes[i], oc);
      return true;
    }
    ForPieces(
        *r.values, offset, length, [&](const ArrayData& d, int64_t begin, int64_t n, int64_t at) {
          const uint8_t* bits = d.buffers[0] != nullptr ? d.buffers[0]->data() : nullptr;
          const bool allNull = d.type->id() == arrow::Type::NA;
          if (Bits(d) == nullptr && !allNull) {
            // Every row valid.
            if (mode == arrow::compute::CountOptions::ONLY_VALID) {
              for (int64_t i = 0; i < n; ++i) ++Field<int32_t>(mor, W, codes[at + i], oc);
            }
            return;
          }
          for (int64_t i = 0; i < n; ++i) {
            const bool valid = !allNull && (bits == nullptr || GetBit(bits, d.offset + begin + i));
            Field<int32_t>(mor, W, codes[at + i], oc) +=
                (mode == arrow::compute::CountOptions::ONLY_NULL) != valid ? 1 : 0;
          }
        });
    return true;
  }
  // Narrow states: a valid value beyond the bound fails the block.
  const uint64_t bound = static_cast<uint64_t>(r.bound);
  bool within = true;
  WithValueType(r.type, [&](auto* tag) {
    using T = std::remove_pointer_t<decltype(tag)>;
    constexpr bool kReal = std::is_floating_point_v<T>;
    switch (r.op) {
      case Op::kSum:
      case Op::kMean:
        // Null rows add -0.0 (which leaves every sum as it was, -0.0
        // included) or 0, without a branch.
        if constexpr (kReal) {
          AddRealBlock(r, mor, W, S, offset, length, codes);
        } else if (r.narrow) {
          // Sums within int32 for the morsel: the low 32 bits of each value.
          uint64_t worst = 0;
          ForMasked<T>(*r.values, offset, length, [&](int64_t i, T x, bool valid) {
            const uint64_t keep = uint64_t{0} - valid;
            worst =
                std::max(worst, (static_cast<uint64_t>(static_cast<int64_t>(x)) + bound) & keep);
            uint32_t& sum = Field<uint32_t>(mor, W, codes[i], os);
            sum += static_cast<uint32_t>(x) & static_cast<uint32_t>(keep);
            if (own) Field<int32_t>(mor, W, codes[i], oc) += valid;
          });
          within = worst <= 2 * bound;
        } else {
          ForMasked<T>(*r.values, offset, length, [&](int64_t i, T x, bool valid) {
            uint64_t& sum = Field<uint64_t>(mor, W, codes[i], os);
            sum += static_cast<uint64_t>(static_cast<int64_t>(x)) & (uint64_t{0} - valid);
            if (own) Field<int32_t>(mor, W, codes[i], oc) += valid;
          });
        }
        break;
      case Op::kMin:
      case Op::kMax:
        if constexpr (!kReal) {
          const bool isMin = r.op == Op::kMin;
          if (r.narrow) {
            uint64_t worst = 0;
            // int32 values always fit.
            ForValid<T>(*r.values, offset, length, [&](int64_t i, T x) {
              if constexpr (sizeof(T) == 8) {
                worst = std::max(worst, static_cast<uint64_t>(static_cast<int64_t>(x)) + bound);
              }
              const int32_t y = static_cast<int32_t>(x);
              int32_t& e = Field<int32_t>(mor, W, codes[i], os);
              e = isMin ? std::min(e, y) : std::max(e, y);
              if (own) ++Field<int32_t>(mor, W, codes[i], oc);
            });
            within = worst <= 2 * bound;
            break;
          }
          ForValid<T>(*r.values, offset, length, [&](int64_t i, T x) {
            const int64_t y = static_cast<int64_t>(x);
            int64_t& e = Field<int64_t>(mor, W, codes[i], os);
            e = isMin ? std::min(e, y) : std::max(e, y);
            if (own) ++Field<int32_t>(mor, W, codes[i], oc);
          });
        }
        break;
      case Op::kVariance:
      case Op::kStddev:
        // First pass: counts and sums.
        ForValid<T>(*r.values, offset, length, [&](int64_t i, T x) {
          double& mean = Field<double>(mor, W, codes[i], os);
          mean = static_cast<double>(x) + mean;
          if (own) ++Field<int32_t>(mor, W, codes[i], oc);
        });
        break;
      case Op::kMedian:
        ForValid<T>(*r.values, offset, length, [&](int64_t i, T x) {
          if constexpr (kReal) {
            if (std::isnan(x)) return;
          }
          if (own) ++Field<int32_t>(mor, W, codes[i], oc);
        });
        break;
      default:
        break;
    }
  });
  return within;
}

// The morsel's rows [offset, offset + length), `codes` their slots.
void EndMorsel(Request& r, uint8_t* mor, int64_t W, int64_t S, int64_t offset, int64_t length,
               const uint32_t* codes) {
  const int32_t oc = r.offCount, os = r.offState;
  if (RealSum(r)) return;  // the pairs are merged as they are
  if (r.op != Op::kVariance && r.op != Op::kStddev) return;
  // Second pass: squared deviations from each slot's mean.
  for (int64_t s = 0; s < S; ++s) {
    const int32_t c = Field<int32_t>(mor, W, s, oc);
    if (c != 0)
      Field<double>(mor, W, s, os) = Field<double>(mor, W, s, os) / static_cast<double>(c);
  }
  const int32_t om = r.offM2;
  WithValueType(r.type, [&](auto* tag) {
    using T = std::remove_pointer_t<decltype(tag)>;
    ForValid<T>(*r.values, offset, length, [&](int64_t i, T x) {
      const double d = static_cast<double>(x) - Field<double>(mor, W, codes[i], os);
      double& m2 = Field<double>(mor, W, codes[i], om);
      m2 = d * d + m2;
    });
  });
}

// The second pass of a median: the morsel's values to their slots' places.
void ScatterMorsel(Request& r, int64_t m, int64_t S, int64_t offset, int64_t length,
                   const uint32_t* codes) {
  int64_t* cursor = r.cursors.data() + m * S;
  WithValueType(r.type, [&](auto* tag) {
    using T = std::remove_pointer_t<decltype(tag)>;
    T* out = reinterpret_cast<T*>(r.sorted.data());
    ForValid<T>(*r.values, offset, length, [&](int64_t i, T x) {
      if constexpr (std::is_floating_point_v<T>) {
        if (std::isnan(x)) return;
      }
      out[cursor[codes[i]]++] = x;
    });
  });
}

}  // namespace slots
}  // namespace internal
}  // namespace zelk
