// The pages of a Parquet column chunk as the library's own decoder reads
// them: page headers (Thrift's compact protocol), the run-length and
// bit-packed hybrid that holds levels and dictionary indices, and bit
// unpacking. Every reader here is bounded by the bytes it is given and
// reports damage as an error; only the unpacking loads past the last byte it
// uses, by up to kReadSlack bytes, which every buffer it is given has.
#pragma once

#include <cstdint>
#include <string_view>

#include <arrow/result.h>
#include <arrow/status.h>

namespace zelk {
namespace pq {

// Readable bytes past the end of a buffer that the decoder may load (the
// unpacking's words, text values copied a word at a time).
inline constexpr int64_t kReadSlack = 16;

// Page types and encodings by their values in the format.
enum PageType : int32_t { kDataPage = 0, kIndexPage = 1, kDictionaryPage = 2, kDataPageV2 = 3 };
enum Encoding : int32_t {
  kPlain = 0,
  kPlainDictionary = 2,
  kRle = 3,
  kBitPacked = 4,
  kRleDictionary = 8,
};

// What a page header says (the fields the decoder uses; -1 when absent).
struct PageHeader {
  int32_t type = -1;
  // Which page headers of their own it holds (a data page's, a dictionary
  // page's, a version 2 data page's): one of its type is required.
  bool has_data_header = false;
  bool has_dictionary_header = false;
  bool has_data_v2_header = false;
  int32_t uncompressed_size = -1;
  int32_t compressed_size = -1;
  // Data pages (both versions) and dictionary pages.
  int32_t num_values = -1;
  int32_t encoding = -1;
  // Version 1 data pages.
  int32_t definition_encoding = -1;
  // Version 2 data pages: the levels are stored uncompressed before the values.
  int32_t num_nulls = -1;
  int32_t num_rows = -1;
  int32_t definition_bytes = -1;
  int32_t repetition_bytes = -1;
  bool values_compressed = true;
  // A data page's statistics: its null count, and its smallest and largest
  // value in the plain encoding (views into the header's bytes).
  bool has_null_count = false;
  int64_t null_count = 0;
  bool has_min_max = false;
  std::string_view min_value;
  std::string_view max_value;
};

// Parses the header at [data, end) and gives its size in bytes. A header
// that ends early, nests too deeply or holds a field of the wrong type is
// damage (Invalid).
arrow::Result<int64_t> ParsePageHeader(const uint8_t* data, const uint8_t* end, PageHeader* out);

// Values first .. first + count - 1 of a sequence packed `width` bits each
// (0 to 32) from bit 0 of `in`, least significant bit first.
void UnpackBits(const uint8_t* in, int64_t first, int width, int64_t count, uint32_t* out);

// Values first .. first + count - 1 of a sequence packed `width` bits each
// (0 to 32) into `out`, each clamped to `last`: the largest before the
// clamp, which the caller checks (in one pass with the unpacking, eight at a
// time where the processor allows).
uint32_t UnpackChecked(const uint8_t* in, int64_t first, int width, int64_t count, uint32_t last,
                       uint32_t* out);

// Values first .. first + count - 1 of a sequence packed `width` bits each
// (0 to 32), as indices into `dict`: out[i] = dict[min(index, last)], so no
// index reads outside a dictionary of last + 1 values; gives the largest
// index before the clamp, which the caller checks. With `stream` the values
// go past the cache (the caller fences before its stores are read).
uint32_t GatherPacked(const uint8_t* in, int64_t first, int width, int64_t count,
                      const uint64_t* dict, uint32_t last, uint64_t* out, bool stream);

// A hybrid-encoded sequence of values of `width` bits (0 to 32), read in
// order. The sequence is runs, each one value repeated or values bit-packed
// in groups of eight; a packed run that the data cuts short holds the values
// its bytes hold, and a run of no values ends the sequence.
class HybridReader {
 public:
  HybridReader(const uint8_t* data, const uint8_t* end, int width)
      : at_(data), end_(end), width_(width) {}

  // Up to `max` values of the current run: `count` of them (0 at the end of
  // the data), the repeated `value`, or (`packed`) those from position
  // `first` of `bits`.
  struct Piece {
    int64_t count = 0;
    bool packed = false;
    uint32_t value = 0;
    const uint8_t* bits = nullptr;
    int64_t first = 0;
  };
  arrow::Result<Piece> Next(int64_t max);

  // The next `n` values into `out`, or past them: how many there were (fewer
  // than `n` only at the end of the data).
  arrow::Result<int64_t> Read(uint32_t* out, int64_t n);
  arrow::Result<int64_t> Skip(int64_t n);

  int width() const { return width_; }

 private:
  arrow::Status NextRun();

  const uint8_t* at_;
  const uint8_t* end_;
  int width_;
  // The current run: values left, whether packed, its value or its bits and
  // the position of its next value there.
  int64_t left_ = 0;
  bool packed_ = false;
  uint32_t value_ = 0;
  const uint8_t* bits_ = nullptr;
  int64_t next_ = 0;
};

}  // namespace pq
}  // namespace zelk
