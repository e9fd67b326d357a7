// The submodule `tracing`: switch tracing on and off, open and close scopes,
// fetch the trace document.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <string>

#include "tfrt/tracing.h"
#include "runtime/vond_helper.h"
#include "vondrel/driver/tracing.h"
#include "vondrel/python/bindings.h"

namespace vondrel::python {

namespace {

// The Python face of the runtime's tracing level: a scoped enumeration, so
// that its members compare equal only to members (the runtime's own level is
// an unscoped enumeration that compares with integers).
enum class TracingLevel : int32_t { NONE = 0, Default = 1, Verbose = 2, Debug = 3 };

tfrt::tracing::TracingLevel ToRuntime(TracingLevel level) {
  return static_cast<tfrt::tracing::TracingLevel>(static_cast<int32_t>(level));
}

}  // namespace

void BindTracing(py::module_& m) {
  py::module_ t = m.def_submodule("tracing");
  py::enum_<TracingLevel>(t, "TracingLevel")
      .value("NONE", TracingLevel::NONE)
      .value("Default", TracingLevel::Default)
      .value("Verbose", TracingLevel::Verbose)
      .value("Debug", TracingLevel::Debug);
  py::class_<vond::TracingScopeHolder>(t, "TracingScopeHolder");
  t.def("enable_tracing", [](TracingLevel level) { vond::EnableTracing(ToRuntime(level)); });
  t.def("disable_tracing", [] { vond::DisableTracing(); });
  t.def("push_tracing_scope", [](TracingLevel level, const std::string& name) {
    return vond::PushTracingScope(ToRuntime(level), name);
  });
  t.def("pop_tracing_scope", [](vond::TracingScopeHolder* holder) {
    if (holder == nullptr) throw py::type_error("pop_tracing_scope: holder must not be None");
    vond::PopTracingScope(*holder);
  });
  t.def("to_json", [] {
    const std::string doc = vondrel::tracing::ToJSON();
    // Names are escaped but may hold bytes that are not UTF-8.
    PyObject* s = PyUnicode_DecodeUTF8(doc.data(), static_cast<Py_ssize_t>(doc.size()), "replace");
    if (s == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
  });
}

}  // namespace vondrel::python
