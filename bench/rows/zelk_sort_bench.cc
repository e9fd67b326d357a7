// Sort and split-by of the kernel library at pool sizes 1, 2, 4 and 8.
//
// Reads the table that bench/rows/zelk_sort_compare.py writes (Arrow IPC file),
// checks every result against Arrow's stable sort_indices of the same keys
// (and the split-by against the input rows), then prints the best of N timed
// runs after one untimed warm-up run:
//   best <case> <threads> <seconds> <minor-page-faults-of-the-best-run> cpu=<seconds>
// (CPU seconds of all threads during the best run: on a loaded machine the
// wall time of a pool of 8 exceeds cpu / 8 by the time the threads waited.)
// Buffers come from Arrow's default memory pool, as for a user.
//
//   zelk_sort_bench <file.arrow>
// Environment: ZELK_BENCH_REPEATS (3), ZELK_BENCH_THREADS ("1,2,4,8"),
// ZELK_BENCH_CASES (all; a comma-separated list such as "int64,string").
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/util/thread_pool.h>

#include "bench/kernel_bench.h"
#include "zelk/sort/sort.h"

namespace {

using arrow::compute::SortOrder;

using bench::BestOf;
using bench::Check;
using bench::Die;

std::shared_ptr<arrow::Array> ArrowPermutation(const zelk::ChunkedArrayList& keys,
                                               const std::vector<SortOrder>& orders) {
  std::vector<arrow::compute::SortKey> sk;
  arrow::FieldVector fields;
  for (size_t i = 0; i < keys.size(); ++i) {
    sk.emplace_back(arrow::FieldRef(static_cast<int>(i)), orders[i]);
    fields.push_back(arrow::field("k" + std::to_string(i), keys[i]->type()));
  }
  auto t = arrow::Table::Make(arrow::schema(fields), keys);
  return Check(arrow::compute::SortIndices(arrow::Datum(t), arrow::compute::SortOptions(sk)));
}

struct Case {
  std::string name;
  std::vector<std::string> keys;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: zelk_sort_bench <file.arrow>\n");
    return 2;
  }
  if (!arrow::compute::Initialize().ok()) return 1;
  const int repeats = bench::EnvInt("ZELK_BENCH_REPEATS", 3);
  const std::vector<int> threads = bench::EnvInts("ZELK_BENCH_THREADS", "1,2,4,8");
  auto table = bench::ReadTable(argv[1]);
  auto col = [&](const std::string& n) {
    auto c = table->GetColumnByName(n);
    if (!c) Die(arrow::Status::Invalid("no column ", n));
    return c;
  };
  std::printf("rows %lld, memory pool %s\n", static_cast<long long>(table->num_rows()),
              arrow::default_memory_pool()->backend_name().c_str());
  const std::vector<Case> cases = {
      {"int64", {"k_int"}},         {"float64", {"k_dbl"}},         {"string", {"k_str"}},
      {"int64x2", {"k2", "k_int"}}, {"float64x2", {"k2", "k_dbl"}}, {"stringx2", {"k2", "k_str"}},
  };
  const zelk::ChunkedArrayList payload = {col("v_int"), col("v_dbl")};
  const std::string only = std::getenv("ZELK_BENCH_CASES") ? std::getenv("ZELK_BENCH_CASES") : "";
  for (const auto& c : cases) {
    if (!only.empty() && ("," + only + ",").find("," + c.name + ",") == std::string::npos) continue;
    zelk::ChunkedArrayList keys;
    for (const auto& k : c.keys) keys.push_back(col(k));
    const std::vector<SortOrder> orders(keys.size(), SortOrder::Ascending);
    auto expected = ArrowPermutation(keys, orders);
    zelk::ChunkedArrayList values = {keys[0]};
    values.insert(values.end(), payload.begin(), payload.end());
    auto expected_table =
        Check(arrow::compute::Take(arrow::Datum(arrow::Table::Make(
                                       arrow::schema({arrow::field("a", values[0]->type()),
                                                      arrow::field("b", values[1]->type()),
                                                      arrow::field("c", values[2]->type())}),
                                       values)),
                                   expected))
            .table();
    for (int t : threads) {
      if (!arrow::SetCpuThreadPoolCapacity(t).ok()) return 1;
      // The permutation alone.
      auto perm = Check(zelk::internal::SortIndices(keys, orders, nullptr));
      if (!perm->Equals(*expected))
        Die(arrow::Status::Invalid(c.name, ": permutation differs from Arrow's"));
      auto ti = BestOf(repeats, [&] { Check(zelk::internal::SortIndices(keys, orders, nullptr)); });
      std::printf("best sort_indices/%s %d %.6f %ld cpu=%.3f\n", c.name.c_str(), t, ti.seconds,
                  ti.faults, ti.cpu);
      // The key and two payload columns reordered.
      auto sorted = Check(zelk::SortColumns(values, keys, orders, nullptr));
      for (size_t i = 0; i < sorted.size(); ++i) {
        if (!sorted[i]->Equals(*expected_table->column(static_cast<int>(i)))) {
          Die(arrow::Status::Invalid(c.name, ": sorted column ", i, " differs from Arrow's"));
        }
      }
      auto tc = BestOf(repeats, [&] { Check(zelk::SortColumns(values, keys, orders, nullptr)); });
      std::printf("best sort_columns/%s %d %.6f %ld cpu=%.3f\n", c.name.c_str(), t, tc.seconds,
                  tc.faults, tc.cpu);
      std::fflush(stdout);
    }
  }
  // Split-by of three fixed-width columns into 8 partitions at every pool size,
  // against one plain copy of the same bytes.
  {
    const zelk::ChunkedArrayList arrays = {col("k_int"), col("v_int"), col("v_dbl")};
    int64_t bytes = 0;
    for (const auto& a : arrays) bytes += a->length() * 8;
    std::vector<uint8_t> src(bytes, 1), dst(bytes);
    auto tm = BestOf(repeats, [&] { std::memcpy(dst.data(), src.data(), bytes); });
    std::printf("best memcpy %d %.6f %ld bytes=%lld\n", 1, tm.seconds, tm.faults,
                static_cast<long long>(bytes));
    for (int t : threads) {
      if (!arrow::SetCpuThreadPoolCapacity(t).ok()) return 1;
      auto r = Check(zelk::SplitBy({0}, arrays, 8, nullptr, nullptr, nullptr));
      int64_t rows = 0;
      for (const auto& p : r.second) rows += p[0]->length();
      if (rows != arrays[0]->length()) Die(arrow::Status::Invalid("split-by lost rows"));
      auto ts =
          BestOf(repeats, [&] { Check(zelk::SplitBy({0}, arrays, 8, nullptr, nullptr, nullptr)); });
      std::printf("best split_by %d %.6f %ld bytes=%lld\n", t, ts.seconds, ts.faults,
                  static_cast<long long>(bytes));
      std::fflush(stdout);
    }
  }
  return 0;
}
