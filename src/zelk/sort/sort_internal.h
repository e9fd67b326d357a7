// Internal pieces of the kernel library's sort, shared by its sources and
// tests. Not for use outside the sort, range partitioning and split-by.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <arrow/compute/ordering.h>
#include <arrow/result.h>
#include <arrow/status.h>
#include <arrow/type_fwd.h>

#include "zelk/sort/sort.h"

namespace zelk {
namespace internal {

using ArrayList = std::vector<std::shared_ptr<::arrow::Array>>;
using OrderList = std::vector<::arrow::compute::SortOrder>;

// Arrow's sort_indices over a table of the keys (fields by position), with
// the options' null placement for every key. Fewer orders than keys: Invalid
// "orders is less than keys".
::arrow::Result<std::shared_ptr<::arrow::Array>> SortIndicesArrow(const ChunkedArrayList& keys,
                                                                  const OrderList& orders,
                                                                  const SortOptions& options);

// Own parallel permutation paths; each returns one uint64 array per value
// range of the first key, the list in output order. They need a first key
// without nulls. A decline (Declined) means "not for this input".
::arrow::Result<ArrayList> SortIndicesZelkNumeric(const ChunkedArrayList& keys,
                                                  const OrderList& orders,
                                                  const SortOptions& options);
::arrow::Result<ArrayList> SortIndicesZelkString(ChunkedArrayList keys, const OrderList& orders,
                                                 const SortOptions& options);

// Stable serial sort of `n` rows (positions into single-array keys) in place:
// rows tied on every key keep their order in `rows`. Uses the library's typed
// kernels when the key types allow and Arrow's sort otherwise.
// With `first_values` (room for n values of the first key's width), the
// first key's values in the sorted order are written there too when the first
// key is a fixed-width number without nulls or NaNs (then *wrote_first_values
// is true): the values the sort already holds, with no gather.
::arrow::Status SortRows(const ArrayList& keys, const OrderList& orders, const SortOptions& options,
                         uint64_t* rows, int64_t n, uint8_t* first_values = nullptr,
                         bool* wrote_first_values = nullptr);

// Stable serial sort of the rows of single-chunk keys (every key one array of
// the same length): the permutation of 0..n-1 as uint64. Uses the library's
// typed kernels when the key types allow and Arrow's sort otherwise.
// With `sorted_first_key`, it is set to the first key's values in the sorted
// order (an array of its type) where SortRows gives them, else to null.
::arrow::Result<std::shared_ptr<::arrow::Array>> LocalSortIndices(
    const ArrayList& keys, const OrderList& orders, const SortOptions& options,
    std::shared_ptr<::arrow::Array>* sorted_first_key = nullptr);

// Null separation: rows whose first key is null go to the null part, the
// others to the not-null part, each in input order. Appends to the four
// outputs only on success.
::arrow::Status split_into_null_notnull_data(const ChunkedArrayList& values,
                                             const ChunkedArrayList& keys,
                                             ChunkedArrayList& nullValues,
                                             ChunkedArrayList& nullKeys, ChunkedArrayList& values2,
                                             ChunkedArrayList& keys2, bool parallel);

// Column i of `first` followed by column i of `second`, chunk lists end to end.
::arrow::Result<ChunkedArrayList> concat_chunks(const ChunkedArrayList& first,
                                                const ChunkedArrayList& second);

// The key as the sort compares it: dictionary columns as the indices of one
// common dictionary, timestamps and durations as int64, others unchanged.
::arrow::Result<std::shared_ptr<::arrow::ChunkedArray>> decodeArray(
    std::shared_ptr<::arrow::ChunkedArray> key);

// Sort by partitions of the first key (split-by), each sorted on its own.
::arrow::Result<ChunkedArrayList> SortColumnsSplitByFirst(const ChunkedArrayList& columns,
                                                          const ChunkedArrayList& keys,
                                                          const OrderList& orders,
                                                          const SortOptions& options);

// One chunked array of the partitions' arrays, arranged for the orders of the
// first two keys (groupSizes: partitions per first-key range, or empty).
::arrow::Result<std::shared_ptr<::arrow::ChunkedArray>> MergeLocalResults(
    ArrayList arrays, const OrderList& orders, const std::vector<uint64_t>& groupSizes);

}  // namespace internal
}  // namespace zelk
