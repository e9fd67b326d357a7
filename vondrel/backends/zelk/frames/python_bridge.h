// The backend's bridge to the host interpreter, for kernels that call into
// pandas, pyarrow or numpy.
//
// How a kernel calls into Python:
//   - `execute` runs the whole program (its compilation included) without
//     the interpreter lock: most kernels never touch a Python object and run
//     beside other Python threads. Code that touches one (a pybind11 object,
//     a PyObject*, a call into pandas, pyarrow or numpy) takes the lock with
//     an InterpreterLock for exactly that work and lets it go: the kernels
//     that read pandas frames take it for the frame's Python objects and
//     read its NumPy values without it (python_frames_in.h); kernels outside
//     frames/ touch no Python object and call the helpers of pandas_calls.h,
//     which take it themselves.
//   - Memory lent to a column by a NumPy array (ours, or pyarrow's buffer
//     over one) leaves its reference to the call (call_context.h), which
//     gives it back at its end with the lock it holds then: a column dropped
//     mid-run takes no lock.
//   - No thread waits for CPU-pool tasks while it holds the lock, and no
//     pool task needs a lock its submitter holds: work between Python steps
//     that runs on the pool (or may wait for it: Arrow's readers, writers and
//     compute functions, the backend's parallel loops) runs inside a
//     ReleaseInterpreterLock. A pool task never touches Python objects. The
//     one wait under the lock is that of the object-text conversions
//     (object_strings.h), whose pool tasks read Python objects that the held
//     lock keeps unchanged: the caller takes items itself and waits only for
//     items a pool task has claimed (ExecuteClaimedWithCaller), which never
//     need the lock. An error text that Arrow builds on a pool thread and
//     that names a pyarrow extension type takes the lock there (pyarrow's
//     text is Python's), which is sound since no holder waits for the pool.
//   - A Python object kept in a runtime value is a vondrel::PyRef
//     (vondrel/interpreter/interpreter.h), which gives its reference back
//     with the lock held; kernels still take and return pybind11::object,
//     and take it by reference. Any other Python object that may outlive the
//     lock its code holds (a member of a record, a value returned from a
//     function that takes the lock itself, a local beside an early return or
//     a throw) is a PyRef too; a plain pybind11::object lives inside the
//     scope of a lock.
//   - A Python error that the kernel does not catch leaves it as
//     pybind11::error_already_set; the runtime keeps the first such exception
//     of a run and `execute` raises it unchanged, with its own type and text
//     (pybind11 takes the lock itself to read or drop one). Code between the
//     call and the kernel must be exception-safe (RAII only).
//   - A kernel that must turn a Python error into its own error text uses
//     ErrorText ("Type: message", no traceback) or UnexpectedError, with the
//     lock held.
//   - Before any wrap or unwrap of Arrow objects, ImportPyarrow (done by the
//     wrap and unwrap helpers here), with the lock held.
//
// Include only from sources that need the binding layer: this header pulls
// in pybind11.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <utility>

#include <arrow/result.h>
#include <arrow/status.h>
#include <arrow/type_fwd.h>

#include "vondrel/interpreter/interpreter.h"
#include "vondrel/interpreter/py_support.h"

namespace zelkbe {
namespace python {

// The pandas, pyarrow and NumPy handles of the conversions: the one cache of
// them (vondrel/interpreter/py_support.h).
using vondrel::Host;
using vondrel::HostHandles;

// Imports pyarrow and its C interface, once per process. A failure raises
// pybind11::error_already_set; the next call tries again.
void ImportPyarrow();

// The text of a Python error: the exception type's name, ": " and str() of
// the exception ("KeyError: 'k'"); the name alone when str() is empty.
std::string ErrorText(const pybind11::error_already_set& error);

// Invalid "Unexpected error: " followed by ErrorText(error); for a
// MemoryError (pyarrow's ArrowMemoryError among them) OutOfMemory with
// ErrorText(error), which the call raises as MemoryError.
arrow::Status UnexpectedError(const pybind11::error_already_set& error);

// The pyarrow memory pool for pyarrow's conversions of a call's results: None
// (pyarrow's default pool), or, when the process's address space is limited
// (RLIMIT_AS), pyarrow's system pool, which serves each calling thread from
// the C library's arena it already has rather than from new segments of the
// default pool's own (zelk/memory.h does the same for the kernels).
pybind11::object ConversionMemoryPool();

// A pyarrow object from an Arrow object, sharing its data (a new reference).
pybind11::object WrapTable(const std::shared_ptr<arrow::Table>& table);
pybind11::object WrapChunkedArray(const std::shared_ptr<arrow::ChunkedArray>& array);

// The Arrow object of a pyarrow object (sharing its data); a failed status
// when the object is of another kind.
arrow::Result<std::shared_ptr<arrow::Table>> UnwrapTable(pybind11::handle object);
arrow::Result<std::shared_ptr<arrow::Schema>> UnwrapSchema(pybind11::handle object);

// The interpreter lock's guard and its release (vondrel/interpreter/interpreter.h).
using vondrel::InterpreterLock;
using vondrel::ReleaseInterpreterLock;

}  // namespace python
}  // namespace zelkbe
