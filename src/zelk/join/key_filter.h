// A filter of a join map's keys (internal): a probe row whose bits are not
// all set has no partner and never touches the map. Two forms:
//   - hashed (any key): each key sets two bits of one word;
//   - exact (integer keys of a range not much wider than their count): one
//     bit per value of the range [base, base + 64 * words), set for the
//     keys of the map. It lets no row without a partner through, and probe
//     keys in ascending order (rows sorted or clustered by the key) read its
//     words in order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include <unistd.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "zelk/hash_mix.h"

namespace zelk {
namespace join {

struct KeyFilter {
  std::vector<uint64_t> words;
  int shift = 64;  // 64 - log2(words) (hashed form)
  // The exact form: its first value and its words without the zero word
  // that ends them (a value out of the range is tested against that one).
  bool exact = false;
  uint64_t base = 0;
  uint64_t exactWords = 0;

  bool empty() const { return words.empty(); }
  // The filter's own hash of a key: one multiplication of its bits (an
  // integer key's value, a string key's hash), whose top bits are well
  // mixed. The filter is tested before the map's hash is computed.
  static uint64_t Spread(uint64_t x) { return x * zelk::internal::kGoldenRatio64; }
  // A key sets two bits of one word: one load per test, and fewer false
  // positives than one bit per key in the same room. Word and bits come from
  // the top 12 + log2(words) bits of Spread (at most 2^18 words). The static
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
  // Whether HoldsWord runs here (the processor has AVX2).
  static bool WordTests() {
#if defined(__x86_64__)
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
#else
    return false;
#endif
  }
#if defined(__x86_64__)
  // Holds of the integer keys keys[0, 64), bit j for key j, four keys at a
  // time (only where WordTests() says so): the bits of four keys are made
  // at once, their words loaded one by one (a gather of the four took
  // nearly twice as long over 3*10^7 keys) and tested together.
  __attribute__((target("avx2"))) static uint64_t HoldsWord(const uint64_t* words, int shift,
                                                            const int64_t* keys) {
    constexpr uint64_t g = zelk::internal::kGoldenRatio64;
    const __m256i gLow = _mm256_set1_epi64x(static_cast<int64_t>(g & 0xffffffffULL));
    const __m256i gHigh = _mm256_set1_epi64x(static_cast<int64_t>(g >> 32));
    const __m256i one = _mm256_set1_epi64x(1);
    const __m256i low6 = _mm256_set1_epi64x(63);
    const __m128i toFirst = _mm_cvtsi32_si128(shift - 6);
    const __m128i toSecond = _mm_cvtsi32_si128(shift - 12);
    auto word = [&](int j) {
      return static_cast<int64_t>(words[Spread(static_cast<uint64_t>(keys[j])) >> shift]);
    };
    uint64_t out = 0;
    for (int q = 0; q < 64; q += 4) {
      const __m256i k = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keys + q));
      // Spread: the low 64 bits of k * g from three 32-bit products.
      const __m256i cross = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(k, 32), gLow),
                                             _mm256_mul_epu32(k, gHigh));
      const __m256i spread =
          _mm256_add_epi64(_mm256_mul_epu32(k, gLow), _mm256_slli_epi64(cross, 32));
      const __m256i bits = _mm256_or_si256(
          _mm256_sllv_epi64(one, _mm256_and_si256(_mm256_srl_epi64(spread, toFirst), low6)),
          _mm256_sllv_epi64(one, _mm256_and_si256(_mm256_srl_epi64(spread, toSecond), low6)));
      const __m256i keyWords = _mm256_set_epi64x(word(q + 3), word(q + 2), word(q + 1), word(q));
      const __m256i held = _mm256_cmpeq_epi64(_mm256_and_si256(keyWords, bits), bits);
      out |= static_cast<uint64_t>(_mm256_movemask_pd(_mm256_castsi256_pd(held))) << q;
    }
    return out;
  }
#else
  static uint64_t HoldsWord(const uint64_t*, int, const int64_t*) { return ~uint64_t{0}; }
#endif
  // The exact form's test of an integer key: its word (the zero word past
  // the end for a key outside the range) and its bit.
  static bool HoldsExact(const uint64_t* words, uint64_t count, uint64_t base, int64_t key) {
    const uint64_t t = static_cast<uint64_t>(key) - base;
    return (words[std::min(t >> 6, count)] >> (t & 63)) & 1;
  }
  // HoldsExact of the keys keys[0, 64), bit j for key j.
  static uint64_t HoldsExactWord(const uint64_t* words, uint64_t count, uint64_t base,
                                 const int64_t* keys) {
    uint64_t out = 0;
    for (int j = 0; j < 64; ++j) {
      out |= static_cast<uint64_t>(HoldsExact(words, count, base, keys[j])) << j;
    }
    return out;
  }
  // Sets the key's bits; safe from several threads at once.
  void Add(uint64_t spread) {
    __atomic_fetch_or(words.data() + (spread >> shift), BitsOf(spread, shift), __ATOMIC_RELAXED);
  }
  // Sets an integer key's bit in the exact form (the key lies in its range);
  // safe from several threads at once.
  void AddExact(int64_t key) {
    const uint64_t t = static_cast<uint64_t>(key) - base;
    __atomic_fetch_or(words.data() + (t >> 6), uint64_t{1} << (t & 63), __ATOMIC_RELAXED);
  }
  void Reset(uint64_t count) {
    int bits = 0;
    while ((uint64_t{1} << bits) < count) ++bits;
    words.assign(count, 0);
    shift = 64 - bits;
    exact = false;
  }
  // The exact form over the values [lo, lo + span].
  void ResetExact(int64_t lo, uint64_t span) {
    exactWords = span / 64 + 1;
    words.assign(exactWords + 1, 0);
    base = static_cast<uint64_t>(lo);
    exact = true;
  }
};

// The most words a key filter takes: the largest power of two that fits in
// half of a core's second-level cache, at least 2^15 (256 KiB, also where
// the cache's size is not known) and at most 2^18.
inline uint64_t KeyFilterMostWords() {
  static const uint64_t most = [] {
    const long cache = sysconf(_SC_LEVEL2_CACHE_SIZE);
    uint64_t words = uint64_t{1} << 15;
    while (cache > 0 && words < (uint64_t{1} << 18) &&
           words * 2 * sizeof(uint64_t) <= static_cast<uint64_t>(cache) / 2) {
      words <<= 1;
    }
    return words;
  }();
  return most;
}

// Words of the filter for a map of `keys` keys met by `probeRows` probe rows,
// 0 for none. It pays when the probe side has many more rows than the map
// has keys (a small, selective build side: most probe rows miss): a miss it
// turns away costs one load and a branch that goes the same way each time,
// one the map answers walks a run of slots of unforeseeable length and, for
// a map beyond the first-level caches, waits for memory. About 16 bits per
// key up to 2^15 words (256 KiB); beyond, a map of more than 8 keys a word
// gets up to KeyFilterMostWords (half a core's second-level cache), and a
// larger one fewer bits per key rather than a filter that itself misses the
// cache. (With a second-level cache of 1.25 MiB: a map of 7*10^5 keys met by
// 1.6*10^7 probe rows took a sixth less CPU time over the query's kernels
// with 2^16 words than with 2^15, which let about a quarter of the rows
// without partners through; maps of 1.5*10^5 and 2.3*10^5 keys gained
// nothing from 2^16 words.)
inline uint64_t KeyFilterWords(int64_t keys, int64_t probeRows) {
  if (keys <= 0 || keys > (int64_t{1} << 20) || probeRows / 4 < keys) return 0;
  const uint64_t n = static_cast<uint64_t>(keys);
  const uint64_t most = KeyFilterMostWords();
  uint64_t words = 2;
  while (words * 4 < n && words < (uint64_t{1} << 15)) words <<= 1;
  while (words * 8 < n && words < most) words <<= 1;
  return words;
}

// Whether a map of `keys` integer keys spanning `span` + 1 values, whose
// hashed filter would take `hashedWords` words, takes the exact form: when
// it is no larger than the hashed one, or the hashed one holds more than 8
// keys a word (about one row in twenty without a partner let through, a
// quarter at 22 keys a word) and the exact one stays within 2^19 words
// (4 MiB) and 64 values a key.
inline bool KeyFilterExact(int64_t keys, uint64_t span, uint64_t hashedWords) {
  if (keys <= 0 || hashedWords == 0 || span >= (uint64_t{1} << 40)) return false;
  const uint64_t exactWords = span / 64 + 2;
  if (exactWords <= hashedWords) return true;
  return static_cast<uint64_t>(keys) > 8 * hashedWords && exactWords <= (uint64_t{1} << 19) &&
         span / 64 <= static_cast<uint64_t>(keys);
}

}  // namespace join
}  // namespace zelk
