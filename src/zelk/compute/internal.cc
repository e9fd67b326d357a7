#include "zelk/compute/internal.h"

#include <arrow/array/array_dict.h>
#include <arrow/array/concatenate.h>
#include <arrow/array/util.h>
#include <arrow/buffer.h>
#include <arrow/memory_pool.h>
#include <arrow/util/bitmap_ops.h>

#include "zelk/compute/parallel_run.h"
#include "zelk/concatenate.h"
#include "zelk/dictionary/dict.h"
#include "zelk/utils.h"

namespace zelk {
namespace internal {

bool IsNumericType(const arrow::DataType& type, bool with_bool, bool with_duration) {
  return check_is_numeric(type.GetSharedPtr(), with_bool, with_duration);
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> RepeatScalarLike(
    const arrow::Scalar& scalar, const std::shared_ptr<arrow::ChunkedArray>& like) {
  return MakeChunkedArrayFromScalar(scalar, like, /*parallel=*/false);
}

arrow::Result<std::shared_ptr<arrow::Array>> ConcatenateChunks(const arrow::ChunkedArray& column) {
  if (column.num_chunks() == 0) {
    return arrow::MakeEmptyArray(column.type(), arrow::default_memory_pool());
  }
  return Concatenate(column.chunks(), /*parallel=*/true);
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> UnifyDictionaryColumn(
    const std::shared_ptr<arrow::ChunkedArray>& column, bool parallel) {
  return UnifyDictionaryChunkedArray(column, nullptr, parallel);
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> AlignDictionaryOrdered(
    const std::shared_ptr<arrow::ChunkedArray>& column, bool parallel) {
  ARROW_ASSIGN_OR_RAISE(auto corrected, CorrectDictType({column}, parallel));
  return corrected[0];
}

arrow::Result<std::shared_ptr<arrow::Buffer>> AllocateUninitialised(int64_t size) {
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> buf,
                        AllocateMutableBufferWithoutZeroPadding(size, nullptr));
  return buf;
}

arrow::Result<std::shared_ptr<arrow::Buffer>> CopyValidity(const arrow::Array& array) {
  if (array.null_count() == 0) return nullptr;
  const int64_t n = array.length();
  ARROW_ASSIGN_OR_RAISE(auto buf, AllocateUninitialised((n + 7) / 8));
  arrow::internal::CopyBitmap(array.null_bitmap_data(), array.offset(), n,
                              buf->mutable_data(), 0);
  return buf;
}

}  // namespace internal
}  // namespace zelk
