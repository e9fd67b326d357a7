// The texts of time units, and times moved between units with their range
// checked, for every reader and parser of times: int64 holds nanoseconds from 1677-09-21 to
// 2262-04-11 only, so a time of seconds or microseconds (a parsed text, a date, a file's column)
// may have no nanosecond value; and counts of a unit given as floats (pandas reads a float as
// nanoseconds) may lie beyond int64.
#pragma once

#include <cstdint>
#include <memory>

#include <string>

#include <arrow/datum.h>
#include <arrow/result.h>
#include <arrow/type_fwd.h>

namespace zelk {

// pandas' text of a time unit: "s", "ms", "us" or "ns".
const char* TimeUnitText(arrow::TimeUnit::type unit);

struct RescaledTimes {
  // The times in the target unit (their type's zone kept); missing where the
  // value has none there.
  std::shared_ptr<arrow::ChunkedArray> values;
  // The position (over the whole column) of the first value that has none,
  // -1 when every value has one.
  int64_t first_out_of_range = -1;
};

// Timestamps or durations of any unit in `unit`: a finer unit multiplies,
// and a value whose product leaves int64 (or is NaT's int64, its smallest)
// is missing; a coarser unit floors toward the past, as pandas does. Chunks
// run on the CPU pool when `parallel`.
arrow::Result<RescaledTimes> RescaleTimes(const std::shared_ptr<arrow::ChunkedArray>& values,
                                          arrow::TimeUnit::type unit, bool parallel);

// Floats (or integers) as counts of `from_unit` since the epoch, made
// timestamps of `to_unit` without a zone: a float is truncated toward zero
// after the scaling; NaN, infinities and values beyond int64 are missing.
arrow::Result<RescaledTimes> CountsToTimestamps(const std::shared_ptr<arrow::ChunkedArray>& counts,
                                                arrow::TimeUnit::type from_unit,
                                                arrow::TimeUnit::type to_unit, bool parallel);

// `a + b` or `a - b` (`op` "add" or "subtract") of timestamps, durations and
// integers (periods' ordinals) as pandas computes them on int64: in the finer
// unit of the two, a result beyond int64 an OverflowError ("Overflow in int64
// addition"), an operand without a value in the finer unit a ValueError
// (pandas' OutOfBoundsDatetime). Every arithmetic of times goes through it.
arrow::Result<arrow::Datum> TimeSum(const std::string& op, const arrow::Datum& a,
                                    const arrow::Datum& b);

}  // namespace zelk
