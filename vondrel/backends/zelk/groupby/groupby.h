// Group-by operations of backend tables: aggregation, transformation and the
// group-wise head, tail, rank, shift and correlation; duplicate detection and
// setting the index, which share the group-by's grouping.
//
// Result labels come from the value model's group-by plan
// (vondrel::MakeGroupByAggPlan): the order of the result columns, repeated
// and multi-level output names, and which keys become columns.
#ifndef VONDREL_BACKENDS_ZELK_GROUPBY_H_
#define VONDREL_BACKENDS_ZELK_GROUPBY_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <arrow/result.h>

#include "tfrt/kernel.h"
#include "vondrel/backends/zelk/kernel_support.h"
#include "vondrel/backends/zelk/accessors/kernels_string.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/lib/metadata/column_name.h"
#include "vondrel/lib/metadata/groupby.h"
#include "vondrel/lib/metadata/status.h"
#include "zelk/groupby/options.h"

namespace zelkbe {

using ColumnNameList = std::vector<std::shared_ptr<vondrel::ColumnName>>;
using FuncSpecList = std::vector<vondrel::VectorOrScalarOf<std::string>>;
using ColumnSelection = vondrel::VectorOrScalarOf<std::shared_ptr<vondrel::ColumnName>>;

// The kernel library's group-by options with the backend option
// "groupby.algo" applied when it is set.
zelk::GroupByAggregateOptions MakeGroupByAggregateOptions(bool dropna, bool sort);

template <typename T>
arrow::Result<T> ConvertToArrowResult(const vondrel::Result<T>& result);

// pandas' DataFrameGroupBy.agg and the named reductions of a group-by.
arrow::Result<std::shared_ptr<ZelkTable>> GroupByAggregate(
    const std::shared_ptr<ZelkTable>& table, const ColumnNameList& keys,
    const FuncSpecList& funcs, const ColumnNameList& columns, const ColumnNameList& relabels,
    const ColumnSelection* selection, bool as_index, bool dropna, bool sort, bool numeric_only,
    bool empty_range_index);

// pandas' DataFrameGroupBy.transform with the name of a reduction: every row
// receives its group's aggregate; the input's rows and index are kept.
arrow::Result<std::shared_ptr<ZelkTable>> GroupByTransform(
    const std::shared_ptr<ZelkTable>& table, const ColumnNameList& keys,
    const FuncSpecList& funcs, const ColumnNameList& columns, const ColumnNameList& relabels,
    const ColumnSelection* selection, bool dropna, bool numeric_only);

// The first (is_head) or last n rows of every group, in input order.
arrow::Result<std::shared_ptr<ZelkTable>> GroupByHeadOrTailTable(
    const std::shared_ptr<ZelkTable>& table, const ColumnNameList& keys,
    const ColumnSelection* selection, int64_t n, bool dropna, bool is_head);
// pandas' sort_values(by, ascending, na_position) then groupby(keys,
// dropna).head(n) in one step: the rows of the sorted table that are among
// the first n of their group, in sorted order, with their row labels.
arrow::Result<std::shared_ptr<ZelkTable>> GroupBySortedHead(
    const std::shared_ptr<ZelkTable>& table, const ColumnNameList& by,
    const std::vector<bool>& ascending, bool na_pos, const ColumnNameList& keys,
    const ColumnSelection* selection, int64_t n, bool dropna);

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

arrow::Result<std::shared_ptr<ZelkTable>> GroupByRank(const std::shared_ptr<ZelkTable>& table,
                                                      const ColumnNameList& keys,
                                                      const ColumnSelection* selection,
                                                      const std::string& method,
                                                      const std::string& na_option,
                                                      bool ascending, bool dropna);
arrow::Result<std::shared_ptr<ZelkTable>> GroupByShift(const std::shared_ptr<ZelkTable>& table,
                                                       const ColumnNameList& keys,
                                                       const ColumnSelection* selection,
                                                       int64_t periods, bool dropna);
// The correlation per group of the one target column with the other table's
// one data column; rows are paired by index label, as pandas aligns them.
arrow::Result<std::shared_ptr<ZelkTable>> GroupByCorrwith(
    const std::shared_ptr<ZelkTable>& table, const ColumnNameList& keys,
    const ColumnSelection* selection, const std::shared_ptr<ZelkTable>& other, bool as_index,
    bool dropna, bool sort);

// Every data column aggregated over a sliding window of rows by the one
// function name.
arrow::Result<std::shared_ptr<ZelkTable>> RollingAggregate(std::shared_ptr<ZelkTable> table,
                                                           int64_t window, int64_t min_periods,
                                                           std::vector<std::string> funcs);

TableKernelResult groupby_agg(const TableHandle& table, const ColumnNameList& keys,
                              const FuncSpecList& funcs, const ColumnNameList& columns,
                              const ColumnNameList& relabels, tfrt::Attribute<bool> as_index,
                              tfrt::Attribute<bool> dropna, tfrt::Attribute<bool> sort);
TableKernelResult groupby_select_agg(const TableHandle& table, const ColumnNameList& keys,
                                     const FuncSpecList& funcs, const ColumnNameList& columns,
                                     const ColumnNameList& relabels,
                                     const ColumnSelection& selection,
                                     tfrt::Attribute<bool> as_index, tfrt::Attribute<bool> dropna,
                                     tfrt::Attribute<bool> sort);
TableKernelResult groupby_transform(const TableHandle& table, const ColumnNameList& keys,
                                    const FuncSpecList& funcs, const ColumnNameList& columns,
                                    const ColumnNameList& relabels);
TableKernelResult groupby_select_transform(const TableHandle& table, const ColumnNameList& keys,
                                           const FuncSpecList& funcs,
                                           const ColumnNameList& columns,
                                           const ColumnNameList& relabels,
                                           const ColumnSelection& selection);
TableKernelResult groupby_head(const TableHandle& table, const ColumnNameList& keys,
                               const ColumnSelection& selection, int64_t n,
                               tfrt::Attribute<bool> dropna, tfrt::Attribute<bool> with_selector);
TableKernelResult groupby_sorted_head(const TableHandle& table, const ColumnNameList& sort_keys,
                                      const std::vector<bool>& orders,
                                      const ColumnNameList& keys,
                                      const ColumnSelection& selection, int64_t n,
                                      tfrt::Attribute<bool> dropna, tfrt::Attribute<bool> na_pos,
                                      tfrt::Attribute<bool> with_selector);
TableKernelResult groupby_tail(const TableHandle& table, const ColumnNameList& keys,
                               const ColumnSelection& selection, int64_t n,
                               tfrt::Attribute<bool> dropna, tfrt::Attribute<bool> with_selector);
TableKernelResult groupby_rank(const TableHandle& table, const ColumnNameList& keys,
                               const std::string& method, const std::string& na_option,
                               tfrt::Attribute<bool> ascending, tfrt::Attribute<bool> dropna);
TableKernelResult groupby_select_rank(const TableHandle& table, const ColumnNameList& keys,
                                      const ColumnSelection& selection, const std::string& method,
                                      const std::string& na_option,
                                      tfrt::Attribute<bool> ascending,
                                      tfrt::Attribute<bool> dropna);
TableKernelResult groupby_shift(const TableHandle& table, const ColumnNameList& keys,
                                const ColumnSelection& selection, int64_t periods,
                                tfrt::Attribute<bool> dropna,
                                tfrt::Attribute<bool> with_selector);
TableKernelResult groupby_corrwith(const TableHandle& table, const ColumnNameList& keys,
                                   const ColumnSelection& selection, const TableHandle& other,
                                   tfrt::Attribute<bool> as_index, tfrt::Attribute<bool> dropna,
                                   tfrt::Attribute<bool> sort,
                                   tfrt::Attribute<bool> with_selector);
TableKernelResult rolling_aggregate(const TableHandle& table, int64_t window,
                                    int64_t min_periods,
                                    const vondrel::VectorOrScalarOf<std::string>& funcs);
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

#endif  // VONDREL_BACKENDS_ZELK_GROUPBY_H_
