// Series kernels of the host-language set: a Series as a one-column frame,
// and the distinct values of a Series as a NumPy array. A Series is a table
// with exactly one data column.
#pragma once

#include <memory>
#include <tuple>
#include <utility>

#include "llvm/Support/Error.h"
#include "tfrt/kernel.h"
#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/backends/zelk/frames/python_bridge.h"
#include "vondrel/values/column_name.h"

namespace zelkbe {

// "vondrel.to_frame": the Series' column (a range column materialised as
// int64) under `name` when `to_rename`, else under its own name (an unnamed
// Series gives the integer label 0); index, axis names and flag kept.
llvm::Expected<std::pair<TableHandle, tsl::Chain>> to_frame(
    const TableHandle& handle, const std::shared_ptr<vondrel::ColumnName>& name,
    tfrt::Attribute<bool> to_rename);

// "vondrel.unique": each distinct value once, in order of first appearance,
// nulls as one value, as a NumPy array (integers with a null as float64 with
// NaN; non-numeric types through pandas).
llvm::Expected<std::tuple<pybind11::object, tsl::Chain>> unique(const TableHandle& handle);

}  // namespace zelkbe
