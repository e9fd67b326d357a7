// The element-wise binary operator on Arrow data.
#include "vondrel/backends/zelk/ops/binop_datum.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include <arrow/compute/api_scalar.h>
#include <arrow/compute/cast.h>
#include <arrow/scalar.h>
#include <arrow/type.h>

#include "vondrel/backends/zelk/convert/astype.h"
#include "vondrel/backends/zelk/frames/interval_categories.h"
#include "vondrel/backends/zelk/frames/object_origins.h"
#include "vondrel/backends/zelk/ops/binop_kinds.h"
#include "vondrel/backends/zelk/ops/membership.h"
#include "vondrel/backends/zelk/ops/period_binops.h"
#include "vondrel/backends/zelk/frames/pandas_calls.h"
#include "zelk/binop/binop.h"
#include "zelk/compute/function.h"
#include "zelk/errors.h"
#include "zelk/extension_values.h"
#include "zelk/log.h"
#include "zelk/text/time_units.h"
#include "zelk/utils.h"

namespace zelkbe {

namespace {

using arrow::Datum;
using arrow::Status;
using binop_rules::IsNumeric;
using binop_rules::IsTemporal;
using binop_rules::Kind;
using binop_rules::KindOf;
using binop_rules::TypeText;
using binop_rules::Unsupported;
using ChunkedArrayResult = arrow::Result<std::shared_ptr<arrow::ChunkedArray>>;

// The chunked array of an operator's result.
ChunkedArrayResult ToChunkedArray(const Datum& result) {
  if (result.is_chunked_array()) return result.chunked_array();
  if (result.is_array()) return std::make_shared<arrow::ChunkedArray>(result.make_array());
  return Status::Invalid("a binary operator between two scalars gives no column");
}

bool IsType(const Datum& datum, arrow::Type::type id) {
  return datum.type() != nullptr && datum.type()->id() == id;
}

// Every value missing (a null scalar, an empty column, or the null type).
bool IsAllNull(const Datum& datum) {
  return IsType(datum, arrow::Type::NA) || datum.null_count() == datum.length();
}

Datum False() { return Datum(std::make_shared<arrow::BooleanScalar>(false)); }

// A boolean column of `value`, shaped like the left column (or as long as the
// right one when the left operand is a scalar).
bool HasChunks(const Datum& datum) {
  return datum.is_chunked_array() && datum.chunked_array()->num_chunks() > 0;
}

ChunkedArrayResult Constant(bool value, const Datum& left, const Datum& right) {
  if (HasChunks(left)) {
    return zelk::MakeChunkedArrayFromScalar(arrow::BooleanScalar(value), left.chunked_array(),
                                            true);
  }
  return zelk::MakeChunkedArrayFromScalar(arrow::BooleanScalar(value),
                                          binop_rules::ResultRows(left, right));
}

// A column of missing values (Arrow's null type: an object column of missing
// values to pandas) as long as the operator's result.
ChunkedArrayResult AllMissing(const Datum& left, const Datum& right) {
  if (HasChunks(left))
    return zelk::MakeChunkedArrayOfNull(left.chunked_array(), arrow::null(), true);
  return zelk::MakeChunkedArrayOfNull(binop_rules::ResultRows(left, right), arrow::null());
}

bool IsNaNScalar(const Datum& datum) {
  if (!datum.is_scalar() || !datum.scalar()->is_valid) return false;
  if (IsType(datum, arrow::Type::DOUBLE)) {
    return std::isnan(static_cast<const arrow::DoubleScalar&>(*datum.scalar()).value);
  }
  if (IsType(datum, arrow::Type::FLOAT)) {
    return std::isnan(static_cast<const arrow::FloatScalar&>(*datum.scalar()).value);
  }
  return false;
}

// Python's name of a number kind, as in "'<' not supported between instances
// of 'int' and 'NoneType'".
const char* PythonNumberName(Kind kind) {
  return kind == Kind::kBool ? "bool" : kind == Kind::kFloat ? "float" : "int";
}

// An operand as the rules take it: a column as a chunked array, large utf8
// (pandas' "string[pyarrow]") as utf8.
arrow::Result<Datum> AsOperand(const Datum& datum) {
  Datum out = datum;
  if (out.is_array()) out = Datum(std::make_shared<arrow::ChunkedArray>(out.make_array()));
  if (IsType(out, arrow::Type::LARGE_STRING)) {
    ARROW_ASSIGN_OR_RAISE(out, zelk::CastTo(out, arrow::utf8(), true, true));
  }
  return out;
}

// Whether some row has both operands present: pandas applies an operator on
// object columns to those rows only, so only they can make it fail.
arrow::Result<bool> AnyRowWithBoth(const Datum& a, const Datum& b) {
  if (a.is_scalar()) return a.scalar()->is_valid && b.null_count() < b.length();
  if (b.is_scalar()) return b.scalar()->is_valid && a.null_count() < a.length();
  ARROW_ASSIGN_OR_RAISE(Datum va, zelk::CallFunction("is_valid", {a}));
  ARROW_ASSIGN_OR_RAISE(Datum vb, zelk::CallFunction("is_valid", {b}));
  ARROW_ASSIGN_OR_RAISE(Datum both, zelk::CallFunction("and", {va, vb}));
  ARROW_ASSIGN_OR_RAISE(Datum any, zelk::CallFunction("any", {both}));
  return any.scalar()->is_valid && static_cast<const arrow::BooleanScalar&>(*any.scalar()).value;
}

// Whether some value of `values` equals `number`.
arrow::Result<bool> AnyEqual(const Datum& values, double number) {
  ARROW_ASSIGN_OR_RAISE(Datum floats, binop_rules::CastUnchecked(values, arrow::float64()));
  ARROW_ASSIGN_OR_RAISE(Datum equal, zelk::CallFunction("equal", {floats, Datum(number)}));
  if (equal.is_scalar()) {
    return equal.scalar()->is_valid &&
           static_cast<const arrow::BooleanScalar&>(*equal.scalar()).value;
  }
  ARROW_ASSIGN_OR_RAISE(Datum any, zelk::CallFunction("any", {equal}));
  return any.scalar()->is_valid && static_cast<const arrow::BooleanScalar&>(*any.scalar()).value;
}

bool HasZone(const Datum& timestamps) {
  return !static_cast<const arrow::TimestampType&>(*timestamps.type()).timezone().empty();
}

// Divisions of durations by durations as pandas does them on timedelta64:
// the ratio ("truediv-unsafe", float64), the floored quotient
// ("floordiv-unsafe", an integer) or the remainder ("modulo-unsafe", a
// duration).
arrow::Result<Datum> DurationDivision(const std::string& op, const Datum& a, const Datum& b) {
  const auto unit_of = [](const Datum& d) {
    return static_cast<const arrow::DurationType&>(*d.type()).unit();
  };
  const arrow::TimeUnit::type unit = std::max(unit_of(a), unit_of(b));
  // Safe casts: a value that the finer unit cannot hold is an error.
  ARROW_ASSIGN_OR_RAISE(Datum x, zelk::CastTo(a, arrow::duration(unit), true, true));
  ARROW_ASSIGN_OR_RAISE(Datum y, zelk::CastTo(b, arrow::duration(unit), true, true));
  ARROW_ASSIGN_OR_RAISE(x, zelk::CastTo(x, arrow::int64(), true, true));
  ARROW_ASSIGN_OR_RAISE(y, zelk::CastTo(y, arrow::int64(), true, true));
  ARROW_ASSIGN_OR_RAISE(Datum result, zelk::binop(op, x, y));
  if (op == "modulo-unsafe") return binop_rules::ToDuration(result, unit);
  return result;
}

// The text of a string scalar; empty for a null one or another kind.
std::string toStringUnsafe(const std::shared_ptr<arrow::Scalar>& scalar) {
  if (scalar == nullptr || !scalar->is_valid) return "";
  if (auto* text = dynamic_cast<const arrow::BaseBinaryScalar*>(scalar.get())) {
    return text->value ? text->value->ToString() : "";
  }
  return "";
}

// The string operand of a comparison with a timestamp column as timestamps of
// that column's type. A column is parsed as a column: its missing and empty
// texts become missing values, and every other text must parse. A sample
// text (the scalar's, or the column's first non-missing, non-empty one) gives
// the format, through pandas' guess; a format with fractions of seconds,
// which Arrow's strptime does not read, is parsed as ISO 8601 instead. A naive
// text against a zoned column is taken as wall time of the column's zone.
arrow::Result<Datum> prepare_for_datetime_comparison(const Datum& strings,
                                                     std::shared_ptr<arrow::DataType> ts_type) {
  const auto fail = [&strings]() {
    return zelk::TypeError("Invalid comparison between dtype=datetime64 and ",
                           strings.type() ? strings.type()->ToString() : "null");
  };
  if (!IsType(strings, arrow::Type::STRING)) return fail();
  const auto& type = static_cast<const arrow::TimestampType&>(*ts_type);

  std::string sample;
  Datum operand = strings;
  if (strings.is_scalar()) {
    sample = toStringUnsafe(strings.scalar());
    if (sample.empty()) return Datum(arrow::MakeNullScalar(ts_type));
  } else if (strings.is_chunked_array() || strings.is_array()) {
    if (strings.length() == 0) return fail();
    std::shared_ptr<arrow::ChunkedArray> column =
        strings.is_chunked_array() ? strings.chunked_array()
                                   : std::make_shared<arrow::ChunkedArray>(strings.make_array());
    int64_t empty = 0;
    for (const auto& chunk : column->chunks()) {
      const auto& texts = static_cast<const arrow::StringArray&>(*chunk);
      for (int64_t i = 0; i < texts.length(); ++i) {
        if (texts.IsNull(i)) continue;
        if (texts.value_length(i) == 0) {
          ++empty;
        } else if (sample.empty()) {
          sample = texts.GetString(i);
        }
      }
    }
    if (sample.empty()) {
      ARROW_ASSIGN_OR_RAISE(auto nulls, zelk::MakeChunkedArrayOfNull(column, ts_type, true));
      return Datum(std::move(nulls));
    }
    if (empty > 0) {
      // Empty texts become missing values before parsing.
      ARROW_ASSIGN_OR_RAISE(Datum lengths, zelk::CallFunction("utf8_length", {Datum(column)}));
      ARROW_ASSIGN_OR_RAISE(Datum nonempty,
                            zelk::CallFunction("greater", {lengths, Datum(int32_t{0})}));
      ARROW_ASSIGN_OR_RAISE(
          operand, zelk::CallFunction("if_else", {nonempty, Datum(column),
                                                  Datum(arrow::MakeNullScalar(arrow::utf8()))}));
    } else {
      operand = Datum(column);
    }
  } else {
    return fail();
  }

  const std::string format = infer_datetime_format(sample);
  if (format == "None") return fail();
  arrow::Result<Datum> parsed;
  if (format.find("%f") != std::string::npos) {
    arrow::compute::CastOptions options = arrow::compute::CastOptions::Safe(
        arrow::timestamp(type.unit(), format.find("%z") != std::string::npos ? "UTC" : ""));
    parsed = zelk::CallFunction("cast", {operand}, &options);
  } else {
    arrow::compute::StrptimeOptions options(format, type.unit(), /*error_is_null=*/false);
    parsed = zelk::CallFunction("strptime", {operand}, &options);
  }
  if (!parsed.ok()) return fail();
  const auto& parsed_type = static_cast<const arrow::TimestampType&>(*parsed->type());
  if (!type.timezone().empty() && parsed_type.timezone().empty()) {
    arrow::compute::AssumeTimezoneOptions options(type.timezone());
    parsed = zelk::CallFunction("assume_timezone", {*parsed}, &options);
    if (!parsed.ok()) return fail();
  }
  return parsed;
}

// Numbers against numbers, as NumPy compares them: in the operands' common
// type, except that uint64 and a signed integer compare exactly (a uint64
// value above the int64 maximum is greater than every signed value).
arrow::Result<Datum> NumericComparison(const std::string& name, const Datum& left,
                                       const Datum& right) {
  const auto& lt = *left.type();
  const auto& rt = *right.type();
  const bool left_u64 = lt.id() == arrow::Type::UINT64 && arrow::is_signed_integer(rt.id());
  const bool right_u64 = rt.id() == arrow::Type::UINT64 && arrow::is_signed_integer(lt.id());
  if (!left_u64 && !right_u64) {
    const auto common = binop_rules::NumpyCommonType(lt, rt);
    ARROW_ASSIGN_OR_RAISE(Datum l, binop_rules::CastUnchecked(left, common));
    ARROW_ASSIGN_OR_RAISE(Datum r, binop_rules::CastUnchecked(right, common));
    return zelk::binop(name, l, r);
  }
  const Datum& unsigned_side = left_u64 ? left : right;
  ARROW_ASSIGN_OR_RAISE(
      Datum beyond,
      zelk::CallFunction("greater", {unsigned_side, Datum(std::make_shared<arrow::UInt64Scalar>(
                                                        std::numeric_limits<int64_t>::max()))}));
  ARROW_ASSIGN_OR_RAISE(Datum l, binop_rules::CastUnchecked(left, arrow::int64()));
  ARROW_ASSIGN_OR_RAISE(Datum r, binop_rules::CastUnchecked(right, arrow::int64()));
  ARROW_ASSIGN_OR_RAISE(Datum compared, zelk::binop(name, l, r));
  const bool greater = left_u64 ? (name == "greater" || name == "greater_equal")
                                : (name == "less" || name == "less_equal");
  const bool beyond_value = name == "not_equal" || greater;
  return zelk::CallFunction("if_else", {beyond, Datum(beyond_value), compared});
}

// Two interval columns of one closed side compared by their bounds
// (pandas' rule: eq both bounds equal, gt the left greater or the left equal
// and the right greater, ge eq or gt, and so for lt and le).
ChunkedArrayResult IntervalComparison(const std::string& name, const Datum& left,
                                      const Datum& right) {
  auto chunked = [](const Datum& d) -> std::shared_ptr<arrow::ChunkedArray> {
    if (d.is_chunked_array()) return d.chunked_array();
    return std::make_shared<arrow::ChunkedArray>(d.make_array());
  };
  ARROW_ASSIGN_OR_RAISE(auto a, zelk::IntervalBounds(chunked(left)));
  ARROW_ASSIGN_OR_RAISE(auto b, zelk::IntervalBounds(chunked(right)));
  // Bounds of times or durations compare as they are, numbers as floats;
  // intervals of two kinds are unequal and not ordered.
  const auto temporal = [](const arrow::ChunkedArray& bounds) {
    const auto id = bounds.type()->id();
    return id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION;
  };
  const bool times = temporal(*a[0]);
  if (times != temporal(*b[0]) || (times && a[0]->type()->id() != b[0]->type()->id())) {
    if (name == "equal" || name == "not_equal") return Constant(name == "not_equal", left, right);
    // pandas' text names the bounds of times or durations, either way round.
    return zelk::TypeError("Invalid comparison between dtype=",
                           PandasDtypeName((times ? a : b)[0]->type()), " and ndarray");
  }
  auto compare = [&](const char* fn, int bound) -> arrow::Result<Datum> {
    Datum l(a[bound]), r(b[bound]);
    if (!times) {
      ARROW_ASSIGN_OR_RAISE(l, binop_rules::CastUnchecked(l, arrow::float64()));
      ARROW_ASSIGN_OR_RAISE(r, binop_rules::CastUnchecked(r, arrow::float64()));
    }
    ARROW_ASSIGN_OR_RAISE(Datum c, zelk::CallFunction(fn, {l, r}));
    // A missing bound (a missing interval) compares as NumPy's NaN.
    return zelk::FillNull(
        c, Datum(std::make_shared<arrow::BooleanScalar>(std::string(fn) == "not_equal")), true);
  };
  auto both = [](const char* fn, const Datum& x, const Datum& y) {
    return zelk::CallFunction(fn, {x, y});
  };
  ARROW_ASSIGN_OR_RAISE(Datum eq_left, compare("equal", 0));
  ARROW_ASSIGN_OR_RAISE(Datum eq_right, compare("equal", 1));
  ARROW_ASSIGN_OR_RAISE(Datum eq, both("and", eq_left, eq_right));
  Datum result;
  if (name == "equal") {
    result = eq;
  } else if (name == "not_equal") {
    ARROW_ASSIGN_OR_RAISE(Datum ne_left, compare("not_equal", 0));
    ARROW_ASSIGN_OR_RAISE(Datum ne_right, compare("not_equal", 1));
    ARROW_ASSIGN_OR_RAISE(result, both("or", ne_left, ne_right));
  } else {
    const bool greater = name == "greater" || name == "greater_equal";
    const char* strict = greater ? "greater" : "less";
    ARROW_ASSIGN_OR_RAISE(Datum by_left, compare(strict, 0));
    ARROW_ASSIGN_OR_RAISE(Datum by_right, compare(strict, 1));
    ARROW_ASSIGN_OR_RAISE(Datum tie, both("and", eq_left, by_right));
    ARROW_ASSIGN_OR_RAISE(result, both("or", by_left, tie));
    if (name == "greater_equal" || name == "less_equal") {
      ARROW_ASSIGN_OR_RAISE(result, both("or", eq, result));
    }
  }
  return ToChunkedArray(result);
}

ChunkedArrayResult binop_comparison(const std::string& name, const Datum& left, Datum right) {
  const bool not_equal = name == "not_equal";
  const bool equality = name == "equal" || not_equal;
  const Kind lk = KindOf(left);
  const Kind rk = KindOf(right);
  // An object column of missing values compares False with everything (True
  // under "not_equal"), as pandas masks missing objects; only a number
  // ordered against such a column is refused, as Python refuses int < None.
  if (lk == Kind::kNull || rk == Kind::kNull) {
    if (!equality && rk == Kind::kNull && !right.is_scalar() && right.length() > 0 &&
        IsNumeric(lk)) {
      return zelk::TypeError("'", binop_rules::Symbol(name),
                             "' not supported between instances of '", PythonNumberName(lk),
                             "' and 'NoneType'");
    }
    return Constant(not_equal, left, right);
  }
  // Intervals of one closed side compare by their bounds, as pandas does:
  // equal when both bounds are, ordered by the left bound, then the right
  // one; a missing interval (its bounds NaN) is unequal to every interval.
  const bool li = zelk::IsIntervalType(*left.type());
  const bool ri = zelk::IsIntervalType(*right.type());
  if (li && ri && !left.is_scalar() && !right.is_scalar()) {
    if (zelk::IntervalClosed(*left.type()) != zelk::IntervalClosed(*right.type())) {
      if (equality) return Constant(not_equal, left, right);
      return zelk::TypeError("Invalid comparison between dtype=", PandasDtypeName(left.type()),
                             " and IntervalArray");
    }
    return IntervalComparison(name, left, right);
  }
  // Periods compare by their ordinals when both have one frequency; periods
  // of two frequencies, or against values of another kind, are unequal and
  // not ordered.
  const bool lp = zelk::IsExtensionOverIntegers(*left.type());
  const bool rp = zelk::IsExtensionOverIntegers(*right.type());
  if (lp != rp && (lp ? rk : lk) == Kind::kString && (lp ? right : left).is_scalar()) {
    // A text is the period of the column's frequency that pandas reads from it.
    const Datum& text = lp ? right : left;
    ARROW_ASSIGN_OR_RAISE(Datum period, PeriodOfText(text, (lp ? left : right).type()));
    if (period.kind() != Datum::NONE) {
      return lp ? binop_comparison(name, left, period) : binop_comparison(name, period, right);
    }
  }
  if (lp || rp) {
    if (lp && rp && zelk::SameValueType(*left.type(), *right.type())) {
      auto storage = [](const Datum& d) -> arrow::Result<Datum> {
        if (d.is_scalar()) {
          return Datum(static_cast<const arrow::ExtensionScalar&>(*d.scalar()).value);
        }
        if (d.is_array()) return Datum(zelk::ExtensionStorage(d.make_array()));
        ARROW_ASSIGN_OR_RAISE(auto c, zelk::ExtensionStorage(d.chunked_array()));
        return Datum(std::move(c));
      };
      ARROW_ASSIGN_OR_RAISE(Datum l, storage(left));
      ARROW_ASSIGN_OR_RAISE(Datum r, storage(right));
      ARROW_ASSIGN_OR_RAISE(Datum compared, zelk::binop(name, l, r));
      ARROW_ASSIGN_OR_RAISE(
          compared,
          zelk::FillNull(compared, Datum(std::make_shared<arrow::BooleanScalar>(not_equal)), true));
      return ToChunkedArray(compared);
    }
    if (equality) return Constant(not_equal, left, right);
    const Datum& period = lp ? left : right;
    const Datum& other = lp ? right : left;
    const std::string other_text =
        other.is_scalar()
            ? TypeText(other)
            : (zelk::IsExtensionOverIntegers(*other.type()) ? "PeriodArray" : "ndarray");
    return zelk::TypeError("Invalid comparison between dtype=", PandasDtypeName(period.type()),
                           " and ", other_text);
  }
  // A NaN compares unequal to everything; dates and durations are not ordered
  // against it.
  if (IsNaNScalar(right)) {
    if (!equality && IsTemporal(lk)) {
      return zelk::TypeError("Invalid comparison between dtype=", TypeText(left), " and float");
    }
    return Constant(not_equal, left, right);
  }
  // Dates and durations against numbers and booleans: unequal, not ordered.
  if ((IsTemporal(lk) && IsNumeric(rk)) || (IsNumeric(lk) && IsTemporal(rk))) {
    if (equality) return Constant(not_equal, left, right);
    const bool temporal_left = IsTemporal(lk);
    return zelk::TypeError(
        "Invalid comparison between dtype=", TypeText(temporal_left ? left : right), " and ",
        TypeText(temporal_left ? right : left));
  }
  // Zoned and naive dates: unequal, not ordered.
  if (lk == Kind::kTimestamp && rk == Kind::kTimestamp && HasZone(left) != HasZone(right)) {
    if (equality) return Constant(not_equal, left, right);
    return zelk::TypeError("Invalid comparison between dtype=", TypeText(left), " and ",
                           TypeText(right));
  }
  // Dates of two zones compare as instants: the right side is read in the
  // left side's zone (its values, counted in UTC, stay as they are).
  if (lk == Kind::kTimestamp && rk == Kind::kTimestamp && HasZone(left) && HasZone(right)) {
    const auto& lt = static_cast<const arrow::TimestampType&>(*left.type());
    const auto& rt = static_cast<const arrow::TimestampType&>(*right.type());
    if (lt.timezone() != rt.timezone()) {
      ARROW_ASSIGN_OR_RAISE(
          Datum same_zone,
          binop_rules::CastUnchecked(right, arrow::timestamp(rt.unit(), lt.timezone())));
      return binop_comparison(name, left, std::move(same_zone));
    }
  }
  const Datum fill(std::make_shared<arrow::BooleanScalar>(not_equal));
  const bool lstr = lk == Kind::kString;
  const bool rstr = rk == Kind::kString;

  Datum l = left;
  bool converted = false;
  if (lk == Kind::kTimestamp && rstr) {
    auto dates = prepare_for_datetime_comparison(right, left.type());
    // A text that is no date is unequal to every date (pandas' TypeError
    // under an ordering).
    if (!dates.ok() && equality && !dates.status().IsOutOfMemory()) {
      return Constant(not_equal, left, right);
    }
    ARROW_ASSIGN_OR_RAISE(right, std::move(dates));
    converted = true;
  } else if (lstr && rk == Kind::kTimestamp) {
    if (right.is_scalar()) {
      // Python's texts are unequal to a Timestamp and not ordered against it.
      if (equality || left.length() == 0) return Constant(not_equal, left, right);
      return zelk::TypeError(name, ": not supported between instances of 'str' and 'datetime'");
    }
    auto dates = prepare_for_datetime_comparison(left, right.type());
    if (!dates.ok() && equality && !dates.status().IsOutOfMemory()) {
      return Constant(not_equal, left, right);
    }
    ARROW_ASSIGN_OR_RAISE(l, std::move(dates));
    converted = true;
  } else if (lk == Kind::kDuration && rstr && right.is_scalar()) {
    auto ns = infer_duration_ns(toStringUnsafe(right.scalar()));
    if (!ns.ok()) {
      // A text that is no duration is unequal to every duration (pandas'
      // TypeError under an ordering).
      if (equality && !ns.status().IsOutOfMemory()) return Constant(not_equal, left, right);
      return zelk::TypeError("Invalid comparison between dtype=duration and str");
    }
    arrow::compute::CastOptions options =
        arrow::compute::CastOptions::Unsafe(arrow::duration(arrow::TimeUnit::NANO));
    ARROW_ASSIGN_OR_RAISE(right, zelk::CallFunction("cast", {Datum(*ns)}, &options));
    converted = true;
  }
  if (!converted && lstr != rstr) {
    // No rows of text (objects): no pair of values to refuse. Numbers are
    // refused against a text by their dtype, rows or none.
    const bool no_rows = (lstr && !left.is_scalar() && left.length() == 0) ||
                         (rstr && !right.is_scalar() && right.length() == 0);
    if (!equality && !no_rows) {
      return zelk::TypeError(name, ": not supported between instances of 'str' and others");
    }
    return Constant(not_equal, left, right);
  }
  arrow::Result<Datum> compared;
  if (IsNumeric(lk) && IsNumeric(rk)) {
    compared = NumericComparison(name, l, right);
  } else {
    compared = zelk::binop(name, l, right);
  }
  if (!compared.ok() && compared.status().IsNotImplemented()) {
    // Values of kinds that no kernel compares: unequal, and not ordered.
    if (!equality) {
      return zelk::TypeError("Invalid comparison between dtype=", TypeText(l), " and ",
                             TypeText(right));
    }
    return Constant(not_equal, left, right);
  }
  ARROW_ASSIGN_OR_RAISE(Datum result, std::move(compared));
  ARROW_ASSIGN_OR_RAISE(result, zelk::FillNull(result, fill, true));
  return ToChunkedArray(result);
}

// Python's name of a column's values in pandas' operator errors.
std::string ElementName(const Datum& column) {
  const Kind kind = KindOf(column);
  if (IsNumeric(kind)) return PythonNumberName(kind);
  switch (kind) {
    case Kind::kString:
      return "str";
    case Kind::kTimestamp:
      return "DatetimeArray";
    case Kind::kDuration:
      return "TimedeltaArray";
    case Kind::kNull:
      return "NoneType";
    default:
      return TypeText(column);
  }
}

// pandas' refusal of a logical operator: between two columns Python's own
// (by the values' kinds), against a scalar its array rule's (the scalar
// taken as a bool first).
Status LogicalRefusal(const std::string& name, const Datum& left, const Datum& right) {
  const Kind lk = KindOf(left);
  if (right.is_scalar() && !left.is_scalar() && !IsTemporal(lk)) {
    return zelk::TypeError("Cannot perform '", name == "xor" ? name : name + "_",
                           "' with a dtyped [", TypeText(left), "] array and scalar of type [",
                           right.scalar()->is_valid ? "bool" : "NoneType", "]");
  }
  return zelk::TypeError("unsupported operand type(s) for ", binop_rules::Symbol(name), ": '",
                         left.is_scalar() ? TypeText(left) : ElementName(left), "' and '",
                         right.is_scalar() ? TypeText(right) : ElementName(right), "'");
}

// "and", "or", "xor": on booleans with missing values as False, bit-wise on
// integers of any width.
ChunkedArrayResult binop_logical(const std::string& name, const Datum& left, const Datum& right) {
  ZELK_LOG(3) << "binop_logical\n";
  const Kind lk = KindOf(left);
  const Kind rk = KindOf(right);
  const auto refused = [&]() { return LogicalRefusal(name, left, right); };
  // pandas takes the truth of a float or text column beside a boolean
  // column: missing values, zero, NaN and the empty text are False.
  if (lk == Kind::kBool && !left.is_scalar() && !right.is_scalar() &&
      (rk == Kind::kFloat || rk == Kind::kString)) {
    Datum truth;
    if (rk == Kind::kFloat) {
      ARROW_ASSIGN_OR_RAISE(Datum nonzero, zelk::CallFunction("not_equal", {right, Datum(0.0)}));
      ARROW_ASSIGN_OR_RAISE(Datum nan, zelk::CallFunction("is_nan", {right}));
      ARROW_ASSIGN_OR_RAISE(truth, zelk::CallFunction("and_not", {nonzero, nan}));
    } else {
      ARROW_ASSIGN_OR_RAISE(Datum lengths, zelk::CallFunction("binary_length", {right}));
      ARROW_ASSIGN_OR_RAISE(truth, zelk::CallFunction("greater", {lengths, Datum(int32_t{0})}));
    }
    ARROW_ASSIGN_OR_RAISE(truth, zelk::FillNull(truth, False(), true));
    return binop_logical(name, left, truth);
  }
  // An object column of missing values gives False (pandas masks them).
  if (lk == Kind::kNull && !left.is_scalar()) return Constant(false, left, right);
  // Floats, dates and durations have no logical operators, even when every
  // value is missing; NumPy has none between uint64 and signed integers.
  for (Kind k : {lk, rk}) {
    if (k == Kind::kFloat || IsTemporal(k)) return refused();
  }
  if ((lk == Kind::kUInt && rk == Kind::kInt) || (lk == Kind::kInt && rk == Kind::kUInt)) {
    const bool wide = IsType(left, arrow::Type::UINT64) || IsType(right, arrow::Type::UINT64);
    if (wide) return refused();
  }
  const bool left_null = IsAllNull(left);
  const bool right_null = IsAllNull(right);
  Datum l = left;
  if (left.is_chunked_array() && left.null_count() == left.length()) {
    ARROW_ASSIGN_OR_RAISE(auto nulls, zelk::MakeChunkedArrayOfNull(left.length(), arrow::null()));
    l = Datum(std::move(nulls));
  }
  if ((is_boolean(l) || left_null) && (is_boolean(right) || right_null)) {
    ARROW_ASSIGN_OR_RAISE(Datum r, zelk::FillNull(right, False(), true));
    ARROW_ASSIGN_OR_RAISE(Datum result, zelk::binop(name, l, r));
    ARROW_ASSIGN_OR_RAISE(result, zelk::FillNull(result, False(), true));
    return ToChunkedArray(result);
  }
  auto integer_like = [](const Datum& d, bool all_null) {
    if (all_null || is_boolean(d)) return true;
    return d.type() != nullptr && arrow::is_integer(d.type()->id());
  };
  if (!integer_like(l, left_null) || !integer_like(right, right_null)) return refused();
  Datum r = right;
  if (right_null) {
    ARROW_ASSIGN_OR_RAISE(r, zelk::FillNull(right, False(), true));
  }
  // Integers of two widths or signs meet in NumPy's common type (int16 | int32
  // is int32, uint8 & int64 int64), a narrow side widened before the bits meet.
  if (!left_null && !right_null && l.type() != nullptr && r.type() != nullptr &&
      arrow::is_integer(l.type()->id()) && arrow::is_integer(r.type()->id()) &&
      !l.type()->Equals(*r.type())) {
    const auto common = binop_rules::NumpyCommonType(*l.type(), *r.type());
    if (common == nullptr || !arrow::is_integer(common->id())) return refused();
    if (!l.type()->Equals(*common)) {
      ARROW_ASSIGN_OR_RAISE(l, zelk::CastTo(l, common, false, true));
    }
    if (!r.type()->Equals(*common)) {
      ARROW_ASSIGN_OR_RAISE(r, zelk::CastTo(r, common, false, true));
    }
  }
  ARROW_ASSIGN_OR_RAISE(Datum result, zelk::binop("bit_wise_" + name, l, r));
  if (left_null) {
    ARROW_ASSIGN_OR_RAISE(result, zelk::FillNull(result, False(), true));
  } else if (is_boolean(l) || is_boolean(r)) {
    // A boolean result: missing values are False, as in the boolean case.
    ARROW_ASSIGN_OR_RAISE(result, zelk::CastTo(result, arrow::boolean(), false, true));
    ARROW_ASSIGN_OR_RAISE(result, zelk::FillNull(result, False(), true));
  }
  return ToChunkedArray(result);
}

// Text operands: concatenation of two texts, repetition of a text by an
// integer (Python's str * int; a negative count gives the empty text).
ChunkedArrayResult StringArithmetic(const std::string& name, const std::string& op, const Datum& a,
                                    const Datum& b) {
  const Kind ka = KindOf(a);
  const Kind kb = KindOf(b);
  const auto refuse = [&](const char* other) -> ChunkedArrayResult {
    // A text column is an object column to pandas: rows with a missing
    // operand are not computed, and without any other row every row is
    // missing and nothing fails. A text scalar against another kind of column
    // is refused by the column's own type.
    const bool text_scalar =
        (ka == Kind::kString && a.is_scalar()) || (kb == Kind::kString && b.is_scalar());
    const bool both_text = ka == Kind::kString && kb == Kind::kString;
    if (text_scalar && !both_text) {
      return zelk::TypeError(name, ": not supported between instances of 'str' and ", other);
    }
    // A Timestamp after a text column refuses the whole array, rows or none.
    if (ka == Kind::kString && !a.is_scalar() && kb == Kind::kTimestamp && b.is_scalar()) {
      return zelk::TypeError(name, ": not supported between instances of 'str' and ", other);
    }
    ARROW_ASSIGN_OR_RAISE(bool computed_rows, AnyRowWithBoth(a, b));
    if (!computed_rows) return AllMissing(a.is_scalar() ? b : a, a.is_scalar() ? a : b);
    return zelk::TypeError(name, ": not supported between instances of 'str' and ", other);
  };
  if (ka == Kind::kString && kb == Kind::kString) {
    if (op != "add") return refuse("'str'");
    ARROW_ASSIGN_OR_RAISE(
        Datum result, zelk::CallFunction("binary_join_element_wise",
                                         {a, b, Datum(std::make_shared<arrow::StringScalar>(""))}));
    return ToChunkedArray(result);
  }
  // A text column (an object column to pandas) times integers; a text
  // scalar meets NumPy's integer column, which does not repeat texts.
  const Datum& text = ka == Kind::kString ? a : b;
  const Kind count_kind = ka == Kind::kString ? kb : ka;
  if (op == "multiply" && !text.is_scalar() &&
      (count_kind == Kind::kInt || count_kind == Kind::kUInt || count_kind == Kind::kBool)) {
    ARROW_ASSIGN_OR_RAISE(Datum counts,
                          binop_rules::CastUnchecked(ka == Kind::kString ? b : a, arrow::int64()));
    arrow::compute::ElementWiseAggregateOptions keep_missing(/*skip_nulls=*/false);
    ARROW_ASSIGN_OR_RAISE(
        counts, zelk::CallFunction("max_element_wise", {counts, Datum(int64_t{0})}, &keep_missing));
    // Arrow's strings hold at most 2^31 - 1 bytes per chunk: refuse a
    // repetition that cannot fit before making it.
    ARROW_ASSIGN_OR_RAISE(Datum lengths, zelk::CallFunction("binary_length", {text}));
    ARROW_ASSIGN_OR_RAISE(lengths, binop_rules::CastUnchecked(lengths, arrow::int64()));
    auto bytes = zelk::CallFunction("multiply_checked", {lengths, counts});
    if (bytes.ok()) bytes = zelk::CallFunction("sum", {*bytes});
    if (!bytes.ok() || (bytes->scalar()->is_valid &&
                        static_cast<const arrow::Int64Scalar&>(*bytes->scalar()).value >
                            std::numeric_limits<int32_t>::max())) {
      return Status::Invalid("repeated text is too long: more than 2^31 - 1 bytes");
    }
    ARROW_ASSIGN_OR_RAISE(Datum result, zelk::CallFunction("binary_repeat", {text, counts}));
    return ToChunkedArray(result);
  }
  return refuse("others");
}

// Dates and durations: a date plus or minus a duration, the difference of two
// dates, durations added, divided and taken modulo one another; a duration
// times a number or divided by one. Everything else is pandas' TypeError.
ChunkedArrayResult TemporalArithmetic(const std::string& name, const std::string& op,
                                      const Datum& a, const Datum& b) {
  const Kind ka = KindOf(a);
  const Kind kb = KindOf(b);
  arrow::Result<Datum> result;
  if (ka == Kind::kDuration && IsNumeric(kb)) {
    if (op == "multiply") {
      result = binop_rules::DurationTimesNumber(a, b);
    } else if (kb != Kind::kBool && (op == "divide" || op == "floordiv-unsafe")) {
      result = binop_rules::DurationByNumber(a, b);
    } else if (kb != Kind::kBool && op == "modulo-unsafe") {
      result = binop_rules::DurationModuloNumber(a, b);
    } else {
      return Unsupported(name, a, b);
    }
  } else if (IsNumeric(ka) && kb == Kind::kDuration && op == "multiply") {
    result = binop_rules::DurationTimesNumber(b, a);
  } else if (!IsTemporal(ka) || !IsTemporal(kb)) {
    return Unsupported(name, a, b);
  } else if (ka == Kind::kDuration && kb == Kind::kDuration &&
             (op == "divide" || op == "floordiv-unsafe" || op == "modulo-unsafe")) {
    result = DurationDivision(op == "divide" ? "truediv-unsafe" : op, a, b);
  } else if (ka == Kind::kTimestamp && kb == Kind::kTimestamp && HasZone(a) != HasZone(b)) {
    return Unsupported(name, a, b);  // zoned and naive dates do not subtract
  } else if (op == "add" || op == "subtract") {
    result = zelk::TimeSum(op, a, b);
    if (!result.ok() && result.status().IsNotImplemented()) return Unsupported(name, a, b);
  } else {
    return Unsupported(name, a, b);
  }
  ARROW_ASSIGN_OR_RAISE(Datum out, std::move(result));
  return ToChunkedArray(out);
}

// Whether `exponent` is the integer scalar 2.
bool IsSquareExponent(const Datum& exponent) {
  if (!exponent.is_scalar() || !exponent.scalar()->is_valid ||
      !arrow::is_integer(exponent.type()->id())) {
    return false;
  }
  auto wide = exponent.scalar()->CastTo(arrow::int64());
  return wide.ok() && static_cast<const arrow::Int64Scalar&>(**wide).value == 2;
}

// Numbers and booleans, in the type NumPy computes them in.
ChunkedArrayResult NumericArithmetic(const std::string& name, const std::string& op, const Datum& a,
                                     const Datum& b) {
  const Kind ka = KindOf(a);
  const Kind kb = KindOf(b);
  arrow::Result<Datum> computed;
  Datum x = a;
  Datum y = b;
  if (ka == Kind::kBool && kb == Kind::kBool) {
    // NumPy's refusals on two boolean operands, whatever their shapes.
    if (op == "subtract") {
      return zelk::TypeError(
          "numpy boolean subtract, the `-` operator, is not supported, use the "
          "bitwise_xor, the `^` operator, or the logical_xor function instead.");
    }
    if (op == "divide" || op == "floordiv-unsafe" || op == "power") {
      const char* shown = op == "power" ? "pow" : op == "divide" ? "truediv" : "floordiv";
      return Status::NotImplemented("operator '", shown, "' not implemented for bool dtypes");
    }
    computed = zelk::binop(op, a, b);
  } else {
    const auto common = binop_rules::NumpyCommonType(*a.type(), *b.type());
    const bool floating = arrow::is_floating(common->id());
    if (op == "divide") {
      if (common->id() == arrow::Type::FLOAT) {
        // float32 stays float32, as in NumPy.
        ARROW_ASSIGN_OR_RAISE(x, binop_rules::CastUnchecked(a, common));
        ARROW_ASSIGN_OR_RAISE(y, binop_rules::CastUnchecked(b, common));
        computed = zelk::CallFunction("divide", {x, y});
      } else {
        const bool both_double = IsType(a, arrow::Type::DOUBLE) && IsType(b, arrow::Type::DOUBLE);
        computed = zelk::binop(both_double ? "divide" : "truediv-unsafe", a, b);
      }
    } else {
      // Floor division and modulo of integers take the kernel library's
      // exact integer route; everything else is computed in the common type.
      const bool integer_division = (op == "floordiv-unsafe" || op == "modulo-unsafe") && !floating;
      if (!integer_division && ka != Kind::kBool && kb != Kind::kBool) {
        ARROW_ASSIGN_OR_RAISE(x, binop_rules::CastUnchecked(a, common));
        ARROW_ASSIGN_OR_RAISE(y, binop_rules::CastUnchecked(b, common));
      }
      computed = zelk::binop(op, x, y);
    }
  }
  if (!computed.ok()) {
    const bool integers =
        !arrow::is_floating(a.type()->id()) && !arrow::is_floating(b.type()->id());
    if (op == "power" && integers && computed.status().IsInvalid()) {
      return zelk::ValueError("Integers to negative integer powers are not allowed.");
    }
    if (computed.status().IsNotImplemented()) return Unsupported(name, a, b);
    return computed.status();
  }
  Datum result = std::move(computed).ValueOrDie();
  if (op == "floordiv-unsafe" && IsType(result, arrow::Type::FLOAT)) {
    // pandas gives a float32 floor division float64 when a divisor is zero.
    ARROW_ASSIGN_OR_RAISE(bool zero, AnyEqual(y, 0.0));
    if (zero) {
      ARROW_ASSIGN_OR_RAISE(result, binop_rules::CastUnchecked(result, arrow::float64()));
    }
  }
  if (op == "power" && ka == Kind::kBool && !a.is_scalar() && IsSquareExponent(b)) {
    // NumPy squares booleans for `** 2` (its fast path of the power), which
    // gives int8; any other exponent gives NumPy's int64.
    ARROW_ASSIGN_OR_RAISE(result, binop_rules::CastUnchecked(result, arrow::int8()));
  }
  if (op == "power" && !(ka == Kind::kBool && kb == Kind::kBool) &&
      (x.null_count() > 0 || y.null_count() > 0)) {
    // 1 ** v and v ** 0 are 1 for every v, NaN (a missing float) included.
    ARROW_ASSIGN_OR_RAISE(Datum exponent, binop_rules::CastUnchecked(y, arrow::float64()));
    ARROW_ASSIGN_OR_RAISE(Datum base, binop_rules::CastUnchecked(x, arrow::float64()));
    ARROW_ASSIGN_OR_RAISE(Datum zero_exponent, zelk::CallFunction("equal", {exponent, Datum(0.0)}));
    ARROW_ASSIGN_OR_RAISE(Datum unit_base, zelk::CallFunction("equal", {base, Datum(1.0)}));
    ARROW_ASSIGN_OR_RAISE(Datum one_rows,
                          zelk::CallFunction("or_kleene", {zero_exponent, unit_base}));
    ARROW_ASSIGN_OR_RAISE(one_rows, zelk::FillNull(one_rows, False(), true));
    ARROW_ASSIGN_OR_RAISE(Datum one, zelk::CastTo(Datum(int64_t{1}), result.type(), false, false));
    ARROW_ASSIGN_OR_RAISE(result, zelk::CallFunction("if_else", {one_rows, one, result}));
  }
  return ToChunkedArray(result);
}

// "add", "subtract", "multiply", "divide", "floordiv-unsafe", "modulo-unsafe",
// "power" and their reflected forms.
ChunkedArrayResult binop_arithmetic(const std::string& name, const Datum& left,
                                    const Datum& right) {
  const bool reflected = !name.empty() && name.front() == 'r';
  const std::string op = reflected ? name.substr(1) : name;
  const Datum& a = reflected ? right : left;  // the operator is a op b
  const Datum& b = reflected ? left : right;
  const Kind ka = KindOf(a);
  const Kind kb = KindOf(b);
  // pandas masks the missing values of object columns: an object column of
  // missing values gives missing values with any operand.
  if ((ka == Kind::kNull && !a.is_scalar()) || (kb == Kind::kNull && !b.is_scalar())) {
    // Dates and durations meet missing objects only in sums and differences;
    // a Timestamp after an object column refuses the whole array.
    if ((IsTemporal(ka) || IsTemporal(kb)) && op != "add" && op != "subtract") {
      return Unsupported(name, a, b);
    }
    if (ka == Kind::kNull && !a.is_scalar() && kb == Kind::kTimestamp && b.is_scalar()) {
      return Unsupported(name, a, b);
    }
    return AllMissing(left, right);
  }
  if (ka == Kind::kString || kb == Kind::kString) return StringArithmetic(name, op, a, b);
  if (zelk::IsExtensionOverIntegers(*a.type()) || zelk::IsExtensionOverIntegers(*b.type())) {
    return PeriodArithmetic(name, op, a, b);
  }
  if (IsTemporal(ka) || IsTemporal(kb)) return TemporalArithmetic(name, op, a, b);
  if (!IsNumeric(ka) || !IsNumeric(kb)) return Unsupported(name, a, b);
  return NumericArithmetic(name, op, a, b);
}

// Python's name of an operator's method ("__mul__"'s "mul"), reflected
// ones with their "r".
std::string DunderName(const std::string& name) {
  const bool reflected = !name.empty() && name.front() == 'r';
  const std::string op = reflected ? name.substr(1) : name;
  static const std::pair<const char*, const char*> kNames[] = {{"add", "add"},
                                                               {"subtract", "sub"},
                                                               {"multiply", "mul"},
                                                               {"divide", "truediv"},
                                                               {"floordiv-unsafe", "floordiv"},
                                                               {"modulo-unsafe", "mod"},
                                                               {"power", "pow"}};
  for (const auto& [function, dunder] : kNames) {
    if (op == function) return (reflected ? "r" : "") + std::string(dunder);
  }
  return name;
}

// A column against a missing scalar (None), as pandas takes `s op None`:
// comparisons are False ("!=" True) except that dates, durations, periods and
// intervals are not ordered against it; logical operators give False on
// object columns and are refused on the rest; no arithmetic takes it.
ChunkedArrayResult NoneOperand(const std::string& name, const Datum& column, const Datum& none) {
  const Kind kind = KindOf(column);
  if (is_comparison_op(name)) {
    const bool equality = name == "equal" || name == "not_equal";
    if (!equality && IsTemporal(kind)) {
      return zelk::TypeError("Invalid comparison between dtype=", TypeText(column),
                             " and NoneType");
    }
    if (!equality && !column.is_scalar() &&
        (zelk::IsExtensionOverIntegers(*column.type()) || zelk::IsIntervalType(*column.type()))) {
      return zelk::TypeError("Invalid comparison between dtype=", PandasDtypeName(column.type()),
                             " and NoneType");
    }
    return Constant(name == "not_equal", column, none);
  }
  const std::string shown = ElementName(column);
  const std::string symbol = binop_rules::Symbol(name);
  if (name == "and" || name == "or" || name == "xor") {
    if (kind == Kind::kString) return Constant(false, column, none);
    return LogicalRefusal(name, column, none);
  }
  const bool reflected = !name.empty() && name.front() == 'r';
  const std::string op = reflected ? name.substr(1) : name;
  const auto unsupported = [&](bool none_first) {
    return zelk::TypeError(
        "unsupported operand type(s) for ", op == "power" ? "** or pow()" : symbol, ": '",
        none_first ? "NoneType" : shown, "' and '", none_first ? shown : "NoneType", "'");
  };
  const bool sum = op == "add" || op == "subtract";
  if (kind == Kind::kString) {
    if (op == "multiply")
      return zelk::TypeError("can't multiply sequence by non-int of type 'NoneType'");
    if (!reflected && op == "add") {
      return zelk::TypeError("can only concatenate str (not \"NoneType\") to str");
    }
    if (!reflected && op == "modulo-unsafe") {
      return zelk::TypeError("not all arguments converted during string formatting");
    }
  } else if (kind == Kind::kTimestamp) {
    // A date minus None is refused as the date's own subtraction.
    if (sum) return unsupported(reflected && op == "add");
    return zelk::TypeError("cannot perform __", DunderName(name),
                           "__ with this index type: ", shown);
  } else if (kind == Kind::kDuration) {
    if (sum) return unsupported(reflected && op == "add");
    if (op == "power") {
      return zelk::TypeError("cannot perform __", DunderName(name),
                             "__ with this index type: ", shown);
    }
    const char* ufunc = op == "multiply" ? "multiply" : op == "divide" ? "divide" : "floor_divide";
    const std::string unit = TypeText(column).substr(std::string("timedelta64").size());
    return zelk::TypeError("ufunc '", ufunc, "' cannot use operands with types dtype('<m8", unit,
                           "') and dtype('O')");
  }
  return unsupported(reflected);
}

}  // namespace

bool is_comparison_op(const std::string& name) {
  return name == "equal" || name == "not_equal" || name == "greater_equal" || name == "greater" ||
         name == "less" || name == "less_equal";
}

bool is_boolean(arrow::Datum datum) { return IsType(datum, arrow::Type::BOOL); }

// A text column compared for (in)equality with one present text: byte
// comparisons on the pool; a missing cell is unequal. Null otherwise.
static arrow::Result<std::shared_ptr<arrow::ChunkedArray>> TextEquality(const std::string& name,
                                                                        const Datum& left,
                                                                        const Datum& right) {
  if (name != "equal" && name != "not_equal") return nullptr;
  const bool column_left = !left.is_scalar();
  const Datum& column = column_left ? left : right;
  const Datum& text = column_left ? right : left;
  if (column.is_scalar() || !text.is_scalar() || !text.scalar()->is_valid) return nullptr;
  const auto is_text = [](const std::shared_ptr<arrow::DataType>& t) {
    return t != nullptr && (t->id() == arrow::Type::STRING || t->id() == arrow::Type::LARGE_STRING);
  };
  if (!is_text(column.type()) || !is_text(text.type())) return nullptr;
  const auto& scalar = static_cast<const arrow::BaseBinaryScalar&>(*text.scalar());
  std::vector<std::string> texts;
  texts.emplace_back(scalar.value ? scalar.value->ToString() : std::string());
  const auto chunked = column.is_chunked_array()
                           ? column.chunked_array()
                           : std::make_shared<arrow::ChunkedArray>(column.make_array());
  const bool not_equal = name == "not_equal";
  // A missing text is unequal to every text, but pandas' Arrow-backed strings
  // give NA there, which selects no row: False.
  const bool arrow_strings =
      chunked->type()->id() == arrow::Type::LARGE_STRING && ReadOnlyArrowStrings();
  return TextMembership(chunked, std::move(texts), /*missing=*/not_equal && !arrow_strings,
                        /*negate=*/not_equal);
}

// NumPy's arithmetic of half floats where its result is a half float: two
// columns of them, or one beside a Python number (a scalar, which NumPy
// takes at the column's precision). Computed in float32, which holds every
// operation's result of half floats before it is rounded to one; null for
// any other operands.
static ChunkedArrayResult HalfFloatArithmetic(const std::string& name, const Datum& left,
                                              const Datum& right) {
  const bool lh = IsType(left, arrow::Type::HALF_FLOAT);
  const bool rh = IsType(right, arrow::Type::HALF_FLOAT);
  if (!lh && !rh) return nullptr;
  const auto number = [](const Datum& d) {
    return d.is_scalar() && d.scalar()->is_valid &&
           (arrow::is_integer(d.type()->id()) || arrow::is_floating(d.type()->id()));
  };
  if (!((lh && rh) || (lh && number(right)) || (rh && number(left)))) return nullptr;
  ARROW_ASSIGN_OR_RAISE(Datum l, zelk::CastTo(left, arrow::float32(), false, true));
  ARROW_ASSIGN_OR_RAISE(Datum r, zelk::CastTo(right, arrow::float32(), false, true));
  ARROW_ASSIGN_OR_RAISE(auto result, binop_arithmetic(name, l, r));
  if (!arrow::is_floating(result->type()->id())) return result;
  ARROW_ASSIGN_OR_RAISE(Datum half, zelk::CastTo(Datum(result), arrow::float16(), false, true));
  return half.chunked_array();
}

ChunkedArrayResult binopDatum(const std::string& name, const Datum& left, const Datum& right) {
  ZELK_LOG(3) << "binopDatum: func=" << name << "\n";
  ARROW_ASSIGN_OR_RAISE(auto text_equality, TextEquality(name, left, right));
  if (text_equality != nullptr) return text_equality;
  if (IsType(left, arrow::Type::LARGE_STRING) && right.is_scalar() &&
      KindOf(right) == Kind::kNull && !is_comparison_op(name)) {
    // pandas' string[pyarrow] array refuses None with its own texts.
    if (name == "multiply" || name == "rmultiply") {
      return zelk::TypeError("Can only string multiply by an integer.");
    }
    const bool logical = name == "and" || name == "or" || name == "xor";
    return zelk::TypeError("operation '",
                           logical ? (name == "xor" ? name : name + "_") : DunderName(name),
                           "' not supported for dtype 'string' with object of type <class "
                           "'NoneType'>");
  }
  ARROW_ASSIGN_OR_RAISE(Datum l, AsOperand(left));
  ARROW_ASSIGN_OR_RAISE(Datum r, AsOperand(right));
  if (KindOf(l) == Kind::kCategory || KindOf(r) == Kind::kCategory) {
    // A categorical only compares; pandas refuses every other operator on it.
    if (!is_comparison_op(name)) {
      const bool reflected = name.front() == 'r';
      return reflected ? Unsupported(name, r, l) : Unsupported(name, l, r);
    }
    for (const Datum* operand : {&l, &r}) {
      ARROW_RETURN_NOT_OK(RefuseIntervalCategories("Comparisons with", *operand->type()));
    }
    return binop_rules::CompareCategorical(name, l, r, &binop_comparison);
  }
  if (r.is_scalar() && KindOf(r) == Kind::kNull && !l.is_scalar() && KindOf(l) != Kind::kNull) {
    return NoneOperand(name, l, r);
  }
  if (is_comparison_op(name)) return binop_comparison(name, l, r);
  if (name == "and" || name == "or" || name == "xor") return binop_logical(name, l, r);
  ARROW_ASSIGN_OR_RAISE(auto halves, HalfFloatArithmetic(name, l, r));
  if (halves != nullptr) return halves;
  ARROW_ASSIGN_OR_RAISE(auto result, binop_arithmetic(name, l, r));
  // Texts of pandas' string dtypes (large strings) added to texts stay of
  // that dtype, NA where missing.
  const bool large = (!left.is_scalar() && IsType(left, arrow::Type::LARGE_STRING)) ||
                     (!right.is_scalar() && IsType(right, arrow::Type::LARGE_STRING));
  if (large && result->type()->id() == arrow::Type::STRING) {
    ARROW_ASSIGN_OR_RAISE(Datum wide,
                          zelk::CastTo(Datum(result), arrow::large_utf8(), false, true));
    return wide.chunked_array();
  }
  return result;
}

}  // namespace zelkbe
