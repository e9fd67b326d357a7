// Assignment into tables: cells selected by a boolean mask or by row keys
// (df.loc[mask, "a"] = 7, df.loc[mask, "a"] = s, df.loc[mask, ["a", "b"]] =
// [1, 2]); columns by label (df["c"] = s, df.assign(c=0)) are in
// assign_columns.h.
//
// Every assignment changes exactly the cells that pandas changes: a null
// mask entry, or a row the mask's labels do not reach, selects nothing and
// keeps its value. A column's type follows pandas' setitem rules: an integer
// column that receives a non-integral float or a missing value becomes
// float64, a categorical accepts only its categories, and a value that pandas
// would keep in an object column of mixed types is refused with
// NotImplemented (Arrow columns hold one type). A column created by a masked
// assignment holds the value on the selected rows and a missing value
// elsewhere, in pandas' type (numbers become float64).
#pragma once

#include <memory>
#include <utility>

#include <arrow/result.h>

#include "llvm/Support/Error.h"
#include "tfrt/kernel.h"
#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/values/column_name.h"

namespace arrow {
class ChunkedArray;
}

namespace zelkbe {

class ZelkTable;

// The k-th value lands on the row of the k-th true entry of `mask` (nulls
// count as false); every other row is null. One chunk; the values' type and
// name. Invalid "ValueError: cannot align with a mask when number of true
// values differ to the length of the given target" when the counts differ.
arrow::Result<std::shared_ptr<Column>> AlignColumnUsingMask(std::shared_ptr<Column> values,
                                                            std::shared_ptr<Column> mask,
                                                            bool parallel);

// The assignment mask of `target`'s rows from a one-column boolean mask table:
// by position with `by_position` (lengths must agree), else aligned to the
// target's row labels. True marks a row that receives a value; the result
// never holds nulls (a null or unreached entry is false).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> AssignmentMask(
    const std::shared_ptr<ZelkTable>& target, const std::shared_ptr<ZelkTable>& mask,
    bool by_position);

// The rows of `target` addressed by the keys in the one data column of `keys`
// (labels; on a default index, positions), as an assignment mask. A key listed
// twice addresses its rows once; a label the index holds several times
// addresses all its rows. KeyError texts of pandas for keys that match nothing.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> KeysToAssignmentMask(
    const std::shared_ptr<ZelkTable>& target, const std::shared_ptr<ZelkTable>& keys);

// pandas' df.loc[rows, name] = value (or s.loc[rows] = value with `is_series`).
arrow::Result<std::shared_ptr<ZelkTable>> LocSetterWithScalar(
    std::shared_ptr<ZelkTable> target, std::shared_ptr<ZelkTable> rows,
    const std::shared_ptr<vondrel::Scalar>& value, std::shared_ptr<vondrel::ColumnName> name,
    bool from_non_indexed_arraylike, bool is_series, bool allow_negative);

// pandas' df.loc[mask, names] = s with a series labelled like the frame: the
// series is aligned to the target's rows; an empty name list means every
// data column.
arrow::Result<std::shared_ptr<ZelkTable>> IfElseAssignmentTable(
    std::shared_ptr<ZelkTable> target, std::shared_ptr<ZelkTable> mask,
    std::shared_ptr<ZelkTable> values,
    const vondrel::VectorOrScalarOf<std::shared_ptr<vondrel::ColumnName>>& names);

// pandas' df.loc[mask, name] = [v0, v1, ...] (one value per selected row, in
// row order) and df.loc[mask, [n0, n1, ...]] = [v0, v1, ...] (one value per
// name, set on every selected row).
arrow::Result<std::shared_ptr<ZelkTable>> MaskAssignmentTable(
    std::shared_ptr<ZelkTable> target, std::shared_ptr<ZelkTable> mask,
    std::shared_ptr<ZelkTable> values,
    const vondrel::VectorOrScalarOf<std::shared_ptr<vondrel::ColumnName>>& names);

// Kernels.
llvm::Expected<std::pair<TableHandle, tsl::Chain>> loc_setter_with_scalar(
    const TableHandle& target, const TableHandle& key,
    const std::shared_ptr<vondrel::Scalar>& value, const std::shared_ptr<vondrel::ColumnName>& name,
    tfrt::Attribute<bool> from_non_indexed_arraylike, tfrt::Attribute<bool> is_series);
llvm::Expected<std::pair<TableHandle, tsl::Chain>> mask_assignment_with_vector(
    const TableHandle& target, const TableHandle& mask, const TableHandle& values,
    const vondrel::VectorOrScalarOf<std::shared_ptr<vondrel::ColumnName>>& names);
llvm::Expected<std::pair<TableHandle, tsl::Chain>> if_else_assignment_with_vector(
    const TableHandle& target, const TableHandle& mask, const TableHandle& values,
    const vondrel::VectorOrScalarOf<std::shared_ptr<vondrel::ColumnName>>& names);

}  // namespace zelkbe
