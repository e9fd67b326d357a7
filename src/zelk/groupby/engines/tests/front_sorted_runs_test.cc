// Keys in ascending order aggregated run by run: the same bits as the
// partitioned engine (sums, means, min and max over values with nulls, NaN
// and -0.0; counts), at every pool size and chunking, groups in key order
// with and without sort; further keys constant on the runs of the first;
// chosen by the front door on its own; keys that descend somewhere, hold a
// null, or change within a run go to the hash engines.
#include <cmath>
#include <random>
#include <string>

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "zelk/groupby/front/sorted_runs.h"
#include "zelk/groupby/front/front_internal.h"
#include "zelk/groupby/front/tests/front_test_util.h"
#include "zelk/groupby/groupby.h"

namespace zelk::fdtest {
namespace {

bool SameBits(const arrow::Array& a, const arrow::Array& b) {
  return a.Equals(b, arrow::EqualOptions().nans_equal(true).signed_zeros_equal(false));
}

// Rows cut into chunks of 1 to 90000 rows (or one chunk).
std::shared_ptr<arrow::ChunkedArray> Cut(const std::shared_ptr<arrow::Array>& a, bool uneven,
                                         uint64_t seed) {
  return fdtest::Cut(a, uneven, seed, 90000);
}

struct Table {
  std::shared_ptr<arrow::Array> key;  // int64, ascending, runs of 1 to 8 rows and a few long ones
  Columns values;                     // int64, float64, int32, float32
};

Table MakeTable(int64_t rows, uint64_t seed, bool uneven) {
  std::mt19937_64 rng(seed);
  arrow::Int64Builder k, v1;
  arrow::DoubleBuilder v2;
  arrow::Int32Builder v3;
  arrow::FloatBuilder v4;
  int64_t key = -1000, left = 0;
  for (int64_t r = 0; r < rows; ++r) {
    if (left == 0) {
      key += 1 + static_cast<int64_t>(rng() % 3);
      // Now and then a run longer than a morsel.
      left = rng() % 200 == 0 ? 70000 + static_cast<int64_t>(rng() % 70000) : 1 + rng() % 8;
    }
    --left;
    (void)k.Append(key);
    const uint64_t u = rng() % 100;
    if (u < 5) {
      (void)v1.AppendNull();
    } else {
      (void)v1.Append(static_cast<int64_t>(rng() % 2000) - 1000);
    }
    if (u < 3) {
      (void)v2.AppendNull();
    } else if (u < 5) {
      (void)v2.Append(std::nan(""));
    } else if (u < 7) {
      (void)v2.Append(-0.0);
    } else {
      (void)v2.Append(std::ldexp(static_cast<double>(rng() >> 11), -40) - 3000.0);
    }
    if (u > 97) {
      (void)v3.AppendNull();
    } else {
      (void)v3.Append(static_cast<int32_t>(rng() % 1000));
    }
    if (u == 50) {
      (void)v4.Append(std::nanf(""));
    } else {
      (void)v4.Append(static_cast<float>(rng() % 5000) / 7.0f);
    }
  }
  Table t;
  t.key = k.Finish().ValueOrDie();
  uint64_t s = seed;
  t.values = {
      Cut(v1.Finish().ValueOrDie(), uneven, ++s), Cut(v2.Finish().ValueOrDie(), uneven, ++s),
      Cut(v3.Finish().ValueOrDie(), uneven, ++s), Cut(v4.Finish().ValueOrDie(), uneven, ++s)};
  return t;
}

std::vector<arrow::compute::Aggregate> Requests() {
  using arrow::compute::CountOptions;
  return {Agg("hash_sum", 0),
          Agg("hash_sum", 1),
          Agg("hash_mean", 0),
          Agg("hash_mean", 1),
          Agg("hash_mean", 2),
          Agg("hash_mean", 3),
          Agg("hash_min", 1),
          Agg("hash_max", 1),
          Agg("hash_min", 2),
          Agg("hash_max", 0),
          Agg("hash_max", 3),
          Agg("hash_count", 1),
          Agg("hash_count", 1, std::make_shared<CountOptions>(CountOptions::ONLY_NULL)),
          Agg("hash_count", 0, std::make_shared<CountOptions>(CountOptions::ALL))};
}

void ExpectSameBits(const Columns& expected, const Columns& actual, const std::string& what) {
  ASSERT_EQ(expected.size(), actual.size()) << what;
  for (size_t c = 0; c < expected.size(); ++c) {
    ASSERT_TRUE(actual[c]->ValidateFull().ok()) << what << " column " << c;
    auto e = Flat(expected[c]);
    auto a = Flat(actual[c]);
    ASSERT_TRUE(e->type()->Equals(*a->type())) << what << " column " << c;
    EXPECT_TRUE(SameBits(*e, *a)) << what << " column " << c << "\n"
                                  << e->Slice(0, 20)->ToString() << "\n"
                                  << a->Slice(0, 20)->ToString();
  }
}

TEST(SortedRunsTest, SameBitsAsThePartitionedEngine) {
  const auto requests = Requests();
  for (int size : {1, 3, 8}) {
    PoolSize pool(size);
    for (bool uneven : {false, true}) {
      const Table t = MakeTable(400000, 11, uneven);
      const auto key = Cut(t.key, uneven, 99);
      for (bool sort : {false, true}) {
        const std::string what = "pool " + std::to_string(size) +
                                 (uneven ? " uneven" : " one chunk") + (sort ? " sort" : "");
        auto o = Opts(Algo::Auto, true, sort);
        auto runs = internal::GroupByAggregateSortedRuns(t.values, {key}, requests, o);
        ASSERT_TRUE(runs.ok()) << what << ": " << runs.status().ToString();
        auto hashed = internal::GroupByAggregatePartitioned(t.values, {key}, requests, o);
        ASSERT_TRUE(hashed.ok()) << what << ": " << hashed.status().ToString();
        ExpectSameBits(*hashed, *runs, what);
        // The front door takes this path of its own accord.
        auto front = GroupByAggregate(t.values, {key}, requests, &o);
        ASSERT_TRUE(front.ok()) << what << ": " << front.status().ToString();
        ExpectSameBits(*hashed, *front, what + " front door");
      }
    }
  }
}

TEST(SortedRunsTest, KeyTypes) {
  // Unsigned keys above 2^63, dates and narrow keys keep their type and order.
  PoolSize pool(3);
  const Table t = MakeTable(150000, 5, true);
  const auto& k = static_cast<const arrow::Int64Array&>(*t.key);
  arrow::UInt64Builder u;
  arrow::Date32Builder d;
  arrow::Int8Builder i8;
  for (int64_t r = 0; r < k.length(); ++r) {
    ASSERT_TRUE(u.Append((uint64_t{1} << 63) + static_cast<uint64_t>(k.Value(r) + 1000) * 3).ok());
    ASSERT_TRUE(d.Append(static_cast<int32_t>(k.Value(r))).ok());
    ASSERT_TRUE(i8.Append(static_cast<int8_t>(-128 + r * 255 / k.length())).ok());
  }
  const auto requests = Requests();
  for (auto array : {u.Finish().ValueOrDie(), d.Finish().ValueOrDie(), i8.Finish().ValueOrDie()}) {
    const auto key = Cut(array, true, 3);
    auto o = Opts(Algo::Auto, true, false);
    auto runs = internal::GroupByAggregateSortedRuns(t.values, {key}, requests, o);
    ASSERT_TRUE(runs.ok()) << array->type()->ToString() << ": " << runs.status().ToString();
    auto hashed = internal::GroupByAggregatePartitioned(t.values, {key}, requests, o);
    ASSERT_TRUE(hashed.ok()) << hashed.status().ToString();
    ExpectSameBits(*hashed, *runs, array->type()->ToString());
  }
}

// Further key columns from the first: a string and a double that are the
// same on every run of the first key, chunked otherwise.
Columns FurtherKeys(const std::shared_ptr<arrow::Array>& first) {
  const auto& k = static_cast<const arrow::Int64Array&>(*first);
  arrow::LargeStringBuilder text;
  arrow::DoubleBuilder real;
  for (int64_t r = 0; r < k.length(); ++r) {
    const int64_t x = k.Value(r);
    EXPECT_TRUE(text.Append(x % 3 == 0 ? "a text longer than a word " + std::to_string(x % 17)
                                       : std::to_string(x % 5))
                    .ok());
    EXPECT_TRUE(real.Append(static_cast<double>(x % 7) / 4 - 0.5).ok());
  }
  return {Cut(text.Finish().ValueOrDie(), true, 8), Cut(real.Finish().ValueOrDie(), true, 9)};
}

TEST(SortedRunsTest, FurtherKeysConstantOnTheRunsOfTheFirst) {
  // The groups of all keys are the runs of the first: the Arrow engine's
  // groups, in the same order, with and without sort, through the front door.
  PoolSize pool(3);
  const Table t = MakeTable(200000, 13, true);
  const auto first = Cut(t.key, true, 4);
  const Columns further = FurtherKeys(t.key);
  const auto requests = Requests();
  const Columns keys{first, further[0], further[1]};
  for (bool sort : {false, true}) {
    auto o = Opts(Algo::Auto, true, sort);
    auto runs = internal::GroupByAggregateSortedRuns(t.values, keys, requests, o);
    ASSERT_TRUE(runs.ok()) << runs.status().ToString();
    auto a = Opts(Algo::Arrow, true, sort);
    auto theirs = GroupByAggregate(t.values, keys, requests, &a);
    ASSERT_TRUE(theirs.ok()) << theirs.status().ToString();
    auto front = GroupByAggregate(t.values, keys, requests, &o);
    ASSERT_TRUE(front.ok()) << front.status().ToString();
    ExpectSameBits(*runs, *front, sort ? "front door, sort" : "front door");
    ASSERT_EQ(theirs->size(), runs->size());
    for (size_t c = 0; c < runs->size(); ++c) {
      auto e = Flat((*theirs)[c]);
      auto r = Flat((*runs)[c]);
      ASSERT_EQ(e->length(), r->length()) << "column " << c;
      if (c < keys.size() || e->type_id() != arrow::Type::DOUBLE) {
        EXPECT_TRUE(SameValues(*e, *r)) << "column " << c;
        continue;
      }
      // Sums in another order: to 1e-12 relative.
      const auto& x = static_cast<const arrow::DoubleArray&>(*e);
      const auto& y = static_cast<const arrow::DoubleArray&>(*r);
      for (int64_t i = 0; i < x.length(); ++i) {
        ASSERT_EQ(x.IsValid(i), y.IsValid(i)) << "column " << c << " row " << i;
        if (!x.IsValid(i) || (std::isnan(x.Value(i)) && std::isnan(y.Value(i)))) continue;
        ASSERT_LE(std::fabs(x.Value(i) - y.Value(i)), 1e-12 * std::max(1.0, std::fabs(x.Value(i))))
            << "column " << c << " row " << i;
      }
    }
  }
  // A further key that changes within a run, or holds NaN or -0.0, goes to
  // the hash engines.
  const auto& k = static_cast<const arrow::Int64Array&>(*t.key);
  int64_t inside = 1;
  while (k.Value(inside) != k.Value(inside - 1)) ++inside;
  for (double odd : {1e9, std::nan(""), -0.0}) {
    arrow::DoubleBuilder b;
    for (int64_t r = 0; r < k.length(); ++r) {
      const bool here = odd == 1e9 ? r == inside : k.Value(r) == k.Value(inside);
      ASSERT_TRUE(b.Append(here ? odd : 1.5).ok());
    }
    const Columns changed{first, std::make_shared<arrow::ChunkedArray>(b.Finish().ValueOrDie())};
    auto o = Opts(Algo::Auto, true, false);
    auto r = internal::GroupByAggregateSortedRuns(t.values, changed, {Agg("hash_sum", 1)}, o);
    EXPECT_TRUE(r.status().IsNotImplemented()) << odd << ": " << r.status().ToString();
  }
}

TEST(SortedRunsTest, RefusesKeysOutOfOrderAndRequestsOutOfReach) {
  PoolSize pool(3);
  const Table t = MakeTable(200000, 7, false);
  const auto o = Opts(Algo::Auto, true, false);
  auto refused = [&](const Columns& keys, const std::vector<arrow::compute::Aggregate>& requests) {
    return internal::GroupByAggregateSortedRuns(t.values, keys, requests, o)
        .status()
        .IsNotImplemented();
  };
  const int64_t n = t.key->length();
  const auto& k = static_cast<const arrow::Int64Array&>(*t.key);
  // One descent: at the very end, at a chunk's first row, inside a morsel.
  for (int64_t at : {n - 1, int64_t{65536}, int64_t{1000}}) {
    arrow::Int64Builder b;
    for (int64_t r = 0; r < n; ++r)
      ASSERT_TRUE(b.Append(r == at ? k.Value(r) - 5 : k.Value(r)).ok());
    const auto key = Cut(b.Finish().ValueOrDie(), true, 1);
    EXPECT_TRUE(refused({key}, {Agg("hash_sum", 1)})) << "descent at " << at;
    // The hash engines then give the usual answer.
    auto front = GroupByAggregate(t.values, {key}, {Agg("hash_sum", 1)}, &o);
    ASSERT_TRUE(front.ok()) << front.status().ToString();
  }
  auto withNull =
      arrow::Concatenate({t.key->Slice(0, n - 1), A(arrow::int64(), "[null]")}).ValueOrDie();
  EXPECT_TRUE(refused({std::make_shared<arrow::ChunkedArray>(withNull)}, {Agg("hash_sum", 1)}));
  EXPECT_TRUE(refused({t.values[1]}, {Agg("hash_sum", 0)}));  // float key
  const auto key = std::make_shared<arrow::ChunkedArray>(t.key);
  EXPECT_TRUE(refused({key}, {Agg("hash_approximate_median", 1)}));
  EXPECT_TRUE(refused({key}, {Agg("hash_sum", 2)}));  // int32 sums are cast first
}

}  // namespace
}  // namespace zelk::fdtest
