// A one-word-per-key filter of a join map's keys (internal): a probe row
// whose bits are not all set has no partner and never touches the map.
#pragma once

#include <cstdint>
#include <vector>

#include "zelk/hash_mix.h"

namespace zelk {
namespace join {

struct KeyFilter {
  std::vector<uint64_t> words;
  int shift = 64;  // 64 - log2(words)

  bool empty() const { return words.empty(); }
  // The filter's own hash of a key: one multiplication of its bits (an
  // integer key's value, a string key's hash), whose top bits are well
  // mixed. The filter is tested before the map's hash is computed.
  static uint64_t Spread(uint64_t x) { return x * zelk::internal::kGoldenRatio64; }
  // A key sets two bits of one word: one load per test, and fewer false
  // positives than one bit per key in the same room. Word and bits come from
  // the top 12 + log2(words) bits of Spread (at most 2^15 words). The static
  // forms take the words and the shift from the caller (a probe loop keeps
  // them in registers).
  static uint64_t BitsOf(uint64_t spread, int shift) {
    return (uint64_t{1} << ((spread >> (shift - 6)) & 63)) |
           (uint64_t{1} << ((spread >> (shift - 12)) & 63));
  }
  static bool Holds(const uint64_t* words, int shift, uint64_t spread) {
    const uint64_t bits = BitsOf(spread, shift);
    return (words[spread >> shift] & bits) == bits;
  }
  // Sets the key's bits; safe from several threads at once.
  void Add(uint64_t spread) {
    __atomic_fetch_or(words.data() + (spread >> shift), BitsOf(spread, shift), __ATOMIC_RELAXED);
  }
  void Reset(uint64_t count) {
    int bits = 0;
    while ((uint64_t{1} << bits) < count) ++bits;
    words.assign(count, 0);
    shift = 64 - bits;
  }
};

// Words of the filter for a map of `keys` keys met by `probeRows` probe rows,
// 0 for none. It pays when the probe side has many more rows than the map
// has keys (a small, selective build side: most probe rows miss): a miss it
// turns away costs one load and a branch that goes the same way each time,
// one the map answers walks a run of slots of unforeseeable length and, for
// a map beyond the first-level caches, waits for memory. About 16 bits per
// key, at most 256 KiB (half a core's second-level cache): a larger map gets
// fewer bits per key rather than a filter that itself misses the cache.
inline uint64_t KeyFilterWords(int64_t keys, int64_t probeRows) {
  if (keys <= 0 || keys > (int64_t{1} << 20) || probeRows / 4 < keys) return 0;
  uint64_t words = 2;
  while (words * 4 < static_cast<uint64_t>(keys) && words < (uint64_t{1} << 15)) words <<= 1;
  return words;
}

}  // namespace join
}  // namespace zelk
