/*
 * Joins a column's chunks into one array, allocates buffers and copies validity bitmaps.
 * CopyValidity gets its buffer from AllocateUninitialised and then writes the array's bits into
 * it, and failures come back through the Result.
 */
#include "zelk/compute/internal.h"

#include <arrow/array/array_dict.h>
#include <arrow/array/concatenate.h>
#include <arrow/array/util.h>
#include <arrow/buffer.h>
#include <arrow/memory_pool.h>
#include <arrow/util/bitmap_ops.h>

#include "zelk/compute/parallel_run.h"
#include "zelk/concatenate.h"
#include "zelk/utils.h"

namespace zelk {
namespace internal {

arrow::Result<std::shared_ptr<arrow::Array>> ConcatenateChunks(const arrow::ChunkedArray& column) {
  if (column.num_chunks() == 0) {
    // With no chunks there is nothing to join, so the column's type alone shapes the empty result.
    return arrow::MakeEmptyArray(column.type(), internal::KernelMemoryPool());
  }
  return Concatenate(column.chunks(), /*parallel=*/true);
}

arrow::Result<std::shared_ptr<arrow::Buffer>> AllocateUninitialised(int64_t size) {
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> buf,
                        AllocateMutableBufferWithoutZeroPadding(size, nullptr));
  return buf;
}

arrow::Result<std::shared_ptr<arrow::Buffer>> CopyValidity(const arrow::Array& array) {
  if (array.null_count() == 0) return nullptr;
  const int64_t n = array.length();
  // Rounds up to whole bytes: 9 rows need (9 + 7) / 8 = 2.
  ARROW_ASSIGN_OR_RAISE(auto buf, AllocateUninitialised((n + 7) / 8));
  // A sliced array's bits start at its offset; copying them to bit 0 lets the result pair with
  // values that start at row 0.
  arrow::internal::CopyBitmap(array.null_bitmap_data(), array.offset(), n, buf->mutable_data(), 0);
  return buf;
}

}  // namespace internal
}  // namespace zelk
