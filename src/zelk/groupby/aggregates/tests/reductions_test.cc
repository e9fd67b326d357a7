// Numeric, count and string reductions: the edge tables.
#include <cmath>
#include <cstring>

#include <arrow/compute/api_aggregate.h>

#include "zelk/groupby/aggregates/tests/kernel_test_util.h"

namespace zelk {
namespace {

using gbtest::Aggregate;
using gbtest::Arr;
using gbtest::Data;
using gbtest::ExpectArrayEquals;
using gbtest::Grouper;
using gbtest::Merge;
using gbtest::OneSlice;
using internal::ArrayMapping;

ArrayMapping M(const std::shared_ptr<arrow::DataType>& type, const std::string& json,
               const std::vector<int64_t>& ids, int64_t groups, bool wide = false) {
  return {Data(type, json), Grouper(ids, groups, wide)};
}

std::shared_ptr<arrow::Array> A(const std::shared_ptr<arrow::DataType>& type,
                                const std::string& json) {
  return Arr(Data(type, json));
}

struct ReductionCase {
  std::string name;
  std::shared_ptr<arrow::DataType> type;
  std::string values;
  std::vector<int64_t> ids;
  int64_t groups;
  std::shared_ptr<arrow::DataType> result_type;
  std::string expected;
};

TEST(GroupByReductions, EdgeTable) {
  const auto i8 = arrow::int8(), i32 = arrow::int32(), i64 = arrow::int64(), f32 = arrow::float32(),
             f64 = arrow::float64();
  const std::vector<ReductionCase> cases = {
      // Sums wrap in the value's own type; int8 sums into int64.
      {"hash_sum", i32, "[2147483647, 1]", {0, 0}, 1, i32, "[-2147483648]"},
      {"hash_sum",
       i64,
       "[9223372036854775807, 2, -5]",
       {0, 0, 1},
       2,
       i64,
       "[-9223372036854775807, -5]"},
      {"hash_sum", i8, "[100, 100, -128]", {0, 0, 1}, 2, i64, "[200, -128]"},
      {"hash_sum", f32, "[0.5, null, 1.25]", {0, 1, 0}, 3, f32, "[1.75, 0, 0]"},
      // All-null groups and groups no row reached: null for min/max/first/last, 0 for sums.
      {"hash_min", i32, "[null, 4, 2]", {0, 1, 1}, 3, i32, "[null, 2, null]"},
      {"hash_max", i64, "[null, 4, 2]", {0, 1, 1}, 3, i64, "[null, 4, null]"},
      {"hash_sum", i32, "[null, 4, 2]", {0, 1, 1}, 3, i32, "[0, 6, 0]"},
      // First and last skip nulls.
      {"hash_first", i32, "[null, 3, 4]", {0, 0, 0}, 1, i32, "[3]"},
      {"hash_last", f32, "[3, 4, null]", {0, 0, 0}, 1, f32, "[4]"},
      // NaN loses to any number wherever it stands; all-NaN groups give NaN;
      // sums turn NaN.
      {"hash_min",
       f64,
       "[NaN, 1.0, 1.0, NaN, NaN, NaN]",
       {0, 0, 1, 1, 2, 2},
       3,
       f64,
       "[1.0, 1.0, NaN]"},
      {"hash_max",
       f32,
       "[NaN, 1.0, 1.0, NaN, NaN, NaN]",
       {0, 0, 1, 1, 2, 2},
       3,
       f32,
       "[1.0, 1.0, NaN]"},
      {"hash_sum", f32, "[NaN, 1.0, 1.0, NaN]", {0, 0, 1, 1}, 2, f32, "[NaN, NaN]"},
      {"hash_sum", f64, "[NaN, 1.0, 1.0, NaN]", {0, 0, 1, 1}, 2, f64, "[NaN, NaN]"},
      {"hash_first", f64, "[NaN, 1.0]", {0, 0}, 1, f64, "[NaN]"},
      // Of two zeros the first seen stays.
      {"hash_min", f64, "[0.0, -0.0, -0.0, 0.0]", {0, 0, 1, 1}, 2, f64, "[0.0, -0.0]"},
      {"hash_max", f64, "[0.0, -0.0, -0.0, 0.0]", {0, 0, 1, 1}, 2, f64, "[0.0, -0.0]"},
      // A slice of zero rows still gives one slot per group.
      {"hash_min", i32, "[]", {}, 2, i32, "[null, null]"},
      {"hash_sum", i64, "[]", {}, 2, i64, "[0, 0]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.type->ToString() + " " + c.values);
    for (bool wide : {false, true}) {
      auto out = OneSlice(c.name, {M(c.type, c.values, c.ids, c.groups, wide)});
      ExpectArrayEquals(A(c.result_type, c.expected), out);
    }
  }
}

TEST(GroupByReductions, MergeAcrossSlicesKeepsSliceOrder) {
  // Global group 0 is null in slice 0 and holds 5 then 7 in slice 1; global
  // group 1 holds 1 in slice 0 and 9 in slice 1 (local numbering differs).
  std::vector<ArrayMapping> s0 = {M(arrow::int32(), "[null, 1]", {0, 1}, 2)};
  std::vector<ArrayMapping> s1 = {M(arrow::int32(), "[9, 5]", {0, 1}, 2),
                                  M(arrow::int32(), "[7]", {1}, 2)};
  struct Case {
    std::string name, expected;
  };
  for (const auto& c : std::vector<Case>{{"hash_first", "[5, 1]"},
                                         {"hash_last", "[7, 9]"},
                                         {"hash_min", "[5, 1]"},
                                         {"hash_max", "[7, 9]"},
                                         {"hash_sum", "[12, 10]"}}) {
    SCOPED_TRACE(c.name);
    auto p0 = Aggregate(c.name, s0), p1 = Aggregate(c.name, s1);
    // Slice 0: local 0 -> global 0, local 1 -> global 1; slice 1: swapped.
    auto merged = Merge(c.name, {{p0, Grouper({0, 1}, 2)}, {p1, Grouper({1, 0}, 2, true)}}, 2);
    ExpectArrayEquals(A(arrow::int32(), c.expected), Arr(merged));
  }
  // A global group that no slice reaches: null (min) and 0 (sum).
  auto p = Aggregate("hash_min", s0);
  ExpectArrayEquals(A(arrow::int32(), "[null, 1, null]"),
                    Arr(Merge("hash_min", {{p, Grouper({2, 1}, 3)}}, 3)));
  p = Aggregate("hash_sum", s0);
  ExpectArrayEquals(A(arrow::int32(), "[0, 1, 0]"),
                    Arr(Merge("hash_sum", {{p, Grouper({2, 1}, 3)}}, 3)));
}

TEST(GroupByReductions, DropFlagAndIgnoredOptions) {
  auto m = M(arrow::int64(), "[1, 2, 4]", {0, -1, 0}, 2);  // group 1 is the null key's
  GroupByAggregateOptions keep;
  keep.dropna = false;
  ExpectArrayEquals(A(arrow::int64(), "[5, 0]"), OneSlice("hash_sum", {m}));
  ExpectArrayEquals(A(arrow::int64(), "[5, 2]"), OneSlice("hash_sum", {m}, keep));
  auto opts = std::make_shared<arrow::compute::CountOptions>(arrow::compute::CountOptions::ALL);
  ExpectArrayEquals(A(arrow::int64(), "[1, 2]"), OneSlice("hash_min", {m}, keep, opts));
}

TEST(GroupByReductions, CountModes) {
  using CO = arrow::compute::CountOptions;
  // Rows: 1 (g0), null (g0), 3 (g1), null (null key), 5 (null key).
  auto values = std::string("[1, null, 3, null, 5]");
  std::vector<int64_t> ids = {0, 0, 1, -1, -1};
  struct Case {
    std::shared_ptr<arrow::compute::FunctionOptions> options;
    bool dropna;
    std::string expected;  // groups 0, 1, null key
  };
  std::vector<Case> cases = {
      {nullptr, true, "[1, 1, 0]"},
      {nullptr, false, "[1, 1, 1]"},
      {std::make_shared<CO>(CO::ONLY_VALID), false, "[1, 1, 1]"},
      {std::make_shared<CO>(CO::ONLY_NULL), true, "[1, 0, 0]"},
      {std::make_shared<CO>(CO::ONLY_NULL), false, "[1, 0, 1]"},
      {std::make_shared<CO>(CO::ALL), true, "[2, 1, 0]"},
      {std::make_shared<CO>(CO::ALL), false, "[2, 1, 2]"},
      {nullptr, false, "[1, 1, 1]"},  // mode 7, set below
  };
  // A mode outside the enumeration (as it may arrive from a caller's bytes).
  auto seven = std::make_shared<CO>();
  const int raw = 7;
  std::memcpy(&seven->mode, &raw, sizeof(int));
  cases.back().options = seven;
  // Booleans are counted from their validity alone (their values are bits).
  const std::vector<std::pair<std::shared_ptr<arrow::DataType>, std::string>> inputs = {
      {arrow::int32(), values},
      {arrow::float64(), values},
      {arrow::boolean(), "[true, null, false, null, true]"}};
  for (const auto& [type, typed_values] : inputs) {
    for (const auto& c : cases) {
      SCOPED_TRACE(type->ToString() + (c.options ? " " + c.options->ToString() : " null") +
                   (c.dropna ? " dropna" : ""));
      GroupByAggregateOptions o;
      o.dropna = c.dropna;
      const int64_t groups = c.dropna ? 2 : 3;
      auto out = OneSlice("hash_count", {M(type, typed_values, ids, groups)}, o, c.options);
      ExpectArrayEquals(A(arrow::int64(), c.expected).get()->Slice(0, groups), out);
    }
  }
  // utf8: empty strings are valid values; chunks without nulls count nothing as null.
  auto only_null = std::make_shared<CO>(CO::ONLY_NULL);
  ExpectArrayEquals(A(arrow::int64(), "[2, 0]"),
                    OneSlice("hash_count", {M(arrow::utf8(), R"(["", null, "x"])", {0, 1, 0}, 2)}));
  ExpectArrayEquals(
      A(arrow::int64(), "[0, 0]"),
      OneSlice("hash_count", {M(arrow::utf8(), R"(["", "x"])", {0, 1}, 2)}, {}, only_null));
  // Partial counts merge by summing, through the int64 record.
  auto p0 = Aggregate("hash_count", {M(arrow::float32(), "[1, 2]", {0, 1}, 2)});
  auto p1 = Aggregate("hash_count", {M(arrow::float32(), "[1, 2, 3]", {0, 0, 0}, 1)});
  ExpectArrayEquals(A(arrow::int64(), "[4, 1]"),
                    Arr(Merge("hash_count", {{p0, Grouper({0, 1}, 2)}, {p1, Grouper({0}, 2)}}, 2)));
}

TEST(GroupByReductions, Strings) {
  const auto s = arrow::utf8();
  struct Case {
    std::string name, values;
    std::vector<int64_t> ids;
    int64_t groups;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"hash_min", R"(["b", "a", ""])", {0, 0, 0}, 1, R"([""])"},
      {"hash_max", R"(["ab", "a"])", {0, 0}, 1, R"(["ab"])"},
      {"hash_min", R"(["a", "B"])", {0, 0}, 1, R"(["B"])"},
      {"hash_max", R"(["a", "B"])", {0, 0}, 1, R"(["a"])"},
      {"hash_max", R"(["z", "é"])", {0, 0}, 1, R"(["é"])"},  // byte 0xC3 > 'z'
      {"hash_first", R"([null, "y", "x"])", {0, 0, 0}, 2, R"(["y", null])"},
      {"hash_last", R"(["y", "x", null])", {0, 0, 0}, 1, R"(["x"])"},
      {"hash_min", "[]", {}, 0, "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.values);
    ExpectArrayEquals(A(s, c.expected), OneSlice(c.name, {M(s, c.values, c.ids, c.groups)}));
  }
  // Zero bytes are compared over the full length.
  arrow::StringBuilder b;
  ASSERT_TRUE(b.Append(std::string("a\0b", 3)).ok());
  ASSERT_TRUE(b.Append(std::string("a\0a", 3)).ok());
  auto zeros = b.Finish().ValueOrDie();
  auto out = OneSlice("hash_min", {{zeros->data(), Grouper({0, 0}, 1)}});
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::static_pointer_cast<arrow::StringArray>(out)->GetView(0),
            std::string_view("a\0a", 3));

  // first/last across slices: (x, null | y) and a group only null in slice 0.
  auto s0 = std::vector<ArrayMapping>{M(s, R"(["x", null, null])", {0, 0, 1}, 2)};
  auto s1 = std::vector<ArrayMapping>{M(s, R"(["w", "y"])", {1, 0}, 2)};
  for (const auto& [name, expected] :
       std::vector<std::pair<std::string, std::string>>{{"hash_first", R"(["x", "w"])"},
                                                        {"hash_last", R"(["y", "w"])"},
                                                        {"hash_min", R"(["x", "w"])"},
                                                        {"hash_max", R"(["y", "w"])"}}) {
    auto merged = Merge(
        name,
        {{Aggregate(name, s0), Grouper({0, 1}, 2)}, {Aggregate(name, s1), Grouper({0, 1}, 2)}}, 2);
    ExpectArrayEquals(A(s, expected), Arr(merged));
  }
}

TEST(GroupByReductions, WrongValuesAreRefused) {
  // Booleans must be cast before they reach the int64 sum record.
  auto k = internal::FindGroupByKernel("hash_sum", arrow::boolean());
  ASSERT_NE(k, nullptr);
  auto r = k->aggregate({M(arrow::boolean(), "[true, false]", {0, 0}, 1)}, nullptr, {});
  EXPECT_TRUE(r.status().IsInvalid()) << r.status().ToString();
  // Fewer ids than rows.
  k = internal::FindGroupByKernel("hash_max", arrow::int32());
  r = k->aggregate({M(arrow::int32(), "[1, 2, 3]", {0, 0}, 1)}, nullptr, {});
  EXPECT_TRUE(r.status().IsInvalid()) << r.status().ToString();
  // Options of another class than CountOptions.
  k = internal::FindGroupByKernel("hash_count", arrow::int32());
  r = k->aggregate({M(arrow::int32(), "[1]", {0}, 1)},
                   std::make_shared<arrow::compute::VarianceOptions>(), {});
  EXPECT_TRUE(r.status().IsInvalid());
  EXPECT_EQ(r.status().message(), "FunctionOption is not CountOptions");
  // A negative group count, in a grouper or as the merge's count.
  for (const char* name : {"hash_sum", "hash_mean", "hash_list", "hash_variance"}) {
    SCOPED_TRACE(name);
    auto kernel = internal::FindGroupByKernel(name, arrow::float64());
    auto bad = M(arrow::float64(), "[1]", {0}, 1);
    bad.grouper.numGroups = -1;
    EXPECT_TRUE(kernel->aggregate({bad}, nullptr, {}).status().IsInvalid());
    auto state = Aggregate(name, {M(arrow::float64(), "[1]", {0}, 1)});
    EXPECT_TRUE(kernel->merge({{state, Grouper({0}, 1)}}, -1, {}).status().IsInvalid());
  }
  // An empty mapping list gives a state of zero groups.
  r = k->aggregate({}, nullptr, {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)->length, 0);
}

}  // namespace
}  // namespace zelk
