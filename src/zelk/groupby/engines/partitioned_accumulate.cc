// The partitioned group-by engine: a partition's rows of a round added into
// its groups' accumulators (counts, sums, means, minima and maxima).
#include <cstdint>
#include <limits>
#include <type_traits>

#include "zelk/groupby/aggregates/branchless.h"
#include "zelk/groupby/engines/hash_requests.h"
#include "zelk/groupby/engines/partitioned_internal.h"

namespace zelk {
namespace internal {
namespace partitioned {

namespace {

// Runs step(g, i) for every valid value of the slice, in row order.
template <typename Step>
inline void ForEachValue(const Slice& s, Step&& step) {
  // The validity test sits outside the loop, so a slice without nulls pays nothing per row. Tags
  // must already be group numbers here; before grouping they hold hash bits, which would index
  // past the accumulators.
  if (s.valid == nullptr) {
    for (int64_t i = 0; i < s.n; ++i) step(s.base + s.e[i].tag, i);
  } else {
    for (int64_t i = 0; i < s.n; ++i) {
      if (s.valid[i]) step(s.base + s.e[i].tag, i);
    }
  }
}

// The comparison reads the held value without consulting `has`, so a new group's slot must start
// with something every value beats or ties, or with NaN.
template <typename T>
void RunExtreme(bool isMax, const Output& o, const Slice& s) {
  T* held = reinterpret_cast<T*>(o.values);
  uint8_t* has = o.has;
  const T* v = reinterpret_cast<const T*>(s.values);
  // The tag makes the direction a compile-time constant, so the row loop carries no test for it.
  auto body = [&](auto kMaxTag) {
    constexpr bool kMax = decltype(kMaxTag)::value;
    ForEachValue(s, [&](int64_t g, int64_t i) {
      const T x = v[i];
      const T h = held[g];
      bool nanHeld = false;
      // Only NaN differs from itself. Held NaN and x = 3: the comparison is false but nanHeld
      // selects 3. Held 3 and x = NaN: both are false, so 3 stays. NaN survives only where no
      // number arrives.
      if constexpr (std::is_floating_point_v<T>) nanHeld = h != h;
      const bool wins = kMax ? x > h : x < h;
      held[g] = SelectBits(wins | nanHeld, x, h);
      has[g] = 1;
    });
  };
  if (isMax) {
    body(std::true_type{});
  } else {
    body(std::false_type{});
  }
}

// Keeps a running sum and a count per group across rounds; no division happens here. In long
// double mode the sum lives in `wide` alone and `values` is not written.
template <typename T>
void RunMean(const Output& o, int32_t sumMode, const Slice& sl) {
  double* s = reinterpret_cast<double*>(o.values);
  int64_t* k = o.counts;
  const T* v = reinterpret_cast<const T*>(sl.values);
  // Only float64 values use the compensated or long double accumulation.
  const int32_t mode = std::is_same_v<T, double> ? sumMode : 0;
  if (mode == GroupByAggregateOptions::LongDouble) {
    long double* L = o.wide;
    ForEachValue(sl, [&](int64_t g, int64_t i) {
      L[g] = static_cast<double>(v[i]) + L[g];
      k[g] = k[g] + 1;
    });
  } else if (mode == GroupByAggregateOptions::Kahan) {
    double* c = o.carry;
    ForEachValue(sl, [&](int64_t g, int64_t i) {
      const double x = static_cast<double>(v[i]);
      // The first value is stored, not added, so the slot's earlier content does not matter and a
      // lone -0.0 keeps its sign.
      if (k[g] == 0) {
        s[g] = x;
        c[g] = 0.0;
      } else {
        const double y = x - c[g];
        const double t = y + s[g];
        // The carry is what rounding added beyond y, and needs the old sum, so it precedes the
        // store. With sum 1e16 and x = 1, t stays 1e16 and the carry is -1; the next 1 becomes y =
        // 2 and gives 1e16 + 2.
        c[g] = (t - s[g]) - y;
        s[g] = t;
      }
      k[g] = k[g] + 1;
    });
  } else {
    ForEachValue(sl, [&](int64_t g, int64_t i) {
      const double x = static_cast<double>(v[i]);
      s[g] = k[g] == 0 ? x : x + s[g];
      k[g] = k[g] + 1;
    });
  }
}

// Unlike the mean there is no count to reveal a group's first value, so sums and carries must
// start at zero.
template <typename T>
void RunSum(const Output& o, int32_t sumMode, const Slice& sl) {
  T* s = reinterpret_cast<T*>(o.values);
  const T* v = reinterpret_cast<const T*>(sl.values);
  if constexpr (std::is_integral_v<T>) {
    using U = std::make_unsigned_t<T>;
    ForEachValue(sl, [&](int64_t g, int64_t i) {
      // Adding as unsigned makes overflow wrap instead of being undefined: the largest int64_t
      // plus 1 gives the smallest.
      s[g] = static_cast<T>(static_cast<U>(s[g]) + static_cast<U>(v[i]));
    });
  } else if (sumMode == GroupByAggregateOptions::LongDouble) {
    long double* L = o.wide;
    ForEachValue(sl, [&](int64_t g, int64_t i) { L[g] = L[g] + v[i]; });
  } else if (sumMode == GroupByAggregateOptions::Kahan) {
    double* c = o.carry;
    ForEachValue(sl, [&](int64_t g, int64_t i) {
      const double y = v[i] - c[g];
      const double t = y + s[g];
      c[g] = (t - s[g]) - y;
      s[g] = t;
    });
  } else {
    ForEachValue(sl, [&](int64_t g, int64_t i) { s[g] = s[g] + v[i]; });
  }
}

void RunCount(int mode, const Output& o, const Slice& sl) {
  int64_t* k = reinterpret_cast<int64_t*>(o.values);
  if (mode == arrow::compute::CountOptions::ALL) {
    for (int64_t i = 0; i < sl.n; ++i) ++k[sl.base + sl.e[i].tag];
    return;
  }
  const bool wantValid = mode == arrow::compute::CountOptions::ONLY_VALID;
  for (int64_t i = 0; i < sl.n; ++i) {
    const bool valid = sl.valid == nullptr || sl.valid[i] != 0;
    // Counting nulls, a null row has valid == wantValid (both false) and adds 1; without a
    // validity array every row adds 0.
    k[sl.base + sl.e[i].tag] += valid == wantValid ? 1 : 0;
  }
}

using hash_requests::kReadTypes;

}  // namespace

void AccumulateSlice(const Request& r, const Output& o, const Slice& sl, int32_t sumMode) {
  // The type is read before the switch, so even a count of all rows needs `values` set.
  const auto id = r.values->type()->id();
  switch (r.kind) {
    case Kind::kCount:
      RunCount(r.countMode, o, sl);
      break;
    case Kind::kSum: {
      auto run = [&](auto tag) {
        using T = decltype(tag);
        // Sums accumulate in the value's own type, so only these three are instantiated; another
        // tag leaves the accumulators unchanged.
        if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t> ||
                      std::is_same_v<T, double>) {
          RunSum<T>(o, sumMode, sl);
        }
      };
      DispatchByType(id, kReadTypes, run, [&] { run(double{}); });
      break;
    }
    case Kind::kMean: {
      auto run = [&](auto tag) {
        using T = decltype(tag);
        if constexpr (!std::is_same_v<T, uint64_t>) RunMean<T>(o, sumMode, sl);
      };
      DispatchByType(id, kReadTypes, run, [&] { run(double{}); });
      break;
    }
    case Kind::kMin:
    case Kind::kMax: {
      auto run = [&](auto tag) {
        using T = decltype(tag);
        if constexpr (!std::is_same_v<T, uint64_t>) RunExtreme<T>(r.kind == Kind::kMax, o, sl);
      };
      DispatchByType(id, kReadTypes, run, [&] { run(double{}); });
      break;
    }
  }
}

}  // namespace partitioned
}  // namespace internal
}  // namespace zelk
