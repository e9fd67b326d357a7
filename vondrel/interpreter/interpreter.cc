// The interpreter lock's guard and release, and the holder of Python objects
// (interpreter.h).
//
// At the interpreter's exit a thread that is still inside `execute` (a daemon
// thread of the program) must never take the lock, nor be running Python
// code from the engine's frames: CPython ends a thread that takes the lock
// once finalization has begun with pthread_exit, whose forced unwinding
// through the engine's frames ends the process (a destructor or a handler of
// the runtime meets it, or a Python object is dropped without the lock). So
// the lock is taken in one place, which first asks whether the interpreter is
// ending; a thread that may not take it waits there for the process to end,
// unwinding nothing. The threads that hold the lock inside an
// InterpreterLock, or are on their way to it, are counted: the module's exit
// hook (atexit, which runs before finalization begins) marks the end, then
// lets the lock go until none is left, so that when finalization begins no
// thread runs Python inside the engine or waits for the lock there.
#include "vondrel/interpreter/interpreter.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "zelk/work_at_exit.h"

namespace vondrel {

namespace {

// Set by the exit hook: no thread but the one that runs it takes the lock.
std::atomic<bool> exiting{false};
// Threads inside an InterpreterLock with the lock held, or on their way to
// it.
std::atomic<int> in_python{0};
// This thread's InterpreterLocks with the lock held (none inside a
// ReleaseInterpreterLock): the thread counts in `in_python` while above 0.
thread_local int depth = 0;
// The thread that runs the exit hook (and goes on to finalize).
thread_local bool ends_interpreter = false;

bool MayNotTakeLock() {
  if (ends_interpreter) return false;
  return exiting.load() || _Py_IsFinalizing() != 0;
}

// Waits for the process to end: the interpreter is ending and this thread
// may not take its lock. Nothing is unwound; the process's exit ends it (the
// engine's count of its threads at the end sees it parked).
[[noreturn]] void WaitForExit() { zelk::ParkAtExit(); }

// Counts this thread before it takes the lock (`taking`) or works under the
// lock it holds. A thread that would take it while the interpreter ends
// waits for the exit instead, never while it holds the lock.
void Enter(bool taking) {
  if (depth++ > 0) return;
  in_python.fetch_add(1);
  if (taking && MayNotTakeLock()) {
    in_python.fetch_sub(1);
    WaitForExit();
  }
  zelk::EnterHostLock();
}

void Leave() {
  if (--depth == 0) {
    zelk::LeaveHostLock();
    in_python.fetch_sub(1);
  }
}

}  // namespace

InterpreterLock::InterpreterLock() {
  const bool taking = PyGILState_Check() == 0;
  Enter(taking);
  state_ = PyGILState_Ensure();
  if (taking && MayNotTakeLock()) {
    // The end was marked while this thread waited for the lock: it gives
    // the lock back at once, before any work, and waits for the exit.
    PyGILState_Release(state_);
    --depth;
    zelk::LeaveHostLock();
    in_python.fetch_sub(1);
    WaitForExit();
  }
}

InterpreterLock::~InterpreterLock() {
  PyGILState_Release(state_);
  Leave();
}

ReleaseInterpreterLock::ReleaseInterpreterLock() {
  if (Py_IsInitialized() == 0 || PyGILState_Check() == 0) return;
  saved_depth_ = depth;
  depth = 0;
  saved_host_lock_ = zelk::TakeHostLockDepth();
  if (saved_depth_ > 0) in_python.fetch_sub(1);
  state_ = PyEval_SaveThread();
}

ReleaseInterpreterLock::~ReleaseInterpreterLock() {
  if (state_ == nullptr) return;
  in_python.fetch_add(1);
  if (MayNotTakeLock()) {
    in_python.fetch_sub(1);
    WaitForExit();
  }
  PyEval_RestoreThread(state_);
  if (MayNotTakeLock()) {
    // Marked while this thread waited for the lock: given back at once.
    PyEval_SaveThread();
    in_python.fetch_sub(1);
    WaitForExit();
  }
  depth = saved_depth_;
  zelk::RestoreHostLockDepth(saved_host_lock_);
  if (saved_depth_ == 0) in_python.fetch_sub(1);
}

void StopTakingTheLockAtExit() {
  ends_interpreter = true;
  exiting.store(true);
  // The threads in Python inside the engine finish that work and give the
  // lock back (their next attempt waits for the exit); one that keeps it
  // longer than this is left to the interpreter's own end.
  ReleaseInterpreterLock unlocked;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (in_python.load() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Then no pool work is handed out: the engine's threads park where they
  // are, and a process left with threads inside the engine ends at its exit
  // before the libraries' teardown (zelk/work_at_exit.h).
  zelk::StopWorkAtExit(/*wait_ms=*/10000);
}

namespace {

// This thread's kept interrupt: a new reference to the exception object.
thread_local PyObject* kept_interrupt = nullptr;

}  // namespace

bool KeepIfInterrupt(const pybind11::error_already_set& error) {
  PyObject* value = error.value().ptr();
  if (value == nullptr || PyObject_IsInstance(value, PyExc_Exception) != 0) return false;
  if (kept_interrupt == nullptr) {
    Py_INCREF(value);
    kept_interrupt = value;
  }
  return true;
}

void ForgetKeptInterrupt() { Py_CLEAR(kept_interrupt); }

void RaiseKeptInterrupt() {
  if (kept_interrupt == nullptr) return;
  PyObject* value = kept_interrupt;
  kept_interrupt = nullptr;
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(value)), value);
  Py_DECREF(value);
  throw pybind11::error_already_set();
}

PyRef::PyRef(const PyRef& other) {
  if (!other.object_) return;
  InterpreterLock lock;
  object_ = other.object_;
}

PyRef& PyRef::operator=(const PyRef& other) {
  if (this == &other) return *this;
  PyRef copy(other);
  *this = std::move(copy);
  return *this;
}

void PyRef::reset() noexcept {
  if (!object_) return;
  // After the interpreter has finalised there is nothing to give back to,
  // and while it ends, a thread that may not take the lock leaves the
  // reference to the process's end.
  if (Py_IsInitialized() == 0 || (PyGILState_Check() == 0 && MayNotTakeLock())) {
    object_.release();
    return;
  }
  InterpreterLock lock;
  object_ = pybind11::object();
}

}  // namespace vondrel
