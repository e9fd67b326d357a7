/*
 * Chooses between pooled and in-thread execution from the row count and the calling thread, and
 * formats the matching debug line; neither function starts any work itself.
 */
#include "zelk/compute/parallel_run.h"

#include <arrow/util/thread_pool.h>

namespace zelk {
namespace internal {

bool ShouldRunOnPool(int64_t rows) {
  // The limit itself qualifies: 65536 rows pass this test, 65535 do not.
  if (rows < kMinRowsForPool) return false;
  return !arrow::internal::GetCpuThreadPool()->OwnsThisThread();
}

void LogParallelize(const std::string& name, int64_t num_chunks, int64_t length,
                    int64_t num_parallel, int64_t chunk_size) {
  ZELK_COMPUTE_DEBUG("zelk::CallFunction: Parallelize func="
                     << name << " num_chunks=" << num_chunks << " array_length=" << length
                     << " num_parallel=" << num_parallel << " chunkSize=" << chunk_size << "\n");
}

}  // namespace internal
}  // namespace zelk
