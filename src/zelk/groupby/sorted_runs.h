// Aggregation over a key column whose values arrive in ascending order.
#pragma once

#include <arrow/result.h>

#include "zelk/groupby/front_internal.h"

namespace zelk {
namespace internal {

// When the single key column (an integer, date, time, timestamp or duration
// column without nulls) never descends, every group is one run of rows: each
// run is aggregated in one pass, in row order, with no hash table. The
// requests are those the partitioned engine serves (sum, mean, min, max,
// count over the target types it takes), accumulated as it accumulates them,
// so results are the same bits as its own, at every pool size. The groups
// come out in ascending key order, which is also their order of first
// appearance. NotImplemented when the keys descend somewhere or the request
// is outside this reach.
arrow::Result<Columns> GroupByAggregateSortedRuns(const Columns& values, const Columns& keys,
                                                  const Aggregates& aggregates,
                                                  const GroupByAggregateOptions& options);

}  // namespace internal
}  // namespace zelk
