#include "zelk/compute/parallel_run.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

#include <arrow/util/future.h>
#include <arrow/util/thread_pool.h>

namespace zelk {
namespace internal {

bool ShouldRunOnPool(int64_t rows) {
  if (rows < kMinRowsForPool) return false;
  return !arrow::internal::GetCpuThreadPool()->OwnsThisThread();
}

arrow::Status RunTasks(int k, const std::function<arrow::Status(int)>& task, bool on_pool) {
  if (!on_pool || k <= 1) {
    for (int i = 0; i < k; ++i) {
      ARROW_RETURN_NOT_OK(task(i));
    }
    return arrow::Status::OK();
  }
  auto* pool = arrow::internal::GetCpuThreadPool();
  std::vector<arrow::Future<>> futures;
  futures.reserve(k);
  arrow::Status submit_status;
  for (int i = 0; i < k; ++i) {
    auto fut = pool->Submit(task, i);
    if (!fut.ok()) {
      submit_status = fut.status();
      break;
    }
    futures.push_back(std::move(*fut));
  }
  arrow::Status st;
  for (auto& f : futures) st &= f.status();
  st &= submit_status;
  return st;
}

int ComputeLogLevel() {
  static const int level = [] {
    const char* v = std::getenv("ZELK_LOG_LEVEL");
    return v == nullptr ? 1 : static_cast<int>(std::strtol(v, nullptr, 10));
  }();
  return level;
}

void ComputeLog(const char* file, int line, const std::string& text) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  const std::time_t secs = static_cast<std::time_t>(ns / 1000000000);
  const unsigned micros = static_cast<unsigned>((ns / 1000) % 1000000);
  std::tm tm_buf;
  localtime_r(&secs, &tm_buf);
  char buf[64];
  size_t len = std::strftime(buf, sizeof(buf), "%Y-%m-%d %X", &tm_buf);
  std::snprintf(buf + len, sizeof(buf) - len, ".%06u", micros);
  std::cerr << buf << ": " << std::this_thread::get_id() << " " << file << ":" << line << "] "
            << text;
}

void LogParallelize(const std::string& name, int64_t num_chunks, int64_t length,
                    int64_t num_parallel, int64_t chunk_size) {
  ZELK_COMPUTE_DEBUG("zelk::CallFunction: Parallelize func=" << name << " num_chunks=" << num_chunks
                                                              << " array_length=" << length
                                                              << " num_parallel=" << num_parallel
                                                              << " chunkSize=" << chunk_size << "\n");
}

}  // namespace internal
}  // namespace zelk
