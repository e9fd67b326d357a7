// Foundation utilities of the kernel library: buffer allocation, type
// questions, array makers, casting and null filling, slicing and rechunking,
// dictionary type correction, debug text, sortedness checks, gathers and the
// constant-column test.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <arrow/buffer.h>
#include <arrow/compute/type_fwd.h>
#include <arrow/result.h>
#include <arrow/type_fwd.h>

#include "zelk/make_array.h"
#include "zelk/memory.h"

namespace zelk {

// ---------------------------------------------------------------------------
// Buffer allocation and bitmap slicing
// ---------------------------------------------------------------------------
namespace internal {

// A buffer of exactly `size` bytes whose contents (and padding) are not
// initialised. A null pool, or Arrow's default pool, means the library's pool
// (KernelMemoryPool, memory.h): large buffers are reused across calls and
// threads and first touched by whoever writes them, so fill them where they
// are written (on the pool threads, slice by slice) rather than clearing them
// on the calling thread.
inline ::arrow::Result<std::unique_ptr<::arrow::ResizableBuffer>>
AllocateResizableBufferWithoutZeroPadding(int64_t size, ::arrow::MemoryPool* pool) {
  pool = KernelPoolFor(pool);
  ARROW_ASSIGN_OR_RAISE(auto buf, ::arrow::AllocateResizableBuffer(0, pool));
  ARROW_RETURN_NOT_OK(buf->Resize(size, /*shrink_to_fit=*/true));
  return buf;
}

// Same as above; the result is meant to be filled and then shared as the
// buffer of an output array.
inline ::arrow::Result<std::unique_ptr<::arrow::ResizableBuffer>>
AllocateMutableBufferWithoutZeroPadding(int64_t size, ::arrow::MemoryPool* pool) {
  return AllocateResizableBufferWithoutZeroPadding(size, pool);
}

// A bitmap of `length` bits holding the input's bits [offset, offset+length)
// at positions [0, length). Offset 0 shares the input's memory.
::arrow::Result<std::shared_ptr<::arrow::Buffer>> SliceBitmapBuffer(
    const std::shared_ptr<::arrow::Buffer>& bitmap, int64_t offset, int64_t length);

// Seconds of the current minute (local time) plus the fraction of the second.
double get_dtime();

}  // namespace internal

// ---------------------------------------------------------------------------
// Common type (the type predicates are in type_dispatch.h)
// ---------------------------------------------------------------------------

// The common type of one or two types (see the rules in utils.cc).
::arrow::Result<std::shared_ptr<::arrow::DataType>> ReduceDataTypes(
    const std::vector<std::shared_ptr<::arrow::DataType>>& types);

// ---------------------------------------------------------------------------
// Array and chunked-array makers (all allocate from the kernel library's pool)
// ---------------------------------------------------------------------------
// start, start + 1, ..., start + length - 1 (T = int8_t, int64_t, uint64_t)
template <typename T>
::arrow::Result<std::shared_ptr<::arrow::Array>> MakeArrayIota(size_t length, T start);
// value i = start + i * step, wrapping in T
template <typename T>
::arrow::Result<std::shared_ptr<::arrow::Array>> MakeArrayOfRange(size_t length, T start,
                                                                  int64_t step);
// Primary template, defined only for bool: values with nulls at `null_positions`.
template <typename T>
::arrow::Result<std::shared_ptr<::arrow::Array>> MakeArray(
    const std::vector<T>& values, const std::vector<int64_t>& null_positions);
template <>
::arrow::Result<std::shared_ptr<::arrow::Array>> MakeArray<bool>(
    const std::vector<bool>& values, const std::vector<int64_t>& null_positions);

// The values in order, without nulls: MakeArray(values) of zelk/make_array.h.

// By length: parallel gives one chunk per pool thread (exactly P chunks), serial one chunk.
::arrow::Result<std::shared_ptr<::arrow::ChunkedArray>> MakeChunkedArrayIota(int64_t length,
                                                                             int64_t start,
                                                                             bool parallel);
::arrow::Result<std::shared_ptr<::arrow::ChunkedArray>> MakeChunkedArrayOfRange(int64_t length,
                                                                                int64_t start,
                                                                                int64_t step,
                                                                                bool parallel);
// By template: one chunk per template chunk.
::arrow::Result<std::shared_ptr<::arrow::ChunkedArray>> MakeChunkedArrayIota(
    std::shared_ptr<::arrow::ChunkedArray> templ, int64_t start, bool parallel);
::arrow::Result<std::shared_ptr<::arrow::ChunkedArray>> MakeChunkedArrayOfNull(
    std::shared_ptr<::arrow::ChunkedArray> templ, std::shared_ptr<::arrow::DataType> type,
    bool parallel);
::arrow::Result<std::shared_ptr<::arrow::ChunkedArray>> MakeChunkedArrayFromScalar(
    const ::arrow::Scalar& scalar, std::shared_ptr<::arrow::ChunkedArray> templ, bool parallel);
// One chunk of `length` rows. A null type pointer means arrow::null().
::arrow::Result<std::shared_ptr<::arrow::ChunkedArray>> MakeChunkedArrayOfNull(
    int64_t length, std::shared_ptr<::arrow::DataType> type);
::arrow::Result<std::shared_ptr<::arrow::ChunkedArray>> MakeChunkedArrayFromScalar(
    const ::arrow::Scalar& scalar, int64_t length);

// ---------------------------------------------------------------------------
// Casting and null filling
// ---------------------------------------------------------------------------
// A safe cast (or options refusing some lossy conversion) of a scalar checks
// the value as Arrow's column cast does and fails with the same Invalid
// "ValueError: ..." text; an unsafe scalar cast converts without checks.
::arrow::Result<::arrow::Datum> CastTo(::arrow::Datum datum,
                                       std::shared_ptr<::arrow::DataType> type, bool safe,
                                       bool use_threads);
::arrow::Result<::arrow::Datum> CastTo(::arrow::Datum datum,
                                       const ::arrow::compute::CastOptions* options,
                                       bool use_threads);
// The same buffers read as `type` (equal fixed bit widths only).
::arrow::Result<std::shared_ptr<::arrow::ChunkedArray>> ReinterpretCastTo(
    const std::shared_ptr<::arrow::ChunkedArray>& chunked_array,
    std::shared_ptr<::arrow::DataType> type, bool parallel);
::arrow::Result<std::shared_ptr<::arrow::ChunkedArray>> CastChunkedArray(
    std::shared_ptr<::arrow::ChunkedArray> chunked_array, std::shared_ptr<::arrow::DataType> type);
::arrow::Result<std::vector<std::shared_ptr<::arrow::ChunkedArray>>> CastChunkedArrayVector(
    const std::vector<std::shared_ptr<::arrow::ChunkedArray>>& chunked_arrays,
    std::shared_ptr<::arrow::DataType> type);
::arrow::Result<::arrow::Datum> FillNull(const ::arrow::Datum& values, const ::arrow::Datum& fill,
                                         bool parallel);
namespace internal {
// Arrow's "coalesce" of [values, fill], without the type rules of FillNull.
::arrow::Result<::arrow::Datum> FillNullUnsafe(const ::arrow::Datum& values,
                                               const ::arrow::Datum& fill, bool use_threads);
}  // namespace internal

// ---------------------------------------------------------------------------
// Slicing, rechunking and chunk alignment
// ---------------------------------------------------------------------------
// Rows [offset, offset + length) clipped at the end; no data is copied.
// Requires 0 <= offset <= column length and length >= 0 (out-of-range values
// are clamped).
std::shared_ptr<::arrow::ChunkedArray> SliceChunkedArray(
    const std::shared_ptr<::arrow::ChunkedArray>& chunked_array, int64_t offset, int64_t length);

namespace internal {
// Materialises the dictionary of every chunk of a dictionary column on the
// calling thread (Arrow initialises it lazily and not thread-safely); call
// before pool tasks read the chunks. Other columns are left alone.
void FetchDictionaries(const ::arrow::ChunkedArray& column);

// The columns cut at common chunk boundaries, with at least `min_chunks`
// chunks; `align` moves fixed-width buffers to 64-byte aligned memory.
::arrow::Result<std::vector<std::shared_ptr<::arrow::ChunkedArray>>>
RechunkChunkedArraysConsistently(
    const std::vector<std::shared_ptr<::arrow::ChunkedArray>>& chunked_arrays, int64_t min_chunks,
    bool align, bool parallel);
::arrow::Result<std::shared_ptr<::arrow::ChunkedArray>> EnsureAlignment(
    std::shared_ptr<::arrow::ChunkedArray> chunked_array, int64_t alignment, bool parallel);
::arrow::Result<std::shared_ptr<::arrow::Array>> MakeEmptyDictionaryArray(
    const std::shared_ptr<::arrow::DataType>& type, std::shared_ptr<::arrow::Array> dictionary);
std::vector<std::shared_ptr<::arrow::ChunkedArray>> RemoveDuplicatedChunkedArrays(
    const std::vector<std::shared_ptr<::arrow::ChunkedArray>>& chunked_arrays,
    std::vector<uint64_t>& positions);
std::vector<std::shared_ptr<::arrow::ChunkedArray>> ReduplicateChunkedArrays(
    const std::vector<std::shared_ptr<::arrow::ChunkedArray>>& chunked_arrays,
    const std::vector<uint64_t>& positions);
}  // namespace internal

// The dictionary of the first chunk of a dictionary column (an empty one of
// its value type when it has no chunks); TypeError for another column.
::arrow::Result<std::shared_ptr<::arrow::Array>> FirstDictionary(
    const ::arrow::ChunkedArray& column);

// ---------------------------------------------------------------------------
// Dictionary type correction
// ---------------------------------------------------------------------------
// Dictionary columns whose first chunk's ordered flag differs from the
// declared type get chunks of the declared flag over the first chunk's dictionary.
::arrow::Result<std::vector<std::shared_ptr<::arrow::ChunkedArray>>> CorrectDictType(
    const std::vector<std::shared_ptr<::arrow::ChunkedArray>>& chunked_arrays, bool parallel);

// ---------------------------------------------------------------------------
// Debug text
// ---------------------------------------------------------------------------
namespace internal {
void LogChunkedArrayVector(const std::string& title,
                           const std::vector<std::shared_ptr<::arrow::ChunkedArray>>& columns,
                           bool per_chunk);
template <typename VectorType>
std::string _ToString(const VectorType& columns, bool show_row_number);
std::string ToString(const std::vector<std::shared_ptr<::arrow::ChunkedArray>>& columns,
                     bool show_row_number);
std::string ToString(std::shared_ptr<::arrow::ChunkedArray> column, bool show_row_number);
std::string ToString(const std::vector<std::shared_ptr<::arrow::Array>>& columns,
                     bool show_row_number);
void debug_print(const std::vector<std::shared_ptr<::arrow::ChunkedArray>>& columns,
                 const std::string& title);
void debug_print(std::shared_ptr<::arrow::ChunkedArray> column, const std::string& title);
}  // namespace internal

// ---------------------------------------------------------------------------
// Sortedness checks
// ---------------------------------------------------------------------------
namespace internal {
enum class ArrayOrder : int { Unchecked = 0, Unsorted = 1, ChunkSorted = 2, Sorted = 3 };

// Key column: int32, int64, float, double are examined, others Unchecked.
// A float key holding NaN is never Sorted.
::arrow::Result<ArrayOrder> CheckSorted(std::shared_ptr<::arrow::ChunkedArray> chunked_array,
                                        bool parallel, bool disjoint_chunks);
// Index column of any integer type; negative positions count from the end
// (position + length) when `negative_from_end`.
::arrow::Result<ArrayOrder> CheckSortedIndex(std::shared_ptr<::arrow::ChunkedArray> indices,
                                             bool parallel, bool disjoint_chunks, int64_t length,
                                             bool negative_from_end);
}  // namespace internal

// ---------------------------------------------------------------------------
// Gathers by index
// ---------------------------------------------------------------------------
namespace internal {
using ChunkedArrayVector = std::vector<std::shared_ptr<::arrow::ChunkedArray>>;

::arrow::Result<ChunkedArrayVector> Take(const ChunkedArrayVector& columns,
                                         std::shared_ptr<::arrow::ChunkedArray> indices,
                                         bool parallel, bool check_boundary, bool negative_from_end,
                                         bool append_indices);
// [output column][index chunk][piece]
::arrow::Result<std::vector<std::vector<std::vector<std::shared_ptr<::arrow::Array>>>>> TakeOrdered(
    const ChunkedArrayVector& columns, std::shared_ptr<::arrow::ChunkedArray> indices,
    bool parallel, bool check_boundary, bool negative_from_end, bool append_indices);
::arrow::Result<ChunkedArrayVector> TakeRandom(const ChunkedArrayVector& columns,
                                               std::shared_ptr<::arrow::ChunkedArray> indices,
                                               bool parallel, bool check_boundary,
                                               bool negative_from_end, bool append_indices);

// Positions p become p + (length if negative_from_end and p < 0) - offset.
// Returns the input itself when nothing changes; signed results that do not
// fit the index type are widened to int64.
::arrow::Result<std::shared_ptr<::arrow::Array>> AdjustIndex(
    const std::shared_ptr<::arrow::Array>& indices, int64_t length, int64_t offset,
    bool negative_from_end);
}  // namespace internal

// ---------------------------------------------------------------------------
// Constant-column test
// ---------------------------------------------------------------------------
namespace internal {
// Whether every valid row holds the value of the first valid row (null rows
// are skipped; an empty or all-null column is not constant).
::arrow::Result<bool> is_constant_vector(std::shared_ptr<::arrow::ChunkedArray> chunked_array,
                                         ::arrow::compute::ExecContext* ctx);
template <typename T>
::arrow::Result<bool> is_typed_constant_vector(std::shared_ptr<::arrow::ChunkedArray> chunked_array,
                                               T value, ::arrow::compute::ExecContext* ctx);
}  // namespace internal

}  // namespace zelk
