// The hash merge of the slices' key tables, shared by the single-key and the
// two-key merges. Included by the engine's sources only.
//
// Every key-table entry has a position: the entries of slice 0 in local
// order, then those of slice 1, and so on. The merge numbers the distinct keys
// by their first position (first appearance) and writes, for every entry, the
// id of its key into the slice's remap. With more than one partition the keys
// are split by hash into partitions that are merged as separate pool tasks
// and then renumbered by first position, so the ids are the same as those of
// the serial merge.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/hash/hash.h>
#include <arrow/buffer.h>
#include <arrow/result.h>
#include <arrow/status.h>

#include "zelk/groupby/native/engine_internal.h"
#include "zelk/groupby/native/keygroup.h"
#include "zelk/parallel.h"
#include "zelk/utils.h"

namespace zelk {
namespace internal {

struct HashMergeOutput {
  // Per slice, one int64 id per key-table entry (entries after `counts[s]`,
  // the single-key null entry, are written by FinishHashMerge).
  std::vector<std::shared_ptr<arrow::ResizableBuffer>> remaps;
  // Per slice, the number of entries merged by hash; sliceStart[s] is the
  // position of slice s's first entry (numSlices + 1 values).
  std::vector<int64_t> counts;
  std::vector<int64_t> sliceStart;
  // The first position of every distinct key, in id order (ascending).
  std::vector<int64_t> firstPositions;
};

// Key tables at or above this many entries are merged in partitions when the
// caller allows parallel work.
constexpr int64_t kParallelMergeEntries = int64_t{1} << 16;

inline int MergePartitions(int64_t entries, bool parallel) {
  if (!parallel || entries < kParallelMergeEntries) return 1;
  return std::min(64, GetPoolCapacity());
}

// `Reader` gives the keys: `using Key`, `Key key(s, k) const` (canonical keys:
// equal keys compare and hash equal).
template <typename Reader>
arrow::Result<HashMergeOutput> HashMergeKeys(const Reader& reader,
                                             const std::vector<int64_t>& entries,
                                             const std::vector<int64_t>& counts, int partitions) {
  using Key = typename Reader::Key;
  using Hash = typename KeyHash<Key>::type;
  const int64_t S = static_cast<int64_t>(counts.size());
  HashMergeOutput out;
  out.counts = counts;
  out.sliceStart.assign(S + 1, 0);
  for (int64_t s = 0; s < S; ++s) out.sliceStart[s + 1] = out.sliceStart[s] + counts[s];
  out.remaps.resize(S);
  for (int64_t s = 0; s < S; ++s) {
    ARROW_ASSIGN_OR_RAISE(auto buf,
                          AllocateMutableBufferWithoutZeroPadding(
                              entries[s] * static_cast<int64_t>(sizeof(int64_t)), nullptr));
    out.remaps[s] = std::move(buf);
  }

  if (partitions <= 1) {
    absl::flat_hash_map<Key, int64_t, Hash> map;
    int64_t largest = 0;
    for (int64_t s = 0; s < S; ++s) largest = std::max(largest, counts[s]);
    map.reserve(static_cast<size_t>(largest));
    for (int64_t s = 0; s < S; ++s) {
      int64_t* ids = out.remaps[s]->mutable_data_as<int64_t>();
      for (int64_t k = 0; k < counts[s]; ++k) {
        auto [it, inserted] =
            map.try_emplace(reader.key(s, k), static_cast<int64_t>(out.firstPositions.size()));
        if (inserted) out.firstPositions.push_back(out.sliceStart[s] + k);
        ids[k] = it->second;
      }
    }
    return out;
  }

  const uint64_t P = static_cast<uint64_t>(partitions);
  std::vector<std::vector<uint8_t>> part(S);
  std::vector<std::vector<uint64_t>> hashes(S);
  std::vector<std::vector<std::vector<int64_t>>> members(S);
  std::vector<std::vector<uint8_t>> first(S);
  ARROW_RETURN_NOT_OK(ParallelFor(S, [&](int64_t s) {
    part[s].resize(counts[s]);
    hashes[s].resize(counts[s]);
    first[s].assign(counts[s], 0);
    std::vector<int64_t> sizes(partitions, 0);
    for (int64_t k = 0; k < counts[s]; ++k) {
      const uint64_t h = Hash{}(reader.key(s, k));
      hashes[s][k] = h;
      part[s][k] = static_cast<uint8_t>(((h >> 32) * P) >> 32);
      ++sizes[part[s][k]];
    }
    members[s].resize(partitions);
    for (int64_t p = 0; p < partitions; ++p) members[s][p].reserve(sizes[p]);
    for (int64_t k = 0; k < counts[s]; ++k) members[s][part[s][k]].push_back(k);
    return arrow::Status::OK();
  }));
  std::vector<std::vector<int64_t>> localToGlobal(partitions);
  ARROW_RETURN_NOT_OK(ParallelFor(partitions, [&](int64_t p) {
    absl::flat_hash_map<Key, int64_t, Hash> map;
    size_t largest = 0;
    for (int64_t s = 0; s < S; ++s) largest = std::max(largest, members[s][p].size());
    map.reserve(largest);
    int64_t next = 0;
    for (int64_t s = 0; s < S; ++s) {
      int64_t* ids = out.remaps[s]->mutable_data_as<int64_t>();
      const uint64_t* hs = hashes[s].data();
      for (int64_t k : members[s][p]) {
        const Key key = reader.key(s, k);
        auto it = map.find(key, hs[k]);
        if (it == map.end()) {
          map.emplace(key, next);
          first[s][k] = 1;
          ids[k] = next++;
        } else {
          ids[k] = it->second;
        }
      }
    }
    localToGlobal[p].resize(next);
    return arrow::Status::OK();
  }));
  // 3. Global ids by first position: count first entries per slice, then
  // number them slice by slice.
  std::vector<int64_t> firstBefore(S + 1, 0);
  for (int64_t s = 0; s < S; ++s) {
    int64_t c = 0;
    for (uint8_t f : first[s]) c += f;
    firstBefore[s + 1] = firstBefore[s] + c;
  }
  out.firstPositions.resize(firstBefore[S]);
  ARROW_RETURN_NOT_OK(ParallelFor(S, [&](int64_t s) {
    int64_t id = firstBefore[s];
    const int64_t* ids = out.remaps[s]->mutable_data_as<int64_t>();
    for (int64_t k = 0; k < counts[s]; ++k) {
      if (!first[s][k]) continue;
      localToGlobal[part[s][k]][ids[k]] = id;
      out.firstPositions[id] = out.sliceStart[s] + k;
      ++id;
    }
    return arrow::Status::OK();
  }));
  // 4. Partition-local ids become global ids.
  ARROW_RETURN_NOT_OK(ParallelFor(S, [&](int64_t s) {
    int64_t* ids = out.remaps[s]->mutable_data_as<int64_t>();
    for (int64_t k = 0; k < counts[s]; ++k) ids[k] = localToGlobal[part[s][k]][ids[k]];
    return arrow::Status::OK();
  }));
  return out;
}

// The merge of integer keys whose values span a small range: the same output
// as HashMergeKeys (first-appearance ids), found by direct index.
template <typename T>
arrow::Result<HashMergeOutput> DirectMergeKeys(const std::vector<const T*>& values,
                                               const std::vector<int64_t>& entries,
                                               const std::vector<int64_t>& counts, T min,
                                               uint64_t span) {
  using U = std::make_unsigned_t<T>;
  const int64_t S = static_cast<int64_t>(counts.size());
  HashMergeOutput out;
  out.counts = counts;
  out.sliceStart.assign(S + 1, 0);
  for (int64_t s = 0; s < S; ++s) out.sliceStart[s + 1] = out.sliceStart[s] + counts[s];
  out.remaps.resize(S);
  std::vector<int64_t> table(span + 1, -1);
  for (int64_t s = 0; s < S; ++s) {
    ARROW_ASSIGN_OR_RAISE(auto buf,
                          AllocateMutableBufferWithoutZeroPadding(
                              entries[s] * static_cast<int64_t>(sizeof(int64_t)), nullptr));
    int64_t* ids = buf->template mutable_data_as<int64_t>();
    for (int64_t k = 0; k < counts[s]; ++k) {
      const uint64_t slot = static_cast<U>(static_cast<U>(values[s][k]) - static_cast<U>(min));
      if (slot > span) return arrow::Status::Invalid("group-by key outside the merge's range");
      int64_t& id = table[slot];
      if (id < 0) {
        id = static_cast<int64_t>(out.firstPositions.size());
        out.firstPositions.push_back(out.sliceStart[s] + k);
      }
      ids[k] = id;
    }
    out.remaps[s] = std::move(buf);
  }
  return out;
}

// The global key table and the slices' TargetGroupers from a hash merge:
// gathers the keys at their first positions, orders them by key when
// `options.sort` (renumbering the remaps), and gives a single-key null entry
// (the last entry of a slice's table when `singleKeyNull`) the last global id.
arrow::Result<MergeKeysResult> FinishHashMerge(const std::vector<KeyTable>& sliceKeys,
                                               HashMergeOutput merged, bool singleKeyNull,
                                               const GroupByAggregateOptions& options,
                                               bool parallel);

}  // namespace internal
}  // namespace zelk
