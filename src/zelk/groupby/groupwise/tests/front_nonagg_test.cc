// Distinct values, group-wise head, tail, shift, rank and correlation.
#include <cmath>
#include <set>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <gtest/gtest.h>

#include "zelk/groupby/front/tests/front_test_util.h"
#include "zelk/groupby/groupwise/morsel_groups.h"
#include "zelk/utils.h"

namespace zelk::fdtest {
namespace {

using arrow::boolean;
using arrow::float64;
using arrow::int16;
using arrow::int32;
using arrow::int64;
using arrow::int8;
using arrow::utf8;

// ---------------------------------------------------------------------------
// Distinct values
// ---------------------------------------------------------------------------
TEST(UniqueTest, Examples) {
  // Both expected strings are in output order. The unsorted one follows first appearance, except
  // for booleans, where [true, null, false, true] still gives [false, true, null]. The sorted one
  // ends with the null entry.
  struct Case {
    std::shared_ptr<arrow::ChunkedArray> column;
    std::shared_ptr<arrow::DataType> type;
    std::string unsorted, sorted;
  };
  // NaN and null collapse into one null entry, and -0.0 and 0.0 into one 0.0. In [NaN, 2.0, -0.0,
  // null, 0.0, 2.0] the leading NaN therefore claims the first place as null, the later null adds
  // nothing, and 2.0 and 0.0 follow. Dictionary columns come back as plain strings, and equal
  // entries within a dictionary count as one: codes [1, 0, 2, null] over ["x", "x", "y"] give "x",
  // "y" and null.
  const Case cases[] = {
      {C(int64(), {"[]"}), int64(), "[]", "[]"},
      {C(int64(), {"[3, null, 1]", "[3, 2, null]"}), int64(), "[3, null, 1, 2]", "[1, 2, 3, null]"},
      {C(float64(), {"[3.0, 1.0, 3.0]"}), float64(), "[3.0, 1.0]", "[1.0, 3.0]"},
      {C(float64(), {"[NaN, 2.0, -0.0, null, 0.0, 2.0]"}), float64(), "[null, 2.0, 0.0]",
       "[0.0, 2.0, null]"},
      {C(utf8(), {R"(["b", "a"])", R"(["b", null, "c"])"}), utf8(), R"(["b", "a", null, "c"])",
       R"(["a", "b", "c", null])"},
      {C(int8(), {"[5, -1, 5, 7]"}), int8(), "[5, -1, 7]", "[-1, 5, 7]"},
      {C(boolean(), {"[true, null, false, true]"}), boolean(), "[false, true, null]",
       "[false, true, null]"},
      {C(boolean(), {"[true, true]"}), boolean(), "[true]", "[true]"},
      {C(boolean(), {"[null, null]"}), boolean(), "[null]", "[null]"},
      // Only the values in use, and a null for a null row.
      {Dict(int32(), {{R"(["b", "a", "c"])", "[1, 1]"}}), utf8(), R"(["a"])", R"(["a"])"},
      {Dict(int8(), {{R"(["b", "a"])", "[0, 1]"}, {R"(["c"])", "[0, null]"}}), utf8(),
       R"(["b", "a", "c", null])", R"(["a", "b", "c", null])"},
      {Dict(int16(), {{R"(["x", "x", "y"])", "[1, 0, 2, null]"}}), utf8(), R"(["x", "y", null])",
       R"(["x", "y", null])"},
      {Dict(int32(), {{"[]", "[]"}}), utf8(), "[]", "[]"},
  };
  for (const auto& c : cases) {
    // The order of the unsorted result must not depend on the number of threads, so the same
    // strings are expected at both pool sizes.
    for (int pool : {1, 4}) {
      PoolSize p(pool);
      ExpectColumn(c.type, c.unsorted, Check(get_unique_elements(c.column, false)),
                   c.column->ToString() + " unsorted");
      ExpectColumn(c.type, c.sorted, Check(get_unique_elements(c.column, true)),
                   c.column->ToString() + " sorted");
    }
  }
}

TEST(UniqueTest, LongColumnsTakeTheGroupBy) {
  // Over 2^20 rows: the parallel group-by path, same rules as the short path.
  PoolSize pool(4);
  const int64_t n = (int64_t{1} << 20) + 4321;
  arrow::DoubleBuilder b;
  // The UnsafeAppend calls below do no capacity check, so room for all n rows has to be reserved
  // first.
  ASSERT_TRUE(b.Reserve(n).ok());
  // The expected unsorted result, built row by row next to the column. A NaN in it only marks the
  // place of the null entry; it is not compared as a value.
  std::vector<double> firstSeen;
  std::set<double> seen;
  bool nullSeen = false;
  for (int64_t i = 0; i < n; ++i) {
    // NaN and null rows are mixed in at different strides. The first missing row is the null at i
    // = 3, long before the first NaN at i = 500, so the null entry is expected at index 3, after
    // -2501, 415 and -1672.
    if (i % 997 == 500) {
      b.UnsafeAppend(std::nan(""));
    } else if (i % 1009 == 3) {
      b.UnsafeAppendNull();
    } else {
      // 7919 and 5003 share no factor, so the rows step through all 5003 whole numbers from -2501
      // to 2501 in a scattered order. For i = 1, 7919 % 5003 = 2916, which gives 415.
      const double v = static_cast<double>((i * 7919) % 5003) - 2501.0;
      // Zero goes into the column only as -0.0, while the expected list holds v itself, which is
      // +0.0. The sign check further down relies on this.
      b.UnsafeAppend(v == 0 ? -0.0 : v);
      if (seen.insert(v).second) firstSeen.push_back(v);
      continue;
    }
    // Only NaN and null rows get here, since value rows leave through the continue above. The
    // first of them adds the single null entry.
    if (!nullSeen) firstSeen.push_back(std::nan("1"));  // the null entry's place
    nullSeen = true;
  }
  auto column = std::make_shared<arrow::ChunkedArray>(b.Finish().ValueOrDie());
  auto unsorted = Flat(Check(get_unique_elements(column, false)));
  // This has to stop the test on a mismatch, because the loop below indexes both sequences with
  // the same i.
  ASSERT_EQ(unsorted->length(), static_cast<int64_t>(firstSeen.size()));
  const auto& u = static_cast<const arrow::DoubleArray&>(*unsorted);
  for (int64_t i = 0; i < u.length(); ++i) {
    if (std::isnan(firstSeen[i])) {
      EXPECT_TRUE(u.IsNull(i)) << i;
    } else {
      EXPECT_EQ(u.Value(i), firstSeen[i]) << i;
      // EXPECT_EQ takes -0.0 and 0.0 as equal, so the sign needs a check of its own to show that
      // zero comes out as +0.0.
      if (firstSeen[i] == 0) {
        EXPECT_FALSE(std::signbit(u.Value(i))) << i;
      }
    }
  }
  auto sorted = Flat(Check(get_unique_elements(column, true)));
  ASSERT_EQ(sorted->length(), static_cast<int64_t>(firstSeen.size()));
  EXPECT_TRUE(sorted->IsNull(sorted->length() - 1));
  const auto& s = static_cast<const arrow::DoubleArray&>(*sorted);
  // The loop stops before the last entry, which is the null. Strictly rising values prove the
  // order and also that no value appears twice.
  for (int64_t i = 1; i + 1 < s.length(); ++i) EXPECT_LT(s.Value(i - 1), s.Value(i));
}

// ---------------------------------------------------------------------------
// Head and tail
// ---------------------------------------------------------------------------
// ---------------------------------------------------------------------------
// Kept rows of duplicate keys
// ---------------------------------------------------------------------------
// The kept positions of every case, at one thread and a full pool. The
// morsels whose last kept row is followed by dropped rows (or that keep no
// row at all) are the ones that show a write past the positions' buffer.
TEST(KeptRowPositionsTest, DroppedRowsAfterTheLastKeptOne) {
  // The field kept lists row positions in the whole column, in ascending order. "first" and "last"
  // keep one row per key, while "none" drops every row whose key occurs more than once.
  struct Case {
    std::vector<int64_t> keys;
    std::string keep;
    std::vector<int64_t> kept;
  };
  // In the second case key 0 sits in rows 0 and 9, so "none" drops both and keeps rows 1 to 8. {0,
  // 0} under "none" keeps nothing, which covers an empty result from a non-empty input.
  std::vector<Case> cases = {
      {{0, 1, 2, 3, 4, 5, 6, 7, 0}, "first", {0, 1, 2, 3, 4, 5, 6, 7}},
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 0}, "none", {1, 2, 3, 4, 5, 6, 7, 8}},
      {{0, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0}, "first", {0, 1, 2, 3, 4, 5, 6, 7}},
      {{0, 0}, "none", {}},
      {{5, 5, 5}, "last", {2}},
  };
  // More than one morsel of one key: the later morsels keep nothing ("first")
  // or the earlier ones do ("last").
  const int64_t many = (int64_t{1} << 19) + 5;
  cases.push_back({std::vector<int64_t>(static_cast<size_t>(many), 7), "first", {0}});
  // The one kept position is 2^19 + 4 = 524292, so positions have to count from the start of the
  // column and not from the start of a morsel.
  cases.push_back({std::vector<int64_t>(static_cast<size_t>(many), 7), "last", {many - 1}});
  for (const auto& c : cases) {
    arrow::Int64Builder builder;
    ASSERT_TRUE(builder.AppendValues(c.keys).ok());
    auto keys = std::make_shared<arrow::ChunkedArray>(builder.Finish().ValueOrDie());
    for (int pool : {1, 4}) {
      PoolSize p(pool);
      SCOPED_TRACE(std::to_string(c.keys.size()) + " rows keep " + c.keep + " pool " +
                   std::to_string(pool));
      // Starts at -1, a count no case expects, so a call that leaves it unset fails even where the
      // right count is 0.
      int64_t kept = -1;
      auto positions = Check(KeptRowPositions({keys}, c.keep, true, &kept));
      ASSERT_TRUE(positions->ValidateFull().ok());
      EXPECT_EQ(kept, static_cast<int64_t>(c.kept.size()));
      std::vector<int64_t> got;
      // The positions may be split into chunks in any way; only their concatenation is compared
      // with the expected list.
      for (const auto& chunk : positions->chunks()) {
        const auto& a = static_cast<const arrow::Int64Array&>(*chunk);
        // The buffer must hold exactly 8 bytes per position. ValidateFull alone would accept a
        // buffer larger than the array needs.
        EXPECT_EQ(a.data()->buffers[1]->size(), a.length() * 8);
        for (int64_t i = 0; i < a.length(); ++i) got.push_back(a.Value(i));
      }
      EXPECT_EQ(got, c.kept);
    }
  }
}

TEST(HeadTailTest, MasksOnBothWays) {
  // int64 keys take the split way, int8 keys the counting way; both agree.
  struct Case {
    int64_t n;
    bool head;
    std::string mask;
  };
  // Group 1 holds rows 0, 2 and 3, group 2 rows 1 and 4. A negative n leaves rows out instead:
  // head with -1 drops the last row of each group (3 and 4), tail with -1 the first (0 and 1). At
  // -3 no group has rows left, and at 5 both groups are shorter than n and stay whole.
  const Case cases[] = {
      {2, true, "[true, true, true, false, true]"},
      {1, false, "[false, false, false, true, true]"},
      {-1, true, "[true, true, true, false, false]"},
      {-1, false, "[false, false, true, true, true]"},
      {-3, true, "[false, false, false, false, false]"},
      {5, true, "[true, true, true, true, true]"},
      {0, true, "[false, false, false, false, false]"},
  };
  for (auto type : {int64(), int8(), utf8()}) {
    // The string keys repeat the pattern of the integer keys, so one table of masks serves all
    // three types.
    const std::string json =
        type->id() == arrow::Type::STRING ? R"(["a", "b", "a", "a", "b"])" : "[1, 2, 1, 1, 2]";
    auto keys = C(type, {json.substr(0, 0) + json});
    for (const auto& c : cases) {
      for (bool threads : {true, false}) {
        SCOPED_TRACE(type->ToString() + " n=" + std::to_string(c.n) + (c.head ? " head" : " tail"));
        auto mask = Check(c.head ? GroupByHeadMask({keys}, c.n, true, threads)
                                 : GroupByTailMask({keys}, c.n, true, threads));
        ExpectColumn(boolean(), c.mask, mask);
        // The mask has to be plain true or false for every row, without nulls.
        EXPECT_EQ(mask->null_count(), 0);
      }
    }
  }
  auto r = GroupByHeadMask({}, 1, true, true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(), "GroupBy keys must not be empty!");
}

TEST(HeadTailTest, NullKeysAndRows) {
  // Two keys, a null in the second; int16 keys go the counting way.
  for (auto type : {int64(), int16()}) {
    auto k1 = C(type, {"[1, 1, 2, 2, 1]"});
    auto k2 = C(type, {"[1, null, 3, 3, null]"});
    // With dropna a row is out as soon as one of its keys is null, so rows 1 and 4 are false
    // although their first key is 1.
    auto head = Check(GroupByHeadMask({k1, k2}, 1, true, true));
    ExpectColumn(boolean(), "[true, false, true, false, false]", head, type->ToString());
    // Without dropna (1, null) is a group of its own, made of rows 1 and 4, and its first row is
    // kept.
    head = Check(GroupByHeadMask({k1, k2}, 1, false, true));
    ExpectColumn(boolean(), "[true, true, true, false, false]", head, type->ToString());
  }
  // NaN keys are missing keys on both ways.
  auto f = C(float64(), {"[1.0, NaN, 1.0, NaN, null]"});
  ExpectColumn(boolean(), "[true, false, false, false, false]",
               Check(GroupByHeadMask({f}, 1, true, true)));
  // NaN and null fall into the same group: of rows 1, 3 and 4 only row 1 is kept.
  ExpectColumn(boolean(), "[true, true, false, false, false]",
               Check(GroupByHeadMask({f}, 1, false, true)));
  auto s = C(utf8(), {R"(["x", null, "x", null])"});  // strings with nulls: the counting way
  ExpectColumn(boolean(), "[true, false, false, false]",
               Check(GroupByHeadMask({s}, 1, true, false)));
  ExpectColumn(boolean(), "[true, true, false, false]",
               Check(GroupByHeadMask({s}, 1, false, false)));

  // The values are chunked 2 + 3 and the keys lie in one chunk, so rows must be matched by
  // position in the column and not chunk by chunk.
  auto values = C(float64(), {"[10, 20]", "[30, 40, 50]"});
  auto keys = C(int64(), {"[1, 2, 1, 1, 2]"});
  // The last row of group 1 is row 3 (40) and that of group 2 is row 4 (50). The key column is
  // passed as a value too, which shows that all value columns keep the same rows.
  auto rows = Check(GroupByTail({values, keys}, {keys}, 1, true, true));
  ExpectColumn(float64(), "[40, 50]", rows[0]);
  ExpectColumn(int64(), "[1, 2]", rows[1]);
  rows = Check(GroupByHead({values}, {keys}, 0, true, true));
  ExpectColumn(float64(), "[]", rows[0]);
}

// ---------------------------------------------------------------------------
// Shift
// ---------------------------------------------------------------------------
TEST(ShiftTest, Examples) {
  // Group "a" spans both key chunks (rows 0, 1 and 3) around the single "b" in row 2, while the
  // values lie in one chunk.
  auto keys = C(utf8(), {R"(["a", "a"])", R"(["b", "a"])"});
  auto values = C(int64(), {"[1, 2, 3, 4]"});
  struct Case {
    int64_t periods;
    std::string expected;
  };
  // With period 1, row 1 takes the 1 of row 0 and row 3 takes the 2 of row 1, skipping over "b".
  // Periods longer than a group give only nulls. The smallest int64 is included because it has no
  // positive counterpart, so code that negates the period would overflow on it.
  const Case cases[] = {{1, "[null, 1, null, 2]"},
                        {-1, "[2, 4, null, null]"},
                        {2, "[null, null, null, 1]"},
                        {-2, "[4, null, null, null]"},
                        {3, "[null, null, null, null]"},
                        {1000000000000, "[null, null, null, null]"},
                        {std::numeric_limits<int64_t>::min(), "[null, null, null, null]"}};
  for (const auto& c : cases) {
    for (bool threads : {true, false}) {
      auto r = Check(GroupByShift({values}, {keys}, c.periods, true, threads));
      ExpectColumn(int64(), c.expected, r[0], "periods " + std::to_string(c.periods));
    }
  }
  auto same = Check(GroupByShift({values}, {keys}, 0, true, true));
  // A shift by 0 hands back the input column itself, not a copy, hence the comparison of pointers.
  EXPECT_EQ(same[0].get(), values.get());

  // Nulls travel; a null key drops its group under dropna, shifts otherwise.
  auto k = C(float64(), {"[1, null, 1, null, NaN]"});
  auto v = C(utf8(), {R"([null, "x", "y", "z", "w"])"});
  // Only key 1 is left, with rows 0 and 2, and row 2 receives the null value of row 0. The whole
  // result is therefore null.
  ExpectColumn(utf8(), R"([null, null, null, null, null])",
               Check(GroupByShift({v}, {k}, 1, true, true))[0]);
  // The null and NaN keys form one group of rows 1, 3 and 4, so row 3 takes "x" and row 4 takes
  // "z".
  ExpectColumn(utf8(), R"([null, null, null, "x", "z"])",
               Check(GroupByShift({v}, {k}, 1, false, true))[0]);
  // A dictionary value column keeps its type.
  auto d = Dict(int8(), {{R"(["p", "q"])", "[0, 1, 1, 0, 0]"}});
  auto shifted = Check(GroupByShift({d}, {k}, -1, false, true));
  EXPECT_TRUE(shifted[0]->type()->Equals(*d->type()));
  // Decoding to strings compares the values without fixing which codes the shifted column uses.
  auto decoded = Check(CastTo(arrow::Datum(shifted[0]), utf8(), true, true)).chunked_array();
  ExpectColumn(utf8(), R"(["q", "p", null, "p", null])", decoded);
}

// ---------------------------------------------------------------------------
// Rank
// ---------------------------------------------------------------------------
TEST(RankTest, TableOfMethodsAndNullOptions) {
  // One group: 10, 20, 20, 30, null; a second group interleaved with it.
  auto keys = C(int64(), {"[1, 2, 1, 1, 2]", "[1, 2, 1]"});
  auto values = C(float64(), {"[10, 5, 20, 20, 5]", "[30, null, null]"});
  struct Case {
    std::string method, na;
    std::string group1;  // ranks of rows 0, 2, 3, 5, 7
    std::string group2;  // ranks of rows 1, 4, 6
  };
  // In group 1 the two 20s take positions 2 and 3, so "min" gives 2, "max" 3 and "average" 2.5.
  // The 30 after them is 4 by position but 3 under "dense", which counts runs. Under "top" the
  // null takes rank 1 and moves the other ranks up by one; under "keep" it has no rank and moves
  // nothing.
  const Case cases[] = {
      {"first", "keep", "[1, 2, 3, 4, null]", "[1, 2, null]"},
      {"first", "top", "[2, 3, 4, 5, 1]", "[2, 3, 1]"},
      {"first", "bottom", "[1, 2, 3, 4, 5]", "[1, 2, 3]"},
      {"min", "keep", "[1, 2, 2, 4, null]", "[1, 1, null]"},
      {"min", "top", "[2, 3, 3, 5, 1]", "[2, 2, 1]"},
      {"min", "bottom", "[1, 2, 2, 4, 5]", "[1, 1, 3]"},
      {"max", "keep", "[1, 3, 3, 4, null]", "[2, 2, null]"},
      {"max", "top", "[2, 4, 4, 5, 1]", "[3, 3, 1]"},
      {"max", "bottom", "[1, 3, 3, 4, 5]", "[2, 2, 3]"},
      {"average", "keep", "[1, 2.5, 2.5, 4, null]", "[1.5, 1.5, null]"},
      {"average", "top", "[2, 3.5, 3.5, 5, 1]", "[2.5, 2.5, 1]"},
      {"average", "bottom", "[1, 2.5, 2.5, 4, 5]", "[1.5, 1.5, 3]"},
      {"dense", "keep", "[1, 2, 2, 3, null]", "[1, 1, null]"},
      {"dense", "top", "[2, 3, 3, 4, 1]", "[2, 2, 1]"},
      {"dense", "bottom", "[1, 2, 2, 3, 4]", "[1, 1, 2]"},
  };
  for (const auto& c : cases) {
    for (bool threads : {true, false}) {
      SCOPED_TRACE(c.method + " " + c.na);
      auto r = Check(GroupByRank({values}, {keys}, c.method, c.na, true, true, float64(), threads));
      // Ranks come back in the order of the input rows, so fixed row numbers pick out each group.
      // Flattening first makes Take return a single array.
      auto flat = Flat(r[0]);
      auto g1 = Check(arrow::compute::Take(flat, A(int64(), "[0, 2, 3, 5, 7]"))).make_array();
      auto g2 = Check(arrow::compute::Take(flat, A(int64(), "[1, 4, 6]"))).make_array();
      EXPECT_TRUE(SameValues(*A(float64(), c.group1), *g1)) << g1->ToString();
      EXPECT_TRUE(SameValues(*A(float64(), c.group2), *g2)) << g2->ToString();
    }
  }
}

TEST(RankTest, DescendingKeysTypesAndErrors) {
  auto keys = C(utf8(), {R"(["a", "a", null, "a", null])"});
  auto values = C(int64(), {"[3, 1, 7, 3, 8]"});
  // Descending, the two 3s of group "a" tie at rank 1 and the 1 follows at rank 3. Rows with a
  // null key get a null rank under dropna. The column is passed twice to show that each value
  // column is ranked on its own over the shared grouping.
  auto r = Check(GroupByRank({values, values}, {keys}, "min", "keep", false, true, int64(), true));
  ASSERT_EQ(r.size(), 2u);
  ExpectColumn(int64(), "[1, 3, null, 1, null]", r[0]);
  ExpectColumn(int64(), "[1, 3, null, 1, null]", r[1]);
  // The null keys now form a group, where 7 and 8 rank 1 and 2. "first" ranks the tied 3s by
  // position, so row 0 must come before row 3: the sort has to keep equal values in input order.
  r = Check(GroupByRank({values}, {keys}, "first", "keep", true, false, float64(), true));
  ExpectColumn(float64(), "[2, 1, 1, 3, 2]", r[0]);
  // NaN is a missing value; -0.0 ties with 0.0.
  auto f = C(float64(), {"[NaN, 0.0, -0.0, 1.0, null]"});
  auto one = C(int32(), {"[1, 1, 1, 1, 1]"});
  // NaN and null form one run at positions 1 and 2, hence 1.5 each. The two zeros take 3 and 4,
  // hence 3.5.
  r = Check(GroupByRank({f}, {one}, "average", "top", true, true, float64(), false));
  ExpectColumn(float64(), "[1.5, 3.5, 3.5, 5, 1.5]", r[0]);
  // An ordered categorical ranks by the order of its categories; one without
  // an order is refused with pandas' TypeError.
  auto d = Dict(int8(), {{R"(["b", "a"])", "[0, 1, 0]"}});
  auto bad_order =
      GroupByRank({d}, {C(int64(), {"[1, 1, 1]"})}, "dense", "keep", true, true, float64(), true);
  ASSERT_FALSE(bad_order.ok());
  EXPECT_EQ(bad_order.status().message(),
            "TypeError: Cannot perform rank with non-ordered Categorical");
  // "b" has code 0 and "a" code 1, so ranking by category order puts "b" first, against the
  // alphabet. Ranking by string value would give [2, 1, 2] instead.
  auto ordered_type = arrow::dictionary(int8(), utf8(), true);
  auto ordered = std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{std::make_shared<arrow::DictionaryArray>(
          ordered_type, A(int8(), "[0, 1, 0]"), A(utf8(), R"(["b", "a"])"))},
      ordered_type);
  r = Check(GroupByRank({ordered}, {C(int64(), {"[1, 1, 1]"})}, "dense", "keep", true, true,
                        float64(), true));
  ExpectColumn(float64(), "[1, 2, 1]", r[0]);

  // Without value columns the function returns before it looks at the method, so even an unknown
  // name succeeds. The next call has a column and reaches the check.
  EXPECT_TRUE(Check(GroupByRank({}, {keys}, "bogus", "keep", true, true, float64(), true)).empty());
  auto bad = GroupByRank({values}, {keys}, "bogus", "keep", true, true, float64(), true);
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.status().IsNotImplemented());
  EXPECT_EQ(bad.status().message(), "Unsupported rank method: bogus");
  // Average ranks do not fit an integer type.
  EXPECT_FALSE(GroupByRank({values}, {keys}, "average", "keep", true, false, int64(), true).ok());
  // With no rows the result is still one empty column of the requested type for each value column.
  auto empty = Check(GroupByRank({C(int64(), {"[]"})}, {C(int64(), {"[]"})}, "min", "keep", true,
                                 true, float64(), true));
  ExpectColumn(float64(), "[]", empty[0]);
}

TEST(RankTest, ManyLargeGroupsOnAFullPool) {
  PoolSize pool(8);
  const int64_t groups = 16, per = 200000;
  arrow::Int64Builder kb;
  arrow::DoubleBuilder vb;
  ASSERT_TRUE(kb.Reserve(groups * per).ok());
  ASSERT_TRUE(vb.Reserve(groups * per).ok());
  for (int64_t i = 0; i < groups * per; ++i) {
    // Neighbouring rows belong to different groups, so the sort has to gather each group from the
    // whole column. With eight tasks the 3.2 million sorted rows are cut every 400000, which is
    // two whole groups per task.
    kb.UnsafeAppend(i % groups);
    // 7919 shares no factor with 3200000, so the product modulo that count is a permutation and no
    // value repeats. Without ties the three methods must agree.
    vb.UnsafeAppend(static_cast<double>((i * 7919) % (groups * per)) * 0.5);
  }
  auto keys = std::make_shared<arrow::ChunkedArray>(kb.Finish().ValueOrDie());
  auto values = std::make_shared<arrow::ChunkedArray>(vb.Finish().ValueOrDie());
  for (const char* method : {"average", "dense", "min"}) {
    auto r = Check(GroupByRank({values}, {keys}, method, "keep", true, true, float64(), true));
    auto ranks = Flat(r[0]);
    // Every group's values are distinct: its ranks are 1 .. per.
    double sum = 0;
    for (int64_t i = 0; i < ranks->length(); ++i) {
      sum += static_cast<const arrow::DoubleArray&>(*ranks).Value(i);
    }
    // Each group adds 200000 * 200001 / 2 = 20000100000. The total of 320001600000 and all partial
    // sums are whole numbers far below 2^53, so the additions are exact.
    EXPECT_DOUBLE_EQ(sum, groups * (per * (per + 1) / 2.0)) << method;
  }
}

// ---------------------------------------------------------------------------
// Correlation
// ---------------------------------------------------------------------------
TEST(CorrwithTest, Examples) {
  auto keys = C(int64(), {"[1, 2, 1, 3, 1, 2]", "[2, 4, 5, 5, 5]"});
  auto x = C(float64(), {"[1, 1, 2, 5, 3, 2]", "[3, 1, null, 2, 4]"});
  auto y = C(int32(), {"[2, 6, 4, 7, 6, 4]", "[2, 1, 1, 2, null]"});
  // group 1: (1,2) (2,4) (3,6) -> 1; group 2: (1,6) (2,4) (3,2) -> -1; group 3: one pair;
  // group 4: (1,1) only; group 5: (2,2), the rest missing.
  auto r = Check(GroupByCorrwith({keys}, x, y, true, true));
  ExpectColumn(int64(), "[1, 2, 3, 4, 5]", r[0]);
  // Groups without a coefficient keep their row and get a null, so the result stays aligned with
  // the keys. A coefficient takes at least two rows where both sides are present.
  ExpectColumn(float64(), "[1.0, -1.0, null, null, null]", r[1]);
  // A constant side or a NaN gives null.
  auto k2 = C(utf8(), {R"(["a", "a", "a", "b", "b", "b"])"});
  auto x2 = C(float64(), {"[1, 2, 3, 1, 2, NaN]"});
  auto y2 = C(float64(), {"[5, 5, 5, 3, 2, 1]"});
  r = Check(GroupByCorrwith({k2}, x2, y2, true, true));
  // In group "a" y is always 5, so there is no variance to divide by. In group "b" the NaN row is
  // left out, and the remaining pairs (1, 3) and (2, 2) give -1.
  ExpectColumn(float64(), "[null, -1.0]", r[1]);
  // Dictionary keys come back as dictionary columns; null keys by dropna.
  auto d = Dict(int8(), {{R"(["p", "q"])", "[0, 0, 1, 1, null, null]"}});
  auto xd = C(int64(), {"[1, 2, 1, 2, 1, 2]"});
  auto yd = C(int64(), {"[1, 2, 2, 1, 5, 9]"});
  r = Check(GroupByCorrwith({d}, xd, yd, false, true));
  EXPECT_TRUE(r[0]->type()->Equals(*d->type()));
  // The third entry belongs to the null key, whose pairs (1, 5) and (2, 9) rise together. With
  // dropna, in the next call, that group is gone.
  ExpectColumn(float64(), "[1.0, -1.0, 1.0]", r[1]);
  r = Check(GroupByCorrwith({d}, xd, yd, true, true));
  ExpectColumn(float64(), "[1.0, -1.0]", r[1]);
  // A value column whose length differs from that of the keys is an error.
  EXPECT_FALSE(GroupByCorrwith({keys}, x, C(float64(), {"[1]"}), true, true).ok());
  auto empty = Check(GroupByCorrwith({C(int64(), {"[]"})}, C(float64(), {"[]"}),
                                     C(float64(), {"[]"}), true, true));
  ExpectColumn(float64(), "[]", empty[1]);
}

}  // namespace
}  // namespace zelk::fdtest
