// Filter of a column set by a boolean mask: slicing, chunk layout, null masks,
// positions, serial against parallel, and a random comparison with Arrow's
// own filter.
#include <random>

#include <arrow/compute/api.h>
#include <gtest/gtest.h>

#include "zelk/selection/selection.h"
#include "zelk/selection/tests/selection_test_util.h"

namespace zelk {
namespace {

using arrow::ChunkedArray;
using testing::A;
using testing::C;
using testing::ChunkLengths;
using testing::ExpectSameValues;
using testing::PoolSize;

// Turns a failed filter into a non-fatal test failure and an empty result, so a caller checks the
// size with ASSERT_EQ before it indexes the output. The options come in by value, so a test can
// change its own copy between two calls.
ChunkedArrayVector Filter(const ChunkedArrayVector& cols, const std::shared_ptr<ChunkedArray>& mask,
                          FilterOptions opts = {}) {
  auto r = FilterColumns(cols, mask, &opts);
  EXPECT_TRUE(r.ok()) << r.status().ToString();
  return r.ok() ? *r : ChunkedArrayVector{};
}

// The mask is true for each row, so the lengths of the output chunks are the lengths of the slices
// themselves.
TEST(FilterColumns, SlicesFollowPoolCapacity) {
  struct Case {
    int capacity;
    int64_t rows;
    std::vector<int64_t> chunks;
  };
  // The expected slice length is the row count divided by the capacity, rounded up. Ten rows at
  // capacity 4 give slices of 3, so 3, 3, 3 and a last one of 1. Three rows at capacity 8 round up
  // to slices of 1, which leaves three slices and not eight.
  for (const Case& c : {Case{4, 10, {3, 3, 3, 1}}, Case{8, 3, {1, 1, 1}}, Case{1, 5, {5}}}) {
    PoolSize pool(c.capacity);
    std::string ones = "[", iota = "[";
    for (int64_t i = 0; i < c.rows; ++i) {
      // The explicit std::string is needed here because both operands would otherwise be character
      // pointers, which cannot be added. The line below gets a string from std::to_string.
      ones += std::string(i ? "," : "") + "true";
      iota += (i ? "," : "") + std::to_string(i);
    }
    auto mask = C(arrow::boolean(), {ones + "]"});
    // Text with nulls keeps one chunk per slice; fixed-width values and text
    // without nulls are written into one buffer per column (one chunk).
    std::string texts = "[null";
    for (int64_t i = 1; i < c.rows; ++i) texts += ",\"" + std::to_string(i) + "\"";
    auto col = C(arrow::utf8(), {texts + "]"});
    auto ints = C(arrow::int64(), {iota + "]"});
    for (bool parallel : {true, false}) {
      FilterOptions opts;
      opts.parallel = parallel;
      auto out = Filter({col}, mask, opts);
      ASSERT_EQ(out.size(), 1u);
      // The same chunk list is expected from the serial run, so the layout depends on the pool's
      // capacity and not on whether the pool is used.
      EXPECT_EQ(ChunkLengths(out[0]), c.chunks) << "capacity " << c.capacity;
      ExpectSameValues(col, out[0]);
      // Cuts the five characters of "[null" off the front and puts an empty string in row 0. With
      // three rows, [null,"1","2" becomes ["","1","2"], the same column without its null.
      auto plain = C(arrow::utf8(), {"[\"\"" + texts.substr(5) + "]"});
      out = Filter({ints, plain}, mask, opts);
      ASSERT_EQ(out.size(), 2u);
      // All rows are expected in one chunk even where the mask is cut into slices: at capacity 4
      // the ten rows come back as {10}, not {3, 3, 3, 1}.
      EXPECT_EQ(ChunkLengths(out[0]), std::vector<int64_t>{c.rows}) << "capacity " << c.capacity;
      EXPECT_EQ(ChunkLengths(out[1]), std::vector<int64_t>{c.rows}) << "capacity " << c.capacity;
      ExpectSameValues(ints, out[0]);
      ExpectSameValues(plain, out[1]);
    }
  }
}

TEST(FilterColumns, EmptyAndAllFalse) {
  PoolSize pool(3);
  auto ints = C(arrow::int32(), {"[]"});
  auto strs = C(arrow::utf8(), {"[]"});
  // An empty mask of the null type (an empty object column) is an empty mask.
  for (auto mask :
       {C(arrow::boolean(), {"[]"}), C(arrow::boolean(), {}), C(arrow::null(), {"[]"})}) {
    FilterOptions opts;
    opts.with_positions = true;
    auto out = Filter({ints, strs}, mask, opts);
    ASSERT_EQ(out.size(), 3u);
    // With positions asked for, an int64 column of row numbers comes first and each input column
    // moves up by one. It is present even when there are no rows.
    EXPECT_TRUE(out[0]->type()->Equals(arrow::int64()));
    EXPECT_TRUE(out[1]->type()->Equals(arrow::int32()));
    EXPECT_TRUE(out[2]->type()->Equals(arrow::utf8()));
    for (const auto& o : out) {
      EXPECT_EQ(o->length(), 0);
      // An empty result still has one chunk of length zero, also for the mask built from an empty
      // chunk list, so code that reads chunk(0) keeps working.
      EXPECT_EQ(o->num_chunks(), 1);
    }
  }
  // The mask is cut 2 + 1 while the column is a single chunk, and no row is kept. The result must
  // still be one empty chunk of the column's type, not a column without chunks.
  auto mask = C(arrow::boolean(), {"[false, false]", "[false]"});
  auto out = Filter({C(arrow::utf8(), {R"(["a", "b", null])"})}, mask);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]->length(), 0);
  EXPECT_EQ(out[0]->num_chunks(), 1);
  EXPECT_TRUE(out[0]->type()->Equals(arrow::utf8()));
}

// Without columns the row count can come only from the mask. The result is then empty, or holds
// just the positions: true at rows 0 and 2 gives [0, 2].
TEST(FilterColumns, NoColumns) {
  auto mask = C(arrow::boolean(), {"[true, false, true]"});
  EXPECT_TRUE(Filter({}, mask).empty());
  FilterOptions opts;
  opts.with_positions = true;
  auto out = Filter({}, mask, opts);
  ASSERT_EQ(out.size(), 1u);
  ExpectSameValues(C(arrow::int64(), {"[0, 2]"}), out[0]);
}

TEST(FilterColumns, NullMask) {
  auto mask = C(arrow::boolean(), {"[true, null, false, true]"});
  auto col = C(arrow::int64(), {"[10, 11, 12, 13]"});
  // A null options pointer is accepted and stands for the defaults, under which a null in the mask
  // is an error and not a dropped row.
  auto r = FilterColumns({col}, mask, nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.status().IsInvalid());
  EXPECT_EQ(r.status().message(),
            "ValueError: Cannot mask with non-boolean array containing NA / NaN values");
  // Missing values of no type are refused alike.
  auto untyped = FilterColumns({col}, C(arrow::null(), {"[null, null, null, null]"}), nullptr);
  ASSERT_FALSE(untyped.ok());
  EXPECT_EQ(untyped.status().message(), r.status().message());
  FilterOptions opts;
  // With this flag the null at row 1 is treated like the false at row 2, so rows 0 and 3 remain.
  opts.nulls_as_false = true;
  opts.with_positions = true;
  auto out = Filter({col}, mask, opts);
  ASSERT_EQ(out.size(), 2u);
  ExpectSameValues(C(arrow::int64(), {"[0, 3]"}), out[0]);
  ExpectSameValues(C(arrow::int64(), {"[10, 13]"}), out[1]);
}

TEST(FilterColumns, BadInputIsRefused) {
  auto col = C(arrow::int64(), {"[1, 2, 3]"});
  // The mask has two rows against three in the column. A length mismatch is refused; the shorter
  // mask is not taken as false for the rest.
  auto r = FilterColumns({col}, C(arrow::boolean(), {"[true, false]"}), nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(), "length of column is not same");
  // The length fits this time, so the refusal is about the type: integers 1 and 0 are not read as
  // true and false.
  r = FilterColumns({col}, C(arrow::int8(), {"[1, 0, 1]"}), nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.status().IsInvalid());
}

TEST(FilterColumns, ChunksAlignWithColumnsAndEmptyChunksDrop) {
  // One thread makes a single slice of all six rows, so the cuts seen below come from the chunks
  // of the first column alone.
  PoolSize pool(1);
  auto mask = C(arrow::boolean(), {"[true, false, true, false, false, true]"});
  auto col = C(arrow::int64(), {"[0, 1, 2]", "[3, 4]", "[5]"});
  // The nulls in this column matter. Null-free integers and text alone would come back as one
  // chunk each, but beside this column the null-free integers are expected in two chunks as well.
  auto nulls = C(arrow::utf8(), {R"(["a", null, null, "d", "e", null])"});
  FilterOptions opts;
  opts.with_positions = true;
  auto out = Filter({col, nulls}, mask, opts);
  ASSERT_EQ(out.size(), 3u);
  // The chunk [3, 4] keeps nothing and yields no output chunk.
  EXPECT_EQ(ChunkLengths(out[0]), (std::vector<int64_t>{2, 1}));
  // The cuts of the first column apply to the whole set. Its chunks of 3, 2 and 1 rows keep 2, 0
  // and 1 rows, which gives {2, 1} for the positions, the integers and the single-chunk text
  // alike.
  EXPECT_EQ(ChunkLengths(out[1]), (std::vector<int64_t>{2, 1}));
  EXPECT_EQ(ChunkLengths(out[2]), (std::vector<int64_t>{2, 1}));
  ExpectSameValues(C(arrow::int64(), {"[0, 2, 5]"}), out[0]);
  ExpectSameValues(C(arrow::int64(), {"[0, 2, 5]"}), out[1]);
  ExpectSameValues(C(arrow::utf8(), {R"(["a", null, null])"}), out[2]);
}

// Random columns of several types and chunkings against Arrow's filter; serial
// and parallel runs give the same chunking; pool sizes 1, 3 and 8.
TEST(FilterColumns, MatchesArrowFilter) {
  // The fixed seed repeats the same sequence of draws on each run. Values, mask and chunkings
  // share this one generator, so an added or removed draw changes all the data after it.
  std::mt19937_64 rng(42);
  for (int capacity : {1, 3, 8}) {
    PoolSize pool(capacity);
    for (int round = 0; round < 20; ++round) {
      const int64_t n = static_cast<int64_t>(rng() % 200);
      arrow::Int64Builder ib;
      arrow::StringBuilder sb;
      arrow::BooleanBuilder mb;
      for (int64_t i = 0; i < n; ++i) {
        if (rng() % 5 == 0) {
          ASSERT_TRUE(ib.AppendNull().ok());
        } else {
          ASSERT_TRUE(ib.Append(static_cast<int64_t>(rng() % 1000)).ok());
        }
        ASSERT_TRUE(sb.Append("s" + std::to_string(rng() % 50)).ok());
        // Odd rounds put nulls in about one mask row in seven and even rounds have none, so masks
        // with and without a validity bitmap are both covered.
        const bool nulls = round % 2 == 1;
        if (nulls && rng() % 7 == 0) {
          ASSERT_TRUE(mb.AppendNull().ok());
        } else {
          ASSERT_TRUE(mb.Append(rng() % 3 != 0).ok());
        }
      }
      auto ints = std::make_shared<ChunkedArray>(arrow::ArrayVector{ib.Finish().ValueOrDie()});
      auto strs = std::make_shared<ChunkedArray>(arrow::ArrayVector{sb.Finish().ValueOrDie()});
      auto mask = std::make_shared<ChunkedArray>(arrow::ArrayVector{mb.Finish().ValueOrDie()});
      // Each column and the mask get their own random chunking, so their boundaries seldom agree
      // and the filter has to align them.
      ints = testing::Rechunk(ints, testing::RandomChunking(n, rng));
      strs = testing::Rechunk(strs, testing::RandomChunking(n, rng));
      // Encoded after the rechunking, so the dictionary column is cut in the same places as the
      // text it comes from.
      auto dict = arrow::compute::DictionaryEncode(strs).ValueOrDie().chunked_array();
      mask = testing::Rechunk(mask, testing::RandomChunking(n, rng));

      FilterOptions opts;
      // Needed for the comparison below: Arrow's filter drops rows whose mask is null by default,
      // and without this flag the odd rounds would be refused.
      opts.nulls_as_false = true;
      opts.with_positions = true;
      auto par = Filter({ints, strs, dict}, mask, opts);
      opts.parallel = false;
      auto ser = Filter({ints, strs, dict}, mask, opts);
      ASSERT_EQ(par.size(), 4u);
      ASSERT_EQ(ser.size(), 4u);
      for (size_t j = 0; j < 4; ++j) {
        // ChunkedArray::Equals compares values and ignores where the chunks are cut, so the layout
        // needs its own check.
        EXPECT_EQ(ChunkLengths(par[j]), ChunkLengths(ser[j]));
        EXPECT_TRUE(par[j]->Equals(*ser[j]));
        // Every output column must share the layout of the positions column, which is at index 0.
        EXPECT_EQ(ChunkLengths(par[j]), ChunkLengths(par[0]));
      }
      std::vector<std::shared_ptr<ChunkedArray>> inputs = {ints, strs, dict};
      for (size_t j = 0; j < 3; ++j) {
        auto expected = arrow::compute::Filter(inputs[j], mask).ValueOrDie().chunked_array();
        ExpectSameValues(expected, par[j + 1], "column " + std::to_string(j));
      }
      // The lambda, called on the spot, writes the row numbers 0 to n - 1 as one JSON array.
      // Filtering them with Arrow gives the positions to expect.
      auto iota = arrow::compute::Filter(arrow::Datum(testing::C(arrow::int64(), {[&] {
                                                                   std::string s = "[";
                                                                   for (int64_t i = 0; i < n; ++i)
                                                                     s += (i ? "," : "") +
                                                                          std::to_string(i);
                                                                   return s + "]";
                                                                 }()})),
                                         mask)
                      .ValueOrDie()
                      .chunked_array();
      ExpectSameValues(iota, par[0], "positions");
    }
  }
}

// Fixed-width and text columns without nulls (one buffer per column) against
// Arrow's filter: several widths, texts of varied lengths (empty ones too) as
// utf8 and binary, chunkings that differ from the mask's, sliced chunks, rows
// beyond one slice, and the kept row numbers; the same at pool sizes 1, 3, 8.
TEST(FilterColumns, ContiguousPathMatchesArrowFilter) {
  std::mt19937_64 rng(7);
  for (int capacity : {1, 3, 8}) {
    PoolSize pool(capacity);
    for (int round = 0; round < 8; ++round) {
      // Round 0 tests zero rows, rounds 1 and 2 stay below 300, and later rounds go up to 299999.
      const int64_t n = round == 0 ? 0 : static_cast<int64_t>(rng() % (round < 3 ? 300 : 300000));
      arrow::Int64Builder ib;
      arrow::DoubleBuilder db;
      arrow::UInt8Builder ub;
      arrow::Int32Builder i32;
      arrow::StringBuilder sb;
      arrow::BinaryBuilder bb;
      arrow::LargeStringBuilder lsb;
      arrow::LargeBinaryBuilder lbb;
      arrow::BooleanBuilder mb;
      // none, a third, two thirds, all, one in fifty, all of the first half
      // and one in fifty after (slices of both kinds in one filter)
      const int keep = static_cast<int>(rng() % 6);
      for (int64_t i = 0; i < n; ++i) {
        ASSERT_TRUE(ib.Append(static_cast<int64_t>(rng())).ok());
        ASSERT_TRUE(db.Append(static_cast<double>(rng() % 1000) / 7).ok());
        ASSERT_TRUE(ub.Append(static_cast<uint8_t>(rng())).ok());
        ASSERT_TRUE(i32.Append(static_cast<int32_t>(rng())).ok());
        // Lengths run from 0 to 3, so about a quarter of the texts are empty and neighbouring
        // offsets are often equal. The text columns hold letters only, because ValidateFull below
        // also checks UTF-8; the binary columns may hold any byte.
        ASSERT_TRUE(sb.Append(std::string(rng() % 4, static_cast<char>('a' + rng() % 26))).ok());
        ASSERT_TRUE(bb.Append(std::string(rng() % 12, static_cast<char>(rng() % 256))).ok());
        ASSERT_TRUE(lsb.Append(std::string(rng() % 5, static_cast<char>('a' + rng() % 26))).ok());
        ASSERT_TRUE(lbb.Append(std::string(rng() % 9, static_cast<char>(rng() % 256))).ok());
        // For keep 1 and 2 a draw of 0, 1 or 2 is compared with keep: 1 accepts only 0, a third of
        // the rows, and 2 accepts 0 and 1. For keep 0 the test stops before drawing and drops
        // every row.
        ASSERT_TRUE(mb.Append(keep == 5   ? i < n / 2 || rng() % 50 == 0
                              : keep == 4 ? rng() % 50 == 0
                              : keep == 3 ? true
                                          : keep > 0 && static_cast<int>(rng() % 3) < keep)
                        .ok());
      }
      ChunkedArrayVector cols;
      // This order fixes the column numbers in the failure messages: 0 to 3 are the fixed-width
      // types, 4 and 5 utf8 and binary, 6 and 7 their large forms.
      for (arrow::ArrayBuilder* b :
           std::vector<arrow::ArrayBuilder*>{&ib, &db, &ub, &i32, &sb, &bb, &lsb, &lbb}) {
        auto whole = std::make_shared<ChunkedArray>(arrow::ArrayVector{b->Finish().ValueOrDie()});
        cols.push_back(testing::Rechunk(whole, testing::RandomChunking(n, rng)));
      }
      auto mask = testing::Rechunk(
          std::make_shared<ChunkedArray>(arrow::ArrayVector{mb.Finish().ValueOrDie()}),
          testing::RandomChunking(n, rng));
      FilterOptions opts;
      opts.with_positions = true;
      auto par = Filter(cols, mask, opts);
      opts.parallel = false;
      auto ser = Filter(cols, mask, opts);
      ASSERT_EQ(par.size(), 9u);
      for (size_t j = 0; j < 9; ++j) {
        // One chunk is expected even when no row is kept, and the validation below reads chunk(0).
        EXPECT_EQ(par[j]->num_chunks(), 1);
        EXPECT_TRUE(par[j]->Equals(*ser[j]));
        EXPECT_TRUE(par[j]->chunk(0)->ValidateFull().ok());
      }
      for (size_t j = 0; j < 8; ++j) {
        EXPECT_TRUE(par[j + 1]->type()->Equals(*cols[j]->type()));
        auto expected = arrow::compute::Filter(cols[j], mask).ValueOrDie().chunked_array();
        ExpectSameValues(expected, par[j + 1], "column " + std::to_string(j));
      }
      opts.parallel = true;
      // Leaving out the positions must not change the values. It only moves the columns down by
      // one, hence j against j + 1.
      opts.with_positions = false;
      auto values_only = Filter(cols, mask, opts);
      ASSERT_EQ(values_only.size(), 8u);
      for (size_t j = 0; j < 8; ++j) EXPECT_TRUE(values_only[j]->Equals(*par[j + 1]));
      arrow::Int64Builder rows;
      for (int64_t i = 0; i < n; ++i) ASSERT_TRUE(rows.Append(i).ok());
      auto iota = std::make_shared<ChunkedArray>(arrow::ArrayVector{rows.Finish().ValueOrDie()});
      auto expected = arrow::compute::Filter(iota, mask).ValueOrDie().chunked_array();
      ExpectSameValues(expected, par[0], "positions");
    }
  }
}

// Columns whose kept rows make outputs far larger than the caches (written
// with streaming stores) equal Arrow's filter, dense and sparse slices mixed.
TEST(FilterColumns, LargeOutputsMatchArrowFilter) {
  std::mt19937_64 rng(11);
  const int64_t n = (int64_t{9} << 19) + 13;  // 4.5M rows: 18 MB of int32
  arrow::Int64Builder ib;
  arrow::Int32Builder i32;
  arrow::StringBuilder sb;
  // Reserving rows is what permits UnsafeAppend, which skips the capacity check. For text it
  // covers the offsets but not the characters, so that builder keeps the checked Append.
  ASSERT_TRUE(ib.Reserve(n).ok() && i32.Reserve(n).ok() && sb.Reserve(n).ok());
  for (int64_t i = 0; i < n; ++i) {
    ib.UnsafeAppend(static_cast<int64_t>(rng()));
    i32.UnsafeAppend(static_cast<int32_t>(rng()));
    ASSERT_TRUE(sb.Append(std::string(rng() % 3, static_cast<char>('a' + rng() % 26))).ok());
  }
  ChunkedArrayVector cols;
  for (arrow::ArrayBuilder* b : std::vector<arrow::ArrayBuilder*>{&ib, &i32, &sb}) {
    auto whole = std::make_shared<ChunkedArray>(arrow::ArrayVector{b->Finish().ValueOrDie()});
    // The lengths add up to n: 1 + 1572868 + 0 + 3145736 = 4718605. The single first row shifts
    // what follows off round boundaries, and the empty chunk must be passed over without losing a
    // row.
    cols.push_back(testing::Rechunk(whole, {1, n / 3, 0, n - n / 3 - 1}));
  }
  for (int keep : {0, 1, 2}) {  // all, two in three, the first half and one in fifty after
    arrow::BooleanBuilder mb;
    for (int64_t i = 0; i < n; ++i) {
      ASSERT_TRUE(mb.Append(keep == 0   ? true
                            : keep == 1 ? rng() % 3 != 0
                                        : i < n / 2 || rng() % 50 == 0)
                      .ok());
    }
    // The mask is cut three rows past the middle, so its boundary matches neither the column
    // chunks nor the row where the third pattern turns sparse.
    auto mask = testing::Rechunk(
        std::make_shared<ChunkedArray>(arrow::ArrayVector{mb.Finish().ValueOrDie()}),
        {n / 2 + 3, n - n / 2 - 3});
    for (int capacity : {1, 8}) {
      PoolSize pool(capacity);
      FilterOptions opts;
      opts.with_positions = true;
      auto got = Filter(cols, mask, opts);
      ASSERT_EQ(got.size(), 4u);
      for (size_t j = 0; j < 3; ++j) {
        auto expected = arrow::compute::Filter(cols[j], mask).ValueOrDie().chunked_array();
        ExpectSameValues(expected, got[j + 1], "column " + std::to_string(j));
        EXPECT_TRUE(got[j + 1]->chunk(0)->ValidateFull().ok());
      }
      const int64_t kept = got[0]->length();
      // Buffer 1 holds the values, buffer 0 being the validity bitmap. The loop reads all kept
      // rows through this one pointer, which requires the positions to lie in a single chunk.
      const auto* rows = got[0]->chunk(0)->data()->GetValues<int64_t>(1);
      bool rising = true;
      // Strictly rising row numbers rule out repeated and swapped rows. With no row or one row
      // kept the loop does not run and the check passes.
      for (int64_t k = 1; k < kept; ++k) rising &= rows[k - 1] < rows[k];
      EXPECT_TRUE(rising) << "keep " << keep;
    }
  }
}

}  // namespace
}  // namespace zelk
