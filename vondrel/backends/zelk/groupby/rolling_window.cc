// Rolling-window aggregation of backend tables.
#include "vondrel/backends/zelk/groupby/rolling_window.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "tfrt/tracing.h"
#include "vondrel/backends/zelk/convert/astype.h"
#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/backends/zelk/table/missing_values.h"
#include "vondrel/backends/zelk/groupby/groupby_aggregate.h"
#include "vondrel/backends/zelk/support/tracing.h"
#include "zelk/compute/function.h"
#include "zelk/compute/reductions.h"
#include "zelk/errors.h"
#include "zelk/utils.h"
#include "zelk/statistics/statistics.h"

namespace zelkbe {

namespace {

// The name pandas gives the kind of a column it will not aggregate, written
// from the Arrow type alone (an extension type is named by its registered
// name, never by its text, which would ask Python for it).
std::string NonNumericName(const Column& column) {
  const auto& type = column.Type();
  switch (type->id()) {
    case arrow::Type::STRING:
      return "object";
    case arrow::Type::LARGE_STRING:
      return "string";
    case arrow::Type::DICTIONARY:
      return "category";
    case arrow::Type::TIMESTAMP:
    case arrow::Type::DURATION:
      return PandasDtypeName(type);
    case arrow::Type::EXTENSION: {
      std::string name = static_cast<const arrow::ExtensionType&>(*type).extension_name();
      const std::string prefix = "pandas.";
      if (name.rfind(prefix, 0) == 0) name = name.substr(prefix.size());
      return name;
    }
    default:
      return "object";
  }
}

arrow::Status NonNumeric(const Column& column) {
  return zelk::DataError("Cannot aggregate non-numeric type: ", NonNumericName(column));
}

// The values a rolling window aggregates, as pandas prepares them: pandas
// computes over float64, so integers go as float64, floats with their
// infinities missing, booleans as they are, categories
// of numbers by their values, and text (or categories of text) only when
// every value reads as a number or none is there; datetimes, durations and
// every other kind are refused (pandas.errors.DataError). Checked on the
// kernel's own thread before any pool task runs.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> RollingValues(const Column& column) {
  ARROW_ASSIGN_OR_RAISE(auto array, column.ToChunkedArray());
  auto type = array->type();
  if (arrow::is_integer(type->id())) {
    // pandas' float64 of the integers (rounded beyond 2**53, as NumPy's cast)
    ARROW_ASSIGN_OR_RAISE(auto floats, zelk::CastTo(arrow::Datum(array), arrow::float64(),
                                                    /*safe=*/false, /*use_threads=*/false));
    return floats.chunked_array();
  }
  if (arrow::is_floating(type->id())) {
    if (type->id() != arrow::Type::DOUBLE) {
      // pandas' windows run over float64 (half floats and float32 exactly).
      ARROW_ASSIGN_OR_RAISE(array, zelk::CastChunkedArray(array, arrow::float64()));
      type = array->type();
    }
    // pandas takes a NaN or an infinity in a window for a missing value.
    ARROW_ASSIGN_OR_RAISE(array, NaNAsNull(array));
    ARROW_ASSIGN_OR_RAISE(auto inf, zelk::CallFunction("is_inf", {arrow::Datum(array)}, nullptr));
    ARROW_ASSIGN_OR_RAISE(auto any, zelk::CallFunction("any", {inf}, nullptr));
    const auto& found = static_cast<const arrow::BooleanScalar&>(*any.scalar());
    if (!found.is_valid || !found.value) return array;
    ARROW_ASSIGN_OR_RAISE(
        auto kept,
        zelk::CallFunction("if_else", {inf, arrow::MakeNullScalar(type), array}, nullptr));
    return kept.chunked_array();
  }
  if (type->id() == arrow::Type::BOOL) return array;
  if (type->id() == arrow::Type::NA) {
    return zelk::MakeChunkedArrayOfNull(array->length(), arrow::float64());
  }
  const bool text = arrow::is_string(type->id());
  const bool categories = type->id() == arrow::Type::DICTIONARY;
  if (!text && !categories) return NonNumeric(column);
  if (array->null_count() == array->length()) {
    return zelk::MakeChunkedArrayOfNull(array->length(), arrow::float64());
  }
  std::shared_ptr<arrow::DataType> values_type = type;
  if (categories) {
    values_type = static_cast<const arrow::DictionaryType&>(*type).value_type();
    const auto id = values_type->id();
    if (!arrow::is_integer(id) && !arrow::is_floating(id) && id != arrow::Type::BOOL &&
        !arrow::is_string(id)) {
      return NonNumeric(column);
    }
  }
  auto options = arrow::compute::CastOptions::Safe(arrow::float64());
  auto numbers = arrow::compute::Cast(arrow::Datum(array), options);
  if (!numbers.ok() && categories) {
    // (categories first as their values, then as numbers)
    auto dense =
        arrow::compute::Cast(arrow::Datum(array), arrow::compute::CastOptions::Safe(values_type));
    if (dense.ok()) numbers = arrow::compute::Cast(*dense, options);
  }
  if (!numbers.ok()) return NonNumeric(column);
  // (the texts "nan" and "inf" read as such: missing, as the floats')
  auto floats = numbers->chunked_array();
  ARROW_ASSIGN_OR_RAISE(floats, NaNAsNull(floats));
  ARROW_ASSIGN_OR_RAISE(auto inf, zelk::CallFunction("is_inf", {arrow::Datum(floats)}, nullptr));
  ARROW_ASSIGN_OR_RAISE(
      auto kept, zelk::CallFunction(
                     "if_else", {inf, arrow::MakeNullScalar(arrow::float64()), floats}, nullptr));
  return kept.chunked_array();
}

}  // namespace

arrow::Result<std::shared_ptr<ZelkTable>> RollingAggregate(std::shared_ptr<ZelkTable> table,
                                                           int64_t window, int64_t min_periods,
                                                           std::vector<std::string> funcs) {
  tfrt::tracing::TracingScope scope(tfrt::tracing::TracingLevel::Default, [&] {
    return tracing::internal::KernelParams("RollingAggregate",
                                           {{"window", window},
                                            {"min_periods", min_periods},
                                            {"funcs", funcs},
                                            {"shape", tracing::Shape(table)},
                                            {"dtypes", tracing::DataTypes(table)}});
  });
  if (funcs.size() != 1) {
    return arrow::Status::NotImplemented("size of aggregate functions is not 1");
  }
  // pandas' rolling results are float64 whatever the column's type, and
  // "count" counts rows against min_periods (the window when not given):
  // the counts run without a minimum and the rows whose window is still
  // shorter than the minimum are null.
  if (window < 0 && table->NumDataColumns() > 0) {
    return zelk::ValueError("window must be an integer 0 or greater");
  }
  zelk::RollingAggregateOptions options;
  options.output_type = arrow::float64();
  options.parallel = true;
  options.min_periods = min_periods;
  const bool count = zelk::IsReduction(funcs[0], zelk::Reduction::kCount);
  const int64_t leading = !count ? 0 : (min_periods < 0 ? window : min_periods) - 1;
  if (count) options.min_periods = 0;
  // Every column is checked before any is aggregated.
  std::vector<std::shared_ptr<arrow::ChunkedArray>> inputs;
  for (const auto& column : table->DataColumns()) {
    if (count) {
      ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
      inputs.push_back(std::move(array));
    } else {
      ARROW_ASSIGN_OR_RAISE(auto array, RollingValues(*column));
      inputs.push_back(std::move(array));
    }
  }
  ColumnVector columns;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const auto& column = table->DataColumns()[i];
    const auto& array = inputs[i];
    auto rolled = zelk::RollingAggregate(array, window, funcs, &options);
    if (!rolled.ok() && rolled.status().IsKeyError()) {
      // A name no function bears (pandas' skew and kurt among them): the
      // refusal of an unsupported window function, not the registry's text.
      return arrow::Status::NotImplemented("rolling function '", funcs[0], "' is not supported");
    }
    ARROW_ASSIGN_OR_RAISE(auto results, std::move(rolled));
    for (auto r : results) {
      if (leading > 0 && r->length() > 0) {
        ARROW_ASSIGN_OR_RAISE(auto flat, arrow::Concatenate(r->chunks()));
        const int64_t n = std::min<int64_t>(leading, flat->length());
        ARROW_ASSIGN_OR_RAISE(auto nulls, arrow::MakeArrayOfNull(flat->type(), n));
        ARROW_ASSIGN_OR_RAISE(auto joined, arrow::Concatenate({nulls, flat->Slice(n)}));
        r = std::make_shared<arrow::ChunkedArray>(joined);
      }
      columns.push_back(ChunkedArrayColumn::Make(column->Name(), r));
    }
  }
  return ZelkTable::Make(columns, table->IndexColumns(), table->ColumnIndexNames(),
                         table->IsMultiLevelRowIndex(), table->NumRows());
}

TableKernelResult rolling_aggregate(const TableHandle& table, int64_t window, int64_t min_periods,
                                    const vondrel::VectorOrScalarOf<std::string>& funcs) {
  ZELKBE_KERNEL_TRACE() << "rolling_aggregate\n";
  auto result = RollingAggregate(table.table, window, min_periods, funcs.values);
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

}  // namespace zelkbe
