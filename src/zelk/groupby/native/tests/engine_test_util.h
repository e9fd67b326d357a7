// Helpers of the group-by engine tests: columns from JSON, requests, and
// readers of id and key arrays.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api_aggregate.h>
#include <arrow/json/from_string.h>
#include <gtest/gtest.h>

#include "zelk/groupby/aggregates/tests/kernel_test_util.h"
#include "zelk/groupby/native/engine_internal.h"

namespace zelk::gbtest {

// A chunked array from one JSON list per chunk.
inline std::shared_ptr<arrow::ChunkedArray> Column(const std::shared_ptr<arrow::DataType>& type,
                                                   const std::vector<std::string>& chunks) {
  arrow::ArrayVector arrays;
  for (const auto& json : chunks) arrays.push_back(Arr(Data(type, json)));
  return std::make_shared<arrow::ChunkedArray>(arrays, type);
}

inline arrow::compute::Aggregate Agg(
    const std::string& function, int column,
    std::shared_ptr<arrow::compute::FunctionOptions> options = nullptr) {
  return arrow::compute::Aggregate(function, std::move(options),
                                   arrow::FieldRef(arrow::FieldPath({column})));
}

// The ids of a grouper (int32 or int64) as int64 values.
inline std::vector<int64_t> Ids(const std::shared_ptr<arrow::ArrayData>& ids) {
  std::vector<int64_t> out;
  for (int64_t i = 0; i < ids->length; ++i) {
    out.push_back(ids->type->id() == arrow::Type::INT64 ? ids->GetValues<int64_t>(1)[i]
                                                        : ids->GetValues<int32_t>(1)[i]);
  }
  return out;
}

inline std::string Text(const std::shared_ptr<arrow::ArrayData>& a) {
  return arrow::MakeArray(a)->ToString();
}

// Compares an array with the JSON text of the expected values (NaN equal,
// signed zeros distinct).
inline void ExpectArray(const std::shared_ptr<arrow::DataType>& type, const std::string& json,
                        const std::shared_ptr<arrow::ArrayData>& actual) {
  ASSERT_NE(actual, nullptr);
  // A dense key array carries its used-slot mask as a child: compared apart.
  auto plain = actual->Copy();
  plain->child_data.clear();
  auto arr = arrow::MakeArray(plain);
  auto expected = Arr(Data(type, json));
  ASSERT_TRUE(arr->type()->Equals(*type)) << arr->type()->ToString();
  ASSERT_TRUE(arr->Validate().ok()) << arr->Validate().ToString();
  EXPECT_TRUE(
      expected->Equals(*arr, arrow::EqualOptions().nans_equal(true).signed_zeros_equal(false)))
      << "expected " << expected->ToString() << "\nactual " << arr->ToString();
}

inline GroupByAggregateOptions Opts(bool dropna, bool sort = false, bool threads = true) {
  GroupByAggregateOptions o;
  o.dropna = dropna;
  o.sort = sort;
  o.use_threads = threads;
  return o;
}

}  // namespace zelk::gbtest
