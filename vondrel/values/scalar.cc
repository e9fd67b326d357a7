/*
 * Renders scalars as text and converts timestamps and durations between time units. The text of
 * the temporal kinds is built from a count and a unit suffix, except that a timestamp is first
 * tried as a UTC calendar date. ToUnitStr, UnitsPerSecond and ConvertTimeUnit each treat a unit
 * number they do not know as seconds, and they must keep agreeing on that.
 */
#include "vondrel/values/scalar.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <iomanip>
#include <limits>
#include <sstream>

namespace vondrel {

// A fresh object each time lets the caller set pandas_na on it without affecting other nulls.
std::shared_ptr<Scalar> Scalar::Null() { return std::make_shared<NullScalar>(false); }

std::string Scalar::ToUnitStr(const TimeUnit& unit) {
  switch (unit) {
    case TimeUnit::Nanosecond:
      return "ns";
    case TimeUnit::Microsecond:
      return "us";
    case TimeUnit::Millisecond:
      return "ms";
    default:
      return "s";
  }
}

namespace internal {

// Quotes inside the value are not escaped.
std::string PrimitiveToString(const std::string& v) { return "'" + v + "'"; }

// Fixed notation with six decimals: 1.5 gives 1.500000 and 1e-7 gives 0.000000.
std::string PrimitiveToString(double v) {
  // "%f" of 1e308 needs about 316 characters.
  char buf[400];
  int n = std::snprintf(buf, sizeof(buf), "%f", v);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof(buf)) return std::string(buf, n);
  // One extra character for the terminating null that snprintf writes; the resize below removes
  // it.
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), "%f", v);
  out.resize(n);
  return out;
}

std::string PrimitiveToString(int64_t v) { return std::to_string(v); }
std::string PrimitiveToString(uint64_t v) { return std::to_string(v); }

}  // namespace internal

namespace {

int64_t UnitsPerSecond(Scalar::TimeUnit unit) {
  switch (unit) {
    case Scalar::TimeUnit::Nanosecond:
      return 1000000000;
    case Scalar::TimeUnit::Microsecond:
      return 1000000;
    case Scalar::TimeUnit::Millisecond:
      return 1000;
    default:
      return 1;
  }
}

std::string TemporalText(int64_t value, Scalar::TimeUnit unit) {
  return std::to_string(value) + Scalar::ToUnitStr(unit);
}

}  // namespace

std::string TimestampScalar::ToString() const {
  if (!is_valid) return "invalid";
  // Truncating division straight to seconds: no intermediate product, so
  // every value of every unit is defined.
  const int64_t seconds = value / UnitsPerSecond(unit);
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // The first test catches a time_t too narrow for the value, the second a year that does not fit
  // into tm.
  if (static_cast<int64_t>(t) != seconds || gmtime_r(&t, &tm) == nullptr) {
    // Beyond what the calendar conversion can represent.
    return "timestamp(" + TemporalText(value, unit) + ")";
  }
  std::ostringstream os;
  os << std::put_time(&tm, "%Y-%m-%d %H:%M:%S");
  return os.str();
}

std::string DurationScalar::ToString() const { return TemporalText(value, unit); }

std::string Time64Scalar::ToString() const { return TemporalText(value, unit); }

std::string BinaryScalar::ToString() const {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "b'";
  out.reserve(3 + 4 * value.size());
  // Read as unsigned so that bytes from 0x80 up give a table index of 8 to 15 and not a negative
  // one.
  for (unsigned char c : value) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  out += "'";
  return out;
}

// The text ends with a line break.
std::string Date32Scalar::ToString() const {
  return "date32[day]: " + std::to_string(value) + " days since epoch\n";
}

template <typename T>
std::shared_ptr<T> ConvertTimeUnit(const std::shared_ptr<T>& scalar, const Scalar::TimeUnit& unit) {
  static_assert(std::is_base_of_v<TemporalScalar, T>, "ConvertTimeUnit needs a temporal scalar");
  // Unit numbers outside 0..3 count as seconds, as in their text form.
  auto number = [](Scalar::TimeUnit u) {
    const int n = static_cast<int>(u);
    return n < 0 || n > 3 ? 3 : n;
  };
  // Positive towards a finer unit: seconds to milliseconds is 3 - 2 = 1, so the factor is 1000 and
  // 5 becomes 5000. The difference is at most 3, which keeps the factor within 1000000000.
  const int d = number(scalar->unit) - number(unit);
  int64_t factor = 1;
  for (int i = 0; i < (d < 0 ? -d : d); ++i) factor *= 1000;
  int64_t v = scalar->value;
  bool valid = scalar->is_valid;
  if (d > 0) {
    int64_t product;
    // 10000000000 s in nanoseconds would be 10^19, beyond the signed 64-bit maximum of about 9.22
    // * 10^18, so the value becomes that maximum and the result is invalid.
    if (__builtin_mul_overflow(v, factor, &product)) {
      product = v < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
      valid = false;
    }
    v = product;
  } else {
    // Also taken for equal units, where the factor is 1. -1500 ms becomes -1 s.
    v = v / factor;
  }
  if constexpr (std::is_same_v<T, TimestampScalar>) {
    return std::make_shared<T>(v, unit, valid, scalar->tz);
  } else {
    return std::make_shared<T>(v, unit, valid);
  }
}

// The template body is visible only in this source, so another scalar type needs its own
// instantiation here and a matching extern declaration in the header.
template std::shared_ptr<TimestampScalar> ConvertTimeUnit(const std::shared_ptr<TimestampScalar>&,
                                                          const Scalar::TimeUnit&);
template std::shared_ptr<DurationScalar> ConvertTimeUnit(const std::shared_ptr<DurationScalar>&,
                                                         const Scalar::TimeUnit&);

}  // namespace vondrel
