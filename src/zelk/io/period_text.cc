// Periods spelt as the data-frame library prints them (see period_text.h).
#include "zelk/io/period_text.h"

#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zelk/text/civil_time.h"
#include "zelk/errors.h"

namespace zelk {
namespace internal {

namespace {

using Base = PeriodFrequency::Base;

int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

void AppendDate(int64_t days, std::string* out) {
  const CivilDate date = CivilFromDays(days);
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%lld-%02d-%02d", static_cast<long long>(date.year),
                static_cast<int>(date.month), static_cast<int>(date.day));
  out->append(buf);
}

// `value` units since the epoch, each `unit_seconds` seconds long (hours,
// minutes, seconds) or, when that is 0, 1/`per_second` of a second: the
// date, the time to `fields` (1: hours, 2: minutes, 3: seconds) and `digits`
// of the second.
void AppendTime(int64_t value, int64_t unit_seconds, int64_t per_second, int fields, int digits,
                std::string* out) {
  const int64_t per_day = unit_seconds > 0 ? 86400 / unit_seconds : 86400 * per_second;
  const int64_t days = FloorDiv(value, per_day);
  const int64_t rest = value - days * per_day;  // units into the day
  const int64_t seconds = unit_seconds > 0 ? rest * unit_seconds : rest / per_second;
  const int64_t fraction = unit_seconds > 0 ? 0 : rest % per_second;
  AppendDate(days, out);
  char buf[64];
  if (fields == 1) {
    std::snprintf(buf, sizeof(buf), " %02d:00", static_cast<int>(seconds / 3600));
  } else if (fields == 2) {
    std::snprintf(buf, sizeof(buf), " %02d:%02d", static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60));
  } else {
    std::snprintf(buf, sizeof(buf), " %02d:%02d:%02d", static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  }
  out->append(buf);
  if (digits > 0) {
    std::snprintf(buf, sizeof(buf), ".%0*lld", digits, static_cast<long long>(fraction));
    out->append(buf);
  }
}

// Weekday names as the frequency suffix spells them, Monday first.
constexpr const char* kWeekdays[] = {"MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN"};
constexpr const char* kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                   "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

bool IsMonth(std::string_view s) {
  for (const char* m : kMonths) {
    if (s == m) return true;
  }
  return false;
}

// The frequencies without an anchor, by each of their names: the current
// word and the older letter ("min" and "T" are both minutes).
struct PlainFrequency {
  std::string_view name;
  Base base;
};
constexpr PlainFrequency kPlainFrequencies[] = {
    {"M", Base::kMonthly},  {"B", Base::kBusiness}, {"D", Base::kDaily},
    {"h", Base::kHourly},   {"H", Base::kHourly},   {"min", Base::kMinutely},
    {"T", Base::kMinutely}, {"s", Base::kSecondly}, {"S", Base::kSecondly},
    {"ms", Base::kMilli},   {"L", Base::kMilli},    {"us", Base::kMicro},
    {"U", Base::kMicro},    {"ns", Base::kNano},    {"N", Base::kNano},
};

}  // namespace

arrow::Result<PeriodFrequency> ParsePeriodFrequency(std::string_view freq) {
  std::string_view rest = freq;
  // A multiple ("2M") spells its periods as the base frequency does.
  while (!rest.empty() && std::isdigit(static_cast<unsigned char>(rest.front()))) {
    rest.remove_prefix(1);
  }
  std::string_view suffix;
  const size_t dash = rest.find('-');
  if (dash != std::string_view::npos) {
    suffix = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
  }
  PeriodFrequency f;
  if ((rest == "Y" || rest == "A") && (suffix.empty() || IsMonth(suffix))) {
    f.base = Base::kAnnual;
  } else if (rest == "Q" && (suffix.empty() || IsMonth(suffix))) {
    f.base = Base::kQuarterly;
  } else if (rest == "W") {
    f.base = Base::kWeekly;
    if (!suffix.empty()) {
      f.week_end = -1;
      for (int d = 0; d < 7; ++d) {
        if (suffix == kWeekdays[d]) f.week_end = d;
      }
      if (f.week_end < 0) f.base = Base::kNone;
    }
  } else if (suffix.empty()) {
    for (const PlainFrequency& plain : kPlainFrequencies) {
      if (rest == plain.name) f.base = plain.base;
    }
  }
  if (f.base == Base::kNone) {
    return NotImplementedError("to_csv does not support period columns of frequency '", freq, "'");
  }
  return f;
}

arrow::Result<PeriodFrequency> PeriodFrequencyOfType(std::string_view serialized) {
  const nlohmann::json parsed = nlohmann::json::parse(serialized, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("freq") ||
      !parsed["freq"].is_string()) {
    return NotImplementedError("to_csv does not support the period type '", serialized, "'");
  }
  return ParsePeriodFrequency(parsed["freq"].get<std::string>());
}

void AppendPeriodText(int64_t ordinal, const PeriodFrequency& f, std::string* out) {
  char buf[64];
  switch (f.base) {
    case Base::kAnnual:
      std::snprintf(buf, sizeof(buf), "%lld", static_cast<long long>(1970 + ordinal));
      out->append(buf);
      return;
    case Base::kQuarterly:
      std::snprintf(buf, sizeof(buf), "%lldQ%d",
                    static_cast<long long>(1970 + FloorDiv(ordinal, 4)),
                    static_cast<int>(ordinal - 4 * FloorDiv(ordinal, 4) + 1));
      out->append(buf);
      return;
    case Base::kMonthly: {
      const int64_t years = FloorDiv(ordinal, 12);
      std::snprintf(buf, sizeof(buf), "%lld-%02d", static_cast<long long>(1970 + years),
                    static_cast<int>(ordinal - 12 * years + 1));
      out->append(buf);
      return;
    }
    case Base::kWeekly: {
      // Week 0 ends on the first such weekday from 1969-12-28 (a Sunday) on
      // less four days: on 1970-01-01 (a Thursday) for weeks ending Thursday.
      const int64_t end = 7 * ordinal + (f.week_end + 1) % 7 - 4;
      AppendDate(end - 6, out);
      out->push_back('/');
      AppendDate(end, out);
      return;
    }
    case Base::kBusiness: {
      // Five business days a week; ordinal 0 is Thursday 1970-01-01.
      const int64_t shifted = ordinal + 3;
      const int64_t weeks = FloorDiv(shifted, 5);
      AppendDate(weeks * 7 + (shifted - 5 * weeks) - 3, out);
      return;
    }
    case Base::kDaily:
      AppendDate(ordinal, out);
      return;
    case Base::kHourly:
      AppendTime(ordinal, 3600, 0, 1, 0, out);
      return;
    case Base::kMinutely:
      AppendTime(ordinal, 60, 0, 2, 0, out);
      return;
    case Base::kSecondly:
      AppendTime(ordinal, 1, 0, 3, 0, out);
      return;
    case Base::kMilli:
      AppendTime(ordinal, 0, 1000, 3, 3, out);
      return;
    case Base::kMicro:
      AppendTime(ordinal, 0, 1000000, 3, 6, out);
      return;
    case Base::kNano:
      AppendTime(ordinal, 0, 1000000000, 3, 9, out);
      return;
    case Base::kNone:
      return;
  }
}

}  // namespace internal
}  // namespace zelk
