// Short lists of plain values as Arrow columns (make_array.h): the one
// definition of MakeArray and MakeChunkedArray, on the kernel library's pool.
#include "zelk/make_array.h"

#include <cstdint>
#include <string>
#include <type_traits>

#include <arrow/array.h>
#include <arrow/builder.h>
#include <arrow/chunked_array.h>
#include <arrow/type_traits.h>

#include "zelk/memory.h"

namespace zelk {

// Builds an Arrow array with the builder that suits the element type, chosen at compile time, and
// can wrap it as a single chunk. MakeChunkedArray goes through MakeArray and hands on its error.
// The template bodies are visible only in this source, so callers elsewhere link against the
// instantiations at the end, and a further element type needs its own line there.
template <typename T>
::arrow::Result<std::shared_ptr<::arrow::Array>> MakeArray(const std::vector<T>& values) {
  ::arrow::MemoryPool* pool = internal::KernelMemoryPool();
  std::shared_ptr<::arrow::Array> out;
  if constexpr (std::is_same_v<T, bool>) {
    ::arrow::BooleanBuilder builder(pool);
    ARROW_RETURN_NOT_OK(builder.AppendValues(values));
    ARROW_RETURN_NOT_OK(builder.Finish(&out));
  } else if constexpr (std::is_same_v<T, std::string>) {
    ::arrow::StringBuilder builder(pool);
    // Reserves the slots, not the character bytes, so an Append may still allocate and its status
    // must be checked.
    ARROW_RETURN_NOT_OK(builder.Reserve(static_cast<int64_t>(values.size())));
    for (const auto& value : values) ARROW_RETURN_NOT_OK(builder.Append(value));
    ARROW_RETURN_NOT_OK(builder.Finish(&out));
  } else {
    ::arrow::NumericBuilder<typename ::arrow::CTypeTraits<T>::ArrowType> builder(pool);
    // The data pointer of an empty vector may be null, so the append is skipped and Finish yields
    // an array of length 0.
    if (!values.empty()) {
      ARROW_RETURN_NOT_OK(builder.AppendValues(values.data(), static_cast<int64_t>(values.size())));
    }
    ARROW_RETURN_NOT_OK(builder.Finish(&out));
  }
  return out;
}

template <typename T>
::arrow::Result<std::shared_ptr<::arrow::ChunkedArray>> MakeChunkedArray(
    const std::vector<T>& values) {
  ARROW_ASSIGN_OR_RAISE(auto array, MakeArray<T>(values));
  // This constructor takes the column's type from the first chunk, so the chunk must be there even
  // when it has no values.
  return std::make_shared<::arrow::ChunkedArray>(::arrow::ArrayVector{std::move(array)});
}

#define ZELK_MAKE_ARRAY_INSTANCE(T)                                                           \
  template ::arrow::Result<std::shared_ptr<::arrow::Array>> MakeArray(const std::vector<T>&); \
  template ::arrow::Result<std::shared_ptr<::arrow::ChunkedArray>> MakeChunkedArray(          \
      const std::vector<T>&);
ZELK_MAKE_ARRAY_INSTANCE(int8_t)
ZELK_MAKE_ARRAY_INSTANCE(int32_t)
ZELK_MAKE_ARRAY_INSTANCE(int64_t)
ZELK_MAKE_ARRAY_INSTANCE(uint64_t)
ZELK_MAKE_ARRAY_INSTANCE(double)
ZELK_MAKE_ARRAY_INSTANCE(bool)
ZELK_MAKE_ARRAY_INSTANCE(std::string)
#undef ZELK_MAKE_ARRAY_INSTANCE

}  // namespace zelk
