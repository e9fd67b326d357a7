// Quantile kernels: "vondrel.quantile" (per data column, one or several
// positions) and "vondrel.quantile_scalar" (the first data column, one
// position).
#include "vondrel/backends/zelk/reduce/reduction_quantile.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/backends/zelk/table/missing_values.h"
#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/backends/zelk/table/column_ops.h"
#include "vondrel/backends/zelk/reduce/reduction.h"
#include "vondrel/backends/zelk/table/scalar.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/backends/zelk/table/label_lookup.h"
#include "vondrel/options/compile_flags.h"
#include "zelk/compute/function.h"
#include "zelk/errors.h"
#include "zelk/make_array.h"
#include "zelk/utils.h"

namespace zelkbe {

namespace {


using arrow::Result;
using arrow::Status;
using arrow::compute::QuantileOptions;
using vondrel::ColumnName;

// Positions outside [0, 1] and NaN are refused before anything else: Arrow
// would turn a NaN position into an index far outside the data.
Status CheckPositions(const std::vector<double>& q) {
  for (double value : q) {
    if (!(value >= 0.0 && value <= 1.0)) {
      return zelk::ValueError("percentiles should all be in the interval [0, 1]");
    }
  }
  return Status::OK();
}

Result<std::vector<double>> to_vector(
    const vondrel::VectorOrScalarOf<std::shared_ptr<vondrel::Scalar>>& q) {
  std::vector<double> out;
  for (const auto& scalar : q.values) {
    switch (scalar->type()) {
      case vondrel::Scalar::Type::F64:
        out.push_back(std::static_pointer_cast<vondrel::F64Scalar>(scalar)->value);
        break;
      case vondrel::Scalar::Type::F32:
        out.push_back(std::static_pointer_cast<vondrel::F32Scalar>(scalar)->value);
        break;
      case vondrel::Scalar::Type::I64:
        out.push_back(static_cast<double>(std::static_pointer_cast<vondrel::I64Scalar>(scalar)->value));
        break;
      case vondrel::Scalar::Type::I32:
        out.push_back(std::static_pointer_cast<vondrel::I32Scalar>(scalar)->value);
        break;
      default:
        return zelk::TypeError("a quantile position must be a number, got ",
                               scalar->ToString());
    }
  }
  return out;
}

// The quantiles of one column at the options' positions, one value each.
Result<std::shared_ptr<arrow::Array>> ColumnQuantiles(const std::shared_ptr<arrow::ChunkedArray>& array,
                                                      const QuantileOptions& options) {
  if (array->type()->id() == arrow::Type::BOOL) {
    // NumPy's refusal, which pandas' quantile of booleans meets.
    return zelk::TypeError(
        "numpy boolean subtract, the `-` operator, is not supported, use the bitwise_xor, the "
        "`^` operator, or the logical_xor function instead.");
  }
  if (array->type()->id() == arrow::Type::STRING) {
    // NumPy interpolates object text by subtraction.
    return zelk::TypeError("unsupported operand type(s) for -: 'str' and 'str'");
  }
  if (array->type()->id() == arrow::Type::HALF_FLOAT) {
    // Half floats as float32 (exact; Arrow's quantile has no half floats):
    // the quantiles that pick a value stay half floats, as in NumPy.
    ARROW_ASSIGN_OR_RAISE(auto wide, zelk::CastChunkedArray(array, arrow::float32()));
    ARROW_ASSIGN_OR_RAISE(auto quantiles, ColumnQuantiles(wide, options));
    if (quantiles->type()->id() != arrow::Type::FLOAT) return quantiles;
    ARROW_ASSIGN_OR_RAISE(auto half, zelk::CastTo(arrow::Datum(quantiles), arrow::float16(),
                                                  false, false));
    return half.make_array();
  }
  ARROW_ASSIGN_OR_RAISE(auto result, zelk::CallFunction("quantile", {array}, &options));
  if (result.is_array()) return result.make_array();
  if (result.is_chunked_array()) {
    return arrow::Concatenate(result.chunked_array()->chunks());
  }
  return Status::Invalid("quantile did not give an array");
}

}  // namespace

// The quantiles of a column of pandas' nullable kinds as pandas gives them:
// NaN, not NA, for a column without rows; for integers with missing values
// the integer type when every quantile is whole (all missing included),
// Float64 otherwise.
Result<std::shared_ptr<arrow::ChunkedArray>> MaskedQuantiles(
    const Column& column, const std::shared_ptr<arrow::ChunkedArray>& quantiles) {
  if (column.Length() == 0) {
    ARROW_ASSIGN_OR_RAISE(auto filled,
                          zelk::FillNull(arrow::Datum(quantiles),
                                         arrow::Datum(arrow::DoubleScalar(std::nan(""))), true));
    return filled.chunked_array();
  }
  const auto type = column.Type();
  if (!arrow::is_integer(type->id()) || column.NullCount() == 0) return quantiles;
  for (const auto& chunk : quantiles->chunks()) {
    const auto& values = static_cast<const arrow::DoubleArray&>(*chunk);
    for (int64_t i = 0; i < values.length(); ++i) {
      if (values.IsValid(i) && values.Value(i) != std::floor(values.Value(i))) return quantiles;
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto whole, zelk::CastTo(arrow::Datum(quantiles), type, /*safe=*/false,
                                                 /*use_threads=*/true));
  return whole.chunked_array();
}

Result<QuantileOptions::Interpolation> get_arrow_interpolation_mode(const std::string& name) {
  if (name == "linear") return QuantileOptions::LINEAR;
  if (name == "lower") return QuantileOptions::LOWER;
  if (name == "higher") return QuantileOptions::HIGHER;
  if (name == "midpoint") return QuantileOptions::MIDPOINT;
  if (name == "nearest") return QuantileOptions::NEAREST;
  return zelk::ValueError("'", name, "' is not a ", "valid method. Use one of: ",
                         "(['linear', 'lower', 'higher', 'midpoint', 'nearest'])");
}

Result<std::shared_ptr<ZelkTable>> Quantile(const std::shared_ptr<ZelkTable>& table,
                                            const std::vector<double>& q, bool single,
                                            const std::string& interpolation) {
  ARROW_RETURN_NOT_OK(CheckPositions(q));
  if (single && q.size() != 1) return zelk::ValueError("one quantile position expected");
  ARROW_ASSIGN_OR_RAISE(auto selected,
                        select_target_data_columns(table, vondrel::VectorOrScalarOf<std::string>(
                                                              std::string("quantile")),
                                                   vondrel::_GetPdVersionUnder2(), false, false));
  ARROW_ASSIGN_OR_RAISE(auto mode, get_arrow_interpolation_mode(interpolation));
  QuantileOptions options(q, mode, /*skip_nulls=*/true, /*min_count=*/0);
  if (single) {
    std::vector<std::shared_ptr<arrow::Scalar>> values;
    for (const auto& column : selected->DataColumns()) {
      ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
      if (array->type()->id() == arrow::Type::NA) {
        values.push_back(arrow::MakeNullScalar(arrow::float64()));
        continue;
      }
      ARROW_ASSIGN_OR_RAISE(auto result, ColumnQuantiles(array, options));
      ARROW_ASSIGN_OR_RAISE(auto value, result->GetScalar(0));
      values.push_back(std::move(value));
    }
    ARROW_ASSIGN_OR_RAISE(auto array, MakeArrayFromScalarVector(values, arrow::float64()));
    // One value per column: pandas' Float64 when every column is of its
    // nullable kinds.
    const ColumnVector& targets = selected->DataColumns();
    const bool masked = !targets.empty() && std::all_of(targets.begin(), targets.end(),
                                                        [](const std::shared_ptr<Column>& c) {
                                                          return c->HoldsMaskedValues();
                                                        });
    auto column = ChunkedArrayColumn::Make(
        ColumnName::Single(std::make_shared<vondrel::F64Scalar>(q[0])), array, masked);
    ARROW_ASSIGN_OR_RAISE(auto labels, MakeColumnIndexTable(selected));
    const bool multi = labels->IndexColumns().size() > 1;
    return ZelkTable::Make({column}, labels->IndexColumns(), ColumnName::None(), multi, -1);
  }
  const int64_t count = static_cast<int64_t>(q.size());
  ARROW_ASSIGN_OR_RAISE(auto nulls, zelk::MakeChunkedArrayOfNull(count, arrow::float64()));
  ColumnVector columns;
  for (const auto& column : selected->DataColumns()) {
    ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
    std::shared_ptr<arrow::ChunkedArray> out = nulls;
    if (array->type()->id() != arrow::Type::NA) {
      ARROW_ASSIGN_OR_RAISE(auto result, ColumnQuantiles(array, options));
      out = std::make_shared<arrow::ChunkedArray>(result);
      if (column->HoldsMaskedValues() && out->type()->id() == arrow::Type::DOUBLE) {
        ARROW_ASSIGN_OR_RAISE(out, MaskedQuantiles(*column, out));
      }
    }
    columns.push_back(DerivedPandasKind(*column, ChunkedArrayColumn::Make(column->Name(), out)));
  }
  ARROW_ASSIGN_OR_RAISE(auto positions, zelk::MakeChunkedArray(q));
  auto index = ChunkedArrayColumn::Make(ColumnName::None(), positions);
  return ZelkTable::Make(columns, {index}, selected->ColumnIndexNames(), false, count);
}

Result<std::shared_ptr<vondrel::Scalar>> QuantileScalar(const std::shared_ptr<ZelkTable>& table,
                                                        double q,
                                                        const std::string& interpolation) {
  ARROW_RETURN_NOT_OK(CheckPositions({q}));
  if (table->NumDataColumns() == 0) {
    return zelk::ValueError("quantile_scalar: table has no data columns");
  }
  ARROW_ASSIGN_OR_RAISE(auto array, table->DataColumn(0)->ToChunkedArray());
  std::shared_ptr<arrow::Scalar> result = arrow::MakeNullScalar(arrow::float64());
  if (array->type()->id() != arrow::Type::NA) {
    ARROW_ASSIGN_OR_RAISE(auto mode, get_arrow_interpolation_mode(interpolation));
    QuantileOptions options(q, mode, /*skip_nulls=*/true, /*min_count=*/0);
    ARROW_ASSIGN_OR_RAISE(auto values, ColumnQuantiles(array, options));
    ARROW_ASSIGN_OR_RAISE(result, values->GetScalar(0));
  }
  ARROW_ASSIGN_OR_RAISE(auto scalar, ToVondrel(result));
  // pandas' quantile of no rows is NaN, also of its nullable kinds; of rows
  // that are all NA, NA.
  if (table->DataColumn(0)->Length() == 0) return scalar;
  return MissingOfKind(std::move(scalar), *table->DataColumn(0));
}

TableKernelResult quantile(const TableHandle& table,
                           const vondrel::VectorOrScalarOf<std::shared_ptr<vondrel::Scalar>>& q,
                           const std::string& interpolation) {
  ZELKBE_KERNEL_TRACE_IN(kReductionSource) << "quantile\n";
  auto positions = to_vector(q);
  if (!positions.ok()) return TranslateError(positions.status());
  auto result = Quantile(table.table, *positions, q.isScalar, interpolation);
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

llvm::Expected<std::shared_ptr<vondrel::Scalar>> quantile_scalar(const TableHandle& table,
                                                                 double q,
                                                                 const std::string& interpolation) {
  ZELKBE_KERNEL_TRACE_IN(kReductionSource) << "quantile_scalar\n";
  auto result = QuantileScalar(table.table, q, interpolation);
  if (!result.ok()) return TranslateError(result.status());
  return *result;
}

}  // namespace zelkbe
