// Row-wise dropna: the any / all / count tests, subsets, thresholds, chunk
// sharing, and a random comparison with a per-row reference.
#include <random>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <gtest/gtest.h>

#include "zelk/selection/selection.h"
#include "zelk/selection/tests/selection_test_util.h"

namespace zelk {
namespace {

using arrow::ChunkedArray;
using testing::C;
using testing::ChunkLengths;
using testing::ExpectSameValues;
using testing::PoolSize;

ChunkedArrayVector Drop(const ChunkedArrayVector& cols, const DropnaOptions* opts) {
  auto r = Dropna(cols, opts);
  EXPECT_TRUE(r.ok()) << r.status().ToString();
  return r.ok() ? *r : ChunkedArrayVector{};
}

TEST(Dropna, InputChecks) {
  auto r = Dropna({}, nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(), "columns is empty");
  DropnaOptions opts;
  opts.subset = {2};
  r = Dropna({C(arrow::int64(), {"[1]"})}, &opts);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.status().IsInvalid());
  r = Dropna({C(arrow::int64(), {"[1]"}), C(arrow::int64(), {"[1, 2]"})}, nullptr);
  ASSERT_FALSE(r.ok());
}

TEST(Dropna, Table) {
  // Rows:            0     1     2     3     4     5
  auto a = C(arrow::int64(), {"[1,    null, null, 4]", "[null, 6]"});
  auto b = C(arrow::utf8(), {R"(["a",  null, "c",  null, null, "f"])"});
  auto c = C(arrow::float64(), {"[1.0,  2.0,  null, 4.0]", "[null, 6.0]"});
  auto rows = [&](std::vector<int64_t> keep) {
    std::string s = "[";
    for (size_t i = 0; i < keep.size(); ++i) s += (i ? "," : "") + std::to_string(keep[i]);
    return s + "]";
  };
  struct Case {
    std::vector<int32_t> subset;
    int32_t thresh;
    std::vector<int64_t> kept;
  };
  std::vector<Case> cases = {
      {{}, 3, {0, 5}},           // any over all columns
      {{}, 1, {0, 1, 2, 3, 5}},  // all: row 4 is null everywhere
      {{}, 2, {0, 3, 5}},        // count
      {{0}, 1, {0, 3, 5}},       // one tested column: any
      {{0, 0}, 2, {0, 3, 5}},    // a position twice counts twice
      {{1, 2}, 1, {0, 1, 2, 3, 5}},
      {{1, 2}, 2, {0, 5}},
      {{}, 4, {}},  // thresh above the tested count drops every row
  };
  auto iota = C(arrow::int64(), {"[0, 1, 2, 3]", "[4, 5]"});
  for (int capacity : {1, 3, 8}) {
    PoolSize pool(capacity);
    for (const auto& tc : cases) {
      for (bool threads : {true, false}) {
        DropnaOptions opts;
        // Test the row numbers through an extra untested column.
        opts.subset = tc.subset;
        if (opts.subset.empty()) opts.subset = {0, 1, 2};
        opts.thresh = tc.thresh;
        opts.use_threads = threads;
        auto out = Drop({a, b, c, iota}, &opts);
        ASSERT_EQ(out.size(), 4u);
        ExpectSameValues(C(arrow::int64(), {rows(tc.kept)}), out[3]);
        for (const auto& o : out) EXPECT_EQ(o->length(), static_cast<int64_t>(tc.kept.size()));
        EXPECT_TRUE(out[1]->type()->Equals(arrow::utf8()));
      }
    }
  }
  // Null options: keep rows with at least one valid value among all columns.
  auto out = Drop({a, b, c}, nullptr);
  ASSERT_EQ(out.size(), 3u);
  ExpectSameValues(C(arrow::int64(), {"[1, null, null, 4, 6]"}), out[0]);
}

TEST(Dropna, PassThroughAndSharing) {
  auto a = C(arrow::int64(), {"[1, 2]", "[3]"});
  auto b = C(arrow::int64(), {"[null, 2, 3]"});
  DropnaOptions opts;
  opts.thresh = 0;
  auto out = Drop({a, b}, &opts);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].get(), a.get());
  EXPECT_EQ(out[1].get(), b.get());
  // Columns without nulls keep every row, in their (rechunked) chunks, shared.
  PoolSize pool(1);
  opts.thresh = 1;
  opts.subset = {0};
  out = Drop({a, b}, &opts);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(ChunkLengths(out[0]), (std::vector<int64_t>{2, 1}));
  EXPECT_EQ(out[0]->chunk(1).get(), a->chunk(1).get());
  // A column outside the subset keeps its nulls in the kept rows.
  ExpectSameValues(b, out[1]);
  // All rows dropped: empty columns of the input types.
  auto nulls = C(arrow::utf8(), {"[null, null, null]"});
  out = Drop({nulls, a}, nullptr);
  ASSERT_EQ(out.size(), 2u);  // the int column keeps every row valid, so "all" keeps them
  opts.subset = {0};
  out = Drop({nulls, a}, &opts);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]->length(), 0);
  EXPECT_TRUE(out[0]->type()->Equals(arrow::utf8()));
  EXPECT_TRUE(out[1]->type()->Equals(arrow::int64()));
}

// Threshold test in a chunk where one of three tested columns has no nulls.
TEST(Dropna, CountWithPartlyNullChunks) {
  auto a = C(arrow::int64(), {"[1, 2, 3]"});
  auto b = C(arrow::int64(), {"[null, 2, null]"});
  auto c = C(arrow::int64(), {"[null, null, 3]"});
  DropnaOptions opts;
  opts.thresh = 2;
  auto out = Drop({a, b, c}, &opts);
  ASSERT_EQ(out.size(), 3u);
  ExpectSameValues(C(arrow::int64(), {"[2, 3]"}), out[0]);
}

TEST(Dropna, MatchesPerRowReference) {
  std::mt19937_64 rng(3);
  for (int capacity : {1, 3, 8}) {
    PoolSize pool(capacity);
    for (int round = 0; round < 30; ++round) {
      const int64_t n = static_cast<int64_t>(rng() % 150);
      const int ncol = 1 + static_cast<int>(rng() % 4);
      ChunkedArrayVector cols;
      std::vector<std::vector<bool>> valid(ncol, std::vector<bool>(n));
      for (int j = 0; j < ncol; ++j) {
        arrow::Int64Builder b;
        for (int64_t i = 0; i < n; ++i) {
          valid[j][i] = rng() % 3 != 0;
          ASSERT_TRUE((valid[j][i] ? b.Append(i) : b.AppendNull()).ok());
        }
        auto col = std::make_shared<ChunkedArray>(arrow::ArrayVector{b.Finish().ValueOrDie()});
        cols.push_back(testing::Rechunk(col, testing::RandomChunking(n, rng)));
      }
      DropnaOptions opts;
      opts.thresh = 1 + static_cast<int32_t>(rng() % (ncol + 1));
      opts.use_threads = round % 2 == 0;
      auto out = Drop(cols, &opts);
      ASSERT_EQ(out.size(), cols.size());
      std::vector<int64_t> expected;
      for (int64_t i = 0; i < n; ++i) {
        int v = 0;
        for (int j = 0; j < ncol; ++j) v += valid[j][i];
        if (v >= opts.thresh) expected.push_back(i);
      }
      for (int j = 0; j < ncol; ++j) {
        ASSERT_EQ(out[j]->length(), static_cast<int64_t>(expected.size()));
        int64_t row = 0;
        for (const auto& chunk : out[j]->chunks()) {
          const auto& arr = static_cast<const arrow::Int64Array&>(*chunk);
          for (int64_t i = 0; i < arr.length(); ++i, ++row) {
            const int64_t src = expected[row];
            ASSERT_EQ(arr.IsValid(i), static_cast<bool>(valid[j][src]));
            if (arr.IsValid(i)) {
              ASSERT_EQ(arr.Value(i), src);
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace zelk
