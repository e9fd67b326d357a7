// The 64-bit mixing step of the library's hash tables and hash partitioning,
// and the hash of a byte string built on it: every input bit affects every
// output bit, so keys of any bit pattern (small integers, timestamps, even
// numbers, strings with a common prefix) spread over all buckets.
// Partitioning and table layouts depend on their exact output; no result
// does (groups and rows are numbered by the data).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zelk {
namespace internal {

// 2^64 divided by the golden ratio, made odd: a key multiplied by it has its
// bits spread into the top bits of the product (multiplicative hashing: a
// slot is the top bits of `x * kGoldenRatio64`), and it is the offset that
// steps a running hash away from zero.
constexpr uint64_t kGoldenRatio64 = 0x9e3779b97f4a7c15ULL;

inline uint64_t MixHash(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

// The hash of the `n` bytes at `data`: short strings (the common keys) in a
// few loads and two mixing steps, longer ones 16 bytes at a time. Reads only
// the string's own bytes.
inline uint64_t HashBytes(const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  uint64_t h = kGoldenRatio64 ^ (static_cast<uint64_t>(n) * 0xff51afd7ed558ccdULL);
  if (n <= 16) {
    uint64_t a = 0;
    uint64_t b = 0;
    if (n >= 8) {
      std::memcpy(&a, p, 8);
      std::memcpy(&b, p + n - 8, 8);
    } else if (n >= 4) {
      uint32_t x, y;
      std::memcpy(&x, p, 4);
      std::memcpy(&y, p + n - 4, 4);
      a = x;
      b = y;
    } else if (n > 0) {
      a = (static_cast<uint64_t>(static_cast<uint8_t>(p[0])) << 16) |
          (static_cast<uint64_t>(static_cast<uint8_t>(p[n >> 1])) << 8) |
          static_cast<uint8_t>(p[n - 1]);
    }
    return MixHash(MixHash(h ^ a) ^ b);
  }
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    uint64_t a, b;
    std::memcpy(&a, p + i, 8);
    std::memcpy(&b, p + i + 8, 8);
    h = MixHash(h ^ a) ^ b;
  }
  uint64_t a, b;
  std::memcpy(&a, p + n - 16, 8);
  std::memcpy(&b, p + n - 8, 8);
  return MixHash(MixHash(h ^ a) ^ b);
}

}  // namespace internal
}  // namespace zelk
