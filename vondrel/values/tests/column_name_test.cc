/*
 * Checks column labels and the helpers that write them as text, mostly with tables: a row holds a
 * finished label and what is expected of it, and the loop under the table compares the two within
 * a trace that identifies the row. Since the rows are evaluated while the table is built, calls
 * that must throw stand outside the tables, each in its own EXPECT_THROW. The tests share no state
 * and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <stdexcept>

#include "vondrel/values/column_name.h"
#include "vondrel/values/tests/test_util.h"

namespace vondrel {
namespace {

using namespace testutil;  // NOLINT

TEST(ColumnNameTest, FactoriesAndPrintedForms) {
  // levels counts column levels, not tuple items: ('a', 1) is single with 1 level, ['a', 1] is not
  // single and has 2.
  struct Case {
    const char* what;
    NP name;
    std::string text;
    bool single;
    int levels;
  };
  std::vector<Case> cases = {
      {"Single(scalar)", ColumnName::Single(Str("a")), "'a'", true, 1},
      {"Single(text)", ColumnName::Single(std::string("a")), "'a'", true, 1},
      {"None", ColumnName::None(), "Null", true, 1},
      {"tuple", T({Str("a"), I64(1)}), "('a', 1)", true, 1},
      {"one-item tuple", T({Str("a")}), "('a')", true, 1},
      {"empty tuple", T({}), "()", true, 1},
      {"nested tuple", T({Str("a"), Tup({I32(1), Tup({})})}), "('a', (1, ()))", true, 1},
      {"MultiFromScalars", MS({Str("a"), I64(1)}), "['a', 1]", false, 2},
      {"MultiFromScalars empty", MS({}), "[]", false, 0},
      {"MultiFromStrings", ColumnName::MultiFromStrings({"size", ""}), "['size', '']", false, 2},
      {"MultiFromStrings empty", ColumnName::MultiFromStrings({}), "[]", false, 0},
      {"default 1 flat", ColumnName::MakeDefaultColumnNames(1, false), "Null", true, 1},
      {"default 1 multi", ColumnName::MakeDefaultColumnNames(1, true), "[Null]", false, 1},
      {"default 2", ColumnName::MakeDefaultColumnNames(2, false), "[Null, Null]", false, 2},
      {"default 0", ColumnName::MakeDefaultColumnNames(0, false), "[]", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.name->ToString(), c.text);
    EXPECT_EQ(c.name->single, c.single);
    EXPECT_EQ(c.name->NumLevels(), c.levels);
  }
  EXPECT_THROW(ColumnName::MakeDefaultColumnNames(-1, false), std::length_error);
  // Compares addresses: two calls must give two null scalars. Both temporary labels live until the
  // comparison ends, so one cannot reuse the other's memory.
  EXPECT_NE(ColumnName::None()->levels[0].leaf().get(), ColumnName::None()->levels[0].leaf().get());
  EXPECT_EQ(ToString(std::vector<NP>{N("a"), MS({Str("b"), I64(1)})}), "'a',['b', 1]");
  EXPECT_FALSE(HasMultiLevelColumnName({}));
  EXPECT_FALSE(HasMultiLevelColumnName({N("a"), T({Str("a")})}));
  EXPECT_TRUE(HasMultiLevelColumnName({N("a"), M({"a"})}));
}

TEST(ColumnNameTest, LevelTransformations) {
  struct Case {
    const char* what;
    NP result;
    std::string text;
    bool single;
  };
  const NP ax = M({"a", "x"});
  const NP abc = M({"a", "b", "c"});
  // DropLevels removes levels from the front. One remaining level turns into a single label, even
  // after DropLevels(0), while none remaining stays []. Append keeps a tuple whole as the first
  // level, whereas ToMultiLevel spreads its items over the levels. SliceColumnName takes a start
  // and a count: (abc, 1, 2) gives 'b' and 'c', and its last flag keeps a one-level slice as ['b']
  // and not 'b'.
  std::vector<Case> cases = {
      {"Append to single", N("a")->Append(std::string("x")), "['a', 'x']", false},
      {"Append to multi", ax->Append(Nul()), "['a', 'x', Null]", false},
      {"Append to no levels", MS({})->Append(std::string("x")), "['x']", false},
      {"Append keeps a tuple level", T({Str("a"), I64(1)})->Append(std::string("")),
       "[('a', 1), '']", false},
      {"DropLevels(1)", ax->DropLevels(1), "'x'", true},
      {"DropLevels(2)", ax->DropLevels(2), "[]", false},
      {"DropLevels(0) of one level", M({"a"})->DropLevels(0), "'a'", true},
      {"DropLevels(0) of two", ax->DropLevels(0), "['a', 'x']", false},
      {"ToMultiLevel", T({Str("a"), I64(1)})->ToMultiLevel(), "['a', 1]", false},
      {"ToMultiLevel nested", T({Str("a"), Tup({I64(1)})})->ToMultiLevel(), "['a', (1)]", false},
      {"ToSingleLevel", MS({Str("a"), I64(1)})->ToSingleLevel(), "('a', 1)", true},
      {"ToSingleLevel of none", MS({})->ToSingleLevel(), "()", true},
      {"ToSingleLevel of single", N("a")->ToSingleLevel(), "'a'", true},
      {"Slice 1..2", SliceColumnName(abc, 1, 2, false), "['b', 'c']", false},
      {"Slice one flat", SliceColumnName(abc, 1, 1, false), "'b'", true},
      {"Slice one multi", SliceColumnName(abc, 1, 1, true), "['b']", false},
      {"Slice none multi", SliceColumnName(abc, 3, 0, true), "[]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.result);
    EXPECT_EQ(c.result->ToString(), c.text);
    EXPECT_EQ(c.result->single, c.single);
  }
  // The input stays unchanged.
  EXPECT_EQ(ax->ToString(), "['a', 'x']");

  auto withList = std::make_shared<ColumnName>(std::vector<E>{E(Str("a")), Tup({I64(1)})});
  // A level that is itself a list cannot go into a single label this way: the result is null, with
  // no exception to signal it.
  EXPECT_EQ(withList->ToSingleLevel(), nullptr);
  EXPECT_THROW(N("a")->ToMultiLevel(), std::bad_variant_access);
  // The slice asks only for level 0, the plain 'a', yet the list in level 1 makes the call throw.
  EXPECT_THROW(SliceColumnName(withList, 0, 1, false), std::bad_variant_access);
  EXPECT_THROW(SliceColumnName(abc, 2, 2, false), std::out_of_range);
  // A count of 0 throws when a flat label is asked for, but gives [] in the multi form above.
  EXPECT_THROW(SliceColumnName(abc, 0, 0, false), std::out_of_range);
  EXPECT_THROW(ax->DropLevels(3), std::out_of_range);
  EXPECT_THROW(ax->DropLevels(-1), std::out_of_range);
}

TEST(ColumnNameTest, EndsWithEmptyString) {
  struct Case {
    NP name;
    int from;
    bool expected;
  };
  // from is the index of the first level looked at. Equal to the level count, as for ['a'] from 1,
  // it leaves nothing to contradict and gives true; past the count, as for two levels from 3, it
  // gives false.
  std::vector<Case> cases = {
      {M({"a", ""}), 1, true},
      {M({"a", "x"}), 1, false},
      {M({"a"}), 1, true},
      {M({"a", ""}), 3, false},
      {M({"a", "", ""}), 1, true},
      {M({"", ""}), 0, true},
      {MS({Str("a"), Nul()}), 1, false},  // null is not the empty string
      {MS({Str("a"), Bin("")}), 1, false},
      // Validity is not consulted.
      {MS({Str("a"), std::make_shared<StringScalar>("", false)}), 1, true},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name->ToString() + " from " + std::to_string(cases[i].from));
    EXPECT_EQ(cases[i].name->EndsWithEmptyString(cases[i].from), cases[i].expected);
  }
}

// Labels in error texts read as pandas writes them: Python's repr, and the
// quoted str of "'{key}' is both ...".
TEST(ColumnNameTest, LabelTextsAsPandasWritesThem) {
  struct Case {
    NP name;
    std::string repr, quoted;
  };
  // Floats show the shortest digits that read back the same, in the width of their own kind: the
  // float 0.1f gives 0.1, not the digits of its double value. Exponents start at 1e16 and below
  // 0.0001, so 1e15 is written out. QuotedLabel escapes nothing in a string, so the tab stays raw
  // there while LabelRepr writes \t. The bytes row passes its length because the zero byte would
  // end the literal early.
  std::vector<Case> cases = {
      {N("a"), "'a'", "'a'"},
      {N(I64(2)), "2", "'2'"},
      {N(F64(0.25)), "0.25", "'0.25'"},
      {N(F64(2.0)), "2.0", "'2.0'"},
      {N(F64(3e9)), "3000000000.0", "'3000000000.0'"},
      {N(F64(1e15)), "1000000000000000.0", "'1000000000000000.0'"},
      {N(F64(1e16)), "1e+16", "'1e+16'"},
      {N(F64(123456789012345678.0)), "1.2345678901234568e+17", "'1.2345678901234568e+17'"},
      {N(F64(1e-5)), "1e-05", "'1e-05'"},
      {N(F64(0.0001)), "0.0001", "'0.0001'"},
      {N(F64(5e-324)), "5e-324", "'5e-324'"},
      {N(F64(-0.0)), "-0.0", "'-0.0'"},
      {N(F64(NAN)), "nan", "'nan'"},
      {N(F64(-INFINITY)), "-inf", "'-inf'"},
      {N(F32(0.1f)), "0.1", "'0.1'"},
      {N(U64(18446744073709551615ULL)), "18446744073709551615", "'18446744073709551615'"},
      {N(B(true)), "True", "'True'"},
      {N(Nul()), "None", "'None'"},
      {N("it's"), "\"it's\"", "'it's'"},
      {N("both'\""), "'both\\'\"'", "'both'\"'"},
      {N("tab\t"), "'tab\\t'", "'tab\t'"},
      {N(Bin(std::string("a\0\xff", 3))), "b'a\\x00\\xff'", "'b'a\\x00\\xff''"},
      {T({Str("a"), Str("x")}), "('a', 'x')", "'('a', 'x')'"},
      {T({Str("a")}), "('a',)", "'('a',)'"},
      {T({Str("a"), Tup({Str("b"), I64(2)})}), "('a', ('b', 2))", "'('a', ('b', 2))'"},
      {M({"a", "x"}), "('a', 'x')", "'('a', 'x')'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.repr);
    EXPECT_EQ(LabelRepr(*c.name), c.repr);
    EXPECT_EQ(QuotedLabel(*c.name), c.quoted);
  }
}

// The other texts of a label differ from one another where their callers
// need it: a report's row label prints strings bare and levels as (a, x); a
// stored field name is Python's str, tuples with their strings quoted and the
// null label empty; the plain text of a one-level label (a file's column
// names) falls back to ToString; the first level's string or nothing.
TEST(ColumnNameTest, LabelTextsForEachUse) {
  struct Case {
    NP name;
    std::string printed, field, plain;
    const char* first;  // null: no string first level
  };
  // A null is empty in a field name only when it is the whole label: inside a tuple or a level it
  // is None, so the single level [Null] gives (None,). The null label, '' and the label without
  // levels therefore share the empty field name.
  std::vector<Case> cases = {
      {N("a"), "a", "a", "a", "a"},
      {N(""), "", "", "", ""},
      {N(I64(2)), "2", "2", "2", nullptr},
      {N(Nul()), "None", "", "Null", nullptr},
      {T({Str("a"), I64(1)}), "('a', 1)", "('a', 1)", "('a', 1)", nullptr},
      {T({Str("a")}), "('a')", "('a',)", "('a')", nullptr},
      {T({Str("a"), Nul()}), "('a', Null)", "('a', None)", "('a', Null)", nullptr},
      {T({Str("a"), Tup({Str("b"), I64(2)})}), "('a', ('b', 2))", "('a', ('b', 2))",
       "('a', ('b', 2))", nullptr},
      {M({"a", "x"}), "(a, x)", "('a', 'x')", "['a', 'x']", "a"},
      {MS({I64(1), Str("x")}), "(1, x)", "(1, 'x')", "[1, 'x']", nullptr},
      {MS({Str("a"), Nul()}), "(a, None)", "('a', None)", "['a', Null]", "a"},
      {ColumnName::MakeDefaultColumnNames(1, true), "[Null]", "(None,)", "[Null]", nullptr},
      {MS({}), "()", "", "[]", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name->ToString());
    EXPECT_EQ(PrintedLabel(*c.name), c.printed);
    EXPECT_EQ(FieldNameText(c.name.get()), c.field);
    EXPECT_EQ(PlainLabelText(c.name.get()), c.plain);
    const std::string* first = FirstLevelString(*c.name);
    // Null and empty differ here: the label '' must give a pointer to an empty string, while ('a',
    // 1) gives null because its only level is a tuple, although that starts with a string.
    if (c.first == nullptr) {
      EXPECT_EQ(first, nullptr);
    } else {
      ASSERT_NE(first, nullptr);
      EXPECT_EQ(*first, c.first);
    }
  }
  EXPECT_EQ(FieldNameText(nullptr), "");
  EXPECT_EQ(PlainLabelText(nullptr), "");
}

TEST(ColumnNameTest, VectorOrScalarOfRemembersItsForm) {
  VectorOrScalarOf<std::string> one(std::string("sum"));
  EXPECT_TRUE(one.isScalar);
  EXPECT_EQ(one.values, std::vector<std::string>{"sum"});
  // isScalar records which constructor ran, not the number of values, so a list of one stays a
  // list.
  VectorOrScalarOf<std::string> list(std::vector<std::string>{"sum"});
  EXPECT_FALSE(list.isScalar);
  EXPECT_EQ(list.values, std::vector<std::string>{"sum"});
  VectorOrScalarOf<NP> names(std::vector<NP>{N("a"), N("b")});
  EXPECT_FALSE(names.isScalar);
  EXPECT_EQ(names.values.size(), 2u);
}

}  // namespace
}  // namespace vondrel
