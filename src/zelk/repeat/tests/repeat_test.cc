// Repeat: the worked examples with their chunk layouts, a reference check over
// every layout and count type at several pool sizes and chunkings, empty
// inputs, the refusals and their order, and the split of string output.
#include <cmath>
#include <limits>
#include <random>

#include <arrow/api.h>
#include <arrow/compute/api_vector.h>
#include <arrow/compute/cast.h>
#include <gtest/gtest.h>

#include "zelk/repeat/repeat.h"
#include "zelk/repeat/repeat_internal.h"
#include "zelk/selection/tests/selection_test_util.h"
#include "zelk/utils.h"

namespace zelk {
namespace {

using arrow::ChunkedArray;
using testing::A;
using testing::C;
using testing::ChunkLengths;
using testing::PoolSize;

using Lengths = std::vector<int64_t>;

ChunkedArrayVector Rep(const ChunkedArrayVector& cols, const std::shared_ptr<ChunkedArray>& counts,
                       bool positions = false, bool parallel = true) {
  RepeatOptions o{positions, parallel};
  auto r = Repeat(cols, counts, &o);
  EXPECT_TRUE(r.ok()) << r.status().ToString();
  return r.ok() ? *r : ChunkedArrayVector{};
}

ChunkedArrayVector Rep(const ChunkedArrayVector& cols, int64_t n, bool positions = false,
                       bool parallel = true) {
  RepeatOptions o{positions, parallel};
  auto r = Repeat(cols, n, &o);
  EXPECT_TRUE(r.ok()) << r.status().ToString();
  return r.ok() ? *r : ChunkedArrayVector{};
}

// Same type, same values bit for bit (floats compared as their bit patterns,
// so NaN payloads and -0.0 count), chunking ignored.
void ExpectIdentical(const std::shared_ptr<ChunkedArray>& expected,
                     const std::shared_ptr<ChunkedArray>& actual, const std::string& what) {
  ASSERT_NE(actual, nullptr) << what;
  ASSERT_TRUE(actual->type()->Equals(*expected->type()))
      << what << ": " << actual->type()->ToString() << " vs " << expected->type()->ToString();
  ASSERT_EQ(actual->length(), expected->length()) << what;
  auto view = [](const std::shared_ptr<ChunkedArray>& c) -> std::shared_ptr<ChunkedArray> {
    switch (c->type()->id()) {
      case arrow::Type::HALF_FLOAT:
        return c->View(arrow::uint16()).ValueOrDie();
      case arrow::Type::FLOAT:
        return c->View(arrow::uint32()).ValueOrDie();
      case arrow::Type::DOUBLE:
        return c->View(arrow::uint64()).ValueOrDie();
      default:
        return c;
    }
  };
  EXPECT_TRUE(view(actual)->Equals(*view(expected)))
      << what << "\nexpected " << expected->ToString() << "\nactual   " << actual->ToString();
  for (const auto& chunk : actual->chunks()) {
    EXPECT_TRUE(chunk->ValidateFull().ok()) << what << ": " << chunk->ValidateFull().ToString();
  }
}

std::vector<Lengths> AllChunkLengths(const ChunkedArrayVector& cols) {
  std::vector<Lengths> out;
  for (const auto& c : cols) out.push_back(ChunkLengths(c));
  return out;
}

TEST(Repeat, WorkedExamplesAndChunkLayout) {
  auto values = C(arrow::float32(), {"[1.5, 2.5, 3.5, 4.5, 5.5]"});
  auto counts = C(arrow::int8(), {"[2, 0, 1, 3, 1]"});
  {
    PoolSize pool(2);
    auto out = Rep({values}, counts, true);
    ASSERT_EQ(out.size(), 2u);
    ExpectIdentical(C(arrow::float32(), {"[1.5, 1.5, 3.5, 4.5, 4.5, 4.5, 5.5]"}), out[0], "values");
    ExpectIdentical(C(arrow::int64(), {"[0, 0, 2, 3, 3, 3, 4]"}), out[1], "positions");
    EXPECT_EQ(ChunkLengths(out[0]), (Lengths{3, 4}));
    EXPECT_EQ(ChunkLengths(out[1]), (Lengths{3, 4}));
  }
  {
    // Four slices of two rows: the fourth starts past the end and gives nothing.
    PoolSize pool(4);
    auto out = Rep({values}, counts, true);
    EXPECT_EQ(ChunkLengths(out[0]), (Lengths{2, 4, 1}));
    ExpectIdentical(C(arrow::int64(), {"[0, 0]", "[2, 3, 3, 3]", "[4]"}), out[1], "positions");
  }
  // Slice plans of the one-count path: rows / pool -> chunks.
  struct Plan {
    int64_t rows;
    int pool;
    Lengths chunks;
  };
  for (const Plan& p : {Plan{10, 4, {3, 3, 3, 1}}, Plan{9, 4, {3, 3, 3}}, Plan{4, 16, {1, 1, 1, 1}},
                        Plan{1, 8, {1}}, Plan{5, 1, {5}}}) {
    PoolSize pool(p.pool);
    std::vector<int64_t> v(p.rows);
    for (int64_t i = 0; i < p.rows; ++i) v[i] = 100 + i;
    auto col =
        std::make_shared<ChunkedArray>(arrow::ArrayVector{MakeArray<int64_t>(v).ValueOrDie()});
    for (bool parallel : {true, false}) {
      auto out = Rep({col}, int64_t{1}, true, parallel);
      EXPECT_EQ(ChunkLengths(out[0]), p.chunks) << p.rows << " rows, pool " << p.pool;
      EXPECT_EQ(ChunkLengths(out[1]), p.chunks);
      ExpectIdentical(col, out[0], "one count of 1");
    }
  }
  {
    PoolSize pool(2);
    auto out = Rep({C(arrow::int32(), {"[7, 8, 9]"})}, int64_t{2}, true);
    ExpectIdentical(C(arrow::int32(), {"[7, 7, 8, 8]", "[9, 9]"}), out[0], "int32 x 2");
    ExpectIdentical(C(arrow::int64(), {"[0, 0, 1, 1]", "[2, 2]"}), out[1], "positions");
    EXPECT_EQ(ChunkLengths(out[0]), (Lengths{4, 2}));
  }
  // All counts 0: one empty chunk per slice that holds rows, of the input types.
  {
    PoolSize pool(2);
    auto strs = C(arrow::utf8(), {R"(["a", null, "c"])"});
    auto out = Rep({values->Slice(0, 3), strs}, C(arrow::uint16(), {"[0, 0, 0]"}), true);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(AllChunkLengths(out), (std::vector<Lengths>{{0, 0}, {0, 0}, {0, 0}}));
    EXPECT_TRUE(out[1]->type()->Equals(*arrow::utf8()));
    EXPECT_TRUE(out[2]->type()->Equals(*arrow::int64()));
  }
  // Null options: no positions, and the same values.
  auto r = Repeat({values}, counts, nullptr);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 1u);
  ExpectIdentical(C(arrow::float32(), {"[1.5, 1.5, 3.5, 4.5, 4.5, 4.5, 5.5]"}), (*r)[0],
                  "defaults");
}

TEST(Repeat, CountsOfEveryKind) {
  auto col = C(arrow::int64(), {"[10, 20, 30]"});
  struct Case {
    std::shared_ptr<ChunkedArray> counts;
    std::string expected;
  };
  // Unsigned counts at the top of their range, floats truncated towards
  // zero (-0.5 gives 0), booleans as 0 and 1.
  const std::vector<Case> cases = {
      {C(arrow::int8(), {"[2, 0, 1]"}), "[10, 10, 30]"},
      {C(arrow::uint8(), {"[2, 0, 1]"}), "[10, 10, 30]"},
      {C(arrow::int16(), {"[2]", "[0, 1]"}), "[10, 10, 30]"},
      {C(arrow::uint16(), {"[2, 0]", "[]", "[1]"}), "[10, 10, 30]"},
      {C(arrow::int32(), {"[2, 0, 1]"}), "[10, 10, 30]"},
      {C(arrow::uint32(), {"[2, 0, 1]"}), "[10, 10, 30]"},
      {C(arrow::uint64(), {"[2, 0, 1]"}), "[10, 10, 30]"},
      {C(arrow::float64(), {"[1.7, 2.2, -0.5]"}), "[10, 20, 20]"},
      {C(arrow::float32(), {"[0.9, 1.0, 2.99]"}), "[20, 30, 30]"},
      {C(arrow::boolean(), {"[true, false, true]"}), "[10, 30]"},
  };
  for (const auto& c : cases) {
    auto out = Rep({col}, c.counts);
    ExpectIdentical(C(arrow::int64(), {c.expected}), out[0], c.counts->type()->ToString());
  }
  for (auto [type, top] : {std::pair{arrow::uint8(), 255}, std::pair{arrow::uint16(), 65535}}) {
    auto counts = C(type, {"[1, " + std::to_string(top) + "]"});
    auto out = Rep({C(arrow::utf8(), {R"(["a", "b"])"})}, counts, true);
    ASSERT_EQ(out[0]->length(), top + 1);
    EXPECT_EQ(out[1]->GetScalar(top).ValueOrDie()->ToString(), "1");
  }
}

// Reference: Arrow's take at the positions numpy's repeat of 0..n-1 gives.
std::shared_ptr<ChunkedArray> Reference(const std::shared_ptr<ChunkedArray>& column,
                                        const std::vector<int64_t>& counts) {
  std::vector<int64_t> positions;
  for (size_t i = 0; i < counts.size(); ++i) positions.insert(positions.end(), counts[i], i);
  auto index = MakeArray<int64_t>(positions).ValueOrDie();
  auto flat = arrow::Concatenate(column->chunks()).ValueOrDie();
  auto taken = arrow::compute::Take(*flat, *index).ValueOrDie();
  return std::make_shared<ChunkedArray>(arrow::ArrayVector{taken}, column->type());
}

// Random columns of every layout (with nulls, randomly chunked and sliced).
ChunkedArrayVector RandomColumns(int64_t n, std::mt19937_64& rng) {
  auto rows = [&](const std::shared_ptr<arrow::DataType>& type, auto make) {
    std::string json = "[";
    for (int64_t i = 0; i < n; ++i) {
      if (i) json += ", ";
      json += (rng() % 7 == 0) ? "null" : make(i);
    }
    json += "]";
    // Sliced from a longer array, then cut into random chunks.
    auto full = A(type, json);
    return testing::Rechunk(std::make_shared<ChunkedArray>(arrow::ArrayVector{full}, type),
                            testing::RandomChunking(n, rng));
  };
  auto num = [&](int64_t) { return std::to_string(static_cast<int64_t>(rng() % 200) - 100); };
  auto unum = [&](int64_t) { return std::to_string(rng() % 200); };
  auto flt = [&](int64_t i) {
    static const char* special[] = {"-0.0", "0.0", "1.5", "-2.25", "1e300"};
    return std::string(special[i % 5]);
  };
  auto str = [&](int64_t) {
    std::string s(rng() % 40, 'a');
    for (auto& ch : s) ch = static_cast<char>('a' + rng() % 26);
    return "\"" + s + "\"";
  };
  auto boolean = [&](int64_t) { return std::string(rng() % 2 ? "true" : "false"); };
  ChunkedArrayVector cols = {
      rows(arrow::int8(), num),
      rows(arrow::int16(), num),
      rows(arrow::int32(), num),
      rows(arrow::uint32(), unum),
      rows(arrow::int64(), num),
      rows(arrow::uint64(), unum),
      rows(arrow::float32(), flt),
      rows(arrow::float64(), flt),
      rows(arrow::float16(), unum),
      rows(arrow::boolean(), boolean),
      rows(arrow::utf8(), str),
      rows(arrow::large_utf8(), str),
      rows(arrow::binary(), str),
      rows(arrow::fixed_size_binary(3), [&](int64_t) { return std::string("\"abc\""); }),
      rows(arrow::decimal128(20, 2), [&](int64_t) { return "\"" + num(0) + ".25\""; }),
      rows(arrow::date32(), unum),
      rows(arrow::timestamp(arrow::TimeUnit::NANO, "UTC"), num),
      rows(arrow::list(arrow::int32()),
           [&](int64_t) { return "[" + num(0) + ", " + num(0) + "]"; }),
      rows(arrow::month_day_nano_interval(), [&](int64_t) { return std::string("[1, 2, 3]"); }),
  };
  // A dictionary column, the null type, and a column without nulls.
  auto dict = arrow::DictionaryArray::FromArrays(arrow::dictionary(arrow::int32(), arrow::utf8()),
                                                 A(arrow::int32(), "[0, 1, 2, 1, 0]"),
                                                 A(arrow::utf8(), R"(["x", "y", "z"])"))
                  .ValueOrDie();
  arrow::ArrayVector dict_chunks;
  for (int64_t i = 0; i < n; i += 5)
    dict_chunks.push_back(dict->Slice(0, std::min<int64_t>(5, n - i)));
  cols.push_back(std::make_shared<ChunkedArray>(dict_chunks, dict->type()));
  cols.push_back(std::make_shared<ChunkedArray>(
      arrow::ArrayVector{std::make_shared<arrow::NullArray>(n)}, arrow::null()));
  std::vector<double> plain(n);
  for (auto& x : plain) x = static_cast<double>(rng() % 1000) / 8;
  cols.push_back(
      std::make_shared<ChunkedArray>(arrow::ArrayVector{MakeArray<double>(plain).ValueOrDie()}));
  return cols;
}

TEST(Repeat, MatchesReferenceForEveryLayout) {
  std::mt19937_64 rng(17);
  const std::vector<std::shared_ptr<arrow::DataType>> count_types = {
      arrow::int8(),   arrow::uint8(), arrow::int16(),  arrow::uint16(), arrow::int32(),
      arrow::uint32(), arrow::int64(), arrow::uint64(), arrow::float64()};
  for (int64_t n : {1, 7, 50, 333}) {
    auto cols = RandomColumns(n, rng);
    for (const auto& count_type : count_types) {
      std::vector<int64_t> counts(n);
      // Mostly small counts, some above the copies one store writes at once.
      for (auto& c : counts) {
        c = (rng() % 4 == 0) ? 0 : static_cast<int64_t>(rng() % (rng() % 5 == 0 ? 40 : 4));
      }
      auto count_col = testing::Rechunk(
          std::make_shared<ChunkedArray>(arrow::ArrayVector{
              arrow::compute::Cast(*MakeArray<int64_t>(counts).ValueOrDie(), count_type)
                  .ValueOrDie()}),
          testing::RandomChunking(n, rng));
      std::vector<int64_t> pos_counts = counts;
      std::vector<int64_t> iota(n);
      for (int64_t i = 0; i < n; ++i) iota[i] = i;
      auto expected_positions = Reference(
          std::make_shared<ChunkedArray>(arrow::ArrayVector{MakeArray<int64_t>(iota).ValueOrDie()}),
          counts);
      std::vector<std::vector<Lengths>> layouts;
      for (int pool_size : {1, 3, 8}) {
        PoolSize pool(pool_size);
        for (bool parallel : {true, false}) {
          // All columns at once, and each column alone.
          auto all = Rep(cols, count_col, true, parallel);
          ASSERT_EQ(all.size(), cols.size() + 1);
          for (size_t c = 0; c < cols.size(); ++c) {
            const std::string what = cols[c]->type()->ToString() + " by " + count_type->ToString() +
                                     ", n=" + std::to_string(n) + ", pool " +
                                     std::to_string(pool_size);
            auto expected = Reference(cols[c], counts);
            ExpectIdentical(expected, all[c], what);
            auto alone = Rep({cols[c]}, count_col, false, parallel);
            ExpectIdentical(expected, alone[0], what + " alone");
          }
          ExpectIdentical(expected_positions, all.back(), "positions");
          if (pool_size == 3) layouts.push_back(AllChunkLengths(all));
        }
      }
      // The chunk layout does not depend on `parallel`.
      EXPECT_EQ(layouts[0], layouts[1]);
    }
    // One count for every row.
    for (int64_t k : {0, 1, 3, 33}) {
      std::vector<int64_t> counts(n, k);
      PoolSize pool(3);
      auto all = Rep(cols, k, true);
      for (size_t c = 0; c < cols.size(); ++c) {
        ExpectIdentical(Reference(cols[c], counts), all[c],
                        cols[c]->type()->ToString() + " x " + std::to_string(k));
      }
    }
  }
}

TEST(Repeat, LargeOutputs) {
  // Slices whose output buffers are large enough to be populated up front.
  std::mt19937_64 rng(5);
  const int64_t n = 300000;
  std::vector<int64_t> values(n), counts(n);
  for (int64_t i = 0; i < n; ++i) {
    values[i] = static_cast<int64_t>(rng());
    counts[i] = static_cast<int64_t>(rng() % 5);
  }
  auto col =
      std::make_shared<ChunkedArray>(arrow::ArrayVector{MakeArray<int64_t>(values).ValueOrDie()});
  auto strs = arrow::compute::Cast(arrow::Datum(col), arrow::utf8()).ValueOrDie().chunked_array();
  auto count_col =
      std::make_shared<ChunkedArray>(arrow::ArrayVector{MakeArray<int64_t>(counts).ValueOrDie()});
  for (int pool_size : {1, 4}) {
    PoolSize pool(pool_size);
    auto out = Rep({col, strs}, count_col, true);
    ExpectIdentical(Reference(col, counts), out[0], "int64");
    ExpectIdentical(Reference(strs, counts), out[1], "strings");
  }
}

TEST(Repeat, EmptyInputs) {
  const ChunkedArrayVector cols = {C(arrow::utf8(), {"[]"}), C(arrow::float64(), {"[]", "[]"}),
                                   C(arrow::dictionary(arrow::int8(), arrow::utf8()), {})};
  auto check = [&](const ChunkedArrayVector& out, bool positions) {
    ASSERT_EQ(out.size(), cols.size() + (positions ? 1 : 0));
    for (size_t c = 0; c < out.size(); ++c) {
      EXPECT_EQ(out[c]->length(), 0);
      EXPECT_TRUE(out[c]->type()->Equals(c < cols.size() ? *cols[c]->type() : *arrow::int64()));
    }
  };
  for (bool positions : {false, true}) {
    check(Rep(cols, C(arrow::int64(), {"[]"}), positions), positions);
    check(
        Rep(cols, std::make_shared<ChunkedArray>(arrow::ArrayVector{}, arrow::int32()), positions),
        positions);
    check(Rep(cols, int64_t{3}, positions), positions);
  }
  // A count of 0 on rows: zero rows of the input types.
  auto out = Rep({C(arrow::large_utf8(), {R"(["a", "b"])"}), C(arrow::int8(), {"[1, 2]"})},
                 int64_t{0}, true);
  EXPECT_EQ(out[0]->length(), 0);
  EXPECT_TRUE(out[0]->type()->Equals(*arrow::large_utf8()));
  EXPECT_TRUE(out[1]->type()->Equals(*arrow::int8()));
  EXPECT_EQ(out[2]->length(), 0);
}

TEST(Repeat, Refusals) {
  const std::string kNegative = "ValueError: repeats may not contain negative values";
  const std::string kTooLarge = "ValueError: repeat count too large";
  auto col = C(arrow::int64(), {"[1, 2, 3]"});
  struct Case {
    ChunkedArrayVector columns;
    std::shared_ptr<ChunkedArray> counts;
    std::string message;
  };
  const std::string big = std::to_string(int64_t{1} << 62);
  const std::vector<Case> cases = {
      // The checks run in this order.
      {{}, C(arrow::int64(), {"[]"}), "columns is empty"},
      {{col}, C(arrow::int64(), {"[]"}), "length of repeat_array is 0"},
      {{col}, C(arrow::int64(), {"[1, null]"}), "repeat_array has null"},
      {{col, C(arrow::int64(), {"[1]"})},
       C(arrow::int64(), {"[1, 2, 3]"}),
       "length of column is not same"},
      {{col}, C(arrow::int64(), {"[1, -1]"}), "length of column is not same"},
      {{col}, C(arrow::int8(), {"[1, -1, 2]"}), kNegative},
      {{col}, C(arrow::float64(), {"[1, -1.5, 2]"}), kNegative},
      // Overflowing totals and counts of 2^63 or more are refused before any
      // buffer is sized; a negative count anywhere wins over them.
      {{col}, C(arrow::int64(), {"[" + big + ", " + big + ", 1]"}), kTooLarge},
      {{col}, C(arrow::uint64(), {"[18446744073709550616, 2000, 0]"}), kTooLarge},
      {{col}, C(arrow::uint64(), {"[9223372036854775808, 0, 0]"}), kTooLarge},
      {{col}, C(arrow::int64(), {"[" + big + ", " + big + ", -1]"}), kNegative},
      // Fits int64 as a row count, not as bytes.
      {{col}, C(arrow::int64(), {"[2305843009213693952, 0, 0]"}), kTooLarge},
      {{C(arrow::utf8(), {R"(["0123456789", "", ""])"})},
       C(arrow::int64(), {"[1152921504606846976, 0, 0]"}),
       kTooLarge},
  };
  for (int pool_size : {1, 3}) {
    PoolSize pool(pool_size);
    for (const auto& c : cases) {
      for (bool parallel : {true, false}) {
        RepeatOptions o{true, parallel};
        auto r = Repeat(c.columns, c.counts, &o);
        ASSERT_FALSE(r.ok()) << c.message;
        EXPECT_TRUE(r.status().IsInvalid()) << r.status().ToString();
        EXPECT_EQ(r.status().message(), c.message) << c.counts->ToString();
      }
    }
  }
  // Four int64 counts of 2^62 + 1 in one slice wrap to 4 in 64 bits.
  {
    PoolSize pool(1);
    const std::string c = std::to_string((int64_t{1} << 62) + 1);
    auto r = Repeat({C(arrow::int8(), {"[1, 2, 3, 4]"})},
                    C(arrow::int64(), {"[" + c + ", " + c + ", " + c + ", " + c + "]"}), nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status().message(), kTooLarge);
  }
  // One count.
  struct ScalarCase {
    ChunkedArrayVector columns;
    int64_t repeats;
    std::string message;
  };
  const std::vector<ScalarCase> scalar_cases = {
      {{}, 1, "columns is empty"},
      {{col, C(arrow::int64(), {"[1]"})}, 1, "length of column is not same"},
      {{col}, -1, kNegative},
      {{C(arrow::int64(), {"[]"})}, -1, kNegative},
      {{col}, std::numeric_limits<int64_t>::max(), kTooLarge},
      {{C(arrow::int8(), {"[1, 2, 3, 4]"})}, int64_t{1} << 62, kTooLarge},
      {{col}, int64_t{1} << 61, kTooLarge},
  };
  for (const auto& c : scalar_cases) {
    auto r = Repeat(c.columns, c.repeats, nullptr);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_TRUE(r.status().IsInvalid());
    EXPECT_EQ(r.status().message(), c.message);
  }
  // Counts that do not convert to int64.
  auto r = Repeat({col}, C(arrow::utf8(), {R"(["1", "x", "2"])"}), nullptr);
  EXPECT_FALSE(r.ok());
}

TEST(Repeat, StringOutputSplitAtByteLimit) {
  // With a byte limit of 10 a slice's string output is cut into arrays of at
  // most 10 bytes, the copies of one row split where needed.
  internal::repeat::SetBinaryChunkByteLimitForTesting(10);
  auto col = C(arrow::utf8(), {R"(["abcd", null, "", "xyz", "0123456789"])"});
  auto counts = C(arrow::int32(), {"[4, 2, 3, 5, 1]"});
  auto expected = Reference(col, {4, 2, 3, 5, 1});
  for (int pool_size : {1, 2}) {
    PoolSize pool(pool_size);
    auto bin = C(arrow::binary(), {R"(["abcd", "", null, "xyz", "0123456789"])"});
    auto out = Rep({col, bin}, counts);
    ExpectIdentical(expected, out[0], "split");
    for (const auto& chunk : out[0]->chunks()) {
      const auto& s = static_cast<const arrow::StringArray&>(*chunk);
      EXPECT_LE(s.total_values_length(), 10);
    }
    EXPECT_GT(out[0]->num_chunks(), pool_size);
    ExpectIdentical(Reference(bin, {4, 2, 3, 5, 1}), out[1], "binary");
    // Large strings are never cut.
    auto large =
        Rep({C(arrow::large_utf8(), {R"(["abcd", "xyz"])"})}, C(arrow::int8(), {"[9, 9]"}));
    EXPECT_EQ(large[0]->num_chunks(), pool_size);
  }
  // A value longer than the limit cannot be placed.
  auto r = Repeat({C(arrow::utf8(), {R"(["0123456789ab"])"})}, int64_t{2}, nullptr);
  EXPECT_TRUE(r.status().IsCapacityError()) << r.status().ToString();
  internal::repeat::SetBinaryChunkByteLimitForTesting(std::numeric_limits<int32_t>::max());
}

}  // namespace
}  // namespace zelk
