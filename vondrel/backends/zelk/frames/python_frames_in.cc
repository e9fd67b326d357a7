// pandas frames read into Arrow columns (python_frames_in.h): NumPy values
// shared or gathered, their missing values made nulls, on Arrow's CPU pool.
#include "vondrel/backends/zelk/frames/python_frames_in.h"

#include "vondrel/backends/zelk/frames/python_frames.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <arrow/array.h>
#include <arrow/buffer.h>
#include <arrow/chunked_array.h>
#include <arrow/python/common.h>
#include <arrow/python/numpy_interop.h>  // before numpy_convert.h, which uses its types
#include <arrow/python/numpy_convert.h>
#include <arrow/python/pyarrow.h>
#include <arrow/type.h>
#include <arrow/util/bit_util.h>

#include "vondrel/backends/zelk/table/nan_marks.h"
#include "vondrel/backends/zelk/frames/call_context.h"
#include "vondrel/backends/zelk/frames/object_kinds.h"
#include "vondrel/backends/zelk/frames/categorical_frames.h"
#include "vondrel/backends/zelk/frames/object_origins.h"
#include "vondrel/backends/zelk/frames/text/object_strings.h"
#include "vondrel/backends/zelk/frames/python_bridge.h"
#include "vondrel/backends/zelk/frames/time_zones.h"
#include "zelk/lent_memory.h"
#include "zelk/memory.h"
#include "zelk/nan_scan.h"
#include "zelk/parallel.h"
#include "vondrel/backends/zelk/support/kernel_support.h"
#include "zelk/utils.h"

namespace zelkbe {
namespace python {

namespace py = pybind11;

// ---------------------------------------------------------------------------
// The way in.

namespace {

// Memory of a NumPy array lent to Arrow (lent: another thread may write it
// while the call reads it): keeps the array alive. Its
// reference goes to the call that read it while that call runs (the call
// gives it back at its end, with the lock held: a column dropped mid-run
// waits for no lock), else it is given back here with the interpreter lock.
class NumpyMemory final : public NaNMarkedBuffer, public zelk::LentMemory {
 public:
  NumpyMemory(py::object array, const uint8_t* data, int64_t size)
      : NaNMarkedBuffer(data, size),
        array_(array.release().ptr()),
        lent_(CurrentCall().lent_arrays()) {}
  ~NumpyMemory() override {
    if (Py_IsInitialized() == 0) return;
    if (lent_ != nullptr && lent_->TakeOver(array_)) return;
    InterpreterLock lock;
    Py_DECREF(array_);
  }

 private:
  PyObject* array_;
  std::shared_ptr<LentArrays> lent_;
};

// NumPy memory that pyarrow's conversion shares with a frame, marked lent.
class LentView final : public arrow::Buffer, public zelk::LentMemory {
 public:
  explicit LentView(std::shared_ptr<arrow::Buffer> shared)
      : arrow::Buffer(shared, 0, shared->size()) {}
};

// Whether pyarrow made the buffer (or the one it is a slice of) over memory
// of a Python object (a NumPy array's, or another buffer's).
bool SharesPythonMemory(const arrow::Buffer* buffer) {
  for (; buffer != nullptr; buffer = buffer->parent().get()) {
    if (dynamic_cast<const arrow::py::NumPyBuffer*>(buffer) != nullptr ||
        dynamic_cast<const arrow::py::PyBuffer*>(buffer) != nullptr) {
      return true;
    }
  }
  return false;
}

bool SharesPythonMemory(const arrow::ArrayData& data) {
  for (const auto& buffer : data.buffers) {
    if (SharesPythonMemory(buffer.get())) return true;
  }
  for (const auto& child : data.child_data) {
    if (child != nullptr && SharesPythonMemory(*child)) return true;
  }
  return data.dictionary != nullptr && SharesPythonMemory(*data.dictionary);
}

// The codes of `data` (a dictionary array whose index buffer is its own)
// that lie outside its dictionary at a valid row made missing: pyarrow found
// the missing codes (-1) before the copy, which a thread writing the frame
// meanwhile may have changed since.
template <typename Code>
arrow::Status MissingOutsideDictionary(arrow::ArrayData* data) {
  const int64_t categories = data->dictionary != nullptr ? data->dictionary->length : 0;
  const Code* codes = data->GetValues<Code>(1);
  // Most columns hold no code outside the dictionary at all (no missing
  // value either): one pass without the validity tells.
  bool outside = false;
  for (int64_t i = 0; i < data->length; ++i) {
    outside |=
        static_cast<uint64_t>(static_cast<int64_t>(codes[i])) >= static_cast<uint64_t>(categories);
  }
  if (!outside) return arrow::Status::OK();
  const uint8_t* valid = data->buffers[0] != nullptr ? data->buffers[0]->data() : nullptr;
  std::shared_ptr<arrow::Buffer> bits;
  for (int64_t i = 0; i < data->length; ++i) {
    const int64_t at = data->offset + i;
    if (valid != nullptr && !arrow::bit_util::GetBit(valid, at)) continue;
    const int64_t code = static_cast<int64_t>(codes[i]);
    if (code >= 0 && code < categories) continue;
    if (bits == nullptr) {
      ARROW_ASSIGN_OR_RAISE(bits, arrow::AllocateBitmap(data->offset + data->length,
                                                        zelk::internal::KernelMemoryPool()));
      if (valid != nullptr) {
        std::memcpy(bits->mutable_data(), valid, static_cast<size_t>(bits->size()));
      } else {
        std::memset(bits->mutable_data(), 0xFF, static_cast<size_t>(bits->size()));
      }
    }
    arrow::bit_util::ClearBit(bits->mutable_data(), at);
  }
  if (bits != nullptr) {
    data->buffers[0] = std::move(bits);
    data->null_count = arrow::kUnknownNullCount;
  }
  return arrow::Status::OK();
}

arrow::Result<std::shared_ptr<arrow::ArrayData>> MarkShared(
    const std::shared_ptr<arrow::ArrayData>& data) {
  if (!SharesPythonMemory(*data)) return data;
  auto out = std::make_shared<arrow::ArrayData>(*data);
  for (size_t b = 0; b < out->buffers.size(); ++b) {
    std::shared_ptr<arrow::Buffer>& buffer = out->buffers[b];
    if (!SharesPythonMemory(buffer.get())) continue;
    if (out->type->id() == arrow::Type::DICTIONARY && b == 1) {
      // Categorical codes: positions in the dictionary, read once here.
      ARROW_ASSIGN_OR_RAISE(
          std::shared_ptr<arrow::Buffer> copy,
          arrow::AllocateBuffer(buffer->size(), zelk::internal::KernelMemoryPool()));
      if (buffer->size() > 0) {
        std::memcpy(copy->mutable_data(), buffer->data(), static_cast<size_t>(buffer->size()));
      }
      buffer = std::move(copy);
      switch (static_cast<const arrow::DictionaryType&>(*out->type).index_type()->id()) {
        case arrow::Type::INT8:
          ARROW_RETURN_NOT_OK(MissingOutsideDictionary<int8_t>(out.get()));
          break;
        case arrow::Type::INT16:
          ARROW_RETURN_NOT_OK(MissingOutsideDictionary<int16_t>(out.get()));
          break;
        case arrow::Type::INT32:
          ARROW_RETURN_NOT_OK(MissingOutsideDictionary<int32_t>(out.get()));
          break;
        case arrow::Type::INT64:
          ARROW_RETURN_NOT_OK(MissingOutsideDictionary<int64_t>(out.get()));
          break;
        default:
          break;  // unsigned codes do not come from pandas
      }
    } else {
      buffer = std::make_shared<LentView>(std::move(buffer));
    }
  }
  for (auto& child : out->child_data) {
    if (child != nullptr) {
      ARROW_ASSIGN_OR_RAISE(child, MarkShared(child));
    }
  }
  if (out->dictionary != nullptr) {
    ARROW_ASSIGN_OR_RAISE(out->dictionary, MarkShared(out->dictionary));
  }
  return out;
}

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
    if (unit == "s")
      *out = arrow::TimeUnit::SECOND;
    else if (unit == "ms")
      *out = arrow::TimeUnit::MILLI;
    else if (unit == "us")
      *out = arrow::TimeUnit::MICRO;
    else if (unit == "ns")
      *out = arrow::TimeUnit::NANO;
    else
      return false;
    return true;
  };
  arrow::TimeUnit::type u;
  switch (kind) {
    case 'i':
      return width == 1   ? arrow::int8()
             : width == 2 ? arrow::int16()
             : width == 4 ? arrow::int32()
             : width == 8 ? arrow::int64()
                          : nullptr;
    case 'u':
      return width == 1   ? arrow::uint8()
             : width == 2 ? arrow::uint16()
             : width == 4 ? arrow::uint32()
             : width == 8 ? arrow::uint64()
                          : nullptr;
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
    nulls = (r1 - r0) - (stride == 1 ? PackBoolBytes(mask, c.validity_bits, r0, r1, true)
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
    nulls = ScanNulls<int64_t>(c.data, c.stride, c.validity_bits, r0, r1,
                               [](int64_t v) { return v == std::numeric_limits<int64_t>::min(); });
  }
  c.slice_nulls[slice] = nulls;
}

// The settling of a lent column's markers (PendingMissing): its slices read
// as claimed items (safe under the interpreter lock and on a pool thread),
// the values shared under a view marked as holding no NaN outside the nulls
// (the raw values' buffer is left as it is: kernels may be reading it).
PendingMissing::Settle LentMarkers(std::shared_ptr<Incoming> lent, int64_t n, int64_t slices,
                                   int64_t slice_rows) {
  return [lent = std::move(lent), n, slices, slice_rows]() {
    Incoming& c = *lent;
    auto read = [&](int64_t s) {
      const int64_t r0 = s * slice_rows;
      const int64_t r1 = std::min(n, r0 + slice_rows);
      if (r0 < r1) ReadRows(c, s, r0, r1);
      return arrow::Status::OK();
    };
    if (!zelk::internal::RunTasks(slices > 1, slices, read).ok()) {
      for (int64_t s = 0; s < slices; ++s) (void)read(s);
    }
    int64_t nulls = 0;
    for (int64_t v : c.slice_nulls) nulls += v;
    std::shared_ptr<arrow::Buffer> validity = nulls > 0 ? c.validity : nullptr;
    std::shared_ptr<arrow::Buffer> values = c.values;
    if (c.kind == 'f') {
      auto marked = std::make_shared<NaNMarkedBuffer>(c.values);
      marked->MarkNaNsUnder(c.type->id(), validity);
      values = std::move(marked);
    }
    return std::make_shared<arrow::ChunkedArray>(
        arrow::MakeArray(arrow::ArrayData::Make(c.type, n, {validity, values}, nulls)));
  };
}

}  // namespace

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MarkSharedNumpyMemory(
    const std::shared_ptr<arrow::ChunkedArray>& column) {
  bool shares = false;
  for (const auto& chunk : column->chunks()) shares = shares || SharesPythonMemory(*chunk->data());
  if (!shares) return column;
  arrow::ArrayVector chunks;
  chunks.reserve(column->chunks().size());
  for (const auto& chunk : column->chunks()) {
    ARROW_ASSIGN_OR_RAISE(auto data, MarkShared(chunk->data()));
    chunks.push_back(arrow::MakeArray(std::move(data)));
  }
  return arrow::ChunkedArray::Make(std::move(chunks), column->type());
}

bool HoldsText(const arrow::DataType& type) {
  if (type.id() == arrow::Type::DICTIONARY) {
    return HoldsText(*static_cast<const arrow::DictionaryType&>(type).value_type());
  }
  return arrow::is_string(type) || type.id() == arrow::Type::STRING_VIEW;
}

bool IsObjectDtype(const py::object& dtype) {
  return py::isinstance(dtype, py::module_::import("numpy").attr("dtype")) &&
         dtype.attr("kind").cast<std::string>() == "O";
}

// pyarrow's array of an object column, with pandas' reading of times: NumPy
// datetime64 values (which pyarrow refuses) are the times they are (read in
// microseconds, as pyarrow reads Timestamp objects), and times beside
// numbers (which pyarrow reads as counts of microseconds) are a column of
// several kinds, which no table column holds. The values are looked at only
// when pyarrow refuses them or reads times.
py::object ObjectColumnToArrow(const py::object& series, const py::object& pa_array) {
  py::object converted;
  bool refused = false;
  try {
    converted = pa_array(series, py::arg("from_pandas") = true);
  } catch (py::error_already_set& error) {
    if (error.matches(PyExc_OverflowError)) {
      // Python integers beyond int64, which pandas holds as objects (exact,
      // never wrapping): no table column holds them so.
      PyErr_SetString(PyExc_NotImplementedError,
                      "a column of Python integers beyond the int64 range is not supported");
      throw py::error_already_set();
    }
    // pyarrow refuses NumPy datetime64 values (TypeError), and those of two
    // units (NotImplementedError): both are read below.
    if (!error.matches(PyExc_TypeError) && !error.matches(PyExc_NotImplementedError)) throw;
    refused = true;
  }
  bool zoned = false;
  if (!refused) {
    const std::string type = py::str(converted.attr("type"));
    const bool times = type.rfind("timestamp", 0) == 0 || type.rfind("duration", 0) == 0 ||
                       type.rfind("date", 0) == 0;
    if (!times) return converted;
    zoned = type.rfind("timestamp", 0) == 0 && type.find("tz=") != std::string::npos;
  }
  py::object np = py::module_::import("numpy");
  py::array objects = py::reinterpret_borrow<py::array>(py::object(series.attr("to_numpy")()));
  py::object datetime64 = np.attr("datetime64");
  py::module_ datetime = py::module_::import("datetime");
  py::object time_types =
      py::make_tuple(datetime.attr("datetime"), datetime.attr("date"), datetime.attr("timedelta"),
                     datetime64, np.attr("timedelta64"));
  py::object number_type = np.attr("number");
  bool numbers = false, has_times = false, only_datetime64 = true;
  const int64_t n = objects.ndim() == 1 ? objects.shape(0) : 0;
  const auto* data = static_cast<const char*>(objects.data());
  py::object datetime_type = datetime.attr("datetime");
  py::object not_a_time = py::module_::import("pandas").attr("NaT");
  std::optional<std::string> first_zone;
  for (int64_t i = 0; i < n; ++i) {
    PyObject* value = *reinterpret_cast<PyObject* const*>(data + i * objects.strides(0));
    if (value == Py_None) continue;
    if (zoned && value != not_a_time.ptr() && py::isinstance(value, datetime_type)) {
      // pyarrow reads every datetime in the first one's zone; pandas keeps
      // datetimes of several zones as they are, as objects.
      py::object zone = py::reinterpret_borrow<py::object>(value).attr("tzinfo");
      const std::string name = zone.is_none() ? std::string() : py::str(zone).cast<std::string>();
      if (!first_zone.has_value()) first_zone = name;
      if (*first_zone != name) {
        PyErr_SetString(PyExc_NotImplementedError,
                        "a column of datetimes of several time zones is not supported");
        throw py::error_already_set();
      }
    }
    const int time = PyObject_IsInstance(value, time_types.ptr());
    if (time < 0) throw py::error_already_set();
    has_times = has_times || time == 1;
    if (only_datetime64) {
      const int is_datetime64 = PyObject_IsInstance(value, datetime64.ptr());
      if (is_datetime64 < 0) throw py::error_already_set();
      only_datetime64 = is_datetime64 == 1;
    }
    if (time == 1 || numbers) continue;
    // NaN stands for a missing value among times.
    if (PyFloat_Check(value)) {
      numbers = !std::isnan(PyFloat_AsDouble(value));
    } else {
      const int number = PyLong_Check(value) ? 1 : PyObject_IsInstance(value, number_type.ptr());
      if (number < 0) throw py::error_already_set();
      numbers = number == 1;
    }
  }
  if (has_times && numbers) {
    PyErr_SetString(PyExc_NotImplementedError,
                    "a column of objects of several kinds is not supported (times among "
                    "numbers)");
    throw py::error_already_set();
  }
  if (refused && has_times && only_datetime64) {
    return pa_array(objects.attr("astype")("datetime64[us]"), py::arg("from_pandas") = true);
  }
  // pyarrow's own answer, or its refusal again.
  if (refused) return pa_array(series, py::arg("from_pandas") = true);
  return converted;
}

bool IsArrowStringsDtype(const py::object& dtype) {
  static py::handle string_dtype =
      py::object(py::module_::import("pandas").attr("StringDtype")).release();
  static py::handle na = py::object(py::module_::import("pandas").attr("NA")).release();
  if (!py::isinstance(dtype, string_dtype)) return false;
  py::object storage = py::getattr(dtype, "storage", py::none());
  if (storage.is_none() || storage.cast<std::string>() != "pyarrow") return false;
  // pandas' "str" dtype has NaN as its missing value: another kind.
  return py::getattr(dtype, "na_value", py::none()).is(na);
}

bool IsPythonStringsDtype(const py::object& dtype) {
  if (!IsNAStringsDtype(dtype)) return false;
  py::object storage = py::getattr(dtype, "storage", py::none());
  return !storage.is_none() && storage.cast<std::string>() == "python";
}

bool IsNAStringsDtype(const py::object& dtype) {
  static py::handle string_dtype =
      py::object(py::module_::import("pandas").attr("StringDtype")).release();
  static py::handle na = py::object(py::module_::import("pandas").attr("NA")).release();
  return py::isinstance(dtype, string_dtype) && py::getattr(dtype, "na_value", py::none()).is(na);
}

bool MissingAreNone(const py::object& values) {
  if (!py::hasattr(values, "dtype") || !py::hasattr(values, "to_numpy")) return false;
  py::object dtype = values.attr("dtype");
  if (!py::isinstance(dtype, py::module_::import("numpy").attr("dtype"))) {
    // pandas' text dtypes (NA at their missing values) come back as object
    // columns holding None; its "str" dtype (NaN at them) as object text with
    // NaN.
    py::module_ pd = py::module_::import("pandas");
    if (py::isinstance(dtype, pd.attr("StringDtype"))) {
      return !py::hasattr(dtype, "na_value") || dtype.attr("na_value").is(pd.attr("NA"));
    }
    return py::isinstance(dtype, pd.attr("ArrowDtype"));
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

void NoteTextOfColumnsLeftOut(const py::object& frame, const py::list& dtypes,
                              const std::vector<int>& selected) {
  // Once the call has read other text, no column can change what its text
  // results are (ReadOnlyArrowStrings stays false): nothing is read.
  if (OtherTextRead()) return;
  const int64_t ncols = py::len(dtypes);
  std::vector<bool> read(static_cast<size_t>(ncols), false);
  for (int p : selected) {
    if (p >= 0 && p < ncols) read[static_cast<size_t>(p)] = true;
  }
  py::object dtype_class = py::module_::import("numpy").attr("dtype");
  py::object categorical = py::module_::import("pandas").attr("CategoricalDtype");
  py::object column_array = py::getattr(frame, "_get_column_array", py::none());
  py::object iloc = frame.attr("iloc");
  py::object all_rows = py::module_::import("builtins").attr("slice")(py::none());
  auto holds_text_objects = [](py::handle values) {
    if (!py::isinstance<py::array>(values)) return false;
    py::array array = py::reinterpret_borrow<py::array>(values);
    if (array.dtype().kind() != 'O' || array.ndim() != 1) return false;
    const auto* base = static_cast<const uint8_t*>(array.data());
    for (py::ssize_t i = 0; i < array.shape(0); ++i) {
      PyObject* o = *reinterpret_cast<PyObject* const*>(base + i * array.strides(0));
      if (o != nullptr && (PyUnicode_Check(o) || PyBytes_Check(o))) return true;
    }
    return false;
  };
  for (int64_t i = 0; i < ncols; ++i) {
    if (read[static_cast<size_t>(i)]) continue;
    py::object dtype = dtypes[static_cast<size_t>(i)];
    bool other = false;
    if (IsArrowStringsDtype(dtype)) {
      NoteArrowStringsRead();
    } else if (IsPythonStringsDtype(dtype)) {
      NotePythonStringsRead();
    } else if (py::isinstance(dtype, dtype_class)) {
      if (dtype.attr("kind").cast<std::string>() != "O") continue;
      py::object values = column_array.is_none() ? py::none() : column_array(i);
      if (!py::isinstance<py::array>(values)) {
        values = py::object(iloc[py::make_tuple(all_rows, i)]).attr("to_numpy")();
      }
      other = holds_text_objects(values);
    } else if (py::isinstance(dtype, categorical)) {
      py::object categories = dtype.attr("categories");
      if (!categories.is_none() && IsArrowStringsDtype(categories.attr("dtype"))) {
        NoteArrowStringsRead();  // categories of pandas' Arrow-backed strings
        continue;
      }
      if (!categories.is_none() && IsPythonStringsDtype(categories.attr("dtype"))) {
        NotePythonStringsRead();  // and of its strings of python storage
        continue;
      }
      other =
          !categories.is_none() && holds_text_objects(py::object(categories.attr("to_numpy")()));
    } else {
      // Other extension dtypes: pandas' other text dtypes, or Arrow's.
      py::object arrow_type = py::getattr(dtype, "pyarrow_dtype", py::none());
      other = py::isinstance(dtype, py::module_::import("pandas").attr("StringDtype"));
      if (!arrow_type.is_none()) {
        ImportPyarrow();
        auto type = arrow::py::unwrap_data_type(arrow_type.ptr());
        other = other || (type.ok() && HoldsText(**type));
      }
    }
    if (other) {
      NoteOtherTextRead();
      return;
    }
  }
}

ChunkedArrayVector FrameColumns::Finish(Pending* pending) {
  if (pending != nullptr) pending->assign(columns_.size(), nullptr);
  if (read_) {
    auto read = std::move(read_);
    read_ = nullptr;
    read(columns_, pending);
  }
  return std::move(columns_);
}

std::optional<ChunkedArrayVector> FrameToArrays(const py::object& frame,
                                                const std::vector<int>* selected, bool with_index,
                                                std::vector<bool>* text_nulls_are_none) {
  InterpreterLock lock;
  std::optional<FrameColumns> read = ReadFrame(frame, selected, with_index, text_nulls_are_none);
  if (!read) return std::nullopt;
  ReleaseInterpreterLock release;
  return read->Finish();
}

namespace {

// Whether `values` is pandas' array of times or durations over NumPy values
// of a NumPy dtype (no time zone), whose `_ndarray` holds them.
bool IsNumpyTimesArray(const py::object& values, const py::object& dtype_class) {
  py::object dtype = py::getattr(values, "dtype", py::none());
  if (!py::isinstance(dtype, dtype_class)) return false;
  const std::string kind = dtype.attr("kind").cast<std::string>();
  if (kind != "M" && kind != "m") return false;
  return py::isinstance<py::array>(py::getattr(values, "_ndarray", py::none()));
}

}  // namespace

std::optional<FrameColumns> ReadFrame(const py::object& frame, const std::vector<int>* selected,
                                      bool with_index, std::vector<bool>* text_nulls_are_none,
                                      std::vector<RefusedColumn>* refused) {
  InterpreterLock lock;
  if (text_nulls_are_none != nullptr) text_nulls_are_none->clear();
  if (refused != nullptr) refused->clear();
  py::module_ pd = py::module_::import("pandas");
  if (!py::isinstance(frame, pd.attr("DataFrame"))) return std::nullopt;
  py::object frame_index = frame.attr("index");
  const bool range_index = py::type::of(frame_index).is(pd.attr("RangeIndex"));
  if (!range_index && !with_index) return std::nullopt;
  // Columns are read by position: labels that several columns carry are
  // read as pandas holds them.
  py::object labels = frame.attr("columns");
  const int64_t nframe = py::len(labels);
  const int64_t n = py::len(frame_index);
  // A frame without data columns (its index alone) is read as any other.
  if (nframe == 0 && range_index) return std::nullopt;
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
    // pandas takes a level number for a name first: with the levels named
    // by their positions, number l is level l whatever the frame names them.
    py::object by_position = frame_index;
    if (nlevels > 1) {
      py::object builtins = py::module_::import("builtins");
      by_position =
          frame_index.attr("set_names")(builtins.attr("list")(builtins.attr("range")(nlevels)));
    }
    for (int l = 0; l < nlevels; ++l) {
      levels.push_back(
          pd.attr("Series")(by_position.attr("get_level_values")(l), py::arg("copy") = false));
    }
  }
  const int64_t ncols = ndata + static_cast<int64_t>(levels.size());

  py::module_ np = py::module_::import("numpy");
  py::object pa_array = py::module_::import("pyarrow").attr("array");
  py::object iloc = frame.attr("iloc");
  py::object all_rows = py::module_::import("builtins").attr("slice")(py::none());
  py::object dtype_class = np.attr("dtype");
  py::object masked_dtype =
      py::module_::import("pandas.core.dtypes.dtypes").attr("BaseMaskedDtype");
  ChunkedArrayVector out(static_cast<size_t>(ncols));
  std::vector<Incoming> incoming;
  std::vector<int64_t> incoming_positions;
  // pandas' own accessor of a column's values (a NumPy array for NumPy
  // dtypes) spares making a Series per column.
  py::object column_array = py::getattr(frame, "_get_column_array", py::none());
  for (int64_t i = 0; i < ncols; ++i) {
    const int64_t position = i >= ndata            ? -1
                             : selected != nullptr ? (*selected)[static_cast<size_t>(i)]
                                                   : i;
    py::object values_array;  // the column's NumPy values, when read without a Series
    if (position >= 0 && !column_array.is_none()) {
      py::object got = column_array(position);
      if (!py::isinstance<py::array>(got) && IsNumpyTimesArray(got, dtype_class)) {
        // Times without a zone: pandas' array over its NumPy values.
        got = got.attr("_ndarray");
      }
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
        NoteOtherTextRead();
        RememberObjectSource(strings, objects);
        out[static_cast<size_t>(i)] = std::make_shared<arrow::ChunkedArray>(std::move(strings));
        if (none && text_nulls_are_none != nullptr) {
          text_nulls_are_none->resize(static_cast<size_t>(ncols), false);
          (*text_nulls_are_none)[static_cast<size_t>(i)] = true;
        }
        continue;
      }
      RefuseObjectsNoColumnHolds(objects);
    }
    if (type == nullptr) {
      // What Table.from_pandas does for the column.
      py::object series = series_of();
      py::object converted;
      try {
        converted = IsCategoricalDtype(dtype) ? CategoricalToArrow(series)
                    : IsObjectDtype(dtype)    ? ObjectColumnToArrow(series, pa_array)
                                              : pa_array(series, py::arg("from_pandas") = true);
      } catch (const py::error_already_set& error) {
        // Objects of several kinds (pyarrow's refusal, or times among
        // numbers): a data column of them is noted, and stands as nulls here.
        const std::string text = ErrorText(error);
        const char* kSeveralKinds = "a column of objects of several kinds is not supported";
        std::string refusal;
        // (pyarrow's refusals of other dtypes, sparse or complex ones, are the
        // frame's refusal naming the dtype)
        if (IsObjectDtype(dtype) &&
            (text.rfind("ArrowInvalid: ", 0) == 0 || text.rfind("ArrowTypeError: ", 0) == 0)) {
          refusal = std::string(kSeveralKinds) + " (" + text.substr(text.find(": ") + 2) + ")";
        } else if (error.matches(PyExc_NotImplementedError) &&
                   text.find(kSeveralKinds) != std::string::npos) {
          refusal = text.substr(text.find(": ") + 2);
        }
        if (refused == nullptr || position < 0 || refusal.empty()) throw;
        const int64_t nulls = series.attr("isna")().attr("sum")().cast<int64_t>();
        refused->push_back({static_cast<size_t>(i), std::move(refusal), nulls});
        out[static_cast<size_t>(i)] =
            std::make_shared<arrow::ChunkedArray>(std::make_shared<arrow::NullArray>(n));
        continue;
      }
      ImportPyarrow();
      // A column held in Arrow memory of several chunks (pandas' Arrow-backed
      // dtypes) converts to a chunked array, shared as it is.
      std::shared_ptr<arrow::ChunkedArray> chunked;
      if (arrow::py::is_chunked_array(converted.ptr())) {
        auto unwrapped = arrow::py::unwrap_chunked_array(converted.ptr());
        if (!unwrapped.ok()) return std::nullopt;
        chunked = std::move(*unwrapped);
      } else {
        auto array = arrow::py::unwrap_array(converted.ptr());
        if (!array.ok()) return std::nullopt;
        chunked = std::make_shared<arrow::ChunkedArray>(std::move(*array));
      }
      if (chunked->length() != n) return std::nullopt;
      // pyarrow's buffers over the frame's NumPy memory give it back with
      // the interpreter lock: through the call when let go of mid-run.
      chunked = LentToCall(chunked);
      {
        auto marked = MarkSharedNumpyMemory(chunked);
        if (!marked.ok()) ThrowMemoryError(marked.status());
        chunked = std::move(*marked);
      }
      NoteZoneRead(dtype, *chunked->type());
      // pandas' string dtype with NA as its missing value is read as large
      // strings, whatever its storage, and only it: they tell it from other
      // text (missing_values.h; its string methods answer tests in boolean and
      // lengths in Int64). Its "str" dtype (NaN) held by pyarrow is read as
      // plain strings.
      const bool nullable_text = IsNAStringsDtype(dtype);
      const bool other_arrow_text =
          !nullable_text && chunked->type()->id() == arrow::Type::LARGE_STRING &&
          py::isinstance(dtype, py::module_::import("pandas").attr("StringDtype"));
      if ((nullable_text && chunked->type()->id() == arrow::Type::STRING) || other_arrow_text) {
        arrow::Result<std::shared_ptr<arrow::ChunkedArray>> cast;
        {
          ReleaseInterpreterLock unlocked;  // (the cast may run on the CPU pool)
          cast =
              zelk::CastChunkedArray(chunked, nullable_text ? arrow::large_utf8() : arrow::utf8());
        }
        // (text too long for plain strings stays large)
        if (cast.ok()) chunked = std::move(*cast);
      }
      const bool text = HoldsText(*chunked->type());
      // pandas' Arrow-backed strings keep their kind (and go back so) with
      // or without missing values, and so do categories of them.
      const bool arrow_category_strings =
          text && IsCategoricalDtype(dtype) &&
          IsArrowStringsDtype(dtype.attr("categories").attr("dtype"));
      const bool arrow_strings = (text && IsArrowStringsDtype(dtype) &&
                                  chunked->type()->id() == arrow::Type::LARGE_STRING) ||
                                 arrow_category_strings;
      if (arrow_strings) {
        NoteArrowStringsRead();
      } else if (text && ((IsPythonStringsDtype(dtype) &&
                           chunked->type()->id() == arrow::Type::LARGE_STRING) ||
                          (IsCategoricalDtype(dtype) &&
                           IsPythonStringsDtype(dtype.attr("categories").attr("dtype"))))) {
        NotePythonStringsRead();
      } else if (text) {
        NoteOtherTextRead();
      }
      if (text_nulls_are_none != nullptr && arrow::is_string(*chunked->type()) &&
          (arrow_strings || (chunked->null_count() > 0 && MissingAreNone(series)))) {
        text_nulls_are_none->resize(static_cast<size_t>(ncols), false);
        (*text_nulls_are_none)[static_cast<size_t>(i)] = true;
      }
      out[static_cast<size_t>(i)] = std::move(chunked);
      continue;
    }
    py::array values = py::reinterpret_borrow<py::array>(
        mask || values_array ? column : py::object(column.attr("to_numpy")()));
    if (values.ndim() != 1 || values.shape(0) != n) return std::nullopt;
    Incoming c;
    c.kind = type->id() == arrow::Type::BOOL                                           ? 'b'
             : type->id() == arrow::Type::TIMESTAMP                                    ? 'M'
             : type->id() == arrow::Type::DURATION                                     ? 'm'
             : (type->id() == arrow::Type::FLOAT || type->id() == arrow::Type::DOUBLE) ? 'f'
                                                                                       : 'i';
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
      if (!bits.ok()) ThrowMemoryError(bits.status());
      c.gathered = (*bits)->mutable_data();
      c.values = std::move(*bits);
    } else if (c.stride == c.width || n <= 1) {
      c.values = std::make_shared<NumpyMemory>(c.array, c.data, n * c.width);
    } else {
      auto gathered = zelk::internal::AllocateMutableBufferWithoutZeroPadding(n * c.width, nullptr);
      if (!gathered.ok()) ThrowMemoryError(gathered.status());
      c.gathered = (*gathered)->mutable_data();
      c.values = std::move(*gathered);
    }
    if (c.mask != nullptr || c.kind == 'f' || c.kind == 'M' || c.kind == 'm') {
      auto bits = zelk::internal::AllocateMutableBufferWithoutZeroPadding(
          arrow::bit_util::BytesForBits(n), nullptr);
      if (!bits.ok()) ThrowMemoryError(bits.status());
      c.validity_bits = (*bits)->mutable_data();
      c.validity = std::move(*bits);
      c.slice_nulls.assign(static_cast<size_t>(slices), 0);
    }
  }
  // The NumPy values are read without the interpreter lock: the arrays they
  // are in stay alive (and the values unchanged, as the call's inputs) by the
  // references the call holds until it ends, or here until the read is done
  // for a thread outside any call.
  std::vector<py::object> kept;
  const bool call_holds = CurrentCall().lent_arrays() != nullptr;
  for (Incoming& c : incoming) {
    for (py::object* object : {&c.array, &c.mask_array}) {
      if (!*object) continue;
      if (call_holds) {
        CurrentCall().HoldObject(object->ptr());
      } else {
        kept.push_back(*object);
      }
      *object = py::object();
    }
  }
  auto read = [n, slices, incoming = std::move(incoming),
               incoming_positions = std::move(incoming_positions)](
                  ChunkedArrayVector& columns, FrameColumns::Pending* pending) mutable {
    // Shared values of NumPy floats and times: their NaN and NaT are looked
    // for when a kernel first reads them (LentMarkers), so a kernel that
    // reads them raw (a comparison, a filter) makes that look its own pass.
    std::vector<size_t> now;
    for (size_t k = 0; k < incoming.size(); ++k) {
      const Incoming& c = incoming[k];
      const bool lent_markers = pending != nullptr && n > 0 && c.mask == nullptr &&
                                c.gathered == nullptr && c.validity_bits != nullptr &&
                                (c.kind == 'f' || c.kind == 'M' || c.kind == 'm');
      if (!lent_markers) {
        now.push_back(k);
        continue;
      }
      const size_t at = static_cast<size_t>(incoming_positions[k]);
      auto raw = std::make_shared<arrow::ChunkedArray>(
          arrow::MakeArray(arrow::ArrayData::Make(c.type, n, {nullptr, c.values}, 0)));
      columns[at] = raw;
      (*pending)[at] = std::make_shared<PendingMissing>(
          std::move(raw),
          LentMarkers(std::make_shared<Incoming>(std::move(incoming[k])), n, slices, kSliceRows));
    }
    if (n > 0 && !now.empty()) {
      const int64_t count = static_cast<int64_t>(now.size());
      auto status = zelk::internal::ParallelFor(count * slices, [&](int64_t t) {
        Incoming& c = incoming[now[static_cast<size_t>(t % count)]];
        const int64_t s = t / count;
        const int64_t r0 = s * kSliceRows;
        const int64_t r1 = std::min(n, r0 + kSliceRows);
        if (r0 < r1) ReadRows(c, s, r0, r1);
        return arrow::Status::OK();
      });
      if (!status.ok()) throw std::runtime_error(status.ToString());
    }
    for (size_t k : now) {
      Incoming& c = incoming[k];
      int64_t nulls = 0;
      for (int64_t v : c.slice_nulls) nulls += v;
      std::shared_ptr<arrow::Buffer> validity = nulls > 0 ? c.validity : nullptr;
      if (c.kind == 'f' && c.mask == nullptr && c.gathered == nullptr) {
        // Shared values: every NaN was found and is under a null.
        static_cast<NumpyMemory&>(*c.values).MarkNaNsUnder(c.type->id(), validity);
      }
      auto data = arrow::ArrayData::Make(c.type, n, {validity, c.values}, nulls);
      columns[static_cast<size_t>(incoming_positions[k])] =
          std::make_shared<arrow::ChunkedArray>(arrow::MakeArray(data));
    }
  };
  FrameColumns columns(std::move(out), std::move(read));
  if (call_holds) return columns;
  ReleaseInterpreterLock release;
  return FrameColumns(columns.Finish(), nullptr);
}

}  // namespace python

}  // namespace zelkbe
