// Helpers shared by the group-by and duplicate operations of the backend.
#ifndef VONDREL_BACKENDS_ZELK_GROUPBY_INTERNAL_H_
#define VONDREL_BACKENDS_ZELK_GROUPBY_INTERNAL_H_

#include <memory>
#include <string>
#include <vector>

#include <arrow/result.h>

#include "vondrel/backends/zelk/groupby.h"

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

}  // namespace zelkbe

#endif  // VONDREL_BACKENDS_ZELK_GROUPBY_INTERNAL_H_
