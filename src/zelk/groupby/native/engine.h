// The native group-by engine of the kernel library.
//
// The engine groups rows by one or two key columns and runs the registered
// aggregate kernels (kernel.h) over row slices in parallel on Arrow's CPU
// pool, then merges the slices' key tables and partial states into one
// result. Keys it groups on:
//   - one or two columns of int32, int64, float32 or float64;
//   - one utf8 or fixed_size_binary column (decimals included) when
//     `GroupByAggregateOptions::allow_string` is set.
// Key semantics (every grouper and merge alike):
//   - a null key forms one group when `dropna` is clear (the last group of a
//     single-key result) and drops the row when it is set;
//   - a floating-point NaN key is a missing key like null (one group with the
//     nulls, or dropped), and -0.0 is the key +0.0;
//   - with `sort` the result comes out in ascending key order, nulls last.
// Requests are Arrow hash-aggregate requests: `function` ("hash_sum", ...),
// `options` (only "hash_count", "hash_stddev" and "hash_variance" may carry
// one) and `target`, whose first entry is a field path whose first index is
// the position of the value column in `values`.
//
// Failures: NotImplemented means "this engine does not serve the request"
// (the caller picks another engine); Invalid reports a wrong request.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include <arrow/compute/api_aggregate.h>
#include <arrow/result.h>
#include <arrow/type_fwd.h>

#include "zelk/groupby/options.h"

namespace zelk {
namespace internal {

using GroupByColumns = std::vector<std::shared_ptr<arrow::ChunkedArray>>;
using GroupByArrays = std::vector<std::shared_ptr<arrow::Array>>;

// Whether the engine serves the request: the key count and types, a kernel
// for every (function, value type) pair (utf8 values only with `allow_string`),
// and the options of every request (a variance or standard deviation with
// other than ddof 1 is not served). A request with an options object of the
// wrong class is reported as available: the entries then fail with Invalid,
// as they do for value columns whose length differs from the keys'.
bool IsGroupByZelkAvailable(const GroupByColumns& values, const GroupByColumns& keys,
                            const std::vector<arrow::compute::Aggregate>& aggregates,
                            const GroupByAggregateOptions& options);

// Aggregation: the distinct keys (one array per key column, in key order) and
// one result array per request (in request order); row k of every array
// belongs to group k. With a hint range flagged `dense` for the single int32
// or int64 key column 0 the keys are grouped by direct index into the range
// (every non-null key must lie in it; a key outside gives Invalid).
arrow::Result<std::pair<GroupByArrays, GroupByArrays>> GroupByAggregateZelk_(
    const GroupByColumns& values, const GroupByColumns& keys,
    const std::vector<arrow::compute::Aggregate>& aggregates,
    const GroupByAggregateOptions& options, const GroupByAggregateHint& hint);

// Transformation: per request, the result of the row's group for every input
// row, in row order, as a list of arrays whose concatenation has one value per
// row (one array per row slice). A row whose key is dropped (`dropna`) gets a
// null. The hint's key ranges are not used.
arrow::Result<std::vector<GroupByArrays>> GroupByTransformZelk_(
    const GroupByColumns& values, const GroupByColumns& keys,
    const std::vector<arrow::compute::Aggregate>& aggregates,
    const GroupByAggregateOptions& options, const GroupByAggregateHint& hint);

// A sampled estimate, without grouping, of whether the key columns hold more
// than rows / 500 distinct key combinations. Columns under 100,000 rows give
// false. Deterministic: the same columns always get the same answer.
bool cardinality_estimate(const GroupByColumns& keys);

}  // namespace internal
}  // namespace zelk
