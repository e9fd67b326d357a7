// Single-key grouping of one slice: the dispatch, the hash, dense and run
// groupers, key arrays and id widths, and the NaN / signed-zero key rules.
#include <optional>
#include <tuple>

#include "zelk/groupby/native/keygroup.h"
#include "zelk/groupby/native/tests/engine_test_util.h"

namespace zelk {
namespace {

using gbtest::Column;
using gbtest::ExpectArray;
using gbtest::Ids;
using internal::GroupingResult;

// Holds one row of the table test below. The rows are filled by position, so a field added or
// moved here shifts the values of every row in the table.
struct OneKeyCase {
  // Becomes the suffix of the test name through the generator at the end of the table, so it must
  // be unique and use just letters, digits and underscores.
  std::string name;
  std::shared_ptr<arrow::DataType> type;
  // One JSON list per chunk. An empty vector builds a column without chunks, which differs from
  // {"[]"}, a column with one chunk of length zero; the table covers both.
  std::vector<std::string> chunks;
  // Decides whether the key array ends with a null key. It does not change the ids:
  // float_keep_null and float_drop_null expect the same ids, with -1 for the null row.
  bool dropna;
  // Copied to options.key_grouping. The table sets 31 in the rows that expect a used-slot mask and
  // 30 in the others.
  int32_t keyGrouping;
  // Both bounds are inclusive: 0 to 9 makes ten slots in dense_drop. Left empty, no range is set
  // on the hint at all. The flag is true in the dense rows and false in the other rows that give a
  // range.
  std::optional<std::tuple<int64_t, int64_t, bool>> range;  // for key column 0
  // Passed on as hint.keys_sorted. For a single number column it is taken on trust:
  // sorted_not_sorted feeds 1, 2, 1 and expects three groups, with key 1 listed twice, because
  // equal keys are merged just when they are neighbours.
  bool sorted;
  // The position of a key in this array is its group id. Hash rows list keys by first occurrence,
  // so 7, 5, 7 yields [7, 5]; dense rows list the whole range, used or not.
  std::string keys;  // expected key array (JSON)
  // One id per row, counted through all chunks. A null or NaN row has -1 even when the null key is
  // kept, so the position of the trailing null key never appears here.
  std::vector<int64_t> ids;
  // Checked separately because Ids() widens int32 ids to int64, which would hide a change of
  // width.
  arrow::Type::type idType;
  // True exactly in the rows whose expected ids contain -1.
  bool hasNegative;
  // Has one entry per key slot. With dropna false it gains a last entry for the null key, so the
  // range 0 to 9 has 11 entries in dense_keep.
  std::string mask;  // dense: expected used-slot mask (JSON), else empty
};

class OneKeyGrouping : public ::testing::TestWithParam<OneKeyCase> {};

// Runs one table row through groupingKeys and checks the keys, the ids and the facts about them
// that later steps can rely on: width, group count and the flag for negative ids.
TEST_P(OneKeyGrouping, KeysIdsAndWidth) {
  const auto& c = GetParam();
  GroupByAggregateOptions options = gbtest::Opts(c.dropna);
  options.key_grouping = c.keyGrouping;
  GroupByAggregateHint hint;
  hint.keys_sorted = c.sorted;
  // Skipped for rows without a range, so the hint really has none for column 0 instead of an empty
  // or zero one.
  if (c.range) hint.setKeysRange(0, *c.range);
  auto r = internal::groupingKeys({Column(c.type, c.chunks)}, options, hint);
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  // A reference into r, which has to stay alive while g is used.
  const GroupingResult& g = *r;
  ASSERT_EQ(g.first.size(), 1u);
  // Compares just the key values, since ExpectArray drops the child data first; the mask is
  // checked further down.
  ExpectArray(c.type, c.keys, g.first[0]);
  EXPECT_EQ(Ids(g.second.groupIds), c.ids);
  EXPECT_EQ(g.second.groupIds->type->id(), c.idType);
  // The ids carry no validity bitmap. A missing key is told by its negative id alone, so a reader
  // has to test the sign, not the validity.
  EXPECT_EQ(g.second.groupIds->buffers[0], nullptr);
  // Counts key slots, not groups that have rows: dense_keep has 11 groups although just 5, 7 and
  // null occur.
  EXPECT_EQ(g.second.numGroups, g.first[0]->length);
  EXPECT_EQ(g.second.hasNegativeIds, c.hasNegative);
  // Rows with an expected mask need exactly one child on the key array, and the others need none,
  // so the presence of a child tells a dense key array from a plain one.
  if (!c.mask.empty()) {
    ASSERT_EQ(g.first[0]->child_data.size(), 1u);
    ExpectArray(arrow::boolean(), c.mask, g.first[0]->child_data[0]);
  } else {
    EXPECT_TRUE(g.first[0]->child_data.empty());
  }
}

using R = std::tuple<int64_t, int64_t, bool>;
constexpr auto I32 = arrow::Type::INT32;
constexpr auto I64 = arrow::Type::INT64;

// Rows that differ in one input are best read together. With the range 0 to 2147483645 the ids are
// int32, and with a maximum one higher they are int64, though both columns hold just 1 and 2: the
// width follows the hint, not the data. In dense_across_chunks the range starts at 10, so key 12
// has id 12 - 10 = 2 and key 10 has id 0, whichever chunk they are in. In sorted_nan the NaN rows
// take no id, so 2.0 follows 1.0 with id 1.
INSTANTIATE_TEST_SUITE_P(
    Table, OneKeyGrouping,
    ::testing::Values(
        // Hash path of float keys; the null key is appended last unless dropped.
        OneKeyCase{"float_keep_null",
                   arrow::float32(),
                   {"[2.5, 1.0, 2.5, null, 1.0]"},
                   false,
                   30,
                   {},
                   false,
                   "[2.5, 1.0, null]",
                   {0, 1, 0, -1, 1},
                   I32,
                   true,
                   ""},
        OneKeyCase{"float_drop_null",
                   arrow::float32(),
                   {"[2.5, 1.0, 2.5, null, 1.0]"},
                   true,
                   30,
                   {},
                   false,
                   "[2.5, 1.0]",
                   {0, 1, 0, -1, 1},
                   I32,
                   true,
                   ""},
        // NaN is a missing key like null, and -0.0 is the key +0.0.
        OneKeyCase{"double_nan_is_null",
                   arrow::float64(),
                   {"[NaN, 1.0, NaN, null, -0.0, 0.0]"},
                   false,
                   30,
                   {},
                   false,
                   "[1.0, 0.0, null]",
                   {-1, 0, -1, -1, 1, 1},
                   I32,
                   true,
                   ""},
        OneKeyCase{"double_nan_dropped",
                   arrow::float64(),
                   {"[NaN, 1.0]", "[NaN]"},
                   true,
                   30,
                   {},
                   false,
                   "[1.0]",
                   {-1, 0, -1},
                   I32,
                   true,
                   ""},
        // A key keeps its id across chunks.
        OneKeyCase{"repeat_across_chunks",
                   arrow::float64(),
                   {"[3.0, 4.0]", "[4.0, 3.0, 5.0]"},
                   true,
                   30,
                   {},
                   false,
                   "[3.0, 4.0, 5.0]",
                   {0, 1, 1, 0, 2},
                   I32,
                   false,
                   ""},
        OneKeyCase{
            "no_chunks", arrow::float64(), {}, true, 30, {}, false, "[]", {}, I32, false, ""},
        // Integer keys: int64 ids without a range, int32 ids with a narrow one.
        OneKeyCase{"int_no_range",
                   arrow::int32(),
                   {"[7, 5, 7, null]"},
                   true,
                   30,
                   {},
                   false,
                   "[7, 5]",
                   {0, 1, 0, -1},
                   I32,
                   true,
                   ""},
        OneKeyCase{"int_no_range_keep",
                   arrow::int32(),
                   {"[7, 5, 7, null]"},
                   false,
                   30,
                   {},
                   false,
                   "[7, 5, null]",
                   {0, 1, 0, -1},
                   I32,
                   true,
                   ""},
        OneKeyCase{"int_narrow_range",
                   arrow::int32(),
                   {"[7, 5, 7, null]"},
                   true,
                   30,
                   R{0, 9, false},
                   false,
                   "[7, 5]",
                   {0, 1, 0, -1},
                   I32,
                   true,
                   ""},
        OneKeyCase{"int_range_boundary_narrow",
                   arrow::int64(),
                   {"[1, 2]"},
                   true,
                   30,
                   R{0, 2147483645, false},
                   false,
                   "[1, 2]",
                   {0, 1},
                   I32,
                   false,
                   ""},
        OneKeyCase{"int_range_boundary_wide",
                   arrow::int64(),
                   {"[1, 2]"},
                   true,
                   30,
                   R{0, 2147483646, false},
                   false,
                   "[1, 2]",
                   {0, 1},
                   I64,
                   false,
                   ""},
        OneKeyCase{"int64_large_keys",
                   arrow::int64(),
                   {"[1099511627777, 1099511627776]"},
                   true,
                   30,
                   {},
                   false,
                   "[1099511627777, 1099511627776]",
                   {0, 1},
                   I32,
                   false,
                   ""},
        OneKeyCase{"int_key_in_two_chunks",
                   arrow::int64(),
                   {"[7, 1]", "[7]"},
                   true,
                   30,
                   {},
                   false,
                   "[7, 1]",
                   {0, 1, 0},
                   I32,
                   false,
                   ""},
        // Dense grouping: every value of the range is a slot; the mask marks used ones.
        OneKeyCase{"dense_drop",
                   arrow::int32(),
                   {"[7, 5, 7, null]"},
                   true,
                   31,
                   R{0, 9, true},
                   false,
                   "[0,1,2,3,4,5,6,7,8,9]",
                   {7, 5, 7, -1},
                   I32,
                   true,
                   "[false,false,false,false,false,true,false,true,false,false]"},
        OneKeyCase{"dense_keep",
                   arrow::int32(),
                   {"[7, 5, 7, null]"},
                   false,
                   31,
                   R{0, 9, true},
                   false,
                   "[0,1,2,3,4,5,6,7,8,9,null]",
                   {7, 5, 7, -1},
                   I32,
                   true,
                   "[false,false,false,false,false,true,false,true,false,false,true]"},
        OneKeyCase{"dense_across_chunks",
                   arrow::int64(),
                   {"[12]", "[null, 10, 12]"},
                   false,
                   31,
                   R{10, 13, true},
                   false,
                   "[10, 11, 12, 13, null]",
                   {2, -1, 0, 2},
                   I32,
                   true,
                   "[true, false, true, false, true]"},
        OneKeyCase{"dense_no_rows",
                   arrow::int32(),
                   {},
                   true,
                   31,
                   R{0, 3, true},
                   false,
                   "[0, 1, 2, 3]",
                   {},
                   I32,
                   false,
                   "[false, false, false, false]"},
        OneKeyCase{"dense_one_value",
                   arrow::int32(),
                   {"[7, 7]"},
                   true,
                   31,
                   R{7, 7, true},
                   false,
                   "[7]",
                   {0, 0},
                   I32,
                   false,
                   "[true]"},
        // Runs of sorted keys; a run crossing a chunk boundary stays one group.
        OneKeyCase{"sorted_int32",
                   arrow::int32(),
                   {"[1, 1, 2]", "[2, 2, 5]"},
                   true,
                   30,
                   {},
                   true,
                   "[1, 2, 5]",
                   {0, 0, 1, 1, 1, 2},
                   I32,
                   false,
                   ""},
        OneKeyCase{"sorted_not_sorted",
                   arrow::int32(),
                   {"[1, 2, 1]"},
                   true,
                   30,
                   {},
                   true,
                   "[1, 2, 1]",
                   {0, 1, 2},
                   I32,
                   false,
                   ""},
        OneKeyCase{"sorted_descending",
                   arrow::int32(),
                   {"[5, 5, 3]"},
                   true,
                   30,
                   {},
                   true,
                   "[5, 3]",
                   {0, 0, 1},
                   I32,
                   false,
                   ""},
        OneKeyCase{"sorted_signed_zero",
                   arrow::float64(),
                   {"[-0.0, 0.0, 1.0]"},
                   true,
                   30,
                   {},
                   true,
                   "[0.0, 1.0]",
                   {0, 0, 1},
                   I64,
                   false,
                   ""},
        OneKeyCase{"sorted_nan",
                   arrow::float32(),
                   {"[1.0, NaN, NaN, 2.0]"},
                   false,
                   30,
                   {},
                   true,
                   "[1.0, 2.0, null]",
                   {0, -1, -1, 1},
                   I32,
                   true,
                   ""},
        OneKeyCase{"sorted_int64_narrow",
                   arrow::int64(),
                   {"[0, 0, 2147483647]"},
                   true,
                   30,
                   {},
                   true,
                   "[0, 2147483647]",
                   {0, 0, 1},
                   I32,
                   false,
                   ""},
        OneKeyCase{"sorted_int64_wide",
                   arrow::int64(),
                   {"[0, 0, 2147483648]"},
                   true,
                   30,
                   {},
                   true,
                   "[0, 2147483648]",
                   {0, 0, 1},
                   I64,
                   false,
                   ""},
        OneKeyCase{
            "sorted_empty", arrow::float64(), {"[]"}, true, 30, {}, true, "[]", {}, I64, false, ""},
        // Byte keys: the empty string is a key, null is not.
        OneKeyCase{"utf8",
                   arrow::utf8(),
                   {"[\"\", null, \"\", \"b\"]"},
                   false,
                   30,
                   {},
                   false,
                   "[\"\", \"b\", null]",
                   {0, -1, 0, 1},
                   I32,
                   true,
                   ""},
        OneKeyCase{"utf8_sorted_flag_ignored",
                   arrow::utf8(),
                   {"[\"b\", \"a\", \"b\"]"},
                   true,
                   30,
                   {},
                   true,
                   "[\"b\", \"a\"]",
                   {0, 1, 0},
                   I32,
                   false,
                   ""},
        OneKeyCase{"fixed_size_binary",
                   arrow::fixed_size_binary(3),
                   {"[\"abc\", \"abd\"]", "[\"abc\", null]"},
                   true,
                   30,
                   {},
                   false,
                   "[\"abc\", \"abd\"]",
                   {0, 1, 0, -1},
                   I32,
                   true,
                   ""},
        OneKeyCase{"decimal128",
                   arrow::decimal128(20, 2),
                   {"[\"1.50\", \"-2.00\", \"1.50\"]"},
                   true,
                   30,
                   {},
                   false,
                   "[\"1.50\", \"-2.00\"]",
                   {0, 1, 0},
                   I32,
                   false,
                   ""}),
    [](const ::testing::TestParamInfo<OneKeyCase>& info) { return info.param.name; });

// Without a key range the ids are as narrow as the slice's row count allows; a
// range wider than int32 ids can count keeps int64 ids. A range given for
// another key column is no range of column 0.
TEST(GroupingDispatch, RangeOfAnotherColumnIsNoRange) {
  GroupByAggregateHint hint;
  // The grouping below has a single key column, index 0, so this range for index 1 must not affect
  // it even though it is too wide for int32 ids.
  hint.setKeysRange(1, {0, int64_t{1} << 40, false});
  ZELK_ASSIGN(
      g, internal::groupingKeys({Column(arrow::int32(), {"[3, 4]"})}, gbtest::Opts(true), hint));
  EXPECT_EQ(g.second.groupIds->type->id(), arrow::Type::INT32);
  // The same range now applies to the key column itself. The keys 3 and 4 are unchanged, so the
  // hint alone turns the ids to int64.
  hint.setKeysRange(0, {0, int64_t{1} << 40, false});
  ZELK_ASSIGN(
      wide, internal::groupingKeys({Column(arrow::int32(), {"[3, 4]"})}, gbtest::Opts(true), hint));
  EXPECT_EQ(wide.second.groupIds->type->id(), arrow::Type::INT64);
}

// Covers two kinds of refusal: NotImplemented for key types or key counts without a grouper, and
// Invalid for dense requests whose keys or range cannot be served.
TEST(GroupingDispatch, Refusals) {
  const auto i32 = Column(arrow::int32(), {"[1]"});
  const auto str = Column(arrow::utf8(), {"[\"a\"]"});
  const auto b = Column(arrow::boolean(), {"[true]"});
  const GroupByAggregateHint hint;
  // Messages are compared as whole strings, so rewording one in the engine breaks this test. No
  // keys and three keys share a message, while two keys are refused here for their pair of types.
  struct Case {
    std::vector<std::shared_ptr<arrow::ChunkedArray>> keys;
    std::string message;
  } cases[] = {
      {{i32, str}, "Unsupported data type pairs: int32,string"},
      {{i32, i32, i32}, "MultiKey is disabled"},
      {{}, "MultiKey is disabled"},
      {{b}, "GroupingKeysVisitor: not implemented for bool"},
  };
  for (const auto& c : cases) {
    auto r = internal::groupingKeys(c.keys, gbtest::Opts(true), hint);
    ASSERT_TRUE(r.status().IsNotImplemented()) << c.message;
    EXPECT_EQ(r.status().message(), c.message);
  }
  // A dense key outside its range is refused instead of writing out of bounds.
  GroupByAggregateOptions dense = gbtest::Opts(true);
  dense.key_grouping = 31;
  GroupByAggregateHint ranged;
  // Four slots, for the keys 0 to 3. The keys tried below, 4 and -1, lie one step outside either
  // end.
  ranged.setKeysRange(0, {0, 3, true});
  // Key 1 fits, yet the whole call fails because of the 4: no partial grouping is returned.
  auto r = internal::groupingKeys({Column(arrow::int32(), {"[1, 4]"})}, dense, ranged);
  ASSERT_TRUE(r.status().IsInvalid());
  EXPECT_EQ(r.status().message(), "group-by key 4 lies outside the dense key range [0, 3]");
  // Checks the lower bound: the offset of -1 from the minimum 0 is negative and would point before
  // the first slot.
  r = internal::groupingKeys({Column(arrow::int32(), {"[-1]"})}, dense, ranged);
  ASSERT_TRUE(r.status().IsInvalid());
  // Replaces the range of column 0. Key 1 lies inside the new one, so the refusal comes from the
  // range itself, which would need more than 2^40 slots.
  ranged.setKeysRange(0, {0, int64_t{1} << 40, true});
  r = internal::groupingKeys({Column(arrow::int32(), {"[1]"})}, dense, ranged);
  ASSERT_TRUE(r.status().IsInvalid()) << r.status().ToString();
}

// Run grouping would give the ids 0, 1, 2 here, as in sorted_not_sorted. Rows 0 and 2 both hold
// the pair (1, 5), so the expected 0, 1, 0 shows that two keys are matched by value despite the
// flag.
TEST(GroupingDispatch, TwoKeysIgnoreSortedFlag) {
  GroupByAggregateHint hint;
  hint.keys_sorted = true;
  auto keys = std::vector<std::shared_ptr<arrow::ChunkedArray>>{
      Column(arrow::int32(), {"[1, 2, 1]"}), Column(arrow::int32(), {"[5, 5, 5]"})};
  ZELK_ASSIGN(g, internal::groupingKeys(keys, gbtest::Opts(true), hint));
  EXPECT_EQ(Ids(g.second.groupIds), (std::vector<int64_t>{0, 1, 0}));
}

// ---------------------------------------------------------------------------
// Building blocks
// ---------------------------------------------------------------------------
TEST(KeyGrouper, NumbersByFirstOccurrenceAcrossCalls) {
  internal::KeyGrouper<int32_t, int64_t> grouper;
  arrow::TypedBufferBuilder<int32_t> builder;
  // The grouper writes through a raw pointer, so the caller must provide room for all rows up
  // front: 5 of the first slice and 2 of the second.
  std::vector<int64_t> ids(7);
  auto first = gbtest::Data(arrow::int32(), "[5, 3, 5, null, 7]");
  ZELK_ASSIGN(nulls, grouper.create(builder, ids.data(), *first, 5));
  EXPECT_TRUE(nulls);
  auto second = gbtest::Data(arrow::int32(), "[7, 9]");
  // The output pointer is moved by the 5 rows already written. The result tells about this slice
  // alone, so it is false although the first slice had a null; a caller has to combine the results
  // of all slices.
  ZELK_ASSIGN(more_nulls, grouper.create(builder, ids.data() + 5, *second, 2));
  EXPECT_FALSE(more_nulls);
  // The null takes no number, so 7 gets id 2 right after 5 and 3. The second slice finds 7 again
  // as 2 and numbers 9 as 3.
  EXPECT_EQ(ids, (std::vector<int64_t>{0, 1, 0, -1, 2, 2, 3}));
  // The null key is added when the builder is finished, after all slices. Added earlier, it would
  // shift the keys behind it away from their ids.
  ZELK_ASSIGN(keys, internal::finishKeyBuilder<int32_t>(builder, true));
  ExpectArray(arrow::int32(), "[5, 3, 7, 9, null]", keys);
  EXPECT_EQ(keys->null_count, 1);
  // The value slot under the null is a defined 0, so code that reads the raw values without the
  // bitmap gets a fixed result.
  EXPECT_EQ(keys->GetValues<int32_t>(1)[4], 0);
}

// Finishing leaves the builder empty and usable, which is why the same one takes a key after the
// first finish. Without a null key the array has no validity bitmap at all.
TEST(KeyGrouper, FinishWithoutNull) {
  arrow::TypedBufferBuilder<int32_t> builder;
  ZELK_ASSIGN(empty, internal::finishKeyBuilder<int32_t>(builder, false));
  EXPECT_EQ(empty->length, 0);
  ASSERT_TRUE(builder.Append(5).ok());
  ZELK_ASSIGN(keys, internal::finishKeyBuilder<int32_t>(builder, false));
  EXPECT_EQ(keys->buffers[0], nullptr);
  EXPECT_EQ(keys->null_count, 0);
}

// Many NaN keys cost no probing: they never enter the hash map.
TEST(KeyGrouper, ManyNaNKeysAreOneMissingKey) {
  // With i % 4 == 3 as the test for 1.5, 50000 rows hold 1.5 and 150000 hold NaN. NaN is unequal
  // to itself, so a map that compares keys by value would take each one for a new key.
  const int64_t n = 200000;
  arrow::DoubleBuilder b;
  for (int64_t i = 0; i < n; ++i) ASSERT_TRUE(b.Append(i % 4 == 3 ? 1.5 : std::nan("")).ok());
  std::shared_ptr<arrow::Array> column;
  ASSERT_TRUE(b.Finish(&column).ok());
  ZELK_ASSIGN(g, internal::groupingKeys({std::make_shared<arrow::ChunkedArray>(column)},
                                        gbtest::Opts(false), GroupByAggregateHint{}));
  // The column starts with three NaN rows, yet 1.5 comes first, since the missing key is placed
  // last wherever it occurs.
  ExpectArray(arrow::float64(), "[1.5, null]", g.first[0]);
  EXPECT_EQ(g.second.numGroups, 2);
}

// Merging takes dense key arrays that slices have already produced, each with its own mask, and
// unites them in one builder.
TEST(FixedRangeKeyBuilder, MergeModeCombinesMasks) {
  ZELK_ASSIGN(builder, internal::FixedRangeKeyBuilder<int32_t>::Make(10, 13));
  // The bounds repeat those given to Make and have to agree with them: the grouper derives a slot
  // from its minimum, and the builder holds the slots.
  internal::FixedRangeKeyGrouper<int32_t, int32_t> grouper{10, 13, true};
  // Builds a slice result in the form the dense grouping returns: every value of the range as a
  // key, with the used-slot mask as the child.
  auto slice = [](const std::string& mask) {
    auto keys = gbtest::Data(arrow::int32(), "[10, 11, 12, 13]");
    keys->child_data.push_back(gbtest::Data(arrow::boolean(), mask));
    return keys;
  };
  std::vector<int32_t> ids(4);
  for (const char* mask : {"[true, false, true, false]", "[false, true, false, false]"}) {
    // The builder lives across both passes and gathers the used slots, while ids is overwritten in
    // each pass.
    ZELK_ASSIGN(nulls, grouper.create(*builder, ids.data(), *slice(mask), 4));
    EXPECT_FALSE(nulls);
    // Each key has its id, key - 10, even where the mask is false: 13 maps to 3 although neither
    // slice used it.
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 1, 2, 3}));
  }
  ZELK_ASSIGN(keys, builder->Finish(false));
  // The masks are joined slot by slot with OR: 10 and 12 come from the first slice, 11 from the
  // second, and 13 stays unused.
  ExpectArray(arrow::boolean(), "[true, true, true, false]", keys->child_data[0]);
  // A minimum above the maximum is refused, and so is the full int32 range below, whose 2^32
  // values are more than int32 ids can number. Equal bounds are fine, as dense_one_value shows.
  EXPECT_TRUE(internal::FixedRangeKeyBuilder<int32_t>::Make(5, 4).status().IsInvalid());
  EXPECT_TRUE(
      internal::FixedRangeKeyBuilder<int32_t>::Make(INT32_MIN, INT32_MAX).status().IsInvalid());
}

}  // namespace
}  // namespace zelk
