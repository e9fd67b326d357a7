// The bridge to the host interpreter and the calls into pandas.
#include "vondrel/backends/zelk/frames/python_bridge.h"

#include <pybind11/gil_safe_call_once.h>
#include <pybind11/numpy.h>

#include <sys/resource.h>

#include <algorithm>
#include <vector>

#include <arrow/python/pyarrow.h>
#include <arrow/table.h>

#include "vondrel/backends/zelk/frames/pandas_calls.h"

namespace zelkbe {
namespace python {

namespace py = pybind11;

namespace {

// Raises the Python error that a null result of the C interface left set.
PyObject* Checked(PyObject* object) {
  if (object == nullptr) throw py::error_already_set();
  return object;
}

}  // namespace

void ImportPyarrow() {
  PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<bool> imported;
  imported.call_once_and_store_result([] {
    if (arrow::py::import_pyarrow() != 0) throw py::error_already_set();
    return true;
  });
}

std::string ErrorText(const py::error_already_set& error) {
  // An interrupt turned into an error text stays itself for the caller.
  vondrel::KeepIfInterrupt(error);
  std::string name = "Exception";
  std::string message;
  try {
    name = py::str(error.type().attr("__name__"));
    message = py::str(error.value());
  } catch (const py::error_already_set&) {
    // An exception whose str() fails is described by its type alone.
  }
  if (message.empty()) return name;
  return name + ": " + message;
}

arrow::Status UnexpectedError(const py::error_already_set& error) {
  // A refused allocation (pyarrow's ArrowMemoryError is a MemoryError) stays
  // one: the call raises MemoryError.
  if (error.matches(PyExc_MemoryError)) return arrow::Status::OutOfMemory(ErrorText(error));
  return arrow::Status::Invalid("Unexpected error: ", ErrorText(error));
}

py::object ConversionMemoryPool() {
  rlimit address_space{};
  if (getrlimit(RLIMIT_AS, &address_space) != 0 || address_space.rlim_cur == RLIM_INFINITY) {
    return py::none();
  }
  return py::module_::import("pyarrow").attr("system_memory_pool")();
}

py::object WrapTable(const std::shared_ptr<arrow::Table>& table) {
  ImportPyarrow();
  return py::reinterpret_steal<py::object>(Checked(arrow::py::wrap_table(table)));
}

py::object WrapChunkedArray(const std::shared_ptr<arrow::ChunkedArray>& array) {
  ImportPyarrow();
  return py::reinterpret_steal<py::object>(Checked(arrow::py::wrap_chunked_array(array)));
}

arrow::Result<std::shared_ptr<arrow::Table>> UnwrapTable(py::handle object) {
  ImportPyarrow();
  return arrow::py::unwrap_table(object.ptr());
}

arrow::Result<std::shared_ptr<arrow::Schema>> UnwrapSchema(py::handle object) {
  ImportPyarrow();
  return arrow::py::unwrap_schema(object.ptr());
}

}  // namespace python

namespace py = pybind11;

std::string infer_datetime_format(const std::string& sample) {
  python::InterpreterLock lock;
  py::object guess = python::Host().guess_datetime_format(py::str(sample));
  if (py::isinstance<py::str>(guess)) return guess.cast<std::string>();
  return py::str(guess).cast<std::string>();
}

arrow::Result<int64_t> infer_duration_ns(const std::string& text) {
  python::InterpreterLock lock;
  py::object value;
  try {
    value = python::Host().to_timedelta(py::str(text)).attr("value");
  } catch (const py::error_already_set& error) {
    return python::UnexpectedError(error);
  }
  // A value that is not an integer raises the binding layer's cast error.
  if (!py::isinstance<py::int_>(value)) {
    throw py::cast_error("Unable to convert the value of pandas.to_timedelta to int64");
  }
  return value.cast<int64_t>();
}

arrow::Result<std::optional<int64_t>> PandasPeriodOrdinal(const std::string& text,
                                                          const std::string& freq) {
  python::InterpreterLock lock;
  try {
    py::object period = py::module_::import("pandas").attr("Period")(
        py::str(text), py::arg("freq") = py::str(freq));
    py::object ordinal = py::getattr(period, "ordinal", py::none());
    if (!py::isinstance<py::int_>(ordinal)) return std::optional<int64_t>();
    return std::optional<int64_t>(ordinal.cast<int64_t>());
  } catch (const py::error_already_set&) {
    return std::optional<int64_t>();
  }
}

std::vector<int64_t> pandas_sort_order(const std::vector<int64_t>& counts, bool ascending) {
  const auto n = static_cast<int64_t>(counts.size());
  std::vector<int64_t> order(counts.size());
  for (int64_t i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
  if (Py_IsInitialized() == 0) {
    std::stable_sort(order.begin(), order.end(), [&](int64_t a, int64_t b) {
      return ascending ? counts[a] < counts[b] : counts[a] > counts[b];
    });
    return order;
  }
  // pandas' nargsort: descending is the ascending sort of the reversed
  // values, its positions reversed.
  python::InterpreterLock lock;
  py::array_t<int64_t> values(static_cast<py::ssize_t>(n));
  auto* data = values.mutable_data();
  for (int64_t i = 0; i < n; ++i) data[i] = counts[static_cast<size_t>(ascending ? i : n - 1 - i)];
  py::array_t<int64_t> sorted =
      values.attr("argsort")(py::arg("kind") = "quicksort").attr("astype")("int64");
  const auto* by = sorted.data();
  for (int64_t i = 0; i < n; ++i) {
    order[static_cast<size_t>(i)] = ascending ? by[i] : n - 1 - by[n - 1 - i];
  }
  return order;
}

}  // namespace zelkbe
