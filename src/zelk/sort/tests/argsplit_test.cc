// Adaptive histogram, range splitting and range partitioning.
#include <random>
#include <set>

#include <arrow/compute/api.h>

#include "zelk/sort/histogram.h"
#include "zelk/sort/sort.h"
#include "zelk/sort/tests/sort_test_util.h"

namespace zelk {
namespace {

using testing::A;
using testing::C;
using testing::Ints;
using testing::PoolSize;

// Columns become bucket counts ordered by key, buckets become ranges, and ArgSplit turns ranges
// into lists of row positions; the tests here check each of those stages. ArgSplit gives one large
// list array per range, holding one list per chunk of positions local to that chunk.
// CheckPartition tests the rules of that layout on random numeric columns, while the other tests
// compare small inputs with results worked out by hand. Several tests repeat the same work under
// different PoolSize values, since the pool must not change the outcome.
TEST(Histogram, WorkedExamplesAndOptions) {
  PoolSize ps(1);
  histogram::HistogramOptions o{1, 32, 30, true};
  ZELK_ASSIGN(h, histogram::makeHistAdaptive<int32_t>(C(arrow::int32(), {"[0, 1, 2, 3]"}), o));
  EXPECT_EQ(h.numBits, 30);
  ASSERT_EQ(h.counts.size(), 1u);
  // Flipping the sign bit maps 0..3 to 0x80000000..0x80000003. The top 30 bits of these are all
  // 0x20000000, so four buckets at 32 bits become two at 31 and one at 30.
  EXPECT_EQ(h.counts.begin()->first, 0x20000000u);
  EXPECT_EQ(h.counts.begin()->second, 4);
  for (int pool : {1, 3, 8}) {
    PoolSize p(pool);
    ZELK_ASSIGN(h2,
                histogram::makeHistAdaptive<int32_t>(C(arrow::int32(), {"[5, -3]", "[null, 7]"}),
                                                     histogram::HistogramOptions{}));
    EXPECT_EQ(h2.numBits, 32);
    EXPECT_EQ(h2.length, 4);
    EXPECT_EQ(h2.nullCount, 1);
    std::vector<uint32_t> keys;
    for (const auto& [k, c] : h2.counts) keys.push_back(k);
    // The sign flip puts -3 below 5 in unsigned key order. Both chunks feed one histogram, and the
    // null counts in length and nullCount but gets no bucket.
    EXPECT_EQ(keys, (std::vector<uint32_t>{0x80000000u - 3, 0x80000000u + 5, 0x80000000u + 7}));
  }
  auto bad = histogram::makeHistAdaptive<double>(C(arrow::float64(), {"[1]"}), {256, 65, 8, true});
  EXPECT_EQ(bad.status().message(), "startNumBits is greater than BITWIDTH");
  // Zero bits put all values in one bucket. Shifting a 64-bit key right by 64 is undefined in C++,
  // so code that shifts keys has to treat this case apart.
  ZELK_ASSIGN(zero, histogram::makeHistAdaptive<int64_t>(C(arrow::int64(), {"[1, 2, 3]"}),
                                                         {256, 0, 8, false}));
  EXPECT_EQ(zero.counts.size(), 1u);
  EXPECT_EQ(zero.numBits, 0);
  // -0.0 and +0.0 share a bucket; NaNs of both signs take the top bucket.
  ZELK_ASSIGN(
      f, histogram::makeHistAdaptive<float>(C(arrow::float32(), {"[-0.0, 0.0, NaN, -NaN]"}), {}));
  ASSERT_EQ(f.counts.size(), 2u);
  // +0.0 has all bits clear, so its key is 0x80000000 after the sign flip. -0.0 differs in the
  // sign bit and reaches this key only if it is folded into +0.0 first.
  EXPECT_EQ(f.counts.begin()->first, 0x80000000u);
  EXPECT_EQ(f.counts.rbegin()->first, 0xFFFFFFFFu);
}

TEST(Histogram, SplitIntoRanges) {
  histogram::Histogram<int64_t> h;
  int64_t key = 0;
  for (int64_t c : {5, 1, 1, 1, 6, 2}) h.counts[key++] = c;
  h.length = 16;
  h.numBits = 64;
  // 16 rows over 4 ranges is a target of 4. Key 0 alone holds 5 rows, keys 1 to 4 hold 1 + 1 + 1 +
  // 6 = 9, and key 5 is left with 2, so three ranges come back instead of four.
  auto r = histogram::splitHistogram<int64_t>(h, 4);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].count, 5);
  EXPECT_EQ(r[1].count, 9);
  EXPECT_EQ(r[2].count, 2);
  EXPECT_EQ(r[1].firstKey, 1u);
  EXPECT_EQ(r[1].lastKey, 4u);
  // Buckets are not divided, so asking for 10 ranges of 6 buckets gives 6.
  EXPECT_EQ(histogram::splitHistogram<int64_t>(h, 10).size(), 6u);
  histogram::Histogram<int64_t> empty;
  auto e = histogram::splitHistogram<int64_t>(empty, 0);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].count, 0);
}

// Every row in exactly one range, positions ascending per list, equal values
// in one range, values inside their range's bounds, nulls in the last range.
template <typename T>
void CheckPartition(const std::shared_ptr<arrow::ChunkedArray>& col, int num) {
  RangeBounds bounds;
  ZELK_ASSIGN(lists, ArgSplit(col, num, nullptr, &bounds));
  // Fewer ranges than asked for is legal, because equal values may not be separated. A failed
  // ASSERT leaves only this helper; the calling test goes on.
  ASSERT_LE(static_cast<int>(lists.size()), num);
  ASSERT_EQ(bounds.size(), lists.size());
  // -1 marks a row not seen yet. The first pass fails on a slot filled twice, the second on one
  // still at -1.
  std::vector<int> range_of_row(col->length(), -1);
  // Prefix sums turn chunk-local positions into column rows: chunk lengths 1000, 0 and 2000 give
  // 0, 1000, 1000, 3000, so position 5 of the third chunk is row 1005.
  std::vector<int64_t> chunk_start{0};
  for (const auto& ch : col->chunks()) chunk_start.push_back(chunk_start.back() + ch->length());
  for (size_t r = 0; r < lists.size(); ++r) {
    const auto& l = static_cast<const arrow::LargeListArray&>(*lists[r]);
    ASSERT_EQ(l.length(), col->num_chunks());
    const auto* v = l.values()->data()->GetValues<uint64_t>(1);
    for (int c = 0; c < l.length(); ++c) {
      for (int64_t k = l.value_offset(c); k < l.value_offset(c + 1); ++k) {
        // Positions restart with each chunk, so order is checked only within one list.
        if (k > l.value_offset(c)) {
          ASSERT_LT(v[k - 1], v[k]);
        }
        auto& slot = range_of_row[chunk_start[c] + v[k]];
        ASSERT_EQ(slot, -1);
        slot = static_cast<int>(r);
      }
    }
  }
  std::map<std::string, int> range_of_value;
  int64_t row = 0;
  for (const auto& ch : col->chunks()) {
    for (int64_t i = 0; i < ch->length(); ++i, ++row) {
      const int r = range_of_row[row];
      ASSERT_GE(r, 0);
      auto s = ch->GetScalar(i).ValueOrDie();
      if (!s->is_valid) {
        EXPECT_EQ(r, static_cast<int>(lists.size()) - 1);
        continue;
      }
      // emplace keeps the range of the first row with this value, and later equal rows are
      // compared with it. Keying by text lets NaNs match each other, which they would not do by
      // ==.
      auto [it, inserted] = range_of_value.emplace(s->ToString(), r);
      EXPECT_EQ(it->second, r) << s->ToString();
      const T v = static_cast<const typename arrow::CTypeTraits<T>::ScalarType&>(*s).value;
      // Bounds are bucket edges; an edge of the top or bottom bucket of a
      // floating-point key may be a NaN bit pattern.
      const T lo =
          static_cast<const typename arrow::CTypeTraits<T>::ScalarType&>(*bounds[r].first).value;
      const T hi =
          static_cast<const typename arrow::CTypeTraits<T>::ScalarType&>(*bounds[r].second).value;
      // x == x is false only for NaN, so a NaN row or a NaN bound skips the comparison; for
      // integer columns it always runs.
      if (v == v && lo == lo) {
        EXPECT_LE(lo, v);
      }
      if (v == v && hi == hi) {
        EXPECT_GE(hi, v);
      }
    }
  }
}

TEST(ArgSplit, RandomNumericColumnsArePartitioned) {
  std::mt19937_64 rng(7);
  for (int pool : {1, 2, 3, 8}) {
    PoolSize ps(pool);
    for (int num : {1, 3, 8}) {
      std::uniform_int_distribution<int32_t> d32(-1000, 1000);
      arrow::Int32Builder b32;
      arrow::DoubleBuilder bd;
      arrow::UInt64Builder bu;
      for (int i = 0; i < 3000; ++i) {
        if (i % 17 == 0) {
          (void)b32.AppendNull();
          (void)bd.AppendNull();
        } else {
          (void)b32.Append(d32(rng));
          (void)bd.Append(i % 29 == 0 ? std::nan("") : (i % 31 == 0 ? -0.0 : d32(rng) / 7.0));
        }
        (void)bu.Append(rng());
      }
      // The empty middle chunk must still get its list. The last slice starts at offset 1000 of
      // the shared buffers, so positions counted from the buffer start instead of the slice start
      // would fail.
      auto chunked = [](std::shared_ptr<arrow::Array> a) {
        return std::make_shared<arrow::ChunkedArray>(
            arrow::ArrayVector{a->Slice(0, 1000), a->Slice(1000, 0), a->Slice(1000, 2000)});
      };
      CheckPartition<int32_t>(chunked(b32.Finish().ValueOrDie()), num);
      CheckPartition<double>(chunked(bd.Finish().ValueOrDie()), num);
      CheckPartition<uint64_t>(chunked(bu.Finish().ValueOrDie()), num);
    }
  }
}

TEST(ArgSplit, EntryChecksAndShortcuts) {
  RangeBounds one{{nullptr, nullptr}};
  struct Row {
    std::shared_ptr<arrow::ChunkedArray> col;
    RangeBounds* bounds;
    arrow::StatusCode code;
    std::string message;
  } table[] = {
      {C(arrow::utf8(), {"[\"a\", null]"}), nullptr, arrow::StatusCode::NotImplemented,
       "Array containing null are not supported"},
      {C(arrow::boolean(), {"[true]"}), nullptr, arrow::StatusCode::NotImplemented,
       "Array is not splittable"},
      {C(arrow::large_utf8(), {"[\"a\"]"}), nullptr, arrow::StatusCode::NotImplemented,
       "Array is not splittable"},
      {C(arrow::int64(), {"[1]"}), &one, arrow::StatusCode::Invalid,
       "Non-empty rangesOut is passed"},
  };
  for (const auto& r : table) {
    auto res = ArgSplit(r.col, 4, nullptr, r.bounds);
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.status().code(), r.code);
    EXPECT_EQ(res.status().message(), r.message);
  }
  auto none = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{}, arrow::boolean());
  // A column without chunks gives an empty result, although its boolean type and the non-empty
  // bounds would each be an error for a column with rows.
  ZELK_ASSIGN(empty, ArgSplit(none, 4, nullptr, &one));
  EXPECT_TRUE(empty.empty());
  EXPECT_FALSE(ArgSplit(C(arrow::int64(), {"[1]"}), 0, nullptr, nullptr).ok());
  // A huge num asks for no more ranges than there are buckets.
  ZELK_ASSIGN(many, ArgSplit(C(arrow::int64(), {"[3, 1, 2, 1]"}), 1 << 30, nullptr, nullptr));
  EXPECT_EQ(many.size(), 3u);
  EXPECT_EQ(internal::FindSplittableArrays(
                {C(arrow::int64(), {"[1]"}), C(arrow::utf8(), {"[null]"}),
                 C(arrow::float64(), {"[1]"}), C(arrow::boolean(), {"[true]"})}),
            (std::vector<uint64_t>{0, 2}));
  // Bounds of an all-null column span the whole key space.
  RangeBounds b;
  ZELK_ASSIGN(all_null, ArgSplit(C(arrow::int32(), {"[null, null]"}), 4, nullptr, &b));
  ASSERT_EQ(all_null.size(), 1u);
  // No value narrows the range, so the bounds are the lowest and highest int32. The nulls still
  // need a range to land in, hence one list array and not none.
  EXPECT_EQ(b[0].first->ToString(), "-2147483648");
  EXPECT_EQ(b[0].second->ToString(), "2147483647");
}

TEST(ArgSplit, StringsAndDictionaries) {
  PoolSize ps(4);
  ZELK_ASSIGN(
      s, ArgSplit(C(arrow::utf8(), {R"(["d", "b", "a", "c", "e", "f"])"}), 3, nullptr, nullptr));
  ASSERT_EQ(s.size(), 3u);
  // The ranges are "a", then "b" to "e", then "f". Inside a range the positions stay in row order,
  // not value order: 0, 1, 3, 4 are "d", "b", "c", "e".
  EXPECT_EQ(static_cast<const arrow::LargeListArray&>(*s[0]).values()->ToString(),
            A(arrow::uint64(), "[2]")->ToString());
  EXPECT_EQ(static_cast<const arrow::LargeListArray&>(*s[1]).values()->ToString(),
            A(arrow::uint64(), "[0, 1, 3, 4]")->ToString());
  ZELK_ASSIGN(dup, ArgSplit(C(arrow::utf8(), {R"(["a", "a", "a", "a"])"}), 4, nullptr, nullptr));
  EXPECT_EQ(dup.size(), 1u);
  ZELK_ASSIGN(empty_chunks, ArgSplit(C(arrow::utf8(), {"[]", "[]"}), 4, nullptr, nullptr));
  EXPECT_TRUE(empty_chunks.empty());
  // Dictionary ["b", "a", "c"] with codes [0, 1, 2, 0]: by rank with sortDictionary.
  auto dict = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{
      arrow::DictionaryArray::FromArrays(arrow::dictionary(arrow::int32(), arrow::utf8()),
                                         A(arrow::int32(), "[0, 1, 2, 0, null]"),
                                         A(arrow::utf8(), R"(["b", "a", "c"])"))
          .ValueOrDie()});
  ArgSplitOptions o;
  o.sortDictionary = true;
  RangeBounds bounds;
  ZELK_ASSIGN(d, ArgSplit(dict, 8, &o, &bounds));
  // By rank "a" is 0, "b" is 1 and "c" is 2, so the ranges hold row 1, rows 0 and 3, and row 2
  // with the null row 4.
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(static_cast<const arrow::LargeListArray&>(*d[0]).values()->ToString(),
            A(arrow::uint64(), "[1]")->ToString());
  EXPECT_EQ(static_cast<const arrow::LargeListArray&>(*d[1]).values()->ToString(),
            A(arrow::uint64(), "[0, 3]")->ToString());
  EXPECT_EQ(static_cast<const arrow::LargeListArray&>(*d[2]).values()->ToString(),
            A(arrow::uint64(), "[2, 4]")->ToString());
  EXPECT_EQ(bounds[1].first->type->id(), arrow::Type::INT32);
  // Without the option the raw codes decide: "b" has code 0, so its rows 0 and 3 come first.
  ZELK_ASSIGN(raw, ArgSplit(dict, 8, nullptr, nullptr));
  EXPECT_EQ(static_cast<const arrow::LargeListArray&>(*raw[0]).values()->ToString(),
            A(arrow::uint64(), "[0, 3]")->ToString());
}

}  // namespace
}  // namespace zelk
