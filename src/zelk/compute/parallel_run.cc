#include "zelk/compute/parallel_run.h"

#include "zelk/log.h"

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

int ComputeLogLevel() { return LogMessage::getMinLogLevel(); }

void ComputeLog(const char* file, int line, const std::string& text) {
  LogMessage(file, line) << text;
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
