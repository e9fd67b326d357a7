// Arrow failures in the test-only Python modules: raised as RuntimeError with
// the status text.
#pragma once

#include <stdexcept>
#include <utility>

#include <arrow/result.h>
#include <arrow/status.h>

namespace zelk::pymodule {

template <typename T>
T Unwrap(arrow::Result<T> r) {
  if (!r.ok()) throw std::runtime_error(r.status().ToString());
  return std::move(r).ValueOrDie();
}

inline void Check(const arrow::Status& st) {
  if (!st.ok()) throw std::runtime_error(st.ToString());
}

}  // namespace zelk::pymodule
