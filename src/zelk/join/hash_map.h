// The native join's hash map over the build side's key column (internal).
//
// The map is cut into 2^partBits partitions by the top bits of a mixed
// 64-bit hash of the key, so that keys of any bit pattern (timestamps, even
// numbers, strings with a common prefix) spread over all partitions. Each
// partition is an open-addressing table with linear probing whose slots hold
// the key and its row list (start and count in the partition's row array).
// The row list of a key holds the build rows that carry it in ascending
// (chunk, row) order. Null keys, and with a mask the rows it does not select,
// are in no list.
//
// Integer keys of every width are stored as int64; string keys as views into
// the key column's value data (the map keeps the column alive).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <arrow/array/data.h>
#include <arrow/result.h>
#include <arrow/type_fwd.h>

#include "zelk/hash_mix.h"
#include "zelk/join/builders/builders.h"
#include "zelk/join/key_filter.h"

namespace zelk {
namespace join {

using ::zelk::internal::HashBytes;
using ::zelk::internal::MixHash;

// Equality of two byte strings of `n` bytes each.
inline bool BytesEqual(const char* x, const char* y, size_t n) {
  if (n <= 16) {
    if (n >= 8) {
      uint64_t a, b, c, d;
      std::memcpy(&a, x, 8);
      std::memcpy(&b, y, 8);
      std::memcpy(&c, x + n - 8, 8);
      std::memcpy(&d, y + n - 8, 8);
      return ((a ^ b) | (c ^ d)) == 0;
    }
    if (n >= 4) {
      uint32_t a, b, c, d;
      std::memcpy(&a, x, 4);
      std::memcpy(&b, y, 4);
      std::memcpy(&c, x + n - 4, 4);
      std::memcpy(&d, y + n - 4, 4);
      return ((a ^ b) | (c ^ d)) == 0;
    }
    for (size_t i = 0; i < n; ++i) {
      if (x[i] != y[i]) return false;
    }
    return true;
  }
  return std::memcmp(x, y, n) == 0;
}

inline uint64_t HashKey(int64_t key) { return MixHash(static_cast<uint64_t>(key)); }
inline uint64_t HashKey(std::string_view key) { return HashBytes(key.data(), key.size()); }

// Storage type of a key read as K.
template <typename K>
struct KeyStore {
  using type = int64_t;
};
template <>
struct KeyStore<std::string_view> {
  using type = std::string_view;
};

// Reads the key of row r of one chunk of K's Arrow type (offset applied):
// integers widened to int64, strings as views into the chunk's characters.
template <typename K>
struct KeyReader {
  explicit KeyReader(const ::arrow::ArrayData& d) : values(d.GetValues<K>(1)) {}
  int64_t operator()(int64_t r) const { return values[r]; }
  const K* values;
};

// Text of 32-bit (utf8) and 64-bit (large_utf8) offsets: a chunk is one or
// the other, so the test per row always goes the same way.
template <>
struct KeyReader<std::string_view> {
  explicit KeyReader(const ::arrow::ArrayData& d)
      : offsets(d.type->id() == ::arrow::Type::LARGE_STRING ? nullptr : d.GetValues<int32_t>(1)),
        large(d.type->id() == ::arrow::Type::LARGE_STRING ? d.GetValues<int64_t>(1) : nullptr),
        data(d.buffers[2] ? reinterpret_cast<const char*>(d.buffers[2]->data()) : nullptr) {}
  std::string_view operator()(int64_t r) const {
    if (large != nullptr) {
      return std::string_view(data + large[r], static_cast<size_t>(large[r + 1] - large[r]));
    }
    return std::string_view(data + offsets[r], static_cast<size_t>(offsets[r + 1] - offsets[r]));
  }
  const int32_t* offsets;
  const int64_t* large;
  const char* data;
};

template <typename S>
struct Slot;

template <>
struct Slot<int64_t> {
  int64_t key;
  uint32_t start;
  uint32_t count;  // 0: empty slot
  bool Holds(int64_t k, uint64_t) const { return key == k; }
};

template <>
struct Slot<std::string_view> {
  uint64_t hash;
  const char* data;
  uint32_t size;
  uint32_t start;
  uint32_t count;  // 0: empty slot
  bool Holds(std::string_view k, uint64_t h) const {
    return hash == h && size == k.size() && BytesEqual(data, k.data(), size);
  }
};

// The rows of one key: `count` positions from `rows`, or none.
struct MatchList {
  const ChunkedIndex* rows = nullptr;
  uint32_t count = 0;
};

template <typename S>
struct Partition {
  std::shared_ptr<::arrow::Buffer> slotBuffer;
  const Slot<S>* slots = nullptr;
  uint64_t mask = 0;                   // slot count - 1
  int slotShift = 63;                  // slot number = (hash << partBits) >> slotShift
  const ChunkedIndex* rows = nullptr;  // the partition's row lists
  uint64_t size = 0;                   // distinct keys
  uint32_t longest = 0;                // rows of its longest row list
};

template <typename S>
class MultiHashMap {
 public:
  using Store = S;

  MultiHashMap() = default;
  MultiHashMap(MultiHashMap&&) = default;
  MultiHashMap& operator=(MultiHashMap&&) = default;
  MultiHashMap(const MultiHashMap&) = delete;
  MultiHashMap& operator=(const MultiHashMap&) = delete;

  int numPartitions() const { return static_cast<int>(partitions.size()); }

  int PartitionOf(uint64_t hash) const {
    return partBits == 0 ? 0 : static_cast<int>(hash >> (64 - partBits));
  }

  const Slot<S>* SlotAddress(uint64_t hash, const Partition<S>** part) const {
    const Partition<S>& p = partitions[PartitionOf(hash)];
    *part = &p;
    return p.slots + (((hash << partBits) >> p.slotShift) & p.mask);
  }

  void Prefetch(uint64_t hash) const {
    const Partition<S>* p;
    __builtin_prefetch(SlotAddress(hash, &p));
  }

  MatchList find(S key, uint64_t hash) const {
    const Partition<S>* p;
    const Slot<S>* slot = SlotAddress(hash, &p);
    const Slot<S>* const begin = p->slots;
    const Slot<S>* const end = p->slots + p->mask + 1;
    while (slot->count != 0) {
      if (slot->Holds(key, hash)) return MatchList{p->rows + slot->start, slot->count};
      if (++slot == end) slot = begin;
    }
    return MatchList{};
  }
  MatchList find(S key) const {
    if (dense()) return FindDense(DenseToken(key));
    return find(key, HashKey(key));
  }

  // Dense form (unique integer keys of a small range): the row of key k is
  // direct[k - directBase], chunk kNullChunk when absent. Lookups take the
  // token k - directBase instead of a hash.
  bool dense() const { return direct != nullptr; }
  uint64_t DenseToken(S key) const {
    if constexpr (std::is_same<S, int64_t>::value) {
      return static_cast<uint64_t>(key) - static_cast<uint64_t>(directBase);
    } else {
      return 0;
    }
  }
  MatchList FindDense(uint64_t token) const {
    if (token < directSize && direct[token].chunk != kNullChunk)
      return MatchList{direct + token, 1};
    return MatchList{};
  }
  void PrefetchDense(uint64_t token) const {
    if (token < directSize) __builtin_prefetch(direct + token);
  }

  uint64_t distinctKeys() const {
    uint64_t n = denseKeys;
    for (const auto& p : partitions) n += p.size;
    return n;
  }
  // Rows of the longest row list (0 for an empty map).
  uint32_t longestList() const {
    uint32_t most = denseKeys > 0 ? 1 : 0;
    for (const auto& p : partitions) most = std::max(most, p.longest);
    return most;
  }

  // Releases the tables and row lists in parallel; the used-flag members stay.
  void clear();

  int partBits = 0;
  std::vector<Partition<S>> partitions;
  const ChunkedIndex* direct = nullptr;
  uint64_t directSize = 0;
  int64_t directBase = 0;
  uint64_t denseKeys = 0;
  std::shared_ptr<::arrow::Buffer> directBuffer;
  std::vector<std::shared_ptr<::arrow::Buffer>> rowBuffers;
  // The key column the string views point into.
  std::shared_ptr<::arrow::ChunkedArray> keyColumn;
  // The filter of the hashed form's keys (maps built for a probe side it
  // pays for; empty otherwise).
  KeyFilter filter;

  // Used flags (maps built with them): one int8 array per build chunk, all 0
  // when built; the probe stores 1 for every build row it matched.
  std::shared_ptr<::arrow::ChunkedArray> usedFlags;
  // With a build mask: per build chunk the positions (uint16 or uint32) of the
  // rows it selected; empty without a mask.
  std::vector<std::shared_ptr<::arrow::Array>> selectedRows;
  std::vector<int8_t*> usedFlagData;
};

inline void MarkUsed(int8_t* flag) { __atomic_store_n(flag, int8_t{1}, __ATOMIC_RELAXED); }

// Builds the map over `key` (its chunks of K's Arrow type: int8, int16, int32,
// int64 or utf8) from the rows that `mask` selects (all rows when null).
// Returns the map and the keys-unique flag: every selected non-null row holds
// a key no other selected row holds. With `usedFlags` the map carries zeroed
// used flags (and, with a mask, the selected rows). `probeRows`: the rows
// that will look keys up in it (negative: unknown); the hashed form gets the
// key filter they call for (KeyFilterWords).
template <typename K>
::arrow::Result<std::pair<MultiHashMap<typename KeyStore<K>::type>, bool>> makeMultiHashMap(
    std::shared_ptr<::arrow::ChunkedArray> key, std::shared_ptr<::arrow::ChunkedArray> mask,
    bool usedFlags, int64_t probeRows = -1);

// Partition bits the build uses for a build side of `rows` selected rows.
int PartitionBitsFor(int64_t rows);

}  // namespace join
}  // namespace zelk
