// Task running and logging helpers shared by the dispatcher's paths.
#pragma once

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>

#include <arrow/status.h>

namespace zelk {
namespace internal {

// Below this many rows a parallel path runs its tasks one after another on the
// calling thread: submitting them to the pool would cost more than it saves.
// The work is cut the same way either way, so results do not depend on it.
constexpr int64_t kMinRowsForPool = 1 << 16;

// True when work over `rows` rows should be submitted to the CPU pool: enough
// rows, and the calling thread is not itself a pool thread (a pool thread never
// blocks waiting for tasks of the same pool).
bool ShouldRunOnPool(int64_t rows);

// Runs task(0) .. task(k - 1): on the CPU pool when `on_pool`, else in order on
// the calling thread. Every submitted task is awaited; the result is the
// failure of the lowest-numbered failed task (or of a refused submission).
arrow::Status RunTasks(int k, const std::function<arrow::Status(int)>& task, bool on_pool);

// The kernel library's log level (ZELK_LOG_LEVEL, read once; 1 when unset).
int ComputeLogLevel();

// Writes one debug record (level above 3 is the caller's test).
void ComputeLog(const char* file, int line, const std::string& text);

// "zelk::CallFunction: Parallelize func=..." debug line of the slice paths.
void LogParallelize(const std::string& name, int64_t num_chunks, int64_t length,
                    int64_t num_parallel, int64_t chunk_size);

}  // namespace internal
}  // namespace zelk

#define ZELK_COMPUTE_DEBUG(expr)                                                  \
  do {                                                                            \
    if (::zelk::internal::ComputeLogLevel() > 3) {                                \
      std::ostringstream zelk_compute_os_;                                        \
      zelk_compute_os_ << expr;                                                   \
      ::zelk::internal::ComputeLog(__FILE__, __LINE__, zelk_compute_os_.str());   \
    }                                                                             \
  } while (0)
