// The value model's results as Arrow's, for backend code that
// calls the value model (plans, column look-ups, labels) between kernel
// library calls: an error becomes Invalid with the value model's message (a
// message that names a Python exception by its prefix keeps it).
#pragma once

#include <utility>

#include <arrow/result.h>
#include <arrow/status.h>

#include "vondrel/values/status.h"

namespace zelkbe {

// A value-model result as an Arrow result.
template <typename T>
arrow::Result<T> ConvertToArrowResult(const vondrel::Result<T>& result) {
  if (result) return *result;
  return arrow::Status::Invalid(result.error().message());
}
template <typename T>
arrow::Result<T> ConvertToArrowResult(vondrel::Result<T>&& result) {
  if (result) return std::move(*result);
  return arrow::Status::Invalid(result.error().message());
}

}  // namespace zelkbe
