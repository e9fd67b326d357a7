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

// The same, for streams of plain fixed-width numbers such as prices and keys
// in no order: those mix short literals with short copies of one and of two
// offset bytes in no foreseeable order, so a copy's kind is read without a
// branch (12 to 15 % faster on lineitem's and orders' prices and unordered
// keys; slower on text and sorted keys, whose copies the branches foresee).
int64_t SnappyDecompressNumbers(const uint8_t* in, int64_t size, uint8_t* out, int64_t capacity);

}  // namespace zelk
