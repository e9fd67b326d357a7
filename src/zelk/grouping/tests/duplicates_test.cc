// Drop-duplicates and duplicated: the keep table, null keys, several keys,
// positions, returning the input objects, and random keys of several types
// against a std::map reference at every pool size (both grouping paths).
#include <map>
#include <random>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <gtest/gtest.h>

#include "zelk/grouping/duplicates.h"
#include "zelk/selection/tests/selection_test_util.h"

namespace zelk {
namespace {

using arrow::ChunkedArray;
using testing::C;
using testing::ExpectSameValues;
using testing::PoolSize;

// With positions set, DropDuplicates adds one int64 column of kept row numbers after the value
// columns, which the tests read as (*r)[2] or r->back().
DropDuplicatesOptions Keep(const std::string& keep, bool positions = false) {
  DropDuplicatesOptions o;
  o.keep = keep;
  o.append_positions = positions;
  return o;
}

TEST(DropDuplicates, KeepTable) {
  // The keys are split into two chunks and the values are not, so a row number counts across the
  // whole column: the second chunk starts at row 2.
  auto keys = C(arrow::int64(), {"[1, 2]", "[1, 3, 2]"});
  auto vals = C(arrow::utf8(), {R"(["a", "b", "c", "d", "e"])"});
  struct Case {
    std::string keep;
    std::string rows, duplicated;
  };
  // The keys read 1, 2, 1, 3, 2, so key 1 has rows 0 and 2, key 2 has rows 1 and 4, and key 3 has
  // only row 3. "first" keeps 0, 1, 3, "last" keeps 2, 3, 4, and "none" keeps only row 3, whose
  // key occurs once. The duplicated mask is true exactly at the rows that are not kept.
  for (const Case& c : {Case{"first", "[0, 1, 3]", "[false, false, true, false, true]"},
                        Case{"last", "[2, 3, 4]", "[true, true, false, false, false]"},
                        Case{"none", "[3]", "[true, true, true, false, true]"}}) {
    // The expected rows are the same at each capacity, so the result may not depend on how the
    // work is split.
    for (int capacity : {1, 3, 8}) {
      PoolSize pool(capacity);
      auto o = Keep(c.keep, true);
      auto r = DropDuplicates({vals, keys}, {keys}, &o);
      ASSERT_TRUE(r.ok()) << r.status().ToString();
      ASSERT_EQ(r->size(), 3u);
      ExpectSameValues(C(arrow::int64(), {c.rows}), (*r)[2], c.keep);
      auto d = Duplicated({vals}, nullptr, {keys}, &o);
      ASSERT_TRUE(d.ok());
      ExpectSameValues(C(arrow::boolean(), {c.duplicated}), *d, c.keep);
    }
  }
  auto o = Keep("first");
  auto r = DropDuplicates({vals, keys}, {keys}, &o);
  ASSERT_TRUE(r.ok());
  ExpectSameValues(C(arrow::utf8(), {R"(["a", "b", "d"])"}), (*r)[0]);
  ExpectSameValues(C(arrow::int64(), {"[1, 2, 3]"}), (*r)[1]);
}

TEST(DropDuplicates, Refusals) {
  auto keys = C(arrow::int64(), {"[1, 1]"});
  // The match is case-sensitive: "First" is refused although "first" is accepted.
  for (const std::string keep : {"First", "", "all"}) {
    auto o = Keep(keep);
    auto r = DropDuplicates({keys}, {keys}, &o);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status().message(), "DropDuplicates: unsupported keep");
    EXPECT_FALSE(Duplicated({keys}, nullptr, {keys}, &o).ok());
  }
  auto r = DropDuplicates({keys}, {}, nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(), "DropDuplicates: keys are empty");
  EXPECT_FALSE(Duplicated({keys}, nullptr, {}, nullptr).ok());
  // Missing keys are an error only when there are value columns; with neither, both functions
  // succeed with an empty result.
  r = DropDuplicates({}, {}, nullptr);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());
  auto d = Duplicated({}, nullptr, {}, nullptr);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ((*d)->length(), 0);
  EXPECT_TRUE((*d)->type()->Equals(arrow::boolean()));
  // The key column has one row and the value column two, and unequal lengths are refused.
  EXPECT_FALSE(DropDuplicates({keys}, {C(arrow::int64(), {"[1]"})}, nullptr).ok());
}

TEST(DropDuplicates, NullKeysAndSeveralKeys) {
  auto a = C(arrow::utf8(), {R"([null, "x", null, "x", "x"])"});
  auto b = C(arrow::float64(), {"[1, 2, 1, 3, 2]"});
  auto o = Keep("first", true);
  // The nulls at rows 0 and 2 form one group and "x" first appears at row 1.
  auto r = DropDuplicates({a}, {a}, &o);
  ASSERT_TRUE(r.ok());
  ExpectSameValues(C(arrow::int64(), {"[0, 1]"}), r->back());
  // Rows are compared as pairs: (x, 3) at row 3 is new, while (x, 2) at row 4 repeats row 1.
  r = DropDuplicates({a, b}, {a, b}, &o);
  ASSERT_TRUE(r.ok());
  ExpectSameValues(C(arrow::int64(), {"[0, 1, 3]"}), r->back());
  // A key column that is not a value column only takes part in the grouping.
  r = DropDuplicates({b}, {a}, &o);
  ASSERT_TRUE(r.ok());
  // The two columns are b and the positions; the key column a is not returned.
  ASSERT_EQ(r->size(), 2u);
  ExpectSameValues(C(arrow::float64(), {"[1, 2]"}), (*r)[0]);
  // NaN equals NaN and -0.0 equals 0.0 in keys.
  auto f = C(arrow::float64(), {"[NaN, -0.0, 0.0, NaN, 1]"});
  // Row 3 repeats the NaN of row 0 and row 2 repeats the zero of row 1, which leaves rows 0, 1 and
  // 4.
  r = DropDuplicates({f}, {f}, &o);
  ASSERT_TRUE(r.ok());
  ExpectSameValues(C(arrow::int64(), {"[0, 1, 4]"}), r->back());
}

TEST(DropDuplicates, NothingDuplicatedReturnsTheColumns) {
  auto keys = C(arrow::int64(), {"[3, 1]", "[2]"});
  auto vals = C(arrow::utf8(), {R"(["a", "b"])", R"(["c"])"});
  for (const std::string keep : {"first", "last", "none"}) {
    auto o = Keep(keep, true);
    auto r = DropDuplicates({vals, keys}, {keys}, &o);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->size(), 3u);
    // Pointer equality, not equal values: when no row is dropped the same ChunkedArray comes back.
    // Each group has a single row here, so this holds for all three keep rules.
    EXPECT_EQ((*r)[0].get(), vals.get());
    EXPECT_EQ((*r)[1].get(), keys.get());
    ExpectSameValues(C(arrow::int64(), {"[0, 1, 2]"}), (*r)[2]);
    auto d = Duplicated({vals}, nullptr, {keys}, &o);
    ASSERT_TRUE(d.ok());
    ExpectSameValues(C(arrow::boolean(), {"[false, false, false]"}), *d);
  }
}

// Random keys: few and many groups (the two hashing strategies), strings,
// dictionaries and a type that goes through Arrow's grouper, several keys.
TEST(DropDuplicates, RandomAgainstReference) {
  // The fixed seed makes each run use the same data.
  std::mt19937_64 rng(23);
  for (int round = 0; round < 8; ++round) {
    const int64_t n = round < 6 ? 1 + static_cast<int64_t>(rng() % 3000) : 200000;
    // Even rounds draw from 7 values and odd rounds from n. The string is derived from v, so an
    // even round has at most 12 groups: 7 for the integers and 5 for null integers, which still
    // differ by string.
    const uint64_t card = round % 2 == 0 ? 7 : static_cast<uint64_t>(n);
    arrow::Int64Builder ib;
    arrow::StringBuilder sb;
    arrow::Decimal128Builder db(arrow::decimal128(10, 2));
    std::vector<std::string> rendered(n), dec_part(n);
    for (int64_t i = 0; i < n; ++i) {
      const uint64_t v = rng() % card;
      const bool null = rng() % 11 == 0;
      ASSERT_TRUE((null ? ib.AppendNull() : ib.Append(static_cast<int64_t>(v))).ok());
      const std::string s = "k" + std::to_string(v % 5);
      ASSERT_TRUE(sb.Append(s).ok());
      ASSERT_TRUE(db.Append(arrow::Decimal128(static_cast<int64_t>(v % 3))).ok());
      // The text stands for the whole key in the reference, so two rows must render alike exactly
      // when their keys are equal. "null" cannot collide with a number.
      rendered[i] = (null ? std::string("null") : std::to_string(v)) + "|" + s;
      dec_part[i] = "|" + std::to_string(v % 3);
    }
    auto ints = std::make_shared<ChunkedArray>(arrow::ArrayVector{ib.Finish().ValueOrDie()});
    auto strs = std::make_shared<ChunkedArray>(arrow::ArrayVector{sb.Finish().ValueOrDie()});
    auto decs = std::make_shared<ChunkedArray>(arrow::ArrayVector{db.Finish().ValueOrDie()});
    // Only the integers are rechunked, so the key columns can have chunk boundaries at different
    // rows.
    ints = testing::Rechunk(ints, testing::RandomChunking(n, rng));
    auto dict = arrow::compute::DictionaryEncode(strs).ValueOrDie().chunked_array();
    const bool fallback = round == 5;
    ChunkedArrayVector keys = {ints, round % 3 == 0 ? dict : strs};
    if (fallback) keys.push_back(decs);
    if (fallback) {
      // The decimal joins the reference key only when it is also a real key; otherwise the
      // reference would split null-integer rows that the kernels put in one group.
      for (int64_t i = 0; i < n; ++i) rendered[i] += dec_part[i];
    }
    for (const std::string keep : {"first", "last", "none"}) {
      std::map<std::string, std::vector<int64_t>> groups;
      // Rows are appended in ascending order, so the front of each vector is the first occurrence
      // and the back is the last.
      for (int64_t i = 0; i < n; ++i) groups[rendered[i]].push_back(i);
      std::vector<bool> dup(n, false);
      for (const auto& [k, rows] : groups) {
        for (size_t j = 0; j < rows.size(); ++j) {
          const bool kept = keep == "first"  ? j == 0
                            : keep == "last" ? j + 1 == rows.size()
                                             : rows.size() == 1;
          dup[rows[j]] = !kept;
        }
      }
      for (int capacity : {1, 3, 8}) {
        PoolSize pool(capacity);
        auto o = Keep(keep, true);
        auto d = Duplicated({ints}, nullptr, keys, &o);
        ASSERT_TRUE(d.ok()) << d.status().ToString();
        auto flat = arrow::Concatenate((*d)->chunks()).ValueOrDie();
        const auto& b = static_cast<const arrow::BooleanArray&>(*flat);
        ASSERT_EQ(b.length(), n);
        int64_t kept = 0;
        for (int64_t i = 0; i < n; ++i) {
          ASSERT_EQ(b.Value(i), static_cast<bool>(dup[i])) << keep << " row " << i;
          // Counts the rows not flagged by Duplicated, which must equal the number of positions
          // DropDuplicates returns below.
          kept += !dup[i];
        }
        auto r = DropDuplicates({ints}, keys, &o);
        ASSERT_TRUE(r.ok());
        ASSERT_EQ(r->back()->length(), kept);
      }
    }
  }
}

}  // namespace
}  // namespace zelk
