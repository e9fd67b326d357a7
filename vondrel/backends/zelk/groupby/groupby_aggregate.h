// Group-by operations of backend tables: aggregation, transformation and the
// group-wise head and tail, with their kernels. The group-wise rank, shift,
// correlation and sorted head are in groupby_kernels.h, duplicate detection
// (which shares the grouping) in table_dedup.h, rolling windows in
// rolling_window.h, setting the index in table_set_index.h.
//
// Result labels come from the value model's group-by plan
// (vondrel::MakeGroupByAggPlan): the order of the result columns, repeated
// and multi-level output names, and which keys become columns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <arrow/result.h>

#include "tfrt/kernel.h"
#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/backends/zelk/support/table_kernel_result.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/values/column_name.h"
#include "vondrel/plans/groupby_plan.h"
#include "vondrel/values/status.h"
#include "zelk/groupby/options.h"

namespace zelkbe {

using ColumnNameList = std::vector<std::shared_ptr<vondrel::ColumnName>>;
using FuncSpecList = std::vector<vondrel::VectorOrScalarOf<std::string>>;
using ColumnSelection = vondrel::VectorOrScalarOf<std::shared_ptr<vondrel::ColumnName>>;

// The kernel library's group-by options with the backend option
// "groupby.algo" applied when it is set.
zelk::GroupByAggregateOptions MakeGroupByAggregateOptions(bool dropna, bool sort);

// zelk::GroupByAggregate under `options`. An engine asked for by name (the
// backend option "groupby.algo") that declines the input gives way to the
// automatic choice: a backend option never turns an answer into an error.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> GroupByAggregateAnyEngine(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& values,
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys,
    const std::vector<arrow::compute::Aggregate>& aggregates,
    const zelk::GroupByAggregateOptions& options);

// pandas' DataFrameGroupBy.agg and the named reductions of a group-by.
arrow::Result<std::shared_ptr<ZelkTable>> GroupByAggregate(
    const std::shared_ptr<ZelkTable>& table, const ColumnNameList& keys, const FuncSpecList& funcs,
    const ColumnNameList& columns, const ColumnNameList& relabels, const ColumnSelection* selection,
    bool as_index, bool dropna, bool sort, bool numeric_only, bool empty_range_index);

// pandas' DataFrameGroupBy.transform with the name of a reduction: every row
// receives its group's aggregate; the input's rows and index are kept.
arrow::Result<std::shared_ptr<ZelkTable>> GroupByTransform(
    const std::shared_ptr<ZelkTable>& table, const ColumnNameList& keys, const FuncSpecList& funcs,
    const ColumnNameList& columns, const ColumnNameList& relabels, const ColumnSelection* selection,
    bool dropna, bool numeric_only);

// The first (is_head) or last n rows of every group, in input order.
arrow::Result<std::shared_ptr<ZelkTable>> GroupByHeadOrTailTable(
    const std::shared_ptr<ZelkTable>& table, const ColumnNameList& keys,
    const ColumnSelection* selection, int64_t n, bool dropna, bool is_head);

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
                                           const FuncSpecList& funcs, const ColumnNameList& columns,
                                           const ColumnNameList& relabels,
                                           const ColumnSelection& selection);
TableKernelResult groupby_head(const TableHandle& table, const ColumnNameList& keys,
                               const ColumnSelection& selection, int64_t n,
                               tfrt::Attribute<bool> dropna, tfrt::Attribute<bool> with_selector);
TableKernelResult groupby_tail(const TableHandle& table, const ColumnNameList& keys,
                               const ColumnSelection& selection, int64_t n,
                               tfrt::Attribute<bool> dropna, tfrt::Attribute<bool> with_selector);

}  // namespace zelkbe
