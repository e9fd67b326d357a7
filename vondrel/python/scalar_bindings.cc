// The class `Scalar`: Python values to scalars (the factories) and back
// (`to_pandas`), and the host package's pandas-version flag.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "vondrel/python/bindings.h"
#include "vondrel/python/convert.h"
#include "vondrel/interpreter/py_support.h"

namespace vondrel::python {

namespace {

// "ns", "us", "ms"; any other text is seconds.
Scalar::TimeUnit toUnit(const std::string& text) {
  if (text == "ns") return Scalar::TimeUnit::Nanosecond;
  if (text == "us") return Scalar::TimeUnit::Microsecond;
  if (text == "ms") return Scalar::TimeUnit::Millisecond;
  return Scalar::TimeUnit::Second;
}

bool IsInstance(py::handle obj, py::handle type) {
  int r = PyObject_IsInstance(obj.ptr(), type.ptr());
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

template <typename S>
std::shared_ptr<Scalar> Make(typename S::ValueType value) {
  return std::make_shared<S>(std::move(value));
}

std::shared_ptr<Scalar> make_datetime(py::object obj) {
  const HostHandles& h = Host();
  if (!IsInstance(obj, h.datetime_type)) throw py::type_error("obj is not datetime");
  if (obj.is(h.nat)) {
    return std::make_shared<TimestampScalar>(0, Scalar::TimeUnit::Nanosecond, /*is_valid=*/false);
  }
  py::object tz = obj.attr("tzinfo");
  if (!tz.is_none() && !tz.is(h.tz_utc)) {
    throw py::type_error("datetime to scalar conversion is not supported for timezone-aware input");
  }
  py::object ts = h.timestamp(obj.attr("__str__")());
  return std::make_shared<TimestampScalar>(ts.attr("value").cast<int64_t>(),
                                           Scalar::TimeUnit::Nanosecond);
}

// The object's value in the unit of its "unit", read in that unit (its
// NumPy value), so that a value beyond the nanosecond range (a Timestamp of
// year 2500 in seconds) is kept; "value" in nanoseconds under pandas older
// than 2.
template <typename S>
std::shared_ptr<Scalar> FromPandasTemporal(py::object obj, py::handle type, const char* message) {
  if (!IsInstance(obj, type)) throw py::type_error(message);
  if (getPdVersionUnder2()) {
    return std::make_shared<S>(obj.attr("value").cast<int64_t>(), Scalar::TimeUnit::Nanosecond);
  }
  const std::string unit = obj.attr("unit").cast<std::string>();
  const int64_t value = obj.attr("asm8").attr("view")("i8").cast<int64_t>();
  return std::make_shared<S>(value, toUnit(unit));
}

// The fixed UTC offset ("+09:00") of a zoned Timestamp at its instant, or an
// empty text for an offset of seconds.
std::string OffsetName(const py::object& obj) {
  py::object offset = obj.attr("utcoffset")();
  if (offset.is_none()) return std::string();
  const double seconds = offset.attr("total_seconds")().cast<double>();
  const int64_t whole = static_cast<int64_t>(seconds);
  if (static_cast<double>(whole) != seconds || whole % 60 != 0) return std::string();
  const int64_t minutes = whole < 0 ? -whole / 60 : whole / 60;
  char text[48];
  std::snprintf(text, sizeof(text), "%c%02lld:%02lld", whole < 0 ? '-' : '+',
                static_cast<long long>(minutes / 60), static_cast<long long>(minutes % 60));
  return text;
}

// A zoned Timestamp keeps its zone, named as the tables name it (pyarrow's
// name of the zone object): its value counts from the epoch in UTC either way.
// A zone that pyarrow cannot name, or whose name pandas cannot read back (the
// machine's zone by an abbreviation, dateutil's tzlocal() away from UTC, a
// tzinfo class of the caller's own), is its UTC offset at that instant (the
// same instants, and the wall times pandas shows there); an offset of seconds
// is left out: the scalar is then its UTC instant without a zone.
std::shared_ptr<Scalar> make_timestamp(py::object obj) {
  std::shared_ptr<Scalar> made =
      FromPandasTemporal<TimestampScalar>(obj, Host().timestamp, "obj is not pandas.Timestamp");
  py::object zone = obj.attr("tzinfo");
  if (zone.is_none()) return made;
  py::object dtype = py::module_::import("pandas").attr("DatetimeTZDtype");
  try {
    py::object name = py::module_::import("pyarrow.lib").attr("tzinfo_to_string")(zone);
    dtype(py::arg("tz") = name);
    static_cast<TimestampScalar&>(*made).tz = name.cast<std::string>();
    return made;
  } catch (const py::error_already_set&) {
  }
  try {
    const std::string offset = OffsetName(obj);
    if (offset.empty()) return made;
    dtype(py::arg("tz") = offset);
    static_cast<TimestampScalar&>(*made).tz = offset;
  } catch (const py::error_already_set&) {
  }
  return made;
}

std::shared_ptr<Scalar> make_timedelta(py::object obj) {
  return FromPandasTemporal<DurationScalar>(obj, Host().timedelta, "obj is not pandas.Timedelta");
}

std::shared_ptr<Scalar> make_bytes(py::bytes obj) {
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(obj.ptr(), &data, &size) != 0) throw py::error_already_set();
  return std::make_shared<BinaryScalar>(std::string(data, static_cast<size_t>(size)));
}

py::str DecodeUtf8(const std::string& bytes, const char* errors) {
  PyObject* s = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), errors);
  if (s == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

}  // namespace

py::str ToPyStr(const std::string& bytes) { return DecodeUtf8(bytes, "replace"); }

namespace {

template <typename S>
const S* As(const Scalar& scalar) {
  return dynamic_cast<const S*>(&scalar);
}

py::object time64_value_to_py(int64_t value, const std::string& unit) {
  const HostHandles& h = Host();
  py::object delta = h.timedelta(value, py::arg("unit") = unit);
  return h.datetime_min.attr("__add__")(delta).attr("time")();
}

py::object date32_value_to_py(int32_t days) {
  const HostHandles& h = Host();
  py::object delta = h.timedelta(days, py::arg("unit") = "d");
  return h.date_type(1970, 1, 1).attr("__add__")(delta);
}

py::object ValidToPy(const Scalar& s) {
  const HostHandles& h = Host();
  using T = Scalar::Type;
  switch (s.type()) {
    case T::String:
      if (auto* v = As<StringScalar>(s)) return DecodeUtf8(v->value, "strict");
      break;
    case T::I64:
      if (auto* v = As<I64Scalar>(s)) return h.int64(py::int_(v->value));
      break;
    case T::I32:
      if (auto* v = As<I32Scalar>(s)) return h.int32(py::int_(v->value));
      break;
    case T::I16:
      if (auto* v = As<I16Scalar>(s)) return h.int16(py::int_(v->value));
      break;
    case T::I8:
      if (auto* v = As<I8Scalar>(s)) return h.int8(py::int_(v->value));
      break;
    case T::UI64:
      if (auto* v = As<UI64Scalar>(s)) return h.uint64(py::int_(v->value));
      break;
    case T::UI32:
      if (auto* v = As<UI32Scalar>(s)) return h.uint32(py::int_(v->value));
      break;
    case T::UI16:
      if (auto* v = As<UI16Scalar>(s)) return h.uint16(py::int_(v->value));
      break;
    case T::UI8:
      if (auto* v = As<UI8Scalar>(s)) return h.uint8(py::int_(v->value));
      break;
    case T::F32:
      if (auto* v = As<F32Scalar>(s)) return h.float32(py::float_(static_cast<double>(v->value)));
      break;
    case T::F64:
      if (auto* v = As<F64Scalar>(s)) return h.float64(py::float_(v->value));
      break;
    case T::Bool:
      if (auto* v = As<BoolScalar>(s)) return py::bool_(v->value);
      break;
    case T::Time64:
      if (auto* v = As<Time64Scalar>(s))
        return time64_value_to_py(v->value, Scalar::ToUnitStr(v->unit));
      break;
    case T::Timestamp:
      if (auto* v = As<TimestampScalar>(s)) {
        // The value counts from the epoch in UTC; a time zone is kept. Under
        // pandas 2 it goes through NumPy's value in its unit, which holds
        // times beyond the nanosecond range (year 2500 in seconds).
        if (!getPdVersionUnder2()) {
          py::object ts = h.timestamp(h.datetime64(v->value, Scalar::ToUnitStr(v->unit)));
          if (v->tz.empty()) return ts;
          return ts.attr("tz_localize")("UTC").attr("tz_convert")(v->tz);
        }
        if (!v->tz.empty()) {
          return h.timestamp(v->value, py::arg("unit") = Scalar::ToUnitStr(v->unit),
                             py::arg("tz") = v->tz);
        }
        return h.timestamp(v->value, py::arg("unit") = Scalar::ToUnitStr(v->unit));
      }
      break;
    case T::Duration:
      if (auto* v = As<DurationScalar>(s)) {
        const std::string unit = Scalar::ToUnitStr(v->unit);
        if (getPdVersionUnder2()) return h.timedelta(v->value, py::arg("unit") = unit);
        return h.timedelta(h.timedelta64(v->value, unit));
      }
      break;
    case T::Binary:
      if (auto* v = As<BinaryScalar>(s)) return py::bytes(v->value);
      break;
    case T::Date32:
      if (auto* v = As<Date32Scalar>(s)) return date32_value_to_py(v->value);
      break;
    default:
      break;
  }
  return py::none();
}

py::object MissingToPy(const Scalar& s) {
  using T = Scalar::Type;
  if (s.pandas_na) return Host().na;
  switch (s.type()) {
    case T::Timestamp:
    case T::Duration:
      return Host().nat;
    case T::I8:
    case T::I16:
    case T::I32:
    case T::I64:
    case T::UI8:
    case T::UI16:
    case T::UI32:
    case T::UI64:
    case T::F32:
    case T::F64:
    case T::Bool:
    case T::Date32:
    case T::Time64:
      return Host().nan;
    default:
      return py::none();
  }
}

}  // namespace

namespace {

// pandas' own major version, for a process without the host package.
bool PandasUnder2() {
  py::object version = py::module_::import("pandas").attr("__version__");
  const std::string text = py::str(version);
  const size_t dot = text.find('.');
  try {
    return std::stoi(text.substr(0, dot)) < 2;
  } catch (const std::exception&) {
    return false;  // not a release number: a development version, taken as current
  }
}

}  // namespace

bool getPdVersionUnder2() {
  // The host package's flag is read once; without the host package pandas'
  // own version decides, and the host package is looked for again next time.
  // Callers hold the interpreter lock, which guards `flag`.
  static std::optional<bool> flag;
  if (flag) return *flag;
  py::object utils;
  try {
    utils = py::module_::import("vondrel.pandas.utils");
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_ImportError)) throw;
    return PandasUnder2();
  }
  flag = utils.attr("_pd_version_under2").cast<bool>();
  return *flag;
}

py::object scalar_to_py(const std::shared_ptr<Scalar>& scalar) {
  if (!scalar) return py::none();
  Host();
  return scalar->is_valid ? ValidToPy(*scalar) : MissingToPy(*scalar);
}

void DeclareScalar(py::module_& m) { py::class_<Scalar, std::shared_ptr<Scalar>>(m, "Scalar"); }

void BindScalar(py::module_& m) {
  Registered<Scalar, std::shared_ptr<Scalar>>(m, "Scalar")
      .def(py::init([](py::none) { return Scalar::Null(); }))
      // pandas' NA: a missing value that the operations read as pandas reads NA
      // (isin matches it against the missing values of the nullable kinds).
      .def(py::init([](py::object value) {
        if (!value.is(Host().na)) throw py::type_error("Scalar() takes None or pandas.NA");
        auto na = Scalar::Null();
        na->pandas_na = true;
        return na;
      }))
      .def("__str__", [](const Scalar& s) { return ToPyStr(s.ToString()); })
      .def("to_pandas", [](const std::shared_ptr<Scalar>& s) { return scalar_to_py(s); })
      .def_static("make_string", [](std::string v) { return Make<StringScalar>(std::move(v)); })
      .def_static("make_float64", [](double v) { return Make<F64Scalar>(v); })
      .def_static("make_float32", [](float v) { return Make<F32Scalar>(v); })
      .def_static("make_bool", [](bool v) { return Make<BoolScalar>(v); })
      .def_static("make_int64", [](int64_t v) { return Make<I64Scalar>(v); })
      .def_static("make_int32", [](int32_t v) { return Make<I32Scalar>(v); })
      .def_static("make_int16", [](int16_t v) { return Make<I16Scalar>(v); })
      .def_static("make_int8", [](int8_t v) { return Make<I8Scalar>(v); })
      .def_static("make_uint64", [](uint64_t v) { return Make<UI64Scalar>(v); })
      .def_static("make_uint32", [](uint32_t v) { return Make<UI32Scalar>(v); })
      .def_static("make_uint16", [](uint16_t v) { return Make<UI16Scalar>(v); })
      .def_static("make_uint8", [](uint8_t v) { return Make<UI8Scalar>(v); })
      .def_static("make_datetime", &make_datetime)
      .def_static("make_timestamp", &make_timestamp)
      .def_static("make_timedelta", &make_timedelta)
      .def_static("make_bytes", &make_bytes);
}

}  // namespace vondrel::python
