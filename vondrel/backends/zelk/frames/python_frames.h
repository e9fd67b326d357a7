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
#ifndef VONDREL_BACKENDS_ZELK_PYTHON_FRAMES_H_
#define VONDREL_BACKENDS_ZELK_PYTHON_FRAMES_H_

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <arrow/result.h>

#include "vondrel/backends/zelk/table/column.h"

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
// nan object).

arrow::Result<pybind11::object> ArraysToFrame(const ChunkedArrayVector& arrays,
                                              const std::vector<std::string>& names,
                                              int64_t num_rows,
                                              const std::vector<bool>& masked = {});

// One flag per column of `frame` (a DataFrame): whether its dtype is one of
// pandas' nullable ("masked") kinds. A Python error is not caught.
std::vector<bool> MaskedColumns(const pybind11::object& frame);

// The way in, for a frame with the default range index (any start and step)
// and unique labels: its columns as Arrow arrays, as pyarrow's
// Table.from_pandas would make them (NaN and NaT missing). Numeric and naive
// datetime / timedelta columns, and pandas' nullable integer, float and
// boolean columns, are read here: contiguous values are shared with the frame
// (the buffer keeps the NumPy array alive), strided ones (a column of a 2-D
// block laid out by rows) are gathered, and the missing values (NaN, NaT, or
// the nullable column's mask) are found, in parallel on the CPU pool; bool
// values are packed into bits the same way. Every other column goes through pyarrow.array (the call
// Table.from_pandas makes per column). Nothing (no value) when the frame is
// not of that form: the caller converts it with Table.from_pandas. With
// `selected` (frame column positions), only those columns, in that order
// (nothing when a position is out of range). With `with_index`, a frame with
// another index is read too, its index levels following the data columns as
// Table.from_pandas stores them (every level of any index but a RangeIndex).
// `text_nulls_are_none` (when given) gets one flag per column read, true for
// a text column whose missing values were all None (an empty vector: none
// is). A Python error is not caught.
std::optional<ChunkedArrayVector> FrameToArrays(const pybind11::object& frame,
                                                const std::vector<int>* selected,
                                                bool with_index = false,
                                                std::vector<bool>* text_nulls_are_none = nullptr);

// Whether `values` (a Series or Index) is of object dtype and its missing
// values are all None, at least one, or is of pandas' text dtypes (whose NA
// has always come back as None): the text column it becomes shows its
// missing values as None (TextNullsAreNone). A Python error is not caught.
bool MissingAreNone(const pybind11::object& values);

}  // namespace python
}  // namespace zelkbe

#endif  // VONDREL_BACKENDS_ZELK_PYTHON_FRAMES_H_
