// Group-wise rank, shift, correlation and the sorted head of backend tables,
// with their kernels.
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

// pandas' sort_values(by, ascending, na_position) then groupby(keys,
// dropna).head(n) in one step: the rows of the sorted table that are among
// the first n of their group, in sorted order, with their row labels.
arrow::Result<std::shared_ptr<ZelkTable>> GroupBySortedHead(const std::shared_ptr<ZelkTable>& table,
                                                            const ColumnNameList& by,
                                                            const std::vector<bool>& ascending,
                                                            bool na_pos, const ColumnNameList& keys,
                                                            const ColumnSelection* selection,
                                                            int64_t n, bool dropna);

// Rank numbers the rows inside each group, so in pandas' terms it answers one value per input row,
// not one per group. With the method "average" a group holding 3, 1, 3 ranks as 2.5, 1, 2.5; with
// "min" it ranks as 2, 1, 2. method and na_option are adjacent strings, and ascending and dropna
// adjacent bools, so swapped arguments still compile.
arrow::Result<std::shared_ptr<ZelkTable>> GroupByRank(const std::shared_ptr<ZelkTable>& table,
                                                      const ColumnNameList& keys,
                                                      const ColumnSelection* selection,
                                                      const std::string& method,
                                                      const std::string& na_option, bool ascending,
                                                      bool dropna);
// The sign of periods gives the direction, as in pandas: for a group holding 1, 2, 3, a shift of 1
// gives missing, 1, 2 and a shift of -1 gives 2, 3, missing. Values do not cross from one group
// into the next.
arrow::Result<std::shared_ptr<ZelkTable>> GroupByShift(const std::shared_ptr<ZelkTable>& table,
                                                       const ColumnNameList& keys,
                                                       const ColumnSelection* selection,
                                                       int64_t periods, bool dropna);

// The correlation per group of the one target column with the other table's
// one data column; rows are paired by index label, as pandas aligns them.
arrow::Result<std::shared_ptr<ZelkTable>> GroupByCorrwith(const std::shared_ptr<ZelkTable>& table,
                                                          const ColumnNameList& keys,
                                                          const ColumnSelection* selection,
                                                          const std::shared_ptr<ZelkTable>& other,
                                                          bool as_index, bool dropna, bool sort);

// The two flags come here as dropna, then na_pos, while GroupBySortedHead takes na_pos before the
// keys and dropna last. Both are bools, so passing them on by position would compile and swap
// their meanings. The selection is a reference and cannot be null, hence the separate
// with_selector flag.
TableKernelResult groupby_sorted_head(const TableHandle& table, const ColumnNameList& sort_keys,
                                      const std::vector<bool>& orders, const ColumnNameList& keys,
                                      const ColumnSelection& selection, int64_t n,
                                      tfrt::Attribute<bool> dropna, tfrt::Attribute<bool> na_pos,
                                      tfrt::Attribute<bool> with_selector);
// This form takes no selection; groupby_select_rank is its counterpart with one.
TableKernelResult groupby_rank(const TableHandle& table, const ColumnNameList& keys,
                               const std::string& method, const std::string& na_option,
                               tfrt::Attribute<bool> ascending, tfrt::Attribute<bool> dropna);
// Having a selection is settled by the choice of this kernel, so unlike the shift and the sorted
// head it needs no with_selector.
TableKernelResult groupby_select_rank(const TableHandle& table, const ColumnNameList& keys,
                                      const ColumnSelection& selection, const std::string& method,
                                      const std::string& na_option, tfrt::Attribute<bool> ascending,
                                      tfrt::Attribute<bool> dropna);
// periods is an ordinary argument, known only when the kernel runs, while the two flags are
// attributes fixed in the compiled program.
TableKernelResult groupby_shift(const TableHandle& table, const ColumnNameList& keys,
                                const ColumnSelection& selection, int64_t periods,
                                tfrt::Attribute<bool> dropna, tfrt::Attribute<bool> with_selector);
// The first three flags keep GroupByCorrwith's order, with with_selector added at the end.
TableKernelResult groupby_corrwith(const TableHandle& table, const ColumnNameList& keys,
                                   const ColumnSelection& selection, const TableHandle& other,
                                   tfrt::Attribute<bool> as_index, tfrt::Attribute<bool> dropna,
                                   tfrt::Attribute<bool> sort, tfrt::Attribute<bool> with_selector);

}  // namespace zelkbe
