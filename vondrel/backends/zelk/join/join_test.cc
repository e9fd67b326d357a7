// The backend's merge and join: key types, argument checks, suffixes, row
// order of every join type, null keys, index joins.
#include "vondrel/backends/zelk/join/merge.h"

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "vondrel/backends/zelk/join/join_index.h"
#include "vondrel/backends/zelk/join/join_support.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/backends/zelk/test_util.h"

namespace zelkbe {
namespace {

using arrow::acero::JoinType;
using testing::C;
using testing::Col;
using testing::N;
using NameVector = std::vector<std::shared_ptr<vondrel::ColumnName>>;

// Index-free table: the tests below count on its rows being labelled 0, 1, 2 and so on, which is
// what makes two such tables eligible for the default-index shortcut.
std::shared_ptr<ZelkTable> T(ColumnVector data) { return ZelkTable::Make(data); }

// Table with explicit index columns, so joins must look at the labels. The one caller in this
// document that needs two index levels calls ZelkTable::Make itself and passes true where this
// helper passes false.
std::shared_ptr<ZelkTable> TI(ColumnVector data, ColumnVector index) {
  return ZelkTable::Make(data, index, vondrel::ColumnName::None(), false, -1);
}

// Shorthand for Join without row masks and with default options. The argument order differs from
// Join: here the index flags come before the suffixes, so a test can leave the suffixes out, while
// Join takes the suffixes first.
arrow::Result<std::shared_ptr<ZelkTable>> Merge(
    const std::shared_ptr<ZelkTable>& l, const std::shared_ptr<ZelkTable>& r,
    const std::string& how, NameVector on, NameVector lo = {}, NameVector ro = {}, bool li = false,
    bool ri = false, std::optional<std::string> ls = "_x", std::optional<std::string> rs = "_y") {
  // The two null pointers are the left and the right mask; the test that needs masks calls Join
  // directly.
  return Join(l, r, nullptr, nullptr, how, std::move(on), std::move(lo), std::move(ro), ls, rs, li,
              ri, JoinOptions{});
}

// Data column `name` of `table` equals `json` of `type`.
void ExpectColumn(const std::shared_ptr<ZelkTable>& table, const std::string& name,
                  const std::shared_ptr<arrow::DataType>& type, const std::string& json) {
  for (const auto& c : table->DataColumns()) {
    // ToString puts a text label in single quotes, so the plain name is quoted before comparing.
    // The first column of that name decides, and a second one of the same name would go unchecked.
    if (c->Name()->ToString() == "'" + name + "'") {
      ZELK_ASSIGN(array, c->ToChunkedArray());
      testing::ExpectArrayEq(array, C(type, {json}));
      return;
    }
  }
  // Reached only when no column matched. The failure is recorded without ending the test, and the
  // printed table shows which names the join did produce.
  ADD_FAILURE() << "no column " << name << " in\n" << table->ToString();
}

// The names come back in column order and in their quoted form, so expected lists must be written
// as 'k' with the quotes inside the string.
std::vector<std::string> Names(const ColumnVector& columns) {
  std::vector<std::string> out;
  for (const auto& c : columns) out.push_back(c->Name()->ToString());
  return out;
}

// The common types and dictionary rules of key pairs are tested with the
// kernel library's (src/zelk/join/tests/join_keys_test.cc); here the texts
// and types pandas sees.
TEST(JoinKeyTypes, RefusedPairGivesPandasText) {
  // The digits look alike on both sides, but numbers and text never meet. The text key is reported
  // as "object", the name pandas uses, not as the Arrow type.
  auto l = T({Col("k", arrow::int64(), "[1, 2]"), Col("a", arrow::int64(), "[1, 2]")});
  auto r = T({Col("k", arrow::utf8(), R"(["1", "2"])"), Col("b", arrow::int64(), "[1, 2]")});
  ZELKBE_EXPECT_ERROR(Merge(l, r, "inner", {N("k")}), Invalid,
                      "ValueError: You are trying to merge on int64 and object columns for key "
                      "'k'. If you wish to proceed you should use pd.concat");
  // Both columns store the same number, 1; only the time zone differs, and that alone is enough to
  // refuse the pair.
  auto ts = T({Col("k", arrow::timestamp(arrow::TimeUnit::NANO, "UTC"), "[1]")});
  auto naive = T({Col("k", arrow::timestamp(arrow::TimeUnit::NANO), "[1]")});
  ZELKBE_EXPECT_ERROR(Merge(ts, naive, "left", {N("k")}), Invalid,
                      "ValueError: You are trying to merge on datetime64[ns, UTC] and "
                      "datetime64[ns] columns for key 'k'. If you wish to proceed you should use "
                      "pd.concat");
}

// Millisecond keys meet nanosecond keys in nanoseconds: 1 ms + 1 ns is not
// 1 ms. The inner join keeps the left key's type, the outer join the finer.
TEST(JoinKeyTypes, TimestampUnitsMatchAtTheFinerUnit) {
  auto ms = arrow::timestamp(arrow::TimeUnit::MILLI);
  auto ns = arrow::timestamp(arrow::TimeUnit::NANO);
  // In nanoseconds the left keys are 1000000 and 2000000. Only the second equals a right key;
  // cutting 1000001 down to milliseconds would wrongly produce a second match.
  auto l = T({Col("k", ms, "[1, 2]"), Col("a", arrow::int64(), "[10, 20]")});
  auto r = T({Col("k", ns, "[1000001, 2000000]"), Col("b", arrow::int64(), "[30, 40]")});
  ZELK_ASSIGN(inner, Merge(l, r, "inner", {N("k")}));
  ExpectColumn(inner, "k", ms, "[2]");
  ExpectColumn(inner, "b", arrow::int64(), "[40]");
  ZELK_ASSIGN(outer, Merge(l, r, "outer", {N("k")}));
  // The right-only key 1000001 cannot be held in milliseconds, so the outer result needs the
  // nanosecond type. It sorts between the two left keys, which puts the null of column a in the
  // middle.
  ExpectColumn(outer, "k", ns, "[1000000, 1000001, 2000000]");
  // Unmatched rows are missing: int64 becomes float64, as pandas gives it.
  ExpectColumn(outer, "a", arrow::float64(), "[10, null, 20]");
}

// pandas' rows for keys with repeats and missing values on both sides
// (missing keys match each other), for every join type.
TEST(JoinRowOrder, EveryJoinTypeInPandasOrder) {
  // The same rows must come out whatever the key type, so the expected row numbers are written
  // once and only the key text is adapted per type.
  for (const auto& type : {arrow::float64(), arrow::int64(), arrow::utf8()}) {
    SCOPED_TRACE(type->ToString());
    const bool text = type->id() == arrow::Type::STRING;
    // Turns a list of numbers into a list of texts for the utf8 round: [3, null] becomes ["3",
    // null]. Letters pass through, so null stays a JSON null. Each digit is quoted by itself, so
    // the keys here must have one digit; 12 would break the JSON.
    auto keys = [&](const std::string& json) {
      std::string out = json;
      if (!text) return out;
      std::string quoted;
      for (char c : out) {
        if (c >= '0' && c <= '9') {
          quoted += std::string("\"") + c + "\"";
        } else {
          quoted += c;
        }
      }
      return quoted;
    };
    // Columns a and b hold the row numbers of their side, so the expected lists show directly
    // which rows were paired. Key 1 is twice on both sides, null once on the left and twice on the
    // right; 2 and 5 are only on the left, 4 only on the right.
    auto l = T({Col("k", type, keys("[3, 1, null, 2, 1, 5]")),
                Col("a", arrow::int64(), "[0, 1, 2, 3, 4, 5]")});
    auto r = T({Col("k", type, keys("[1, null, 4, 3, 1, null]")),
                Col("b", arrow::int64(), "[0, 1, 2, 3, 4, 5]")});
    struct Case {
      std::string how, k, a, b;
    };
    // Inner and left follow the left rows, and within one left row the right rows in their order:
    // left row 1 meets right rows 0 and 4. Right follows the right rows in the same way. Outer
    // sorts by key with nulls last: 7 matched rows, 2 left-only and 1 right-only make 10.
    const std::vector<Case> cases = {
        {"inner", "[3, 1, 1, null, null, 1, 1]", "[0, 1, 1, 2, 2, 4, 4]", "[3, 0, 4, 1, 5, 0, 4]"},
        {"left", "[3, 1, 1, null, null, 2, 1, 1, 5]", "[0, 1, 1, 2, 2, 3, 4, 4, 5]",
         "[3, 0, 4, 1, 5, null, 0, 4, null]"},
        {"right", "[1, 1, null, 4, 3, 1, 1, null]", "[1, 4, 2, null, 0, 1, 4, 2]",
         "[0, 0, 1, 2, 3, 4, 4, 5]"},
        {"outer", "[1, 1, 1, 1, 2, 3, 4, 5, null, null]", "[1, 1, 4, 4, 3, 0, null, 5, 2, 2]",
         "[0, 4, 0, 4, null, 3, 2, null, 1, 5]"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.how);
      ZELK_ASSIGN(out, Merge(l, r, c.how, {N("k")}));
      EXPECT_EQ(Names(out->DataColumns()), (std::vector<std::string>{"'k'", "'a'", "'b'"}));
      // Integer columns with missing values are float64, as pandas gives them.
      auto held = [](const std::shared_ptr<arrow::DataType>& t, const std::string& json) {
        // The expected type is derived from the expected text: a null in the list turns an integer
        // column into float64. In the inner case this affects an int64 k, whose null keys match,
        // but not a, which has no gaps.
        const bool missing = json.find("null") != std::string::npos;
        return missing && arrow::is_integer(t->id()) ? arrow::float64() : t;
      };
      ExpectColumn(out, "k", held(type, c.k), keys(c.k));
      ExpectColumn(out, "a", held(arrow::int64(), c.a), c.a);
      ExpectColumn(out, "b", held(arrow::int64(), c.b), c.b);
      // A merge on columns numbers its result afresh, even when the rows come out in an order
      // unlike either input.
      ZELK_ASSIGN(range, HasDefaultIndex(out));
      EXPECT_TRUE(range);
    }
  }
}

// An outer join on keys of other names sorts every row by its key, also the
// rows that only the right side has.
TEST(JoinRowOrder, OuterJoinOnDifferentNamesSortsByEitherKey) {
  auto l = T({Col("k1", arrow::int64(), "[3, 5]"), Col("a", arrow::int64(), "[0, 1]")});
  auto r = T({Col("k2", arrow::int64(), "[3, 1]"), Col("b", arrow::int64(), "[0, 1]")});
  // Both key columns survive because their names differ. The row order 1, 3, 5 needs both of them:
  // 1 is found only in k2, where k1 is null, and 5 only in k1.
  ZELK_ASSIGN(out, Merge(l, r, "outer", {}, {N("k1")}, {N("k2")}));
  EXPECT_EQ(Names(out->DataColumns()), (std::vector<std::string>{"'k1'", "'a'", "'k2'", "'b'"}));
  ExpectColumn(out, "k1", arrow::float64(), "[null, 3, 5]");
  ExpectColumn(out, "k2", arrow::float64(), "[1, 3, null]");
  ExpectColumn(out, "b", arrow::float64(), "[1, 0, null]");
}

TEST(JoinEntry, ArgumentChecksInPandasOrderAndTexts) {
  auto l = T({Col("k", arrow::int64(), "[1]"), Col("a", arrow::int64(), "[1]")});
  auto r = T({Col("k", arrow::int64(), "[1]"), Col("b", arrow::int64(), "[1]")});
  struct Case {
    std::string how;
    NameVector on, lo, ro;
    bool li, ri;
    std::string text;
  };
  // Shared by two cases: `on` with both side lists, and `on` with only right_on.
  const std::string onOrLeftOn =
      "MergeError: Can only pass argument \"on\" OR \"left_on\" and \"right_on\", not a "
      "combination of both.";
  // Some cases break more than one rule, and the text then fixes which check comes first: left_on
  // with left_index and nothing for the right side reports the left conflict, not the missing
  // right key. The first case shows that join type names are case-sensitive. Two similar messages
  // differ by what was given: right_on alone asks for "left_on" in quotes, right_index alone asks
  // for left_on or left_index=True.
  const std::vector<Case> cases = {
      {"Left", {N("k")}, {}, {}, false, false, "unknown join type: Left"},
      {"inner", {N("k")}, {N("k")}, {N("k")}, false, false, onOrLeftOn},
      {"inner",
       {},
       {N("k")},
       {},
       true,
       false,
       "MergeError: Can only pass argument \"left_on\" OR \"left_index\" not both."},
      {"inner",
       {},
       {N("k")},
       {N("k")},
       false,
       true,
       "MergeError: Can only pass argument \"right_on\" OR \"right_index\" not both."},
      {"inner",
       {},
       {N("k")},
       {},
       false,
       false,
       "MergeError: Must pass \"right_on\" OR \"right_index\"."},
      {"inner", {N("k")}, {}, {N("k")}, false, false, onOrLeftOn},
      {"inner",
       {N("k")},
       {},
       {},
       true,
       false,
       "MergeError: Can only pass argument \"on\" OR \"left_index\" and \"right_index\", not a "
       "combination of both."},
      {"inner",
       {},
       {},
       {N("k")},
       false,
       false,
       "MergeError: Must pass \"left_on\" OR \"left_index\"."},
      {"inner", {}, {}, {}, false, true, "MergeError: Must pass left_on or left_index=True"},
      {"inner", {}, {}, {}, true, false, "MergeError: Must pass right_on or right_index=True"},
      {"inner",
       {},
       {N("k"), N("a")},
       {N("k")},
       false,
       false,
       "ValueError: len(right_on) must equal len(left_on)"},
      {"cross",
       {N("k")},
       {},
       {},
       false,
       false,
       "MergeError: Can not pass on, right_on, left_on or set right_index=True or "
       "left_index=True"},
  };
  for (const auto& c : cases) {
    ZELKBE_EXPECT_ERROR(Merge(l, r, c.how, c.on, c.lo, c.ro, c.li, c.ri), Invalid, c.text);
  }
  // With no keys given, the shared column names become the keys; k and a against x leave none.
  auto other = T({Col("x", arrow::int64(), "[1]")});
  ZELKBE_EXPECT_ERROR(Merge(l, other, "inner", {}), Invalid,
                      "MergeError: No common columns to perform merge on. Merge options: "
                      "left_on=None, right_on=None, left_index=False, right_index=False");
  // Suffixing renames the left a to a_x, a name this table already has. The merge must refuse this
  // instead of returning two columns of one name.
  auto dup = T({Col("k", arrow::int64(), "[1]"), Col("a", arrow::int64(), "[1]"),
                Col("a_x", arrow::int64(), "[1]")});
  auto ra = T({Col("k", arrow::int64(), "[1]"), Col("a", arrow::int64(), "[1]")});
  // Column a is on both sides and is not a key, so it needs at least one suffix; both are absent
  // here.
  ZELKBE_EXPECT_ERROR(
      Merge(l, ra, "inner", {N("k")}, {}, {}, false, false, std::nullopt, std::nullopt), Invalid,
      "ValueError: columns overlap but no suffix specified");
  ZELKBE_EXPECT_ERROR(Merge(dup, ra, "inner", {N("k")}), Invalid,
                      "MergeError: Passing 'suffixes' which cause duplicate columns {'a_x'} is "
                      "not allowed.");
}

TEST(JoinEntry, CommonColumnsSuffixesAndCross) {
  auto l = T({Col("k", arrow::int64(), "[1, 2]"), Col("v", arrow::int64(), "[10, 20]")});
  auto r = T({Col("k", arrow::int64(), "[2, 1]"), Col("v", arrow::int64(), "[30, 40]"),
              Col("w", arrow::utf8(), R"(["p", "q"])")});
  // The key pairs are (1, 10) and (2, 20) on the left, (2, 30) and (1, 40) on the right. Each k
  // has a partner, but never together with its v.
  ZELK_ASSIGN(common, Merge(l, r, "inner", {}));  // on k and v: no match
  EXPECT_EQ(common->NumRows(), 0);
  // With k as the only key, v overlaps and gets both suffixes, while w is on one side only and
  // keeps its name. Left key 1 meets the second right row, hence 40 before 30.
  ZELK_ASSIGN(out, Merge(l, r, "left", {N("k")}));
  EXPECT_EQ(Names(out->DataColumns()), (std::vector<std::string>{"'k'", "'v_x'", "'v_y'", "'w'"}));
  ExpectColumn(out, "v_y", arrow::int64(), "[40, 30]");
  // A cross join has no keys, so k is an ordinary overlapping column and is suffixed too. Every
  // left row is repeated for all right rows before the next left row starts.
  ZELK_ASSIGN(cross, Merge(l, r, "cross", {}));
  EXPECT_EQ(cross->NumRows(), 4);
  ExpectColumn(cross, "k_x", arrow::int64(), "[1, 1, 2, 2]");
  ExpectColumn(cross, "k_y", arrow::int64(), "[2, 1, 2, 1]");
}

TEST(JoinOnIndex, DefaultIndexShortcutAndNamedLevels) {
  auto l = T({Col("a", arrow::int64(), "[1, 2, 3]")});
  auto r = T({Col("b", arrow::int64(), "[4, 5, 6, 7, 8]")});
  // Two default indexes pair rows by position for an inner join, so no matching is needed. A full
  // outer join does not qualify, even on the same tables.
  ZELK_ASSIGN(yes, internal::isDefaultIndexJoin(l, r, JoinType::INNER));
  EXPECT_TRUE(yes);
  ZELK_ASSIGN(no, internal::isDefaultIndexJoin(l, r, JoinType::FULL_OUTER));
  EXPECT_FALSE(no);
  ZELK_ASSIGN(joined,
              JoinOnIndex(l, r, JoinType::INNER, false, JoinedIndexOrder::LeftLevels, true));
  // Labels 0 to 2 are common to both sides, so the five right rows are cut to the shorter length.
  EXPECT_EQ(joined.right_data[0]->Length(), 3);

  // Only label 2 is on both sides, at the last left row and the first right row. The left join
  // keeps the left order 3, 1, 2, so b is null, null, 4, and right label 9 drops out. The int32
  // labels match the int64 ones, and the result stays int64.
  auto li = TI({Col("a", arrow::int64(), "[1, 2, 3]")}, {Col("x", arrow::int64(), "[3, 1, 2]")});
  auto ri = TI({Col("b", arrow::int64(), "[4, 5]")}, {Col("y", arrow::int32(), "[2, 9]")});
  ZELK_ASSIGN(res,
              JoinOnIndex(li, ri, JoinType::LEFT_OUTER, true, JoinedIndexOrder::LeftLevels, true));
  ASSERT_EQ(res.index.size(), 1u);
  EXPECT_FALSE(res.index[0]->Name()->levels[0].leaf()->is_valid);  // x and y differ
  ZELK_ASSIGN(idx, res.index[0]->ToChunkedArray());
  testing::ExpectArrayEq(idx, C(arrow::int64(), {"[3, 1, 2]"}));
  ZELK_ASSIGN(b, res.right_data[0]->ToChunkedArray());
  testing::ExpectArrayEq(b, C(arrow::int64(), {"[null, null, 4]"}));
  // INNER is refused for this call, although it succeeded above on two default indexes with false
  // as the fourth argument. The join type alone does not decide what JoinOnIndex accepts.
  ZELKBE_EXPECT_ERROR(
      JoinOnIndex(li, ri, JoinType::INNER, true, JoinedIndexOrder::LeftLevels, true),
      NotImplemented, "Unsupported join type: INNER");

  // An index of two levels is matched to the other index by level name; p and q share nothing with
  // x, so there is nothing to join on.
  auto two = ZelkTable::Make({Col("c", arrow::int64(), "[1]")},
                             {Col("p", arrow::int64(), "[1]"), Col("q", arrow::int64(), "[1]")},
                             vondrel::ColumnName::None(), true, -1);
  ZELKBE_EXPECT_ERROR(
      JoinOnIndex(li, two, JoinType::LEFT_OUTER, true, JoinedIndexOrder::LeftLevels, true), Invalid,
      "ValueError: cannot join with no overlapping index names");
}

// merge(left_index=True, right_on=...) and its mirror keep the caller's left
// columns first and pandas' row order.
TEST(JoinOnIndex, IndexAgainstColumnsBothDirections) {
  auto li = TI({Col("a", arrow::int64(), "[10, 20, 30]")}, {Col("i", arrow::int64(), "[3, 1, 2]")});
  auto r = T({Col("k", arrow::int64(), "[1, 3, 7]"), Col("b", arrow::int64(), "[100, 300, 700]")});
  // Left label 3 meets k = 3 and label 1 meets k = 1, in the order of the left rows; label 2 and
  // key 7 have no partner.
  ZELK_ASSIGN(inner, Merge(li, r, "inner", {}, {}, {N("k")}, true, false));
  ExpectColumn(inner, "a", arrow::int64(), "[10, 20]");
  ExpectColumn(inner, "b", arrow::int64(), "[300, 100]");
  // The unmatched left row takes its k from the left index label, 2, so k has no gap and stays
  // int64. Column b has no such source, gets a null and becomes float64.
  ZELK_ASSIGN(left, Merge(li, r, "left", {}, {}, {N("k")}, true, false));
  ExpectColumn(left, "a", arrow::int64(), "[10, 20, 30]");
  ExpectColumn(left, "k", arrow::int64(), "[3, 1, 2]");
  ExpectColumn(left, "b", arrow::float64(), "[300, 100, null]");
  // The mirror: left_on against the right index.
  ZELK_ASSIGN(mirror, Merge(r, li, "left", {}, {N("k")}, {}, false, true));
  EXPECT_EQ(Names(mirror->DataColumns()), (std::vector<std::string>{"'k'", "'b'", "'a'"}));
  ExpectColumn(mirror, "b", arrow::int64(), "[100, 300, 700]");
  ExpectColumn(mirror, "a", arrow::float64(), "[20, 10, null]");
  ZELK_ASSIGN(mirrorInner, Merge(r, li, "inner", {}, {N("k")}, {}, false, true));
  ExpectColumn(mirrorInner, "b", arrow::int64(), "[100, 300]");
  // The index has one level but two right keys are named, so the counts cannot be paired.
  ZELKBE_EXPECT_ERROR(Merge(li, r, "inner", {}, {}, {N("k"), N("b")}, true, false), Invalid,
                      "MergeError: len(right_on) must equal the number of levels in the index "
                      "of \"left\"");
  ZELKBE_EXPECT_ERROR(Merge(li, r, "inner", {}, {}, {N("zz")}, true, false), Invalid,
                      "KeyError: 'zz'");
}

// A mask takes rows out of the join before matching; the default-index
// shortcut is not taken with one.
TEST(JoinEntry, MasksSelectTheRowsThatTakePart) {
  auto l = T({Col("k", arrow::int64(), "[1, 2, 3]"), Col("a", arrow::int64(), "[10, 20, 30]")});
  auto r = T({Col("k", arrow::int64(), "[3, 2, 1]"), Col("b", arrow::int64(), "[7, 8, 9]")});
  // The same mask serves both calls, once for each side. On the left it drops key 2, leaving 1 and
  // 3, which meet the third and the first right row: b is 9, then 7.
  auto mask = Col("m", arrow::boolean(), "[true, false, true]");
  ZELK_ASSIGN(inner, Join(l, r, mask, nullptr, "inner", {N("k")}, {}, {}, "_x", "_y", false, false,
                          JoinOptions{}));
  ExpectColumn(inner, "a", arrow::int64(), "[10, 30]");
  ExpectColumn(inner, "b", arrow::int64(), "[9, 7]");
  // The mask leaves right labels 0 and 2, which match left rows 0 and 2, so a is 10 and 30.
  // Pairing the remaining rows by position would give 10 and 20.
  ZELK_ASSIGN(byIndex, Join(l, r, nullptr, mask, "inner", {}, {}, {}, "_x", "_y", true, true,
                            JoinOptions{}));
  ExpectColumn(byIndex, "a", arrow::int64(), "[10, 30]");
}

}  // namespace
}  // namespace zelkbe
