// The cell-level work shared by the assignment operations: setting values
// into the selected rows of one column, and building a column that a masked
// assignment creates.
#pragma once

#include <cstdint>
#include <memory>

#include <arrow/result.h>

namespace arrow {
class ChunkedArray;
class Scalar;
}  // namespace arrow

namespace zelkbe {
namespace assign_internal {

// What a masked assignment writes: one scalar for every selected row, or a
// column whose row r is the value for row r (read only where selected).
struct AssignedValue {
  std::shared_ptr<arrow::Scalar> scalar;
  std::shared_ptr<arrow::ChunkedArray> array;
};

// Number of true entries (nulls are not counted).
int64_t CountTrue(const std::shared_ptr<arrow::ChunkedArray>& mask);

// The boolean mask with every null replaced by false.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> NullsToFalse(
    std::shared_ptr<arrow::ChunkedArray> mask);

// `target` with `value` in the rows where `mask` (boolean, no nulls, the
// target's length; `true_count` of its entries true) is true, in the type
// pandas gives the column. With no row selected the target itself.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> SetCells(
    std::shared_ptr<arrow::ChunkedArray> target, std::shared_ptr<arrow::ChunkedArray> mask,
    int64_t true_count, const AssignedValue& value);

// A new column of `mask`'s length: the value where the mask is true, null
// elsewhere, in pandas' type for a column created by a masked assignment.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> NewMaskedColumn(
    std::shared_ptr<arrow::ChunkedArray> mask, const AssignedValue& value);

// `target` with values[k] in the k-th row where `mask` (boolean, no nulls,
// `true_count` true entries, as many as `values` has) is true.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> SetCellsInOrder(
    std::shared_ptr<arrow::ChunkedArray> target, std::shared_ptr<arrow::ChunkedArray> mask,
    int64_t true_count, std::shared_ptr<arrow::ChunkedArray> values);

// Row r of the result is values[k] where r is the k-th true row of `mask`
// (boolean, no nulls); other rows are null. values must have exactly as many
// entries as the mask has true values (not checked here).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> SpreadByMask(
    std::shared_ptr<arrow::ChunkedArray> values, std::shared_ptr<arrow::ChunkedArray> mask);

}  // namespace assign_internal
}  // namespace zelkbe
