/*
 * Checks label lookup, joining, padding, scalar arrays and the column-index table on small tables
 * built in memory. Expected errors are compared by status code and message text, so rewording a
 * message in the code under test breaks these cases. Several checks compare raw pointers, which
 * pins down that the very object passed in or held by the table comes back and not an equal one.
 * The type argument of the array cases mostly differs from the expected type, to show that it
 * counts only for an empty list.
 */
#include <gtest/gtest.h>

#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/backends/zelk/test_util.h"
#include "vondrel/backends/zelk/table/label_lookup.h"

namespace zelkbe {
namespace {

using namespace zelkbe::testing;  // NOLINT
using vondrel::ColumnName;

std::shared_ptr<ZelkTable> TableOf(const ColumnVector& columns) { return ZelkTable::Make(columns); }

TEST(LabelLookupTest, ResolveColumnAndItsName) {
  // The label "a" stands at positions 0 and 2, which gives the ambiguous case, while "b" is unique
  // at position 1.
  auto table = TableOf({Col("a", arrow::int64(), "[1]"), Col("b", arrow::int64(), "[2]"),
                        Col("a", arrow::int64(), "[3]")});
  ZELK_ASSIGN(b, ResolveColumn(table, N("b")));
  EXPECT_EQ(b.get(), table->DataColumn(1).get());
  ZELKBE_EXPECT_ERROR(ResolveColumn(table, N("a")), Invalid,
                      "ValueError: multiple columns were selected");
  ZELKBE_EXPECT_ERROR(ResolveColumn(table, N("z")), Invalid,
                      "KeyError: table has no such column 'z'");
  ZELK_ASSIGN(name, ResolveColumnName(table, N("b")));
  EXPECT_EQ(name, "b");
  // ResolveColumnName leaves the label out of this message, while ResolveColumn above appends it.
  ZELKBE_EXPECT_ERROR(ResolveColumnName(table, N("z")), Invalid,
                      "KeyError: table has no such column");
  ZELKBE_EXPECT_ERROR(ResolveColumnName(table, N("a")), Invalid,
                      "ValueError: multiple columns were selected");

  // A tuple label widened against two-level names: the matched column's
  // first level is the answer.
  auto multi = TableOf(
      {Col(M({"a", "x"}), arrow::int64(), "[1]"), Col(M({"b", "y"}), arrow::int64(), "[2]")});
  ZELK_ASSIGN(first_level, ResolveColumnName(multi, Tuple({"b", "y"})));
  EXPECT_EQ(first_level, "b");
  // A one-level label selects the two-level ['a', 'x'] by prefix. It works because just one column
  // starts with "a"; a second would make the lookup ambiguous.
  ZELK_ASSIGN(prefix, ResolveColumn(multi, N("a")));
  EXPECT_EQ(prefix.get(), multi->DataColumn(0).get());

  // A label that is not a string is refused, not misread.
  auto numbered = TableOf(
      {Col(ColumnName::Single(std::make_shared<vondrel::I64Scalar>(0)), arrow::int64(), "[1]")});
  ZELKBE_EXPECT_ERROR(
      ResolveColumnName(numbered, ColumnName::Single(std::make_shared<vondrel::I64Scalar>(0))),
      Invalid, "TypeError: column name is not a string: 0");
}

TEST(LabelLookupTest, JoinColumnNames) {
  EXPECT_EQ(JoinColumnNames({}, ", "), "");
  EXPECT_EQ(JoinColumnNames({N("a")}, ", "), "'a'");
  EXPECT_EQ(JoinColumnNames({N("a"), M({"b", "c"})}, "|"), "'a'|['b', 'c']");
}

TEST(LabelLookupTest, AlignColumnName) {
  auto empty = std::make_shared<vondrel::StringScalar>("");
  auto three = ColumnVector{Col(M({"a", "b", "c"}), arrow::int64(), "[1]")};
  ZELK_ASSIGN(padded, AlignColumnName(three, N("z"), empty));
  EXPECT_TRUE(padded->Equals(*M({"z", "", ""}), -1));
  // The flag needs its own check, because Equals does not tell a single name from a one-level
  // multi-level one, as the `wrapped` case below shows.
  EXPECT_FALSE(padded->single);
  auto one_level = ColumnVector{Col(M({"a"}), arrow::int64(), "[1]")};
  ZELK_ASSIGN(wrapped, AlignColumnName(one_level, N("z"), empty));
  EXPECT_FALSE(wrapped->single);
  EXPECT_EQ(wrapped->NumLevels(), 1);
  EXPECT_TRUE(wrapped->Equals(*N("z"), -1));
  auto single = ColumnVector{Col("a", arrow::int64(), "[1]")};
  auto z = N("z");
  // Nothing has to be padded or rewrapped here, so the same pointer must come back.
  EXPECT_EQ(AlignColumnName(single, z, empty)->get(), z.get());
  EXPECT_EQ(AlignColumnName({}, z, empty)->get(), z.get());
  auto two = ColumnVector{Col(M({"a", "b"}), arrow::int64(), "[1]")};
  auto longer = M({"p", "q", "r"});
  // Three levels against two: the name is neither shortened nor refused.
  EXPECT_EQ(AlignColumnName(two, longer, empty)->get(), longer.get());
  ZELKBE_EXPECT_ERROR(AlignColumnName(single, M({"p", "q"}), empty), NotImplemented,
                      "Existing column name is single-level, but given name is multi-level: "
                      "['p', 'q']");
}

TEST(ScalarArrayTest, MakeArrayFromScalarVector) {
  ZELK_ASSIGN(none, MakeArrayFromScalarVector({}, arrow::int64()));
  EXPECT_EQ(none->length(), 0);
  EXPECT_TRUE(none->type()->Equals(arrow::int64()));
  // An int64 and a double meet in float64, so 1 becomes 1.0, and utf8 plays no part.
  ZELK_ASSIGN(mixed, MakeArrayFromScalarVector(
                         {arrow::MakeScalar(int64_t{1}), arrow::MakeScalar(2.5)}, arrow::utf8()));
  EXPECT_EQ(mixed->num_chunks(), 1);
  ExpectArrayEq(mixed, C(arrow::float64(), {"[1.0, 2.5]"}));
  // The null comes first on purpose: the common type then starts as Arrow's null type and has to
  // be widened by the string after it.
  ZELK_ASSIGN(with_null,
              MakeArrayFromScalarVector(
                  {arrow::MakeNullScalar(arrow::null()), arrow::MakeScalar("a")}, arrow::int64()));
  ExpectArrayEq(with_null, C(arrow::utf8(), {R"([null, "a"])"}));
  // Scalars that already agree keep their type, so int32 is not widened.
  ZELK_ASSIGN(int32s, MakeArrayFromScalarVector(
                          {arrow::MakeScalar(int32_t{1}), arrow::MakeScalar(int32_t{2})},
                          arrow::float64()));
  ExpectArrayEq(int32s, C(arrow::int32(), {"[1, 2]"}));
  // A string and a number must fail as a whole; neither is converted to the other's type.
  EXPECT_FALSE(MakeArrayFromScalarVector({arrow::MakeScalar("a"), arrow::MakeScalar(int64_t{1})},
                                         arrow::utf8())
                   .ok());
}

TEST(ColumnIndexTableTest, OneAndTwoLevels) {
  ZELK_ASSIGN(one, MakeColumnIndexTable(
                       TableOf({Col("a", arrow::int64(), "[1]"), Col("b", arrow::int64(), "[2]"),
                                Col("c", arrow::int64(), "[3]")})));
  EXPECT_EQ(one->NumRows(), 3);
  ASSERT_EQ(one->DataColumns().size(), 1u);
  // The three columns give the positions 0, 1 and 2 as int64, although float64 is passed as the
  // fallback type.
  ExpectArrayEq(*one->DataColumn(0)->ToChunkedArray(), C(arrow::int64(), {"[0, 1, 2]"}));
  EXPECT_TRUE(one->DataColumn(0)->Name()->Equals(*ColumnName::None(), -1));
  ASSERT_EQ(one->IndexColumns().size(), 1u);
  ExpectArrayEq(*one->IndexColumns()[0]->ToChunkedArray(),
                C(arrow::utf8(), {R"(["a", "b", "c"])"}));
  EXPECT_TRUE(one->IndexColumns()[0]->Name()->Equals(*ColumnName::None(), -1));
  EXPECT_FALSE(one->IsMultiLevelRowIndex());

  auto two_level = ZelkTable::Make(
      {Col(M({"a", "x"}), arrow::int64(), "[1]"), Col(M({"b", "y"}), arrow::int64(), "[2]")},
      M({"outer", "inner"}), false, -1);
  ZELK_ASSIGN(two, MakeColumnIndexTable(two_level));
  ASSERT_EQ(two->IndexColumns().size(), 2u);
  ExpectArrayEq(*two->IndexColumns()[0]->ToChunkedArray(), C(arrow::utf8(), {R"(["a", "b"])"}));
  ExpectArrayEq(*two->IndexColumns()[1]->ToChunkedArray(), C(arrow::utf8(), {R"(["x", "y"])"}));
  EXPECT_TRUE(two->IndexColumns()[1]->Name()->Equals(*N("inner"), -1));
  // The row index counts as multi-level because there are two index columns, even though the
  // builder passes false for that flag.
  EXPECT_TRUE(two->IsMultiLevelRowIndex());

  // A label with fewer levels gives a typed null.
  auto ragged = ZelkTable::Make(
      {Col(M({"a", "x"}), arrow::int64(), "[1]"), Col(M({"b"}), arrow::int64(), "[2]")},
      M({"outer", "inner"}), false, -1);
  ZELK_ASSIGN(with_null, MakeColumnIndexTable(ragged));
  ExpectArrayEq(*with_null->IndexColumns()[1]->ToChunkedArray(),
                C(arrow::utf8(), {R"(["x", null])"}));

  ZELK_ASSIGN(empty,
              MakeColumnIndexTable(ZelkTable::Make(ColumnVector{}, ColumnName::None(), false, 0)));
  EXPECT_EQ(empty->NumRows(), 0);
  // With no columns there are no position scalars, so the data column takes the float64 fallback.
  // A non-empty table would give int64.
  EXPECT_TRUE(empty->DataColumn(0)->Type()->Equals(arrow::float64()));

  // Level 0 holds "a" and 3 here, so the index column fails for the same reason as the string and
  // number pair in the scalar array test.
  auto mixed = TableOf(
      {Col("a", arrow::int64(), "[1]"),
       Col(ColumnName::Single(std::make_shared<vondrel::I64Scalar>(3)), arrow::int64(), "[2]")});
  EXPECT_FALSE(MakeColumnIndexTable(mixed).ok());
  // The label has one level, whose element is itself a tuple. Level 0 is therefore not a leaf, and
  // the call stops before any array is built.
  auto tuple = TableOf({Col(Tuple({"a", "b"}), arrow::int64(), "[1]")});
  ZELKBE_EXPECT_ERROR(MakeColumnIndexTable(tuple), NotImplemented,
                      "column name element is not a scalar");
}

}  // namespace
}  // namespace zelkbe
