// Column selection kernels: data columns by position or by a mask over the
// columns, and a series mapped through another series.
#pragma once

#include <memory>
#include <utility>

#include "llvm/Support/Error.h"
#include "tfrt/kernel.h"
#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/values/column_name.h"

namespace zelkbe {

// Kernel "vondrel.take_cols": data columns by position (a negative one counts
// from the end with `check_negative`) or by a boolean mask over the columns.
llvm::Expected<std::pair<TableHandle, tsl::Chain>> take_cols(
    const TableHandle& table,
    const vondrel::VectorOrScalarOf<std::shared_ptr<vondrel::Scalar>>& keys,
    tfrt::Attribute<bool> check_boundary, tfrt::Attribute<bool> check_negative,
    tfrt::Attribute<bool> ignore_index);

// Kernel "vondrel.take_cols_table": the same with the positions or the mask
// in the one data column of `colids`.
llvm::Expected<std::pair<TableHandle, tsl::Chain>> take_cols_table(
    const TableHandle& table, const TableHandle& colids, tfrt::Attribute<bool> check_boundary,
    tfrt::Attribute<bool> check_negative, tfrt::Attribute<bool> ignore_index);

// Kernel "vondrel.drop_columns": the table without the data columns that the
// labels select (a label on a multi-level axis selects every column under
// it); `level` -1, or 0 on a multi-level axis.
llvm::Expected<std::pair<TableHandle, tsl::Chain>> drop_columns(
    const TableHandle& table,
    const vondrel::VectorOrScalarOf<std::shared_ptr<vondrel::ColumnName>>& columns,
    tfrt::Attribute<int> level);

// Kernel "vondrel.column_dict_map": pandas' Series.map with a series: every
// value of `input` looked up among the index labels of `mapping` (null when
// absent), in the input's row order; with `map_as_take` an integer input is
// taken as positions into the mapping's values.
llvm::Expected<std::pair<TableHandle, tsl::Chain>> column_dict_map(
    const TableHandle& input, const TableHandle& mapping, tfrt::Attribute<bool> map_as_take);

}  // namespace zelkbe
