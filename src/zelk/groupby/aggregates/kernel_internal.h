// Building blocks of the group-by aggregate kernels: the registry, the
// per-group output builder and the slice visitors that turn rows into
// (group, value) pairs. Included by the kernel sources and their tests only.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <arrow/array/data.h>
#include <arrow/buffer_builder.h>
#include <arrow/status.h>
#include <arrow/type.h>
#include <arrow/type_traits.h>
#include <arrow/util/bit_run_reader.h>
#include <arrow/util/bit_util.h>

#include "zelk/groupby/aggregates/kernel.h"
#include "zelk/memory.h"

namespace zelk {
namespace internal {

// The Arrow type id of a C value type (int64_t: INT64, double: DOUBLE, ...).
template <typename T>
constexpr arrow::Type::type TypeIdOf() {
  return arrow::CTypeTraits<T>::ArrowType::type_id;
}

// ---------------------------------------------------------------------------
// Registry
// ---------------------------------------------------------------------------
class KernelRegistry {
 public:
  // Stores a new record under (function, type id); an existing record for the
  // pair is replaced.
  void Add(const std::string& function, const std::shared_ptr<arrow::DataType>& type,
           AggregateKernelFn aggregate, MergeKernelFn merge, FinalizeKernelFn finalize);
  std::shared_ptr<GroupByKernel> Find(const std::string& function, arrow::Type::type id) const;

  std::map<std::string, std::map<arrow::Type::type, std::shared_ptr<GroupByKernel>>> kernels;
};

// A registry holding every kernel of the library.
std::shared_ptr<KernelRegistry> CreateKernelRegistry();

// The registrations of each kernel family (one source file each).
void AddNumericKernels(KernelRegistry& registry);      // min/max/first/last/sum, count
void AddStringKernels(KernelRegistry& registry);       // utf8 min/max/first/last
void AddFloatKernels(KernelRegistry& registry);        // double sums, mean, variance, stddev
void AddListKernels(KernelRegistry& registry);         // list, median, distinct count
void AddCorrelationKernels(KernelRegistry& registry);  // pairwise correlation

// ---------------------------------------------------------------------------
// Input checks
// ---------------------------------------------------------------------------
// What every kernel relies on before it reads a mapping: values of the type
// id the kernel serves, int32 or int64 group ids covering every row, and a
// group count that is not negative. Returns Invalid naming `kernel` otherwise.
arrow::Status CheckMappings(const std::vector<ArrayMapping>& mappings, arrow::Type::type expected,
                            const char* kernel);
// The same for merge inputs: partial states of `min_buffers` buffers and the
// global group count.
arrow::Status CheckStates(const std::vector<ArrayMapping>& mappings, int64_t num_groups,
                          arrow::Type::type expected, size_t min_buffers, const char* kernel);
// The slice's group count: numGroups of the first mapping (0 when empty).
inline int64_t SliceGroupCount(const std::vector<ArrayMapping>& mappings) {
  return mappings.empty() ? 0 : mappings.front().grouper.numGroups;
}

// ---------------------------------------------------------------------------
// Per-group output builder
// ---------------------------------------------------------------------------
// Arrow type of an element type (int8, int32, int64, float, double).
template <typename T>
std::shared_ptr<arrow::DataType> TypeOf() {
  return arrow::CTypeTraits<T>::type_singleton();
}

// One slot per group, allocated once and written in place by group number.
// With `all_valid` no validity bitmap is built; otherwise every group starts
// null and bit g marks that group g holds a value.
template <typename T>
class NumericGroupBuilder {
 public:
  NumericGroupBuilder(int64_t num_groups, bool all_valid)
      : num_groups(num_groups), all_valid(all_valid) {}

  // Sizes the value slots (not initialised) and, unless all_valid, appends
  // num_groups cleared bits.
  arrow::Status Init() {
    ARROW_RETURN_NOT_OK(values.Resize(num_groups * static_cast<int64_t>(sizeof(T)), true));
    if (!all_valid) ARROW_RETURN_NOT_OK(validity.Append(num_groups, false));
    return arrow::Status::OK();
  }

  // A kernel that started with all_valid and finds empty groups: every group
  // gets a set bit; the caller then clears the bits of the empty groups.
  arrow::Status SwitchToBitmap() {
    if (!all_valid) return arrow::Status::OK();
    ARROW_RETURN_NOT_OK(validity.Append(num_groups, true));
    all_valid = false;
    return arrow::Status::OK();
  }

  T* value_data() { return values.template mutable_data_as<T>(); }
  uint8_t* validity_data() { return validity.mutable_data(); }

  // The per-group array: length num_groups, offset 0, null count unknown.
  KernelResult Finish() {
    std::shared_ptr<arrow::Buffer> bitmap;
    ARROW_ASSIGN_OR_RAISE(auto data, FinishValues());
    if (!all_valid) ARROW_RETURN_NOT_OK(validity.Finish(&bitmap, true));
    return arrow::ArrayData::Make(TypeOf<T>(), num_groups, {std::move(bitmap), std::move(data)},
                                  arrow::kUnknownNullCount, 0);
  }

  int64_t num_groups;
  arrow::BufferBuilder values{zelk::internal::KernelMemoryPool()};
  arrow::TypedBufferBuilder<bool> validity{zelk::internal::KernelMemoryPool()};
  bool all_valid;

 protected:
  arrow::Result<std::shared_ptr<arrow::Buffer>> FinishValues() {
    values.UnsafeAdvance(num_groups * static_cast<int64_t>(sizeof(T)) - values.length());
    return values.Finish(true);
  }
};

// Finishes a buffer builder whose first `bytes` bytes were written in place.
inline arrow::Result<std::shared_ptr<arrow::Buffer>> FinishWritten(arrow::BufferBuilder& b,
                                                                   int64_t bytes) {
  b.UnsafeAdvance(bytes - b.length());
  return b.Finish(true);
}

// ---------------------------------------------------------------------------
// Slice visitors
// ---------------------------------------------------------------------------
// Calls walker(index, callback) once. index(row) gives the row's group id
// (int64) and callback(group, value) is the caller's callback, wrapped so that
// negative ids are dropped when `dropna` is set and the grouper has them.
// Without dropna a negative id i is reported as group i + numGroups. The id
// width follows the type of the grouper's ids (int64, otherwise int32).
// Walkers that call only the index function must skip negative indices.
template <typename Id, typename Callback, typename Walker>
void VisitWithIds(const TargetGrouper& grouper, bool dropna, Callback& callback, Walker& walker) {
  const Id* ids = grouper.groupIds->GetValues<Id>(1);
  if (!grouper.hasNegativeIds) {
    walker([ids](int64_t row) -> int64_t { return ids[row]; }, callback);
  } else if (dropna) {
    auto dropping = [&callback](int64_t group, auto&& value) {
      if (group >= 0) callback(group, value);
    };
    walker([ids](int64_t row) -> int64_t { return ids[row]; }, dropping);
  } else {
    const int64_t n = grouper.numGroups;
    walker(
        [ids, n](int64_t row) -> int64_t {
          const int64_t id = ids[row];
          return id < 0 ? id + n : id;
        },
        callback);
  }
}

template <typename Callback, typename Walker>
void visitArrayHelperImpl(const TargetGrouper& grouper, bool dropna, Callback&& callback,
                          Walker&& walker) {
  if (grouper.groupIds->type->id() == arrow::Type::INT64) {
    VisitWithIds<int64_t>(grouper, dropna, callback, walker);
  } else {
    VisitWithIds<int32_t>(grouper, dropna, callback, walker);
  }
}

// Rows of `array` in ascending order: every row when it has no nulls,
// otherwise the valid ones.
template <typename RowFn>
void ForEachValidRow(const arrow::ArrayData& array, RowFn&& fn) {
  const int64_t n = array.length;
  if (n <= 0) return;
  if (array.buffers[0] == nullptr || array.GetNullCount() <= 0) {
    for (int64_t r = 0; r < n; ++r) fn(r);
    return;
  }
  arrow::internal::VisitSetBitRunsVoid(array.buffers[0]->data(), array.offset, n,
                                       [&](int64_t pos, int64_t len) {
                                         for (int64_t r = pos; r < pos + len; ++r) fn(r);
                                       });
}

// The null rows of `array` in ascending order.
template <typename RowFn>
void ForEachNullRow(const arrow::ArrayData& array, RowFn&& fn) {
  const int64_t n = array.length;
  if (n <= 0 || array.buffers[0] == nullptr || array.GetNullCount() < 1) return;
  int64_t next = 0;  // first row not yet known to be valid
  arrow::internal::VisitSetBitRunsVoid(array.buffers[0]->data(), array.offset, n,
                                       [&](int64_t pos, int64_t len) {
                                         for (int64_t r = next; r < pos; ++r) fn(r);
                                         next = pos + len;
                                       });
  for (int64_t r = next; r < n; ++r) fn(r);
}

// Row visitors without values (the count kernels): callback(group, nullptr).
template <typename Callback>
void visitArrayAll(const arrow::ArrayData& array, const TargetGrouper& grouper, bool dropna,
                   Callback&& callback) {
  if (array.length <= 0) return;
  visitArrayHelperImpl(grouper, dropna, callback, [&](auto&& index, auto&& cb) {
    for (int64_t r = 0; r < array.length; ++r) cb(index(r), nullptr);
  });
}

template <typename Callback>
void visitArrayValidity(const arrow::ArrayData& array, const TargetGrouper& grouper, bool dropna,
                        Callback&& callback) {
  if (array.length <= 0) return;
  visitArrayHelperImpl(grouper, dropna, callback, [&](auto&& index, auto&& cb) {
    ForEachValidRow(array, [&](int64_t r) { cb(index(r), nullptr); });
  });
}

template <typename Callback>
void visitArrayOnlyNull(const arrow::ArrayData& array, const TargetGrouper& grouper, bool dropna,
                        Callback&& callback) {
  if (array.length <= 0) return;
  visitArrayHelperImpl(grouper, dropna, callback, [&](auto&& index, auto&& cb) {
    ForEachNullRow(array, [&](int64_t r) { cb(index(r), nullptr); });
  });
}

// Valid numeric values: callback(group, value of type T).
template <typename T, typename Callback>
void visitNumericArray(const arrow::ArrayData& array, const TargetGrouper& grouper, bool dropna,
                       Callback&& callback) {
  if (array.length <= 0) return;
  const T* values = array.GetValues<T>(1);
  visitArrayHelperImpl(grouper, dropna, callback, [&](auto&& index, auto&& cb) {
    ForEachValidRow(array, [&](int64_t r) { cb(index(r), values[r]); });
  });
}

// Valid utf8 values: callback(group, std::string_view into the array's data).
template <typename Callback>
void visitStringArray(const arrow::ArrayData& array, const TargetGrouper& grouper, bool dropna,
                      Callback&& callback) {
  if (array.length <= 0) return;
  const int32_t* offsets = array.GetValues<int32_t>(1);
  const char* data =
      array.buffers[2] ? reinterpret_cast<const char*>(array.buffers[2]->data()) : "";
  visitArrayHelperImpl(grouper, dropna, callback, [&](auto&& index, auto&& cb) {
    ForEachValidRow(array, [&](int64_t r) {
      cb(index(r),
         std::string_view(data + offsets[r], static_cast<size_t>(offsets[r + 1] - offsets[r])));
    });
  });
}

// Remap ids of a merge input: entry i is the global group of slice group i.
// Calls fn(i, global group) for every slice group i in ascending order.
template <typename Fn>
void ForEachRemapped(const TargetGrouper& remap, int64_t count, Fn&& fn) {
  if (count <= 0) return;
  const int64_t n = remap.numGroups;
  const bool negative = remap.hasNegativeIds;
  auto run = [&](auto* ids) {
    for (int64_t i = 0; i < count; ++i) {
      int64_t g = ids[i];
      if (negative && g < 0) g += n;
      fn(i, g);
    }
  };
  if (remap.groupIds->type->id() == arrow::Type::INT64) {
    run(remap.groupIds->GetValues<int64_t>(1));
  } else {
    run(remap.groupIds->GetValues<int32_t>(1));
  }
}

// As ForEachRemapped, with fn(i, g, at): at(j) is the global group of entry j
// (j < count), for loops that prefetch what a later entry will touch.
template <typename Fn>
void ForEachRemappedWithLookahead(const TargetGrouper& remap, int64_t count, Fn&& fn) {
  if (count <= 0) return;
  const int64_t n = remap.numGroups;
  const bool negative = remap.hasNegativeIds;
  auto run = [&](auto* ids) {
    auto at = [ids, n, negative](int64_t j) -> int64_t {
      int64_t g = ids[j];
      if (negative && g < 0) g += n;
      return g;
    };
    for (int64_t i = 0; i < count; ++i) fn(i, at(i), at);
  };
  if (remap.groupIds->type->id() == arrow::Type::INT64) {
    run(remap.groupIds->GetValues<int64_t>(1));
  } else {
    run(remap.groupIds->GetValues<int32_t>(1));
  }
}

}  // namespace internal
}  // namespace zelk
