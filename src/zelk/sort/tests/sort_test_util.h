// Helpers shared by the sort, range-partitioning and split-by tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/util/thread_pool.h>
#include <gtest/gtest.h>

#include "zelk/tests/foundation_test_util.h"
#include "zelk/tests/pool_size.h"

namespace zelk::testing {

// The values of an integer column as int64 (nulls as -1).
inline std::vector<int64_t> Ints(const std::shared_ptr<arrow::ChunkedArray>& c) {
  std::vector<int64_t> out;
  for (const auto& ch : c->chunks()) {
    for (int64_t i = 0; i < ch->length(); ++i) {
      auto s = ch->GetScalar(i).ValueOrDie();
      if (!s->is_valid) {
        out.push_back(-1);
        continue;
      }
      auto v = s->CastTo(arrow::int64()).ValueOrDie();
      out.push_back(static_cast<const arrow::Int64Scalar&>(*v).value);
    }
  }
  return out;
}
inline std::vector<int64_t> Ints(const std::shared_ptr<arrow::Array>& a) {
  return Ints(std::make_shared<arrow::ChunkedArray>(a));
}

}  // namespace zelk::testing
