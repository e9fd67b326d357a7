// Single-key groupers of the native group-by engine: the hash grouper, the
// dense fixed-range grouper, grouping by runs of sorted keys, and the finish
// of key builders into key arrays. Included by the engine's sources and
// tests only (it pulls in Abseil's hash map).
//
// Every grouper writes one group id per row: ids count from 0 (first
// occurrence for the hash and run groupers, key - min for the dense grouper);
// a row whose key is null, or NaN, gets -1 and adds no key. A floating-point
// key -0.0 is grouped, and stored, as +0.0.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <arrow/array/builder_binary.h>
#include <arrow/array/data.h>
#include <arrow/buffer_builder.h>
#include <arrow/result.h>
#include <arrow/status.h>
#include <arrow/type.h>
#include <arrow/type_traits.h>
#include <arrow/util/bit_util.h>

#include "zelk/hash_mix.h"
#include "zelk/memory.h"

namespace zelk {
namespace internal {

// ---------------------------------------------------------------------------
// Key values
// ---------------------------------------------------------------------------
// The grouped form of a key value: -0.0 becomes +0.0 (x + 0 is +0 for both
// zeros and keeps every other value, NaN included).
template <typename T>
inline T CanonicalKey(T v) {
  if constexpr (std::is_floating_point_v<T>) {
    return v + T(0);
  } else {
    return v;
  }
}

template <typename T>
inline bool IsNaNKey(T v) {
  if constexpr (std::is_floating_point_v<T>) {
    return v != v;
  } else {
    (void)v;
    return false;
  }
}

template <typename T>
std::shared_ptr<arrow::DataType> KeyTypeOf() {
  return arrow::CTypeTraits<T>::type_singleton();
}

// Whether rows [0, length) of a float or double array hold a NaN in a valid slot
// (NaN under a null slot does not count).
template <typename T>
bool HasNaN(const arrow::ArrayData& array, int64_t length) {
  if constexpr (!std::is_floating_point_v<T>) {
    (void)array;
    (void)length;
    return false;
  } else {
    const T* v = array.GetValues<T>(1);
    bool any = false;
    constexpr int64_t kBlock = 1024;
    for (int64_t start = 0; start < length && !any; start += kBlock) {
      const int64_t end = std::min(length, start + kBlock);
      bool block = false;
      for (int64_t i = start; i < end; ++i) block |= (v[i] != v[i]);
      if (block && array.MayHaveNulls()) {
        const uint8_t* valid = array.buffers[0]->data();
        for (int64_t i = start; i < end; ++i) {
          if (v[i] != v[i] && arrow::bit_util::GetBit(valid, array.offset + i)) return true;
        }
        block = false;
      }
      any = block;
    }
    return any;
  }
}

// ---------------------------------------------------------------------------
// Byte-string keys
// ---------------------------------------------------------------------------
inline uint64_t Load64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline uint64_t Load32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// A key of at most 16 bytes as two words: its bytes in order, zero padded.
// Reads only the key's own bytes. A utf8 key (at most 15 bytes) also carries
// its size in the last byte; fixed-width keys need none.
struct ShortKey {
  uint64_t lo = 0;
  uint64_t hi = 0;
  bool operator==(const ShortKey& o) const { return lo == o.lo && hi == o.hi; }
};

inline ShortKey PackShort(const char* p, uint64_t n) {
  ShortKey k;
  if (n >= 8) {
    k.lo = Load64(p);
    if (n > 8) k.hi = Load64(p + n - 8) >> (8 * (16 - n));
  } else if (n >= 4) {
    k.lo = Load32(p) | ((Load32(p + n - 4) >> (8 * (8 - n))) << 32);
  } else {
    for (uint64_t i = 0; i < n; ++i)
      k.lo |= static_cast<uint64_t>(static_cast<uint8_t>(p[i])) << (8 * i);
  }
  return k;
}
constexpr uint64_t kShortUtf8 = 15;
inline ShortKey PackShortUtf8(const char* p, uint64_t n) {
  ShortKey k = PackShort(p, n);
  k.hi |= n << 56;
  return k;
}

struct ShortKeyHash {
  size_t operator()(const ShortKey& k) const {
    return MixHash(k.lo * zelk::internal::kGoldenRatio64 ^
                   ((k.hi << 29) | (k.hi >> 35)) * 0xC2B2AE3D27D4EB4FULL);
  }
};

struct ViewHash {
  size_t operator()(std::string_view v) const { return HashBytes(v.data(), v.size()); }
};

// A byte-string key of any size (the merge's key): short keys packed, longer
// ones as a hash of all their bytes and a view of them.
struct PackedKey {
  uint64_t w0 = 0;
  uint64_t w1 = 0;
  const char* data = nullptr;  // longer keys only
  bool operator==(const PackedKey& o) const {
    return w0 == o.w0 && w1 == o.w1 && (data == nullptr) == (o.data == nullptr) &&
           (data == nullptr || std::memcmp(data, o.data, w1) == 0);
  }
};

// `fixed`: all keys have this size (fixed-width bytes); otherwise utf8.
inline PackedKey PackKey(const char* p, uint64_t n, bool fixed) {
  PackedKey k;
  if (n <= (fixed ? 16 : kShortUtf8)) {
    const ShortKey s = fixed ? PackShort(p, n) : PackShortUtf8(p, n);
    k.w0 = s.lo;
    k.w1 = s.hi;
  } else {
    k.w0 = HashBytes(p, n);
    k.w1 = n;
    k.data = p;
  }
  return k;
}

struct PackedKeyHash {
  size_t operator()(const PackedKey& k) const { return ShortKeyHash{}(ShortKey{k.w0, k.w1}); }
};

// The hash of a map key type: Abseil's, except for packed byte strings.
template <typename K>
struct KeyHash {
  using type = absl::Hash<K>;
};
template <>
struct KeyHash<ShortKey> {
  using type = ShortKeyHash;
};
template <>
struct KeyHash<PackedKey> {
  using type = PackedKeyHash;
};

// ---------------------------------------------------------------------------
// Finishing key builders
// ---------------------------------------------------------------------------
// The builder's values as a key array of T's type, with one null key appended
// when `withNull` (value 0 under it). The builder is emptied.
template <typename T>
arrow::Result<std::shared_ptr<arrow::ArrayData>> finishKeyBuilder(
    arrow::TypedBufferBuilder<T>& builder, bool withNull) {
  const int64_t n = builder.length();
  std::shared_ptr<arrow::Buffer> bitmap;
  int64_t nulls = 0;
  if (withNull) {
    arrow::TypedBufferBuilder<bool> bits(zelk::internal::KernelMemoryPool());
    ARROW_RETURN_NOT_OK(bits.Reserve(n + 1));
    bits.UnsafeAppend(n, true);
    bits.UnsafeAppend(false);
    ARROW_RETURN_NOT_OK(builder.Append(T(0)));
    ARROW_RETURN_NOT_OK(bits.Finish(&bitmap, true));
    nulls = 1;
  }
  std::shared_ptr<arrow::Buffer> values;
  ARROW_RETURN_NOT_OK(builder.Finish(&values, true));
  return arrow::ArrayData::Make(KeyTypeOf<T>(), n + (withNull ? 1 : 0),
                                {std::move(bitmap), std::move(values)}, nulls, 0);
}

// The same for an Arrow array builder (utf8, fixed_size_binary).
inline arrow::Result<std::shared_ptr<arrow::ArrayData>> finishKeyBuilder(
    arrow::ArrayBuilder& builder, bool withNull) {
  if (withNull) ARROW_RETURN_NOT_OK(builder.AppendNull());
  std::shared_ptr<arrow::ArrayData> out;
  ARROW_RETURN_NOT_OK(builder.FinishInternal(&out));
  return out;
}

// ---------------------------------------------------------------------------
// Hash grouper
// ---------------------------------------------------------------------------
// Numeric keys (int32, int64, float, double), ids of type Id (int32 or int64).
// The map holds exactly the keys appended to the caller's builder, each mapped
// to its position there.
template <typename K, typename Id>
class KeyGrouper {
 public:
  // Groups rows [0, length) of `array` (a chunk of K values) writing ids[i]
  // for row i and appending new keys to `keyBuilder`. Returns whether a row
  // had a null or NaN key.
  arrow::Result<bool> create(arrow::TypedBufferBuilder<K>& keyBuilder, Id* ids,
                             const arrow::ArrayData& array, int64_t length) {
    if (length <= 0) return false;
    const K* values = array.GetValues<K>(1);
    if (array.MayHaveNulls() && array.GetNullCount() > 0) {
      const uint8_t* valid = array.buffers[0]->data();
      const int64_t offset = array.offset;
      bool missing = false;
      for (int64_t i = 0; i < length; ++i) {
        if (!arrow::bit_util::GetBit(valid, offset + i) || IsNaNKey(values[i])) {
          ids[i] = -1;
          missing = true;
          continue;
        }
        ARROW_ASSIGN_OR_RAISE(ids[i], Insert(keyBuilder, CanonicalKey(values[i])));
      }
      return missing;
    }
    bool missing = false;
    for (int64_t i = 0; i < length; ++i) {
      if constexpr (std::is_floating_point_v<K>) {
        if (IsNaNKey(values[i])) {
          ids[i] = -1;
          missing = true;
          continue;
        }
      }
      ARROW_ASSIGN_OR_RAISE(ids[i], Insert(keyBuilder, CanonicalKey(values[i])));
    }
    return missing;
  }

  int64_t size() const { return static_cast<int64_t>(keyMap.size()); }

 private:
  arrow::Result<Id> Insert(arrow::TypedBufferBuilder<K>& keyBuilder, K key) {
    auto [it, inserted] = keyMap.try_emplace(key, static_cast<Id>(keyBuilder.length()));
    if (inserted) {
      arrow::Status st = keyBuilder.Append(key);
      if (!st.ok()) {
        keyMap.erase(it);
        return st;
      }
    }
    return it->second;
  }

  absl::flat_hash_map<K, Id> keyMap;
};

// Integer keys whose values span a small range: the same numbering as
// KeyGrouper (first occurrence), found by direct index instead of by hash.
template <typename K>
struct KeySpan {
  K min = 0;
  uint64_t span = 0;  // max - min
  bool any = false;
};

// The smallest and largest value of rows [0, length) of the chunks (null slots
// included: every valid key lies within).
template <typename K>
KeySpan<K> ValueSpan(const std::vector<const arrow::ArrayData*>& chunks) {
  KeySpan<K> out;
  K lo = std::numeric_limits<K>::max(), hi = std::numeric_limits<K>::min();
  for (const auto* chunk : chunks) {
    const K* v = chunk->GetValues<K>(1);
    for (int64_t i = 0; i < chunk->length; ++i) {
      lo = std::min(lo, v[i]);
      hi = std::max(hi, v[i]);
    }
    out.any = out.any || chunk->length > 0;
  }
  if (out.any) {
    using U = std::make_unsigned_t<K>;
    out.min = lo;
    out.span = static_cast<uint64_t>(static_cast<U>(static_cast<U>(hi) - static_cast<U>(lo)));
  }
  return out;
}

// Direct indexing pays when its table is no larger than the rows grouped
// (or small in any case).
inline bool UseDirectIndex(uint64_t slots, int64_t rows) {
  return slots <= std::max<uint64_t>(uint64_t{1} << 16, static_cast<uint64_t>(rows));
}

template <typename K, typename Id>
class DirectKeyGrouper {
 public:
  DirectKeyGrouper(K min, uint64_t span) : min(min), span(span), table(span + 1, Id(-1)) {}

  arrow::Result<bool> create(arrow::TypedBufferBuilder<K>& keyBuilder, Id* ids,
                             const arrow::ArrayData& array, int64_t length) {
    if (length <= 0) return false;
    const K* values = array.GetValues<K>(1);
    const bool nulls = array.MayHaveNulls() && array.GetNullCount() > 0;
    const uint8_t* valid = nulls ? array.buffers[0]->data() : nullptr;
    using U = std::make_unsigned_t<K>;
    Id* slots = table.data();
    bool missing = false;
    for (int64_t i = 0; i < length; ++i) {
      if (nulls && !arrow::bit_util::GetBit(valid, array.offset + i)) {
        ids[i] = -1;
        missing = true;
        continue;
      }
      const uint64_t slot = static_cast<U>(static_cast<U>(values[i]) - static_cast<U>(min));
      if (ARROW_PREDICT_FALSE(slot > span)) {
        return arrow::Status::Invalid("group-by key outside the range of its slice");
      }
      Id& id = slots[slot];
      if (id < 0) {
        id = static_cast<Id>(keyBuilder.length());
        ARROW_RETURN_NOT_OK(keyBuilder.Append(values[i]));
      }
      ids[i] = id;
    }
    return missing;
  }

 private:
  K min;
  uint64_t span;
  std::vector<Id> table;
};

// Byte-string keys: utf8 (int32 offsets) or fixed-width bytes (fixed_size_binary
// and the decimals). Keys over 15 (utf8) or 16 bytes are held as views into
// the chunks given to `create`, which must outlive the grouper.
template <typename Id>
class StringKeyGrouper {
 public:
  // `builder` is an arrow::StringBuilder (utf8) or FixedSizeBinaryBuilder.
  template <typename Builder>
  arrow::Result<bool> create(Builder& keyBuilder, Id* ids, const arrow::ArrayData& array,
                             int64_t length) {
    if (length <= 0) return false;
    constexpr bool fixedWidth = std::is_same_v<Builder, arrow::FixedSizeBinaryBuilder>;
    const bool nulls = array.MayHaveNulls() && array.GetNullCount() > 0;
    const uint8_t* valid = nulls ? array.buffers[0]->data() : nullptr;
    const char* data = nullptr;
    const int32_t* offsets = nullptr;
    int64_t width = 0;
    if constexpr (fixedWidth) {
      width = static_cast<const arrow::FixedSizeBinaryType&>(*array.type).byte_width();
      data = array.buffers[1]
                 ? reinterpret_cast<const char*>(array.buffers[1]->data()) + array.offset * width
                 : "";
    } else {
      data = array.buffers[2] ? reinterpret_cast<const char*>(array.buffers[2]->data()) : "";
      offsets = array.GetValues<int32_t>(1);
    }
    const uint64_t shortLimit = fixedWidth ? 16 : kShortUtf8;
    auto bytesOf = [&](int64_t i, uint64_t& size) -> const char* {
      if constexpr (fixedWidth) {
        size = static_cast<uint64_t>(width);
        return data + i * width;
      } else {
        size = static_cast<uint64_t>(offsets[i + 1] - offsets[i]);
        return data + offsets[i];
      }
    };
    bool missing = false;
    for (int64_t i = 0; i < length; ++i) {
      if (nulls && !arrow::bit_util::GetBit(valid, array.offset + i)) {
        ids[i] = -1;
        missing = true;
        continue;
      }
      uint64_t size;
      const char* bytes = bytesOf(i, size);
      const Id next = static_cast<Id>(keyBuilder.length());
      if (size <= shortLimit) {
        const ShortKey key = fixedWidth ? PackShort(bytes, size) : PackShortUtf8(bytes, size);
        auto r = shortMap.try_emplace(key, next);
        if (r.second) {
          arrow::Status st = Append(keyBuilder, bytes, size);
          if (!st.ok()) {
            shortMap.erase(r.first);
            return st;
          }
        }
        ids[i] = r.first->second;
      } else {
        auto r = longMap.try_emplace(std::string_view(bytes, size), next);
        if (r.second) {
          arrow::Status st = Append(keyBuilder, bytes, size);
          if (!st.ok()) {
            longMap.erase(r.first);
            return st;
          }
        }
        ids[i] = r.first->second;
      }
    }
    return missing;
  }

 private:
  template <typename Builder>
  static arrow::Status Append(Builder& b, const char* bytes, uint64_t size) {
    if constexpr (std::is_same_v<Builder, arrow::FixedSizeBinaryBuilder>) {
      return b.Append(reinterpret_cast<const uint8_t*>(bytes));
    } else {
      return b.Append(bytes, static_cast<int32_t>(size));
    }
  }

  // Keys up to 15 (utf8) or 16 (fixed width) bytes by value; longer ones as
  // views into the chunks.
  absl::flat_hash_map<ShortKey, Id, ShortKeyHash> shortMap;
  absl::flat_hash_map<std::string_view, Id, ViewHash> longMap;
};

// ---------------------------------------------------------------------------
// Dense fixed-range grouping
// ---------------------------------------------------------------------------
// One slot per key value of [min, max]; bit s of the used-slot mask is set
// once a row with key min + s was grouped.
template <typename T>
class FixedRangeKeyBuilder {
 public:
  // Invalid when max < min or the slot count does not fit T.
  static arrow::Result<std::unique_ptr<FixedRangeKeyBuilder>> Make(T min, T max) {
    if (max < min) {
      return arrow::Status::Invalid("dense key range [", min, ", ", max, "] is empty");
    }
    using U = std::make_unsigned_t<T>;
    const U span = static_cast<U>(static_cast<U>(max) - static_cast<U>(min));
    if (span >= static_cast<U>(std::numeric_limits<T>::max())) {
      return arrow::Status::Invalid("dense key range [", min, ", ", max, "] is too wide");
    }
    std::unique_ptr<FixedRangeKeyBuilder> b(new FixedRangeKeyBuilder(min, max));
    const T size = static_cast<T>(span) + 1;
    ARROW_RETURN_NOT_OK(b->validityBuilder.Append(size, false));
    ARROW_RETURN_NOT_OK(b->valueBuilder.Reserve(size));
    for (T s = 0; s < size; ++s) b->valueBuilder.UnsafeAppend(static_cast<T>(min + s));
    b->size = size;
    return b;
  }

  uint8_t* usedBits() { return validityBuilder.mutable_data(); }

  // The keys min..max (and a null key when `withNull`, counted as used), with
  // the used-slot mask as first child.
  arrow::Result<std::shared_ptr<arrow::ArrayData>> Finish(bool withNull) {
    ARROW_ASSIGN_OR_RAISE(auto keys, finishKeyBuilder<T>(valueBuilder, withNull));
    if (withNull) ARROW_RETURN_NOT_OK(validityBuilder.Append(true));
    const int64_t bits = validityBuilder.length();
    std::shared_ptr<arrow::Buffer> mask;
    ARROW_RETURN_NOT_OK(validityBuilder.Finish(&mask, true));
    keys->child_data.push_back(
        arrow::ArrayData::Make(arrow::boolean(), bits, {nullptr, std::move(mask)}, 0, 0));
    return keys;
  }

  T min;
  T max;
  T size = 0;

 private:
  FixedRangeKeyBuilder(T min, T max) : min(min), max(max) {}
  arrow::TypedBufferBuilder<bool> validityBuilder{zelk::internal::KernelMemoryPool()};
  arrow::TypedBufferBuilder<T> valueBuilder{zelk::internal::KernelMemoryPool()};
};

template <typename T, typename Id>
struct FixedRangeKeyGrouper {
  T min;
  T max;
  bool mergeMode = false;

  // Row mode: ids[i] = key - min and the key's slot marked used; a null key
  // gives -1. A key outside [min, max] gives Invalid. Merge mode: `array` is a
  // dense key array over the same range; its used slots are carried over.
  arrow::Result<bool> create(FixedRangeKeyBuilder<T>& builder, Id* ids,
                             const arrow::ArrayData& array, int64_t length) {
    if (length <= 0) return false;
    const T* keys = array.GetValues<T>(1);
    uint8_t* used = builder.usedBits();
    using U = std::make_unsigned_t<T>;
    const U span = static_cast<U>(static_cast<U>(max) - static_cast<U>(min));
    if (mergeMode) {
      if (array.child_data.empty() || array.child_data[0]->length < length) {
        return arrow::Status::Invalid("dense key table without its used-slot mask");
      }
      const auto& mask = *array.child_data[0];
      const uint8_t* bits = mask.buffers[1]->data();
      for (int64_t i = 0; i < length; ++i) {
        const U slot = static_cast<U>(static_cast<U>(keys[i]) - static_cast<U>(min));
        if (slot > span) return OutOfRange(keys[i]);
        ids[i] = static_cast<Id>(slot);
        if (arrow::bit_util::GetBit(bits, mask.offset + i)) arrow::bit_util::SetBit(used, slot);
      }
      return false;
    }
    const bool nulls = array.MayHaveNulls() && array.GetNullCount() > 0;
    const uint8_t* valid = nulls ? array.buffers[0]->data() : nullptr;
    bool missing = false;
    for (int64_t i = 0; i < length; ++i) {
      if (nulls && !arrow::bit_util::GetBit(valid, array.offset + i)) {
        ids[i] = -1;
        missing = true;
        continue;
      }
      const U slot = static_cast<U>(static_cast<U>(keys[i]) - static_cast<U>(min));
      if (slot > span) return OutOfRange(keys[i]);
      ids[i] = static_cast<Id>(slot);
      arrow::bit_util::SetBit(used, slot);
    }
    return missing;
  }

  arrow::Status OutOfRange(T key) const {
    return arrow::Status::Invalid("group-by key ", key, " lies outside the dense key range [", min,
                                  ", ", max, "]");
  }
};

// ---------------------------------------------------------------------------
// Grouping by runs of equal keys
// ---------------------------------------------------------------------------
// Every run of equal adjacent keys is one group, numbered in row order (no
// hashing). A null or NaN row gets -1 and does not break the run around it.
template <typename K, typename Id>
arrow::Status groupRuns(const arrow::ArrayData& array, Id* ids, arrow::TypedBufferBuilder<K>& keys,
                        bool& started, K& previous, Id& current, bool& missing) {
  const K* values = array.GetValues<K>(1);
  const int64_t n = array.length;
  const bool nulls = array.MayHaveNulls() && array.GetNullCount() > 0;
  const uint8_t* valid = nulls ? array.buffers[0]->data() : nullptr;
  for (int64_t i = 0; i < n; ++i) {
    if ((nulls && !arrow::bit_util::GetBit(valid, array.offset + i)) || IsNaNKey(values[i])) {
      ids[i] = -1;
      missing = true;
      continue;
    }
    const K key = CanonicalKey(values[i]);
    if (!started || key != previous) {
      current = static_cast<Id>(keys.length());
      ARROW_RETURN_NOT_OK(keys.Append(key));
      previous = key;
      started = true;
    }
    ids[i] = current;
  }
  return arrow::Status::OK();
}

}  // namespace internal
}  // namespace zelk
