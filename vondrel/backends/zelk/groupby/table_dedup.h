// Duplicate rows (drop_duplicates, duplicated), with their kernels; they
// share the group-by's grouping (setting the index: table_set_index.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <arrow/result.h>

#include "tfrt/kernel.h"
#include "vondrel/backends/zelk/groupby/groupby_aggregate.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/backends/zelk/support/table_kernel_result.h"

namespace zelkbe {

// Drops the rows that repeat an earlier (keep "first"), a later (keep "last")
// or any other row (keep false) on the subset's columns (all data columns
// when empty).
arrow::Result<std::shared_ptr<ZelkTable>> DropDuplicates(const std::shared_ptr<ZelkTable>& table,
                                                         const ColumnNameList& subset,
                                                         const std::string& keep,
                                                         bool ignore_index);

// One boolean column: true for the rows DropDuplicates would drop.
arrow::Result<std::shared_ptr<ZelkTable>> Duplicated(const std::shared_ptr<ZelkTable>& table,
                                                     const ColumnNameList& subset,
                                                     const std::string& keep, bool unnamed);

TableKernelResult drop_duplicates(const TableHandle& table, const ColumnNameList& subset,
                                  const std::string& keep, tfrt::Attribute<bool> ignore_index,
                                  tfrt::Attribute<bool> keep_org_index_when_no_dup);
TableKernelResult duplicated(const TableHandle& table, const ColumnNameList& subset,
                             const std::string& keep);

}  // namespace zelkbe
