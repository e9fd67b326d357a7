// The kernel library's group-by front door and its group-wise operations.
//
// Every group-by takes the value columns first and the key columns second.
// Requests are Arrow hash-aggregate requests (`arrow::compute::Aggregate`:
// "hash_sum", "hash_count", "hash_list", ...) whose target is a field path of
// one index into the value columns. An aggregation returns the key columns of
// the groups, then one column per request; a transform returns one column per
// request with one value per input row.
//
// Key semantics, whichever engine runs (native, Arrow's query engine, Arrow's
// grouper with hash kernels, or a split of the rows into key ranges):
//   - a null key drops the row under `dropna`, and otherwise forms one group;
//   - a floating-point NaN key is a missing key like null, -0.0 is +0.0;
//   - with `sort`, groups come out in ascending key order, null keys last.
// Dictionary keys and values are unified first; timestamp and duration
// columns come back in their own types.
//
// A NaN in a floating-point value column is a value, not a null: sums and
// means over it are NaN, counts include it, first and last may give it. Min
// and max skip NaN and give NaN for a group whose values are NaN only (as
// pandas does). Callers that want pandas' skipping of NaN elsewhere pass NaN
// as null.
//
// `options` may be null (the defaults of GroupByAggregateOptions). The engine
// is chosen before it runs (GroupByAggregateOptions::Algo); a failure of the
// chosen engine is returned, never retried elsewhere.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <arrow/compute/api_aggregate.h>
#include <arrow/result.h>
#include <arrow/type_fwd.h>

#include "zelk/groupby/options.h"

namespace arrow {
namespace compute {
class ExecContext;
}  // namespace compute
}  // namespace arrow

namespace zelk {

using GroupByColumnList = std::vector<std::shared_ptr<arrow::ChunkedArray>>;

// ---------------------------------------------------------------------------
// Aggregation, transform and group sizes
// ---------------------------------------------------------------------------
arrow::Result<GroupByColumnList> GroupByAggregate(
    const GroupByColumnList& values, const GroupByColumnList& keys,
    const std::vector<arrow::compute::Aggregate>& aggregates,
    const GroupByAggregateOptions* options);

arrow::Result<GroupByColumnList> GroupByTransform(
    const GroupByColumnList& values, const GroupByColumnList& keys,
    const std::vector<arrow::compute::Aggregate>& aggregates,
    const GroupByAggregateOptions* options);

// The key columns of the groups, then one int64 column of group sizes (rows
// with a null key count when they form a group).
arrow::Result<GroupByColumnList> GroupBySize(const GroupByColumnList& keys,
                                             const GroupByAggregateOptions* options);

// ---------------------------------------------------------------------------
// Distinct values
// ---------------------------------------------------------------------------
// Each distinct value of the column once, nulls (and NaN) as one null entry.
// Unsorted: in order of first appearance. Sorted: ascending, the null last.
// A dictionary column gives the values its rows use (not the whole
// dictionary), plus a null when a row is null; a boolean column gives false,
// true, null (those present). An empty column gives an empty column of its
// type (of the value type for a dictionary).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> get_unique_elements(
    std::shared_ptr<arrow::ChunkedArray> column, bool sort);

// ---------------------------------------------------------------------------
// Group-wise head and tail
// ---------------------------------------------------------------------------
// A boolean column (no nulls) that is true for the first (head) or last
// (tail) `n` rows of every group; a negative `n` keeps all but the last (head)
// or first (tail) -n rows. With `dropna` the groups with a null key keep no
// row. Kept rows stay in input order.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> GroupByHeadMask(const GroupByColumnList& keys,
                                                                    int64_t n, bool dropna,
                                                                    bool use_threads);
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> GroupByTailMask(const GroupByColumnList& keys,
                                                                    int64_t n, bool dropna,
                                                                    bool use_threads);
// The value columns reduced to those rows.
arrow::Result<GroupByColumnList> GroupByHead(const GroupByColumnList& values,
                                             const GroupByColumnList& keys, int64_t n, bool dropna,
                                             bool use_threads);
arrow::Result<GroupByColumnList> GroupByTail(const GroupByColumnList& values,
                                             const GroupByColumnList& keys, int64_t n, bool dropna,
                                             bool use_threads);

// ---------------------------------------------------------------------------
// Group-wise shift
// ---------------------------------------------------------------------------
// Every row takes the value of the row `periods` places before it in its
// group (after it, for negative `periods`), null when there is none. With
// `dropna` every row of a group with a null key is null. `periods` 0 returns
// the value column objects themselves.
arrow::Result<GroupByColumnList> GroupByShift(const GroupByColumnList& values,
                                              const GroupByColumnList& keys, int64_t periods,
                                              bool dropna, bool use_threads);

// ---------------------------------------------------------------------------
// Group-wise rank
// ---------------------------------------------------------------------------
// The rank of every row's value within its group, per value column, in input
// row order, as `out_type`. `method`: "average", "min", "max", "first",
// "dense"; `na_option`: "keep" (null rank), "top", anything else ("bottom").
// With `dropna` rows with a null key get a null rank. NaN values rank as
// missing values.
arrow::Result<GroupByColumnList> GroupByRank(const GroupByColumnList& values,
                                             const GroupByColumnList& keys,
                                             const std::string& method,
                                             const std::string& na_option, bool ascending,
                                             bool dropna, std::shared_ptr<arrow::DataType> out_type,
                                             bool use_threads);

// ---------------------------------------------------------------------------
// Group-wise correlation
// ---------------------------------------------------------------------------
// The key columns of the groups, then the float64 Pearson correlation of `x`
// and `y` per group over the rows where both are valid (null for fewer than
// two such rows, a constant side, or a NaN among them).
arrow::Result<GroupByColumnList> GroupByCorrwith(const GroupByColumnList& keys,
                                                 const std::shared_ptr<arrow::ChunkedArray>& x,
                                                 const std::shared_ptr<arrow::ChunkedArray>& y,
                                                 bool dropna, bool sort);

// ---------------------------------------------------------------------------
// Group-wise largest and smallest values
// ---------------------------------------------------------------------------
// The row numbers (int64) of the `n` largest (`largest`) or smallest values of
// every group: groups in order of first appearance, within a group best
// first, ties to the earlier row. Null and NaN values are never chosen. With
// `dropna` the groups with a null (or NaN) key give no row. Values of any
// numeric or boolean type; others give TypeError.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> GroupByTopRows(
    const GroupByColumnList& keys, const std::shared_ptr<arrow::ChunkedArray>& values, int64_t n,
    bool largest, bool dropna);

namespace internal {

// "NoCardinalityEstimate", "Zelk", "Arrow", "SplitAndZelk", "SplitAndArrow",
// "Auto", or "Invalid" for any other value.
std::string ToString(GroupByAggregateOptions::Algo algo);

// The engine an Auto (or unnamed) request runs on; 4 to 7 are returned as
// given.
GroupByAggregateOptions::Algo ResolveGroupByAlgorithm(
    const GroupByColumnList& values, const GroupByColumnList& keys,
    const std::vector<arrow::compute::Aggregate>& aggregates,
    const GroupByAggregateOptions& options);

// The group-by on Arrow's grouper and hash-aggregate kernels. `values` holds
// one column per request (array or chunked array); the request's target is
// not read. Result: a struct array with one row per group (one child per
// request named by its function, then with `output_keys` one child "key_<i>"
// per key column) and, for the ...AndGroupId form, the uint32 group number of
// every row in one array per span, laid end to end in row order. The
// numbering of the groups does not depend on the pool size; a null (or, in a
// float key, NaN) key is a group of its own.
arrow::Result<std::pair<arrow::Datum, std::vector<std::shared_ptr<arrow::Array>>>>
ComputeGroupByAggregateAndGroupId(const std::vector<arrow::Datum>& values,
                                  const std::vector<arrow::Datum>& keys,
                                  const std::vector<arrow::compute::Aggregate>& aggregates,
                                  bool use_threads, bool output_keys,
                                  arrow::compute::ExecContext* ctx);
arrow::Result<arrow::Datum> ComputeGroupByAggregate(
    const std::vector<arrow::Datum>& values, const std::vector<arrow::Datum>& keys,
    const std::vector<arrow::compute::Aggregate>& aggregates, bool use_threads, bool output_keys,
    arrow::compute::ExecContext* ctx);

}  // namespace internal
}  // namespace zelk
