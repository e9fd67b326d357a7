// Tables and columns as NumPy arrays: the kernel "vondrel.to_numpy" and the
// column export that "vondrel.unique" shares.
//
// A numeric column (the integer types, half float, float, double) is copied
// natively into an array that NumPy allocates, in parallel on Arrow's CPU pool
// (numpy_copy.h) with the interpreter lock released while the tasks run. An
// integer column with nulls becomes float64 with NaN at the nulls. Several
// numeric columns fill one column-major two-dimensional array of their common
// type (float64 once an integer column has nulls). Every other column, and
// several columns whose types are not all numeric, take pandas' road: the
// columns become a pandas frame through pyarrow and its to_numpy gives
// pandas' own common dtype (object for strings and mixed kinds, datetime64
// for timestamps, bool for booleans).
#pragma once

#include <memory>
#include <tuple>
#include <vector>

#include <arrow/result.h>
#include <arrow/type_fwd.h>

#include "llvm/Support/Error.h"
#include "tfrt/kernel.h"
#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/backends/zelk/frames/python_bridge.h"

namespace zelkbe {

// One column as a one-dimensional NumPy array. Text nulls are None with
// `text_nulls_are_none` (Column::TextNullsAreNone), else NaN. Takes the
// interpreter lock; the array comes back in a PyRef, which any thread may
// drop.
arrow::Result<vondrel::PyRef> ColumnToNumpy(std::shared_ptr<arrow::ChunkedArray> column,
                                            bool text_nulls_are_none = false);

// Columns of one length as one two-dimensional array of shape (rows, columns);
// `text_nulls_are_none`: empty or one flag per column, as above.
arrow::Result<vondrel::PyRef> ColumnsToNumpy(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns,
    const std::vector<bool>& text_nulls_are_none = {});

// "vondrel.to_numpy": the data columns of the table (one column: a
// one-dimensional array). Invalid "Unexpected number of data columns: 0" for a
// table without data columns.
llvm::Expected<std::tuple<pybind11::object, tsl::Chain>> to_numpy(const TableHandle& handle);

}  // namespace zelkbe
