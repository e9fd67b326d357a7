// Snappy decompression (the raw format that Parquet pages use), faster than
// the general-purpose decoder on the short copies of numeric pages: a loop
// over elements without bounds tests while the input and output have room
// for the longest element, and the careful form near the ends.
#pragma once

#include <cstdint>

namespace zelk {

// Decompresses [in, in + size) into `out`, which has room for `capacity`
// bytes: the decompressed size, or -1 when the input is damaged or does not
// fit (nothing past out + capacity is written, nothing past the input read).
int64_t SnappyDecompress(const uint8_t* in, int64_t size, uint8_t* out, int64_t capacity);

// The same, for streams of sorted plain fixed-width keys (that compress to
// three fifths or less): their short literals and the copies after them
// from the key before are made one 8-byte store each, which the next key's
// copy reads forwarded (twice as fast on orders' keys as the general form;
// slower on dictionary indices, whose literals' lengths it cannot foresee).
int64_t SnappyDecompressKeys(const uint8_t* in, int64_t size, uint8_t* out, int64_t capacity);

// The same, for streams of plain fixed-width numbers such as prices and keys
// in no order: those alternate short literals with copies of 8 bytes or
// less from far back, which this form moves 8 bytes at a time where the
// general one moves 16 (the general form is 8 to 10 % slower on lineitem's
// and orders' prices and unordered keys, this one 30 % slower on text).
int64_t SnappyDecompressNumbers(const uint8_t* in, int64_t size, uint8_t* out, int64_t capacity);

}  // namespace zelk
