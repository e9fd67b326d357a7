// Merge of single-key slice tables: first-seen and sorted numbering, the null
// key, dense tables, byte keys, refusals, and the partitioned merge against
// the serial one.
#include <random>

#include "zelk/groupby/native/tests/engine_test_util.h"

namespace zelk {
namespace {

using gbtest::Data;
using gbtest::ExpectArray;
using gbtest::Ids;

// One row of the merge table. remaps[s][i] is the merged position of key i of slice s: with slices
// ["b", "a"] and ["c", "a"] in first-seen order the merged keys are ["b", "a", "c"], so slice 1
// maps to {2, 1}.
struct MergeCase {
  std::string name;
  std::shared_ptr<arrow::DataType> type;
  std::vector<std::string> slices;  // one key table per slice (JSON)
  bool sort;
  std::string keys;
  std::vector<std::vector<int64_t>> remaps;
};

// The instances of this suite run under the prefix "Table/", so the plain TESTs below that use the
// same suite name do not get this fixture or a parameter.
class SingleKeyMerge : public ::testing::TestWithParam<MergeCase> {};

TEST_P(SingleKeyMerge, Table) {
  const auto& c = GetParam();
  std::vector<internal::KeyTable> tables;
  for (const auto& json : c.slices) tables.push_back({Data(c.type, json)});
  // The small tables go through both settings of the parallel flag, and the one expectation must
  // hold for each.
  for (bool parallel : {false, true}) {
    // The first argument of Opts is dropna. It is true here even for the cases with null keys: the
    // merge keeps a null that a slice table holds, and dropping is left to the grouping of rows.
    ZELK_ASSIGN(merged, internal::mergeKeySlices(tables, gbtest::Opts(true, c.sort),
                                                 GroupByAggregateHint{}, parallel));
    ASSERT_EQ(merged.first.size(), 1u);
    ExpectArray(c.type, c.keys, merged.first[0]);
    ASSERT_EQ(merged.second.size(), c.remaps.size());
    for (size_t s = 0; s < c.remaps.size(); ++s) {
      // The ids of a hash merge are INT64, while the dense merge further down gives INT32, so a
      // reader of the remaps has to look at the type.
      EXPECT_EQ(merged.second[s].groupIds->type->id(), arrow::Type::INT64);
      EXPECT_EQ(Ids(merged.second[s].groupIds), c.remaps[s]) << "slice " << s;
      // numGroups of each remap counts the merged keys, not the keys of its slice; the empty slice
      // in "empty_slice" still reports 2.
      EXPECT_EQ(merged.second[s].numGroups, merged.first[0]->length);
      // Every slice key has a place in the merged table, the null key too, so a remap has no -1.
      EXPECT_FALSE(merged.second[s].hasNegativeIds);
    }
  }
}

const auto utf8 = arrow::utf8();

// The null key takes the last number even without sort. In "null_in_some_slices" the null is seen
// in slice 0 before 5 is seen in slice 1, yet the keys are [4, 5, null] and slice 0 maps to {0,
// 2}. The lambda at the end supplies the test names, so each name must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, SingleKeyMerge,
    ::testing::Values(
        MergeCase{"one_slice", arrow::int64(), {"[7, 3, 9]"}, false, "[7, 3, 9]", {{0, 1, 2}}},
        MergeCase{
            "one_slice_sorted", arrow::int64(), {"[7, 3, 9]"}, true, "[3, 7, 9]", {{1, 0, 2}}},
        MergeCase{"strings",
                  utf8,
                  {"[\"b\", \"a\"]", "[\"c\", \"a\"]"},
                  false,
                  "[\"b\", \"a\", \"c\"]",
                  {{0, 1}, {2, 1}}},
        MergeCase{"strings_sorted",
                  utf8,
                  {"[\"b\", \"a\"]", "[\"c\", \"a\"]"},
                  true,
                  "[\"a\", \"b\", \"c\"]",
                  {{1, 0}, {2, 0}}},
        MergeCase{"null_in_some_slices",
                  arrow::int32(),
                  {"[4, null]", "[5]", "[5, 4, null]"},
                  false,
                  "[4, 5, null]",
                  {{0, 2}, {1}, {1, 0, 2}}},
        MergeCase{"null_stays_last_sorted",
                  arrow::int32(),
                  {"[4, null]", "[-5]"},
                  true,
                  "[-5, 4, null]",
                  {{1, 2}, {0}}},
        MergeCase{"only_null", utf8, {"[null]", "[null]"}, true, "[null]", {{0}, {0}}},
        // Byte order, a key before its extensions (also by a zero byte), short
        // and long keys together.
        MergeCase{"strings_prefixes_sorted",
                  utf8,
                  {"[\"ab\\u0000\", \"ab\", \"abc\"]",
                   "[\"\", \"a key of more than fifteen bytes\", \"ab\\u0001\", \"ab\"]"},
                  true,
                  "[\"\", \"a key of more than fifteen bytes\", \"ab\", \"ab\\u0000\", "
                  "\"ab\\u0001\", \"abc\"]",
                  {{3, 2, 5}, {0, 1, 4, 2}}},
        MergeCase{"short_strings_sorted",
                  utf8,
                  {"[\"b\", \"ab\\u0000\", \"ab\"]", "[\"ab\\u0001\", \"\", \"a\"]"},
                  true,
                  "[\"\", \"a\", \"ab\", \"ab\\u0000\", \"ab\\u0001\", \"b\"]",
                  {{5, 3, 2}, {4, 0, 1}}},
        MergeCase{"empty_slice",
                  arrow::float64(),
                  {"[]", "[2.5, -1.5]"},
                  true,
                  "[-1.5, 2.5]",
                  {{}, {1, 0}}},
        MergeCase{"all_empty", arrow::float64(), {"[]", "[]"}, true, "[]", {{}, {}}},
        // Tables made outside the groupers may hold -0.0: it merges with +0.0.
        MergeCase{"signed_zero",
                  arrow::float32(),
                  {"[0.0, 1.0]", "[-0.0]"},
                  true,
                  "[0.0, 1.0]",
                  {{0, 1}, {0}}},
        MergeCase{"float_sorted_negative",
                  arrow::float64(),
                  {"[2.0, -0.5]", "[-1.5]"},
                  true,
                  "[-1.5, -0.5, 2.0]",
                  {{2, 1}, {0}}},
        MergeCase{"fixed_size_binary_sorted",
                  arrow::fixed_size_binary(2),
                  {"[\"zz\", \"ab\"]", "[\"ab\", null]"},
                  true,
                  "[\"ab\", \"zz\", null]",
                  {{1, 0}, {0, 2}}},
        MergeCase{"decimal128",
                  arrow::decimal128(10, 1),
                  {"[\"2.5\", \"-1.0\"]", "[\"2.5\"]"},
                  true,
                  "[\"-1.0\", \"2.5\"]",
                  {{1, 0}, {1}}}),
    [](const ::testing::TestParamInfo<MergeCase>& info) { return info.param.name; });

// Builds a dense key table: the int32 keys, with a boolean child array that holds one flag per
// key. The child must be as long as the keys.
internal::KeyTable Dense(const std::string& keys, const std::string& mask) {
  auto k = Data(arrow::int32(), keys);
  k->child_data.push_back(Data(arrow::boolean(), mask));
  return {k};
}

TEST(SingleKeyMerge, DenseTablesMergeByPosition) {
  GroupByAggregateOptions options = gbtest::Opts(true, true);
  options.key_grouping = 31;
  GroupByAggregateHint hint;
  // The range 10 to 13 gives four positions, and key k sits at k - 10. The second table has a
  // fifth entry for the null key after them, and the first does without it.
  hint.setKeysRange(0, {10, 13, true});
  std::vector<internal::KeyTable> tables = {
      Dense("[10, 11, 12, 13]", "[true, false, true, false]"),
      Dense("[10, 11, 12, 13, null]", "[false, false, false, false, true]")};
  ZELK_ASSIGN(merged, internal::mergeKeySlices(tables, options, hint, true));
  ExpectArray(arrow::int32(), "[10, 11, 12, 13, null]", merged.first[0]);
  // A merged flag is true when one of the tables has it true: 10 is true in the first table only,
  // 11 in neither, and the null entry comes from the second.
  ExpectArray(arrow::boolean(), "[true, false, true, false, true]", merged.first[0]->child_data[0]);
  EXPECT_EQ(merged.second[0].groupIds->type->id(), arrow::Type::INT32);
  // Ids follow the position, so both slices map to themselves. Slice 0 has no null entry and gets
  // four ids, although the merged table has five.
  EXPECT_EQ(Ids(merged.second[0].groupIds), (std::vector<int64_t>{0, 1, 2, 3}));
  EXPECT_EQ(Ids(merged.second[1].groupIds), (std::vector<int64_t>{0, 1, 2, 3, 4}));
  // A table that does not cover the range is refused.
  tables.push_back(Dense("[10, 11]", "[true, true]"));
  EXPECT_TRUE(internal::mergeKeySlices(tables, options, hint, true).status().IsInvalid());
}

TEST(SingleKeyMerge, Refusals) {
  // The type is refused with a status that names it, and the test pins the exact text.
  auto r = internal::mergeKeySlices({{Data(arrow::boolean(), "[true]")}}, gbtest::Opts(true),
                                    GroupByAggregateHint{}, false);
  ASSERT_TRUE(r.status().IsNotImplemented());
  EXPECT_EQ(r.status().message(), "MergeKeySlicesVisitor: not implemented for bool");
  // A table with no key column gets the same message as one with three columns does in the pair
  // tests.
  r = internal::mergeKeySlices({internal::KeyTable{}}, gbtest::Opts(true), GroupByAggregateHint{},
                               false);
  EXPECT_EQ(r.status().message(), "MultiKey is disabled");
  // With no slices there is no table to take the key type from. The typed pair merge, whose types
  // are template arguments, accepts an empty list instead.
  EXPECT_TRUE(internal::mergeKeySlices({}, gbtest::Opts(true), GroupByAggregateHint{}, false)
                  .status()
                  .IsInvalid());
  // Slices whose key types differ, and a null key before the end of a table.
  r = internal::mergeKeySlices({{Data(arrow::int32(), "[1]")}, {Data(arrow::int64(), "[1]")}},
                               gbtest::Opts(true), GroupByAggregateHint{}, false);
  EXPECT_TRUE(r.status().IsInvalid());
  r = internal::mergeKeySlices({{Data(arrow::int32(), "[null, 1]")}}, gbtest::Opts(true),
                               GroupByAggregateHint{}, false);
  EXPECT_TRUE(r.status().IsInvalid());
}

// Large tables are merged in hash partitions on the pool: the same keys, ids
// and order as the serial merge, with and without `sort`.
TEST(SingleKeyMerge, PartitionedEqualsSerial) {
  // The fixed seed gives the same draws on every run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  for (auto type : {arrow::int64(), arrow::float64(), arrow::utf8()}) {
    std::vector<internal::KeyTable> tables;
    // Each slice draws 30000 of 120000 possible values, a quarter, so many keys occur in several
    // slices and the union is near 98600 keys.
    for (int s = 0; s < 6; ++s) {
      std::unique_ptr<arrow::ArrayBuilder> b;
      ASSERT_TRUE(arrow::MakeBuilder(arrow::default_memory_pool(), type, &b).ok());
      // The set makes the keys of one slice distinct, as a key table needs. It iterates in
      // ascending order, hence the shuffle: without it the numeric slices would arrive already
      // sorted.
      std::set<int64_t> used;
      while (used.size() < 30000) used.insert(static_cast<int64_t>(rng() % 120000));
      std::vector<int64_t> keys(used.begin(), used.end());
      std::shuffle(keys.begin(), keys.end(), rng);
      for (int64_t v : keys) {
        if (type->id() == arrow::Type::INT64) {
          // Spread out, so that the keys are merged by hash, not by direct index.
          ASSERT_TRUE(static_cast<arrow::Int64Builder&>(*b).Append(v * 1000003).ok());
        } else if (type->id() == arrow::Type::DOUBLE) {
          // Halves are exact in a double, so distinct v stay distinct keys.
          ASSERT_TRUE(static_cast<arrow::DoubleBuilder&>(*b).Append(v * 0.5).ok());
        } else {
          // Strings sort by bytes and not by number: "k10" comes before "k9".
          ASSERT_TRUE(static_cast<arrow::StringBuilder&>(*b).Append("k" + std::to_string(v)).ok());
        }
      }
      // Slices 1, 3 and 5 hold a null and the others do not. It is appended after the values
      // because a null key must be the last entry of a table.
      if (s % 2 == 1) {
        ASSERT_TRUE(b->AppendNull().ok());
      }
      std::shared_ptr<arrow::Array> a;
      ASSERT_TRUE(b->Finish(&a).ok());
      tables.push_back({a->data()});
    }
    for (bool sort : {false, true}) {
      ZELK_ASSIGN(serial, internal::mergeKeySlices(tables, gbtest::Opts(true, sort),
                                                   GroupByAggregateHint{}, false));
      ZELK_ASSIGN(partitioned, internal::mergeKeySlices(tables, gbtest::Opts(true, sort),
                                                        GroupByAggregateHint{}, true));
      // Checks that these tables are large enough for the partitioned merge to be chosen;
      // otherwise the comparison could be of two serial runs.
      EXPECT_TRUE(internal::MergeRunsParallel(tables, gbtest::Opts(true, sort)));
      EXPECT_TRUE(
          arrow::MakeArray(serial.first[0])->Equals(*arrow::MakeArray(partitioned.first[0])));
      for (size_t s = 0; s < tables.size(); ++s) {
        EXPECT_EQ(Ids(serial.second[s].groupIds), Ids(partitioned.second[s].groupIds));
      }
      if (sort) {
        auto sortedCheck = arrow::MakeArray(serial.first[0]);
        // The nulls of three slices must collapse into one key.
        EXPECT_EQ(sortedCheck->null_count(), 1);
        EXPECT_TRUE(sortedCheck->IsNull(sortedCheck->length() - 1));
      }
    }
  }
}

}  // namespace
}  // namespace zelk
