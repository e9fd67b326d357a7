// Sorting tables by the values of named columns and by their index levels.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include <arrow/result.h>

#include "llvm/Support/Error.h"
#include "tfrt/kernel.h"
#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/values/column_name.h"
#include "vondrel/values/scalar.h"

namespace zelkbe {

class ZelkTable;

// pandas' sort_values: `na_pos` true puts null keys last. A stable sort.
arrow::Result<std::shared_ptr<ZelkTable>> SortValues(
    std::shared_ptr<ZelkTable> table, const std::vector<std::shared_ptr<vondrel::ColumnName>>& by,
    const std::vector<bool>& ascending, bool na_pos, bool is_series, bool ignore_index);
// sort_values followed by the slice [0, stop) with step 1 (`head(stop)`):
// with a non-negative integer `stop` only the rows kept are gathered; the
// result, and any error, is that of the two operations.
arrow::Result<std::shared_ptr<ZelkTable>> SortValuesHead(
    std::shared_ptr<ZelkTable> table, const std::vector<std::shared_ptr<vondrel::ColumnName>>& by,
    const std::vector<bool>& ascending, bool na_pos, bool is_series, bool ignore_index,
    const std::shared_ptr<vondrel::Scalar>& stop);
// pandas' sort_index: one flag for every level or one per leading level.
arrow::Result<std::shared_ptr<ZelkTable>> SortIndex(
    std::shared_ptr<ZelkTable> table,
    const vondrel::VectorOrScalarOf<std::shared_ptr<vondrel::Scalar>>& ascending, bool na_pos,
    bool is_series, bool ignore_index);

// Kernels.
llvm::Expected<std::pair<TableHandle, tsl::Chain>> sort_values(
    const TableHandle& table, const std::vector<std::shared_ptr<vondrel::ColumnName>>& by,
    const std::vector<bool>& ascending, tfrt::Attribute<bool> ignore_index,
    tfrt::Attribute<bool> is_series, tfrt::Attribute<bool> na_pos, tfrt::Attribute<bool> stable);
llvm::Expected<std::pair<TableHandle, tsl::Chain>> sort_values_head(
    const TableHandle& table, const std::vector<std::shared_ptr<vondrel::ColumnName>>& by,
    const std::vector<bool>& ascending, const std::shared_ptr<vondrel::Scalar>& stop,
    tfrt::Attribute<bool> ignore_index, tfrt::Attribute<bool> is_series,
    tfrt::Attribute<bool> na_pos, tfrt::Attribute<bool> stable);
llvm::Expected<std::pair<TableHandle, tsl::Chain>> sort_index(
    const TableHandle& table,
    const vondrel::VectorOrScalarOf<std::shared_ptr<vondrel::Scalar>>& ascending,
    tfrt::Attribute<bool> ignore_index, tfrt::Attribute<bool> is_series,
    tfrt::Attribute<bool> na_pos, tfrt::Attribute<bool> stable);

}  // namespace zelkbe
