// The module's exception classes and the translation of error texts into
// Python exceptions.
//
// Errors travel as texts that begin with the name of the Python exception the
// host should see ("KeyError: ...", "MergeError: ..."). HandleError raises
// the exception that the prefix names, with the rest of the text as message.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

#include "absl/status/status.h"

namespace pybind11 {
class error_already_set;
}  // namespace pybind11

namespace vondrel {

namespace python {

// Each is registered as a Python exception class of the same name in the
// module, derived from the Python built-in of its name (MergeError from
// ValueError, as pandas' MergeError; IndexingError, InvalidIndexError and
// SpecificationError, which have none, from Exception, as pandas' do).
#define VONDREL_PY_EXCEPTION(Name)                                             \
  class Name : public std::runtime_error {                                     \
   public:                                                                     \
    explicit Name(const std::string& message) : std::runtime_error(message) {} \
  };
VONDREL_PY_EXCEPTION(OSError)
VONDREL_PY_EXCEPTION(AssertionError)
VONDREL_PY_EXCEPTION(IndexingError)
VONDREL_PY_EXCEPTION(InvalidIndexError)
VONDREL_PY_EXCEPTION(MergeError)
VONDREL_PY_EXCEPTION(NotImplementedError)
VONDREL_PY_EXCEPTION(SpecificationError)
#undef VONDREL_PY_EXCEPTION

// Raises (as a C++ exception that the binding layer turns into the Python
// exception) the exception named by the prefix of the status's message;
// without a known prefix a RuntimeError with the whole message.
[[noreturn]] void HandleError(const absl::Status& status);

// Raises an exception a kernel threw again: a std::runtime_error whose
// message carries an exception prefix as that exception (HandleError), any
// other unchanged (a std::bad_alloc becomes Python's MemoryError).
[[noreturn]] void RaiseKernelException(std::exception_ptr raised);

// A pyarrow exception (raised where a result or an input passes through
// pyarrow, for example a type that has no pandas form) raised again as the
// module's kind of error for its Arrow status code: NotImplementedError,
// TypeError, KeyError, IndexError, MemoryError, OSError, else RuntimeError,
// with pyarrow's message. Any other Python error returns unchanged, for the
// caller to raise again.
void RaiseArrowExceptionTranslated(const pybind11::error_already_set& error);

}  // namespace python
}  // namespace vondrel
