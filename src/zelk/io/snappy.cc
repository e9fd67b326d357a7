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

template <bool kCopyKindWithoutBranch>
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
      if constexpr (kCopyKindWithoutBranch) {
        // Kind 1: 2 bytes, length 4 to 11 from bits 2-4, offset bits 8-10
        // from bits 5-7 and the low byte next; kinds 2 and 3: 3 and 5 bytes,
        // length 1 to 64 from bits 2-7, a 16- or 32-bit offset next. The
        // element's size is kind + 1 + (kind == 3).
        const uint64_t kind = tag & 3;
        const uint64_t bytes = kind + 1 + ((kind + 1) >> 2);
        const uint64_t one_byte = uint64_t{0} - static_cast<uint64_t>(kind == 1);
        const uint64_t next = Load(ip + 1, 4);
        const uint64_t long_len = (tag >> 2) + 1;
        const uint64_t short_len = ((tag >> 2) & 7) + 4;
        len = long_len + ((short_len - long_len) & one_byte);
        offset = (next & ((uint64_t{1} << (8 * (bytes - 1))) - 1)) |
                 ((static_cast<uint64_t>(tag >> 5) << 8) & one_byte);
        ip += bytes;
      } else if ((tag & 3) == 1) {
        len = ((tag >> 2) & 7) + 4;
        offset = ((tag >> 5) << 8) | ip[1];
        ip += 2;
      } else if ((tag & 3) == 2) {
        len = (tag >> 2) + 1;
        offset = Load(ip + 1, 2);
        ip += 3;
      } else {
        len = (tag >> 2) + 1;
        offset = Load(ip + 1, 4);
        ip += 5;
      }
      if (offset - 1 >= static_cast<size_t>(op - out)) return -1;
      const uint8_t* src = op - offset;
      if (len <= 8 && offset >= 8) {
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
