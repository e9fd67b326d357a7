// The calls into pandas and pyarrow that kernels outside frames/ make
// (pandas_calls.h): the conversions' pandas answers, the objects behind a text
// column's missing cells, the pyarrow and pandas readers and pytz's zones.
#include "vondrel/backends/zelk/frames/pandas_calls.h"

#include <pybind11/pybind11.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include <arrow/array.h>
#include <arrow/chunked_array.h>
#include <arrow/table.h>
#include <arrow/util/bit_util.h>

#include "runtime/logging.h"
#include "vondrel/backends/zelk/frames/call_context.h"
#include "vondrel/backends/zelk/frames/object_origins.h"
#include "vondrel/backends/zelk/frames/python_bridge.h"
#include "vondrel/backends/zelk/frames/python_kernels.h"
#include "vondrel/options/read_csv_options.h"
#include "zelk/errors.h"

namespace zelkbe {

namespace py = pybind11;

namespace {

// The first column of a frame pandas gave back.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> FirstColumn(const py::object& frame,
                                                                const char* what) {
  // A failed conversion returns its own status here. The empty check must come before `front()`,
  // which is undefined on an empty vector.
  ARROW_ASSIGN_OR_RAISE(auto columns, from_pandas_columns(frame));
  if (columns.empty()) return arrow::Status::Invalid(what, ": pandas gave no column");
  return columns.front();
}

// The frame's only column as a Series.
py::object OnlySeries(const py::object& frame) {
  // This is `frame.iloc[:, 0]`. Selecting by position gives a Series whatever the column's label
  // is, where selecting by label could give a frame if labels repeat.
  return frame.attr("iloc").attr("__getitem__")(
      py::make_tuple(py::slice(py::none(), py::none(), py::none()), 0));
}

}  // namespace

// Py_IsInitialized may be called without the interpreter lock and before any interpreter exists,
// so this can be asked before an InterpreterLock is made.
bool HostInterpreterRunning() { return Py_IsInitialized() != 0; }

void RegisterPandasExtensionTypes() {
  static std::atomic<bool> registered{false};
  // The fast path takes no lock once the flag is set. Without an interpreter the flag stays unset,
  // so a call made after one has started still registers the types. Two threads may both get past
  // this test; the second import then finds the module already loaded.
  if (registered.load(std::memory_order_acquire) || !HostInterpreterRunning()) return;
  python::InterpreterLock lock;
  try {
    // The module registers the types when it is first imported.
    py::module_::import("pandas.core.arrays.arrow.extension_types");
  } catch (const py::error_already_set&) {
    // (a pandas without the module: its types are found as pandas finds them)
  }
  // The flag is set after a failed import too, so a pandas without the module is asked once and
  // not on each call.
  registered.store(true, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// Conversions

arrow::Result<std::vector<int64_t>> PandasDatetimeNanos(const std::vector<std::string>& texts,
                                                        const std::string& format) {
  // The lock is declared before every Python object in the function. Locals are destroyed in
  // reverse order, so their references are dropped while the lock is still held. The other
  // functions here keep the same order.
  python::InterpreterLock lock;
  std::vector<int64_t> nanos;
  try {
    py::list values;
    for (const std::string& value : texts) values.append(py::str(value));
    py::module_ pandas = py::module_::import("pandas");
    // The explicit object dtype keeps the values as Python strings and gives an empty list the
    // same dtype as a full one.
    py::object series = pandas.attr("Series")(values, py::arg("dtype") = "object");
    // With `coerce`, a text that does not fit the format becomes NaT instead of raising, so the
    // output keeps one entry per text.
    py::object parsed = pandas.attr("to_datetime")(series, py::arg("format") = format,
                                                   py::arg("errors") = "coerce");
    // The integers read below count in the dtype's own unit, so the unit is fixed to nanoseconds
    // first. One second after the epoch then reads as 1000000000.
    parsed = parsed.attr("astype")("datetime64[ns]");
    // `view` reinterprets the 64-bit values without converting them, which is how NaT comes out as
    // the smallest int64. `tolist` then gives plain Python ints for the cast.
    py::list items = parsed.attr("values").attr("view")("i8").attr("tolist")();
    for (py::handle item : items) nanos.push_back(item.cast<int64_t>());
  } catch (const py::error_already_set& error) {
    return python::UnexpectedError(error);
  }
  return nanos;
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> PandasAsType(
    const std::shared_ptr<Column>& column, const std::string& dtype) {
  python::InterpreterLock lock;
  ARROW_ASSIGN_OR_RAISE(vondrel::PyRef frame, to_pandas_columns({column}));
  // The cast runs on the whole one-column frame, so its result is already the frame that
  // FirstColumn reads.
  return FirstColumn(frame.object().attr("astype")(dtype), "astype");
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> PandasToDatetime(
    const std::shared_ptr<Column>& column, const std::optional<std::string>& format,
    const std::string& errors) {
  python::InterpreterLock lock;
  ARROW_ASSIGN_OR_RAISE(vondrel::PyRef frame, to_pandas_columns({column}));
  // Both branches are wrapped as py::object because the conditional needs one common type for a
  // str and None.
  py::object format_arg = format ? py::object(py::str(*format)) : py::object(py::none());
  py::object parsed = py::module_::import("pandas").attr("to_datetime")(
      OnlySeries(frame.object()), py::arg("format") = format_arg, py::arg("errors") = errors);
  // An object result is refused only if some value is left after `dropna`. An object column with
  // nothing but missing values goes on to the conversion below.
  if (py::str(parsed.attr("dtype")).cast<std::string>() == "object" &&
      py::len(parsed.attr("dropna")()) > 0) {
    // Texts of several UTC offsets: pandas gives an object column of times of
    // several fixed zones, which a table column (of one zone) cannot hold.
    return zelk::NotImplementedError(
        "to_datetime: texts with several UTC offsets give times of several time zones "
        "(pandas makes an object column of them), which a column of one time zone cannot "
        "hold");
  }
  return FirstColumn(parsed.attr("to_frame")(), "to_datetime");
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> PandasStrftime(
    const std::shared_ptr<Column>& column, const std::string& format) {
  python::InterpreterLock lock;
  ARROW_ASSIGN_OR_RAISE(vondrel::PyRef frame, to_pandas_columns({column}));
  // The `dt` accessor belongs to a Series, not a frame, hence OnlySeries. `to_frame` then wraps
  // the texts again because FirstColumn takes a frame.
  py::object texts =
      OnlySeries(frame.object()).attr("dt").attr("strftime")(py::str(format)).attr("to_frame")();
  return FirstColumn(texts, "strftime");
}

// ---------------------------------------------------------------------------
// Objects behind missing text

namespace {

// What stands behind one missing cell. kNaN also covers a cell with no source object at all, and
// kOther is whatever is neither None nor a float NaN.
enum class MissingObject { kNone, kNaN, kOther };

// Only the object's identity and type are read, with the interpreter lock
// held (another Python thread may change the source array meanwhile); the
// source array holds the objects for the whole execution.
MissingObject MissingObjectOf(const ColumnOrigin& origin, int chunk, int64_t i) {
  const ObjectSource& source = *origin.source;
  const auto* rows = static_cast<const arrow::Int64Array*>(origin.rows[chunk].get());
  // Without a row map the cell's index in its chunk is the source row. With one, the map gives the
  // row, and a null entry becomes -1. For a map of [4, null], cell 0 reads source row 4 and cell 1
  // has no row.
  const int64_t row = rows == nullptr ? i : rows->IsValid(i) ? rows->Value(i) : -1;
  // This range check also guards the raw read below, which would otherwise go outside the source
  // array.
  if (row < 0 || row >= source.length) return MissingObject::kNaN;
  PyObject* object;
  // The slot holds a PyObject pointer. With a stride of 8, row 3 lies 24 past `base`; a sliced
  // source can have a larger stride. Copying the pointer out needs no alignment, and no reference
  // is taken, so the object must not be kept past the lock.
  std::memcpy(&object, source.base + row * source.stride, sizeof(object));
  if (object == Py_None) return MissingObject::kNone;
  // PyFloat_Check accepts subclasses of float, so a numpy.float64 NaN counts as NaN too. pandas'
  // NA and NaT are not floats and fall through to kOther.
  if (PyFloat_Check(object) && std::isnan(PyFloat_AS_DOUBLE(object))) return MissingObject::kNaN;
  return MissingObject::kOther;
}

}  // namespace

std::optional<MissingObjectKinds> MissingObjectsOf(const arrow::ChunkedArray& column) {
  // The origin is looked up before the lock is taken, so a column of unknown origin costs no wait
  // for the interpreter.
  const std::optional<ColumnOrigin> origin = OriginOfColumn(column);
  if (!origin) return std::nullopt;
  MissingObjectKinds kinds;
  python::InterpreterLock lock;
  for (int c = 0; c < column.num_chunks(); ++c) {
    const arrow::Array& chunk = *column.chunk(c);
    // The null count is part of the loop condition, so a chunk without missing cells is left at
    // once.
    for (int64_t i = 0; chunk.null_count() > 0 && i < chunk.length(); ++i) {
      if (chunk.IsValid(i)) continue;
      const MissingObject kind = MissingObjectOf(*origin, c, i);
      // The flags only ever go from false to true, across all chunks. A kOther cell sets neither:
      // missing cells of None and pandas' NA give none = true, nan = false.
      kinds.none = kinds.none || kind == MissingObject::kNone;
      kinds.nan = kinds.nan || kind == MissingObject::kNaN;
    }
  }
  return kinds;
}

arrow::Status RefuseNoneBesideNaN(const arrow::ChunkedArray& column, const char* what) {
  // Type and null count are tested first because they need neither the origin lookup nor the
  // interpreter lock.
  if (!arrow::is_string(column.type()->id()) || column.null_count() == 0) {
    return arrow::Status::OK();
  }
  const std::optional<MissingObjectKinds> kinds = MissingObjectsOf(column);
  // A column whose objects are not known passes as OK, the same as one that holds a single kind.
  if (!kinds || !kinds->none || !kinds->nan) return arrow::Status::OK();
  return arrow::Status::NotImplemented(
      what, " of a text column whose missing values are both None and NaN is not supported");
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MissingObjectsMatching(
    const arrow::ChunkedArray& column, bool none, bool nan, bool other) {
  const std::optional<ColumnOrigin> origin = OriginOfColumn(column);
  // This is a successful result holding a null pointer, so callers must test the pointer as well
  // as the status.
  if (!origin) return nullptr;
  python::InterpreterLock lock;
  arrow::ArrayVector chunks;
  chunks.reserve(static_cast<size_t>(column.num_chunks()));
  for (int c = 0; c < column.num_chunks(); ++c) {
    const arrow::Array& chunk = *column.chunk(c);
    const int64_t n = chunk.length();
    ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> bits, arrow::AllocateBitmap(n));
    // AllocateBitmap leaves its memory uninitialized. Zeroing it makes every valid cell false, as
    // the loop below sets bits only for missing ones. The size test keeps memset away from an
    // empty buffer.
    if (bits->size() > 0) std::memset(bits->mutable_data(), 0, static_cast<size_t>(bits->size()));
    for (int64_t i = 0; chunk.null_count() > 0 && i < n; ++i) {
      if (chunk.IsValid(i)) continue;
      const MissingObject kind = MissingObjectOf(*origin, c, i);
      // The cell's kind picks which of the caller's flags applies. With none = true, nan = false,
      // other = true, cells of None, NaN and NA give true, false, true.
      const bool hit = kind == MissingObject::kNone  ? none
                       : kind == MissingObject::kNaN ? nan
                                                     : other;
      if (hit) arrow::bit_util::SetBit(bits->mutable_data(), i);
    }
    // No validity bitmap is passed, so the mask itself has no nulls. One mask chunk is made per
    // input chunk, which keeps row offsets equal in both.
    chunks.push_back(std::make_shared<arrow::BooleanArray>(n, std::move(bits)));
  }
  // The type is given explicitly because a column of zero chunks leaves none to infer it from.
  return arrow::ChunkedArray::Make(std::move(chunks), arrow::boolean());
}

// ---------------------------------------------------------------------------
// Readers and writers

arrow::Result<std::shared_ptr<arrow::Table>> PyarrowReadJson(const std::string& filename) {
  python::InterpreterLock lock;
  py::object read;
  try {
    read = py::module_::import("pyarrow.json").attr("read_json")(py::str(filename));
  } catch (const py::error_already_set& error) {
    // Host().arrow_invalid is the one error class translated here; anything else goes on to the
    // caller as the Python exception.
    if (!error.matches(python::Host().arrow_invalid)) throw;
    // Text that is not JSON of one record per line: pandas' reader refuses
    // it with ValueError. A line that is not a record and a field whose
    // values are of several kinds, which pandas holds as objects, no table
    // holds.
    const std::string text = py::str(error.value());
    // This test must come before the next one, whose pattern ") changed from " is also contained
    // in this text. The empty parentheses mean the record itself changed kind, where "Column(/a)
    // changed from" concerns a field and matches only the second test.
    if (text.find("Column() changed from ") != std::string::npos) {
      return zelk::NotImplementedError("read_json reads one JSON object per line (", text, ")");
    }
    if (text.find(") changed from ") != std::string::npos) {
      return zelk::NotImplementedError("a column of objects of several kinds is not supported (",
                                       text, ")");
    }
    return zelk::ValueError(text);
  }
  return python::UnwrapTable(read);
}

namespace {

// pyarrow's reads of a Feather file are pandas' own (read_feather makes
// them): a damaged file is refused with their ArrowInvalid, a ValueError,
// here ValueError with the reader's text. Any other Python error is not
// caught.
template <typename Read>
auto FeatherRead(Read read) -> decltype(read()) {
  // The caller must already hold the interpreter lock, both for `read` and for reading the error's
  // text in the handler.
  try {
    return read();
  } catch (const py::error_already_set& error) {
    if (!error.matches(python::Host().arrow_invalid)) throw;
    return zelk::ValueError(py::str(error.value()).cast<std::string>());
  }
}

}  // namespace

arrow::Result<std::shared_ptr<arrow::Table>> PyarrowReadFeather(
    const std::string& filename, const std::vector<std::string>& columns) {
  python::InterpreterLock lock;
  return FeatherRead([&]() -> arrow::Result<std::shared_ptr<arrow::Table>> {
    py::list requested;
    // An empty `columns` is passed as an empty list, not as None, which is pyarrow's way to ask
    // for every column.
    for (const auto& name : columns) requested.append(py::str(name));
    py::object read = py::module_::import("pyarrow.feather")
                          .attr("read_table")(py::str(filename), py::arg("columns") = requested);
    return python::UnwrapTable(read);
  });
}

arrow::Result<std::shared_ptr<arrow::Schema>> PyarrowFeatherSchema(const std::string& filename) {
  python::InterpreterLock lock;
  return FeatherRead([&]() -> arrow::Result<std::shared_ptr<arrow::Schema>> {
    // An Arrow IPC file keeps its schema in the footer, so opening it is enough and no record
    // batch is read.
    py::object schema =
        py::module_::import("pyarrow.ipc").attr("open_file")(py::str(filename)).attr("schema");
    return python::UnwrapSchema(schema);
  });
}

namespace {

// A prefix test, so that "datetime64[ns]" and zoned names such as "datetime64[ns, UTC]" both
// match.
bool IsDatetimeName(const std::string& dtype) { return dtype.rfind("datetime64", 0) == 0; }

py::object PathObject(const std::string& filename) {
  // The name is decoded with the filesystem encoding, so on POSIX systems a path whose bytes are
  // not valid UTF-8 still reaches pandas, where py::str would fail on it. The decoder returns a
  // new reference, which reinterpret_steal takes over.
  return py::reinterpret_steal<py::object>([&] {
    PyObject* text =
        PyUnicode_DecodeFSDefaultAndSize(filename.data(), static_cast<Py_ssize_t>(filename.size()));
    if (text == nullptr) throw py::error_already_set();
    return text;
  }());
}

template <typename T>
py::list ToList(const std::vector<T>& values) {
  py::list out;
  for (const auto& value : values) out.append(py::cast(value));
  return out;
}

// `index_col` goes both ways: it comes in as the columns the caller wants as index and leaves as
// the positions of the index levels behind the data columns.
py::object ReadCsvFrame(const std::string& filename, const vondrel::ReadCSVOptions& options,
                        std::vector<int>& index_col) {
  VOND_LOG(3) << "pandas.read_csv: filename=" << filename << "\n";
  py::module_ pandas = py::module_::import("pandas");
  py::dict kwargs;
  if (!index_col.empty()) kwargs["index_col"] = ToList(index_col);
  if (!options.include_columns.empty()) {
    // Without a header the reader names the fields f0, f1, ...; pandas
    // selects them by their positions.
    std::vector<int> positions;
    for (const auto& name : options.include_columns) {
      // A generated name is "f" and one to nine digits, so "f12" becomes 12 and `stoi` cannot
      // overflow an int. One name of another form drops all positions, because pandas takes
      // `usecols` as all integers or all strings, not a mix.
      if (!options.autogenerate_column_names || name.size() < 2 || name[0] != 'f' ||
          name.size() > 10 || name.find_first_not_of("0123456789", 1) != std::string::npos) {
        positions.clear();
        break;
      }
      positions.push_back(std::stoi(name.substr(1)));
    }
    // The sizes agree only if the loop ran to its end, since the list is not empty here and a
    // break leaves zero positions.
    if (positions.size() == options.include_columns.size()) {
      kwargs["usecols"] = ToList(positions);
    } else {
      kwargs["usecols"] = ToList(options.include_columns);
    }
  }
  kwargs["delimiter"] = py::str(options.delimiter);
  if (!options.names.empty()) kwargs["names"] = ToList(options.names);
  kwargs["skiprows"] = py::int_(options.skiprows);
  // Otherwise `header` is left out and pandas decides: no header line when names are given, else
  // the first line it reads.
  if (options.autogenerate_column_names) kwargs["header"] = py::none();
  // Date columns are read as text and then as times by the one reader of
  // dates (io/csv_dates.h), as on the native road.
  auto text_if_date = [](const std::string& dtype) {
    return IsDatetimeName(dtype) ? std::string("str") : dtype;
  };
  py::dict types;
  for (const auto& [column, dtype] : options.column_types) {
    types[py::str(column)] = py::str(text_if_date(dtype));
  }
  const bool has_default = !options.default_dtype.empty();
  // The defaultdict lets listed columns keep their own type while the rest get the default. With
  // {"a": "int64"} and a default of "datetime64[ns]", column a is read as int64 and any other as
  // str.
  if (has_default && types.size() > 0) {
    const std::string fallback = text_if_date(options.default_dtype);
    py::cpp_function factory([fallback]() { return py::str(fallback); });
    kwargs["dtype"] = py::module_::import("collections").attr("defaultdict")(factory, types);
  } else if (has_default) {
    kwargs["dtype"] = py::str(text_if_date(options.default_dtype));
  } else if (types.size() > 0) {
    kwargs["dtype"] = types;
  }
  if (!options.comment.empty()) kwargs["comment"] = py::str(options.comment);
  py::object frame = pandas.attr("read_csv")(PathObject(filename), **kwargs);
  index_col.clear();
  py::object index = frame.attr("index");
  // A RangeIndex leaves `index_col` empty. Any other index has its levels numbered after the data
  // columns, where `from_pandas` puts them: 3 data columns and 2 levels give 3 and 4.
  if (!py::isinstance(index, pandas.attr("RangeIndex"))) {
    const int c = frame.attr("shape").cast<py::tuple>()[1].cast<int>();
    const int levels = index.attr("nlevels").cast<int>();
    for (int l = 0; l < levels; ++l) index_col.push_back(c + l);
  }
  return frame;
}

}  // namespace

arrow::Result<PandasCsvRead> PandasReadCsv(const std::string& filename,
                                           const vondrel::ReadCSVOptions& options,
                                           std::vector<int>* index_col) {
  PandasCsvRead out;
  python::InterpreterLock lock;
  // ReadCsvFrame overwrites `*index_col`, and the labels at the end still need the positions the
  // caller asked for.
  const std::vector<int> given = *index_col;
  // This call stays outside the try below, so errors of `read_csv` itself are not turned into
  // statuses.
  py::object frame = ReadCsvFrame(filename, options, *index_col);
  py::object converted;
  try {
    // pyarrow warns that non-string labels become strings: the labels are
    // set from the frame's positions by the caller.
    py::module_ warnings = py::module_::import("warnings");
    // The context manager saves Python's warning filters and restores them on exit. `__exit__`
    // therefore has to run on both the normal and the failing path, or the "ignore" filter would
    // stay on for the process.
    py::object caught = warnings.attr("catch_warnings")();
    caught.attr("__enter__")();
    try {
      warnings.attr("simplefilter")("ignore");
      // `preserve_index` is true just when the frame has a non-range index, so its levels become
      // the table's last fields and a plain row range is dropped.
      converted = py::module_::import("pyarrow").attr("Table").attr("from_pandas")(
          frame, py::arg("preserve_index") = !index_col->empty());
    } catch (...) {
      caught.attr("__exit__")(py::none(), py::none(), py::none());
      throw;
    }
    caught.attr("__exit__")(py::none(), py::none(), py::none());
  } catch (const py::error_already_set& error) {
    // pyarrow refuses an object column whose values are of several kinds
    // (pandas reads a long column as ints in some parts and texts in
    // others): no table column holds it, as with a frame that comes in.
    const std::string text = python::ErrorText(error);
    for (const char* refusal : {"ArrowInvalid: ", "ArrowTypeError: ", "OverflowError: "}) {
      // The match is anchored at the start of the text, and the type name is cut off again below:
      // "ArrowInvalid: X" is reported with "(X)".
      if (text.rfind(refusal, 0) == 0) {
        return zelk::NotImplementedError("a column of objects of several kinds is not supported (",
                                         text.substr(std::string(refusal).size()), ")");
      }
    }
    return python::UnexpectedError(error);
  }
  ARROW_ASSIGN_OR_RAISE(out.table, python::UnwrapTable(converted));
  out.table = LentToCall(out.table);
  // Without a header every field of the read is labelled by its position,
  // index levels included, as on the native road (whatever names or
  // selection pandas labels them by): the index levels at the positions
  // given, else the first fields.
  if (options.autogenerate_column_names) {
    const int64_t levels = static_cast<int64_t>(index_col->size());
    const int64_t fields = out.table->num_columns();
    std::vector<int64_t> positions;
    // A negative position counts from the end of all fields: with 4 fields, -1 becomes 3, so the
    // index label is 3 and the data labels are 0, 1 and 2.
    for (int p : given) positions.push_back(p < 0 ? p + fields : p);
    // The counts differ when pandas picks an index nobody asked for, or gives a range index
    // despite a request. One unrequested level among 4 fields gets label 0 and the data 1, 2 and
    // 3.
    if (static_cast<int64_t>(positions.size()) != levels) {
      positions.clear();
      for (int64_t l = 0; l < levels; ++l) positions.push_back(l);
    }
    for (int64_t i = 0; i < fields; ++i) {
      if (std::find(positions.begin(), positions.end(), i) == positions.end()) {
        out.data_labels.push_back(i);
      }
    }
    out.index_labels = positions;
  }
  return out;
}

arrow::Result<std::vector<std::string>> PandasCsvHeaderNames(
    const std::string& filename, const vondrel::ReadCSVOptions& options) {
  python::InterpreterLock lock;
  // Unlike in PandasReadCsv, a failure of `read_csv` is caught here and returned as a status.
  try {
    py::dict kwargs;
    kwargs["delimiter"] = py::str(options.delimiter);
    if (!options.names.empty()) kwargs["names"] = ToList(options.names);
    kwargs["skiprows"] = py::int_(options.skiprows);
    if (!options.comment.empty()) kwargs["comment"] = py::str(options.comment);
    // With zero rows pandas parses just the header. Column selection, index and types are not
    // passed, so no column is left out or moved into the index.
    kwargs["nrows"] = py::int_(0);
    py::object frame =
        py::module_::import("pandas").attr("read_csv")(PathObject(filename), **kwargs);
    std::vector<std::string> names;
    for (py::handle label : frame.attr("columns")) {
      // Labels go through `str` because they need not be strings. Repeated names arrive as pandas
      // has made them unique, such as "a" and "a.1".
      names.push_back(py::str(label).cast<std::string>());
    }
    return names;
  } catch (const py::error_already_set& error) {
    return python::UnexpectedError(error);
  }
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> PandasCsvDates(
    const std::shared_ptr<arrow::ChunkedArray>& texts) {
  python::InterpreterLock lock;
  try {
    py::object series = python::WrapChunkedArray(texts).attr("to_pandas")();
    py::module_ pandas = py::module_::import("pandas");
    py::object times;
    try {
      times = pandas.attr("to_datetime")(series);
    } catch (py::error_already_set& error) {
      // Out-of-range and unparsable dates raise subclasses of ValueError, so they end here as the
      // null result. The `throw` below leaves the inner try and is taken by the outer catch, which
      // makes it a status.
      if (error.matches(PyExc_ValueError) || error.matches(PyExc_TypeError)) return nullptr;
      throw;
    }
    // Kind "M" holds for datetimes with and without a time zone, while an object column has kind
    // "O".
    if (py::str(times.attr("dtype").attr("kind")).cast<std::string>() != "M") return nullptr;
    // The name "t" has no meaning beyond this function. The result is taken by position, and
    // without the index it is the table's only column.
    py::object frame = times.attr("to_frame")(py::str("t"));
    py::object table = py::module_::import("pyarrow").attr("Table").attr("from_pandas")(
        frame, py::arg("preserve_index") = false);
    ARROW_ASSIGN_OR_RAISE(auto read, python::UnwrapTable(table));
    return read->column(0);
  } catch (const py::error_already_set& error) {
    return python::UnexpectedError(error);
  }
}

arrow::Status WriteCsvTextByPandas(const std::string& path, const std::string& text) {
  python::InterpreterLock lock;
  py::object get_handle = py::module_::import("pandas.io.common").attr("get_handle");
  // `infer` picks the compression from the ending of `path`. Opening happens before the try
  // because a failed open leaves no handle to close.
  py::object handles = get_handle(py::str(path), py::str("w"), py::arg("encoding") = "utf-8",
                                  py::arg("compression") = "infer");
  try {
    handles.attr("handle").attr("write")(py::str(text));
  } catch (...) {
    handles.attr("close")();
    throw;
  }
  // Closing flushes what is buffered and finishes a compressed file, so its errors count as write
  // errors. It stands outside the try so that a failing close is not followed by a second one.
  handles.attr("close")();
  return arrow::Status::OK();
}

// Both vectors are appended to and not cleared, so the caller should pass them empty for entry i
// of one to belong to entry i of the other.
bool PytzTransitions(const std::string& name, std::vector<int64_t>* transitions_ns,
                     std::vector<int64_t>* offsets_ns) {
  python::InterpreterLock lock;
  try {
    py::object tz = py::module_::import("pytz").attr("timezone")(name);
    // pytz's zones without transitions, UTC among them, lack these attributes.
    if (!py::hasattr(tz, "_utc_transition_times") || !py::hasattr(tz, "_transition_info")) {
      return false;
    }
    py::module_ datetime = py::module_::import("datetime");
    py::object epoch = datetime.attr("datetime")(1970, 1, 1);
    py::object first = datetime.attr("datetime")(1, 1, 1);
    // A timedelta may have negative days but its seconds and microseconds are not negative. An
    // offset of -5 hours is -1 day and 68400 seconds: -86400 + 68400 = -18000 seconds. Integer
    // arithmetic keeps the result exact.
    auto ns_of = [](py::handle delta) {
      return (delta.attr("days").cast<int64_t>() * 86400 + delta.attr("seconds").cast<int64_t>()) *
                 1000000000 +
             delta.attr("microseconds").cast<int64_t>() * 1000;
    };
    py::list transitions = tz.attr("_utc_transition_times");
    py::list infos = tz.attr("_transition_info");
    // Times and infos are paired by index, so their counts must match. This returns before either
    // vector is touched.
    if (py::len(transitions) == 0 || py::len(transitions) != py::len(infos)) return false;
    for (size_t i = 0; i < py::len(transitions); ++i) {
      // The start of time as pandas reads it: one past its missing value.
      py::object instant = transitions[i];
      // Year 1 is about -6.2e19 nanoseconds from the epoch, beyond what an int64 holds, so this
      // instant must not go through `ns_of`.
      transitions_ns->push_back(instant.equal(first) ? std::numeric_limits<int64_t>::min() + 1
                                                     : ns_of(instant - epoch));
      // The first element of a transition's info tuple is its offset from UTC, as a timedelta.
      offsets_ns->push_back(ns_of(infos[i].cast<py::tuple>()[0]));
    }
    return true;
  } catch (const py::error_already_set& error) {
    // An error for which KeepIfInterrupt returns true is raised again, so that it is not mistaken
    // for an unknown zone.
    if (vondrel::KeepIfInterrupt(error)) throw;
    // No pytz, or a zone it does not know (a fixed offset such as "+01:00").
    return false;
  }
}

}  // namespace zelkbe
