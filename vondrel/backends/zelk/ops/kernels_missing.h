// Missing and unwanted values: filling nulls, the null mask and replacement of
// one value by another.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <arrow/result.h>

#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/backends/zelk/support/table_kernel_result.h"
#include "vondrel/values/column_name.h"
#include "vondrel/values/scalar.h"

namespace zelkbe {

// Fills the nulls of every data column with `value`. With no names and one
// dtype every column is first converted to that dtype (and the value cast to
// it); with names, the columns they label are converted to the dtype at the
// same position and the rest are filled with the value as it is. Invalid
// "InternalError: CastColumns: keys.size != dtypes.size" for lists of other
// sizes, "KeyError: no column found: <name>" for a name that labels nothing.
arrow::Result<std::shared_ptr<ZelkTable>> FillNATable(
    const std::shared_ptr<ZelkTable>& table, const std::shared_ptr<vondrel::Scalar>& value,
    const std::vector<std::shared_ptr<vondrel::ColumnName>>& names,
    const std::vector<std::string>& dtypes);

// Every occurrence of `to_replace` in each data column becomes `value` (a null
// `to_replace` fills the nulls). With `regex`, string columns replace every
// match of the pattern inside each value; that needs a string pattern and a
// string value, anything else is refused with NotImplemented.
arrow::Result<std::shared_ptr<ZelkTable>> ReplaceScalar(
    const std::shared_ptr<ZelkTable>& table, const std::shared_ptr<vondrel::Scalar>& to_replace,
    const std::shared_ptr<vondrel::Scalar>& value, bool regex);

TableKernelResult fillna_scalar(const TableHandle& table,
                                const std::shared_ptr<vondrel::Scalar>& value,
                                const std::vector<std::shared_ptr<vondrel::ColumnName>>& names,
                                const std::vector<std::string>& dtypes);
TableKernelResult isnull(const TableHandle& table);
TableKernelResult replace_scalar(const TableHandle& table,
                                 const std::shared_ptr<vondrel::Scalar>& to_replace,
                                 const std::shared_ptr<vondrel::Scalar>& value,
                                 tfrt::Attribute<bool> regex);

}  // namespace zelkbe
