// Rolling windows: the worked examples of every loop family, the entry's
// window and type table, non-finite values, and a brute-force reference over
// random data that must also come out bit-identical at every pool size and
// chunking.
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <random>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <gtest/gtest.h>

#include "zelk/selection/tests/selection_test_util.h"
#include "zelk/statistics/statistics.h"

namespace zelk {
namespace {

using arrow::ChunkedArray;
using testing::C;
using testing::ChunkLengths;
using testing::PoolSize;

// Exercises RollingAggregate one name at a time. Roll fills the options and returns the single
// result column, or null after recording a failure, and ExpectRoll compares type and values while
// ignoring chunk boundaries. Hand-worked tables fix the rules for gaps, types, names and
// non-finite values. Reference then recomputes each window from nothing for random columns, and
// its checks apply to the first run; later runs with other pool sizes and chunkings must reproduce
// that run's output. A last test repeats the comparison between pool sizes on a long column.
std::shared_ptr<ChunkedArray> Roll(const std::shared_ptr<ChunkedArray>& col, int64_t window,
                                   const std::string& name, int64_t min_periods = -1,
                                   bool parallel = true,
                                   std::shared_ptr<arrow::DataType> output_type = nullptr) {
  RollingAggregateOptions opts;
  opts.min_periods = min_periods;
  opts.parallel = parallel;
  opts.output_type = std::move(output_type);
  auto r = RollingAggregate(col, window, {name}, &opts);
  EXPECT_TRUE(r.ok()) << r.status().ToString();
  return r.ok() ? (*r)[0] : nullptr;
}

// The assertion on null leaves only this helper, so the calling test goes on with its next check.
void ExpectRoll(const std::shared_ptr<ChunkedArray>& expected,
                const std::shared_ptr<ChunkedArray>& actual, const std::string& what) {
  ASSERT_NE(actual, nullptr) << what;
  // The type is checked on its own, so that a wrong result type is reported by name and not just
  // as unequal columns.
  EXPECT_TRUE(actual->type()->Equals(*expected->type()))
      << what << ": " << actual->type()->ToString() << " != " << expected->type()->ToString();
  EXPECT_TRUE(actual->Equals(*expected, arrow::EqualOptions().nans_equal(true)))
      << what << "\nexpected " << expected->ToString() << "\nactual   " << actual->ToString();
}

// A min_periods of -1 selects the default: the window length, or 0 for "count".
struct Case {
  std::shared_ptr<ChunkedArray> column;
  int64_t window;
  std::string name;
  int64_t min_periods;
  std::shared_ptr<ChunkedArray> expected;
};

TEST(Rolling, WorkedExamples) {
  auto i64 = [](const char* j) { return C(arrow::int64(), {j}); };
  auto f64 = [](const char* j) { return C(arrow::float64(), {j}); };
  // With window 3 no window of this column holds three valid values: row 2 sees 1 and 2, row 3
  // sees 2 and 4, row 4 sees 4 and 5. Hence the default min_periods nulls every sum, while
  // min_periods 1 gives 1, 3, 3, 6, 9.
  auto gap = i64("[1, 2, null, 4, 5]");
  // Some rows worked out: the variance of the gap column at row 3 covers 2 and 4, mean 3, so (1 +
  // 1) / 1 = 2, and row 0 is null because one value has no variance. With min_periods 0 the sum of
  // a window holding only nulls is 0, not null. The int8 values 100 and 100 add up to 200, beyond
  // int8, so sums come back as int64; "min" keeps the column's own type.
  const std::vector<Case> cases = {
      // Sum, mean, count.
      {gap, 3, "sum", -1, i64("[null, null, null, null, null]")},
      {gap, 3, "mean", -1, f64("[null, null, null, null, null]")},
      {gap, 3, "count", -1, i64("[1, 2, 2, 2, 2]")},
      {gap, 3, "sum", 1, i64("[1, 3, 3, 6, 9]")},
      {gap, 3, "mean", 1, f64("[1.0, 1.5, 1.5, 3.0, 4.5]")},
      {i64("[1, 2, 3, 4, 5]"), 3, "sum", -1, i64("[null, null, 6, 9, 12]")},
      {i64("[1, 2, 3, 4, 5]"), 3, "count", -1, i64("[1, 2, 3, 3, 3]")},
      {i64("[null, null, 3]"), 2, "sum", 0, i64("[0, 0, 3]")},
      {i64("[1, 2, 3]"), 10, "sum", 1, i64("[1, 3, 6]")},  // window longer than the column
      {i64("[1, 2, 3]"), 2, "sum", 3, i64("[null, null, null]")},
      // Variance and standard deviation.
      {i64("[1, 2, 3, 4]"), 3, "variance", -1, f64("[null, null, 1.0, 1.0]")},
      {i64("[1, 2, 3, 4]"), 3, "stddev", -1, f64("[null, null, 1.0, 1.0]")},
      {gap, 3, "variance", 1, f64("[null, 0.5, 0.5, 2.0, 0.5]")},
      {i64("[5, 5, 5, 5]"), 3, "variance", 2, f64("[null, 0.0, 0.0, 0.0]")},
      {i64("[1, 2]"), 1, "variance", 0, f64("[null, null]")},
      // Minimum and maximum.
      {i64("[2, 1, 1, 5, 7]"), 3, "min", 1, i64("[2, 1, 1, 1, 1]")},
      {i64("[2, 1, 1, 5, 7]"), 3, "max", 1, i64("[2, 2, 2, 5, 7]")},
      {i64("[5, null, 3]"), 3, "min", 1, i64("[5, 5, 3]")},
      {i64("[5, null, 3]"), 3, "min", 3, i64("[null, null, null]")},
      {i64("[4, 2, null]"), 2, "min", 1, i64("[4, 2, 2]")},
      {i64("[4, null, 2]"), 1, "max", -1, i64("[4, null, 2]")},
      {i64("[3, 1, 2]"), 5, "min", 1, i64("[3, 1, 1]")},
      {C(arrow::uint64(), {"[1, 9223372036854775808]"}), 2, "max", 1,
       C(arrow::uint64(), {"[1, 9223372036854775808]"})},
      {i64("[-1, 9223372036854775807]"), 2, "min", 1, i64("[-1, -1]")},
      // Median.
      {i64("[1, 3, 2, 4]"), 3, "median", 1, f64("[1.0, 2.0, 2.0, 3.0]")},
      {i64("[1, 3, 2, 4]"), 2, "median", 1, f64("[1.0, 2.0, 2.5, 3.0]")},
      {i64("[5, 5, 5, 1]"), 3, "median", 1, f64("[5.0, 5.0, 5.0, 5.0]")},
      {i64("[1, null, 4]"), 3, "median", 1, f64("[1.0, 1.0, 2.5]")},
      {i64("[1, null, 4]"), 3, "median", 3, f64("[null, null, null]")},
      {C(arrow::int32(), {"[2000000000, 2000000000]"}), 2, "median", 1,
       f64("[2000000000.0, 2000000000.0]")},
      {C(arrow::uint64(), {"[18446744073709551615]"}), 1, "median", 1,
       f64("[18446744073709551616.0]")},
      // Small integers and booleans widen to a typed loop.
      {C(arrow::int8(), {"[100, 100, -7]"}), 2, "median", -1, f64("[null, 100.0, 46.5]")},
      {C(arrow::int8(), {"[100, 100, -7]"}), 2, "sum", -1, i64("[null, 200, 93]")},
      {C(arrow::int8(), {"[100, 100, -7]"}), 2, "min", 1, C(arrow::int8(), {"[100, 100, -7]"})},
      {C(arrow::uint16(), {"[65535, 65535]"}), 2, "sum", 1,
       C(arrow::uint64(), {"[65535, 131070]"})},
      {C(arrow::boolean(), {"[true, false, null, true]"}), 2, "sum", 1,
       C(arrow::uint64(), {"[1, 1, 0, 1]"})},
      {C(arrow::boolean(), {"[true, false, null, true]"}), 2, "max", 1,
       C(arrow::boolean(), {"[true, true, false, true]"})},
      {C(arrow::boolean(), {"[true, false, null, true]"}), 2, "mean", 1,
       f64("[1.0, 0.5, 0.0, 1.0]")},
      // Temporal columns: count, min, max and duration sums.
      {C(arrow::timestamp(arrow::TimeUnit::SECOND, "UTC"), {"[5, 3, null, 9]"}), 2, "min", 1,
       C(arrow::timestamp(arrow::TimeUnit::SECOND, "UTC"), {"[5, 3, 3, 9]"})},
      {C(arrow::duration(arrow::TimeUnit::MILLI), {"[5, 3, null, 9]"}), 2, "sum", 1,
       C(arrow::duration(arrow::TimeUnit::MILLI), {"[5, 8, 3, 9]"})},
      {C(arrow::date32(), {"[1, null, 3]"}), 2, "count", -1, i64("[1, 1, 1]")},
      // Types without a typed loop take the per-row path.
      {C(arrow::utf8(), {R"(["a", null, "c", "d"])"}), 2, "count", -1, i64("[1, 1, 1, 2]")},
      {C(arrow::utf8(), {R"(["b", "a", "c"])"}), 2, "min", 1,
       C(arrow::utf8(), {R"(["b", "a", "a"])"})},
      {f64("[1, 2, 3, 4]"), 2, "product", 1, f64("[1, 2, 6, 12]")},
  };
  // Every case runs at three pool sizes, with and without slicing, and must give the same answer
  // each time.
  for (int capacity : {1, 3, 8}) {
    PoolSize pool(capacity);
    for (const auto& c : cases) {
      for (bool parallel : {true, false}) {
        ExpectRoll(c.expected, Roll(c.column, c.window, c.name, c.min_periods, parallel),
                   c.name + " window " + std::to_string(c.window) + " on " + c.column->ToString());
      }
    }
  }
}

// The running update's residue, and a variance that becomes non-zero once a
// different value enters after a run of equal ones.
TEST(Rolling, VarianceRunAndResidue) {
  // The last window holds 2, 4 and a null; two valid values satisfy min_periods 2.
  auto v = Roll(C(arrow::float64(), {"[1, 2, 4, null]"}), 3, "variance", 2);
  ASSERT_NE(v, nullptr);
  auto row3 = v->GetScalar(3).ValueOrDie();
  // Computed afresh, the variance of 2 and 4 is exactly 2. The expected value is what the running
  // update leaves after 1 has been taken out of 1, 2, 4, so a different update order or formula
  // can break this line without being wrong mathematically.
  EXPECT_EQ(static_cast<const arrow::DoubleScalar&>(*row3).value, 1.9999999999999991);
  // Three equal values followed by another one: the state kept for the run of sevens must still be
  // right when 8 enters.
  auto w = Roll(C(arrow::int64(), {"[7, 7, 7, 8]"}), 3, "variance", 2);
  ASSERT_NE(w, nullptr);
  // Exactly 0.0 for the equal values, with no rounding residue allowed.
  EXPECT_EQ(static_cast<const arrow::DoubleScalar&>(*w->GetScalar(2).ValueOrDie()).value, 0.0);
  // For 7, 7, 8 the mean is 22 / 3 and the squared deviations add up to 2 / 3, which divided by 2
  // gives 1 / 3.
  EXPECT_NEAR(static_cast<const arrow::DoubleScalar&>(*w->GetScalar(3).ValueOrDie()).value, 1.0 / 3,
              1e-15);
}

// A running sum cannot get rid of a NaN by subtracting it, since NaN minus NaN is NaN again. These
// cases check that a window is finite as soon as the last non-finite value has left it.
TEST(Rolling, NonFiniteValuesAffectOnlyTheirWindows) {
  const double inf = std::numeric_limits<double>::infinity();
  auto f64 = [](const char* j) { return C(arrow::float64(), {j}); };
  auto x = f64("[1, NaN, 2, 3, 4]");
  // The NaN at row 1 lies in the windows of rows 1 and 2 only; row 3 is 2 + 3 = 5 again.
  ExpectRoll(f64("[1, NaN, NaN, 5, 7]"), Roll(x, 2, "sum", 1), "sum");
  ExpectRoll(f64("[1, NaN, NaN, 2.5, 3.5]"), Roll(x, 2, "mean", 1), "mean");
  ExpectRoll(f64("[1, NaN, NaN, 2, 3]"), Roll(x, 2, "min", 1), "min");
  ExpectRoll(f64("[1, NaN, NaN, 3, 4]"), Roll(x, 2, "max", 1), "max");
  ExpectRoll(f64("[1, NaN, NaN, 2.5, 3.5]"), Roll(x, 2, "median", 1), "median");
  // Row 0 has one value and therefore no variance, which is null and not NaN.
  ExpectRoll(f64("[null, NaN, NaN, 0.5, 0.5]"), Roll(x, 2, "variance", 1), "variance");
  // NaN is a valid value, so it counts; from row 1 on each window holds two.
  ExpectRoll(C(arrow::int64(), {"[1, 2, 2, 2, 2]"}), Roll(x, 2, "count"), "count");
  std::vector<double> v = {1, inf, 2, -inf, 3, inf, -inf, 4};
  arrow::DoubleBuilder b;
  ASSERT_TRUE(b.AppendValues(v).ok());
  auto y = std::make_shared<ChunkedArray>(arrow::ArrayVector{b.Finish().ValueOrDie()});
  // Row 6 holds both infinities, whose sum is NaN; row 7 holds minus infinity and 4 and stays
  // minus infinity.
  ExpectRoll(f64("[1, Inf, Inf, -Inf, -Inf, Inf, NaN, -Inf]"), Roll(y, 2, "sum", 1), "inf sum");
  // Minimum and maximum only order the values, so plus infinity is passed over whenever the window
  // has something smaller: row 5 holds 3 and infinity and gives 3.
  ExpectRoll(f64("[1, 1, 2, -Inf, -Inf, 3, -Inf, -Inf]"), Roll(y, 2, "min", 1), "inf min");
  ExpectRoll(f64("[1, Inf, Inf, 2, 3, Inf, Inf, 4]"), Roll(y, 2, "max", 1), "inf max");
  // From row 1 on every window of two contains an infinity, and the spread around an infinite mean
  // is NaN.
  ExpectRoll(f64("[null, NaN, NaN, NaN, NaN, NaN, NaN, NaN]"), Roll(y, 2, "stddev", 1), "inf std");
  // With two values the median is their mean, so it follows the sum: row 6 averages the two
  // infinities to NaN.
  ExpectRoll(f64("[1, Inf, Inf, -Inf, -Inf, Inf, NaN, -Inf]"), Roll(y, 2, "median", 1),
             "inf median");
  // After the non-finite values have left, results are finite again.
  ExpectRoll(f64("[null, NaN, 5]"), Roll(f64("[NaN, 2, 3]"), 2, "sum"), "left");
  // An infinity is as hard to subtract as a NaN: infinity minus infinity is NaN. The variance of 2
  // and 3 must still come out as 0.5.
  ExpectRoll(f64("[null, NaN, 0.5]"), Roll(f64("[Inf, 2, 3]"), 2, "variance"), "left var");
  auto flt = C(arrow::float32(), {"[1, NaN, 2, 3]"});
  // The sum of a float32 column is float64, while "min" in the next check stays float32.
  ExpectRoll(f64("[1, NaN, NaN, 5]"), Roll(flt, 2, "sum", 1), "float sum");
  ExpectRoll(C(arrow::float32(), {"[1, NaN, NaN, 2]"}), Roll(flt, 2, "min", 1), "float min");
}

TEST(Rolling, EntryTable) {
  auto col = C(arrow::int32(), {"[1, 2, 3]"});
  // Null options select the defaults. The window is refused with a fixed message that callers can
  // rely on.
  auto r = RollingAggregate(col, -1, {"sum"}, nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.status().IsInvalid());
  EXPECT_EQ(r.status().message(), "window must be an integer 0 or greater");
  // No names gives an empty set, not an error.
  r = RollingAggregate(col, 3, {}, nullptr);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());

  // Window 0: counts are zeros, other names all null, in the types a
  // non-empty window gives (the output type applies as well).
  ExpectRoll(C(arrow::int64(), {"[0, 0, 0]"}), Roll(col, 0, "count"), "count w0");
  // The requested output type applies to the zero counts of window 0 as well.
  ExpectRoll(C(arrow::float64(), {"[0, 0, 0]"}), Roll(col, 0, "count", -1, true, arrow::float64()),
             "count w0 float");
  // An int32 column sums to int64, even when every row is null.
  ExpectRoll(C(arrow::int64(), {"[null, null, null]"}), Roll(col, 0, "sum"), "sum w0");
  ExpectRoll(C(arrow::int32(), {"[null, null, null]"}), Roll(col, 0, "min"), "min w0");
  // With window 0 an unknown name is no error; it gives nulls of the column's own type. With rows
  // and a window above 0 such a name fails, as checked further down.
  ExpectRoll(C(arrow::int32(), {"[null, null, null]"}), Roll(col, 0, "no_such_function"),
             "bogus w0");

  // Empty columns: empty results of the same types as non-empty ones.
  auto empty = C(arrow::int32(), {});
  ExpectRoll(C(arrow::int64(), {}), Roll(empty, 3, "sum"), "empty sum");
  ExpectRoll(C(arrow::int64(), {}), Roll(empty, 3, "count"), "empty count");
  ExpectRoll(C(arrow::float64(), {}), Roll(empty, 3, "mean"), "empty mean");
  ExpectRoll(C(arrow::float64(), {}), Roll(empty, 3, "count", -1, true, arrow::float64()),
             "empty count f");
  // Here too an unknown name passes and takes the column's type.
  ExpectRoll(C(arrow::int32(), {}), Roll(empty, 3, "no_such_function"), "empty bogus");

  // Names: std and var are stddev and variance; unknown names fail.
  auto x = C(arrow::float64(), {"[1, 4, 2, 8, 5]"});
  // The expected column is itself a result, so this shows only that both names mean the same; the
  // values are fixed by the tables above.
  ExpectRoll(Roll(x, 3, "stddev"), Roll(x, 3, "std"), "std");
  ExpectRoll(Roll(x, 3, "variance"), Roll(x, 3, "var"), "var");
  RollingAggregateOptions opts;
  // One unknown name between two good ones fails the whole call.
  r = RollingAggregate(x, 2, {"sum", "no_such_function", "mean"}, &opts);
  ASSERT_FALSE(r.ok());
  // Arrow's functions that are not reductions taking scalar-aggregate options
  // are refused before any path hands them such options, rows or none.
  for (const char* name : {"rank", "cumulative_sum", "tdigest", "round"}) {
    // Unlike a name that Arrow does not know, these are refused even for an empty column or for
    // window 0, so the refusal has to come before both shortcuts.
    for (const auto& column : {x, empty}) {
      for (int64_t window : {2, 0}) {
        r = RollingAggregate(column, window, {name}, &opts);
        ASSERT_TRUE(r.status().IsNotImplemented()) << name << " " << r.status().ToString();
        EXPECT_EQ(r.status().message(),
                  std::string("rolling function '") + name + "' is not supported");
      }
    }
  }

  // Output type.
  ExpectRoll(C(arrow::float64(), {"[1, 2, 3]"}), Roll(col, 3, "count", -1, true, arrow::float64()),
             "count as float");
  // "min" of int32 would be int32; the output type turns it into float64.
  ExpectRoll(C(arrow::float64(), {"[1, 1, 1]"}), Roll(col, 3, "min", 1, true, arrow::float64()),
             "min as float");

  // Slices: one chunk per slot with rows.
  PoolSize pool(8);
  auto ten = C(arrow::int64(), {"[0, 1, 2, 3, 4, 5, 6, 7, 8, 9]"});
  auto par = Roll(ten, 3, "sum", 1, true);
  auto ser = Roll(ten, 3, "sum", 1, false);
  // Ten rows at two rows a slice fill five of the eight slots; slots without rows leave no empty
  // chunk behind.
  EXPECT_EQ(ChunkLengths(par), (std::vector<int64_t>{2, 2, 2, 2, 2}));
  EXPECT_EQ(ChunkLengths(ser), (std::vector<int64_t>{10}));
  // Equality looks at the values and not at the chunks, so five chunks can equal one.
  EXPECT_TRUE(par->Equals(*ser));
}

// Brute force over one window's valid values, with the non-finite rules.
std::optional<double> Reference(const std::vector<std::optional<double>>& xs, int64_t r,
                                int64_t window, const std::string& name, int64_t min_periods) {
  std::vector<double> v;
  // Clipped at row 0: for r = 1 and window 3 the start would be -1, so the window is rows 0 and 1.
  for (int64_t q = std::max<int64_t>(0, r - window + 1); q <= r; ++q) {
    if (xs[q]) v.push_back(*xs[q]);
  }
  const int64_t n = static_cast<int64_t>(v.size());
  // The same default as the library's: the window for most names, 0 for "count".
  const int64_t m = min_periods >= 0 ? min_periods : (name == "count" ? 0 : window);
  // "count" answers before the test for an empty window below, because a window without valid
  // values still has the count 0.
  if (name == "count") return n >= m ? std::optional<double>(n) : std::nullopt;
  // An empty window has no value whatever the minimum. The random test passes only 1 or the
  // default, so the zero sum that min_periods 0 gives in the table is never asked of this
  // function.
  if (n < m || n == 0) return std::nullopt;
  bool nan = false, pinf = false, ninf = false;
  for (double d : v) {
    nan |= std::isnan(d);
    pinf |= d == std::numeric_limits<double>::infinity();
    ninf |= d == -std::numeric_limits<double>::infinity();
  }
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  if (name == "sum" || name == "mean") {
    // Both infinities in one window give NaN, as does a NaN itself; one kind alone gives that
    // infinity.
    if (nan || (pinf && ninf)) return kNaN;
    if (pinf || ninf) return pinf ? INFINITY : -INFINITY;
    // The window is summed afresh in long double, so no residue of earlier windows enters the
    // reference.
    long double s = 0;
    for (double d : v) s += d;
    return name == "sum" ? static_cast<double>(s) : static_cast<double>(s / n);
  }
  if (name == "variance" || name == "stddev") {
    // One value has no variance, which comes before the non-finite rule: a lone NaN gives null,
    // not NaN.
    if (n < 2) return std::nullopt;
    if (nan || pinf || ninf) return kNaN;
    long double mean = 0, q = 0;
    for (double d : v) mean += d;
    mean /= n;
    for (double d : v) q += (d - mean) * (d - mean);
    // Divides by n - 1, the default ddof of 1.
    const double var = static_cast<double>(q / (n - 1));
    return name == "variance" ? var : std::sqrt(var);
  }
  // Must come before the sort: NaN has no place in the order std::sort needs, and sorting with it
  // is undefined.
  if (nan) return kNaN;
  std::sort(v.begin(), v.end());
  if (name == "min") return v.front();
  if (name == "max") return v.back();
  // Infinities need no case of their own: they sort to the ends, and the mean of opposite ones is
  // NaN by ordinary arithmetic.
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

TEST(Rolling, RandomAgainstReferenceAndIndependentOfSlicing) {
  std::mt19937_64 rng(11);
  const std::vector<std::string> names = {"count",  "sum", "mean", "variance",
                                          "stddev", "min", "max",  "median"};
  for (int round = 0; round < 12; ++round) {
    const int64_t n = 1 + static_cast<int64_t>(rng() % 400);
    std::vector<std::optional<double>> xs(n);
    arrow::DoubleBuilder b;
    for (int64_t i = 0; i < n; ++i) {
      // One draw out of 40 decides: 0 makes a null, 1 to 3 a non-finite value in the rounds that
      // use them.
      const int kind = static_cast<int>(rng() % 40);
      if (kind == 0) {
        ASSERT_TRUE(b.AppendNull().ok());
        continue;
      }
      // Gives eighths from -125 to 125, which double holds exactly. The cast to a signed type
      // comes before the subtraction, as unsigned values below 1000 would wrap.
      double d = static_cast<double>(static_cast<int64_t>(rng() % 2001) - 1000) / 8;
      // Rounds 1, 4, 7 and 10 carry non-finite values; the others show the plain arithmetic alone.
      if (round % 3 == 1) {
        if (kind == 1) d = std::numeric_limits<double>::quiet_NaN();
        if (kind == 2) d = std::numeric_limits<double>::infinity();
        if (kind == 3) d = -std::numeric_limits<double>::infinity();
      }
      xs[i] = d;
      ASSERT_TRUE(b.Append(d).ok());
    }
    auto col = std::make_shared<ChunkedArray>(arrow::ArrayVector{b.Finish().ValueOrDie()});
    // Length 1000 exceeds every column, as those have at most 400 rows, so nothing ever leaves
    // such a window.
    const int64_t window = std::vector<int64_t>{1, 3, 100, 1000}[round % 4];
    // Windows 3 and 1000 fall in the odd rounds and so get min_periods 1. Under the default,
    // window 1000 would give nothing but nulls, or plain counts.
    const int64_t min_periods = round % 2 ? 1 : -1;
    for (const auto& name : names) {
      std::shared_ptr<ChunkedArray> first;
      for (int capacity : {1, 3, 8}) {
        PoolSize pool(capacity);
        // Drawn anew for each pool size, so the chunking changes along with the capacity.
        auto chunked = testing::Rechunk(col, testing::RandomChunking(n, rng));
        for (bool parallel : {true, false}) {
          auto out = Roll(chunked, window, name, min_periods, parallel);
          ASSERT_NE(out, nullptr);
          // The first run, at capacity 1 and with parallel set, is checked against the reference
          // and then serves as the model for the rest.
          if (first == nullptr) {
            first = out;
            // Joined into one array so that the row number can be used directly as the index.
            auto flat = arrow::Concatenate(out->chunks()).ValueOrDie();
            for (int64_t r = 0; r < n; ++r) {
              auto expected = Reference(xs, r, window, name, min_periods);
              auto s = flat->GetScalar(r).ValueOrDie();
              ASSERT_EQ(s->is_valid, expected.has_value()) << name << " row " << r;
              if (!expected) continue;
              // Counts are int64 and the other results float64, so the scalar must be cast to
              // match the name.
              double got =
                  name == "count"
                      ? static_cast<double>(static_cast<const arrow::Int64Scalar&>(*s).value)
                      : static_cast<const arrow::DoubleScalar&>(*s).value;
              // A tolerance check is useless for non-finite values, since infinity minus infinity
              // is NaN; they must match exactly.
              if (std::isnan(*expected) || std::isinf(*expected)) {
                EXPECT_TRUE((std::isnan(got) && std::isnan(*expected)) || got == *expected)
                    << name << " row " << r << ": " << got << " vs " << *expected;
              } else {
                // The tolerance grows with the value and never falls below 1e-9: an expected sum
                // of 50000 allows a difference of 5e-5.
                EXPECT_NEAR(got, *expected, 1e-9 * std::max(1.0, std::fabs(*expected)))
                    << name << " window " << window << " row " << r;
              }
            }
          } else {
            // Bit-identical whatever the pool size, slicing and chunking.
            EXPECT_TRUE(out->Equals(
                *first, arrow::EqualOptions().nans_equal(true).signed_zeros_equal(false)))
                << name << " capacity " << capacity << " parallel " << parallel;
          }
        }
      }
    }
  }
}

// Slices far from row 0 replay from their block start: long columns give the
// same bits at every pool size.
TEST(Rolling, LongColumnsIdenticalAtEveryPoolSize) {
  std::mt19937_64 rng(5);
  // Values with many significant digits, so that adding them in another order would show in the
  // last bits.
  std::uniform_real_distribution<double> dist(-1e6, 1e6);
  arrow::DoubleBuilder b;
  const int64_t n = 300000;
  for (int64_t i = 0; i < n; ++i) ASSERT_TRUE(b.Append(dist(rng)).ok());
  auto col = std::make_shared<ChunkedArray>(arrow::ArrayVector{b.Finish().ValueOrDie()});
  for (const std::string name : {"sum", "mean", "stddev"}) {
    // One window is far shorter than the other, so a slice needs only a few earlier rows in one
    // case and thousands in the other.
    for (int64_t window : {7, 5000}) {
      std::shared_ptr<ChunkedArray> first;
      for (int capacity : {1, 3, 8}) {
        PoolSize pool(capacity);
        // Roll slices by default, so each capacity cuts the column at different rows.
        auto out = Roll(col, window, name);
        if (first == nullptr) {
          first = out;
        } else {
          // Compared without tolerance: where a slice begins may not leave a trace in the results.
          EXPECT_TRUE(out->Equals(*first))
              << name << " window " << window << " capacity " << capacity;
        }
      }
    }
  }
}

}  // namespace
}  // namespace zelk
