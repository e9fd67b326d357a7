// When the dispatcher's paths use the CPU pool, and their debug lines.
#pragma once

#include <cstdint>
#include <string>

#include "zelk/log.h"
#include "zelk/parallel.h"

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

// "zelk::CallFunction: Parallelize func=..." debug line of the slice paths.
void LogParallelize(const std::string& name, int64_t num_chunks, int64_t length,
                    int64_t num_parallel, int64_t chunk_size);

}  // namespace internal
}  // namespace zelk

// One debug record (kernel-library log level above 3).
#define ZELK_COMPUTE_DEBUG(expr) ZELK_LOG(3) << expr
