// pandas' get_dummies on a table: one-hot columns for the chosen columns.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include <arrow/result.h>

#include "llvm/Support/Error.h"
#include "tfrt/kernel.h"
#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/values/column_name.h"

namespace arrow {
class DataType;
}

namespace zelkbe {

// The unencoded data columns in table order, then the dummy columns of every
// encoded column: one per distinct non-null value, ascending (a categorical's
// categories in their order), named prefix + separator + the value's text, 1
// where the row holds the value and 0 elsewhere (a null row is 0 everywhere).
// `columns` a null label: every text, categorical or object-like column (as
// pandas chooses); else a list of labels. `prefix` a null label: each
// column's own name; one label for all; or one label per encoded column.
arrow::Result<std::shared_ptr<ZelkTable>> GetDummies(
    std::shared_ptr<ZelkTable> table,
    const vondrel::VectorOrScalarOf<std::shared_ptr<vondrel::ColumnName>>& columns,
    const vondrel::VectorOrScalarOf<std::shared_ptr<vondrel::ColumnName>>& prefix,
    const std::string& separator, std::shared_ptr<arrow::DataType> dtype, bool drop_first);

// Kernel "vondrel.get_dummies".
llvm::Expected<std::pair<TableHandle, tsl::Chain>> get_dummies(
    const TableHandle& table,
    const vondrel::VectorOrScalarOf<std::shared_ptr<vondrel::ColumnName>>& columns,
    const vondrel::VectorOrScalarOf<std::shared_ptr<vondrel::ColumnName>>& prefixes,
    const std::string& prefix_sep, const std::string& dtype, tfrt::Attribute<bool> drop_first);

}  // namespace zelkbe
