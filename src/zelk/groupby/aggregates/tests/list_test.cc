// The list state, its merge, and the list, median and distinct-count
// finalizers.
#include <algorithm>
#include <limits>
#include <random>

#include <arrow/compute/api.h>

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
using gbtest::PoolSize;
using internal::ArrayMapping;
using internal::TargetGrouper;

std::vector<int32_t> Offsets(const std::shared_ptr<arrow::ArrayData>& state) {
  const int32_t* o = state->GetValues<int32_t>(1);
  return std::vector<int32_t>(o, o + state->length + 1);
}

std::shared_ptr<arrow::Array> ListOf(const std::string& json) {
  return Arr(Data(arrow::list(arrow::int32()), json));
}

TEST(GroupByListState, Layout) {
  GroupByAggregateOptions o;  // dropna
  // Rows 1 (g1), null (g1), 3 (g1), 4 (null key), 5 (g0); group 2 gets nothing.
  auto m = ArrayMapping{Data(arrow::int32(), "[1, null, 3, 4, 5]"), Grouper({1, 1, 1, -1, 0}, 3)};
  auto state = Aggregate("hash_list", {m}, o);
  EXPECT_TRUE(state->type->Equals(arrow::int32()));
  EXPECT_EQ(state->buffers[0], nullptr);
  EXPECT_EQ(Offsets(state), (std::vector<int32_t>{0, 1, 4, 4}));
  const auto& child = state->child_data.at(0);
  EXPECT_EQ(child->length, 5);  // one unused slot: the null key's row
  ASSERT_NE(child->buffers[0], nullptr);
  EXPECT_FALSE(arrow::bit_util::GetBit(child->buffers[0]->data(), 2));
  EXPECT_FALSE(arrow::bit_util::GetBit(child->buffers[0]->data(), 4));
  ExpectArrayEquals(ListOf("[[5], [1, null, 3], []]"), Arr(Finalize("hash_list", state)));

  // No nulls in any chunk: no bitmap; two chunks keep chunk then row order.
  std::vector<ArrayMapping> two = {{Data(arrow::int32(), "[1, 2]"), Grouper({0, 1}, 2)},
                                   {Data(arrow::int32(), "[3, 4]"), Grouper({1, 0}, 2)}};
  state = Aggregate("hash_list", two);
  EXPECT_EQ(state->child_data[0]->buffers[0], nullptr);
  ExpectArrayEquals(ListOf("[[1, 4], [2, 3]]"), Arr(Finalize("hash_list", state)));

  // A chunk whose null count is unknown but has no nulls still gets a bitmap.
  auto unknown = Data(arrow::int32(), "[7, 8]");
  std::shared_ptr<arrow::Buffer> bits = *arrow::AllocateBitmap(2);
  arrow::bit_util::SetBitsTo(bits->mutable_data(), 0, 2, true);
  auto with_bitmap = arrow::ArrayData::Make(arrow::int32(), 2, {bits, unknown->buffers[1]},
                                            arrow::kUnknownNullCount);
  state = Aggregate("hash_list", {{with_bitmap, Grouper({0, 0}, 1)}});
  ASSERT_NE(state->child_data[0]->buffers[0], nullptr);
  ExpectArrayEquals(ListOf("[[7, 8]]"), Arr(Finalize("hash_list", state)));

  // Zero groups.
  state = Aggregate("hash_list", {{Data(arrow::int32(), "[]"), Grouper({}, 0)}});
  EXPECT_EQ(Offsets(state), (std::vector<int32_t>{0}));
  EXPECT_EQ(Finalize("hash_list", state)->length, 0);
}

TEST(GroupByListMerge, SliceOrderAtEveryPoolSize) {
  // Slice 0 (with a null), slice 1 (no nulls, one row dropped for its null key).
  auto s0 = Aggregate("hash_list", {{Data(arrow::int32(), "[1, null, 2]"), Grouper({0, 1, 0}, 2)}});
  auto s1 =
      Aggregate("hash_list", {{Data(arrow::int32(), "[3, 4, 5, 6]"), Grouper({0, -1, 1, 2}, 3)}});
  const std::vector<ArrayMapping> partials = {{s0, Grouper({4, 0}, 5)},
                                              {s1, Grouper({0, 2, 4}, 5)}};
  for (int pool : {1, 3, 4, 8}) {
    for (bool threads : {false, true}) {
      SCOPED_TRACE(std::to_string(pool) + (threads ? " threads" : ""));
      PoolSize p(pool);
      GroupByAggregateOptions o;
      o.use_threads = threads;
      auto merged = Merge("hash_list", partials, 5, o);
      EXPECT_EQ(merged->child_data[0]->length, 7);  // slots of both slices, one unused
      ExpectArrayEquals(ListOf("[[null, 3], [], [5], [], [1, 2, 6]]"),
                        Arr(Finalize("hash_list", merged, o)));
    }
  }
  // No slice with nulls: no bitmap; zero global groups: an empty state that
  // keeps the slots as unused.
  auto a = Aggregate("hash_list", {{Data(arrow::int32(), "[1, 2]"), Grouper({0, 0}, 1)}});
  auto merged = Merge("hash_list", {{a, Grouper({0}, 1)}, {a, Grouper({0}, 1)}}, 1);
  EXPECT_EQ(merged->child_data[0]->buffers[0], nullptr);
  ExpectArrayEquals(ListOf("[[1, 2, 1, 2]]"), Arr(Finalize("hash_list", merged)));
  auto none = Aggregate("hash_list", {{Data(arrow::int32(), "[1, 2]"), Grouper({-1, -1}, 0)}});
  merged = Merge("hash_list", {{none, Grouper({}, 0)}}, 0);
  EXPECT_EQ(Offsets(merged), (std::vector<int32_t>{0}));
  EXPECT_EQ(merged->child_data[0]->length, 2);
}

TEST(GroupByListMerge, FiveGroupsOverFourParts) {
  PoolSize p(4);
  // Every global group receives one list per slice; parts cover 0-1, 2-3, 4.
  std::vector<ArrayMapping> partials;
  for (int s = 0; s < 3; ++s) {
    std::string json = "[";
    for (int g = 0; g < 5; ++g) json += (g ? ", " : "") + std::to_string(10 * s + g);
    json += "]";
    auto st = Aggregate("hash_list", {{Data(arrow::int64(), json), Grouper({0, 1, 2, 3, 4}, 5)}});
    partials.push_back({st, Grouper({4, 3, 2, 1, 0}, 5, true)});
  }
  auto merged = Merge("hash_list", partials, 5);
  ExpectArrayEquals(Arr(Data(arrow::list(arrow::int64()),
                             "[[4, 14, 24], [3, 13, 23], [2, 12, 22], [1, 11, 21], [0, 10, 20]]")),
                    Arr(Finalize("hash_list", merged)));
}

struct FinalizerCase {
  std::shared_ptr<arrow::DataType> type;
  std::string values;
  std::vector<int64_t> ids;
  int64_t groups;
  std::string median;   // float64
  std::string nunique;  // int64
};

TEST(GroupByListFinalizers, MedianAndNunique) {
  const auto i32 = arrow::int32(), i64 = arrow::int64(), f32 = arrow::float32(),
             f64 = arrow::float64();
  const std::vector<FinalizerCase> cases = {
      {i32, "[3, 1, 2]", {0, 0, 0}, 1, "[2]", "[3]"},
      {i64, "[4, 1, 3, 2]", {0, 0, 0, 0}, 1, "[2.5]", "[4]"},
      {f64, "[5, 7]", {0, 0}, 1, "[6]", "[2]"},
      {i32, "[2147483647, 2147483647]", {0, 0}, 1, "[2147483647]", "[1]"},
      {i64, "[9007199254740993]", {0}, 1, "[9007199254740992]", "[1]"},
      // A group without values, one with only nulls, a single null, a single value.
      {i32, "[null, null, 8]", {1, 1, 3}, 4, "[null, null, null, 8]", "[0, 0, 0, 1]"},
      {i32, "[null]", {0}, 1, "[null]", "[0]"},
      {f32, "[1, 1, 2, null]", {0, 0, 0, 0}, 1, "[1]", "[2]"},
      // NaN counts as a missing value; -0.0 and 0.0 are one value.
      {f64, "[NaN, 1, 3, NaN]", {0, 0, 0, 0}, 1, "[2]", "[2]"},
      {f64, "[NaN]", {0}, 1, "[null]", "[0]"},
      {f32, "[-0.0, 0.0, 1]", {0, 0, 0}, 1, "[0]", "[2]"},
      {f64, "[]", {}, 0, "[]", "[]"},
  };
  for (int pool : {1, 3, 8}) {
    PoolSize p(pool);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.type->ToString() + " " + c.values + " pool " + std::to_string(pool));
      auto m = ArrayMapping{Data(c.type, c.values), Grouper(c.ids, c.groups)};
      ExpectArrayEquals(Arr(Data(arrow::float64(), c.median)),
                        OneSlice("hash_approximate_median", {m}));
      ExpectArrayEquals(Arr(Data(arrow::int64(), c.nunique)), OneSlice("hash_count_distinct", {m}));
    }
  }
}

TEST(GroupByListFinalizers, ManyGroupsAcrossParts) {
  // 1000 groups over 8 parts; group g holds g, g + 1, ..., 2g (g + 1 values).
  std::vector<int64_t> ids;
  std::string json = "[";
  for (int g = 0; g < 1000; ++g) {
    for (int k = 0; k <= g; ++k) {
      json += (ids.empty() ? "" : ", ") + std::to_string(2 * g - k);
      ids.push_back(g);
    }
  }
  json += "]";
  for (int pool : {1, 8}) {
    PoolSize p(pool);
    auto m = ArrayMapping{Data(arrow::int32(), json), Grouper(ids, 1000)};
    auto median =
        std::static_pointer_cast<arrow::DoubleArray>(OneSlice("hash_approximate_median", {m}));
    auto distinct =
        std::static_pointer_cast<arrow::Int64Array>(OneSlice("hash_count_distinct", {m}));
    ASSERT_NE(median, nullptr);
    for (int g = 0; g < 1000; ++g) {
      ASSERT_EQ(median->Value(g), 1.5 * g) << g;
      ASSERT_EQ(distinct->Value(g), g + 1) << g;
    }
    EXPECT_EQ(median->null_count(), 0);
  }
}

TEST(GroupByListFinalizers, MedianOfLargeGroupsEqualsSortedMiddle) {
  // Groups past the insertion-sort size: random values with many duplicates,
  // one value repeated, ascending and descending runs, NaN and nulls mixed
  // in, odd and even counts; the median is the middle of the sorted values.
  std::mt19937_64 rng(4507);
  arrow::DoubleBuilder b;
  std::vector<int64_t> ids;
  std::vector<std::vector<double>> kept;
  const std::vector<int64_t> sizes = {25, 26, 24, 100, 1001, 5000, 4096, 777};
  for (size_t kind = 0; kind < 5; ++kind) {
    for (int64_t size : sizes) {
      const int64_t g = static_cast<int64_t>(kept.size());
      kept.emplace_back();
      for (int64_t i = 0; i < size; ++i) {
        double v;
        switch (kind) {
          case 0:
            v = static_cast<double>(rng() % 7);
            break;  // duplicates
          case 1:
            v = 2.5;
            break;  // one value
          case 2:
            v = static_cast<double>(i);
            break;  // ascending
          case 3:
            v = static_cast<double>(size - i);
            break;  // descending
          default:
            v = static_cast<double>(rng() % 100000) / 7.0;
            break;
        }
        const uint64_t r = rng() % 20;
        if (r == 0) {
          ASSERT_TRUE(b.AppendNull().ok());
        } else if (r == 1) {
          ASSERT_TRUE(b.Append(std::nan("")).ok());
        } else {
          ASSERT_TRUE(b.Append(v).ok());
          kept[g].push_back(v);
        }
        ids.push_back(g);
      }
    }
  }
  // Rows of all groups interleaved, as rows of a table would be.
  std::vector<size_t> order(ids.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  auto values = b.Finish().ValueOrDie();
  arrow::Int64Builder ib;
  std::vector<int64_t> shuffledIds;
  for (size_t i : order) {
    ASSERT_TRUE(ib.Append(static_cast<int64_t>(i)).ok());
    shuffledIds.push_back(ids[i]);
  }
  auto indices = ib.Finish().ValueOrDie();
  auto taken = arrow::compute::Take(*values, *indices).ValueOrDie();
  for (int pool : {1, 8}) {
    PoolSize p(pool);
    auto m = ArrayMapping{taken->data(), Grouper(shuffledIds, static_cast<int64_t>(kept.size()))};
    auto median =
        std::static_pointer_cast<arrow::DoubleArray>(OneSlice("hash_approximate_median", {m}));
    ASSERT_NE(median, nullptr);
    for (size_t g = 0; g < kept.size(); ++g) {
      auto v = kept[g];
      std::sort(v.begin(), v.end());
      const size_t h = v.size() / 2;
      const double want = v.size() % 2 ? v[h] : (v[h - 1] + v[h]) * 0.5;
      ASSERT_EQ(median->Value(static_cast<int64_t>(g)), want) << "group " << g;
    }
  }
}

TEST(GroupByListState, RefusesMoreThanInt32Slots) {
  // Array objects that claim more rows than 32-bit offsets can address; the
  // refusal comes before any buffer is read.
  const int64_t rows = static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1;
  auto small = Data(arrow::int32(), "[0]");
  auto values = arrow::ArrayData::Make(arrow::int32(), rows, {nullptr, small->buffers[1]}, 0);
  TargetGrouper g;
  g.groupIds = arrow::ArrayData::Make(arrow::int32(), rows, {nullptr, small->buffers[1]}, 0);
  g.numGroups = 1;
  auto k = internal::FindGroupByKernel("hash_list", arrow::int32());
  auto r = k->aggregate({{values, g}}, nullptr, {});
  EXPECT_TRUE(r.status().IsNotImplemented()) << r.status().ToString();

  // Two slice states whose slots together exceed the limit.
  auto state = Aggregate("hash_list", {{Data(arrow::int32(), "[1]"), Grouper({0}, 1)}});
  auto huge = state->Copy();
  huge->child_data[0] = state->child_data[0]->Copy();
  huge->child_data[0]->length = rows - 1;
  auto m = k->merge({{huge, Grouper({0}, 1)}, {state, Grouper({0}, 1)}}, 1, {});
  EXPECT_TRUE(m.status().IsNotImplemented()) << m.status().ToString();
}

}  // namespace
}  // namespace zelk
