// The boundary to the host interpreter: the one way the engine takes and lets
// go of the interpreter lock, and the one holder of Python objects that may be
// dropped anywhere. The module (vondrel/python) and the backend stand on it;
// every source that touches a Python object includes it, so that one search
// for it lists every place Python is touched.
//
//   InterpreterLock         holds the lock for a scope, on any thread
//   ReleaseInterpreterLock  lets it go for a scope when this thread holds it
//   PyRef                   a Python object whose reference is given back
//                           with the lock, whichever thread drops it
//
// `execute` runs its programs without the lock; code that touches a Python
// object takes it for exactly that work. Inside an InterpreterLock never wait
// for CPU-pool tasks (let the lock go with ReleaseInterpreterLock for such
// work). Include only from sources that need the binding layer: this header
// pulls in pybind11.
#pragma once

#include <pybind11/pybind11.h>

#include <utility>

namespace vondrel {

// Holds the interpreter lock for the scope: takes it unless this thread
// holds it already, and gives it back at the end when it took it. Any thread
// may take it (a thread the interpreter has not seen gets a thread state).
// Once the interpreter is ending (StopTakingTheLockAtExit, or finalization
// begun), a thread that does not hold the lock never takes it: it waits here
// for the process to end. A call's own work under the lock its caller holds
// (reading its inputs, making its results) stands in one too, so that the
// exit waits for it.
class InterpreterLock {
 public:
  InterpreterLock();
  ~InterpreterLock();
  InterpreterLock(const InterpreterLock&) = delete;
  InterpreterLock& operator=(const InterpreterLock&) = delete;

 private:
  PyGILState_STATE state_;
};

// Lets the interpreter lock go for the scope when this thread holds it (the
// run of a program, or work inside an InterpreterLock that may wait for
// CPU-pool tasks) and takes it back at the end, as InterpreterLock takes it.
// Nothing inside may touch a Python object. Does nothing without an
// interpreter.
class ReleaseInterpreterLock {
 public:
  ReleaseInterpreterLock();
  ~ReleaseInterpreterLock();
  ReleaseInterpreterLock(const ReleaseInterpreterLock&) = delete;
  ReleaseInterpreterLock& operator=(const ReleaseInterpreterLock&) = delete;

 private:
  PyThreadState* state_ = nullptr;
  int saved_depth_ = 0;
  int saved_host_lock_ = 0;
};

// Marks the interpreter's end, from the module's exit hook (atexit), with the
// lock held, on the thread that goes on to finalize: from then on no other
// thread takes the lock. Lets it go for up to 10 s, until no thread holds it
// inside an InterpreterLock or is on its way to it; then stops the engine's
// pool work and waits up to 10 s more for the engine's threads to park
// (zelk/work_at_exit.h), so that none runs while the interpreter finalizes
// and the libraries are torn down.
void StopTakingTheLockAtExit();

// Interrupts raised inside the engine's Python work: a Python exception that
// is not an Exception (KeyboardInterrupt from Ctrl-C, a signal handler or
// _thread.interrupt_main; SystemExit) stops the call that ran into it and
// reaches its caller as itself, of its class, wherever the engine turned the
// failure into an error of its own (a kernel's error text) or left it behind.
// The engine keeps the first of each thread's call (KeepIfInterrupt, with the
// lock held, where it catches a Python error) and the module raises it when
// the call ends (RaiseKeptInterrupt).
//
// Whether `error` is an interrupt; if so, keeps it for this thread's call
// unless one is kept already. Lock held.
bool KeepIfInterrupt(const pybind11::error_already_set& error);
// Forgets this thread's kept interrupt (a call's start). Lock held.
void ForgetKeptInterrupt();
// Raises this thread's kept interrupt, if there is one (restores it as the
// current Python error and throws pybind11::error_already_set). Lock held.
void RaiseKeptInterrupt();

// A reference to a Python object that any thread may drop, lock held or not:
// dropping it (destruction, reset, assignment over it) gives the reference
// back with the interpreter lock, taken when this thread does not hold it.
// Copying it takes the lock for the count. The runtime keeps a kernel's
// Python result (!vondrel.pyobj) as one, and so does any code whose Python
// objects may outlive the lock it holds (a member of a record, a value
// returned past the end of a lock, a local beside an early return). After the
// interpreter has finalised there is nothing to give back to, and while it
// ends a thread that may not take the lock leaves the reference as it is.
//
// Hidden as pybind11's own classes are (its objects' visibility).
class __attribute__((visibility("hidden"))) PyRef {
 public:
  PyRef() = default;
  // Takes the reference `object` holds (no reference count changes).
  PyRef(pybind11::object object) noexcept : object_(std::move(object)) {}  // NOLINT
  PyRef(PyRef&& other) noexcept = default;
  PyRef& operator=(PyRef&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::move(other.object_);
    }
    return *this;
  }
  PyRef(const PyRef& other);
  PyRef& operator=(const PyRef& other);
  ~PyRef() { reset(); }

  // The object; touch it with the lock held.
  pybind11::object& object() { return object_; }
  const pybind11::object& object() const { return object_; }
  explicit operator bool() const { return static_cast<bool>(object_); }

  // Gives the reference back (with the lock) and holds nothing.
  void reset() noexcept;

 private:
  pybind11::object object_;
};

}  // namespace vondrel

// The runtime's type name (tfrt/async_value.h) and the kernel adapter's
// traits (tfrt/kernel.h), specialized here without the runtime kit's headers:
// kernels take and return pybind11::object, which the runtime stores as a
// PyRef, named as the object it holds in the runtime's errors. Every source
// that registers a kernel over pybind11::object, or makes or reads such a
// value, includes this header. A source that can name a payload type's
// identity sees LLVM's headers, which the runtime kit's need; one that cannot
// does not need the name.
#if __has_include("llvm/ADT/StringRef.h")
#include "llvm/ADT/StringRef.h"

namespace tsl::internal {

template <typename T>
llvm::StringRef TypeNameOf();

template <>
inline llvm::StringRef TypeNameOf<vondrel::PyRef>() {
  return "pybind11::object";
}

}  // namespace tsl::internal
#endif

namespace tfrt {

template <typename T>
struct ResultStorage;
template <typename T>
struct PayloadAccess;

template <>
struct ResultStorage<pybind11::object> {
  using Stored = vondrel::PyRef;
};

template <>
struct PayloadAccess<pybind11::object> {
  using Stored = vondrel::PyRef;
  static pybind11::object& Get(vondrel::PyRef& value) { return value.object(); }
};

}  // namespace tfrt
