// Double sums under each summation mode, means, variances and standard
// deviations: bit-exact values, merges and in-place finalizers.
#include <cmath>
#include <cstring>

#include "zelk/groupby/aggregates/tests/kernel_test_util.h"

namespace zelk {
namespace {

using gbtest::Aggregate;
using gbtest::Arr;
using gbtest::Data;
using gbtest::ExpectArrayEquals;
using gbtest::Finalize;
using gbtest::Grouper;
using gbtest::Merge;
using gbtest::OneSlice;
using internal::ArrayMapping;

// Runs the sum, mean, variance and standard deviation kernels through aggregate, merge and
// finalize, and compares doubles by their bits where the order of rounding matters. Expected
// values are either worked by hand or recomputed with the same sequence of operations. The tests
// also pin the state layouts that merge and finalize rely on: a mean state keeps sums and counts
// in buffers 1 and 2, a variance state keeps squared deviations, counts and means in buffers 1 to
// 3.
GroupByAggregateOptions WithSumMode(int32_t mode) {
  GroupByAggregateOptions o;
  o.sum_mode = mode;
  return o;
}

// The cast is unchecked, so the array must be float64; validity is not consulted, so a null slot
// yields whatever its value buffer holds.
double At(const std::shared_ptr<arrow::Array>& a, int64_t i) {
  return std::static_pointer_cast<arrow::DoubleArray>(a)->Value(i);
}

// Bitwise equality of doubles (NaN payload and the sign of zero count).
::testing::AssertionResult SameBits(double expected, double actual) {
  if (std::memcmp(&expected, &actual, sizeof(double)) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "expected " << expected << " got " << actual;
}

TEST(GroupByFloatSums, OneE16PlusOnePlusOneUnderEachMode) {
  struct Case {
    int32_t mode;
    double sum;
  };
  // Kahan (21) and long double (22) keep the two ones; plain addition loses them.
  const std::vector<Case> cases = {{21, 1e16 + 2}, {22, 1e16 + 2}, {0, 1e16}, {23, 1e16}};
  // Neighbouring doubles near 1e16 are 2 apart, so 1e16 + 1 is a tie that rounds back to 1e16, and
  // plain addition loses both ones in turn. Carried along, they add up to 2 and reach the next
  // double.
  auto m = ArrayMapping{Data(arrow::float64(), "[1e16, 1.0, 1.0]"), Grouper({0, 0, 0}, 1)};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    auto o = WithSumMode(c.mode);
    EXPECT_TRUE(SameBits(c.sum, At(OneSlice("hash_sum", {m}, o), 0)));
    EXPECT_TRUE(SameBits(c.sum / 3, At(OneSlice("hash_mean", {m}, o), 0)));
    // The merge adds slice sums with the same method: 1e16 | 1 | 1 in three slices.
    std::vector<ArrayMapping> partials;
    for (const char* v : {"[1e16]", "[1.0]", "[1.0]"}) {
      partials.push_back({Aggregate("hash_sum", {{Data(arrow::float64(), v), Grouper({0}, 1)}}, o),
                          Grouper({0}, 1)});
    }
    EXPECT_TRUE(SameBits(c.sum, At(Arr(Merge("hash_sum", partials, 1, o)), 0)));
    for (auto& p : partials) {
      // The one-element sum state doubles as a float64 input column, so each partial becomes a
      // mean state with count 1 and the merged count is 3.
      p.values = Aggregate("hash_mean", {{p.values, Grouper({0}, 1)}}, o);
    }
    auto mean = Finalize("hash_mean", Merge("hash_mean", partials, 1, o), o);
    EXPECT_TRUE(SameBits(c.sum / 3, At(Arr(mean), 0)));
  }
}

TEST(GroupByFloatSums, KahanCompensationIsExact) {
  // 0.1 ten times: the compensated sum differs from plain addition and equals
  // this exact sequence of operations.
  std::string json = "[";
  for (int i = 0; i < 10; ++i) json += i ? ", 0.1" : "0.1";
  json += "]";
  auto m = ArrayMapping{Data(arrow::float64(), json), Grouper(std::vector<int64_t>(10, 0), 1)};
  double s = 0, c = 0, plain = 0;
  for (int i = 0; i < 10; ++i) {
    const double y = 0.1 - c;
    const double t = y + s;
    // Kahan's error term: what t gained over s, less what was meant to be added. It needs the old
    // s, so it must come before s = t.
    c = (t - s) - y;
    s = t;
    plain = plain + 0.1;
  }
  // Guards the input itself: if both sums were equal, the checks below could not tell the modes
  // apart.
  ASSERT_NE(s, plain);
  EXPECT_TRUE(SameBits(s, At(OneSlice("hash_sum", {m}, WithSumMode(21)), 0)));
  EXPECT_TRUE(SameBits(plain, At(OneSlice("hash_sum", {m}, WithSumMode(0)), 0)));
  // Where long double is wider than double, the error of ten additions stays below half a double
  // step, so the final rounding lands on 1.0.
  EXPECT_TRUE(SameBits(1.0, At(OneSlice("hash_sum", {m}, WithSumMode(22)), 0)));
}

TEST(GroupByFloatSums, EmptyGroupsAndOtherValueTypes) {
  for (int32_t mode : {0, 21, 22}) {
    auto o = WithSumMode(mode);
    // Group 0 has only a null and group 2 has no row at all; both give sum 0 but a null mean.
    auto m = ArrayMapping{Data(arrow::float64(), "[null, 2.5]"), Grouper({0, 1}, 3)};
    ExpectArrayEquals(Arr(Data(arrow::float64(), "[0, 2.5, 0]")), OneSlice("hash_sum", {m}, o));
    ExpectArrayEquals(Arr(Data(arrow::float64(), "[null, 2.5, null]")),
                      OneSlice("hash_mean", {m}, o));
    // The first value is stored as it is: a group of negative zeros has mean -0.0.
    auto zeros =
        ArrayMapping{Data(arrow::float64(), "[-0.0, -0.0, -0.0, 0.0]"), Grouper({0, 0, 1, 1}, 2)};
    // Starting from 0.0 would lose the sign, since 0.0 + -0.0 is 0.0. Group 1 mixes both zeros and
    // so ends at 0.0.
    auto means = OneSlice("hash_mean", {zeros}, o);
    EXPECT_TRUE(SameBits(-0.0, At(means, 0)));
    EXPECT_TRUE(SameBits(0.0, At(means, 1)));
    auto empty = ArrayMapping{Data(arrow::float64(), "[]"), Grouper({}, 0)};
    EXPECT_EQ(OneSlice("hash_sum", {empty}, o)->length(), 0);
    EXPECT_EQ(OneSlice("hash_mean", {empty}, o)->length(), 0);
  }
  // Integer means add in double; int64 beyond 2^53 is rounded per value.
  auto big = ArrayMapping{Data(arrow::int64(), "[9007199254740993, 1]"), Grouper({0, 0}, 1)};
  // 9007199254740993 is 2^53 + 1 and rounds to 2^53 as a double; adding 1 rounds back again, so
  // the mean is 4503599627370496. An integer sum would give 4503599627370497.
  EXPECT_TRUE(SameBits((9007199254740992.0 + 1.0) / 2, At(OneSlice("hash_mean", {big}), 0)));
  auto ints = ArrayMapping{Data(arrow::int32(), "[1, 0, 1, null]"), Grouper({0, 0, 0, 0}, 1)};
  // The null row does not count: the divisor is 3, not 4.
  EXPECT_TRUE(SameBits(2.0 / 3, At(OneSlice("hash_mean", {ints}), 0)));
}

TEST(GroupByMeans, MergeOfPartlyPresentGroups) {
  GroupByAggregateOptions o;
  auto p0 =
      Aggregate("hash_mean", {{Data(arrow::float32(), "[1, 2, null]"), Grouper({0, 0, 1}, 2)}});
  auto p1 = Aggregate("hash_mean", {{Data(arrow::float32(), "[6]"), Grouper({0}, 1)}});
  // Slice 0: local 0 -> 1, local 1 (no value) -> 0; slice 1: local 0 -> 1.
  auto merged = Merge("hash_mean", {{p0, Grouper({1, 0}, 2)}, {p1, Grouper({1}, 2)}}, 2);
  ASSERT_EQ(merged->buffers.size(), 3u);
  // Two values from slice 0 and one from slice 1 make the count 3, and the sum 1 + 2 + 6 = 9 gives
  // mean 3. Group 0 receives only the local group without values and stays null.
  EXPECT_EQ(merged->GetValues<int64_t>(2)[1], 3);
  ExpectArrayEquals(Arr(Data(arrow::float64(), "[null, 3]")), Arr(Finalize("hash_mean", merged)));
}

TEST(GroupByMeans, FinalizeWritesIntoTheState) {
  auto state = Aggregate("hash_mean", {{Data(arrow::float64(), "[1, 2]"), Grouper({0, 0}, 1)}});
  const uint8_t* sums = state->buffers[1]->data();
  auto result = Finalize("hash_mean", state);
  // The same address shows that the memory which held the sum 3 now holds the mean 1.5, so a
  // finalized state must not be merged or finalized again. The counts buffer is dropped from the
  // result.
  EXPECT_EQ(result->buffers[1]->data(), sums);
  EXPECT_EQ(result->buffers.size(), 2u);
  EXPECT_EQ(At(Arr(result), 0), 1.5);
}

TEST(GroupByVariance, WorkedExamples) {
  // Group 0 holds 1 and 3: mean 2, squared deviations 1 + 1, divided by n - 1 = 1, gives 2. Group
  // 1 has a single value, group 2 only a null, and the id -1 marks a row whose key is null.
  auto m = ArrayMapping{Data(arrow::int32(), "[1, 3, 7, null, 5]"), Grouper({0, 0, 1, 2, -1}, 4)};
  GroupByAggregateOptions keep;
  keep.dropna = false;
  ExpectArrayEquals(Arr(Data(arrow::float64(), "[2, null, null, null]")),
                    OneSlice("hash_variance", {m}));
  // The null key's single value 5 is a group of one: null as well.
  auto sd = OneSlice("hash_stddev", {m}, keep);
  EXPECT_TRUE(SameBits(1.4142135623730951, At(sd, 0)));
  EXPECT_EQ(sd->null_count(), 3);

  // NaN gives NaN, not null.
  auto nan = ArrayMapping{Data(arrow::float64(), "[1, NaN]"), Grouper({0, 0}, 1)};
  auto v = OneSlice("hash_variance", {nan});
  // Two values are enough for a variance, so the slot is valid and NaN passes through as a value.
  EXPECT_EQ(v->null_count(), 0);
  EXPECT_TRUE(std::isnan(At(v, 0)));
}

TEST(GroupByVariance, PairwiseMergeEqualsOneSlice) {
  auto state_of = [](const std::string& json) {
    // Counts the values by their commas, so the list must not be empty; each value goes to group
    // 0.
    auto n = std::count(json.begin(), json.end(), ',') + 1;
    return Aggregate("hash_variance",
                     {{Data(arrow::float64(), json), Grouper(std::vector<int64_t>(n, 0), 1)}});
  };
  auto a = state_of("[1, 2]"), b = state_of("[3]");
  // For 1 and 2 the mean is 1.5 and the squared deviations add up to 0.25 + 0.25 = 0.5.
  EXPECT_EQ(a->GetValues<double>(1)[0], 0.5);
  EXPECT_EQ(a->GetValues<int64_t>(2)[0], 2);
  EXPECT_EQ(a->GetValues<double>(3)[0], 1.5);
  auto merged = Merge("hash_variance", {{a, Grouper({0}, 1)}, {b, Grouper({0}, 1)}}, 1);
  EXPECT_EQ(merged->GetValues<int64_t>(2)[0], 3);
  EXPECT_EQ(merged->GetValues<double>(3)[0], 2.0);
  // The values 1, 2, 3 around mean 2 give 1 + 0 + 1 = 2; finalizing divides by 3 - 1.
  EXPECT_EQ(merged->GetValues<double>(1)[0], 2.0);
  EXPECT_EQ(At(Arr(Finalize("hash_variance", merged)), 0), 1.0);

  // The combination formula, evaluated in its exact order.
  auto c = state_of("[0.1, 0.7, 0.25]"), d = state_of("[1e3, 3.5]");
  auto cd = Merge("hash_stddev", {{c, Grouper({0}, 1)}, {d, Grouper({0}, 1)}}, 1);
  // The partial states are read after the merge, so this relies on Merge leaving its inputs
  // unchanged.
  const double m = d->GetValues<double>(1)[0], u = d->GetValues<double>(3)[0];
  const double M2 = c->GetValues<double>(1)[0], a0 = c->GetValues<double>(3)[0];
  const int64_t cc = 2, w = 3, N = 5;
  const double bm =
      (a0 * static_cast<double>(w) + u * static_cast<double>(cc)) / static_cast<double>(N);
  // Floating-point addition is not associative: regrouping these terms could change the last bit
  // and fail the bitwise check.
  const double expect_m2 = ((m + M2) + (static_cast<double>(w) * (a0 - bm)) * (a0 - bm)) +
                           (static_cast<double>(cc) * (u - bm)) * (u - bm);
  EXPECT_TRUE(SameBits(expect_m2, cd->GetValues<double>(1)[0]));
  EXPECT_TRUE(SameBits(std::sqrt(expect_m2 / 4.0), At(Arr(Finalize("hash_stddev", cd)), 0)));
}

TEST(GroupByFloatStates, WrongStatesAreRefused) {
  auto sum_state = Aggregate("hash_sum", {{Data(arrow::float64(), "[1]"), Grouper({0}, 1)}});
  auto k = internal::FindGroupByKernel("hash_mean", arrow::float64());
  // Calls the kernel directly because the Merge helper would record the expected error as a test
  // failure. The sum state is float64 too, so its type alone does not give it away.
  EXPECT_TRUE(k->merge({{sum_state, Grouper({0}, 1)}}, 1, {}).status().IsInvalid());
  EXPECT_TRUE(k->finalize(sum_state, {}).status().IsInvalid());
  auto v = internal::FindGroupByKernel("hash_variance", arrow::float64());
  auto mean_state = Aggregate("hash_mean", {{Data(arrow::float64(), "[1]"), Grouper({0}, 1)}});
  EXPECT_TRUE(v->merge({{mean_state, Grouper({0}, 1)}}, 1, {}).status().IsInvalid());
}

}  // namespace
}  // namespace zelk
