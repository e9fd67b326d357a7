// Periods (the data-frame library's period columns, which Arrow holds as an
// extension type over int64 ordinals) spelt as the library prints them:
// "2021" (annual), "2021Q1" (quarterly, the fiscal year), "2021-01",
// "2020-12-28/2021-01-03" (weekly: first and last day), "2021-01-01" (daily
// and business days), "2021-01-01 10:00" (hourly and by minute),
// "2021-01-01 10:30:00[.fff|.ffffff|.fffffffff]" (seconds and finer); years
// as plain numbers ("720Q1", "-221-09-04").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <arrow/result.h>

namespace zelk {
namespace internal {

// The extension name of the library's period type; its serialization is
// JSON text with the frequency: {"freq": "M"}.
constexpr std::string_view kPeriodExtensionName = "pandas.period";

struct PeriodFrequency {
  enum class Base {
    kNone,
    kAnnual,
    kQuarterly,
    kMonthly,
    kWeekly,
    kBusiness,
    kDaily,
    kHourly,
    kMinutely,
    kSecondly,
    kMilli,
    kMicro,
    kNano
  };
  Base base = Base::kNone;
  int week_end = 6;  // weekly: the weekday the week ends on, Monday 0 .. Sunday 6
};

// The frequency of a period type's text ("M", "2M", "Q-NOV", "Y-DEC",
// "W-SUN", "B", "D", "h", "min", "s", "ms", "us", "ns" and their older
// names "A", "H", "T", "S", "L", "U", "N"); NotImplementedError for any
// other.
arrow::Result<PeriodFrequency> ParsePeriodFrequency(std::string_view freq);

// The frequency in the serialization of a period type ({"freq": "M"}).
arrow::Result<PeriodFrequency> PeriodFrequencyOfType(std::string_view serialized);

void AppendPeriodText(int64_t ordinal, const PeriodFrequency& frequency, std::string* out);

}  // namespace internal
}  // namespace zelk
