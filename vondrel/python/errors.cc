// Exception classes and HandleError: a failure's message prefix
// (exception_names.h) raised as its Python exception.
#include "vondrel/python/errors.h"

#include <exception>
#include <stdexcept>
#include <typeinfo>

#include <pybind11/pybind11.h>

#include <cerrno>
#include <cstring>

#include "exception_names/exception_names.h"
#include "vondrel/interpreter/interpreter.h"
#include "vondrel/python/bindings.h"

namespace vondrel {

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

// The csv module's Error, which pandas' to_csv raises.
[[noreturn]] void RaiseCsvError(const std::string& message) {
  InterpreterLock lock;
  py::object error = py::module_::import("_csv").attr("Error");
  PyErr_SetString(error.ptr(), message.c_str());
  throw py::error_already_set();
}

// Python's re.error, which pandas' regular-expression methods raise.
[[noreturn]] void RaiseRegexError(const std::string& message) {
  InterpreterLock lock;
  py::object error = py::module_::import("re").attr("error");
  PyErr_SetString(error.ptr(), message.c_str());
  throw py::error_already_set();
}

// pandas.errors.DataError (a subclass of Exception).
[[noreturn]] void RaiseDataError(const std::string& message) {
  InterpreterLock lock;
  py::object data_error = py::module_::import("pandas.errors").attr("DataError");
  PyErr_SetString(data_error.ptr(), message.c_str());
  throw py::error_already_set();
}

// pandas' IncompatibleFrequency (a subclass of ValueError); ValueError where
// pandas does not define it.
[[noreturn]] void RaiseIncompatibleFrequency(const std::string& message) {
  InterpreterLock lock;
  PyObject* type = PyExc_ValueError;
  py::object error;
  try {
    error = py::module_::import("pandas._libs.tslibs.period").attr("IncompatibleFrequency");
    type = error.ptr();
  } catch (const py::error_already_set&) {
  }
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

// An OSError subclass as Python raises it for a path: errno, its text and
// the path ("[Errno 2] No such file or directory: 'x.json'").
template <int kErrno>
[[noreturn]] void RaiseForPath(PyObject* type, const std::string& path) {
  InterpreterLock lock;
  py::object error = py::reinterpret_steal<py::object>(PyObject_CallFunction(
      type, "isN", kErrno, std::strerror(kErrno), PyUnicode_DecodeFSDefault(path.c_str())));
  if (!error) throw py::error_already_set();
  PyErr_SetObject(type, error.ptr());
  throw py::error_already_set();
}

[[noreturn]] void RaiseFileNotFound(const std::string& path) {
  RaiseForPath<ENOENT>(PyExc_FileNotFoundError, path);
}

[[noreturn]] void RaiseIsADirectory(const std::string& path) {
  RaiseForPath<EISDIR>(PyExc_IsADirectoryError, path);
}

struct Prefix {
  std::string_view text;
  void (*raise)(const std::string&);
};

namespace names = exception_names;

// The Python exception of every prefix of exception_names.h (its texts are
// the only spelling of them); tested in this order, the first match decides.
constexpr Prefix kPrefixes[] = {
    {names::kAssertionError, &Raise<AssertionError>},
    {names::kAttributeError, &Raise<py::attribute_error>},
    {names::kCsvError, &RaiseCsvError},
    {names::kDataError, &RaiseDataError},
    {names::kFileNotFoundError, &RaiseFileNotFound},
    {names::kIOError, &Raise<OSError>},
    {names::kIncompatibleFrequency, &RaiseIncompatibleFrequency},
    {names::kIndexError, &Raise<py::index_error>},
    {names::kIndexingError, &Raise<IndexingError>},
    {names::kInvalidIndexError, &Raise<InvalidIndexError>},
    {names::kIsADirectoryError, &RaiseIsADirectory},
    {names::kKeyError, &Raise<py::key_error>},
    {names::kMemoryError, &RaiseMemory},
    {names::kMergeError, &Raise<MergeError>},
    {names::kNotImplemented, &Raise<NotImplementedError>},
    {names::kOverflowError, &RaiseOverflow},
    {names::kRegexError, &RaiseRegexError},
    {names::kSpecificationError, &Raise<SpecificationError>},
    {names::kTypeError, &Raise<py::type_error>},
    {names::kValueError, &Raise<py::value_error>},
};

// Every prefix a failure may carry has its exception here.
constexpr bool Raises(std::string_view prefix) {
  for (const Prefix& p : kPrefixes) {
    if (p.text == prefix) return true;
  }
  return false;
}
constexpr bool RaisesAll() {
  for (std::string_view prefix : names::kExceptionPrefixes) {
    if (!Raises(prefix)) return false;
  }
  return Raises(names::kMemoryError);
}
static_assert(RaisesAll(), "a prefix of exception_names.h without its Python exception");

}  // namespace

void HandleError(const absl::Status& status) {
  const auto m = status.message();
  const std::string message(m.data(), m.size());
  for (const Prefix& prefix : kPrefixes) {
    if (std::string_view(message).substr(0, prefix.text.size()) == prefix.text) {
      prefix.raise(message.substr(prefix.text.size()));
    }
  }
  throw std::runtime_error(message);
}

void RaiseKernelException(std::exception_ptr raised) {
  try {
    std::rethrow_exception(raised);
  } catch (const std::runtime_error& e) {
    // A plain runtime_error whose text names its exception (as a kernel's
    // refused allocation does: "MemoryError: ...") is raised as that one.
    if (typeid(e) == typeid(std::runtime_error)) HandleError(absl::InternalError(e.what()));
    throw;
  }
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
  // Each a class of the module's own, derived from the built-in it is named
  // after (MergeError from ValueError, as pandas' is), so that a caller's
  // `except NotImplementedError:` or `except ValueError:` catches it; pandas'
  // IndexingError, InvalidIndexError and SpecificationError derive from
  // Exception, and so do these.
  py::register_exception<OSError>(m, "OSError", PyExc_OSError);
  py::register_exception<AssertionError>(m, "AssertionError", PyExc_AssertionError);
  py::register_exception<IndexingError>(m, "IndexingError", PyExc_Exception);
  py::register_exception<InvalidIndexError>(m, "InvalidIndexError", PyExc_Exception);
  py::register_exception<MergeError>(m, "MergeError", PyExc_ValueError);
  py::register_exception<NotImplementedError>(m, "NotImplementedError", PyExc_NotImplementedError);
  py::register_exception<SpecificationError>(m, "SpecificationError", PyExc_Exception);
}

}  // namespace python
}  // namespace vondrel
