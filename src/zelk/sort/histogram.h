// Adaptive value histogram of a numeric column and its cut into ranges of
// about equal row count.
//
// A bucket is the top bits of the order-preserving unsigned image of a value
// (KeyTraits<T>::Image). Signed integers have the sign bit flipped; floating
// point values have all bits flipped when negative, else the sign bit set.
// -0.0 has the image of +0.0 and every NaN the largest image, so equal values
// always share a bucket and NaNs follow every number.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <utility>
#include <memory>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <arrow/result.h>
#include <arrow/type_fwd.h>

#include "zelk/sort/sort_options.h"

namespace zelk {
namespace histogram {

template <typename T>
struct KeyTraits;

template <>
struct KeyTraits<int32_t> {
  using Key = uint32_t;
  static constexpr int kWidth = 32;
  static Key Image(int32_t v) { return static_cast<uint32_t>(v) ^ 0x80000000u; }
  static int32_t Value(Key k) { return static_cast<int32_t>(k ^ 0x80000000u); }
};
template <>
struct KeyTraits<uint32_t> {
  using Key = uint32_t;
  static constexpr int kWidth = 32;
  static Key Image(uint32_t v) { return v; }
  static uint32_t Value(Key k) { return k; }
};
template <>
struct KeyTraits<int64_t> {
  using Key = uint64_t;
  static constexpr int kWidth = 64;
  static Key Image(int64_t v) { return static_cast<uint64_t>(v) ^ (uint64_t{1} << 63); }
  static int64_t Value(Key k) { return static_cast<int64_t>(k ^ (uint64_t{1} << 63)); }
};
template <>
struct KeyTraits<uint64_t> {
  using Key = uint64_t;
  static constexpr int kWidth = 64;
  static Key Image(uint64_t v) { return v; }
  static uint64_t Value(Key k) { return k; }
};

template <typename F, typename K>
struct FloatKeyTraits {
  using Key = K;
  static constexpr int kWidth = sizeof(K) * 8;
  static constexpr K kSign = K{1} << (kWidth - 1);
  static Key Bits(F v) {
    K b;
    std::memcpy(&b, &v, sizeof(b));
    return b;
  }
  // The image of a non-NaN value (-0.0 taken as +0.0).
  static Key NumberImage(F v) {
    if (v == 0) return kSign;
    const K b = Bits(v);
    return (b & kSign) ? ~b : (b | kSign);
  }
  static Key Image(F v) { return std::isnan(v) ? ~K{0} : NumberImage(v); }
  static F Value(Key k) {
    const K b = (k & kSign) ? (k & ~kSign) : ~k;
    F v;
    std::memcpy(&v, &b, sizeof(v));
    return v;
  }
};
template <>
struct KeyTraits<float> : FloatKeyTraits<float, uint32_t> {};
template <>
struct KeyTraits<double> : FloatKeyTraits<double, uint64_t> {};

// Bucket key of an image at `bits` bits (0 gives 0).
template <typename K>
inline K BucketKey(K image, int bits) {
  constexpr int W = sizeof(K) * 8;
  if (bits <= 0) return 0;
  if (bits >= W) return image;
  return image >> (W - bits);
}

// One counting task's table.
template <typename T>
struct HistLocal {
  absl::flat_hash_map<typename KeyTraits<T>::Key, int64_t> counts;
  int32_t numBits = 0;
  bool sawRows = false;
};

template <typename T>
struct Histogram {
  using Key = typename KeyTraits<T>::Key;
  // Bucket key -> rows, ascending; buckets with rows only.
  std::map<Key, int64_t> counts;
  // Bit count of every key.
  int32_t numBits = 0;
  // Rows of the counted column, nulls included.
  int64_t length = 0;
  int64_t nullCount = 0;
};

// A run of whole buckets.
template <typename T>
struct Range {
  using Key = typename KeyTraits<T>::Key;
  Key firstKey = 0;
  Key lastKey = 0;
  int64_t count = 0;  // rows of this range
  int32_t numBits = 0;
};

// The smallest and the largest value whose bucket key (at `bits` bits) lies in
// [firstKey, lastKey]; floating-point bounds may be infinities or NaN patterns.
template <typename T>
std::pair<T, T> RangeValueBounds(const Range<T>& r, int bits) {
  using K = typename KeyTraits<T>::Key;
  constexpr int W = KeyTraits<T>::kWidth;
  const int s = W - bits;
  const K low = s >= W ? K{0} : static_cast<K>(r.firstKey << s);
  const K low_bits = s >= W ? ~K{0} : static_cast<K>((K{1} << s) - 1);
  const K high = s >= W ? ~K{0} : static_cast<K>((r.lastKey << s) | low_bits);
  return {KeyTraits<T>::Value(low), KeyTraits<T>::Value(high)};
}

// Counts the non-null values of `column` (of T's Arrow type) per bucket.
// Every counting task starts at the options' start bit count and drops a key
// bit whenever its table holds more than maxNumKeys keys (not below
// minNumBits); the result uses the smallest bit count of the tasks that saw
// rows. A start bit count above the type's width: Invalid "startNumBits is
// greater than BITWIDTH".
template <typename T, typename H = Histogram<T>, typename L = HistLocal<T>>
::arrow::Result<H> makeHistAdaptive(const std::shared_ptr<::arrow::ChunkedArray>& column,
                                    const HistogramOptions& options);

// The same with every NaN given the smallest image instead of the largest
// (`nanLow`), for orders that place NaNs before the numbers.
template <typename T>
::arrow::Result<Histogram<T>> makeHistAdaptiveNaN(
    const std::shared_ptr<::arrow::ChunkedArray>& column, const HistogramOptions& options,
    bool nanLow);

// Cuts the buckets into at most n consecutive ranges of about
// ceil(length / n) rows (a bucket is never divided). No buckets: one range of
// zeros.
template <typename T, typename H = Histogram<T>, typename R = Range<T>>
std::vector<R> splitHistogram(const H& hist, int n);

}  // namespace histogram
}  // namespace zelk
