// Helpers of the group-by kernel tests: arrays from JSON, groupers from id
// lists, and the three phases run through the registry.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/json/from_string.h>
#include <arrow/util/thread_pool.h>
#include <gtest/gtest.h>

#include "zelk/groupby/aggregates/kernel.h"
#include "zelk/tests/assign_or_fail.h"
#include "zelk/tests/pool_size.h"

namespace zelk::gbtest {

using internal::ArrayMapping;
using internal::TargetGrouper;

using ::zelk::testing::PoolSize;

// Builds kernel inputs from JSON and id lists and runs the aggregate, merge and finalize phases on
// them. Data and Grouper supply the two halves of an ArrayMapping, Aggregate turns mappings into a
// state, Merge folds states into one, and Finalize makes the result column; OneSlice chains the
// first and the last phase. Kernels come from FindGroupByKernel, as outside the tests. A phase
// that returns an error records a test failure and yields nullptr.
inline std::shared_ptr<arrow::ArrayData> Data(const std::shared_ptr<arrow::DataType>& type,
                                              const std::string& json) {
  auto r = arrow::json::ArrayFromJSONString(type, json);
  EXPECT_TRUE(r.ok()) << r.status().ToString();
  return (*r)->data();
}

inline std::shared_ptr<arrow::Array> Arr(const std::shared_ptr<arrow::ArrayData>& d) {
  return arrow::MakeArray(d);
}

// A grouper over explicit ids (int32 unless `wide`).
inline TargetGrouper Grouper(const std::vector<int64_t>& ids, int64_t num_groups,
                             bool wide = false) {
  TargetGrouper g;
  std::string json = "[";
  bool negative = false;
  for (size_t i = 0; i < ids.size(); ++i) {
    json += (i ? "," : "") + std::to_string(ids[i]);
    // One id below zero, as in {0, -1}, sets the flag for the whole grouper, so it always agrees
    // with the ids.
    negative = negative || ids[i] < 0;
  }
  json += "]";
  g.groupIds = Data(wide ? arrow::int64() : arrow::int32(), json);
  // Taken from the caller, not derived from the ids: ids {0, 1} with 3 groups leave group 2
  // without a row.
  g.numGroups = num_groups;
  g.hasNegativeIds = negative;
  return g;
}

inline std::shared_ptr<internal::GroupByKernel> Kernel(const std::string& name,
                                                       const std::shared_ptr<arrow::DataType>& t) {
  auto k = internal::FindGroupByKernel(name, t);
  EXPECT_NE(k, nullptr) << name << " " << t->ToString();
  return k;
}

inline std::shared_ptr<arrow::ArrayData> Aggregate(
    const std::string& name, const std::vector<ArrayMapping>& mappings,
    const GroupByAggregateOptions& options = {},
    const std::shared_ptr<arrow::compute::FunctionOptions>& fopts = nullptr) {
  // The first mapping's type picks the kernel, so the list must not be empty.
  auto k = Kernel(name, mappings.front().values->type);
  auto r = k->aggregate(mappings, fopts, options);
  EXPECT_TRUE(r.ok()) << r.status().ToString();
  return r.ok() ? *r : nullptr;
}

inline std::shared_ptr<arrow::ArrayData> Merge(const std::string& name,
                                               const std::vector<ArrayMapping>& partials,
                                               int64_t num_groups,
                                               const GroupByAggregateOptions& options = {}) {
  // Looks the kernel up by the type of the partial state, which may differ from the type of the
  // values that were aggregated.
  auto k = Kernel(name, partials.front().values->type);
  auto r = k->merge(partials, num_groups, options);
  EXPECT_TRUE(r.ok()) << r.status().ToString();
  return r.ok() ? *r : nullptr;
}

// The result column of a state: the finalize of the record for the state's
// type, or the state itself.
inline std::shared_ptr<arrow::ArrayData> Finalize(const std::string& name,
                                                  const std::shared_ptr<arrow::ArrayData>& state,
                                                  const GroupByAggregateOptions& options = {}) {
  auto k = Kernel(name, state->type);
  // An empty finalize, as the string kernels register, means that the state already is the result
  // column.
  if (!k->finalize) return state;
  // A finalizer may write into the state's own buffers, so callers should read what they need from
  // the state beforehand.
  auto r = k->finalize(state, options);
  EXPECT_TRUE(r.ok()) << r.status().ToString();
  return r.ok() ? *r : nullptr;
}

// Aggregate one slice and finalize it (the engine's one-slice road).
inline std::shared_ptr<arrow::Array> OneSlice(
    const std::string& name, const std::vector<ArrayMapping>& mappings,
    const GroupByAggregateOptions& options = {},
    const std::shared_ptr<arrow::compute::FunctionOptions>& fopts = nullptr) {
  auto state = Aggregate(name, mappings, options, fopts);
  // Aggregate has already recorded the failure; stopping here keeps Finalize from reading the type
  // of a null state.
  if (state == nullptr) return nullptr;
  auto out = Finalize(name, state, options);
  return out ? arrow::MakeArray(out) : nullptr;
}

inline void ExpectArrayEquals(const std::shared_ptr<arrow::Array>& expected,
                              const std::shared_ptr<arrow::Array>& actual) {
  // ASSERT leaves only this helper, so the calling test continues after a failure.
  ASSERT_NE(actual, nullptr);
  // Validates lengths, offsets and buffers first, so that a malformed result is reported as such
  // before values are compared.
  ASSERT_TRUE(actual->ValidateFull().ok()) << actual->ValidateFull().ToString();
  // NaN matches NaN here, while 0.0 and -0.0 count as different.
  EXPECT_TRUE(
      expected->Equals(*actual, arrow::EqualOptions().nans_equal(true).signed_zeros_equal(false)))
      << "expected " << expected->ToString() << "\nactual " << actual->ToString();
}

}  // namespace zelk::gbtest
