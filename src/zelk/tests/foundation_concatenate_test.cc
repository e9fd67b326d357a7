// Parallel concatenation, differential against arrow::Concatenate.
#include <gtest/gtest.h>

#include <random>

#include <arrow/array/concatenate.h>
#include <arrow/compute/api.h>
#include <arrow/util/thread_pool.h>

#include "zelk/concatenate.h"
#include "zelk/tests/foundation_test_util.h"

namespace zelk {
namespace {

using ::arrow::ChunkedArray;
using testing::A;
using testing::C;

class ConcatTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { ASSERT_TRUE(arrow::SetCpuThreadPoolCapacity(GetParam()).ok()); }
};

// Random layouts: slices, nulls, empties, arrays without validity buffers.
arrow::ArrayVector RandomPieces(std::mt19937_64& rng, const std::shared_ptr<arrow::Array>& base,
                                int count) {
  arrow::ArrayVector out;
  for (int i = 0; i < count; ++i) {
    int64_t off = std::uniform_int_distribution<int64_t>(0, base->length())(rng);
    int64_t len = std::uniform_int_distribution<int64_t>(0, base->length() - off)(rng);
    if (i % 5 == 4) len = 0;
    out.push_back(base->Slice(off, len));
  }
  return out;
}

TEST_P(ConcatTest, MatchesArrowConcatenate) {
  std::mt19937_64 rng(7 + GetParam());
  auto ints =
      A(arrow::int32(), "[1, null, 3, 4, 5, null, 7, 8, 9, 10, 11, 12, null, 14, 15, 16, 17]");
  auto ints_novalid = A(arrow::int64(), "[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]");
  auto floats = A(arrow::float64(), "[1.5, null, NaN, -0.0, 5, 6, null, 8, 9, 10]");
  auto strs = A(arrow::utf8(), R"(["a", "", null, "dddd", "eeeee", null, "g", "hh", "", "jjj"])");
  auto bools = A(arrow::boolean(), "[true, false, null, true, true, false, null]");
  ZELK_ASSIGN(dict_datum, arrow::compute::DictionaryEncode(strs));
  auto dict = dict_datum.make_array();
  std::vector<std::shared_ptr<arrow::Array>> bases = {ints, ints_novalid, floats,
                                                      strs, bools,        dict};
  for (const auto& base : bases) {
    for (int round = 0; round < 25; ++round) {
      int count = std::uniform_int_distribution<int>(2, 12)(rng);
      auto pieces = RandomPieces(rng, base, count);
      if (base == ints_novalid && round % 2 == 0) {
        // Mix arrays without validity buffers and arrays with nulls.
        pieces.push_back(A(arrow::int64(), "[null, 1]"));
      }
      ZELK_ASSIGN(expected, arrow::Concatenate(pieces));
      for (bool parallel : {false, true}) {
        ZELK_ASSIGN(got, Concatenate(pieces, parallel));
        ASSERT_TRUE(got->ValidateFull().ok()) << base->type()->ToString();
        EXPECT_TRUE(got->Equals(*expected, arrow::EqualOptions::Defaults().nans_equal(true)))
            << base->type()->ToString() << " round " << round << "\n"
            << got->ToString() << "\n"
            << expected->ToString();
        EXPECT_EQ(got->null_count(), expected->null_count());
        const auto id = base->type_id();
        const bool own_path = id == arrow::Type::STRING || (parallel && arrow::is_numeric(id));
        if (own_path) {
          // The library's own copy has a validity buffer exactly when there are nulls.
          EXPECT_EQ(got->data()->buffers[0] == nullptr, expected->null_count() == 0);
        }
      }
    }
  }
}

TEST_P(ConcatTest, EdgeCases) {
  // Empty list: Arrow's error.
  auto empty = Concatenate(arrow::ArrayVector{}, true);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.status().ToString(), arrow::Concatenate({}).status().ToString());
  // One array, also a slice, is the same object.
  auto sliced = A(arrow::int64(), "[1, 2, 3]")->Slice(1);
  ZELK_ASSIGN(one, Concatenate({sliced}, true));
  EXPECT_EQ(one, sliced);
  // Numeric without nulls: no validity buffer, null count computed on demand.
  ZELK_ASSIGN(two, Concatenate({A(arrow::int64(), "[1]"), A(arrow::int64(), "[2, 3]")}, true));
  EXPECT_EQ(two->data()->buffers[0], nullptr);
  EXPECT_EQ(two->null_count(), 0);
  // Total length 0.
  ZELK_ASSIGN(zero, Concatenate({A(arrow::float32(), "[]"), A(arrow::float32(), "[]")}, true));
  EXPECT_EQ(zero->length(), 0);
  EXPECT_TRUE(zero->type()->Equals(arrow::float32()));
  // Mismatched numeric types: the chunked-array factory's error.
  auto bad = Concatenate({A(arrow::int32(), "[1]"), A(arrow::int64(), "[2]")}, true);
  EXPECT_TRUE(bad.status().IsTypeError()) << bad.status().ToString();
  // Mismatched string inputs: a clear error, not a crash.
  auto bad_str = Concatenate({A(arrow::utf8(), R"(["a"])"), A(arrow::int64(), "[2]")}, true);
  EXPECT_TRUE(bad_str.status().IsTypeError()) << bad_str.status().ToString();
  // Other types go to Arrow.
  for (auto t : {arrow::timestamp(arrow::TimeUnit::NANO), arrow::decimal128(10, 2), arrow::binary(),
                 arrow::large_utf8()}) {
    auto a = A(t, t->id() == arrow::Type::DECIMAL128  ? R"(["1.00", null])"
                  : t->id() == arrow::Type::TIMESTAMP ? "[1, null]"
                                                      : R"(["x", null])");
    ZELK_ASSIGN(r, Concatenate({a, a}, true));
    EXPECT_TRUE(r->Equals(*arrow::Concatenate({a, a}).ValueOrDie())) << t->ToString();
  }
}

TEST_P(ConcatTest, StringSwitchesToLargeAtThreshold) {
  // Value bytes: 3 + 4 = 7.
  auto a = A(arrow::utf8(), R"(["ab", null, "c"])")->Slice(0);
  auto b = A(arrow::utf8(), R"(["xx", "dddd", "y"])")->Slice(1, 1);
  const int64_t saved = internal::GetLargeStringThreshold();
  for (auto [threshold, large] :
       std::vector<std::pair<int64_t, bool>>{{8, false}, {7, true}, {1, true}}) {
    internal::SetLargeStringThreshold(threshold);
    for (bool parallel : {false, true}) {
      ZELK_ASSIGN(r, Concatenate({a, b}, parallel));
      ASSERT_TRUE(r->ValidateFull().ok());
      EXPECT_EQ(r->type_id(), large ? arrow::Type::LARGE_STRING : arrow::Type::STRING) << threshold;
      ZELK_ASSIGN(as_utf8, arrow::compute::Cast(*r, arrow::utf8()));
      EXPECT_TRUE(as_utf8->Equals(*A(arrow::utf8(), R"(["ab", null, "c", "dddd"])")));
    }
  }
  internal::SetLargeStringThreshold(saved);
}

TEST_P(ConcatTest, ChunkedOverload) {
  ZELK_ASSIGN(none, Concatenate(std::vector<std::shared_ptr<ChunkedArray>>{}, true));
  EXPECT_TRUE(none.empty());
  auto single = C(arrow::int64(), {"[1, 2]"});
  ZELK_ASSIGN(s, Concatenate(std::vector<std::shared_ptr<ChunkedArray>>{single}, true));
  EXPECT_EQ(s[0], single->chunk(0));
  auto no_chunks = std::make_shared<ChunkedArray>(arrow::ArrayVector{}, arrow::int64());
  EXPECT_FALSE(Concatenate(std::vector<std::shared_ptr<ChunkedArray>>{no_chunks}, true).ok());
  // Around 2 x pool capacity: both regimes give the same arrays.
  const int T = GetParam();
  for (int n : {2 * T - 1, 2 * T}) {
    std::vector<std::shared_ptr<ChunkedArray>> cols;
    for (int i = 0; i < n; ++i) {
      cols.push_back(i % 2 ? C(arrow::utf8(), {R"(["a", null])", R"(["bc"])"})
                           : C(arrow::int32(), {"[1, null]", "[]", "[3]"}));
    }
    ZELK_ASSIGN(r, Concatenate(cols, true));
    ASSERT_EQ(static_cast<int>(r.size()), n);
    for (int i = 0; i < n; ++i) {
      EXPECT_TRUE(r[i]->Equals(*arrow::Concatenate(cols[i]->chunks()).ValueOrDie()));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Capacities, ConcatTest, ::testing::Values(1, 3, 4, 16));

}  // namespace
}  // namespace zelk
