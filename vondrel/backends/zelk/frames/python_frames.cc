// pandas frames made from Arrow columns, one block per column (see
// python_frames.h for the layout and the ownership rule): the frame's
// assembly, the arrays handed over without copying and their settling, and
// the pyarrow route.
#include "vondrel/backends/zelk/frames/python_frames.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <arrow/array.h>
#include <arrow/buffer.h>
#include <arrow/chunked_array.h>
#include <arrow/python/pyarrow.h>
#include <arrow/table.h>
#include <arrow/type.h>

#include "runtime/logging.h"
#include "vondrel/backends/zelk/frames/categorical_frames.h"
#include "vondrel/backends/zelk/frames/object_origins.h"
#include "vondrel/backends/zelk/frames/text/object_strings.h"
#include "vondrel/backends/zelk/frames/pandas_calls.h"
#include "vondrel/backends/zelk/frames/python_bridge.h"
#include "vondrel/backends/zelk/frames/python_frames_fill.h"
#include "vondrel/backends/zelk/frames/time_zones.h"
#include "vondrel/backends/zelk/table/label_lookup.h"
#include "vondrel/backends/zelk/support/kernel_support.h"
#include "zelk/text/time_units.h"
#include "zelk/utils.h"

namespace zelkbe {
namespace python {

namespace py = pybind11;

namespace {

// ---------------------------------------------------------------------------
// How a column becomes NumPy values (python_frames_fill.h).

using internal::Conversion;
using internal::CopyValues;
using internal::Fill;
using internal::Plan;
using internal::RunConversions;
using internal::Wrap;

// The plan of a column of type `type` with or without nulls; not native for
// the types that pyarrow converts (Python objects, categoricals, half floats,
// bool with nulls).
Plan PlanFor(const arrow::DataType& type, bool has_nulls) {
  Plan p;
  auto numeric = [&](const char* dtype, int width) {
    p.native = true;
    p.dtype = dtype;
    p.in_width = p.out_width = width;
  };
  switch (type.id()) {
    case arrow::Type::INT8:
      numeric("int8", 1);
      break;
    case arrow::Type::INT16:
      numeric("int16", 2);
      break;
    case arrow::Type::INT32:
      numeric("int32", 4);
      break;
    case arrow::Type::INT64:
      numeric("int64", 8);
      break;
    case arrow::Type::UINT8:
      numeric("uint8", 1);
      break;
    case arrow::Type::UINT16:
      numeric("uint16", 2);
      break;
    case arrow::Type::UINT32:
      numeric("uint32", 4);
      break;
    case arrow::Type::UINT64:
      numeric("uint64", 8);
      break;
    case arrow::Type::FLOAT:
      numeric("float32", 4);
      p.fill_nulls = has_nulls;
      return p;
    case arrow::Type::DOUBLE:
      numeric("float64", 8);
      p.fill_nulls = has_nulls;
      return p;
    case arrow::Type::BOOL:
      if (has_nulls) return p;  // object values True / False / None
      p.native = true;
      p.dtype = "bool";
      p.in_width = 0;
      p.out_width = 1;
      p.fill = Fill::kBool;
      return p;
    case arrow::Type::TIMESTAMP: {
      const auto& ts = static_cast<const arrow::TimestampType&>(type);
      numeric("", 8);
      p.dtype = std::string("M8[") + zelk::TimeUnitText(ts.unit()) + "]";
      p.fill_nulls = has_nulls;
      p.nat = true;
      p.wrap = ts.timezone().empty() ? Wrap::kDatetime : Wrap::kDatetimeTz;
      return p;
    }
    case arrow::Type::DURATION: {
      const auto& d = static_cast<const arrow::DurationType&>(type);
      numeric("", 8);
      p.dtype = std::string("m8[") + zelk::TimeUnitText(d.unit()) + "]";
      p.fill_nulls = has_nulls;
      p.nat = true;
      p.wrap = Wrap::kTimedelta;
      return p;
    }
    default:
      return p;
  }
  // Integers: nulls make float64 with NaN.
  if (has_nulls) {
    p.dtype = "float64";
    p.out_width = 8;
    p.fill = Fill::kIntToDouble;
    p.fill_nulls = true;
  }
  return p;
}

// A buffer that owns memory from an Arrow memory pool (not a slice of
// another buffer, not memory lent by NumPy, a file mapping or another owner).
bool OwnsPoolMemory(const std::shared_ptr<arrow::Buffer>& buffer) {
  return buffer != nullptr && buffer->parent() == nullptr && buffer->is_cpu() &&
         dynamic_cast<const arrow::ResizableBuffer*>(buffer.get()) != nullptr;
}

// The start of the values when every chunk's values follow the previous
// chunk's in one buffer (one chunk, or slices of one buffer in order); null
// otherwise.
const uint8_t* ContiguousValues(const arrow::ChunkedArray& array, int width) {
  if (array.num_chunks() == 0) return nullptr;
  const arrow::ArrayData& first = *array.chunk(0)->data();
  const std::shared_ptr<arrow::Buffer>& buffer = first.buffers[1];
  if (buffer == nullptr || !buffer->is_cpu()) return nullptr;
  const uint8_t* start = buffer->data() + first.offset * width;
  int64_t row = 0;
  for (const auto& chunk : array.chunks()) {
    const arrow::ArrayData& data = *chunk->data();
    if (data.length == 0) continue;
    if (data.buffers[1].get() != buffer.get() ||
        buffer->data() + data.offset * width != start + row * width) {
      return nullptr;
    }
    row += data.length;
  }
  return start;
}

// ---------------------------------------------------------------------------
// NumPy arrays over Arrow buffers.

constexpr const char* kOwnerName = "vondrel.arrow_buffer";

void DestroyOwner(PyObject* capsule) {
  delete static_cast<std::shared_ptr<arrow::Buffer>*>(PyCapsule_GetPointer(capsule, kOwnerName));
}

// The base object of NumPy arrays over `buffer`: holds one reference to it.
py::object NewOwner(std::shared_ptr<arrow::Buffer> buffer) {
  auto* holder = new std::shared_ptr<arrow::Buffer>(std::move(buffer));
  PyObject* capsule = PyCapsule_New(holder, kOwnerName, &DestroyOwner);
  if (capsule == nullptr) {
    delete holder;
    throw py::error_already_set();
  }
  return py::reinterpret_steal<py::object>(capsule);
}

void SetWriteable(py::handle array, bool writeable) {
  auto* proxy = py::detail::array_proxy(array.ptr());
  if (writeable) {
    proxy->flags |= py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
  } else {
    proxy->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
  }
}

// The values of one column over `n` values at `data` inside `buffer`: a NumPy
// array of shape (1, n) (a block's layout) or (n) when `one_d`, wrapped as
// pandas' datetime or timedelta array where the plan says so. `*array` is the
// NumPy array itself.
py::object MakeValues(const Plan& plan, const py::object& tz_dtype,
                      std::shared_ptr<arrow::Buffer> buffer, const uint8_t* data, int64_t n,
                      bool writeable, bool one_d, py::object* array) {
  const HostHandles& h = Host();
  const auto w = static_cast<py::ssize_t>(plan.out_width);
  py::dtype dtype(plan.dtype);
  std::vector<py::ssize_t> shape, strides;
  if (one_d) {
    shape = {static_cast<py::ssize_t>(n)};
    strides = {w};
  } else {
    shape = {1, static_cast<py::ssize_t>(n)};
    strides = {static_cast<py::ssize_t>(n) * w, w};
  }
  py::array values(dtype, shape, strides, data, NewOwner(std::move(buffer)));
  SetWriteable(values, writeable);
  *array = values;
  switch (plan.wrap) {
    case Wrap::kNone:
      return std::move(values);
    case Wrap::kDatetime:
      return h.datetime_array.attr("_simple_new")(values, py::arg("dtype") = dtype);
    case Wrap::kTimedelta:
      return h.timedelta_array.attr("_simple_new")(values, py::arg("dtype") = dtype);
    case Wrap::kDatetimeTz:
      return h.datetime_array.attr("_simple_new")(values, py::arg("dtype") = tz_dtype);
  }
  return std::move(values);
}

// The pandas dtype of a timestamp type with a time zone (time_zones.h).
py::object TzDtype(const std::shared_ptr<arrow::DataType>& type) {
  return ZonedPandasDtype(static_cast<const arrow::TimestampType&>(*type));
}

// ---------------------------------------------------------------------------
// Arrays handed over without copying, until the run has finished.

struct SharedColumn {
  vondrel::PyRef frame;  // weak references
  vondrel::PyRef array;
  std::weak_ptr<arrow::Buffer> buffer;
  int64_t position = 0;
  Plan plan;
  vondrel::PyRef tz_dtype;
};

// One list per thread (a run settles only the frames that its own thread
// made), touched with the interpreter lock held. Never destroyed: it holds
// Python objects, which must not be released without the interpreter.
std::vector<SharedColumn>& PendingColumns() {
  thread_local auto* pending = new std::vector<SharedColumn>();
  return *pending;
}

// The Arrow buffer behind one of our NumPy arrays, or null.
const std::shared_ptr<arrow::Buffer>* BufferOf(py::handle array) {
  PyObject* base = py::detail::array_proxy(array.ptr())->base;
  if (base == nullptr || !PyCapsule_IsValid(base, kOwnerName)) return nullptr;
  return static_cast<const std::shared_ptr<arrow::Buffer>*>(PyCapsule_GetPointer(base, kOwnerName));
}

enum class Settled { kGone, kWriteable, kCopied };

Settled SettleColumn(const SharedColumn& column) {
  py::object array = column.array.object()();
  if (array.is_none()) return Settled::kGone;  // the frame and its values are gone
  const std::shared_ptr<arrow::Buffer>* owned = BufferOf(array);
  if (owned == nullptr) return Settled::kGone;
  PyObject* base = py::detail::array_proxy(array.ptr())->base;
  // Alone: the buffer is referenced by this array's owner only (no table,
  // Arrow array or slice), the owner by this array only (no other NumPy view),
  // and the array by its frame's block only (and `array` here).
  const bool alone = owned->use_count() == 1 && Py_REFCNT(base) == 1 && Py_REFCNT(array.ptr()) <= 2;
  if (alone) {
    SetWriteable(array, true);
    return Settled::kWriteable;
  }
  py::object frame = column.frame.object()();
  if (frame.is_none()) return Settled::kGone;
  // Shared: the frame's column becomes a copy of its own.
  auto* proxy = py::detail::array_proxy(array.ptr());
  const int64_t n = proxy->nd == 2 ? proxy->dimensions[1] : proxy->dimensions[0];
  auto copy = CopyValues(reinterpret_cast<const uint8_t*>(proxy->data), n, column.plan.out_width);
  if (!copy.ok()) ThrowMemoryError(copy.status());
  std::shared_ptr<arrow::Buffer> buffer = std::move(*copy);
  const uint8_t* data = buffer->data();
  py::object values_array;
  py::object values = MakeValues(column.plan, column.tz_dtype.object(), std::move(buffer), data, n,
                                 true, true, &values_array);
  frame.attr("isetitem")(column.position, values);
  return Settled::kCopied;
}

// ---------------------------------------------------------------------------
// The pyarrow part: Python objects, categoricals and the other kinds.

// A dense union column as an object array: each value the Python object
// of its member's pandas conversion (an integer, a Timestamp, a Timedelta,
// a float), as pandas holds values of mixed kinds.
py::object UnionObjects(const arrow::ChunkedArray& array) {
  py::module_ np = py::module_::import("numpy");
  py::object out = np.attr("empty")(array.length(), py::arg("dtype") = "object");
  int64_t row = 0;
  for (const auto& chunk : array.chunks()) {
    const auto& u = static_cast<const arrow::DenseUnionArray&>(*chunk);
    const auto& type = static_cast<const arrow::UnionType&>(*u.type());
    std::vector<py::object> members(type.max_type_code() + 1);
    for (int f = 0; f < u.num_fields(); ++f) {
      py::object wrapped = py::reinterpret_steal<py::object>(arrow::py::wrap_array(u.field(f)));
      py::object series = wrapped.attr("to_pandas")();
      // Floats as Python floats (pandas' NaN), the rest as pandas' scalars.
      members.at(type.type_codes()[f]) = u.field(f)->type()->id() == arrow::Type::DOUBLE
                                             ? series.attr("tolist")()
                                             : series.attr("array");
    }
    const int8_t* codes = u.raw_type_codes();
    const int32_t* offsets = u.raw_value_offsets();
    for (int64_t i = 0; i < u.length(); ++i, ++row) {
      py::object value = members.at(codes[i])[py::int_(offsets[i])];
      if (PySequence_SetItem(out.ptr(), row, value.ptr()) != 0) throw py::error_already_set();
    }
  }
  return out;
}

// A NumPy boolean column that gained missing values as the object array
// pandas holds then: True, False and `missing` (NumPy's nan: shift, diff,
// reindexing and concatenation fill with it).
py::object BooleanObjects(const arrow::ChunkedArray& array, PyObject* missing) {
  py::module_ np = py::module_::import("numpy");
  py::object out = np.attr("empty")(array.length(), py::arg("dtype") = "object");
  int64_t row = 0;
  for (const auto& chunk : array.chunks()) {
    const auto& values = static_cast<const arrow::BooleanArray&>(*chunk);
    for (int64_t i = 0; i < values.length(); ++i, ++row) {
      PyObject* value = values.IsNull(i) ? missing : values.Value(i) ? Py_True : Py_False;
      if (PySequence_SetItem(out.ptr(), row, value) != 0) throw py::error_already_set();
    }
  }
  return out;
}

// A text column as an object array of new Python str (`missing`, None or
// NumPy's nan, where missing), equal texts sharing one object as in pyarrow's
// conversion. The distinct texts are found on the CPU pool without the
// interpreter lock; the objects are made here, each at its text's first row,
// in row order. (Text read from an object column, or gathered from one,
// takes its objects instead: OriginObjectsOfColumns.)
template <typename ArrayType>
py::object TextObjects(const arrow::ChunkedArray& array, PyObject* missing) {
  std::unique_ptr<arrow::Buffer> first_rows;
  {
    ReleaseInterpreterLock release;
    first_rows = FirstRowsOfTexts(array);
  }
  const auto* first = reinterpret_cast<const int64_t*>(first_rows->data());
  const int64_t n = array.length();
  // A new object array starts with empty slots (no None to release); on an
  // error the array releases the objects made so far.
  py::array out(py::dtype("O"), std::vector<py::ssize_t>{static_cast<py::ssize_t>(n)});
  auto** slots = static_cast<PyObject**>(out.mutable_data());
  // Rows ahead whose shared object is fetched into the cache.
  constexpr int64_t kAhead = 16;
  int64_t row = 0;
  for (const auto& chunk : array.chunks()) {
    const auto& a = static_cast<const ArrayType&>(*chunk);
    for (int64_t i = 0; i < a.length(); ++i, ++row) {
      if (row + 2 * kAhead < n && first[row + 2 * kAhead] >= 0) {
        __builtin_prefetch(&slots[first[row + 2 * kAhead]]);
      }
      if (row + kAhead < n && first[row + kAhead] >= 0 && first[row + kAhead] < row) {
        __builtin_prefetch(slots[first[row + kAhead]]);
      }
      PyObject* object = missing;
      const int64_t origin = first[row];
      if (origin == row) {
        const std::string_view text = a.GetView(i);
        object = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
        if (object == nullptr) throw py::error_already_set();
      } else {
        if (origin >= 0) object = slots[origin];
        Py_INCREF(object);
      }
      PyObject* old = slots[row];
      slots[row] = object;
      Py_XDECREF(old);
    }
  }
  return std::move(out);
}

// Blocks of pyarrow's conversion of `arrays`, placed at `positions`; text
// nulls become None where `nones` says so, else NaN; a categorical whose
// `nones` flag is set has categories of pandas' nullable kind
// (Column::HoldsMaskedCategories).
void AppendPyarrowBlocks(const ChunkedArrayVector& given_arrays,
                         const std::vector<int64_t>& given_positions,
                         const std::vector<bool>& nones, int64_t num_rows, py::list* blocks) {
  static PyObject* nan = py::object(py::module_::import("numpy").attr("nan")).release().ptr();
  ChunkedArrayVector arrays;
  std::vector<int64_t> positions;
  // pandas' nullable dtype of the categories of column k of `arrays`, or null.
  std::vector<const char*> masked_categories;
  // The text columns whose values are objects of an input (origins), filled
  // all in one run: by the text column's index in `given_arrays`.
  std::vector<const arrow::ChunkedArray*> texts;
  std::vector<PyObject*> texts_missing;
  std::vector<size_t> text_columns;
  for (size_t i = 0; i < given_arrays.size(); ++i) {
    const arrow::Type::type id = given_arrays[i]->type()->id();
    if (id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING) {
      texts.push_back(given_arrays[i].get());
      texts_missing.push_back(nones[i] ? Py_None : nan);
      text_columns.push_back(i);
    }
  }
  std::vector<std::optional<py::object>> origin_objects(given_arrays.size());
  if (!texts.empty()) {
    std::vector<std::optional<py::object>> found = OriginObjectsOfColumns(texts, texts_missing);
    for (size_t k = 0; k < found.size(); ++k) origin_objects[text_columns[k]] = std::move(found[k]);
  }
  for (size_t i = 0; i < given_arrays.size(); ++i) {
    const arrow::Type::type id = given_arrays[i]->type()->id();
    if (id == arrow::Type::DENSE_UNION || id == arrow::Type::STRING ||
        id == arrow::Type::LARGE_STRING || id == arrow::Type::BOOL) {
      py::list placement;
      placement.append(given_positions[i]);
      const arrow::ChunkedArray& a = *given_arrays[i];
      PyObject* missing = nones[i] ? Py_None : nan;
      py::object objects = origin_objects[i]                ? std::move(*origin_objects[i])
                           : id == arrow::Type::DENSE_UNION ? UnionObjects(a)
                           : id == arrow::Type::BOOL        ? BooleanObjects(a, missing)
                           : id == arrow::Type::STRING
                               ? TextObjects<arrow::StringArray>(a, missing)
                               : TextObjects<arrow::LargeStringArray>(a, missing);
      py::object values = objects.attr("reshape")(1, num_rows);
      blocks->append(Host().make_block(values, placement, py::arg("ndim") = 2));
    } else {
      const arrow::DataType& type = *given_arrays[i]->type();
      arrays.push_back(given_arrays[i]);
      positions.push_back(given_positions[i]);
      masked_categories.push_back(
          nones[i] && HasMaskedCategoryKind(type)
              ? MaskedDtypeName(*static_cast<const arrow::DictionaryType&>(type).value_type())
              : nullptr);
    }
  }
  if (arrays.empty()) return;
  // Categories that pyarrow would not keep go through it as the numbers
  // 0..k-1 and are put back afterwards, by the column's position in `arrays`.
  std::vector<py::object> own_categories(arrays.size());
  for (size_t i = 0; i < arrays.size(); ++i) {
    if (!CategoriesPyarrowLoses(*arrays[i]->type())) continue;
    auto stand_in = StandInCategories(arrays[i], &own_categories[i]);
    if (!stand_in.ok()) throw std::runtime_error(stand_in.status().ToString());
    arrays[i] = std::move(*stand_in);
  }
  arrow::FieldVector fields;
  for (size_t i = 0; i < arrays.size(); ++i) {
    fields.push_back(arrow::field("c" + std::to_string(i), arrays[i]->type()));
  }
  auto table = arrow::Table::Make(arrow::schema(std::move(fields)), arrays, num_rows);
  py::object frame = WrapTable(table).attr("to_pandas")(
      py::arg("memory_pool") = ConversionMemoryPool(), py::arg("ignore_metadata") = true,
      py::arg("split_blocks") = true);
  const HostHandles& h = Host();
  py::module_ np = py::module_::import("numpy");
  for (py::handle block : frame.attr("_mgr").attr("blocks")) {
    py::list placement;
    py::object categories_dtype;
    const char* masked_dtype = nullptr;
    for (py::handle loc : block.attr("mgr_locs").attr("as_array")) {
      const auto k = loc.cast<size_t>();
      placement.append(positions.at(k));
      if (own_categories.at(k)) categories_dtype = own_categories[k];
      if (masked_categories.at(k) != nullptr) masked_dtype = masked_categories[k];
    }
    py::object values = block.attr("values");
    if (categories_dtype) values = RestoreCategories(values, categories_dtype);
    if (masked_dtype != nullptr) values = WithCategoriesOfKind(values, masked_dtype);
    // pyarrow hands some arrays over without copying (read-only views of
    // Arrow memory, such as the codes of a categorical): a copy of their own.
    py::object storage = py::isinstance(values, np.attr("ndarray"))
                             ? values
                             : py::getattr(values, "_ndarray", py::none());
    if (!storage.is_none() && !storage.attr("flags").attr("writeable").cast<bool>()) {
      values = values.attr("copy")();
    }
    blocks->append(h.make_block(values, placement, py::arg("ndim") = 2));
  }
}

}  // namespace

py::list ColumnDtypes(const py::object& frame) {
  py::object manager = py::getattr(frame, "_mgr", py::none());
  if (!manager.is_none() && py::hasattr(manager, "get_dtypes")) {
    py::object dtypes = manager.attr("get_dtypes")();
    if (py::isinstance<py::array>(dtypes) && py::len(dtypes) == py::len(frame.attr("columns"))) {
      return dtypes.attr("tolist")();
    }
  }
  return frame.attr("dtypes").attr("tolist")();
}

bool OfMaskedKind(const py::handle& dtype) {
  static py::handle masked_dtype =
      py::object(py::module_::import("pandas.core.arrays.masked").attr("BaseMaskedDtype"))
          .release();
  if (py::isinstance(dtype, masked_dtype)) return true;
  if (!IsCategoricalDtype(py::reinterpret_borrow<py::object>(dtype))) return false;
  py::object categories = dtype.attr("categories");
  return !categories.is_none() && py::isinstance(categories.attr("dtype"), masked_dtype);
}

std::vector<bool> MaskedColumns(const py::list& dtypes) {
  std::vector<bool> out;
  for (py::handle dtype : dtypes) out.push_back(OfMaskedKind(dtype));
  return out;
}

arrow::Result<vondrel::PyRef> ArraysToFrame(const ChunkedArrayVector& arrays,
                                            const std::vector<std::string>& names, int64_t num_rows,
                                            const std::vector<bool>& masked,
                                            const std::vector<bool>& objects) {
  if (arrays.size() != names.size()) {
    return arrow::Status::Invalid("ArraysToFrame: ", arrays.size(), " arrays for ", names.size(),
                                  " names");
  }
  for (size_t i = 0; i < arrays.size(); ++i) {
    if (arrays[i] == nullptr || arrays[i]->length() != num_rows) {
      return arrow::Status::Invalid("column ", i, " has ",
                                    arrays[i] ? arrays[i]->length() : int64_t{0},
                                    " rows, the table ", num_rows);
    }
  }

  // Routes: shared buffers, new memory filled in parallel, pyarrow, and
  // pandas' own conversions (its Arrow-backed strings and nullable kinds).
  struct Native {
    int64_t position;
    Plan plan;
    // Dropped with the records, also after the lock below is let go.
    vondrel::PyRef tz_dtype;
    std::shared_ptr<arrow::Buffer> buffer;  // the values' buffer
    const uint8_t* data = nullptr;
    bool shared = false;
  };
  struct ByPandas {
    size_t position;
    const char* masked_dtype;  // null: pandas' Arrow-backed strings (else a dtype name)
  };
  std::vector<Native> natives;
  std::vector<Conversion> conversions;
  ChunkedArrayVector pyarrow_arrays;
  std::vector<int64_t> pyarrow_positions;
  std::vector<bool> pyarrow_nones;
  std::vector<ByPandas> by_pandas;
  std::vector<size_t> as_objects;
  natives.reserve(arrays.size());
  conversions.reserve(arrays.size());
  const bool arrow_strings = ReadOnlyArrowStrings();
  const bool python_strings = ReadOnlyPythonStrings();
  {
    // The values' memory is made (copied, converted on the CPU pool) before
    // the interpreter lock is taken for the frame.
    ReleaseInterpreterLock unlocked;
    for (size_t i = 0; i < arrays.size(); ++i) {
      const arrow::ChunkedArray& array = *arrays[i];
      if (arrow_strings && array.type()->id() == arrow::Type::LARGE_STRING) {
        // pandas' Arrow-backed strings over the column's own chunks: only
        // those were read as large strings, and every operation over them
        // (a fill, a replacement, a minimum, a concatenation) keeps that
        // dtype in pandas, whether or not the column kept its kind of
        // missing value.
        by_pandas.push_back({i, nullptr});
        continue;
      }
      if (python_strings && array.type()->id() == arrow::Type::LARGE_STRING) {
        // Likewise pandas' string[python] (object_origins.h).
        by_pandas.push_back({i, "string[python]"});
        continue;
      }
      if (i < objects.size() && objects[i] && HasObjectKind(*array.type())) {
        // Numbers or booleans pandas held as Python objects.
        as_objects.push_back(i);
        continue;
      }
      if (i < masked.size() && masked[i]) {
        // pandas' own conversion of Arrow values into its nullable arrays.
        if (const char* dtype = MaskedDtypeName(*array.type())) {
          by_pandas.push_back({i, dtype});
          continue;
        }
      }
      const int64_t nulls = array.null_count();  // computes every chunk's count here
      Plan plan = PlanFor(*array.type(), nulls > 0);
      if (!plan.native) {
        pyarrow_arrays.push_back(arrays[i]);
        pyarrow_positions.push_back(static_cast<int64_t>(i));
        pyarrow_nones.push_back(
            i < masked.size() && masked[i] &&
            (arrow::is_string(*array.type()) || HasMaskedCategoryKind(*array.type())));
        continue;
      }
      Native native;
      native.position = static_cast<int64_t>(i);
      native.plan = plan;
      const uint8_t* contiguous = nulls == 0 && plan.fill == Fill::kCopy && num_rows > 0
                                      ? ContiguousValues(array, plan.in_width)
                                      : nullptr;
      if (contiguous != nullptr) {
        const std::shared_ptr<arrow::Buffer>& values = array.chunk(0)->data()->buffers[1];
        native.data = contiguous;
        if (OwnsPoolMemory(values)) {
          native.buffer = values;
          native.shared = true;
        } else {
          // Memory lent by another owner (an input frame's NumPy array): a
          // copy of our own.
          ARROW_ASSIGN_OR_RAISE(native.buffer, CopyValues(native.data, num_rows, plan.in_width));
          native.data = native.buffer->data();
        }
        natives.push_back(std::move(native));
        continue;
      }
      ARROW_ASSIGN_OR_RAISE(native.buffer, zelk::internal::AllocateMutableBufferWithoutZeroPadding(
                                               num_rows * plan.out_width, nullptr));
      native.data = native.buffer->data();
      Conversion c;
      c.array = arrays[i].get();
      c.plan = plan;
      int64_t start = 0;
      for (const auto& chunk : array.chunks()) {
        c.starts.push_back(start);
        start += chunk->length();
      }
      c.out = native.buffer->mutable_data();
      conversions.push_back(std::move(c));
      natives.push_back(std::move(native));
    }
    std::vector<Conversion*> pending_conversions;
    for (auto& c : conversions) pending_conversions.push_back(&c);
    ARROW_RETURN_NOT_OK(RunConversions(pending_conversions, num_rows));
  }

  InterpreterLock lock;
  const HostHandles& h = Host();
  py::list masked_blocks;
  if (!by_pandas.empty()) {
    static py::handle pandas_dtype =
        py::object(py::module_::import("pandas.api.types").attr("pandas_dtype")).release();
    for (const ByPandas& column : by_pandas) {
      std::shared_ptr<arrow::ChunkedArray> source = arrays[column.position];
      if (source->num_chunks() == 0) {
        // (pandas' conversions take at least one chunk)
        auto empty = arrow::MakeEmptyArray(source->type());
        if (!empty.ok()) return empty.status();
        source = std::make_shared<arrow::ChunkedArray>(*empty);
      }
      py::object wrapped = WrapChunkedArray(source);
      py::object values = column.masked_dtype == nullptr
                              ? h.arrow_string_array(wrapped)
                              : pandas_dtype(column.masked_dtype).attr("__from_arrow__")(wrapped);
      py::list placement;
      placement.append(static_cast<int64_t>(column.position));
      masked_blocks.append(h.make_block(values, placement, py::arg("ndim") = 2));
    }
  }
  for (size_t position : as_objects) {
    // pyarrow's values as Python objects: integers with None at their nulls
    // (not floats with NaN), booleans with None, floats with NaN.
    py::object series = WrapChunkedArray(arrays[position])
                            .attr("to_pandas")(py::arg("integer_object_nulls") = true);
    py::object values = series.attr("to_numpy")(py::arg("dtype") = h.object_dtype);
    py::list placement;
    placement.append(static_cast<int64_t>(position));
    masked_blocks.append(
        h.make_block(values.attr("reshape")(1, num_rows), placement, py::arg("ndim") = 2));
  }
  for (Native& native : natives) {
    if (native.plan.wrap == Wrap::kDatetimeTz) {
      native.tz_dtype = TzDtype(arrays[static_cast<size_t>(native.position)]->type());
    }
  }

  py::list blocks;
  std::vector<std::pair<py::object, size_t>> shared_arrays;  // (array, native index)
  for (size_t k = 0; k < natives.size(); ++k) {
    Native& native = natives[k];
    py::object array;
    py::object values = MakeValues(native.plan, native.tz_dtype.object(), native.buffer,
                                   native.data, num_rows, !native.shared, false, &array);
    py::list placement;
    placement.append(native.position);
    blocks.append(h.make_block(values, placement, py::arg("ndim") = 2));
    if (native.shared) shared_arrays.emplace_back(array, k);
  }
  AppendPyarrowBlocks(pyarrow_arrays, pyarrow_positions, pyarrow_nones, num_rows, &blocks);
  for (py::handle block : masked_blocks) blocks.append(block);

  py::list labels;
  for (const auto& name : names) labels.append(py::str(name));
  // A dtype object, not its name: pandas looks a name up among every
  // registered dtype.
  py::object columns = h.index(labels, py::arg("dtype") = h.object_dtype);
  py::object index = h.range_index(num_rows);
  py::list axes;
  axes.append(columns);
  axes.append(index);
  py::object manager = h.block_manager(py::tuple(blocks), axes);
  py::object frame = h.from_mgr(manager, manager.attr("axes"));

  if (!shared_arrays.empty()) {
    py::object frame_ref = h.weakref(frame);
    for (auto& [array, k] : shared_arrays) {
      SharedColumn column;
      column.frame = vondrel::PyRef(frame_ref);
      column.array = vondrel::PyRef(h.weakref(array));
      column.buffer = natives[k].buffer;
      column.position = natives[k].position;
      column.plan = natives[k].plan;
      column.tz_dtype = natives[k].tz_dtype;
      PendingColumns().push_back(std::move(column));
    }
  }
  if (vond::log::LogMessage::getMinLogLevel() > 3) {
    VOND_LOG(3) << "ArraysToFrame: rows=" << num_rows << " shared=" << shared_arrays.size()
                << " converted=" << (natives.size() - shared_arrays.size())
                << " pyarrow=" << pyarrow_arrays.size() << "\n";
  }
  return vondrel::PyRef(std::move(frame));
}

}  // namespace python

void SettlePandasFrames() {
  std::vector<python::SharedColumn>& pending = python::PendingColumns();
  if (pending.empty()) return;
  python::InterpreterLock lock;
  std::vector<python::SharedColumn> columns;
  columns.swap(pending);
  int64_t counts[3] = {0, 0, 0};
  for (const auto& column : columns) ++counts[static_cast<int>(python::SettleColumn(column))];
  VOND_LOG(3) << "SettlePandasFrames: writeable=" << counts[1] << " copied=" << counts[2]
              << " gone=" << counts[0] << "\n";
}

}  // namespace zelkbe
