// Categoricals of intervals (an Arrow extension type over a struct of
// bounds): the NotImplementedError of the kernels that cannot read them,
// which names the operation and the column's type as the join's refusal does.
// The test itself is zelk::IsIntervalDictionary.
#pragma once

#include <string_view>

#include <arrow/status.h>
#include <arrow/type.h>

#include "zelk/dictionary/categories.h"
#include "zelk/errors.h"

namespace zelkbe {

// NotImplementedError "<what> columns of type <type>" when `type` is a
// dictionary over intervals, else OK.
inline arrow::Status RefuseIntervalCategories(std::string_view what, const arrow::DataType& type) {
  if (!zelk::IsIntervalDictionary(type)) return arrow::Status::OK();
  return zelk::NotImplementedError(what, " columns of type ", type.ToString());
}

}  // namespace zelkbe
