// Explode of list columns: the worked examples, length matching, null lists,
// fixed-size and nested lists, and the refusals.
#include <arrow/api.h>
#include <gtest/gtest.h>

#include "zelk/selection/selection.h"
#include "zelk/selection/tests/selection_test_util.h"

namespace zelk {
namespace {

using arrow::ChunkedArray;
using testing::C;
using testing::ExpectSameValues;

ChunkedArrayVector Ex(const ChunkedArrayVector& cols, const std::vector<int>& pos, bool src) {
  auto r = Explode(cols, pos, src);
  EXPECT_TRUE(r.ok()) << r.status().ToString();
  return r.ok() ? *r : ChunkedArrayVector{};
}

TEST(Explode, Basic) {
  auto lists = C(arrow::list(arrow::int64()), {"[[1, 2], []]", "[[3]]"});
  auto strs = C(arrow::utf8(), {R"(["a", "b", "c"])"});
  // An empty list keeps its row, holding a missing value (as pandas).
  auto out = Ex({lists, strs}, {0}, true);
  ASSERT_EQ(out.size(), 3u);
  ExpectSameValues(C(arrow::int64(), {"[1, 2, null, 3]"}), out[0]);
  EXPECT_EQ(out[0]->num_chunks(), 2);
  ExpectSameValues(C(arrow::utf8(), {R"(["a", "a", "b", "c"])"}), out[1]);
  ExpectSameValues(C(arrow::int64(), {"[0, 0, 1, 2]"}), out[2]);
  // Positions naming no list column: the columns themselves, no positions.
  for (const std::vector<int>& pos : {std::vector<int>{}, std::vector<int>{1}}) {
    out = Ex({lists, strs}, pos, true);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].get(), lists.get());
    EXPECT_EQ(out[1].get(), strs.get());
  }
  // Fixed-size lists; lists of lists lose one level.
  auto fixed = C(arrow::fixed_size_list(arrow::int32(), 3), {"[[1, 2, 3], [4, 5, 6]]"});
  out = Ex({C(arrow::int8(), {"[7, 8]"}), fixed}, {1}, false);
  ExpectSameValues(C(arrow::int8(), {"[7, 7, 7, 8, 8, 8]"}), out[0]);
  ExpectSameValues(C(arrow::int32(), {"[1, 2, 3, 4, 5, 6]"}), out[1]);
  auto nested = C(arrow::large_list(arrow::list(arrow::int8())), {"[[[1], [2, 3]], [[4]]]"});
  out = Ex({nested}, {0}, false);
  ExpectSameValues(C(arrow::list(arrow::int8()), {"[[1], [2, 3], [4]]"}), out[0]);
}

TEST(Explode, SeveralColumnsAndCounts) {
  auto a = C(arrow::list(arrow::int64()), {"[[1, 2], [3], null, []]"});
  auto b = C(arrow::list(arrow::utf8()), {R"([["x", "y"], ["z"], [], null])"});
  auto c = C(arrow::int64(), {"[10, 20, 30, 40]"});
  // Null and empty lists keep one row holding a missing value.
  auto out = Ex({a, b}, {0, 1}, false);
  ExpectSameValues(C(arrow::int64(), {"[1, 2, 3, null, null]"}), out[0]);
  ExpectSameValues(C(arrow::utf8(), {R"(["x", "y", "z", null, null])"}), out[1]);
  // A repeated column keeps its value on the row of a null list.
  out = Ex({a, c}, {0}, false);
  ExpectSameValues(C(arrow::int64(), {"[1, 2, 3, null, null]"}), out[0]);
  ExpectSameValues(C(arrow::int64(), {"[10, 10, 20, 30, 40]"}), out[1]);
  // Counts come from the first position.
  auto d = C(arrow::list(arrow::int64()), {"[[1, 2], [3], [], [4]]"});
  auto e = C(arrow::list(arrow::int64()), {"[[5, 6], [7], [], [8]]"});
  out = Ex({d, c, e}, {2, 0}, true);
  ExpectSameValues(C(arrow::int64(), {"[10, 10, 20, 30, 40]"}), out[1]);
  ExpectSameValues(C(arrow::int64(), {"[0, 0, 1, 2, 3]"}), out[3]);
  // The same position twice explodes once.
  out = Ex({d, c}, {0, 0}, false);
  ExpectSameValues(C(arrow::int64(), {"[1, 2, 3, null, 4]"}), out[0]);
  EXPECT_EQ(count_list_columns({d, c}, {0, 0}), 2);
}

TEST(Explode, Refusals) {
  auto a = C(arrow::list(arrow::int64()), {"[[1, 2], [3]]"});
  auto b = C(arrow::list(arrow::int64()), {"[[1, 2], [3, 4]]"});
  auto s = C(arrow::utf8(), {R"(["a", "b"])"});
  for (const auto& cols : {ChunkedArrayVector{a, b}, ChunkedArrayVector{a, s}}) {
    auto r = Explode(cols, {0, 1}, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status().message(), "ValueError: columns must have matching element counts");
  }
  auto r = Explode({a}, {1}, false);
  ASSERT_FALSE(r.ok());
  auto f = FlattenListArray(C(arrow::int64(), {"[1]"}));
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.status().message(), "TypeError: Unknown list type: int64");
}

TEST(Explode, LengthMatching) {
  auto L = [](const char* j) { return C(arrow::int64(), {j}); };
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  for (const Case& c : {Case{"[2, 1]", "[2, 2]", false}, Case{"[2, null]", "[2, 3]", false},
                        Case{"[2, null, 0, null]", "[2, 0, null, null]", true},
                        Case{"[]", "[]", true}, Case{"[null]", "[0]", true},
                        Case{"[null, 0, 2]", "[1, 1, 2]", true}, Case{"[null]", "[2]", false}}) {
    auto r = check_if_equal(L(c.a), L(c.b));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, c.equal) << c.a << " vs " << c.b;
  }
}

}  // namespace
}  // namespace zelk
