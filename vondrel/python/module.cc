// The extension module `vondrel_ext`.
#include <arrow/compute/initialize.h>
#include <pybind11/pybind11.h>

#include <cctype>
#include <cstring>
#include <string>

#include "vond/lib/logging.h"
#include "tfrt/tracing.h"
#include "vond/lib/vond_helper.h"
#include "vondrel/lib/tracing.h"

namespace py = pybind11;

namespace {

// The module is built for CPython 3.11 only: "3.11" followed by a non-digit.
bool interpreterSupported() {
  const char* v = Py_GetVersion();
  return std::strncmp(v, "3.11", 4) == 0 && !std::isdigit(static_cast<unsigned char>(v[4]));
}

// The submodule `tracing`: switch tracing, open and close scopes, fetch the
// trace document.
void BindTracing(py::module_& m) {
  using tfrt::tracing::TracingLevel;
  py::module_ t = m.def_submodule("tracing", "Tracing scopes and the trace document");
  py::enum_<TracingLevel>(t, "TracingLevel")
      .value("NONE", TracingLevel::NONE)
      .value("Default", TracingLevel::Default)
      .value("Verbose", TracingLevel::Verbose)
      .value("Debug", TracingLevel::Debug);
  py::class_<vond::TracingScopeHolder>(t, "TracingScopeHolder");
  t.def("enable_tracing", &vond::EnableTracing, py::arg("level"));
  t.def("disable_tracing", &vond::DisableTracing);
  t.def("push_tracing_scope", &vond::PushTracingScope, py::arg("level"), py::arg("name"));
  t.def("pop_tracing_scope", &vond::PopTracingScope, py::arg("holder"));
  t.def("to_json", [] {
    const std::string doc = vondrel::tracing::ToJSON();
    // Names are escaped but may hold bytes that are not UTF-8.
    PyObject* s = PyUnicode_DecodeUTF8(doc.data(), static_cast<Py_ssize_t>(doc.size()), "replace");
    if (s == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
  });
}

}  // namespace

PYBIND11_MODULE(vondrel_ext, m) {
  if (!interpreterSupported()) {
    throw py::import_error(std::string("vondrel_ext requires Python 3.11, running ") + Py_GetVersion());
  }
  auto st = arrow::compute::Initialize();
  if (!st.ok()) {
    throw py::import_error("Failed to initialize Arrow compute: " + st.ToString());
  }
  m.doc() = "Native execution core of the vondrel data-frame library";

  m.def(
      "set_file_log_sink",
      [](const std::string& path) {
        std::string error;
        if (!vond::log::SetFileSink(path, &error)) {
          PyErr_SetString(PyExc_OSError, error.c_str());
          throw py::error_already_set();
        }
      },
      py::arg("path"),
      "Sends the runtime log to the file at `path` (truncated). Raises OSError and keeps the "
      "current sink when the file cannot be opened.");
  m.def(
      "write_log", [](const std::string& text) { vond::log::WriteLog(text); }, py::arg("text"),
      "Writes `text` unchanged to the runtime log.");
  BindTracing(m);
}
