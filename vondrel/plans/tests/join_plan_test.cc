/*
 * Checks how the metadata of two tables is joined: the join type's text, the plan of output
 * columns, the merged names of the column axis and the metadata made from a plan. The larger tests
 * run rows of cases through MakeJoinPlan or JoinMetadata and compare the result as text. Describe
 * builds that text for a plan with KeyTypeName and Loc, so a change to its format touches the
 * expected strings of the plan tests. A failed plan is compared by its exact message, while a
 * failed JoinMetadata shows only as null.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "vondrel/plans/join_plan.h"
#include "vondrel/values/tests/test_util.h"

namespace vondrel {
namespace {

using namespace testutil;  // NOLINT
using KT = JoinPlan::OutputColumn::KeyType;
using Names = std::vector<NP>;

const char* KeyTypeName(KT t) {
  switch (t) {
    case KT::NotKey:
      return "NotKey";
    case KT::FromLeft:
      return "FromLeft";
    case KT::FromRight:
      return "FromRight";
    case KT::MergeLeft:
      return "MergeLeft";
    case KT::MergeRight:
      return "MergeRight";
    case KT::MergeBoth:
      return "MergeBoth";
  }
  return "?";
}

std::string Loc(const ColumnLocation& l) {
  // A negative position means that side has no such column and prints "-". A data flag set along
  // with it prints "BAD", which no expected string contains, so a half-filled location fails the
  // test.
  if (l.pos < 0) return l.isDataColumn ? "BAD" : "-";
  return (l.isDataColumn ? "d" : "i") + std::to_string(l.pos);
}

// name:keyType:leftLoc:rightLoc:keyPos, joined by " ".
std::string Describe(const std::vector<JoinPlan::OutputColumn>& cols) {
  // A key read from left index level 0 and right data column 0 gives "'k':MergeLeft:i0:d0:0"; a
  // column that is no key ends in -1. An empty list gives "", which is how a row says that a list
  // must be empty.
  std::string out;
  for (const auto& c : cols) {
    if (!out.empty()) out += " ";
    out += c.name->ToString() + ":" + KeyTypeName(c.keyType) + ":" + Loc(c.leftLoc) + ":" +
           Loc(c.rightLoc) + ":" + std::to_string(c.keyPos);
  }
  return out;
}

// Names are matched by exact case, so "Inner" is refused like "cross" and the empty string.
TEST(JoinPlanTest, ParseHow) {
  EXPECT_EQ(*parseHow("inner"), JoinType::Inner);
  EXPECT_EQ(*parseHow("left"), JoinType::Left);
  EXPECT_EQ(*parseHow("right"), JoinType::Right);
  EXPECT_EQ(*parseHow("outer"), JoinType::Outer);
  for (const char* bad : {"Inner", "cross", ""})
    EXPECT_EQ(parseHow(bad).error().message(), std::string("Unknown join type: ") + bad);
}

// A key with the same name on both sides is output once, and the join type picks where its value
// comes from. A right join can have rows without a left match, so it takes the right value; in an
// outer join either side can be missing, hence MergeBoth.
TEST(JoinPlanTest, KeyKindsPerJoinType) {
  auto left = Md({N("k"), N("a")});
  auto right = Md({N("b"), N("k")});
  const std::pair<JoinType, const char*> expected[] = {
      {JoinType::Inner, "MergeLeft"},
      {JoinType::Left, "MergeLeft"},
      {JoinType::Right, "MergeRight"},
      {JoinType::Outer, "MergeBoth"},
  };
  for (const auto& [how, kind] : expected) {
    auto plan = MakeJoinPlan(left, right, how, {N("k")}, {N("k")}, "_x", "_y", false);
    ASSERT_TRUE(plan) << plan.error().message();
    // Left columns come first, then the right ones without the key, which is already there. The
    // key sits at 0 on the left and 1 on the right, so swapped locations would show as d1:d0.
    EXPECT_EQ(Describe(plan->dataColumns),
              std::string("'k':") + kind + ":d0:d1:0 'a':NotKey:d1:-:-1 'b':NotKey:-:d0:-1");
    EXPECT_TRUE(plan->indexColumns.empty());
    EXPECT_TRUE(plan->keyColumns.empty());
  }
}

// Rows fill the fields by position, so a field added in the middle shifts the values after it.
struct PlanCase {
  const char* what;
  std::shared_ptr<Metadata> left, right;
  Names leftKeys, rightKeys;
  // An overlap is an error when both suffixes are absent or both are empty; one real suffix is
  // enough. An empty suffix still turns the number 1 into the string '1'.
  std::optional<std::string> ls, rs;
  // True lets suffixing create equal names: left 'v' and 'v_x' with right 'v' give 'v_x' twice.
  // False makes the same input a MergeError.
  bool skipDuplicateCheck;
  std::string data, index, keys;  // or the error text in `data`
  bool error;
};

TEST(JoinPlanTest, PlanCases) {
  const std::optional<std::string> none;
  // As a left key, index level 'k' shows the three places a merged key can go. Paired with an
  // index level 'k' it stays an index column, with a data column 'k' it becomes the first data
  // column, and with an index level 'j' it is kept only in keyColumns.
  auto idxK = Md({N("a")}, {N("k")});
  auto rightIdxK = Md({N("b")}, {N("k")});
  auto rightDataK = Md({N("k"), N("b")});
  auto rightIdxJ = Md({N("b")}, {N("j")});
  const NP ax = M({"l0", "l1"});
  // Key 'k' finds this first column because the level it leaves out is an empty string.
  auto mlK = Md({M({"k", ""}), M({"a", "x"})}, {}, ax);
  auto mlKb = Md({M({"k", ""}), M({"b", "y"})}, {}, ax);
  // One column starts with 'k', yet the short key is refused because the second level is 'y'. The
  // message is the same "not unique" one as for two matches.
  auto mlKy = Md({M({"k", "y"})}, {}, ax);
  auto mlKAndKy = Md({M({"k", ""}), M({"k", "y"})}, {}, ax);
  // An index level has one name, so among two-level columns it is filled up with an empty string:
  // 'v' becomes ['v', '']. A right key column ('v', '') then merges with it into one column.
  auto mlIndexV = Md({M({"a", "x"})}, {N("v")}, ax);
  auto mlV = Md({M({"v", ""})}, {}, ax);
  auto ml3 = Md({M({"k", "x", "z"})}, {}, M({"l0", "l1", "l2"}));
  // Two data keys with different names are both output: 'a' as FromLeft and 'b' as FromRight, each
  // with the locations d1:d0 and key position 0. Error rows fix the quoting too: a missing number
  // gives KeyError: 2, an ambiguous one is quoted as '0.25'.
  std::vector<PlanCase> cases = {
      {"left a right b",
       Md({N("x"), N("a")}),
       Md({N("b"), N("y")}),
       {N("a")},
       {N("b")},
       "_x",
       "_y",
       false,
       "'x':NotKey:d0:-:-1 'a':FromLeft:d1:d0:0 'b':FromRight:d1:d0:0 'y':NotKey:-:d1:-1",
       "",
       "",
       false},
      {"left data key, right index key",
       Md({N("a")}),
       rightIdxJ,
       {N("a")},
       {N("j")},
       "_x",
       "_y",
       false,
       "'a':MergeLeft:d0:i0:0 'b':NotKey:-:d0:-1",
       "",
       "",
       false},
      {"overlap suffixed",
       Md({N("v")}),
       Md({N("v")}),
       {},
       {},
       "_x",
       "_y",
       false,
       "'v_x':NotKey:d0:-:-1 'v_y':NotKey:-:d0:-1",
       "",
       "",
       false},
      {"index with index",
       idxK,
       rightIdxK,
       {N("k")},
       {N("k")},
       "_x",
       "_y",
       false,
       "'a':NotKey:d0:-:-1 'b':NotKey:-:d0:-1",
       "'k':MergeLeft:i0:i0:0",
       "",
       false},
      {"index with data",
       idxK,
       rightDataK,
       {N("k")},
       {N("k")},
       "_x",
       "_y",
       false,
       "'k':MergeLeft:i0:d0:0 'a':NotKey:d0:-:-1 'b':NotKey:-:d1:-1",
       "",
       "",
       false},
      {"index with other name",
       idxK,
       rightIdxJ,
       {N("k")},
       {N("j")},
       "_x",
       "_y",
       false,
       "'a':NotKey:d0:-:-1 'b':NotKey:-:d0:-1",
       "",
       "'k':MergeLeft:i0:i0:0",
       false},
      {"index not a key",
       idxK,
       Md({N("b")}),
       {},
       {},
       "_x",
       "_y",
       false,
       "'a':NotKey:d0:-:-1 'b':NotKey:-:d0:-1",
       "",
       "",
       false},
      {"no suffix",
       Md({N("v")}),
       Md({N("v")}),
       {},
       {},
       none,
       none,
       false,
       "ValueError: columns overlap but no suffix specified",
       "",
       "",
       true},
      {"empty suffixes",
       Md({N("v")}),
       Md({N("v")}),
       {},
       {},
       "",
       "",
       false,
       "ValueError: columns overlap but no suffix specified",
       "",
       "",
       true},
      {"empty left suffix",
       Md({N(I64(1))}),
       Md({N(I64(1))}),
       {},
       {},
       "",
       "_y",
       false,
       "'1':NotKey:d0:-:-1 '1_y':NotKey:-:d0:-1",
       "",
       "",
       false},
      {"left suffix absent",
       Md({N("v")}),
       Md({N("v")}),
       {},
       {},
       none,
       "_y",
       false,
       "'v':NotKey:d0:-:-1 'v_y':NotKey:-:d0:-1",
       "",
       "",
       false},
      {"duplicate",
       Md({N("v"), N("v_x")}),
       Md({N("v")}),
       {},
       {},
       "_x",
       "_y",
       false,
       "MergeError: Passing 'suffixes' which cause duplicate columns {'v_x'} is not allowed.",
       "",
       "",
       true},
      {"duplicate allowed",
       Md({N("v"), N("v_x")}),
       Md({N("v")}),
       {},
       {},
       "_x",
       "_y",
       true,
       "'v_x':NotKey:d0:-:-1 'v_x':NotKey:d1:-:-1 'v_y':NotKey:-:d0:-1",
       "",
       "",
       false},
      {"multi-level overlap",
       Md({M({"a", "x"}), M({"a", "y"})}, {}, M({"l0", "l1"})),
       Md({M({"a", "x"})}, {}, M({"l0", "l1"})),
       {},
       {},
       "_x",
       "_y",
       false,
       "['a_x', 'x']:NotKey:d0:-:-1 ['a_x', 'y']:NotKey:d1:-:-1 ['a_y', 'x']:NotKey:-:d0:-1",
       "",
       "",
       false},
      // Labels that do not overlap keep their names, tuples and NaN included.
      {"tuples apart",
       Md({T({Str("a"), I64(1)})}),
       Md({T({Str("a"), I64(2)})}),
       {},
       {},
       "_x",
       "_y",
       false,
       "('a', 1):NotKey:d0:-:-1 ('a', 2):NotKey:-:d0:-1",
       "",
       "",
       false},
      {"tuples overlap",
       Md({T({Str("a"), I64(1)})}),
       Md({T({Str("a"), I64(1)})}),
       {},
       {},
       "_x",
       "_y",
       false,
       "'('a', 1)_x':NotKey:d0:-:-1 '('a', 1)_y':NotKey:-:d0:-1",
       "",
       "",
       false},
      {"nan apart",
       Md({N(F64(NAN))}),
       Md({N(F64(1.5))}),
       {},
       {},
       "_x",
       "_y",
       false,
       "nan:NotKey:d0:-:-1 1.500000:NotKey:-:d0:-1",
       "",
       "",
       false},
      {"names without levels",
       Md({MS({})}),
       Md({MS({})}),
       {},
       {},
       "_x",
       "_y",
       false,
       "[]:NotKey:d0:-:-1 []:NotKey:-:d0:-1",
       "",
       "",
       false},
      {"key not unique",
       Md({N("a"), N("a")}),
       Md({N("a")}),
       {N("a")},
       {N("a")},
       "_x",
       "_y",
       false,
       "key is not unique: 'a'",
       "",
       "",
       true},
      // Under multi-level columns a key names one column whose other levels
      // are empty strings; anything else is refused.
      {"first level of two columns",
       mlKAndKy,
       mlK,
       {N("k")},
       {N("k")},
       "_x",
       "_y",
       false,
       "ValueError: The column label 'k' is not unique.\nFor a multi-index, the label must be a "
       "tuple "
       "with elements corresponding to each level.",
       "",
       "",
       true},
      {"first level of a right column with more levels",
       mlK,
       mlKy,
       {N("k")},
       {N("k")},
       "_x",
       "_y",
       false,
       "ValueError: The column label 'k' is not unique.\nFor a multi-index, the label must be a "
       "tuple with elements corresponding to each level.",
       "",
       "",
       true},
      {"first level, empty rest",
       mlK,
       mlKb,
       {N("k")},
       {N("k")},
       "_x",
       "_y",
       false,
       "['k', '']:MergeLeft:d0:d0:0 ['a', 'x']:NotKey:d1:-:-1 ['b', 'y']:NotKey:-:d1:-1",
       "",
       "",
       false},
      {"tuple naming two of three levels",
       ml3,
       ml3,
       {T({Str("k"), Str("x")})},
       {T({Str("k"), Str("x")})},
       "_x",
       "_y",
       false,
       "ValueError: The column label '('k', 'x')' is not unique.\nFor a multi-index, "
       "the label must be a tuple with elements corresponding to each level.",
       "",
       "",
       true},
      // A left index level paired with a right data column of another name
      // stays as a column, unless both names are distinct strings.
      {"index with a right data column of another name",
       Md({N(I64(1))}, {N("v")}),
       Md({N(I64(2))}),
       {N("v")},
       {N(I64(2))},
       "_x",
       "_y",
       false,
       "'v':MergeLeft:i0:d0:0 1:NotKey:d0:-:-1 2:FromRight:i0:d0:0",
       "",
       "",
       false},
      {"index with a right string column",
       Md({N(I64(1))}, {N("v")}),
       Md({N("w")}),
       {N("v")},
       {N("w")},
       "_x",
       "_y",
       false,
       "1:NotKey:d0:-:-1 'w':FromRight:i0:d0:0",
       "",
       "'v':MergeLeft:i0:d0:0",
       false},
      {"index kept among two-level columns",
       mlIndexV,
       mlKb,
       {N("v")},
       {T({Str("b"), Str("y")})},
       "_x",
       "_y",
       false,
       "['v', '']:MergeLeft:i0:d1:0 ['a', 'x']:NotKey:d0:-:-1 ['k', '']:NotKey:-:d0:-1 "
       "['b', 'y']:FromRight:i0:d1:0",
       "",
       "",
       false},
      {"same-name index among two-level columns",
       mlIndexV,
       mlV,
       {N("v")},
       {N("v")},
       "_x",
       "_y",
       false,
       "['v', '']:MergeLeft:i0:d0:0 ['a', 'x']:NotKey:d0:-:-1",
       "",
       "",
       false},
      {"key not found",
       Md({N("a")}),
       Md({N("a")}),
       {N("k")},
       {N("a")},
       "_x",
       "_y",
       false,
       "KeyError: 'k'",
       "",
       "",
       true},
      {"right key not found",
       Md({N("a")}),
       Md({N("a")}),
       {N("a")},
       {N("k")},
       "_x",
       "_y",
       false,
       "KeyError: 'k'",
       "",
       "",
       true},
      {"ambiguous",
       Md({N("k")}, {N("k")}),
       Md({N("k")}),
       {N("k")},
       {N("k")},
       "_x",
       "_y",
       false,
       "ValueError: 'k' is both an index level and a column label, which is ambiguous.",
       "",
       "",
       true},
      {"ambiguous number",
       Md({N(F64(0.25))}, {N(F64(0.25))}),
       Md({N("k")}),
       {N(F64(0.25))},
       {N("k")},
       "_x",
       "_y",
       false,
       "ValueError: '0.25' is both an index level and a column label, which is ambiguous.",
       "",
       "",
       true},
      {"number not found",
       Md({N("a")}),
       Md({N("a")}),
       {N(I64(2))},
       {N("a")},
       "_x",
       "_y",
       false,
       "KeyError: 2",
       "",
       "",
       true},
      {"duplicate two-level name",
       Md({M({"a", "x"}), M({"a_x", "x"})}, {}, M({"l0", "l1"})),
       Md({M({"a", "x"})}, {}, M({"l0", "l1"})),
       {},
       {},
       "_x",
       "_y",
       false,
       "MergeError: Passing 'suffixes' which cause duplicate columns {('a_x', 'x')} is not "
       "allowed.",
       "",
       "",
       true},
      {"axis levels differ",
       Md({N("a")}, {}, M({"l0", "l1"})),
       Md({N("b")}),
       {},
       {},
       "_x",
       "_y",
       false,
       "MergeError: Not allowed to merge between different levels",
       "",
       "",
       true},
      {"key lists differ",
       Md({N("a")}),
       Md({N("a")}),
       {N("a")},
       {},
       "_x",
       "_y",
       false,
       "ValueError: len(right_on) must equal len(left_on)",
       "",
       "",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // With an inner join in each row, a merged key shows as MergeLeft; KeyKindsPerJoinType covers
    // the other kinds.
    auto plan = MakeJoinPlan(c.left, c.right, JoinType::Inner, c.leftKeys, c.rightKeys, c.ls, c.rs,
                             c.skipDuplicateCheck);
    if (c.error) {
      // ASSERT leaves the whole test on failure, so later rows do not run. It is needed here
      // because the next line reads the error, which exists only when there is no plan.
      ASSERT_FALSE(plan);
      EXPECT_EQ(plan.error().message(), c.data);
      continue;
    }
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(Describe(plan->dataColumns), c.data);
    EXPECT_EQ(Describe(plan->indexColumns), c.index);
    EXPECT_EQ(Describe(plan->keyColumns), c.keys);
  }
}

// The same label on both sides and no keys make the names overlap, which forces a suffix and so
// shows how each kind of label turns into text.
TEST(JoinPlanTest, SuffixTextOfFloatLabels) {
  struct Case {
    SP label;
    std::string expected;
  };
  // Whole floats within the 32-bit integer range keep one decimal, so -2147483648.0 is written out
  // in full. Just above the range, 2147483648.0 gives "2.14748e+09" with six significant digits.
  // Negative zero keeps its sign.
  std::vector<Case> cases = {
      {F64(2.0), "2.0_x"},
      {F64(0.25), "0.25_x"},
      {F64(3e9), "3e+09_x"},
      {F64(NAN), "nan_x"},
      {F64(-0.0), "-0.0_x"},
      {I64(7), "7_x"},
      {F32(2.0f), "2.0_x"},
      {F64(-2147483648.0), "-2147483648.0_x"},
      {F64(2147483648.0), "2.14748e+09_x"},
      {F64(INFINITY), "inf_x"},
      {F64(1e300), "1e+300_x"},
      {B(true), "1_x"},
      {Nul(), "Null_x"},
      {Str("s"), "s_x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    auto left = Md({N(c.label)});
    auto right = Md({N(c.label)});
    auto plan = MakeJoinPlan(left, right, JoinType::Outer, {}, {}, "_x", "_y", false);
    ASSERT_TRUE(plan) << plan.error().message();
    // A suffixed label is a string whatever its type was, hence the quotes: the integer 7 becomes
    // '7_x'.
    EXPECT_EQ(plan->dataColumns[0].name->ToString(), "'" + c.expected + "'");
  }
}

// Axis names are merged level by level: equal names stay, different ones become Null, and a
// different number of levels is an error.
TEST(JoinPlanTest, ColumnIndexNames) {
  auto merged = JoinColumnIndexNames(M({"a", "b"}), M({"a", "c"}));
  ASSERT_TRUE(merged);
  EXPECT_EQ((*merged)->ToString(), "['a', Null]");
  auto flat = JoinColumnIndexNames(N("a"), N("a"));
  EXPECT_EQ((*flat)->ToString(), "'a'");
  EXPECT_TRUE((*flat)->single);
  EXPECT_EQ((*JoinColumnIndexNames(N("a"), N(I64(1))))->ToString(), "Null");
  // Two names without levels succeed but hold a null pointer, so this result must be told apart
  // from an error.
  EXPECT_EQ(*JoinColumnIndexNames(MS({}), MS({})), nullptr);
  EXPECT_EQ(JoinColumnIndexNames(M({"a"}), M({"a", "b"})).error().message(),
            "MergeError: Not allowed to merge between different levels");
}

// The join type is text here, so an unsupported one such as "cross" reaches JoinMetadata and must
// give null.
struct MetaCase {
  const char* what;
  std::shared_ptr<Metadata> left, right;
  std::string how;
  // Keys come as `on` for both sides or as the pair leftOn and rightOn; `on` together with leftOn
  // gives null.
  Names on, leftOn, rightOn;
  bool leftIndex, rightIndex;
  std::string expected;  // "" for null metadata
};

TEST(JoinMetadataTest, Cases) {
  // Both tables have 'v', so the successful joins of them show 'v_x' and 'v_y'. Without an index
  // key the result has one index level named Null.
  auto lr = Md({N("a"), N("v")});
  auto rr = Md({N("b"), N("v")});
  auto idxK = Md({N("a")}, {N("k")});
  auto idxKJ = Md({N("a")}, {N("k"), N("j")});
  auto rIdxKJ = Md({N("b")}, {N("k"), N("j")});
  // Key 'a' names only the first level of ('a', 'x'), whose second level is not empty, so it is
  // refused.
  auto two = Md({M({"a", "x"}), M({"b", "y"})}, {}, M({"l0", "l1"}));
  // JoinMetadata accepts equal names made by suffixing, as MakeJoinPlan does with
  // skipDuplicateCheck: 'v' and 'v_x' joined with 'v' expect 'v_x' twice.
  std::vector<MetaCase> cases = {
      {"on and leftOn", lr, rr, "inner", {N("v")}, {N("a")}, {}, false, false, ""},
      {"left on data keys",
       lr,
       rr,
       "left",
       {},
       {N("a")},
       {N("b")},
       false,
       false,
       "data=['a', 'v_x', 'b', 'v_y'],index=[Null]"},
      {"index level key",
       idxK,
       Md({N("b")}, {N("k")}),
       "inner",
       {N("k")},
       {},
       {},
       false,
       false,
       "data=['a', 'b'],index=['k']"},
      {"two index keys",
       idxKJ,
       rIdxKJ,
       "inner",
       {N("k"), N("j")},
       {},
       {},
       false,
       false,
       "data=['a', 'b'],index=['k', 'j']"},
      {"leftIndex", lr, rr, "inner", {}, {}, {}, true, false, ""},
      {"rightIndex", lr, rr, "inner", {}, {}, {}, false, true, ""},
      {"no keys",
       lr,
       rr,
       "inner",
       {},
       {},
       {},
       false,
       false,
       "data=['a', 'v_x', 'b', 'v_y'],index=[Null]"},
      {"cross", lr, rr, "cross", {}, {}, {}, false, false, ""},
      {"first level only", two, two, "inner", {N("a")}, {}, {}, false, false, ""},
      {"ambiguous key",
       Md({N("k")}, {N("k")}),
       Md({N("k")}),
       "inner",
       {N("k")},
       {},
       {},
       false,
       false,
       ""},
      {"left key missing", lr, rr, "inner", {}, {N("q")}, {N("b")}, false, false, ""},
      {"right key missing", lr, rr, "inner", {}, {N("a")}, {N("q")}, false, false, ""},
      {"lengths differ", lr, rr, "inner", {}, {N("a")}, {N("b"), N("v")}, false, false, ""},
      {"duplicates allowed",
       Md({N("v"), N("v_x")}),
       Md({N("v")}),
       "inner",
       {},
       {},
       {},
       false,
       false,
       "data=['v_x', 'v_x', 'v_y'],index=[Null]"},
      {"no suffixes", lr, rr, "inner", {}, {}, {}, false, false, "SUFFIXLESS"},
      {"axis levels differ", two, lr, "inner", {}, {}, {}, false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A marker, not an expected text: the row runs without suffixes, so the overlap of 'v' must
    // give null.
    const bool suffixless = c.expected == "SUFFIXLESS";
    // The optional is spelled out because nullopt and a string literal have no common type for the
    // conditional operator.
    std::optional<std::string> ls = suffixless ? std::nullopt : std::optional<std::string>("_x");
    std::optional<std::string> rs = suffixless ? std::nullopt : std::optional<std::string>("_y");
    auto md = JoinMetadata(c.left, c.right, c.how, c.on, c.leftOn, c.rightOn, c.leftIndex,
                           c.rightIndex, ls, rs);
    if (c.expected.empty() || suffixless) {
      // The streamed text is evaluated only on failure, when md is not null.
      EXPECT_EQ(md, nullptr) << ToStringColumnNames(md);
      continue;
    }
    ASSERT_TRUE(md);
    EXPECT_EQ(ToStringColumnNames(md), c.expected);
    // The row with two index keys is the one where this flag must be true; a single level, named
    // or Null, leaves it false.
    EXPECT_EQ(md->isMultiLevelRowIndex, md->indexColumns.size() > 1);
    EXPECT_FALSE(md->additional_column_metadata_vector);
  }
  // Called directly, the parameter check accepts an index flag for a cross join, and it does not
  // object to the absent suffixes although 'v' overlaps.
  EXPECT_TRUE(internal::CheckJoinParams(lr, rr, "cross", {}, {}, {}, true, false, std::nullopt,
                                        std::nullopt));
  EXPECT_FALSE(internal::CheckJoinParams(lr, rr, "inner", {}, {}, {}, false, true, std::nullopt,
                                         std::nullopt));
  // Present: exactly one data column, or exactly one index level.
  auto twoData = Md({N("k"), N("k")}, {N("k")});
  // Two data columns 'k' miss the first condition, but the single index level 'k' meets the
  // second. With two of each, as below, neither holds.
  EXPECT_TRUE(internal::CheckJoinParams(twoData, twoData, "inner", {N("k")}, {}, {}, false, false,
                                        std::nullopt, std::nullopt));
  auto twoEach = Md({N("k"), N("k")}, {N("k"), N("k")});
  EXPECT_FALSE(internal::CheckJoinParams(twoEach, twoEach, "inner", {N("k")}, {}, {}, false, false,
                                         std::nullopt, std::nullopt));
}

// Key columns do not reach the metadata: 'k' is missing from the expected text. As the plan has no
// index columns, the result gets one index level named Null.
TEST(JoinMetadataTest, PlanToMetadata) {
  JoinPlan plan;
  plan.dataColumns.push_back({N("a"), KT::NotKey, {0, true}, {}, -1});
  plan.keyColumns.push_back({N("k"), KT::MergeLeft, {0, false}, {0, false}, 0});
  plan.column_index_names = N("axis");
  auto md = MakeMetadataFromPlan(plan);
  EXPECT_EQ(
      md->ToString(),
      "Metadata(dataColumns=[ColumnMetadata(name='a')],indexColumns=[ColumnMetadata(name=Null)],"
      "column_index_names='axis',isMultiLevelColumnIndex=0,isMultiLevelRowIndex=0)");
  // Compares pointers, not text: the metadata must share the plan's name object instead of copying
  // it.
  EXPECT_EQ(md->dataColumns[0]->name.get(), plan.dataColumns[0].name.get());
}

}  // namespace
}  // namespace vondrel
