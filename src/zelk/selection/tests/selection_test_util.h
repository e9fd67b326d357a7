// Helpers shared by the row-selection tests.
#pragma once

#include <memory>
#include <random>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/util/thread_pool.h>
#include <gtest/gtest.h>

#include "zelk/tests/foundation_test_util.h"
#include "zelk/tests/pool_size.h"

namespace zelk::testing {

// Values equal (chunking ignored), with a readable message.
inline void ExpectSameValues(const std::shared_ptr<arrow::ChunkedArray>& expected,
                             const std::shared_ptr<arrow::ChunkedArray>& actual,
                             const std::string& what = "") {
  ASSERT_NE(actual, nullptr) << what;
  EXPECT_TRUE(actual->type()->Equals(*expected->type()))
      << what << ": type " << actual->type()->ToString() << " != " << expected->type()->ToString();
  EXPECT_TRUE(actual->Equals(*expected))
      << what << "\nexpected " << expected->ToString() << "\nactual   " << actual->ToString();
}

// The column cut into chunks at the given lengths (which must add up).
inline std::shared_ptr<arrow::ChunkedArray> Rechunk(const std::shared_ptr<arrow::ChunkedArray>& c,
                                                    const std::vector<int64_t>& lengths) {
  auto flat = arrow::Concatenate(c->chunks()).ValueOrDie();
  arrow::ArrayVector out;
  int64_t off = 0;
  for (int64_t len : lengths) {
    out.push_back(flat->Slice(off, len));
    off += len;
  }
  return std::make_shared<arrow::ChunkedArray>(out, c->type());
}

// Random chunk lengths (some empty) adding up to n.
inline std::vector<int64_t> RandomChunking(int64_t n, std::mt19937_64& rng) {
  std::vector<int64_t> out;
  int64_t left = n;
  while (left > 0) {
    int64_t len = std::min<int64_t>(left, static_cast<int64_t>(rng() % (n / 3 + 2)));
    out.push_back(len);
    left -= len;
  }
  if (out.empty()) out.push_back(0);
  return out;
}

}  // namespace zelk::testing
