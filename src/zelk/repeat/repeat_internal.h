// Internals of the repeat kernel: the per-slice copy workers and what the
// drivers in repeat.cc hand them.
//
// The drivers cut the rows into one slice per CPU-pool thread. For every
// slice and column they describe the slice's rows as runs (a stretch of rows
// that lies within one chunk of the column and one chunk of the counts) and
// call the worker of the column's layout, which writes the slice's output
// into buffers sized once, at their final size, from the slice's total.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <arrow/array/data.h>
#include <arrow/status.h>
#include <arrow/type.h>

namespace zelk {
namespace internal {
namespace repeat {

// The counts of a run of rows: typed integer values starting at the run's
// first row, or one count for every row (id NA).
struct Counts {
  arrow::Type::type id = arrow::Type::NA;
  const uint8_t* data = nullptr;
  int64_t constant = 0;
};

// Rows [offset, offset + length) of one chunk of a column (offset counts from
// the chunk's buffers, i.e. it includes the chunk's own offset), whose first
// row is row `first_row` of the whole column.
struct Run {
  const arrow::ArrayData* values = nullptr;  // null when only positions are made
  int64_t offset = 0;
  int64_t length = 0;
  int64_t first_row = 0;
  Counts counts;
};

// How a column is repeated: copied by a worker of this file, or (kGather)
// gathered by source positions.
enum class Layout { kFixedWidth, kBoolean, kBinary, kLargeBinary, kNull, kGather };
Layout LayoutOf(const arrow::DataType& type);

// Outcome of checking the counts of one slice.
enum class CountCheck { kOk, kNegative, kTooLarge };

// Total of the counts of the runs; kNegative for a negative count (any
// negative count wins), kTooLarge for a count of 2^63 or more or a total
// beyond int64.
CountCheck SumCounts(const std::vector<Run>& runs, int64_t* total);

// Repeats the runs of one slice of a column of the given layout (not
// kGather) into `total` output rows, appending the output array(s) to `out`.
// Binary columns of int32 offsets may give several arrays when the slice's
// output exceeds the byte limit of one array. Failures: Invalid
// "ValueError: repeat count too large" when a byte count overflows int64, and
// allocation failures.
arrow::Status RepeatRuns(Layout layout, const std::shared_ptr<arrow::DataType>& type,
                         const std::vector<Run>& runs, int64_t total,
                         std::vector<std::shared_ptr<arrow::Array>>* out);

// The int64 source row numbers of the runs' output rows (`total` of them).
arrow::Status RepeatPositions(const std::vector<Run>& runs, int64_t total,
                              std::vector<std::shared_ptr<arrow::Array>>* out);

// Used by the workers of several layouts.
arrow::Status RepeatFixedWidth(int byte_width, const std::shared_ptr<arrow::DataType>& type,
                               const std::vector<Run>& runs, int64_t total,
                               std::vector<std::shared_ptr<arrow::Array>>* out);
arrow::Status RepeatBoolean(const std::vector<Run>& runs, int64_t total,
                            std::vector<std::shared_ptr<arrow::Array>>* out);
arrow::Status RepeatBinary(bool large_offsets, const std::shared_ptr<arrow::DataType>& type,
                           const std::vector<Run>& runs, int64_t total,
                           std::vector<std::shared_ptr<arrow::Array>>* out);

// The validity bitmap of the runs' output: null (and *null_count 0) when no
// run holds a null.
arrow::Result<std::shared_ptr<arrow::Buffer>> RepeatValidity(const std::vector<Run>& runs,
                                                             int64_t total, int64_t* null_count);

arrow::Status TooLarge();

// An output buffer of `bytes` bytes whose memory extends `slack` bytes
// further (room for stores past the last value); TooLarge when the sum
// overflows.
arrow::Result<std::shared_ptr<arrow::Buffer>> AllocateOutput(int64_t bytes, int64_t slack);

// Largest character data of one output array of a string or binary column
// with int32 offsets (2^31 - 1 bytes); tests lower it to see the split.
int64_t BinaryChunkByteLimit();
void SetBinaryChunkByteLimitForTesting(int64_t limit);

}  // namespace repeat
}  // namespace internal
}  // namespace zelk
