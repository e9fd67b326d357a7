// The interpreter lock let go for a scope, for sources that must not see
// Python's headers (the backend's top, which sets up the CPU pools): the same
// release as ReleaseInterpreterLock (interpreter.h), declared without
// pybind11, so that only the interpreter layer, the backend's frames and the
// module see Python.
#pragma once

#include <memory>

namespace vondrel {

class ReleaseInterpreterLock;

// Lets the interpreter lock go for the scope when this thread holds it and
// takes it back at the end (ReleaseInterpreterLock). Nothing inside may touch
// a Python object.
class WithoutInterpreterLock {
 public:
  WithoutInterpreterLock();
  ~WithoutInterpreterLock();
  WithoutInterpreterLock(const WithoutInterpreterLock&) = delete;
  WithoutInterpreterLock& operator=(const WithoutInterpreterLock&) = delete;

 private:
  std::unique_ptr<ReleaseInterpreterLock> released_;
};

}  // namespace vondrel
