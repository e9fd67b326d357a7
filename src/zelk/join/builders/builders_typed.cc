// Fixed-width output builders of the native join: int8..int64, float, double,
// date32, date64 and timestamp columns. Values are copied as raw bits of their
// width, so one class per width serves every type of that width (NaN payloads
// and -0.0 pass unchanged); a null slot holds all-zero bits.
#include <algorithm>
#include <cstring>

#include <arrow/api.h>
#include <arrow/util/bit_util.h>

#include "zelk/join/builders/builders.h"
#include "zelk/join/builders/builders_internal.h"

namespace zelk {
namespace join {
namespace {

using ::arrow::Status;

// The chunk under construction of a fixed-width column: values and, unless
// `noValidityBitmap`, a validity bitmap preset to valid at Reserve.
template <typename CType>
class NumericBuilder {
 public:
  // CType needs only the width of `type`; the type itself is used just to label the finished
  // array.
  NumericBuilder(std::shared_ptr<::arrow::DataType> type, bool noValidityBitmap)
      : type_(std::move(type)), noValidityBitmap_(noValidityBitmap) {}

  // Starts a new chunk, both the first one and each one after Finish has taken the buffers. The
  // raw pointers are fetched again here because they point into the buffers just allocated. As the
  // bitmap begins all valid, appending a value never has to touch it.
  Status Reserve(int64_t n) {
    if (!noValidityBitmap_) {
      ARROW_RETURN_NOT_OK(validity_.AllocateBitmap(n));
      validityData = validity_.data;
    }
    nullCount = 0;
    ARROW_RETURN_NOT_OK(values_.Allocate(n * static_cast<int64_t>(sizeof(CType))));
    valuesData = reinterpret_cast<CType*>(values_.data);
    length = 0;
    return Status::OK();
  }

  // There is no room check in any UnsafeAppend method: the caller makes sure that length stays
  // within the n of the last Reserve.
  void UnsafeAppend(CType value) { valuesData[length++] = value; }
  void UnsafeAppend(CType value, int64_t n) {
    std::fill_n(valuesData + length, n, value);
    length += n;
  }
  // Needs a builder with a validity bitmap, as validityData stays null without one.
  void UnsafeAppendNull() {
    ::arrow::bit_util::ClearBit(validityData, length);
    valuesData[length] = 0;
    ++nullCount;
    ++length;
  }
  void UnsafeAppendNulls(int64_t n) {
    ::arrow::bit_util::ClearBitmap(validityData, length, n);
    std::fill_n(valuesData + length, n, CType(0));
    nullCount += n;
    length += n;
  }

  ::arrow::Result<std::shared_ptr<::arrow::Array>> Finish() {
    std::vector<std::shared_ptr<::arrow::Buffer>> buffers(2);
    if (!noValidityBitmap_) {
      // The buffers are cut to the rows really written, so a chunk may end short of its reserved
      // size. For 10 rows the bitmap takes 2 bytes.
      ARROW_ASSIGN_OR_RAISE(buffers[0], validity_.Take(::arrow::bit_util::BytesForBits(length)));
    }
    ARROW_ASSIGN_OR_RAISE(buffers[1], values_.Take(length * static_cast<int64_t>(sizeof(CType))));
    // The null count was kept while appending, so Arrow need not count the bits again; without a
    // bitmap it is 0 by definition.
    auto data = ::arrow::ArrayData::Make(type_, length, std::move(buffers),
                                         noValidityBitmap_ ? 0 : nullCount, 0);
    return ::arrow::MakeArray(data);
  }

  bool noValidityBitmap() const { return noValidityBitmap_; }

  std::shared_ptr<::arrow::DataType> type_;
  bool noValidityBitmap_;
  ChunkBuffer validity_;
  ChunkBuffer values_;
  // Cached pointers into validity_ and values_, valid from one Reserve until Finish.
  uint8_t* validityData = nullptr;
  CType* valuesData = nullptr;
  int64_t length = 0;
  int64_t nullCount = 0;
};

// AllValid: the source column has no nulls (no null test per row).
// ExactSize: every appended row goes into the one chunk Init reserves.
template <typename CType, bool AllValid, bool ExactSize>
class TypedColumnBuilder final : public BaseColumnBuilder {
 public:
  TypedColumnBuilder(const std::shared_ptr<::arrow::ChunkedArray>& column, int64_t chunkCapacity,
                     bool noValidityBitmap)
      : BaseColumnBuilder(column),
        chunkBuffer(column->type(), noValidityBitmap),
        column_(column),
        chunkCapacity_(std::max<int64_t>(chunkCapacity, 0)),
        currentCapacity_(chunkCapacity_) {
    // Each pointer already includes its chunk's offset, so rows are counted from the start of the
    // chunk. For a chunk sliced at offset 5, row 0 reads value 5 of the buffer. A chunk without a
    // value buffer gets a plain null pointer, with no offset added to it.
    sourceValues.reserve(column->num_chunks());
    for (const auto& chunk : column->chunks()) {
      const auto& data = *chunk->data();
      const uint8_t* base =
          data.buffers.size() > 1 && data.buffers[1] ? data.buffers[1]->data() : nullptr;
      sourceValues.push_back(base == nullptr ? nullptr
                                             : reinterpret_cast<const CType*>(base) + data.offset);
    }
  }

  // Reserves the first chunk; with ExactSize it is also the last, so its capacity must cover every
  // row to come.
  Status Init() override {
    initialized = true;
    return chunkBuffer.Reserve(currentCapacity_);
  }

  Status Append(const ChunkedIndex& index) override {
    // The room test comes before the write, not after it, so a new chunk is opened only when a row
    // needs it and an exactly full last chunk is not followed by an empty one.
    if (!ExactSize && chunkBuffer.length >= currentCapacity_) ARROW_RETURN_NOT_OK(ChunkFull());
    if (!AllValid && IsNull(index)) {
      chunkBuffer.UnsafeAppendNull();
    } else {
      chunkBuffer.UnsafeAppend(sourceValues[index.chunk][index.row]);
    }
    return Status::OK();
  }

  Status Append(const ChunkedIndex& index, int64_t n) override {
    // The null test and the source read happen once for the whole run. They also happen for n ==
    // 0, so the index must be a real row even then.
    if (n == 1) return Append(index);
    const bool null = !AllValid && IsNull(index);
    const CType value = null ? CType(0) : sourceValues[index.chunk][index.row];
    // The run fills the chunk under construction and goes on in new chunks,
    // as n single appends would.
    while (n > 0) {
      if (!ExactSize && chunkBuffer.length >= currentCapacity_) ARROW_RETURN_NOT_OK(ChunkFull());
      // With capacity 100, 90 rows written and n = 25, the first pass writes 10 rows and the next
      // pass closes the chunk and goes on with the other 15.
      const int64_t m = ExactSize ? n : std::min(n, currentCapacity_ - chunkBuffer.length);
      if (null) {
        chunkBuffer.UnsafeAppendNulls(m);
      } else {
        chunkBuffer.UnsafeAppend(value, m);
      }
      n -= m;
    }
    return Status::OK();
  }

  Status AppendNull() override {
    if (!ExactSize && chunkBuffer.length >= currentCapacity_) ARROW_RETURN_NOT_OK(ChunkFull());
    chunkBuffer.UnsafeAppendNull();
    return Status::OK();
  }

  Status AppendNulls(int64_t n) override {
    while (n > 0) {
      if (!ExactSize && chunkBuffer.length >= currentCapacity_) ARROW_RETURN_NOT_OK(ChunkFull());
      const int64_t m = ExactSize ? n : std::min(n, currentCapacity_ - chunkBuffer.length);
      chunkBuffer.UnsafeAppendNulls(m);
      n -= m;
    }
    return Status::OK();
  }

  // Expects real rows only; lists that may hold kNullChunk entries go through AppendIndicesOrNull,
  // which turns those into nulls.
  Status AppendIndices(const ChunkedIndex* idx, int64_t n) override {
    return AppendRun<false>(idx, n);
  }
  Status AppendIndicesOrNull(const ChunkedIndex* idx, int64_t n) override {
    return AppendRun<true>(idx, n);
  }

  // Shares the source chunk without copying. Rows still waiting in chunkBuffer are not flushed
  // first and would come out after this chunk.
  Status PushChunkAsIs(int chunk) override {
    outputChunks.push_back(column_->chunk(chunk));
    return Status::OK();
  }

  ::arrow::Result<ArrayVector> Finish() override {
    // The result has at least one chunk: if nothing was output, an empty array carries the
    // column's type. When chunks were pushed as they are and no row is waiting, no empty chunk is
    // added.
    if (outputChunks.empty() || chunkBuffer.length > 0) {
      // Without Init there are no buffers to take, so empty ones are reserved first.
      if (!initialized) ARROW_RETURN_NOT_OK(chunkBuffer.Reserve(0));
      ARROW_ASSIGN_OR_RAISE(auto array, chunkBuffer.Finish());
      outputChunks.push_back(std::move(array));
    }
    return outputChunks;
  }

 private:
  // Closes the chunk under construction (an empty one is dropped) and
  // reserves the next.
  Status ChunkFull() {
    if (chunkBuffer.length > 0) {
      ARROW_ASSIGN_OR_RAISE(auto array, chunkBuffer.Finish());
      outputChunks.push_back(std::move(array));
    }
    // The next size is worked out from the present one and the capacity first asked for, so chunks
    // need not all be equally long.
    currentCapacity_ = NextChunkRows(currentCapacity_, chunkCapacity_);
    return chunkBuffer.Reserve(currentCapacity_);
  }

  // Writes the list in pieces that fit the current chunk. If neither the source nor the list can
  // give a null, values go straight to the buffer; otherwise each row is tested.
  template <bool NullMarks>
  Status AppendRun(const ChunkedIndex* idx, int64_t n) {
    const CType* const* src = sourceValues.data();
    while (n > 0) {
      if (!ExactSize && chunkBuffer.length >= currentCapacity_) ARROW_RETURN_NOT_OK(ChunkFull());
      const int64_t m = ExactSize ? n : std::min(n, currentCapacity_ - chunkBuffer.length);
      // Taken anew in each pass, since ChunkFull replaces the buffer.
      CType* out = chunkBuffer.valuesData + chunkBuffer.length;
      if (AllValid && !NullMarks) {
        // Runs of consecutive source rows (the probe side of a join) are
        // copied whole; scattered rows are fetched ahead.
        constexpr int64_t kAhead = 16;
        int64_t i = 0;
        // Finds how many entries follow each other in one source chunk. Rows 7, 8, 9, 10 form a
        // run of 4 and are copied with one memcpy; rows 7, 8, 20 give a run of 2, copied value by
        // value, and then a new run at 20.
        while (i < m) {
          const ChunkedIndex x = idx[i];
          int64_t run = 1;
          while (i + run < m && idx[i + run].chunk == x.chunk &&
                 idx[i + run].row == x.row + static_cast<uint32_t>(run)) {
            ++run;
          }
          if (run >= 4) {
            std::memcpy(out + i, src[x.chunk] + x.row, static_cast<size_t>(run) * sizeof(CType));
          } else {
            for (int64_t k = i; k < i + run; ++k) {
              // The bound keeps the look-ahead inside this piece of the list.
              if (k + kAhead < m)
                __builtin_prefetch(src[idx[k + kAhead].chunk] + idx[k + kAhead].row);
              out[k] = src[idx[k].chunk][idx[k].row];
            }
          }
          i += run;
        }
        // The direct writes above bypass UnsafeAppend, so the length is advanced here; the
        // validity bits are already set.
        chunkBuffer.length += m;
      } else {
        for (int64_t i = 0; i < m; ++i) {
          const ChunkedIndex& x = idx[i];
          // The marker is tested first, because a marked entry names no source chunk and must
          // reach neither IsNull nor src.
          if ((NullMarks && x.chunk == kNullChunk) || (!AllValid && IsNull(x))) {
            chunkBuffer.UnsafeAppendNull();
          } else {
            chunkBuffer.UnsafeAppend(src[x.chunk][x.row]);
          }
        }
      }
      idx += m;
      n -= m;
    }
    return Status::OK();
  }

  NumericBuilder<CType> chunkBuffer;
  std::shared_ptr<::arrow::ChunkedArray> column_;
  int64_t chunkCapacity_;
  // Rows reserved for the chunk under construction; ChunkFull changes it, while chunkCapacity_
  // keeps the requested size.
  int64_t currentCapacity_;
  ArrayVector outputChunks;
  // Raw pointers into the source chunks, which column_ keeps alive.
  std::vector<const CType*> sourceValues;
  bool initialized = false;
};

// A column with nulls always gets a bitmap. One without nulls skips the null test per row and gets
// a bitmap only if the join may append nulls, as for unmatched rows.
template <typename CType, bool ExactSize>
std::shared_ptr<ColumnBuilder> makeTyped(const std::shared_ptr<::arrow::ChunkedArray>& column,
                                         int64_t chunkCapacity, bool mayAppendNull) {
  if (column->null_count() != 0) {
    return std::make_shared<TypedColumnBuilder<CType, false, ExactSize>>(column, chunkCapacity,
                                                                         false);
  }
  return std::make_shared<TypedColumnBuilder<CType, true, ExactSize>>(column, chunkCapacity,
                                                                      !mayAppendNull);
}

}  // namespace

template <bool ExactSize>
std::shared_ptr<ColumnBuilder> makeTypedColumnBuilder(
    const std::shared_ptr<::arrow::ChunkedArray>& column, int byteWidth, int64_t chunkCapacity,
    bool mayAppendNull) {
  // Unsigned types stand for all types of a width, since only bits are moved. Every width other
  // than 1, 2 and 4 is handled as 8 bytes, so callers must pass no others.
  switch (byteWidth) {
    case 1:
      return makeTyped<uint8_t, ExactSize>(column, chunkCapacity, mayAppendNull);
    case 2:
      return makeTyped<uint16_t, ExactSize>(column, chunkCapacity, mayAppendNull);
    case 4:
      return makeTyped<uint32_t, ExactSize>(column, chunkCapacity, mayAppendNull);
    default:
      return makeTyped<uint64_t, ExactSize>(column, chunkCapacity, mayAppendNull);
  }
}

// The template body is in this source file, so other files link to the instantiations made here.
template std::shared_ptr<ColumnBuilder> makeTypedColumnBuilder<true>(
    const std::shared_ptr<::arrow::ChunkedArray>&, int, int64_t, bool);
template std::shared_ptr<ColumnBuilder> makeTypedColumnBuilder<false>(
    const std::shared_ptr<::arrow::ChunkedArray>&, int, int64_t, bool);

}  // namespace join
}  // namespace zelk
