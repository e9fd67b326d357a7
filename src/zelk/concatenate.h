// Parallel concatenation of Arrow arrays.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <arrow/api.h>

namespace zelk {

// One array from a list of arrays of one type. A single array is returned
// itself. Numeric arrays are copied by pool tasks over row slices when
// `parallel`; utf8 arrays always take the library's own copy (widening to
// large_utf8 when the value bytes do not fit 32-bit offsets); everything else
// goes to arrow::Concatenate.
::arrow::Result<std::shared_ptr<::arrow::Array>> Concatenate(
    const std::vector<std::shared_ptr<::arrow::Array>>& arrays, bool parallel);

// One array per chunked array, in order.
::arrow::Result<std::vector<std::shared_ptr<::arrow::Array>>> Concatenate(
    const std::vector<std::shared_ptr<::arrow::ChunkedArray>>& chunked_arrays, bool parallel);

namespace internal {

::arrow::Result<std::shared_ptr<::arrow::Array>> ConcatenateNumericArrays(
    const std::vector<std::shared_ptr<::arrow::Array>>& arrays, bool parallel);

// OutputType: arrow::StringType or arrow::LargeStringType.
template <typename OutputType>
::arrow::Result<std::shared_ptr<::arrow::Array>> ConcatenateStringArrays(
    const std::vector<std::shared_ptr<::arrow::StringArray>>& arrays, bool parallel);

// Value-byte total from which the utf8 path switches to large_utf8 output.
// Tests may lower it; the default is 2,147,483,647.
int64_t GetLargeStringThreshold();
void SetLargeStringThreshold(int64_t threshold);

template <typename T>
std::vector<std::shared_ptr<T>> DynamicCastArrayVector(
    const std::vector<std::shared_ptr<::arrow::Array>>& arrays) {
  std::vector<std::shared_ptr<T>> out;
  out.reserve(arrays.size());
  for (const auto& a : arrays) out.push_back(std::dynamic_pointer_cast<T>(a));
  return out;
}

}  // namespace internal
}  // namespace zelk
