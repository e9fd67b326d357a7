// Calendar arithmetic shared by the kernels that read or write dates: the
// civil date of a day count and the nanoseconds in one unit of a time type.
#pragma once

#include <cstdint>

#include <arrow/type_fwd.h>

namespace zelk {

struct CivilDate {
  int64_t year;
  int64_t month;  // 1..12
  int64_t day;    // 1..31
};

// The date of a day count since 1970-01-01 in the proleptic Gregorian
// calendar (the civil-from-days algorithm; exact for every int64 day count
// that does not overflow the shift below).
inline CivilDate CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  return {yoe + era * 400 + (month <= 2), month, day};
}

// Nanoseconds in one unit of a timestamp, duration or time type.
inline int64_t NanosPerUnit(::arrow::TimeUnit::type unit) {
  switch (unit) {
    case ::arrow::TimeUnit::SECOND:
      return 1000000000;
    case ::arrow::TimeUnit::MILLI:
      return 1000000;
    case ::arrow::TimeUnit::MICRO:
      return 1000;
    default:
      return 1;
  }
}

}  // namespace zelk
