// pandas frames read into Arrow columns, the way in of the frames in
// python_frames.h: NumPy values shared or gathered, their missing values made
// nulls, on Arrow's CPU pool.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <arrow/result.h>
#include <arrow/type_fwd.h>

#include "vondrel/backends/zelk/table/column.h"

namespace zelkbe {
namespace python {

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
// a text column whose missing values were all None, and for every column of
// pandas' "string[pyarrow]" (an empty vector: none is). The kinds of text
// read are noted for the execution (NoteArrowStringsRead, object_origins.h).
// A Python error is not caught. Takes the interpreter lock and lets it go
// while the NumPy values are read.
std::optional<ChunkedArrayVector> FrameToArrays(const pybind11::object& frame,
                                                const std::vector<int>* selected,
                                                bool with_index = false,
                                                std::vector<bool>* text_nulls_are_none = nullptr);

// `column` (converted by pyarrow from a caller's frame) with the NumPy memory
// pyarrow shares with the frame marked lent (zelk/lent_memory.h: another
// thread may write it during the call), and dictionary indices, which
// kernels read as positions, copied. The column itself when it shares none.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MarkSharedNumpyMemory(
    const std::shared_ptr<arrow::ChunkedArray>& column);

// The columns of a frame as FrameToArrays reads them, the NumPy values
// among them still to be read: Finish reads them on the CPU pool and touches
// no Python object, so that the caller runs it without the interpreter lock.
class FrameColumns {
 public:
  using Pending = std::vector<std::shared_ptr<const PendingMissing>>;
  FrameColumns(ChunkedArrayVector columns, std::function<void(ChunkedArrayVector&, Pending*)> read)
      : columns_(std::move(columns)), read_(std::move(read)) {}
  // Every column, read (once). Throws std::runtime_error when a read fails.
  ChunkedArrayVector Finish() { return Finish(nullptr); }
  // The same, but with `pending`, the contiguous NumPy floats, datetimes and
  // timedeltas (not of pandas' nullable kinds) are left with their NaN and
  // NaT to make nulls: (*pending)[i] (one entry per column) holds column i's
  // values to settle (ChunkedArrayColumn::MakePending), its array then the
  // raw values; null for the columns read.
  ChunkedArrayVector Finish(Pending* pending);

 private:
  ChunkedArrayVector columns_;
  std::function<void(ChunkedArrayVector&, Pending*)> read_;
};

// A data column whose objects no table column holds (objects of several
// kinds): its position among the columns read, the refusal's text ("a column
// of objects of several kinds is not supported (...)") and the count of its
// missing values.
struct RefusedColumn {
  size_t position;
  std::string text;
  int64_t nulls;
};

// FrameToArrays up to the reading of the NumPy values: the interpreter's
// part, with the lock (taken here if not held). The call that runs keeps the
// arrays read alive until it ends; a thread outside any call gets the columns
// read already. With `refused`, a data column that pyarrow refuses is noted
// there and read as a column of nulls; without, its error is raised.
std::optional<FrameColumns> ReadFrame(const pybind11::object& frame,
                                      const std::vector<int>* selected, bool with_index = false,
                                      std::vector<bool>* text_nulls_are_none = nullptr,
                                      std::vector<RefusedColumn>* refused = nullptr);

// Notes the kinds of text of the frame's data columns that `selected` (frame
// column positions) leaves out, as converting them would: which kinds of text
// a call read follows from its input frames, not from the columns the
// optimiser found unused. Read from `dtypes` (the frame's column dtypes in
// order); an object column is text when it holds a str or bytes object. Reads
// nothing once the call has read other text than pandas' "string[pyarrow]"
// (OtherTextRead), which no column can undo: called after the selected
// columns are converted, it costs a frame whose selected columns hold object
// text nothing.
void NoteTextOfColumnsLeftOut(const pybind11::object& frame, const pybind11::list& dtypes,
                              const std::vector<int>& selected);

// Whether `values` (a Series or Index) is of object dtype and its missing
// values are all None, at least one, or is of pandas' text dtypes (whose NA
// has always come back as None): the text column it becomes shows its
// missing values as None (TextNullsAreNone). A Python error is not caught.
bool MissingAreNone(const pybind11::object& values);

// Whether a column of Arrow type `type` holds text (string, large_string,
// string_view, or a dictionary of them).
bool HoldsText(const arrow::DataType& type);

// Whether `dtype` is pandas' "string[pyarrow]": StringDtype with pyarrow
// storage and NA as its missing value (not the "str" dtype, whose missing
// value is NaN). A Python error is not caught.
bool IsArrowStringsDtype(const pybind11::object& dtype);

// Whether `dtype` is pandas' "string[python]": StringDtype with python
// storage and NA as its missing value. A Python error is not caught.
bool IsPythonStringsDtype(const pybind11::object& dtype);

// Whether `dtype` is pandas' string dtype of either storage with NA as its
// missing value (text whose comparisons are NA where a text is missing). A
// Python error is not caught.
bool IsNAStringsDtype(const pybind11::object& dtype);

}  // namespace python
}  // namespace zelkbe
