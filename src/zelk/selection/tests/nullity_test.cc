// Row-wise nullity: the name table, constant results, column and chunk
// level against a naive per-row count over random bitmaps with odd offsets and
// short chunks.
#include <random>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <gtest/gtest.h>

#include "zelk/selection/tests/selection_test_util.h"
#include "zelk/selection/nullity.h"

namespace zelk {
namespace {

using arrow::ChunkedArray;
using testing::A;
using testing::C;
using testing::ExpectSameValues;
using testing::PoolSize;

// Threading is chosen through the execution context, not through an argument of the aggregator. On
// failure the helper records it and returns a null pointer.
std::shared_ptr<ChunkedArray> Nullity(const ChunkedArrayVector& cols, const std::string& fn,
                                      bool threads = true) {
  arrow::compute::ExecContext ctx;
  ctx.set_use_threads(threads);
  auto r = HorizontalNullityAggregator(cols, fn, &ctx);
  EXPECT_TRUE(r.ok()) << r.status().ToString();
  return r.ok() ? *r : nullptr;
}

TEST(HorizontalNullity, Names) {
  // The empty column list is reported before the name is looked at, so even an unknown name gives
  // this message.
  auto r = HorizontalNullityAggregator({}, "bogus", nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.status().IsInvalid());
  EXPECT_EQ(r.status().message(), "columns is empty");
  // Names are matched by exact case: "any" is known and "Any" is refused, with NotImplemented
  // where the empty list gives Invalid.
  r = HorizontalNullityAggregator({C(arrow::int64(), {"[1]"})}, "Any", nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.status().IsNotImplemented());
  EXPECT_EQ(r.status().message(), "HorizontalNullityAggregator doesn't support: Any");
}

TEST(HorizontalNullity, Table) {
  // Nulls are in rows 1 and 3 of a, rows 0, 1 and 3 of c, and rows 0 and 3 of d. The chunks of a
  // end after row 3 and those of c after row 2, so the two must be aligned.
  auto a = C(arrow::int64(), {"[1, null, 3]", "[null]"});         // nulls
  auto b = C(arrow::utf8(), {R"(["x", "y", "z", "w"])"});         // no nulls
  auto c = C(arrow::float64(), {"[null, null]", "[3.5, null]"});  // nulls
  auto d = C(arrow::boolean(), {"[null, true, false, null]"});
  struct Case {
    ChunkedArrayVector cols;
    std::string fn;
    std::shared_ptr<ChunkedArray> expected;
  };
  // The result type depends on the name: boolean for any and all, int32 for sum and count, which
  // both give the number of nulls in a row, and float64 for mean.
  auto B = [](const char* j) { return C(arrow::boolean(), {j}); };
  auto I = [](const char* j) { return C(arrow::int32(), {j}); };
  auto D = [](const char* j) { return C(arrow::float64(), {j}); };
  // For a, c and d the nulls per row are 2, 2, 0 and 3. Adding b, which has none, leaves these
  // counts but raises the divisor to 4, so the means are 0.5, 0.5, 0 and 0.75.
  std::vector<Case> cases = {
      // No column holds a null: constant columns.
      {{b}, "any", B("[false, false, false, false]")},
      {{b, b}, "all", B("[false, false, false, false]")},
      {{b}, "sum", I("[0, 0, 0, 0]")},
      {{b}, "count", I("[0, 0, 0, 0]")},
      {{b}, "mean", D("[0, 0, 0, 0]")},
      // One column with nulls beside one without.
      {{a, b}, "any", B("[false, true, false, true]")},
      {{a, b}, "all", B("[false, false, false, false]")},
      {{a, b}, "sum", I("[0, 1, 0, 1]")},
      {{a, b}, "count", I("[0, 1, 0, 1]")},
      {{a, b}, "mean", D("[0, 0.5, 0, 0.5]")},
      // Several columns with nulls, different chunkings.
      {{a, c}, "any", B("[true, true, false, true]")},
      {{a, c}, "all", B("[false, true, false, true]")},
      {{a, c, d}, "sum", I("[2, 2, 0, 3]")},
      {{a, c, d}, "all", B("[false, false, false, true]")},
      {{a, c, d, b}, "mean", D("[0.5, 0.5, 0, 0.75]")},
  };
  for (int capacity : {1, 3, 8}) {
    PoolSize pool(capacity);
    for (const auto& tc : cases) {
      for (bool threads : {true, false}) {
        ExpectSameValues(tc.expected, Nullity(tc.cols, tc.fn, threads), tc.fn);
      }
    }
  }
}

// A chunk where only one of two null-holding columns has nulls.
TEST(HorizontalNullity, ChunkWithNullsInOneColumnOnly) {
  // Each chunk has a null in just one of the columns. A column without nulls in a chunk still
  // counts as valid there; if it were skipped, "all" would wrongly be true for rows 0 and 2.
  auto a = C(arrow::int64(), {"[null, 1]", "[2, 3]"});
  auto b = C(arrow::int64(), {"[1, 1]", "[null, 3]"});
  ExpectSameValues(C(arrow::boolean(), {"[true, false, true, false]"}),
                   Nullity({a, b}, "any", false));
  ExpectSameValues(C(arrow::boolean(), {"[false, false, false, false]"}),
                   Nullity({a, b}, "all", false));
}

// Builds an array of `n` random validity bits at a random offset.
std::shared_ptr<arrow::Array> RandomValidity(int64_t n, std::mt19937_64& rng,
                                             std::vector<bool>* bits) {
  // Up to 12 extra rows go in front and are sliced off at the end. Slice shares the buffers and
  // keeps the offset, so the bitmap may start in the middle of a byte; bits records only the rows
  // that remain.
  const int64_t offset = static_cast<int64_t>(rng() % 13);
  arrow::Int32Builder b;
  bits->assign(n, false);
  for (int64_t i = 0; i < offset + n; ++i) {
    const bool valid = rng() % 3 != 0;
    if (i >= offset) (*bits)[i - offset] = valid;
    EXPECT_TRUE((valid ? b.Append(1) : b.AppendNull()).ok());
  }
  return b.Finish().ValueOrDie()->Slice(offset, n);
}

TEST(ChunkRowWise, RandomOffsetsAndLengths) {
  std::mt19937_64 rng(7);
  // The lengths lie on and around the edges of a byte (7, 8, 9) and of a 64-bit word (63, 64, 65),
  // where code reading bitmaps in blocks changes to its remainder.
  for (int64_t n : {0, 1, 3, 7, 8, 9, 16, 17, 63, 64, 65, 200}) {
    for (int k : {1, 2, 3, 5}) {
      std::vector<std::vector<bool>> bits(k);
      arrow::ArrayVector arrays;
      for (int i = 0; i < k; ++i) arrays.push_back(RandomValidity(n, rng, &bits[i]));
      // The flag selects the operation on the validity bits: false is AND, true is OR. The result
      // is 1 for valid, the opposite sense to the null tests above.
      auto and_r = compute_chunk_row_wise_logical_op(arrays, false);
      auto or_r = compute_chunk_row_wise_logical_op(arrays, true);
      auto cnt_r = compute_chunk_row_wise_null_count(arrays);
      ASSERT_TRUE(and_r.ok() && or_r.ok() && cnt_r.ok());
      for (const auto& r : {*and_r, *or_r, *cnt_r}) {
        ASSERT_EQ(r->length(), n);
        EXPECT_EQ(r->null_count(), 0);
        EXPECT_EQ(r->offset(), 0);
        // The results are plain int32 values without nulls or offset, and the buffer size is
        // exactly four bytes per row.
        EXPECT_EQ(r->data()->buffers[1]->size(), n * 4);
      }
      const auto* av = (*and_r)->data()->GetValues<int32_t>(1);
      const auto* ov = (*or_r)->data()->GetValues<int32_t>(1);
      const auto* cv = (*cnt_r)->data()->GetValues<int32_t>(1);
      // The reference counts valid cells one by one. With three arrays and two valid cells, AND
      // gives 0, OR gives 1 and the null count is 1.
      for (int64_t r = 0; r < n; ++r) {
        int valid = 0;
        for (int i = 0; i < k; ++i) valid += bits[i][r];
        EXPECT_EQ(av[r], valid == k ? 1 : 0) << "n=" << n << " k=" << k << " row " << r;
        EXPECT_EQ(ov[r], valid > 0 ? 1 : 0);
        EXPECT_EQ(cv[r], k - valid);
      }
    }
  }
  // At this level no arrays give an empty int32 array, whereas HorizontalNullityAggregator refuses
  // an empty column list.
  auto empty = compute_chunk_row_wise_logical_op({}, false);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ((*empty)->length(), 0);
  EXPECT_TRUE((*empty)->type()->Equals(arrow::int32()));
  auto empty_count = compute_chunk_row_wise_null_count({});
  ASSERT_TRUE(empty_count.ok());
  EXPECT_EQ((*empty_count)->length(), 0);
}

TEST(ChunkRowWise, NullTypeArrays) {
  // An array of the null type has no validity bitmap although all its rows are null, so a missing
  // bitmap must not be read as all valid here. Row 0 then counts one null and row 1 two.
  auto nulls = std::make_shared<arrow::NullArray>(5);
  auto some = A(arrow::int8(), "[1, null, 3, null, 5]");
  auto cnt = compute_chunk_row_wise_null_count({nulls, some});
  ASSERT_TRUE(cnt.ok());
  EXPECT_TRUE((*cnt)->Equals(*A(arrow::int32(), "[1, 2, 1, 2, 1]")));
  auto or_r = compute_chunk_row_wise_logical_op({nulls, some}, true);
  ASSERT_TRUE(or_r.ok());
  EXPECT_TRUE((*or_r)->Equals(*A(arrow::int32(), "[1, 0, 1, 0, 1]")));
  ExpectSameValues(C(arrow::boolean(), {"[true, true, true, true, true]"}),
                   Nullity({std::make_shared<ChunkedArray>(arrow::ArrayVector{nulls})}, "all"));
}

}  // namespace
}  // namespace zelk
