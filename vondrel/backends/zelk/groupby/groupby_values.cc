// The value columns and the requests of a group-by handed to the grouping
// engines: NaN made null, the function-name map, the moments' float64
// inputs, the standard errors' counts, means from sums and direct medians.
#include "vondrel/backends/zelk/groupby/groupby_values.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/util/bit_util.h>

#include "vondrel/backends/zelk/groupby/groupby_results.h"
#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/backends/zelk/groupby/groupby_internal.h"
#include "vondrel/backends/zelk/table/missing_values.h"
#include "zelk/compute/reductions.h"
#include "zelk/errors.h"
#include "zelk/groupby/groupby.h"
#include "zelk/parallel.h"
#include "zelk/utils.h"

namespace zelkbe {
namespace internal {

using vondrel::GroupByAggPlan;
using zelk::Reduction;

namespace cp = arrow::compute;

// ---------------------------------------------------------------------------
// The function-name map shared by the aggregation and the transformation:
// the catalogue's group-by function of each reduction (compute/reductions.h)
// with its options. "median" and "quantile" are exact: they collect each
// group's values ("hash_list") and interpolate linearly between the order
// statistics.

bool IsExactQuantile(const std::string& name) {
  const zelk::ReductionInfo* r = zelk::FindReduction(name);
  return r != nullptr && r->groupby_request == zelk::GroupByRequest::kLists;
}

cp::Aggregate MapFunction(const std::string& name, int target, bool broadcast) {
  const arrow::FieldRef field(arrow::FieldPath({target}));
  auto make = [&](const std::string& fn, std::shared_ptr<cp::FunctionOptions> options) {
    return cp::Aggregate(fn, std::move(options), field, "");
  };
  const zelk::ReductionInfo* r = zelk::FindReduction(name);
  // Without a group-by form the engines are asked for "hash_<name>" and
  // refuse it in their words.
  if (r == nullptr || r->groupby_function.empty()) return make("hash_" + name, nullptr);
  const std::string fn(r->groupby_function);
  using Request = zelk::GroupByRequest;
  switch (r->groupby_request) {
    case Request::kLists:
      // Broadcast, the lists would be copied to every row of their group: a
      // count holds the place (TransformExactQuantiles fills it in).
      if (broadcast) {
        return make("hash_count", std::make_shared<cp::CountOptions>(cp::CountOptions::ONLY_VALID));
      }
      return make(fn, nullptr);
    case Request::kSum:
      // A group without values sums to 0: the aggregation fills it in
      // afterwards (every engine has the plain sum); a transform asks for it.
      return make(fn, broadcast ? std::make_shared<cp::ScalarAggregateOptions>(true, 0) : nullptr);
    case Request::kNoMinCount:
      return make(fn, std::make_shared<cp::ScalarAggregateOptions>(true, 0));
    case Request::kMoment:
      return make(fn, std::make_shared<cp::SkewOptions>(true, false, 0));
    case Request::kCountAll:
      return make(fn, std::make_shared<cp::CountOptions>(cp::CountOptions::ALL));
    case Request::kSampleSpread:
      return make(fn, std::make_shared<cp::VarianceOptions>(1, true, 0));
    case Request::kPlain:
      break;
  }
  return make(fn, nullptr);
}

namespace {

// The moments (skew, kurt) take booleans as numbers.
bool IsMoment(const std::string& name) {
  const zelk::ReductionInfo* r = zelk::FindReduction(name);
  return r != nullptr && r->moment != 0;
}

}  // namespace

// Booleans enter skew and kurt as float64 (pandas takes the moments of 0 and
// 1), while the column's other functions keep the booleans: such a target
// gets a float64 copy appended to `values`. The answer holds, per target, the
// position of its copy, or -1.
arrow::Result<std::vector<int>> AddMomentInputs(const GroupByAggPlan& plan,
                                                ChunkedArrayVector& values) {
  std::vector<int> inputs(plan.targets.size(), -1);
  const size_t n = std::min(values.size(), plan.targets.size());
  for (size_t t = 0; t < n; ++t) {
    if (plan.targets[t].index < 0 || values[t]->type()->id() != arrow::Type::BOOL) continue;
    const auto& funcs = plan.targets[t].funcs.values;
    if (std::none_of(funcs.begin(), funcs.end(), IsMoment)) continue;
    ARROW_ASSIGN_OR_RAISE(auto cast, cp::Cast(values[t], arrow::float64()));
    inputs[t] = static_cast<int>(values.size());
    values.push_back(cast.chunked_array());
  }
  return inputs;
}

std::vector<cp::Aggregate> MakeAggregates(const GroupByAggPlan& plan, bool broadcast,
                                          const std::vector<int>& momentInputs) {
  std::vector<cp::Aggregate> aggregates;
  for (size_t t = 0; t < plan.targets.size(); ++t) {
    const int moment = t < momentInputs.size() ? momentInputs[t] : -1;
    for (const auto& f : plan.targets[t].funcs.values) {
      const int field = IsMoment(f) && moment >= 0 ? moment : static_cast<int>(t);
      aggregates.push_back(MapFunction(f, field, broadcast));
    }
  }
  // Each "sem" (a standard deviation above) gets its target's count of values
  // after the plan's own aggregates (FinishStandardErrors divides).
  for (size_t t = 0; t < plan.targets.size(); ++t) {
    for (const auto& f : plan.targets[t].funcs.values) {
      if (!zelk::IsReduction(f, Reduction::kSem)) continue;
      aggregates.emplace_back("hash_count",
                              std::make_shared<cp::CountOptions>(cp::CountOptions::ONLY_VALID),
                              arrow::FieldRef(arrow::FieldPath({static_cast<int>(t)})), "");
    }
  }
  return aggregates;
}

// The group-size target (no column) counts the rows of the first key.
arrow::Result<ChunkedArrayVector> makeTargetArrays(const std::shared_ptr<ZelkTable>& table,
                                                   const GroupByAggPlan& plan,
                                                   const ChunkedArrayVector& keys) {
  ChunkedArrayVector arrays;
  for (const auto& t : plan.targets) {
    if (t.index < 0) {
      arrays.push_back(keys.at(0));
      continue;
    }
    ARROW_ASSIGN_OR_RAISE(auto array, table->DataColumns().at(t.index)->ToChunkedArray());
    if (array->type()->id() == arrow::Type::HALF_FLOAT) {
      // Half floats are aggregated as float32 (exact; the engines have no
      // half floats) and their results narrowed back (FinishResultTypes);
      // pandas' quantile has no kernel for them.
      for (const auto& f : t.funcs.values) {
        if (zelk::IsReduction(f, Reduction::kQuantile)) {
          return zelk::TypeError("No matching signature found");
        }
      }
      ARROW_ASSIGN_OR_RAISE(array, zelk::CastChunkedArray(array, arrow::float32()));
    }
    if (array->type()->id() == arrow::Type::NA) {
      // An object column without a value: first, last, nunique and the like
      // see text of missing values (the engines' functions take no null
      // type); the numeric aggregates keep it as it is.
      bool numeric = false;
      // pandas' spread and median of missing values only are NaN (float64).
      bool spread = !t.funcs.values.empty();
      for (const auto& f : t.funcs.values) {
        const zelk::ReductionInfo* r = zelk::FindReduction(f);
        numeric =
            numeric || r == nullptr || r->numeric_only || r->result == zelk::ReductionResult::kSum;
        spread = spread && r != nullptr &&
                 (r->id == zelk::Reduction::kStd || r->id == zelk::Reduction::kVar ||
                  r->id == zelk::Reduction::kMedian || r->id == zelk::Reduction::kSem);
      }
      if (spread) {
        ARROW_ASSIGN_OR_RAISE(array, zelk::MakeChunkedArrayOfNull(array, arrow::float64(), false));
      } else if (!numeric) {
        ARROW_ASSIGN_OR_RAISE(array, zelk::MakeChunkedArrayOfNull(array, arrow::utf8(), false));
      }
    }
    arrays.push_back(array);
  }
  // Columns only counted by "size" keep their NaN values.
  ChunkedArrayVector scanned(arrays.size());
  for (size_t t = 0; t < arrays.size(); ++t) {
    if (plan.targets[t].index < 0) continue;
    bool onlySize = true;
    for (const auto& f : plan.targets[t].funcs.values) {
      onlySize &= zelk::IsReduction(f, Reduction::kSize);
    }
    if (!onlySize) scanned[t] = arrays[t];
  }
  // One scan per distinct column (a column may be the target of several entries).
  std::vector<std::pair<int, std::shared_ptr<arrow::ChunkedArray>>> done;
  for (size_t t = 0; t < arrays.size(); ++t) {
    if (scanned[t] == nullptr || !arrow::is_physical_floating(scanned[t]->type()->id())) continue;
    const int index = plan.targets[t].index;
    auto seen =
        std::find_if(done.begin(), done.end(), [&](const auto& d) { return d.first == index; });
    if (seen == done.end()) {
      ARROW_ASSIGN_OR_RAISE(auto settled, NaNAsNull(arrays[t]));
      seen = done.insert(done.end(), {index, std::move(settled)});
    }
    arrays[t] = seen->second;
  }
  return arrays;
}

std::vector<MeanFromSum> MeansFromSums(const GroupByAggPlan& plan, const ChunkedArrayVector& values,
                                       const zelk::GroupByAggregateOptions& options,
                                       std::vector<cp::Aggregate>& aggregates) {
  std::vector<MeanFromSum> out;
  if (options.sum_mode != zelk::GroupByAggregateOptions::LongDouble) return out;
  struct Entry {
    int32_t index;
    bool mean, sum;
    size_t target;
    size_t position;
  };
  std::vector<Entry> entries;
  size_t position = 0;
  for (size_t t = 0; t < plan.targets.size(); ++t) {
    for (const auto& f : plan.targets[t].funcs.values) {
      entries.push_back({plan.targets[t].index, zelk::IsReduction(f, Reduction::kMean),
                         zelk::IsReduction(f, Reduction::kSum), t, position++});
    }
  }
  auto isDouble = [&](const Entry& e) {
    return e.index >= 0 && e.target < values.size() &&
           values[e.target]->type()->id() == arrow::Type::DOUBLE;
  };
  for (const auto& mean : entries) {
    if (!mean.mean || !isDouble(mean)) continue;
    for (const auto& sum : entries) {
      if (sum.sum && sum.index == mean.index && isDouble(sum)) {
        const std::string count(zelk::GetReduction(Reduction::kCount).name);
        aggregates[mean.position] = MapFunction(count, static_cast<int>(mean.target), false);
        out.push_back({mean.position, sum.position});
        break;
      }
    }
  }
  return out;
}

// The native engine's "hash_approximate_median" is exact: the middle of a
// group's values (the mean of the two middle ones for an even count), nulls
// and NaN skipped, null for a group without values; the values are gathered
// and selected per group inside the engine (by direct slots for few integer
// key combinations), with no lists handed back. Medians of int32, int64,
// float32 and float64 columns are asked for so when the request runs on the
// native engine (Arrow's function of that name is approximate). The answer
// flags the aggregates so changed.
std::vector<bool> UseDirectMedians(const ChunkedArrayVector& values, const ChunkedArrayVector& keys,
                                   std::vector<cp::Aggregate>& aggregates,
                                   const zelk::GroupByAggregateOptions& options) {
  using Algo = zelk::GroupByAggregateOptions::Algo;
  std::vector<bool> direct(aggregates.size(), false);
  if (options.algo == Algo::Arrow || options.algo == Algo::SplitAndArrow) return direct;
  std::vector<cp::Aggregate> tentative = aggregates;
  bool any = false;
  for (size_t a = 0; a < tentative.size(); ++a) {
    if (tentative[a].function != "hash_list") continue;
    const arrow::FieldPath* path =
        tentative[a].target.empty() ? nullptr : tentative[a].target[0].field_path();
    if (path == nullptr || path->indices().size() != 1) continue;
    const int t = path->indices()[0];
    if (t < 0 || static_cast<size_t>(t) >= values.size()) continue;
    const auto id = values[static_cast<size_t>(t)]->type()->id();
    if (id != arrow::Type::INT32 && id != arrow::Type::INT64 && id != arrow::Type::FLOAT &&
        id != arrow::Type::DOUBLE) {
      continue;
    }
    tentative[a].function = "hash_approximate_median";
    direct[a] = true;
    any = true;
  }
  if (!any) return direct;
  // Whether the native engine serves these requests over these keys (an
  // engine other than Auto is taken as named; no cardinality estimate).
  auto probe = options;
  probe.algo = Algo::NoCardinalityEstimate;
  if (zelk::internal::ResolveGroupByAlgorithm(values, keys, tentative, probe) != Algo::Zelk) {
    return std::vector<bool>(aggregates.size(), false);
  }
  aggregates = std::move(tentative);
  return direct;
}

}  // namespace internal
}  // namespace zelkbe
