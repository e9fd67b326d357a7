/*
 * Exercises the free functions over columns and lists of columns: lookup by name, renaming,
 * slicing, equality, conversion, null filling, sorting and repeating. The tests share no state;
 * each builds small columns from JSON text or range bounds, runs a function and looks at the
 * result. Values are compared with ExpectArrayEq, while comparisons of raw or shared pointers
 * check that an object is passed on and not copied. Expected errors include their message text, so
 * rewording a message in the library makes these tests fail.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/backends/zelk/table/column_ops.h"
#include "vondrel/backends/zelk/table/column_reshape.h"
#include "vondrel/backends/zelk/test_util.h"
#include "zelk/utils.h"

namespace zelkbe {
namespace {

using namespace zelkbe::testing;  // NOLINT
using vondrel::ColumnName;

// Names are rendered by ToString, which puts quotes around a text label, so expected values look
// like "'x'". The order of the columns is kept, so a comparison also checks their order.
std::vector<std::string> Texts(const ColumnVector& columns) {
  std::vector<std::string> out;
  for (const auto& c : columns) out.push_back(c->Name()->ToString());
  return out;
}

// The last argument chooses between matching a whole name and matching its leading levels.
TEST(ColumnVectorTest, FindColumnsByNamePrefixFullAndTupleWidening) {
  ColumnVector multi = {Col(M({"a", "x"}), arrow::int64(), "[1]"),
                        Col(M({"a", "y"}), arrow::int64(), "[2]"),
                        Col(M({"b", "x"}), arrow::int64(), "[3]")};
  // "a" covers one of two levels. As a prefix it finds (a, x) and (a, y) but not (b, x); as a full
  // name it equals none of them.
  EXPECT_EQ(FindColumnsByName(multi, N("a"), false).size(), 2u);
  EXPECT_EQ(FindColumnsByName(multi, N("a"), true).size(), 0u);
  for (bool full : {false, true}) {
    // Beside multi-level names a tuple is spread over the levels, so ("a", "y") names the second
    // column completely and the flag makes no difference.
    auto found = FindColumnsByName(multi, Tuple({"a", "y"}), full);
    ASSERT_EQ(found.size(), 1u);
    // Compares addresses: the lookup hands back the column held in the list, not a copy.
    EXPECT_EQ(found[0].get(), multi[1].get());
  }
  EXPECT_EQ(FindColumnIndicesByName(multi, Tuple({"b", "x"})), std::vector<int>{2});

  // Single-level names: a tuple label is not widened.
  ColumnVector single = {Col("a", arrow::int64(), "[1]"),
                         Col(Tuple({"a", "y"}), arrow::int64(), "[2]")};
  // No name in this list has several levels, so the tuple stays one label and equals the label of
  // the second column.
  auto found = FindColumnsByName(single, Tuple({"a", "y"}), true);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].get(), single[1].get());

  // A repeated name reports each matching position in list order, here 0 and 2. An unknown name
  // gives an empty result, not an error.
  ColumnVector repeated = {Col("a", arrow::int64(), "[1]"), Col("b", arrow::int64(), "[2]"),
                           Col("a", arrow::int64(), "[3]")};
  EXPECT_EQ(FindColumnIndicesByName(repeated, N("a")), (std::vector<int>{0, 2}));
  EXPECT_TRUE(FindColumnIndicesByName(repeated, N("z")).empty());
}

TEST(ColumnVectorTest, NamesAndRenames) {
  ColumnVector columns = {Col("a", arrow::int64(), "[1]"), Col("b", arrow::int64(), "[2]"),
                          Col(M({"c", "x", "y"}), arrow::int64(), "[3]")};
  // The deepest name decides: levels of 1, 1 and 3 give 3. A list without columns gives 0.
  EXPECT_EQ(GetMaxLevelOfColumnNames(columns), 3);
  EXPECT_EQ(GetMaxLevelOfColumnNames({}), 0);
  EXPECT_TRUE(IsUniqueColumnNames(columns));
  // Listing the same column twice is enough to make the names not unique.
  EXPECT_FALSE(IsUniqueColumnNames({columns[0], columns[1], columns[0]}));
  EXPECT_TRUE(HasMultiLevelColumnName(columns));
  EXPECT_FALSE(HasMultiLevelColumnName({columns[0]}));
  EXPECT_TRUE(EqualColumnNames(columns, columns));
  // Lists of different lengths are unequal even when the shorter one is a prefix of the longer.
  EXPECT_FALSE(EqualColumnNames(columns, {columns[0], columns[1]}));
  // One line per column, with a line break between columns but none after the last. A column
  // without a name prints Null without quotes.
  EXPECT_EQ(ToString(ColumnVector{columns[0], RangeCol(0, 2, 1)}),
            "ChunkedArrayColumn(name='a',dtype=int64)\n"
            "RangeColumn(name=Null,Range(start=0,stop=2,step=1))");
  EXPECT_EQ(ToString(ColumnVector{}), "");

  // The number of names must equal the number of columns; too few and too many are both refused
  // with the same wording.
  ZELKBE_EXPECT_ERROR(RenameColumnVector(columns, {N("x"), N("y")}), Invalid,
                      "tried to rename 3 columns but only 2 names were provided");
  ZELKBE_EXPECT_ERROR(RenameColumnVector({columns[0]}, {N("x"), N("y")}), Invalid,
                      "tried to rename 1 columns but only 2 names were provided");
  ZELK_ASSIGN(renamed, RenameColumnVector({columns[0], RangeCol(0, 2, 1)}, {N("x"), N("y")}));
  EXPECT_EQ(Texts(renamed), (std::vector<std::string>{"'x'", "'y'"}));
  // Dereferencing each Result yields a shared pointer, so this compares the identity of the
  // arrays, not their values. A rename that copied the data would fail here.
  EXPECT_EQ(*renamed[0]->ToChunkedArray(), *columns[0]->ToChunkedArray());  // shared
  // A renamed range is still a range and is not turned into an array.
  EXPECT_EQ(RangeOf(renamed[1]).stop, 2);
}

TEST(ColumnVectorTest, SliceColumnReturnsTheSameColumnForTheWholeExtent) {
  auto column = Col("a", arrow::int64(), "[1, 2, 3]");
  ZELK_ASSIGN(whole, SliceColumn(column, 0, 3));
  // Offset 0 with length 3 covers all three rows, so the very same column comes back.
  EXPECT_EQ(whole.get(), column.get());
  ZELK_ASSIGN(part, SliceColumn(column, 0, 2));
  EXPECT_NE(part.get(), column.get());
  // Both columns are cut to row 1 alone. The range 0, 1, 2 stays a range and now starts at 1.
  ZELK_ASSIGN(both, SliceColumns({column, RangeCol(0, 3, 1)}, 1, 1));
  EXPECT_EQ(both[0]->Length(), 1);
  EXPECT_EQ(RangeOf(both[1]).start, 1);
}

// Names play no part in the comparison; types and values do, with special rules once a range is
// involved.
TEST(ColumnVectorTest, EqualColumnsByValue) {
  struct Case {
    const char* what;
    std::shared_ptr<Column> a, b;
    bool equal;
  };
  arrow::Int64Builder b;
  // The middle slot is null but its buffer still holds 1, so the raw values read 0, 1, 2 just like
  // the range. Only the validity bits tell the two apart.
  ASSERT_TRUE(b.AppendValues({0, 1, 2}, {true, false, true}).ok());
  auto with_null = ChunkedArrayColumn::Make(
      N("n"), std::make_shared<arrow::ChunkedArray>(b.Finish().ValueOrDie()));
  // Two ranges are compared by their bounds: (0, 10, 3) and (0, 11, 3) both yield 0, 3, 6, 9 and
  // still differ, as do two empty ranges. A range against an array is compared by value and
  // accepts int32 or int64, but not float64. Two arrays need the same type, so int32 [1] differs
  // from int64 [1].
  const std::vector<Case> cases = {
      {"range vs int64", RangeCol(0, 3, 1), Col("x", arrow::int64(), "[0, 1, 2]"), true},
      {"int32 vs range", Col("x", arrow::int32(), "[0, 1, 2]"), RangeCol(0, 3, 1), true},
      {"range vs float64", RangeCol(0, 3, 1), Col("x", arrow::float64(), "[0, 1, 2]"), false},
      {"range vs array with a null", RangeCol(0, 3, 1), with_null, false},
      {"empty ranges with other bounds", RangeCol(0, 0, 1), RangeCol(5, 5, 1), false},
      {"ranges with the same values", RangeCol(0, 10, 3), RangeCol(0, 11, 3), false},
      {"same range", RangeCol(0, 10, 3), RangeCol(0, 10, 3), true},
      {"arrays, other names", Col("x", arrow::utf8(), R"(["a"])"),
       Col("y", arrow::utf8(), R"(["a"])"), true},
      {"arrays, other types", Col("x", arrow::int32(), "[1]"), Col("y", arrow::int64(), "[1]"),
       false},
      {"arrays with nulls", with_null, with_null, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ZELK_ASSIGN(equal, EqualColumns(c.a, c.b));
    EXPECT_EQ(equal, c.equal);
  }
  // Lists are equal when their lengths agree and the columns match pairwise; two empty lists are
  // equal. A range may again stand beside an int64 array.
  EXPECT_TRUE(*EqualColumnVectors({}, {}));
  EXPECT_FALSE(*EqualColumnVectors({RangeCol(0, 3, 1)}, {}));
  EXPECT_TRUE(*EqualColumnVectors({RangeCol(0, 3, 1)}, {Col("x", arrow::int64(), "[0, 1, 2]")}));
}

TEST(ColumnVectorTest, MakersAndConversions) {
  // A null name pointer becomes the none name, and below a null type pointer becomes arrow's null
  // type.
  ZELK_ASSIGN(nulls, MakeColumnOfNulls(3, nullptr, arrow::float64()));
  EXPECT_EQ(nulls->NullCount(), 3);
  EXPECT_TRUE(nulls->Type()->Equals(arrow::float64()));
  EXPECT_TRUE(nulls->Name()->Equals(*ColumnName::None(), -1));
  ZELK_ASSIGN(untyped, MakeColumnOfNulls(2, N("z"), nullptr));
  EXPECT_TRUE(untyped->Type()->Equals(arrow::null()));

  // A range is materialised as int64, so (5, 6, 1) becomes the single value 5.
  auto arrays = *ToChunkedArrayVector({Col("a", arrow::int64(), "[1]"), RangeCol(5, 6, 1)});
  ExpectArrayEq(arrays[1], C(arrow::int64(), {"[5]"}));
  auto columns = ToColumnVector(arrays, std::vector<std::shared_ptr<ColumnName>>{N("p"), N("q")});
  EXPECT_EQ(Texts(columns), (std::vector<std::string>{"'p'", "'q'"}));
  // This overload takes its names from existing columns and shares the name objects, which the
  // pointer comparison below checks.
  auto like = ToColumnVector(arrays, columns);
  EXPECT_EQ(like[0]->Name().get(), columns[0]->Name().get());
  // A range is returned only when it is the sole column. One array column or two ranges give
  // nullptr, so callers must test the result.
  EXPECT_EQ(GetSingleRangeColumn({RangeCol(0, 1, 1)})->GetRange().stop, 1);
  EXPECT_EQ(GetSingleRangeColumn({columns[0]}), nullptr);
  EXPECT_EQ(GetSingleRangeColumn({RangeCol(0, 1, 1), RangeCol(0, 1, 1)}), nullptr);
  // Joining keeps all columns, 2 + 2, although the names p and q then occur twice.
  EXPECT_EQ(ConcatColumnVectors(columns, like).size(), 4u);
  // Timestamps and dates count as date-like; a time of day, a duration and a range do not.
  EXPECT_TRUE(IsDateTimeLikeColumn(Col("t", arrow::timestamp(arrow::TimeUnit::SECOND), "[0]")));
  EXPECT_TRUE(IsDateTimeLikeColumn(Col("d", arrow::date32(), "[0]")));
  EXPECT_FALSE(IsDateTimeLikeColumn(Col("t", arrow::time64(arrow::TimeUnit::NANO), "[0]")));
  EXPECT_FALSE(IsDateTimeLikeColumn(Col("t", arrow::duration(arrow::TimeUnit::NANO), "[0]")));
  EXPECT_FALSE(IsDateTimeLikeColumn(RangeCol(0, 1, 1)));
}

// Builds one dictionary chunk from JSON texts. A null row is written as a null index, not as a
// null in the dictionary. The arrow constructor does not check the indices, so each one must lie
// within the dictionary.
std::shared_ptr<arrow::DictionaryArray> DictArray(
    const std::shared_ptr<arrow::DataType>& value_type, const std::string& dict,
    const std::string& indices,
    const std::shared_ptr<arrow::DataType>& index_type = arrow::int32()) {
  return std::make_shared<arrow::DictionaryArray>(arrow::dictionary(index_type, value_type),
                                                  A(index_type, indices), A(value_type, dict));
}

TEST(ColumnFillTest, EnsureValidityAndEncode) {
  auto ints = DictArray(arrow::int64(), "[1, 2, 3]", "[0, null]");
  // The double 2.0 converts to the int64 category 2 without loss. That category stands at position
  // 1, so the result is a dictionary scalar with index 1.
  ZELK_ASSIGN(two, EnsureValidityAndEncode(arrow::MakeScalar(2.0), ints));
  ASSERT_EQ(two->type->id(), arrow::Type::DICTIONARY);
  const auto& encoded = static_cast<const arrow::DictionaryScalar&>(*two);
  EXPECT_TRUE(encoded.value.index->Equals(arrow::Int32Scalar(1)));
  // The scalar carries the exact type of the column, index type included.
  EXPECT_TRUE(two->type->Equals(ints->type()));
  // Builds the expected message around the printed form of the refused value.
  auto refusal = [](const std::string& value) {
    return "TypeError: Cannot setitem on a Categorical with a new category (" + value +
           "), set the categories first";
  };
  // Four ways to miss the categories 1, 2, 3: 2.5 is not a whole number, 4 converts but is not
  // listed, NaN has no integer form and "x" is text.
  ZELKBE_EXPECT_ERROR(EnsureValidityAndEncode(arrow::MakeScalar(2.5), ints), Invalid,
                      refusal("2.5"));
  ZELKBE_EXPECT_ERROR(EnsureValidityAndEncode(arrow::MakeScalar(int64_t{4}), ints), Invalid,
                      refusal("4"));
  ZELKBE_EXPECT_ERROR(EnsureValidityAndEncode(arrow::MakeScalar(std::nan("")), ints), Invalid,
                      refusal("nan"));
  ZELKBE_EXPECT_ERROR(EnsureValidityAndEncode(arrow::MakeScalar("x"), ints), Invalid, refusal("x"));
  // 300 does not fit int8 categories: no wrap-around onto category 44.
  auto small = DictArray(arrow::int8(), "[44, 1]", "[0]");
  ZELKBE_EXPECT_ERROR(EnsureValidityAndEncode(arrow::MakeScalar(int64_t{300}), small), Invalid,
                      refusal("300"));
  // An int64 value that fits int8 is accepted despite the wider type. The category 1 is second in
  // the dictionary, hence index 1.
  ZELK_ASSIGN(one, EnsureValidityAndEncode(arrow::MakeScalar(int64_t{1}), small));
  EXPECT_TRUE(
      static_cast<const arrow::DictionaryScalar&>(*one).value.index->Equals(arrow::Int32Scalar(1)));
}

TEST(ColumnFillTest, ColumnFillNAWithScalar) {
  auto ints = Col("i", arrow::int64(), "[1, null]");
  // With the last argument false the column keeps its int64 type; with true, below, the filled
  // values come back as float64.
  ZELK_ASSIGN(kept, ColumnFillNAWithScalar(ints, arrow::MakeScalar(int64_t{0}), false));
  ExpectArrayEq(*kept->ToChunkedArray(), C(arrow::int64(), {"[1, 0]"}));
  // The name object is shared with the input, not rebuilt.
  EXPECT_EQ(kept->Name().get(), ints->Name().get());
  ZELK_ASSIGN(widened, ColumnFillNAWithScalar(ints, arrow::MakeScalar(int64_t{0}), true));
  ExpectArrayEq(*widened->ToChunkedArray(), C(arrow::float64(), {"[1.0, 0.0]"}));
  auto doubles = Col("d", arrow::float64(), "[null, 2.5]");
  // The column is float64 already, so asking for the wider type changes nothing.
  ZELK_ASSIGN(same_type, ColumnFillNAWithScalar(doubles, arrow::MakeScalar(1.0), true));
  ExpectArrayEq(*same_type->ToChunkedArray(), C(arrow::float64(), {"[1.0, 2.5]"}));
  auto strings = Col("s", arrow::utf8(), R"([null, "x"])");
  // A number beside texts would be a column of mixed kinds.
  ZELKBE_EXPECT_ERROR(
      ColumnFillNAWithScalar(strings, arrow::MakeScalar(int64_t{5}), false), NotImplemented,
      "fillna: a column of text cannot take a number as its fill value (pandas makes an "
      "object column of mixed values, which a table column cannot hold)");
  // Without nulls there is nothing to fill, so the number is accepted and the texts come back
  // unchanged.
  auto full = Col("s", arrow::utf8(), R"(["w", "x"])");
  ZELK_ASSIGN(texts, ColumnFillNAWithScalar(full, arrow::MakeScalar(int64_t{5}), false));
  ExpectArrayEq(*texts->ToChunkedArray(), C(arrow::utf8(), {R"(["w", "x"])"}));
  // A range has no nulls either, yet the flag still applies: it is materialised and widened to
  // float64.
  ZELK_ASSIGN(range,
              ColumnFillNAWithScalar(RangeCol(0, 2, 1), arrow::MakeScalar(int64_t{0}), true));
  ExpectArrayEq(*range->ToChunkedArray(), C(arrow::float64(), {"[0.0, 1.0]"}));

  // Chunks with different dictionaries: one common dictionary, nulls filled.
  auto type = arrow::dictionary(arrow::int32(), arrow::utf8());
  // Index 0 means "a" in the first chunk and "c" in the second, and "b" is missing from the second
  // dictionary. A fill index taken from one chunk would therefore be wrong in the other.
  auto cats = ChunkedArrayColumn::Make(
      N("c"), std::make_shared<arrow::ChunkedArray>(
                  arrow::ArrayVector{DictArray(arrow::utf8(), R"(["a", "b"])", "[0, null]"),
                                     DictArray(arrow::utf8(), R"(["c"])", "[null, 0]")},
                  type));
  ZELK_ASSIGN(filled, ColumnFillNAWithScalar(cats, arrow::MakeScalar("b"), false));
  ZELK_ASSIGN(filled_array, filled->ToChunkedArray());
  EXPECT_EQ(filled->NullCount(), 0);
  // Decoding to plain text makes the check independent of how the common dictionary is laid out.
  ZELK_ASSIGN(decoded, zelk::CastTo(arrow::Datum(filled_array), arrow::utf8(), true, false));
  ExpectArrayEq(decoded.chunked_array(), C(arrow::utf8(), {R"(["a", "b", "b", "c"])"}));
  // "z" is in neither dictionary, so the fill fails as EnsureValidityAndEncode does.
  ZELKBE_EXPECT_ERROR(ColumnFillNAWithScalar(cats, arrow::MakeScalar("z"), false), Invalid,
                      "TypeError: Cannot setitem on a Categorical with a new category (z), set "
                      "the categories first");
}

TEST(ColumnReshapeTest, SortColumns) {
  ColumnVector columns = {Col("A", arrow::utf8(), R"(["p", "q", "r", "s"])"),
                          Col("B", arrow::int64(), "[2, null, 3, 1]")};
  // Sorted by B downwards the rows are 3, 2, 1, which moves A to r, p, s. The null row q comes
  // last because of the flag, not because of the direction.
  ZELK_ASSIGN(desc, SortColumns(columns, {1}, {false}, true));
  EXPECT_EQ(Texts(desc), (std::vector<std::string>{"'A'", "'B'"}));
  ExpectArrayEq(*desc[0]->ToChunkedArray(), C(arrow::utf8(), {R"(["r", "p", "s", "q"])"}));
  ExpectArrayEq(*desc[1]->ToChunkedArray(), C(arrow::int64(), {"[3, 2, 1, null]"}));
  // Ascending with nulls first: q for the null, then s, p, r for 1, 2, 3.
  ZELK_ASSIGN(nulls_first, SortColumns(columns, {1}, {true}, false));
  ExpectArrayEq(*nulls_first[0]->ToChunkedArray(), C(arrow::utf8(), {R"(["q", "s", "p", "r"])"}));
  // Two keys, equal first keys keep their order (stable).
  ColumnVector pairs = {Col("k", arrow::int64(), "[1, 0, 1, 0]"),
                        Col("v", arrow::int64(), "[10, 20, 30, 40]"), RangeCol(0, 4, 1)};
  // Rows 1 and 3 have key 0 and rows 0 and 2 have key 1; each pair keeps its input order.
  ZELK_ASSIGN(by_k, SortColumns(pairs, {0}, {true}, true));
  ExpectArrayEq(*by_k[2]->ToChunkedArray(), C(arrow::int64(), {"[1, 3, 0, 2]"}));
  // The second key runs downwards within equal first keys: 40, 20 for key 0, then 30, 10 for key
  // 1.
  ZELK_ASSIGN(by_kv, SortColumns(pairs, {0, 1}, {true, false}, true));
  ExpectArrayEq(*by_kv[1]->ToChunkedArray(), C(arrow::int64(), {"[40, 20, 30, 10]"}));
  // Position 3 is one past the last of three columns. The next call gives one key but no direction
  // flag.
  EXPECT_FALSE(SortColumns(pairs, {3}, {true}, true).ok());
  EXPECT_FALSE(SortColumns(pairs, {0}, {}, true).ok());
}

TEST(ColumnReshapeTest, RepeatColumns) {
  ColumnVector columns = {Col("A", arrow::utf8(), R"(["x", "y"])"), RangeCol(0, 2, 1)};
  // The flag appends a third column holding the source row of each output row.
  ZELK_ASSIGN(twice, RepeatColumns(columns, int64_t{2}, true));
  ASSERT_EQ(twice.size(), 3u);
  ExpectArrayEq(*twice[0]->ToChunkedArray(), C(arrow::utf8(), {R"(["x", "x", "y", "y"])"}));
  ExpectArrayEq(*twice[2]->ToChunkedArray(), C(arrow::int64(), {"[0, 0, 1, 1]"}));
  EXPECT_TRUE(twice[2]->Name()->Equals(*ColumnName::None(), -1));
  EXPECT_TRUE(twice[0]->Name()->Equals(*N("A"), -1));

  // Row 0 is repeated zero times and so disappears. The counts may be int32.
  ZELK_ASSIGN(by_count, RepeatColumns(columns, C(arrow::int32(), {"[0, 2]"}), false));
  ASSERT_EQ(by_count.size(), 2u);
  ExpectArrayEq(*by_count[0]->ToChunkedArray(), C(arrow::utf8(), {R"(["y", "y"])"}));
  // A count of zero leaves the columns in place with no rows.
  ZELK_ASSIGN(none, RepeatColumns(columns, int64_t{0}, false));
  EXPECT_EQ(none[0]->Length(), 0);

  // Counts must be free of nulls, not negative and as many as there are rows; each breach has its
  // own message.
  ZELKBE_EXPECT_ERROR(RepeatColumns(columns, C(arrow::int64(), {"[1, null]"}), false), Invalid,
                      "repeat_array has null");
  ZELKBE_EXPECT_ERROR(RepeatColumns(columns, C(arrow::int64(), {"[1, -1]"}), false), Invalid,
                      "ValueError: repeats may not contain negative values");
  ZELKBE_EXPECT_ERROR(RepeatColumns(columns, C(arrow::int64(), {"[1]"}), false), Invalid,
                      "length of column is not same");
  // Counts of a non-integer type are truncated towards zero.
  ZELK_ASSIGN(by_double, RepeatColumns(columns, C(arrow::float64(), {"[1.9, 0.2]"}), false));
  ExpectArrayEq(*by_double[0]->ToChunkedArray(), C(arrow::utf8(), {R"(["x"])"}));
  ZELKBE_EXPECT_ERROR(RepeatColumns(ColumnVector{}, int64_t{1}, false), Invalid,
                      "columns is empty");
  // A single count is checked for its sign just like an array of counts.
  ZELKBE_EXPECT_ERROR(RepeatColumns(columns, int64_t{-1}, false), Invalid,
                      "ValueError: repeats may not contain negative values");
}

}  // namespace
}  // namespace zelkbe
