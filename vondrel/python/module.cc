// The extension module `vondrel_ext`.
#include <arrow/compute/initialize.h>
#include <pybind11/pybind11.h>

#include <cctype>
#include <cstring>
#include <string>

#include "vond/lib/logging.h"

namespace py = pybind11;

namespace {

// The module is built for CPython 3.11 only: "3.11" followed by a non-digit.
bool interpreterSupported() {
  const char* v = Py_GetVersion();
  return std::strncmp(v, "3.11", 4) == 0 && !std::isdigit(static_cast<unsigned char>(v[4]));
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
}
