// Reductions of tables: by function name over columns or rows, per column
// with its own functions, and quantiles; the column choice and result
// assembly that describe shares.
#ifndef VONDREL_BACKENDS_ZELK_REDUCTION_H_
#define VONDREL_BACKENDS_ZELK_REDUCTION_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <arrow/compute/api_aggregate.h>
#include <arrow/result.h>
#include <arrow/type_fwd.h>

#include "vond/lib/logging.h"
#include "vondrel/backends/zelk/accessors/kernels_string.h"
#include "vondrel/lib/metadata/column_name.h"
#include "vondrel/lib/metadata/options.h"
#include "vondrel/lib/metadata/scalar.h"

// The trace line of a reduction kernel (as ZELKBE_KERNEL_TRACE, naming the
// reduction kernels' source file).
#define ZELKBE_REDUCTION_TRACE()                                    \
  if (!(::vond::log::LogMessage::getMinLogLevel() > 3)) {           \
  } else                                                            \
    ::vond::log::LogMessage("vondrel/backends/zelk/reduction.cc", __LINE__)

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

// One value per row across the data columns: "sum", "mean", "count", "all"
// or "any" (nulls skipped); NotImplemented "unsupported function: <name>"
// otherwise.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> aggregateHorizontalHelper(
    std::shared_ptr<ZelkTable> table, const std::string& func);
// The row sums of the numeric columns (every column when none is numeric;
// string columns alone are concatenated); `length` rows for no columns.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> sumHorizontal(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns, int64_t length);
// Non-null values per row (int64).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> countHorizontal(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns, int64_t length);
// "and" or "or" of every row's values as booleans, nulls skipped.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> logicalHorizontal(
    const std::string& op, const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns,
    int64_t length);

// The Arrow interpolation of a pandas interpolation name.
arrow::Result<arrow::compute::QuantileOptions::Interpolation> get_arrow_interpolation_mode(
    const std::string& name);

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
arrow::Result<std::shared_ptr<ZelkTable>> Quantile(const std::shared_ptr<ZelkTable>& table,
                                                   const std::vector<double>& q, bool single,
                                                   const std::string& interpolation);
arrow::Result<std::shared_ptr<vondrel::Scalar>> QuantileScalar(
    const std::shared_ptr<ZelkTable>& table, double q, const std::string& interpolation);

// describe's table: count, mean, std, min, the percentiles (the median
// added) and max of the null, integer and floating-point columns.
arrow::Result<std::shared_ptr<ZelkTable>> TableDescribe(std::shared_ptr<ZelkTable> table,
                                                        std::vector<double> percentiles);
// Kernel "vondrel.describe": pandas' default percentiles 25%, 50%, 75%.
TableKernelResult describe(const TableHandle& table);
TableKernelResult aggregate(const TableHandle& table,
                            const vondrel::VectorOrScalarOf<std::string>& funcs,
                            const vondrel::AggregateOptions& options, tfrt::Attribute<int> axis);
llvm::Expected<std::shared_ptr<vondrel::Scalar>> aggregate_column_scalar(
    const TableHandle& table, const std::string& func, const vondrel::AggregateOptions& options);
TableKernelResult aggregate_specified(
    const TableHandle& table, const std::vector<vondrel::VectorOrScalarOf<std::string>>& funcs,
    const std::vector<std::shared_ptr<vondrel::ColumnName>>& columns,
    const std::vector<std::shared_ptr<vondrel::ColumnName>>& relabels,
    tfrt::Attribute<int> axis);
TableKernelResult quantile(const TableHandle& table,
                           const vondrel::VectorOrScalarOf<std::shared_ptr<vondrel::Scalar>>& q,
                           const std::string& interpolation);
llvm::Expected<std::shared_ptr<vondrel::Scalar>> quantile_scalar(const TableHandle& table,
                                                                 double q,
                                                                 const std::string& interpolation);

}  // namespace zelkbe

#endif  // VONDREL_BACKENDS_ZELK_REDUCTION_H_
