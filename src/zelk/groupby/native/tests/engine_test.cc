// The engine's entries: availability, option checks, errors, slicing, the
// dense-slot filter, sorting, the transform with its two-level take, and the
// cardinality estimate.
#include <arrow/compute/api.h>

#include "zelk/groupby/native/tests/engine_test_util.h"

namespace zelk {
namespace {

using arrow::compute::Aggregate;
using gbtest::Agg;
using gbtest::Column;
using gbtest::ExpectArray;
using gbtest::Ids;
using gbtest::PoolSize;

const auto i32 = arrow::int32();
const auto i64 = arrow::int64();
const auto f64 = arrow::float64();

// Only ddof is set, so the other variance options keep Arrow's defaults. The tests also pass this
// object to functions other than variance and stddev, as options of a foreign class.
std::shared_ptr<arrow::compute::FunctionOptions> Variance(int ddof) {
  return std::make_shared<arrow::compute::VarianceOptions>(ddof);
}

TEST(Availability, Table) {
  // The key columns differ in type because availability depends on it: a single utf8 or
  // fixed_size_binary key is accepted, while boolean is refused even as the only key.
  const auto ki32 = Column(i32, {"[1, 2]"});
  const auto kf64 = Column(f64, {"[1, 2]"});
  const auto ki64 = Column(i64, {"[1, 2]"});
  const auto kstr = Column(arrow::utf8(), {"[\"a\", \"b\"]"});
  const auto kfsb = Column(arrow::fixed_size_binary(7), {"[\"abcdefg\", \"abcdefh\"]"});
  const auto kbool = Column(arrow::boolean(), {"[true, false]"});
  // An aggregate picks its value column by position in the list {vd, vs, vi16} passed below: 0 is
  // double, 1 is utf8, 2 is int16. Changing that order changes what the cases mean.
  const auto vd = Column(f64, {"[1, 2]"});
  const auto vs = Column(arrow::utf8(), {"[\"x\", \"y\"]"});
  const auto vi16 = Column(arrow::int16(), {"[1, 2]"});
  // One availability question. The keys and aggregates vary per case while the value columns stay
  // the same, and allowString becomes the options' allow_string.
  struct Case {
    std::string name;
    std::vector<std::shared_ptr<arrow::ChunkedArray>> keys;
    std::vector<Aggregate> aggs;
    bool allowString;
    bool available;
  };
  // Many rows differ from a neighbour in one respect, so a failure points at one rule. An int32
  // and double pair is accepted but int64 with utf8 is not; target 2 is an int16 sum, refused for
  // its type, while target 7 lies past the three value columns. Having no keys counts as available
  // here, although the aggregate entry later answers that input with an error of its own.
  const std::vector<Case> cases = {
      {"int32_double_keys", {ki32, kf64}, {Agg("hash_sum", 0)}, true, true},
      {"int64_utf8_keys", {ki64, kstr}, {Agg("hash_sum", 0)}, true, false},
      {"utf8_key", {kstr}, {Agg("hash_sum", 0)}, true, true},
      {"utf8_key_strings_off", {kstr}, {Agg("hash_sum", 0)}, false, false},
      {"fixed_size_binary_key", {kfsb}, {Agg("hash_sum", 0)}, true, true},
      {"three_keys", {ki32, ki32, ki32}, {Agg("hash_sum", 0)}, true, false},
      {"bool_key", {kbool}, {Agg("hash_sum", 0)}, true, false},
      {"no_keys", {}, {Agg("hash_sum", 0)}, true, true},
      {"mean_with_options", {ki32}, {Agg("hash_mean", 0, Variance(1))}, true, false},
      {"count_all",
       {ki32},
       {Agg("hash_count", 0,
            std::make_shared<arrow::compute::CountOptions>(arrow::compute::CountOptions::ALL))},
       true,
       true},
      {"variance_ddof1", {ki32}, {Agg("hash_variance", 0, Variance(1))}, true, true},
      // Refused by the engine with NotImplemented: not available.
      {"variance_ddof0", {ki32}, {Agg("hash_variance", 0, Variance(0))}, true, false},
      {"stddev_ddof2", {ki32}, {Agg("hash_stddev", 0, Variance(2))}, true, false},
      // A wrong options class stays available: the entry reports it as Invalid.
      {"stddev_wrong_class",
       {ki32},
       {Agg("hash_stddev", 0, std::make_shared<arrow::compute::ScalarAggregateOptions>())},
       true,
       true},
      {"no_kernel", {ki32}, {Agg("hash_sum", 2)}, true, false},
      {"string_values_strings_off", {ki32}, {Agg("hash_min", 1)}, false, false},
      {"string_values", {ki32}, {Agg("hash_min", 1)}, true, true},
      {"target_out_of_range", {ki32}, {Agg("hash_sum", 7)}, true, false},
      {"target_by_name",
       {ki32},
       {Aggregate("hash_sum", nullptr, arrow::FieldRef("v"))},
       true,
       false},
  };
  for (const auto& c : cases) {
    GroupByAggregateOptions options;
    // The flag governs strings in both roles: with it off, a utf8 key is refused and so is
    // hash_min over the utf8 value column.
    options.allow_string = c.allowString;
    EXPECT_EQ(internal::IsGroupByZelkAvailable({vd, vs, vi16}, c.keys, c.aggs, options),
              c.available)
        << c.name;
  }
}

// Checks the options check by itself, where the exact status is visible; the availability answer
// is just a bool and can't tell Invalid from NotImplemented.
TEST(Availability, FunctionOptionsCheck) {
  struct Case {
    std::string function;
    std::shared_ptr<arrow::compute::FunctionOptions> options;
    arrow::StatusCode code;
    std::string message;
  };
  // Three outcomes are told apart. Null options pass, as does the right class with supported
  // settings. A wrong class is Invalid. The right class with a setting the engine lacks, such as
  // ddof 0 or skip_nulls false, is NotImplemented. For hash_sum the options aren't examined, so
  // even variance options with ddof 3 pass.
  const std::vector<Case> cases = {
      {"hash_count", nullptr, arrow::StatusCode::OK, ""},
      {"hash_count", std::make_shared<arrow::compute::CountOptions>(), arrow::StatusCode::OK, ""},
      {"hash_count", Variance(1), arrow::StatusCode::Invalid, "FunctionOption is not CountOptions"},
      {"hash_stddev", nullptr, arrow::StatusCode::OK, ""},
      {"hash_stddev", Variance(1), arrow::StatusCode::OK, ""},
      {"hash_variance", Variance(0), arrow::StatusCode::NotImplemented,
       "Unsupported VarianceOptions"},
      {"hash_variance", std::make_shared<arrow::compute::VarianceOptions>(1, /*skip_nulls=*/false),
       arrow::StatusCode::NotImplemented, "Unsupported VarianceOptions"},
      {"hash_stddev", std::make_shared<arrow::compute::ScalarAggregateOptions>(),
       arrow::StatusCode::Invalid, "FunctionOption is not VarianceOptions"},
      {"hash_sum", Variance(3), arrow::StatusCode::OK, ""},
  };
  for (const auto& c : cases) {
    auto st = internal::checkFunctionOptionsType(c.function, c.options);
    EXPECT_EQ(st.code(), c.code) << c.function << " " << st.ToString();
    // An OK status has an empty message, which is why the passing cases expect an empty string.
    EXPECT_EQ(st.message(), c.message);
  }
}

// Every refusal must come back as a status with a fixed code. Callers can thus tell
// NotImplemented, an input this engine doesn't take, from Invalid, an input that contradicts
// itself.
TEST(AggregateEntry, Errors) {
  PoolSize pool(4);
  const auto k10 = Column(i64, {"[0,1,2,3,4,5,6,7,8,9]"});
  // One row longer than the others. Next to k10 it makes two key columns disagree
  // (NotImplemented); as the sole key with v10 it makes keys and values disagree (Invalid).
  const auto k11 = Column(i64, {"[0,1,2,3,4,5,6,7,8,9,10]"});
  const auto v10 = Column(f64, {"[0,1,2,3,4,5,6,7,8,9]"});
  struct Case {
    std::string name;
    std::vector<std::shared_ptr<arrow::ChunkedArray>> keys;
    std::vector<std::shared_ptr<arrow::ChunkedArray>> values;
    std::vector<Aggregate> aggs;
    // Goes into slice_mode. The value 10 is accepted and used in each case but
    // undefined_slice_mode, so that case alone fails because of the mode.
    int32_t sliceMode;
    arrow::StatusCode code;
    std::string message;
  };
  // Each case breaks one rule and leaves the rest valid, so the expected message identifies which
  // check answered. The availability refusal has one general text, shared by three_keys and
  // variance_ddof0, whereas wrong_options_class gets past availability and is reported by the
  // options check.
  const std::vector<Case> cases = {
      {"three_keys",
       {k10, k10, k10},
       {v10},
       {Agg("hash_sum", 0)},
       10,
       arrow::StatusCode::NotImplemented,
       "groupby zelk is not available"},
      {"no_keys",
       {},
       {v10},
       {Agg("hash_sum", 0)},
       10,
       arrow::StatusCode::NotImplemented,
       "MultiKey is disabled"},
      {"lengths_10_11",
       {k10, k11},
       {v10},
       {Agg("hash_sum", 0)},
       10,
       arrow::StatusCode::NotImplemented,
       "All ChunkedArrays in groups must have the same length."},
      {"undefined_slice_mode",
       {k10},
       {v10},
       {Agg("hash_sum", 0)},
       12,
       arrow::StatusCode::NotImplemented,
       "Undefined options"},
      {"wrong_options_class",
       {k10},
       {v10},
       {Agg("hash_count", 0, std::make_shared<arrow::compute::ScalarAggregateOptions>())},
       10,
       arrow::StatusCode::Invalid,
       "FunctionOption is not CountOptions"},
      {"value_length",
       {k11},
       {v10},
       {Agg("hash_sum", 0)},
       10,
       arrow::StatusCode::Invalid,
       "group-by value column 0 has 10 rows, the key columns have 11"},
      {"variance_ddof0",
       {k10},
       {v10},
       {Agg("hash_variance", 0, Variance(0))},
       10,
       arrow::StatusCode::NotImplemented,
       "groupby zelk is not available"},
  };
  for (const auto& c : cases) {
    GroupByAggregateOptions options;
    options.slice_mode = c.sliceMode;
    auto r =
        internal::GroupByAggregateZelk_(c.values, c.keys, c.aggs, options, GroupByAggregateHint{});
    EXPECT_EQ(r.status().code(), c.code) << c.name << ": " << r.status().ToString();
    EXPECT_EQ(r.status().message(), c.message) << c.name;
    // The transform must refuse the same inputs with the same code. Its message isn't compared, so
    // it may word the refusal differently.
    auto t =
        internal::GroupByTransformZelk_(c.values, c.keys, c.aggs, options, GroupByAggregateHint{});
    EXPECT_EQ(t.status().code(), c.code) << c.name << " (transform): " << t.status().ToString();
  }
}

TEST(AggregateEntry, SliceBoundaries) {
  // Offsets are slice boundaries: slice i covers the rows from offsets[i] up to, not including,
  // offsets[i + 1]. Ten rows in morsels of 4 give 0, 4, 8, 10, with a short last slice. A morsel
  // of 0 behaves like 1, and zero rows still give one empty slice, {0, 0}, so there is always a
  // slice to process.
  struct Case {
    int64_t rows, morsel;
    std::vector<int64_t> offsets;
  } cases[] = {
      {10, 4, {0, 4, 8, 10}},     {3, 8, {0, 3}}, {12, 3, {0, 3, 6, 9, 12}},
      {5, 0, {0, 1, 2, 3, 4, 5}}, {0, 4, {0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(internal::SliceOffsets(c.rows, c.morsel), c.offsets) << c.rows;
  }
  // Never more than kMaxMorsels slices: 1000 rows in morsels of 16.
  const auto many = internal::SliceOffsets(1000, 1);
  // The requested size of 1 is raised to 16. That makes 62 full slices, ending at row 992, and a
  // last one of 8 rows: 63 slices, hence 64 boundaries counting the leading 0.
  EXPECT_EQ(many.size(), 64u);
  EXPECT_EQ(many[1], 16);
  EXPECT_EQ(many.back(), 1000);
}

// The entry's result on both roads (one slice, and slices merged).
void ExpectAggregate(const std::vector<std::shared_ptr<arrow::ChunkedArray>>& values,
                     const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys,
                     const std::vector<Aggregate>& aggs, const GroupByAggregateOptions& options,
                     const GroupByAggregateHint& hint, const std::string& keyJson,
                     const std::vector<std::string>& resultJson) {
  // Four runs per call: the caller's own morsel size and one of 2 rows, each on pools of 1 and 3.
  // Two-row slices spread a group's rows over several partial results, so an aggregate that merges
  // wrongly, or an order that depends on scheduling, shows up as a difference from the same
  // expected text.
  for (int64_t morsel : {options.morsel_rows, int64_t{2}})
    for (int pool : {1, 3}) {
      PoolSize p(pool);
      GroupByAggregateOptions o = options;
      o.morsel_rows = morsel;
      auto r = internal::GroupByAggregateZelk_(values, keys, aggs, o, hint);
      // A fatal assertion in a helper returns from the helper alone; the calling test carries on
      // with its next statement.
      ASSERT_TRUE(r.ok()) << r.status().ToString();
      ASSERT_EQ(r->first.size(), keys.size());
      // Only the first key column's content is compared, so a caller with two keys would need a
      // check of its own for the second.
      ExpectArray(keys[0]->type(), keyJson, r->first[0]->data());
      ASSERT_EQ(r->second.size(), resultJson.size());
      for (size_t a = 0; a < resultJson.size(); ++a) {
        // The expected text is parsed with the result's own type. Values and nulls are therefore
        // checked, but an unexpected result type would not be noticed here.
        ExpectArray(r->second[a]->type(), resultJson[a], r->second[a]->data());
      }
    }
}

TEST(AggregateEntry, DenseRangeDropsUnusedSlots) {
  GroupByAggregateHint hint;
  // The hint declares that key column 0 lies in 10 to 15, which allows one slot per possible value
  // instead of hashing. Of these, 11, 13 and 14 receive no row and must not appear as groups.
  hint.setKeysRange(0, {10, 15, true});
  // The keys are split into two chunks while the values form one, so rows must be matched by
  // position across chunk borders. Key 12 gets 3 + 5 = 8, key 15 gets 1 + 6 = 7, key 10 gets 2 and
  // the null key gets 4. Without a sort the output still follows slot order, with null after the
  // values.
  const auto keys = Column(i32, {"[15, 10, 12]", "[null, 12, 15]"});
  const auto values = Column(i64, {"[1, 2, 3, 4, 5, 6]"});
  ExpectAggregate({values}, {keys}, {Agg("hash_sum", 0), Agg("hash_count", 0)},
                  gbtest::Opts(false, false), hint, "[10, 12, 15, null]",
                  {"[2, 8, 7, 4]", "[1, 2, 2, 1]"});
  // With null keys dropped, the row holding value 4 belongs to no group and the other sums stay as
  // they were.
  ExpectAggregate({values}, {keys}, {Agg("hash_sum", 0)}, gbtest::Opts(true, true), hint,
                  "[10, 12, 15]", {"[2, 8, 7]"});
  // Every slot reached: same content, and the key array has no child left.
  GroupByAggregateHint full;
  // Both slots of the range 1 to 2 have a row, so there is nothing to filter out. The keys come
  // back as 1, 2 although the input has 2 first.
  full.setKeysRange(0, {1, 2, true});
  auto r = internal::GroupByAggregateZelk_({Column(i64, {"[5, 6]"})}, {Column(i64, {"[2, 1]"})},
                                           {Agg("hash_sum", 0)}, gbtest::Opts(true, false), full);
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  ExpectArray(i64, "[1, 2]", r->first[0]->data());
  EXPECT_TRUE(r->first[0]->data()->child_data.empty());
}

TEST(AggregateEntry, SortsByKeyNullsLast) {
  // A NaN key joins the null group: rows 2 and 4 sum to 6 under a single null key, which sorts
  // after the numbers.
  ExpectAggregate({Column(f64, {"[1, 2, 3, 4]"})}, {Column(f64, {"[2.0, null, 1.0, NaN]"})},
                  {Agg("hash_sum", 0)}, gbtest::Opts(false, true), {}, "[1.0, 2.0, null]",
                  {"[3, 1, 6]"});
  // Here nulls are dropped and sorting is off, so groups appear in order of first occurrence: 2.0,
  // 1.0, then zero. The key -0.0 is expected as 0.0.
  ExpectAggregate({Column(f64, {"[1, 2, 3, 4]"})}, {Column(f64, {"[2.0, null, 1.0, -0.0]"})},
                  {Agg("hash_sum", 0)}, gbtest::Opts(true, false), {}, "[2.0, 1.0, 0.0]",
                  {"[1, 3, 4]"});
}

TEST(AggregateEntry, ValueTargetsByPosition) {
  auto r = internal::GroupByAggregateZelk_(
      {Column(f64, {"[1, 2]"}), Column(i64, {"[3, 4]"}), Column(f64, {"[null, 5]"})},
      {Column(i32, {"[1, 1]"})},
      {Agg("hash_count", 2, std::make_shared<arrow::compute::CountOptions>())}, gbtest::Opts(true),
      {});
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  // Only the third column contains a null, and default count options skip nulls, so 1 proves that
  // position 2 was read. Either of the other columns would give 2.
  ExpectArray(i64, "[1]", r->second[0]->data());
}

TEST(AggregateEntry, EmptyInput) {
  for (int pool : {1, 4}) {
    PoolSize p(pool);
    // Two forms of emptiness meet: the value column has one chunk of length zero, the key column
    // has no chunks at all. Both must yield zero-length arrays rather than an error.
    auto r = internal::GroupByAggregateZelk_({Column(f64, {"[]"})}, {Column(arrow::utf8(), {})},
                                             {Agg("hash_mean", 0)}, gbtest::Opts(true, true), {});
    ASSERT_TRUE(r.ok()) << r.status().ToString();
    EXPECT_EQ(r->first[0]->length(), 0);
    EXPECT_EQ(r->second[0]->length(), 0);
  }
}

TEST(MergeSlices, MergerNotFound) {
  std::string name = "hash_sum";
  std::shared_ptr<arrow::compute::FunctionOptions> none;
  std::vector<internal::Aggregation> aggregations = {
      internal::Aggregation{nullptr, internal::AggregateFunction(name, none)}};
  // The partial result is utf8, for which hash_sum has no merger. The lookup must end in a status
  // naming the function, even with a single slice to merge.
  auto r = internal::mergeSlices({{gbtest::Data(i32, "[1]")}},
                                 {{gbtest::Data(arrow::utf8(), "[\"a\"]")}}, aggregations,
                                 gbtest::Opts(true), {});
  ASSERT_TRUE(r.status().IsNotImplemented());
  EXPECT_EQ(r.status().message(), "merger not found: hash_sum");
}

// ---------------------------------------------------------------------------
// Transform
// ---------------------------------------------------------------------------
TEST(Transform, ConvertNegativeIndex) {
  auto ids = gbtest::Arr(gbtest::Data(i64, "[0, -1, 2]"));
  // Fetched before the call so that the buffer's identity can be compared afterwards.
  auto buffer = ids->data()->buffers[1];
  // An id of -1 marks a row whose key is missing. When such rows are kept they go to the last of
  // the 4 groups, so -1 becomes 4 - 1 = 3. The caller's array is changed by this, so its old ids
  // are gone after the call.
  ZELK_ASSIGN(kept, internal::ConvertNegativeIndex(ids, 4, false));
  ExpectArray(i64, "[0, 3, 2]", kept->data());
  EXPECT_EQ(kept->data()->buffers[1], buffer);  // rewritten in place
  // When such rows are dropped, -1 turns into a null entry instead of pointing at a group.
  ZELK_ASSIGN(dropped, internal::ConvertNegativeIndex(gbtest::Arr(gbtest::Data(i32, "[0, -1, 1]")),
                                                      2, true));
  EXPECT_EQ(dropped->null_count(), 1);
  EXPECT_TRUE(dropped->IsNull(1));
  ZELK_ASSIGN(none,
              internal::ConvertNegativeIndex(gbtest::Arr(gbtest::Data(i32, "[0, 1]")), 2, true));
  EXPECT_EQ(none->null_count(), 0);
  // With no -1 present, no validity bitmap is allocated, which keeps later steps on the path
  // without null checks.
  EXPECT_EQ(none->data()->buffers[0], nullptr);
}

TEST(Transform, TwoLevelTake) {
  // One take of results[positions[ids[i]]] for each row i. In the plain case, ids 0, 1, 0 go
  // through positions [2, 0] to results 2, 0, 2, giving 3.5, 1.5, 3.5.
  struct Case {
    std::string name;
    std::shared_ptr<arrow::DataType> valueType;
    std::string results;
    // The cases cover all four pairings of int32 and int64 for ids and positions, as the two
    // widths may differ.
    std::shared_ptr<arrow::DataType> idType, positionType;
    std::string ids, positions;
    // The first flag says that ids may hold -1, not that they do. The second then decides what -1
    // means: null when dropping, otherwise the last result, reached without positions. In
    // keep_negative_last, positions has one entry, yet -1 yields 9.0, the second result.
    bool negative, dropna;
    std::string expected;
    // Whether the output should carry a validity bitmap. It depends on the rows produced, not on
    // the results array: in unreached_nulls a null result exists but no row points to it, so no
    // bitmap is expected.
    bool bitmap;
  };
  const std::vector<Case> cases = {
      {"plain", f64, "[1.5, 2.5, 3.5]", i64, i64, "[0, 1, 0]", "[2, 0]", false, true,
       "[3.5, 1.5, 3.5]", false},
      {"int32_ids", i32, "[7, 8]", i32, i32, "[1, 1, 0]", "[0, 1]", false, false, "[8, 8, 7]",
       false},
      {"int32_ids_int64_positions", f64, "[0.5, 1.5]", i32, i64, "[-1, 0, 0]", "[1]", true, false,
       "[1.5, 1.5, 1.5]", false},
      {"empty", i64, "[1]", i64, i64, "[]", "[0]", true, true, "[]", false},
      {"dropna_no_negative_present", i64, "[1, 2]", i64, i32, "[0, 1]", "[0, 1]", true, true,
       "[1, 2]", false},
      {"dropna_all_negative", f64, "[1.0]", i64, i64, "[-1, -1]", "[0]", true, true, "[null, null]",
       true},
      {"keep_negative_last", f64, "[1.0, 9.0]", i64, i64, "[-1, 0]", "[0]", true, false,
       "[9.0, 1.0]", false},
      {"keep_negative_null_last", f64, "[1.0, null]", i64, i64, "[-1, 0]", "[0]", true, false,
       "[null, 1.0]", true},
      {"unreached_nulls", i64, "[1, null]", i64, i64, "[0, 0]", "[0]", false, true, "[1, 1]",
       false},
      {"reached_null_twice", i32, "[null, 4]", i32, i32, "[0, 0, 1]", "[0, 1]", false, true,
       "[null, null, 4]", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZELK_ASSIGN(out,
                internal::TakeArrayWithTwoLevels(
                    gbtest::Arr(gbtest::Data(c.valueType, c.results)),
                    gbtest::Arr(gbtest::Data(c.idType, c.ids)),
                    gbtest::Arr(gbtest::Data(c.positionType, c.positions)), c.negative, c.dropna));
    ExpectArray(c.valueType, c.expected, out->data());
    EXPECT_EQ(out->data()->buffers[0] != nullptr, c.bitmap);
    EXPECT_EQ(out->data()->null_count, out->null_count());
    for (int64_t i = 0; i < out->length(); ++i) {
      if (out->IsNull(i)) {
        // Bytes under a null entry must be zero, not leftovers, so that equal outputs are also
        // equal byte for byte. The width comes from the type, 8 bytes for double and 4 for int32,
        // and the address assumes an output that starts at offset 0.
        const uint8_t* v = out->data()->buffers[1]->data() + i * (c.valueType->bit_width() / 8);
        EXPECT_EQ(std::count(v, v + c.valueType->bit_width() / 8, 0), c.valueType->bit_width() / 8);
      }
    }
  }
  // The index types are reported here even though the results are utf8, and the message names both
  // of them, ids first.
  auto r = internal::TakeArrayWithTwoLevels(gbtest::Arr(gbtest::Data(arrow::utf8(), "[\"a\"]")),
                                            gbtest::Arr(gbtest::Data(arrow::uint32(), "[0]")),
                                            gbtest::Arr(gbtest::Data(i64, "[0]")), false, true);
  EXPECT_EQ(r.status().message(), "Unsupporeted DataTypes of INDEX : uint32,int64");
  r = internal::TakeArrayWithTwoLevels(gbtest::Arr(gbtest::Data(arrow::uint32(), "[1]")),
                                       gbtest::Arr(gbtest::Data(i64, "[0]")),
                                       gbtest::Arr(gbtest::Data(i64, "[0]")), false, true);
  EXPECT_EQ(r.status().message(), "Unsupporeted DataType of Array : uint32");
}

// Joins the per-slice pieces in slice order, which restores the input's row order. The list must
// not be empty, because arrow::Concatenate refuses to join nothing.
std::shared_ptr<arrow::Array> Concat(const std::vector<std::shared_ptr<arrow::Array>>& pieces) {
  auto r = arrow::Concatenate(pieces);
  EXPECT_TRUE(r.ok()) << r.status().ToString();
  return *r;
}

// One aggregate takes the two-level take, two take the gathers; both give
// every row its group's result, on one slice and on many.
TEST(Transform, BroadcastsGroupResults) {
  // Rows by group: key 3 has 1 + 3 + 8 = 12, null has 2 + 5 = 7, key 4 has 4 + 6 = 10 and key 5
  // has 7. The null group and key 5 share the sum 7, so it is the first names, b and g, that tell
  // those two apart.
  const auto keys = Column(i64, {"[3, null, 3, 4]", "[null, 4, 5, 3]"});
  const auto values = Column(f64, {"[1, 2, 3, 4, 5, 6, 7, 8]"});
  const auto names =
      Column(arrow::utf8(), {"[\"a\", \"b\", \"c\", \"d\", \"e\", \"f\", \"g\", \"h\"]"});
  for (int pool : {1, 3})
    for (int64_t morsel : {int64_t{1} << 19, int64_t{3}}) {
      PoolSize p(pool);
      for (bool dropna : {true, false}) {
        GroupByAggregateOptions o = gbtest::Opts(dropna);
        // The large size exceeds the 8 rows and gives one slice. Size 3 cuts at rows 3 and 6, so
        // the middle slice crosses the key column's chunk border at row 4.
        o.morsel_rows = morsel;
        const std::string sums =
            dropna ? "[12, null, 12, 10, null, 10, 7, 12]" : "[12, 7, 12, 10, 7, 10, 7, 12]";
        const std::string firsts = dropna
                                       ? "[\"a\", null, \"a\", \"d\", null, \"d\", \"g\", \"a\"]"
                                       : "[\"a\", \"b\", \"a\", \"d\", \"b\", \"d\", \"g\", \"a\"]";
        ZELK_ASSIGN(one,
                    internal::GroupByTransformZelk_({values}, {keys}, {Agg("hash_sum", 0)}, o, {}));
        ASSERT_EQ(one.size(), 1u);
        // The transform returns one piece per slice for each aggregate: 8 rows in threes make
        // pieces of 3, 3 and 2.
        EXPECT_EQ(one[0].size(), morsel == 3 ? 3u : 1u);
        ExpectArray(f64, sums, Concat(one[0])->data());
        ZELK_ASSIGN(
            two, internal::GroupByTransformZelk_(
                     {values, names}, {keys}, {Agg("hash_sum", 0), Agg("hash_first", 1)}, o, {}));
        ExpectArray(f64, sums, Concat(two[0])->data());
        ExpectArray(arrow::utf8(), firsts, Concat(two[1])->data());
        // A string result alone also falls back to the gathers.
        ZELK_ASSIGN(str, internal::GroupByTransformZelk_({values, names}, {keys},
                                                         {Agg("hash_first", 1)}, o, {}));
        ExpectArray(arrow::utf8(), firsts, Concat(str[0])->data());
      }
    }
}

// With every key null and nulls dropped there isn't a single group, so there are no results to
// gather from. The output must still have one null per input row.
TEST(Transform, AllKeysNull) {
  for (int pool : {1, 3}) {
    PoolSize p(pool);
    ZELK_ASSIGN(out, internal::GroupByTransformZelk_(
                         {Column(f64, {"[1, 2, 3]"})}, {Column(i32, {"[null, null, null]"})},
                         {Agg("hash_sum", 0), Agg("hash_max", 0)}, gbtest::Opts(true), {}));
    ExpectArray(f64, "[null, null, null]", Concat(out[0])->data());
    ExpectArray(f64, "[null, null, null]", Concat(out[1])->data());
  }
}

// ---------------------------------------------------------------------------
// Cardinality estimate
// ---------------------------------------------------------------------------
std::shared_ptr<arrow::ChunkedArray> Iota(int64_t n, int64_t modulo) {
  // With modulo 0 the values are 0 to n - 1, all distinct; otherwise they repeat with that period,
  // giving modulo distinct values once n reaches it.
  arrow::Int64Builder b;
  // UnsafeAppend does no capacity check, so the full length has to be reserved before the loop.
  EXPECT_TRUE(b.Reserve(n).ok());
  for (int64_t i = 0; i < n; ++i) b.UnsafeAppend(modulo > 0 ? i % modulo : i);
  std::shared_ptr<arrow::Array> a;
  EXPECT_TRUE(b.Finish(&a).ok());
  return std::make_shared<arrow::ChunkedArray>(a);
}

TEST(CardinalityEstimate, Table) {
  // True means that many distinct groups are expected. Just under 100000 rows the answer is false
  // even though every row is distinct; at 200000 the same pattern gives true, so size matters as
  // well as variety.
  EXPECT_FALSE(internal::cardinality_estimate({Iota(99999, 0)}));
  EXPECT_TRUE(internal::cardinality_estimate({Iota(200000, 0)}));
  EXPECT_FALSE(internal::cardinality_estimate({Iota(200000, 10)}));
  EXPECT_TRUE(internal::cardinality_estimate({Iota(2000000, 0)}));
  EXPECT_FALSE(internal::cardinality_estimate({Iota(2000000, 1000)}));
  // Two columns are rendered as one text per row.
  EXPECT_TRUE(internal::cardinality_estimate({Iota(200000, 0), Iota(200000, 7)}));
  // Few values in each column mean few pairs: 3 times 7 is at most 21 combinations over 200000
  // rows.
  EXPECT_FALSE(internal::cardinality_estimate({Iota(200000, 3), Iota(200000, 7)}));
  // Columns of different lengths get no estimate.
  EXPECT_FALSE(internal::cardinality_estimate({Iota(200000, 0), Iota(100000, 0)}));
  // With no key columns the answer is false rather than a failure.
  EXPECT_FALSE(internal::cardinality_estimate({}));
}

TEST(CardinalityEstimate, MissingKeysAreOneGroup) {
  // Rows missing every key form one group: many distinct values among
  // frequent nulls still count as many.
  auto text = [](int64_t n, int64_t modulo, int64_t nullEvery) {
    arrow::StringBuilder b;
    for (int64_t i = 0; i < n; ++i) {
      // Row 0 and every nullEvery-th row after it are null. A value of 1 makes the whole column
      // null, and 0 makes no nulls.
      if (nullEvery > 0 && i % nullEvery == 0) {
        EXPECT_TRUE(b.AppendNull().ok());
      } else {
        EXPECT_TRUE(b.Append("id" + std::to_string(modulo > 0 ? i % modulo : i)).ok());
      }
    }
    return std::make_shared<arrow::ChunkedArray>(b.Finish().ValueOrDie());
  };
  // Every 20th row is null: 100000 rows fall into one group and the other 1900000 are all
  // distinct. Taking a null every third or every second row leaves the answer true, since the
  // share of nulls must not be read as repetition.
  EXPECT_TRUE(internal::cardinality_estimate({text(2000000, 0, 20)}));
  EXPECT_TRUE(internal::cardinality_estimate({text(2000000, 0, 3)}));
  EXPECT_TRUE(internal::cardinality_estimate({text(200000, 0, 2)}));
  // Nulls don't create variety either: these 2000000 rows hold fewer than 1000 distinct texts plus
  // the null group.
  EXPECT_FALSE(internal::cardinality_estimate({text(2000000, 1000, 20)}));
  // Every row is null, so there is exactly one group.
  EXPECT_FALSE(internal::cardinality_estimate({text(200000, 0, 1)}));
  // A row with one key missing is still a combination of its own.
  EXPECT_TRUE(internal::cardinality_estimate({text(200000, 0, 20), text(200000, 3, 7)}));
}

}  // namespace
}  // namespace zelk
