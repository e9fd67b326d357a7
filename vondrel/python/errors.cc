// Exception classes and HandleError.
#include "vondrel/python/errors.h"

#include <pybind11/pybind11.h>

#include "vondrel/python/bindings.h"

namespace vondrel {

bool starts_with(std::string_view text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

namespace python {

namespace {

template <typename E>
[[noreturn]] void Raise(const std::string& message) {
  throw E(message);
}

[[noreturn]] void RaiseMemory(const std::string& message) {
  PyErr_SetString(PyExc_MemoryError, message.c_str());
  throw py::error_already_set();
}

[[noreturn]] void RaiseOverflow(const std::string& message) {
  PyErr_SetString(PyExc_OverflowError, message.c_str());
  throw py::error_already_set();
}

struct Prefix {
  const char* text;
  void (*raise)(const std::string&);
};

// Tested in this order; the first match decides.
const Prefix kPrefixes[] = {
    {"AssertionError: ", &Raise<AssertionError>},
    {"AttributeError: ", &Raise<py::attribute_error>},
    {"IOError: ", &Raise<OSError>},
    {"IndexError: ", &Raise<py::index_error>},
    {"IndexingError: ", &Raise<IndexingError>},
    {"InvalidIndexError: ", &Raise<InvalidIndexError>},
    {"KeyError: ", &Raise<py::key_error>},
    {"MemoryError: ", &RaiseMemory},
    {"MergeError: ", &Raise<MergeError>},
    {"NotImplemented: ", &Raise<NotImplementedError>},
    {"OverflowError: ", &RaiseOverflow},
    {"SpecificationError: ", &Raise<SpecificationError>},
    {"TypeError: ", &Raise<py::type_error>},
    {"ValueError: ", &Raise<py::value_error>},
};

}  // namespace

void HandleError(const absl::Status& status) {
  const auto m = status.message();
  const std::string message(m.data(), m.size());
  for (const Prefix& prefix : kPrefixes) {
    const std::string text = prefix.text;
    if (starts_with(message, text)) {
      prefix.raise(message.substr(text.size()));
    }
  }
  throw std::runtime_error(message);
}

void RaiseArrowExceptionTranslated(const py::error_already_set& error) {
  // pyarrow raised it, so its module is loaded.
  py::object modules = py::module_::import("sys").attr("modules");
  py::object lib = modules.attr("get")("pyarrow.lib");
  if (lib.is_none() || !error.matches(lib.attr("ArrowException"))) return;
  const std::string message = py::str(error.value());
  const auto is = [&](const char* name) { return error.matches(lib.attr(name)); };
  if (is("ArrowNotImplementedError")) throw NotImplementedError(message);
  if (is("ArrowTypeError")) throw py::type_error(message);
  if (is("ArrowKeyError")) throw py::key_error(message);
  if (is("ArrowIndexError")) throw py::index_error(message);
  if (is("ArrowIOError")) throw OSError(message);
  if (is("ArrowMemoryError")) {
    PyErr_SetString(PyExc_MemoryError, message.c_str());
    throw py::error_already_set();
  }
  throw std::runtime_error(message);
}

void RegisterExceptions(py::module_& m) {
  py::register_exception<OSError>(m, "OSError", PyExc_OSError);
  py::register_exception<AssertionError>(m, "AssertionError", PyExc_Exception);
  py::register_exception<IndexingError>(m, "IndexingError", PyExc_Exception);
  py::register_exception<InvalidIndexError>(m, "InvalidIndexError", PyExc_Exception);
  py::register_exception<MergeError>(m, "MergeError", PyExc_Exception);
  py::register_exception<NotImplementedError>(m, "NotImplementedError", PyExc_Exception);
  py::register_exception<SpecificationError>(m, "SpecificationError", PyExc_Exception);
}

}  // namespace python
}  // namespace vondrel
