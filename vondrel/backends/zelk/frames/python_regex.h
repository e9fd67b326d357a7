// Python's regular expressions beside the engine's: pandas' string methods
// take Python's patterns, the kernels run them on Arrow's engine (RE2), which
// has no look-around and no back-references inside a pattern (Python's
// replacement templates: python_text.h). A pattern that Python refuses gets
// Python's own re.error, and one that Python takes but the engine cannot run
// a NotImplementedError that says so.
#pragma once

#include <string>

#include <arrow/status.h>

namespace zelkbe {

// `status` of a call that compiled `pattern` as a regular expression: an
// error of the engine's compilation becomes Python's re.error where Python
// refuses the pattern too (its text), else a NotImplementedError naming what
// the engine lacks; any other status is returned as it is. Takes the
// interpreter lock for Python's compilation.
arrow::Status PatternStatus(const arrow::Status& status, const std::string& pattern);

}  // namespace zelkbe
