// set_file_log_sink and write_log.
#include <pybind11/pybind11.h>

#include <string>

#include "runtime/logging.h"
#include "vondrel/python/bindings.h"

namespace vondrel::python {

void DefineLogFunctions(py::module_& m) {
  // Sends the runtime log to the file at the path (created or truncated).
  // A path the file system cannot take is refused and the current sink stays:
  // ValueError for an embedded NUL (as Python's open), OSError naming the path
  // when the file cannot be opened.
  m.def("set_file_log_sink", [](const std::string& path) {
    if (path.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
    std::string error;
    if (!vond::log::SetFileSink(path, &error)) {
      PyErr_SetString(PyExc_OSError, error.c_str());
      throw py::error_already_set();
    }
  });
  // Writes the text unchanged to the current sink (no header, no line end).
  m.def("write_log", [](const std::string& text) { vond::log::WriteLog(text); });
}

}  // namespace vondrel::python
