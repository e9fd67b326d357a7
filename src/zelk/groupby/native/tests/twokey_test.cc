// Grouping on pairs of keys: the three null modes of the two-key grouper, the
// merge of the slices' pair tables, and the sorted merge against a std::sort
// reference (serial and partitioned merges alike).
#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "zelk/groupby/native/tests/engine_test_util.h"
#include "zelk/groupby/native/twokey.h"

namespace zelk {
namespace {

using gbtest::Column;
using gbtest::ExpectArray;
using gbtest::Ids;

// One row of the grouping table. Both columns must be chunked alike, and ids has one entry per
// row, counted on across the chunks. keysA and keysB read together give the distinct pairs in
// group order.
struct PairCase {
  std::string name;
  std::shared_ptr<arrow::DataType> a, b;
  std::vector<std::string> chunksA, chunksB;
  // With dropna a row is left out when either of its keys is null; without it, null is a key value
  // like others.
  bool dropna;
  std::string keysA, keysB;
  std::vector<int64_t> ids;
  bool hasNegative;
  // Whether the key columns come with validity bitmaps. One flag serves both columns: they get
  // them together or not at all.
  bool bitmaps;
};

// Instances of this fixture take their parameter from the table below, while the plain TEST with
// the same suite name runs without one.
class PairGrouping : public ::testing::TestWithParam<PairCase> {};

TEST_P(PairGrouping, Modes) {
  const auto& c = GetParam();
  // groupingKeys returns the two columns of distinct keys and the grouper, which holds the group
  // id of every row.
  ZELK_ASSIGN(g, internal::groupingKeys({Column(c.a, c.chunksA), Column(c.b, c.chunksB)},
                                        gbtest::Opts(c.dropna), GroupByAggregateHint{}));
  ASSERT_EQ(g.first.size(), 2u);
  ExpectArray(c.a, c.keysA, g.first[0]);
  ExpectArray(c.b, c.keysB, g.first[1]);
  // Row ids are 32 bits wide here, unlike the 64-bit remaps of the single-key hash merge.
  EXPECT_EQ(g.second.groupIds->type->id(), arrow::Type::INT32);
  EXPECT_EQ(Ids(g.second.groupIds), c.ids);
  // Dropped rows form no group: in "drop_all" both ids are -1, and numGroups and the key columns
  // are 0 long.
  EXPECT_EQ(g.second.numGroups, g.first[0]->length);
  EXPECT_EQ(g.second.hasNegativeIds, c.hasNegative);
  // In "keep_null_second_only" the first column has no null and still gets a bitmap because the
  // second has one. Keep mode alone is not enough: "no_nulls_keep_mode" expects none.
  EXPECT_EQ(g.first[0]->buffers[0] != nullptr, c.bitmaps);
  EXPECT_EQ(g.first[1]->buffers[0] != nullptr, c.bitmaps);
  // 0 is stored under every null key.
  for (const auto& k : g.first) {
    for (int64_t i = 0; i < k->length; ++i) {
      if (k->IsNull(i)) {
        // Steps by the byte width of the type, 4 for int32 and 8 for double, from the start of the
        // buffer, so it counts on key arrays with offset 0.
        const uint8_t* v = k->buffers[1]->data() + i * (k->type->bit_width() / 8);
        // Looks at the raw bytes, which also tells +0.0 from -0.0: the latter compares equal to
        // zero but has its sign bit set.
        EXPECT_TRUE(std::all_of(v, v + k->type->bit_width() / 8, [](uint8_t x) { return x == 0; }));
      }
    }
  }
}

const auto i32 = arrow::int32();
const auto i64 = arrow::int64();
const auto f32 = arrow::float32();
const auto f64 = arrow::float64();

// Pairs with a null are numbered at their first appearance and are not moved to the end. In
// "keep_null" the rows (1, null), (null, 5), (1, null), (null, null) get ids 0, 1, 0, 2. Under
// dropna one null is enough: in "drop_null" (1, null) and (null, 5) both get -1, and the first
// full pair (1, 5) becomes group 0.
INSTANTIATE_TEST_SUITE_P(
    Table, PairGrouping,
    ::testing::Values(PairCase{"no_nulls",
                               i32,
                               i32,
                               {"[1, 1, 1, 2]"},
                               {"[2, 3, 2, 2]"},
                               true,
                               "[1, 1, 2]",
                               "[2, 3, 2]",
                               {0, 1, 0, 2},
                               false,
                               false},
                      PairCase{"no_nulls_keep_mode",
                               i64,
                               f64,
                               {"[1, 1]"},
                               {"[2.5, 2.5]"},
                               false,
                               "[1]",
                               "[2.5]",
                               {0, 0},
                               false,
                               false},
                      PairCase{"across_chunks",
                               i32,
                               i64,
                               {"[5, 6]", "[6, 7]"},
                               {"[5, 6]", "[6, 7]"},
                               true,
                               "[5, 6, 7]",
                               "[5, 6, 7]",
                               {0, 1, 1, 2},
                               false,
                               false},
                      PairCase{"drop_null",
                               i32,
                               i32,
                               {"[1, null, 1]"},
                               {"[null, 5, 5]"},
                               true,
                               "[1]",
                               "[5]",
                               {-1, -1, 0},
                               true,
                               false},
                      PairCase{"drop_all",
                               i32,
                               i32,
                               {"[1, 2]"},
                               {"[null, null]"},
                               true,
                               "[]",
                               "[]",
                               {-1, -1},
                               true,
                               false},
                      PairCase{"keep_null",
                               i32,
                               i32,
                               {"[1, null, 1, null]"},
                               {"[null, 5, null, null]"},
                               false,
                               "[1, null, null]",
                               "[null, 5, null]",
                               {0, 1, 0, 2},
                               false,
                               true},
                      PairCase{"keep_zero_and_null_apart",
                               i32,
                               i32,
                               {"[0, null]"},
                               {"[7, 7]"},
                               false,
                               "[0, null]",
                               "[7, 7]",
                               {0, 1},
                               false,
                               true},
                      PairCase{"keep_null_second_only",
                               i64,
                               i32,
                               {"[1, 2]"},
                               {"[null, 3]"},
                               false,
                               "[1, 2]",
                               "[null, 3]",
                               {0, 1},
                               false,
                               true},
                      // -0.0 is the key +0.0; NaN is a missing key (with the nulls).
                      PairCase{"signed_zero_second",
                               i32,
                               f64,
                               {"[1, 1]"},
                               {"[-0.0, 0.0]"},
                               true,
                               "[1]",
                               "[0.0]",
                               {0, 0},
                               false,
                               false},
                      PairCase{"signed_zero_first",
                               f32,
                               i32,
                               {"[-0.0, 0.0]"},
                               {"[1, 1]"},
                               true,
                               "[0.0]",
                               "[1]",
                               {0, 0},
                               false,
                               false},
                      PairCase{"nan_dropped",
                               i32,
                               f32,
                               {"[1, 1, 1, 2]"},
                               {"[NaN, NaN, NaN, 1.0]"},
                               true,
                               "[2]",
                               "[1.0]",
                               {-1, -1, -1, 0},
                               true,
                               false},
                      PairCase{"nan_kept_with_null",
                               f64,
                               f64,
                               {"[NaN, null, NaN, 1.0]"},
                               {"[2.0, 2.0, NaN, 1.0]"},
                               false,
                               "[null, null, 1.0]",
                               "[2.0, null, 1.0]",
                               {0, 0, 1, 2},
                               false,
                               true},
                      PairCase{"float_int64",
                               f32,
                               i64,
                               {"[1.5, 1.5, 2.5]"},
                               {"[9, 8, 9]"},
                               true,
                               "[1.5, 1.5, 2.5]",
                               "[9, 8, 9]",
                               {0, 1, 2},
                               false,
                               false}),
    [](const ::testing::TestParamInfo<PairCase>& info) { return info.param.name; });

// A slice without rows must still give two key columns and an id array, all of length 0, and no
// negative flag even though dropna is set.
TEST(PairGrouping, EmptySlice) {
  ZELK_ASSIGN(g, internal::groupingKeys({Column(f64, {"[]"}), Column(i32, {"[]"})},
                                        gbtest::Opts(true), GroupByAggregateHint{}));
  EXPECT_EQ(g.first[0]->length, 0);
  EXPECT_EQ(g.second.groupIds->length, 0);
  EXPECT_FALSE(g.second.hasNegativeIds);
}

// ---------------------------------------------------------------------------
// Merge of pair tables
// ---------------------------------------------------------------------------
internal::KeyTable Pairs(const std::shared_ptr<arrow::DataType>& a, const std::string& ja,
                         const std::shared_ptr<arrow::DataType>& b, const std::string& jb) {
  // The two JSON lists must be equally long: entry k of both together is pair k.
  return {gbtest::Data(a, ja), gbtest::Data(b, jb)};
}

// Runs each hand-written case through the serial and the parallel setting of the merge.
TEST(PairMerge, Table) {
  struct Case {
    std::string name;
    std::vector<internal::KeyTable> slices;
    bool sort;
    std::string a, b;
    // Per slice, the merged position of each of its pairs, in the order of the slice's table.
    std::vector<std::vector<int64_t>> remaps;
  };
  // The shorthands fix the type pair: t makes int32 with int32, tf makes double with int32.
  const auto t = [](const std::string& a, const std::string& b) { return Pairs(i32, a, i32, b); };
  const auto tf = [](const std::string& a, const std::string& b) { return Pairs(f64, a, i32, b); };
  // In "sorted" the merged pairs are (0, 0), (1, 5), (2, 1). Slice 0 holds (2, 1), (1, 5) and so
  // maps to {2, 1}; slice 1 holds (1, 5), (0, 0) and maps to {1, 0}. In "nulls_sorted" the order
  // is (3, 9), (5, 1), (5, null), (null, 0), (null, 7), (null, null), which sends slice 1 to {5,
  // 4, 1}.
  std::vector<Case> cases = {
      {"sorted",
       {t("[2, 1]", "[1, 5]"), t("[1, 0]", "[5, 0]")},
       true,
       "[0, 1, 2]",
       "[0, 5, 1]",
       {{2, 1}, {1, 0}}},
      {"first_seen",
       {t("[2, 1]", "[1, 5]"), t("[1, 0]", "[5, 0]")},
       false,
       "[2, 1, 0]",
       "[1, 5, 0]",
       {{0, 1}, {1, 2}}},
      {"one_slice", {t("[3, 1]", "[1, 5]")}, false, "[3, 1]", "[1, 5]", {{0, 1}}},
      {"one_slice_sorted", {t("[3, 1]", "[1, 5]")}, true, "[1, 3]", "[5, 1]", {{1, 0}}},
      {"float_sorted",
       {tf("[1.5]", "[2]"), tf("[0.5]", "[7]")},
       true,
       "[0.5, 1.5]",
       "[7, 2]",
       {{1}, {0}}},
      {"float_unsorted",
       {tf("[1.5]", "[2]"), tf("[0.5]", "[7]")},
       false,
       "[1.5, 0.5]",
       "[2, 7]",
       {{0}, {1}}},
      {"empty_slice", {t("[]", "[]"), t("[4]", "[4]")}, true, "[4]", "[4]", {{}, {0}}},
      // Valid first keys before null ones; within a first key, null second keys last.
      {"nulls_sorted",
       {t("[5, null, 5, 3]", "[1, 0, null, 9]"), t("[null, null, 5]", "[null, 7, 1]")},
       true,
       "[3, 5, 5, null, null, null]",
       "[9, 1, null, 0, 7, null]",
       {{1, 3, 2, 0}, {5, 4, 1}}},
  };
  for (const auto& c : cases) {
    // Adds the case name to each failure inside the loop, since all cases share one test.
    SCOPED_TRACE(c.name);
    for (bool parallel : {false, true}) {
      // dropna is true, yet "nulls_sorted" expects its null keys back: the merge does not filter
      // what the slice tables hold.
      ZELK_ASSIGN(merged, internal::mergeKeySlices(c.slices, gbtest::Opts(true, c.sort),
                                                   GroupByAggregateHint{}, parallel));
      ASSERT_EQ(merged.first.size(), 2u);
      ExpectArray(c.slices[0][0]->type, c.a, merged.first[0]);
      ExpectArray(c.slices[0][1]->type, c.b, merged.first[1]);
      ASSERT_EQ(merged.second.size(), c.remaps.size());
      for (size_t s = 0; s < c.remaps.size(); ++s) {
        EXPECT_EQ(Ids(merged.second[s].groupIds), c.remaps[s]);
        // The count is of the merged pairs and so is the same for every slice.
        EXPECT_EQ(merged.second[s].numGroups, merged.first[0]->length);
        EXPECT_FALSE(merged.second[s].hasNegativeIds);
      }
    }
  }
}

TEST(PairMerge, NoSlices) {
  // Calls the typed merge directly, as an empty list has no arrays to pick the types from. The
  // extra parentheses keep the comma between the template arguments from splitting the macro's
  // arguments.
  ZELK_ASSIGN(merged, (internal::mergeDoubleKeySlices<double, int32_t>({}, gbtest::Opts(true, true),
                                                                       false)));
  ASSERT_EQ(merged.first.size(), 2u);
  EXPECT_EQ(merged.first[0]->length, 0);
  // The column types come from the template arguments: double and int32 even with nothing to
  // merge.
  EXPECT_TRUE(merged.first[0]->type->Equals(f64));
  EXPECT_TRUE(merged.first[1]->type->Equals(i32));
  EXPECT_TRUE(merged.second.empty());
}

TEST(PairMerge, Refusals) {
  auto r =
      internal::mergeKeySlices({{gbtest::Data(i32, "[1]"), gbtest::Data(arrow::utf8(), "[\"a\"]")}},
                               gbtest::Opts(true), GroupByAggregateHint{}, false);
  ASSERT_TRUE(r.status().IsNotImplemented());
  // The message names both types in key order.
  EXPECT_EQ(r.status().message(), "Unsupported data type pairs: int32,string");
  // Three keys are one more than the merge takes, and the refusal is the general one about several
  // keys, not one about types.
  internal::KeyTable three = {gbtest::Data(i32, "[1]"), gbtest::Data(i32, "[1]"),
                              gbtest::Data(i32, "[1]")};
  r = internal::mergeKeySlices({three}, gbtest::Opts(true), GroupByAggregateHint{}, false);
  EXPECT_EQ(r.status().message(), "MultiKey is disabled");
}

// Random slices of random pairs (nulls, few and many distinct values, every
// type pair): the merged table holds each distinct pair once, every remap
// points at the slice's pair, and with `sort` the table equals the std::sort
// order of the distinct pairs (valid before null in each key). The serial and
// the partitioned merge give the same table and remaps.
template <typename T>
std::optional<double> ValueAt(const arrow::ArrayData& a, int64_t i) {
  // IsNull and GetValues both count in the array's offset, so i is a logical index.
  if (a.IsNull(i)) return std::nullopt;
  // Going through double is exact for the keys made here: the largest int64 key is about 2e9 in
  // size, far below 2^53, the limit up to which a double holds every integer.
  return static_cast<double>(a.GetValues<T>(1)[i]);
}

// Picks the reader by the type id. The calls name their template argument, so they go to the
// template above and not back into this overload. A type that is not listed is read as double.
std::optional<double> ValueAt(const arrow::ArrayData& a, int64_t i) {
  switch (a.type->id()) {
    case arrow::Type::INT32:
      return ValueAt<int32_t>(a, i);
    case arrow::Type::INT64:
      return ValueAt<int64_t>(a, i);
    case arrow::Type::FLOAT:
      return ValueAt<float>(a, i);
    default:
      return ValueAt<double>(a, i);
  }
}

// Nulls after values, as the merge orders them.
struct NullLast {
  // A strict order: of a value and a null the value comes first, and two nulls are equal, as
  // neither is less than the other.
  bool operator()(const std::optional<double>& x, const std::optional<double>& y) const {
    if (x.has_value() != y.has_value()) return x.has_value();
    // Reached when both have a value or both are null, so the test of x alone is enough before
    // both are read.
    return x.has_value() && *x < *y;
  }
};
using RefPair = std::pair<std::optional<double>, std::optional<double>>;
// Compares the first keys, then the second: (5, 1), (5, null), (null, 0). The built-in comparison
// of pairs of optionals would not do, because it puts an empty optional before every value. The
// reference set also uses this order to find duplicates: two pairs with neither less than the
// other are one key.
struct PairLess {
  bool operator()(const RefPair& x, const RefPair& y) const {
    NullLast less;
    if (less(x.first, y.first)) return true;
    if (less(y.first, x.first)) return false;
    return less(x.second, y.second);
  }
};

// Makes n random keys of one type. distinct must be positive, as it is a divisor; about one key in
// nine is null when nulls is set.
std::shared_ptr<arrow::ArrayData> RandomKeys(const std::shared_ptr<arrow::DataType>& type,
                                             int64_t n, int distinct, bool nulls,
                                             std::mt19937_64& rng) {
  std::unique_ptr<arrow::ArrayBuilder> b;
  // EXPECT and not ASSERT, because ASSERT macros return without a value and this function returns
  // an array.
  EXPECT_TRUE(arrow::MakeBuilder(arrow::default_memory_pool(), type, &b).ok());
  for (int64_t i = 0; i < n; ++i) {
    // Without nulls the first test fails and no number is drawn, so the flag also shifts the
    // random sequence that follows.
    if (nulls && rng() % 9 == 0) {
      EXPECT_TRUE(b->AppendNull().ok());
      continue;
    }
    // Centred on zero, so that negative keys take part in the order: distinct 30 gives -15 to 14,
    // and 11 gives -5 to 5.
    const int64_t v = static_cast<int64_t>(rng() % distinct) - distinct / 2;
    arrow::Status st;
    switch (type->id()) {
      case arrow::Type::INT32:
        st = static_cast<arrow::Int32Builder&>(*b).Append(static_cast<int32_t>(v));
        break;
      case arrow::Type::INT64:
        // Neighbouring keys end up 1000003 apart, which makes the int64 keys sparse.
        st = static_cast<arrow::Int64Builder&>(*b).Append(v * 1000003);
        break;
      case arrow::Type::FLOAT:
        // Division by 4, and by 8 below, is exact in binary, so different v stay different keys
        // and fractions such as -0.25 occur.
        st = static_cast<arrow::FloatBuilder&>(*b).Append(static_cast<float>(v) / 4);
        break;
      default:
        st = static_cast<arrow::DoubleBuilder&>(*b).Append(static_cast<double>(v) / 8);
    }
    EXPECT_TRUE(st.ok());
  }
  std::shared_ptr<arrow::Array> out;
  EXPECT_TRUE(b->Finish(&out).ok());
  return out->data();
}

// Covers the 16 ordered type pairs in three rounds each, with tables built by the grouper.
TEST(PairMerge, SortedMergeEqualsStdSortReference) {
  std::mt19937_64 rng(20260611);
  const std::vector<std::shared_ptr<arrow::DataType>> types = {i32, i64, f32, f64};
  for (const auto& ta : types) {
    for (const auto& tb : types) {
      for (int round = 0; round < 3; ++round) {
        // Round 0 has few values and no nulls, round 1 adds nulls, round 2 has nulls, many values
        // and many rows.
        const bool nulls = round != 0;
        // With 30 first and 11 second values there are 330 possible pairs for 300 rows, so slices
        // share many pairs. Round 2 has over five million possible pairs for 40000 rows, so most
        // rows form a pair of their own and the tables grow large.
        const int distinct = round == 2 ? 4000 : 30;
        const int rows = round == 2 ? 40000 : 300;
        // Group random rows per slice with the engine's own grouper, so the
        // tables are what the merge gets in a group-by.
        std::vector<internal::KeyTable> slices;
        // One to five slices, so the merge of a single table is drawn as well.
        const int S = 1 + static_cast<int>(rng() % 5);
        for (int s = 0; s < S; ++s) {
          auto a = RandomKeys(ta, rows, distinct, nulls, rng);
          auto b = RandomKeys(tb, rows, distinct / 3 + 1, nulls, rng);
          // dropna is false so that null keys get into the tables; with true the merge would see
          // none in rounds 1 and 2.
          ZELK_ASSIGN(g, internal::groupingKeys(
                             {std::make_shared<arrow::ChunkedArray>(arrow::MakeArray(a)),
                              std::make_shared<arrow::ChunkedArray>(arrow::MakeArray(b))},
                             gbtest::Opts(false), GroupByAggregateHint{}));
          slices.push_back(g.first);
        }
        // The expected table is built without the engine's merge: the set removes the pairs that
        // several slices share and orders the rest.
        std::set<RefPair, PairLess> reference;
        for (const auto& t : slices) {
          for (int64_t k = 0; k < t[0]->length; ++k) {
            reference.insert({ValueAt(*t[0], k), ValueAt(*t[1], k)});
          }
        }
        // Copied to a vector because the checks below look pairs up by position, which a set does
        // not offer.
        std::vector<RefPair> sorted(reference.begin(), reference.end());
        std::vector<internal::MergeKeysResult> results;
        for (bool parallel : {false, true}) {
          ZELK_ASSIGN(merged, internal::mergeKeySlices(slices, gbtest::Opts(false, true),
                                                       GroupByAggregateHint{}, parallel));
          // Checked before the loop: with equal lengths and equal entries, no pair can be missing,
          // extra or doubled.
          ASSERT_EQ(merged.first[0]->length, static_cast<int64_t>(sorted.size()));
          for (size_t k = 0; k < sorted.size(); ++k) {
            ASSERT_EQ(RefPair(ValueAt(*merged.first[0], k), ValueAt(*merged.first[1], k)),
                      sorted[k])
                << ta->ToString() << "," << tb->ToString() << " k=" << k;
          }
          for (int s = 0; s < S; ++s) {
            const auto remap = Ids(merged.second[s].groupIds);
            for (int64_t k = 0; k < slices[s][0]->length; ++k) {
              // Follows the remap back: the merged pair at remap[k] must be pair k of the slice.
              // This finds a wrong remap even when the merged table itself is right.
              ASSERT_EQ(sorted[remap[k]],
                        RefPair(ValueAt(*slices[s][0], k), ValueAt(*slices[s][1], k)));
            }
          }
          // Both results are kept, serial first, for the comparison of their remaps after the
          // loop.
          results.push_back(std::move(merged));
        }
        for (int s = 0; s < S; ++s) {
          EXPECT_EQ(Ids(results[0].second[s].groupIds), Ids(results[1].second[s].groupIds));
        }
        // Unsorted: the serial and partitioned merges number by first appearance alike.
        ZELK_ASSIGN(serial, internal::mergeKeySlices(slices, gbtest::Opts(false, false),
                                                     GroupByAggregateHint{}, false));
        ZELK_ASSIGN(partitioned, internal::mergeKeySlices(slices, gbtest::Opts(false, false),
                                                          GroupByAggregateHint{}, true));
        for (int c = 0; c < 2; ++c) {
          // Without sort there is no reference order to check against, so the serial result serves
          // as the expected one.
          EXPECT_TRUE(
              arrow::MakeArray(serial.first[c])->Equals(*arrow::MakeArray(partitioned.first[c])));
        }
        for (int s = 0; s < S; ++s) {
          EXPECT_EQ(Ids(serial.second[s].groupIds), Ids(partitioned.second[s].groupIds));
        }
      }
    }
  }
}

}  // namespace
}  // namespace zelk
