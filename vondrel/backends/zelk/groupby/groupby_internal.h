// Helpers of groupby_aggregate.cc shared by the group-by and duplicate operations of the
// backend: the key columns and the plan. The value columns and requests are
// in groupby_values.h, the results in groupby_results.h, categorical keys and
// targets in groupby_categories.h.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <arrow/result.h>

#include "vondrel/backends/zelk/groupby/groupby_aggregate.h"

namespace zelkbe {

// The table's columns (data columns or index levels) that the keys label.
arrow::Result<ColumnVector> getKeyColumns(const std::shared_ptr<ZelkTable>& table,
                                          const ColumnNameList& keys);

// The value model's plan with the backend's numeric-only rules applied.
arrow::Result<vondrel::GroupByAggPlan> MakeGroupByAggPlan(
    const std::shared_ptr<ZelkTable>& table, const ColumnNameList& keys, const FuncSpecList& funcs,
    const ColumnNameList& columns, const ColumnNameList& relabels, const ColumnSelection* selection,
    bool as_index, bool dropna, bool sort, bool numeric_only);

arrow::Result<ChunkedArrayVector> makeKeyArrays(const std::shared_ptr<ZelkTable>& table,
                                                const vondrel::GroupByAggPlan& plan);

}  // namespace zelkbe
