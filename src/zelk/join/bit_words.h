// Rows selected by up to three bitmaps, read a 64-row word at a time
// (internal). A row is selected when its bit is set in every bitmap given; a
// null bitmap selects every row. The words are read from the bitmaps' own
// bytes only (no load past the last byte a row range needs), so bitmaps of
// any origin and offset are read safely.
#pragma once

#include <cstdint>
#include <cstring>

namespace zelk {
namespace join {

// Bits [bit, bit + n) of a bitmap (n in 1..64) as the low bits of a word.
inline uint64_t LoadBitWord(const uint8_t* bitmap, int64_t bit, int64_t n) {
  const uint8_t* p = bitmap + (bit >> 3);
  const int shift = static_cast<int>(bit & 7);
  const int64_t bytes = (shift + n + 7) >> 3;  // 1..9
  uint64_t w = 0;
  if (bytes >= 8) {
    std::memcpy(&w, p, 8);
  } else {
    for (int64_t i = 0; i < bytes; ++i) w |= static_cast<uint64_t>(p[i]) << (8 * i);
  }
  w >>= shift;
  if (bytes > 8) w |= static_cast<uint64_t>(p[8]) << (64 - shift);
  if (n < 64) w &= (uint64_t{1} << n) - 1;
  return w;
}

// One bitmap of a selection: its bits and the bit of row 0 (null: all set).
struct BitSource {
  const uint8_t* bits = nullptr;
  int64_t offset = 0;
};

// The rows [base, base + 64) of [base, end) selected by a, b and c, as the
// bits of a word (bit i: row base + i).
inline uint64_t SelectedWord(int64_t base, int64_t end, BitSource a, BitSource b, BitSource c) {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "bitmap words are read little-endian");
  const int64_t n = end - base < 64 ? end - base : 64;
  uint64_t w = n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
  if (a.bits != nullptr) w &= LoadBitWord(a.bits, a.offset + base, n);
  if (b.bits != nullptr) w &= LoadBitWord(b.bits, b.offset + base, n);
  if (c.bits != nullptr) w &= LoadBitWord(c.bits, c.offset + base, n);
  return w;
}

}  // namespace join
}  // namespace zelk
