#include "zelk/make_array.h"

#include <string>
#include <type_traits>

#include <arrow/array.h>
#include <arrow/builder.h>
#include <arrow/chunked_array.h>
#include <arrow/memory_pool.h>

namespace zelk {

template <typename T>
::arrow::Result<std::shared_ptr<::arrow::Array>> MakeArray(const std::vector<T>& values) {
  std::shared_ptr<::arrow::Array> out;
  if constexpr (std::is_same_v<T, bool>) {
    ::arrow::BooleanBuilder builder(::arrow::default_memory_pool());
    ARROW_RETURN_NOT_OK(builder.AppendValues(values));
    ARROW_RETURN_NOT_OK(builder.Finish(&out));
  } else if constexpr (std::is_same_v<T, std::string>) {
    ::arrow::StringBuilder builder(::arrow::default_memory_pool());
    ARROW_RETURN_NOT_OK(builder.Reserve(static_cast<int64_t>(values.size())));
    for (const auto& value : values) ARROW_RETURN_NOT_OK(builder.Append(value));
    ARROW_RETURN_NOT_OK(builder.Finish(&out));
  } else {
    using ArrowType =
        std::conditional_t<std::is_same_v<T, double>, ::arrow::DoubleType, ::arrow::Int64Type>;
    static_assert(std::is_same_v<T, double> || std::is_same_v<T, int64_t>,
                  "MakeArray takes int64, double, bool or string values");
    ::arrow::NumericBuilder<ArrowType> builder(::arrow::default_memory_pool());
    if (!values.empty()) {
      ARROW_RETURN_NOT_OK(
          builder.AppendValues(values.data(), static_cast<int64_t>(values.size())));
    }
    ARROW_RETURN_NOT_OK(builder.Finish(&out));
  }
  return out;
}

template <typename T>
::arrow::Result<std::shared_ptr<::arrow::ChunkedArray>> MakeChunkedArray(
    const std::vector<T>& values) {
  ARROW_ASSIGN_OR_RAISE(auto array, MakeArray<T>(values));
  return std::make_shared<::arrow::ChunkedArray>(::arrow::ArrayVector{std::move(array)});
}

#define ZELK_MAKE_ARRAY_INSTANCE(T)                                                        \
  template ::arrow::Result<std::shared_ptr<::arrow::Array>> MakeArray(const std::vector<T>&); \
  template ::arrow::Result<std::shared_ptr<::arrow::ChunkedArray>> MakeChunkedArray(         \
      const std::vector<T>&);
ZELK_MAKE_ARRAY_INSTANCE(long)
ZELK_MAKE_ARRAY_INSTANCE(double)
ZELK_MAKE_ARRAY_INSTANCE(bool)
ZELK_MAKE_ARRAY_INSTANCE(std::string)
#undef ZELK_MAKE_ARRAY_INSTANCE

}  // namespace zelk
