// String output builders of the native join (utf8 and large_utf8).
//
// A chunk is bounded by rows and by character bytes, planned separately: its
// rows by the builder set's row plan, its bytes by the source column's average
// bytes per row times those rows. A string that does not fit closes the chunk
// and opens one with room for it (doubling the byte plan on every such
// split), so no string is refused; utf8 chunks stay below 2^31 bytes.
#include <algorithm>
#include <cmath>
#include <cstring>

#include <arrow/api.h>
#include <arrow/util/bit_util.h>

#include "zelk/join/builders/builders.h"
#include "zelk/join/builders/builders_internal.h"

namespace zelk {
namespace join {
namespace {

using ::arrow::Status;

// Copies chosen string rows of a chunked Arrow column into new string arrays, with 32-bit or
// 64-bit offsets by OffsetType. The constructor collects raw pointers into the source chunks and
// the average string size; Init reserves the first chunk, and the appends write offsets and
// characters at length_ and bytesUsed_. When rows or bytes run short, ChunkFull pushes the open
// chunk and reserves the next. Index arrays take a batched path, AppendRun, which prefetches and
// copies runs of neighbouring rows together. Finish comes last and pushes the remaining rows.
template <typename OffsetType>
class StringColumnBuilder final : public BaseColumnBuilder {
 public:
  StringColumnBuilder(const std::shared_ptr<::arrow::ChunkedArray>& column, int64_t chunkCapacity,
                      bool exact, bool noValidityBitmap)
      : BaseColumnBuilder(column),
        column_(column),
        type_(column->type()),
        noValidityBitmap_(noValidityBitmap),
        exact_(exact),
        chunkCapacity_(std::max<int64_t>(chunkCapacity, 0)) {
    int64_t totalBytes = 0;
    sourceOffsets.reserve(column->num_chunks());
    sourceData.reserve(column->num_chunks());
    for (const auto& chunk : column->chunks()) {
      const auto& data = *chunk->data();
      const OffsetType* offsets =
          data.buffers[1]
              ? reinterpret_cast<const OffsetType*>(data.buffers[1]->data()) + data.offset
              : nullptr;
      // Offsets are shifted by the slice offset, but the character pointer is not, because offset
      // values count from the start of the character buffer.
      sourceOffsets.push_back(offsets);
      sourceData.push_back(data.buffers[2] ? data.buffers[2]->data() : nullptr);
      sourceSize.push_back(data.buffers[2] ? data.buffers[2]->size() : 0);
      if (data.length > 0 && offsets != nullptr) {
        totalBytes += static_cast<int64_t>(offsets[data.length]) - static_cast<int64_t>(offsets[0]);
      }
    }
    avgBytes_ = column->length() > 0 ? static_cast<double>(totalBytes) / column->length() : 0.0;
  }

  Status Init() override {
    initialized_ = true;
    return ReserveChunk(chunkCapacity_, 0);
  }

  Status Append(const ChunkedIndex& index) override {
    if (IsNull(index)) return AppendNull();
    const OffsetType* off = sourceOffsets[index.chunk] + index.row;
    const int64_t start = off[0];
    const int64_t len = static_cast<int64_t>(off[1]) - start;
    if (length_ >= rowCapacity_ || bytesUsed_ + len > byteCapacity_) {
      ARROW_RETURN_NOT_OK(ChunkFull(len));
    }
    UnsafeAppendString(sourceData[index.chunk] + start, len);
    return Status::OK();
  }

  Status Append(const ChunkedIndex& index, int64_t n) override {
    if (n <= 0) return Status::OK();
    if (n == 1) return Append(index);
    if (IsNull(index)) return AppendNulls(n);
    const OffsetType* off = sourceOffsets[index.chunk] + index.row;
    const int64_t start = off[0];
    const int64_t len = static_cast<int64_t>(off[1]) - start;
    const uint8_t* bytes = sourceData[index.chunk] + start;
    while (n > 0) {
      // After this check at least one copy fits, so m below is 1 or more and the loop moves
      // forward.
      if (length_ >= rowCapacity_ || bytesUsed_ + len > byteCapacity_) {
        ARROW_RETURN_NOT_OK(ChunkFull(len));
      }
      int64_t m = std::min(n, rowCapacity_ - length_);
      // With 5 rows and 350 bytes left and strings of 100 bytes, m is min(5, 3) = 3; the remaining
      // copies go on in the next chunk. Empty strings are limited by rows alone, which also avoids
      // dividing by zero.
      if (len > 0) m = std::min(m, (byteCapacity_ - bytesUsed_) / len);
      for (int64_t i = 0; i < m; ++i) UnsafeAppendString(bytes, len);
      n -= m;
    }
    return Status::OK();
  }

  Status AppendNull() override {
    if (length_ >= rowCapacity_) ARROW_RETURN_NOT_OK(ChunkFull(0));
    UnsafeAppendNull();
    return Status::OK();
  }

  Status AppendNulls(int64_t n) override {
    for (int64_t i = 0; i < n; ++i) ARROW_RETURN_NOT_OK(AppendNull());
    return Status::OK();
  }

  Status AppendIndices(const ChunkedIndex* idx, int64_t n) override {
    // This variant does not test for kNullChunk, so each index must name a real source chunk.
    return AppendRun<false>(idx, n);
  }
  Status AppendIndicesOrNull(const ChunkedIndex* idx, int64_t n) override {
    return AppendRun<true>(idx, n);
  }

  Status PushChunkAsIs(int chunk) override {
    outputChunks_.push_back(column_->chunk(chunk));
    return Status::OK();
  }

  ::arrow::Result<ArrayVector> Finish() override {
    if (outputChunks_.empty() || length_ > 0) {
      if (!initialized_) ARROW_RETURN_NOT_OK(ReserveChunk(0, 0));
      ARROW_RETURN_NOT_OK(PushChunk());
    }
    return outputChunks_;
  }

 private:
  // 32-bit offsets cannot pass 2^31 - 1. The 64-bit limit of 2^62 keeps the planned size within
  // int64_t and leaves room to add the padding.
  static constexpr int64_t kMaxChunkBytes =
      sizeof(OffsetType) == 4 ? int64_t{0x7fffffff} : (int64_t{1} << 62);
  static constexpr int64_t kMinChunkBytes = 16 * 1024;

  // Rows go in batches: first the offsets of every row of the batch are read
  // (independent loads that overlap when they miss the caches) and the
  // characters prefetched, then the strings are copied.
  template <bool NullMarks>
  Status AppendRun(const ChunkedIndex* idx, int64_t n) {
    constexpr int64_t kBatch = 64;
    const uint8_t* starts[kBatch];
    int64_t lengths[kBatch];
    bool shortCopy[kBatch];
    while (n > 0) {
      const int64_t b = std::min(kBatch, n);
      // The offsets of the next batch are on their way meanwhile.
      for (int64_t k = b; k < std::min(2 * kBatch, n); ++k) {
        const ChunkedIndex& y = idx[k];
        // Looking up sourceOffsets is a real read, unlike the prefetch itself, so null marks have
        // to be skipped here.
        if (!NullMarks || y.chunk != kNullChunk) __builtin_prefetch(sourceOffsets[y.chunk] + y.row);
      }
      for (int64_t k = 0; k < b; ++k) {
        const ChunkedIndex& x = idx[k];
        if ((NullMarks && x.chunk == kNullChunk) || IsNull(x)) {
          // -1 marks a null row. Its starts and shortCopy entries stay unset, so the copy loop
          // must test the length before using them.
          lengths[k] = -1;
          continue;
        }
        const OffsetType* off = sourceOffsets[x.chunk] + x.row;
        const int64_t start = off[0];
        starts[k] = sourceData[x.chunk] + start;
        lengths[k] = static_cast<int64_t>(off[1]) - start;
        // The fixed copy reads 16 bytes whatever the length, so they must lie inside the source
        // buffer. In a buffer of 100 bytes a short string at 84 qualifies, while one at 90 is
        // copied by its exact length.
        shortCopy[k] = lengths[k] <= 16 && start + 16 <= sourceSize[x.chunk];
        __builtin_prefetch(starts[k]);
      }
      for (int64_t k = 0; k < b; ++k) {
        const int64_t len = lengths[k];
        if (len < 0) {
          if (length_ >= rowCapacity_) ARROW_RETURN_NOT_OK(ChunkFull(0));
          UnsafeAppendNull();
          continue;
        }
        // A run of consecutive rows of a chunk without nulls (the probe side
        // of a join) is copied as one range.
        const ChunkedIndex x = idx[k];
        int64_t run = 1;
        if (validityTable[x.chunk].first == nullptr) {
          // The run stays inside this batch and inside the free rows of the open chunk, so the
          // range copy needs to check bytes only. In a full chunk the limit is 0 or less and run
          // stays 1.
          const int64_t limit = std::min(b - k, rowCapacity_ - length_);
          while (run < limit && idx[k + run].chunk == x.chunk &&
                 idx[k + run].row == x.row + static_cast<uint32_t>(run)) {
            ++run;
          }
        }
        if (run >= 4) {
          const OffsetType* off = sourceOffsets[x.chunk] + x.row;
          const int64_t bytes = static_cast<int64_t>(off[run]) - off[0];
          // If the range does not fit, the code falls through and copies this row alone, closing
          // the chunk once a single string no longer fits.
          if (bytesUsed_ + bytes <= byteCapacity_) {
            std::memcpy(valueData_ + bytesUsed_, starts[k], static_cast<size_t>(bytes));
            // Source offsets are moved to the output position: offsets 100, 105, 108 with
            // bytesUsed_ at 40 give a shift of -60 and the new offsets 45 and 48.
            const int64_t shift = bytesUsed_ - static_cast<int64_t>(off[0]);
            OffsetType* out = offsetsData_ + length_ + 1;
            for (int64_t t = 0; t < run; ++t) out[t] = static_cast<OffsetType>(off[t + 1] + shift);
            bytesUsed_ += bytes;
            length_ += run;
            // The loop's own ++k accounts for the last row of the run.
            k += run - 1;
            continue;
          }
        }
        if (length_ >= rowCapacity_ || bytesUsed_ + len > byteCapacity_) {
          ARROW_RETURN_NOT_OK(ChunkFull(len));
        }
        if (shortCopy[k]) {
          // A fixed 16-byte copy; the chunk's padding takes the excess.
          std::memcpy(valueData_ + bytesUsed_, starts[k], 16);
        } else if (len > 0) {
          std::memcpy(valueData_ + bytesUsed_, starts[k], static_cast<size_t>(len));
        }
        // Only the real length counts, so the next string overwrites the excess of a 16-byte copy.
        bytesUsed_ += len;
        offsetsData_[++length_] = static_cast<OffsetType>(bytesUsed_);
      }
      idx += b;
      n -= b;
    }
    return Status::OK();
  }

  void UnsafeAppendString(const uint8_t* bytes, int64_t len) {
    // The caller has already checked rows and bytes. The test keeps memcpy away from the null
    // pointer of a chunk without a character buffer.
    if (len > 0) std::memcpy(valueData_ + bytesUsed_, bytes, static_cast<size_t>(len));
    bytesUsed_ += len;
    offsetsData_[++length_] = static_cast<OffsetType>(bytesUsed_);
  }

  void UnsafeAppendNull() {
    ::arrow::bit_util::ClearBit(validityData_, length_);
    offsetsData_[length_ + 1] = offsetsData_[length_];
    ++length_;
    ++nullCount_;
  }

  // Rows of the next chunk: the rest of the exact budget, or the growth plan.
  int64_t NextRows() const {
    if (exact_) return std::max<int64_t>(1, chunkCapacity_ - rowsBefore_ - length_);
    return NextChunkRows(rowCapacity_, chunkCapacity_);
  }

  // Closes the chunk under construction and opens the next one with room for
  // a string of `need` bytes. A chunk closed for want of bytes doubles the
  // byte plan of the chunks after it.
  Status ChunkFull(int64_t need) {
    // Taken before PushChunk clears length_; with rows still free, it was the bytes that ran out.
    const bool outOfBytes = length_ < rowCapacity_;
    const int64_t rows = NextRows();
    if (length_ > 0) ARROW_RETURN_NOT_OK(PushChunk());
    if (outOfBytes) ++splits_;
    return ReserveChunk(rows, need);
  }

  Status ReserveChunk(int64_t rows, int64_t need) {
    // 10000 rows at 12.5 bytes plan 125000, and two splits make that 500000. 100 rows at 20 bytes
    // plan 2000 and get the minimum of 16384, unless `need` is larger.
    double planned = std::ceil(static_cast<double>(rows) * avgBytes_);
    if (splits_ > 0) planned *= std::ldexp(1.0, std::min(splits_, 30));
    int64_t bytes = planned >= static_cast<double>(kMaxChunkBytes)
                        ? kMaxChunkBytes
                        : std::max<int64_t>(static_cast<int64_t>(planned), kMinChunkBytes);
    bytes = std::min(std::max(bytes, need), kMaxChunkBytes);
    if (rows == 0 && need == 0) bytes = 0;
    rowCapacity_ = rows;
    byteCapacity_ = bytes;
    if (!noValidityBitmap_) {
      ARROW_RETURN_NOT_OK(validity_.AllocateBitmap(rows));
      validityData_ = validity_.data;
    }
    ARROW_RETURN_NOT_OK(offsets_.Allocate((rows + 1) * static_cast<int64_t>(sizeof(OffsetType))));
    offsetsData_ = reinterpret_cast<OffsetType*>(offsets_.data);
    offsetsData_[0] = 0;
    // 16 bytes of padding take the fixed-size copies of short strings.
    ARROW_RETURN_NOT_OK(values_.Allocate(bytes + 16));
    valueData_ = values_.data;
    return Status::OK();
  }

  Status PushChunk() {
    std::vector<std::shared_ptr<::arrow::Buffer>> buffers(3);
    if (!noValidityBitmap_) {
      ARROW_ASSIGN_OR_RAISE(buffers[0], validity_.Take(::arrow::bit_util::BytesForBits(length_)));
    }
    ARROW_ASSIGN_OR_RAISE(buffers[1],
                          offsets_.Take((length_ + 1) * static_cast<int64_t>(sizeof(OffsetType))));
    // A buffer that is not shrunk stays longer than bytesUsed_; the last offset tells where the
    // characters end.
    ARROW_ASSIGN_OR_RAISE(buffers[2], values_.Take(bytesUsed_));
    outputChunks_.push_back(::arrow::MakeArray(::arrow::ArrayData::Make(
        type_, length_, std::move(buffers), noValidityBitmap_ ? 0 : nullCount_, 0)));
    // The closed rows move into rowsBefore_, which NextRows subtracts from the exact budget.
    rowsBefore_ += length_;
    length_ = 0;
    nullCount_ = 0;
    bytesUsed_ = 0;
    return Status::OK();
  }

  std::shared_ptr<::arrow::ChunkedArray> column_;
  std::shared_ptr<::arrow::DataType> type_;
  bool noValidityBitmap_;
  bool exact_;
  int64_t chunkCapacity_;
  double avgBytes_ = 0.0;
  std::vector<const OffsetType*> sourceOffsets;
  std::vector<const uint8_t*> sourceData;
  std::vector<int64_t> sourceSize;

  ChunkBuffer validity_;
  ChunkBuffer offsets_;
  ChunkBuffer values_;
  // This and the next two point into the ChunkBuffers above. ReserveChunk sets them, and after
  // PushChunk they must not be used until it runs again.
  uint8_t* validityData_ = nullptr;
  OffsetType* offsetsData_ = nullptr;
  uint8_t* valueData_ = nullptr;
  int64_t length_ = 0;
  int64_t nullCount_ = 0;
  int64_t bytesUsed_ = 0;
  int64_t rowCapacity_ = 0;
  int64_t byteCapacity_ = 0;
  int64_t rowsBefore_ = 0;
  int splits_ = 0;
  ArrayVector outputChunks_;
  bool initialized_ = false;
};

}  // namespace

template <bool ExactSize>
std::shared_ptr<ColumnBuilder> makeStringColumnBuilder(
    const std::shared_ptr<::arrow::ChunkedArray>& column, bool large, int64_t chunkCapacity,
    bool mayAppendNull) {
  // Without a bitmap UnsafeAppendNull has nowhere to clear a bit, so both conditions are required.
  const bool noValidityBitmap = !mayAppendNull && column->null_count() == 0;
  if (large) {
    return std::make_shared<StringColumnBuilder<int64_t>>(column, chunkCapacity, ExactSize,
                                                          noValidityBitmap);
  }
  return std::make_shared<StringColumnBuilder<int32_t>>(column, chunkCapacity, ExactSize,
                                                        noValidityBitmap);
}

template std::shared_ptr<ColumnBuilder> makeStringColumnBuilder<true>(
    const std::shared_ptr<::arrow::ChunkedArray>&, bool, int64_t, bool);
template std::shared_ptr<ColumnBuilder> makeStringColumnBuilder<false>(
    const std::shared_ptr<::arrow::ChunkedArray>&, bool, int64_t, bool);

}  // namespace join
}  // namespace zelk
