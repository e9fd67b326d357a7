// Stores that bypass the caches, for outputs far larger than them.
//
// A kernel whose output is many times the size of the caches (a column of
// tens of millions of rows) gains nothing from keeping what it writes in
// them: the next pass over the output reads it from memory either way. An
// ordinary store first reads the line it writes into the cache; a streaming
// store does not, so such a kernel moves a third less memory. Streaming
// stores are weakly ordered: a task that made them calls StreamFence()
// before its output is handed to another thread.
#pragma once

#include <cstdint>
#include <cstring>

#include <emmintrin.h>

namespace zelk {
namespace internal {

// Outputs of at least this many bytes in all are written with streaming
// stores (well past the share of the last-level cache one thread has).
constexpr int64_t kStreamBytes = int64_t{16} << 20;

// *p = v without bringing p's line into the cache (4- and 8-byte values; any
// other size is an ordinary store).
template <typename T>
inline void StreamStore(T* p, T v) {
  if constexpr (sizeof(T) == 8) {
    long long bits;
    std::memcpy(&bits, &v, sizeof(bits));
    _mm_stream_si64(reinterpret_cast<long long*>(p), bits);
  } else if constexpr (sizeof(T) == 4) {
    int bits;
    std::memcpy(&bits, &v, sizeof(bits));
    _mm_stream_si32(reinterpret_cast<int*>(p), bits);
  } else {
    *p = v;
  }
}

// Orders the streaming stores made so far before the stores that follow
// (the task's hand-over of its output).
inline void StreamFence() { _mm_sfence(); }

}  // namespace internal
}  // namespace zelk
