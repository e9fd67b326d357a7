/*
 * Checks the group-by aggregation planner, and the metadata derived from it, against tables of
 * cases. Each plan is flattened into short strings by DescribeKeys and DescribeTargets, so one
 * case can state the chosen columns, their order and their output names in a line. Error cases
 * compare the full message, which ties the tests to the exact wording. Two smaller tests cover
 * what the tables leave out, such as the shape of a size plan and the key helpers.
 */
#include <gtest/gtest.h>

#include "vondrel/plans/groupby_plan.h"
#include "vondrel/values/tests/test_util.h"

namespace vondrel {
namespace {

using namespace testutil;  // NOLINT
using Names = std::vector<NP>;
using Spec = VectorOrScalarOf<std::string>;
using Specs = std::vector<Spec>;

// One gives a scalar spec and List a list spec, and the difference shows even for a single
// function: One("sum") on 'a' yields the name 'a', List({"sum"}) yields ['a', 'sum'].
Spec One(const std::string& f) { return Spec(f); }
Spec List(std::vector<std::string> fs) { return Spec(std::move(fs)); }

// Writes each key as d or i for a data column or index level, its position, and its output name,
// with spaces between keys. Thus "d0='k'" is data column 0 kept under the name 'k', and a trailing
// "!" marks a key whose asColumn is false.
std::string DescribeKeys(const GroupByAggPlan& p) {
  std::string out;
  for (const auto& k : p.keys)
    out += std::string(out.empty() ? "" : " ") + (k.isDataColumn ? "d" : "i") +
           std::to_string(k.index) + "=" + k.name->ToString() + (k.asColumn ? "" : "!");
  return out;
}

// Writes each target as its column position and its output names, each name ended by a semicolon:
// "1:'sum';'mean';" is one target on column 1 with two outputs. Targets follow plan order, so the
// text also checks the order.
std::string DescribeTargets(const GroupByAggPlan& p) {
  std::string out;
  for (const auto& t : p.targets) {
    out += std::string(out.empty() ? "" : " ") + std::to_string(t.index) + ":";
    for (const auto& n : t.outputNames) out += n->ToString() + ";";
  }
  return out;
}

// The cases fill this struct by position, so a new field must be added to the cases at the same
// place. In an error case, `targets` and `axis` stay empty and are not compared.
struct PlanCase {
  const char* what;
  std::shared_ptr<Metadata> md;
  Names keys;
  Specs funcs;
  Names columns, relabels;
  // Empty means that no selection was made, which differs from a selection of no columns: the
  // first aggregates the non-key columns, the second gives a plan without targets for a scalar
  // spec.
  std::optional<ColumnNameSelection> selection;
  bool asIndex;
  std::string keysText, targets, axis;  // or the error in keysText
  bool error;
};

TEST(GroupByPlanTest, Cases) {
  // Positions matter for reading the cases: k is 0, a is 1 and b is 2, so "1:'a'; 2:'b';" means
  // that both non-key columns are aggregated.
  auto kab = Md({N("k"), N("a"), N("b")});
  auto kIndexed = Md({N("a")}, {N("k")});
  // The same name on a data column and an index level makes the key 'k' ambiguous, which is an
  // error.
  auto both = Md({N("k"), N("a")}, {N("k")});
  // A null name in both places is not ambiguous: the key takes the data column, hence "d0=Null".
  auto nullBoth = std::make_shared<Metadata>(Cols({ColumnName::None(), N("a")}),
                                             Cols({ColumnName::None()}), ColumnName::None(), false);
  // Two-level columns. The prefix 'k' alone is refused as a key, so the cases name the key in full
  // as ('k', 'x'). A list spec adds a third level for the function name, which gives ['k', 'x',
  // 'sum'].
  auto multiKey = Md({M({"k", "x"}), M({"a", "y"})}, {}, M({"l0", "l1"}));
  // The repeated 'a' serves the cases in which a key or a target would pick two columns.
  auto twoA = Md({N("k"), N("a"), N("a")});
  const auto scalarSel = ColumnNameSelection(N("a"));
  // Number labels whose values differ from their positions (7 is at 1), so a mix-up of label and
  // position would show.
  auto n279 = Md({N(I64(2)), N(I64(7)), N(I64(9))});
  auto n13 = Md({N(I64(1)), N(I64(3))});
  // Leaves nothing to aggregate once 'k' is the key: a list spec is then an error, while a scalar
  // spec gives a plan without targets.
  auto kOnly = Md({N("k")});
  // Shows how a one-level index key meets two-level columns. With a list spec the outputs have
  // three levels and 'i' is padded to ['i', '', '']; with size it stays 'i' beside a plain 'size'.
  auto mlIndexed = Md({M({"a", "x"})}, {N("i")}, M({"l0", "l1"}));
  // Some rules run through the cases. Without a selection, the key is left out of the targets; a
  // list selection may name it and sets the order and repeats of the targets. A scalar selection
  // with a list spec drops the column from the output names, leaving 'sum' and 'mean'. The axis
  // text is "Null" for one unnamed column level and "[Null, Null]" for two, so it shows whether a
  // function level was added.
  std::vector<PlanCase> cases = {
      {"all columns scalar spec", kab, {N("k")}, {One("sum")}, {}, {}, std::nullopt, true,
       "d0='k'", "1:'a'; 2:'b';", "Null", false},
      {"list spec not as index", kab, {N("k")}, {List({"sum", "mean"})}, {}, {}, std::nullopt, false,
       "d0=['k', '']", "1:['a', 'sum'];['a', 'mean']; 2:['b', 'sum'];['b', 'mean'];", "[Null, Null]", false},
      {"scalar selection list spec", kab, {N("k")}, {List({"sum", "mean"})}, {}, {}, scalarSel, true,
       "d0='k'", "1:'sum';'mean';", "Null", false},
      {"list selection in its own order", kab, {N("k")}, {One("sum")}, {}, {},
       ColumnNameSelection(Names{N("a"), N("k")}), true, "d0='k'", "1:'a'; 0:'k';", "Null", false},
      {"list selection repeats", kab, {N("k")}, {One("sum")}, {}, {},
       ColumnNameSelection(Names{N("b"), N("b")}), true, "d0='k'", "2:'b'; 2:'b';", "Null", false},
      // Not as index, a key becomes a column only when no output has its
      // label ("!" marks a key that does not).
      {"selected keys", n279, {N(I64(2)), N(I64(7))}, {One("mean")}, {}, {},
       ColumnNameSelection(Names{N(I64(7)), N(I64(2))}), false, "d0=2! d1=7!", "1:7; 0:2;", "Null", false},
      {"key aggregated in a dictionary", n13, {N(I64(1))}, {List({"sum"})}, {N(I64(1))}, {}, std::nullopt,
       false, "d0=[1, '']!", "0:[1, 'sum'];", "[Null, Null]", false},
      {"key as the selected column", n279, {N(I64(7))}, {One("first")}, {}, {},
       ColumnNameSelection(N(I64(7))), false, "d1=7!", "1:7;", "Null", false},
      {"key relabelled onto", kab, {N("k")}, {One("sum")}, {N("a")}, {N("k")}, std::nullopt, false,
       "d0='k'!", "1:'k';", "Null", false},
      {"list of functions puts every key in front", kab, {N("k")}, {List({"sum"})}, {}, {},
       ColumnNameSelection(Names{N("a"), N("k")}), false, "d0=['k', '']",
       "1:['a', 'sum']; 0:['k', 'sum'];", "[Null, Null]", false},
      {"size by an index key among two-level columns", mlIndexed, {N("i")}, {One("size")}, {}, {},
       std::nullopt, false, "i0='i'", "-1:'size';", "Null", false},
      {"index key among two-level columns", mlIndexed, {N("i")}, {List({"sum"})}, {}, {}, std::nullopt,
       false, "i0=['i', '', '']", "0:['a', 'x', 'sum'];", "['l0', 'l1', Null]", false},
      // Shapes pandas refuses.
      {"every column a key", kOnly, {N("k")}, {List({"sum", "mean"})}, {}, {}, std::nullopt, true,
       "ValueError: No objects to concatenate", "", "", true},
      {"every column a key, one function", kOnly, {N("k")}, {One("sum")}, {}, {}, std::nullopt, true,
       "d0='k'", "", "Null", false},
      {"empty selection with functions", kab, {N("k")}, {List({"sum"})}, {}, {}, ColumnNameSelection(Names{}),
       true, "ValueError: No objects to concatenate", "", "", true},
      {"tuple as one selected name", kab, {N("k")}, {One("sum")}, {}, {},
       ColumnNameSelection(T({Str("a"), Str("b")})), true,
       "ValueError: Cannot subset columns with a tuple with more than one element. Use a list instead.",
       "", "", true},
      {"tuple key inserted among three levels", multiKey, {T({Str("k"), Str("x")})}, {List({"sum"})},
       {T({Str("a"), Str("y")})}, {}, std::nullopt, false,
       "ValueError: Item must have length equal to number of levels.", "", "", true},
      {"tuple key aggregated among three levels", multiKey, {T({Str("k"), Str("x")})}, {List({"sum"})},
       {T({Str("k"), Str("x")})}, {}, std::nullopt, false, "d0=['k', 'x', '']!", "0:['k', 'x', 'sum'];",
       "['l0', 'l1', Null]", false},
      {"missing number key", kab, {N(F64(0.25))}, {One("sum")}, {}, {}, std::nullopt, true,
       "KeyError: Column not found: 0.25", "", "", true},
      {"empty selection", kab, {N("k")}, {One("sum")}, {}, {}, ColumnNameSelection(Names{}), true,
       "d0='k'", "", "Null", false},
      {"selection missing", kab, {N("k")}, {One("sum")}, {}, {}, ColumnNameSelection(Names{N("q")}), true,
       "KeyError: Column not found: 'q'", "", "", true},
      {"scalar selection with columns", kab, {N("k")}, {One("sum")}, {N("a")}, {}, scalarSel, true,
       "SpecificationError: nested renamer is not supported", "", "", true},
      {"named aggregation", kab, {N("k")}, {One("sum"), One("mean")}, {N("a"), N("a")}, {N("x"), N("y")},
       std::nullopt, true, "d0='k'", "1:'x'; 1:'y';", "Null", false},
      {"relabel list spec", kab, {N("k")}, {List({"sum", "mean"})}, {N("a")}, {N("x")}, std::nullopt, true,
       "funcs is not a scalar when relabel is used", "", "", true},
      {"relabel one-item list", kab, {N("k")}, {List({"sum"})}, {N("a")}, {N("x")}, std::nullopt, true,
       "d0='k'", "1:'x';", "Null", false},
      {"mixed dictionary", kab, {N("k")}, {List({"sum"}), One("mean")}, {N("a"), N("b")}, {}, std::nullopt, true,
       "d0='k'", "1:['a', 'sum']; 2:['b', 'mean'];", "[Null, Null]", false},
      {"column not selected", kab, {N("k")}, {One("sum")}, {N("b")}, {},
       ColumnNameSelection(Names{N("a")}), true, "given column is not selected", "", "", true},
      {"target missing", kab, {N("k")}, {One("sum")}, {N("q")}, {}, std::nullopt, true, "KeyError: 'q'", "", "", true},
      {"target twice", twoA, {N("k")}, {One("sum")}, {N("a")}, {}, std::nullopt, true,
       "ValueError: multiple columns were selected", "", "", true},
      {"multiple funcs", kab, {N("k")}, {One("sum"), One("max")}, {}, {}, std::nullopt, true,
       "multiple funcs are given when columns is empty", "", "", true},
      {"relabels without columns", kab, {N("k")}, {One("sum")}, {}, {N("x")}, std::nullopt, true,
       "relabels is not empty when columns is empty", "", "", true},
      {"funcs and columns differ", kab, {N("k")}, {One("sum")}, {N("a"), N("b")}, {}, std::nullopt, true,
       "size of funcs is different from that of columns when columns is not empty", "", "", true},
      {"relabels and columns differ", kab, {N("k")}, {One("sum"), One("sum")}, {N("a"), N("b")}, {N("x")},
       std::nullopt, true, "size of columns is different from that of relabels", "", "", true},
      {"key missing", kab, {N("q")}, {One("sum")}, {}, {}, std::nullopt, true,
       "KeyError: Column not found: 'q'", "", "", true},
      {"key in index", kIndexed, {N("k")}, {One("sum")}, {}, {}, std::nullopt, false, "i0='k'", "0:'a';", "Null", false},
      {"key data and index", both, {N("k")}, {One("sum")}, {}, {}, std::nullopt, true,
       "ValueError: multiple columns are found by group key: 'k'", "", "", true},
      {"null key takes data", nullBoth, {ColumnName::None()}, {One("sum")}, {}, {}, std::nullopt, true,
       "d0=Null", "1:'a';", "Null", false},
      {"key twice", twoA, {N("a")}, {One("sum")}, {}, {}, std::nullopt, true,
       "ValueError: multiple columns were selected", "", "", true},
      {"multi-level key prefix not unique", multiKey, {N("k")}, {One("sum")}, {}, {}, std::nullopt, true,
       "ValueError: column label is not unique: 'k'", "", "", true},
      {"size as index", kab, {N("k")}, {One("size")}, {}, {}, std::nullopt, true, "d0='k'", "-1:Null;", "Null", false},
      {"size not as index", kab, {N("k")}, {One("size")}, {}, {}, std::nullopt, false, "d0='k'", "-1:'size';", "Null", false},
      {"size multi-level key", multiKey, {MS({Str("k"), Str("x")})}, {One("size")}, {}, {}, std::nullopt, false,
       "d0=['k', 'x']", "-1:['size', ''];", "[Null, Null]", false},
      {"size as a list is a function", kab, {N("k")}, {List({"size"})}, {}, {}, std::nullopt, true,
       "d0='k'", "1:['a', 'size']; 2:['b', 'size'];", "[Null, Null]", false},
      {"size selection missing", kab, {N("k")}, {One("size")}, {}, {}, ColumnNameSelection(Names{N("q")}), true,
       "KeyError: Column not found: 'q'", "", "", true},
      {"size no keys", kab, {}, {One("size")}, {}, {}, std::nullopt, true, "ValueError: No group keys passed!", "", "", true},
  };
  for (const auto& c : cases) {
    // Adds the case's name to a failure message, since the assertions are shared by the whole
    // table.
    SCOPED_TRACE(c.what);
    // The last two arguments are dropna and sort, given as true and false and checked at the end
    // of the loop. A null pointer stands for no selection.
    auto plan = MakeGroupByAggPlan(c.md, c.keys, c.funcs, c.columns, c.relabels,
                                   c.selection ? &*c.selection : nullptr, c.asIndex, true, false);
    if (c.error) {
      // A fatal check, because error() is read next. It leaves the whole test, so the cases after
      // a failing one do not run.
      ASSERT_FALSE(plan);
      EXPECT_EQ(plan.error().message(), c.keysText);
      continue;
    }
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(DescribeKeys(*plan), c.keysText);
    EXPECT_EQ(DescribeTargets(*plan), c.targets);
    EXPECT_EQ(plan->column_index_names->ToString(), c.axis);
    // An empty selection still counts as one, so selectedIndices must be set for it as well.
    EXPECT_EQ(plan->selectedIndices.has_value(), c.selection.has_value());
    EXPECT_EQ(plan->asIndex, c.asIndex);
    EXPECT_TRUE(plan->dropna);
    EXPECT_FALSE(plan->sort);
  }
}

TEST(GroupByPlanTest, SizePlanShapeAndKeyHelpers) {
  auto kab = Md({N("k"), N("a"), N("b")});
  // Here dropna is false and sort true, the reverse of the table above.
  auto plan = MakeGroupByAggPlan(kab, {N("k")}, {One("size")}, {}, {}, nullptr, false, false, true);
  ASSERT_TRUE(plan);
  // Size counts rows instead of reading columns, so there is one target with index -1 although two
  // columns are no keys.
  ASSERT_EQ(plan->targets.size(), 1u);
  EXPECT_EQ(plan->targets[0].index, -1);
  EXPECT_TRUE(plan->targets[0].funcs.isScalar);
  EXPECT_EQ(plan->targets[0].funcs.values, std::vector<std::string>{"size"});
  // Takes a position in the input table: 0 is the key k, 1 is a.
  EXPECT_TRUE(plan->IsKeyColumn(0));
  EXPECT_FALSE(plan->IsKeyColumn(1));
  EXPECT_TRUE(plan->sort);

  // Keys come back in the order asked for, not in table order: 'a' is first, and k is second with
  // its table position 0. Their names are padded to two levels here, as ['a', ''] shows.
  auto keys = MakeGroupByKeyColumns(kab, {N("a"), N("k")}, false, true);
  ASSERT_TRUE(keys);
  ASSERT_EQ(keys->size(), 2u);
  EXPECT_EQ((*keys)[0].name->ToString(), "['a', '']");
  EXPECT_EQ((*keys)[1].index, 0);
}

// Filled by position like PlanCase. `multiRow` is compared only when metadata is expected.
struct MetaCase {
  const char* what;
  std::shared_ptr<Metadata> md;
  Names keys;
  Specs funcs;
  Names columns;
  bool asIndex, pdVersionUnder2, withSelection;
  std::string expected;  // "" for null
  bool multiRow;
};

TEST(GroupByMetadataTest, Cases) {
  auto kab = Md({N("k"), N("a"), N("b")});
  auto k2 = Md({N("k"), N("j"), N("a")});
  // A null result covers both kinds of refusal, a plan that fails (missing key, missing target,
  // bad arguments) and input for which no metadata is given, such as a selection. Under old pandas
  // the same sum gives null for all columns but a result once 'a' is named. Keys form the index
  // with asIndex, and otherwise come first among the data columns over one unnamed index level.
  std::vector<MetaCase> cases = {
      {"as index", kab, {N("k")}, {One("sum")}, {}, true, false, false, "data=['a', 'b'],index=['k']", false},
      {"not as index", kab, {N("k")}, {One("sum")}, {}, false, false, false, "data=['k', 'a', 'b'],index=[Null]", false},
      {"list spec", kab, {N("k")}, {List({"sum", "mean"})}, {}, false, false, false,
       "data=[['k', ''], ['a', 'sum'], ['a', 'mean'], ['b', 'sum'], ['b', 'mean']],index=[Null]", false},
      {"two keys", k2, {N("k"), N("j")}, {One("sum")}, {}, true, false, false, "data=['a'],index=['k', 'j']", true},
      {"size as index", kab, {N("k")}, {One("size")}, {}, true, false, false, "data=[Null],index=['k']", false},
      {"size not as index", kab, {N("k")}, {One("size")}, {}, false, false, false, "data=['k', 'size'],index=[Null]", false},
      {"old pandas all columns", kab, {N("k")}, {One("sum")}, {}, true, true, false, "", false},
      {"old pandas dictionary", kab, {N("k")}, {One("sum")}, {N("a")}, true, true, false, "data=['a'],index=['k']", false},
      {"missing key", kab, {N("q")}, {One("sum")}, {}, true, false, false, "", false},
      {"missing target", kab, {N("k")}, {One("sum")}, {N("q")}, true, false, false, "", false},
      {"bad arguments", kab, {N("k")}, {One("sum"), One("max")}, {}, true, false, false, "", false},
      {"selection", kab, {N("k")}, {One("sum")}, {}, true, false, true, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Lives in the loop body because the call below may get a pointer to it.
    ColumnNameSelection sel(Names{N("a")});
    auto md = GroupByAggregateMetadata(c.md, c.keys, c.funcs, c.columns, {},
                                       c.withSelection ? &sel : nullptr, c.asIndex, c.pdVersionUnder2);
    // No metadata prints as an empty text, so the empty string can stand for null.
    if (c.expected.empty()) {
      EXPECT_EQ(md, nullptr);
      continue;
    }
    // Fatal, as md is dereferenced below.
    ASSERT_TRUE(md);
    EXPECT_EQ(ToStringColumnNames(md), c.expected);
    // Only the case with two keys as index expects true.
    EXPECT_EQ(md->isMultiLevelRowIndex, c.multiRow);
  }
  // A key already among the outputs is no column of its own.
  auto relabelled = GroupByAggregateMetadata(kab, {N("k")}, {One("sum")}, {N("a")}, {N("k")},
                                             nullptr, false, false);
  // The sum of 'a' already carries the label 'k', so the result has one 'k' and not two.
  EXPECT_EQ(ToStringColumnNames(relabelled), "data=['k'],index=[Null]");
  auto listSpec = GroupByAggregateMetadata(kab, {N("k")}, {List({"sum", "mean"})}, {}, {}, nullptr,
                                           false, false);
  // The function names add a second column level, and neither level has a name.
  EXPECT_EQ(listSpec->column_index_names->ToString(), "[Null, Null]");
}

}  // namespace
}  // namespace vondrel
