// Filter of a column set by a boolean mask.
//
// Columns of fixed-width values or of text without nulls take the contiguous
// path below (one buffer per column). Otherwise the rows are cut into one slice per pool thread
// (always P slices, so the chunking of the result does not depend on `parallel`). Each slice aligns
// the chunk boundaries of the mask and the columns and turns every mask chunk into take indices;
// then every aligned chunk that keeps a row is gathered with "array_take" as one task. The result
// is never concatenated: output chunk c of every column comes from the same aligned input chunk.
#include <arrow/api.h>
#include <arrow/array/util.h>
#include <arrow/compute/api.h>
#include <arrow/util/bit_run_reader.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>
#include <arrow/util/thread_pool.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "zelk/compute/function.h"
#include "zelk/compute/categories_kept.h"
#include "zelk/errors.h"
#include "zelk/parallel.h"
#include "zelk/selection/selection.h"
#include "zelk/stream_store.h"
#include "zelk/utils.h"

namespace zelk {

namespace {

using arrow::Array;
using arrow::ArrayData;
using arrow::ChunkedArray;
using arrow::Result;
using arrow::Status;

// The kept chunks of one slice: take indices, per-column chunk data and the
// input row of each chunk's first row.
struct SliceSlot {
  std::vector<std::shared_ptr<Array>> indices;
  std::vector<std::vector<std::shared_ptr<ArrayData>>> columns;
  std::vector<int64_t> starts;
};

Status FilterSlice(const ChunkedArrayVector& columns, const std::shared_ptr<ChunkedArray>& mask,
                   int64_t begin, int64_t end, SliceSlot* slot) {
  if (end <= begin) return Status::OK();
  const int64_t len = end - begin;
  const size_t ncol = columns.size();
  std::vector<arrow::ArrayVector> lists;
  lists.reserve(ncol + 1);
  for (const auto& col : columns) lists.push_back(SliceChunkedArray(col, begin, len)->chunks());
  lists.push_back(SliceChunkedArray(mask, begin, len)->chunks());
  std::vector<arrow::ArrayVector> aligned = arrow::internal::RechunkArraysConsistently(lists);
  const arrow::ArrayVector& mask_chunks = aligned.back();
  slot->columns.assign(ncol, {});
  int64_t chunk_start = begin;
  for (size_t k = 0; k < mask_chunks.size(); ++k) {
    const auto& m = mask_chunks[k];
    const int64_t m_len = m->length();
    arrow::ArraySpan span(*m->data());
    ARROW_ASSIGN_OR_RAISE(
        auto idx, arrow::compute::internal::GetTakeIndices(
                      span, arrow::compute::FilterOptions::DROP, internal::KernelMemoryPool()));
    if (idx->length > 0) {
      slot->indices.push_back(arrow::MakeArray(idx));
      for (size_t j = 0; j < ncol; ++j) slot->columns[j].push_back(aligned[j][k]->data());
      slot->starts.push_back(chunk_start);
    }
    chunk_start += m_len;
  }
  return Status::OK();
}

// ---------------------------------------------------------------------------
// The contiguous path: columns of fixed-width values or of text (utf8 or
// binary) without nulls, and the row numbers, written straight into one
// buffer each (text: its offsets and its bytes), every slice at the offset of
// the kept rows (and bytes) before it. One pass over the mask bits per slice
// and column (a selective slice's: one, see GatherKept); the result is one chunk per column, which
// needs no copy later.

// Whether a column can take the contiguous path: 1, 2, 4 or 8-byte values,
// no nulls.
bool IsPlainFixedWidth(const ChunkedArray& column) {
  const auto& type = *column.type();
  if (!arrow::is_fixed_width(type.id()) || type.id() == arrow::Type::BOOL ||
      type.id() == arrow::Type::DICTIONARY || type.id() == arrow::Type::EXTENSION) {
    return false;
  }
  const int width = type.byte_width();
  if (width != 1 && width != 2 && width != 4 && width != 8) return false;
  return column.null_count() == 0;
}

// Whether a column of text can take the contiguous path: no nulls.
bool IsPlainText(const ChunkedArray& column) {
  return arrow::is_base_binary_like(column.type()->id()) && column.null_count() == 0;
}

// Whether a text column has 64-bit offsets.
bool HasLargeOffsets(const ChunkedArray& column) {
  return arrow::is_large_binary_like(column.type()->id());
}

// Calls visit(chunk values, chunk-local first row, row, count) for the runs
// of rows [begin, end) that lie in one chunk of `array`.
template <typename Visit>
void ForEachRun(const ChunkedArray& array, int64_t begin, int64_t end, Visit&& visit) {
  int64_t chunk_start = 0;
  for (const auto& chunk : array.chunks()) {
    const int64_t chunk_end = chunk_start + chunk->length();
    if (chunk_end > begin && chunk_start < end) {
      const int64_t b = std::max(begin, chunk_start);
      const int64_t e = std::min(end, chunk_end);
      visit(*chunk->data(), b - chunk_start, b, e - b);
    }
    chunk_start = chunk_end;
    if (chunk_start >= end) break;
  }
}

// Rows of [begin, end) kept by the mask, counted.
int64_t CountKept(const ChunkedArray& mask, int64_t begin, int64_t end) {
  int64_t kept = 0;
  ForEachRun(mask, begin, end, [&](const ArrayData& m, int64_t local, int64_t, int64_t n) {
    kept += arrow::internal::CountSetBits(m.buffers[1]->data(), m.offset + local, n);
  });
  return kept;
}

// Mask words this far ahead of the one being written have the values of
// their rows fetched into the cache when the word keeps few rows (the values of
// a selective filter lie apart, each a miss the hardware does not foresee).
constexpr int64_t kPrefetchWords = 8;
constexpr int kSparseWord = 16;

// Writes value(i) for the set bits i of the n mask bits from bit `bit0` of
// `bits` to out[0, ...); returns the end of what was written. A word of 64
// bits at a time: empty words are passed over, full ones copied whole, the
// others visited bit by bit (as many steps as rows kept, which suits dense
// and selective masks alike). With `source` (the values value(i) reads,
// source[i]) the rows of sparse words ahead are prefetched.
template <typename T, bool kStream = false, typename Value>
T* WriteSetBits(const uint8_t* bits, int64_t bit0, int64_t n, Value value, T* out,
                const T* source = nullptr) {
  auto put = [](T* to, T v) {
    if constexpr (kStream) {
      internal::StreamStore(to, v);
    } else {
      *to = v;
    }
  };
  const int64_t bytes = arrow::bit_util::BytesForBits(bit0 + n);
  // The 64 mask bits from row i (i + 64 <= n), read as 9 bytes when they do
  // not start on a byte.
  auto word_at = [&](int64_t i) {
    const int64_t pos = bit0 + i;
    const uint8_t* p = bits + pos / 8;
    uint64_t word;
    std::memcpy(&word, p, sizeof(word));
    const int shift = static_cast<int>(pos % 8);
    if (shift != 0) word = (word >> shift) | (static_cast<uint64_t>(p[8]) << (64 - shift));
    return word;
  };
  int64_t i = 0;
  for (; i + 64 <= n && (bit0 + i) / 8 + 9 <= bytes; i += 64) {
    const int64_t ahead = i + 64 * kPrefetchWords;
    if (source != nullptr && ahead + 64 <= n && (bit0 + ahead) / 8 + 9 <= bytes) {
      uint64_t next = word_at(ahead);
      if (__builtin_popcountll(next) <= kSparseWord) {
        for (; next != 0; next &= next - 1) {
          __builtin_prefetch(source + ahead + __builtin_ctzll(next));
        }
      }
    }
    uint64_t word = word_at(i);
    if (word == 0) continue;
    if (word == ~uint64_t{0}) {
      for (int k = 0; k < 64; ++k) put(out + k, value(i + k));
      out += 64;
      continue;
    }
    do {
      put(out++, value(i + __builtin_ctzll(word)));
      word &= word - 1;
    } while (word != 0);
  }
  for (; i < n; ++i) {
    if (arrow::bit_util::GetBit(bits, bit0 + i)) put(out++, value(i));
  }
  return out;
}

// Calls fn(column chunk data, row in that chunk, mask bits, first mask bit,
// rows) over rows [begin, end), cut where a chunk of the mask or of `column`
// ends (their chunks need not meet).
template <typename Fn>
void ForEachMaskedRun(const ChunkedArray& mask, const ChunkedArray& column, int64_t begin,
                      int64_t end, const Fn& fn) {
  ForEachRun(mask, begin, end, [&](const ArrayData& m, int64_t local, int64_t row, int64_t n) {
    const uint8_t* bits = m.buffers[1]->data();
    const int64_t bit0 = m.offset + local;
    ForEachRun(column, row, row + n,
               [&](const ArrayData& c, int64_t clocal, int64_t crow, int64_t cn) {
                 fn(c, clocal, bits, bit0 + (crow - row), cn);
               });
  });
}

// Writes the kept values of rows [begin, end) of `column` (the row numbers
// when `column` is null) to out[0, ...).
// kStream: with streaming stores (zelk/stream_store.h; the caller fences).
template <typename T, bool kStream = false>
void WriteKept(const ChunkedArray& mask, const ChunkedArray* column, int64_t begin, int64_t end,
               T* out) {
  if (column == nullptr) {
    ForEachRun(mask, begin, end, [&](const ArrayData& m, int64_t local, int64_t row, int64_t n) {
      out = WriteSetBits<T, kStream>(
          m.buffers[1]->data(), m.offset + local, n,
          [row](int64_t i) { return static_cast<T>(row + i); }, out);
    });
    return;
  }
  ForEachMaskedRun(
      mask, *column, begin, end,
      [&](const ArrayData& c, int64_t clocal, const uint8_t* bits, int64_t bit0, int64_t cn) {
        const T* values = c.GetValues<T>(1) + clocal;
        out = WriteSetBits<T, kStream>(
            bits, bit0, cn, [values](int64_t i) { return values[i]; }, out, values);
      });
}

// A slice keeping fewer than one row in this many has its kept rows found
// once, as row numbers, and every column read at them (GatherKept): the
// mask's words, mostly empty or holding one row, are then walked once per
// slice instead of once per column.
constexpr int64_t kGatherOneIn = 8;
// Kept rows this far ahead of the one being read have their values fetched.
constexpr int64_t kGatherAhead = 16;

// Writes the values of `column` at rows[0, count) (ascending, all within
// [begin, end)) to out[0, count).
template <typename T>
void GatherKept(const ChunkedArray& column, int64_t begin, int64_t end, const int64_t* rows,
                int64_t count, T* out) {
  int64_t k = 0;
  ForEachRun(column, begin, end, [&](const ArrayData& c, int64_t clocal, int64_t row, int64_t n) {
    const T* values = c.GetValues<T>(1) + clocal;
    const int64_t stop = row + n;
    for (; k < count && rows[k] < stop; ++k) {
      if (k + kGatherAhead < count && rows[k + kGatherAhead] < stop) {
        __builtin_prefetch(values + (rows[k + kGatherAhead] - row));
      }
      out[k] = values[rows[k] - row];
    }
  });
}

// Bytes of the kept texts of rows [begin, end) of `column` (offsets of
// type Offset).
template <typename Offset>
int64_t CountKeptBytes(const ChunkedArray& mask, const ChunkedArray& column, int64_t begin,
                       int64_t end) {
  int64_t bytes = 0;
  ForEachMaskedRun(
      mask, column, begin, end,
      [&](const ArrayData& c, int64_t clocal, const uint8_t* bits, int64_t bit0, int64_t cn) {
        const Offset* offsets = c.GetValues<Offset>(1) + clocal;
        arrow::internal::SetBitRunReader runs(bits, bit0, cn);
        for (auto run = runs.NextRun(); run.length != 0; run = runs.NextRun()) {
          bytes += offsets[run.position + run.length] - offsets[run.position];
        }
      });
  return bytes;
}

// Writes the kept texts of rows [begin, end) of `column`: their ends from
// offsets[0] on (each relative to `at`, the bytes before the slice) and
// their bytes from data[at] on. The offsets in and out are of type Offset.
// kStream: the offsets with streaming stores (the caller fences).
template <typename Offset, bool kStream = false>
void WriteKeptText(const ChunkedArray& mask, const ChunkedArray& column, int64_t begin, int64_t end,
                   Offset* offsets_out, uint8_t* data, int64_t at) {
  ForEachMaskedRun(
      mask, column, begin, end,
      [&](const ArrayData& c, int64_t clocal, const uint8_t* bits, int64_t bit0, int64_t cn) {
        const Offset* offsets = c.GetValues<Offset>(1) + clocal;
        const uint8_t* bytes = c.buffers[2] != nullptr ? c.buffers[2]->data() : nullptr;
        arrow::internal::SetBitRunReader runs(bits, bit0, cn);
        for (auto run = runs.NextRun(); run.length != 0; run = runs.NextRun()) {
          const int64_t first = offsets[run.position];
          const int64_t shift = at - first;
          for (int64_t i = 1; i <= run.length; ++i) {
            const auto end_of = static_cast<Offset>(offsets[run.position + i] + shift);
            if constexpr (kStream) {
              internal::StreamStore(offsets_out++, end_of);
            } else {
              *offsets_out++ = end_of;
            }
          }
          const int64_t size = offsets[run.position + run.length] - first;
          if (size > 0) std::memcpy(data + at, bytes + first, static_cast<size_t>(size));
          at += size;
        }
      });
}

Result<std::optional<ChunkedArrayVector>> FilterContiguous(const ChunkedArrayVector& columns,
                                                           const ChunkedArray& mask,
                                                           const FilterOptions& opts) {
  if (mask.null_count() > 0) return std::nullopt;
  std::vector<size_t> texts;  // the text columns
  for (size_t j = 0; j < columns.size(); ++j) {
    if (IsPlainText(*columns[j])) {
      texts.push_back(j);
    } else if (!IsPlainFixedWidth(*columns[j])) {
      return std::nullopt;
    }
  }
  const int64_t length = mask.length();
  // More slices than threads: the kept rows need not be spread evenly.
  const int64_t P = internal::GetPoolCapacity();
  const int64_t S = std::max<int64_t>(1 << 16, internal::SliceLength(length, 4 * P));
  const int64_t slices = length == 0 ? 0 : (length + S - 1) / S;
  const size_t T = texts.size();
  std::vector<int64_t> kept(static_cast<size_t>(slices) + 1, 0);
  // bytes[t * (slices + 1) + i + 1]: the kept bytes of text column t in slice i.
  std::vector<int64_t> bytes(T * (static_cast<size_t>(slices) + 1), 0);
  ARROW_RETURN_NOT_OK(internal::RunTasks(opts.parallel, slices, [&](int64_t i) {
    const int64_t begin = i * S;
    const int64_t end = std::min(length, (i + 1) * S);
    kept[i + 1] = CountKept(mask, begin, end);
    for (size_t t = 0; t < T; ++t) {
      const ChunkedArray& text = *columns[texts[t]];
      bytes[t * (slices + 1) + i + 1] = HasLargeOffsets(text)
                                            ? CountKeptBytes<int64_t>(mask, text, begin, end)
                                            : CountKeptBytes<int32_t>(mask, text, begin, end);
    }
    return Status::OK();
  }));
  for (int64_t i = 0; i < slices; ++i) kept[i + 1] += kept[i];
  for (size_t t = 0; t < T; ++t) {
    int64_t* b = bytes.data() + t * (slices + 1);
    for (int64_t i = 0; i < slices; ++i) b[i + 1] += b[i];
    // Offsets past 32 bits: the general path (it keeps one chunk per slice).
    if (!HasLargeOffsets(*columns[texts[t]]) && b[slices] > std::numeric_limits<int32_t>::max()) {
      return std::nullopt;
    }
  }
  const int64_t total = kept[slices];
  const size_t shift = opts.with_positions ? 1 : 0;
  const size_t outputs = columns.size() + shift;
  std::vector<std::shared_ptr<arrow::Buffer>> buffers(outputs);
  std::vector<std::shared_ptr<arrow::Buffer>> text_bytes(outputs);
  std::vector<std::shared_ptr<arrow::DataType>> types(outputs);
  std::vector<int64_t> text_of(outputs, -1);  // output j's text column number
  for (size_t t = 0; t < T; ++t) text_of[texts[t] + shift] = static_cast<int64_t>(t);
  for (size_t j = 0; j < outputs; ++j) {
    const bool positions = opts.with_positions && j == 0;
    types[j] = positions ? arrow::int64() : columns[j - shift]->type();
    if (text_of[j] >= 0) {
      const int64_t size = bytes[static_cast<size_t>(text_of[j]) * (slices + 1) + slices];
      const int64_t offset_width = HasLargeOffsets(*columns[j - shift]) ? 8 : 4;
      ARROW_ASSIGN_OR_RAISE(buffers[j],
                            internal::AllocateMutableBufferWithoutZeroPadding(
                                (total + 1) * offset_width, internal::KernelMemoryPool()));
      ARROW_ASSIGN_OR_RAISE(text_bytes[j], internal::AllocateMutableBufferWithoutZeroPadding(
                                               size, internal::KernelMemoryPool()));
      std::memset(buffers[j]->mutable_data(), 0, static_cast<size_t>(offset_width));
      continue;
    }
    const int width = positions ? 8 : types[j]->byte_width();
    ARROW_ASSIGN_OR_RAISE(buffers[j], internal::AllocateMutableBufferWithoutZeroPadding(
                                          total * width, internal::KernelMemoryPool()));
  }
  // Outputs of fixed width far larger than the caches, written densely (a
  // selective filter's few rows gain nothing), take streaming stores.
  std::vector<bool> stream(outputs, false);
  for (size_t j = 0; j < outputs; ++j) {
    const int64_t width = text_of[j] >= 0 ? (HasLargeOffsets(*columns[j - shift]) ? 8 : 4)
                          : opts.with_positions && j == 0 ? 8
                                                          : types[j]->byte_width();
    stream[j] = total * width >= internal::kStreamBytes && total * kGatherOneIn >= length;
  }
  ARROW_RETURN_NOT_OK(internal::RunTasks(opts.parallel, slices, [&](int64_t i) {
    const int64_t begin = i * S;
    const int64_t end = std::min(length, (i + 1) * S);
    const int64_t count = kept[i + 1] - kept[i];
    // A selective slice: its kept rows (the positions output, when asked
    // for) found first.
    const bool gather = count * kGatherOneIn < end - begin;
    std::vector<int64_t> own_rows;
    const int64_t* rows = nullptr;
    if (gather) {
      int64_t* to;
      if (opts.with_positions) {
        to = reinterpret_cast<int64_t*>(buffers[0]->mutable_data()) + kept[i];
      } else {
        own_rows.resize(static_cast<size_t>(count));
        to = own_rows.data();
      }
      WriteKept(mask, nullptr, begin, end, to);
      rows = to;
    }
    for (size_t j = 0; j < outputs; ++j) {
      const bool positions = opts.with_positions && j == 0;
      if (positions && gather) continue;
      const ChunkedArray* column = positions ? nullptr : columns[j - shift].get();
      uint8_t* base = buffers[j]->mutable_data();
      if (gather && text_of[j] < 0) {
        switch (types[j]->byte_width()) {
          case 1:
            GatherKept(*column, begin, end, rows, count,
                       reinterpret_cast<uint8_t*>(base) + kept[i]);
            break;
          case 2:
            GatherKept(*column, begin, end, rows, count,
                       reinterpret_cast<uint16_t*>(base) + kept[i]);
            break;
          case 4:
            GatherKept(*column, begin, end, rows, count,
                       reinterpret_cast<uint32_t*>(base) + kept[i]);
            break;
          default:
            GatherKept(*column, begin, end, rows, count,
                       reinterpret_cast<uint64_t*>(base) + kept[i]);
            break;
        }
        continue;
      }
      if (text_of[j] >= 0) {
        const int64_t at = bytes[static_cast<size_t>(text_of[j]) * (slices + 1) + i];
        uint8_t* to = text_bytes[j]->mutable_data();
        if (HasLargeOffsets(*column)) {
          auto* offsets = reinterpret_cast<int64_t*>(base) + 1 + kept[i];
          if (stream[j]) {
            WriteKeptText<int64_t, true>(mask, *column, begin, end, offsets, to, at);
          } else {
            WriteKeptText(mask, *column, begin, end, offsets, to, at);
          }
        } else {
          auto* offsets = reinterpret_cast<int32_t*>(base) + 1 + kept[i];
          if (stream[j]) {
            WriteKeptText<int32_t, true>(mask, *column, begin, end, offsets, to, at);
          } else {
            WriteKeptText(mask, *column, begin, end, offsets, to, at);
          }
        }
        continue;
      }
      switch (positions ? 8 : types[j]->byte_width()) {
        case 1:
          WriteKept(mask, column, begin, end, reinterpret_cast<uint8_t*>(base) + kept[i]);
          break;
        case 2:
          WriteKept(mask, column, begin, end, reinterpret_cast<uint16_t*>(base) + kept[i]);
          break;
        case 4:
          if (stream[j]) {
            WriteKept<uint32_t, true>(mask, column, begin, end,
                                      reinterpret_cast<uint32_t*>(base) + kept[i]);
          } else {
            WriteKept(mask, column, begin, end, reinterpret_cast<uint32_t*>(base) + kept[i]);
          }
          break;
        default:
          if (stream[j]) {
            WriteKept<uint64_t, true>(mask, column, begin, end,
                                      reinterpret_cast<uint64_t*>(base) + kept[i]);
          } else {
            WriteKept(mask, column, begin, end, reinterpret_cast<uint64_t*>(base) + kept[i]);
          }
          break;
      }
    }
    internal::StreamFence();
    return Status::OK();
  }));
  ChunkedArrayVector result;
  for (size_t j = 0; j < outputs; ++j) {
    std::vector<std::shared_ptr<arrow::Buffer>> data(text_of[j] >= 0 ? 3 : 2);
    data[1] = buffers[j];
    if (text_of[j] >= 0) data[2] = text_bytes[j];
    auto array = arrow::MakeArray(ArrayData::Make(types[j], total, std::move(data), 0));
    result.push_back(std::make_shared<ChunkedArray>(arrow::ArrayVector{array}, types[j]));
  }
  return result;
}

}  // namespace

Result<ChunkedArrayVector> FilterColumns(const ChunkedArrayVector& columns,
                                         const std::shared_ptr<ChunkedArray>& mask,
                                         const FilterOptions* options) {
  static const FilterOptions kDefaults;
  const FilterOptions& opts = options != nullptr ? *options : kDefaults;
  if (opts.parallel) ZELK_LOG(3) << "FilterColumns\n";
  if (mask == nullptr) return Status::Invalid("mask is null");
  if (!opts.nulls_as_false && mask->null_count() > 0) {
    return ValueError("Cannot mask with non-boolean array containing NA / NaN values");
  }
  std::shared_ptr<ChunkedArray> boolean_mask = mask;
  if (mask->type()->id() == arrow::Type::NA && mask->length() == 0) {
    // No rows of no type (an empty object column): an empty boolean mask.
    ARROW_ASSIGN_OR_RAISE(boolean_mask, ChunkedArray::MakeEmpty(arrow::boolean()));
  }
  if (boolean_mask->type()->id() != arrow::Type::BOOL) {
    return TypeError("mask must be boolean, got ", mask->type()->ToString());
  }
  const int64_t length = mask->length();
  for (const auto& col : columns) {
    if (col == nullptr || col->length() != length) {
      return Status::Invalid("length of column is not same");
    }
    internal::FetchDictionaries(*col);
  }

  ARROW_ASSIGN_OR_RAISE(auto contiguous, FilterContiguous(columns, *boolean_mask, opts));
  if (contiguous) return std::move(*contiguous);

  // Per-slice phase: P slices of ceil(L / P) rows.
  const int64_t P = internal::GetPoolCapacity();
  const int64_t S = internal::SliceLength(length, P);
  std::vector<SliceSlot> slots(static_cast<size_t>(P));
  ARROW_RETURN_NOT_OK(internal::RunTasks(opts.parallel, P, [&](int64_t i) {
    const int64_t begin = std::min(length, i * S);
    const int64_t end = std::min(length, begin + S);
    return FilterSlice(columns, boolean_mask, begin, end, &slots[i]);
  }));

  // Gathering in slice order keeps the input row order.
  std::vector<std::shared_ptr<Array>> indices;
  std::vector<std::vector<std::shared_ptr<ArrayData>>> column_chunks(columns.size());
  std::vector<int64_t> starts;
  for (auto& slot : slots) {
    for (size_t c = 0; c < slot.indices.size(); ++c) {
      indices.push_back(std::move(slot.indices[c]));
      starts.push_back(slot.starts[c]);
      for (size_t j = 0; j < columns.size(); ++j) {
        column_chunks[j].push_back(std::move(slot.columns[j][c]));
      }
    }
  }
  const int64_t n = static_cast<int64_t>(indices.size());
  ChunkedArrayVector result;
  result.reserve(columns.size() + (opts.with_positions ? 1 : 0));
  if (n == 0) {
    if (opts.with_positions) {
      ARROW_ASSIGN_OR_RAISE(auto empty, ChunkedArray::MakeEmpty(arrow::int64()));
      result.push_back(std::move(empty));
    }
    for (const auto& col : columns) {
      // No row is kept: a categorical keeps its categories.
      ARROW_ASSIGN_OR_RAISE(auto empty, NullsLike(*col, 0));
      result.push_back(std::move(empty));
    }
    return result;
  }

  // Per-chunk phase: one take per kept chunk and column.
  std::vector<std::shared_ptr<Array>> positions(opts.with_positions ? n : 0);
  std::vector<arrow::ArrayVector> outputs(columns.size(), arrow::ArrayVector(n));
  ARROW_RETURN_NOT_OK(internal::RunTasks(opts.parallel, n, [&](int64_t c) -> Status {
    arrow::compute::ExecContext ctx(internal::KernelMemoryPool());
    ctx.set_use_threads(false);
    ctx.set_preallocate_contiguous(false);
    if (opts.with_positions) {
      ARROW_ASSIGN_OR_RAISE(
          auto pos,
          zelk::CallFunction("add", {indices[c], std::make_shared<arrow::Int64Scalar>(starts[c])},
                             nullptr, &ctx));
      positions[c] = pos.make_array();
    }
    const auto take_options = arrow::compute::TakeOptions::NoBoundsCheck();
    for (size_t j = 0; j < columns.size(); ++j) {
      const std::vector<arrow::Datum> args = {arrow::MakeArray(column_chunks[j][c]), indices[c]};
      ARROW_ASSIGN_OR_RAISE(auto taken,
                            zelk::CallFunction("array_take", args, &take_options, &ctx));
      outputs[j][c] = taken.make_array();
    }
    return Status::OK();
  }));

  if (opts.with_positions) {
    ARROW_ASSIGN_OR_RAISE(auto pos, ChunkedArray::Make(std::move(positions)));
    result.push_back(std::move(pos));
  }
  for (size_t j = 0; j < columns.size(); ++j) {
    ARROW_ASSIGN_OR_RAISE(auto col, ChunkedArray::Make(std::move(outputs[j]), columns[j]->type()));
    result.push_back(std::move(col));
  }
  return result;
}

}  // namespace zelk
