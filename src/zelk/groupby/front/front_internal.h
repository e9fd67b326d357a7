// Pieces of the group-by front door (groupby.h) shared by its sources: the
// middleware chain, the engines behind its last link, and helpers.
//
//   entries -> WithConvertingDictionary -> WithIntervalKeysAsBounds
//           -> WithConvertingTimeRelatedType
//           -> WithResolveGroupByAlgorithm -> WithMergingFixedSizeKeys
//           -> last link (input check, target casts, engine dispatch)
//
// Engines: the native engine (engine.h), Arrow's query engine
// (GroupByAggregateArrow_), Arrow's grouper with hash kernels
// (GroupByTransformArrow) and the split engines.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <arrow/compute/api_aggregate.h>
#include <arrow/result.h>
#include <arrow/type_fwd.h>

#include "zelk/groupby/groupby.h"
#include "zelk/groupby/options.h"

namespace zelk {
namespace internal {

using Columns = std::vector<std::shared_ptr<arrow::ChunkedArray>>;
using Aggregates = std::vector<arrow::compute::Aggregate>;

// ---------------------------------------------------------------------------
// Middleware chain
// ---------------------------------------------------------------------------
class GroupByAggregateMiddleware;

// One step: gets the arguments and the next link, returns the result list.
using GroupByStep = std::function<arrow::Result<Columns>(
    Columns values, Columns keys, const Aggregates& aggregates,
    const GroupByAggregateOptions& options, const GroupByAggregateHint& hint, bool transform,
    const GroupByAggregateMiddleware& next)>;

class GroupByAggregateMiddleware {
 public:
  GroupByAggregateMiddleware(GroupByStep step, std::unique_ptr<GroupByAggregateMiddleware> next)
      : step_(std::move(step)), next_(std::move(next)) {}
  virtual ~GroupByAggregateMiddleware() = default;

  virtual arrow::Result<Columns> operator()(Columns values, Columns keys,
                                            const Aggregates& aggregates,
                                            const GroupByAggregateOptions& options,
                                            const GroupByAggregateHint& hint,
                                            bool transform) const {
    return step_(std::move(values), std::move(keys), aggregates, options, hint, transform, *next_);
  }

 private:
  GroupByStep step_;
  std::unique_ptr<GroupByAggregateMiddleware> next_;
};

// The steps before the last link (convert.cc).
arrow::Result<Columns> WithConvertingDictionary(Columns values, Columns keys,
                                                const Aggregates& aggregates,
                                                const GroupByAggregateOptions& options,
                                                const GroupByAggregateHint& hint, bool transform,
                                                const GroupByAggregateMiddleware& next);
// Keys of pandas' intervals as two keys, their bounds (the left one, then
// the right one: pandas groups and orders intervals so), made intervals again
// in the result; a missing interval is missing in both.
arrow::Result<Columns> WithIntervalKeysAsBounds(Columns values, Columns keys,
                                                const Aggregates& aggregates,
                                                const GroupByAggregateOptions& options,
                                                const GroupByAggregateHint& hint, bool transform,
                                                const GroupByAggregateMiddleware& next);
arrow::Result<Columns> WithConvertingTimeRelatedType(Columns values, Columns keys,
                                                     const Aggregates& aggregates,
                                                     const GroupByAggregateOptions& options,
                                                     const GroupByAggregateHint& hint,
                                                     bool transform,
                                                     const GroupByAggregateMiddleware& next);
arrow::Result<Columns> WithMergingFixedSizeKeys(Columns values, Columns keys,
                                                const Aggregates& aggregates,
                                                const GroupByAggregateOptions& options,
                                                const GroupByAggregateHint& hint, bool transform,
                                                const GroupByAggregateMiddleware& next);

// ---------------------------------------------------------------------------
// Checks and helpers of the last link (front_door.cc)
// ---------------------------------------------------------------------------
// Invalid "no key given", "number of length of data array is different from
// that of key length", "Aggregate.target is not FieldPath", "Aggregate.target
// is not a valid index", "Aggregate.target is out of range".
arrow::Status checkInput(const Columns& values, const Columns& keys, const Aggregates& aggregates);

// The value column position of a checked request.
int TargetIndex(const arrow::compute::Aggregate& aggregate);

// Boolean targets of sums and means cast to integers, other targets of any/all
// cast to boolean, and integer targets of sums narrower than 64 bits widened
// (so that no engine wraps a sum in 32 bits). Cast columns are appended to
// the values and the requests redirected to them. Requests are made to mean
// the same on every engine: a variance without options has ddof 1, and on
// the Arrow engines a sum without options has min_count 0 (an all-null group
// sums to 0).
arrow::Result<std::pair<Columns, Aggregates>> CastTargets(const Columns& values,
                                                          const Aggregates& aggregates,
                                                          const GroupByAggregateOptions& options);

// The type of every request's target after CastTargets.
std::vector<std::shared_ptr<arrow::DataType>> CastTargetTypes(const Columns& values,
                                                              const Aggregates& aggregates);

// Wraps every array as a one-chunk column and appends it.
arrow::Status appendArrays(Columns& columns,
                           const std::vector<std::shared_ptr<arrow::Array>>& arrays);

// The native transform as one column per request.
arrow::Result<Columns> GroupByTransformZelk(const Columns& values, const Columns& keys,
                                            const Aggregates& aggregates,
                                            const GroupByAggregateOptions& options,
                                            const GroupByAggregateHint& hint);

// The result type of a request over a value type as Arrow's hash kernel
// resolves it; the value type itself when Arrow has no such kernel.
std::shared_ptr<arrow::DataType> AggregateResultType(const arrow::compute::Aggregate& aggregate,
                                                     const std::shared_ptr<arrow::DataType>& type);

// Options for work that must not start pool tasks: `use_threads` and the
// parallel flags of the split options cleared.
GroupByAggregateOptions SerialOptions(const GroupByAggregateOptions& options);

// ---------------------------------------------------------------------------
// Engines
// ---------------------------------------------------------------------------
// Arrow's query engine: (key columns of the groups, one column per request).
// Sorted by key with `sort`, null-key groups removed with `dropna`.
arrow::Result<std::pair<Columns, Columns>> GroupByAggregateArrow_(
    Columns values, Columns keys, const Aggregates& aggregates,
    const GroupByAggregateOptions& options);

// Transform over Arrow's grouper and hash kernels: one column per request.
arrow::Result<Columns> GroupByTransformArrow(Columns values, Columns keys,
                                             const Aggregates& aggregates,
                                             const GroupByAggregateOptions& options);

// Split engines (SplitAndZelk, SplitAndArrow).
arrow::Result<Columns> GroupByAggregateSplit(const Columns& values, const Columns& keys,
                                             const Aggregates& aggregates,
                                             const GroupByAggregateOptions& options,
                                             const GroupByAggregateHint& hint);
arrow::Result<Columns> GroupByTransformSplit(Columns values, const Columns& keys,
                                             Aggregates aggregates,
                                             const GroupByAggregateOptions& options,
                                             const GroupByAggregateHint& hint);

// The partitioned engine (partitioned.cc): whether it serves the keys and
// the requests over targets of `targetTypes` (after CastTargets), and the
// aggregation (key columns of the groups, then one column per request). Rows
// are partitioned by key hash; with `sort` the groups come out in key order,
// nulls last, and otherwise in an order fixed by the keys alone. The rows go
// through in rounds of `roundRows` rows (0: as many as fit a fixed memory
// budget); the result does not depend on it.
bool IsGroupByPartitionedAvailable(
    const Columns& keys, const Aggregates& aggregates,
    const std::vector<std::shared_ptr<arrow::DataType>>& targetTypes);
arrow::Result<Columns> GroupByAggregatePartitioned(const Columns& values, const Columns& keys,
                                                   const Aggregates& aggregates,
                                                   const GroupByAggregateOptions& options,
                                                   int64_t roundRows = 0);

// Aggregation by direct slots (slots.cc): int32 and int64 key columns
// (dictionary codes with their range in `hint`) and utf8 or binary key
// columns of few values (slots_text.cc; not when `hint` partitions by key
// hash) whose values multiply to few key combinations, and sum, mean, count, variance, standard
// deviation and median requests over int32, int64 and double values (min and
// max over integers), as the native engine computes them. A decline (Declined)
// when the keys or the requests are outside that reach. Groups come out in
// key order (nulls last) with `sort`, else in order of first appearance.
arrow::Result<Columns> GroupByAggregateSlots(const Columns& values, const Columns& keys,
                                             const Aggregates& aggregates,
                                             const GroupByAggregateOptions& options,
                                             const GroupByAggregateHint& hint);

// Per-partition results (one row per group) written back to `length` rows:
// row r of output column c holds column c of the group whose row list (list
// of int64, one list column per partition) names r. A clear bit of
// `validity` makes a row null. Every valid row must be named exactly once.
arrow::Result<Columns> ScatterAggregateResults(std::vector<Columns>& partitionResults,
                                               Columns rowLists,
                                               std::shared_ptr<arrow::Buffer> validity,
                                               int64_t length, bool parallel);

// ---------------------------------------------------------------------------
// Keys for the Arrow engines
// ---------------------------------------------------------------------------
// A float32/float64 key with NaN becomes null there, and -0.0 becomes +0.0,
// so that Arrow's byte-wise grouping agrees with the native engine. Other
// columns, and float columns without either, come back as they are.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> NormalizeFloatKey(
    std::shared_ptr<arrow::ChunkedArray> key, bool parallel);
arrow::Result<Columns> NormalizeFloatKeys(Columns keys, bool parallel);
// Whether the column holds a null, or (float keys) a NaN.
bool HasMissingKey(const arrow::ChunkedArray& key);

// The value columns the aggregates name (each target a field path into
// `values`), in aggregate order, as the Arrow-kernel group-by takes them.
arrow::Result<std::vector<arrow::Datum>> AggregateTargets(const Aggregates& aggregates,
                                                          const Columns& values);

// Rows per span of the Arrow engines (the exec chunk size they give the
// Arrow-kernel group-by): larger inside a split engine's partition.
int64_t SpanRows(const GroupByAggregateOptions& options);

// Per-row group numbers of the Arrow-kernel group-by (groups numbered by
// first appearance, a missing key a group of its own), the rows of every
// group and, when asked for, whether a key of the group is missing (null or
// NaN).
struct KeyRowGroups {
  std::shared_ptr<arrow::Array> ids;  // uint32, one per row, in row order
  int64_t numGroups = 0;
  std::vector<char> missingKey;          // per group, filled with `withMissing`
  std::shared_ptr<arrow::Array> counts;  // int64 rows per group
};
arrow::Result<KeyRowGroups> GroupRowsByKeys(const Columns& keys, bool withMissing,
                                            bool use_threads);

// Whether the calling thread belongs to Arrow's CPU pool (work started from it
// must not wait on pool tasks).
bool OnCpuPool();

}  // namespace internal
}  // namespace zelk
