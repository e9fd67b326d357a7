// The runtime logger: one record per message, written to one process-wide,
// replaceable sink (standard error by default).
//
// A call site decides beforehand whether to build a message:
//
//   VOND_LOG(3) << "detail " << value << "\n";
//
// builds and writes the record only when the process-wide level (read once
// from VOND_LOG_LEVEL, default 1) is greater than 3. Message texts end in
// "\n" by convention; the logger adds no line end of its own.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "llvm/Support/raw_ostream.h"

namespace vond::log {

namespace detail {
// Holds the message text. It is a base class placed before the stream base, so
// the string exists before the stream that writes into it is constructed and
// outlives it on destruction.
struct LogMessageText {
  std::string text;
};
}  // namespace detail

class LogMessage : private detail::LogMessageText, public llvm::raw_string_ostream {
 public:
  // `file` is not owned and may be null. With `numbered` the text is written as
  // numbered lines under the header; with `to_stdout` the finished record is
  // also written to standard output.
  LogMessage(const char* file, int line, bool numbered = false, bool to_stdout = false)
      : detail::LogMessageText(),
        llvm::raw_string_ostream(text),
        file_(file),
        line_(line),
        numbered_(numbered),
        to_stdout_(to_stdout) {}
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  // Formats the record and hands it to the current sink.
  ~LogMessage() override;

  // The process-wide level, computed once on first use.
  static int getMinLogLevel() {
    static const int level = init_min_log_level();
    return level;
  }

  // Reads VOND_LOG_LEVEL: unset gives 1, otherwise strtol in base 10 narrowed to
  // 32 bits (no leading digits gives 0). Also makes std::cout unit-buffered.
  static int init_min_log_level();

  // The record for `text` as the destructor builds it, without the time and
  // thread fields taken from the clock; exposed for tests and benchmarks.
  static std::string FormatRecord(const std::string& time_text, long thread_id, const char* file,
                                  int line, bool numbered, const std::string& text);

 private:
  const char* file_;
  int32_t line_;
  bool numbered_;
  bool to_stdout_;
};

// Hands `text` unchanged to the current sink: no header, no line end.
void WriteLog(const std::string& text);

// Installs a sink writing to the file at `path` (truncated or created). When
// the file cannot be opened the current sink stays installed, false is
// returned and `error` (if given) receives a message naming the path.
bool SetFileSink(const std::string& path, std::string* error = nullptr);

// Installs a sink writing to `os`, which the caller keeps alive.
void SetStreamSink(std::ostream& os);

// The source path as records show it: relative to the source tree when the
// path lies inside it, unchanged otherwise.
const char* SourceRelativePath(const char* file);

}  // namespace vond::log

// Builds a message only when the level is above `level`.
#define VOND_LOG_IF_LEVEL_(level, ...)                          \
  if (!(::vond::log::LogMessage::getMinLogLevel() > (level))) { \
  } else                                                        \
    ::vond::log::LogMessage(__FILE__, __LINE__, ##__VA_ARGS__)

// VOND_LOG(level) << ...;            plain record
// VOND_LOG_NUMBERED(level) << ...;   numbered lines under the header
#define VOND_LOG(level) VOND_LOG_IF_LEVEL_(level)
#define VOND_LOG_NUMBERED(level) VOND_LOG_IF_LEVEL_(level, true)
#define VOND_LOG_STDOUT(level) VOND_LOG_IF_LEVEL_(level, false, true)
