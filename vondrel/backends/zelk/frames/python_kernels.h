// Columns between pandas frames with the default index and Arrow, as the
// host-language kernel set converts them (python_kernels.cc).
#pragma once

#include <pybind11/pybind11.h>

#include "vondrel/interpreter/interpreter.h"

#include <arrow/result.h>

#include "vondrel/backends/zelk/table/column.h"

namespace zelkbe {

// The columns as a pandas frame with the default index (in a PyRef, which any
// thread may drop).
arrow::Result<vondrel::PyRef> to_pandas_columns(const ColumnVector& columns);
// The columns of a pandas frame with the default index as Arrow arrays, in
// frame order.
arrow::Result<ChunkedArrayVector> from_pandas_columns(const pybind11::object& frame);

}  // namespace zelkbe
