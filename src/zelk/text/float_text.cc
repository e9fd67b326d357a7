// The shortest text of a float in its own width (see float_text.h).
#include "zelk/text/float_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <arrow/util/float16.h>

namespace zelk {

namespace {

using arrow::util::Float16;

// The decimal digits of a positive finite value without trailing zeros and
// the power of ten of the first digit.
struct Digits {
  std::string digits;
  int exponent = 0;
};

// Splits the scientific text "d.ddde±x" of to_chars or printf.
Digits SplitScientific(std::string_view s) {
  Digits d;
  const size_t e = s.find('e');
  d.digits.assign(1, s[0]);
  if (e > 1) d.digits.append(s.substr(2, e - 2));
  d.exponent = std::atoi(std::string(s.substr(e + 1)).c_str());
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

// The fewest digits that read back as the same float16 (at most 5 are ever
// needed); of several such texts of that length the one nearest the value.
Digits HalfDigits(double value) {
  const uint16_t bits = Float16::FromDouble(value).bits();
  for (int precision = 1; precision <= 17; ++precision) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%.*e", precision - 1, value);
    const Digits nearest = SplitScientific(buf);
    // The nearest text of this length and its two neighbours.
    std::string mantissa = nearest.digits;
    mantissa.append(static_cast<size_t>(precision) - mantissa.size(), '0');
    const long long base = std::atoll(mantissa.c_str());
    long long low = 1;
    for (int i = 1; i < precision; ++i) low *= 10;
    bool found = false;
    long long best = 0;
    double best_distance = 0;
    for (long long candidate : {base, base - 1, base + 1}) {
      if (candidate < low || candidate >= low * 10) continue;
      std::snprintf(buf, sizeof(buf), "%llde%d", candidate, nearest.exponent - precision + 1);
      const double read = std::strtod(buf, nullptr);
      if (Float16::FromDouble(read).bits() != bits) continue;
      const double distance = std::fabs(read - value);
      if (!found || distance < best_distance) {
        found = true;
        best = candidate;
        best_distance = distance;
      }
    }
    if (found) {
      Digits d;
      d.digits = std::to_string(best);
      d.exponent = nearest.exponent;
      while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
      return d;
    }
  }
  return SplitScientific("0e+00");  // not reached: 17 digits always read back
}

Digits ShortestDigits(double value, FloatWidth width) {
  if (width == FloatWidth::kHalf) return HalfDigits(value);
  char buf[64];
  const std::to_chars_result r =
      width == FloatWidth::kSingle
          ? std::to_chars(buf, buf + sizeof(buf), static_cast<float>(value),
                          std::chars_format::scientific)
          : std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::scientific);
  return SplitScientific(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

}  // namespace

void AppendShortestFloat(double value, FloatWidth width, std::string* out) {
  if (std::isnan(value)) {
    out->append("nan");
    return;
  }
  if (std::isinf(value)) {
    out->append(value < 0 ? "-inf" : "inf");
    return;
  }
  if (std::signbit(value)) out->push_back('-');
  const double magnitude = std::fabs(value);
  if (magnitude == 0) {
    out->append("0.0");
    return;
  }
  const Digits d = ShortestDigits(magnitude, width);
  const std::string& digits = d.digits;
  const int exponent = d.exponent;
  const int n = static_cast<int>(digits.size());
  // Positional from 1e-4 up to a bound of the width, as NumPy prints.
  const double upper = width == FloatWidth::kHalf ? 1e3 : width == FloatWidth::kSingle ? 1e6 : 1e16;
  if (magnitude >= 1e-4 && magnitude < upper) {
    if (exponent >= 0) {
      if (n <= exponent + 1) {
        out->append(digits);
        out->append(static_cast<size_t>(exponent + 1 - n), '0');
        out->append(".0");
      } else {
        out->append(digits, 0, static_cast<size_t>(exponent + 1));
        out->push_back('.');
        out->append(digits, static_cast<size_t>(exponent + 1), std::string::npos);
      }
    } else {
      out->append("0.");
      out->append(static_cast<size_t>(-exponent - 1), '0');
      out->append(digits);
    }
    return;
  }
  out->push_back(digits[0]);
  if (n > 1) {
    out->push_back('.');
    out->append(digits, 1, std::string::npos);
  }
  out->push_back('e');
  out->push_back(exponent < 0 ? '-' : '+');
  const int magnitude_exp = std::abs(exponent);
  if (magnitude_exp < 10) out->push_back('0');
  out->append(std::to_string(magnitude_exp));
}

void AppendShortestHalf(uint16_t bits, std::string* out) {
  AppendShortestFloat(Float16::FromBits(bits).ToDouble(), FloatWidth::kHalf, out);
}

}  // namespace zelk
