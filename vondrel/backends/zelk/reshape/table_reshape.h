// Reshaping and assembling tables: concatenation along the rows, melt and
// explode, and the kernels of copy and of a categorical's categories.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include <arrow/result.h>

#include "llvm/Support/Error.h"
#include "tfrt/kernel.h"
#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/values/column_name.h"

namespace arrow {
class Array;
class DataType;
}  // namespace arrow

namespace zelkbe {

// The flags of a concatenation along the rows.
struct ConcatOptions {
  // A fresh default index instead of the stacked one.
  bool ignore_index = false;
  // Every table holds one data column; they are stacked without matching.
  bool no_align = false;
  // The empty result of only empty inputs gets an empty range index (else an
  // empty null-typed index column).
  bool empty_range_index = true;
  // An index level whose names differ becomes unnamed also on a multi-level
  // index.
  bool reset_multilevel_index_names = true;
  // Flat and multi-level column labels may be mixed.
  bool allow_mixed_column_levels = true;
};

// pandas' concat of frames along the rows. `options` null: the defaults.
// Tables with neither data columns nor rows take no part. Columns are matched
// by position when every table has the same labels in the same order, else by
// label (a table lacking a label contributes nulls); only data columns are
// matched, never index levels. Every column gets one common type: equal
// categorical dictionaries stay categorical, different ones are decoded;
// integers widen (int8 with uint8 gives int16); timestamps of different units
// take the finer unit.
arrow::Result<std::shared_ptr<ZelkTable>> ConcatTables(
    const std::vector<std::shared_ptr<ZelkTable>>& tables, const ConcatOptions* options);

// pandas' DataFrame.melt (see the kernel "vondrel.melt"). pandas 2 refuses a
// value_name that names a column (ValueError) and names every missing id or
// value label in one KeyError; `older_pandas` keeps the earlier warning and
// per-argument KeyError texts.
arrow::Result<std::shared_ptr<ZelkTable>> Melt(
    std::shared_ptr<ZelkTable> table,
    const vondrel::VectorOrScalarOf<std::shared_ptr<vondrel::ColumnName>>& id_vars,
    const vondrel::VectorOrScalarOf<std::shared_ptr<vondrel::ColumnName>>& value_vars,
    std::shared_ptr<vondrel::ColumnName> var_name, std::shared_ptr<vondrel::ColumnName> value_name,
    bool ignore_index, std::shared_ptr<arrow::DataType> var_type,
    std::shared_ptr<arrow::DataType> value_type, bool older_pandas = false);

// The labels of the melted columns as one Arrow array of their common type.
arrow::Result<std::shared_ptr<arrow::Array>> ToTypedColNames(
    const std::vector<std::shared_ptr<vondrel::Scalar>>& labels);

// pandas' DataFrame.explode over the named list columns: one row per list
// element; an empty or missing list keeps one row holding a null.
arrow::Result<std::shared_ptr<ZelkTable>> ExplodeTable(
    std::shared_ptr<ZelkTable> table,
    const std::vector<std::shared_ptr<vondrel::ColumnName>>& columns, bool ignore_index);

// Kernel "vondrel.concat".
llvm::Expected<std::pair<TableHandle, tsl::Chain>> concat(const std::vector<TableHandle>& tables,
                                                          tfrt::Attribute<bool> ignore_index,
                                                          tfrt::Attribute<bool> no_align);
// Kernel "vondrel.copy": tables are immutable, so the input itself.
llvm::Expected<std::pair<TableHandle, tsl::Chain>> copy(const TableHandle& table, bool deep);
// Kernel "vondrel.cat_categories": the categories of the first (categorical)
// column as a one-column table.
llvm::Expected<std::pair<TableHandle, tsl::Chain>> cat_categories(const TableHandle& table);
// Kernel "vondrel.melt".
llvm::Expected<std::pair<TableHandle, tsl::Chain>> melt(
    const TableHandle& table,
    const vondrel::VectorOrScalarOf<std::shared_ptr<vondrel::ColumnName>>& id_vars,
    const vondrel::VectorOrScalarOf<std::shared_ptr<vondrel::ColumnName>>& value_vars,
    const std::shared_ptr<vondrel::ColumnName>& var_name,
    const std::shared_ptr<vondrel::ColumnName>& value_name, tfrt::Attribute<bool> ignore_index);
// Kernel "vondrel.explode".
llvm::Expected<std::pair<TableHandle, tsl::Chain>> explode(
    const TableHandle& table, const std::vector<std::shared_ptr<vondrel::ColumnName>>& columns,
    tfrt::Attribute<bool> ignore_index);

}  // namespace zelkbe
