// Short lists of plain values as Arrow columns: positions, flags, numbers and
// names that a kernel computes and hands on as an array or a one-chunk
// chunked array. Instantiated for int64 (`long`), `double`, `bool` and
// `std::string`; every slot is valid, buffers come from Arrow's default pool.
#pragma once

#include <memory>
#include <vector>

#include <arrow/result.h>
#include <arrow/type_fwd.h>

namespace zelk {

// int64, float64, boolean or utf8 (the bytes as they are). OutOfMemory when a
// buffer cannot be had; CapacityError when strings exceed 32-bit offsets.
template <typename T>
::arrow::Result<std::shared_ptr<::arrow::Array>> MakeArray(const std::vector<T>& values);

// One chunk holding MakeArray(values), also when `values` is empty.
template <typename T>
::arrow::Result<std::shared_ptr<::arrow::ChunkedArray>> MakeChunkedArray(
    const std::vector<T>& values);

}  // namespace zelk
