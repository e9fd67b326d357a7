// Column assignment by label: df[keys] = frame_or_series and
// df[keys] = scalar / df.assign(key=scalar), with their kernels.
#pragma once

#include <memory>

#include <arrow/result.h>

#include "tfrt/kernel.h"
#include "vondrel/backends/zelk/support/table_kernel_result.h"
#include "vondrel/values/column_name.h"
#include "vondrel/values/scalar.h"

namespace zelkbe {

class ZelkTable;

// pandas' df[keys] = value_table (aligned to the target's rows unless
// `ignore_index`).
arrow::Result<std::shared_ptr<ZelkTable>> SetItem(
    std::shared_ptr<ZelkTable> target,
    const vondrel::VectorOrScalarOf<std::shared_ptr<vondrel::ColumnName>>& keys,
    std::shared_ptr<ZelkTable> value, bool ignore_index);

// pandas' df[keys] = scalar and df.assign(key=scalar): constant columns, one
// scalar for every key or one per key.
arrow::Result<std::shared_ptr<ZelkTable>> AssignScalar(
    std::shared_ptr<ZelkTable> target,
    const vondrel::VectorOrScalarOf<std::shared_ptr<vondrel::ColumnName>>& keys,
    const vondrel::VectorOrScalarOf<std::shared_ptr<vondrel::Scalar>>& values);

// Kernels "vondrel.setitem" and "vondrel.assign.scalar".
TableKernelResult setitem(
    const TableHandle& table,
    const vondrel::VectorOrScalarOf<std::shared_ptr<vondrel::ColumnName>>& keys,
    const TableHandle& value, tfrt::Attribute<bool> ignore_index);
TableKernelResult assign_scalar(
    const TableHandle& table,
    const vondrel::VectorOrScalarOf<std::shared_ptr<vondrel::ColumnName>>& keys,
    const vondrel::VectorOrScalarOf<std::shared_ptr<vondrel::Scalar>>& values);

}  // namespace zelkbe
