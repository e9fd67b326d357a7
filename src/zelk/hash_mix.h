// The 64-bit mixing step of the library's hash tables and hash partitioning:
// every input bit affects every output bit, so keys of any bit pattern
// (small integers, timestamps, even numbers) spread over all buckets.
// Partitioning and table layouts depend on its exact output.
#pragma once

#include <cstdint>

namespace zelk {
namespace internal {

inline uint64_t MixHash(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

}  // namespace internal
}  // namespace zelk
