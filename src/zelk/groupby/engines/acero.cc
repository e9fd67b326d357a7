// The group-by on Arrow's grouper and hash-aggregate kernels over spans of a
// fixed size (arrow_kernel.cc), then ordering by key and removal of null-key
// groups.
#include <string>

#include <arrow/api.h>
#include <arrow/compute/exec.h>

#include "zelk/groupby/front/front_internal.h"
#include "zelk/log.h"
#include "zelk/selection/selection.h"
#include "zelk/sort/sort.h"
#include "zelk/utils.h"

namespace zelk {
namespace internal {

using arrow::ChunkedArray;
using arrow::Result;
using arrow::Status;

// Returns the key columns and the aggregate columns with one row per group. Null keys form groups
// of their own in the group-by and are taken out at the end, after sorting, so dropna works on
// groups and not on input rows.
Result<std::pair<Columns, Columns>> GroupByAggregateArrow_(Columns values, Columns keys,
                                                           const Aggregates& aggregates,
                                                           const GroupByAggregateOptions& options) {
  const bool useThreads = options.use_threads;
  if (useThreads) ZELK_LOG(3) << "GroupByAggregateArrow_" << "\n";
  const size_t k = keys.size();
  ARROW_ASSIGN_OR_RAISE(std::vector<arrow::Datum> valueData, AggregateTargets(aggregates, values));
  std::vector<arrow::Datum> keyData;
  for (const auto& key : keys) keyData.emplace_back(key);
  // Spans of a fixed size merged in row order: the same groups, group order
  // and bits at every pool size (NaN keys join the nulls, -0.0 is +0.0).
  arrow::compute::ExecContext ctx(KernelMemoryPool());
  // The exec chunk size serves as the span size in the group-by, so it must be set before the
  // call.
  ctx.set_exec_chunksize(SpanRows(options));
  ARROW_ASSIGN_OR_RAISE(auto grouped, ComputeGroupByAggregate(valueData, keyData, aggregates,
                                                              useThreads, true, &ctx));
  const auto structArray = grouped.make_array();
  const auto& children = structArray->data()->child_data;
  // The indexing below relies on this layout: aggregates first, then the k keys.
  if (children.size() != k + aggregates.size()) {
    return Status::Invalid("GroupByAggregateArrow_: the group-by returned ", children.size(),
                           " columns for ", k, " keys and ", aggregates.size(), " aggregates");
  }
  // Keys move to the front. With one key and two aggregates the children [a0, a1, key0] become
  // [key0, a0, a1], so keys can be addressed as columns 0 to k - 1 from here on.
  Columns result;
  for (size_t i = 0; i < k; ++i) {
    result.push_back(
        std::make_shared<ChunkedArray>(arrow::MakeArray(children[aggregates.size() + i])));
  }
  for (size_t a = 0; a < aggregates.size(); ++a) {
    result.push_back(std::make_shared<ChunkedArray>(arrow::MakeArray(children[a])));
  }
  const int64_t groups = structArray->length();
  if (options.sort && groups > 1) {
    SortOptions sortOptions;
    sortOptions.nullPlacement = 1;
    sortOptions.algorithm = SortOptions::kAuto;
    sortOptions.useOwnSort = useThreads;
    sortOptions.splitByOptions.argSplitOptions.parallel = useThreads;
    sortOptions.splitByOptions.argSplitOptions.histogramOptions.parallel = useThreads;
    // All result columns are reordered by the first k, which keeps each group's aggregates beside
    // its keys.
    const Columns sortKeys(result.begin(), result.begin() + k);
    const std::vector<arrow::compute::SortOrder> orders(k, arrow::compute::SortOrder::Ascending);
    ARROW_ASSIGN_OR_RAISE(result, SortColumns(result, sortKeys, orders, &sortOptions));
  }
  if (options.dropna) {
    DropnaOptions dropnaOptions;
    for (size_t i = 0; i < k; ++i) {
      // Only key columns enter the subset: a null aggregate, such as the minimum of an all-null
      // group, must not remove its group.
      if (result[i]->null_count() > 0) dropnaOptions.subset.push_back(static_cast<int32_t>(i));
    }
    if (!dropnaOptions.subset.empty()) {
      // The threshold equals the subset size, 2 when two keys hold nulls, so a group lacking just
      // one of them goes as well.
      dropnaOptions.thresh = static_cast<int32_t>(dropnaOptions.subset.size());
      dropnaOptions.use_threads = useThreads;
      ARROW_ASSIGN_OR_RAISE(result, Dropna(result, &dropnaOptions));
    }
  }
  // Neither sorting nor dropping changes the column order, so the split is still at k.
  Columns outKeys(result.begin(), result.begin() + k);
  Columns outValues(result.begin() + k, result.end());
  return std::make_pair(std::move(outKeys), std::move(outValues));
}

}  // namespace internal
}  // namespace zelk
