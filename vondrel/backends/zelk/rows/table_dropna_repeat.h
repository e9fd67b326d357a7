// dropna and repeat of tables, with their kernels.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <arrow/result.h>

#include "tfrt/kernel.h"
#include "vondrel/backends/zelk/support/table_kernel_result.h"
#include "vondrel/values/column_name.h"
#include "vondrel/values/scalar.h"

namespace zelkbe {

class ZelkTable;

// pandas' dropna. Axis 0 drops rows, any other axis data columns; a row (or
// column) stays when it has at least `thresh` valid values, or with `is_any`
// when it has no null at all. `subset` names the deciding data columns of
// the row axis (empty: all).
arrow::Result<std::shared_ptr<ZelkTable>> Dropna(
    std::shared_ptr<ZelkTable> table,
    const std::vector<std::shared_ptr<vondrel::ColumnName>>& subset,
    std::shared_ptr<vondrel::Scalar> axis, bool is_any, int32_t thresh, bool ignore_index);

// pandas' repeat: every row, with its index label, repeated by one count or
// by one count per row (a list of scalars, or the one data column of a
// table). A default index becomes the repeated row positions.
arrow::Result<std::shared_ptr<ZelkTable>> Repeat(
    std::shared_ptr<ZelkTable> table, const std::vector<std::shared_ptr<vondrel::Scalar>>& repeats);
arrow::Result<std::shared_ptr<ZelkTable>> Repeat(std::shared_ptr<ZelkTable> table,
                                                 std::shared_ptr<ZelkTable> repeats);

// Kernels "vondrel.dropna", "vondrel.repeat" and "vondrel.repeat.vector".
TableKernelResult dropna(const TableHandle& table,
                         const std::vector<std::shared_ptr<vondrel::ColumnName>>& subset,
                         const std::shared_ptr<vondrel::Scalar>& axis,
                         tfrt::Attribute<bool> ignore_index, tfrt::Attribute<bool> is_any,
                         tfrt::Attribute<int> thresh);
TableKernelResult repeat(const TableHandle& table,
                         const std::vector<std::shared_ptr<vondrel::Scalar>>& repeats);
TableKernelResult repeat_vector(const TableHandle& table, const TableHandle& repeats);

}  // namespace zelkbe
