// Helpers private to the dispatcher's source files.
#pragma once

#include <cstdint>
#include <memory>

#include <arrow/array.h>
#include <arrow/chunked_array.h>
#include <arrow/result.h>
#include <arrow/scalar.h>
#include <arrow/type.h>

namespace zelk {
namespace internal {

// Null type, integer and floating-point types; boolean and duration on request.
bool IsNumericType(const arrow::DataType& type, bool with_bool, bool with_duration);

// The scalar repeated in the chunk layout of `like`.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> RepeatScalarLike(
    const arrow::Scalar& scalar, const std::shared_ptr<arrow::ChunkedArray>& like);

// All chunks of a column as one array.
arrow::Result<std::shared_ptr<arrow::Array>> ConcatenateChunks(const arrow::ChunkedArray& column);

// Gives every chunk of a dictionary column one common dictionary.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> UnifyDictionaryColumn(
    const std::shared_ptr<arrow::ChunkedArray>& column, bool parallel);

// Gives every chunk the ordered flag of the column's declared dictionary type
// (over the first chunk's dictionary).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> AlignDictionaryOrdered(
    const std::shared_ptr<arrow::ChunkedArray>& column, bool parallel);

// A validity bitmap of `length` bits holding the array's own validity from bit
// 0, or null when the array has no nulls.
arrow::Result<std::shared_ptr<arrow::Buffer>> CopyValidity(const arrow::Array& array);

// An uninitialised buffer of `size` bytes from the default pool.
arrow::Result<std::shared_ptr<arrow::Buffer>> AllocateUninitialised(int64_t size);

}  // namespace internal
}  // namespace zelk
