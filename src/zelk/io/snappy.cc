// Snappy decompression (see snappy.h).
//
// The format: the decompressed size as a varint, then elements, each a tag
// byte whose low two bits say its kind: 0 a literal of (tag >> 2) + 1 bytes
// (60 to 63: that many minus 59 bytes of length follow), 1 a copy of
// ((tag >> 2) & 7) + 4 bytes from an 11-bit offset, 2 and 3 copies of
// (tag >> 2) + 1 bytes from a 16- or 32-bit offset, offsets counted back
// from the end of the output so far (a copy may overlap what it writes).
#include "zelk/io/snappy.h"

#include <cstddef>
#include <cstring>

namespace zelk {

namespace {

// Input and output room under which the fast loop leaves an element to the
// careful one: a tag, four offset bytes and a 16-byte literal in; 64 bytes
// out (the longest copy the fast loop takes).
constexpr ptrdiff_t kFastIn = 21;
constexpr ptrdiff_t kFastOut = 64;

inline uint32_t Load(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  std::memcpy(&v, p, static_cast<size_t>(bytes));
  return v;
}

// The copies of one and two offset bytes (kinds 1 and 2) by their tag: the
// mask of the two bytes that follow in bits 0-15 (kind 1: the offset's low
// byte, kind 2: all of it), the offset's high bits in bits 16-31 (kind 1:
// bits 8-10 from the tag's bits 5-7), the length in bits 32-39 (kind 1: 4
// to 11 from bits 2-4, kind 2: 1 to 64 from bits 2-7). A load from a table
// that stays in the first-level cache and three operations, instead of
// branches that a mix of the two kinds defeats or the dozen operations that
// select without them; neither stands between one tag and the next.
struct CopyCodes {
  uint64_t codes[256];
  constexpr CopyCodes() : codes() {
    for (uint32_t tag = 0; tag < 256; ++tag) {
      if ((tag & 3) == 1) {
        codes[tag] = 0xff | (static_cast<uint64_t>((tag >> 5) << 8) << 16) |
                     (static_cast<uint64_t>(((tag >> 2) & 7) + 4) << 32);
      } else if ((tag & 3) == 2) {
        codes[tag] = 0xffff | (static_cast<uint64_t>((tag >> 2) + 1) << 32);
      }
    }
  }
};
constexpr CopyCodes kCopyCodes;

// kNumbersCopies: the copies of plain fixed-width numbers, mostly of 8 bytes
// or less from offsets of 16 or more, move 8 bytes first; the others
// (text, sorted keys) move 16 when the offset allows, without a test of
// the length that their mix of lengths to 16 defeats.
template <bool kNumbersCopies>
int64_t Decompress(const uint8_t* in, int64_t size, uint8_t* out, int64_t capacity) {
  const uint8_t* ip = in;
  const uint8_t* const end = in + size;
  uint64_t n = 0;
  for (int shift = 0;; shift += 7) {
    if (ip >= end || shift > 28) return -1;
    const uint8_t b = *ip++;
    n |= static_cast<uint64_t>(b & 0x7f) << shift;
    if ((b & 0x80) == 0) break;
  }
  if (n > static_cast<uint64_t>(capacity) || n > 0xffffffffu) return -1;
  uint8_t* op = out;
  uint8_t* const oend = out + n;
  while (true) {
    while (end - ip >= kFastIn && oend - op >= kFastOut) {
      const uint32_t tag = ip[0];
      if ((tag & 3) == 0) {
        const size_t len = (tag >> 2) + 1;
        if (len > 16) break;
        std::memcpy(op, ip + 1, 16);
        op += len;
        ip += len + 1;
        continue;
      }
      size_t len;
      size_t offset;
      // Kinds 1 and 2 by the tag's entry in kCopyCodes, kind + 1 bytes.
      // Kind 3 (32-bit offsets, in pages of more than 64 kB) is rare enough
      // for a branch that keeps it out of the step from one tag to the
      // next, which every element waits on.
      const uint32_t kind = tag & 3;
      if (kind != 3) {
        const uint64_t code = kCopyCodes.codes[tag];
        len = code >> 32;
        offset = (Load(ip + 1, 2) & code) | ((code >> 16) & 0xffff);
        ip += kind + 1;
      } else {
        len = (tag >> 2) + 1;
        offset = Load(ip + 1, 4);
        ip += 5;
      }
      if (offset - 1 >= static_cast<size_t>(op - out)) return -1;
      const uint8_t* src = op - offset;
      if (!kNumbersCopies && offset >= 16 && len <= 16) {
        // 16 bytes read before the 16 they become (offset >= 16).
        std::memcpy(op, src, 16);
      } else if (len <= 8 && offset >= 8) {
        // The short copies of packed numbers: an 8-byte load spans fewer of
        // the stores just made than a 16-byte one, which the processor then
        // cannot forward to it.
        std::memcpy(op, src, 8);
      } else if (offset >= 16) {
        // Each 16 bytes read lie before the 16 they become (offset >= 16),
        // written already; bytes past `len` are written again later.
        std::memcpy(op, src, 16);
        if (len > 16) {
          std::memcpy(op + 16, src + 16, 16);
          if (len > 32) {
            std::memcpy(op + 32, src + 32, 16);
            std::memcpy(op + 48, src + 48, 16);
          }
        }
      } else if (offset == 8) {
        // A run of one 8-byte value (the repeated keys of sorted columns):
        // its 8 bytes stored again and again, no load waiting on a store.
        uint64_t v;
        std::memcpy(&v, src, 8);
        for (size_t i = 0; i < len; i += 8) std::memcpy(op + i, &v, 8);
      } else if (offset >= 8) {
        // Each 8 bytes read lie before the 8 they become.
        for (size_t i = 0; i < len; i += 8) std::memcpy(op + i, src + i, 8);
      } else {
        for (size_t i = 0; i < len; ++i) op[i] = src[i];
      }
      op += len;
    }
    if (ip >= end) break;
    // One element with every bound tested.
    const uint8_t tag = *ip++;
    size_t len;
    if ((tag & 3) == 0) {
      len = (tag >> 2) + 1;
      if (len > 60) {
        const int bytes = static_cast<int>(len - 60);
        if (end - ip < bytes) return -1;
        len = static_cast<size_t>(Load(ip, bytes)) + 1;
        ip += bytes;
      }
      if (static_cast<size_t>(end - ip) < len || static_cast<size_t>(oend - op) < len) return -1;
      std::memcpy(op, ip, len);
      op += len;
      ip += len;
      continue;
    }
    size_t offset;
    if ((tag & 3) == 1) {
      if (ip >= end) return -1;
      len = ((tag >> 2) & 7) + 4;
      offset = (static_cast<size_t>(tag >> 5) << 8) | *ip++;
    } else {
      const int bytes = (tag & 3) == 2 ? 2 : 4;
      if (end - ip < bytes) return -1;
      len = (tag >> 2) + 1;
      offset = Load(ip, bytes);
      ip += bytes;
    }
    if (offset == 0 || offset > static_cast<size_t>(op - out) ||
        len > static_cast<size_t>(oend - op)) {
      return -1;
    }
    const uint8_t* src = op - offset;
    for (size_t i = 0; i < len; ++i) op[i] = src[i];
    op += len;
  }
  return op == oend ? static_cast<int64_t>(n) : -1;
}

}  // namespace

int64_t SnappyDecompress(const uint8_t* in, int64_t size, uint8_t* out, int64_t capacity) {
  return Decompress<false>(in, size, out, capacity);
}

int64_t SnappyDecompressNumbers(const uint8_t* in, int64_t size, uint8_t* out, int64_t capacity) {
  return Decompress<true>(in, size, out, capacity);
}

}  // namespace zelk
