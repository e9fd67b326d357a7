// Helpers of the group-by front-door tests: columns from JSON, requests,
// options, uneven chunking, and comparison of result columns.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <gtest/gtest.h>

#include "zelk/groupby/groupby.h"
#include "zelk/sort/tests/sort_test_util.h"

namespace zelk::fdtest {

using zelk::testing::A;
using zelk::testing::C;
using zelk::testing::PoolSize;
using Columns = std::vector<std::shared_ptr<arrow::ChunkedArray>>;
using Algo = GroupByAggregateOptions::Algo;

inline arrow::compute::Aggregate Agg(
    const std::string& function, int column,
    std::shared_ptr<arrow::compute::FunctionOptions> options = nullptr) {
  return arrow::compute::Aggregate(function, std::move(options),
                                   arrow::FieldRef(arrow::FieldPath({column})), "");
}

// Rows cut into chunks of 1 to `longest` rows (seeded), or one chunk.
inline std::shared_ptr<arrow::ChunkedArray> Cut(const std::shared_ptr<arrow::Array>& a, bool uneven,
                                                uint64_t seed, int64_t longest) {
  if (!uneven) return std::make_shared<arrow::ChunkedArray>(a);
  std::mt19937_64 rng(seed);
  arrow::ArrayVector chunks;
  for (int64_t at = 0; at < a->length();) {
    const int64_t n = std::min<int64_t>(
        a->length() - at, 1 + static_cast<int64_t>(rng() % static_cast<uint64_t>(longest)));
    chunks.push_back(a->Slice(at, n));
    at += n;
  }
  return std::make_shared<arrow::ChunkedArray>(chunks, a->type());
}

inline GroupByAggregateOptions Opts(Algo algo, bool dropna = true, bool sort = true,
                                    bool threads = true) {
  GroupByAggregateOptions o;
  o.algo = algo;
  o.dropna = dropna;
  o.sort = sort;
  o.use_threads = threads;
  return o;
}

// One array of all chunks (an empty array of the type for no chunks).
inline std::shared_ptr<arrow::Array> Flat(const std::shared_ptr<arrow::ChunkedArray>& c) {
  if (c->num_chunks() == 0) return arrow::MakeEmptyArray(c->type()).ValueOrDie();
  return arrow::Concatenate(c->chunks()).ValueOrDie();
}

inline bool SameValues(const arrow::Array& a, const arrow::Array& b) {
  return a.Equals(b, arrow::EqualOptions().nans_equal(true));
}

// The column equals the JSON list of `type` (NaN equal to NaN).
inline void ExpectColumn(const std::shared_ptr<arrow::DataType>& type, const std::string& json,
                         const std::shared_ptr<arrow::ChunkedArray>& actual,
                         const std::string& what = "") {
  ASSERT_NE(actual, nullptr) << what;
  ASSERT_TRUE(actual->type()->Equals(*type))
      << what << ": type " << actual->type()->ToString() << ", expected " << type->ToString();
  ASSERT_TRUE(actual->ValidateFull().ok()) << what << ": " << actual->ValidateFull().ToString();
  auto expected = A(type, json);
  auto flat = Flat(actual);
  EXPECT_TRUE(SameValues(*expected, *flat))
      << what << "\nexpected " << expected->ToString() << "\nactual   " << flat->ToString();
}

// A dictionary column of utf8 values, one chunk per (dictionary, codes) pair,
// both given as JSON.
inline std::shared_ptr<arrow::ChunkedArray> Dict(
    const std::shared_ptr<arrow::DataType>& index,
    const std::vector<std::pair<std::string, std::string>>& chunks) {
  auto type = arrow::dictionary(index, arrow::utf8());
  arrow::ArrayVector arrays;
  for (const auto& [dict, indices] : chunks) {
    arrays.push_back(
        std::make_shared<arrow::DictionaryArray>(type, A(index, indices), A(arrow::utf8(), dict)));
  }
  return std::make_shared<arrow::ChunkedArray>(arrays, type);
}

template <typename T>
T Check(arrow::Result<T> r) {
  EXPECT_TRUE(r.ok()) << r.status().ToString();
  if (!r.ok()) throw std::runtime_error(r.status().ToString());
  return std::move(r).ValueOrDie();
}

}  // namespace zelk::fdtest
