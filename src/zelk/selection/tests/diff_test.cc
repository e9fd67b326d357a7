// Shift and diff: worked examples, result types of every branch, chunk layout
// and input checks.
#include <limits>

#include <gtest/gtest.h>

#include "zelk/selection/selection.h"
#include "zelk/selection/tests/selection_test_util.h"

namespace zelk {
namespace {

using arrow::ChunkedArray;
using testing::C;
using testing::ChunkLengths;
using testing::ExpectSameValues;

// A failed call is reported without ending the test, and nullptr is returned because reading the
// value of a failed Result would abort the process.
std::shared_ptr<ChunkedArray> ShiftOne(const std::shared_ptr<ChunkedArray>& col, int64_t periods) {
  ShiftOptions opts;
  opts.periods = periods;
  auto r = Shift({col}, &opts);
  EXPECT_TRUE(r.ok()) << r.status().ToString();
  return r.ok() ? (*r)[0] : nullptr;
}

// Handles failure as ShiftOne does. `parallel` is exposed so that one case can be run on both
// paths.
std::shared_ptr<ChunkedArray> DiffOne(const std::shared_ptr<ChunkedArray>& col, int64_t periods,
                                      bool parallel = true) {
  ShiftOptions opts;
  opts.periods = periods;
  opts.parallel = parallel;
  auto r = Diff({col}, &opts);
  EXPECT_TRUE(r.ok()) << r.status().ToString();
  return r.ok() ? (*r)[0] : nullptr;
}

TEST(Shift, Table) {
  auto x = C(arrow::int64(), {"[1, 2, 3, 4]"});
  // The smallest int64 has no positive counterpart, so negating it overflows. This case covers a
  // magnitude that cannot be formed in the usual way.
  const int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    int64_t periods;
    std::string expected;
  };
  // The periods lie inside, at and beyond the length of four. With 3, only the value of row 0
  // still has a place, at row 3; from 4 on nothing remains.
  for (const Case& c :
       {Case{1, "[null, 1, 2, 3]"}, Case{-1, "[2, 3, 4, null]"}, Case{3, "[null, null, null, 1]"},
        Case{4, "[null, null, null, null]"}, Case{-7, "[null, null, null, null]"},
        Case{kMin, "[null, null, null, null]"},
        Case{std::numeric_limits<int64_t>::max(), "[null, null, null, null]"}}) {
    ExpectSameValues(C(arrow::int64(), {c.expected}), ShiftOne(x, c.periods),
                     "periods " + std::to_string(c.periods));
  }
  // periods 0 gives the very same column object.
  EXPECT_EQ(ShiftOne(x, 0).get(), x.get());
  // The shift by the full length must keep the complete type, time unit and zone included,
  // although no value survives.
  auto ts = C(arrow::timestamp(arrow::TimeUnit::SECOND, "UTC"), {"[1, 2]"});
  ExpectSameValues(C(ts->type(), {"[null, null]"}), ShiftOne(ts, 2));
  ExpectSameValues(C(arrow::int32(), {"[null]"}), ShiftOne(C(arrow::int32(), {"[7]"}), 1));
}

TEST(Shift, ChunkLayout) {
  auto x = C(arrow::utf8(), {R"(["a", "b"])", R"(["c"])", R"(["d", "e"])"});
  auto down = ShiftOne(x, 1);
  // The null prefix is a chunk of its own, followed by the input chunks of 2 and 1. The last chunk
  // is cut from 2 rows to 1 because "e" moves out.
  EXPECT_EQ(ChunkLengths(down), (std::vector<int64_t>{1, 2, 1, 1}));
  ExpectSameValues(C(arrow::utf8(), {R"([null, "a", "b", "c", "d"])"}), down);
  auto up = ShiftOne(x, -1);
  // Here the first chunk loses "a" and keeps 1 row, the chunks of 1 and 2 stay whole, and the null
  // chunk comes last.
  EXPECT_EQ(ChunkLengths(up), (std::vector<int64_t>{1, 1, 2, 1}));
  ExpectSameValues(C(arrow::utf8(), {R"(["b", "c", "d", "e", null])"}), up);
}

TEST(Diff, Table) {
  // Two chunks make the subtraction cross a boundary: for periods 1, row 2 is 6 - 3 = 3, with the
  // operands in different chunks.
  auto x = C(arrow::int64(), {"[1, 3]", "[6, 10]"});
  struct Case {
    int64_t periods;
    std::shared_ptr<arrow::DataType> type;
    std::string expected;
  };
  for (const Case& c :
       {Case{1, arrow::int64(), "[null, 2, 3, 4]"}, Case{-1, arrow::int64(), "[-2, -3, -4, null]"},
        Case{2, arrow::int64(), "[null, null, 5, 7]"},
        Case{0, arrow::float64(), "[0.0, 0.0, 0.0, 0.0]"},
        Case{4, arrow::int64(), "[null, null, null, null]"},
        Case{std::numeric_limits<int64_t>::min(), arrow::int64(), "[null, null, null, null]"}}) {
    // The expected values are the same with and without the pool.
    for (bool parallel : {true, false}) {
      ExpectSameValues(C(c.type, {c.expected}), DiffOne(x, c.periods, parallel),
                       "periods " + std::to_string(c.periods));
    }
  }
  // A zero period still leaves a null as null instead of turning it into 0.0.
  ExpectSameValues(C(arrow::float64(), {"[0.0, null]"}),
                   DiffOne(C(arrow::float64(), {"[1.5, null]"}), 0));
  // The change from integer to float64 at periods 0 holds even when there are no valid values.
  ExpectSameValues(C(arrow::float64(), {"[null, null]"}),
                   DiffOne(C(arrow::int32(), {"[null, null]"}), 0));
  ExpectSameValues(C(arrow::float64(), {"[null, null, 2.5]"}),
                   DiffOne(C(arrow::float64(), {"[1.0, 7.0, 3.5]"}), 2));
  // The period equals the length, so no subtraction has operands, yet the unsigned type is kept.
  ExpectSameValues(C(arrow::uint8(), {"[null]"}), DiffOne(C(arrow::uint8(), {"[3]"}), 1));
  // Integers keep their type and wrap on overflow (Arrow's unchecked subtract).
  ExpectSameValues(C(arrow::int8(), {"[null, -126]"}),
                   DiffOne(C(arrow::int8(), {"[-100, 30]"}), 1));
}

TEST(Diff, TemporalTypes) {
  // Subtracting timestamps gives a duration in the same unit: 15 - 10 is 5 seconds, and the null
  // row stays null.
  auto ts = C(arrow::timestamp(arrow::TimeUnit::SECOND), {"[10, 15, null]"});
  auto ns = arrow::duration(arrow::TimeUnit::NANO);
  ExpectSameValues(C(arrow::duration(arrow::TimeUnit::SECOND), {"[null, 5, null]"}),
                   DiffOne(ts, 1));
  // At periods 0 the unit is nanoseconds although the input counts seconds. The next case expects
  // the same type when the period reaches the length.
  ExpectSameValues(C(ns, {"[0, 0, null]"}), DiffOne(ts, 0));
  ExpectSameValues(C(ns, {"[null, null, null]"}), DiffOne(ts, 3));
  auto dur = C(arrow::duration(arrow::TimeUnit::MILLI), {"[4, 1]"});
  // Durations differ from timestamps here: they keep their own unit at periods 0.
  ExpectSameValues(C(dur->type(), {"[0, 0]"}), DiffOne(dur, 0));
}

TEST(ShiftDiff, InputChecks) {
  // Both functions share one signature, so the same checks and exact messages are applied to each.
  for (auto fn : {&Shift, &Diff}) {
    auto r = fn({}, nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.status().IsInvalid());
    EXPECT_EQ(r.status().message(), "columns is empty");
    r = fn({C(arrow::int64(), {"[1, 2, 3]"}), C(arrow::int64(), {"[1, 2, 3, 4]"})}, nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status().message(), "length of column is not same");
  }
  // A type without a subtraction reports Arrow's refusal.
  ShiftOptions opts;
  // Only the failure is checked, not the message, whose text comes from Arrow.
  EXPECT_FALSE(Diff({C(arrow::utf8(), {R"(["a", "b"])"})}, &opts).ok());
  // The default options shift by one.
  auto r = Shift({C(arrow::int64(), {"[1, 2]"})}, nullptr);
  // A fatal assertion, because the next line reads the value out of the Result.
  ASSERT_TRUE(r.ok());
  ExpectSameValues(C(arrow::int64(), {"[null, 1]"}), (*r)[0]);
}

}  // namespace
}  // namespace zelk
