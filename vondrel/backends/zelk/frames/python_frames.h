// pandas frames made from Arrow columns without the consolidating copy.
//
// A frame is assembled from one block per column:
//   - int, uint, float, bool, timestamp (with or without time zone) and
//     duration columns become NumPy arrays built here. A column of one chunk
//     without nulls is handed over without copying when its memory comes from
//     an Arrow memory pool; every other such column (nulls: integers become
//     float64 with NaN, timestamps and durations NaT; several chunks; bits of
//     a bool column; memory lent by NumPy or another foreign owner) is
//     converted or copied into new kernel-pool memory, in parallel on Arrow's
//     CPU pool with the interpreter lock released;
//   - every other column (strings, categoricals, bool with nulls, dates,
//     decimals, ...) goes through pyarrow's Table.to_pandas (split blocks,
//     metadata ignored), which makes the Python objects.
//
// Ownership. A NumPy array over an Arrow buffer keeps the buffer alive through
// its base object and returns it to its pool when the last view goes. A frame
// must be writable like any pandas frame, yet writing into it must never show
// through another result, a table the host still holds or an input frame. So:
//   - arrays over memory this module made for the frame (conversions and
//     copies) are writable at once: nothing else refers to it;
//   - arrays handed over without copying start read-only, and are settled when
//     the run has finished (SettlePandasFrames, pandas_calls.h), once the
//     program's intermediate tables are gone: an array whose buffer is then
//     referenced by this array alone (no table, array, slice or other view)
//     becomes writable; otherwise the frame's column is replaced by a copy.
// Until they are settled such frames are read-only, which is all that the
// pandas calls of a running program need.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <arrow/result.h>

#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/interpreter/interpreter.h"

namespace zelkbe {
namespace python {

// The frame of the arrays (each of `num_rows` rows), column i named
// `names[i]`, with the default range index: the dtypes, values and nulls of
// pyarrow's Table.to_pandas for the same table (metadata ignored). Invalid
// when an array's length is not `num_rows` or the counts of arrays and names
// differ. A Python error raised by pandas or pyarrow is not caught.
// `masked` (empty, or one flag per array): an integer, floating-point or bool
// array flagged true becomes pandas' nullable kind of its type (Int64,
// UInt8, Float64, boolean, ...) with NA at its nulls, as pandas keeps it; a
// text array flagged true holds None at its nulls, any other NaN (NumPy's
// nan object); a large_string array, flagged or not, becomes pandas'
// "string[pyarrow]" over its own chunks (NA at its nulls) when the execution
// read no text but that dtype's (ReadOnlyArrowStrings, object_origins.h).
// `objects` (empty, or one flag per array): a number or bool array flagged
// true becomes an object column of Python values (None at the nulls of
// integers and booleans, NaN at those of floats), as pandas held them.
// The values' memory is made (copied, converted) before the interpreter lock
// is taken for the frame's Python objects; a caller that holds the lock has
// it let go meanwhile. The frame comes back in a PyRef, which any thread may
// drop.

arrow::Result<vondrel::PyRef> ArraysToFrame(const ChunkedArrayVector& arrays,
                                            const std::vector<std::string>& names, int64_t num_rows,
                                            const std::vector<bool>& masked = {},
                                            const std::vector<bool>& objects = {});

// The dtypes of the columns of `frame` (a DataFrame), in order: what
// `frame.dtypes.tolist()` gives, read from the frame's blocks where it has
// them (the Series of dtypes costs more than the rest of a frame read).
pybind11::list ColumnDtypes(const pybind11::object& frame);

// Whether `dtype` is one of pandas' nullable ("masked") kinds, or a
// CategoricalDtype whose categories are of one (Column::HoldsMaskedCategories).
bool OfMaskedKind(const pybind11::handle& dtype);

// One flag per dtype of `dtypes` (those of a frame's columns): OfMaskedKind.
// A Python error is not caught.
std::vector<bool> MaskedColumns(const pybind11::list& dtypes);

}  // namespace python
}  // namespace zelkbe
