// Categorical keys and targets of a group-by aggregation: the groups of
// unused categories, and categorical targets aggregated by their codes.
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

namespace zelkbe {

// An extension type over integers (pandas' periods).
bool IsOverIntegers(const arrow::DataType& type);

// pandas' intervals: an extension type over a struct of two bounds.
bool IsInterval(const arrow::DataType& type);

// The storage of a column of an extension type, chunk by chunk.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> StorageOf(
    const std::shared_ptr<arrow::ChunkedArray>& column);

// pandas' name of an interval type, "interval[int64, right]": its bounds'
// dtype from the storage, its closed side from what the type keeps of itself
// (its serialized form), never from its text, which would ask Python for it;
// empty for other types.
std::string IntervalDtypeName(const arrow::DataType& type);

// Whether a key is categorical (dictionary-encoded).
bool HasCategoricalKey(const ChunkedArrayVector& keys);

// The function names of a plan's targets, in result order.
std::vector<std::string> ResultFunctions(const vondrel::GroupByAggPlan& plan);

// With a categorical key, turns a group-wise result (the keys' columns, then
// one column per entry of `funcs`, the function that made it) into pandas'
// listing of every category, the groups no row holds included, filled as
// pandas fills them (0 for counts and sums, otherwise mostly missing).
arrow::Status AddUnusedCategories(const std::vector<std::string>& funcs,
                                  const ChunkedArrayVector& keys,
                                  const zelk::GroupByAggregateOptions& options,
                                  ChunkedArrayVector& results);

// Categorical value columns aggregated by first, last, min, max, count,
// nunique and size: the kernel library gets their codes (one dictionary for
// all chunks) in `values`; the answer holds each such target's unified
// dictionary array type and dictionary (nulls for the other targets).
// Min and max need ordered categories, as in pandas. Columns of an extension
// type over integers (periods) go the same way by their storage (ordinals),
// their type kept in `types` (no dictionary).
// Intervals go as the codes of an ordered categorical of their distinct
// values and come back as intervals (`decoded`).
struct CategoricalValues {
  std::vector<std::shared_ptr<arrow::DataType>> types;
  std::vector<std::shared_ptr<arrow::Array>> dictionaries;
  std::vector<bool> decoded;
};
// Intervals only when `intervals_too` (pandas gives the groups of unused
// categories of a categorical key an object column, which these do not).
arrow::Result<CategoricalValues> CodesOfCategoricalTargets(const vondrel::GroupByAggPlan& plan,
                                                           ChunkedArrayVector& values,
                                                           bool intervals_too);
// The first, last, min and max results of those targets (from position
// `first` of `results`) turned back into categorical (or period) columns.
arrow::Status CategoriesFromCodes(const vondrel::GroupByAggPlan& plan,
                                  const CategoricalValues& categorical, ChunkedArrayVector& results,
                                  size_t first);

}  // namespace zelkbe
