// The backend's pandas conversion kernels: frames in and out, a family of the
// host-language kernel set (python_kernel_set.cc).
//
// Every kernel runs on the thread that called `execute`, without the
// interpreter lock; the work that touches pandas, pyarrow or numpy takes it
// (see python_bridge.h).
//
// A frame crosses as an Arrow table. From pandas: the frame's data columns,
// then one field per stored index level (a range index takes no field), as
// pyarrow's Table.from_pandas lays them out (python_frames_in.h reads most frames
// itself); the labels, index levels and column-axis names come from the
// metadata that the host passes, never from pyarrow. To pandas:
// the data columns, then the stored index levels, under the neutral names
// "__dummy_column_name__<i>", become a frame with one block per column
// (python_frames.h: numeric and temporal columns without copying where the
// result may own the memory, the others through pyarrow's Table.to_pandas);
// the returned metadata tells the host the labels, which frame columns are index
// levels (their positions) and which levels are ranges to rebuild.
#include "vondrel/backends/zelk/frames/python_kernels.h"

#include "exception_names/exception_names.h"

#include "vondrel/backends/zelk/frames/categorical_frames.h"
#include "vondrel/backends/zelk/frames/python_bridge.h"
#include "vondrel/backends/zelk/frames/python_frames.h"
#include "vondrel/backends/zelk/frames/time_zones.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <arrow/array.h>
#include <arrow/table.h>
#include <arrow/type.h>

#include "tfrt/host_context.h"
#include "tfrt/kernel.h"
#include "runtime/logging.h"
#include "vondrel/backends/zelk/frames/call_context.h"
#include "vondrel/backends/zelk/frames/object_kinds.h"
#include "vondrel/backends/zelk/support/kernel_list.h"
#include "vondrel/backends/zelk/frames/python_frames_in.h"
#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/backends/zelk/support/kernel_families.h"
#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/backends/zelk/frames/object_origins.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/values/metadata.h"
#include "zelk/dictionary/dict.h"
#include "zelk/errors.h"

namespace zelkbe {

namespace {

namespace py = pybind11;

using vondrel::Metadata;

constexpr const char* kDummyName = "__dummy_column_name__";

// ---------------------------------------------------------------------------
// From pandas

// One flag per level of the frame's index (none for a RangeIndex or an
// object without one): whether the level is of pandas' nullable kinds
// (Int64, Float64, boolean, ...) or a categorical of them, which it keeps on
// the way back; and in
// `objects`, whether it is of object dtype.
std::vector<bool> MaskedIndexLevels(const py::object& frame, std::vector<bool>* objects) {
  std::vector<bool> out;
  objects->clear();
  if (!py::hasattr(frame, "index")) return out;
  py::module_ pd = py::module_::import("pandas");
  py::object index = frame.attr("index");
  if (py::isinstance(index, pd.attr("RangeIndex"))) return out;
  py::object dtypes = py::isinstance(index, pd.attr("MultiIndex"))
                          ? index.attr("dtypes").attr("tolist")()
                          : py::object(py::make_tuple(index.attr("dtype")));
  const py::object object_dtype = python::Host().object_dtype;
  for (py::handle dtype : dtypes) {
    out.push_back(python::OfMaskedKind(dtype));
    objects->push_back(dtype.equal(object_dtype));
  }
  return out;
}

// One flag per dtype of `dtypes` (those of a frame's columns): whether it is
// NumPy's object dtype, whose numbers and booleans go back to pandas as
// objects (Column::HoldsObjects).
std::vector<bool> ObjectColumns(const py::list& dtypes) {
  const py::object object_dtype = python::Host().object_dtype;
  std::vector<bool> out;
  for (py::handle dtype : dtypes) out.push_back(dtype.equal(object_dtype));
  return out;
}

// pandas' frequency of the frame's index ("D", "2h") when it is a datetime or
// timedelta index that has one; else empty.
std::string IndexFreq(const py::object& frame) {
  if (!py::hasattr(frame, "index")) return {};
  py::module_ pd = py::module_::import("pandas");
  py::object index = frame.attr("index");
  if (!py::isinstance(index, pd.attr("DatetimeIndex")) &&
      !py::isinstance(index, pd.attr("TimedeltaIndex"))) {
    return {};
  }
  py::object freq = index.attr("freqstr");
  return freq.is_none() ? std::string() : freq.cast<std::string>();
}

// The refusal of a column or index level of a dtype no table column holds
// (complex numbers; pandas' sparse arrays), naming the dtype; empty when the
// frame has none. With the interpreter lock held.
std::string UnheldDtypeRefusal(const py::object& frame) {
  py::object sparse = py::module_::import("pandas").attr("SparseDtype");
  auto refusal = [&](py::handle dtype, const char* what) -> std::string {
    const std::string name = py::str(dtype).cast<std::string>();
    if (py::isinstance(dtype, sparse)) {
      return std::string(what) + " of dtype " + name +
             " is not supported: a table holds no sparse values (densify it first, "
             "with .sparse.to_dense())";
    }
    py::object kind = py::getattr(dtype, "kind", py::none());
    if (!kind.is_none() && kind.cast<std::string>() == "c") {
      return std::string(what) + " of dtype " + name +
             " is not supported: a table holds no complex numbers";
    }
    return "";
  };
  if (py::hasattr(frame, "columns")) {
    for (py::handle dtype : python::ColumnDtypes(frame)) {
      std::string text = refusal(dtype, "a column");
      if (!text.empty()) return text;
    }
  }
  py::object index = py::getattr(frame, "index", py::none());
  if (!index.is_none()) {
    const int64_t nlevels = index.attr("nlevels").cast<int64_t>();
    for (int64_t l = 0; l < nlevels; ++l) {
      std::string text = refusal(index.attr("get_level_values")(l).attr("dtype"), "an index");
      if (!text.empty()) return text;
    }
  }
  return "";
}

// The table of a frame described by `meta`. With `selected` (ascending data
// column positions), only those data columns are converted and kept, with
// every index level: the table the frame projected to them would give. A
// frame that is not what the metadata describes (another count of columns,
// not a DataFrame) is converted whole, so that it fails the way it does
// unselected.
llvm::Expected<TableHandle> FromPandasFrame(const py::object& frame,
                                            const std::shared_ptr<Metadata>& meta,
                                            const std::vector<int>* selected) {
  ZELKBE_KERNEL_TRACE_IN(kPythonKernelsSource) << "from_pandas_frame_metadata\n";
  if (meta == nullptr) return tfrt::MakeStringError("from_pandas_frame_metadata: no metadata");
  VOND_LOG(3) << "from_pandas_frame_metadata: meta=" << meta->ToString() << "\n";

  // The frame's fields: data columns, then stored index levels (every level
  // of any index but a RangeIndex), read here where the frame allows
  // (python_frames.h); any other frame goes through Table.from_pandas.
  const size_t num_described = meta->dataColumns.size();
  ChunkedArrayVector fields;
  int64_t num_rows = 0;
  std::vector<bool> masked;
  // Index levels of pandas' nullable kinds, one flag per level.
  std::vector<bool> level_masked;
  // Columns and index levels of object dtype.
  std::vector<bool> objects;
  std::vector<bool> level_objects;
  std::string freq;  // of a datetime or timedelta index
  // Text columns (data, then index levels) whose missing values were all None.
  std::vector<bool> nones;
  // The frame's NumPy values, read after the interpreter's part (below)
  // without the lock.
  std::optional<python::FrameColumns> pending;
  // Data columns that no table column holds: they stand unmade (UnmadeColumn).
  std::vector<python::RefusedColumn> refused;
  {
    python::InterpreterLock lock;
    try {
      if (selected != nullptr) {
        py::module_ pd = py::module_::import("pandas");
        const bool fits = py::isinstance(frame, pd.attr("DataFrame")) &&
                          py::len(frame.attr("columns")) == num_described;
        if (!fits) selected = nullptr;
      }
      // The dtypes of the columns, for the columns left out: their categories
      // that no table column can hold are refused as those of the columns
      // read, and their text counts among what the call read (below).
      py::list dtypes;
      if (py::hasattr(frame, "columns")) dtypes = python::ColumnDtypes(frame);
      if (selected != nullptr) python::CheckCategoriesLeftOut(dtypes, *selected);
      masked = python::MaskedColumns(dtypes);
      objects = ObjectColumns(dtypes);
      level_masked = MaskedIndexLevels(frame, &level_objects);
      freq = IndexFreq(frame);
      pending = python::ReadFrame(frame, selected, /*with_index=*/true, &nones, &refused);
      if (pending) {
        num_rows = py::len(frame);
      } else {
        py::module_ pyarrow = py::module_::import("pyarrow");
        py::object source = frame;
        if (selected != nullptr) {
          py::list positions;
          for (int p : *selected) positions.append(p);
          py::object all_rows = py::module_::import("builtins").attr("slice")(py::none());
          source = frame.attr("iloc")[py::make_tuple(all_rows, positions)];
        }
        VOND_LOG(3) << "from_pandas_frame_metadata: from_pandas...\n";
        python::RefuseObjectColumnsNoColumnHolds(source);
        // pyarrow warns that labels of mixed types do not survive as field
        // names; the labels come from the metadata here, so the warning does
        // not apply.
        py::module_ warnings = py::module_::import("warnings");
        py::object caught = warnings.attr("catch_warnings")();
        caught.attr("__enter__")();
        // Every level of any index but a RangeIndex is stored, as the frames
        // read above store them: left to itself, Table.from_pandas keeps a
        // level of a MultiIndex that pandas holds as a range (from_product
        // over ranges, set_index with a RangeIndex) as numbers, no field.
        py::object preserve = py::none();
        if (py::hasattr(source, "index") &&
            !py::isinstance(source.attr("index"),
                            py::module_::import("pandas").attr("RangeIndex"))) {
          preserve = py::bool_(true);
        }
        py::object converted;
        try {
          warnings.attr("filterwarnings")("ignore",
                                          py::arg("message") = ".*column names of mixed type");
          converted = pyarrow.attr("Table").attr("from_pandas")(
              source, py::arg("preserve_index") = preserve);
        } catch (...) {
          caught.attr("__exit__")(py::none(), py::none(), py::none());
          throw;
        }
        caught.attr("__exit__")(py::none(), py::none(), py::none());
        auto unwrapped = python::UnwrapTable(converted);
        if (!unwrapped.ok()) return TranslateError(unwrapped.status());
        std::shared_ptr<arrow::Table> table = LentToCall(*unwrapped);
        if (table->schema()->metadata() == nullptr) {
          return tfrt::MakeStringError("arrow::Table has no metadata");
        }
        fields = table->columns();
        for (auto& field : fields) {
          auto marked = python::MarkSharedNumpyMemory(field);
          if (!marked.ok()) return TranslateError(marked.status());
          field = std::move(*marked);
        }
        num_rows = table->num_rows();
        // Text converted whole by pyarrow: its columns' dtypes are not told
        // apart here (see NoteOtherTextRead).
        for (const auto& field : fields) {
          if (python::HoldsText(*field->type())) NoteOtherTextRead();
        }
        // Which text fields held None: the data columns, then the stored index
        // levels (the levels whose metadata entry has a position) in order.
        nones.assign(fields.size(), false);
        const size_t num_data = selected != nullptr ? selected->size() : num_described;
        std::vector<int64_t> stored_levels;
        if (meta->additional_index_metadata) {
          const auto& entries = meta->additional_index_metadata->indexes;
          for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].pos >= 0) stored_levels.push_back(static_cast<int64_t>(i));
          }
        }
        // The zones of its zoned columns and index levels (time_zones.h).
        if (py::hasattr(source, "columns")) {
          py::list dtypes = python::ColumnDtypes(source);
          for (size_t f = 0; f < num_data && f < fields.size() && f < py::len(dtypes); ++f) {
            python::NoteZoneRead(dtypes[f], *fields[f]->type());
          }
          for (size_t k = 0; k < stored_levels.size() && num_data + k < fields.size(); ++k) {
            python::NoteZoneRead(
                source.attr("index").attr("get_level_values")(stored_levels[k]).attr("dtype"),
                *fields[num_data + k]->type());
          }
        }
        py::object all_rows = py::module_::import("builtins").attr("slice")(py::none());
        const bool frame_like = py::hasattr(frame, "columns");
        for (size_t f = 0; f < fields.size(); ++f) {
          if (!arrow::is_string(*fields[f]->type()) || fields[f]->null_count() == 0) continue;
          if (f < num_data) {
            const int64_t position = selected != nullptr ? (*selected)[f] : static_cast<int64_t>(f);
            if (frame_like && position < static_cast<int64_t>(py::len(frame.attr("columns")))) {
              nones[f] =
                  python::MissingAreNone(frame.attr("iloc")[py::make_tuple(all_rows, position)]);
            }
          } else if (f - num_data < stored_levels.size()) {
            py::object index = frame.attr("index");
            const int64_t level = stored_levels[f - num_data];
            const int64_t nlevels = static_cast<int64_t>(py::len(index.attr("names")));
            if (level < nlevels) {
              // Level number `level`, not a level that some other one names so.
              if (nlevels > 1) {
                py::object builtins = py::module_::import("builtins");
                index =
                    index.attr("set_names")(builtins.attr("list")(builtins.attr("range")(nlevels)));
              }
              nones[f] = python::MissingAreNone(index.attr("get_level_values")(level));
            }
          }
        }
      }
      // The text of the columns left out counts among what the call read
      // (after the columns read, whose text may already decide it).
      if (selected != nullptr) python::NoteTextOfColumnsLeftOut(frame, dtypes, *selected);
    } catch (const py::error_already_set& error) {
      // A frame holding what the tables cannot hold is refused as pandas
      // refuses what it does not implement.
      const std::string unheld = UnheldDtypeRefusal(frame);
      if (!unheld.empty()) return TranslateError(zelk::NotImplementedError(unheld));
      if (error.matches(PyExc_NotImplementedError)) {
        return TranslateError(
            zelk::NotImplementedError(py::str(error.value()).cast<std::string>()));
      }
      // pyarrow refuses an object column whose values are of several kinds
      // (texts among numbers, numbers among texts): no table column holds it.
      const std::string text = python::ErrorText(error);
      for (const char* refusal : {"ArrowInvalid: ", "ArrowTypeError: "}) {
        if (text.rfind(refusal, 0) == 0) {
          return tfrt::MakeStringError(exception_names::kNotImplemented,
                                       "a column of objects of several kinds is not supported (",
                                       text.substr(std::string(refusal).size()), ")");
        }
      }
      return tfrt::MakeStringError(text);
    }
  }
  // Contiguous NumPy floats and times of the data columns keep their NaN and
  // NaT to settle at their first read (PendingMissing).
  python::FrameColumns::Pending lent;
  if (pending) fields = pending->Finish(&lent);
  auto settled_now = [&](size_t field) {
    if (field < lent.size() && lent[field] != nullptr) {
      fields[field] = lent[field]->Settled();
      lent[field] = nullptr;
    }
  };

  // The metadata must describe the frame: every field is a data column or a
  // stored index level, and a range index spans the frame's rows.
  const size_t num_data = selected != nullptr ? selected->size() : num_described;
  const int num_fields = static_cast<int>(fields.size());
  ColumnVector index;
  size_t stored = 0;
  if (meta->additional_index_metadata) {
    const auto& entries = meta->additional_index_metadata->indexes;
    if (entries.size() != meta->indexColumns.size()) {
      return TranslateError(zelk::ValueError("the metadata describes ", entries.size(),
                                             " index levels but names ",
                                             meta->indexColumns.size()));
    }
    for (size_t i = 0; i < entries.size(); ++i) {
      const auto& label = meta->indexColumns[i]->name;
      const auto& entry = entries[i];
      if (entry.pos < 0) {
        const Range range{entry.range.start, entry.range.stop, entry.range.step};
        if (range.Length() != num_rows) {
          return TranslateError(zelk::ValueError("the metadata's range index ", range.ToString(),
                                                 " does not span the frame's ", num_rows, " rows"));
        }
        index.push_back(RangeColumn::Make(label, range));
      } else {
        const size_t field = num_data + stored++;
        if (field >= static_cast<size_t>(num_fields)) break;  // reported below
        settled_now(field);
        const bool level_kind = i < level_masked.size() && level_masked[i];
        index.push_back(ChunkedArrayColumn::Make(
            label, fields[field], level_kind || (field < nones.size() && nones[field]),
            i < level_objects.size() && level_objects[i]));
      }
    }
  }
  if (!freq.empty() && index.size() == 1) {
    index[0] = ChunkedArrayColumn::WithFreq(index[0], std::move(freq));
  }
  if (num_data + stored != static_cast<size_t>(num_fields)) {
    // Counted as the whole frame converts.
    return TranslateError(zelk::ValueError("the metadata does not describe the frame: it has ",
                                           num_described, " data columns and ", stored,
                                           " stored index levels, the frame converts to ",
                                           num_fields + (num_described - num_data), " columns"));
  }
  if (vond::log::LogMessage::getMinLogLevel() > 3) {
    for (size_t i = 0; i < index.size(); ++i) {
      VOND_LOG(3) << "from_pandas_frame_metadata: indexColumns[" << i
                  << "]=" << index[i]->ToString() << "\n";
    }
    for (int i = 0; i < num_fields; ++i) {
      VOND_LOG(3) << "from_pandas_frame_metadata: column[" << i
                  << "] type=" << fields[i]->type()->ToString() << "\n";
    }
  }
  ColumnVector data;
  data.reserve(num_data);
  for (size_t j = 0; j < num_data; ++j) {
    const size_t p = selected != nullptr ? static_cast<size_t>((*selected)[j]) : j;
    const bool kind = (p < masked.size() && masked[p]) || (j < nones.size() && nones[j]);
    const bool held_as_objects = p < objects.size() && objects[p];
    if (j < lent.size() && lent[j] != nullptr && !kind && !held_as_objects) {
      data.push_back(ChunkedArrayColumn::MakePending(meta->dataColumns[p]->name, lent[j]));
      continue;
    }
    settled_now(j);
    data.push_back(
        ChunkedArrayColumn::Make(meta->dataColumns[p]->name, fields[j], kind, held_as_objects));
  }
  // A column of objects of several kinds fails where its values are read, as
  // its conversion alone fails: a program that leaves it unread answers.
  for (const auto& r : refused) {
    if (r.position >= data.size()) continue;
    data[r.position] = UnmadeColumn::Make(data[r.position]->Name(), num_rows, r.nulls,
                                          zelk::NotImplementedError(r.text));
  }
  return TableHandle{
      ZelkTable::Make(data, index, meta->column_index_names, meta->isMultiLevelRowIndex, num_rows)};
}

llvm::Expected<TableHandle> from_pandas_frame_metadata(const py::object& frame,
                                                       const std::shared_ptr<Metadata>& meta) {
  return FromPandasFrame(frame, meta, nullptr);
}

// Only the data columns that carry one of `columns`' labels.
llvm::Expected<TableHandle> from_pandas_frame_columns(
    const py::object& frame, const std::shared_ptr<Metadata>& meta,
    const std::vector<std::shared_ptr<vondrel::ColumnName>>& columns) {
  if (meta == nullptr) return tfrt::MakeStringError("from_pandas_frame_metadata: no metadata");
  const std::vector<int> selected = vondrel::DataColumnPositions(*meta, columns);
  if (selected.size() == meta->dataColumns.size()) return FromPandasFrame(frame, meta, nullptr);
  return FromPandasFrame(frame, meta, &selected);
}

// ---------------------------------------------------------------------------
// To pandas

// Each column's chunked array; a dictionary column far shorter than its
// largest chunk dictionary is re-encoded over the values in use.
arrow::Result<ChunkedArrayVector> createDataColumnsForToPandas(const ColumnVector& columns) {
  const int64_t ratio = CurrentBackendOptions().dictionary_rebuild_ratio;
  ChunkedArrayVector out;
  out.reserve(columns.size());
  for (const auto& column : columns) {
    ARROW_ASSIGN_OR_RAISE(auto array, ToChunkedArrayForPandas(*column));
    if (array->type()->id() == arrow::Type::DICTIONARY && ratio > 0) {
      int64_t max_dictionary = 0;
      for (const auto& chunk : array->chunks()) {
        const auto& dictionary = static_cast<const arrow::DictionaryArray&>(*chunk).dictionary();
        max_dictionary = std::max<int64_t>(max_dictionary, dictionary->length());
      }
      if (array->length() < max_dictionary / ratio) {
        ARROW_ASSIGN_OR_RAISE(array, zelk::internal::RebuildDictionary(array, true));
      }
    }
    out.push_back(std::move(array));
  }
  return out;
}

// The frame of the arrays, column i named "__dummy_column_name__<i>", with the
// default index: pyarrow's Table.to_pandas of that table (metadata ignored),
// built one block per column without the consolidating copy
// (python_frames.h).
arrow::Result<vondrel::PyRef> ArraysToPandas(const ChunkedArrayVector& arrays, int64_t num_rows,
                                             const std::vector<bool>& masked = {},
                                             const std::vector<bool>& objects = {}) {
  std::vector<std::string> names;
  names.reserve(arrays.size());
  for (size_t i = 0; i < arrays.size(); ++i) names.push_back(kDummyName + std::to_string(i));
  return python::ArraysToFrame(arrays, names, num_rows, masked, objects);
}

}  // namespace

// The columns as a frame for the pandas fallbacks of the conversion kernels:
// "__dummy_column_name__<i>", the length of the first column as row count.
arrow::Result<vondrel::PyRef> to_pandas_columns(const ColumnVector& columns) {
  if (columns.empty()) return arrow::Status::Invalid("to_pandas_columns: no columns");
  ARROW_ASSIGN_OR_RAISE(auto arrays, createDataColumnsForToPandas(columns));
  std::vector<bool> nones;
  for (const auto& column : columns) nones.push_back(column->TextNullsAreNone());
  return ArraysToPandas(arrays, columns.front()->Length(), nones);
}

// The columns of a frame with the default index: read directly where the
// frame allows (python_frames.h), else through pyarrow's Table.from_pandas
// without the index.
arrow::Result<ChunkedArrayVector> from_pandas_columns(const py::object& frame) {
  python::InterpreterLock lock;
  std::optional<ChunkedArrayVector> read = python::FrameToArrays(frame, nullptr);
  if (read) return std::move(*read);
  py::module_ pyarrow = py::module_::import("pyarrow");
  py::object converted =
      pyarrow.attr("Table").attr("from_pandas")(frame, py::arg("preserve_index") = false);
  ARROW_ASSIGN_OR_RAISE(auto table, python::UnwrapTable(converted));
  ChunkedArrayVector columns = LentToCall(table)->columns();
  for (auto& column : columns) {
    ARROW_ASSIGN_OR_RAISE(column, python::MarkSharedNumpyMemory(column));
  }
  return columns;
}

namespace {

llvm::Expected<std::tuple<py::object, std::shared_ptr<Metadata>, tsl::Chain>>
to_pandas_frame_metadata(const TableHandle& handle) {
  ZELKBE_KERNEL_TRACE_IN(kPythonKernelsSource) << "to_pandas_frame_metadata\n";
  const std::shared_ptr<ZelkTable>& table = handle.table;
  if (table == nullptr) return tfrt::MakeStringError("to_pandas_frame_metadata: no table");
  const ColumnVector& index_columns = table->IndexColumns();
  if (vond::log::LogMessage::getMinLogLevel() > 3) {
    for (size_t i = 0; i < index_columns.size(); ++i) {
      VOND_LOG(3) << "to_pandas_frame_metadata: indexColumns[" << i
                  << "]=" << index_columns[i]->ToString() << "\n";
    }
  }
  auto arrays = createDataColumnsForToPandas(table->DataColumns());
  if (!arrays.ok()) return TranslateError(arrays.status());

  vondrel::IndexMetadata index_metadata;
  for (const auto& column : index_columns) {
    vondrel::IndexMetadata::Index entry;
    entry.name = column->Name();
    if (auto* range = dynamic_cast<const RangeColumn*>(column.get())) {
      entry.pos = -1;
      entry.range = {range->GetRange().start, range->GetRange().stop, range->GetRange().step};
    } else {
      entry.pos = static_cast<int>(arrays->size());
      entry.range = {0, 0, 0};
      // pandas' frequency goes back with an index of one level of the values
      // it describes.
      const auto type = column->Type()->id();
      if (index_columns.size() == 1 &&
          (type == arrow::Type::TIMESTAMP || type == arrow::Type::DURATION)) {
        entry.freq = column->Freq();
      }
      auto array = column->ToChunkedArray();
      if (!array.ok()) return TranslateError(array.status());
      arrays->push_back(std::move(*array));
    }
    index_metadata.indexes.push_back(std::move(entry));
  }

  // Data columns and index levels of pandas' nullable kinds go back to them;
  // text columns and levels marked so give None at their nulls; numbers
  // pandas held as objects go back as objects.
  std::vector<bool> masked;
  std::vector<bool> objects;
  for (const auto& column : table->DataColumns()) {
    masked.push_back(column->KeepsPandasKind());
    objects.push_back(column->HoldsObjects());
  }
  for (const auto& column : index_columns) {
    if (dynamic_cast<const RangeColumn*>(column.get()) == nullptr) {
      masked.push_back(column->KeepsPandasKind());
      objects.push_back(column->HoldsObjects());
    }
  }
  auto frame = ArraysToPandas(*arrays, table->NumRows(), masked, objects);
  if (!frame.ok()) return TranslateError(frame.status());

  VOND_LOG(3) << "createMetadataForToPandas\n";
  auto metadata = MakeMetadata(table)->WithAdditionalIndexMetadata(index_metadata);
  VOND_LOG(3) << "to_pandas_frame_metadata metadata=" << metadata->ToString() << "\n";
  return std::make_tuple(std::move(frame->object()), std::move(metadata), tsl::Chain());
}

}  // namespace

void RegisterPandasKernels(KernelList& kernels) {
  // Reading a frame takes the interpreter lock for the frame's Python
  // objects and reads its NumPy values after letting it go
  // (python_frames_in.h).
  kernels.Add("vondrel.from_pandas.frame.metadata", TFRT_KERNEL(from_pandas_frame_metadata));
  kernels.Add("vondrel.from_pandas.frame.columns", TFRT_KERNEL(from_pandas_frame_columns));
  kernels.Add("vondrel.to_pandas.frame.metadata", TFRT_KERNEL(to_pandas_frame_metadata));
}

}  // namespace zelkbe
