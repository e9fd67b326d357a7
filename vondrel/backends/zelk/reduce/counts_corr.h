// Value counts and the correlation matrix of a table, with their kernels.
#pragma once

#include <memory>
#include <string>

#include <arrow/result.h>

#include "tfrt/kernel.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/backends/zelk/support/table_kernel_result.h"
#include "vondrel/values/column_name.h"

namespace zelkbe {

// pandas' value_counts of a series (`is_series`) or of a frame's rows: the
// distinct values as the index (one index column per data column), the
// counts (int64, float64 proportions with `normalize`) as the one data column
// under `name` (none: the older naming).
arrow::Result<std::shared_ptr<ZelkTable>> ValueCounts(std::shared_ptr<ZelkTable> table, bool sort,
                                                      bool ascending, bool dropna, bool normalize,
                                                      bool is_series,
                                                      std::shared_ptr<vondrel::ColumnName> name);

// pandas' DataFrame.corr: the pairwise Pearson matrix of the chosen columns
// (every data column, or with `numeric_only` the numeric, duration and
// null-free boolean ones), labelled by their names on both axes.
arrow::Result<std::shared_ptr<ZelkTable>> CorrTable(std::shared_ptr<ZelkTable> table,
                                                    const std::string& method, unsigned min_periods,
                                                    bool numeric_only);

// Kernel "vondrel.value_counts"; the count column is named "count" (or
// "proportion"), unnamed under the older pandas behaviour.
TableKernelResult value_counts(const TableHandle& table, tfrt::Attribute<bool> ascending,
                               tfrt::Attribute<bool> dropna, tfrt::Attribute<bool> is_series,
                               tfrt::Attribute<bool> normalize, tfrt::Attribute<bool> sort);

// Kernel "vondrel.table_corr".
TableKernelResult corr_table(const TableHandle& table, const std::string& method,
                             tfrt::Attribute<uint32_t> min_periods,
                             tfrt::Attribute<bool> numeric_only);

}  // namespace zelkbe
