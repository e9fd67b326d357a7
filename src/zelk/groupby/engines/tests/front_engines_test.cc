// The Arrow-kernel group-by and transform, the split engines and the scatter.
#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <gtest/gtest.h>

#include "zelk/groupby/front/front_internal.h"
#include "zelk/groupby/front/tests/front_test_util.h"
#include "zelk/utils.h"

namespace zelk::fdtest {
namespace {

using arrow::Datum;
using arrow::float64;
using arrow::int32;
using arrow::int64;
using arrow::uint32;
using arrow::utf8;

// Turns the struct array a group-by returns into a record batch, one column per struct field, so
// the tests can reach results by column index and name.
std::shared_ptr<arrow::RecordBatch> Batch(const Datum& d) {
  return Check(arrow::RecordBatch::FromStructArray(d.make_array()));
}

// ---------------------------------------------------------------------------
// Arrow-kernel group-by
// ---------------------------------------------------------------------------
TEST(ArrowKernelGroupByTest, NumberingByFirstAppearanceAtAnyPoolSize) {
  // Several chunks, and spans of 3 rows by the context's chunk size (cut
  // across the chunks).
  auto keys = C(utf8(), {R"(["c", "a", null, "c"])", R"(["b", "a", null])", R"(["d"])"});
  auto values = C(int64(), {"[1, 2, 3, 4]", "[5, 6, 7]", "[8]"});
  arrow::compute::ExecContext ctx;
  // Eight rows in spans of 3 give id arrays of 3, 3 and 2 rows. The input chunks of 4, 3 and 1
  // rows must not show in the lengths checked below.
  ctx.set_exec_chunksize(3);
  for (int pool : {1, 3, 8}) {
    PoolSize p(pool);
    for (bool threads : {false, true}) {
      auto r = Check(internal::ComputeGroupByAggregateAndGroupId(
          {Datum(values)}, {Datum(keys)}, {Agg("hash_sum", 0)}, threads, true, &ctx));
      auto batch = Batch(r.first);
      ASSERT_EQ(batch->num_columns(), 2);
      EXPECT_EQ(batch->schema()->field(0)->name(), "hash_sum");
      EXPECT_EQ(batch->schema()->field(1)->name(), "key_0");
      // Sums follow the order in which keys first appear: c is 1+4, a is 2+6, null is 3+7, then b
      // is 5 and d is 8. A null key is a group like the others here.
      EXPECT_TRUE(SameValues(*A(int64(), "[5, 8, 10, 5, 8]"), *batch->column(0)));
      EXPECT_TRUE(SameValues(*A(utf8(), R"(["c", "a", null, "b", "d"])"), *batch->column(1)));
      std::vector<int64_t> lengths;
      for (const auto& ids : r.second) lengths.push_back(ids->length());
      EXPECT_EQ(lengths, (std::vector<int64_t>{3, 3, 2}));
      auto ids = Check(arrow::Concatenate(r.second));
      // One id per input row, joined across spans. The second c gets 0 again and the later a and
      // null get 1 and 2, so ids hold for the whole input and do not restart in a span.
      EXPECT_TRUE(SameValues(*A(uint32(), "[0, 1, 2, 0, 3, 1, 2, 4]"), *ids)) << ids->ToString();
    }
  }
}

TEST(ArrowKernelGroupByTest, EdgeCases) {
  auto keys = C(float64(), {"[1.0, NaN, -0.0, 0.0, null]"});
  auto values = C(int64(), {"[1, 2, 3, 4, 5]"});
  auto ctx = arrow::compute::default_exec_context();
  // NaN and null are one group; -0.0 and 0.0 another.
  auto r = Check(internal::ComputeGroupByAggregate({Datum(values)}, {Datum(keys)},
                                                   {Agg("hash_sum", 0)}, true, true, ctx));
  auto batch = Batch(r);
  // Row 0 stands alone with 1. NaN and null add 2+5, the two zeros add 3+4. Both sums are 7, so
  // the key column below is what tells the groups apart.
  EXPECT_TRUE(SameValues(*A(int64(), "[1, 7, 7]"), *batch->column(0)));
  // The merged NaN and null group is reported with a null key, although NaN is the one that
  // appears first.
  EXPECT_TRUE(SameValues(*A(float64(), "[1.0, null, 0.0]"), *batch->column(1)));
  // Keys only.
  r = Check(internal::ComputeGroupByAggregate({}, {Datum(keys)}, {}, false, true, ctx));
  // With no values and no requests the key column is the whole result, still reduced to its three
  // distinct groups.
  EXPECT_EQ(Batch(r)->num_columns(), 1);
  EXPECT_EQ(Batch(r)->num_rows(), 3);
  // Zero rows.
  auto none = Check(internal::ComputeGroupByAggregateAndGroupId(
      {Datum(C(int64(), {"[]"}))}, {Datum(C(utf8(), {"[]"}))}, {Agg("hash_count", 0)}, true, true,
      ctx));
  EXPECT_EQ(Batch(none.first)->num_rows(), 0);
  // Zero rows make no span at all, so the id list is empty and does not hold one array of length
  // zero.
  EXPECT_TRUE(none.second.empty());
  // Request count mismatch.
  auto bad = internal::ComputeGroupByAggregate(
      {Datum(values), Datum(values)}, {Datum(keys)},
      {Agg("hash_sum", 0), Agg("hash_sum", 0), Agg("hash_sum", 0)}, true, true, ctx);
  ASSERT_FALSE(bad.ok());
  // The whole text is compared, so rewording the message breaks this test. The two arguments
  // counted are the value columns; the key is not among them.
  EXPECT_EQ(bad.status().message(),
            "3 aggregate functions were specified but 2 arguments were provided.");
}

TEST(ArrowTransformTest, BroadcastAndNullKeys) {
  auto keys = C(utf8(), {R"(["a", "b", "a"])"});
  auto values = C(int64(), {"[1, 2, 3]"});
  auto o = Opts(Algo::Arrow);
  auto r = Check(internal::GroupByTransformArrow({values}, {keys}, {Agg("hash_sum", 0)}, o));
  // A transform gives one output per input row: both a rows get 1+3, the b row keeps 2.
  ExpectColumn(int64(), "[4, 2, 4]", r[0]);
  auto k1 = C(int64(), {"[1, 1, 2, 2]"});
  auto k2 = C(int64(), {"[5, 5, null, null]"});
  auto v = C(float64(), {"[1, 2, 3, 4]"});
  r = Check(internal::GroupByTransformArrow({v}, {k1, k2},
                                            {Agg("hash_count", 0), Agg("hash_mean", 0)}, o));
  // With dropna on, a null in either key leaves the row without a group. Its result is then null
  // even for a count, not 0.
  ExpectColumn(int64(), "[2, 2, null, null]", r[0]);
  ExpectColumn(float64(), "[1.5, 1.5, null, null]", r[1]);
  o.dropna = false;
  r = Check(internal::GroupByTransformArrow({v}, {k1, k2}, {Agg("hash_mean", 0)}, o));
  // With dropna off, (2, null) is an ordinary group, and its rows get the mean of 3 and 4.
  ExpectColumn(float64(), "[1.5, 1.5, 3.5, 3.5]", r[0]);
  // Ordered requests stay in row order at any pool size.
  PoolSize pool(8);
  arrow::Int64Builder kb, vb;
  // The value is the row number itself, so a first or last taken from the wrong row shows at once
  // in the result.
  for (int64_t i = 0; i < 300000; ++i) {
    ASSERT_TRUE(kb.Append(i % 7).ok());
    ASSERT_TRUE(vb.Append(i).ok());
  }
  auto bigK = std::make_shared<arrow::ChunkedArray>(kb.Finish().ValueOrDie());
  auto bigV = std::make_shared<arrow::ChunkedArray>(vb.Finish().ValueOrDie());
  o.dropna = true;
  r = Check(internal::GroupByTransformArrow({bigV}, {bigK},
                                            {Agg("hash_first", 0), Agg("hash_last", 0)}, o));
  auto first = Flat(r[0]);
  auto last = Flat(r[1]);
  for (int64_t i : {int64_t{0}, int64_t{6}, int64_t{123456}, int64_t{299999}}) {
    EXPECT_EQ(static_cast<const arrow::Int64Array&>(*first).Value(i), i % 7);
    // The first row of key k is row k. The last is the highest row with the same remainder: for i
    // = 6, (299999 - 6) % 7 is 1, which gives row 299998, and 299998 % 7 is 6 again.
    EXPECT_EQ(static_cast<const arrow::Int64Array&>(*last).Value(i), 299999 - (299999 - i % 7) % 7);
  }
}

// ---------------------------------------------------------------------------
// Split engines
// ---------------------------------------------------------------------------
TEST(SplitEnginesTest, Refusals) {
  auto b = C(arrow::boolean(), {"[true, false, true]"});
  auto s = C(utf8(), {R"(["a", null, "a"])"});
  auto i = C(int64(), {"[1, 2, 1]"});
  auto v = C(float64(), {"[1, 2, 3]"});
  for (Algo algo : {Algo::SplitAndZelk, Algo::SplitAndArrow}) {
    for (bool transform : {false, true}) {
      auto o = Opts(algo, true, true);
      // The transform is given the boolean key and the aggregation the text key with a null.
      // Neither can be split, and both entry points must report it with the same message.
      auto r = transform ? GroupByTransform({v}, {b}, {Agg("hash_sum", 0)}, &o)
                         : GroupByAggregate({v}, {s}, {Agg("hash_sum", 0)}, &o);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.status().message(), "No splittable key in groupby keys");
      // The integer key could be split, but with sort on the split has to be on the first key, so
      // the call is refused and does not fall back to the second.
      r = transform ? GroupByTransform({v}, {s, i}, {Agg("hash_sum", 0)}, &o)
                    : GroupByAggregate({v}, {s, i}, {Agg("hash_sum", 0)}, &o);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.status().message(), "sort flag is true, but Key[0] is not splittable");
    }
    // Without sort the same keys split on the second key.
    auto o = Opts(Algo::SplitAndArrow, true, false);
    auto r = Check(GroupByAggregate({v}, {s, i}, {Agg("hash_sum", 0)}, &o));
    // dropna removes row 1 for its null text key. Rows 0 and 2 are both ("a", 1), which leaves one
    // group.
    EXPECT_EQ(r[0]->length(), 1);
  }
}

TEST(SplitEnginesTest, SplitEqualsWhole) {
  // Long enough for several partitions: sorted and unsorted keys, two keys.
  const int64_t n = 50000;
  arrow::Int64Builder sortedB, randB;
  arrow::DoubleBuilder vB;
  arrow::Int32Builder k2B;
  for (int64_t r = 0; r < n; ++r) {
    // Ascending runs of seven equal keys, 7143 distinct keys in all; the last run has only 6 rows.
    ASSERT_TRUE(sortedB.Append(r / 7).ok());
    if (r % 97 == 0) {
      ASSERT_TRUE(randB.AppendNull().ok());
    } else {
      // Neighbouring rows get keys far apart: row 1 gets 1917, row 2 gets 833. 3001 is prime, so
      // the multiplier reaches every remainder.
      ASSERT_TRUE(randB.Append((r * 7919) % 3001).ok());
    }
    // Multiples of 0.25 up to 3.0 add up without rounding at this size. The sums therefore do not
    // depend on the order of addition, and the split engines can be held to exact equality. Values
    // such as 0.1 would break that.
    ASSERT_TRUE(vB.Append(static_cast<double>(r % 13) * 0.25).ok());
    // The two keys are null on different cycles, 11 and 97 rows, so rows occur with either key
    // missing, and with both missing at row 0 and every 1067 rows after it.
    if (r % 11 == 0) {
      ASSERT_TRUE(k2B.AppendNull().ok());
    } else {
      ASSERT_TRUE(k2B.Append(static_cast<int32_t>(r % 5)).ok());
    }
  }
  auto sortedKey = std::make_shared<arrow::ChunkedArray>(sortedB.Finish().ValueOrDie());
  auto randKey = std::make_shared<arrow::ChunkedArray>(randB.Finish().ValueOrDie());
  auto second = std::make_shared<arrow::ChunkedArray>(k2B.Finish().ValueOrDie());
  auto v = std::make_shared<arrow::ChunkedArray>(vB.Finish().ValueOrDie());
  const std::vector<arrow::compute::Aggregate> aggs{Agg("hash_sum", 0), Agg("hash_count", 0),
                                                    Agg("hash_max", 0)};
  const std::vector<Columns> keySets{{sortedKey}, {randKey}, {randKey, second}};
  for (int pool : {3, 8}) {
    PoolSize p(pool);
    for (const auto& keys : keySets) {
      for (bool dropna : {true, false}) {
        for (bool threads : {true, false}) {
          SCOPED_TRACE("pool " + std::to_string(pool) + " keys " + std::to_string(keys.size()) +
                       (dropna ? " dropna" : "") + (threads ? " threads" : ""));
          // The unsplit engine sets the expected result for both split engines. Sort stays on in
          // every case, so groups line up and columns can be compared position by position.
          auto whole = Opts(Algo::Zelk, dropna, true, threads);
          auto expectA = Check(GroupByAggregate({v}, keys, aggs, &whole));
          auto expectT = Check(GroupByTransform({v}, keys, aggs, &whole));
          for (Algo algo : {Algo::SplitAndZelk, Algo::SplitAndArrow}) {
            auto o = Opts(algo, dropna, true, threads);
            auto gotA = Check(GroupByAggregate({v}, keys, aggs, &o));
            auto gotT = Check(GroupByTransform({v}, keys, aggs, &o));
            // The column count has to match before the loop, which indexes the expected columns by
            // the actual count.
            ASSERT_EQ(gotA.size(), expectA.size());
            for (size_t c = 0; c < gotA.size(); ++c) {
              EXPECT_TRUE(SameValues(*Flat(expectA[c]), *Flat(gotA[c])))
                  << internal::ToString(algo) << " aggregate column " << c;
            }
            ASSERT_EQ(gotT.size(), expectT.size());
            for (size_t c = 0; c < gotT.size(); ++c) {
              EXPECT_TRUE(SameValues(*Flat(expectT[c]), *Flat(gotT[c])))
                  << internal::ToString(algo) << " transform column " << c;
            }
          }
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Scatter
// ---------------------------------------------------------------------------
TEST(ScatterTest, DirectAndGeneralPaths) {
  // Builds one partition's list column. List g holds the output rows that belong to group g of
  // that partition, and each string becomes one chunk.
  auto lists = [](const std::vector<std::string>& chunks) {
    arrow::ArrayVector arrays;
    for (const auto& json : chunks) arrays.push_back(A(arrow::list(int64()), json));
    return std::make_shared<arrow::ChunkedArray>(arrays, arrow::list(int64()));
  };
  // Two partitions; the second's list column in two chunks with an empty list.
  Columns rowLists{lists({"[[0, 3], [5]]"}), lists({"[[1], []]", "[[2, 4]]"})};
  // Each partition needs one value per list: two for the first, three for the second, counted
  // across its chunks.
  std::vector<Columns> ints{{C(int64(), {"[10, 20]"})}, {C(int64(), {"[30, 40, 50]"})}};
  auto r = Check(internal::ScatterAggregateResults(ints, rowLists, nullptr, 6, true));
  // 10 goes to rows 0 and 3, 20 to row 5, 30 to row 1 and 50 to rows 2 and 4. 40 belongs to the
  // empty list and is written nowhere.
  ExpectColumn(int64(), "[10, 30, 50, 10, 50, 20]", r[0]);
  // Buffer 0 is the validity bitmap; a result without nulls must come without one.
  EXPECT_EQ(r[0]->chunk(0)->data()->buffers[0], nullptr);
  std::vector<Columns> doubles{{C(float64(), {"[1.5, null]"})},
                               {C(float64(), {"[2.5, 3.5, 4.5]"})}};
  r = Check(internal::ScatterAggregateResults(doubles, rowLists, nullptr, 6, false));
  // The null is the value of the first partition's second group, whose only row is 5, so it lands
  // there.
  ExpectColumn(float64(), "[1.5, 2.5, 4.5, 1.5, 4.5, null]", r[0]);
  // The caller's mask nulls its rows; strings and two columns take the gather.
  Columns maskedLists{lists({"[[0, 3], [5]]"}), lists({"[[1], []]", "[[4]]"})};
  std::shared_ptr<arrow::Buffer> bits = Check(arrow::AllocateBitmap(6));
  // The bitmap's contents are not defined after allocation, so all six bits are set before one is
  // cleared. A set bit means a valid row; row 2, the cleared one, is also the row that no list in
  // maskedLists names.
  arrow::bit_util::SetBitsTo(bits->mutable_data(), 0, 6, true);
  arrow::bit_util::ClearBit(bits->mutable_data(), 2);
  std::vector<Columns> mixed{{C(utf8(), {R"(["x", "y"])"}), C(int64(), {"[1, 2]"})},
                             {C(utf8(), {R"(["z", null, "w"])"}), C(int64(), {"[3, 4, 5]"})}};
  r = Check(internal::ScatterAggregateResults(mixed, maskedLists, bits, 6, true));
  // The null at row 2 comes from the mask alone: the null string sits in the group with the empty
  // list and reaches no row.
  ExpectColumn(utf8(), R"(["x", "z", null, "x", "w", "y"])", r[0]);
  ExpectColumn(int64(), "[1, 3, null, 1, 5, 2]", r[1]);
  std::vector<Columns> none{{}, {}};
  // Partitions without value columns are not an error; they give no result columns.
  EXPECT_TRUE(Check(internal::ScatterAggregateResults(none, rowLists, nullptr, 6, true)).empty());
  // Lists that leave a row unwritten are refused.
  auto bad = internal::ScatterAggregateResults(ints, maskedLists, nullptr, 6, true);
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.status().IsInvalid());
}

}  // namespace
}  // namespace zelk::fdtest
