// List output builders of the native join: lists (32-bit offsets) of the
// fixed-width types and of utf8. Output chunks carry the source column's own
// list type (child field name and nullability included), so built chunks and
// chunks passed through unchanged always agree.
//
// A chunk is bounded by lists, by child values and, for lists of strings, by
// character bytes. Each bound is planned from the source column's averages;
// a list that does not fit closes the chunk and opens one with room for it
// (doubling the plan on every such split), so no list is refused and the
// 32-bit offsets never pass 2^31 - 1.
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

// Copies chosen list rows of a chunked Arrow column into newly built list arrays. The base class
// notes where each source chunk keeps its list offsets and child data and fills the list-level
// buffers; the two derived classes add the child buffers. An append first checks room for the
// whole list; when it is short, ChunkFull finishes the open chunk through PushChunk and
// ReserveChunk allocates the next one, so a list is not split between chunks. Init comes before
// the appends and Finish after them, pushing what is still open and returning the collected
// arrays.
constexpr int64_t kMaxOffset = 0x7fffffff;

// A capacity planned from `rows` at `perRow`, doubled `splits` times, at least
// `floor` and `need`, at most kMaxOffset.
int64_t PlanCapacity(int64_t rows, double perRow, int splits, int64_t floor, int64_t need) {
  // With 1000 rows at 2.5 and one split the plan is 2500 * 2 = 5000, and a `need` of 6000 raises
  // it to 6000. With 100 rows at 2.5, no split and a floor of 1024, the 250 planned become 1024.
  double planned = std::ceil(static_cast<double>(rows) * perRow);
  if (splits > 0) planned *= std::ldexp(1.0, std::min(splits, 30));
  // The limit is compared as a double before the cast, because converting a double that int64_t
  // cannot hold is undefined.
  int64_t capacity = planned >= static_cast<double>(kMaxOffset)
                         ? kMaxOffset
                         : std::max<int64_t>(static_cast<int64_t>(planned), floor);
  // `need` is the difference of two 32-bit offsets, so this cap does not cut it and the list that
  // asked for room fits into the fresh chunk.
  return std::min(std::max(capacity, need), kMaxOffset);
}

// Common frame of both list builders: per-chunk list offsets, the row plan
// and the list-level chunk buffers (validity and offsets).
class ListBuilderBase : public BaseColumnBuilder {
 public:
  ListBuilderBase(const std::shared_ptr<::arrow::ChunkedArray>& column, int64_t chunkCapacity,
                  bool exact, bool noValidityBitmap)
      : BaseColumnBuilder(column),
        column_(column),
        type_(column->type()),
        noValidityBitmap_(noValidityBitmap),
        exact_(exact),
        chunkCapacity_(std::max<int64_t>(chunkCapacity, 0)) {
    // The stored offsets pointer already includes the chunk's own slice offset, so index.row can
    // be added to it directly. The child's slice offset is not included; whoever reads child
    // values has to add child.offset.
    for (const auto& chunk : column->chunks()) {
      const auto& data = *chunk->data();
      listOffsets_.push_back(
          data.buffers[1] ? reinterpret_cast<const int32_t*>(data.buffers[1]->data()) + data.offset
                          : nullptr);
      childData_.push_back(data.child_data[0].get());
    }
  }

  // The source array is shared, not copied, and goes straight to the end of outputChunks_. Rows
  // still pending in the open chunk therefore land after it, and rowsBefore_ does not count its
  // rows.
  Status PushChunkAsIs(int chunk) override {
    outputChunks_.push_back(column_->chunk(chunk));
    return Status::OK();
  }

  // Each null checks for room by itself, so a long run may spread over several chunks; an error
  // stops the run with the earlier nulls already appended.
  Status AppendNulls(int64_t n) override {
    for (int64_t i = 0; i < n; ++i) ARROW_RETURN_NOT_OK(AppendNull());
    return Status::OK();
  }

  Status Append(const ChunkedIndex& index, int64_t n) override {
    for (int64_t i = 0; i < n; ++i) ARROW_RETURN_NOT_OK(Append(index));
    return Status::OK();
  }

  Status AppendIndices(const ChunkedIndex* idx, int64_t n) override {
    for (int64_t i = 0; i < n; ++i) ARROW_RETURN_NOT_OK(Append(idx[i]));
    return Status::OK();
  }

  Status AppendIndicesOrNull(const ChunkedIndex* idx, int64_t n) override {
    for (int64_t i = 0; i < n; ++i) {
      // kNullChunk marks a row without a source and is not a position in the per-chunk tables, so
      // it must be tested before Append looks anything up.
      ARROW_RETURN_NOT_OK(idx[i].chunk == kNullChunk ? AppendNull() : Append(idx[i]));
    }
    return Status::OK();
  }

  using ColumnBuilder::Append;

 protected:
  int64_t NextRows() const {
    // In exact mode the next chunk gets what is left of the total: capacity 1000 with 600 rows in
    // closed chunks and 150 in the open one leaves 250. The minimum of 1 gives the row that caused
    // the call a place even when the budget is used up.
    if (exact_) return std::max<int64_t>(1, chunkCapacity_ - rowsBefore_ - length_);
    return NextChunkRows(rowCapacity_, chunkCapacity_);
  }

  Status ReserveLists(int64_t rows) {
    rowCapacity_ = rows;
    // The bitmap starts all valid, so appending a valid list writes no bit and a null only clears
    // one.
    if (!noValidityBitmap_) ARROW_RETURN_NOT_OK(validity_.AllocateBitmap(rows));
    ARROW_RETURN_NOT_OK(offsets_.Allocate((rows + 1) * 4));
    offsetsData_ = reinterpret_cast<int32_t*>(offsets_.data);
    // The buffer is not zeroed, and each append derives or copies from the entry before it, so the
    // first offset has to be written here. That entry is also why rows + 1 offsets are allocated.
    offsetsData_[0] = 0;
    return Status::OK();
  }

  // The caller must have checked that a row is free. A bitmap must exist too, so a builder made
  // with noValidityBitmap_ must not be given nulls.
  void UnsafeAppendNullList() {
    ::arrow::bit_util::ClearBit(validity_.data, length_);
    offsetsData_[length_ + 1] = offsetsData_[length_];
    ++length_;
    ++nullCount_;
  }

  // The list-level part of a finished chunk; the caller adds the child.
  ::arrow::Result<std::shared_ptr<::arrow::ArrayData>> TakeLists() {
    std::vector<std::shared_ptr<::arrow::Buffer>> buffers(2);
    if (!noValidityBitmap_) {
      ARROW_ASSIGN_OR_RAISE(buffers[0], validity_.Take(::arrow::bit_util::BytesForBits(length_)));
    }
    // Both Take calls need the final length_, so the counters are reset only after them. From here
    // until the next ReserveLists offsetsData_ no longer belongs to an open chunk and must not be
    // written.
    ARROW_ASSIGN_OR_RAISE(buffers[1], offsets_.Take((length_ + 1) * 4));
    auto data = ::arrow::ArrayData::Make(type_, length_, std::move(buffers),
                                         noValidityBitmap_ ? 0 : nullCount_, 0);
    rowsBefore_ += length_;
    length_ = 0;
    nullCount_ = 0;
    return data;
  }

  std::shared_ptr<::arrow::ChunkedArray> column_;
  std::shared_ptr<::arrow::DataType> type_;
  bool noValidityBitmap_;
  bool exact_;
  int64_t chunkCapacity_;
  std::vector<const int32_t*> listOffsets_;
  // Borrowed pointers, like those in listOffsets_; column_ keeps the arrays behind them alive for
  // the life of the builder.
  std::vector<const ::arrow::ArrayData*> childData_;

  ChunkBuffer validity_;
  ChunkBuffer offsets_;
  int32_t* offsetsData_ = nullptr;
  int64_t length_ = 0;
  int64_t nullCount_ = 0;
  int64_t rowCapacity_ = 0;
  int64_t rowsBefore_ = 0;
  // Chunks closed for want of child room so far. It is not reset, so later plans stay enlarged.
  int splits_ = 0;
  ArrayVector outputChunks_;
  bool initialized_ = false;
};

// Lists of a fixed-width value type (one class per value width).
template <typename CType>
class TypedListColumnBuilder final : public ListBuilderBase {
 public:
  TypedListColumnBuilder(const std::shared_ptr<::arrow::ChunkedArray>& column,
                         int64_t chunkCapacity, bool exact, bool noValidityBitmap)
      : ListBuilderBase(column, chunkCapacity, exact, noValidityBitmap) {
    int64_t total = 0;
    for (size_t c = 0; c < listOffsets_.size(); ++c) {
      const int64_t len = column->chunk(static_cast<int>(c))->length();
      // An empty chunk may have no offsets buffer, so its pointer is not read. Taking last minus
      // first offset counts just the values inside the slice, and widening first keeps the
      // subtraction in 64 bits.
      if (len > 0) total += int64_t{listOffsets_[c][len]} - listOffsets_[c][0];
    }
    avgValues_ = column->length() > 0 ? static_cast<double>(total) / column->length() : 0.0;
  }

  Status Init() override {
    // Finish takes a false flag to mean that nothing was reserved, so Init has to run before the
    // first append.
    initialized_ = true;
    return ReserveChunk(chunkCapacity_, 0);
  }

  Status Append(const ChunkedIndex& index) override {
    if (IsNull(index)) return AppendNull();
    const int32_t* off = listOffsets_[index.chunk] + index.row;
    const int64_t n = int64_t{off[1]} - off[0];
    // Both limits are tested before anything is written. Passing n on makes the next chunk large
    // enough for this list even if it is far above the average.
    if (length_ >= rowCapacity_ || valuesUsed_ + n > valueCapacity_)
      ARROW_RETURN_NOT_OK(ChunkFull(n));
    // CopyValues writes at valuesUsed_, so the count may advance only after it. An empty list
    // skips the call and leaves the child's buffers untouched.
    if (n > 0) CopyValues(*childData_[index.chunk], off[0], n);
    valuesUsed_ += n;
    offsetsData_[length_ + 1] = static_cast<int32_t>(valuesUsed_);
    ++length_;
    return Status::OK();
  }

  Status AppendNull() override {
    if (length_ >= rowCapacity_) ARROW_RETURN_NOT_OK(ChunkFull(0));
    UnsafeAppendNullList();
    return Status::OK();
  }

  ::arrow::Result<ArrayVector> Finish() override {
    // At least one chunk is returned, so an empty result still carries the column type. Without
    // Init, empty buffers are reserved first to give PushChunk its single zero offset. No append
    // may follow, since the buffers have been handed over while rowCapacity_ keeps its old value.
    if (outputChunks_.empty() || length_ > 0) {
      if (!initialized_) ARROW_RETURN_NOT_OK(ReserveChunk(0, 0));
      ARROW_RETURN_NOT_OK(PushChunk());
    }
    return outputChunks_;
  }

 private:
  // n values of `child` from position `first` (list offset) to the end of the
  // chunk under construction, nulls kept.
  void CopyValues(const ::arrow::ArrayData& child, int64_t first, int64_t n) {
    const int64_t from = child.offset + first;
    const CType* src = reinterpret_cast<const CType*>(child.buffers[1]->data()) + from;
    CType* out = reinterpret_cast<CType*>(values_.data) + valuesUsed_;
    // A child without nulls is treated as having no bitmap, which allows one memcpy for the whole
    // list.
    const uint8_t* childValidity =
        child.buffers[0] && child.GetNullCount() != 0 ? child.buffers[0]->data() : nullptr;
    if (childValidity == nullptr) {
      std::memcpy(out, src, static_cast<size_t>(n) * sizeof(CType));
    } else {
      for (int64_t i = 0; i < n; ++i) {
        if (::arrow::bit_util::GetBit(childValidity, from + i)) {
          out[i] = src[i];
        } else {
          // The output buffer is unzeroed, so a null slot gets a defined value instead of leftover
          // memory.
          out[i] = 0;
          ::arrow::bit_util::ClearBit(childValidity_.data, valuesUsed_ + i);
        }
      }
    }
  }

  Status ReserveChunk(int64_t rows, int64_t need) {
    ARROW_RETURN_NOT_OK(ReserveLists(rows));
    // Only a chunk with no rows and no need skips the floor of 1024; this keeps an empty result
    // from reserving value space.
    valueCapacity_ =
        (rows == 0 && need == 0) ? 0 : PlanCapacity(rows, avgValues_, splits_, 1024, need);
    ARROW_RETURN_NOT_OK(childValidity_.AllocateBitmap(valueCapacity_));
    ARROW_RETURN_NOT_OK(values_.Allocate(valueCapacity_ * static_cast<int64_t>(sizeof(CType))));
    valuesUsed_ = 0;
    return Status::OK();
  }

  Status ChunkFull(int64_t need) {
    // This must be read before PushChunk sets length_ to 0. Free rows mean that the values ran
    // out, and only then does the plan double: a full chunk of 1000 out of 1000 rows leaves
    // splits_ alone.
    const bool outOfValues = length_ < rowCapacity_;
    const int64_t rows = NextRows();
    // An open chunk without rows is not pushed; its buffers are simply replaced by larger ones.
    if (length_ > 0) ARROW_RETURN_NOT_OK(PushChunk());
    if (outOfValues) ++splits_;
    return ReserveChunk(rows, need);
  }

  Status PushChunk() {
    const int64_t values = valuesUsed_;
    ARROW_ASSIGN_OR_RAISE(auto data, TakeLists());
    std::vector<std::shared_ptr<::arrow::Buffer>> childBuffers(2);
    ARROW_ASSIGN_OR_RAISE(childBuffers[0],
                          childValidity_.Take(::arrow::bit_util::BytesForBits(values)));
    ARROW_ASSIGN_OR_RAISE(childBuffers[1],
                          values_.Take(values * static_cast<int64_t>(sizeof(CType))));
    const auto& valueType = static_cast<const ::arrow::BaseListType&>(*type_).value_type();
    // The values were packed from position 0, so the child has offset 0. Its nulls were not
    // counted while copying, and Arrow counts them from the bitmap when asked.
    data->child_data.push_back(::arrow::ArrayData::Make(valueType, values, std::move(childBuffers),
                                                        ::arrow::kUnknownNullCount, 0));
    outputChunks_.push_back(::arrow::MakeArray(data));
    valuesUsed_ = 0;
    return Status::OK();
  }

  double avgValues_ = 0.0;
  ChunkBuffer childValidity_;
  ChunkBuffer values_;
  int64_t valuesUsed_ = 0;
  int64_t valueCapacity_ = 0;
};

// Lists of utf8 strings: bounded by lists, strings and character bytes.
class StringListColumnBuilder final : public ListBuilderBase {
 public:
  StringListColumnBuilder(const std::shared_ptr<::arrow::ChunkedArray>& column,
                          int64_t chunkCapacity, bool exact, bool noValidityBitmap)
      : ListBuilderBase(column, chunkCapacity, exact, noValidityBitmap) {
    int64_t strings = 0;
    int64_t bytes = 0;
    for (size_t c = 0; c < listOffsets_.size(); ++c) {
      const int64_t len = column->chunk(static_cast<int>(c))->length();
      if (len == 0) continue;
      const int64_t first = listOffsets_[c][0];
      const int64_t last = listOffsets_[c][len];
      strings += last - first;
      // With no strings in range the child's offsets are not needed, so they are not read.
      if (last == first) continue;
      const ::arrow::ArrayData& child = *childData_[c];
      const int32_t* so = reinterpret_cast<const int32_t*>(child.buffers[1]->data()) + child.offset;
      bytes += int64_t{so[last]} - so[first];
    }
    const double rows = static_cast<double>(column->length());
    avgStrings_ = rows > 0 ? strings / rows : 0.0;
    avgBytes_ = rows > 0 ? bytes / rows : 0.0;
  }

  Status Init() override {
    initialized_ = true;
    return ReserveChunk(chunkCapacity_, 0, 0);
  }

  Status Append(const ChunkedIndex& index) override {
    if (IsNull(index)) return AppendNull();
    const int32_t* off = listOffsets_[index.chunk] + index.row;
    const int64_t first = off[0];
    const int64_t n = int64_t{off[1]} - first;
    const ::arrow::ArrayData& child = *childData_[index.chunk];
    const int32_t* so =
        n > 0 ? reinterpret_cast<const int32_t*>(child.buffers[1]->data()) + child.offset + first
              : nullptr;
    // The bytes of the whole list, including any that lie under null strings. Those are not
    // copied, so this is an upper bound, and the loop below can write without checking room for
    // each string.
    const int64_t b = n > 0 ? int64_t{so[n]} - so[0] : 0;
    if (length_ >= rowCapacity_ || stringsUsed_ + n > stringCapacity_ ||
        bytesUsed_ + b > byteCapacity_) {
      ARROW_RETURN_NOT_OK(ChunkFull(n, b));
    }
    const uint8_t* chars = child.buffers[2] ? child.buffers[2]->data() : nullptr;
    const uint8_t* childValidity =
        child.buffers[0] && child.GetNullCount() != 0 ? child.buffers[0]->data() : nullptr;
    for (int64_t i = 0; i < n; ++i) {
      const int64_t p = stringsUsed_ + i;
      if (childValidity != nullptr &&
          !::arrow::bit_util::GetBit(childValidity, child.offset + first + i)) {
        ::arrow::bit_util::ClearBit(childValidity_.data, p);
        // A null string repeats the previous offset. With bytesUsed_ at 10, the list "ab", null,
        // "cde" writes the offsets 12, 12, 15.
        stringOffsets_[p + 1] = stringOffsets_[p];
        continue;
      }
      const int64_t len = int64_t{so[i + 1]} - so[i];
      if (len > 0) std::memcpy(chars_.data + bytesUsed_, chars + so[i], static_cast<size_t>(len));
      bytesUsed_ += len;
      stringOffsets_[p + 1] = static_cast<int32_t>(bytesUsed_);
    }
    stringsUsed_ += n;
    offsetsData_[length_ + 1] = static_cast<int32_t>(stringsUsed_);
    ++length_;
    return Status::OK();
  }

  Status AppendNull() override {
    if (length_ >= rowCapacity_) ARROW_RETURN_NOT_OK(ChunkFull(0, 0));
    UnsafeAppendNullList();
    return Status::OK();
  }

  ::arrow::Result<ArrayVector> Finish() override {
    if (outputChunks_.empty() || length_ > 0) {
      if (!initialized_) ARROW_RETURN_NOT_OK(ReserveChunk(0, 0, 0));
      ARROW_RETURN_NOT_OK(PushChunk());
    }
    return outputChunks_;
  }

 private:
  Status ReserveChunk(int64_t rows, int64_t needStrings, int64_t needBytes) {
    ARROW_RETURN_NOT_OK(ReserveLists(rows));
    // As with fixed-width values, the floors apply unless the chunk is to hold nothing at all.
    const bool empty = rows == 0 && needStrings == 0 && needBytes == 0;
    stringCapacity_ = empty ? 0 : PlanCapacity(rows, avgStrings_, splits_, 1024, needStrings);
    byteCapacity_ = empty ? 0 : PlanCapacity(rows, avgBytes_, splits_, 16 * 1024, needBytes);
    ARROW_RETURN_NOT_OK(childValidity_.AllocateBitmap(stringCapacity_));
    ARROW_RETURN_NOT_OK(stringOffsetsBuffer_.Allocate((stringCapacity_ + 1) * 4));
    stringOffsets_ = reinterpret_cast<int32_t*>(stringOffsetsBuffer_.data);
    stringOffsets_[0] = 0;
    ARROW_RETURN_NOT_OK(chars_.Allocate(byteCapacity_));
    stringsUsed_ = 0;
    bytesUsed_ = 0;
    return Status::OK();
  }

  Status ChunkFull(int64_t needStrings, int64_t needBytes) {
    const bool outOfRoom = length_ < rowCapacity_;
    const int64_t rows = NextRows();
    if (length_ > 0) ARROW_RETURN_NOT_OK(PushChunk());
    // One counter scales both plans, so running out of characters also doubles the room for
    // strings, and the reverse.
    if (outOfRoom) ++splits_;
    return ReserveChunk(rows, needStrings, needBytes);
  }

  Status PushChunk() {
    const int64_t strings = stringsUsed_;
    // TakeLists resets the list counters only; stringsUsed_ and bytesUsed_ must keep their values
    // until the child buffers are taken.
    ARROW_ASSIGN_OR_RAISE(auto data, TakeLists());
    std::vector<std::shared_ptr<::arrow::Buffer>> childBuffers(3);
    ARROW_ASSIGN_OR_RAISE(childBuffers[0],
                          childValidity_.Take(::arrow::bit_util::BytesForBits(strings)));
    ARROW_ASSIGN_OR_RAISE(childBuffers[1], stringOffsetsBuffer_.Take((strings + 1) * 4));
    ARROW_ASSIGN_OR_RAISE(childBuffers[2], chars_.Take(bytesUsed_));
    const auto& valueType = static_cast<const ::arrow::BaseListType&>(*type_).value_type();
    data->child_data.push_back(::arrow::ArrayData::Make(valueType, strings, std::move(childBuffers),
                                                        ::arrow::kUnknownNullCount, 0));
    outputChunks_.push_back(::arrow::MakeArray(data));
    stringsUsed_ = 0;
    bytesUsed_ = 0;
    return Status::OK();
  }

  double avgStrings_ = 0.0;
  double avgBytes_ = 0.0;
  ChunkBuffer childValidity_;
  ChunkBuffer stringOffsetsBuffer_;
  ChunkBuffer chars_;
  int32_t* stringOffsets_ = nullptr;
  int64_t stringsUsed_ = 0;
  int64_t bytesUsed_ = 0;
  int64_t stringCapacity_ = 0;
  int64_t byteCapacity_ = 0;
};

}  // namespace

template <bool ExactSize>
std::shared_ptr<ColumnBuilder> makeTypedListColumnBuilder(
    const std::shared_ptr<::arrow::ChunkedArray>& column, int valueByteWidth, int64_t chunkCapacity,
    bool mayAppendNull) {
  // The bitmap is left out only if the caller promises no nulls and the source has none; either
  // one alone could still bring a null row to the builder.
  const bool noValidityBitmap = !mayAppendNull && column->null_count() == 0;
  switch (valueByteWidth) {
    case 1:
      return std::make_shared<TypedListColumnBuilder<uint8_t>>(column, chunkCapacity, ExactSize,
                                                               noValidityBitmap);
    case 2:
      return std::make_shared<TypedListColumnBuilder<uint16_t>>(column, chunkCapacity, ExactSize,
                                                                noValidityBitmap);
    case 4:
      return std::make_shared<TypedListColumnBuilder<uint32_t>>(column, chunkCapacity, ExactSize,
                                                                noValidityBitmap);
    // Any width other than 1, 2 or 4 is handled as 8 bytes. The unsigned types stand for widths
    // only, as values are copied bit for bit.
    default:
      return std::make_shared<TypedListColumnBuilder<uint64_t>>(column, chunkCapacity, ExactSize,
                                                                noValidityBitmap);
  }
}

template <bool ExactSize>
std::shared_ptr<ColumnBuilder> makeStringListColumnBuilder(
    const std::shared_ptr<::arrow::ChunkedArray>& column, int64_t chunkCapacity,
    bool mayAppendNull) {
  const bool noValidityBitmap = !mayAppendNull && column->null_count() == 0;
  return std::make_shared<StringListColumnBuilder>(column, chunkCapacity, ExactSize,
                                                   noValidityBitmap);
}

// The templates are defined in this source file, so other files can link only to the variants
// instantiated here.
template std::shared_ptr<ColumnBuilder> makeTypedListColumnBuilder<true>(
    const std::shared_ptr<::arrow::ChunkedArray>&, int, int64_t, bool);
template std::shared_ptr<ColumnBuilder> makeTypedListColumnBuilder<false>(
    const std::shared_ptr<::arrow::ChunkedArray>&, int, int64_t, bool);
template std::shared_ptr<ColumnBuilder> makeStringListColumnBuilder<true>(
    const std::shared_ptr<::arrow::ChunkedArray>&, int64_t, bool);
template std::shared_ptr<ColumnBuilder> makeStringListColumnBuilder<false>(
    const std::shared_ptr<::arrow::ChunkedArray>&, int64_t, bool);

}  // namespace join
}  // namespace zelk
