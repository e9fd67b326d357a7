// Column reductions by pandas names (boolean shortcut, temporal casts, the
// numeric-only check, empty results) and the selection median.
#include <random>
#include <tuple>

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "zelk/selection/tests/selection_test_util.h"
#include "zelk/statistics/statistics.h"

namespace zelk {
namespace {

using arrow::ChunkedArray;
using testing::C;

// Runs reductions one at a time and compares scalars with expected ones. Agg passes a single name
// to AggregateColumn and hands back its only result, or null once a failure has been recorded, so
// a caller has to test the pointer before using it. S parses the expected scalar from JSON in a
// given type, which makes each comparison cover the type as well as the value. The median tests go
// through MedianOf, which folds a missing result into NaN; tests that must tell null from NaN call
// CalculateMedian directly.
std::shared_ptr<arrow::Scalar> Agg(const std::shared_ptr<ChunkedArray>& col,
                                   const std::string& name, AggregateOptions opts = {}) {
  auto r = AggregateColumn(col, {name}, &opts);
  EXPECT_TRUE(r.ok()) << name << ": " << r.status().ToString();
  return r.ok() ? (*r)[0] : nullptr;
}

// JSON that does not fit the type aborts the whole test program in ValueOrDie, after the
// expectation has printed why.
std::shared_ptr<arrow::Scalar> S(const std::shared_ptr<arrow::DataType>& type,
                                 const std::string& json) {
  auto r = arrow::json::ScalarFromJSONString(type, json);
  EXPECT_TRUE(r.ok()) << r.status().ToString();
  return r.ValueOrDie();
}

// Equality includes the type, so an int64 0 and a float64 0 are different answers here. That is
// how the rows tell typed_empty_sum apart from its default.
TEST(AggregateColumn, Table) {
  auto i64 = arrow::int64();
  auto f64 = arrow::float64();
  // Three rows over two chunks, two of them valid: true and false give count 2, sum 1 and mean
  // 0.5, so the result has to be gathered across the chunk boundary.
  auto boolean = C(arrow::boolean(), {"[true, null]", "[false]"});
  auto ts_type = arrow::timestamp(arrow::TimeUnit::SECOND);
  auto dur_type = arrow::duration(arrow::TimeUnit::MILLI);
  AggregateOptions typed;
  typed.typed_empty_sum = true;
  typed.error_on_non_numeric = true;
  // The options are filled by position: {false, false, 0} sets both flags off and ddof to 0, and
  // leaves duration_overflow_missing at its default.
  struct Case {
    std::shared_ptr<ChunkedArray> col;
    std::string name;
    AggregateOptions opts;
    std::shared_ptr<arrow::Scalar> expected;
  };
  // Some expected values worked out: the int64 values 1 to 4 have mean 2.5 and squared deviations
  // adding up to 5, so ddof 0 gives 5 / 4 = 1.25 and the default ddof 1 gives sqrt(5 / 3) = 1.29.
  // The timestamps 10, 20 and 31 average 20.33, which is 20 in whole seconds. The quantile of 1,
  // 5, 2, 8 is the midpoint of 2 and 5, which is 3.5.
  const std::vector<Case> cases = {
      // Boolean shortcut.
      {boolean, "count", {}, S(i64, "2")},
      {boolean, "sum", {}, S(i64, "1")},
      {boolean, "mean", {}, S(f64, "0.5")},
      {boolean, "nunique", {}, S(i64, "2")},
      {C(arrow::boolean(), {"[true, true, null]"}), "nunique", {}, S(i64, "1")},
      {C(arrow::boolean(), {"[true, false, true]"}), "median", {}, S(f64, "1")},
      // All-null boolean: the shortcut declines.
      {C(arrow::boolean(), {"[null, null]"}), "count", {}, S(i64, "0")},
      {C(arrow::boolean(), {"[null, null]"}), "sum", typed, S(i64, "0")},
      {C(arrow::boolean(), {"[null, null]"}), "sum", {}, S(f64, "0")},
      {C(arrow::boolean(), {"[null, null]"}), "mean", {}, arrow::MakeNullScalar(f64)},
      // all / any cast to boolean first; empty answers.
      {C(arrow::int32(), {"[1, 0, 2]"}), "all", {}, S(arrow::boolean(), "false")},
      {C(arrow::int32(), {"[1, 0, 2]"}), "any", {}, S(arrow::boolean(), "true")},
      {C(arrow::int32(), {"[null, null]"}), "all", {}, S(arrow::boolean(), "true")},
      {C(arrow::int32(), {"[null, null]"}), "any", {}, S(arrow::boolean(), "false")},
      // Empty sums and products: pandas' zero and one of the column's kind.
      {C(arrow::int8(), {"[null]"}), "sum", typed, S(i64, "0")},
      {C(arrow::uint8(), {"[]"}), "sum", typed, S(arrow::uint64(), "0")},
      {C(i64, {"[]"}), "prod", typed, S(i64, "1")},
      {C(i64, {"[]"}), "prod", {}, S(f64, "1")},
      {C(arrow::boolean(), {"[true, true]"}), "prod", {}, S(i64, "1")},
      // pandas' result types: unsigned sums uint64, float32 statistics float32.
      {C(arrow::uint8(), {"[200, 100]"}), "sum", {}, S(arrow::uint64(), "300")},
      {C(arrow::float32(), {"[1, 2]"}), "mean", {}, S(arrow::float32(), "1.5")},
      {C(i64, {"[1, 2, 3]"}), "sem", {}, S(f64, "0.5773502691896258")},
      {C(arrow::float32(), {"[]"}), "sum", typed, S(arrow::float32(), "0")},
      {C(arrow::int32(), {"[]"}), "sum", typed, S(i64, "0")},
      {C(arrow::int32(), {"[]"}), "sum", {}, S(f64, "0")},
      // Non-numeric columns.
      {C(arrow::utf8(), {R"(["a"])"}), "sum", {}, arrow::MakeNullScalar(arrow::null())},
      {C(arrow::utf8(), {R"(["b", "a", null])"}), "min", {}, S(arrow::utf8(), R"("a")")},
      {C(arrow::utf8(), {R"(["b", "a", null, "a"])"}), "nunique", {}, S(i64, "2")},
      // Temporal columns.
      {C(ts_type, {"[10, 20, null, 31]"}), "mean", {}, S(ts_type, "20")},
      {C(ts_type, {"[10, 20, null, 31]"}), "median", {}, S(ts_type, "20")},
      {C(ts_type, {"[10, 20, null, 31]"}), "min", {}, S(ts_type, "10")},
      {C(dur_type, {"[1, 2, null]"}), "sum", {}, S(dur_type, "3")},
      {C(dur_type, {"[1, 2, null]"}), "count", {}, S(i64, "2")},
      {C(dur_type, {"[1, 2, 2, null]"}), "nunique", {}, S(i64, "2")},
      {C(dur_type, {"[1, 2, 2, null]"}), "count_distinct", {}, S(i64, "2")},
      // ddof is honoured by var and std alike.
      {C(i64, {"[1, 2, 3, 4]"}), "var", {false, false, 0}, S(f64, "1.25")},
      {C(i64, {"[1, 2, 3, 4]"}), "std", {false, false, 0}, S(f64, "1.118033988749895")},
      {C(i64, {"[1, 2, 3, 4]"}), "std", {}, S(f64, "1.2909944487358056")},
      // nunique leaves nulls out.
      {C(i64, {"[1, 1, null]"}), "nunique", {}, S(i64, "1")},
      {C(i64, {"[null, null]"}), "nunique", {}, S(i64, "0")},
      // Null-type columns.
      {C(arrow::null(), {"[null, null]"}), "quantile", {}, arrow::MakeNullScalar(arrow::null())},
      {C(arrow::null(), {"[null, null]"}), "median", {}, arrow::MakeNullScalar(f64)},
      {C(arrow::null(), {"[null, null]"}), "std", {}, arrow::MakeNullScalar(f64)},
      {C(arrow::null(), {"[]"}), "var", {}, arrow::MakeNullScalar(f64)},
      {C(arrow::null(), {"[null, null]"}), "max", {}, arrow::MakeNullScalar(arrow::null())},
      {C(arrow::null(), {"[null, null]"}), "count", {}, S(i64, "0")},
      {C(i64, {"[1, 5, 2, 8]"}), "quantile", {}, S(f64, "3.5")},
      {C(f64, {"[1, NaN, 3]"}), "sum", {}, S(f64, "NaN")},
  };
  for (const auto& c : cases) {
    auto got = Agg(c.col, c.name, c.opts);
    // Fatal, because the next statement dereferences the scalar.
    ASSERT_NE(got, nullptr);
    // nans_equal is needed for the row whose expected sum is NaN; under Arrow's default options
    // NaN differs from itself.
    EXPECT_TRUE(got->Equals(*c.expected, arrow::EqualOptions().nans_equal(true)))
        << c.name << " of " << c.col->ToString() << ": " << got->ToString() << " ("
        << got->type->ToString() << ") != " << c.expected->ToString() << " ("
        << c.expected->type->ToString() << ")";
  }
}

// Covers the failures and their exact messages, then calls that succeed with several names or with
// none. The result variable is reused throughout, so each check belongs to the call just before
// it.
TEST(AggregateColumn, Errors) {
  AggregateOptions opts;
  opts.error_on_non_numeric = true;
  auto r = AggregateColumn(C(arrow::utf8(), {R"(["a"])"}), {"sum"}, &opts);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.status().IsInvalid());
  EXPECT_EQ(r.status().message(), "TypeError: dtype utf8 does not support reduction 'sum'");
  // A timestamp is refused for "sum" although "mean" and "median" of timestamps work in the table
  // above.
  r = AggregateColumn(C(arrow::timestamp(arrow::TimeUnit::SECOND), {"[1]"}), {"sum"}, &opts);
  ASSERT_FALSE(r.ok());
  // pandas' refusals by column kind, with its texts.
  auto categories = arrow::DictionaryArray::FromArrays(
      C(arrow::int8(), {"[0, 1]"})->chunk(0), C(arrow::utf8(), {R"(["a", "b"])"})->chunk(0));
  // FromArrays returns a Result, which must be known to hold an array before the table below
  // dereferences it.
  ASSERT_TRUE(categories.ok());
  // Column, reduction name and full message. The dtype inside the text follows the column's unit
  // and zone: nanoseconds read [ns], seconds [s], and a zoned timestamp [ns, UTC].
  const std::vector<std::tuple<std::shared_ptr<ChunkedArray>, std::string, std::string>> refused = {
      {C(arrow::duration(arrow::TimeUnit::NANO), {"[1, 2]"}), "prod",
       "TypeError: 'TimedeltaArray' with dtype timedelta64[ns] does not support reduction 'prod'"},
      {C(arrow::duration(arrow::TimeUnit::SECOND), {"[1, 2]"}), "var",
       "TypeError: 'TimedeltaArray' with dtype timedelta64[s] does not support reduction 'var'"},
      {C(arrow::timestamp(arrow::TimeUnit::NANO, "UTC"), {"[1, 2]"}), "sem",
       "TypeError: 'DatetimeArray' with dtype datetime64[ns, UTC] does not support reduction "
       "'sem'"},
      {std::make_shared<ChunkedArray>(*categories), "any",
       "TypeError: 'Categorical' with dtype category does not support reduction 'any'"},
      {C(arrow::utf8(), {R"(["a"])"}), "prod",
       "TypeError: dtype utf8 does not support reduction 'prod'"},
  };
  for (const auto& [column, name, text] : refused) {
    r = AggregateColumn(column, {name}, &opts);
    ASSERT_FALSE(r.ok()) << name;
    // The whole text is compared, so a change of wording in the library fails here.
    EXPECT_EQ(r.status().message(), text);
  }
  // The spread of timestamps is a duration of their unit.
  r = AggregateColumn(C(arrow::timestamp(arrow::TimeUnit::SECOND), {"[0, 2, null]"}), {"std"},
                      &opts);
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  // The values 0 and 2 have mean 1 and squared deviations adding up to 2; with ddof 1 the spread
  // is sqrt(2) = 1.41, which is 1 in whole seconds. The null takes no part.
  EXPECT_TRUE((*r)[0]->Equals(*S(arrow::duration(arrow::TimeUnit::SECOND), "1")))
      << (*r)[0]->ToString();
  // One unknown name fails the whole call, even between two valid ones; no partial results come
  // back. Null options select the defaults.
  r = AggregateColumn(C(arrow::int64(), {"[1]"}), {"sum", "no_such_function", "mean"}, nullptr);
  ASSERT_FALSE(r.ok());
  // No names is a valid request and gives an empty vector.
  r = AggregateColumn(C(arrow::int64(), {"[1]"}), {}, nullptr);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());
  r = AggregateColumn(C(arrow::int64(), {"[1, 2]"}), {"sum", "mean", "count"}, nullptr);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 3u);
  // Results keep the order of the names, so index 1 is the mean: (1 + 2) / 2 = 1.5.
  EXPECT_TRUE((*r)[1]->Equals(*arrow::MakeScalar(1.5)));
}

// Gives NaN for a failed call and for a null median alike. NaN equals nothing, so an EXPECT_EQ
// against a number fails in both cases.
double MedianOf(const std::shared_ptr<ChunkedArray>& col) {
  auto r = CalculateMedian(col, true);
  EXPECT_TRUE(r.ok()) << r.status().ToString();
  // The status is tested first, since the result may be dereferenced only when the call succeeded.
  if (!r.ok() || !(*r)->is_valid) return std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE((*r)->type->Equals(arrow::float64()));
  return static_cast<const arrow::DoubleScalar&>(**r).value;
}

// An odd count takes the middle value, an even count the mean of the two middle ones: 4, 1, 3, 2
// sorts to 1, 2, 3, 4 and gives 2.5.
TEST(Median, Examples) {
  EXPECT_EQ(MedianOf(C(arrow::int64(), {"[3, 1, 2]"})), 2.0);
  EXPECT_EQ(MedianOf(C(arrow::int64(), {"[4, 1, 3, 2]"})), 2.5);
  EXPECT_EQ(MedianOf(C(arrow::int8(), {"[5]"})), 5.0);
  EXPECT_EQ(MedianOf(C(arrow::int64(), {"[1, null, 3]"})), 2.0);  // Arrow's quantile
  // Added as uint64 the two values would wrap to 0, so the midpoint has to be formed in double.
  EXPECT_EQ(MedianOf(C(arrow::uint64(), {"[18446744073709551615, 1]"})),
            (1.0 + 18446744073709551615.0) * 0.5);
  // The sum of the two middle values does not fit int32; the midpoint must be taken in a wider
  // type.
  EXPECT_EQ(MedianOf(C(arrow::int32(), {"[2147483647, 2147483647]"})), 2147483647.0);
  // NaN is a valid value to Arrow, not a null. Leaving both out keeps 1 and 3, whose midpoint is
  // 2.
  EXPECT_EQ(MedianOf(C(arrow::float64(), {"[1, NaN, 3, NaN]"})), 2.0);
  EXPECT_EQ(MedianOf(C(arrow::float16(), {"[1, 3]"})), 2.0);
  // Columns without a usable value: no rows, only nulls, the null type and only NaN. Each must
  // give a null of type float64, which MedianOf could not tell from a NaN.
  for (auto col : {C(arrow::int64(), {}), C(arrow::int64(), {"[null]"}),
                   C(arrow::null(), {"[null]"}), C(arrow::float64(), {"[NaN]"})}) {
    auto r = CalculateMedian(col, true);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE((*r)->is_valid);
    EXPECT_TRUE((*r)->type->Equals(arrow::float64()));
  }
}

TEST(Median, ChunksAndCopies) {
  // The fixed seed repeats the same rounds on every run.
  std::mt19937_64 rng(9);
  for (int round = 0; round < 20; ++round) {
    // At least one row, so the indexing of the sorted values below stays in range.
    const int64_t n = 1 + static_cast<int64_t>(rng() % 3000);
    std::vector<int64_t> v(n);
    // Odd rounds draw from 0 to 4 and are full of duplicates; even rounds draw from 100000 values
    // and have few.
    for (auto& x : v) x = static_cast<int64_t>(rng() % (round % 2 ? 5 : 100000));
    arrow::Int64Builder b;
    ASSERT_TRUE(b.AppendValues(v).ok());
    auto col = std::make_shared<ChunkedArray>(arrow::ArrayVector{b.Finish().ValueOrDie()});
    // Buffer 1 of an int64 array holds the values, 8 bytes each. It is copied because a second
    // reference to the same buffer would change along with it.
    auto before = col->chunk(0)->data()->buffers[1]->CopySlice(0, n * 8).ValueOrDie();
    // The builder has already copied the values, so sorting here leaves the column in its random
    // order.
    std::sort(v.begin(), v.end());
    // For n = 5 this is v[2]; for n = 4 it is the mean of v[1] and v[2]. The values stay below
    // 100000, so the sum cannot overflow.
    const double expected = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
    EXPECT_EQ(MedianOf(col), expected);
    // The same values split at random places must give exactly the same median.
    EXPECT_EQ(MedianOf(testing::Rechunk(col, testing::RandomChunking(n, rng))), expected);
    // The input is never written.
    EXPECT_TRUE(col->chunk(0)->data()->buffers[1]->Equals(*before));
  }
}

}  // namespace
}  // namespace zelk
