// Output column builders of the native join (internal).
//
// A builder copies rows of one source column, addressed by ChunkedIndex, into
// new arrays of the source column's type. The join drives one builder set per
// side and task:
//
//   makeColumnBuilders<ExactSize>(columns, chunkCapacity, mayAppendNull, deferInit)
//   [PushChunkAsIs(c)...]      only before Init / any append (whole-chunk mode)
//   Init()                     unless made without deferInit
//   Append / AppendNull / AppendIndices / AppendIndicesOrNull ...
//   finishBuilders(set)        every builder returns >= 1 chunk of the source type
//
// Output chunks. With ExactSize the caller appends at most chunkCapacity rows
// after Init; fixed-width builders then fill one chunk. Without it, chunks are
// bounded: the first holds chunkCapacity rows, later ones grow geometrically
// up to max(chunkCapacity, kChunkRowFloor) rows. String and list builders bound
// every chunk also by its character bytes and child values (a chunk of 32-bit
// offsets stays below 2^31 of them); a value larger than the planned room gets
// a chunk large enough for it, so no valid row is refused.
//
// Builders check none of the protocol's preconditions (positions, capacity,
// call order); the join guarantees them.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <arrow/result.h>
#include <arrow/status.h>
#include <arrow/type_fwd.h>

namespace zelk {
namespace join {

// Position of one row of a chunked column: chunk number, row within the chunk
// (counted from the chunk's logical start).
struct ChunkedIndex {
  int32_t chunk;
  uint32_t row;
};

// A ChunkedIndex with this chunk number stands for a null row in
// AppendIndicesOrNull.
constexpr int32_t kNullChunk = -1;

// Largest row count a bounded chunk grows to (at least chunkCapacity).
constexpr int64_t kChunkRowFloor = 65536;

using ArrayVector = std::vector<std::shared_ptr<::arrow::Array>>;

class ColumnBuilder {
 public:
  virtual ~ColumnBuilder() = default;
  // Reserves the first output chunk.
  virtual ::arrow::Status Init() { return ::arrow::Status::OK(); }
  // The value of the source row (null when it is null).
  virtual ::arrow::Status Append(const ChunkedIndex& index) = 0;
  // The source row n times (n >= 0).
  virtual ::arrow::Status Append(const ChunkedIndex& index, int64_t n) = 0;
  // A null row that comes from no source row (sets made with mayAppendNull).
  virtual ::arrow::Status AppendNull() = 0;
  // Source chunk `chunk` itself as the next output chunk (before Init only).
  virtual ::arrow::Status PushChunkAsIs(int chunk) = 0;
  // Closes the builder: at least one chunk, all of the source column's type.
  virtual ::arrow::Result<ArrayVector> Finish() = 0;

  // The rows idx[0], ..., idx[n-1] in order: the same output as n calls of
  // Append(idx[i]).
  virtual ::arrow::Status AppendIndices(const ChunkedIndex* idx, int64_t n);
  // As AppendIndices; an entry whose chunk is kNullChunk appends a null row
  // (AppendNull).
  virtual ::arrow::Status AppendIndicesOrNull(const ChunkedIndex* idx, int64_t n);
  // n calls of AppendNull.
  virtual ::arrow::Status AppendNulls(int64_t n);
};

using BuilderSet = std::vector<std::shared_ptr<ColumnBuilder>>;

// Per source chunk: the validity bitmap (null when the chunk has no nulls) and
// the chunk's array offset.
class BaseColumnBuilder : public ColumnBuilder {
 public:
  explicit BaseColumnBuilder(const std::shared_ptr<::arrow::ChunkedArray>& column);

  bool IsNull(const ChunkedIndex& index) const {
    const auto& entry = validityTable[index.chunk];
    if (entry.first == nullptr) return false;
    const uint64_t bit = static_cast<uint64_t>(entry.second) + index.row;
    return ((entry.first[bit >> 3] >> (bit & 7)) & 1) == 0;
  }

 protected:
  std::vector<std::pair<const uint8_t*, int64_t>> validityTable;
};

// One builder per column (column order). Unsupported types give NotImplemented
// "makeColumnBuilder: " + the column type's text (the whole list type for a
// list of an unsupported value type). Without deferInit every builder is
// initialised here.
template <bool ExactSize>
::arrow::Result<BuilderSet> makeColumnBuilders(
    std::vector<std::shared_ptr<::arrow::ChunkedArray>> columns, int64_t chunkCapacity,
    bool mayAppendNull, bool deferInit);

// Finish of every builder in order; the first failure ends it.
::arrow::Result<std::vector<ArrayVector>> finishBuilders(const BuilderSet& builders);

// The builder of one column (exposed for tests).
template <bool ExactSize>
::arrow::Result<std::shared_ptr<ColumnBuilder>> makeColumnBuilder(
    const std::shared_ptr<::arrow::ChunkedArray>& column, int64_t chunkCapacity,
    bool mayAppendNull);

// Per-family creators (builders_*.cc).
template <bool ExactSize>
std::shared_ptr<ColumnBuilder> makeTypedColumnBuilder(
    const std::shared_ptr<::arrow::ChunkedArray>& column, int byteWidth, int64_t chunkCapacity,
    bool mayAppendNull);
template <bool ExactSize>
std::shared_ptr<ColumnBuilder> makeStringColumnBuilder(
    const std::shared_ptr<::arrow::ChunkedArray>& column, bool large, int64_t chunkCapacity,
    bool mayAppendNull);
template <bool ExactSize>
std::shared_ptr<ColumnBuilder> makeTypedListColumnBuilder(
    const std::shared_ptr<::arrow::ChunkedArray>& column, int valueByteWidth, int64_t chunkCapacity,
    bool mayAppendNull);
template <bool ExactSize>
std::shared_ptr<ColumnBuilder> makeStringListColumnBuilder(
    const std::shared_ptr<::arrow::ChunkedArray>& column, int64_t chunkCapacity,
    bool mayAppendNull);

// Row capacity of the bounded chunk that follows one of `previous` rows.
inline int64_t NextChunkRows(int64_t previous, int64_t chunkCapacity) {
  const int64_t ceiling = chunkCapacity > kChunkRowFloor ? chunkCapacity : kChunkRowFloor;
  const int64_t doubled = previous > ceiling / 2 ? ceiling : previous * 2;
  return doubled < 1 ? 1 : doubled;
}

}  // namespace join
}  // namespace zelk
