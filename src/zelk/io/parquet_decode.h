// The library's own decoding of Parquet column chunks: which top-level
// fields it reads (flat columns of numbers, dates, times, booleans and text
// in the plain and dictionary encodings), the pages of one chunk, their
// decompression, and the decoding of one data page straight into the
// chunk's buffers.
//
// Fixed-width values and booleans go to buffers of the whole column chunk,
// each page writing the rows it holds (pages of one chunk decode side by
// side); the validity bitmap is made, all set, when the first missing value
// is met, and pages clear the bits of theirs. Bytes that two pages share are
// changed atomically. Text pages give arrays of their own.
//
// A page the decoder does not read (another encoding, an index page, levels
// in the old bit-packed form) makes the chunk's index Declined (zelk/errors.h),
// and the caller reads that chunk another way; damage is an Invalid status.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <arrow/buffer.h>
#include <arrow/memory_pool.h>
#include <arrow/result.h>
#include <arrow/type_fwd.h>
#include <arrow/util/compression.h>
#include <parquet/schema.h>

#include "zelk/io/parquet_pages.h"

namespace zelk {
namespace pq {

// How a field decodes: kFixed values of `width` bytes from plain values of
// `stored_width` bytes (INT32, INT64, FLOAT, DOUBLE), kBoolean bits, kText
// byte strings with 32- or 64-bit offsets.
struct ColumnKind {
  enum Form { kFixed, kBoolean, kText } form = kFixed;
  ::parquet::Type::type physical = ::parquet::Type::INT32;
  int width = 0;
  int stored_width = 0;
  // Plain values narrowed to `width` (int8 and int16 from INT32).
  bool narrow = false;
  bool nullable = false;
  bool utf8 = false;
  bool large_offsets = false;
  // Times of day: values must lie in [0, day) (in the type's unit).
  int64_t day = 0;
  std::shared_ptr<::arrow::DataType> type;
};

// The kind of the leaf `column` read as `type`, or nothing when the decoder
// does not read it (nested or repeated leaves, other physical or logical
// types, types Arrow's reader converts).
std::optional<ColumnKind> KindOf(const ::parquet::ColumnDescriptor& column,
                                 const std::shared_ptr<::arrow::DataType>& type);

// A page of a chunk: its header, its stored bytes and the rows it holds.
struct Page {
  PageHeader header;
  const uint8_t* body = nullptr;
  int64_t first_row = 0;
  int64_t rows = 0;
};

struct ChunkPages {
  bool has_dictionary = false;
  Page dictionary;
  std::vector<Page> data;
};

// The pages of the chunk stored at [data, data + size), which holds `rows`
// rows: Declined when a page is one the decoder does not read, Invalid when
// the pages do not hold the rows or a header is damaged.
arrow::Result<ChunkPages> IndexPages(const uint8_t* data, int64_t size, int64_t rows,
                                     const ColumnKind& kind);

// The uncompressed bytes of a page, readable kReadSlack bytes past the end;
// `owner` keeps them alive (the chunk's own buffer when the page is stored
// uncompressed).
struct PageBytes {
  std::shared_ptr<::arrow::Buffer> owner;
  const uint8_t* data = nullptr;
  int64_t size = 0;
};

// The decompression of a chunk's pages: none, the library's own for Snappy
// (zelk/io/snappy.h), Arrow's codec otherwise. One serves one thread.
struct PageCodec {
  ::arrow::Compression::type type = ::arrow::Compression::UNCOMPRESSED;
  std::unique_ptr<::arrow::util::Codec> arrow;
};

// Declined when Arrow has no codec of the type (its reader then reports it).
arrow::Result<PageCodec> MakePageCodec(::arrow::Compression::type type);

// `numbers`: the page holds plain fixed-width values (a dictionary of
// numbers, or their plain data page); those that compress to three fifths or
// more decompress in Snappy's form for numbers (zelk/io/snappy.h).
arrow::Result<PageBytes> PageContent(const Page& page, PageCodec* codec,
                                     const std::shared_ptr<::arrow::Buffer>& chunk,
                                     ::arrow::MemoryPool* pool, bool numbers = false);

// Whether the page of a column of `kind` holds plain fixed-width values.
bool HoldsPlainNumbers(const ColumnKind& kind, const Page& page);

// A chunk's dictionary: fixed-width values in the column's type, or text
// (offsets and bytes, the bytes with 32 readable bytes of slack).
struct Dictionary {
  int64_t size = 0;
  std::shared_ptr<::arrow::Buffer> values;
  std::vector<int64_t> offsets;
  // Text: each value's length (the offsets' differences, one load apiece).
  std::vector<uint32_t> lengths;
  std::shared_ptr<::arrow::Buffer> bytes;
  int64_t longest = 0;
  // Text whose values all have this many bytes (value k at k * width), or -1.
  int64_t width = -1;
};

arrow::Result<std::shared_ptr<Dictionary>> DecodeDictionary(const Page& page,
                                                            const PageBytes& bytes,
                                                            const ColumnKind& kind,
                                                            ::arrow::MemoryPool* pool);

// A column's validity bitmap, made with every bit set when a page first
// needs it.
class SharedValidity {
 public:
  SharedValidity(int64_t bits, ::arrow::MemoryPool* pool) : bits_(bits), pool_(pool) {}
  arrow::Result<uint8_t*> Get();
  // The bitmap, or null when no page needed it.
  std::shared_ptr<::arrow::Buffer> Take();

 private:
  std::mutex mu_;
  std::shared_ptr<::arrow::Buffer> buffer_;
  int64_t bits_;
  ::arrow::MemoryPool* pool_;
};

// Where a column's pages go: `values` holds fixed-width values at their row
// (booleans as bits, zero at first); text pages append arrays to `text`.
struct ColumnOut {
  uint8_t* values = nullptr;
  SharedValidity* validity = nullptr;
};

// Decodes rows [from, to) of the data page whose first row is row `row` of
// the column; adds their missing values to `*nulls` and their arrays (text)
// to `*text`. Rows of one page decode side by side in pieces (text pages
// whole: from 0 to the page's rows).
arrow::Status DecodePage(const ColumnKind& kind, const Dictionary* dictionary, const Page& page,
                         const PageBytes& bytes, int64_t row, int64_t from, int64_t to,
                         const ColumnOut& out, int64_t* nulls, ::arrow::ArrayVector* text,
                         ::arrow::MemoryPool* pool);

// Decodes a data page of plain fixed-width values stored as they are kept
// (no narrowing, compressed) by decompressing it straight into the column:
// its bytes end where its rows end, and what comes before its values (the
// levels of a version 1 page) lies on the rows below it, down to `floor`
// (the lowest byte it may write; rows there are written again later).
// Declined, having written nothing, when the page is not such a page or its
// bytes would pass `floor`. The column's buffer has kReadSlack bytes of slack.
arrow::Status DecodePageInPlace(const ColumnKind& kind, const Page& page, PageCodec* codec,
                                int64_t row, const uint8_t* floor, const ColumnOut& out,
                                int64_t* nulls);

}  // namespace pq
}  // namespace zelk
