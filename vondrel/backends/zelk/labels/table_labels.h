// Dropping and relabelling: pandas' drop by label (columns and rows),
// reset_index, rename and the setters of the axis names (dropna and repeat:
// rows/table_dropna_repeat.h).
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <arrow/result.h>

#include "llvm/Support/Error.h"
#include "tfrt/kernel.h"
#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/values/column_name.h"
#include "vondrel/values/scalar.h"

namespace zelkbe {

class ZelkTable;

// pandas' drop(columns=...): the table without the data columns the names
// select (a one-level name on multi-level columns selects every column under
// it). `level` is -1, or 0 on multi-level columns. Every missing name is
// listed in one "KeyError: [...] not found in axis".
arrow::Result<std::shared_ptr<ZelkTable>> DropColumns(
    std::shared_ptr<ZelkTable> table,
    const vondrel::VectorOrScalarOf<std::shared_ptr<vondrel::ColumnName>>& names, int level);

// pandas' drop(index=...): the rows whose leading index levels equal one of
// the labels, which are the index rows of `labels` (its data is not read).
// String labels on a datetime index are read as timestamps. A label that
// matches no row: "KeyError: some keys are not found in axis".
arrow::Result<std::shared_ptr<ZelkTable>> DropRows(std::shared_ptr<ZelkTable> table,
                                                   std::shared_ptr<ZelkTable> labels);

// pandas' reset_index. With `drop` the index is replaced by a default one;
// otherwise the index levels become the first data columns, named as pandas
// 2 names them ("index", or "level_0" when a column "index" exists, for one
// unnamed level; "level_<i>" for an unnamed level i of several; a named
// level keeps its name) and a name that is already taken is refused unless
// `allow_duplicates`. `older_pandas` keeps the earlier rules: "index" even
// when taken, and only named levels checked.
arrow::Result<std::shared_ptr<ZelkTable>> ResetIndex(std::shared_ptr<ZelkTable> table,
                                                     bool allow_duplicates, bool drop,
                                                     bool is_series, bool older_pandas = false);
arrow::Result<std::shared_ptr<ZelkTable>> ResetIndexNoDrop(std::shared_ptr<ZelkTable> table,
                                                           bool allow_duplicates, bool is_series,
                                                           bool older_pandas = false);

// Kernels.
using LabelKernelResult = llvm::Expected<std::pair<TableHandle, tsl::Chain>>;
using LabelList = std::vector<std::shared_ptr<vondrel::ColumnName>>;

LabelKernelResult drop_rows(const TableHandle& table, const TableHandle& labels);
LabelKernelResult reset_index(const TableHandle& table, tfrt::Attribute<bool> allow_duplicates,
                              tfrt::Attribute<bool> drop, tfrt::Attribute<bool> is_series);
// The data columns renamed in order, one name each; the column-axis names
// become the default single-level ones.
LabelKernelResult rename(const std::shared_ptr<ZelkTable>& table, const LabelList& names);
// Every data column named from[i] renamed to[i]; names are looked up among
// the input's names, so renames do not chain.
LabelKernelResult rename_specified(const std::shared_ptr<ZelkTable>& table, const LabelList& from,
                                   const LabelList& to);
// The index levels renamed in order, one name each.
LabelKernelResult set_index_names(const TableHandle& table, const LabelList& names);
// The column-axis names replaced by `name`.
LabelKernelResult set_column_index_names(const TableHandle& table,
                                         const std::shared_ptr<vondrel::ColumnName>& name);

}  // namespace zelkbe
