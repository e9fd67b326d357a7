// Drop-duplicates and duplicated: the rows are grouped by their keys
// (row_groups.h) and the keep rule picks the rows. Like the row-selection
// kernels, they take equally long columns, never modify their inputs, and read
// their options by pointer (a null pointer selects the defaults).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <arrow/result.h>
#include <arrow/type_fwd.h>

namespace zelk {

using ChunkedArrayVector = std::vector<std::shared_ptr<arrow::ChunkedArray>>;

struct DropDuplicatesOptions {
  // DropDuplicates: append the int64 input positions of the surviving rows.
  bool append_positions = false;
  // "first", "last" or "none": which row of a group of equal keys survives.
  std::string keep = "first";
  // Use the CPU pool.
  bool parallel = true;
  // Group-by algorithm for the first/last strategy (kept for the callers;
  // the grouping here does not read it).
  int32_t groupby_algo = 0;
};

// The value columns without the rows whose keys repeat an earlier (keep
// "first"), a later ("last") or any other row ("none"), in input order. Null
// keys equal each other. No value columns give an empty result. When no row
// is dropped the value column objects themselves are returned. Refusals
// (Invalid): "DropDuplicates: keys are empty", "DropDuplicates: unsupported
// keep".
arrow::Result<ChunkedArrayVector> DropDuplicates(const ChunkedArrayVector& columns,
                                                 const ChunkedArrayVector& keys,
                                                 const DropDuplicatesOptions* options);

// A boolean column, true for every row the keep rule would drop. `columns`
// give the row count (no columns: an empty result); `row_positions` is not
// needed and may be null.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> Duplicated(
    const ChunkedArrayVector& columns, std::shared_ptr<arrow::ChunkedArray> row_positions,
    const ChunkedArrayVector& keys, const DropDuplicatesOptions* options);

}  // namespace zelk
