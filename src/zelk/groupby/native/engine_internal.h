// Stages of the native group-by engine (engine.h), shared by the engine's
// sources and their tests.
//
//   groupingKeys       one row slice's keys -> key table + row ids (TargetGrouper)
//   aggregateSlices    slices -> per slice: key table, ids, one partial state per request
//   mergeKeySlices     slices' key tables -> global key table + one remap per slice
//   mergeSlices        remapped partial states -> merged, finalised result arrays
//
// A key table is one array per key column; entry g is the key of group g. In
// a single-key table a null key is the last entry; NaN never occurs in a key
// table (NaN keys are null keys) and -0.0 is stored as +0.0.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <arrow/compute/api_aggregate.h>
#include <arrow/result.h>
#include <arrow/type_fwd.h>

#include "zelk/groupby/aggregates/kernel.h"
#include "zelk/groupby/native/engine.h"

namespace zelk {
namespace internal {

using KeyTable = std::vector<std::shared_ptr<arrow::ArrayData>>;
using GroupingResult = std::pair<KeyTable, TargetGrouper>;
using MergeKeysResult = std::pair<KeyTable, std::vector<TargetGrouper>>;

// One requested aggregate: refers to (does not own) the caller's request.
struct AggregateFunction {
  AggregateFunction(const std::string& name,
                    const std::shared_ptr<arrow::compute::FunctionOptions>& options)
      : name(&name), options(&options) {}
  const std::string* name;
  const std::shared_ptr<arrow::compute::FunctionOptions>* options;
};

// A request bound to its value column (the whole column, or one row slice).
struct Aggregation {
  std::shared_ptr<arrow::ChunkedArray> values;
  AggregateFunction function;
};

// The outcome of grouping and aggregating one row slice.
struct AggregationResult {
  KeyTable keys;
  std::vector<std::shared_ptr<arrow::ArrayData>> partials;  // one per Aggregation
  TargetGrouper grouper;
};

// The outcomes of all slices by slice index; sized before any task starts.
struct AggregationSliceResults {
  explicit AggregationSliceResults(int64_t numSlices)
      : keys(numSlices), partials(numSlices), groupers(numSlices) {}
  std::vector<KeyTable> keys;
  std::vector<std::vector<std::shared_ptr<arrow::ArrayData>>> partials;
  std::vector<TargetGrouper> groupers;
};

// ---------------------------------------------------------------------------
// Grouping of one slice
// ---------------------------------------------------------------------------
// One or two key columns of one slice, all of one length and chunked alike.
// NotImplemented "MultiKey is disabled" for another column count,
// "Unsupported data type pairs: A,B" and "GroupingKeysVisitor: not implemented
// for T" for key types the engine does not group on.
arrow::Result<GroupingResult> groupingKeys(const GroupByColumns& keys,
                                           const GroupByAggregateOptions& options,
                                           const GroupByAggregateHint& hint);

// Two key columns of int32, int64, float or double (any pair): int64 ids by
// first appearance of each pair; with `dropna` a row with a null (or NaN) in
// either key gets -1, otherwise null is a key value of its own.
arrow::Result<GroupingResult> groupingTwoKeys(const GroupByColumns& keys,
                                              const GroupByAggregateOptions& options);

// ---------------------------------------------------------------------------
// Merge of the slices' key tables
// ---------------------------------------------------------------------------
// The global key table and one remap per slice (entry g of slice s's remap is
// the global id of s's local group g). Global ids follow first appearance
// (slice order, then local order), ascending key order with `sort`, or the key
// range under dense grouping (`key_grouping` 31); a single-key null key is
// always last. The result does not depend on `parallel`, which lets the merge
// partition the keys by hash over pool tasks.
arrow::Result<MergeKeysResult> mergeKeySlices(const std::vector<KeyTable>& sliceKeys,
                                              const GroupByAggregateOptions& options,
                                              const GroupByAggregateHint& hint, bool parallel);

// Whether a key merge over these tables would run as parallel partitions.
bool MergeRunsParallel(const std::vector<KeyTable>& sliceKeys,
                       const GroupByAggregateOptions& options);

// ---------------------------------------------------------------------------
// Slice aggregation, merge and finalisation
// ---------------------------------------------------------------------------
// `checkFunctionOptionsType`: OK when the request's options fit its function.
arrow::Status checkFunctionOptionsType(
    const std::string& function, const std::shared_ptr<arrow::compute::FunctionOptions>& options);

// NotImplemented "Undefined options" for a `slice_mode` other than 10 and 11.
arrow::Status CheckSliceMode(const GroupByAggregateOptions& options);

// Row offsets of the slices (morsels of `morselRows` rows, or more when that
// would make more than kMaxMorsels of them; the last one shorter): numSlices
// + 1 entries from 0 to rows. They depend on nothing else, so that the partial
// results merge in the same order at every pool size.
constexpr int64_t kMaxMorsels = 64;
std::vector<int64_t> SliceOffsets(int64_t rows, int64_t morselRows);

arrow::Result<AggregationResult> aggOneSlice(const GroupByColumns& keys,
                                             const std::vector<Aggregation>& aggregations,
                                             const GroupByAggregateOptions& options,
                                             const GroupByAggregateHint& hint);

// Every morsel (`options.morsel_rows`) grouped and aggregated, as pool tasks
// under `use_threads`.
arrow::Result<AggregationSliceResults> aggregateSlices(const GroupByColumns& keys,
                                                       const std::vector<Aggregation>& aggregations,
                                                       const GroupByAggregateOptions& options,
                                                       const GroupByAggregateHint& hint);

arrow::Result<std::shared_ptr<arrow::ArrayData>> finalize(
    const std::shared_ptr<arrow::ArrayData>& state, const AggregateFunction& function,
    const GroupByAggregateOptions& options);

// The key and result arrays (one row per group) ordered by key, nulls last.
arrow::Status SortGroupsByKeys(GroupByArrays& keys, GroupByArrays& results);
// The key and result arrays in ascending order of `firstRow` (each group's
// first row): the order of first appearance.
arrow::Status OrderGroupsByFirstRow(const std::vector<int64_t>& firstRow, GroupByArrays& keys,
                                    GroupByArrays& results);

// Drops the slots of a dense key table whose used-slot bit is clear from the
// key array and every result array.
arrow::Status filterFixedRangeKeyResult(GroupByArrays& keys, GroupByArrays& results);

struct MergedSlices {
  GroupByArrays keys;
  GroupByArrays results;
  std::vector<TargetGrouper> remaps;  // before the dense filter
};
arrow::Result<MergedSlices> mergeSlices(
    const std::vector<KeyTable>& sliceKeys,
    const std::vector<std::vector<std::shared_ptr<arrow::ArrayData>>>& slicePartials,
    const std::vector<Aggregation>& aggregations, const GroupByAggregateOptions& options,
    const GroupByAggregateHint& hint);

// ---------------------------------------------------------------------------
// Transform helpers
// ---------------------------------------------------------------------------
// output[r] = groupResults[groupPositions[rowGroupIds[r]]]; a negative id gives
// null under `dropna`, else the last element of groupResults. Index arrays
// int32 or int64 (each either), values int32, int64, float or double;
// anything else NotImplemented.
arrow::Result<std::shared_ptr<arrow::Array>> TakeArrayWithTwoLevels(
    const std::shared_ptr<arrow::Array>& groupResults,
    const std::shared_ptr<arrow::Array>& rowGroupIds,
    const std::shared_ptr<arrow::Array>& groupPositions, bool hasNegativeIds, bool dropna);

// Negative ids become numGroups - 1 in place (dropna clear) or null (dropna
// set; the id itself becomes 0 so that no gather reads at it).
arrow::Result<std::shared_ptr<arrow::Array>> ConvertNegativeIndex(std::shared_ptr<arrow::Array> ids,
                                                                  int64_t numGroups, bool dropna);

}  // namespace internal
}  // namespace zelk
