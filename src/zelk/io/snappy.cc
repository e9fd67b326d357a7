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
// careful one. In: a 16-byte literal after its tag, and the 8 bytes loaded
// where the next element starts (25 bytes; a copy takes at most 5 + 8).
// Out: 64 bytes (the longest copy the fast loop takes).
constexpr ptrdiff_t kFastIn = 25;
constexpr ptrdiff_t kFastOut = 64;

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline uint32_t Load(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  std::memcpy(&v, p, static_cast<size_t>(bytes));
  return v;
}

// The copies of one and two offset bytes (kinds 1 and 2) by their tag:
// the offset is the bytes after the tag under `mask` (kind 1: the low byte,
// kind 2: both) with `high` over them (kind 1: bits 8-10 from the tag's bits
// 5-7), the length `len` (kind 1: 4 to 11 from bits 2-4, kind 2: 1 to 64
// from bits 2-7). Loads from a table that stays in the first-level cache,
// taken as operands of the and and the or, instead of branches that a mix
// of the two kinds defeats or the dozen operations that select without
// them; none stands between one tag and the next.
struct CopyCodes {
  uint32_t mask[256];
  uint32_t high[256];
  uint8_t len[256];
  constexpr CopyCodes() : mask(), high(), len() {
    for (uint32_t tag = 0; tag < 256; ++tag) {
      if ((tag & 3) == 1) {
        mask[tag] = 0xff;
        high[tag] = (tag >> 5) << 8;
        len[tag] = static_cast<uint8_t>(((tag >> 2) & 7) + 4);
      } else if ((tag & 3) == 2) {
        mask[tag] = 0xffff;
        len[tag] = static_cast<uint8_t>((tag >> 2) + 1);
      }
    }
  }
};
constexpr CopyCodes kCopyCodes;

// kNumbersCopies: the copies of plain fixed-width numbers, mostly of 8 bytes
// or less from offsets of 16 or more, move 8 bytes first; the others
// (text, sorted keys) move 16 when the offset allows, without a test of
// the length that their mix of lengths to 16 defeats. kPairs: sorted keys'
// short literals and the copies after them are made one store each.
template <bool kNumbersCopies, bool kPairs>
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
  // The last places the fast loop starts an element at (none when the
  // stream or the output is shorter than the room).
  const uint8_t* const ip_last = size >= kFastIn ? end - kFastIn : nullptr;
  uint8_t* const op_last = static_cast<int64_t>(n) >= kFastOut ? oend - kFastOut : nullptr;
  while (true) {
    if (ip <= ip_last && op <= op_last) {
      // `w`: the 8 input bytes at ip, loaded as soon as ip is known. The
      // next element's tag is taken from them shifted by the element's
      // size (all copies; literals of 6 bytes or less) instead of from a
      // load at the new ip: the step from one tag to the next, which every
      // element waits on, is then a few operations on a register, and the
      // load of the next 8 bytes runs beside them.
      uint64_t w = Load64(ip);
      size_t tag = w & 0xff;
      do {
        if ((tag & 3) == 0) {
          if (tag >= 16 << 2) break;  // a literal of more than 16 bytes
          const size_t len = (tag >> 2) + 1;
          if (kPairs && len <= 4) {
            // A literal of 4 bytes or less and a short copy after it (the
            // tag and offset bytes of which `w` holds too) as one 8-byte
            // store: the 8 bytes the copy's offset back from the literal,
            // the literal's bytes over their first ones. A sorted key of
            // 8 bytes (its low bytes new, the rest its predecessor's) is
            // then one store, which the next key's copy from it takes
            // forwarded instead of waiting for the two stores it would
            // span to reach the cache.
            const size_t copy = (w >> (8 * len + 8)) & 0xff;
            const size_t kind = copy & 3;
            const size_t copied = kCopyCodes.len[copy];
            const size_t offset =
                ((w >> (8 * len + 16)) & kCopyCodes.mask[copy]) | kCopyCodes.high[copy];
            if (kind - 1 < 2 && copied + len <= 8 && offset >= 8 &&
                offset <= static_cast<size_t>(op - out)) {
              const uint64_t keep = ~uint64_t{0} << (8 * len);
              const uint64_t made = (Load64(op - offset) & keep) | ((w >> 8) & ~keep);
              std::memcpy(op, &made, 8);
              op += len + copied;
              const size_t step = len + kind + 2;
              ip += step;
              const uint64_t here = w;
              w = Load64(ip);
              if (step <= 7) {
                tag = (here >> (8 * step)) & 0xff;
              } else {
                tag = w & 0xff;
              }
              continue;
            }
          }
          std::memcpy(op, ip + 1, 16);
          op += len;
          ip += len + 1;
          const uint64_t here = w;
          w = Load64(ip);
          if (len <= 6) {
            tag = (here >> (2 * tag + 16)) & 0xff;  // 8 * (len + 1) bits
          } else {
            tag = w & 0xff;
          }
          continue;
        }
        size_t len;
        size_t offset;
        const uint64_t here = w;
        if ((tag & 3) != 3) {
          const size_t kind = tag & 3;
          len = kCopyCodes.len[tag];
          offset = ((here >> 8) & kCopyCodes.mask[tag]) | kCopyCodes.high[tag];
          ip += kind + 1;
          w = Load64(ip);
          tag = (here >> (8 * kind + 8)) & 0xff;
        } else {
          // 32-bit offsets, in pages of more than 64 kB only.
          len = (tag >> 2) + 1;
          offset = static_cast<uint32_t>(here >> 8);
          ip += 5;
          w = Load64(ip);
          tag = (here >> 40) & 0xff;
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
          // its 8 bytes stored again and again, no load waiting on a store,
          // 64 bytes whatever the length (a test of it, or a loop, would
          // miss on the random lengths of the runs).
          uint64_t v[2];
          std::memcpy(&v[0], src, 8);
          v[1] = v[0];
          std::memcpy(op, v, 16);
          std::memcpy(op + 16, v, 16);
          std::memcpy(op + 32, v, 16);
          std::memcpy(op + 48, v, 16);
        } else if (offset >= 8) {
          // Each 8 bytes read lie before the 8 they become.
          for (size_t i = 0; i < len; i += 8) std::memcpy(op + i, src + i, 8);
        } else {
          for (size_t i = 0; i < len; ++i) op[i] = src[i];
        }
        op += len;
      } while (ip <= ip_last && op <= op_last);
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
  return Decompress<false, false>(in, size, out, capacity);
}

int64_t SnappyDecompressKeys(const uint8_t* in, int64_t size, uint8_t* out, int64_t capacity) {
  return Decompress<false, true>(in, size, out, capacity);
}

int64_t SnappyDecompressNumbers(const uint8_t* in, int64_t size, uint8_t* out, int64_t capacity) {
  return Decompress<true, false>(in, size, out, capacity);
}

}  // namespace zelk
