// Object columns that no table column holds as pandas holds them
// (object_kinds.h).
#include "vondrel/backends/zelk/frames/object_kinds.h"

#include <pybind11/numpy.h>

#include <string>
#include <unordered_set>

#include "vondrel/backends/zelk/frames/python_bridge.h"

namespace zelkbe {
namespace python {

namespace py = pybind11;

namespace {

// Sets the Python error first, then throws the C++ exception that picks it up; callers rely on it
// not returning.
[[noreturn]] void Refuse(const std::string& text) {
  PyErr_SetString(PyExc_NotImplementedError, text.c_str());
  throw py::error_already_set();
}

// NumPy's str_, whose values order, hash and print as str's.
PyTypeObject* NumpyStr() {
  // Looked up once, on the first call. The released reference is never given back, so the type
  // stays alive and its pointer can be compared for the rest of the process.
  static PyObject* type = py::object(py::module_::import("numpy").attr("str_")).release().ptr();
  return reinterpret_cast<PyTypeObject*>(type);
}

PyTypeObject* DecimalType() {
  static PyObject* type =
      py::object(py::module_::import("decimal").attr("Decimal")).release().ptr();
  return reinterpret_cast<PyTypeObject*>(type);
}

}  // namespace

// Works in two passes: the first looks mostly at type pointers, and the second, which calls into
// Python for each Decimal, runs only if the first met one. Anything but a 1-D object array returns
// untouched.
void RefuseObjectsNoColumnHolds(py::handle values) {
  if (!py::isinstance<py::array>(values)) return;
  py::array array = py::reinterpret_borrow<py::array>(values);
  if (array.ndim() != 1 || array.dtype().kind() != 'O') return;
  const auto* base = static_cast<const char*>(array.data());
  // The step between rows need not be one pointer: a column viewed inside a 2-D block of objects
  // can lie several pointers apart.
  const py::ssize_t stride = array.strides(0);
  const py::ssize_t n = array.shape(0);
  bool texts = false;
  bool bytes = false;
  bool decimals = false;
  for (py::ssize_t i = 0; i < n; ++i) {
    PyObject* object = *reinterpret_cast<PyObject* const*>(base + i * stride);
    // NumPy allows empty slots in object arrays and reads them as None; Py_TYPE on one would
    // crash.
    if (object == nullptr) continue;
    PyTypeObject* type = Py_TYPE(object);
    if (type == &PyUnicode_Type) {
      texts = true;
    } else if (type == &PyBytes_Type) {
      bytes = true;
    } else if (PyUnicode_Check(object)) {
      // Exact str was handled above, so only subclasses arrive here. NumPy's str_ counts as text,
      // and so is still refused beside bytes.
      if (type != NumpyStr()) {
        Refuse(std::string("a column of ") + type->tp_name +
               " objects (a subclass of str) is not supported");
      }
      texts = true;
    } else if (type == DecimalType()) {
      decimals = true;
    }
    // Tested on each row, so the scan stops at the first row that completes the mix.
    if (texts && bytes) {
      Refuse("a column of objects of several kinds is not supported (str and bytes)");
    }
  }
  if (!decimals) return;
  // The exponents of the finite values: one scale is a column's.
  std::unordered_set<long long> exponents;
  for (py::ssize_t i = 0; i < n; ++i) {
    PyObject* object = *reinterpret_cast<PyObject* const*>(base + i * stride);
    if (object == nullptr || Py_TYPE(object) != DecimalType()) continue;
    // The exponent counts trailing zeros: Decimal('1.50') has -2 and Decimal('1.5') has -1, so the
    // two together are refused, while '1.50' and '2.25' pass.
    py::object exponent =
        py::reinterpret_borrow<py::object>(object).attr("as_tuple")().attr("exponent");
    if (!py::isinstance<py::int_>(exponent)) continue;  // NaN, infinity
    exponents.insert(exponent.cast<long long>());
    if (exponents.size() > 1) {
      Refuse("a column of Decimal values of several scales is not supported");
    }
  }
}

void RefuseObjectColumnsNoColumnHolds(const py::object& frame) {
  // An object without both attributes, such as a Series, which has no `columns`, is passed over
  // silently.
  if (!py::hasattr(frame, "dtypes") || !py::hasattr(frame, "columns")) return;
  py::object iloc = frame.attr("iloc");
  // slice(None) is Python's bare colon. Columns are then taken by position, since selecting by
  // name would give a whole frame where names repeat.
  py::object all_rows = py::module_::import("builtins").attr("slice")(py::none());
  const auto ncols = static_cast<int64_t>(py::len(frame.attr("columns")));
  py::list dtypes = frame.attr("dtypes").attr("tolist")();
  for (int64_t i = 0; i < ncols && i < static_cast<int64_t>(py::len(dtypes)); ++i) {
    if (py::str(dtypes[static_cast<size_t>(i)]).cast<std::string>() != "object") continue;
    RefuseObjectsNoColumnHolds(py::object(iloc[py::make_tuple(all_rows, i)]).attr("to_numpy")());
  }
  py::object index = frame.attr("index");
  // A plain index has one level, so the same loop serves it and a MultiIndex, whose level values
  // are spread out to one per row.
  const auto nlevels = index.attr("nlevels").cast<int64_t>();
  for (int64_t l = 0; l < nlevels; ++l) {
    py::object level = index.attr("get_level_values")(l);
    if (py::str(level.attr("dtype")).cast<std::string>() != "object") continue;
    RefuseObjectsNoColumnHolds(level.attr("to_numpy")());
  }
}

}  // namespace python
}  // namespace zelkbe
