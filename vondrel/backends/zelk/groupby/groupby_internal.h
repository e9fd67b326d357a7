// Helpers shared by the group-by and duplicate operations of the backend.
#ifndef VONDREL_BACKENDS_ZELK_GROUPBY_INTERNAL_H_
#define VONDREL_BACKENDS_ZELK_GROUPBY_INTERNAL_H_

#include <memory>
#include <string>
#include <vector>

#include <arrow/compute/api_aggregate.h>
#include <arrow/result.h>

#include "vondrel/backends/zelk/groupby/groupby.h"

namespace zelkbe {

// Writes "zelkbe::<name>" through the runtime logger above level 3.
void LogOperation(const char* name);

// The table's columns (data columns or index levels) that the keys label.
arrow::Result<ColumnVector> getKeyColumns(const std::shared_ptr<ZelkTable>& table,
                                          const ColumnNameList& keys);

// The value model's plan with the backend's numeric-only rules applied.
arrow::Result<vondrel::GroupByAggPlan> MakeGroupByAggPlan(
    const std::shared_ptr<ZelkTable>& table, const ColumnNameList& keys,
    const FuncSpecList& funcs, const ColumnNameList& columns, const ColumnNameList& relabels,
    const ColumnSelection* selection, bool as_index, bool dropna, bool sort, bool numeric_only);

arrow::Result<ChunkedArrayVector> makeKeyArrays(const std::shared_ptr<ZelkTable>& table,
                                                const vondrel::GroupByAggPlan& plan);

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
// Min and max need ordered categories, as in pandas.
struct CategoricalValues {
  std::vector<std::shared_ptr<arrow::DataType>> types;
  std::vector<std::shared_ptr<arrow::Array>> dictionaries;
};
arrow::Result<CategoricalValues> CodesOfCategoricalTargets(const vondrel::GroupByAggPlan& plan,
                                                           ChunkedArrayVector& values);
// The first, last, min and max results of those targets (from position
// `first` of `results`) turned back into categorical columns.
arrow::Status CategoriesFromCodes(const vondrel::GroupByAggPlan& plan,
                                  const CategoricalValues& categorical,
                                  ChunkedArrayVector& results, size_t first);


namespace internal {

// The aggregation's and the transformation's steps around the grouping
// engines.
//
// The values and the requests (groupby_values.cc).
//
// Whether a function is "median" or "quantile" (exact, from the lists of
// the groups' values), and the engines' request of a function over field
// `target` (`broadcast`: of a transform).
bool IsExactQuantile(const std::string& name);
arrow::compute::Aggregate MapFunction(const std::string& name, int target, bool broadcast);

// The value column of every target, NaN made null where pandas skips it.
arrow::Result<ChunkedArrayVector> makeTargetArrays(const std::shared_ptr<ZelkTable>& table,
                                                   const vondrel::GroupByAggPlan& plan,
                                                   const ChunkedArrayVector& keys);

// The float64 copies of boolean targets of skew and kurt, appended to
// `values`: per target, the position of its copy, or -1.
arrow::Result<std::vector<int>> AddMomentInputs(const vondrel::GroupByAggPlan& plan,
                                                ChunkedArrayVector& values);

// The engines' requests of a plan, then a count for every "sem".
std::vector<arrow::compute::Aggregate> MakeAggregates(const vondrel::GroupByAggPlan& plan,
                                                      bool broadcast,
                                                      const std::vector<int>& momentInputs = {});

// A mean of float64 values whose sum is asked for too. The engine adds a
// group's values for both in the same order with the same rounding, so the
// mean is that sum over the count of the values: the values are summed once
// and the mean's entry counts them instead. (The mean's own sum starts from
// -0.0 and keeps the sign of a group of negative zeros; the sum, as pandas'
// mean, gives +0.0 there.) Positions are those of the aggregate list.
struct MeanFromSum {
  size_t mean;
  size_t sum;
};

// The means so derived, their requests replaced by counts.
std::vector<MeanFromSum> MeansFromSums(const vondrel::GroupByAggPlan& plan,
                                       const ChunkedArrayVector& values,
                                       const zelk::GroupByAggregateOptions& options,
                                       std::vector<arrow::compute::Aggregate>& aggregates);

// The medians asked of the native engine directly, flagged by aggregate
// position.
std::vector<bool> UseDirectMedians(const ChunkedArrayVector& values,
                                   const ChunkedArrayVector& keys,
                                   std::vector<arrow::compute::Aggregate>& aggregates,
                                   const zelk::GroupByAggregateOptions& options);

// The results (groupby_results.cc).
//
// The 0.5 quantile of every list of collected values.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ListMedians(
    const std::shared_ptr<arrow::ChunkedArray>& lists);

// Every "sem" result divided by the root of its count, the counts dropped.
arrow::Status FinishStandardErrors(const vondrel::GroupByAggPlan& plan,
                                   ChunkedArrayVector& results, size_t first);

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

#endif  // VONDREL_BACKENDS_ZELK_GROUPBY_INTERNAL_H_
