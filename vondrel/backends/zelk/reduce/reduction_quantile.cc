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
#include <arrow/extension_type.h>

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
#include "zelk/io/period_text.h"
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
        out.push_back(
            static_cast<double>(std::static_pointer_cast<vondrel::I64Scalar>(scalar)->value));
        break;
      case vondrel::Scalar::Type::I32:
        out.push_back(std::static_pointer_cast<vondrel::I32Scalar>(scalar)->value);
        break;
      default:
        return zelk::TypeError("a quantile position must be a number, got ", scalar->ToString());
    }
  }
  return out;
}

std::string ExtensionName(const arrow::DataType& type) {
  if (type.id() != arrow::Type::EXTENSION) return "";
  return static_cast<const arrow::ExtensionType&>(type).extension_name();
}

// Values held as 64-bit counts whose quantiles pandas takes of the counts:
// datetimes (in any unit and zone), durations and periods (their ordinals).
bool QuantileOfCounts(const arrow::DataType& type) {
  if (type.id() == arrow::Type::TIMESTAMP || type.id() == arrow::Type::DURATION) return true;
  if (type.id() != arrow::Type::EXTENSION) return false;
  const auto& extension = static_cast<const arrow::ExtensionType&>(type);
  return extension.extension_name() == zelk::internal::kPeriodExtensionName &&
         extension.storage_type()->id() == arrow::Type::INT64;
}

// NumPy's percentile of the sorted counts at position q, as pandas takes it
// for datetimes, durations and periods: q as a percentage (q * 100, divided
// by 100 again), the two neighbours' difference exact, the interpolation in
// float64, then cast back to a count toward zero.
int64_t NumpyQuantile(const std::vector<int64_t>& v, double q,
                      QuantileOptions::Interpolation mode) {
  q = (q * 100.0) / 100.0;
  const double last = static_cast<double>(v.size() - 1);
  const double at = last * q;
  auto take = [&](double index) {
    return v[static_cast<size_t>(std::min(std::max(index, 0.0), last))];
  };
  double index = at;
  switch (mode) {
    case QuantileOptions::LOWER:
      return take(std::floor(at));
    case QuantileOptions::HIGHER:
      return take(std::ceil(at));
    case QuantileOptions::NEAREST:
      return take(std::nearbyint(at));  // halves to the even neighbour
    case QuantileOptions::MIDPOINT:
      index = 0.5 * (std::floor(at) + std::ceil(at));
      break;
    default:
      break;
  }
  if (index >= last) return v.back();
  const double below = std::floor(index);
  double t = index - below;
  if (mode == QuantileOptions::MIDPOINT) t = std::fmod(index, 1.0) == 0 ? 0.0 : 0.5;
  const int64_t a = take(below), b = take(below + 1);
  // (NumPy's int64 difference, which wraps as it does)
  const auto diff = static_cast<double>(
      static_cast<int64_t>(static_cast<uint64_t>(b) - static_cast<uint64_t>(a)));
  const double r =
      t >= 0.5 ? static_cast<double>(b) - diff * (1 - t) : static_cast<double>(a) + diff * t;
  return static_cast<int64_t>(r);
}

Result<std::shared_ptr<arrow::Array>> CountQuantiles(
    const std::shared_ptr<arrow::ChunkedArray>& array, const QuantileOptions& options) {
  std::vector<int64_t> values;
  values.reserve(static_cast<size_t>(array->length() - array->null_count()));
  for (const auto& chunk : array->chunks()) {
    std::shared_ptr<arrow::ArrayData> data = chunk->data();
    if (chunk->type()->id() == arrow::Type::EXTENSION) {
      data = static_cast<const arrow::ExtensionArray&>(*chunk).storage()->data();
    }
    const arrow::Int64Array counts(data->length, data->buffers[1], data->buffers[0],
                                   data->null_count, data->offset);
    for (int64_t i = 0; i < counts.length(); ++i) {
      if (counts.IsValid(i)) values.push_back(counts.Value(i));
    }
  }
  std::sort(values.begin(), values.end());
  arrow::Int64Builder builder;
  for (double q : options.q) {
    if (values.empty()) {
      ARROW_RETURN_NOT_OK(builder.AppendNull());
      continue;
    }
    ARROW_RETURN_NOT_OK(builder.Append(NumpyQuantile(values, q, options.interpolation)));
  }
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Array> counts, builder.Finish());
  if (array->type()->id() == arrow::Type::EXTENSION) {
    return arrow::ExtensionType::WrapArray(array->type(), counts);
  }
  auto data = counts->data()->Copy();
  data->type = array->type();
  return arrow::MakeArray(data);
}

// The quantiles of one column at the options' positions, one value each.
Result<std::shared_ptr<arrow::Array>> ColumnQuantiles(
    const std::shared_ptr<arrow::ChunkedArray>& array, const QuantileOptions& options) {
  if (QuantileOfCounts(*array->type())) return CountQuantiles(array, options);
  if (options.q.empty() && array->type()->id() != arrow::Type::DICTIONARY &&
      array->type()->id() != arrow::Type::EXTENSION) {
    // No position, no quantile (Arrow's function wants one): pandas' empty
    // answer, of the type one position would give.
    QuantileOptions one = options;
    one.q = {0.5};
    ARROW_ASSIGN_OR_RAISE(auto typed, ColumnQuantiles(array, one));
    return typed->Slice(0, 0);
  }
  if (ExtensionName(*array->type()) == "pandas.interval") {
    // NumPy interpolates pandas' intervals as objects, by subtraction.
    return zelk::TypeError(
        "unsupported operand type(s) for -: 'pandas._libs.interval.Interval' and "
        "'pandas._libs.interval.Interval'");
  }
  if (array->type()->id() == arrow::Type::DICTIONARY) {
    return zelk::NotImplementedError(
        "quantile of a categorical column is not supported (pandas interpolates the "
        "categories' codes)");
  }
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
    ARROW_ASSIGN_OR_RAISE(auto half,
                          zelk::CastTo(arrow::Datum(quantiles), arrow::float16(), false, false));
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
// the integer type when every quantile is a whole number the type holds (all
// missing included), Float64 otherwise (a median near the type's maximum
// rounds to 2**63 or 2**64 in float64, which pandas keeps as a float).
Result<std::shared_ptr<arrow::ChunkedArray>> MaskedQuantiles(
    const Column& column, const std::shared_ptr<arrow::ChunkedArray>& quantiles) {
  if (column.Length() == 0) {
    // (Float64 NaN also where the interpolation picks a value of the type)
    std::shared_ptr<arrow::ChunkedArray> floats = quantiles;
    if (quantiles->type()->id() != arrow::Type::DOUBLE) {
      ARROW_ASSIGN_OR_RAISE(auto cast, zelk::CastTo(arrow::Datum(quantiles), arrow::float64(),
                                                    /*safe=*/false, /*use_threads=*/false));
      floats = cast.chunked_array();
    }
    ARROW_ASSIGN_OR_RAISE(auto filled,
                          zelk::FillNull(arrow::Datum(floats),
                                         arrow::Datum(arrow::DoubleScalar(std::nan(""))), true));
    return filled.chunked_array();
  }
  const auto type = column.Type();
  if (!arrow::is_integer(type->id()) || column.NullCount() == 0) return quantiles;
  const int bits = arrow::bit_width(type->id());
  const bool is_signed = arrow::is_signed_integer(type->id());
  // [low, high): the whole numbers of the type, as float64
  const double high = std::ldexp(1.0, is_signed ? bits - 1 : bits);
  const double low = is_signed ? -high : 0.0;
  for (const auto& chunk : quantiles->chunks()) {
    const auto& values = static_cast<const arrow::DoubleArray&>(*chunk);
    for (int64_t i = 0; i < values.length(); ++i) {
      if (!values.IsValid(i)) continue;
      const double value = values.Value(i);
      if (value != std::floor(value) || !(value >= low && value < high)) return quantiles;
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto whole, zelk::CastTo(arrow::Datum(quantiles), type, /*safe=*/false,
                                                 /*use_threads=*/true));
  return whole.chunked_array();
}

// The quantiles of a column of pandas' nullable floats that holds NaN as a
// value: NaN at every position (NumPy's quantile carries it), a value there,
// not NA; `quantiles` itself for any other column.
Result<std::shared_ptr<arrow::ChunkedArray>> NaNValueQuantiles(
    const Column& column, std::shared_ptr<arrow::ChunkedArray> quantiles) {
  ARROW_ASSIGN_OR_RAISE(bool nan, HoldsNaNValues(column));
  if (!nan || !arrow::is_floating(quantiles->type()->id())) return quantiles;
  ARROW_ASSIGN_OR_RAISE(auto value, arrow::MakeScalar(quantiles->type(), std::nan("")));
  ARROW_ASSIGN_OR_RAISE(auto all, arrow::MakeArrayFromScalar(*value, quantiles->length()));
  return std::make_shared<arrow::ChunkedArray>(all);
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
                        select_target_data_columns(
                            table, vondrel::VectorOrScalarOf<std::string>(std::string("quantile")),
                            vondrel::GetPdVersionUnder2(), false, false));
  ARROW_ASSIGN_OR_RAISE(auto mode, get_arrow_interpolation_mode(interpolation));
  QuantileOptions options(q, mode, /*skip_nulls=*/true, /*min_count=*/0);
  if (single) {
    std::vector<std::shared_ptr<arrow::Scalar>> values;
    arrow::ArrayVector pieces;
    bool temporal = false;
    for (const auto& column : selected->DataColumns()) {
      ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
      if (array->type()->id() == arrow::Type::NA) {
        values.push_back(arrow::MakeNullScalar(arrow::float64()));
        ARROW_ASSIGN_OR_RAISE(auto null, arrow::MakeArrayOfNull(arrow::float64(), 1));
        pieces.push_back(std::move(null));
        continue;
      }
      temporal = temporal || QuantileOfCounts(*array->type());
      ARROW_ASSIGN_OR_RAISE(auto computed, ColumnQuantiles(array, options));
      ARROW_ASSIGN_OR_RAISE(
          auto kept, NaNValueQuantiles(*column, std::make_shared<arrow::ChunkedArray>(computed)));
      ARROW_ASSIGN_OR_RAISE(auto result, arrow::Concatenate(kept->chunks()));
      ARROW_ASSIGN_OR_RAISE(auto value, result->GetScalar(0));
      values.push_back(std::move(value));
      pieces.push_back(result->Slice(0, 1));
    }
    std::shared_ptr<arrow::ChunkedArray> array;
    if (temporal) {
      // Times, durations and periods keep their type, beside others of it
      // only: pandas' answer beside other kinds is an object Series.
      for (const auto& piece : pieces) {
        if (!piece->type()->Equals(*pieces.front()->type())) {
          return zelk::NotImplementedError(
              "quantile: the quantiles of datetime, duration or period columns beside columns "
              "of another type make an object Series in pandas, which a table column cannot "
              "hold");
        }
      }
      ARROW_ASSIGN_OR_RAISE(array, arrow::ChunkedArray::Make(pieces, pieces.front()->type()));
    } else {
      ARROW_ASSIGN_OR_RAISE(array, MakeArrayFromScalarVector(values, arrow::float64()));
    }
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
      if (column->HoldsMaskedValues() &&
          (out->type()->id() == arrow::Type::DOUBLE ||
           (column->Length() == 0 && arrow::is_integer(column->Type()->id())))) {
        ARROW_ASSIGN_OR_RAISE(out, MaskedQuantiles(*column, out));
      }
      ARROW_ASSIGN_OR_RAISE(out, NaNValueQuantiles(*column, std::move(out)));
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
  if (ExtensionName(*array->type()) == zelk::internal::kPeriodExtensionName) {
    return zelk::NotImplementedError(
        "quantile: the quantile of a Series of periods is a Period, which no scalar of the "
        "engine holds (the quantiles of a frame of periods are a column of periods)");
  }
  if (array->type()->id() != arrow::Type::NA) {
    ARROW_ASSIGN_OR_RAISE(auto mode, get_arrow_interpolation_mode(interpolation));
    QuantileOptions options(q, mode, /*skip_nulls=*/true, /*min_count=*/0);
    ARROW_ASSIGN_OR_RAISE(auto values, ColumnQuantiles(array, options));
    ARROW_ASSIGN_OR_RAISE(
        auto kept,
        NaNValueQuantiles(*table->DataColumn(0), std::make_shared<arrow::ChunkedArray>(values)));
    ARROW_ASSIGN_OR_RAISE(result, kept->GetScalar(0));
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

llvm::Expected<std::shared_ptr<vondrel::Scalar>> quantile_scalar(const TableHandle& table, double q,
                                                                 const std::string& interpolation) {
  ZELKBE_KERNEL_TRACE_IN(kReductionSource) << "quantile_scalar\n";
  auto result = QuantileScalar(table.table, q, interpolation);
  if (!result.ok()) return TranslateError(result.status());
  return *result;
}

}  // namespace zelkbe
