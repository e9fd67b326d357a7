// Times between units with their range checked: nanoseconds beyond int64
// missing (and the first such position), floors toward the past, counts of
// floats and of unsigned integers.
#include <gtest/gtest.h>

#include <arrow/api.h>

#include "zelk/tests/foundation_test_util.h"
#include "zelk/text/time_units.h"

namespace zelk {
namespace {

using testing::C;

// `first` is the row of the first value out of range, counted over all chunks, or -1 when there is
// none.
void ExpectTimes(const arrow::Result<RescaledTimes>& got,
                 const std::shared_ptr<arrow::ChunkedArray>& expected, int64_t first) {
  ASSERT_TRUE(got.ok()) << got.status().ToString();
  EXPECT_TRUE(got->values->Equals(*expected))
      << got->values->ToString() << " != " << expected->ToString();
  EXPECT_EQ(got->first_out_of_range, first);
}

TEST(TimeUnits, SecondsToNanosecondsMissBeyondTheRange) {
  const auto s = arrow::timestamp(arrow::TimeUnit::SECOND, "UTC");
  // The largest whole second that fits is 9223372036, as int64 nanoseconds end at
  // 9223372036854775807. The input null in row 1 is no range failure, so the first one reported is
  // row 2, in the second chunk.
  const auto ns = arrow::timestamp(arrow::TimeUnit::NANO, "UTC");
  // 9999-01-01 and 1000-01-01 have no nanosecond time; 2262-04-11 has one.
  ExpectTimes(RescaleTimes(C(s, {"[0, null]", "[253370764800, 9223372036, -30610224000]"}),
                           arrow::TimeUnit::NANO, true),
              C(ns, {"[0, null]", "[null, 9223372036000000000, null]"}), 2);
  ExpectTimes(RescaleTimes(C(s, {"[1, 2]"}), arrow::TimeUnit::NANO, false),
              C(ns, {"[1000000000, 2000000000]"}), -1);
}

TEST(TimeUnits, CoarserUnitsFloor) {
  // Floor and truncation differ for -1 ns: floor gives -1 s, truncation would give 0. 1999999999
  // ns gives 1 s either way.
  const auto ns = arrow::duration(arrow::TimeUnit::NANO);
  ExpectTimes(
      RescaleTimes(C(ns, {"[-1, -1000000000, 1999999999, null]"}), arrow::TimeUnit::SECOND, false),
      C(arrow::duration(arrow::TimeUnit::SECOND), {"[-1, -1, 1, null]"}), -1);
}

TEST(TimeUnits, CountsOfFloatsAndIntegers) {
  // Fractions are cut toward zero here, 1.5 to 1 and -1.5 to -1. 1e19 exceeds int64 and is row 2,
  // the first failure.
  const auto ns = arrow::timestamp(arrow::TimeUnit::NANO);
  ExpectTimes(CountsToTimestamps(C(arrow::float64(), {"[1.5, -1.5, 1e19, NaN, null, 1.4e18]"}),
                                 arrow::TimeUnit::NANO, arrow::TimeUnit::NANO, false),
              C(ns, {"[1, -1, null, null, null, 1400000000000000000]"}), 2);
  // Read as signed, this count would be -1 and pass for a time; it must become missing instead.
  ExpectTimes(CountsToTimestamps(C(arrow::uint64(), {"[18446744073709551615, 3]"}),
                                 arrow::TimeUnit::NANO, arrow::TimeUnit::NANO, false),
              C(ns, {"[null, 3]"}), 0);
  // The count is widened before scaling: -1 s is -1000000000 ns, far outside int8.
  ExpectTimes(CountsToTimestamps(C(arrow::int8(), {"[-1, 2]"}), arrow::TimeUnit::SECOND,
                                 arrow::TimeUnit::NANO, false),
              C(ns, {"[-1000000000, 2000000000]"}), -1);
  // The smallest int64 is NaT, never a time.
  ExpectTimes(CountsToTimestamps(C(arrow::int64(), {"[-9223372036854775808]"}),
                                 arrow::TimeUnit::NANO, arrow::TimeUnit::NANO, false),
              C(ns, {"[null]"}), 0);
}

}  // namespace
}  // namespace zelk
