// A one-word-per-hash filter of a join map's keys (internal): a probe row
// whose bits are not all set has no partner and never touches the map.
#pragma once

#include <cstdint>
#include <vector>

namespace zelk {
namespace join {

struct KeyFilter {
  std::vector<uint64_t> words;
  uint64_t wordMask = 0;  // words - 1

  bool empty() const { return words.empty(); }
  // A key sets two bits of one word, all taken from the hash's low bits
  // (the map places keys by its top bits): one load per test, and fewer
  // false positives than one bit per key in the same room.
  static uint64_t WordOf(uint64_t hash, uint64_t wordMask) { return (hash >> 12) & wordMask; }
  static uint64_t BitsOf(uint64_t hash) {
    return (uint64_t{1} << (hash & 63)) | (uint64_t{1} << ((hash >> 6) & 63));
  }
  bool MayHold(uint64_t hash) const {
    const uint64_t bits = BitsOf(hash);
    return (words[WordOf(hash, wordMask)] & bits) == bits;
  }
  // Sets the key's bits; safe from several threads at once.
  void Add(uint64_t hash) {
    __atomic_fetch_or(words.data() + WordOf(hash, wordMask), BitsOf(hash), __ATOMIC_RELAXED);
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
  uint64_t words = 1;
  while (words * 4 < static_cast<uint64_t>(keys) && words < (uint64_t{1} << 15)) words <<= 1;
  return words;
}

}  // namespace join
}  // namespace zelk
