// Services of the kernel library that the dictionary sources use, gathered in
// one place (not a public header).
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arrow/api.h>
#include <arrow/array/concatenate.h>
#include <arrow/compute/api.h>
#include <arrow/util/bitmap_ops.h>

namespace zelk {
namespace dictsupport {

// Stream-style log record written to standard error when destroyed.
class LogMessage : public std::ostringstream {
 public:
  LogMessage(const char* fname, int line) : fname_(fname), line_(line) {}
  ~LogMessage() override {
    auto now = std::chrono::system_clock::now();
    std::time_t secs = std::chrono::system_clock::to_time_t(now);
    std::tm tm_buf{};
    localtime_r(&secs, &tm_buf);
    char buf[64];
    std::strftime(buf, sizeof(buf), "%Y-%m-%d %X", &tm_buf);
    std::cerr << buf << ": " << std::this_thread::get_id() << " " << fname_ << ":" << line_
              << "] " << str();
  }
  static int getMinLogLevel() {
    static const int level = [] {
      const char* text = std::getenv("ZELK_LOG_LEVEL");
      return text == nullptr ? 1 : static_cast<int>(std::strtol(text, nullptr, 10));
    }();
    return level;
  }

 private:
  const char* fname_;
  int line_;
};

template <typename T>
std::vector<std::shared_ptr<T>> CastArrays(const std::vector<std::shared_ptr<arrow::Array>>& in) {
  std::vector<std::shared_ptr<T>> out;
  out.reserve(in.size());
  for (const auto& a : in) out.push_back(std::dynamic_pointer_cast<T>(a));
  return out;
}

inline arrow::Result<std::shared_ptr<arrow::Array>> ConcatenateArrays(
    const std::vector<std::shared_ptr<arrow::Array>>& arrays, bool parallel) {
  if (arrays.size() == 1) return arrays[0];
  return arrow::Concatenate(arrays, arrow::default_memory_pool());
}

inline arrow::Result<std::shared_ptr<arrow::Buffer>> SliceBitmap(
    const std::shared_ptr<arrow::Buffer>& bitmap, int64_t offset, int64_t length) {
  if (offset == 0) return arrow::SliceBuffer(bitmap, 0, (length + 7) / 8);
  return arrow::internal::CopyBitmap(arrow::default_memory_pool(), bitmap->data(), offset, length);
}

inline std::shared_ptr<arrow::ChunkedArray> SliceColumn(
    const std::shared_ptr<arrow::ChunkedArray>& column, int64_t offset, int64_t length) {
  return column->Slice(offset, length);
}

inline arrow::Result<arrow::Datum> CallCompute(const std::string& name,
                                               std::vector<arrow::Datum> args,
                                               arrow::compute::ExecContext* ctx) {
  return arrow::compute::CallFunction(name, args, ctx);
}

}  // namespace dictsupport
}  // namespace zelk
