// The contract between the native group-by engine and its aggregate kernels.
//
// Every aggregate runs in three phases:
//   aggregate  one row slice's values -> a partial state per group of the slice
//   merge      the partial states of all slices -> one state per global group
//   finalize   that state -> the result column (one row per global group)
// `FindGroupByKernel` finds the three functions of an Arrow hash-aggregate
// function name ("hash_sum", "hash_mean", ...) and a type id. Look up with the
// value column's type for the aggregate phase, the first partial state's type
// for the merge and the merged state's type for the finalize: every state's
// type is registered under the same name.
//
// Group counts are `int64_t` everywhere (TargetGrouper::numGroups, the merge's
// group count, the kernels' outputs).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <arrow/compute/type_fwd.h>
#include <arrow/result.h>
#include <arrow/type_fwd.h>

#include "zelk/groupby/options.h"

namespace zelk {
namespace internal {

// The grouping of one row slice (or of one chunk of it), or the remap of one
// slice's groups onto the global groups.
//  - groupIds: one signed id per row, int64 or int32 (any type other than
//    int64 is read as int32), no validity bitmap, read at the array's own
//    offset. Ids run from 0 to numGroups - 1; -1 marks a row whose key was null.
//  - numGroups: the number of groups the ids refer to, including a trailing
//    null-key group when one was appended.
//  - hasNegativeIds: some ids may be -1.
// Reading rule for -1: with `dropna` the row belongs to no group; without it,
// id i stands for group i + numGroups (the null key is the last group).
// A remap has one id per local group of a slice, all in [0, numGroups), and
// hasNegativeIds false.
struct TargetGrouper {
  std::shared_ptr<arrow::ArrayData> groupIds;
  int64_t numGroups = 0;
  bool hasNegativeIds = false;
};

// One piece of kernel input: `values` with the grouper that maps its rows (one
// id per row of `values`). Aggregate phase: one chunk of a slice's value
// column with the slice's ids cut to that chunk. Merge phase: one slice's
// partial state with the slice's remap.
struct ArrayMapping {
  std::shared_ptr<arrow::ArrayData> values;
  TargetGrouper grouper;
};

using KernelResult = arrow::Result<std::shared_ptr<arrow::ArrayData>>;

// Aggregate: the mappings of one slice, one per value chunk in row order (never
// empty; every entry carries the slice's numGroups), the request's function
// options (may be null) and the group-by options. Returns the slice's partial
// state, one slot per group.
using AggregateKernelFn = std::function<KernelResult(
    const std::vector<ArrayMapping>&, const std::shared_ptr<arrow::compute::FunctionOptions>&,
    const GroupByAggregateOptions&)>;
// Merge: one mapping per slice in slice order (partial state + remap), the
// global group count and the group-by options. Returns the merged state.
using MergeKernelFn = std::function<KernelResult(const std::vector<ArrayMapping>&, int64_t,
                                                 const GroupByAggregateOptions&)>;
// Finalize: the merged state (or the state of the only slice) and the group-by
// options. Returns the result column. It may write into the state's buffers
// (mean, variance, standard deviation): the state is not used afterwards.
using FinalizeKernelFn = std::function<KernelResult(const std::shared_ptr<arrow::ArrayData>&,
                                                    const GroupByAggregateOptions&)>;

// The three functions of one (function name, type id) pair; `finalize` may be
// empty, meaning that the merged state is the result.
struct GroupByKernel {
  AggregateKernelFn aggregate;
  MergeKernelFn merge;
  FinalizeKernelFn finalize;
};

// The registered record, or null when the name or the type id is not served.
// Thread-safe; the registry is built on the first call. Only the type id
// counts (large_string is not utf8).
std::shared_ptr<GroupByKernel> FindGroupByKernel(const std::string& function,
                                                 std::shared_ptr<arrow::DataType> type);

}  // namespace internal
}  // namespace zelk
