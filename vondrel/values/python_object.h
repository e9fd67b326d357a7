// The runtime value of a Python object (!vondrel.pyobj, and a scalar that is
// not a Scalar): a reference that is given back with the interpreter lock
// held.
//
// A program runs without the interpreter lock, and its values are dropped
// where the run lets them go, so a plain pybind11::object in a runtime value
// would drop its reference without the lock. Kernels still take and return
// pybind11::object: the specializations below store a kernel's object result
// as a PythonObjectValue and read an operand back out of it. Every source
// that registers a kernel over pybind11::object, or makes or reads such a
// value, includes this header (the bridge, python_bridge.h, does).
#ifndef VONDREL_VALUES_PYTHON_OBJECT_H_
#define VONDREL_VALUES_PYTHON_OBJECT_H_

#include <pybind11/pybind11.h>

#include <utility>

namespace vondrel {

// Hidden as pybind11's own classes are (its objects' visibility).
class __attribute__((visibility("hidden"))) PythonObjectValue {
 public:
  PythonObjectValue() = default;
  // Takes the reference `object` holds (no reference count changes).
  PythonObjectValue(pybind11::object object) : object_(std::move(object)) {}  // NOLINT
  PythonObjectValue(PythonObjectValue&& other) noexcept = default;
  PythonObjectValue& operator=(PythonObjectValue&&) = delete;
  PythonObjectValue(const PythonObjectValue&) = delete;
  PythonObjectValue& operator=(const PythonObjectValue&) = delete;

  ~PythonObjectValue() {
    if (!object_) return;
    // After the interpreter has finalised there is nothing to give back to.
    if (Py_IsInitialized() == 0) {
      object_.release();
      return;
    }
    const PyGILState_STATE state = PyGILState_Ensure();
    object_ = pybind11::object();
    PyGILState_Release(state);
  }

  pybind11::object& object() { return object_; }
  const pybind11::object& object() const { return object_; }

 private:
  pybind11::object object_;
};

}  // namespace vondrel

// The runtime's type name (tfrt/async_value.h) and the kernel adapter's
// traits (tfrt/kernel.h), specialized here without the runtime kit's headers:
// the holder is named as the object it holds in the runtime's errors. A
// source that can name a payload type's identity sees LLVM's headers, which
// the runtime kit's need; one that cannot does not need the name.
#if __has_include("llvm/ADT/StringRef.h")
#include "llvm/ADT/StringRef.h"

namespace tsl::internal {

template <typename T>
llvm::StringRef TypeNameOf();

template <>
inline llvm::StringRef TypeNameOf<vondrel::PythonObjectValue>() {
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
  using Stored = vondrel::PythonObjectValue;
};

template <>
struct PayloadAccess<pybind11::object> {
  using Stored = vondrel::PythonObjectValue;
  static pybind11::object& Get(vondrel::PythonObjectValue& value) { return value.object(); }
};

}  // namespace tfrt

#endif  // VONDREL_VALUES_PYTHON_OBJECT_H_
