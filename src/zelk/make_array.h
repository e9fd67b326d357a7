// Short lists of plain values as Arrow columns: positions, flags, numbers and
// names that a kernel computes and hands on as an array or a one-chunk
// chunked array. Instantiated for int8, int32, int64, uint64, `double`,
// `bool` and `std::string`; every slot is valid, buffers come from the kernel
// library's pool (zelk/memory.h), as every kernel's do.
#pragma once

#include <memory>
#include <vector>

#include <arrow/result.h>
#include <arrow/type_fwd.h>

namespace zelk {

// The values in order (int8, int32, int64, uint64, float64, boolean, or utf8
// with the bytes as they are), without nulls. OutOfMemory when a
// buffer cannot be had; CapacityError when strings exceed 32-bit offsets.
template <typename T>
::arrow::Result<std::shared_ptr<::arrow::Array>> MakeArray(const std::vector<T>& values);

// One chunk holding MakeArray(values), also when `values` is empty.
template <typename T>
::arrow::Result<std::shared_ptr<::arrow::ChunkedArray>> MakeChunkedArray(
    const std::vector<T>& values);

}  // namespace zelk
