// The kit's own small log: warnings and errors of the runtime that reach no
// caller (a kernel error that feeds no function result, a clamped tracing
// level). Written to standard error unless a sink is installed.
#pragma once

#include <functional>
#include <string_view>

namespace tsl {

enum class LogSeverity { kInfo = 0, kWarning = 1, kError = 2 };

using LogSink = std::function<void(LogSeverity, std::string_view)>;

// Installs a sink (an empty function restores standard error); returns the
// previous one.
LogSink SetLogSink(LogSink sink);
void LogMessage(LogSeverity severity, std::string_view message);

}  // namespace tsl
