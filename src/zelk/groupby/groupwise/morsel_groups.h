// Group-wise row selection and broadcast on the native engine's grouping.
//
// The rows are cut into the native engine's morsels (SliceOffsets); every
// morsel is grouped on its own and the morsels' key tables are merged, so that
// each row has a morsel-local group id and each local group a global one. The
// operations here work on that grouping directly: no per-row global id array
// is built, and every per-group combination runs in morsel order, so results
// are the same bits at every pool size.
//
// Keys follow the group-by rules of groupby.h (null and NaN keys are one key,
// -0.0 is 0.0). Keys outside a path's reach are declined (zelk::Declined), so that
// callers can take another path.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <arrow/compute/api_aggregate.h>
#include <arrow/result.h>
#include <arrow/type_fwd.h>

#include "zelk/groupby/groupby.h"

namespace zelk {

// The ascending positions of the rows that `keep` keeps: "first" (the first
// row of every group), "last" (the last row) or "none" (the row of every group
// of one row). Null keys form one group. One int64 chunk per morsel of rows;
// `kept` receives the number of rows kept. The keys must be integer-like
// (integers up to 32 bits unsigned and 64 bits signed, booleans, dates, times,
// timestamps, durations) with value ranges whose product stays within twice
// the row count (or 65,536): every key combination then has a slot of a
// direct table, and the first and last row of a slot are a minimum and a
// maximum over the rows. Other keys are declined.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> KeptRowPositions(const GroupByColumnList& keys,
                                                                     const std::string& keep,
                                                                     bool use_threads,
                                                                     int64_t* kept);

// A boolean column without nulls, true for every row that `keep` does not
// keep (the rows KeptRowPositions leaves out).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> DuplicatedRows(const GroupByColumnList& keys,
                                                                   const std::string& keep,
                                                                   bool use_threads);

// A transform of the requests "hash_mean", "hash_sum" and "hash_count" over
// int32, int64 and double value columns: every row gets its group's result
// (null for a row dropped by a null key under `dropna`, and for a group
// without values where the request gives null). Result types are those of
// the aggregation: double means, int64 sums of integers, double sums of
// doubles, int64 counts. Floating-point sums and means are compensated double
// sums, added in row order for integer-like keys of a small combined range
// without nulls under `dropna` (each group's rows are gathered into buckets of
// key slots), and else per morsel of the native grouping, the morsels'
// partial sums added in morsel order: either way the same bits at every pool
// size. Declines other requests, value types or options, and
// keys the native engine does not group (more than two columns, or types
// other than its numeric, string and fixed-width byte types).
arrow::Result<GroupByColumnList> GroupByBroadcastTransform(
    const GroupByColumnList& values, const GroupByColumnList& keys,
    const std::vector<arrow::compute::Aggregate>& aggregates,
    const GroupByAggregateOptions& options);

}  // namespace zelk
