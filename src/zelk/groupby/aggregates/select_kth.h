// Order statistics of a small array in place: the k-th smallest element and
// the median, for per-group selection where a full sort is not needed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>

namespace zelk {

// The k-th smallest of v[0, n) (0-based) lands at v[k], with v[0, k) no
// larger and v(k, n) no smaller. Quickselect with a branch-free partition
// (every element is moved, the boundary advances by the comparison), a
// median-of-three pivot and insertion sort below 24 elements; a run of
// values equal to the pivot is split off so that duplicates end the search.
template <typename T>
void SelectKth(T* v, int64_t n, int64_t k) {
  int64_t lo = 0, hi = n;  // the answer's position is in [lo, hi)
  while (hi - lo > 24) {
    T* a = v + lo;
    const int64_t m = hi - lo;
    T x = a[0], y = a[m / 2], z = a[m - 1];
    if (y < x) std::swap(x, y);
    if (z < y) y = (z < x) ? x : z;
    const T pivot = y;
    int64_t j = 0;
    for (int64_t i = 0; i < m; ++i) {
      const T e = a[i];
      a[i] = a[j];
      a[j] = e;
      j += e < pivot ? 1 : 0;
    }
    if (k < lo + j) {
      hi = lo + j;
      continue;
    }
    // [lo + j, hi) holds the values >= pivot: the ones equal to it go first.
    T* b = a + j;
    const int64_t r = m - j;
    int64_t q = 0;
    for (int64_t i = 0; i < r; ++i) {
      const T e = b[i];
      b[i] = b[q];
      b[q] = e;
      q += e <= pivot ? 1 : 0;
    }
    if (k < lo + j + q) return;  // v[k] equals the pivot
    lo = lo + j + q;
  }
  for (int64_t i = lo + 1; i < hi; ++i) {
    const T e = v[i];
    int64_t p = i;
    while (p > lo && e < v[p - 1]) {
      v[p] = v[p - 1];
      --p;
    }
    v[p] = e;
  }
}

// The median of v[0, m) (m > 0) as double: the middle element, or the mean
// of the two middle ones for an even count. Reorders v.
template <typename T>
double MedianInPlace(T* v, int64_t m) {
  const int64_t h = m / 2;
  SelectKth(v, m, h);
  const double upper = static_cast<double>(v[h]);
  if (m % 2 == 1) return upper;
  const double lower = static_cast<double>(*std::max_element(v, v + h));
  return (upper + lower) * 0.5;
}

}  // namespace zelk
