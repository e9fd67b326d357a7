// The value columns and the requests of a group-by handed to the grouping
// engines, a step of the aggregation and the transformation.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <arrow/compute/api_aggregate.h>
#include <arrow/result.h>

#include "vondrel/backends/zelk/groupby/groupby_aggregate.h"
#include "vondrel/plans/groupby_plan.h"
#include "zelk/groupby/options.h"

namespace zelkbe {

namespace internal {

// Whether a function is "median" or "quantile" (exact, from the lists of
// the groups' values), and the engines' request of a function over field
// `target` (`broadcast`: of a transform).
bool IsExactQuantile(const std::string& name);
arrow::compute::Aggregate MapFunction(const std::string& name, int target, bool broadcast);

// The value column of every target, NaN made null where pandas skips it.
arrow::Result<ChunkedArrayVector> makeTargetArrays(const std::shared_ptr<ZelkTable>& table,
                                                   const vondrel::GroupByAggPlan& plan,
                                                   const ChunkedArrayVector& keys);

// The float64 copies of boolean targets of skew and kurt, appended to
// `values`: per target, the position of its copy, or -1.
arrow::Result<std::vector<int>> AddMomentInputs(const vondrel::GroupByAggPlan& plan,
                                                ChunkedArrayVector& values);

// The engines' requests of a plan, then a count for every "sem".
std::vector<arrow::compute::Aggregate> MakeAggregates(const vondrel::GroupByAggPlan& plan,
                                                      bool broadcast,
                                                      const std::vector<int>& momentInputs = {});

// A mean of float64 values whose sum is asked for too. The engine adds a
// group's values for both in the same order with the same rounding, so the
// mean is that sum over the count of the values: the values are summed once
// and the mean's entry counts them instead. (The mean's own sum starts from
// -0.0 and keeps the sign of a group of negative zeros; the sum, as pandas'
// mean, gives +0.0 there.) Positions are those of the aggregate list.
struct MeanFromSum {
  size_t mean;
  size_t sum;
};

// The means so derived, their requests replaced by counts.
std::vector<MeanFromSum> MeansFromSums(const vondrel::GroupByAggPlan& plan,
                                       const ChunkedArrayVector& values,
                                       const zelk::GroupByAggregateOptions& options,
                                       std::vector<arrow::compute::Aggregate>& aggregates);

// The medians asked of the native engine directly, flagged by aggregate
// position.
std::vector<bool> UseDirectMedians(const ChunkedArrayVector& values, const ChunkedArrayVector& keys,
                                   std::vector<arrow::compute::Aggregate>& aggregates,
                                   const zelk::GroupByAggregateOptions& options);

}  // namespace internal

}  // namespace zelkbe
