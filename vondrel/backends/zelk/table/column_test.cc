/*
 * Exercises ranges and the two kinds of column, one backed by arrow chunks and one described by
 * start, stop and step. Many tests work out what a range should do from its bounds and compare
 * that with the same operation on materialised values, so both kinds must agree on slicing, bounds
 * errors and unique values. The last test covers the opposite direction, deciding whether chunks
 * of integers spell out a given range. Tables of cases use SCOPED_TRACE to name the failing entry.
 */
#include <arrow/util/byte_size.h>
#include <gtest/gtest.h>

#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/backends/zelk/test_util.h"

namespace zelkbe {
namespace {

using namespace zelkbe::testing;  // NOLINT

// The size of values doubles as the expected length of the range.
struct RangeCase {
  Range range;
  std::vector<int64_t> values;
};

TEST(RangeTest, LengthAndValuesForEveryStepDirection) {
  // The stop is excluded and a partial step counts, so (0, 10, 3) has four values. A zero step, or
  // one pointing away from the stop, gives an empty range and no error. The last case uses the
  // largest int64 as step: adding it to the distance of 1 before dividing would overflow.
  const std::vector<RangeCase> cases = {
      {{0, 10, 3}, {0, 3, 6, 9}},
      {{10, 0, -3}, {10, 7, 4, 1}},
      {{0, 10, 2}, {0, 2, 4, 6, 8}},
      {{-5, 5, 5}, {-5, 0}},
      {{5, 5, 1}, {}},
      {{0, 10, -1}, {}},
      {{10, 0, 1}, {}},
      {{0, 10, 0}, {}},
      {{10, 0, 0}, {}},
      {{0, 1, std::numeric_limits<int64_t>::max()}, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range.ToString());
    EXPECT_EQ(c.range.Length(), static_cast<int64_t>(c.values.size()));
    ZELK_ASSIGN(array, c.range.ToChunkedArray());
    arrow::Int64Builder b;
    ASSERT_TRUE(b.AppendValues(c.values).ok());
    ExpectArrayEq(array, std::make_shared<arrow::ChunkedArray>(b.Finish().ValueOrDie()));
  }
}

TEST(RangeTest, Texts) {
  EXPECT_EQ((Range{0, 10, 2}).ToString(), "Range(start=0,stop=10,step=2)");
  EXPECT_EQ(RangeCol(0, 3, 1)->ToString(), "RangeColumn(name=Null,Range(start=0,stop=3,step=1))");
  EXPECT_EQ(Col("a", arrow::int64(), "[1]")->ToString(),
            "ChunkedArrayColumn(name='a',dtype=int64)");
}

TEST(RangeColumnTest, GetScalarInsideAndBeyondTheEnd) {
  auto column = RangeCol(0, 5, 1);
  // Index 4 is the last of five rows; index 5 must fail.
  ZELK_ASSIGN(four, column->GetScalar(4));
  EXPECT_TRUE(four->Equals(arrow::Int64Scalar(4)));
  ZELKBE_EXPECT_ERROR(column->GetScalar(5), IndexError,
                      "index with value of 5 is out-of-bounds for chunked array of length 5");
  // The values run 10, 7, 4, so index 2 gives 4.
  ZELK_ASSIGN(down, RangeCol(10, 0, -3)->GetScalar(2));
  EXPECT_TRUE(down->Equals(arrow::Int64Scalar(4)));
  // A zero step means length 0, so even index 0 is out of bounds.
  ZELKBE_EXPECT_ERROR(RangeCol(0, 10, 0)->GetScalar(0), IndexError,
                      "index with value of 0 is out-of-bounds for chunked array of length 0");
  // Negative positions do not count from the end, and an array column words the error like a range
  // does.
  ZELKBE_EXPECT_ERROR(Col("a", arrow::int64(), "[1, 2]")->GetScalar(-1), IndexError,
                      "index with value of -1 is out-of-bounds for chunked array of length 2");
}

struct SliceCase {
  Range range;
  int64_t offset, length;
  Range expected;
};

TEST(RangeColumnTest, SliceClampsAtTheOldStopAndMatchesTheMaterialisedSlice) {
  // The new start is start + offset * step and the new stop lies length steps further, both held
  // at the old stop. Slicing (0, 10, 1) at 8 for 5 rows would stop at 13 and is cut to 10; (10, 0,
  // -1) at 12 would start at -2 and is held at 0.
  const std::vector<SliceCase> cases = {
      {{0, 10, 1}, 2, 3, {2, 5, 1}},    {{0, 10, 1}, 8, 5, {8, 10, 1}},
      {{0, 10, 1}, 12, 3, {10, 10, 1}}, {{10, 0, -1}, 2, 3, {8, 5, -1}},
      {{10, 0, -1}, 9, 5, {1, 0, -1}},  {{10, 0, -1}, 12, 1, {0, 0, -1}},
      {{0, 10, 3}, 1, 2, {3, 9, 3}},    {{0, 10, 0}, 1, 2, {0, 0, 0}},
      {{0, 10, 1}, 0, 0, {0, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range.ToString() + " slice " + std::to_string(c.offset) + "," +
                 std::to_string(c.length));
    auto column = RangeColumn::Make(N("idx"), c.range);
    ZELK_ASSIGN(sliced, column->Slice(c.offset, c.length));
    // The bounds are compared one by one because different bounds can describe the same values.
    const Range& r = RangeOf(sliced);
    EXPECT_EQ(r.start, c.expected.start);
    EXPECT_EQ(r.stop, c.expected.stop);
    EXPECT_EQ(r.step, c.expected.step);
    EXPECT_TRUE(sliced->Name()->Equals(*N("idx"), -1));
    ZELK_ASSIGN(values, sliced->ToChunkedArray());
    ZELK_ASSIGN(all, c.range.ToChunkedArray());
    // ChunkedArray::Slice aborts on an offset beyond the length, so the reference slice caps it:
    // offset 12 on ten rows becomes 10.
    const int64_t offset = std::min(c.offset, all->length());
    ExpectArrayEq(values, all->Slice(offset, c.length));
  }
}

TEST(ChunkedArrayColumnTest, SliceAtAndPastTheEnd) {
  auto column = Col("a", arrow::int32(), "[1, 2, 3, 4]");
  ZELK_ASSIGN(at_end, column->Slice(4, 2));
  EXPECT_EQ(at_end->Length(), 0);
  // Starting past the end gives an empty column that keeps its type and name, not an error; a
  // negative offset does fail.
  ZELK_ASSIGN(past_end, column->Slice(5, 2));
  EXPECT_EQ(past_end->Length(), 0);
  EXPECT_TRUE(past_end->Type()->Equals(arrow::int32()));
  EXPECT_TRUE(past_end->Name()->Equals(*N("a"), -1));
  // Only three rows follow offset 1, so the length of 10 is cut to 3.
  ZELK_ASSIGN(middle, column->Slice(1, 10));
  ExpectArrayEq(*middle->ToChunkedArray(), C(arrow::int32(), {"[2, 3, 4]"}));
  EXPECT_FALSE(column->Slice(-1, 2).ok());
}

TEST(ColumnTest, MemoryUsageShallowAndDeep) {
  auto strings = Col("s", arrow::utf8(), R"(["a", "bb", null])");
  ZELK_ASSIGN(shallow, strings->MemoryUsage(false));
  // The shallow size is 8 bytes per row for text and lists, nulls included: 3 rows give 24, and
  // the two lists below give 16.
  EXPECT_EQ(shallow, 24);
  ZELK_ASSIGN(deep, strings->MemoryUsage(true));
  auto array = *strings->ToChunkedArray();
  EXPECT_EQ(deep, *arrow::util::ReferencedBufferSize(*array));
  EXPECT_GT(deep, 0);
  auto lists = ChunkedArrayColumn::Make(N("l"), C(arrow::list(arrow::int64()), {"[[1], [2, 3]]"}));
  EXPECT_EQ(*lists->MemoryUsage(false), 16);
  auto ints = Col("i", arrow::int64(), "[1, 2, 3]");
  // Integers have no nested data, so both sizes agree.
  EXPECT_EQ(*ints->MemoryUsage(false), *ints->MemoryUsage(true));
  // A range stores nothing per row, so its size does not grow with its million rows.
  EXPECT_EQ(*RangeCol(0, 1000000, 1)->MemoryUsage(true), 24);
  EXPECT_EQ(*RangeCol(0, 1000000, 1)->MemoryUsage(false), 24);
}

TEST(ColumnTest, UniqueOfRangesAndArrays) {
  ZELK_ASSIGN(even, RangeCol(0, 10, 2)->unique(true));
  EXPECT_EQ(even->num_chunks(), 1);
  ExpectArrayEq(even, C(arrow::int64(), {"[0, 2, 4, 6, 8]"}));
  // With false the order of the rows is kept; with true, below, the same range comes back
  // ascending.
  ZELK_ASSIGN(down, RangeCol(4, 0, -1)->unique(false));
  ExpectArrayEq(down, C(arrow::int64(), {"[4, 3, 2, 1]"}));
  ZELK_ASSIGN(up, RangeCol(4, 0, -1)->unique(true));
  ExpectArrayEq(up, C(arrow::int64(), {"[1, 2, 3, 4]"}));
  // A zero step leaves no rows, and a column without rows counts as unique.
  EXPECT_TRUE(*RangeCol(0, 10, 0)->is_unique());
  EXPECT_TRUE(RangeCol(0, 0, 1)->Type()->Equals(arrow::int64()));
  EXPECT_EQ(*RangeCol(0, 10, 3)->nunique(), 4);

  // The value 3 and the null each occur in both chunks, so duplicates must be found across chunks.
  // Sorting puts the single remaining null last.
  auto ints = ChunkedArrayColumn::Make(N("i"), C(arrow::int64(), {"[3, null, 1]", "[3, 2, null]"}));
  ZELK_ASSIGN(sorted, ints->unique(true));
  ExpectArrayEq(sorted, C(arrow::int64(), {"[1, 2, 3, null]"}));
  ZELK_ASSIGN(first_seen, ints->unique(false));
  ExpectArrayEq(first_seen, C(arrow::int64(), {"[3, null, 1, 2]"}));
  // The null counts as a value of its own: 1, 2, 3 and null make 4.
  EXPECT_EQ(*ints->nunique(), 4);
  EXPECT_FALSE(*ints->is_unique());
  EXPECT_TRUE(*Col("u", arrow::utf8(), R"(["x", "y"])")->is_unique());

  auto flags = Col("b", arrow::boolean(), "[null, true, false, true]");
  // Booleans come back as false, true, null even without sorting, although the null is seen first
  // here.
  ZELK_ASSIGN(bools, flags->unique(false));
  ExpectArrayEq(bools, C(arrow::boolean(), {"[false, true, null]"}));

  // A dictionary column gives the values its rows use, and a null for a null row.
  auto dict_type = arrow::dictionary(arrow::int32(), arrow::utf8());
  auto chunk = [&](const std::string& dict, const std::string& indices) {
    return std::make_shared<arrow::DictionaryArray>(dict_type, A(arrow::int32(), indices),
                                                    A(arrow::utf8(), dict));
  };
  // Both chunks use index 0, for "b" and for "c", so uniqueness has to be judged on the decoded
  // values and not on the indices.
  auto cats = ChunkedArrayColumn::Make(
      N("c"),
      std::make_shared<arrow::ChunkedArray>(
          arrow::ArrayVector{chunk(R"(["b", "a"])", "[0, 1]"), chunk(R"(["c"])", "[0, null]")},
          dict_type));
  ZELK_ASSIGN(categories, cats->unique(true));
  ExpectArrayEq(categories, C(arrow::utf8(), {R"(["a", "b", "c", null])"}));
  // Unsorted, the decoded values follow the order of the rows, not that of the alphabet.
  ZELK_ASSIGN(used, cats->unique(false));
  ExpectArrayEq(used, C(arrow::utf8(), {R"(["b", "a", "c", null])"}));
}

TEST(IsEquivalentToRangeTest, IntegerChunksOnlyAndNeverWithNulls) {
  const Range r{0, 3, 1};
  // Neither the integer width nor the chunk borders matter, and an empty chunk is passed over.
  // Floats are refused even when their values match.
  EXPECT_TRUE(IsEquivalentToRange(C(arrow::int32(), {"[0, 1]", "[2]"}), r));
  EXPECT_TRUE(IsEquivalentToRange(C(arrow::uint8(), {"[0]", "[]", "[1, 2]"}), r));
  EXPECT_FALSE(IsEquivalentToRange(C(arrow::float64(), {"[0.0, 1.0, 2.0]"}), r));
  EXPECT_FALSE(IsEquivalentToRange(C(arrow::int64(), {"[0, 1]"}), r));
  EXPECT_FALSE(IsEquivalentToRange(C(arrow::int64(), {"[0, 2, 1]"}), r));
  EXPECT_TRUE(IsEquivalentToRange(C(arrow::int64(), {"[10, 7]", "[4, 1]"}), Range{10, 0, -3}));
  // No chunks at all match an empty range.
  EXPECT_TRUE(IsEquivalentToRange(
      std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{}, arrow::int64()), Range{5, 5, 1}));
  // The largest uint64 has the same bits as -1 in int64, so comparing bits alone would wrongly
  // match the one value of this range.
  EXPECT_FALSE(
      IsEquivalentToRange(C(arrow::uint64(), {"[18446744073709551615]"}), Range{-1, 0, 1}));
  // A null slot is never a label of the range, whatever value it stores.
  arrow::Int64Builder b;
  // The null slot stores 1, exactly what the range expects there, so the values alone cannot
  // reveal it.
  ASSERT_TRUE(b.AppendValues({0, 1, 2}, {true, false, true}).ok());
  auto with_null = std::make_shared<arrow::ChunkedArray>(b.Finish().ValueOrDie());
  EXPECT_FALSE(IsEquivalentToRange(with_null, r));
  // A sliced chunk reads its values at its offset.
  auto sliced = C(arrow::int64(), {"[7, 0, 1, 2]"})->Slice(1);
  EXPECT_TRUE(IsEquivalentToRange(sliced, r));
}

}  // namespace
}  // namespace zelkbe
