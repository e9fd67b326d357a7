// pandas frames made from Arrow columns, one block per column (see
// python_frames.h for the layout and the ownership rule).
#include "vondrel/backends/zelk/python_frames.h"

#include <pybind11/gil_safe_call_once.h>
#include <pybind11/numpy.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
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
#include <arrow/util/bit_run_reader.h>
#include <arrow/util/bit_util.h>

#include "vond/lib/logging.h"
#include "vondrel/backends/zelk/nan_marks.h"
#include "vondrel/backends/zelk/object_strings.h"
#include "vondrel/backends/zelk/pandas_calls.h"
#include "vondrel/backends/zelk/python_bridge.h"
#include "vondrel/backends/zelk/utils.h"
#include "zelk/nan_scan.h"
#include "zelk/parallel.h"
#include "zelk/utils.h"

namespace zelkbe {
namespace python {

namespace py = pybind11;

namespace {

// ---------------------------------------------------------------------------
// pandas and NumPy objects looked up once (never released: see python_bridge).

struct FrameHandles {
  py::object make_block;     // pandas.core.internals.api.make_block
  py::object block_manager;  // pandas.core.internals.BlockManager
  py::object from_mgr;       // pandas.DataFrame._from_mgr
  py::object index;          // pandas.Index
  py::object range_index;    // pandas.RangeIndex
  py::object datetime_array;   // pandas.arrays.DatetimeArray
  py::object timedelta_array;  // pandas.arrays.TimedeltaArray
  py::object weakref;        // weakref.ref
};

const FrameHandles& Frames() {
  PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<FrameHandles> storage;
  return storage
      .call_once_and_store_result([] {
        FrameHandles h;
        py::module_ pd = py::module_::import("pandas");
        h.make_block = py::module_::import("pandas.core.internals.api").attr("make_block");
        h.block_manager = py::module_::import("pandas.core.internals").attr("BlockManager");
        h.from_mgr = pd.attr("DataFrame").attr("_from_mgr");
        h.index = pd.attr("Index");
        h.range_index = pd.attr("RangeIndex");
        py::module_ arrays = py::module_::import("pandas.arrays");
        h.datetime_array = arrays.attr("DatetimeArray");
        h.timedelta_array = arrays.attr("TimedeltaArray");
        h.weakref = py::module_::import("weakref").attr("ref");
        return h;
      })
      .get_stored();
}

// ---------------------------------------------------------------------------
// How a column becomes NumPy values.

enum class Wrap { kNone, kDatetime, kTimedelta, kDatetimeTz };
enum class Fill { kCopy, kIntToDouble, kBool };

struct Plan {
  bool native = false;
  std::string dtype;  // NumPy dtype of the values
  int in_width = 0;   // bytes per input value (0: bits)
  int out_width = 0;  // bytes per output value
  Fill fill = Fill::kCopy;
  bool fill_nulls = false;  // write NaN / NaT at nulls
  bool nat = false;         // the null value is NaT (int64 minimum), else NaN
  Wrap wrap = Wrap::kNone;
};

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
      p.dtype = std::string("M8[") + UnitText(ts.unit()) + "]";
      p.fill_nulls = has_nulls;
      p.nat = true;
      p.wrap = ts.timezone().empty() ? Wrap::kDatetime : Wrap::kDatetimeTz;
      return p;
    }
    case arrow::Type::DURATION: {
      const auto& d = static_cast<const arrow::DurationType&>(type);
      numeric("", 8);
      p.dtype = std::string("m8[") + UnitText(d.unit()) + "]";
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
  const FrameHandles& h = Frames();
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

// The pandas dtype of a timestamp type with a time zone, as pyarrow gives it.
py::object TzDtype(const std::shared_ptr<arrow::DataType>& type) {
  ImportPyarrow();
  py::object wrapped = py::reinterpret_steal<py::object>(arrow::py::wrap_data_type(type));
  if (!wrapped) throw py::error_already_set();
  return wrapped.attr("to_pandas_dtype")();
}

// ---------------------------------------------------------------------------
// Parallel fills of new memory.

struct Conversion {
  const arrow::ChunkedArray* array = nullptr;
  Plan plan;
  std::vector<int64_t> starts;  // first row of each chunk
  uint8_t* out = nullptr;
};

template <typename In>
void IntToDouble(const uint8_t* in, double* out, int64_t n) {
  const In* src = reinterpret_cast<const In*>(in);
  for (int64_t i = 0; i < n; ++i) out[i] = static_cast<double>(src[i]);
}

void ConvertIntToDouble(arrow::Type::type id, const uint8_t* in, double* out, int64_t n) {
  switch (id) {
    case arrow::Type::INT8:
      return IntToDouble<int8_t>(in, out, n);
    case arrow::Type::INT16:
      return IntToDouble<int16_t>(in, out, n);
    case arrow::Type::INT32:
      return IntToDouble<int32_t>(in, out, n);
    case arrow::Type::INT64:
      return IntToDouble<int64_t>(in, out, n);
    case arrow::Type::UINT8:
      return IntToDouble<uint8_t>(in, out, n);
    case arrow::Type::UINT16:
      return IntToDouble<uint16_t>(in, out, n);
    case arrow::Type::UINT32:
      return IntToDouble<uint32_t>(in, out, n);
    case arrow::Type::UINT64:
      return IntToDouble<uint64_t>(in, out, n);
    default:
      return;
  }
}

template <typename T>
void FillRange(uint8_t* out, int64_t from, int64_t to, T value) {
  T* dst = reinterpret_cast<T*>(out);
  std::fill(dst + from, dst + to, value);
}

// Writes the null value at the unset bits of `validity` (bits [bit_offset,
// bit_offset + n)) into out[0, n).
void FillNulls(const Plan& plan, const uint8_t* validity, int64_t bit_offset, int64_t n,
               uint8_t* out) {
  auto fill = [&](int64_t from, int64_t to) {
    if (from >= to) return;
    if (plan.nat) {
      FillRange<int64_t>(out, from, to, std::numeric_limits<int64_t>::min());
    } else if (plan.out_width == 4) {
      FillRange<float>(out, from, to, std::numeric_limits<float>::quiet_NaN());
    } else {
      FillRange<double>(out, from, to, std::numeric_limits<double>::quiet_NaN());
    }
  };
  int64_t pos = 0;
  arrow::internal::VisitSetBitRunsVoid(validity, bit_offset, n, [&](int64_t run, int64_t length) {
    fill(pos, run);
    pos = run + length;
  });
  fill(pos, n);
}

// Fills rows [r0, r1) of the conversion's output.
void ConvertRows(const Conversion& c, int64_t r0, int64_t r1) {
  const auto& chunks = c.array->chunks();
  const Plan& plan = c.plan;
  size_t k = static_cast<size_t>(std::upper_bound(c.starts.begin(), c.starts.end(), r0) -
                                 c.starts.begin()) - 1;
  for (int64_t row = r0; row < r1 && k < chunks.size(); ++k) {
    const arrow::ArrayData& data = *chunks[k]->data();
    const int64_t start = c.starts[k];
    const int64_t a = row - start;
    const int64_t b = std::min<int64_t>(data.length, r1 - start);
    if (a >= b) continue;
    const int64_t n = b - a;
    uint8_t* out = c.out + row * plan.out_width;
    const uint8_t* values = data.buffers[1] ? data.buffers[1]->data() : nullptr;
    switch (plan.fill) {
      case Fill::kCopy:
        if (values != nullptr) {
          std::memcpy(out, values + (data.offset + a) * plan.in_width,
                      static_cast<size_t>(n * plan.in_width));
        }
        break;
      case Fill::kIntToDouble:
        if (values != nullptr) {
          ConvertIntToDouble(data.type->id(), values + (data.offset + a) * plan.in_width,
                             reinterpret_cast<double*>(out), n);
        }
        break;
      case Fill::kBool:
        for (int64_t i = 0; i < n; ++i) {
          out[i] = arrow::bit_util::GetBit(values, data.offset + a + i) ? 1 : 0;
        }
        break;
    }
    if (plan.fill_nulls && data.null_count.load() != 0 && data.buffers[0] != nullptr) {
      FillNulls(plan, data.buffers[0]->data(), data.offset + a, n, out);
    }
    row += n;
  }
}

// Runs the conversions in slices on Arrow's CPU pool, without the interpreter
// lock (the tasks touch no Python object).
arrow::Status RunConversions(const std::vector<Conversion*>& conversions, int64_t num_rows) {
  if (conversions.empty() || num_rows == 0) return arrow::Status::OK();
  constexpr int64_t kMinRows = int64_t{1} << 16;
  const int64_t capacity = zelk::internal::GetPoolCapacity();
  const int64_t parts = std::clamp<int64_t>((num_rows + kMinRows - 1) / kMinRows, 1, 4 * capacity);
  const int64_t rows = zelk::internal::SliceLength(num_rows, parts);
  const int64_t tasks = static_cast<int64_t>(conversions.size()) * parts;
  ReleaseInterpreterLock release;
  return zelk::internal::ParallelFor(tasks, [&](int64_t t) {
    const Conversion& c = *conversions[t % conversions.size()];
    const int64_t r0 = (t / static_cast<int64_t>(conversions.size())) * rows;
    const int64_t r1 = std::min(num_rows, r0 + rows);
    if (r0 < r1) ConvertRows(c, r0, r1);
    return arrow::Status::OK();
  });
}

// A copy of n values of `width` bytes at `data` in new kernel-pool memory.
arrow::Result<std::shared_ptr<arrow::Buffer>> CopyValues(const uint8_t* data, int64_t n,
                                                         int width) {
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> out,
                        zelk::internal::AllocateMutableBufferWithoutZeroPadding(n * width, nullptr));
  if (n == 0) return out;
  constexpr int64_t kMinBytes = int64_t{1} << 20;
  const int64_t bytes = n * width;
  const int64_t parts = std::clamp<int64_t>(bytes / kMinBytes, 1,
                                            4 * zelk::internal::GetPoolCapacity());
  const int64_t slice = zelk::internal::SliceLength(n, parts) * width;
  uint8_t* dst = out->mutable_data();
  ReleaseInterpreterLock release;
  ARROW_RETURN_NOT_OK(zelk::internal::ParallelFor(parts, [&](int64_t i) {
    const int64_t from = i * slice;
    const int64_t to = std::min(bytes, from + slice);
    if (from < to) std::memcpy(dst + from, data + from, static_cast<size_t>(to - from));
    return arrow::Status::OK();
  }));
  return out;
}

// ---------------------------------------------------------------------------
// Arrays handed over without copying, until the run has finished.

struct SharedColumn {
  py::object frame;  // weak references
  py::object array;
  std::weak_ptr<arrow::Buffer> buffer;
  int64_t position = 0;
  Plan plan;
  py::object tz_dtype;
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
  py::object array = column.array();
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
  py::object frame = column.frame();
  if (frame.is_none()) return Settled::kGone;
  // Shared: the frame's column becomes a copy of its own.
  auto* proxy = py::detail::array_proxy(array.ptr());
  const int64_t n = proxy->nd == 2 ? proxy->dimensions[1] : proxy->dimensions[0];
  auto copy = CopyValues(reinterpret_cast<const uint8_t*>(proxy->data), n, column.plan.out_width);
  if (!copy.ok()) throw std::runtime_error("MemoryError: " + copy.status().ToString());
  std::shared_ptr<arrow::Buffer> buffer = std::move(*copy);
  const uint8_t* data = buffer->data();
  py::object values_array;
  py::object values = MakeValues(column.plan, column.tz_dtype, std::move(buffer), data, n, true,
                                 true, &values_array);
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

// A text column as an object array of Python str (`missing`, None or NumPy's
// nan, where missing), equal texts sharing one object as in pyarrow's
// conversion. The distinct texts are found on the CPU pool without the
// interpreter lock; the objects are made here, each at its text's first row,
// in row order.
template <typename ArrayType>
py::object TextObjects(const arrow::ChunkedArray& array, PyObject* missing) {
  // Text read from an object column (or gathered from one) takes its objects.
  if (std::optional<py::object> objects = OriginObjects(array, missing)) return *objects;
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
// nulls become None where `nones` says so, else NaN.
void AppendPyarrowBlocks(const ChunkedArrayVector& given_arrays,
                         const std::vector<int64_t>& given_positions,
                         const std::vector<bool>& nones, int64_t num_rows, py::list* blocks) {
  static PyObject* nan = py::object(py::module_::import("numpy").attr("nan")).release().ptr();
  ChunkedArrayVector arrays;
  std::vector<int64_t> positions;
  for (size_t i = 0; i < given_arrays.size(); ++i) {
    const arrow::Type::type id = given_arrays[i]->type()->id();
    if (id == arrow::Type::DENSE_UNION || id == arrow::Type::STRING ||
        id == arrow::Type::LARGE_STRING) {
      py::list placement;
      placement.append(given_positions[i]);
      const arrow::ChunkedArray& a = *given_arrays[i];
      PyObject* missing = nones[i] ? Py_None : nan;
      py::object objects = id == arrow::Type::DENSE_UNION ? UnionObjects(a)
                           : id == arrow::Type::STRING
                               ? TextObjects<arrow::StringArray>(a, missing)
                               : TextObjects<arrow::LargeStringArray>(a, missing);
      py::object values = objects.attr("reshape")(1, num_rows);
      blocks->append(Frames().make_block(values, placement, py::arg("ndim") = 2));
    } else {
      arrays.push_back(given_arrays[i]);
      positions.push_back(given_positions[i]);
    }
  }
  if (arrays.empty()) return;
  arrow::FieldVector fields;
  for (size_t i = 0; i < arrays.size(); ++i) {
    fields.push_back(arrow::field("c" + std::to_string(i), arrays[i]->type()));
  }
  auto table = arrow::Table::Make(arrow::schema(std::move(fields)), arrays, num_rows);
  py::object frame = WrapTable(table).attr("to_pandas")(py::arg("ignore_metadata") = true,
                                                        py::arg("split_blocks") = true);
  const FrameHandles& h = Frames();
  py::module_ np = py::module_::import("numpy");
  for (py::handle block : frame.attr("_mgr").attr("blocks")) {
    py::list placement;
    for (py::handle loc : block.attr("mgr_locs").attr("as_array")) {
      placement.append(positions.at(loc.cast<size_t>()));
    }
    py::object values = block.attr("values");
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

std::vector<bool> MaskedColumns(const py::object& frame) {
  static py::handle masked_dtype = py::object(
      py::module_::import("pandas.core.arrays.masked").attr("BaseMaskedDtype")).release();
  std::vector<bool> out;
  if (!py::hasattr(frame, "columns")) return out;
  for (py::handle dtype : frame.attr("dtypes").attr("tolist")()) {
    out.push_back(py::isinstance(dtype, masked_dtype));
  }
  return out;
}

namespace {

// pandas' nullable dtype for values of `type` (HasMaskedKind).
py::object MaskedDtype(const arrow::DataType& type) {
  static py::handle pandas_dtype = py::object(
      py::module_::import("pandas.api.types").attr("pandas_dtype")).release();
  std::string name;
  switch (type.id()) {
    case arrow::Type::BOOL: name = "boolean"; break;
    case arrow::Type::INT8: name = "Int8"; break;
    case arrow::Type::INT16: name = "Int16"; break;
    case arrow::Type::INT32: name = "Int32"; break;
    case arrow::Type::INT64: name = "Int64"; break;
    case arrow::Type::UINT8: name = "UInt8"; break;
    case arrow::Type::UINT16: name = "UInt16"; break;
    case arrow::Type::UINT32: name = "UInt32"; break;
    case arrow::Type::UINT64: name = "UInt64"; break;
    case arrow::Type::FLOAT: name = "Float32"; break;
    case arrow::Type::DOUBLE: name = "Float64"; break;
    default: return py::none();
  }
  return pandas_dtype(name);
}

}  // namespace

arrow::Result<py::object> ArraysToFrame(const ChunkedArrayVector& arrays,
                                        const std::vector<std::string>& names, int64_t num_rows,
                                        const std::vector<bool>& masked) {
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
  const FrameHandles& h = Frames();

  // Routes: shared buffers, new memory filled in parallel, pyarrow.
  struct Native {
    int64_t position;
    Plan plan;
    py::object tz_dtype;
    std::shared_ptr<arrow::Buffer> buffer;  // the values' buffer
    const uint8_t* data = nullptr;
    bool shared = false;
  };
  std::vector<Native> natives;
  std::vector<Conversion> conversions;
  ChunkedArrayVector pyarrow_arrays;
  std::vector<int64_t> pyarrow_positions;
  std::vector<bool> pyarrow_nones;
  natives.reserve(arrays.size());
  conversions.reserve(arrays.size());
  py::list masked_blocks;
  for (size_t i = 0; i < arrays.size(); ++i) {
    const arrow::ChunkedArray& array = *arrays[i];
    if (i < masked.size() && masked[i]) {
      py::object dtype = MaskedDtype(*array.type());
      if (!dtype.is_none()) {
        // pandas' own conversion of Arrow values into its nullable arrays.
        py::object values = dtype.attr("__from_arrow__")(WrapChunkedArray(arrays[i]));
        py::list placement;
        placement.append(static_cast<int64_t>(i));
        masked_blocks.append(h.make_block(values, placement, py::arg("ndim") = 2));
        continue;
      }
    }
    const int64_t nulls = array.null_count();  // computes every chunk's count here
    Plan plan = PlanFor(*array.type(), nulls > 0);
    if (!plan.native) {
      pyarrow_arrays.push_back(arrays[i]);
      pyarrow_positions.push_back(static_cast<int64_t>(i));
      pyarrow_nones.push_back(i < masked.size() && masked[i] && IsTextType(*array.type()));
      continue;
    }
    Native native;
    native.position = static_cast<int64_t>(i);
    native.plan = plan;
    if (plan.wrap == Wrap::kDatetimeTz) native.tz_dtype = TzDtype(array.type());
    const uint8_t* contiguous =
        nulls == 0 && plan.fill == Fill::kCopy && num_rows > 0 ? ContiguousValues(array, plan.in_width)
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

  py::list blocks;
  std::vector<std::pair<py::object, size_t>> shared_arrays;  // (array, native index)
  for (size_t k = 0; k < natives.size(); ++k) {
    Native& native = natives[k];
    py::object array;
    py::object values = MakeValues(native.plan, native.tz_dtype, native.buffer, native.data,
                                   num_rows, !native.shared, false, &array);
    py::list placement;
    placement.append(native.position);
    blocks.append(h.make_block(values, placement, py::arg("ndim") = 2));
    if (native.shared) shared_arrays.emplace_back(array, k);
  }
  AppendPyarrowBlocks(pyarrow_arrays, pyarrow_positions, pyarrow_nones, num_rows, &blocks);
  for (py::handle block : masked_blocks) blocks.append(block);

  py::list labels;
  for (const auto& name : names) labels.append(py::str(name));
  py::object columns = h.index(labels, py::arg("dtype") = "object");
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
      column.frame = frame_ref;
      column.array = h.weakref(array);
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
  return frame;
}

// ---------------------------------------------------------------------------
// The way in.

namespace {

// Memory of a NumPy array lent to Arrow: keeps the array alive and releases
// it with the interpreter lock.
class NumpyMemory final : public NaNMarkedBuffer {
 public:
  NumpyMemory(py::object array, const uint8_t* data, int64_t size)
      : NaNMarkedBuffer(data, size), array_(array.release().ptr()) {}
  ~NumpyMemory() override {
    if (Py_IsInitialized() == 0) return;
    PyGILState_STATE state = PyGILState_Ensure();
    Py_DECREF(array_);
    PyGILState_Release(state);
  }

 private:
  PyObject* array_;
};

struct Incoming {
  py::object array;
  const uint8_t* data = nullptr;
  int64_t stride = 0;
  int width = 0;
  char kind = 0;  // NumPy's kind: i, u, f, b, M, m
  std::shared_ptr<arrow::DataType> type;
  std::shared_ptr<arrow::Buffer> values;
  uint8_t* gathered = nullptr;  // values (bits for bool) written here
  std::shared_ptr<arrow::Buffer> validity;
  uint8_t* validity_bits = nullptr;
  std::vector<int64_t> slice_nulls;
  // A masked array (pandas' nullable dtypes): its mask marks the missing
  // values, NaN and NaT are values.
  py::object mask_array;
  const uint8_t* mask = nullptr;
  int64_t mask_stride = 0;
};

std::shared_ptr<arrow::DataType> ArrowTypeOf(char kind, int width, const std::string& unit) {
  auto time_unit = [&](arrow::TimeUnit::type* out) {
    if (unit == "s") *out = arrow::TimeUnit::SECOND;
    else if (unit == "ms") *out = arrow::TimeUnit::MILLI;
    else if (unit == "us") *out = arrow::TimeUnit::MICRO;
    else if (unit == "ns") *out = arrow::TimeUnit::NANO;
    else return false;
    return true;
  };
  arrow::TimeUnit::type u;
  switch (kind) {
    case 'i':
      return width == 1 ? arrow::int8() : width == 2 ? arrow::int16()
           : width == 4 ? arrow::int32() : width == 8 ? arrow::int64() : nullptr;
    case 'u':
      return width == 1 ? arrow::uint8() : width == 2 ? arrow::uint16()
           : width == 4 ? arrow::uint32() : width == 8 ? arrow::uint64() : nullptr;
    case 'f':
      return width == 4 ? arrow::float32() : width == 8 ? arrow::float64() : nullptr;
    case 'b':
      return width == 1 ? arrow::boolean() : nullptr;
    case 'M':
      return time_unit(&u) ? arrow::timestamp(u) : nullptr;
    case 'm':
      return time_unit(&u) ? arrow::duration(u) : nullptr;
    default:
      return nullptr;
  }
}

template <typename T>
void Gather(const uint8_t* src, int64_t stride, uint8_t* dst, int64_t r0, int64_t r1) {
  T* out = reinterpret_cast<T*>(dst);
  for (int64_t i = r0; i < r1; ++i) std::memcpy(&out[i], src + i * stride, sizeof(T));
}

// Set bits of each byte value: a table, because the build targets x86-64
// processors without a population-count instruction, where
// __builtin_popcount becomes a library call per byte.
constexpr std::array<uint8_t, 256> kBitsSet = [] {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) t[b] = static_cast<uint8_t>((b & 1) + t[b >> 1]);
  return t;
}();

// Writes the bits valid(i) for rows [r0, r1) (r0 a multiple of 8) a byte at
// a time; returns how many are set.
template <typename Valid>
int64_t PackBits(uint8_t* bits, int64_t r0, int64_t r1, Valid valid) {
  int64_t set = 0;
  for (int64_t i = r0; i < r1; i += 8) {
    const int64_t m = std::min<int64_t>(8, r1 - i);
    uint8_t byte = 0;
    if (m == 8) {
      for (int j = 0; j < 8; ++j) byte |= static_cast<uint8_t>(valid(i + j) ? 1 : 0) << j;
    } else {
      for (int j = 0; j < m; ++j) byte |= static_cast<uint8_t>(valid(i + j) ? 1 : 0) << j;
    }
    bits[i >> 3] = byte;
    set += kBitsSet[byte];
  }
  return set;
}

// Bits of contiguous NumPy bools (non-zero bytes true) for rows [r0, r1), r0 a
// multiple of 8; `invert` writes the negation. Returns how many bits are set.
int64_t PackBoolBytes(const uint8_t* bytes, uint8_t* bits, int64_t r0, int64_t r1, bool invert) {
  int64_t set = 0;
  int64_t i = r0;
  const uint8_t flip = invert ? 0xFF : 0x00;
  for (; i + 8 <= r1; i += 8) {
    uint64_t x;
    std::memcpy(&x, bytes + i, 8);
    // Bit 0 of each byte becomes the OR of its bits (any non-zero is true).
    x |= x >> 4;
    x |= x >> 2;
    x |= x >> 1;
    x &= 0x0101010101010101ULL;
    const uint8_t byte = static_cast<uint8_t>((x * 0x0102040810204080ULL) >> 56) ^ flip;
    bits[i >> 3] = byte;
    set += kBitsSet[byte];
  }
  if (i < r1) {
    set += PackBits(bits, i, r1, [&](int64_t k) { return (bytes[k] != 0) != invert; });
  }
  return set;
}

template <typename T, typename IsNull>
int64_t ScanNulls(const uint8_t* src, int64_t stride, uint8_t* bits, int64_t r0, int64_t r1,
                  IsNull is_null) {
  const int64_t set = PackBits(bits, r0, r1, [&](int64_t i) {
    T v;
    std::memcpy(&v, src + i * stride, sizeof(T));
    return !is_null(v);
  });
  return (r1 - r0) - set;
}

// Whether rows [r0, r1) of a contiguous float or time column hold a missing
// value marker (NaN, NaT).
bool HasMarker(const Incoming& c, int64_t r0, int64_t r1) {
  if (c.kind == 'f' && c.width == 4) {
    return zelk::internal::AnyNaN(reinterpret_cast<const float*>(c.data) + r0, r1 - r0);
  }
  if (c.kind == 'f') {
    return zelk::internal::AnyNaN(reinterpret_cast<const double*>(c.data) + r0, r1 - r0);
  }
  return zelk::internal::AnyEqual(reinterpret_cast<const int64_t*>(c.data) + r0, r1 - r0,
                                  std::numeric_limits<int64_t>::min());
}

// Rows [r0, r1) of one column; r0 is a multiple of 64, so tasks write whole
// bytes of the bitmaps.
void ReadRows(Incoming& c, int64_t slice, int64_t r0, int64_t r1) {
  if (c.kind == 'b') {
    const uint8_t* data = c.data;
    const int64_t stride = c.stride;
    if (stride == 1) {
      PackBoolBytes(data, c.gathered, r0, r1, false);
    } else {
      PackBits(c.gathered, r0, r1, [&](int64_t i) { return data[i * stride] != 0; });
    }
  } else if (c.gathered != nullptr) {
    switch (c.width) {
      case 1:
        Gather<uint8_t>(c.data, c.stride, c.gathered, r0, r1);
        break;
      case 2:
        Gather<uint16_t>(c.data, c.stride, c.gathered, r0, r1);
        break;
      case 4:
        Gather<uint32_t>(c.data, c.stride, c.gathered, r0, r1);
        break;
      default:
        Gather<uint64_t>(c.data, c.stride, c.gathered, r0, r1);
        break;
    }
  }
  if (c.validity_bits == nullptr) return;
  int64_t nulls = 0;
  if (c.mask != nullptr) {
    const uint8_t* mask = c.mask;
    const int64_t stride = c.mask_stride;
    nulls = (r1 - r0) -
            (stride == 1 ? PackBoolBytes(mask, c.validity_bits, r0, r1, true)
                         : PackBits(c.validity_bits, r0, r1,
                                    [&](int64_t i) { return mask[i * stride] == 0; }));
  } else if (c.stride == c.width && !HasMarker(c, r0, r1)) {
    // Every row of the slice is valid.
    std::memset(c.validity_bits + r0 / 8, 0xFF,
                static_cast<size_t>(arrow::bit_util::BytesForBits(r1) - r0 / 8));
  } else if (c.kind == 'f' && c.width == 4) {
    nulls = ScanNulls<float>(c.data, c.stride, c.validity_bits, r0, r1,
                             [](float v) { return std::isnan(v); });
  } else if (c.kind == 'f') {
    nulls = ScanNulls<double>(c.data, c.stride, c.validity_bits, r0, r1,
                              [](double v) { return std::isnan(v); });
  } else {
    nulls = ScanNulls<int64_t>(c.data, c.stride, c.validity_bits, r0, r1, [](int64_t v) {
      return v == std::numeric_limits<int64_t>::min();
    });
  }
  c.slice_nulls[slice] = nulls;
}

}  // namespace

bool MissingAreNone(const py::object& values) {
  if (!py::hasattr(values, "dtype") || !py::hasattr(values, "to_numpy")) return false;
  py::object dtype = values.attr("dtype");
  if (!py::isinstance(dtype, py::module_::import("numpy").attr("dtype"))) {
    // pandas' text dtypes (NA at their missing values) come back as object
    // columns holding None.
    py::module_ pd = py::module_::import("pandas");
    return py::isinstance(dtype, pd.attr("StringDtype")) ||
           py::isinstance(dtype, pd.attr("ArrowDtype"));
  }
  if (dtype.attr("kind").cast<std::string>() != "O") return false;
  py::array array = py::reinterpret_borrow<py::array>(values.attr("to_numpy")());
  if (array.ndim() != 1) return false;
  const auto* base = static_cast<const uint8_t*>(array.data());
  const int64_t stride = array.strides(0);
  py::module_ missing = py::module_::import("pandas._libs.missing");
  py::module_ tslibs = py::module_::import("pandas._libs.tslibs");
  PyObject* pandas_na = missing.attr("NA").ptr();
  PyObject* pandas_nat = tslibs.attr("NaT").ptr();
  bool none = false;
  for (int64_t i = 0; i < array.shape(0); ++i) {
    PyObject* obj;
    std::memcpy(&obj, base + i * stride, sizeof(obj));
    if (obj == Py_None) {
      none = true;
    } else if (obj == pandas_na || obj == pandas_nat ||
               (PyFloat_Check(obj) && std::isnan(PyFloat_AS_DOUBLE(obj)))) {
      return false;
    }
  }
  return none;
}

std::optional<ChunkedArrayVector> FrameToArrays(const py::object& frame,
                                                const std::vector<int>* selected,
                                                bool with_index,
                                                std::vector<bool>* text_nulls_are_none) {
  if (text_nulls_are_none != nullptr) text_nulls_are_none->clear();
  py::module_ pd = py::module_::import("pandas");
  if (!py::isinstance(frame, pd.attr("DataFrame"))) return std::nullopt;
  py::object frame_index = frame.attr("index");
  const bool range_index = py::type::of(frame_index).is(pd.attr("RangeIndex"));
  if (!range_index && !with_index) return std::nullopt;
  py::object labels = frame.attr("columns");
  if (!labels.attr("is_unique").cast<bool>()) return std::nullopt;
  const int64_t nframe = py::len(labels);
  const int64_t n = py::len(frame_index);
  if (nframe == 0) return std::nullopt;
  if (selected != nullptr) {
    for (int p : *selected) {
      if (p < 0 || p >= nframe) return std::nullopt;
    }
  }
  const int64_t ndata = selected != nullptr ? static_cast<int64_t>(selected->size()) : nframe;
  // The index levels, after the data columns, as Series of their values.
  std::vector<py::object> levels;
  if (!range_index) {
    const int nlevels = frame_index.attr("nlevels").cast<int>();
    for (int l = 0; l < nlevels; ++l) {
      levels.push_back(
          pd.attr("Series")(frame_index.attr("get_level_values")(l), py::arg("copy") = false));
    }
  }
  const int64_t ncols = ndata + static_cast<int64_t>(levels.size());

  py::module_ np = py::module_::import("numpy");
  py::object pa_array = py::module_::import("pyarrow").attr("array");
  py::object iloc = frame.attr("iloc");
  py::object all_rows = py::module_::import("builtins").attr("slice")(py::none());
  py::object dtype_class = np.attr("dtype");
  py::object masked_dtype = py::module_::import("pandas.core.dtypes.dtypes").attr("BaseMaskedDtype");
  ChunkedArrayVector out(static_cast<size_t>(ncols));
  std::vector<Incoming> incoming;
  std::vector<int64_t> incoming_positions;
  // pandas' own accessor of a column's values (a NumPy array for NumPy
  // dtypes) spares making a Series per column.
  py::object column_array = py::getattr(frame, "_get_column_array", py::none());
  for (int64_t i = 0; i < ncols; ++i) {
    const int64_t position =
        i >= ndata ? -1 : selected != nullptr ? (*selected)[static_cast<size_t>(i)] : i;
    py::object values_array;  // the column's NumPy values, when read without a Series
    if (position >= 0 && !column_array.is_none()) {
      py::object got = column_array(position);
      if (py::isinstance<py::array>(got) && py::len(got) == n) values_array = std::move(got);
    }
    py::object series_made;
    auto series_of = [&]() -> py::object {
      if (!series_made) {
        series_made = position >= 0 ? py::object(iloc[py::make_tuple(all_rows, position)])
                                    : levels[static_cast<size_t>(i - ndata)];
      }
      return series_made;
    };
    py::object column = values_array ? values_array : series_of();
    py::object dtype = column.attr("dtype");
    std::shared_ptr<arrow::DataType> type;
    py::object mask;
    if (py::isinstance(dtype, masked_dtype)) {
      py::object masked = column.attr("array");
      mask = masked.attr("_mask");
      column = masked.attr("_data");
      dtype = column.attr("dtype");
    }
    if (py::isinstance(dtype, dtype_class) && dtype.attr("isnative").cast<bool>()) {
      const std::string kind = dtype.attr("kind").cast<std::string>();
      std::string unit;
      if (kind == "M" || kind == "m") {
        unit = np.attr("datetime_data")(dtype).cast<py::tuple>()[0].cast<std::string>();
      }
      type = ArrowTypeOf(kind[0], dtype.attr("itemsize").cast<int>(), unit);
    }
    if (type == nullptr && !mask && py::isinstance(dtype, dtype_class) &&
        dtype.attr("kind").cast<std::string>() == "O") {
      bool none = false;
      py::array objects = py::reinterpret_borrow<py::array>(
          values_array ? values_array : py::object(column.attr("to_numpy")()));
      std::shared_ptr<arrow::Array> strings = ObjectStringsToArray(objects, &none);
      if (strings != nullptr) {
        RememberObjectSource(strings, objects);
        out[static_cast<size_t>(i)] = std::make_shared<arrow::ChunkedArray>(std::move(strings));
        if (none && text_nulls_are_none != nullptr) {
          text_nulls_are_none->resize(static_cast<size_t>(ncols), false);
          (*text_nulls_are_none)[static_cast<size_t>(i)] = true;
        }
        continue;
      }
    }
    if (type == nullptr) {
      // What Table.from_pandas does for the column.
      py::object series = series_of();
      py::object converted = pa_array(series, py::arg("from_pandas") = true);
      ImportPyarrow();
      auto array = arrow::py::unwrap_array(converted.ptr());
      if (!array.ok()) return std::nullopt;
      if (text_nulls_are_none != nullptr && IsTextType(*(*array)->type()) &&
          (*array)->null_count() > 0 && MissingAreNone(series)) {
        text_nulls_are_none->resize(static_cast<size_t>(ncols), false);
        (*text_nulls_are_none)[static_cast<size_t>(i)] = true;
      }
      out[static_cast<size_t>(i)] = std::make_shared<arrow::ChunkedArray>(*array);
      continue;
    }
    py::array values = py::reinterpret_borrow<py::array>(
        mask || values_array ? column : py::object(column.attr("to_numpy")()));
    if (values.ndim() != 1 || values.shape(0) != n) return std::nullopt;
    Incoming c;
    c.kind = type->id() == arrow::Type::BOOL ? 'b'
           : type->id() == arrow::Type::TIMESTAMP ? 'M'
           : type->id() == arrow::Type::DURATION ? 'm'
           : (type->id() == arrow::Type::FLOAT || type->id() == arrow::Type::DOUBLE) ? 'f' : 'i';
    c.width = static_cast<int>(values.itemsize());
    c.stride = values.strides(0);
    c.data = static_cast<const uint8_t*>(values.data());
    c.type = type;
    c.array = values;
    if (mask) {
      py::array mask_values = py::reinterpret_borrow<py::array>(mask);
      if (mask_values.ndim() != 1 || mask_values.shape(0) != n || mask_values.itemsize() != 1) {
        return std::nullopt;
      }
      c.mask = static_cast<const uint8_t*>(mask_values.data());
      c.mask_stride = mask_values.strides(0);
      c.mask_array = mask_values;
    }
    incoming.push_back(std::move(c));
    incoming_positions.push_back(i);
  }

  // Buffers: shared contiguous values, new memory for the rest.
  constexpr int64_t kSliceRows = int64_t{1} << 16;  // a multiple of 64
  const int64_t slices = std::max<int64_t>(1, (n + kSliceRows - 1) / kSliceRows);
  for (Incoming& c : incoming) {
    if (c.kind == 'b') {
      auto bits = zelk::internal::AllocateMutableBufferWithoutZeroPadding(
          arrow::bit_util::BytesForBits(n), nullptr);
      if (!bits.ok()) throw std::runtime_error("MemoryError: " + bits.status().ToString());
      c.gathered = (*bits)->mutable_data();
      c.values = std::move(*bits);
    } else if (c.stride == c.width || n <= 1) {
      c.values = std::make_shared<NumpyMemory>(c.array, c.data, n * c.width);
    } else {
      auto gathered = zelk::internal::AllocateMutableBufferWithoutZeroPadding(n * c.width, nullptr);
      if (!gathered.ok()) throw std::runtime_error("MemoryError: " + gathered.status().ToString());
      c.gathered = (*gathered)->mutable_data();
      c.values = std::move(*gathered);
    }
    if (c.mask != nullptr || c.kind == 'f' || c.kind == 'M' || c.kind == 'm') {
      auto bits = zelk::internal::AllocateMutableBufferWithoutZeroPadding(
          arrow::bit_util::BytesForBits(n), nullptr);
      if (!bits.ok()) throw std::runtime_error("MemoryError: " + bits.status().ToString());
      c.validity_bits = (*bits)->mutable_data();
      c.validity = std::move(*bits);
      c.slice_nulls.assign(static_cast<size_t>(slices), 0);
    }
  }
  if (n > 0 && !incoming.empty()) {
    const int64_t count = static_cast<int64_t>(incoming.size());
    ReleaseInterpreterLock release;
    auto status = zelk::internal::ParallelFor(count * slices, [&](int64_t t) {
      Incoming& c = incoming[static_cast<size_t>(t % count)];
      const int64_t s = t / count;
      const int64_t r0 = s * kSliceRows;
      const int64_t r1 = std::min(n, r0 + kSliceRows);
      if (r0 < r1) ReadRows(c, s, r0, r1);
      return arrow::Status::OK();
    });
    if (!status.ok()) throw std::runtime_error(status.ToString());
  }
  for (size_t k = 0; k < incoming.size(); ++k) {
    Incoming& c = incoming[k];
    int64_t nulls = 0;
    for (int64_t v : c.slice_nulls) nulls += v;
    std::shared_ptr<arrow::Buffer> validity = nulls > 0 ? c.validity : nullptr;
    if (c.kind == 'f' && c.mask == nullptr && c.gathered == nullptr) {
      // Shared values: every NaN was found and is under a null.
      static_cast<NumpyMemory&>(*c.values).MarkNaNsUnder(c.type->id(), validity);
    }
    auto data = arrow::ArrayData::Make(c.type, n, {validity, c.values}, nulls);
    out[static_cast<size_t>(incoming_positions[k])] =
        std::make_shared<arrow::ChunkedArray>(arrow::MakeArray(data));
  }
  return out;
}

}  // namespace python

void SettlePandasFrames() {
  std::vector<python::SharedColumn>& pending = python::PendingColumns();
  if (pending.empty()) return;
  std::vector<python::SharedColumn> columns;
  columns.swap(pending);
  int64_t counts[3] = {0, 0, 0};
  for (const auto& column : columns) ++counts[static_cast<int>(python::SettleColumn(column))];
  VOND_LOG(3) << "SettlePandasFrames: writeable=" << counts[1] << " copied=" << counts[2]
              << " gone=" << counts[0] << "\n";
}

}  // namespace zelkbe
