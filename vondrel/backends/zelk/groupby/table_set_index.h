// pandas' set_index and the assignment of a new index, with the kernel
// (reset_index is in table_labels.h).
#pragma once

#include <memory>
#include <vector>

#include <arrow/result.h>

#include "tfrt/kernel.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/backends/zelk/support/table_kernel_result.h"
#include "vondrel/values/column_name.h"

namespace zelkbe {

using ColumnNameList = std::vector<std::shared_ptr<vondrel::ColumnName>>;

// pandas' set_index and the assignment of a new index. With `arrays` its
// data columns become the new levels (under `names` unless that is empty;
// `as_axis`: a table without data columns takes them at any length);
// otherwise the data columns named by `keys` do (`drop` removes them from the
// data). `append` keeps the old levels in front.
arrow::Result<std::shared_ptr<ZelkTable>> SetIndex(const std::shared_ptr<ZelkTable>& table,
                                                   const ColumnNameList& keys, bool as_axis,
                                                   bool drop, bool append, bool verify_integrity,
                                                   const std::shared_ptr<ZelkTable>& arrays,
                                                   const ColumnNameList& names);

TableKernelResult set_index(const TableHandle& table, const ColumnNameList& keys,
                            const TableHandle& arrays, const ColumnNameList& names,
                            tfrt::Attribute<bool> as_axis, tfrt::Attribute<bool> as_new,
                            tfrt::Attribute<bool> drop, tfrt::Attribute<bool> to_append,
                            tfrt::Attribute<bool> verify_integrity);

}  // namespace zelkbe
