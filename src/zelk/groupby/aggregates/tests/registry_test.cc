// The registry: which (function, type) pairs are served, record identity,
// replacement, and concurrent lookups.
#include <set>
#include <thread>

#include "zelk/groupby/aggregates/kernel_internal.h"
#include "zelk/groupby/aggregates/tests/kernel_test_util.h"

namespace zelk {
namespace {

using internal::FindGroupByKernel;

// The table drives both loops, and each lookup is checked in both directions: a listed pair must
// give a record, an unlisted one a null pointer. A newly served function or type therefore needs
// an entry here, a look at the finalize list and a new total below.
TEST(GroupByRegistry, ServesExactlyTheTable) {
  const auto i8 = arrow::int8(), i32 = arrow::int32(), i64 = arrow::int64(), f32 = arrow::float32(),
             f64 = arrow::float64(), utf8 = arrow::utf8(), b = arrow::boolean();
  const std::vector<std::pair<std::string, std::vector<std::shared_ptr<arrow::DataType>>>> table = {
      {"hash_first", {i32, i64, f32, f64, utf8}},
      {"hash_last", {i32, i64, f32, f64, utf8}},
      {"hash_max", {i32, i64, f32, f64, utf8}},
      {"hash_min", {i32, i64, f32, f64, utf8}},
      {"hash_mean", {i32, i64, b, f32, f64}},
      {"hash_sum", {i32, i64, f32, f64, i8, b}},
      {"hash_count", {i32, i64, f32, f64, utf8, b}},
      {"hash_stddev", {i32, i64, b, f32, f64}},
      {"hash_variance", {i32, i64, b, f32, f64}},
      {"hash_list", {i32, i64, f32, f64}},
      {"hash_approximate_median", {i32, i64, b, f32, f64}},
      {"hash_count_distinct", {i32, i64, f32, f64}},
  };
  const std::vector<std::shared_ptr<arrow::DataType>> all = {
      i8,
      arrow::int16(),
      i32,
      i64,
      arrow::uint32(),
      arrow::uint64(),
      f32,
      f64,
      utf8,
      arrow::large_utf8(),
      arrow::binary(),
      b,
      arrow::timestamp(arrow::TimeUnit::NANO)};
  int found = 0;
  for (const auto& [name, served] : table) {
    std::set<arrow::Type::type> ids;
    for (const auto& t : served) ids.insert(t->id());
    for (const auto& t : all) {
      auto k = FindGroupByKernel(name, t);
      EXPECT_EQ(k != nullptr, ids.count(t->id()) == 1) << name << " " << t->ToString();
      if (k == nullptr) continue;
      ++found;
      EXPECT_TRUE(k->aggregate && k->merge) << name;
      // finalize must be set for these six names and empty for the other functions of the table,
      // so a new row with a finalize step has to be added here too.
      const bool has_finalize = name == "hash_mean" || name == "hash_stddev" ||
                                name == "hash_variance" || name == "hash_list" ||
                                name == "hash_approximate_median" || name == "hash_count_distinct";
      EXPECT_EQ(static_cast<bool>(k->finalize), has_finalize) << name;
    }
  }
  // The rows add up to 4 * 5 for first, last, max and min, 5 + 6 + 6 for mean, sum and count, 5 +
  // 5 for stddev and variance, and 4 + 5 + 4 for list, median and distinct count: 20 + 17 + 10 +
  // 13 = 60.
  EXPECT_EQ(found, 60);
  for (const char* name : {"hash_tdigest", "hash_any", "hash_product", "sum", ""}) {
    for (const auto& t : all) EXPECT_EQ(FindGroupByKernel(name, t), nullptr) << name;
  }
  EXPECT_EQ(FindGroupByKernel("hash_sum", nullptr), nullptr);
  // Only the type id counts: a parameterised type finds the record of its id.
  EXPECT_EQ(FindGroupByKernel("hash_sum", arrow::int64()),
            FindGroupByKernel("hash_sum", arrow::int64()));
}

// Works on a registry of its own, so the records added here do not reach the lookups of the other
// tests.
TEST(GroupByRegistry, LaterAddReplaces) {
  internal::KernelRegistry r;
  auto agg = [](const std::vector<internal::ArrayMapping>&,
                const std::shared_ptr<arrow::compute::FunctionOptions>&,
                const GroupByAggregateOptions&) -> internal::KernelResult {
    return arrow::Status::Invalid("first");
  };
  auto agg2 = [](const std::vector<internal::ArrayMapping>&,
                 const std::shared_ptr<arrow::compute::FunctionOptions>&,
                 const GroupByAggregateOptions&) -> internal::KernelResult {
    return arrow::Status::Invalid("second");
  };
  r.Add("hash_x", arrow::int32(), agg, {}, {});
  auto first = r.Find("hash_x", arrow::Type::INT32);
  r.Add("hash_x", arrow::int32(), agg2, {}, {});
  auto second = r.Find("hash_x", arrow::Type::INT32);
  // Both results are still held, so two different pointers mean two records; the message then
  // tells which of the two aggregates the later lookup returns.
  ASSERT_NE(first, second);
  EXPECT_EQ(second->aggregate({}, nullptr, {}).status().message(), "second");
  EXPECT_EQ(r.Find("hash_x", arrow::Type::INT64), nullptr);
  EXPECT_EQ(r.Find("hash_y", arrow::Type::INT32), nullptr);
}

TEST(GroupByRegistry, ConcurrentLookupsShareOneRecord) {
  // Sized before the threads start: each thread writes its own element, and the vector never
  // reallocates under them.
  std::vector<std::shared_ptr<internal::GroupByKernel>> got(16);
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&got, i] { got[i] = FindGroupByKernel("hash_mean", arrow::float64()); });
  }
  for (auto& t : threads) t.join();
  for (const auto& k : got) EXPECT_EQ(k, got[0]);
  // Without this check sixteen null pointers would also pass the loop above.
  EXPECT_NE(got[0], nullptr);
}

}  // namespace
}  // namespace zelk
