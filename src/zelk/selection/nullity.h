// Row-wise nullity over several columns of one length, read from their
// validity bitmaps: the row masks of dropna and the per-row null counts of
// the row-wise reductions.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <arrow/compute/type_fwd.h>
#include <arrow/result.h>
#include <arrow/type_fwd.h>

namespace zelk {

// Per row, over the given columns of one length: "any" (boolean: some column
// is null), "all" (boolean: every column is null), "sum" and "count" (int32:
// number of null columns), "mean" (float64: that number / number of columns).
// Only validity bitmaps are read. A null `ctx` stands for a default context;
// its use-threads flag chooses the parallel path.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> HorizontalNullityAggregator(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns, const std::string& func,
    arrow::compute::ExecContext* ctx);

// Chunk level, over arrays covering the same rows (offsets may differ): the
// int32 AND (flag false) or OR (flag true) of the validity bits per row, and
// the int32 number of null arrays per row. No nulls in the results; an empty
// vector gives an empty int32 array. An array without a validity bitmap counts
// as all null when its null count equals its length, else as all valid.
arrow::Result<std::shared_ptr<arrow::Array>> compute_chunk_row_wise_logical_op(
    const std::vector<std::shared_ptr<arrow::Array>>& arrays, bool flag);
arrow::Result<std::shared_ptr<arrow::Array>> compute_chunk_row_wise_null_count(
    const std::vector<std::shared_ptr<arrow::Array>>& arrays);

}  // namespace zelk
