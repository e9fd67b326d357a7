// pandas' astype between numbers, booleans and times as one table
// (cast_table.h).
#include "vondrel/backends/zelk/convert/cast_table.h"

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "vondrel/backends/zelk/convert/astype.h"
#include "vondrel/backends/zelk/table/column.h"
#include "zelk/compute/function.h"
#include "zelk/errors.h"
#include "zelk/utils.h"

namespace zelkbe {

namespace {

namespace cp = arrow::compute;
using arrow::Datum;
using arrow::Result;
using arrow::Status;

// The kinds of the table's rows. Nullable kinds are pandas' (Int64, Float64,
// boolean: HoldsMaskedValues); a boolean column that is not has None for its
// missing values (an object column).
enum class From : uint8_t {
  kNull,  // a column without a value (Arrow's null type)
  kBool,
  kMaskedBool,
  kInteger,
  kMaskedInteger,
  kFloat,
  kMaskedFloat,
  kTimestamp,
  kZonedTimestamp,
  kDuration,
};
constexpr int kFromKinds = 10;

enum class To : uint8_t { kBool, kInt64, kInteger, kUnsigned, kFloat, kTimestamp };
constexpr int kToKinds = 6;

// What pandas checks before it converts: a bit set.
enum Check : uint8_t {
  kNone = 0,
  kMissingNotFinite = 1,  // a missing value: NumPy's non-finite ValueError
  kMissingNoneType = 2,   // a missing value: int(None)'s TypeError
  kMissingNA = 4,         // a missing value: pandas' NA to an integer
  kMissingNaNBool = 8,    // a missing value: pandas' NA to a bool
  kInfinity = 16,         // an infinite value: NumPy's non-finite ValueError
  kNegative = 32,         // a negative value for an unsigned target
};

// How the values are converted.
enum class Way : uint8_t {
  kRefused,         // pandas' TypeError (RefusalText)
  kConvert,         // NumPy's conversion: integers wrap, floats truncate toward zero
  kMissingIsTrue,   // kConvert, a missing value true (bool(NaN))
  kMissingIsFalse,  // kConvert, a missing value false (bool(None))
  kAllFalse,        // every value false (bool(None))
  kCounts,          // the count of units, NaT the smallest int64
  kNonzero,         // whether the count of units is not 0 (NaT's is not)
  kUnits,           // the values as counts of the target's unit
  kFloor,           // times floored to the target's unit
};

struct Rule {
  uint8_t checks;
  Way way;
};

// One row per source kind, one column per target kind: bool, int64, other
// integers, unsigned integers, floats, timestamps.
constexpr std::array<std::array<Rule, kToKinds>, kFromKinds> kCastTable = {{
    // kNull
    {{{kNone, Way::kAllFalse},
      {kMissingNoneType, Way::kConvert},
      {kMissingNoneType, Way::kConvert},
      {kMissingNoneType, Way::kConvert},
      {kNone, Way::kConvert},
      {kNone, Way::kConvert}}},
    // kBool
    {{{kNone, Way::kMissingIsFalse},
      {kMissingNoneType, Way::kConvert},
      {kMissingNoneType, Way::kConvert},
      {kMissingNoneType, Way::kConvert},
      {kNone, Way::kConvert},
      {kNone, Way::kUnits}}},
    // kMaskedBool
    {{{kMissingNaNBool, Way::kConvert},
      {kMissingNA, Way::kConvert},
      {kMissingNA, Way::kConvert},
      {kMissingNA, Way::kConvert},
      {kNone, Way::kConvert},
      {kNone, Way::kUnits}}},
    // kInteger
    {{{kNone, Way::kConvert},
      {kMissingNotFinite, Way::kConvert},
      {kMissingNotFinite, Way::kConvert},
      {kMissingNotFinite, Way::kConvert},
      {kNone, Way::kConvert},
      {kNone, Way::kUnits}}},
    // kMaskedInteger
    {{{kMissingNaNBool, Way::kConvert},
      {kMissingNA, Way::kConvert},
      {kMissingNA, Way::kConvert},
      {kMissingNA, Way::kConvert},
      {kNone, Way::kConvert},
      {kNone, Way::kUnits}}},
    // kFloat
    {{{kNone, Way::kMissingIsTrue},
      {kMissingNotFinite | kInfinity, Way::kConvert},
      {kMissingNotFinite | kInfinity, Way::kConvert},
      {kMissingNotFinite | kInfinity | kNegative, Way::kConvert},
      {kNone, Way::kConvert},
      {kNone, Way::kUnits}}},
    // kMaskedFloat: pandas checks missing values only (an infinity or a
    // negative value takes NumPy's conversion)
    {{{kMissingNaNBool, Way::kConvert},
      {kMissingNA, Way::kConvert},
      {kMissingNA, Way::kConvert},
      {kMissingNA, Way::kConvert},
      {kNone, Way::kConvert},
      {kNone, Way::kUnits}}},
    // kTimestamp
    {{{kNone, Way::kNonzero},
      {kNone, Way::kCounts},
      {kNone, Way::kRefused},
      {kNone, Way::kRefused},
      {kNone, Way::kRefused},
      {kNone, Way::kFloor}}},
    // kZonedTimestamp (the dtype names are of naive times)
    {{{kNone, Way::kNonzero},
      {kNone, Way::kCounts},
      {kNone, Way::kRefused},
      {kNone, Way::kRefused},
      {kNone, Way::kRefused},
      {kNone, Way::kRefused}}},
    // kDuration
    {{{kNone, Way::kNonzero},
      {kNone, Way::kCounts},
      {kNone, Way::kRefused},
      {kNone, Way::kRefused},
      {kNone, Way::kRefused},
      {kNone, Way::kRefused}}},
}};

// The row of a column, when the table has one.
bool SourceKind(const Column& column, From* from) {
  const auto& type = *column.Type();
  const bool masked = column.HoldsMaskedValues();
  if (type.id() == arrow::Type::NA) {
    *from = From::kNull;
  } else if (type.id() == arrow::Type::BOOL) {
    *from = masked ? From::kMaskedBool : From::kBool;
  } else if (arrow::is_integer(type.id())) {
    *from = masked ? From::kMaskedInteger : From::kInteger;
  } else if (arrow::is_floating(type.id())) {
    *from = masked ? From::kMaskedFloat : From::kFloat;
  } else if (type.id() == arrow::Type::TIMESTAMP) {
    *from = static_cast<const arrow::TimestampType&>(type).timezone().empty()
                ? From::kTimestamp
                : From::kZonedTimestamp;
  } else if (type.id() == arrow::Type::DURATION) {
    *from = From::kDuration;
  } else {
    return false;
  }
  return true;
}

bool TargetKind(const arrow::DataType& type, To* to) {
  if (type.id() == arrow::Type::BOOL) {
    *to = To::kBool;
  } else if (type.id() == arrow::Type::INT64) {
    *to = To::kInt64;
  } else if (arrow::is_unsigned_integer(type.id())) {
    *to = To::kUnsigned;
  } else if (arrow::is_integer(type.id())) {
    *to = To::kInteger;
  } else if (arrow::is_floating(type.id())) {
    *to = To::kFloat;
  } else if (type.id() == arrow::Type::TIMESTAMP &&
             static_cast<const arrow::TimestampType&>(type).timezone().empty()) {
    *to = To::kTimestamp;
  } else {
    return false;
  }
  return true;
}

// pandas' TypeError for a pair it does not convert.
Status Refusal(From from, const arrow::DataType& source, To to, const std::string& dtype) {
  const bool times = from == From::kTimestamp || from == From::kZonedTimestamp;
  if (from == From::kZonedTimestamp && to == To::kTimestamp) {
    return zelk::TypeError(
        "Cannot use .astype to convert from timezone-aware dtype to timezone-naive dtype. "
        "Use obj.tz_localize(None) or obj.tz_convert('UTC').tz_localize(None) instead.");
  }
  if (to == To::kInteger || to == To::kUnsigned) {
    return zelk::TypeError("Converting from ", PandasDtypeName(source.GetSharedPtr()), " to ",
                           dtype,
                           " is not supported. Do obj.astype('int64').astype(dtype) instead");
  }
  return zelk::TypeError("Cannot cast ", times ? "DatetimeArray" : "TimedeltaArray", " to dtype ",
                         dtype);
}

Result<bool> AnyOf(const char* test, const std::shared_ptr<arrow::ChunkedArray>& values) {
  ARROW_ASSIGN_OR_RAISE(auto flags, zelk::CallFunction(test, {Datum(values)}, nullptr));
  ARROW_ASSIGN_OR_RAISE(auto any, zelk::CallFunction("any", {flags}, nullptr));
  const auto& flag = static_cast<const arrow::BooleanScalar&>(*any.scalar());
  return flag.is_valid && flag.value;
}

Result<bool> AnyNegative(const std::shared_ptr<arrow::ChunkedArray>& values) {
  ARROW_ASSIGN_OR_RAISE(auto negative,
                        zelk::CallFunction("less", {Datum(values), Datum(0.0)}, nullptr));
  ARROW_ASSIGN_OR_RAISE(auto any, zelk::CallFunction("any", {negative}, nullptr));
  const auto& flag = static_cast<const arrow::BooleanScalar&>(*any.scalar());
  return flag.is_valid && flag.value;
}

// pandas' checks of the values, in its order: missing values, then
// infinities, then negative values.
Status CheckValues(const Column& column, uint8_t checks, bool skip_null_check,
                   const std::string& dtype) {
  if (!skip_null_check && column.NullCount() != 0) {
    if (checks & kMissingNotFinite) {
      return zelk::ValueError("Cannot convert non-finite values (NA or inf) to integer.");
    }
    if (checks & kMissingNoneType) {
      return zelk::TypeError(
          "int() argument must be a string, a bytes-like object or a real number, not "
          "'NoneType'");
    }
    if (checks & kMissingNA) return zelk::ValueError("cannot convert NA to integer");
    if (checks & kMissingNaNBool) return zelk::ValueError("cannot convert float NaN to bool");
  }
  if ((checks & (kInfinity | kNegative)) == 0 || column.Length() == 0) return Status::OK();
  ARROW_ASSIGN_OR_RAISE(auto values, column.ToChunkedArray());
  if (checks & kInfinity) {
    ARROW_ASSIGN_OR_RAISE(const bool inf, AnyOf("is_inf", values));
    if (inf) return zelk::ValueError("Cannot convert non-finite values (NA or inf) to integer.");
  }
  if (checks & kNegative) {
    ARROW_ASSIGN_OR_RAISE(const bool negative, AnyNegative(values));
    if (negative) {
      return zelk::ValueError("Cannot losslessly cast from ", PandasDtypeName(column.Type()),
                              " to ", dtype);
    }
  }
  return Status::OK();
}

Result<std::shared_ptr<Column>> Wrap(const Column& column, const Datum& values) {
  if (values.is_chunked_array())
    return ChunkedArrayColumn::Make(column.Name(), values.chunked_array());
  return ChunkedArrayColumn::Make(column.Name(),
                                  std::make_shared<arrow::ChunkedArray>(values.make_array()));
}

Result<std::shared_ptr<Column>> Convert(const std::shared_ptr<Column>& column,
                                        const std::shared_ptr<arrow::DataType>& type, Way way,
                                        bool row_parallel) {
  switch (way) {
    case Way::kRefused:
      return Status::Invalid("a refused cast has no conversion");
    case Way::kConvert:
      return AsType(column, type, /*safe=*/false, row_parallel);
    case Way::kMissingIsTrue:
    case Way::kMissingIsFalse: {
      ARROW_ASSIGN_OR_RAISE(auto cast, AsType(column, type, /*safe=*/false, row_parallel));
      if (cast->NullCount() == 0) return cast;
      ARROW_ASSIGN_OR_RAISE(auto values, cast->ToChunkedArray());
      ARROW_ASSIGN_OR_RAISE(
          auto filled,
          zelk::FillNull(Datum(values),
                         Datum(std::make_shared<arrow::BooleanScalar>(way == Way::kMissingIsTrue)),
                         row_parallel));
      return Wrap(*column, filled);
    }
    case Way::kAllFalse: {
      ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
      ARROW_ASSIGN_OR_RAISE(auto falses, zelk::MakeChunkedArrayFromScalar(
                                             arrow::BooleanScalar(false), values, row_parallel));
      return ChunkedArrayColumn::Make(column->Name(), falses);
    }
    case Way::kCounts:
    case Way::kNonzero: {
      // pandas' int64 of times is their count of units, NaT the smallest
      // int64; as booleans every count but 0 is true.
      ARROW_ASSIGN_OR_RAISE(auto counts,
                            AsType(column, arrow::int64(), /*safe=*/false, row_parallel));
      if (counts->NullCount() != 0) {
        ARROW_ASSIGN_OR_RAISE(auto values, counts->ToChunkedArray());
        const Datum nat(std::make_shared<arrow::Int64Scalar>(std::numeric_limits<int64_t>::min()));
        ARROW_ASSIGN_OR_RAISE(auto filled, zelk::FillNull(Datum(values), nat, row_parallel));
        ARROW_ASSIGN_OR_RAISE(counts, Wrap(*column, filled));
      }
      if (way == Way::kCounts) return counts;
      return AsType(counts, type, /*safe=*/false, row_parallel);
    }
    case Way::kUnits: {
      // Numbers (and booleans: True is one unit) as counts of the target's
      // unit: through int64, which wraps uint64 and truncates floats as
      // NumPy does (NaN and values beyond int64 are NaT there).
      ARROW_ASSIGN_OR_RAISE(auto counts,
                            AsType(column, arrow::int64(), /*safe=*/false, row_parallel));
      return AsType(counts, type, /*safe=*/false, row_parallel);
    }
    case Way::kFloor: {
      ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
      ARROW_ASSIGN_OR_RAISE(
          auto floored,
          FloorCastTo(values, static_cast<const arrow::TimestampType&>(*type).unit()));
      return Wrap(*column, floored);
    }
  }
  return Status::Invalid("unknown cast");
}

}  // namespace

Result<std::shared_ptr<Column>> CastByTable(const std::shared_ptr<Column>& column,
                                            const std::shared_ptr<arrow::DataType>& type,
                                            const std::string& dtype, bool skip_null_check,
                                            bool row_parallel) {
  From from;
  To to;
  if (!SourceKind(*column, &from) || !TargetKind(*type, &to)) return nullptr;
  const Rule rule = kCastTable[static_cast<int>(from)][static_cast<int>(to)];
  if (rule.way == Way::kRefused) return Refusal(from, *column->Type(), to, dtype);
  if (from == From::kBool && to == To::kTimestamp && column->NullCount() != 0) {
    // Booleans with None are an object column, whose values pandas does not
    // read as times (NumPy's booleans it reads as counts of units).
    ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
    int64_t position = 0;
    for (const auto& chunk : values->chunks()) {
      int64_t i = 0;
      while (i < chunk->length() && chunk->IsNull(i)) ++i;
      position += i;
      if (i < chunk->length()) break;
    }
    return zelk::TypeError("<class 'bool'> is not convertible to datetime, at position ", position);
  }
  ARROW_RETURN_NOT_OK(CheckValues(*column, rule.checks, skip_null_check, dtype));
  return Convert(column, type, rule.way, row_parallel);
}

Result<Datum> FloorCastTo(const std::shared_ptr<arrow::ChunkedArray>& array,
                          arrow::TimeUnit::type unit) {
  const auto& from = array->type();
  if (from->id() != arrow::Type::TIMESTAMP) {
    return zelk::CastTo(array, arrow::timestamp(unit), false, true);
  }
  const auto& ts = static_cast<const arrow::TimestampType&>(*from);
  if (ts.unit() <= unit)
    return zelk::CastTo(array, arrow::timestamp(unit, ts.timezone()), false, true);
  // Floored on the UTC values: whole seconds agree in every zone.
  ARROW_ASSIGN_OR_RAISE(auto naive,
                        zelk::ReinterpretCastTo(array, arrow::timestamp(ts.unit()), true));
  const auto calendar = unit == arrow::TimeUnit::SECOND  ? cp::CalendarUnit::SECOND
                        : unit == arrow::TimeUnit::MILLI ? cp::CalendarUnit::MILLISECOND
                                                         : cp::CalendarUnit::MICROSECOND;
  cp::RoundTemporalOptions options(1, calendar);
  ARROW_ASSIGN_OR_RAISE(auto floored,
                        zelk::CallFunction("floor_temporal", {Datum(naive)}, &options));
  ARROW_ASSIGN_OR_RAISE(auto cast, zelk::CastTo(floored, arrow::timestamp(unit), false, true));
  ARROW_ASSIGN_OR_RAISE(
      auto zoned,
      zelk::ReinterpretCastTo(cast.chunked_array(), arrow::timestamp(unit, ts.timezone()), true));
  return Datum(zoned);
}

}  // namespace zelkbe
