// Duplicate rows (drop_duplicates, duplicated) and setting the index, with
// their kernels; they share the group-by's grouping.
#ifndef VONDREL_BACKENDS_ZELK_TABLE_DEDUP_H_
#define VONDREL_BACKENDS_ZELK_TABLE_DEDUP_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <arrow/result.h>

#include "tfrt/kernel.h"
#include "vondrel/backends/zelk/groupby/groupby_aggregate.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/backends/zelk/table_kernel_result.h"

namespace zelkbe {

// Drops the rows that repeat an earlier (keep "first"), a later (keep "last")
// or any other row (keep false) on the subset's columns (all data columns
// when empty).
arrow::Result<std::shared_ptr<ZelkTable>> DropDuplicates(
    const std::shared_ptr<ZelkTable>& table, const ColumnNameList& subset,
    const std::string& keep, bool ignore_index);

// One boolean column: true for the rows DropDuplicates would drop.
arrow::Result<std::shared_ptr<ZelkTable>> Duplicated(const std::shared_ptr<ZelkTable>& table,
                                                     const ColumnNameList& subset,
                                                     const std::string& keep, bool unnamed);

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

TableKernelResult drop_duplicates(const TableHandle& table, const ColumnNameList& subset,
                                  const std::string& keep, tfrt::Attribute<bool> ignore_index,
                                  tfrt::Attribute<bool> keep_org_index_when_no_dup);
TableKernelResult set_index(const TableHandle& table, const ColumnNameList& keys,
                            const TableHandle& arrays, const ColumnNameList& names,
                            tfrt::Attribute<bool> as_axis, tfrt::Attribute<bool> as_new,
                            tfrt::Attribute<bool> drop, tfrt::Attribute<bool> to_append,
                            tfrt::Attribute<bool> verify_integrity);
TableKernelResult duplicated(const TableHandle& table, const ColumnNameList& subset,
                             const std::string& keep);

}  // namespace zelkbe

#endif  // VONDREL_BACKENDS_ZELK_TABLE_DEDUP_H_
