// Parallel merge of sorted chunk dictionaries: the value traits, the per-chunk
// sort, the partition boundary search, the per-partition k-way merge and the
// two-wave merge driver. Included only by the dictionary sources and tests.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <arrow/array.h>
#include <arrow/buffer.h>
#include <arrow/builder.h>
#include <arrow/memory_pool.h>
#include <arrow/result.h>
#include <arrow/status.h>
#include <arrow/type_traits.h>

#include "zelk/dictionary/dict_internal.h"
#include "zelk/concatenate.h"
#include "zelk/log.h"
#include "zelk/utils.h"

namespace zelk {
namespace internal {
namespace dictmerge {

// Value access, order and equality of one dictionary value type. Floating
// point uses the total order "NaN after every number, NaN equal to NaN"
// (-0.0 and +0.0 equal), the order of Arrow's ascending sort; strings compare
// bytewise as unsigned bytes, a proper prefix first.
//
// Every value also has a 64-bit sort key whose unsigned order agrees with the
// value order: for numbers it decides equality too (kExactKey), for strings it
// is the first eight bytes, and equal keys are settled by the bytes.
template <typename ArrowType, typename Enable = void>
struct ValueTraits;

template <typename ArrowType>
struct ValueTraits<ArrowType, std::enable_if_t<arrow::is_number_type<ArrowType>::value>> {
  using ArrayT = arrow::NumericArray<ArrowType>;
  using BuilderT = arrow::NumericBuilder<ArrowType>;
  using ValueT = typename ArrowType::c_type;
  static constexpr bool kFloating = std::is_floating_point<ValueT>::value;
  static constexpr bool kExactKey = true;

  static ValueT Get(const ArrayT& a, uint64_t pos) { return a.Value(static_cast<int64_t>(pos)); }
  static bool Less(ValueT a, ValueT b) {
    if constexpr (kFloating) {
      return a < b || (!std::isnan(a) && std::isnan(b));
    } else {
      return a < b;
    }
  }
  static bool Equal(ValueT a, ValueT b) {
    if constexpr (kFloating) {
      return a == b || (std::isnan(a) && std::isnan(b));
    } else {
      return a == b;
    }
  }
  static uint64_t Key(ValueT v) {
    constexpr uint64_t kSign = uint64_t{1} << 63;
    if constexpr (kFloating) {
      const double d = static_cast<double>(v);
      if (std::isnan(d)) return ~uint64_t{0};
      if (d == 0) return kSign;  // -0.0 and +0.0
      uint64_t bits;
      std::memcpy(&bits, &d, sizeof(bits));
      return (bits & kSign) ? ~bits : (bits | kSign);
    } else if constexpr (std::is_signed<ValueT>::value) {
      return static_cast<uint64_t>(static_cast<int64_t>(v)) ^ kSign;
    } else {
      return static_cast<uint64_t>(v);
    }
  }
  static std::unique_ptr<BuilderT> MakeBuilder() {
    return std::make_unique<BuilderT>(arrow::TypeTraits<ArrowType>::type_singleton(),
                                      internal::KernelMemoryPool());
  }
  static arrow::Status Append(BuilderT* b, ValueT v) { return b->Append(v); }
};

template <typename ArrowType>
struct ValueTraits<ArrowType, std::enable_if_t<arrow::is_base_binary_type<ArrowType>::value>> {
  using ArrayT = typename arrow::TypeTraits<ArrowType>::ArrayType;
  using BuilderT = typename arrow::TypeTraits<ArrowType>::BuilderType;
  using ValueT = std::string_view;
  static constexpr bool kFloating = false;
  static constexpr bool kExactKey = false;

  static ValueT Get(const ArrayT& a, uint64_t pos) { return a.GetView(static_cast<int64_t>(pos)); }
  static bool Less(ValueT a, ValueT b) { return a < b; }
  static bool Equal(ValueT a, ValueT b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
  }
  // The first eight bytes, big-endian, zero-padded.
  static uint64_t Key(ValueT v) {
    uint64_t p = 0;
    const size_t n = v.size() < 8 ? v.size() : 8;
    for (size_t i = 0; i < n; ++i) {
      p |= static_cast<uint64_t>(static_cast<unsigned char>(v[i])) << (56 - 8 * i);
    }
    return p;
  }
  static std::unique_ptr<BuilderT> MakeBuilder() {
    return std::make_unique<BuilderT>(internal::KernelMemoryPool());
  }
  static arrow::Status Append(BuilderT* b, ValueT v) { return b->Append(v); }
};

// One chunk dictionary in ascending order: `order` lists its positions
// (non-null values ascending, equal values by position, then the null entries
// by position); `values` holds its first `valid` values in that order and
// `keys` their sort keys, so that the merge reads both sequentially.
template <typename Traits>
struct SortedChunk {
  std::shared_ptr<arrow::Buffer> order;  // uint64 per dictionary entry
  std::shared_ptr<arrow::Buffer> keys;   // uint64 per non-null entry, sorted
  std::shared_ptr<typename Traits::ArrayT> values;
  int64_t valid = 0;
};

// Stable sort of (key, position) pairs by key: least-significant-digit radix
// sort over the bytes of the key, skipping bytes that all keys share.
inline void RadixSortByKey(std::vector<std::pair<uint64_t, uint64_t>>* items) {
  const size_t n = items->size();
  if (n < 64) {
    std::stable_sort(items->begin(), items->end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return;
  }
  std::vector<std::array<uint32_t, 256>> counts(8);
  for (auto& c : counts) c.fill(0);
  for (const auto& it : *items) {
    for (int d = 0; d < 8; ++d) ++counts[d][(it.first >> (8 * d)) & 0xff];
  }
  std::vector<std::pair<uint64_t, uint64_t>> buffer(n);
  auto* src = items;
  auto* dst = &buffer;
  for (int d = 0; d < 8; ++d) {
    const auto& cnt = counts[d];
    if (cnt[(src->front().first >> (8 * d)) & 0xff] == n) continue;  // one value: no move
    std::array<uint32_t, 256> start;
    uint32_t sum = 0;
    for (int b = 0; b < 256; ++b) {
      start[b] = sum;
      sum += cnt[b];
    }
    for (const auto& it : *src) (*dst)[start[(it.first >> (8 * d)) & 0xff]++] = it;
    std::swap(src, dst);
  }
  if (src != items) items->swap(*src);
}

template <typename Traits>
arrow::Result<SortedChunk<Traits>> SortChunkDictionary(const typename Traits::ArrayT& dict) {
  const int64_t length = dict.length();
  SortedChunk<Traits> out;
  ARROW_ASSIGN_OR_RAISE(
      auto order, zelk::internal::AllocateResizableBufferWithoutZeroPadding(length * 8, nullptr));
  uint64_t* ord = reinterpret_cast<uint64_t*>(order->mutable_data());
  std::vector<std::pair<uint64_t, uint64_t>> items;
  items.reserve(static_cast<size_t>(length - dict.null_count()));
  int64_t nulls = 0;
  for (int64_t i = 0; i < length; ++i) {
    if (dict.IsValid(i)) {
      items.emplace_back(Traits::Key(Traits::Get(dict, static_cast<uint64_t>(i))),
                         static_cast<uint64_t>(i));
    } else {
      ++nulls;
    }
  }
  RadixSortByKey(&items);
  if constexpr (!Traits::kExactKey) {
    // Equal keys: the bytes after the first eight decide, then the position.
    size_t run = 0;
    for (size_t i = 1; i <= items.size(); ++i) {
      if (i == items.size() || items[i].first != items[run].first) {
        if (i - run > 1) {
          std::sort(items.begin() + run, items.begin() + i, [&dict](const auto& a, const auto& b) {
            const int c = Traits::Get(dict, a.second).compare(Traits::Get(dict, b.second));
            return c != 0 ? c < 0 : a.second < b.second;
          });
        }
        run = i;
      }
    }
  }
  out.valid = static_cast<int64_t>(items.size());
  ARROW_ASSIGN_OR_RAISE(
      auto keys, zelk::internal::AllocateResizableBufferWithoutZeroPadding(out.valid * 8, nullptr));
  uint64_t* k = reinterpret_cast<uint64_t*>(keys->mutable_data());
  auto builder = Traits::MakeBuilder();
  ARROW_RETURN_NOT_OK(builder->Reserve(out.valid));
  if constexpr (!std::is_arithmetic<typename Traits::ValueT>::value) {
    int64_t bytes = 0;
    for (const auto& it : items) bytes += static_cast<int64_t>(Traits::Get(dict, it.second).size());
    ARROW_RETURN_NOT_OK(builder->ReserveData(bytes));
  }
  for (int64_t i = 0; i < out.valid; ++i) {
    k[i] = items[i].first;
    ord[i] = items[i].second;
    ARROW_RETURN_NOT_OK(Traits::Append(builder.get(), Traits::Get(dict, items[i].second)));
  }
  if (nulls > 0) {
    int64_t p = out.valid;
    for (int64_t i = 0; i < length; ++i) {
      if (dict.IsNull(i)) ord[p++] = static_cast<uint64_t>(i);
    }
  }
  std::shared_ptr<arrow::Array> values;
  ARROW_RETURN_NOT_OK(builder->Finish(&values));
  out.values = std::static_pointer_cast<typename Traits::ArrayT>(values);
  out.order = std::move(order);
  out.keys = std::move(keys);
  return out;
}

// A partition bound: a value and its sort key.
template <typename Traits>
struct Bound {
  uint64_t key;
  typename Traits::ValueT value;
};

// Value at sorted position p of a chunk is less than the bound.
template <typename Traits>
inline bool BelowBound(const typename Traits::ArrayT& sorted, const uint64_t* keys, uint64_t p,
                       const Bound<Traits>& bound) {
  if (keys[p] != bound.key) return keys[p] < bound.key;
  if constexpr (Traits::kExactKey) {
    return false;
  } else {
    return Traits::Less(Traits::Get(sorted, p), bound.value);
  }
}

// For every chunk j (given by its sorted values and their keys): the number of
// its sorted non-null values below the lower
// bound (begin) and below the upper bound (end). An empty lower bound gives 0,
// an empty upper bound the number of non-null values. A NaN bound lies after
// every number and is equal to every NaN, so ranges stay consecutive.
template <typename Traits>
std::pair<std::vector<uint64_t>, std::vector<uint64_t>> getPartitionBoundaryIndices(
    const std::vector<std::shared_ptr<typename Traits::ArrayT>>& sorted,
    const std::vector<const uint64_t*>& keys, const std::vector<int64_t>& lengths,
    const std::optional<Bound<Traits>>& lower, const std::optional<Bound<Traits>>& upper) {
  const size_t n = sorted.size();
  std::vector<uint64_t> begins(n, 0), ends(n, 0);
  auto search = [&](size_t j, const Bound<Traits>& bound) -> uint64_t {
    uint64_t first = 0;
    uint64_t count = static_cast<uint64_t>(lengths[j]);
    while (count > 0) {
      const uint64_t half = count / 2;
      const uint64_t mid = first + half;
      if (BelowBound<Traits>(*sorted[j], keys[j], mid, bound)) {
        first = mid + 1;
        count -= half + 1;
      } else {
        count = half;
      }
    }
    return first;
  };
  for (size_t j = 0; j < n; ++j) {
    begins[j] = lower ? search(j, *lower) : 0;
    ends[j] = upper ? search(j, *upper) : static_cast<uint64_t>(lengths[j]);
  }
  return {std::move(begins), std::move(ends)};
}

// k-way merge of the stretches [cursor[c], ends[c]) of every chunk's sorted
// order into one ascending, duplicate-free partition dictionary; writes the
// partition-local position of every entry into the chunks' transpose buffers.
// Equal values (of several chunks, or held twice by one chunk) become one
// entry. The merge is a tournament tree over the chunks ordered by (value,
// chunk number), so among equal values the lowest chunk comes first and the
// bits kept for an entry (the sign of a zero, a NaN payload) do not depend on
// how the value range was cut. Comparisons use the sort keys, which are read
// in sorted order; values are read only to settle equal string keys and to
// append a new entry.
template <typename Traits, typename T>
arrow::Result<std::shared_ptr<arrow::Array>> mergePartitionPriorityQueue(
    const std::vector<std::shared_ptr<typename Traits::ArrayT>>& sorted,
    const std::vector<const uint64_t*>& order, const std::vector<const uint64_t*>& keys,
    std::vector<uint64_t> cursor, const std::vector<uint64_t>& ends,
    const std::vector<T*>& transposes) {
  using ValueT = typename Traits::ValueT;
  const int n = static_cast<int>(sorted.size());
  auto builder = Traits::MakeBuilder();

  uint64_t largest = 0;
  for (int c = 0; c < n; ++c) {
    if (cursor[c] < ends[c]) largest = std::max(largest, ends[c] - cursor[c]);
  }
  // The longest stretch is a lower bound of the partition's size.
  ARROW_RETURN_NOT_OK(builder->Reserve(static_cast<int64_t>(largest)));

  int leaves = 1;
  while (leaves < n) leaves <<= 1;
  // Current key of every leaf; a finished chunk (or a padding leaf) is marked
  // and carries the largest key, so that it loses on the key alone.
  std::vector<uint64_t> head(leaves, ~uint64_t{0});
  std::vector<char> done(leaves, 1);
  for (int c = 0; c < n; ++c) {
    if (cursor[c] < ends[c]) {
      head[c] = keys[c][cursor[c]];
      done[c] = 0;
    }
  }
  auto value_of = [&](int c) { return Traits::Get(*sorted[c], cursor[c]); };
  // a before b: by value, then by chunk; finished chunks last.
  auto before = [&](int a, int b) -> bool {
    if (head[a] != head[b]) return head[a] < head[b];
    if (done[a] || done[b]) return !done[a] || (done[b] && a < b);
    if constexpr (!Traits::kExactKey) {
      const int c = value_of(a).compare(value_of(b));
      if (c != 0) return c < 0;
    }
    return a < b;
  };
  // tree[0] holds the winner, tree[1 .. leaves-1] the losers of each match.
  std::vector<int> tree(leaves);
  {
    std::vector<int> winners(2 * leaves);
    for (int i = 0; i < leaves; ++i) winners[leaves + i] = i;
    for (int node = leaves - 1; node >= 1; --node) {
      const int a = winners[2 * node], b = winners[2 * node + 1];
      const bool a_first = before(a, b);
      winners[node] = a_first ? a : b;
      tree[node] = a_first ? b : a;
    }
    tree[0] = winners[1];
  }

  int64_t position = -1;
  bool have_last = false;
  uint64_t last_key = 0;
  ValueT last{};
  while (true) {
    int w = tree[0];
    if (done[w]) break;
    const uint64_t key = head[w];
    bool same = have_last && key == last_key;
    if constexpr (!Traits::kExactKey) {
      if (same) same = Traits::Equal(value_of(w), last);
    }
    if (!same) {
      last = value_of(w);
      ARROW_RETURN_NOT_OK(Traits::Append(builder.get(), last));
      ++position;
      last_key = key;
      have_last = true;
    }
    transposes[w][order[w][cursor[w]]] = static_cast<T>(position);
    if (++cursor[w] < ends[w]) {
      head[w] = keys[w][cursor[w]];
    } else {
      head[w] = ~uint64_t{0};
      done[w] = 1;
    }
    for (int node = (w + leaves) >> 1; node >= 1; node >>= 1) {
      if (before(tree[node], w)) std::swap(tree[node], w);
    }
    tree[0] = w;
  }
  std::shared_ptr<arrow::Array> out;
  ARROW_RETURN_NOT_OK(builder->Finish(&out));
  return out;
}

// Sorts every chunk dictionary and merges them into one ascending dictionary
// and one transpose buffer (entries of type T) per chunk. The value range is
// cut at pivots sampled from chunk 0's sorted order into at most one
// partition per pool thread; partitions merge in parallel, then their local
// positions are rebased by the partition's start in the merged dictionary.
// Null entries of a chunk dictionary take no part and get the transpose entry
// -1.
template <typename Traits, typename T>
arrow::Result<MergeOutput> MergeSortedDictionariesImpl(
    const std::vector<std::shared_ptr<arrow::Array>>& dict_arrays, bool parallel,
    arrow::Result<std::shared_ptr<arrow::Array>> (*join)(
        const std::vector<std::shared_ptr<arrow::Array>>&, bool)) {
  using ArrayT = typename Traits::ArrayT;
  const int n = static_cast<int>(dict_arrays.size());
  if (n == 0) return arrow::Status::Invalid("dictionary merge without chunks");

  std::vector<std::shared_ptr<ArrayT>> dicts(n);
  for (int j = 0; j < n; ++j) {
    dicts[j] = std::dynamic_pointer_cast<ArrayT>(dict_arrays[j]);
    if (!dicts[j]) {
      return arrow::Status::Invalid("dictionary merge: chunk ", j,
                                    " does not hold the merged value type");
    }
  }

  // Sort step: one task per chunk.
  std::vector<SortedChunk<Traits>> sorted(n);
  auto sortChunkDictionaryTask = [&](int64_t j) -> arrow::Status {
    ARROW_ASSIGN_OR_RAISE(sorted[j], SortChunkDictionary<Traits>(*dicts[j]));
    return arrow::Status::OK();
  };
  ARROW_RETURN_NOT_OK(
      internal::RunTasks(internal::dictmerge::UsePool(parallel), n, sortChunkDictionaryTask));

  std::vector<const uint64_t*> order(n), keys(n);
  std::vector<std::shared_ptr<ArrayT>> values(n);
  std::vector<int64_t> lengths(n);
  std::vector<T*> transpose_ptrs(n);
  MergeOutput out;
  out.transposes.resize(n);
  for (int j = 0; j < n; ++j) {
    order[j] = sorted[j].order->template data_as<uint64_t>();
    keys[j] = sorted[j].keys->template data_as<uint64_t>();
    values[j] = sorted[j].values;
    lengths[j] = sorted[j].valid;
    const int64_t len = dicts[j]->length();
    ARROW_ASSIGN_OR_RAISE(auto buf, zelk::internal::AllocateResizableBufferWithoutZeroPadding(
                                        len * static_cast<int64_t>(sizeof(T)), nullptr));
    transpose_ptrs[j] = reinterpret_cast<T*>(buf->mutable_data());
    for (int64_t k = lengths[j]; k < len; ++k) transpose_ptrs[j][order[j][k]] = T(-1);
    out.transposes[j] = std::shared_ptr<arrow::Buffer>(std::move(buf));
  }

  const int64_t capacity = PoolCapacity(parallel);
  const int64_t len0 = lengths[0];
  const int64_t step = (len0 + capacity - 1) / capacity;
  std::vector<Bound<Traits>> pivots;
  if (len0 > step) {
    for (int64_t p = step; p < len0; p += step) {
      pivots.push_back(Bound<Traits>{keys[0][p], Traits::Get(*values[0], p)});
    }
  }
  const int partitions = static_cast<int>(pivots.size()) + 1;
  std::vector<std::shared_ptr<arrow::Array>> part_dicts(partitions);
  std::vector<std::vector<uint64_t>> part_ends(partitions);

  auto mergePartitionTask = [&](int64_t i) -> arrow::Status {
    std::optional<Bound<Traits>> lower, upper;
    if (i > 0) lower = pivots[i - 1];
    if (i + 1 < partitions) upper = pivots[i];
    auto bounds = getPartitionBoundaryIndices<Traits>(values, keys, lengths, lower, upper);
    ARROW_ASSIGN_OR_RAISE(auto part,
                          (mergePartitionPriorityQueue<Traits, T>(values, order, keys, bounds.first,
                                                                  bounds.second, transpose_ptrs)));
    part_dicts[i] = std::move(part);
    part_ends[i] = std::move(bounds.second);
    return arrow::Status::OK();
  };
  ARROW_RETURN_NOT_OK(
      internal::RunTasks(internal::dictmerge::UsePool(parallel), partitions, mergePartitionTask));

  std::vector<int64_t> offsets(partitions, 0);
  for (int i = 1; i < partitions; ++i) offsets[i] = offsets[i - 1] + part_dicts[i - 1]->length();
  auto rebasePartitionTask = [&](int64_t i) -> arrow::Status {
    if (offsets[i] == 0) return arrow::Status::OK();
    const T offset = static_cast<T>(offsets[i]);
    for (int j = 0; j < n; ++j) {
      const uint64_t start = i == 0 ? 0 : part_ends[i - 1][j];
      const uint64_t end = part_ends[i][j];
      T* tr = transpose_ptrs[j];
      const uint64_t* idx = order[j];
      for (uint64_t k = start; k < end; ++k) tr[idx[k]] = static_cast<T>(tr[idx[k]] + offset);
    }
    return arrow::Status::OK();
  };
  ARROW_RETURN_NOT_OK(
      internal::RunTasks(internal::dictmerge::UsePool(parallel), partitions, rebasePartitionTask));

  ARROW_ASSIGN_OR_RAISE(out.merged, join(part_dicts, parallel));
  return out;
}

}  // namespace dictmerge
}  // namespace internal
}  // namespace zelk
