/*
 * Checks how ZelkTable is built, derived, compared and printed. Most cases start from the Ints
 * helper, whose columns hold the same counting values, and then vary the index, the row count or
 * the flag around them. Row counts and index flags are compared by value, while columns and names
 * that a table should share are compared by pointer. A lookup or selection that must fail is
 * checked for its exact error text or exception type. The cases share no state, so they can run in
 * any order.
 */
#include <gtest/gtest.h>

#include "vondrel/backends/zelk/table/column_ops.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/backends/zelk/test_util.h"
#include "vondrel/values/metadata.h"

namespace zelkbe {
namespace {

using namespace zelkbe::testing;  // NOLINT
using vondrel::ColumnName;

// Columns are named c0, c1 and so on, and each holds 0 to rows - 1. Data and index columns made by
// two calls therefore carry the same names, which matters to a test that looks columns up by name.
ColumnVector Ints(int n_columns, int64_t rows) {
  ColumnVector out;
  for (int i = 0; i < n_columns; ++i) {
    out.push_back(
        ChunkedArrayColumn::Make(N("c" + std::to_string(i)), *Range{0, rows, 1}.ToChunkedArray()));
  }
  return out;
}

// A rows_in of -1 asks Make to derive the count from the columns; any other value here is taken as
// given. The "given count kept" case passes 7 for columns of 5 rows and expects 7, so Make does
// not reconcile the two. The multi-level flag is passed through unless there are two or more index
// columns, which turn it on.
TEST(ZelkTableTest, MakeRowCountAndFlag) {
  struct Case {
    const char* what;
    int data, index;
    int64_t rows_in;
    bool flag_in;
    int64_t rows;
    bool flag;
  };
  const std::vector<Case> cases = {
      {"data only, derived", 3, 0, -1, false, 5, false},
      {"nothing", 0, 0, -1, false, 0, false},
      {"given count kept", 2, 1, 7, false, 7, false},
      {"two index columns force the flag", 1, 2, -1, false, 5, true},
      {"one index column keeps true", 1, 1, -1, true, 5, true},
      {"default index keeps the flag as passed", 1, 0, -1, true, 5, true},
      {"index only, derived", 0, 1, -1, false, 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto table = ZelkTable::Make(Ints(c.data, 5), Ints(c.index, 5), ColumnName::None(), c.flag_in,
                                 c.rows_in);
    EXPECT_EQ(table->NumRows(), c.rows);
    EXPECT_EQ(table->IsMultiLevelRowIndex(), c.flag);
    EXPECT_EQ(table->DataColumns().size(), static_cast<size_t>(c.data));
    // Without index columns Make supplies one itself: an unnamed range from 0 to the row count
    // with step 1. A table thus has at least one index column even when it has no data, where the
    // range is 0 to 0.
    if (c.index == 0) {
      ASSERT_EQ(table->IndexColumns().size(), 1u);
      const Range& r = RangeOf(table->IndexColumns()[0]);
      EXPECT_EQ(r.start, 0);
      EXPECT_EQ(r.stop, c.rows);
      EXPECT_EQ(r.step, 1);
      EXPECT_TRUE(table->IndexColumns()[0]->Name()->Equals(*ColumnName::None(), -1));
    } else {
      EXPECT_EQ(table->IndexColumns().size(), static_cast<size_t>(c.index));
    }
  }
  // Columns are shared, never copied.
  auto data = Ints(2, 3);
  auto table = ZelkTable::Make(data);
  EXPECT_EQ(table->DataColumn(1).get(), data[1].get());
  // Position 2 is one past the end of a table with two data columns, and the accessor must throw
  // rather than read beyond them.
  EXPECT_THROW(table->DataColumn(2), std::out_of_range);
}

// When no axis names are passed, their number of levels follows the first data column's name: "a"
// gives one level, ("a", "x") gives two. With no columns there is no first name to read, and Make
// must still succeed.
TEST(ZelkTableTest, MakeFromDataColumnsTakesTheAxisLevelsOfTheFirstName) {
  auto single = ZelkTable::Make(ColumnVector{Col("a", arrow::int64(), "[1]")});
  EXPECT_TRUE(single->ColumnIndexNames()->single);
  EXPECT_EQ(single->ColumnIndexNames()->NumLevels(), 1);
  auto multi = ZelkTable::Make(ColumnVector{Col(M({"a", "x"}), arrow::int64(), "[1]")});
  EXPECT_FALSE(multi->ColumnIndexNames()->single);
  EXPECT_EQ(multi->ColumnIndexNames()->NumLevels(), 2);
  auto none = ZelkTable::Make(ColumnVector{});
  EXPECT_EQ(none->NumRows(), 0);
}

// The first argument picks the index kind, a range or a null-typed column, and the second the
// number of axis levels. The typed overload instead makes one empty data column, and the nullptr
// passed last comes out as the None name.
TEST(ZelkTableTest, MakeEmpty) {
  ZELK_ASSIGN(ranged, ZelkTable::MakeEmpty(true, 2));
  EXPECT_EQ(ranged->NumRows(), 0);
  EXPECT_TRUE(ranged->DataColumns().empty());
  EXPECT_EQ(RangeOf(ranged->IndexColumns()[0]).stop, 0);
  EXPECT_EQ(ranged->ColumnIndexNames()->NumLevels(), 2);
  ZELK_ASSIGN(plain, ZelkTable::MakeEmpty(false, 1));
  EXPECT_TRUE(plain->IndexColumns()[0]->Type()->Equals(arrow::null()));
  ZELK_ASSIGN(typed, ZelkTable::MakeEmpty(arrow::utf8(), false, arrow::int32(), nullptr));
  ASSERT_EQ(typed->DataColumns().size(), 1u);
  EXPECT_TRUE(typed->DataColumn(0)->Type()->Equals(arrow::utf8()));
  EXPECT_TRUE(typed->DataColumn(0)->Name()->Equals(*ColumnName::None(), -1));
  EXPECT_TRUE(typed->IndexColumns()[0]->Type()->Equals(arrow::int32()));
  EXPECT_EQ(typed->NumRows(), 0);
  EXPECT_TRUE(typed->IsEmpty());
}

TEST(ZelkTableTest, IsEmptyAndHasDefaultIndex) {
  EXPECT_TRUE(ZelkTable::Make(Ints(2, 0))->IsEmpty());
  // Four rows but no data columns still counts as empty, so IsEmpty is not the same question as
  // NumRows() == 0.
  EXPECT_TRUE(ZelkTable::Make(ColumnVector{}, ColumnName::None(), false, 4)->IsEmpty());
  EXPECT_FALSE(ZelkTable::Make(Ints(1, 1))->IsEmpty());

  auto with_index = [](std::shared_ptr<Column> index) {
    return ZelkTable::Make(Ints(1, 5), ColumnVector{std::move(index)}, ColumnName::None(), false,
                           -1);
  };
  EXPECT_TRUE(*HasDefaultIndex(ZelkTable::Make(Ints(1, 5))));
  // The default index is recognised by its form: one range column that starts at 0 with step 1 and
  // covers the rows. The name plays no part. Ranges 1 to 6 and 0 to 10 by 2 also have five rows
  // but fail on start or step, and an int64 array of 0 to 4 fails because it is not a range,
  // although its values are equal.
  EXPECT_TRUE(*HasDefaultIndex(with_index(RangeColumn::Make(N("named"), Range{0, 5, 1}))));
  EXPECT_FALSE(*HasDefaultIndex(with_index(RangeCol(1, 6, 1))));
  EXPECT_FALSE(*HasDefaultIndex(with_index(RangeCol(0, 10, 2))));
  EXPECT_FALSE(*HasDefaultIndex(with_index(Col("i", arrow::int64(), "[0, 1, 2, 3, 4]"))));
  EXPECT_FALSE(
      *HasDefaultIndex(ZelkTable::Make(Ints(1, 5), Ints(2, 5), ColumnName::None(), false, -1)));
}

TEST(ZelkTableTest, MakeMetadataSharesTheNames) {
  auto table = ZelkTable::Make(Ints(1, 3), Ints(2, 3), N("axis"), false, -1);
  auto metadata = MakeMetadata(table);
  ASSERT_EQ(metadata->dataColumns.size(), 1u);
  ASSERT_EQ(metadata->indexColumns.size(), 2u);
  EXPECT_EQ(metadata->dataColumns[0]->name.get(), table->DataColumn(0)->Name().get());
  EXPECT_EQ(metadata->column_index_names.get(), table->ColumnIndexNames().get());
  // The table was made with the flag false; it reads true here because two index columns force it,
  // and the metadata takes the table's value.
  EXPECT_TRUE(metadata->isMultiLevelRowIndex);
  EXPECT_FALSE(metadata->additional_column_metadata_vector.has_value());
  EXPECT_FALSE(metadata->additional_index_metadata.has_value());
}

TEST(ZelkTableTest, IndexComparisons) {
  // The data column is sized to the length of the range, so that data and index agree on the
  // number of rows.
  auto by_range = [](Range r) {
    return ZelkTable::Make(Ints(1, r.Length()), ColumnVector{RangeColumn::Make(r)},
                           ColumnName::None(), false, -1);
  };
  auto t = by_range({0, 3, 1});
  EXPECT_TRUE(*CheckIndexByPosition({t}));
  // With no tables there is nothing to disagree, so the answer is true rather than an error.
  EXPECT_TRUE(*CheckIndexByPosition({}));
  // Equal values under different names.
  auto named = ZelkTable::Make(Ints(1, 3), ColumnVector{Col("x", arrow::int64(), "[0, 1, 2]")},
                               ColumnName::None(), false, -1);
  EXPECT_TRUE(*CheckIndexByPosition({t, named}));
  auto other = ZelkTable::Make(Ints(1, 3), ColumnVector{Col("x", arrow::int64(), "[0, 1, 3]")},
                               ColumnName::None(), false, -1);
  // The first two tables match and only the last value of the third differs, so a comparison that
  // stopped after one pair would miss it.
  EXPECT_FALSE(*CheckIndexByPosition({t, named, other}));
  // Different bounds, same values.
  EXPECT_TRUE(*CheckSingleIndexColumn(by_range({0, 10, 3}), by_range({0, 11, 3})));
  // Steps of 3 up to 10 or 11 both give 0, 3, 6, 9, which is why the bounds above do not matter.
  // Step 2 gives 0, 2, 4, 6, 8, which differs in length as well.
  EXPECT_FALSE(*CheckSingleIndexColumn(by_range({0, 10, 3}), by_range({0, 10, 2})));
  auto two_levels = ZelkTable::Make(Ints(1, 3), Ints(2, 3), ColumnName::None(), false, -1);
  EXPECT_FALSE(*CheckSingleIndexColumn(t, two_levels));
}

TEST(ZelkTableTest, SelectChunkedArrayVector) {
  auto arrays = *ToChunkedArrayVector(Ints(3, 2));
  // The selection follows the order of the positions and may repeat one; the arrays are passed on
  // by pointer. Position 3 is the first one past the end, and negative positions do not count from
  // the back.
  ZELK_ASSIGN(picked, SelectChunkedArrayVector(arrays, {2, 0, 2}));
  ASSERT_EQ(picked.size(), 3u);
  EXPECT_EQ(picked[0].get(), arrays[2].get());
  EXPECT_EQ(picked[1].get(), arrays[0].get());
  ZELKBE_EXPECT_ERROR(SelectChunkedArrayVector(arrays, {0, 3}), Invalid,
                      "Invalid column index 3 to select columns.");
  ZELKBE_EXPECT_ERROR(SelectChunkedArrayVector(arrays, {-1}), Invalid,
                      "Invalid column index -1 to select columns.");
}

TEST(ZelkTableTest, Derivations) {
  auto table = ZelkTable::Make(Ints(2, 4), Ints(2, 4), M({"x", "y"}), false, -1);
  auto dropped = table->DropIndexColumns();
  EXPECT_EQ(dropped->NumRows(), 4);
  EXPECT_FALSE(dropped->IsMultiLevelRowIndex());
  EXPECT_TRUE(*HasDefaultIndex(dropped));
  EXPECT_EQ(dropped->ColumnIndexNames().get(), table->ColumnIndexNames().get());

  ZELK_ASSIGN(all, table->AllColumnsAsChunkedArray());
  // Two data arrays come first, then two index arrays. WithChunkedArrays relies on that order to
  // hand each array back to its column.
  ASSERT_EQ(all.size(), 4u);
  auto shorter = all;
  // Each slice keeps rows 1 and 2, so the rebuilt table must derive a count of 2 instead of
  // carrying over the old 4.
  for (auto& a : shorter) a = a->Slice(1, 2);
  auto rebuilt = table->WithChunkedArrays(shorter);
  EXPECT_EQ(rebuilt->NumRows(), 2);
  EXPECT_EQ(rebuilt->IndexColumns().size(), 2u);
  EXPECT_TRUE(rebuilt->IndexColumns()[1]->Name()->Equals(*N("c1"), -1));
  EXPECT_TRUE(rebuilt->IsMultiLevelRowIndex());

  // Fewer columns than the table has data columns: all become data columns.
  auto data_only = table->WithAllColumns(ColumnVector{table->DataColumn(0)});
  EXPECT_EQ(data_only->DataColumns().size(), 1u);
  EXPECT_TRUE(*HasDefaultIndex(data_only));

  auto replaced = table->WithDataColumns(Ints(1, 9));
  // The new column has nine rows, yet the count stays 4: WithDataColumns leaves it to the caller
  // to pass columns of matching length.
  EXPECT_EQ(replaced->NumRows(), 4);  // passed on, not derived
  EXPECT_EQ(replaced->IndexColumns()[0].get(), table->IndexColumns()[0].get());

  // Default index when only a range is left.
  ZELK_ASSIGN(materialised, ZelkTable::Make(Ints(1, 3))->AllColumnsAsChunkedArray());
  ExpectArrayEq(materialised[1], C(arrow::int64(), {"[0, 1, 2]"}));
}

// The label "a" names both a data and an index column, and both must be found, the data column
// first.
TEST(ZelkTableTest, FindColumnsByNameSearchesDataThenIndex) {
  auto table = ZelkTable::Make(
      ColumnVector{Col("a", arrow::int64(), "[1]"), Col("b", arrow::int64(), "[2]")},
      ColumnVector{Col("a", arrow::int64(), "[0]")}, ColumnName::None(), false, -1);
  auto found = FindColumnsByName(table, N("a"), true);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].get(), table->DataColumn(0).get());
  EXPECT_EQ(found[1].get(), table->IndexColumns()[0].get());
}

TEST(ZelkTableTest, ToStringLayout) {
  auto table = ZelkTable::Make(ColumnVector{Col("a", arrow::int64(), "[1, 2, 3, 4]"),
                                            Col("b", arrow::utf8(), R"(["x", null, "z", "w"])")});
  const std::string head =
      " (index)  (data)  (data)\n"
      "    Null     'a'     'b'\n"
      "   int64   int64  string\n";
  // A limit of -1 prints every row, while 2 prints the first two and leaves a blank line before
  // the axis names. Cells are right-aligned to eight characters, and string labels are quoted but
  // values are not.
  EXPECT_EQ(table->ToString(-1), head +
                                     "       0       1       x\n"
                                     "       1       2    null\n"
                                     "       2       3       z\n"
                                     "       3       4       w\n"
                                     "columnIndexNames\nNull\n");
  EXPECT_EQ(table->ToString(2), head +
                                    "       0       1       x\n"
                                    "       1       2    null\n"
                                    "\ncolumnIndexNames\nNull\n");
  // All name levels on one line; a tuple level is an empty cell.
  auto multi = ZelkTable::Make(ColumnVector{Col(M({"a", "x"}), arrow::int64(), "[1]"),
                                            Col(M({"b", "y"}), arrow::int64(), "[2]")});
  const std::string text = multi->ToString();
  EXPECT_NE(text.find("    Null     'a'     'b'     'x'     'y'\n"), std::string::npos) << text;
  EXPECT_NE(text.find("columnIndexNames\n[Null, Null]\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace zelkbe
