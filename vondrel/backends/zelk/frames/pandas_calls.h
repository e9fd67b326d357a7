// Calls into pandas, pyarrow and the interpreter that the backend's kernels
// outside frames/ make: the one door to Python for them (frames/ holds every
// other source that touches a Python object). Each takes the interpreter lock
// itself for the Python work and gives it back before it returns (`execute`
// runs its kernels without the lock), so any kernel may call them, held lock
// or not; never from a CPU-pool task. Declared without the binding layer's
// headers so that any backend source may use them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <arrow/result.h>
#include <arrow/type_fwd.h>

#include "vondrel/backends/zelk/table/column.h"

namespace vondrel {
struct ReadCSVOptions;
}  // namespace vondrel

namespace zelkbe {
class ZelkTable;

// The strptime-style format that pandas guesses for one sample text (its
// guess_datetime_format), or the text "None" when it finds none. A Python
// error is not caught: it leaves the kernel as the binding layer's exception
// and `execute` raises it unchanged.
std::string infer_datetime_format(const std::string& sample);

// The length in nanoseconds that pandas.to_timedelta reads from the text.
// Invalid "Unexpected error: " and the Python error ("Type: message") when
// pandas cannot read it.
arrow::Result<int64_t> infer_duration_ns(const std::string& text);

// The ordinal of pandas.Period(text, freq=freq); nothing when pandas reads
// no period of that frequency from the text (it raises).
arrow::Result<std::optional<int64_t>> PandasPeriodOrdinal(const std::string& text,
                                                          const std::string& freq);

// The order in which pandas' Series.sort_values puts `counts` (descending
// unless `ascending`): NumPy's default sort, whose order of equal counts is
// that of the sort NumPy picks for this processor. Without an interpreter
// in the process (a native test), a stable order (equal counts as they come).
std::vector<int64_t> pandas_sort_order(const std::vector<int64_t>& counts, bool ascending);

// Settles the frames made since the last call (python_frames.h): an array
// handed over without copying becomes writable when nothing but its frame
// refers to its memory any more, and is replaced by a copy otherwise. Called
// when a run has finished and its intermediate values are gone; takes the
// interpreter lock for the work, and does nothing (and needs no interpreter)
// when no such frame was made.
void SettlePandasFrames();

// Whether the process runs an interpreter (a native test runs none, and
// takes the native roads of the calls below that have one).
bool HostInterpreterRunning();

// Registers pandas' period and interval types with Arrow (pandas registers
// them when its own readers or conversions first run): a file's columns of
// those types are then read as the types its metadata names, whatever the
// process did before. Once per process; nothing without an interpreter.
void RegisterPandasExtensionTypes();

// ---------------------------------------------------------------------------
// Conversions: pandas' answer where the native one does not follow it. A
// Python error that these do not name is not caught: it leaves the kernel as
// the binding layer's exception and `execute` raises it unchanged.

// pandas.to_datetime of the texts under `format` with errors coerced, as
// nanoseconds (INT64_MIN for NaT), one per text. Invalid "Unexpected error: "
// and the Python error when pandas fails.
arrow::Result<std::vector<int64_t>> PandasDatetimeNanos(const std::vector<std::string>& texts,
                                                        const std::string& format);

// The column as pandas' DataFrame.astype(dtype) of it gives it back.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> PandasAsType(
    const std::shared_ptr<Column>& column, const std::string& dtype);

// pandas.to_datetime of the column as a Series, under `format` (none: pandas
// guesses) and `errors`.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> PandasToDatetime(
    const std::shared_ptr<Column>& column, const std::optional<std::string>& format,
    const std::string& errors);

// Series.dt.strftime(format) of the column.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> PandasStrftime(
    const std::shared_ptr<Column>& column, const std::string& format);

// ---------------------------------------------------------------------------
// Objects of a text column read from a pandas object column (object_origins.h)

// The Python objects behind the missing cells of such a column: whether one
// is None, and whether one is a float NaN or a row without an object (the
// missing rows a join adds, which pandas fills with NaN). Nothing when the
// column's objects are not known.
struct MissingObjectKinds {
  bool none = false;
  bool nan = false;
};
std::optional<MissingObjectKinds> MissingObjectsOf(const arrow::ChunkedArray& column);

// NotImplemented "<what> of a text column whose missing values are both None
// and NaN is not supported" for such a column whose missing cells hold both
// (pandas tells the two apart where it hashes objects: duplicates, unique
// values, counts of missing values); OK for any other column.
arrow::Status RefuseNoneBesideNaN(const arrow::ChunkedArray& column, const char* what);

// Per row of such a column (boolean, chunk for chunk): whether the cell is
// missing and its object is None (when `none`), a float NaN or no object
// (when `nan`) or another missing marker, pandas' NA or NaT (when `other`).
// Null when the column's objects are not known.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MissingObjectsMatching(
    const arrow::ChunkedArray& column, bool none, bool nan, bool other);

// ---------------------------------------------------------------------------
// Readers and writers

// pyarrow.json.read_json of the file. Text that is not JSON of one record per
// line: ValueError with the reader's text; a line that is not an object
// ("read_json reads one JSON object per line (...)") or a field of values of
// several kinds ("a column of objects of several kinds is not supported
// (...)"), which pandas holds as objects: NotImplementedError. Any other
// Python error is not caught.
arrow::Result<std::shared_ptr<arrow::Table>> PyarrowReadJson(const std::string& filename);

// pyarrow.feather.read_table of the file's columns `columns`, the call pandas'
// read_feather makes. A damaged file: ValueError with the reader's text
// (pandas: pyarrow's ArrowInvalid, a ValueError); any other Python error is
// not caught.
arrow::Result<std::shared_ptr<arrow::Table>> PyarrowReadFeather(
    const std::string& filename, const std::vector<std::string>& columns);

// The schema of the Feather (Arrow IPC) file, read by pyarrow; errors as
// PyarrowReadFeather's.
arrow::Result<std::shared_ptr<arrow::Schema>> PyarrowFeatherSchema(const std::string& filename);

// pandas.read_csv of the file under the options (the CSV reader's pandas
// road), as the Arrow table of the frame: its data columns, then its index
// levels when it has an index other than a range. `index_col` comes back as
// the positions of those levels among the table's fields. With
// `options.autogenerate_column_names`, the frame's integer labels of its
// columns and index levels (-1 for a label that is not an integer). A Python
// error of pandas.read_csv is not caught.
struct PandasCsvRead {
  std::shared_ptr<arrow::Table> table;
  std::vector<int64_t> data_labels;
  std::vector<int64_t> index_labels;
};
arrow::Result<PandasCsvRead> PandasReadCsv(const std::string& filename,
                                           const vondrel::ReadCSVOptions& options,
                                           std::vector<int>* index_col);

// The names of a CSV file's columns as pandas reads its header (the reader's
// options, no rows, every column).
arrow::Result<std::vector<std::string>> PandasCsvHeaderNames(
    const std::string& filename, const vondrel::ReadCSVOptions& options);

// pandas' own reading of a CSV column's date texts, as its CSV reader calls
// it: pandas.to_datetime of the texts; null (the texts kept) when it raises
// ValueError or TypeError or gives objects (texts of several UTC offsets).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> PandasCsvDates(
    const std::shared_ptr<arrow::ChunkedArray>& texts);

// Writes `text` into the file with pandas' own file handle for its ending
// (pandas.io.common.get_handle, as DataFrame.to_csv writes): zip, xz, zstd
// and tar files. Takes the interpreter lock; a Python exception (pandas'
// ImportError for a module it lacks, an OSError) is not caught: `execute`
// raises it unchanged.
arrow::Status WriteCsvTextByPandas(const std::string& path, const std::string& text);

// The transitions (UTC instants in nanoseconds, pandas' start of time as one
// past its missing value) and the offsets after each of the named zone as
// pandas' zone object for that name (pytz's) gives them, for the zones of pytz
// that change their offset; false for any other (no pytz, a fixed offset).
bool PytzTransitions(const std::string& name, std::vector<int64_t>* transitions_ns,
                     std::vector<int64_t>* offsets_ns);

namespace python {

// Notes, for the zoned columns of a table read from a file whose zone is a
// fixed offset ("+05:30"), the zone object pandas' file readers give them
// (pyarrow's: pytz's FixedOffset where pytz is installed), not the one
// pandas' dtype makes of the name. Takes the lock when there is any
// (time_zones.cc).
void NoteZonesOfFile(const ZelkTable& table);

}  // namespace python
}  // namespace zelkbe
