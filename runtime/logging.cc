#include "runtime/logging.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string_view>

namespace vond::log {
namespace {

class LogSink {
 public:
  virtual void Write(const std::string& record) = 0;
  virtual ~LogSink() = default;
};

// Serialises the writes of all stream sinks: a stream is never written by two
// threads at once, also when an old and a new sink share it during a switch.
std::mutex& WriteMutex() {
  static std::mutex mu;
  return mu;
}

// Writes each record unchanged into a stream it does not own.
class StreamLogSink : public LogSink {
 public:
  explicit StreamLogSink(std::ostream* os) : os_(os) {}
  void Write(const std::string& record) override {
    std::lock_guard<std::mutex> lock(WriteMutex());
    *os_ << record;
  }

 protected:
  std::ostream* os_;
};

// Owns its file stream; destroying the sink flushes and closes the file.
class FileLogSink : public StreamLogSink {
 public:
  explicit FileLogSink(const std::string& path)
      : StreamLogSink(nullptr), file_(path, std::ios::out) {
    os_ = &file_;
  }
  bool is_open() const { return file_.is_open(); }

 private:
  std::ofstream file_;
};

// The holder of the current sink. The pointer is read and replaced with atomic
// operations, so a sink may be replaced while other threads write records: a
// writer keeps the sink it loaded alive until its write is done.
class GlobalLogSink {
 public:
  static GlobalLogSink& instance() {
    static GlobalLogSink holder;
    return holder;
  }
  std::shared_ptr<LogSink> Get() const { return std::atomic_load(&sink_); }
  void Set(std::shared_ptr<LogSink> sink) {
    // The previous sink is released here (or when the last concurrent writer
    // finishes with it); a file sink then flushes and closes its file.
    std::shared_ptr<LogSink> previous = std::atomic_exchange(&sink_, std::move(sink));
    previous.reset();
  }

 private:
  GlobalLogSink() : sink_(std::make_shared<StreamLogSink>(&std::cerr)) {}
  std::shared_ptr<LogSink> sink_;
};

#ifdef VOND_SOURCE_ROOT
constexpr const char kSourceRoot[] = VOND_SOURCE_ROOT "/";
#else
constexpr const char kSourceRoot[] = "";
#endif

}  // namespace

const char* SourceRelativePath(const char* file) {
  if (file == nullptr) return nullptr;
  constexpr size_t n = sizeof(kSourceRoot) - 1;
  if (n > 1 && std::strncmp(file, kSourceRoot, n) == 0) return file + n;
  // Paths relative to a build directory inside the tree: drop leading "../".
  while (std::strncmp(file, "../", 3) == 0) file += 3;
  while (std::strncmp(file, "./", 2) == 0) file += 2;
  return file;
}

std::string LogMessage::FormatRecord(const std::string& time_text, long thread_id, const char* file,
                                     int line, bool numbered, const std::string& text) {
  std::string record;
  record.reserve(time_text.size() + text.size() + 64 + (numbered ? text.size() / 4 : 0));
  record += time_text;
  record += ": ";
  record += std::to_string(thread_id);
  record += ' ';
  if (file != nullptr) record += SourceRelativePath(file);
  record += ':';
  record += std::to_string(line);
  record += ']';
  if (!numbered) {
    record += ' ';
    record += text;
    return record;
  }
  record += '\n';
  // Split at "\n" until nothing is left: a final line end yields no empty last
  // line, and an empty text yields exactly one numbered line.
  std::string_view rest(text);
  int number = 1;
  do {
    size_t pos = rest.find('\n');
    std::string_view piece = rest.substr(0, pos);
    char prefix[24];
    int len = std::snprintf(prefix, sizeof(prefix), "%4d| ", number++);
    record.append(prefix, len);
    record.append(piece.data(), piece.size());
    record += '\n';
    rest = pos == std::string_view::npos ? std::string_view() : rest.substr(pos + 1);
  } while (!rest.empty());
  return record;
}

LogMessage::~LogMessage() {
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  const int64_t seconds = ns / 1000000000;
  const unsigned fraction = static_cast<unsigned>(ns / 1000 - seconds * 1000000);
  char buf[64];
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm_local;
  localtime_r(&t, &tm_local);
  size_t len = std::strftime(buf, sizeof(buf), "%Y-%m-%d %X", &tm_local);
  std::snprintf(buf + len, sizeof(buf) - len, ".%06u", fraction);
  const long tid = static_cast<long>(::syscall(SYS_gettid));

  std::string record = FormatRecord(buf, tid, file_, line_, numbered_, text);
  WriteLog(record);
  if (to_stdout_) std::cout << record;
}

int LogMessage::init_min_log_level() {
  std::cout.setf(std::ios::unitbuf);
  const char* env = std::getenv("VOND_LOG_LEVEL");
  if (env == nullptr) return 1;
  return static_cast<int32_t>(std::strtol(env, nullptr, 10));
}

void WriteLog(const std::string& text) {
  std::shared_ptr<LogSink> sink = GlobalLogSink::instance().Get();
  sink->Write(text);
}

bool SetFileSink(const std::string& path, std::string* error) {
  errno = 0;
  auto sink = std::make_shared<FileLogSink>(path);
  if (!sink->is_open()) {
    const int err = errno;
    if (error != nullptr) {
      *error = "cannot open log file '" + path + "'";
      if (err != 0) {
        *error += ": ";
        *error += std::strerror(err);
      }
    }
    // Make sure the holder exists, as with a successful call.
    GlobalLogSink::instance();
    return false;
  }
  GlobalLogSink::instance().Set(std::move(sink));
  return true;
}

void SetStreamSink(std::ostream& os) {
  GlobalLogSink::instance().Set(std::make_shared<StreamLogSink>(&os));
}

}  // namespace vond::log
