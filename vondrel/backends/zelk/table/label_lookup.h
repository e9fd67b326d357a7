// Column lookup by label, label texts, label padding, arrays from scalars and
// the column-index table (a table whose rows are the column labels).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <arrow/result.h>
#include <arrow/type_fwd.h>

#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/values/column_name.h"

namespace zelkbe {

class ZelkTable;

// The text of the first level of the one data column that `name` selects
// (prefix match), which must be a string. Invalid "KeyError: table has no such
// column", "ValueError: multiple columns were selected", or "TypeError: column
// name is not a string: <name>" when that level is not a string.
arrow::Result<std::string> ResolveColumnName(std::shared_ptr<ZelkTable> table,
                                             std::shared_ptr<vondrel::ColumnName> name);
// The one data column that `name` selects (prefix match), itself. Invalid
// "KeyError: table has no such column <name>" or "ValueError: multiple columns
// were selected".
arrow::Result<std::shared_ptr<Column>> ResolveColumn(std::shared_ptr<ZelkTable> table,
                                                     std::shared_ptr<vondrel::ColumnName> name);
// The names' texts joined by `separator`.
std::string JoinColumnNames(const std::vector<std::shared_ptr<vondrel::ColumnName>>& names,
                            const std::string& separator);
// `name` padded with `fill` to the level count of the first column's name
// (never shortened). NotImplemented "Existing column name is single-level, but
// given name is multi-level: <name>" when the existing names are single-level.
arrow::Result<std::shared_ptr<vondrel::ColumnName>> AlignColumnName(
    const ColumnVector& columns, std::shared_ptr<vondrel::ColumnName> name,
    std::shared_ptr<vondrel::Scalar> fill);
// One chunk holding the scalars in order, in the first scalar's type when all
// share its type id, else in the common type of zelk::ReduceDataTypes (nulls
// of Arrow's null type alone: an array of that type). No scalars: an empty
// array of `type`.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MakeArrayFromScalarVector(
    const std::vector<std::shared_ptr<arrow::Scalar>>& scalars,
    std::shared_ptr<arrow::DataType> type);
// A table with one row per column: its data column holds the positions 0..n-1
// (int64), its index columns the label levels (one per level of `names`, named
// by that level; a shorter label gives null). NotImplemented "column name
// element is not a scalar" for a tuple element at a used level.
arrow::Result<std::shared_ptr<ZelkTable>> MakeColumnIndexTable(
    const ColumnVector& columns, const std::shared_ptr<vondrel::ColumnName>& names);
// The same for a table's data columns and column-axis names.
arrow::Result<std::shared_ptr<ZelkTable>> MakeColumnIndexTable(std::shared_ptr<ZelkTable> table);

}  // namespace zelkbe
