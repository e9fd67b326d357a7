// Value counts: orders (count, first appearance, key), dropna, normalize,
// the boolean path and several columns.
#include <arrow/api.h>
#include <gtest/gtest.h>

#include "zelk/selection/tests/selection_test_util.h"
#include "zelk/statistics/statistics.h"

namespace zelk {
namespace {

using arrow::ChunkedArray;
using testing::C;
using testing::ExpectSameValues;
using testing::PoolSize;

// Runs ValueCounts with the given options and unwraps the result. A failed call is recorded as a
// test failure and gives an empty vector, so the tests that assert the size first stop there
// instead of indexing into it.
ChunkedArrayVector VC(const ChunkedArrayVector& cols, ValueCountsOptions o = {}) {
  auto r = ValueCounts(cols, &o);
  EXPECT_TRUE(r.ok()) << r.status().ToString();
  return r.ok() ? *r : ChunkedArrayVector{};
}

// Sets only the five switches these tests vary. The other options, such as count_order and
// missing_last, keep the defaults of ValueCountsOptions.
ValueCountsOptions Opts(bool sort, bool ascending, bool dropna, bool normalize, bool preserve) {
  ValueCountsOptions o;
  o.sort = sort;
  o.ascending = ascending;
  o.dropna = dropna;
  o.normalize = normalize;
  o.preserve_order = preserve;
  return o;
}

TEST(ValueCounts, Orders) {
  auto i64 = [](const char* j) { return C(arrow::int64(), {j}); };
  struct Case {
    std::shared_ptr<ChunkedArray> col;
    ValueCountsOptions opts;
    const char* keys;
    const char* counts;
  };
  // The cases that use the defaults pin them: sorted by count, largest first, nulls dropped, and
  // ties in order of first appearance.
  const ValueCountsOptions dflt;
  // The column [2, 1, 2, 1] appears twice because both keys count 2, so the tie rule alone
  // decides: [2, 1] by first appearance, [1, 2] by key once preserve_order is off. With sort off
  // as well, [2, 1, 3, 1] comes out purely in key order.
  const std::vector<Case> cases = {
      {i64("[3, 1, 3, 2, 1, 3]"), dflt, "[3, 1, 2]", "[3, 2, 1]"},
      {i64("[1, 2, 1, 2]"), dflt, "[1, 2]", "[2, 2]"},
      {i64("[2, 1, 2, 1]"), dflt, "[2, 1]", "[2, 2]"},
      {i64("[2, 1, 2, 1]"), Opts(true, false, true, false, false), "[1, 2]", "[2, 2]"},
      {i64("[2, 1, 3, 1]"), Opts(false, false, true, false, true), "[2, 1, 3]", "[1, 2, 1]"},
      {i64("[2, 1, 3, 1]"), Opts(false, false, true, false, false), "[1, 2, 3]", "[2, 1, 1]"},
      {i64("[5, 1, 5, 1, 2]"), Opts(true, true, true, false, true), "[2, 5, 1]", "[1, 2, 2]"},
      {i64("[null, 1, null]"), dflt, "[1]", "[1]"},
      {i64("[null, 1, null]"), Opts(true, false, false, false, true), "[null, 1]", "[2, 1]"},
      {i64("[null, 1, 2, 2]"), Opts(true, false, false, false, false), "[2, 1, null]", "[2, 1, 1]"},
      {i64("[]"), dflt, "[]", "[]"},
  };
  // The same results are expected whatever the pool size, so grouping in parallel must not change
  // the order of first appearance.
  for (int capacity : {1, 3, 8}) {
    PoolSize pool(capacity);
    for (const auto& c : cases) {
      auto out = VC({c.col}, c.opts);
      ASSERT_EQ(out.size(), 2u);
      ExpectSameValues(i64(c.keys), out[0], c.col->ToString());
      ExpectSameValues(i64(c.counts), out[1], c.col->ToString());
    }
  }
}

TEST(ValueCounts, BooleanPathAndNormalize) {
  auto b = C(arrow::boolean(), {"[true, false, true, null]"});
  auto out = VC({b});
  ExpectSameValues(C(arrow::boolean(), {"[true, false]"}), out[0]);
  ExpectSameValues(C(arrow::int64(), {"[2, 1]"}), out[1]);
  // With dropna off, the null row ties with false at count 1 and follows it because it first
  // appears later, at row 3 against row 1.
  out = VC({b}, Opts(true, false, false, false, true));
  ExpectSameValues(C(arrow::boolean(), {"[true, false, null]"}), out[0]);
  ExpectSameValues(C(arrow::int64(), {"[2, 1, 1]"}), out[1]);
  out = VC({b}, Opts(true, true, true, false, true));
  ExpectSameValues(C(arrow::boolean(), {"[false, true]"}), out[0]);
  // Ties by first appearance.
  out = VC({C(arrow::boolean(), {"[false, true]"})});
  ExpectSameValues(C(arrow::boolean(), {"[false, true]"}), out[0]);
  // Every row is null and nulls are dropped, so both outputs still exist but hold no rows.
  out = VC({C(arrow::boolean(), {"[null, null]"})});
  EXPECT_EQ(out[0]->length(), 0);
  EXPECT_EQ(out[1]->length(), 0);
  // Unsorted booleans take the general path.
  out = VC({b}, Opts(false, false, true, false, true));
  ExpectSameValues(C(arrow::boolean(), {"[true, false]"}), out[0]);
  out = VC({b}, Opts(false, false, true, false, false));
  ExpectSameValues(C(arrow::boolean(), {"[false, true]"}), out[0]);
  // Proportions of the counted rows.
  out = VC({C(arrow::int64(), {"[1, 1, null]"})}, Opts(true, false, true, true, true));
  // The dropped null is not in the divisor: 2 / 2 = 1.0, not 2 / 3.
  ExpectSameValues(C(arrow::float64(), {"[1.0]"}), out[1]);
  // Here the two nulls are a counted group, so the divisor is 5 and the null group leads with 2 /
  // 5.
  out = VC({C(arrow::int64(), {"[3, 1, null, 2, null]"})}, Opts(true, false, false, true, true));
  ExpectSameValues(C(arrow::float64(), {"[0.4, 0.2, 0.2, 0.2]"}), out[1]);
}

TEST(ValueCounts, SeveralColumns) {
  auto a = C(arrow::int64(), {"[1, 2, 1, null, 1]"});
  auto s = C(arrow::utf8(), {R"(["x", "y", "x", "z", "w"])"});
  // Row 3 is (null, "z"). One null in any column is enough to drop the group, although its other
  // value is present.
  auto out = VC({a, s});
  ASSERT_EQ(out.size(), 3u);
  ExpectSameValues(C(arrow::int64(), {"[1, 2, 1]"}), out[0]);
  ExpectSameValues(C(arrow::utf8(), {R"(["x", "y", "w"])"}), out[1]);
  ExpectSameValues(C(arrow::int64(), {"[2, 1, 1]"}), out[2]);
  out = VC({a, s}, Opts(true, false, false, false, true));
  ExpectSameValues(C(arrow::int64(), {"[1, 2, null, 1]"}), out[0]);
  // An empty column list passes the per-column checks of ValueCounts and is rejected in the
  // general path. The null options pointer stands for the defaults.
  auto r = ValueCounts({}, nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(), "columns is empty");
}

}  // namespace
}  // namespace zelk
