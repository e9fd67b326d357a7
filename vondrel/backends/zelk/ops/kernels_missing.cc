// Missing-value kernels: "vondrel.fillna_scalar", "vondrel.isnull" and
// "vondrel.replace.scalar".
#include "vondrel/backends/zelk/ops/kernels_missing.h"

#include <memory>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "tfrt/kernel.h"
#include "vondrel/backends/zelk/convert/astype.h"
#include "vondrel/backends/zelk/frames/python_regex.h"
#include "vondrel/backends/zelk/support/kernel_families.h"
#include "vondrel/backends/zelk/support/kernel_list.h"
#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/backends/zelk/table/column_ops.h"
#include "vondrel/backends/zelk/table/scalar.h"
#include "vondrel/backends/zelk/table/table.h"
#include "zelk/compute/function.h"
#include "zelk/compute/categories_kept.h"
#include "zelk/errors.h"
#include "zelk/type_dispatch.h"
#include "zelk/utils.h"

namespace zelkbe {

namespace {


using arrow::Result;
using arrow::Status;
using vondrel::ColumnName;

// The value converted to `type` without checks, unless it already has its id.
Result<std::shared_ptr<arrow::Scalar>> CastFill(std::shared_ptr<arrow::Scalar> fill,
                                                const std::shared_ptr<arrow::DataType>& type) {
  if (fill->type->id() == type->id()) return fill;
  arrow::compute::CastOptions options = arrow::compute::CastOptions::Unsafe(type);
  ARROW_ASSIGN_OR_RAISE(auto cast, zelk::CallFunction("cast", {fill}, &options));
  return cast.scalar();
}

Result<ColumnVector> FillColumns(const ColumnVector& columns,
                                 const std::shared_ptr<arrow::Scalar>& fill) {
  ColumnVector out;
  out.reserve(columns.size());
  for (const auto& column : columns) {
    ARROW_ASSIGN_OR_RAISE(auto filled, ColumnFillNAWithScalar(column, fill, false));
    out.push_back(std::move(filled));
  }
  return out;
}

}  // namespace

Result<std::shared_ptr<ZelkTable>> FillNATable(const std::shared_ptr<ZelkTable>& table,
                                               const std::shared_ptr<vondrel::Scalar>& value,
                                               const std::vector<std::shared_ptr<ColumnName>>& names,
                                               const std::vector<std::string>& dtypes) {
  if (names.empty() && dtypes.empty()) {
    ARROW_ASSIGN_OR_RAISE(auto fill, ToArrow(value));
    ARROW_ASSIGN_OR_RAISE(auto filled, FillColumns(table->DataColumns(), fill));
    return table->WithDataColumns(filled);
  }
  if (names.empty() && dtypes.size() == 1) {
    ARROW_ASSIGN_OR_RAISE(auto type, toArrowDataType(dtypes[0]));
    ColumnVector converted;
    for (const auto& column : table->DataColumns()) {
      ARROW_ASSIGN_OR_RAISE(auto cast, AsType(column, type, false, true));
      converted.push_back(std::move(cast));
    }
    ARROW_ASSIGN_OR_RAISE(auto fill, ToArrow(value));
    ARROW_ASSIGN_OR_RAISE(fill, CastFill(fill, type));
    ARROW_ASSIGN_OR_RAISE(auto filled, FillColumns(converted, fill));
    return table->WithDataColumns(filled);
  }
  if (names.size() != dtypes.size()) {
    return zelk::ValueError("astype: ", names.size(), " column labels for ", dtypes.size(),
                            " dtypes");
  }
  ColumnVector columns = table->DataColumns();
  std::vector<bool> selected(columns.size(), false);
  std::vector<std::string> targets(columns.size());
  for (size_t i = 0; i < names.size(); ++i) {
    bool found = false;
    for (size_t j = 0; j < columns.size(); ++j) {
      if (columns[j]->Name() == names[i]) {
        selected[j] = true;
        targets[j] = dtypes[i];
        found = true;
      }
    }
    if (!found) return zelk::KeyError("no column found: ", names[i]->ToString());
  }
  for (size_t j = 0; j < columns.size(); ++j) {
    ARROW_ASSIGN_OR_RAISE(auto fill, ToArrow(value));
    if (selected[j]) {
      ARROW_ASSIGN_OR_RAISE(auto type, toArrowDataType(targets[j]));
      ARROW_ASSIGN_OR_RAISE(columns[j], AsType(columns[j], type, false, true));
      ARROW_ASSIGN_OR_RAISE(fill, CastFill(fill, type));
    }
    ARROW_ASSIGN_OR_RAISE(columns[j], ColumnFillNAWithScalar(columns[j], fill, false));
  }
  return table->WithDataColumns(columns);
}

namespace {

// Whether any row of `mask` (a boolean datum) is true.
Result<bool> AnyTrue(const arrow::Datum& mask) {
  ARROW_ASSIGN_OR_RAISE(auto any, zelk::CallFunction("any", {mask}, nullptr));
  const auto& scalar = static_cast<const arrow::BooleanScalar&>(*any.scalar());
  return scalar.is_valid && scalar.value;
}

// Both types are numbers (booleans are not).
bool NumericTypes(const arrow::DataType& a, const arrow::DataType& b) {
  auto number = [](const arrow::DataType& t) {
    return arrow::is_integer(t.id()) || arrow::is_floating(t.id());
  };
  return number(a) && number(b);
}

// pandas' name of the nullable dtype of values of `type` ("Int64", "Float32").
std::string MaskedDtypeText(const arrow::DataType& type) {
  const std::string name = type.ToString();  // int64, uint8, float, double
  if (type.id() == arrow::Type::FLOAT) return "Float32";
  if (type.id() == arrow::Type::DOUBLE) return "Float64";
  if (name.rfind("uint", 0) == 0) return "UInt" + name.substr(4);
  return "Int" + name.substr(3);
}

// The rows of `array` where `mask` is true replaced by `value` (a missing
// value becomes a null of the column's type), or the column unchanged when no
// row matches. A value of another kind than the column's where a row matches
// is refused: pandas makes an object column of mixed values there.
Result<std::shared_ptr<Column>> ReplaceWhere(const std::shared_ptr<Column>& column,
                                             const std::shared_ptr<arrow::ChunkedArray>& array,
                                             const arrow::Datum& mask,
                                             std::shared_ptr<arrow::Scalar> value) {
  ARROW_ASSIGN_OR_RAISE(bool any, AnyTrue(mask));
  if (!any) return column;
  const auto& type = array->type();
  if (IsMissingValue(*value) && !arrow::is_floating(type->id())) {
    value = arrow::MakeNullScalar(type);
  } else if (NumericTypes(*type, *value->type) && !value->type->Equals(*type)) {
    // A number the column holds exactly takes the column's type (pandas
    // keeps int64 for 5.0, float32 for -1e8); any other widens it, and
    // pandas' nullable kinds refuse it.
    auto held = zelk::CastTo(arrow::Datum(value), type, /*safe=*/true, /*use_threads=*/false);
    if (held.ok()) {
      value = held->scalar();
    } else if (column->HoldsMaskedValues()) {
      return zelk::TypeError("Invalid value '", value->ToString(), "' for dtype '",
                             MaskedDtypeText(*type), "'");
    }
  } else if (ValueKindsDiffer(*type, *value->type)) {
    // Every row replaced: pandas' objects are all of the new kind, and it
    // gives them that kind's dtype.
    ARROW_ASSIGN_OR_RAISE(auto all, zelk::CallFunction("all", {mask}, nullptr));
    const auto& every = static_cast<const arrow::BooleanScalar&>(*all.scalar());
    if (array->null_count() == 0 && every.is_valid && every.value) {
      ARROW_ASSIGN_OR_RAISE(auto values, arrow::MakeArrayFromScalar(*value, array->length()));
      return ChunkedArrayColumn::Make(column->Name(),
                                      std::make_shared<arrow::ChunkedArray>(values));
    }
    return MixedKindsRefusal("replace", *array->type(), *value->type);
  }
  ARROW_ASSIGN_OR_RAISE(auto result, zelk::CallFunction("if_else", {mask, value, array}, nullptr));
  std::shared_ptr<arrow::ChunkedArray> out =
      result.is_chunked_array() ? result.chunked_array()
                                : std::make_shared<arrow::ChunkedArray>(result.make_array());
  return DerivedPandasKind(*column, ChunkedArrayColumn::Make(column->Name(), out));
}

}  // namespace

Result<std::shared_ptr<ZelkTable>> ReplaceScalar(const std::shared_ptr<ZelkTable>& table,
                                                 const std::shared_ptr<vondrel::Scalar>& to_replace,
                                                 const std::shared_ptr<vondrel::Scalar>& value,
                                                 bool regex) {
  // pandas takes the pattern as a regular expression only when it is a text;
  // any other value is replaced where it is equal.
  regex = regex && to_replace->type() == vondrel::Scalar::Type::String && to_replace->is_valid;
  ColumnVector columns;
  columns.reserve(table->DataColumns().size());
  for (const auto& column : table->DataColumns()) {
    ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
    const bool text = zelk::IsStringLike(*array->type());
    if (regex && !text) {
      // A pattern matches text only: other columns stay as they are.
      columns.push_back(column);
      continue;
    }
    if (regex) {
      if (array->type()->id() == arrow::Type::DICTIONARY) {
        ARROW_ASSIGN_OR_RAISE(array, zelk::CastChunkedArray(array, arrow::utf8()));
      }
      const std::string& pattern = std::static_pointer_cast<vondrel::StringScalar>(to_replace)->value;
      if (value->type() == vondrel::Scalar::Type::String && value->is_valid) {
        ARROW_ASSIGN_OR_RAISE(
            auto rewrite,
            PythonTemplateAsRewrite(
                pattern, std::static_pointer_cast<vondrel::StringScalar>(value)->value));
        arrow::compute::ReplaceSubstringOptions options(pattern, rewrite, -1);
        auto replaced = zelk::CallFunction("replace_substring_regex", {array}, &options);
        ARROW_RETURN_NOT_OK(PatternStatus(replaced.status(), pattern));
        arrow::Datum result = *replaced;
        std::shared_ptr<arrow::ChunkedArray> out =
            result.is_chunked_array() ? result.chunked_array()
                                      : std::make_shared<arrow::ChunkedArray>(result.make_array());
        columns.push_back(DerivedPandasKind(*column, ChunkedArrayColumn::Make(column->Name(), out)));
        continue;
      }
      // Any other value takes the place of every text the pattern is found in.
      arrow::compute::MatchSubstringOptions options(pattern);
      auto mask = zelk::CallFunction("match_substring_regex", {array}, &options);
      ARROW_RETURN_NOT_OK(PatternStatus(mask.status(), pattern));
      ARROW_ASSIGN_OR_RAISE(auto b, ToArrow(value));
      ARROW_ASSIGN_OR_RAISE(auto replaced, ReplaceWhere(column, array, *mask, b));
      columns.push_back(std::move(replaced));
      continue;
    }
    if (array->type()->id() == arrow::Type::DICTIONARY) {
      // A categorical stays one: its categories are replaced (pandas leaves
      // its missing values as they are).
      ARROW_ASSIGN_OR_RAISE(auto a, ToArrow(to_replace));
      ARROW_ASSIGN_OR_RAISE(auto b, ToArrow(value));
      if (!a->is_valid) {
        columns.push_back(column);
        continue;
      }
      ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::ChunkedArray> out,
                            zelk::ReplaceCategory(array, *a, b));
      columns.push_back(DerivedPandasKind(*column, ChunkedArrayColumn::Make(column->Name(), out)));
      continue;
    }
    ARROW_ASSIGN_OR_RAISE(auto a, ToArrow(to_replace));
    ARROW_ASSIGN_OR_RAISE(auto b, ToArrow(value));
    ARROW_ASSIGN_OR_RAISE(a, AsColumnTemporal(a, array->type()));
    ARROW_ASSIGN_OR_RAISE(b, AsColumnTemporal(b, array->type()));
    if (IsMissingValue(*a)) {
      // The missing values are replaced (a fill).
      if (array->null_count() == 0 && !arrow::is_floating(array->type()->id())) {
        columns.push_back(column);
        continue;
      }
      ARROW_ASSIGN_OR_RAISE(auto missing,
                            zelk::CallFunction("is_null", {array}, nullptr));
      if (arrow::is_floating(array->type()->id())) {
        ARROW_ASSIGN_OR_RAISE(auto nan, zelk::CallFunction("is_nan", {array}, nullptr));
        ARROW_ASSIGN_OR_RAISE(missing, zelk::CallFunction("or_kleene", {missing, nan}, nullptr));
      }
      ARROW_ASSIGN_OR_RAISE(auto replaced, ReplaceWhere(column, array, missing, b));
      columns.push_back(std::move(replaced));
      continue;
    }
    bool held = !ValueKindsDiffer(*array->type(), *a->type);
    if (held && arrow::is_integer(array->type()->id()) && arrow::is_floating(a->type->id())) {
      ARROW_ASSIGN_OR_RAISE(held, IsIntLikeDouble(a));
    }
    // A value the column cannot hold, or cannot be compared with, is in no
    // row of it: the column stays as it is (pandas' answer, whatever the new
    // value is).
    auto mask = held ? zelk::CallFunction("equal", {array, a}, nullptr)
                     : Result<arrow::Datum>(Status::NotImplemented("not held"));
    if (!mask.ok() && mask.status().IsNotImplemented()) {
      columns.push_back(column);
      continue;
    }
    ARROW_RETURN_NOT_OK(mask.status());
    ARROW_ASSIGN_OR_RAISE(auto replaced, ReplaceWhere(column, array, *mask, b));
    columns.push_back(std::move(replaced));
  }
  return table->WithDataColumns(columns);
}

TableKernelResult fillna_scalar(const TableHandle& table,
                                const std::shared_ptr<vondrel::Scalar>& value,
                                const std::vector<std::shared_ptr<ColumnName>>& names,
                                const std::vector<std::string>& dtypes) {
  ZELKBE_KERNEL_TRACE() << "fillna_scalar\n";
  auto result = FillNATable(table.table, value, names, dtypes);
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

TableKernelResult isnull(const TableHandle& table) {
  ZELKBE_KERNEL_TRACE() << "isnull\n";
  auto columns = CallFunctionForEachColumn(table.table->DataColumns(), "is_null", nullptr);
  if (!columns.ok()) return TranslateError(columns.status());
  return NewHandleWithChain(table.table->WithDataColumns(*columns));
}

TableKernelResult replace_scalar(const TableHandle& table,
                                 const std::shared_ptr<vondrel::Scalar>& to_replace,
                                 const std::shared_ptr<vondrel::Scalar>& value,
                                 tfrt::Attribute<bool> regex) {
  ZELKBE_KERNEL_TRACE() << "replace_scalar\n";
  auto result = ReplaceScalar(table.table, to_replace, value, *regex);
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

// The general kernel set's missing and unwanted values (kernels.cc).
void RegisterMissingKernels(KernelList& kernels) {
  kernels.Add("vondrel.fillna_scalar", TFRT_KERNEL(fillna_scalar));
  kernels.Add("vondrel.isnull", TFRT_KERNEL(isnull));
  kernels.Add("vondrel.replace.scalar", TFRT_KERNEL(replace_scalar));
}

}  // namespace zelkbe
