// The front door's chain: options, input checks, algorithm resolution, the
// last link's casts and empty results, and every engine on small examples.
#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <gtest/gtest.h>

#include "zelk/groupby/front/front_internal.h"
#include "zelk/groupby/front/tests/front_test_util.h"
#include "zelk/utils.h"

namespace zelk::fdtest {
namespace {

using arrow::float64;
using arrow::int32;
using arrow::int64;
using arrow::utf8;

// These are the engines that run a request themselves. Auto and NoCardinalityEstimate are left out
// because they are choices that get resolved to one of these, as ResolverTable below checks.
const Algo kEngines[] = {Algo::Zelk, Algo::Arrow, Algo::SplitAndZelk, Algo::SplitAndArrow};

// Pins the defaults and the enum's numeric values, so a change to either has to be made here as
// well.
TEST(GroupByOptionsTest, DefaultsAndNames) {
  const GroupByAggregateOptions o;
  EXPECT_TRUE(o.dropna);
  EXPECT_TRUE(o.sort);
  EXPECT_EQ(o.algo, Algo::Auto);
  EXPECT_TRUE(o.use_threads);
  EXPECT_EQ(o.slices_per_thread, 1);
  EXPECT_EQ(o.slice_mode, 10);
  EXPECT_EQ(o.sum_mode, 22);
  EXPECT_EQ(o.key_grouping, 30);
  EXPECT_TRUE(o.allow_string);
  EXPECT_FALSE(o.split_by_options.splitBySecondKey);
  EXPECT_FALSE(o.split_by_options.disableSortedSplit);
  EXPECT_TRUE(o.split_by_options.argSplitOptions.parallel);
  EXPECT_EQ(o.split_by_options.argSplitOptions.histogramOptions.maxNumKeys, 256);
  EXPECT_EQ(o.split_by_options.argSplitOptions.histogramOptions.startNumBits, -1);
  EXPECT_EQ(o.split_by_options.argSplitOptions.histogramOptions.minNumBits, 8);

  // The table runs through the numbers 0 to 9 without a gap, so moving an enumerator shows up as a
  // wrong name. 1 to 3 and 9 belong to no engine and must give "Invalid" instead of failing.
  const std::pair<int, const char*> names[] = {{0, "NoCardinalityEstimate"},
                                               {1, "Invalid"},
                                               {2, "Invalid"},
                                               {3, "Invalid"},
                                               {4, "Zelk"},
                                               {5, "Arrow"},
                                               {6, "SplitAndZelk"},
                                               {7, "SplitAndArrow"},
                                               {8, "Auto"},
                                               {9, "Invalid"}};
  for (const auto& [value, name] : names) {
    EXPECT_EQ(internal::ToString(static_cast<Algo>(value)), name) << value;
  }
  GroupByAggregateHint hint;
  hint.setKeysRange(0, {1, 2, false});
  // A second call for the same key index replaces the first. The two ranges are not merged: the
  // result is (3, 9, true), not a span from 1 to 9.
  hint.setKeysRange(0, {3, 9, true});
  EXPECT_EQ(hint.keys_range.at(0), std::make_tuple(int64_t{3}, int64_t{9}, true));
}

// Each bad request goes through both entry points, and the exact message is compared, so aggregate
// and transform must refuse it with the same text.
TEST(GroupByInputTest, CheckInputErrors) {
  auto k = C(int64(), {"[1, 2, 1]"});
  auto v = C(int64(), {"[1, 2, 3]"});
  auto shortColumn = C(int64(), {"[1, 2]"});
  struct Case {
    Columns values, keys;
    std::vector<arrow::compute::Aggregate> aggs;
    std::string message;
  };
  // The target must be a position in the value columns. This one is a field name, which is refused
  // even though it is a valid Arrow reference.
  auto named = arrow::compute::Aggregate("hash_sum", nullptr, arrow::FieldRef("x"), "");
  // A path of two indices points inside a nested column. It is a FieldPath, so it passes the first
  // target check and must fail the next one, hence the different message.
  auto twoIndices =
      arrow::compute::Aggregate("hash_sum", nullptr, arrow::FieldRef(arrow::FieldPath({0, 0})), "");
  // A default-constructed aggregate gets a function name and nothing else, so the check must cope
  // with a target that was not set.
  arrow::compute::Aggregate noTarget;
  noTarget.function = "hash_sum";
  // Each row breaks one rule and is otherwise sound. With a single value column, 0 is the one
  // valid index, so 1 and -1 probe both sides of the range.
  const Case cases[] = {
      {{v}, {}, {Agg("hash_sum", 0)}, "no key given"},
      {{v},
       {k, shortColumn},
       {Agg("hash_sum", 0)},
       "number of length of data array is different from that of key length"},
      {{shortColumn},
       {k},
       {Agg("hash_sum", 0)},
       "number of length of data array is different from that of key length"},
      {{v}, {k}, {named}, "Aggregate.target is not FieldPath"},
      {{v}, {k}, {noTarget}, "Aggregate.target is not FieldPath"},
      {{v}, {k}, {twoIndices}, "Aggregate.target is not a valid index"},
      {{v}, {k}, {Agg("hash_sum", 1)}, "Aggregate.target is out of range"},
      {{v}, {k}, {Agg("hash_sum", -1)}, "Aggregate.target is out of range"},
  };
  for (const auto& c : cases) {
    for (bool transform : {false, true}) {
      auto r = transform ? GroupByTransform(c.values, c.keys, c.aggs, nullptr)
                         : GroupByAggregate(c.values, c.keys, c.aggs, nullptr);
      ASSERT_FALSE(r.ok()) << c.message;
      EXPECT_TRUE(r.status().IsInvalid()) << r.status().ToString();
      EXPECT_EQ(r.status().message(), c.message);
    }
  }
  // Three int32 keys of unequal length are refused before they are packed.
  auto k32 = C(int32(), {"[1, 2, 3]"});
  auto k32short = C(int32(), {"[1, 2]"});
  // There are no values and no aggregates here, so the error can come only from comparing the keys
  // with one another.
  auto r = GroupByAggregate({}, {k32, k32, k32short}, {}, nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(),
            "number of length of data array is different from that of key length");
}

// The null key and the keys 1 and 3 occur in both chunks, so a right answer needs partial results
// merged across chunks. Key 1 holds 2 and 5 and sums to 7; key 3 holds 1 and 6 and also sums to 7.
TEST(GroupByEnginesTest, EveryEngineSortsAndDropsNullKeys) {
  PoolSize pool(4);
  auto keys = C(int64(), {"[3, 1, null, 2]", "[1, 3, null]"});
  auto v = C(float64(), {"[1, 2, 3, 4]", "[5, 6, 7]"});
  for (Algo algo : kEngines) {
    for (bool threads : {true, false}) {
      SCOPED_TRACE(internal::ToString(algo) + (threads ? " threads" : " serial"));
      // The arguments after the engine are dropna, sort and use of threads. Sorting is on because
      // the expected columns are compared position by position.
      auto o = Opts(algo, true, true, threads);
      auto r = Check(GroupByAggregate({v}, {keys}, {Agg("hash_sum", 0), Agg("hash_count", 0)}, &o));
      ASSERT_EQ(r.size(), 3u);
      ExpectColumn(int64(), "[1, 2, 3]", r[0], "keys");
      ExpectColumn(float64(), "[7, 4, 7]", r[1], "sum");
      ExpectColumn(int64(), "[2, 1, 2]", r[2], "count");
      // With dropna off, the null rows form a group of their own that sorts after the real keys.
      // It holds the values 3 and 7, hence the sum 10.
      o.dropna = false;
      r = Check(GroupByAggregate({v}, {keys}, {Agg("hash_sum", 0)}, &o));
      ExpectColumn(int64(), "[1, 2, 3, null]", r[0], "keys with null");
      ExpectColumn(float64(), "[7, 4, 7, 10]", r[1], "sum with null");
      o.dropna = true;
      // A transform returns no key columns, just one column per aggregate with one value per input
      // row, in input order. Rows whose key was dropped stay in place and read null, so the length
      // is still 7.
      auto t = Check(GroupByTransform({v}, {keys}, {Agg("hash_sum", 0)}, &o));
      ASSERT_EQ(t.size(), 1u);
      ExpectColumn(float64(), "[7, 7, null, 4, 7, 7, null]", t[0], "transform");
      o.dropna = false;
      t = Check(GroupByTransform({v}, {keys}, {Agg("hash_sum", 0)}, &o));
      ExpectColumn(float64(), "[7, 7, 10, 4, 7, 7, 10]", t[0], "transform with null group");
    }
  }
}

// NaN and null fall into one missing group, reported as null: 2 + 4 + 6 = 12. The two zeros are
// also one key, so -0.0 with value 3 and 0.0 with value 5 give 8.
TEST(GroupByEnginesTest, NaNKeysAreOneMissingKeyInEveryEngine) {
  PoolSize pool(3);
  auto keys = C(float64(), {"[1.5, NaN, -0.0, null]", "[0.0, NaN, 1.5]"});
  auto v = C(int64(), {"[1, 2, 3, 4]", "[5, 6, 7]"});
  for (Algo algo : kEngines) {
    SCOPED_TRACE(internal::ToString(algo));
    auto o = Opts(algo, false, true);
    auto r = Check(GroupByAggregate({v}, {keys}, {Agg("hash_sum", 0)}, &o));
    ExpectColumn(float64(), "[0.0, 1.5, null]", r[0], "keys");
    ExpectColumn(int64(), "[8, 8, 12]", r[1], "sums");
    auto t = Check(GroupByTransform({v}, {keys}, {Agg("hash_sum", 0)}, &o));
    ExpectColumn(int64(), "[8, 12, 8, 12, 8, 12, 8]", t[0], "transform");
    o.dropna = true;
    r = Check(GroupByAggregate({v}, {keys}, {Agg("hash_sum", 0)}, &o));
    ExpectColumn(float64(), "[0.0, 1.5]", r[0], "keys without the missing");
    t = Check(GroupByTransform({v}, {keys}, {Agg("hash_sum", 0)}, &o));
    ExpectColumn(int64(), "[8, null, 8, null, 8, null, 8]", t[0], "transform dropna");
  }
}

TEST(GroupByEnginesTest, StringKeysBesideOtherKeysComeBackAsGiven) {
  // Auto may encode such keys; the results equal those of an engine given the
  // strings, keys keep their type, and the key counted as a value still counts.
  PoolSize pool(3);
  auto v = C(float64(), {"[1, 2, 3, 4]", "[5, 6, 7]"});
  auto i = C(int64(), {"[1, 2, 1, 1]", "[1, 2, 2]"});
  // Counting all rows is needed for the null group: its two rows have no valid string, so the
  // usual count of valid values would be 0 where the test expects 2.
  auto countAll = std::make_shared<arrow::compute::CountOptions>(arrow::compute::CountOptions::ALL);
  for (auto type : {utf8(), arrow::large_utf8()}) {
    auto s = C(type, {R"(["b", null, "a", "b"])", R"(["a", "c", null])"});
    for (Algo algo : {Algo::Auto, Algo::NoCardinalityEstimate, Algo::Arrow}) {
      SCOPED_TRACE(type->ToString() + " " + internal::ToString(algo));
      auto o = Opts(algo, false, true);
      // The column s is passed both as a value and as a key. Replacing the key by an encoded form
      // must therefore leave the value column usable for the count.
      auto r = Check(GroupByAggregate({v, s}, {s, i},
                                      {Agg("hash_sum", 0), Agg("hash_count", 1, countAll)}, &o));
      ASSERT_EQ(r.size(), 4u);
      ExpectColumn(type, R"(["a", "b", "c", null])", r[0], "string key");
      ExpectColumn(int64(), "[1, 1, 2, 2]", r[1], "other key");
      ExpectColumn(float64(), "[8, 5, 6, 9]", r[2], "sums");
      ExpectColumn(int64(), "[2, 2, 1, 2]", r[3], "sizes");
      auto t = Check(GroupByTransform({v}, {s, i}, {Agg("hash_sum", 0)}, &o));
      ExpectColumn(float64(), "[5, 9, 8, 5, 8, 6, 9]", t[0], "transform");
      o.dropna = true;
      // The keys are swapped, so groups are ordered by the integer first and the string second.
      // The result columns follow the order in which the keys were given.
      r = Check(GroupByAggregate({v}, {i, s}, {Agg("hash_sum", 0)}, &o));
      ExpectColumn(int64(), "[1, 1, 2]", r[0], "other key first");
      ExpectColumn(type, R"(["a", "b", "c"])", r[1], "string key second");
      ExpectColumn(float64(), "[8, 5, 6]", r[2], "sums without the null key");
    }
  }
}

// Checks the choice of engine apart from its results: what Auto picks, what it picks without an
// estimate of the key count, and that a named engine is passed through.
TEST(GroupByResolveTest, ResolverTable) {
  PoolSize pool(4);
  auto strNulls = C(utf8(), {R"(["a", null, "b"])"});
  auto small = C(int64(), {"[1, 2, 1]"});
  auto v = C(float64(), {"[1, 2, 3]"});
  // 200,000 distinct keys and 200,000 rows of 10 keys.
  arrow::Int64Builder many, few;
  // 7919 shares no factor with 200000, so each remainder turns up once, in scrambled order: i = 1
  // gives 7919, and i = 26 gives 205894, stored as 5894. The second column just repeats 0 to 9.
  for (int64_t i = 0; i < 200000; ++i) {
    ASSERT_TRUE(many.Append((i * 7919) % 200000).ok());
    ASSERT_TRUE(few.Append(i % 10).ok());
  }
  auto manyKeys = std::make_shared<arrow::ChunkedArray>(many.Finish().ValueOrDie());
  auto fewKeys = std::make_shared<arrow::ChunkedArray>(few.Finish().ValueOrDie());
  auto bigV = Check(MakeChunkedArrayIota(200000, 0, false));
  auto ddof0 = std::make_shared<arrow::compute::VarianceOptions>(0);
  struct Case {
    Columns values, keys;
    std::vector<arrow::compute::Aggregate> aggs;
    Algo given;
    bool sort;
    Algo expected;
  };
  // The large rows differ in one thing at a time. 200,000 distinct keys make Auto split, while the
  // same number of rows with 10 keys does not, so the key count decides, not the row count.
  // NoCardinalityEstimate never splits here, and the undefined value 2 resolves to the native
  // engine instead of failing.
  const Case cases[] = {
      {{v}, {strNulls, small}, {Agg("hash_sum", 0)}, Algo::Auto, true, Algo::Arrow},
      {{v}, {small}, {Agg("hash_sum", 0)}, Algo::Auto, true, Algo::Zelk},
      {{v}, {small}, {Agg("hash_sum", 0)}, Algo::NoCardinalityEstimate, true, Algo::Zelk},
      {{v},
       {strNulls, small, small},
       {Agg("hash_sum", 0)},
       Algo::NoCardinalityEstimate,
       true,
       Algo::Arrow},
      {{v}, {small}, {Agg("hash_sum", 0)}, static_cast<Algo>(2), true, Algo::Zelk},
      {{v}, {strNulls, small}, {Agg("hash_sum", 0)}, Algo::Zelk, true, Algo::Zelk},
      {{v}, {small}, {Agg("hash_sum", 0)}, Algo::SplitAndArrow, true, Algo::SplitAndArrow},
      // Options the native engine refuses make it unavailable.
      {{v}, {small}, {Agg("hash_variance", 0, ddof0)}, Algo::Auto, true, Algo::Arrow},
      {{bigV}, {manyKeys}, {Agg("hash_sum", 0)}, Algo::Auto, true, Algo::SplitAndZelk},
      {{bigV}, {manyKeys}, {Agg("hash_variance", 0, ddof0)}, Algo::Auto, true, Algo::SplitAndArrow},
      {{bigV}, {manyKeys}, {Agg("hash_sum", 0)}, Algo::NoCardinalityEstimate, true, Algo::Zelk},
      {{bigV}, {fewKeys}, {Agg("hash_sum", 0)}, Algo::Auto, true, Algo::Zelk},
  };
  for (const auto& c : cases) {
    GroupByAggregateOptions o;
    o.algo = c.given;
    o.sort = c.sort;
    EXPECT_EQ(internal::ResolveGroupByAlgorithm(c.values, c.keys, c.aggs, o), c.expected)
        << internal::ToString(c.given) << " keys " << c.keys.size();
  }
  // Explicit engines are trusted: the native engine refuses, nothing is retried.
  auto o = Opts(Algo::Zelk);
  auto r = GroupByAggregate({v}, {strNulls, small}, {Agg("hash_sum", 0)}, &o);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.status().IsNotImplemented());
  EXPECT_EQ(r.status().message(), "groupby zelk is not available");
  // The options still name the native engine, and the keys are ones it accepts, so the mode is the
  // sole reason for the refusal. The default is 10.
  o.slice_mode = 12;
  r = GroupByAggregate({bigV}, {fewKeys}, {Agg("hash_sum", 0)}, &o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(), "Undefined options");
  // Auto with a variance of ddof 0 runs (on an engine that serves it).
  GroupByAggregateOptions automatic;
  // Key 1 holds 1 and 3: the mean is 2, the squared distances add up to 2, and dividing by 2 gives
  // 1.0. A ddof of 1 would give 2.0, and null for the single value of key 2, so the result also
  // shows that the given option was used.
  auto var = Check(GroupByAggregate({v}, {small}, {Agg("hash_variance", 0, ddof0)}, &automatic));
  ExpectColumn(float64(), "[1.0, 0.0]", var[1]);
}

// Cast columns are appended after the three originals, and the aggregates are pointed at them. The
// originals keep positions 0 to 2, so an aggregate that needs no cast keeps its index.
TEST(GroupByLastLinkTest, CastTargets) {
  auto b = C(arrow::boolean(), {"[true, false, true]"});
  auto i8 = C(arrow::int8(), {"[1, 0, 3]"});
  auto i32 = C(int32(), {"[2147483647, 1, 2147483647]"});
  auto cast = Check(internal::CastTargets(
      {b, i8, i32},
      {Agg("hash_sum", 0), Agg("hash_mean", 0), Agg("hash_sum", 0), Agg("hash_any", 0),
       Agg("hash_any", 1), Agg("hash_min", 0), Agg("hash_sum", 2)},
      GroupByAggregateOptions()));
  const auto& values = cast.first;
  ASSERT_EQ(values.size(), 7u);
  EXPECT_TRUE(values[3]->type()->Equals(*int64()));
  EXPECT_TRUE(values[4]->type()->Equals(*int32()));
  EXPECT_TRUE(values[5]->type()->Equals(*arrow::boolean()));
  EXPECT_TRUE(values[6]->type()->Equals(*int64()));
  // Both boolean sums share column 3, so an equal cast is made once. The mean uses an int32 copy
  // at 4, hash_any on int8 a boolean copy at 5, and the int32 sum an int64 copy at 6. hash_any and
  // hash_min on the boolean stay at 0.
  const int expected[] = {3, 4, 3, 0, 5, 0, 6};
  for (size_t a = 0; a < 7; ++a) EXPECT_EQ(internal::TargetIndex(cast.second[a]), expected[a]) << a;
  // Through the engines: boolean sums and means, no 32-bit overflow.
  auto k = C(int64(), {"[1, 2, 1]"});
  for (Algo algo : kEngines) {
    SCOPED_TRACE(internal::ToString(algo));
    auto o = Opts(algo);
    // Key 1 takes rows 0 and 2, so the int32 sum is 2147483647 + 2147483647 = 4294967294, which
    // fits only after widening to int64.
    auto r = Check(GroupByAggregate(
        {b, i32}, {k}, {Agg("hash_sum", 0), Agg("hash_mean", 0), Agg("hash_sum", 1)}, &o));
    ExpectColumn(int64(), "[2, 0]", r[1]);
    ExpectColumn(float64(), "[1.0, 0.0]", r[2]);
    ExpectColumn(int64(), "[4294967294, 1]", r[3]);
  }
}

// Without rows there is no data to infer types from, yet callers must still get the columns a
// filled input would give, so types and lengths are checked column by column.
TEST(GroupByLastLinkTest, EmptyInputsAndNullTypeKeys) {
  auto k0 = C(int32(), {"[]"});
  auto k1 = C(utf8(), {"[]"});
  auto v0 = C(float64(), {"[]"});
  auto v1 = C(int32(), {"[]"});
  auto v2 = C(utf8(), {"[]"});
  for (Algo algo : {Algo::Auto, Algo::Zelk, Algo::Arrow, Algo::SplitAndArrow}) {
    SCOPED_TRACE(internal::ToString(algo));
    auto o = Opts(algo);
    auto r = Check(GroupByAggregate(
        {v0, v1, v2}, {k0, k1},
        {Agg("hash_sum", 0), Agg("hash_count", 2), Agg("hash_mean", 1), Agg("hash_min", 2)}, &o));
    ASSERT_EQ(r.size(), 6u);
    // Keys come first with their own types, then the aggregates in request order: a float sum, a
    // count, a mean of int32 that is float64, and a string minimum that stays a string.
    const std::shared_ptr<arrow::DataType> types[] = {int32(), utf8(),    float64(),
                                                      int64(), float64(), utf8()};
    for (size_t c = 0; c < 6; ++c) {
      EXPECT_TRUE(r[c]->type()->Equals(*types[c])) << c << " " << r[c]->type()->ToString();
      EXPECT_EQ(r[c]->length(), 0);
    }
    // Here the int32 sum comes back as int64, so the widening also applies when there is nothing
    // to add up.
    auto t = Check(GroupByTransform({v0, v1}, {k0}, {Agg("hash_sum", 1), Agg("hash_max", 0)}, &o));
    ASSERT_EQ(t.size(), 2u);
    EXPECT_TRUE(t[0]->type()->Equals(*int64()));
    EXPECT_TRUE(t[1]->type()->Equals(*float64()));
  }
  // The size request takes no aggregates and appends one int64 column after the keys.
  auto sizes = Check(GroupBySize({k0, k1}, nullptr));
  ASSERT_EQ(sizes.size(), 3u);
  EXPECT_TRUE(sizes[1]->type()->Equals(*utf8()));
  EXPECT_TRUE(sizes[2]->type()->Equals(*int64()));

  // A key of the null type: no group under dropna, one null group otherwise.
  auto nullKey = C(arrow::null(), {"[null, null, null]"});
  auto v = C(int64(), {"[1, 2, 4]"});
  GroupByAggregateOptions o;
  auto r = Check(GroupByAggregate({v}, {nullKey}, {Agg("hash_sum", 0)}, &o));
  EXPECT_EQ(r[0]->length(), 0);
  EXPECT_TRUE(r[1]->type()->Equals(*int64()));
  // The transform still returns three rows although there is no group, each null and typed like
  // the sum.
  auto t = Check(GroupByTransform({v}, {nullKey}, {Agg("hash_sum", 0)}, &o));
  ExpectColumn(int64(), "[null, null, null]", t[0]);
  o.dropna = false;
  r = Check(GroupByAggregate({v}, {nullKey}, {Agg("hash_sum", 0)}, &o));
  ExpectColumn(arrow::null(), "[null]", r[0]);
  ExpectColumn(int64(), "[7]", r[1]);
  t = Check(GroupByTransform({v}, {nullKey}, {Agg("hash_sum", 0)}, &o));
  ExpectColumn(int64(), "[7, 7, 7]", t[0]);
}

TEST(GroupByAceroTest, OrderNullsAndOrderedAggregates) {
  PoolSize pool(4);
  auto k1 = C(int64(), {"[3, 1, 2, 1]", "[null, 3]"});
  auto k2 = C(int64(), {"[1, 1, null, 1]", "[2, 1]"});
  auto v = C(float64(), {"[1, 2, 3, 4]", "[5, 6]"});
  auto o = Opts(Algo::Arrow, true, true);
  // First and last depend on input order, which must survive the threads. Key 3 has value 1 in the
  // first chunk and 6 in the second, so its pair is 1 and 6.
  auto r = Check(GroupByAggregate({v}, {k1}, {Agg("hash_first", 0), Agg("hash_last", 0)}, &o));
  ExpectColumn(int64(), "[1, 2, 3]", r[0]);
  ExpectColumn(float64(), "[2, 3, 1]", r[1]);
  ExpectColumn(float64(), "[4, 3, 6]", r[2]);
  o.dropna = false;
  r = Check(GroupByAggregate({v}, {k1}, {Agg("hash_count", 0)}, &o));
  ExpectColumn(int64(), "[1, 2, 3, null]", r[0]);
  // Two keys, nulls only in the second: only those groups go.
  o.dropna = true;
  // A row goes as soon as one of its keys is null. Row 2 goes for k2 and row 4 for k1, leaving (1,
  // 1) with 2 + 4 = 6 and (3, 1) with 1 + 6 = 7.
  r = Check(GroupByAggregate({v}, {k1, k2}, {Agg("hash_sum", 0)}, &o));
  ExpectColumn(int64(), "[1, 3]", r[0]);
  ExpectColumn(int64(), "[1, 1]", r[1]);
  ExpectColumn(float64(), "[6, 7]", r[2]);
  // A column given as key and as value.
  r = Check(GroupByAggregate({k1}, {k1}, {Agg("hash_count", 0)}, &o));
  ExpectColumn(int64(), "[2, 1, 2]", r[1]);
  // Unsorted: the same groups in some order.
  o.sort = false;
  r = Check(GroupByAggregate({v}, {k1}, {Agg("hash_sum", 0)}, &o));
  // Without sorting the order is not promised, so just the number of groups is compared.
  EXPECT_EQ(r[0]->length(), 3);
}

}  // namespace
}  // namespace zelk::fdtest
