// The process's trace sink: collects finished tracing scopes from every thread
// and writes them as one trace-event JSON document when tracing is switched
// off. The sink is created and registered with the runtime when this library
// is loaded.
#pragma once

#include <cstdint>
#include <string>

namespace vondrel::tracing {

// The document written by the last disable of tracing; empty when tracing was
// enabled again since then, or never disabled.
std::string ToJSON();

// Appends `text` to `out` as the contents of a JSON string: quotes,
// backslashes and control characters are escaped, everything else is copied.
void AppendJSONEscaped(std::string& out, const std::string& text);

// Appends a nanosecond count as microseconds with three decimals: the text
// "%.3f" gives for ns * 0.001.
void AppendMicroseconds(std::string& out, int64_t ns);

}  // namespace vondrel::tracing
