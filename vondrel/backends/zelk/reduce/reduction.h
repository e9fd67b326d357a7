// Reductions of tables: by function name over columns or rows and per column
// with its own functions; the column choice and result assembly that
// describe shares. Row-wise reductions: reduction_rowwise.h; quantiles:
// reduction_quantile.h; describe: reduction_describe.h.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <arrow/compute/api_aggregate.h>
#include <arrow/result.h>
#include <arrow/type_fwd.h>

#include "runtime/logging.h"
#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/backends/zelk/support/table_kernel_result.h"
#include "vondrel/values/column_name.h"
#include "vondrel/options/options.h"
#include "vondrel/values/scalar.h"

namespace zelkbe {

using ScalarVectors = std::vector<std::vector<std::shared_ptr<arrow::Scalar>>>;

// The columns a reduction by `funcs` runs on. With `numeric_only` set and
// every name numeric-only (or no names), only the null, integer and
// floating-point columns remain, and boolean / duration ones when
// `bool_is_numeric` / `duration_is_numeric`; otherwise the table itself.
arrow::Result<std::shared_ptr<ZelkTable>> select_target_data_columns(
    std::shared_ptr<ZelkTable> table, const vondrel::VectorOrScalarOf<std::string>& funcs,
    bool numeric_only, bool bool_is_numeric, bool duration_is_numeric);

// One scalar per name for every data column, in column order.
arrow::Result<ScalarVectors> aggregateColumnsToScalarVectors(
    std::shared_ptr<ZelkTable> table, const vondrel::VectorOrScalarOf<std::string>& funcs,
    const vondrel::AggregateOptions& options);

// The list form's table: one column per data column of `table` under its
// name, one row per name, a utf8 index of the names. Invalid "ValueError: no
// results" when there are no columns.
arrow::Result<std::shared_ptr<ZelkTable>> makeTableFromScalarVectors(
    const ScalarVectors& values, std::shared_ptr<ZelkTable> table,
    const vondrel::VectorOrScalarOf<std::string>& funcs);

// The bodies of the reduction kernels on plain values.
arrow::Result<std::shared_ptr<ZelkTable>> Aggregate(
    const std::shared_ptr<ZelkTable>& table, const vondrel::VectorOrScalarOf<std::string>& funcs,
    const vondrel::AggregateOptions& options, int axis);
arrow::Result<std::shared_ptr<vondrel::Scalar>> AggregateColumnScalar(
    const std::shared_ptr<ZelkTable>& table, const std::string& func,
    const vondrel::AggregateOptions& options);
arrow::Result<std::shared_ptr<ZelkTable>> AggregateSpecified(
    const std::shared_ptr<ZelkTable>& table,
    const std::vector<vondrel::VectorOrScalarOf<std::string>>& funcs,
    const std::vector<std::shared_ptr<vondrel::ColumnName>>& columns,
    const std::vector<std::shared_ptr<vondrel::ColumnName>>& relabels, int axis);

TableKernelResult aggregate(const TableHandle& table,
                            const vondrel::VectorOrScalarOf<std::string>& funcs,
                            const vondrel::AggregateOptions& options, tfrt::Attribute<int> axis);
llvm::Expected<std::shared_ptr<vondrel::Scalar>> aggregate_column_scalar(
    const TableHandle& table, const std::string& func, const vondrel::AggregateOptions& options);
TableKernelResult aggregate_specified(
    const TableHandle& table, const std::vector<vondrel::VectorOrScalarOf<std::string>>& funcs,
    const std::vector<std::shared_ptr<vondrel::ColumnName>>& columns,
    const std::vector<std::shared_ptr<vondrel::ColumnName>>& relabels, tfrt::Attribute<int> axis);

}  // namespace zelkbe
