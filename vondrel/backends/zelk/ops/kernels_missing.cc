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
#include "vondrel/backends/zelk/support/kernel_families.h"
#include "vondrel/backends/zelk/support/kernel_list.h"
#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/backends/zelk/table/column_ops.h"
#include "vondrel/backends/zelk/table/missing_values.h"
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

// A fill of pandas' NA (None or NaN) leaves a nullable column as it is.
Result<std::shared_ptr<Column>> FillColumn(const std::shared_ptr<Column>& column,
                                           const std::shared_ptr<arrow::Scalar>& fill,
                                           const vondrel::Scalar& value) {
  if (WritesNA(*column, value)) return column;
  return ColumnFillNAWithScalar(column, fill, false);
}

Result<ColumnVector> FillColumns(const ColumnVector& columns,
                                 const std::shared_ptr<arrow::Scalar>& fill,
                                 const vondrel::Scalar& value) {
  ColumnVector out;
  out.reserve(columns.size());
  for (const auto& column : columns) {
    ARROW_ASSIGN_OR_RAISE(auto filled, FillColumn(column, fill, value));
    out.push_back(std::move(filled));
  }
  return out;
}

// pandas' replacement of numbers by None gives an object column that holds
// None beside the numbers, which a table column cannot hold; NaN in its place
// would be another answer. Refused where a value is replaced; nullable
// columns take None as NA.
Status CheckNoneReplacement(const Column& column, const vondrel::Scalar& value,
                            const arrow::Datum& mask) {
  if (value.type() != vondrel::Scalar::Type::Null || column.HoldsMaskedValues()) {
    return Status::OK();
  }
  const auto id = column.Type()->id();
  if (!arrow::is_integer(id) && !arrow::is_floating(id)) return Status::OK();
  ARROW_ASSIGN_OR_RAISE(auto any, zelk::CallFunction("any", {mask}, nullptr));
  const auto& found = static_cast<const arrow::BooleanScalar&>(*any.scalar());
  if (!found.is_valid || !found.value) return Status::OK();
  return zelk::NotImplementedError(
      "replace of numbers by None is not supported: pandas gives an object column of numbers "
      "and None, which a column of ", column.Type()->ToString(), " cannot hold");
}

}  // namespace

Result<std::shared_ptr<ZelkTable>> FillNATable(const std::shared_ptr<ZelkTable>& table,
                                               const std::shared_ptr<vondrel::Scalar>& value,
                                               const std::vector<std::shared_ptr<ColumnName>>& names,
                                               const std::vector<std::string>& dtypes) {
  if (names.empty() && dtypes.empty()) {
    ARROW_ASSIGN_OR_RAISE(auto fill, ToArrow(value));
    ARROW_ASSIGN_OR_RAISE(auto filled, FillColumns(table->DataColumns(), fill, *value));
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
    ARROW_ASSIGN_OR_RAISE(auto filled, FillColumns(converted, fill, *value));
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
    ARROW_ASSIGN_OR_RAISE(columns[j], FillColumn(columns[j], fill, *value));
  }
  return table->WithDataColumns(columns);
}

Result<std::shared_ptr<ZelkTable>> ReplaceScalar(const std::shared_ptr<ZelkTable>& table,
                                                 const std::shared_ptr<vondrel::Scalar>& to_replace,
                                                 const std::shared_ptr<vondrel::Scalar>& value,
                                                 bool regex) {
  ColumnVector columns;
  columns.reserve(table->DataColumns().size());
  for (const auto& column : table->DataColumns()) {
    ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
    arrow::Datum result;
    if (regex && zelk::IsStringLike(*array->type())) {
      const bool strings = to_replace->type() == vondrel::Scalar::Type::String &&
                           value->type() == vondrel::Scalar::Type::String &&
                           to_replace->is_valid && value->is_valid;
      if (!strings) {
        // A regular-expression replacement by anything but a text would turn
        // matched strings into values of another kind; refuse rather than
        // leave the column as it was.
        return Status::NotImplemented(
            "replace with regex=True is supported only with a string pattern and a string "
            "value for string columns; got to_replace=",
            to_replace->ToString(), " value=", value->ToString());
      }
      if (array->type()->id() == arrow::Type::DICTIONARY) {
        ARROW_ASSIGN_OR_RAISE(array, zelk::CastChunkedArray(array, arrow::utf8()));
      }
      arrow::compute::ReplaceSubstringOptions options(
          std::static_pointer_cast<vondrel::StringScalar>(to_replace)->value,
          std::static_pointer_cast<vondrel::StringScalar>(value)->value, -1);
      ARROW_ASSIGN_OR_RAISE(result,
                            zelk::CallFunction("replace_substring_regex", {array}, &options));
    } else if (array->type()->id() == arrow::Type::DICTIONARY) {
      // A categorical stays one: its categories are replaced (pandas leaves
      // its missing values as they are).
      ARROW_ASSIGN_OR_RAISE(auto a, ToArrow(to_replace));
      ARROW_ASSIGN_OR_RAISE(auto b, ToArrow(value));
      if (IsMissingScalar(*a)) {
        columns.push_back(column);
        continue;
      }
      ARROW_ASSIGN_OR_RAISE(result, zelk::ReplaceCategory(array, *a, b));
    } else {
      ARROW_ASSIGN_OR_RAISE(auto a, ToArrow(to_replace));
      ARROW_ASSIGN_OR_RAISE(auto b, ToArrow(value));
      ARROW_ASSIGN_OR_RAISE(a, AsColumnTimestamp(a, array->type()));
      ARROW_ASSIGN_OR_RAISE(b, AsColumnTimestamp(b, array->type()));
      if (WritesNA(*column, *value)) b = arrow::MakeNullScalar(array->type());
      if (IsMissingScalar(*a)) {
        // A NaN or None to replace stands for the missing values (NA of a
        // nullable column; a NaN of Float64 is a value and stays).
        ARROW_ASSIGN_OR_RAISE(result, zelk::FillNull(array, b, true));
      } else {
        ARROW_ASSIGN_OR_RAISE(auto mask, zelk::CallFunction("equal", {array, a}, nullptr));
        ARROW_RETURN_NOT_OK(CheckNoneReplacement(*column, *value, mask));
        ARROW_ASSIGN_OR_RAISE(result, zelk::CallFunction("if_else", {mask, b, array}, nullptr));
      }
    }
    std::shared_ptr<arrow::ChunkedArray> out =
        result.is_chunked_array() ? result.chunked_array()
                                  : std::make_shared<arrow::ChunkedArray>(result.make_array());
    columns.push_back(DerivedPandasKind(*column, ChunkedArrayColumn::Make(column->Name(), out)));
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
