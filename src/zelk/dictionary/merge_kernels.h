// Parallel merge of sorted chunk dictionaries: the value traits, the
// partition boundary search, the per-partition k-way heap merge and the
// two-wave merge driver. Included only by the dictionary sources and tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <arrow/array.h>
#include <arrow/builder.h>
#include <arrow/buffer.h>
#include <arrow/memory_pool.h>
#include <arrow/result.h>
#include <arrow/status.h>
#include <arrow/type_traits.h>

#include "zelk/dictionary/dict_internal.h"
#include "zelk/dictionary/dict_support.h"

namespace zelk {
namespace internal {
namespace dictmerge {

// Value access, order and equality of one dictionary value type. Floating
// point uses the total order "NaN after every number, NaN equal to NaN"
// (-0.0 and +0.0 equal), the order of Arrow's ascending sort; strings compare
// bytewise as unsigned bytes, a proper prefix first.
template <typename ArrowType, typename Enable = void>
struct ValueTraits;

template <typename ArrowType>
struct ValueTraits<ArrowType, std::enable_if_t<arrow::is_number_type<ArrowType>::value>> {
  using ArrayT = arrow::NumericArray<ArrowType>;
  using BuilderT = arrow::NumericBuilder<ArrowType>;
  using ValueT = typename ArrowType::c_type;
  static constexpr bool kFloating = std::is_floating_point<ValueT>::value;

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
  static std::unique_ptr<BuilderT> MakeBuilder() {
    return std::make_unique<BuilderT>(arrow::TypeTraits<ArrowType>::type_singleton(),
                                      arrow::default_memory_pool());
  }
  static arrow::Status Append(BuilderT* b, ValueT v) { return b->Append(v); }
};

template <typename ArrowType>
struct ValueTraits<ArrowType, std::enable_if_t<arrow::is_base_binary_type<ArrowType>::value>> {
  using ArrayT = typename arrow::TypeTraits<ArrowType>::ArrayType;
  using BuilderT = typename arrow::TypeTraits<ArrowType>::BuilderType;
  using ValueT = std::string_view;
  static constexpr bool kFloating = false;

  static ValueT Get(const ArrayT& a, uint64_t pos) { return a.GetView(static_cast<int64_t>(pos)); }
  static bool Less(ValueT a, ValueT b) { return a < b; }
  static bool Equal(ValueT a, ValueT b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
  }
  static std::unique_ptr<BuilderT> MakeBuilder() {
    return std::make_unique<BuilderT>(arrow::default_memory_pool());
  }
  static arrow::Status Append(BuilderT* b, ValueT v) { return b->Append(v); }
};

// For every chunk j: the number of its sorted values below the lower bound
// (begin) and below the upper bound (end). `lengths` are the lengths of the
// sorted, null-free prefixes. An empty lower bound gives 0, an empty upper
// bound the length.
template <typename Traits>
std::pair<std::vector<uint64_t>, std::vector<uint64_t>> getPartitionBoundaryIndices(
    const std::vector<std::shared_ptr<typename Traits::ArrayT>>& dicts,
    const std::vector<const uint64_t*>& sort_idx, const std::vector<int64_t>& lengths,
    std::optional<typename Traits::ValueT> lower, std::optional<typename Traits::ValueT> upper) {
  const size_t n = dicts.size();
  std::vector<uint64_t> begins(n, 0), ends(n, 0);
  auto search = [&](size_t j, const typename Traits::ValueT& bound) -> uint64_t {
    const auto& arr = *dicts[j];
    const uint64_t* idx = sort_idx[j];
    uint64_t first = 0;
    uint64_t count = static_cast<uint64_t>(lengths[j]);
    while (count > 0) {
      uint64_t half = count / 2;
      uint64_t mid = first + half;
      if (Traits::Less(Traits::Get(arr, idx[mid]), bound)) {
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

// k-way merge of the stretches [begins[c], ends[c]) of every chunk's sorted
// order into one ascending partition dictionary; writes the partition-local
// position of every merged entry into the chunks' transpose buffers. Equal
// values of several chunks become one entry; a value held twice by one chunk
// gives two entries. Among equal values the lowest chunk number comes first,
// so the bits kept for an entry (the sign of a zero, a NaN payload) do not
// depend on how the value range was cut.
template <typename Traits, typename T>
arrow::Result<std::shared_ptr<arrow::Array>> mergePartitionPriorityQueue(
    const std::vector<std::shared_ptr<typename Traits::ArrayT>>& dicts,
    const std::vector<const uint64_t*>& sort_idx, std::vector<uint64_t> cursor,
    const std::vector<uint64_t>& ends, const std::vector<T*>& transposes) {
  using ValueT = typename Traits::ValueT;
  using Entry = std::pair<int, ValueT>;
  const int n = static_cast<int>(dicts.size());
  auto builder = Traits::MakeBuilder();

  uint64_t largest = 0;
  for (int c = 0; c < n; ++c) {
    if (cursor[c] < ends[c]) largest = std::max(largest, ends[c] - cursor[c]);
  }
  // The longest stretch is a lower bound of the partition's size.
  ARROW_RETURN_NOT_OK(builder->Reserve(static_cast<int64_t>(largest)));

  auto compare = [](const Entry& a, const Entry& b) {
    if (Traits::Less(b.second, a.second)) return true;
    if (Traits::Less(a.second, b.second)) return false;
    return a.first > b.first;
  };
  auto value_of = [&](int c) { return Traits::Get(*dicts[c], sort_idx[c][cursor[c]]); };

  std::vector<Entry> heap;
  heap.reserve(n);
  for (int c = 0; c < n; ++c) {
    if (cursor[c] < ends[c]) {
      heap.emplace_back(c, value_of(c));
      std::push_heap(heap.begin(), heap.end(), compare);
    }
  }
  std::vector<int> collected;
  collected.reserve(n);
  int64_t position = 0;
  while (!heap.empty()) {
    if (heap.size() == 1) {
      // Only one chunk left: its remaining values follow in order.
      const int c = heap.front().first;
      heap.clear();
      const auto& arr = *dicts[c];
      const uint64_t* idx = sort_idx[c];
      T* tr = transposes[c];
      for (uint64_t k = cursor[c]; k < ends[c]; ++k) {
        ARROW_RETURN_NOT_OK(Traits::Append(builder.get(), Traits::Get(arr, idx[k])));
        tr[idx[k]] = static_cast<T>(position++);
      }
      cursor[c] = ends[c];
      break;
    }
    collected.clear();
    std::pop_heap(heap.begin(), heap.end(), compare);
    const Entry top = heap.back();
    heap.pop_back();
    collected.push_back(top.first);
    while (!heap.empty() && Traits::Equal(heap.front().second, top.second)) {
      std::pop_heap(heap.begin(), heap.end(), compare);
      collected.push_back(heap.back().first);
      heap.pop_back();
    }
    ARROW_RETURN_NOT_OK(Traits::Append(builder.get(), top.second));
    const T pos = static_cast<T>(position++);
    for (int c : collected) {
      transposes[c][sort_idx[c][cursor[c]]] = pos;
      if (++cursor[c] < ends[c]) {
        heap.emplace_back(c, value_of(c));
        std::push_heap(heap.begin(), heap.end(), compare);
      }
    }
  }
  std::shared_ptr<arrow::Array> out;
  ARROW_RETURN_NOT_OK(builder->Finish(&out));
  return out;
}

// Merges the sorted chunk dictionaries into one ascending dictionary and one
// transpose buffer (entries of type T) per chunk. The value range is cut at
// pivots sampled from chunk 0's sorted order into at most one partition per
// pool thread; partitions merge in parallel, then their local positions are
// rebased by the partition's start in the merged dictionary. Null entries of a
// chunk dictionary (sorted last) take no part and get the transpose entry -1.
template <typename Traits, typename T>
arrow::Result<MergeOutput> MergeSortedDictionariesImpl(
    const std::vector<std::shared_ptr<arrow::Array>>& dict_arrays,
    const SortIndexVector& sort_indices, bool parallel,
    arrow::Result<std::shared_ptr<arrow::Array>> (*join)(
        const std::vector<std::shared_ptr<arrow::Array>>&, bool)) {
  using ArrayT = typename Traits::ArrayT;
  using ValueT = typename Traits::ValueT;
  const int n = static_cast<int>(dict_arrays.size());
  if (n == 0) return arrow::Status::Invalid("dictionary merge without chunks");

  std::vector<std::shared_ptr<ArrayT>> dicts(n);
  std::vector<const uint64_t*> sort_idx(n);
  std::vector<int64_t> lengths(n);
  std::vector<T*> transpose_ptrs(n);
  MergeOutput out;
  out.transposes.resize(n);
  for (int j = 0; j < n; ++j) {
    dicts[j] = std::dynamic_pointer_cast<ArrayT>(dict_arrays[j]);
    if (!dicts[j] || sort_indices[j]->length() != dict_arrays[j]->length()) {
      return arrow::Status::Invalid("dictionary merge: chunk ", j,
                                    " does not match the merged value type");
    }
    sort_idx[j] = sort_indices[j]->raw_values();
    const int64_t len = dict_arrays[j]->length();
    lengths[j] = len - dict_arrays[j]->null_count();
    ARROW_ASSIGN_OR_RAISE(auto buf, dictsupport::AllocateUninitialized(
                                        len * static_cast<int64_t>(sizeof(T))));
    transpose_ptrs[j] = reinterpret_cast<T*>(buf->mutable_data());
    for (int64_t k = lengths[j]; k < len; ++k) transpose_ptrs[j][sort_idx[j][k]] = T(-1);
    out.transposes[j] = std::shared_ptr<arrow::Buffer>(std::move(buf));
  }

  const int64_t capacity = PoolCapacity(parallel);
  const int64_t len0 = lengths[0];
  const int64_t step = (len0 + capacity - 1) / capacity;
  std::vector<ValueT> pivots;
  if (len0 > step) {
    for (int64_t p = step; p < len0; p += step) {
      pivots.push_back(Traits::Get(*dicts[0], sort_idx[0][p]));
    }
  }
  const int partitions = static_cast<int>(pivots.size()) + 1;
  std::vector<std::shared_ptr<arrow::Array>> part_dicts(partitions);
  std::vector<std::vector<uint64_t>> part_ends(partitions);

  auto mergePartitionTask = [&](int64_t i) -> arrow::Status {
    std::optional<ValueT> lower, upper;
    if (i > 0) lower = pivots[i - 1];
    if (i + 1 < partitions) upper = pivots[i];
    auto bounds = getPartitionBoundaryIndices<Traits>(dicts, sort_idx, lengths, lower, upper);
    ARROW_ASSIGN_OR_RAISE(auto part, (mergePartitionPriorityQueue<Traits, T>(
                                         dicts, sort_idx, bounds.first, bounds.second,
                                         transpose_ptrs)));
    part_dicts[i] = std::move(part);
    part_ends[i] = std::move(bounds.second);
    return arrow::Status::OK();
  };
  ARROW_RETURN_NOT_OK(RunIndexedTasks(partitions, parallel, mergePartitionTask));

  std::vector<int64_t> offsets(partitions, 0);
  for (int i = 1; i < partitions; ++i) offsets[i] = offsets[i - 1] + part_dicts[i - 1]->length();
  auto rebasePartitionTask = [&](int64_t i) -> arrow::Status {
    const T offset = static_cast<T>(offsets[i]);
    if (offsets[i] == 0) return arrow::Status::OK();
    for (int j = 0; j < n; ++j) {
      const uint64_t start = i == 0 ? 0 : part_ends[i - 1][j];
      const uint64_t end = part_ends[i][j];
      T* tr = transpose_ptrs[j];
      const uint64_t* idx = sort_idx[j];
      for (uint64_t k = start; k < end; ++k) tr[idx[k]] = static_cast<T>(tr[idx[k]] + offset);
    }
    return arrow::Status::OK();
  };
  ARROW_RETURN_NOT_OK(RunIndexedTasks(partitions, parallel, rebasePartitionTask));

  ARROW_ASSIGN_OR_RAISE(out.merged, join(part_dicts, parallel));
  return out;
}

}  // namespace dictmerge
}  // namespace internal
}  // namespace zelk
