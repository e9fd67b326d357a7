// The backend's reduction kernels: aggregation by function name and per
// column, quantiles and describe.
#include "vondrel/backends/zelk/reduce/reduction.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/cast.h>

#include "tfrt/host_context.h"
#include "tfrt/kernel.h"
#include "vondrel/backends/zelk/reduce/reduction_describe.h"
#include "vondrel/backends/zelk/reduce/reduction_quantile.h"
#include "vondrel/backends/zelk/reduce/reduction_rowwise.h"
#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/backends/zelk/support/kernel_families.h"
#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/backends/zelk/table/column_ops.h"
#include "vondrel/backends/zelk/table/missing_values.h"
#include "vondrel/backends/zelk/table/scalar.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/backends/zelk/table/label_lookup.h"
#include "vondrel/options/compile_flags.h"
#include "zelk/compute/function.h"
#include "zelk/compute/reductions.h"
#include "zelk/compute/categories_kept.h"
#include "zelk/errors.h"
#include "zelk/sort/sort.h"
#include "zelk/statistics/statistics.h"
#include "zelk/make_array.h"
#include "zelk/type_dispatch.h"
#include "zelk/utils.h"

namespace zelkbe {

using arrow::Result;
using arrow::Status;
using vondrel::ColumnName;

namespace {

using zelk::Reduction;
using zelk::ReductionResult;

// Whether a pandas name is a numeric-only reduction (the catalogue's).
bool NumericOnly(const std::string& name) {
  const zelk::ReductionInfo* r = zelk::FindReduction(name);
  return r != nullptr && r->numeric_only;
}

zelk::AggregateOptions LibraryOptions(bool error_on_non_numeric, bool typed_empty_sum, int ddof) {
  zelk::AggregateOptions options;
  options.error_on_non_numeric = error_on_non_numeric;
  options.typed_empty_sum = typed_empty_sum;
  options.ddof = ddof;
  return options;
}

// The reductions of one column by the library (zelk::AggregateColumn), with
// pandas' NA where a column of its nullable floats holds NaN as a value and
// the reduction carries it (the catalogue's nan_value_gives_na): the library
// skips a NaN as missing.
Result<std::vector<std::shared_ptr<arrow::Scalar>>> ReduceColumn(
    const Column& column, const std::shared_ptr<arrow::ChunkedArray>& array,
    const std::vector<std::string>& funcs, const zelk::AggregateOptions* options) {
  // pandas compares the values of an object column of text with its missing
  // values filled by NaN: the minimum or maximum of text beside a missing
  // value is its TypeError (its string dtypes answer; no text at all is NaN).
  if (array->type()->id() == arrow::Type::STRING && array->null_count() > 0 &&
      array->null_count() < array->length()) {
    for (const auto& func : funcs) {
      const zelk::ReductionInfo* r = zelk::FindReductionOrAlias(func);
      if (r != nullptr && (r->id == Reduction::kMin || r->id == Reduction::kMax)) {
        return zelk::TypeError("'", r->id == Reduction::kMin ? "<=" : ">=",
                               "' not supported between instances of 'str' and 'float'");
      }
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto scalars, zelk::AggregateColumn(array, funcs, options));
  ARROW_ASSIGN_OR_RAISE(bool nan, HoldsNaNValues(column));
  if (!nan) return scalars;
  for (size_t i = 0; i < scalars.size() && i < funcs.size(); ++i) {
    const zelk::ReductionInfo* r = zelk::FindReductionOrAlias(funcs[i]);
    if (r != nullptr && r->nan_value_gives_na && scalars[i] != nullptr) {
      scalars[i] = arrow::MakeNullScalar(scalars[i]->type);
    }
  }
  return scalars;
}

// Whether every function is min or max: their results of a categorical are
// its categories, and stay categorical in pandas.
bool OnlyExtremes(const std::vector<std::string>& funcs) {
  for (const auto& f : funcs) {
    const zelk::ReductionInfo* r = zelk::FindReductionOrAlias(f);
    if (r == nullptr || (r->id != Reduction::kMin && r->id != Reduction::kMax)) return false;
  }
  return !funcs.empty();
}

// min or max of the categorical `input` as a categorical of one row, of its
// type and categories (missing when it holds no value).
Result<std::shared_ptr<arrow::ChunkedArray>> CategoricalExtremeColumn(
    const std::shared_ptr<Column>& input, const std::string& func) {
  ARROW_ASSIGN_OR_RAISE(auto categorical, input->ToChunkedArray());
  const zelk::ReductionInfo* r = zelk::FindReductionOrAlias(func);
  ARROW_ASSIGN_OR_RAISE(const int64_t code,
                        zelk::CategoricalExtremeCode(*categorical, r->id == Reduction::kMax, func));
  arrow::Int64Builder codes;
  ARROW_RETURN_NOT_OK(code < 0 ? codes.AppendNull() : codes.Append(code));
  ARROW_ASSIGN_OR_RAISE(auto array, codes.Finish());
  return zelk::WithCategoriesOf(std::make_shared<arrow::ChunkedArray>(array), *categorical);
}

// Whether pandas answers a reduction of columns of its nullable kinds in
// those kinds: every reduction but the counts (count, nunique, size) and
// the positions.
bool KeepsMaskedKind(const std::string& func) {
  const zelk::ReductionInfo* r = zelk::FindReductionOrAlias(func);
  if (r == nullptr) return false;
  switch (r->result) {
    case ReductionResult::kInt64:
    case ReductionResult::kDistinct:
    case ReductionResult::kPosition:
      return false;
    default:
      return true;
  }
}

// `values` under `name`, of pandas' nullable kinds when `masked` and they
// are numbers or booleans; a NaN among them is missing there (pandas' NA).
Result<std::shared_ptr<Column>> ResultColumn(std::shared_ptr<ColumnName> name,
                                             std::shared_ptr<arrow::ChunkedArray> values,
                                             bool masked) {
  const auto id = values->type()->id();
  masked = masked && (arrow::is_integer(id) || arrow::is_floating(id) || id == arrow::Type::BOOL);
  if (masked && arrow::is_floating(id)) {
    ARROW_ASSIGN_OR_RAISE(auto nan, zelk::CallFunction("is_nan", {arrow::Datum(values)}, nullptr));
    ARROW_ASSIGN_OR_RAISE(
        auto kept, zelk::CallFunction(
                       "if_else", {nan, arrow::MakeNullScalar(values->type()), values}, nullptr));
    values = kept.chunked_array();
  }
  return ChunkedArrayColumn::Make(std::move(name), std::move(values), masked);
}

// The Series of a reduction's values, of pandas' nullable kinds when a
// selected column is (pandas reduces such a column to a value of its kind,
// and the Series takes the common kind of the values); of Python objects
// when a selected column holds numbers as objects or missing values only
// (pandas' object column of None), whose reductions (but the counts,
// positions and truths) pandas gives as objects.
Result<std::shared_ptr<Column>> SeriesColumn(std::shared_ptr<arrow::ChunkedArray> values,
                                             const ColumnVector& selected,
                                             const std::string& func) {
  const bool keeps = KeepsMaskedKind(func);
  const zelk::ReductionInfo* r = zelk::FindReductionOrAlias(func);
  const auto id = values->type()->id();
  if (keeps && r != nullptr && r->result != ReductionResult::kBoolean &&
      (arrow::is_integer(id) || arrow::is_floating(id)) &&
      std::any_of(selected.begin(), selected.end(), [](const auto& c) {
        return c->HoldsObjects() || c->Type()->id() == arrow::Type::NA;
      })) {
    return ChunkedArrayColumn::Make(ColumnName::None(), std::move(values), false, true);
  }
  const bool masked = keeps && std::any_of(selected.begin(), selected.end(),
                                           [](const auto& c) { return c->HoldsMaskedValues(); });
  return ResultColumn(ColumnName::None(), std::move(values), masked);
}

// The Series of one value per selected column, indexed by the column labels.
Result<std::shared_ptr<ZelkTable>> SeriesOfColumnResults(const ScalarVectors& values,
                                                         const std::shared_ptr<ZelkTable>& selected,
                                                         const std::string& func) {
  // The type of a Series without values: the catalogue's fixed result type,
  // else float64.
  std::shared_ptr<arrow::DataType> type = arrow::float64();
  if (const zelk::ReductionInfo* r = zelk::FindReductionOrAlias(func)) {
    if (r->result == ReductionResult::kInt64) type = arrow::int64();
    if (r->result == ReductionResult::kBoolean) type = arrow::boolean();
  }
  std::vector<std::shared_ptr<arrow::Scalar>> firsts;
  firsts.reserve(values.size());
  for (const auto& list : values) firsts.push_back(list.at(0));
  std::shared_ptr<arrow::ChunkedArray> array;
  if (selected->NumDataColumns() == 1 && OnlyExtremes({func}) &&
      selected->DataColumn(0)->Type()->id() == arrow::Type::DICTIONARY) {
    // min or max of one categorical column: a categorical of its categories.
    ARROW_ASSIGN_OR_RAISE(array, CategoricalExtremeColumn(selected->DataColumn(0), func));
  } else {
    ARROW_ASSIGN_OR_RAISE(array, MakeArrayFromScalarVector(firsts, type));
  }
  ARROW_ASSIGN_OR_RAISE(auto column, SeriesColumn(array, selected->DataColumns(), func));
  if (selected->NumDataColumns() == 1 && selected->DataColumn(0)->HoldsMaskedCategories()) {
    // (A categorical's extreme keeps its categories' kind.)
    column = DerivedPandasKind(*selected->DataColumn(0), std::move(column));
  }
  ARROW_ASSIGN_OR_RAISE(auto labels, MakeColumnIndexTable(selected));
  const bool multi = labels->IndexColumns().size() > 1;
  return ZelkTable::Make({column}, labels->IndexColumns(), ColumnName::None(), multi, -1);
}

}  // namespace

Result<std::shared_ptr<ZelkTable>> select_target_data_columns(
    std::shared_ptr<ZelkTable> table, const vondrel::VectorOrScalarOf<std::string>& funcs,
    bool numeric_only, bool bool_is_numeric, bool duration_is_numeric) {
  if (!numeric_only) return table;
  for (const auto& name : funcs.values) {
    if (!NumericOnly(name)) return table;
  }
  ColumnVector kept;
  for (const auto& column : table->DataColumns()) {
    if (zelk::IsNumericLike(*column->Type(), bool_is_numeric, duration_is_numeric)) {
      kept.push_back(column);
    }
  }
  return table->WithDataColumns(kept);
}

Result<ScalarVectors> aggregateColumnsToScalarVectors(
    std::shared_ptr<ZelkTable> table, const vondrel::VectorOrScalarOf<std::string>& funcs,
    const vondrel::AggregateOptions& options) {
  const bool pandas2 = !vondrel::GetPdVersionUnder2();
  zelk::AggregateOptions library = LibraryOptions(pandas2, pandas2, options.ddof);
  // (pandas reduces a frame's columns as one block: an overflowing sum of
  // durations is NaT there)
  library.duration_overflow_missing = true;
  ScalarVectors out;
  out.reserve(table->DataColumns().size());
  for (const auto& column : table->DataColumns()) {
    ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(auto scalars, ReduceColumn(*column, array, funcs.values, &library));
    out.push_back(std::move(scalars));
  }
  return out;
}

Result<std::shared_ptr<ZelkTable>> makeTableFromScalarVectors(
    const ScalarVectors& values, std::shared_ptr<ZelkTable> table,
    const vondrel::VectorOrScalarOf<std::string>& funcs) {
  if (values.empty()) return zelk::ValueError("no results");
  ChunkedArrayVector arrays;
  for (const auto& list : values) {
    ARROW_ASSIGN_OR_RAISE(auto array, MakeArrayFromScalarVector(list, arrow::float64()));
    arrays.push_back(std::move(array));
  }
  // pandas gathers the values of several reductions of a column as NumPy
  // values: a column of its nullable kinds gives NumPy's dtypes here.
  std::vector<std::shared_ptr<ColumnName>> labels;
  for (const auto& column : table->DataColumns()) labels.push_back(column->Name());
  ColumnVector columns = ToColumnVector(arrays, labels);
  ARROW_ASSIGN_OR_RAISE(auto names, zelk::MakeChunkedArray(funcs.values));
  auto index = ChunkedArrayColumn::Make(ColumnName::None(), names);
  return ZelkTable::Make(columns, {index}, table->ColumnIndexNames(), false, -1);
}

Result<std::shared_ptr<ZelkTable>> Aggregate(const std::shared_ptr<ZelkTable>& table,
                                             const vondrel::VectorOrScalarOf<std::string>& funcs,
                                             const vondrel::AggregateOptions& options, int axis) {
  if (axis != 0) {
    // The results of a row are new columns: the functions' names (or one
    // unnamed column), under a column axis of one unnamed level.
    if (funcs.isScalar) {
      const std::string& func = funcs.values.at(0);
      ARROW_ASSIGN_OR_RAISE(auto array, aggregateHorizontalHelper(table, func));
      // pandas sums the rows of a frame with an object column (numbers held
      // as objects, or None only) as objects.
      const auto id = array->type()->id();
      if ((func == "sum" || func == "mean") && (arrow::is_integer(id) || arrow::is_floating(id)) &&
          std::any_of(table->DataColumns().begin(), table->DataColumns().end(), [](const auto& c) {
            return c->HoldsObjects() || c->Type()->id() == arrow::Type::NA;
          })) {
        return ZelkTable::Make({ChunkedArrayColumn::Make(ColumnName::None(), array, false, true)},
                               table->IndexColumns(), ColumnName::None(),
                               table->IsMultiLevelRowIndex(), table->NumRows());
      }
      ARROW_ASSIGN_OR_RAISE(auto column,
                            ResultColumn(ColumnName::None(), array,
                                         RowwiseInNullableKinds(table->DataColumns(), func)));
      return ZelkTable::Make({column}, table->IndexColumns(), ColumnName::None(),
                             table->IsMultiLevelRowIndex(), table->NumRows());
    }
    std::vector<std::shared_ptr<arrow::ChunkedArray>> arrays;
    for (const auto& name : funcs.values) {
      ARROW_ASSIGN_OR_RAISE(auto array, aggregateHorizontalHelper(table, name));
      arrays.push_back(std::move(array));
    }
    // pandas builds a row's results as one column of the transposed frame:
    // numbers of several types meet in float64 (a count beside a mean is
    // float64 there).
    const bool mixed = std::any_of(arrays.begin(), arrays.end(), [&](const auto& a) {
      return !a->type()->Equals(*arrays.front()->type());
    });
    const bool numbers = std::all_of(arrays.begin(), arrays.end(), [](const auto& a) {
      return arrow::is_integer(a->type()->id()) || arrow::is_floating(a->type()->id());
    });
    const bool any_float = std::any_of(arrays.begin(), arrays.end(), [](const auto& a) {
      return arrow::is_floating(a->type()->id());
    });
    ColumnVector columns;
    for (size_t i = 0; i < arrays.size(); ++i) {
      auto array = arrays[i];
      if (mixed && numbers && any_float && array->type()->id() != arrow::Type::DOUBLE) {
        ARROW_ASSIGN_OR_RAISE(array, zelk::CastChunkedArray(array, arrow::float64()));
      }
      columns.push_back(ChunkedArrayColumn::Make(
          ColumnName::Single(std::make_shared<vondrel::StringScalar>(funcs.values[i])), array));
    }
    return ZelkTable::Make(columns, table->IndexColumns(), ColumnName::None(),
                           table->IsMultiLevelRowIndex(), table->NumRows());
  }
  ARROW_ASSIGN_OR_RAISE(
      auto selected,
      select_target_data_columns(table, funcs, vondrel::GetPdVersionUnder2(), true, true));
  ARROW_ASSIGN_OR_RAISE(auto values, aggregateColumnsToScalarVectors(selected, funcs, options));
  if (funcs.isScalar) return SeriesOfColumnResults(values, selected, funcs.values.at(0));
  return makeTableFromScalarVectors(values, selected, funcs);
}

TableKernelResult aggregate(const TableHandle& table,
                            const vondrel::VectorOrScalarOf<std::string>& funcs,
                            const vondrel::AggregateOptions& options, tfrt::Attribute<int> axis) {
  ZELKBE_KERNEL_TRACE_IN(kReductionSource) << "aggregate: axis=" << *axis << "\n";
  if (funcs.isScalar && funcs.values.size() != 1) {
    return TranslateError(zelk::ValueError("aggregate: a single function name is expected"));
  }
  auto result = Aggregate(table.table, funcs, options, *axis);
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

Result<std::shared_ptr<vondrel::Scalar>> AggregateColumnScalar(
    const std::shared_ptr<ZelkTable>& table, const std::string& func,
    const vondrel::AggregateOptions& options) {
  if (table->NumDataColumns() == 0) {
    return zelk::ValueError("aggregate_column.scalar: table has no data columns");
  }
  ARROW_ASSIGN_OR_RAISE(auto array, table->DataColumn(0)->ToChunkedArray());
  if (array->type()->id() == arrow::Type::DICTIONARY) {
    const zelk::ReductionInfo* reduction = zelk::FindReductionOrAlias(func);
    if (reduction != nullptr &&
        (reduction->id == Reduction::kMin || reduction->id == Reduction::kMax)) {
      ARROW_ASSIGN_OR_RAISE(
          auto extreme, zelk::CategoricalExtreme(*array, reduction->id == Reduction::kMax, func));
      return ToVondrel(std::move(extreme));
    }
  }
  const zelk::AggregateOptions library =
      LibraryOptions(true, !vondrel::GetPdVersionUnder2(), options.ddof);
  ARROW_ASSIGN_OR_RAISE(auto scalars, ReduceColumn(*table->DataColumn(0), array, {func}, &library));
  std::shared_ptr<arrow::Scalar> result = scalars.at(0);
  // A column of Arrow's null type: a numeric-only reduction, min and max give
  // NaN.
  const zelk::ReductionInfo* r = zelk::FindReductionOrAlias(func);
  const bool float_null =
      r != nullptr && (r->numeric_only || r->id == Reduction::kMax || r->id == Reduction::kMin);
  // (So are those of object text without a value: NaN.)
  if (!result->is_valid && float_null &&
      (result->type->id() == arrow::Type::NA ||
       (result->type->id() == arrow::Type::STRING && !r->numeric_only))) {
    result = arrow::MakeNullScalar(arrow::float64());
  }
  // A half float goes to Python as float32 (the value is exact there).
  if (result->type->id() == arrow::Type::HALF_FLOAT) {
    ARROW_ASSIGN_OR_RAISE(auto wide, arrow::compute::Cast(arrow::Datum(result), arrow::float32()));
    result = wide.scalar();
  }
  ARROW_ASSIGN_OR_RAISE(auto scalar, ToVondrel(result));
  return MissingOfKind(std::move(scalar), *table->DataColumn(0));
}

llvm::Expected<std::shared_ptr<vondrel::Scalar>> aggregate_column_scalar(
    const TableHandle& table, const std::string& func, const vondrel::AggregateOptions& options) {
  ZELKBE_KERNEL_TRACE_IN(kReductionSource) << "aggregate_column_scalar\n";
  auto result = AggregateColumnScalar(table.table, func, options);
  if (!result.ok()) return TranslateError(result.status());
  return *result;
}

// ---------------------------------------------------------------------------
// Per-column aggregation

namespace {

// The text of a label's first level (a string leaf).
Result<std::string> StringLabel(const std::shared_ptr<ColumnName>& name) {
  const std::string* text = vondrel::FirstLevelString(*name);
  if (text == nullptr) return zelk::TypeError("column name is not a string: ", name->ToString());
  return *text;
}

Result<std::shared_ptr<ZelkTable>> aggDict_havingScalarOrVectorFuncs(
    std::shared_ptr<ZelkTable> table,
    const std::vector<vondrel::VectorOrScalarOf<std::string>>& funcs,
    const std::vector<std::vector<int64_t>>& positions,
    const std::vector<std::shared_ptr<ColumnName>>& columns,
    const std::vector<std::string>& row_labels, const zelk::AggregateOptions& options) {
  const int64_t n = static_cast<int64_t>(row_labels.size());
  ColumnVector out;
  for (size_t i = 0; i < columns.size(); ++i) {
    ARROW_ASSIGN_OR_RAISE(auto column, ResolveColumn(table, columns[i]));
    ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(auto scalars, ReduceColumn(*column, array, funcs[i].values, &options));
    ARROW_ASSIGN_OR_RAISE(auto values, MakeArrayFromScalarVector(scalars, arrow::float64()));
    if (values->type()->id() == arrow::Type::NA) {
      // Results of a column without a value meet the other rows as float64 NaN.
      ARROW_ASSIGN_OR_RAISE(values, zelk::MakeChunkedArrayOfNull(values, arrow::float64(), false));
    }
    ARROW_ASSIGN_OR_RAISE(auto rows, zelk::MakeChunkedArray(positions[i]));
    ARROW_ASSIGN_OR_RAISE(auto scattered, zelk::Scatter(values, rows, n));
    // The rows of other functions are missing: NumPy integers there are
    // float64 in pandas.
    ARROW_ASSIGN_OR_RAISE(auto result,
                          WithMissingAsPandas(ChunkedArrayColumn::Make(column->Name(), scattered)));
    out.push_back(std::move(result));
  }
  ARROW_ASSIGN_OR_RAISE(auto labels, zelk::MakeChunkedArray(row_labels));
  auto index = ChunkedArrayColumn::Make(ColumnName::None(), labels);
  return ZelkTable::Make(out, {index}, table->ColumnIndexNames(), false, -1);
}

}  // namespace

Result<std::shared_ptr<ZelkTable>> AggregateSpecified(
    const std::shared_ptr<ZelkTable>& table,
    const std::vector<vondrel::VectorOrScalarOf<std::string>>& funcs,
    const std::vector<std::shared_ptr<ColumnName>>& columns,
    const std::vector<std::shared_ptr<ColumnName>>& relabels, int axis) {
  std::string message;
  if (columns.empty()) {
    if (funcs.size() != 1) message = "multiple funcs are given when columns is empty";
    if (!relabels.empty()) message = "relabels is not empty when columns is empty";
  } else {
    if (funcs.size() != columns.size()) {
      message = "size of funcs is different from that of columns when columns is not empty";
    }
    if (!relabels.empty()) {
      if (relabels.size() != columns.size()) {
        message = "size of columns is different from that of relabels";
      }
      for (size_t i = 0; i < relabels.size() && i < funcs.size(); ++i) {
        if (funcs[i].values.size() != 1) {
          return Status::Invalid("funcs is not a scalar when relabel is used");
        }
      }
    }
  }
  if (!message.empty()) return Status::Invalid(message);
  const bool pandas2 = !vondrel::GetPdVersionUnder2();
  const zelk::AggregateOptions options = LibraryOptions(pandas2, pandas2, 1);

  if (relabels.empty()) {
    if (axis == 1) return zelk::ValueError("aggregateDict does not support axis=1");
    std::vector<std::string> distinct;
    bool has_list = false;
    for (const auto& entry : funcs) {
      std::vector<std::string> names = entry.values;
      if (entry.isScalar) {
        names.resize(std::min<size_t>(names.size(), 1));
      } else {
        has_list = true;
      }
      for (const auto& name : names) {
        if (!findFromVector(distinct, name)) distinct.push_back(name);
      }
    }
    if (columns.empty() || !has_list) {
      // The single-name form: one value per requested column.
      std::vector<std::shared_ptr<arrow::Scalar>> values;
      std::vector<std::string> labels;
      for (size_t i = 0; i < columns.size(); ++i) {
        ARROW_ASSIGN_OR_RAISE(auto column, ResolveColumn(table, columns[i]));
        ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
        ARROW_ASSIGN_OR_RAISE(auto scalars,
                              ReduceColumn(*column, array, funcs[i].values, &options));
        if (scalars.empty()) return zelk::ValueError("no function given for a column");
        values.push_back(scalars[0]);
        ARROW_ASSIGN_OR_RAISE(auto label, StringLabel(columns[i]));
        labels.push_back(label);
      }
      ARROW_ASSIGN_OR_RAISE(auto array, MakeArrayFromScalarVector(values, arrow::float64()));
      ARROW_ASSIGN_OR_RAISE(auto label_array, zelk::MakeChunkedArray(labels));
      return ZelkTable::Make({ChunkedArrayColumn::Make(ColumnName::None(), array)},
                             {ChunkedArrayColumn::Make(ColumnName::None(), label_array)},
                             ColumnName::None(), false, -1);
    }
    std::vector<std::vector<int64_t>> positions;
    std::vector<vondrel::VectorOrScalarOf<std::string>> used;
    for (const auto& entry : funcs) {
      vondrel::VectorOrScalarOf<std::string> names = entry;
      if (entry.isScalar) names.values.resize(std::min<size_t>(names.values.size(), 1));
      std::vector<int64_t> rows;
      for (const auto& name : names.values) {
        const auto it = std::find(distinct.begin(), distinct.end(), name);
        rows.push_back(it == distinct.end() ? -1 : it - distinct.begin());
      }
      positions.push_back(std::move(rows));
      used.push_back(std::move(names));
    }
    return aggDict_havingScalarOrVectorFuncs(table, used, positions, columns, distinct, options);
  }

  if (axis == 1) return zelk::ValueError("aggregateKwargs does not support axis=1");
  std::map<std::string, std::vector<std::string>> names_by_column;
  std::map<std::string, std::vector<int64_t>> rows_by_column;
  std::vector<std::string> row_labels;
  for (size_t j = 0; j < columns.size(); ++j) {
    ARROW_ASSIGN_OR_RAISE(auto text, ResolveColumnName(table, columns[j]));
    names_by_column[text].push_back(funcs[j].values.at(0));
    rows_by_column[text].push_back(static_cast<int64_t>(j));
    ARROW_ASSIGN_OR_RAISE(auto label, StringLabel(relabels[j]));
    row_labels.push_back(label);
  }
  std::vector<std::shared_ptr<ColumnName>> keys;
  std::vector<vondrel::VectorOrScalarOf<std::string>> entries;
  std::vector<std::vector<int64_t>> positions;
  for (const auto& [text, names] : names_by_column) {
    keys.push_back(ColumnName::Single(std::make_shared<vondrel::StringScalar>(text)));
    entries.emplace_back(names);
    positions.push_back(rows_by_column[text]);
  }
  return aggDict_havingScalarOrVectorFuncs(table, entries, positions, keys, row_labels, options);
}

TableKernelResult aggregate_specified(
    const TableHandle& table, const std::vector<vondrel::VectorOrScalarOf<std::string>>& funcs,
    const std::vector<std::shared_ptr<ColumnName>>& columns,
    const std::vector<std::shared_ptr<ColumnName>>& relabels, tfrt::Attribute<int> axis) {
  ZELKBE_KERNEL_TRACE_IN(kReductionSource) << "aggregate_specified: axis=" << *axis << "\n";
  auto result = AggregateSpecified(table.table, funcs, columns, relabels, *axis);
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

void RegisterReductionKernels(tfrt::KernelRegistry& registry) {
  registry.AddKernel("vondrel.aggregate", TFRT_KERNEL(aggregate));
  registry.AddKernel("vondrel.aggregate_specified", TFRT_KERNEL(aggregate_specified));
  registry.AddKernel("vondrel.aggregate_column.scalar", TFRT_KERNEL(aggregate_column_scalar));
  registry.AddKernel("vondrel.describe", TFRT_KERNEL(describe));
  registry.AddKernel("vondrel.quantile", TFRT_KERNEL(quantile));
  registry.AddKernel("vondrel.quantile_scalar", TFRT_KERNEL(quantile_scalar));
}

}  // namespace zelkbe
