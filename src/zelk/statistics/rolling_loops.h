// Typed window loops of the rolling-window entry (internal to the rolling
// sources).
//
// Every loop has the same ten arguments: the slice's input rows as one array
// (its null count decides whether validity bits are read), the absolute row
// `start` of element 0 of the input pointers, the window, the caller's
// min_periods (negative: the family's default), the absolute row `offset` of
// output element 0 and the number `length` of output rows, the input validity
// bitmap (null when the slice has no nulls) and values, and the output
// validity bitmap (all bits set on entry; the loop clears null rows) and
// values (every element written; 0 for a null row).
//
// Output row r aggregates the valid values of rows max(0, r - window + 1) .. r.
// Valid non-finite values (NaN, +-inf) are counted apart from the finite
// state, so they affect exactly the windows that hold them: sum and mean
// follow IEEE arithmetic (NaN, or +-inf), variance and standard deviation give
// NaN, minimum and maximum order infinities and give NaN for a window holding
// a NaN, the median likewise.
//
// Floating-point running state depends on the rows it was built from. The
// families whose results could differ in the last bits (compensated sums and
// means, variance and standard deviation) restart their state at fixed
// absolute row blocks (`BlockRows`), warmed up from the window - 1 rows
// before the block, and a slice replays from the start of its first block:
// the result of a row never depends on how the column is cut into slices or
// chunks, so it never depends on the thread count.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <type_traits>
#include <vector>

#include <arrow/api.h>
#include <arrow/util/bit_util.h>

namespace zelk {
namespace rolling {

template <typename In, typename Out>
using SliceLoop = void (*)(const std::shared_ptr<arrow::Array>& array, int64_t start,
                           int64_t window, int64_t min_periods, int64_t offset, int64_t length,
                           const uint8_t* in_validity, const In* in_values, uint8_t* out_validity,
                           Out* out_values);

// Rows of the fixed blocks at which history-dependent families restart.
inline int64_t BlockRows(int64_t window) {
  constexpr int64_t kMinBlock = int64_t{1} << 15;
  return window > kMinBlock / 16
             ? std::max(kMinBlock, 16 * std::min<int64_t>(window, int64_t{1} << 40))
             : kMinBlock;
}

// The first absolute row a slice starting at `offset` reads.
inline int64_t SliceStart(int64_t offset, int64_t window, bool blocked) {
  const int64_t from = blocked ? offset / BlockRows(window) * BlockRows(window) : offset;
  return std::max<int64_t>(0, from - window + 1);
}

inline int64_t ResolveMinPeriods(int64_t min_periods, int64_t dflt) {
  return min_periods >= 0 ? min_periods : dflt;
}

// Counts of non-finite values in the window.
struct NonFinite {
  int64_t nan = 0, pos_inf = 0, neg_inf = 0;
  template <typename T>
  void Update(T x, int64_t d) {
    if (std::isnan(x)) {
      nan += d;
    } else if (x > 0) {
      pos_inf += d;
    } else {
      neg_inf += d;
    }
  }
  bool any() const { return nan + pos_inf + neg_inf > 0; }
  // The IEEE sum of the non-finite values (NaN, +inf or -inf).
  double Sum() const {
    if (nan > 0 || (pos_inf > 0 && neg_inf > 0)) return std::numeric_limits<double>::quiet_NaN();
    return pos_inf > 0 ? std::numeric_limits<double>::infinity()
                       : -std::numeric_limits<double>::infinity();
  }
};

template <typename T>
inline bool IsFinite(T x) {
  if constexpr (std::is_floating_point_v<T>) {
    return std::isfinite(x);
  } else {
    return true;
  }
}

template <typename T>
inline bool IsNaN(T x) {
  if constexpr (std::is_floating_point_v<T>) {
    return std::isnan(x);
  } else {
    return false;
  }
}

// The common window walk. Family: Reset(), Add(In), Remove(In),
// bool Output(Out*) (false: null row). `block` > 0 restarts the family at
// absolute rows that are multiples of `block` (see BlockRows).
template <bool kNulls, typename In, typename Out, typename Family>
void Walk(Family& f, int64_t start, int64_t window, int64_t offset, int64_t length,
          const uint8_t* in_validity, const In* v, uint8_t* out_validity, Out* out, int64_t block) {
  auto valid = [&](int64_t r) {
    if constexpr (kNulls) {
      return arrow::bit_util::GetBit(in_validity, r - start);
    } else {
      return true;
    }
  };
  auto warm = [&](int64_t r) {
    f.Reset();
    for (int64_t q = std::max<int64_t>(0, r - window + 1); q < r; ++q) {
      if (valid(q)) f.Add(v[q - start]);
    }
  };
  // One row: add it, (output,) remove the oldest row of its window.
  auto step = [&](int64_t r, bool emit) {
    if (valid(r)) f.Add(v[r - start]);
    if (emit) {
      const int64_t j = r - offset;
      if (!f.Output(&out[j])) {
        out[j] = Out{};
        arrow::bit_util::ClearBit(out_validity, j);
      }
    }
    const int64_t q = r - window + 1;
    if (q >= 0 && valid(q)) f.Remove(v[q - start]);
  };
  const int64_t end = offset + length;
  int64_t r = block > 0 ? offset / block * block : offset;
  warm(r);
  while (r < end) {
    // Rows up to the next block start (or the end), in two runs: replayed
    // rows before the slice, then output rows.
    const int64_t seg_end = block > 0 ? std::min(end, (r / block + 1) * block) : end;
    for (const int64_t replay_end = std::min(offset, seg_end); r < replay_end; ++r) step(r, false);
    for (; r < seg_end; ++r) step(r, true);
    if (r < end) warm(r);
  }
}

template <typename In, typename Out, typename Family>
void RunFamily(Family f, const std::shared_ptr<arrow::Array>& array, int64_t start, int64_t window,
               int64_t offset, int64_t length, const uint8_t* in_validity, const In* in_values,
               uint8_t* out_validity, Out* out_values, int64_t block) {
  if (array->null_count() != 0 && in_validity != nullptr) {
    Walk<true>(f, start, window, offset, length, in_validity, in_values, out_validity, out_values,
               block);
  } else {
    Walk<false>(f, start, window, offset, length, in_validity, in_values, out_validity, out_values,
                block);
  }
}

// ---------------------------------------------------------------------------
// Count, sum, mean
// ---------------------------------------------------------------------------
template <typename In>
struct CountFamily {
  int64_t minp, n = 0;
  void Reset() { n = 0; }
  void Add(In) { ++n; }
  void Remove(In) { --n; }
  bool Output(int64_t* o) const {
    if (n < minp) return false;
    *o = n;
    return true;
  }
};

// Integer running sums wrap modulo 2^64 (kept unsigned: no signed overflow).
template <typename In, typename Out>
struct IntSumFamily {
  int64_t minp, n = 0;
  uint64_t S = 0;
  void Reset() { n = 0, S = 0; }
  void Add(In x) { ++n, S += static_cast<uint64_t>(static_cast<Out>(x)); }
  void Remove(In x) { --n, S -= static_cast<uint64_t>(static_cast<Out>(x)); }
  bool Output(Out* o) const {
    if (n < minp) return false;
    *o = static_cast<Out>(S);
    return true;
  }
};

template <typename In>
struct IntMeanFamily {
  int64_t minp, n = 0;
  uint64_t S = 0;
  void Reset() { n = 0, S = 0; }
  void Add(In x) { ++n, S += static_cast<uint64_t>(x); }
  void Remove(In x) { --n, S -= static_cast<uint64_t>(x); }
  bool Output(double* o) const {
    if (n < minp || n == 0) return false;
    const double sum = std::is_signed_v<In> ? static_cast<double>(static_cast<int64_t>(S))
                                            : static_cast<double>(S);
    *o = sum / static_cast<double>(n);
    return true;
  }
};

// Compensated (Kahan) running sum of the finite values in Acc, with separate
// compensation terms for adds and removes; non-finite values are counted.
template <typename In, typename Acc>
struct FloatSumState {
  int64_t n = 0, finite = 0;
  Acc S = 0, Ca = 0, Cr = 0;
  NonFinite nf;
  void Reset() { *this = FloatSumState(); }
  void Add(In xi) {
    const Acc x = static_cast<Acc>(xi);
    ++n;
    if (!IsFinite(x)) return nf.Update(x, 1);
    ++finite;
    const Acc y = x - Ca;
    const Acc t = S + y;
    Ca = (t - S) - y;
    S = t;
  }
  void Remove(In xi) {
    const Acc x = static_cast<Acc>(xi);
    --n;
    if (!IsFinite(x)) return nf.Update(x, -1);
    if (--finite == 0) {
      S = Ca = Cr = 0;  // an empty window starts again from a fresh state
      return;
    }
    const Acc y = (-x) - Cr;
    const Acc t = S + y;
    Cr = (t - S) - y;
    S = t;
  }
};

template <typename In>
struct FloatSumFamily {
  int64_t minp;
  FloatSumState<In, double> s;
  void Reset() { s.Reset(); }
  void Add(In x) { s.Add(x); }
  void Remove(In x) { s.Remove(x); }
  bool Output(double* o) const {
    if (s.n < minp) return false;
    *o = s.nf.any() ? s.nf.Sum() : s.S;
    return true;
  }
};

// float32 means accumulate in single precision; float64 in double.
template <typename In>
struct FloatMeanFamily {
  int64_t minp;
  FloatSumState<In, In> s;
  void Reset() { s.Reset(); }
  void Add(In x) { s.Add(x); }
  void Remove(In x) { s.Remove(x); }
  bool Output(double* o) const {
    if (s.n < minp || s.n == 0) return false;
    *o = s.nf.any() ? s.nf.Sum() : static_cast<double>(s.S) / static_cast<double>(s.finite);
    return true;
  }
};

// ---------------------------------------------------------------------------
// Variance and standard deviation (compensated Welford, sample, ddof 1)
// ---------------------------------------------------------------------------
template <typename In, bool kStd>
struct VarFamily {
  int64_t minp;
  int64_t n = 0, finite = 0, run = 0;
  double M = 0, Q = 0, Ca = 0, Cr = 0;
  In last{};
  NonFinite nf;
  void Reset() {
    n = finite = run = 0;
    M = Q = Ca = Cr = 0;
    last = In{};
    nf = NonFinite();
  }
  void Add(In x) {
    ++n;
    if (!IsFinite(x)) return nf.Update(x, 1);
    ++finite;
    if (x == last) {
      ++run;
    } else {
      run = 1;
      last = x;
    }
    const double d = static_cast<double>(x);
    const double P = M - Ca;
    const double y = d - Ca;
    const double t = y - M;
    Ca = (t + M) - y;
    M = M + t / static_cast<double>(finite);
    Q = Q + (d - P) * (d - M);
  }
  void Remove(In x) {
    --n;
    if (!IsFinite(x)) return nf.Update(x, -1);
    if (--finite == 0) {
      M = Q = Ca = Cr = 0;
      return;
    }
    const double d = static_cast<double>(x);
    const double P = M - Cr;
    const double y = d - Cr;
    const double t = y - M;
    Cr = (t + M) - y;
    M = M - t / static_cast<double>(finite);
    Q = Q - (d - M) * (d - P);
  }
  bool Output(double* o) const {
    if (n < minp || n < 2) return false;
    if (nf.any()) {
      *o = std::numeric_limits<double>::quiet_NaN();
    } else if (run >= finite) {
      *o = 0.0;
    } else {
      // Cancellation can leave Q slightly negative; a variance is not.
      const double var = std::max(0.0, Q / static_cast<double>(finite - 1));
      *o = kStd ? std::sqrt(var) : var;
    }
    return true;
  }
};

// ---------------------------------------------------------------------------
// Minimum and maximum: a monotonic queue of values
// ---------------------------------------------------------------------------
template <typename T, bool kMax>
struct MinMaxFamily {
  int64_t minp, n = 0, nan = 0;
  // Ring buffer of candidate values (a power of two long): front is the
  // window's extreme.
  std::vector<T> ring;
  int64_t mask = 0;
  int64_t head = 0, size = 0;
  explicit MinMaxFamily(int64_t m, int64_t capacity) : minp(m) {
    int64_t cap = 1;
    while (cap < capacity) cap <<= 1;
    ring.resize(static_cast<size_t>(cap));
    mask = cap - 1;
  }
  static bool Undercuts(T a, T b) { return kMax ? a > b : a < b; }  // a beats b strictly
  T& At(int64_t i) { return ring[static_cast<size_t>((head + i) & mask)]; }
  void Reset() { n = nan = head = size = 0; }
  void Add(T x) {
    ++n;
    if (IsNaN(x)) {
      ++nan;
      return;
    }
    while (size > 0 && Undercuts(x, At(size - 1))) --size;
    At(size) = x;
    ++size;
  }
  void Remove(T x) {
    --n;
    if (IsNaN(x)) {
      --nan;
      return;
    }
    if (size > 0 && At(0) == x) {
      head = (head + 1) & mask;
      --size;
    }
  }
  bool Output(T* o) {
    if (n < minp || n == 0) return false;
    if (nan > 0) {
      *o = std::numeric_limits<T>::quiet_NaN();
    } else {
      *o = At(0);
    }
    return true;
  }
};

// ---------------------------------------------------------------------------
// Median: lower half (descending) and upper half (ascending)
// ---------------------------------------------------------------------------
// The mean of the two middle values (float32 added in single precision;
// integers without overflow).
template <typename T>
double MeanOfTwo(T g, T h) {
  if constexpr (std::is_same_v<T, float>) {
    return static_cast<double>(g + h) * 0.5;
  } else if constexpr (std::is_floating_point_v<T>) {
    return (g + h) * 0.5;
  } else if constexpr (std::is_signed_v<T>) {
    return static_cast<double>(static_cast<__int128>(g) + h) * 0.5;
  } else {
    return static_cast<double>(static_cast<unsigned __int128>(g) + h) * 0.5;
  }
}

template <typename T>
struct MedianMap {
  std::multiset<T, std::greater<T>> lower;
  std::multiset<T> upper;

  void Add(T v) {
    if (lower.size() == upper.size()) {
      lower.insert(v);
    } else {
      upper.insert(v);
    }
    if (!upper.empty() && *lower.begin() > *upper.begin()) {
      T g = *lower.begin(), h = *upper.begin();
      lower.erase(lower.begin());
      upper.erase(upper.begin());
      lower.insert(h);
      upper.insert(g);
    }
  }
  void erase(T v) {
    if (v > *lower.begin()) {
      const bool fewer = upper.size() < lower.size();
      upper.erase(upper.find(v));
      if (fewer) {
        upper.insert(*lower.begin());
        lower.erase(lower.begin());
      }
    } else {
      const bool equal = lower.size() == upper.size();
      lower.erase(lower.find(v));
      if (equal) {
        lower.insert(*upper.begin());
        upper.erase(upper.begin());
      }
    }
  }
  double Median() const {
    const T g = *lower.begin();
    const T h = lower.size() == upper.size() ? *upper.begin() : g;
    return MeanOfTwo(g, h);
  }
  void clear() {
    lower.clear();
    upper.clear();
  }
};

// The valid non-NaN values of a small window as one sorted vector (insert
// and erase move at most `window` values): same median as MedianMap.
template <typename T>
struct SortedWindow {
  std::vector<T> v;
  void Add(T x) { v.insert(std::upper_bound(v.begin(), v.end(), x), x); }
  void erase(T x) { v.erase(std::lower_bound(v.begin(), v.end(), x)); }
  double Median() const {
    const size_t k = v.size();
    const T g = v[(k - 1) / 2];
    const T h = v[k / 2];
    return MeanOfTwo(g, h);
  }
  void clear() { v.clear(); }
};

template <typename T, typename Map = MedianMap<T>>
struct MedianFamily {
  int64_t minp, n = 0, nan = 0;
  Map map;
  void Reset() {
    n = nan = 0;
    map.clear();
  }
  void Add(T x) {
    ++n;
    if (IsNaN(x)) {
      ++nan;
      return;
    }
    map.Add(x);
  }
  void Remove(T x) {
    --n;
    if (IsNaN(x)) {
      --nan;
      return;
    }
    map.erase(x);
  }
  bool Output(double* o) const {
    if (n < minp || n == 0) return false;
    *o = nan > 0 ? std::numeric_limits<double>::quiet_NaN() : map.Median();
    return true;
  }
};

// ---------------------------------------------------------------------------
// The loops (plain functions of the common signature)
// ---------------------------------------------------------------------------
#define ZELK_ROLLING_LOOP_ARGS                                                                   \
  const std::shared_ptr<arrow::Array>&array, int64_t start, int64_t window, int64_t min_periods, \
      int64_t offset, int64_t length, const uint8_t *in_validity, const In *in_values,           \
      uint8_t *out_validity, Out *out_values
#define ZELK_ROLLING_RUN(family, block)                                                    \
  RunFamily<In, Out>(family, array, start, window, offset, length, in_validity, in_values, \
                     out_validity, out_values, block)

template <typename In, typename Out>
void RollingCountSliceLoop(ZELK_ROLLING_LOOP_ARGS) {
  ZELK_ROLLING_RUN((CountFamily<In>{ResolveMinPeriods(min_periods, 0)}), 0);
}

template <bool kCompensated, typename In, typename Out>
void RollingSumSliceLoop(ZELK_ROLLING_LOOP_ARGS) {
  const int64_t minp = ResolveMinPeriods(min_periods, window);
  if constexpr (kCompensated) {
    ZELK_ROLLING_RUN((FloatSumFamily<In>{minp}), BlockRows(window));
  } else {
    ZELK_ROLLING_RUN((IntSumFamily<In, Out>{minp}), 0);
  }
}

template <bool kCompensated, typename In, typename Out>
void RollingMeanSliceLoop(ZELK_ROLLING_LOOP_ARGS) {
  const int64_t minp = ResolveMinPeriods(min_periods, window);
  if constexpr (kCompensated) {
    ZELK_ROLLING_RUN((FloatMeanFamily<In>{minp}), BlockRows(window));
  } else {
    ZELK_ROLLING_RUN((IntMeanFamily<In>{minp}), 0);
  }
}

template <typename In, typename Out>
void RollingVarSliceLoop(ZELK_ROLLING_LOOP_ARGS) {
  ZELK_ROLLING_RUN((VarFamily<In, false>{ResolveMinPeriods(min_periods, window)}),
                   BlockRows(window));
}

template <typename In, typename Out>
void RollingStdSliceLoop(ZELK_ROLLING_LOOP_ARGS) {
  ZELK_ROLLING_RUN((VarFamily<In, true>{ResolveMinPeriods(min_periods, window)}),
                   BlockRows(window));
}

template <typename In, typename Out>
void RollingMinSliceLoop(ZELK_ROLLING_LOOP_ARGS) {
  const int64_t cap = std::min<int64_t>(window, offset + length - start) + 1;
  ZELK_ROLLING_RUN((MinMaxFamily<In, false>(ResolveMinPeriods(min_periods, window), cap)), 0);
}

template <typename In, typename Out>
void RollingMaxSliceLoop(ZELK_ROLLING_LOOP_ARGS) {
  const int64_t cap = std::min<int64_t>(window, offset + length - start) + 1;
  ZELK_ROLLING_RUN((MinMaxFamily<In, true>(ResolveMinPeriods(min_periods, window), cap)), 0);
}

template <typename In, typename Out>
void RollingMedianSliceLoop(ZELK_ROLLING_LOOP_ARGS) {
  const int64_t minp = ResolveMinPeriods(min_periods, window);
  if (window <= 1024) {
    ZELK_ROLLING_RUN((MedianFamily<In, SortedWindow<In>>{minp}), 0);
  } else {
    ZELK_ROLLING_RUN((MedianFamily<In>{minp}), 0);
  }
}

#undef ZELK_ROLLING_RUN
#undef ZELK_ROLLING_LOOP_ARGS

}  // namespace rolling
}  // namespace zelk
