// Aggregation over key columns whose first column arrives in ascending order.
#pragma once

#include <arrow/result.h>

#include "zelk/groupby/front/front_internal.h"

namespace zelk {
namespace internal {

// When the first key column (an integer, date, time, timestamp or duration
// column without nulls) never descends, and every further key column
// (fixed-width or binary, without nulls, NaN or -0.0) holds one value on each
// run of the first, every group is one run of rows: each run is aggregated
// in one pass, in row order, with no hash table. The
// requests are those the partitioned engine serves (sum, mean, min, max,
// count over the target types it takes), accumulated as it accumulates them,
// so results are the same bits as its own, at every pool size. The groups
// come out in ascending key order, which is also their order of first
// appearance. A decline (Declined) when the first key descends somewhere, a
// further key changes within a run, or the request is outside this reach.
arrow::Result<Columns> GroupByAggregateSortedRuns(const Columns& values, const Columns& keys,
                                                  const Aggregates& aggregates,
                                                  const GroupByAggregateOptions& options);

}  // namespace internal
}  // namespace zelk
