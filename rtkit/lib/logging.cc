/*
 * Sends log messages to one process-wide, replaceable sink, or to stderr while that sink is empty.
 */
#include "tfrt/logging.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace tsl {
namespace {

std::mutex& SinkMutex() {
  static std::mutex mu;
  return mu;
}
LogSink& Sink() {
  static LogSink sink;
  return sink;
}

const char* SeverityName(LogSeverity severity) {
  switch (severity) {
    case LogSeverity::kInfo:
      return "I";
    case LogSeverity::kWarning:
      return "W";
    case LogSeverity::kError:
      return "E";
  }
  return "?";
}

}  // namespace

LogSink SetLogSink(LogSink sink) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  std::swap(Sink(), sink);
  return sink;
}

// The sink runs with the mutex held, so it must not log or call SetLogSink itself: std::mutex is
// not recursive.
void LogMessage(LogSeverity severity, std::string_view message) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  if (Sink()) {
    Sink()(severity, message);
    return;
  }
  // A string_view need not end in a null, so the precision bounds the read.
  std::fprintf(stderr, "%s rtkit] %.*s\n", SeverityName(severity), static_cast<int>(message.size()),
               message.data());
}

}  // namespace tsl
