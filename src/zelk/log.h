// Diagnostic logger of the kernel library.
//
// Usage: test the level first, then build a message within one statement:
//   if (zelk::LogMessage::getMinLogLevel() > 3)
//     zelk::LogMessage(__FILE__, __LINE__) << "text" << "\n";
// or, equivalently, ZELK_LOG(3) << "text\n";  (written when the level is > 3)
//
// The level comes from ZELK_LOG_LEVEL, read once per process (default 1).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <sstream>
#include <thread>

namespace zelk {

class LogMessage : public std::basic_ostringstream<char> {
 public:
  LogMessage(const char* fname, int line)
      : std::basic_ostringstream<char>(std::ios_base::out), fname_(fname), line_(line) {}

  ~LogMessage() override {
    int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
    std::time_t secs = static_cast<std::time_t>(ns / 1000000000);
    unsigned micros = static_cast<unsigned>((ns / 1000) % 1000000);
    char buf[64];
    std::tm tm_buf{};
    localtime_r(&secs, &tm_buf);
    size_t n = std::strftime(buf, sizeof(buf), "%Y-%m-%d %X", &tm_buf);
    std::snprintf(buf + n, sizeof(buf) - n, ".%06u", micros);
    std::cerr << buf << ": " << std::this_thread::get_id() << " " << fname_ << ":" << line_ << "] "
              << str();
  }

  // Process-wide minimum level, read from ZELK_LOG_LEVEL on first use.
  static int getMinLogLevel() {
    static const int level = ParseLevel(std::getenv("ZELK_LOG_LEVEL"));
    return level;
  }

  // Level text to level: unset gives 1, otherwise strtol in base 10.
  static int ParseLevel(const char* text) {
    if (text == nullptr) return 1;
    return static_cast<int>(std::strtol(text, nullptr, 10));
  }

 private:
  const char* fname_;
  int line_;
};

}  // namespace zelk

namespace zelk {
namespace internal {
// Turns the streamed message into a void expression for ZELK_LOG.
struct LogVoidify {
  void operator&(const std::ostream&) const {}
};
}  // namespace internal
}  // namespace zelk

// Writes a record when the kernel library's log level is above `threshold`;
// the message text is built only then. Usable as a single statement anywhere.
#define ZELK_LOG(threshold)                             \
  !(::zelk::LogMessage::getMinLogLevel() > (threshold)) \
      ? (void)0                                         \
      : ::zelk::internal::LogVoidify() & ::zelk::LogMessage(__FILE__, __LINE__)
