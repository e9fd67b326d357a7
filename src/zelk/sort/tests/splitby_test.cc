// Split-by: checks, shortcuts, sorted split, range-partitioned split with the
// gathers, and the split by a second key.
#include <random>

#include <arrow/compute/api.h>

#include "zelk/sort/sort.h"
#include "zelk/sort/splitby_internal.h"
#include "zelk/sort/tests/sort_test_util.h"

namespace zelk {
namespace {

using testing::A;
using testing::C;
using testing::Ints;
using testing::PoolSize;

// Checks SplitBy, which cuts a set of columns into partitions by ranges of a key, and the gathers
// that copy the rows. The result pairs a flag, true when the key was already sorted and merely cut
// into runs, with the partitions, each a list of columns in input order; bounds and group counts
// come back through optional pointers. PartitionValues reads one column out of the partitions for
// comparison. Hand-made keys cover the sorted and refused cases, and random rows are compared with
// plain filters.
std::vector<std::vector<int64_t>> PartitionValues(const std::vector<ChunkedArrayList>& parts,
                                                  size_t column) {
  std::vector<std::vector<int64_t>> out;
  for (const auto& p : parts) out.push_back(Ints(p[column]));
  return out;
}

TEST(SplitBy, ArgumentChecksAndShortcuts) {
  auto k = C(arrow::int64(), {"[3, 1, 2]"});
  auto s = C(arrow::utf8(), {R"(["a", "b", "c"])"});
  auto flag = C(arrow::boolean(), {"[true, false, true]"});
  // A single entry of null pointers is enough: the list must be empty on entry, whatever its
  // entries hold.
  RangeBounds one{{nullptr, nullptr}};
  // The positions {2, 5} show the order of the checks: column 2 is a boolean and cannot be split,
  // yet the range error of entry 1 is reported, so the positions are checked for range before the
  // key type is looked at.
  struct Row {
    std::vector<int64_t> positions;
    ChunkedArrayList arrays;
    RangeBounds* bounds;
    std::string message;
  } table[] = {
      {{}, {k}, nullptr, "SplitBy: keyPositions is empty"},
      {{0, 3}, {k, s, flag}, nullptr, "SplitBy: keyPositions[1] is out of range"},
      {{-1}, {k, s, flag}, nullptr, "SplitBy: keyPositions[0] is out of range"},
      {{2, 5}, {k, s, flag}, nullptr, "SplitBy: keyPositions[1] is out of range"},
      {{2}, {k, s, flag}, nullptr, "SplitBy: key is not splittable"},
      {{0}, {k, s, flag}, &one, "Non-empty rangesOut is passed"},
  };
  for (const auto& r : table) {
    auto res = SplitBy(r.positions, r.arrays, 4, nullptr, r.bounds, nullptr);
    ASSERT_FALSE(res.ok());
    EXPECT_TRUE(res.status().IsInvalid());
    EXPECT_EQ(res.status().message(), r.message);
  }
  // One partition needs no split, so the input columns themselves are handed back, as the pointer
  // check shows.
  ZELK_ASSIGN(same, SplitBy({0}, {k, s}, 1, nullptr, nullptr, nullptr));
  ASSERT_EQ(same.second.size(), 1u);
  EXPECT_EQ(same.second[0][0].get(), k.get());
  ZELK_ASSIGN(empty, SplitBy({0}, {C(arrow::int64(), {"[]"}), C(arrow::utf8(), {"[]"})}, 1, nullptr,
                             nullptr, nullptr));
  // No rows still give one partition with typed, empty columns, so a caller can read the column
  // types from it.
  ASSERT_EQ(empty.second.size(), 1u);
  EXPECT_TRUE(empty.second[0][1]->type()->Equals(arrow::utf8()));
  // Columns of 3 rows and 1 row are answered with NotImplemented, unlike the Invalid of the
  // argument table above.
  auto unequal = SplitBy({0}, {k, C(arrow::int64(), {"[1]"})}, 4, nullptr, nullptr, nullptr);
  EXPECT_TRUE(unequal.status().IsNotImplemented());
}

TEST(SplitBy, SortedKeysAreCutIntoRuns) {
  PoolSize ps(1);  // one chunk: the equal-count path sees the whole column
  auto key = C(arrow::int64(), {"[1, 1, 1, 1, 2, 2, 3, 3]"});
  auto val = C(arrow::utf8(), {R"(["a", "b", "c", "d", "e", "f", "g", "h"])"});
  RangeBounds bounds;
  // The 42 is a marker: the sorted split has no second key to count for and must leave the vector
  // untouched.
  std::vector<uint64_t> counts{42};
  ZELK_ASSIGN(r, SplitBy({0}, {key, val}, 4, nullptr, &bounds, &counts));
  EXPECT_TRUE(r.first);
  // Eight rows in 4 partitions would be 2 rows apiece, but a cut after two rows would divide the
  // run of 1s. Equal keys must stay together, so the run is kept whole and only three partitions
  // come back.
  EXPECT_EQ(PartitionValues(r.second, 0),
            (std::vector<std::vector<int64_t>>{{1, 1, 1, 1}, {2, 2}, {3, 3}}));
  EXPECT_TRUE(bounds.empty());
  EXPECT_EQ(counts, std::vector<uint64_t>{42});
  // Sorted within each chunk only: the histogram path, sorted flag false.
  auto chunked = C(arrow::int32(), {"[1, 2, 3]", "[2, 3, 4]"});
  // The same bounds object can be passed again only because the sorted split left it empty; a
  // filled one is refused.
  ZELK_ASSIGN(h, SplitBy({0}, {chunked}, 2, nullptr, &bounds, nullptr));
  EXPECT_FALSE(h.first);
  // Rows from both chunks meet in a partition: 1, 2 of the first and 2 of the second. The bounds
  // run from the smallest key, 1, to the largest, 4.
  EXPECT_EQ(PartitionValues(h.second, 0),
            (std::vector<std::vector<int64_t>>{{1, 2, 2}, {3, 3, 4}}));
  ASSERT_EQ(bounds.size(), 2u);
  EXPECT_EQ(bounds[0].first->ToString(), "1");
  EXPECT_EQ(bounds[1].second->ToString(), "4");
  // A NaN breaks the order: the key [1.0, NaN, 0.5] is not reported sorted.
  ZELK_ASSIGN(
      nan, SplitBy({0}, {C(arrow::float64(), {"[1.0, NaN, 0.5]"})}, 3, nullptr, nullptr, nullptr));
  // Comparisons of order with NaN are false, so a test that looked only for a falling step would
  // miss 1.0, NaN, 0.5 and call it sorted.
  EXPECT_FALSE(nan.first);
  // With the sorted split switched off the range partitioning runs.
  SplitByOptions off;
  off.disableSortedSplit = true;
  ZELK_ASSIGN(o, SplitBy({0}, {key}, 4, &off, nullptr, nullptr));
  EXPECT_FALSE(o.first);
}

// Split then gather equals a plain filter per range; partitions are disjoint
// and cover every row; equal keys share one partition.
TEST(SplitBy, PartitionsMatchFiltersOfTheirRanges) {
  // The fixed seed makes the run repeatable. Keys fall on at most 101 values over 5000 rows, so
  // there are many equal keys that a wrong cut could divide.
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<int64_t> d(-50, 50);
  arrow::Int64Builder kb, rb;
  arrow::DoubleBuilder fb;
  arrow::StringBuilder sb;
  const int n = 5000;
  for (int i = 0; i < n; ++i) {
    const int64_t v = d(rng);
    (void)kb.Append(v);
    (void)rb.Append(i);
    // Nulls go only into the value columns, every 13th row from row 0 on. The key has none, and
    // they must travel with their rows.
    if (i % 13 == 0) {
      (void)fb.AppendNull();
      (void)sb.AppendNull();
    } else {
      (void)fb.Append(v * 0.5);
      (void)sb.Append("s" + std::to_string(v));
    }
  }
  auto key = std::make_shared<arrow::ChunkedArray>(kb.Finish().ValueOrDie());
  auto rows = std::make_shared<arrow::ChunkedArray>(rb.Finish().ValueOrDie());
  auto f = std::make_shared<arrow::ChunkedArray>(fb.Finish().ValueOrDie());
  auto s = std::make_shared<arrow::ChunkedArray>(sb.Finish().ValueOrDie());
  for (int pool : {1, 3, 8}) {
    PoolSize ps(pool);
    // Declared inside the loop so that the next pool size starts with empty bounds, as SplitBy
    // requires.
    RangeBounds bounds;
    ZELK_ASSIGN(r, SplitBy({0}, {key, rows, f, s}, 8, nullptr, &bounds, nullptr));
    ASSERT_EQ(bounds.size(), r.second.size());
    std::vector<int> seen(n, 0);
    for (size_t p = 0; p < r.second.size(); ++p) {
      const auto& part = r.second[p];
      // Both ends belong to the range, which is why the filter below uses greater_equal and
      // less_equal.
      const auto lo = static_cast<const arrow::Int64Scalar&>(*bounds[p].first).value;
      const auto hi = static_cast<const arrow::Int64Scalar&>(*bounds[p].second).value;
      // The same rows through a filter of the range.
      auto ge = arrow::compute::CallFunction("greater_equal", {key, arrow::Datum(lo)}).ValueOrDie();
      auto le = arrow::compute::CallFunction("less_equal", {key, arrow::Datum(hi)}).ValueOrDie();
      auto in_range = arrow::compute::And(ge, le).ValueOrDie();
      for (size_t c = 0; c < 4; ++c) {
        auto filtered =
            arrow::compute::Filter(
                std::vector<std::shared_ptr<arrow::ChunkedArray>>{key, rows, f, s}[c], in_range)
                .ValueOrDie()
                .chunked_array();
        // Equality of chunked arrays ignores where the chunks are cut but not the order of rows,
        // so a partition must also keep its rows in input order.
        EXPECT_TRUE(part[c]->Equals(*filtered))
            << "pool " << pool << " partition " << p << " column " << c;
      }
      for (int64_t row : Ints(part[1])) ++seen[row];
    }
    // A count of 0 would be a lost row, and 2 a row in two overlapping partitions.
    for (int i = 0; i < n; ++i) ASSERT_EQ(seen[i], 1);
  }
}

TEST(SplitBy, SecondKeySplitAndItsNullGuard) {
  PoolSize ps(8);
  arrow::Int64Builder ab, bb;
  for (int i = 0; i < 800; ++i) {
    (void)ab.Append((i * 7) % 2);  // two values, unsorted
    (void)bb.Append((i * 31) % 97);
  }
  auto a = std::make_shared<arrow::ChunkedArray>(ab.Finish().ValueOrDie());
  auto b = std::make_shared<arrow::ChunkedArray>(bb.Finish().ValueOrDie());
  SplitByOptions o;
  o.splitBySecondKey = true;
  std::vector<uint64_t> counts;
  RangeBounds bounds;
  ZELK_ASSIGN(r, SplitBy({0, 1}, {a, b}, 8, &o, &bounds, &counts));
  ASSERT_EQ(counts.size(), 2u);
  // There is one count per range of the first key, telling how many partitions the second key made
  // of it. The counts add up to all partitions, while the bounds still describe the two first-key
  // ranges only.
  EXPECT_GT(counts[0], 1u);
  EXPECT_EQ(counts[0] + counts[1], r.second.size());
  EXPECT_EQ(bounds.size(), 2u);
  // The second key with a null: no second-key split.
  auto is5 = arrow::compute::CallFunction("equal", {b, arrow::Datum(int64_t{5})}).ValueOrDie();
  std::shared_ptr<arrow::ChunkedArray> b_null =
      arrow::compute::IfElse(is5, arrow::Datum(arrow::MakeNullScalar(arrow::int64())), b)
          .ValueOrDie()
          .chunked_array();
  // Emptied first, so that an empty vector afterwards proves that nothing was written. The two
  // partitions left are those of the first key's values 0 and 1.
  counts.clear();
  ZELK_ASSIGN(g, SplitBy({0, 1}, {a, b_null}, 8, &o, nullptr, &counts));
  EXPECT_TRUE(counts.empty());
  EXPECT_EQ(g.second.size(), 2u);
}

TEST(SplitByGathers, ChunkAndPartitionStrategiesAgree) {
  // Two partitions over two chunks, with nulls and a sliced chunk.
  auto col = std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{A(arrow::float64(), "[1.5, null, 3.5]"),
                         A(arrow::float64(), "[9, 4.5, null, 6.5]")->Slice(1)});
  // A list array stands for a partition, its entry c holding positions within chunk c. Partition 0
  // takes rows 2 and 0 of the first chunk and row 1 of the second: 3.5, 1.5, null. A position may
  // repeat, as 1 does in partition 1, and positions in the sliced chunk count from the slice, so 0
  // means 4.5 and not 9.
  auto l0 = A(arrow::large_list(arrow::uint64()), "[[2, 0], [1]]");
  auto l1 = A(arrow::large_list(arrow::uint64()), "[[1, 1], [0, 2]]");
  for (bool parallel : {false, true}) {
    ZELK_ASSIGN(chunked, internal::takeArrayChunkParallel(col, {l0, l1}, parallel));
    ASSERT_EQ(chunked.size(), 2u);
    for (int p = 0; p < 2; ++p) {
      ZELK_ASSIGN(one, internal::TakeChunkedArrayToPartition(
                           col, std::static_pointer_cast<arrow::LargeListArray>(p == 0 ? l0 : l1)));
      EXPECT_TRUE(chunked[p]->Equals(*one));
    }
    EXPECT_EQ(chunked[0]->chunk(0)->ToString(),
              A(arrow::float64(), "[3.5, 1.5, null]")->ToString());
    EXPECT_EQ(chunked[1]->chunk(0)->ToString(),
              A(arrow::float64(), "[null, null, 4.5, 6.5]")->ToString());
  }
  // The type is refused before any row is needed: the column is empty and there are no partitions.
  auto res = internal::takeArrayChunkParallel(C(arrow::utf8(), {"[]"}), {}, true);
  EXPECT_EQ(res.status().message(), "gatherArrayChunkParallel: string");
  // Booleans go through the single-partition gather. The second chunk has an empty list and adds
  // nothing, so one chunk with one row remains.
  ZELK_ASSIGN(b, internal::TakeChunkedArrayToPartition(
                     C(arrow::boolean(), {"[true, false]", "[null]"}),
                     std::static_pointer_cast<arrow::LargeListArray>(
                         A(arrow::large_list(arrow::uint64()), "[[1], []]"))));
  EXPECT_EQ(b->num_chunks(), 1);
  EXPECT_EQ(b->length(), 1);
}

}  // namespace
}  // namespace zelk
