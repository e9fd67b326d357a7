// Sorting, range partitioning, split-by and scatter of the kernel library.
//
// Permutations are uint64 row positions counted from 0 over all rows of the
// keys across their chunks. Every sort is stable: rows equal in every key keep
// their input order, and the result does not depend on the pool size or on
// the path taken. Nulls and, in floating-point keys, NaNs are placed by the
// null placement (nulls before NaNs at the start, NaNs before nulls at the
// end), in both orders; -0.0 and +0.0 are equal.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <arrow/compute/ordering.h>
#include <arrow/result.h>
#include <arrow/type_fwd.h>

#include "zelk/sort/sort_options.h"

namespace zelk {

using ChunkedArrayList = std::vector<std::shared_ptr<::arrow::ChunkedArray>>;
using RangeBounds =
    std::vector<std::pair<std::shared_ptr<::arrow::Scalar>, std::shared_ptr<::arrow::Scalar>>>;

// ---------------------------------------------------------------------------
// Sorting
// ---------------------------------------------------------------------------

// `values` reordered by `keys` (one order per key, the first key first, later
// keys breaking ties). Keys of fewer than 2 rows return the values unchanged.
// No key gives Invalid; fewer orders than keys give Invalid "orders is less
// than keys". `options` null selects the defaults.
::arrow::Result<ChunkedArrayList> SortColumns(
    const ChunkedArrayList& values, const ChunkedArrayList& keys,
    const std::vector<::arrow::compute::SortOrder>& orders, const SortOptions* options);

namespace internal {

// The sort without the split of null first-key rows; with
// `options.outputIndices` the permutation is appended as one more column
// (also for inputs under 2 rows).
::arrow::Result<ChunkedArrayList> SortColumnsImpl(
    const ChunkedArrayList& values, const ChunkedArrayList& keys,
    const std::vector<::arrow::compute::SortOrder>& orders, const SortOptions* options);

// The permutation that sorts `keys`, as one uint64 array (empty for no rows).
::arrow::Result<std::shared_ptr<::arrow::Array>> SortIndices(
    const ChunkedArrayList& keys, const std::vector<::arrow::compute::SortOrder>& orders,
    const SortOptions* options);
::arrow::Result<std::shared_ptr<::arrow::Array>> SortIndices(std::shared_ptr<::arrow::Array> array,
                                                             ::arrow::compute::SortOrder order,
                                                             const SortOptions* options);

}  // namespace internal

// ---------------------------------------------------------------------------
// Range partitioning
// ---------------------------------------------------------------------------

// Cuts `array` into at most `num` value ranges of about equal row count, in
// ascending value order. Each result entry is a large_list<uint64> array with
// one list per chunk of `array`: the chunk-local positions (ascending) of the
// chunk's rows in that range. Every row is in exactly one range and equal
// values share one; nulls and NaNs are in the last range. For numeric and
// dictionary keys `rangesOut` (may be null, must be empty) receives one
// (low, high) pair per range. Numeric (uint32, int32, uint64, int64, float,
// double), string (no nulls) and int32-indexed dictionary keys are accepted.
::arrow::Result<std::vector<std::shared_ptr<::arrow::Array>>> ArgSplit(
    std::shared_ptr<::arrow::ChunkedArray> array, int num, const ArgSplitOptions* options,
    RangeBounds* rangesOut);

namespace internal {
// Whether ArgSplit accepts the column (decided by type and null count only).
bool IsSplittableArray(std::shared_ptr<::arrow::ChunkedArray> array);
// Positions of the splittable columns, ascending.
std::vector<uint64_t> FindSplittableArrays(const ChunkedArrayList& arrays);
}  // namespace internal

// ---------------------------------------------------------------------------
// Split-by
// ---------------------------------------------------------------------------

// Splits the rows of `arrays` (one common length) into at most `num`
// partitions by value ranges of the key at keyPositions[0] (optionally split
// again by keyPositions[1], see SplitByOptions). Partitions come in ascending
// key order; each holds one chunked array per carried column, in input order.
// The bool is true when the first key was found non-decreasing and cut into
// runs of consecutive rows. `rangesOut` (may be null, must be empty) receives
// the first-key range bounds; `partitionCounts` (may be null) receives, when
// the second key was used, the number of partitions of every first-key range.
::arrow::Result<std::pair<bool, std::vector<ChunkedArrayList>>> SplitBy(
    const std::vector<int64_t>& keyPositions, const ChunkedArrayList& arrays, int num,
    const SplitByOptions* options, RangeBounds* rangesOut, std::vector<uint64_t>* partitionCounts);
// The same, carrying only the first `numArrays` columns.
::arrow::Result<std::pair<bool, std::vector<ChunkedArrayList>>> SplitBy(
    const std::vector<int64_t>& keyPositions, const ChunkedArrayList& arrays, int num,
    int numArrays, const SplitByOptions* options, RangeBounds* rangesOut,
    std::vector<uint64_t>* partitionCounts);

// ---------------------------------------------------------------------------
// Scatter
// ---------------------------------------------------------------------------

// A column of `length` rows (one chunk) where row indices[i] holds values[i]
// and every other row is null. Positions at or beyond `length` are dropped.
// Lengths that differ give Invalid; non-int64 positions NotImplemented;
// repeated, negative or null positions IndexError.
::arrow::Result<std::shared_ptr<::arrow::ChunkedArray>> Scatter(
    std::shared_ptr<::arrow::ChunkedArray> values, std::shared_ptr<::arrow::ChunkedArray> indices,
    int64_t length);

}  // namespace zelk
