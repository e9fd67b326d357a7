// Python's regular expressions beside the engine's: pandas' string methods
// take Python's patterns and replacement templates, the kernels run them on
// Arrow's engine (RE2), which has no look-around, no back-references inside a
// pattern, and another template syntax. Templates are translated here
// (`\g<name>`, `\g<2>`, `\2`, escapes); a pattern or template that Python
// refuses gets Python's own re.error, and one that Python takes but the
// engine cannot run a NotImplementedError that says so.
#ifndef VONDREL_BACKENDS_ZELK_FRAMES_PYTHON_REGEX_H_
#define VONDREL_BACKENDS_ZELK_FRAMES_PYTHON_REGEX_H_

#include <string>

#include <arrow/result.h>
#include <arrow/status.h>

namespace zelkbe {

// The engine's rewrite text ("\\1" for a group, "\\\\" for a backslash) of
// Python's replacement template `repl` for the pattern `pattern`: re.error
// for what Python refuses (an unknown group name, a group past the pattern's,
// an unknown letter escape), NotImplementedError for a group past 9, which
// the engine's rewrite cannot name.
arrow::Result<std::string> PythonTemplateAsRewrite(const std::string& pattern,
                                                   const std::string& repl);

// `status` of a call that compiled `pattern` as a regular expression: an
// error of the engine's compilation becomes Python's re.error where Python
// refuses the pattern too (its text), else a NotImplementedError naming what
// the engine lacks; any other status is returned as it is. Takes the
// interpreter lock for Python's compilation.
arrow::Status PatternStatus(const arrow::Status& status, const std::string& pattern);

}  // namespace zelkbe

#endif  // VONDREL_BACKENDS_ZELK_FRAMES_PYTHON_REGEX_H_
