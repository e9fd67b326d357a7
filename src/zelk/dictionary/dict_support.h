// Services of the kernel library that the dictionary sources use, gathered in
// one place (not a public header).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "zelk/compute/function.h"
#include "zelk/concatenate.h"
#include "zelk/log.h"
#include "zelk/utils.h"

namespace zelk {
namespace dictsupport {

// T appears only in the return type, so it cannot be deduced and callers must name it, as in
// CastArrays<arrow::StringArray>(dicts).
template <typename T>
std::vector<std::shared_ptr<T>> CastArrays(const std::vector<std::shared_ptr<arrow::Array>>& in) {
  return internal::DynamicCastArrayVector<T>(in);
}

// The parallel flag goes through as given, without the UsePool test for a caller that is itself a
// pool thread.
inline arrow::Result<std::shared_ptr<arrow::Array>> ConcatenateArrays(
    const std::vector<std::shared_ptr<arrow::Array>>& arrays, bool parallel) {
  return zelk::Concatenate(arrays, parallel);
}

inline arrow::Result<std::shared_ptr<arrow::Buffer>> SliceBitmap(
    const std::shared_ptr<arrow::Buffer>& bitmap, int64_t offset, int64_t length) {
  return internal::SliceBitmapBuffer(bitmap, offset, length);
}

// Returns a plain pointer where SliceBitmap returns a Result, so callers get no status to check
// here.
inline std::shared_ptr<arrow::ChunkedArray> SliceColumn(
    const std::shared_ptr<arrow::ChunkedArray>& column, int64_t offset, int64_t length) {
  return zelk::SliceChunkedArray(column, offset, length);
}

// Takes args by value and moves them on, so a caller that moves its vector in avoids copying the
// Datums.
inline arrow::Result<arrow::Datum> CallCompute(const std::string& name,
                                               std::vector<arrow::Datum> args,
                                               arrow::compute::ExecContext* ctx) {
  return zelk::CallFunction(name, std::move(args), ctx);
}

// The caller is the sole owner and must write each byte before reading it, since nothing here
// clears the memory. Moving the result into a shared_ptr lets an ArrayData hold it.
inline arrow::Result<std::unique_ptr<arrow::ResizableBuffer>> AllocateUninitialized(int64_t size) {
  return internal::AllocateResizableBufferWithoutZeroPadding(size, nullptr);
}

}  // namespace dictsupport
}  // namespace zelk
