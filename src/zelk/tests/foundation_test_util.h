// Helpers shared by the foundation tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/json/from_string.h>
#include <gtest/gtest.h>

#include "zelk/tests/assign_or_fail.h"

namespace zelk::testing {

inline std::shared_ptr<arrow::Array> A(const std::shared_ptr<arrow::DataType>& type,
                                       const std::string& json) {
  // EXPECT is used because ASSERT cannot return from a function with a value; for malformed JSON,
  // ValueOrDie then ends the process.
  auto r = arrow::json::ArrayFromJSONString(type, json);
  EXPECT_TRUE(r.ok()) << r.status().ToString();
  return r.ValueOrDie();
}

// A chunked array from one JSON text per chunk.
inline std::shared_ptr<arrow::ChunkedArray> C(const std::shared_ptr<arrow::DataType>& type,
                                              const std::vector<std::string>& chunks) {
  arrow::ArrayVector v;
  for (const auto& c : chunks) v.push_back(A(type, c));
  // The type is given explicitly because an empty chunk list could not supply one.
  return std::make_shared<arrow::ChunkedArray>(v, type);
}

// Equals on chunked arrays ignores chunk borders, so tests that care about the layout compare
// these lengths too.
inline std::vector<int64_t> ChunkLengths(const std::shared_ptr<arrow::ChunkedArray>& c) {
  std::vector<int64_t> out;
  for (const auto& ch : c->chunks()) out.push_back(ch->length());
  return out;
}

}  // namespace zelk::testing
