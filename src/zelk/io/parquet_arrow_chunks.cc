// Column chunks read through Arrow's Parquet reader (see parquet_arrow_chunks.h).
#include "zelk/io/parquet_arrow_chunks.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <arrow/array.h>
#include <arrow/compute/cast.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>

#include "zelk/memory.h"

namespace zelk {
namespace pq {

namespace {

// Whether every data page of the leaf column `leaf` is dictionary-encoded in
// every row group (written page statistics say so; without them, no).
bool DictionaryEncodedThroughout(const parquet::FileMetaData& metadata, int leaf) {
  // Without row groups the loop would prove nothing and still end in true.
  if (metadata.num_row_groups() <= 0) return false;
  for (int g = 0; g < metadata.num_row_groups(); ++g) {
    auto group = metadata.RowGroup(g);
    if (group == nullptr || leaf >= group->num_columns()) return false;
    auto chunk = group->ColumnChunk(leaf);
    // Having a dictionary page is necessary but not enough: a writer may start with a dictionary
    // and fall back to plain pages once it grows too large, which only the page statistics below
    // reveal.
    if (chunk == nullptr || !chunk->has_dictionary_page()) return false;
    const auto& stats = chunk->encoding_stats();
    if (stats.empty()) return false;
    for (const parquet::PageEncodingStats& page : stats) {
      // The dictionary page itself is listed with a plain encoding, so counting it would rule out
      // every column.
      if (page.page_type != parquet::PageType::DATA_PAGE &&
          page.page_type != parquet::PageType::DATA_PAGE_V2) {
        continue;
      }
      if (page.encoding != parquet::Encoding::RLE_DICTIONARY &&
          page.encoding != parquet::Encoding::PLAIN_DICTIONARY) {
        return false;
      }
    }
  }
  return true;
}

// `array` (int32 indices into text values without missing ones) as text of
// type `type`, one or more arrays (a part whose bytes exceed the offsets of
// `type` is cut in two). Invalid when an index is outside the dictionary.
// The lengths of the dictionary's values are looked up per row; values of
// at most 16 bytes are copied as 16-byte words from a padded copy of the
// dictionary (the data buffer has 16 bytes of slack past its end).
template <typename Values, typename Out>
arrow::Status ExpandDictionary(const arrow::DictionaryArray& array,
                               const std::shared_ptr<arrow::DataType>& type,
                               arrow::ArrayVector* out) {
  using Offset = typename Out::offset_type;
  constexpr int64_t kWord = 16;
  const auto& values = static_cast<const Values&>(*array.dictionary());
  const auto& indices = static_cast<const arrow::Int32Array&>(*array.indices());
  const int64_t n = array.length();
  const int32_t* codes = indices.raw_values();
  const int64_t size = values.length();
  const int64_t nulls = indices.null_count();
  const uint8_t* valid = nulls > 0 ? indices.null_bitmap_data() : nullptr;
  // raw_values() already accounts for the array's offset, but the bitmap pointer does not, so bit
  // tests have to add it. For a slice starting at row 500, row 0 is codes[0] but bit 500.
  const int64_t bit0 = indices.offset();
  std::vector<int64_t> lengths(static_cast<size_t>(size));
  int64_t longest = 0;
  for (int64_t k = 0; k < size; ++k) {
    lengths[static_cast<size_t>(k)] = values.value_length(k);
    longest = std::max<int64_t>(longest, lengths[static_cast<size_t>(k)]);
  }
  int64_t total = 0;
  if (valid == nullptr) {
    // Gathers the range check without a branch per row. The unsigned cast covers negative indices
    // as well: -1 becomes 4294967295, which is past the end of the dictionary. The rows are
    // searched again only on failure, to name the bad index.
    uint32_t outside = 0;
    for (int64_t i = 0; i < n; ++i) {
      outside |=
          static_cast<uint32_t>(static_cast<uint32_t>(codes[i]) >= static_cast<uint64_t>(size));
    }
    if (outside != 0) {
      for (int64_t i = 0; i < n; ++i) {
        if (codes[i] < 0 || codes[i] >= size) {
          return arrow::Status::Invalid("read_parquet: the file is damaged: a dictionary index ",
                                        codes[i], " is outside the dictionary of ", size,
                                        " values");
        }
      }
    }
    for (int64_t i = 0; i < n; ++i) total += lengths[static_cast<size_t>(codes[i])];
  } else {
    for (int64_t i = 0; i < n; ++i) {
      // The index stored under a missing row is arbitrary, so it is neither checked nor counted.
      if (!arrow::bit_util::GetBit(valid, bit0 + i)) continue;
      const int32_t code = codes[i];
      if (code < 0 || code >= size) {
        return arrow::Status::Invalid("read_parquet: the file is damaged: a dictionary index ",
                                      code, " is outside the dictionary of ", size, " values");
      }
      total += lengths[static_cast<size_t>(code)];
    }
  }
  // With 32-bit offsets the limit is 2147483647 bytes. 1000 rows totalling 3000000000 bytes are
  // split into rows 0 to 499 and 500 to 999, and each half is measured again and split further if
  // needed. The first half is appended first, which keeps the row order. A single row cannot be
  // split, hence the error.
  if (total > static_cast<int64_t>(std::numeric_limits<Offset>::max())) {
    if (n < 2) return arrow::Status::CapacityError("read_parquet: a text value is too long");
    const int64_t half = n / 2;
    ARROW_RETURN_NOT_OK((ExpandDictionary<Values, Out>(
        static_cast<const arrow::DictionaryArray&>(*array.Slice(0, half)), type, out)));
    return ExpandDictionary<Values, Out>(
        static_cast<const arrow::DictionaryArray&>(*array.Slice(half)), type, out);
  }
  arrow::MemoryPool* pool = internal::KernelMemoryPool();
  ARROW_ASSIGN_OR_RAISE(
      auto offsets, arrow::AllocateBuffer((n + 1) * static_cast<int64_t>(sizeof(Offset)), pool));
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> data,
                        arrow::AllocateBuffer(total + kWord, pool));
  auto* offset = reinterpret_cast<Offset*>(offsets->mutable_data());
  uint8_t* bytes = data->mutable_data();
  Offset at = 0;
  offset[0] = 0;
  if (valid == nullptr && longest <= kWord) {
    // Every value padded to one word: a fixed-size copy per row.
    std::vector<uint8_t> padded(static_cast<size_t>(size * kWord), 0);
    // The zero padding lets the row loop read a whole word for any value without running past the
    // dictionary's own buffer.
    for (int64_t k = 0; k < size; ++k) {
      const std::string_view text = values.GetView(k);
      if (!text.empty()) std::memcpy(padded.data() + k * kWord, text.data(), text.size());
    }
    const uint8_t* words = padded.data();
    const int64_t* length = lengths.data();
    for (int64_t i = 0; i < n; ++i) {
      const int64_t code = codes[i];
      // Copies 16 bytes whatever the length, and the next row overwrites the excess. With lengths
      // 3 and 5, row 0 writes bytes 0 to 15 and row 1 writes bytes 3 to 18, leaving 8 bytes of
      // text. The last row starts no later than `total`, so its copy ends within the slack.
      std::memcpy(bytes + at, words + code * kWord, kWord);
      at += static_cast<Offset>(length[code]);
      offset[i + 1] = at;
    }
  } else {
    for (int64_t i = 0; i < n; ++i) {
      if (valid == nullptr || arrow::bit_util::GetBit(valid, bit0 + i)) {
        const std::string_view text = values.GetView(codes[i]);
        if (!text.empty()) std::memcpy(bytes + at, text.data(), text.size());
        at += static_cast<Offset>(text.size());
      }
      // A missing row repeats the previous offset, which makes it zero bytes long.
      offset[i + 1] = at;
    }
  }
  std::shared_ptr<arrow::Buffer> validity;
  if (nulls > 0) {
    // The new array starts at offset 0, so the bits are copied from the slice's offset down to bit
    // 0.
    ARROW_ASSIGN_OR_RAISE(validity, arrow::internal::CopyBitmap(pool, indices.null_bitmap_data(),
                                                                indices.offset(), n));
  }
  // The data's slack is not part of the array.
  data = arrow::SliceBuffer(std::move(data), 0, total);
  out->push_back(arrow::MakeArray(arrow::ArrayData::Make(
      type, n, {std::move(validity), std::move(offsets), std::move(data)}, nulls)));
  return arrow::Status::OK();
}

}  // namespace

// Picks the text fields that are worth reading as dictionaries. An empty `wanted` means all
// fields. A field that fails any test is merely left out, so the result is a hint about how to
// read and never an error.
std::unordered_set<std::string> DictionaryTextFields(const parquet::FileMetaData& metadata,
                                                     const arrow::Schema& schema,
                                                     const std::vector<std::string>& wanted) {
  std::unordered_set<std::string> out;
  try {
    const parquet::SchemaDescriptor* leaves = metadata.schema();
    if (leaves == nullptr) return out;
    for (const auto& field : schema.fields()) {
      const std::string& name = field->name();
      // GetFieldIndex gives -1 for a name that occurs twice as well, so ambiguous names are
      // skipped.
      if (!arrow::is_string(*field->type()) || schema.GetFieldIndex(name) < 0) continue;
      if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), name) == wanted.end()) {
        continue;
      }
      int leaf = -1;
      int matches = 0;
      for (int i = 0; i < leaves->num_columns(); ++i) {
        const parquet::ColumnDescriptor* column = leaves->Column(i);
        if (column->path()->ToDotVector().front() != name) continue;
        ++matches;
        // Accepts only a flat column: a path of one part, no repetition, and at most one
        // definition level, which is the one an optional field uses for nulls.
        if (column->path()->ToDotVector().size() == 1 && column->max_repetition_level() == 0 &&
            column->max_definition_level() <= 1 &&
            column->physical_type() == parquet::Type::BYTE_ARRAY) {
          leaf = i;
        }
      }
      // Leaves are counted by the first part of their path, so a struct with two children gives
      // two matches and is refused.
      if (matches == 1 && leaf >= 0 && DictionaryEncodedThroughout(metadata, leaf)) {
        out.insert(name);
      }
    }
  } catch (const std::exception&) {
    out.clear();  // damaged metadata: the plain read reports it
  }
  return out;
}

// Compares only the first part of the path and checks no type, so for a nested field this is its
// first leaf. Gives -1 when no leaf has the name.
int TextLeafOf(const parquet::SchemaDescriptor& leaves, const std::string& name) {
  for (int i = 0; i < leaves.num_columns(); ++i) {
    const parquet::ColumnDescriptor* column = leaves.Column(i);
    if (column->path()->ToDotVector().front() == name) return i;
  }
  return -1;
}

arrow::Status ExpandChunk(const std::shared_ptr<arrow::Array>& chunk,
                          const std::shared_ptr<arrow::DataType>& type, arrow::ArrayVector* out) {
  if (chunk->type_id() == arrow::Type::DICTIONARY) {
    const auto& array = static_cast<const arrow::DictionaryArray&>(*chunk);
    const arrow::DataType& values = *array.dictionary()->type();
    // The expansion looks only at the validity of the indices. A null inside the dictionary would
    // come out as empty text instead of a missing value, so such chunks go to the cast, as do
    // indices of other widths.
    if (array.indices()->type_id() == arrow::Type::INT32 && array.dictionary()->null_count() == 0) {
      const bool large_out = type->id() == arrow::Type::LARGE_STRING;
      if (values.id() == arrow::Type::STRING) {
        return large_out
                   ? ExpandDictionary<arrow::StringArray, arrow::LargeStringArray>(array, type, out)
                   : ExpandDictionary<arrow::StringArray, arrow::StringArray>(array, type, out);
      }
      if (values.id() == arrow::Type::LARGE_STRING) {
        return large_out ? ExpandDictionary<arrow::LargeStringArray, arrow::LargeStringArray>(
                               array, type, out)
                         : ExpandDictionary<arrow::LargeStringArray, arrow::StringArray>(array,
                                                                                         type, out);
      }
    }
  }
  // Anything else: Arrow's cast, which gives the same values.
  ARROW_ASSIGN_OR_RAISE(auto cast, arrow::compute::Cast(*chunk, type));
  // The cast adds one array, while the expansion above may add several, so callers cannot assume
  // one output per chunk.
  out->push_back(std::move(cast));
  return arrow::Status::OK();
}

}  // namespace pq
}  // namespace zelk
