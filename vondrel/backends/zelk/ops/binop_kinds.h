// The operand kinds of the element-wise binary operator as pandas sees them,
// and the rules for the kinds that the kernel library does not know:
// NumPy's type promotion of numbers, categoricals (Arrow dictionaries) and
// durations against numbers. Internal to binop_datum.cc.
#pragma once

#include <memory>
#include <string>

#include <arrow/datum.h>
#include <arrow/result.h>
#include <arrow/status.h>
#include <arrow/type_fwd.h>
#include <arrow/type.h>

namespace zelkbe {
namespace binop_rules {

// What pandas sees: kNull is an object column of missing values only (Arrow's
// null type), kString text (utf8 or large utf8), kCategory a categorical.
enum class Kind {
  kNull,
  kBool,
  kInt,
  kUInt,
  kFloat,
  kString,
  kTimestamp,
  kDuration,
  kCategory,
  kOther
};

Kind KindOf(const arrow::Datum& datum);
inline bool IsNumber(Kind k) { return k == Kind::kInt || k == Kind::kUInt || k == Kind::kFloat; }
inline bool IsNumeric(Kind k) { return IsNumber(k) || k == Kind::kBool; }
inline bool IsTemporal(Kind k) { return k == Kind::kTimestamp || k == Kind::kDuration; }

// Rows of the operator's result: the length of the column operand.
int64_t ResultRows(const arrow::Datum& left, const arrow::Datum& right);

// The operator as Python writes it ("+", "//", "<=", "&", ...), for a name
// with or without the reflecting "r".
std::string Symbol(const std::string& name);

// An operand's type as pandas names it: a column's dtype ("int64",
// "datetime64[ns, UTC]", "category", "object"), a scalar's Python type ("int",
// "float", "str", "Timestamp", ...).
std::string TypeText(const arrow::Datum& datum);

// Invalid "TypeError: unsupported operand type(s) for <symbol>: '<a>' and '<b>'".
arrow::Status Unsupported(const std::string& name, const arrow::Datum& a, const arrow::Datum& b);

// The type NumPy computes two numeric operands in (bool, integers, floats):
// the wider of one kind, a signed type wide enough for an unsigned one (float64
// beside uint64), float32 only beside integers of at most 16 bits.
std::shared_ptr<arrow::DataType> NumpyCommonType(const arrow::DataType& a,
                                                 const arrow::DataType& b);

// The datum as `type` without checks (NumPy's casts: wide integers round to
// floats, uint64 beyond int64 wraps).
arrow::Result<arrow::Datum> CastUnchecked(const arrow::Datum& datum,
                                          const std::shared_ptr<arrow::DataType>& type);

// Counts of `unit` (integers, or floats truncated toward zero; a float that
// is not finite or not within int64 is missing) as a duration.
arrow::Result<arrow::Datum> ToDuration(arrow::Datum counts, arrow::TimeUnit::type unit);

// ---------------------------------------------------------------------------
// Durations against numbers, as pandas computes timedelta64 with numbers:
// counts times a number, or divided by it (true and floor division alike),
// truncated toward zero; a result that is not finite (a zero divisor, NaN) is
// missing. `number` is an integer, float or (for "multiply") boolean datum.
arrow::Result<arrow::Datum> DurationTimesNumber(const arrow::Datum& duration,
                                                const arrow::Datum& number);
arrow::Result<arrow::Datum> DurationByNumber(const arrow::Datum& duration,
                                             const arrow::Datum& number);
// duration - (duration // number) * number.
arrow::Result<arrow::Datum> DurationModuloNumber(const arrow::Datum& duration,
                                                 const arrow::Datum& number);

// ---------------------------------------------------------------------------
// Categoricals: a comparison where one operand is a categorical column (or a
// dictionary scalar). Equality compares the values; ordering needs an ordered
// categorical and compares category positions; anything else is pandas'
// TypeError. Missing values compare False (True under "not_equal").
// `compare_values` is the comparison of plain operands.
using CompareFn = arrow::Result<std::shared_ptr<arrow::ChunkedArray>> (*)(const std::string&,
                                                                          const arrow::Datum&,
                                                                          arrow::Datum);
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> CompareCategorical(const std::string& name,
                                                                       const arrow::Datum& left,
                                                                       const arrow::Datum& right,
                                                                       CompareFn compare_values);

}  // namespace binop_rules
}  // namespace zelkbe
