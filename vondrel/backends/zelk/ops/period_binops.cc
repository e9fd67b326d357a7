// Periods in binary operators (period_binops.h).
#include "vondrel/backends/zelk/ops/period_binops.h"

#include <cctype>
#include <cstdint>
#include <optional>
#include <utility>

#include <arrow/api.h>

#include "vondrel/backends/zelk/convert/astype.h"
#include "vondrel/backends/zelk/frames/pandas_calls.h"
#include "vondrel/backends/zelk/ops/binop_kinds.h"
#include "zelk/compute/function.h"
#include "zelk/errors.h"
#include "zelk/extension_values.h"
#include "zelk/text/time_units.h"
#include "zelk/utils.h"

namespace zelkbe {

namespace {

using arrow::Datum;
using binop_rules::Kind;
using binop_rules::KindOf;

// A period type's frequency: its text ("2D"), its multiple and, for a fixed
// frequency (a day or finer), the nanoseconds of one step of its base.
struct Frequency {
  std::string text;
  // Stays 1 when the text has no leading digits, so "D" and "1D" shift alike.
  int64_t multiple = 1;
  int64_t base_nanos = 0;  // 0: months, quarters, years, weeks, business days
};

// Splits the text into leading digits and base: "2D" gives multiple 2 and base "D", hence
// base_nanos 86400000000000. The multiple is not folded into base_nanos, because ordinals count
// single base steps.
Frequency FrequencyOf(const arrow::DataType& type) {
  Frequency f;
  f.text = zelk::PeriodFrequencyText(type);
  size_t digits = 0;
  // The cast matters: isdigit is undefined for a negative char.
  while (digits < f.text.size() && std::isdigit(static_cast<unsigned char>(f.text[digits]))) {
    ++digits;
  }
  // 17 digits always fit int64, so stoll cannot throw for range here.
  if (digits > 0 && digits < 18) f.multiple = std::stoll(f.text.substr(0, digits));
  const std::string base = f.text.substr(digits);
  static const std::pair<const char*, int64_t> kTicks[] = {{"D", 86400000000000},
                                                           {"h", 3600000000000},
                                                           {"H", 3600000000000},
                                                           {"min", 60000000000},
                                                           {"T", 60000000000},
                                                           {"s", 1000000000},
                                                           {"S", 1000000000},
                                                           {"ms", 1000000},
                                                           {"L", 1000000},
                                                           {"us", 1000},
                                                           {"U", 1000},
                                                           {"ns", 1},
                                                           {"N", 1}};
  // The match is exact and case-sensitive. A base outside the table keeps base_nanos 0, which
  // makes PeriodArithmetic refuse durations for it.
  for (const auto& [name, nanos] : kTicks) {
    if (base == name) f.base_nanos = nanos;
  }
  return f;
}

// pandas' text of a duration as a fixed frequency ("D", "3h", "90s").
std::string TickText(int64_t nanos) {
  static const std::pair<const char*, int64_t> kUnits[] = {
      {"D", 86400000000000}, {"h", 3600000000000}, {"min", 60000000000},
      {"s", 1000000000},     {"ms", 1000000},      {"us", 1000}};
  // Units run from largest to smallest and the first that divides evenly wins: 5400000000000 is no
  // whole number of days or hours, so it gives "90min". A count of 1 is dropped, but -1 day stays
  // "-1D". Zero falls through to "0ns".
  for (const auto& [name, size] : kUnits) {
    if (nanos != 0 && nanos % size == 0) {
      const int64_t n = nanos / size;
      return (n == 1 ? std::string() : std::to_string(n)) + name;
    }
  }
  return std::to_string(nanos) + "ns";
}

// Takes an array or a chunked array; PeriodArithmetic turns scalar periods away before calling it.
arrow::Result<Datum> Storage(const Datum& periods) {
  if (periods.is_array()) return Datum(zelk::ExtensionStorage(periods.make_array()));
  ARROW_ASSIGN_OR_RAISE(auto storage, zelk::ExtensionStorage(periods.chunked_array()));
  return Datum(std::move(storage));
}

// The int64 values of an integer operand; OverflowError for one beyond int64.
arrow::Result<Datum> AsInt64(const Datum& values) {
  // The safe cast fails instead of wrapping, for instance on a uint64 above 2**63 - 1. Any failure
  // of the cast is reported as this overflow.
  auto cast = zelk::CastTo(values, arrow::int64(), /*safe=*/true, /*use_threads=*/true);
  if (!cast.ok()) return zelk::OverflowError("Python int too large to convert to C long");
  return cast;
}

// Durations as int64 nanoseconds.
arrow::Result<Datum> DurationNanos(const Datum& durations) {
  // Going to a finer unit multiplies the counts, which can leave int64: 10^10 seconds would be
  // 10^19 nanoseconds, above the limit of about 9.22 * 10^18.
  auto ns = zelk::CastTo(durations, arrow::duration(arrow::TimeUnit::NANO), true, true);
  if (!ns.ok()) return zelk::OverflowError("Overflow in int64 addition");
  return AsInt64(*ns);
}

// Whether every present value is a multiple of `step`.
bool AllMultiples(const Datum& values, int64_t step) {
  if (step == 1) return true;
  if (values.is_scalar()) {
    return !values.scalar()->is_valid ||
           static_cast<const arrow::Int64Scalar&>(*values.scalar()).value % step == 0;
  }
  for (const auto& chunk : values.chunked_array()->chunks()) {
    const auto& numbers = static_cast<const arrow::Int64Array&>(*chunk);
    for (int64_t i = 0; i < numbers.length(); ++i) {
      if (numbers.IsValid(i) && numbers.Value(i) % step != 0) return false;
    }
  }
  return true;
}

}  // namespace

// Refusals come first. The other operand then becomes int64 steps of the base frequency, which are
// added to or subtracted from the ordinals, and the result is wrapped in the period type again.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> PeriodArithmetic(const std::string& name,
                                                                     const std::string& op,
                                                                     const Datum& a,
                                                                     const Datum& b) {
  const bool pa = zelk::IsExtensionOverIntegers(*a.type());
  const bool pb = zelk::IsExtensionOverIntegers(*b.type());
  if (pa && pb) {
    if (op == "subtract" && !a.is_scalar() && !b.is_scalar()) {
      // pandas checks the frequencies first.
      const Frequency fa = FrequencyOf(*a.type());
      const Frequency fb = FrequencyOf(*b.type());
      if (fa.text != fb.text) {
        return zelk::IncompatibleFrequency("Input has different freq=", fb.text,
                                           " from PeriodArray(freq=", fa.text, ")");
      }
      return zelk::NotImplementedError(
          "the difference of two period columns (pandas' objects of offsets) is not supported");
    }
    return binop_rules::Unsupported(name, a, b);
  }
  // At most one side is a period from here on, so `b` is taken as the period whenever `a` is not.
  const Datum& periods = pa ? a : b;
  const Datum& other = pa ? b : a;
  const Kind kind = KindOf(other);
  const bool shifts = kind == Kind::kInt || kind == Kind::kUInt || kind == Kind::kDuration;
  if (periods.is_scalar() || (op != "add" && op != "subtract") || !shifts) {
    return binop_rules::Unsupported(name, a, b);
  }
  // Only subtraction depends on the order of operands; n + period goes on as period + n.
  if (op == "subtract" && !pa) {
    // n - period is -(period) + n, and pandas negates no periods.
    return zelk::TypeError("bad operand type for unary -: 'PeriodArray'");
  }
  const Frequency frequency = FrequencyOf(*periods.type());
  Datum steps;
  if (kind == Kind::kDuration) {
    // Must precede the code below, which reads the scalar's value for the error text without
    // checking that it is valid.
    if (other.is_scalar() && !other.scalar()->is_valid) {
      return zelk::TypeError("Cannot add PeriodArray and NaTType");
    }
    ARROW_ASSIGN_OR_RAISE(Datum nanos, DurationNanos(other));
    // This branch always returns, which keeps a zero base_nanos out of the remainder and the
    // division below.
    if (frequency.base_nanos == 0) {
      if (!other.is_scalar()) {
        return zelk::TypeError("Cannot add or subtract ", PandasDtypeName(other.type()),
                               " dtype from ", PandasDtypeName(periods.type()));
      }
      return zelk::IncompatibleFrequency(
          "Input has different freq=",
          TickText(static_cast<const arrow::Int64Scalar&>(*nanos.scalar()).value),
          " from PeriodArray(freq=", frequency.text, ")");
    }
    if (!AllMultiples(nanos, frequency.base_nanos)) {
      return zelk::IncompatibleFrequency(
          "Cannot add/subtract timedelta-like from PeriodArray that is not an integer multiple "
          "of the PeriodArray's freq.");
    }
    // The division is exact after the check above: for "h", 120 minutes give 2 steps, while 90
    // minutes were refused. The multiple plays no part, so 2 days move a "2D" period by 2
    // ordinals.
    ARROW_ASSIGN_OR_RAISE(steps,
                          zelk::CallFunction("divide", {nanos, Datum(frequency.base_nanos)}));
  } else {
    // Applies to integer columns only; missing values in a duration column are let through by
    // AllMultiples.
    if (!other.is_scalar() && other.null_count() > 0) {
      return zelk::ValueError(
          "cannot convert to 'int64'-dtype NumPy array with missing values. Specify an "
          "appropriate 'na_value' for this dtype.");
    }
    ARROW_ASSIGN_OR_RAISE(steps, AsInt64(other));
    // An integer counts whole frequencies: 3 on "2D" becomes 6 steps. The checked multiply reports
    // a product beyond int64 instead of wrapping.
    if (frequency.multiple != 1) {
      auto scaled = zelk::CallFunction("multiply_checked", {steps, Datum(frequency.multiple)});
      if (!scaled.ok()) return zelk::OverflowError("Overflow in int64 addition");
      steps = *scaled;
    }
  }
  ARROW_ASSIGN_OR_RAISE(Datum ordinals, Storage(periods));
  // The ordinals are always the left operand, which is why n - period had to be refused earlier.
  ARROW_ASSIGN_OR_RAISE(Datum moved, zelk::TimeSum(op, ordinals, steps));
  std::shared_ptr<arrow::ChunkedArray> column =
      moved.is_chunked_array() ? moved.chunked_array()
                               : std::make_shared<arrow::ChunkedArray>(moved.make_array());
  return zelk::WrapExtension(periods.type(), column);
}

arrow::Result<Datum> PeriodOfText(const Datum& text,
                                  const std::shared_ptr<arrow::DataType>& period_type) {
  // A column or a missing text gives the null Datum, not an error. The cast below is unchecked, so
  // a valid scalar has to be string or binary.
  if (!text.is_scalar() || !text.scalar()->is_valid) return Datum();
  const auto& scalar = static_cast<const arrow::BaseBinaryScalar&>(*text.scalar());
  const Frequency frequency = FrequencyOf(*period_type);
  if (frequency.text.empty()) return Datum();
  ARROW_ASSIGN_OR_RAISE(std::optional<int64_t> ordinal,
                        PandasPeriodOrdinal(scalar.value->ToString(), frequency.text));
  if (!ordinal.has_value()) return Datum();
  // The ordinal becomes the int64 storage of a scalar of `period_type`.
  return Datum(std::make_shared<arrow::ExtensionScalar>(
      std::make_shared<arrow::Int64Scalar>(*ordinal), period_type));
}

}  // namespace zelkbe
