// The backend's bridge to the host interpreter, for kernels that call into
// pandas, pyarrow or numpy.
//
// How a kernel calls into Python:
//   - Kernels run on the thread that called `execute`, which holds the
//     interpreter lock; a kernel calls Python directly through pybind11. Tasks
//     on Arrow's CPU pool never touch Python objects.
//   - A Python error that the kernel does not catch leaves it as
//     pybind11::error_already_set; the runtime keeps the first such exception
//     of a run and `execute` raises it unchanged, with its own type and text.
//     Code between the call and the kernel must be exception-safe (RAII only).
//   - A kernel that must turn a Python error into its own error text uses
//     ErrorText ("Type: message", no traceback) or UnexpectedError.
//   - Before any wrap or unwrap of Arrow objects, ImportPyarrow (done by the
//     wrap and unwrap helpers here).
//   - A kernel whose native work may run long and touches no Python object
//     (a Parquet read) may let other Python threads run with
//     ReleaseInterpreterLock around that work.
//
// Include only from sources that need the binding layer: this header pulls
// in pybind11.
#ifndef VONDREL_BACKENDS_ZELK_PYTHON_BRIDGE_H_
#define VONDREL_BACKENDS_ZELK_PYTHON_BRIDGE_H_

#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include <arrow/result.h>
#include <arrow/status.h>
#include <arrow/type_fwd.h>

#include "vondrel/python/py_support.h"

namespace zelkbe {
namespace python {

// The pandas, pyarrow and NumPy handles of the conversions: the one cache of
// them (vondrel/python/py_support.h).
using vondrel::Host;
using vondrel::HostHandles;

// Imports pyarrow and its C interface, once per process. A failure raises
// pybind11::error_already_set; the next call tries again.
void ImportPyarrow();

// The text of a Python error: the exception type's name, ": " and str() of
// the exception ("KeyError: 'k'"); the name alone when str() is empty.
std::string ErrorText(const pybind11::error_already_set& error);

// Invalid "Unexpected error: " followed by ErrorText(error).
arrow::Status UnexpectedError(const pybind11::error_already_set& error);

// A pyarrow object from an Arrow object, sharing its data (a new reference).
pybind11::object WrapTable(const std::shared_ptr<arrow::Table>& table);
pybind11::object WrapChunkedArray(const std::shared_ptr<arrow::ChunkedArray>& array);

// The Arrow object of a pyarrow object (sharing its data); a failed status
// when the object is of another kind.
arrow::Result<std::shared_ptr<arrow::Table>> UnwrapTable(pybind11::handle object);
arrow::Result<std::shared_ptr<arrow::Schema>> UnwrapSchema(pybind11::handle object);

// Releases the interpreter lock for the scope when this thread holds it and
// takes it back at the end. Nothing inside may touch a Python object.
class ReleaseInterpreterLock {
 public:
  ReleaseInterpreterLock();
  ~ReleaseInterpreterLock();
  ReleaseInterpreterLock(const ReleaseInterpreterLock&) = delete;
  ReleaseInterpreterLock& operator=(const ReleaseInterpreterLock&) = delete;

 private:
  PyThreadState* state_;
};

}  // namespace python
}  // namespace zelkbe

#endif  // VONDREL_BACKENDS_ZELK_PYTHON_BRIDGE_H_
