// WithoutInterpreterLock: ReleaseInterpreterLock behind a declaration
// without Python's headers.
#include "vondrel/interpreter/without_lock.h"

#include "vondrel/interpreter/interpreter.h"

namespace vondrel {

WithoutInterpreterLock::WithoutInterpreterLock()
    : released_(std::make_unique<ReleaseInterpreterLock>()) {}

WithoutInterpreterLock::~WithoutInterpreterLock() = default;

}  // namespace vondrel
