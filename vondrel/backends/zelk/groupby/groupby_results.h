// The grouping engines' results of a group-by made pandas' answer, a step of
// the aggregation and the transformation.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <arrow/compute/api_aggregate.h>
#include <arrow/result.h>

#include "vondrel/backends/zelk/groupby/groupby_aggregate.h"
#include "vondrel/plans/groupby_plan.h"
#include "zelk/groupby/options.h"
#include "vondrel/backends/zelk/groupby/groupby_values.h"

namespace zelkbe {

namespace internal {

// Every "sem" result divided by the root of its count, the counts dropped.
arrow::Status FinishStandardErrors(const vondrel::GroupByAggPlan& plan, ChunkedArrayVector& results,
                                   size_t first);

// An engine's failure to find a function as pandas' NotImplementedError.
arrow::Status UnknownFunctionAsNotImplemented(const arrow::Status& status);

// The result types pandas keeps for the results from position `first`.
arrow::Status FinishResultTypes(const std::shared_ptr<ZelkTable>& table,
                                const vondrel::GroupByAggPlan& plan,
                                const ChunkedArrayVector& values, ChunkedArrayVector& results,
                                size_t first);

// The exact quantiles' lists made medians, and empty sums made 0.
arrow::Status FinishExactQuantiles(const vondrel::GroupByAggPlan& plan,
                                   const ChunkedArrayVector& values, ChunkedArrayVector& results,
                                   size_t first, const std::vector<bool>* direct = nullptr);

// The keys' result columns (results 0 to keys - 1) into the result's index
// (`plan.asIndex`) or, for keys kept as columns, its data.
void PlaceGroupKeys(const std::shared_ptr<ZelkTable>& table, const vondrel::GroupByAggPlan& plan,
                    const ChunkedArrayVector& results, ColumnVector& data, ColumnVector& index);

// The result table: the keys' columns (`with_keys`) and the targets' results.
std::shared_ptr<ZelkTable> make_table_from_groupby_agg(const std::shared_ptr<ZelkTable>& table,
                                                       const vondrel::GroupByAggPlan& plan,
                                                       const ChunkedArrayVector& results,
                                                       bool with_keys);

// Each derived mean's count replaced by sum / count.
arrow::Status FinishMeansFromSums(const std::vector<MeanFromSum>& derived,
                                  ChunkedArrayVector& results, size_t first);

// Whether the plan asks for a median or quantile.
bool AnyExactQuantile(const vondrel::GroupByAggPlan& plan);

}  // namespace internal

}  // namespace zelkbe
