// Missing-value kernels: "vondrel.fillna_scalar", "vondrel.isnull" and
// "vondrel.replace.scalar".
#include "vondrel/backends/zelk/ops/kernels_missing.h"

#include <cctype>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "tfrt/kernel.h"
#include "vondrel/backends/zelk/convert/astype.h"
#include "vondrel/backends/zelk/frames/python_regex.h"
#include "vondrel/backends/zelk/frames/text/python_text.h"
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
#include "zelk/text/float_text.h"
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

// ---------------------------------------------------------------------------
// Replacement among numbers and booleans

using Int128 = __int128;

// A number of a replacement: an integer (a whole float counts as one, as
// pandas reads it), a float with a fraction, NaN, or a boolean.
struct Number {
  enum Kind { kInteger, kFraction, kNaN, kBoolean, kHuge } kind;
  Int128 integer = 0;  // kInteger
  double value = 0;    // the value as a float
};

Number NumberOf(const arrow::Scalar& s) {
  Number n{Number::kFraction};
  switch (s.type->id()) {
    case arrow::Type::BOOL:
      n.kind = Number::kBoolean;
      return n;
    case arrow::Type::UINT64:
      n.kind = Number::kInteger;
      n.integer = static_cast<const arrow::UInt64Scalar&>(s).value;
      n.value = static_cast<double>(n.integer);
      return n;
    case arrow::Type::FLOAT:
    case arrow::Type::DOUBLE: {
      n.value = s.type->id() == arrow::Type::FLOAT
                    ? static_cast<const arrow::FloatScalar&>(s).value
                    : static_cast<const arrow::DoubleScalar&>(s).value;
      if (std::isnan(n.value)) {
        n.kind = Number::kNaN;
      } else if (std::trunc(n.value) == n.value) {
        // Beyond the integers NumPy has (2**64), a whole float is an object.
        n.kind = std::fabs(n.value) < 18446744073709551616.0 ? Number::kInteger : Number::kHuge;
        if (n.kind == Number::kInteger) n.integer = static_cast<Int128>(n.value);
      }
      return n;
    }
    default: {
      auto wide = s.CastTo(arrow::int64());
      if (wide.ok()) {
        n.kind = Number::kInteger;
        n.integer = static_cast<const arrow::Int64Scalar&>(**wide).value;
        n.value = static_cast<double>(n.integer);
      }
      return n;
    }
  }
}

Int128 IntegerMin(const arrow::DataType& t) {
  if (arrow::is_unsigned_integer(t.id())) return 0;
  return -(Int128(1) << (t.bit_width() - 1));
}

Int128 IntegerMax(const arrow::DataType& t) {
  const int bits = arrow::is_unsigned_integer(t.id()) ? t.bit_width() : t.bit_width() - 1;
  return (Int128(1) << bits) - 1;
}

std::shared_ptr<arrow::DataType> IntegerType(bool is_signed, int bits) {
  switch (bits) {
    case 8:
      return is_signed ? arrow::int8() : arrow::uint8();
    case 16:
      return is_signed ? arrow::int16() : arrow::uint16();
    case 32:
      return is_signed ? arrow::int32() : arrow::uint32();
    default:
      return is_signed ? arrow::int64() : arrow::uint64();
  }
}

// NumPy's promotion of two integer types.
std::shared_ptr<arrow::DataType> PromoteIntegers(const std::shared_ptr<arrow::DataType>& a,
                                                 const std::shared_ptr<arrow::DataType>& b) {
  const bool as = arrow::is_signed_integer(a->id()), bs = arrow::is_signed_integer(b->id());
  if (as == bs) return a->bit_width() >= b->bit_width() ? a : b;
  const int ws = as ? a->bit_width() : b->bit_width(), wu = as ? b->bit_width() : a->bit_width();
  if (wu < ws) return IntegerType(true, ws);
  if (wu == 64) return arrow::float64();
  return IntegerType(true, 2 * wu);
}

std::string IntegerText(Int128 v) {
  if (v == 0) return "0";
  const bool negative = v < 0;
  std::string digits;
  for (Int128 x = negative ? -v : v; x > 0; x /= 10)
    digits.insert(digits.begin(), char('0' + int(x % 10)));
  return negative ? "-" + digits : digits;
}

std::string NumberText(const Number& n) {
  if (n.kind == Number::kInteger) return IntegerText(n.integer);
  std::string text;
  zelk::AppendShortestFloat(n.value, zelk::FloatWidth::kDouble, &text);
  return text;
}

// The type of an integer column that takes the integer `v` (pandas'
// find_result_type): its own when it holds v, else NumPy's promotion with
// the smallest type of v (signed where the column is and v fits there).
Result<std::shared_ptr<arrow::DataType>> IntegerColumnTaking(
    const std::shared_ptr<arrow::DataType>& column, Int128 v) {
  if (v >= IntegerMin(*column) && v <= IntegerMax(*column)) return column;
  std::shared_ptr<arrow::DataType> right;
  for (int bits : {8, 16, 32, 64}) {
    const auto t = IntegerType(v < 0, bits);
    if (v >= IntegerMin(*t) && v <= IntegerMax(*t)) {
      right = t;
      break;
    }
  }
  if (right == nullptr) return zelk::ValueError("Invalid integer data type 'O'.");
  if (v > 0 && arrow::is_signed_integer(column->id())) {
    const auto signed_type = IntegerType(true, right->bit_width());
    if (v <= IntegerMax(*signed_type)) right = signed_type;
  }
  return PromoteIntegers(column, right);
}

// The type a numeric column (NumPy's or one of pandas' nullable kinds) takes
// for the replacement value `n`, or pandas' refusal.
Result<std::shared_ptr<arrow::DataType>> ColumnTypeTaking(const Column& column, const Number& n) {
  const auto type = column.Type();
  if (arrow::is_floating(type->id())) return type;  // floats keep their width
  const bool masked = column.HoldsMaskedValues();
  if (masked) {
    // pandas' nullable integers take only what they hold (NaN is NA).
    std::string dtype = type->ToString();
    dtype[0] = static_cast<char>(std::toupper(dtype[0]));
    if (dtype[0] == 'U') dtype[1] = 'I';
    switch (n.kind) {
      case Number::kNaN:
        return type;
      case Number::kFraction:
        return zelk::TypeError("Invalid value '", NumberText(n), "' for dtype '", dtype, "'");
      case Number::kInteger:
        if (n.integer >= IntegerMin(*type) && n.integer <= IntegerMax(*type)) return type;
        if (n.integer < IntegerMin(*arrow::int64()) || n.integer > IntegerMax(*arrow::int64())) {
          return zelk::OverflowError("Python int too large to convert to C long");
        }
        return zelk::OverflowError("Python integer ", NumberText(n), " out of bounds for ",
                                   type->ToString());
      default:
        return zelk::OverflowError("Python int too large to convert to C long");
    }
  }
  switch (n.kind) {
    case Number::kInteger:
      return IntegerColumnTaking(type, n.integer);
    case Number::kHuge:
      return zelk::ValueError("Invalid integer data type 'O'.");
    default:
      return arrow::float64();  // a fraction or NaN among NumPy integers
  }
}

bool HoldsNumber(const arrow::DataType& type, const Number& n) {
  if (arrow::is_floating(type.id())) return n.kind != Number::kBoolean;
  return n.kind == Number::kInteger && n.integer >= IntegerMin(type) &&
         n.integer <= IntegerMax(type);
}

// pandas' replacement of `a` by `b` in a column of numbers or booleans, when
// both are numbers or booleans (none otherwise: the general rule applies).
Result<std::shared_ptr<arrow::ChunkedArray>> ReplaceNumbers(
    const Column& column, const std::shared_ptr<arrow::ChunkedArray>& array,
    const std::shared_ptr<arrow::Scalar>& a, const std::shared_ptr<arrow::Scalar>& b) {
  const auto id = array->type()->id();
  const bool numbers = arrow::is_integer(id) || arrow::is_floating(id);
  auto number_like = [](const arrow::Scalar& s) {
    return s.is_valid && (arrow::is_integer(s.type->id()) || arrow::is_floating(s.type->id()) ||
                          s.type->id() == arrow::Type::BOOL);
  };
  if (!(numbers || id == arrow::Type::BOOL) || !number_like(*a) || !number_like(*b)) {
    return nullptr;
  }
  const Number from = NumberOf(*a), to = NumberOf(*b);
  // What the column cannot hold matches none of its values: a number among
  // booleans, a boolean among numbers, an integer beyond an integer column.
  const bool booleans = id == arrow::Type::BOOL;
  if (booleans != (from.kind == Number::kBoolean) ||
      (numbers && !HoldsNumber(*array->type(), from))) {
    return array;
  }
  if (booleans != (to.kind == Number::kBoolean)) {
    if (column.HoldsMaskedValues() && !booleans) {
      std::string dtype = array->type()->ToString();
      dtype[0] = static_cast<char>(std::toupper(dtype[0]));
      if (dtype[0] == 'U') dtype[1] = 'I';
      const bool truth = static_cast<const arrow::BooleanScalar&>(*b).value;
      return zelk::TypeError("Invalid value '", truth ? "True" : "False", "' for dtype '", dtype,
                             "'");
    }
    return zelk::NotImplementedError("replace of a ", booleans ? "boolean" : "numeric",
                                     " column by a ", booleans ? "number" : "boolean",
                                     " is not supported (pandas makes an object column)");
  }
  if (booleans) return nullptr;  // booleans by booleans: the general rule
  ARROW_ASSIGN_OR_RAISE(auto match, zelk::CastTo(arrow::Datum(a), array->type(), false, false));
  ARROW_ASSIGN_OR_RAISE(auto mask, zelk::CallFunction("equal", {array, match}, nullptr));
  // pandas leaves a column where no value is replaced as it is: no wider
  // type, no refusal of a value the column could not take.
  ARROW_ASSIGN_OR_RAISE(auto any, zelk::CallFunction("any", {mask}, nullptr));
  const auto& found = static_cast<const arrow::BooleanScalar&>(*any.scalar());
  if (!found.is_valid || !found.value) return array;
  ARROW_ASSIGN_OR_RAISE(auto type, ColumnTypeTaking(column, to));
  ARROW_ASSIGN_OR_RAISE(auto values, zelk::CastTo(arrow::Datum(array), type, false, true));
  std::shared_ptr<arrow::Scalar> value =
      to.kind == Number::kNaN && column.HoldsMaskedValues() ? arrow::MakeNullScalar(type) : nullptr;
  if (value == nullptr) {
    arrow::compute::CastOptions options = arrow::compute::CastOptions::Unsafe(type);
    ARROW_ASSIGN_OR_RAISE(auto cast, zelk::CallFunction("cast", {b}, &options));
    value = cast.scalar();
  }
  ARROW_ASSIGN_OR_RAISE(auto replaced,
                        zelk::CallFunction("if_else", {mask, value, values}, nullptr));
  if (replaced.is_chunked_array()) return replaced.chunked_array();
  return std::make_shared<arrow::ChunkedArray>(replaced.make_array());
}

// A fill of pandas' NA (None or NaN) leaves a nullable column as it is. A
// column of NumPy integers with missing values is pandas' float64 (NaN where
// a value is missing): it stays float64 whatever the fill is.
Result<std::shared_ptr<Column>> FillColumn(const std::shared_ptr<Column>& column,
                                           const std::shared_ptr<arrow::Scalar>& fill,
                                           const vondrel::Scalar& value) {
  if (column->HoldsObjects() && column->NullCount() > 0 && fill != nullptr && fill->is_valid &&
      IsMissingValue(*fill)) {
    // A fill of NaN leaves the missing values, and pandas infers the dtype of
    // the objects again: numbers are float64, times and durations are of
    // nanoseconds (NaT where missing); booleans stay objects.
    const auto id = column->Type()->id();
    ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
    auto plain = ChunkedArrayColumn::Make(column->Name(), array);
    if (arrow::is_integer(id) || arrow::is_floating(id)) {
      return AsType(plain, arrow::float64(), /*safe=*/false, /*row_parallel=*/true);
    }
    if (id == arrow::Type::TIMESTAMP) {
      const auto& zone = static_cast<const arrow::TimestampType&>(*column->Type()).timezone();
      return AsType(plain, arrow::timestamp(arrow::TimeUnit::NANO, zone), /*safe=*/false,
                    /*row_parallel=*/true);
    }
    if (id == arrow::Type::DURATION) {
      return AsType(plain, arrow::duration(arrow::TimeUnit::NANO), /*safe=*/false,
                    /*row_parallel=*/true);
    }
  }
  if (WritesNA(*column, value)) return column;
  if (column->HoldsObjects()) {
    // pandas infers the dtype of objects after a fill: Python's integers are
    // int64, its floats float64; objects of no rows stay objects.
    if (column->Length() == 0) return column;
    ARROW_ASSIGN_OR_RAISE(auto filled, ColumnFillNAWithScalar(column, fill, false));
    if (filled->HoldsObjects() || filled->NullCount() != 0) return filled;
    const auto id = filled->Type()->id();
    if (arrow::is_integer(id) && id != arrow::Type::INT64 && id != arrow::Type::UINT64) {
      return AsType(filled, arrow::int64(), /*safe=*/false, /*row_parallel=*/true);
    }
    if (arrow::is_floating(id) && id != arrow::Type::DOUBLE) {
      return AsType(filled, arrow::float64(), /*safe=*/false, /*row_parallel=*/true);
    }
    return filled;
  }
  const bool floats = column->Type() != nullptr && arrow::is_integer(column->Type()->id()) &&
                      !column->HoldsMaskedValues() && !column->HoldsObjects() &&
                      column->NullCount() > 0;
  return ColumnFillNAWithScalar(column, fill, floats);
}

// pandas fills column by column and stops at the first error it meets; a
// refusal of ours (a fill pandas would make objects of) stands only where no
// column meets one of pandas' errors.
Result<ColumnVector> FillColumns(const ColumnVector& columns,
                                 const std::shared_ptr<arrow::Scalar>& fill,
                                 const vondrel::Scalar& value) {
  ColumnVector out;
  out.reserve(columns.size());
  Status refusal = Status::OK();
  for (const auto& column : columns) {
    auto filled = FillColumn(column, fill, value);
    if (!filled.ok()) {
      if (!filled.status().IsNotImplemented()) return filled.status();
      if (refusal.ok()) refusal = filled.status();
      continue;
    }
    out.push_back(std::move(*filled));
  }
  if (!refusal.ok()) return refusal;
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
  // Times and durations pandas holds as objects keep None beside them too
  // (in a column of those, NaT).
  const bool objects =
      column.HoldsObjects() && (id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION);
  if (!arrow::is_integer(id) && !arrow::is_floating(id) && !objects) return Status::OK();
  ARROW_ASSIGN_OR_RAISE(auto any, zelk::CallFunction("any", {mask}, nullptr));
  const auto& found = static_cast<const arrow::BooleanScalar&>(*any.scalar());
  if (!found.is_valid || !found.value) return Status::OK();
  if (objects) {
    return zelk::NotImplementedError(
        "replace of times held as objects by None is not supported: pandas keeps None beside "
        "the times, which a column of ",
        column.Type()->ToString(), " cannot hold");
  }
  return zelk::NotImplementedError(
      "replace of numbers by None is not supported: pandas gives an object column of numbers "
      "and None, which a column of ",
      column.Type()->ToString(), " cannot hold");
}

}  // namespace

Result<std::shared_ptr<ZelkTable>> FillNATable(
    const std::shared_ptr<ZelkTable>& table, const std::shared_ptr<vondrel::Scalar>& value,
    const std::vector<std::shared_ptr<ColumnName>>& names, const std::vector<std::string>& dtypes) {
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
  if (IsMissingScalar(*value) && !arrow::is_floating(type->id())) {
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
  if (column->HoldsObjects() && out->type()->Equals(*type) &&
      (type->id() == arrow::Type::TIMESTAMP || type->id() == arrow::Type::DURATION)) {
    // pandas infers the dtype of the replaced objects: times and durations
    // of nanoseconds.
    auto nano = type->id() == arrow::Type::TIMESTAMP
                    ? arrow::timestamp(arrow::TimeUnit::NANO,
                                       static_cast<const arrow::TimestampType&>(*type).timezone())
                    : arrow::duration(arrow::TimeUnit::NANO);
    return AsType(ChunkedArrayColumn::Make(column->Name(), out), nano, /*safe=*/false,
                  /*row_parallel=*/true);
  }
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
      const std::string& pattern =
          std::static_pointer_cast<vondrel::StringScalar>(to_replace)->value;
      if (value->type() == vondrel::Scalar::Type::String && value->is_valid) {
        ARROW_ASSIGN_OR_RAISE(
            auto rewrite,
            PythonTemplateRewrite(pattern,
                                  std::static_pointer_cast<vondrel::StringScalar>(value)->value));
        arrow::compute::ReplaceSubstringOptions options(pattern, rewrite, -1);
        auto replaced = zelk::CallFunction("replace_substring_regex", {array}, &options);
        ARROW_RETURN_NOT_OK(PatternStatus(replaced.status(), pattern));
        arrow::Datum result = *replaced;
        std::shared_ptr<arrow::ChunkedArray> out =
            result.is_chunked_array() ? result.chunked_array()
                                      : std::make_shared<arrow::ChunkedArray>(result.make_array());
        columns.push_back(
            DerivedPandasKind(*column, ChunkedArrayColumn::Make(column->Name(), out)));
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
      if (IsMissingScalar(*a)) {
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
    if (WritesNA(*column, *value)) b = arrow::MakeNullScalar(array->type());
    if (!IsMissingScalar(*a)) {
      // Numbers and booleans among numbers and booleans: pandas' types.
      ARROW_ASSIGN_OR_RAISE(auto numbers, ReplaceNumbers(*column, array, a, b));
      if (numbers != nullptr) {
        columns.push_back(
            DerivedPandasKind(*column, ChunkedArrayColumn::Make(column->Name(), numbers)));
        continue;
      }
    }
    if (IsMissingScalar(*a)) {
      // A NaN or None to replace stands for the missing values (NA of a
      // nullable column; a NaN of Float64 is a value and stays).
      if (array->null_count() == 0) {
        columns.push_back(column);
        continue;
      }
      ARROW_ASSIGN_OR_RAISE(auto missing, zelk::CallFunction("is_null", {array}, nullptr));
      if (to_replace->pandas_na && value->type() == vondrel::Scalar::Type::Null &&
          !value->pandas_na && column->HoldsMaskedValues() &&
          (arrow::is_integer(array->type()->id()) || arrow::is_floating(array->type()->id()))) {
        // pandas' NA replaced by None: pandas' object column of the numbers
        // and None (NaN or None to replace leave the nullable column).
        return zelk::NotImplementedError(
            "replace of numbers by None is not supported: pandas gives an object column of "
            "numbers and None, which a column of ",
            MaskedDtypeText(*array->type()), " cannot hold");
      }
      ARROW_RETURN_NOT_OK(CheckNoneReplacement(*column, *value, missing));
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
    ARROW_RETURN_NOT_OK(CheckNoneReplacement(*column, *value, *mask));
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
