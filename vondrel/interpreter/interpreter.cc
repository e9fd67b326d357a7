// The interpreter lock's guard and release, and the holder of Python objects
// (interpreter.h).
#include "vondrel/interpreter/interpreter.h"

namespace vondrel {

InterpreterLock::InterpreterLock() : state_(PyGILState_Ensure()) {}

InterpreterLock::~InterpreterLock() { PyGILState_Release(state_); }

ReleaseInterpreterLock::ReleaseInterpreterLock()
    : state_(Py_IsInitialized() != 0 && PyGILState_Check() != 0 ? PyEval_SaveThread() : nullptr) {}

ReleaseInterpreterLock::~ReleaseInterpreterLock() {
  if (state_ != nullptr) PyEval_RestoreThread(state_);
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
  if (Py_IsInitialized() == 0) {
    object_.release();
    return;
  }
  InterpreterLock lock;
  object_ = pybind11::object();
}

}  // namespace vondrel
