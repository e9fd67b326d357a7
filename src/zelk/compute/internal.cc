#include "zelk/compute/internal.h"

#include <arrow/array/array_dict.h>
#include <arrow/array/concatenate.h>
#include <arrow/array/util.h>
#include <arrow/buffer.h>
#include <arrow/memory_pool.h>
#include <arrow/util/bitmap_ops.h>

#include "zelk/compute/parallel_run.h"

namespace zelk {
namespace internal {

bool IsNumericType(const arrow::DataType& type, bool with_bool, bool with_duration) {
  const auto id = type.id();
  if (id == arrow::Type::NA) return true;
  if (id >= arrow::Type::UINT8 && id <= arrow::Type::DOUBLE) return true;
  if (id == arrow::Type::BOOL) return with_bool;
  if (id == arrow::Type::DURATION) return with_duration;
  return false;
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> RepeatScalarLike(
    const arrow::Scalar& scalar, const arrow::ChunkedArray& like) {
  arrow::ArrayVector chunks;
  chunks.reserve(like.num_chunks());
  for (const auto& c : like.chunks()) {
    ARROW_ASSIGN_OR_RAISE(auto arr, arrow::MakeArrayFromScalar(scalar, c->length(),
                                                               arrow::default_memory_pool()));
    chunks.push_back(std::move(arr));
  }
  return arrow::ChunkedArray::Make(std::move(chunks), scalar.type);
}

arrow::Result<std::shared_ptr<arrow::Array>> ConcatenateChunks(const arrow::ChunkedArray& column) {
  if (column.num_chunks() == 1) return column.chunk(0);
  if (column.num_chunks() == 0) {
    return arrow::MakeEmptyArray(column.type(), arrow::default_memory_pool());
  }
  return arrow::Concatenate(column.chunks(), arrow::default_memory_pool());
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> UnifyDictionaryColumn(
    const std::shared_ptr<arrow::ChunkedArray>& column, bool parallel) {
  if (column->num_chunks() <= 1) return column;
  return arrow::DictionaryUnifier::UnifyChunkedArray(column, arrow::default_memory_pool());
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> AlignDictionaryOrdered(
    const std::shared_ptr<arrow::ChunkedArray>& column, bool parallel) {
  if (column->type()->id() != arrow::Type::DICTIONARY || column->num_chunks() == 0) return column;
  const auto& declared = static_cast<const arrow::DictionaryType&>(*column->type());
  const auto& first = static_cast<const arrow::DictionaryArray&>(*column->chunk(0));
  const auto& first_type = static_cast<const arrow::DictionaryType&>(*first.type());
  if (first_type.ordered() == declared.ordered()) return column;
  auto type = arrow::dictionary(first_type.index_type(), first_type.value_type(), declared.ordered());
  arrow::ArrayVector chunks;
  for (const auto& c : column->chunks()) {
    const auto& d = static_cast<const arrow::DictionaryArray&>(*c);
    chunks.push_back(std::make_shared<arrow::DictionaryArray>(type, d.indices(), first.dictionary()));
  }
  return arrow::ChunkedArray::Make(std::move(chunks), type);
}

arrow::Result<std::shared_ptr<arrow::Buffer>> AllocateUninitialised(int64_t size) {
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::ResizableBuffer> buf,
                        arrow::AllocateResizableBuffer(0, arrow::default_memory_pool()));
  ARROW_RETURN_NOT_OK(buf->Resize(size, /*shrink_to_fit=*/true));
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
