// Python's regular expressions beside the engine's (python_regex.h).
#include "vondrel/backends/zelk/frames/python_regex.h"

#include <string>

#include "vondrel/backends/zelk/frames/python_bridge.h"
#include "zelk/errors.h"

namespace zelkbe {

namespace py = pybind11;

arrow::Status PatternStatus(const arrow::Status& status, const std::string& pattern) {
  if (status.ok()) return status;
  const std::string& message = status.message();
  // The message's opening words are the one mark of a refused pattern; the status code is not
  // looked at. An error worded differently goes back unchanged.
  if (message.rfind("Invalid regular expression", 0) != 0) return status;
  // What the engine refused: Python's answer for the same pattern decides
  // whose refusal it is.
  if (Py_IsInitialized() != 0) {
    python::InterpreterLock lock;
    try {
      py::module_::import("re").attr("compile")(pattern);
    } catch (const py::error_already_set& error) {
      py::object value = error.value();
      std::string text = py::str(value).cast<std::string>();
      // Only re.error counts as Python refusing the pattern. Anything else raised by the import or
      // the compile goes out as an unexpected error.
      if (error.matches(py::module_::import("re").attr("error"))) {
        return zelk::RegexError(text);
      }
      return python::UnexpectedError(error);
    }
  }
  // Keeps what follows the first colon, without leading spaces: "Invalid regular expression:
  // missing )" leaves "missing )". Without a colon the substring starts at the end and is empty.
  std::string reason = message.substr(
      message.find(':') == std::string::npos ? message.size() : message.find(':') + 1);
  while (!reason.empty() && reason.front() == ' ') reason.erase(reason.begin());
  return zelk::NotImplementedError(
      "the regular expression engine cannot run this pattern, which Python's regular "
      "expressions take (it has no look-around and no back-references inside a pattern): ",
      reason);
}

}  // namespace zelkbe
