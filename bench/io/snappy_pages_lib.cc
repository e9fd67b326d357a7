// The C entry points of bench/io/snappy_pages.py, compiled by it with one
// tree's src/zelk/io/snappy.cc into a shared library of its own (so that two
// trees' decoders run side by side in one process): a page loop over the
// library's decompression, and the census of a stream's elements.
#include <cstdint>
#include <cstring>

#include "zelk/io/snappy.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

// The form for sorted keys, in the trees that have one (null in the others,
// whose general form then takes those pages).
namespace zelk {
__attribute__((weak)) int64_t SnappyDecompressKeys(const uint8_t* in, int64_t size, uint8_t* out,
                                                   int64_t capacity);
}  // namespace zelk

// Decompresses `pages` pages, page i from in + in_at[i] (in_size[i] bytes)
// to out + out_at[i] (out_size[i] bytes), each in the form the Parquet reader
// takes for it: plain fixed-width numbers (numbers[i]) that compress to more
// than three fifths of their size in the form for numbers, the others in the
// form for keys, the rest in the general one. The bytes made, or -1 - i when
// page i does not decompress to its size.
EXPORT int64_t snappy_pages(const uint8_t* in, const int64_t* in_at, const int64_t* in_size,
                            uint8_t* out, const int64_t* out_at, const int64_t* out_size,
                            const uint8_t* numbers, int64_t pages) {
  int64_t made = 0;
  for (int64_t i = 0; i < pages; ++i) {
    const int64_t n = in_size[i];
    const int64_t expected = out_size[i];
    const auto form = !numbers[i] ? zelk::SnappyDecompress
                      : n > expected / 5 * 3
                          ? zelk::SnappyDecompressNumbers
                          : (zelk::SnappyDecompressKeys != nullptr ? zelk::SnappyDecompressKeys
                                                                   : zelk::SnappyDecompress);
    const int64_t got = form(in + in_at[i], n, out + out_at[i], expected);
    if (got != expected) return -1 - i;
    made += got;
  }
  return made;
}

// The elements of a stream known to be whole, by class: counts[c] elements
// making bytes[c] bytes of output, c as the names in snappy_pages.py's
// CLASSES say. 0 when the stream parsed, -1 when it did not.
EXPORT int snappy_census(const uint8_t* in, int64_t size, int64_t* counts, int64_t* bytes) {
  const uint8_t* ip = in;
  const uint8_t* const end = in + size;
  while (ip < end && (*ip & 0x80)) ++ip;
  ++ip;
  while (ip < end) {
    const uint32_t tag = *ip++;
    int64_t len;
    int c;
    if ((tag & 3) == 0) {
      len = (tag >> 2) + 1;
      if (len > 60) {
        const int b = static_cast<int>(len - 60);
        if (end - ip < b) return -1;
        uint32_t v = 0;
        std::memcpy(&v, ip, static_cast<size_t>(b));
        len = static_cast<int64_t>(v) + 1;
        ip += b;
      }
      if (end - ip < len) return -1;
      ip += len;
      c = len <= 16 ? 0 : (len <= 60 ? 1 : 2);
    } else {
      int64_t offset;
      int kind = static_cast<int>(tag & 3);
      if (kind == 1) {
        if (ip >= end) return -1;
        len = ((tag >> 2) & 7) + 4;
        offset = static_cast<int64_t>(((tag >> 5) << 8) | *ip++);
      } else {
        const int b = kind == 2 ? 2 : 4;
        if (end - ip < b) return -1;
        uint32_t v = 0;
        std::memcpy(&v, ip, static_cast<size_t>(b));
        offset = v;
        ip += b;
        len = (tag >> 2) + 1;
      }
      if (offset < 8) {
        c = 3;
      } else if (offset < 16) {
        c = len <= 8 ? 4 : 5;
      } else {
        c = len <= 8 ? 6 : (len <= 16 ? 7 : 8);
      }
      counts[9 + kind - 1] += 1;
      bytes[9 + kind - 1] += len;
    }
    counts[c] += 1;
    bytes[c] += len;
  }
  return 0;
}
