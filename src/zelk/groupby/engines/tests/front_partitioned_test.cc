// The partitioned engine against Arrow's query engine on random tables
// (integer, short and long string, and two-column keys with nulls; values
// with nulls, NaN and -0.0), and its float results the same bits at every
// pool size and for every chunking of the input.
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <gtest/gtest.h>

#include "zelk/groupby/front/front_internal.h"
#include "zelk/groupby/front/tests/front_test_util.h"
#include "zelk/groupby/groupby.h"

namespace zelk::fdtest {
namespace {

struct Table {
  Columns keys;    // int64, utf8
  Columns values;  // int64, float64, int32
  int64_t rows = 0;
};

// Rows cut into chunks of 1 to 5000 rows (or one chunk).
std::shared_ptr<arrow::ChunkedArray> Cut(const std::shared_ptr<arrow::Array>& a, bool uneven,
                                         uint64_t seed) {
  return fdtest::Cut(a, uneven, seed, 5000);
}

Table MakeTable(int64_t rows, int64_t groups, uint64_t seed, bool uneven) {
  std::mt19937_64 rng(seed);
  arrow::Int64Builder k1, v1;
  arrow::StringBuilder k2;
  arrow::DoubleBuilder v2;
  arrow::Int32Builder v3;
  for (int64_t r = 0; r < rows; ++r) {
    const int64_t g = static_cast<int64_t>(rng() % groups);
    if (rng() % 50 == 0) {
      (void)k1.AppendNull();
    } else {
      (void)k1.Append(g * 7919 - 40000);
    }
    if (rng() % 60 == 0) {
      (void)k2.AppendNull();
    } else if (g % 3 == 0) {
      (void)k2.Append("a much longer key than twelve bytes " + std::to_string(g % 97));
    } else {
      (void)k2.Append("k" + std::to_string(g % 89));
    }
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
    } else if (u < 6) {
      (void)v2.Append(-0.0);
    } else {
      (void)v2.Append(std::ldexp(static_cast<double>(rng() >> 11), -50) - 3.0);
    }
    if (u > 97) {
      (void)v3.AppendNull();
    } else {
      (void)v3.Append(static_cast<int32_t>(rng() % 1000));
    }
  }
  Table t;
  t.rows = rows;
  uint64_t s = seed;
  t.keys = {Cut(k1.Finish().ValueOrDie(), uneven, ++s), Cut(k2.Finish().ValueOrDie(), uneven, ++s)};
  t.values = {Cut(v1.Finish().ValueOrDie(), uneven, ++s),
              Cut(v2.Finish().ValueOrDie(), uneven, ++s),
              Cut(v3.Finish().ValueOrDie(), uneven, ++s)};
  return t;
}

std::vector<arrow::compute::Aggregate> Requests() {
  using arrow::compute::CountOptions;
  return {Agg("hash_sum", 0),
          Agg("hash_sum", 1),
          Agg("hash_mean", 0),
          Agg("hash_mean", 1),
          Agg("hash_mean", 2),
          Agg("hash_min", 1),
          Agg("hash_max", 1),
          Agg("hash_min", 2),
          Agg("hash_max", 0),
          Agg("hash_count", 1),
          Agg("hash_count", 1, std::make_shared<CountOptions>(CountOptions::ONLY_NULL)),
          Agg("hash_count", 0, std::make_shared<CountOptions>(CountOptions::ALL))};
}

// Float columns agree to 1e-12 relative (different summation orders), the
// rest exactly.
void ExpectClose(const Columns& expected, const Columns& actual, const std::string& what) {
  ASSERT_EQ(expected.size(), actual.size()) << what;
  for (size_t c = 0; c < expected.size(); ++c) {
    auto e = Flat(expected[c]);
    auto a = Flat(actual[c]);
    ASSERT_TRUE(a->ValidateFull().ok()) << what << " column " << c;
    ASSERT_TRUE(e->type()->Equals(*a->type()))
        << what << " column " << c << ": " << a->type()->ToString() << " vs "
        << e->type()->ToString();
    ASSERT_EQ(e->length(), a->length()) << what << " column " << c;
    if (e->type_id() != arrow::Type::DOUBLE) {
      EXPECT_TRUE(SameValues(*e, *a)) << what << " column " << c << "\n"
                                      << e->ToString() << "\n"
                                      << a->ToString();
      continue;
    }
    const auto& ed = static_cast<const arrow::DoubleArray&>(*e);
    const auto& ad = static_cast<const arrow::DoubleArray&>(*a);
    for (int64_t i = 0; i < e->length(); ++i) {
      ASSERT_EQ(ed.IsValid(i), ad.IsValid(i)) << what << " column " << c << " row " << i;
      if (!ed.IsValid(i)) continue;
      const double x = ed.Value(i), y = ad.Value(i);
      if (std::isnan(x) || std::isnan(y)) {
        EXPECT_TRUE(std::isnan(x) && std::isnan(y)) << what << " column " << c << " row " << i;
      } else {
        EXPECT_LE(std::fabs(x - y), 1e-12 * std::max(1.0, std::fabs(x)))
            << what << " column " << c << " row " << i << ": " << x << " vs " << y;
      }
    }
  }
}

arrow::Result<Columns> Partitioned(const Columns& values, const Columns& keys,
                                   const std::vector<arrow::compute::Aggregate>& requests,
                                   bool dropna, bool sort, int64_t roundRows = 0) {
  auto o = Opts(Algo::Auto, dropna, sort);
  return internal::GroupByAggregatePartitioned(values, keys, requests, o, roundRows);
}

// The front door's automatic choice against Arrow's engine, unsorted and
// sorted; the automatic results, in that order.
std::vector<Columns> ExpectAutoAsArrow(const Columns& values, const Columns& keys,
                                       const std::vector<arrow::compute::Aggregate>& requests,
                                       const std::string& what) {
  std::vector<Columns> results;
  for (bool sort : {false, true}) {
    auto automatic = Opts(Algo::Auto, false, sort);
    auto arrowOnly = Opts(Algo::Arrow, false, sort);
    auto ours = GroupByAggregate(values, keys, requests, &automatic);
    auto theirs = GroupByAggregate(values, keys, requests, &arrowOnly);
    EXPECT_TRUE(ours.ok()) << what << ": " << ours.status().ToString();
    EXPECT_TRUE(theirs.ok()) << what << ": " << theirs.status().ToString();
    if (!ours.ok() || !theirs.ok()) return {};
    ExpectClose(*theirs, *ours, what + (sort ? " sorted" : " unsorted"));
    results.push_back(*ours);
  }
  return results;
}

TEST(PartitionedEngineTest, EqualsArrowsEngineOnRandomTables) {
  PoolSize pool(4);
  const auto requests = Requests();
  int cases = 0;
  for (int64_t rows : {1, 700, 70000}) {
    for (int64_t groups : {int64_t{3}, rows / 4 + 1}) {
      const Table t = MakeTable(rows, groups, static_cast<uint64_t>(rows * 31 + groups), rows > 1);
      for (const Columns& keys : {Columns{t.keys[0]}, Columns{t.keys[1]}, t.keys}) {
        for (bool dropna : {false, true}) {
          const std::string what = "rows " + std::to_string(rows) + " groups " +
                                   std::to_string(groups) + " keys " + std::to_string(keys.size()) +
                                   (dropna ? " dropna" : "") +
                                   (keys[0] == t.keys[1] ? " utf8" : "");
          auto ao = Opts(Algo::Arrow, dropna, true);
          auto ours = Partitioned(t.values, keys, requests, dropna, true);
          ASSERT_TRUE(ours.ok()) << what << ": " << ours.status().ToString();
          auto theirs = GroupByAggregate(t.values, keys, requests, &ao);
          ASSERT_TRUE(theirs.ok()) << what << ": " << theirs.status().ToString();
          ExpectClose(*theirs, *ours, what);
          ++cases;
        }
      }
    }
  }
  EXPECT_EQ(cases, 36);
}

TEST(PartitionedEngineTest, SameBitsAtEveryPoolSizeChunkingAndRoundSize) {
  const auto requests = Requests();
  for (bool dropna : {false, true}) {
    Columns first;
    for (int size : {1, 3, 8}) {
      PoolSize pool(size);
      for (bool uneven : {false, true}) {
        const Table t = MakeTable(300000, 20000, 77, uneven);
        // Rows go through in rounds: one round; a first round of fewer rows
        // than groups, then the rest in one; rounds of several rows per group
        // whose morsels straddle the chunks, the last one short.
        for (int64_t roundRows : {int64_t{0}, int64_t{4000}, int64_t{90001}}) {
          for (int run = 0; run < (size == 8 && roundRows == 0 ? 2 : 1); ++run) {
            auto out = Partitioned(t.values, t.keys, requests, dropna, false, roundRows);
            ASSERT_TRUE(out.ok()) << out.status().ToString();
            if (first.empty()) {
              first = *out;
              continue;
            }
            ASSERT_EQ(first.size(), out->size());
            for (size_t c = 0; c < first.size(); ++c) {
              EXPECT_TRUE(SameValues(*Flat(first[c]), *Flat((*out)[c])))
                  << "pool " << size << (uneven ? " uneven chunks" : " one chunk") << " run " << run
                  << " rounds of " << roundRows << " rows, column " << c;
            }
          }
        }
      }
    }
  }
}

TEST(PartitionedEngineTest, AutoAggregationOfManyGroups) {
  // Many distinct keys: Auto partitions by key hash; the result is Arrow's.
  PoolSize pool(3);
  const Table t = MakeTable(200000, 60000, 9, true);
  const auto requests = Requests();
  // Three keys (a 4-byte key with nulls among them) go to no native engine;
  // unsorted, the groups come in order of first appearance on both sides.
  const Columns three{t.keys[1], t.values[2], t.keys[0]};
  // One text key of many values and some nulls (such a key cannot be split
  // by range): the missing key is one group in its place of first appearance.
  std::mt19937_64 rng(5);
  arrow::StringBuilder b;
  for (int64_t r = 0; r < t.rows; ++r) {
    if (rng() % 25 == 0) {
      ASSERT_TRUE(b.AppendNull().ok());
    } else {
      ASSERT_TRUE(b.Append("id" + std::to_string(rng() % 60000)).ok());
    }
  }
  const Columns text{Cut(b.Finish().ValueOrDie(), true, 12)};
  const std::vector<std::pair<std::string, Columns>> keySets{
      {"int", {t.keys[0]}}, {"int and text", t.keys}, {"three", three}, {"text with nulls", text}};
  for (const auto& [what, keys] : keySets) {
    ASSERT_EQ(ExpectAutoAsArrow(t.values, keys, requests, "auto, keys " + what).size(), 2u);
  }
}

TEST(PartitionedEngineTest, ResultsOfMoreGroupsThanOneBuildingBlock) {
  // Over 2^16 groups: the result columns are built in several blocks (string
  // offsets summed across blocks, short strings copied whole within a block,
  // bitmaps packed per block). String keys from the int key: many distinct,
  // short and long, with nulls.
  PoolSize pool(3);
  const Table t = MakeTable(150000, 120000, 21, true);
  arrow::StringBuilder sb;
  const auto ints = Flat(t.keys[0]);
  const auto& k1 = static_cast<const arrow::Int64Array&>(*ints);
  for (int64_t r = 0; r < k1.length(); ++r) {
    if (k1.IsNull(r)) {
      ASSERT_TRUE(sb.AppendNull().ok());
    } else if (k1.Value(r) % 3 == 0) {
      ASSERT_TRUE(
          sb.Append("a key longer than the inline bytes " + std::to_string(k1.Value(r))).ok());
    } else {
      ASSERT_TRUE(sb.Append(std::to_string(k1.Value(r))).ok());
    }
  }
  const auto text = Cut(sb.Finish().ValueOrDie(), true, 5);
  const auto requests = Requests();
  for (const Columns& keys : {Columns{text}, Columns{text, t.keys[1], t.values[2]}}) {
    const auto results =
        ExpectAutoAsArrow(t.values, keys, requests, "keys " + std::to_string(keys.size()));
    ASSERT_EQ(results.size(), 2u);
    for (const auto& ours : results) ASSERT_GT(ours[0]->length(), int64_t{1} << 16);
  }
}

TEST(PartitionedEngineTest, ShortTextKeysOfEveryLengthToTheBufferEnd) {
  // Keys of 0 to 13 bytes, some ending in zero bytes (so that "ab" and "ab\0"
  // are different keys), in value buffers of exactly their bytes: the last
  // values end at the buffer's end, where no word can be read past them.
  PoolSize pool(3);
  std::set<std::string> keySet;
  for (int len = 0; len <= 13; ++len) {
    for (char fill : {'x', '\0'}) {
      std::string k = "ab" + std::string(static_cast<size_t>(len), fill);
      k.resize(static_cast<size_t>(len));
      keySet.insert(k);
    }
  }
  const std::vector<std::string> distinct(keySet.begin(), keySet.end());
  std::mt19937_64 rng(3);
  const int64_t rows = 40000;
  std::string bytes;
  std::vector<int32_t> offsets{0};
  arrow::Int64Builder vb;
  for (int64_t r = 0; r < rows; ++r) {
    // The last rows take the longest keys of each buffer.
    const std::string& k =
        r >= rows - 3 ? distinct[distinct.size() - 1 - r % 2] : distinct[rng() % distinct.size()];
    bytes += k;
    offsets.push_back(static_cast<int32_t>(bytes.size()));
    ASSERT_TRUE(vb.Append(static_cast<int64_t>(rng() % 100)).ok());
  }
  auto data = std::make_shared<arrow::Buffer>(reinterpret_cast<const uint8_t*>(bytes.data()),
                                              static_cast<int64_t>(bytes.size()));
  auto offs = std::make_shared<arrow::Buffer>(reinterpret_cast<const uint8_t*>(offsets.data()),
                                              static_cast<int64_t>(offsets.size() * 4));
  auto keys = std::make_shared<arrow::StringArray>(rows, offs, data);
  ASSERT_TRUE(keys->ValidateFull().ok());
  // The same keys cut into chunks, each with a value buffer of its own bytes.
  arrow::ArrayVector chunks;
  for (int64_t at = 0; at < rows; at += 9999) {
    const int64_t n = std::min<int64_t>(9999, rows - at);
    const int32_t b0 = offsets[at], b1 = offsets[at + n];
    std::vector<int32_t> o(static_cast<size_t>(n) + 1);
    for (int64_t i = 0; i <= n; ++i) o[i] = offsets[at + i] - b0;
    auto ob = arrow::Buffer::FromVector(std::move(o));
    auto db = arrow::SliceBuffer(data, b0, b1 - b0);
    chunks.push_back(std::make_shared<arrow::StringArray>(n, ob, db));
  }
  auto values = std::make_shared<arrow::ChunkedArray>(vb.Finish().ValueOrDie());
  const std::vector<arrow::compute::Aggregate> requests{Agg("hash_sum", 0), Agg("hash_count", 0)};
  for (const auto& key : {std::make_shared<arrow::ChunkedArray>(keys),
                          std::make_shared<arrow::ChunkedArray>(chunks)}) {
    for (bool sort : {false, true}) {
      auto ours = Partitioned({values}, {key}, requests, false, sort);
      ASSERT_TRUE(ours.ok()) << ours.status().ToString();
      auto ao = Opts(Algo::Arrow, false, sort);
      auto theirs = GroupByAggregate({values}, {key}, requests, &ao);
      ASSERT_TRUE(theirs.ok()) << theirs.status().ToString();
      ASSERT_EQ((*ours)[0]->length(), static_cast<int64_t>(distinct.size()));
      ExpectClose(*theirs, *ours,
                  std::to_string(key->num_chunks()) + " chunks" + (sort ? " sorted" : " unsorted"));
    }
  }
}

TEST(PartitionedEngineTest, RefusesWhatItDoesNotServe) {
  const Table t = MakeTable(100, 10, 5, false);
  // A float key and a median go to the other engines.
  auto floatKey = Partitioned(t.values, {t.values[1]}, {Agg("hash_sum", 0)}, true, true);
  EXPECT_TRUE(floatKey.status().IsNotImplemented()) << floatKey.status().ToString();
  auto median = Partitioned(t.values, t.keys, {Agg("hash_approximate_median", 1)}, true, true);
  EXPECT_TRUE(median.status().IsNotImplemented()) << median.status().ToString();
}

}  // namespace
}  // namespace zelk::fdtest
