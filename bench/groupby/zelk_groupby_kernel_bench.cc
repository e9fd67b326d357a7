// Throughput of the native group-by's aggregate kernels, per kernel and key
// cardinality (10^2, 10^5, 10^7 groups by default), for both phases:
//   update: one slice of all rows aggregated into per-group states (one
//           thread, as the engine runs one slice per task);
//   merge:  the states of 8 row slices merged into the global groups (plus
//           the finalize where the kernel has one).
// The baseline is a plain scatter-add over the same ids (out[id[i]] += v[i]);
// every kernel is reported as rows/s and as a fraction of the baseline's rows/s.
// Before timing, each kernel's result is checked against a simple reference
// loop (the plain sum against the scatter-add itself) and every side runs once
// as warm-up. Memory comes from Arrow's default pool.
//
// Environment: ZELK_BENCH_ROWS (default 10,000,000), ZELK_BENCH_THREADS (8),
// ZELK_BENCH_GROUPS (comma-separated cardinalities, default 100,100000,10000000),
// ZELK_BENCH_ONLY (run only the kernels whose label contains this text).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include <arrow/api.h>
#include <arrow/compute/initialize.h>
#include <arrow/util/thread_pool.h>
#include <benchmark/benchmark.h>

#include "zelk/groupby/aggregates/kernel.h"
#include "zelk/hash_mix.h"

namespace {

using zelk::GroupByAggregateOptions;
using zelk::internal::ArrayMapping;
using zelk::internal::MixHash;
using zelk::internal::TargetGrouper;

int64_t EnvInt(const char* name, int64_t fallback) {
  const char* v = std::getenv(name);
  return v ? std::atoll(v) : fallback;
}

void Die(const std::string& what) {
  std::fprintf(stderr, "benchmark setup failed: %s\n", what.c_str());
  std::exit(1);
}

template <typename T>
T Check(arrow::Result<T> r) {
  if (!r.ok()) Die(r.status().ToString());
  return std::move(r).ValueUnsafe();
}

// ---------------------------------------------------------------------------
// Data: one table per cardinality
// ---------------------------------------------------------------------------
struct Data {
  int64_t rows = 0, groups = 0;
  std::shared_ptr<arrow::ArrayData> ids;                            // int32, uniform in [0, groups)
  std::map<std::string, std::shared_ptr<arrow::ArrayData>> values;  // "double", "int64", "utf8"
  // Merge inputs: 8 slices, each grouped by first appearance.
  std::vector<TargetGrouper> slice_groupers;  // per slice, ids per row
  std::vector<TargetGrouper> remaps;          // per slice, local -> global
  std::vector<int64_t> slice_begin;
};

std::shared_ptr<arrow::ArrayData> Int32Data(const std::vector<int32_t>& v) {
  arrow::Int32Builder b;
  if (!b.AppendValues(v).ok()) Die("ids");
  return Check(b.Finish())->data();
}

Data MakeData(int64_t rows, int64_t groups, int slices) {
  Data d;
  d.rows = rows;
  d.groups = groups;
  std::vector<int32_t> ids(rows);
  for (int64_t i = 0; i < rows; ++i) ids[i] = static_cast<int32_t>(MixHash(i) % groups);
  d.ids = Int32Data(ids);
  arrow::DoubleBuilder db;
  arrow::Int64Builder ib;
  arrow::StringBuilder sb;
  if (!db.Reserve(rows).ok() || !ib.Reserve(rows).ok() || !sb.Reserve(rows).ok()) Die("reserve");
  for (int64_t i = 0; i < rows; ++i) {
    const uint64_t h = MixHash(i + 0x9e3779b97f4a7c15ULL);
    db.UnsafeAppend(static_cast<double>(h % 2000001) / 1000.0 - 1000.0);
    ib.UnsafeAppend(static_cast<int64_t>(h % 1000003));
    char buf[16];
    const int len = std::snprintf(buf, sizeof(buf), "k%05u", static_cast<unsigned>(h % 50000));
    if (!sb.Append(buf, len).ok()) Die("strings");
  }
  d.values["double"] = Check(db.Finish())->data();
  d.values["int64"] = Check(ib.Finish())->data();
  d.values["utf8"] = Check(sb.Finish())->data();

  const int64_t per = (rows + slices - 1) / slices;
  std::vector<int32_t> local_of(groups, -1);
  for (int s = 0; s < slices; ++s) {
    const int64_t b = std::min(rows, s * per), e = std::min(rows, b + per);
    std::vector<int32_t> local(e - b), remap;
    for (int64_t i = b; i < e; ++i) {
      int32_t& l = local_of[ids[i]];
      if (l < 0) {
        l = static_cast<int32_t>(remap.size());
        remap.push_back(ids[i]);
      }
      local[i - b] = l;
    }
    for (int32_t g : remap) local_of[g] = -1;
    TargetGrouper sg;
    sg.groupIds = Int32Data(local);
    sg.numGroups = static_cast<int64_t>(remap.size());
    TargetGrouper rg;
    rg.groupIds = Int32Data(remap);
    rg.numGroups = groups;
    d.slice_groupers.push_back(sg);
    d.remaps.push_back(rg);
    d.slice_begin.push_back(b);
  }
  return d;
}

// ---------------------------------------------------------------------------
// Kernels under test
// ---------------------------------------------------------------------------
struct KernelCase {
  std::string label;     // printed name
  std::string function;  // hash aggregate name
  std::string column;    // "double", "int64", "utf8"
  int32_t sum_mode = GroupByAggregateOptions::LongDouble;
};

const std::vector<KernelCase> kCases = {
    {"sum f64 plain", "hash_sum", "double", 0},
    {"sum f64 kahan", "hash_sum", "double", GroupByAggregateOptions::Kahan},
    {"sum f64 ldouble", "hash_sum", "double", GroupByAggregateOptions::LongDouble},
    {"sum i64", "hash_sum", "int64"},
    {"min f64", "hash_min", "double"},
    {"max f64", "hash_max", "double"},
    {"first f64", "hash_first", "double"},
    {"last f64", "hash_last", "double"},
    {"count f64", "hash_count", "double"},
    {"mean f64", "hash_mean", "double"},
    {"mean f64 plain", "hash_mean", "double", 0},
    {"var f64", "hash_variance", "double"},
    {"min utf8", "hash_min", "utf8"},
    {"list f64", "hash_list", "double"},
    {"median f64", "hash_approximate_median", "double"},
    {"nunique i64", "hash_count_distinct", "int64"},
};

GroupByAggregateOptions OptionsOf(const KernelCase& k) {
  GroupByAggregateOptions o;
  o.sum_mode = k.sum_mode;
  return o;
}

std::shared_ptr<arrow::ArrayData> Update(const Data& d, const KernelCase& k) {
  TargetGrouper g;
  g.groupIds = d.ids;
  g.numGroups = d.groups;
  auto kernel = zelk::internal::FindGroupByKernel(k.function, d.values.at(k.column)->type);
  auto state = Check(kernel->aggregate({{d.values.at(k.column), g}}, nullptr, OptionsOf(k)));
  if (kernel->finalize) state = Check(kernel->finalize(state, OptionsOf(k)));
  return state;
}

std::vector<ArrayMapping> SlicePartials(const Data& d, const KernelCase& k) {
  auto kernel = zelk::internal::FindGroupByKernel(k.function, d.values.at(k.column)->type);
  std::vector<ArrayMapping> partials;
  for (size_t s = 0; s < d.slice_groupers.size(); ++s) {
    const int64_t len = d.slice_groupers[s].groupIds->length;
    auto values = d.values.at(k.column)->Slice(d.slice_begin[s], len);
    auto state = Check(kernel->aggregate({{values, d.slice_groupers[s]}}, nullptr, OptionsOf(k)));
    partials.push_back({state, d.remaps[s]});
  }
  return partials;
}

std::shared_ptr<arrow::ArrayData> MergeAndFinalize(const Data& d, const KernelCase& k,
                                                   const std::vector<ArrayMapping>& partials) {
  auto kernel = zelk::internal::FindGroupByKernel(k.function, partials.front().values->type);
  auto merged = Check(kernel->merge(partials, d.groups, OptionsOf(k)));
  if (kernel->finalize) merged = Check(kernel->finalize(merged, OptionsOf(k)));
  return merged;
}

// ---------------------------------------------------------------------------
// Baseline and reference checks
// ---------------------------------------------------------------------------
// The output of a baseline comes from the same pool as the kernels' and is
// zeroed the same way.
std::shared_ptr<arrow::Buffer> ZeroedDoubles(int64_t groups) {
  auto out = Check(arrow::AllocateBuffer(groups * static_cast<int64_t>(sizeof(double))));
  std::memset(out->mutable_data(), 0, static_cast<size_t>(out->size()));
  return std::shared_ptr<arrow::Buffer>(std::move(out));
}

std::shared_ptr<arrow::Buffer> ScatterAdd(const int32_t* ids, const double* v, int64_t n,
                                          int64_t groups) {
  auto buffer = ZeroedDoubles(groups);
  double* out = buffer->mutable_data_as<double>();
  for (int64_t i = 0; i < n; ++i) out[ids[i]] += v[i];
  return buffer;
}

// The merge baseline: every slice state's group entry added into its global group.
std::shared_ptr<arrow::Buffer> ScatterAddRemapped(const Data& d,
                                                  const std::vector<std::vector<double>>& parts) {
  auto buffer = ZeroedDoubles(d.groups);
  double* out = buffer->mutable_data_as<double>();
  for (size_t s = 0; s < parts.size(); ++s) {
    const int32_t* remap = d.remaps[s].groupIds->GetValues<int32_t>(1);
    for (size_t i = 0; i < parts[s].size(); ++i) out[remap[i]] += parts[s][i];
  }
  return buffer;
}

// Per-group reference of a kernel over all rows (row order).
void Verify(const Data& d, const KernelCase& k, const std::shared_ptr<arrow::ArrayData>& out,
            const char* phase) {
  const int32_t* ids = d.ids->GetValues<int32_t>(1);
  const int64_t G = d.groups, n = d.rows;
  auto arr = arrow::MakeArray(out);
  auto fail = [&](int64_t g, const std::string& why) {
    std::fprintf(stderr, "%s %s, %lld groups: group %lld differs from the reference (%s)\n",
                 k.label.c_str(), phase, static_cast<long long>(G), static_cast<long long>(g),
                 why.c_str());
    std::exit(2);
  };
  if (arr->length() != G) fail(-1, "length");
  const bool lists = k.function == "hash_list" || k.function == "hash_approximate_median" ||
                     k.function == "hash_count_distinct";
  std::vector<std::pair<int32_t, double>> pairs;  // (group, value), sorted for the lists
  std::vector<int64_t> group_start;
  std::vector<double> a(G, 0.0), b(G, 0.0);
  std::vector<int64_t> cnt(G, 0);
  std::vector<std::string> s(G);
  auto strings =
      std::static_pointer_cast<arrow::StringArray>(arrow::MakeArray(d.values.at("utf8")));
  for (int64_t i = 0; i < n; ++i) {
    const int32_t g = ids[i];
    double x = 0;
    if (k.column == "double") x = d.values.at("double")->GetValues<double>(1)[i];
    if (k.column == "int64")
      x = static_cast<double>(d.values.at("int64")->GetValues<int64_t>(1)[i]);
    if (lists) pairs.emplace_back(g, x);
    if (k.column == "utf8") {
      std::string v(strings->GetView(i));
      if (cnt[g] == 0 || v < s[g]) s[g] = v;
    } else if (k.function == "hash_min") {
      if (cnt[g] == 0 || x < a[g]) a[g] = x;
    } else if (k.function == "hash_max") {
      if (cnt[g] == 0 || x > a[g]) a[g] = x;
    } else if (k.function == "hash_first") {
      if (cnt[g] == 0) a[g] = x;
    } else if (k.function == "hash_last") {
      a[g] = x;
    } else {
      a[g] += x;
      b[g] += x * x;
    }
    ++cnt[g];
  }
  if (lists) {
    std::sort(pairs.begin(), pairs.end());
    group_start.assign(G + 1, 0);
    for (const auto& p : pairs) ++group_start[p.first + 1];
    for (int64_t g = 0; g < G; ++g) group_start[g + 1] += group_start[g];
  }
  auto group_values = [&](int64_t g) {
    std::vector<double> v;
    for (int64_t j = group_start[g]; j < group_start[g + 1]; ++j) v.push_back(pairs[j].second);
    return v;  // ascending
  };
  for (int64_t g = 0; g < G; ++g) {
    const bool valid = arr->IsValid(g);
    if (k.function == "hash_count" || k.function == "hash_count_distinct") {
      int64_t expect = cnt[g];
      if (k.function == "hash_count_distinct") {
        auto v = group_values(g);
        expect = std::unique(v.begin(), v.end()) - v.begin();
      }
      if (std::static_pointer_cast<arrow::Int64Array>(arr)->Value(g) != expect) fail(g, "count");
      continue;
    }
    if (k.function == "hash_list") {
      auto l = std::static_pointer_cast<arrow::ListArray>(arr);
      if (l->value_length(g) != cnt[g]) fail(g, "list length");
      continue;
    }
    if (k.function == "hash_sum") {
      const double got =
          k.column == "int64"
              ? static_cast<double>(std::static_pointer_cast<arrow::Int64Array>(arr)->Value(g))
              : std::static_pointer_cast<arrow::DoubleArray>(arr)->Value(g);
      if (std::fabs(got - a[g]) > 1e-9 * std::max(1.0, std::fabs(a[g]))) fail(g, "sum");
      continue;
    }
    const bool expect_valid = k.function == "hash_variance" ? cnt[g] > 1 : cnt[g] > 0;
    if (valid != expect_valid) fail(g, "validity");
    if (!valid) continue;
    if (k.column == "utf8") {
      if (std::static_pointer_cast<arrow::StringArray>(arr)->GetView(g) != s[g]) fail(g, "string");
      continue;
    }
    const double got = std::static_pointer_cast<arrow::DoubleArray>(arr)->Value(g);
    double expect = a[g];
    if (k.function == "hash_mean") expect = a[g] / cnt[g];
    if (k.function == "hash_variance") {
      const double m = a[g] / cnt[g];
      expect = (b[g] - cnt[g] * m * m) / (cnt[g] - 1);
    }
    if (k.function == "hash_approximate_median") {
      auto v = group_values(g);
      expect = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2] + v[v.size() / 2 - 1]) * 0.5;
    }
    const double tol = k.function == "hash_variance" ? 1e-6 : 1e-9;
    if (std::fabs(got - expect) > tol * std::max(1.0, std::fabs(expect))) fail(g, "value");
  }
}

// ---------------------------------------------------------------------------
// Timing
// ---------------------------------------------------------------------------
std::map<std::string, double> g_best;  // "<groups>/<phase>/<label>" -> best seconds
std::map<int64_t, Data> g_data;

void Record(const std::string& key, double seconds) {
  auto it = g_best.find(key);
  if (it == g_best.end() || seconds < it->second) g_best[key] = seconds;
}

template <typename Fn>
void Timed(benchmark::State& state, const std::string& key, Fn&& fn) {
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = fn();
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(r);
    Record(key, std::chrono::duration<double>(t1 - t0).count());
  }
}

std::string Key(int64_t groups, const char* phase, const std::string& label) {
  return std::to_string(groups) + "/" + phase + "/" + label;
}

void RegisterAll(int64_t groups) {
  const Data& d = g_data.at(groups);
  const int32_t* ids = d.ids->GetValues<int32_t>(1);
  const double* v = d.values.at("double")->GetValues<double>(1);

  // Baselines, checked against the plain sum kernel first (equal bits).
  auto base = ScatterAdd(ids, v, d.rows, groups);
  auto plain = Update(d, kCases[0]);
  if (std::memcmp(base->data(), plain->GetValues<double>(1), groups * sizeof(double)) != 0) {
    Die("plain sum differs from the scatter-add");
  }
  std::vector<std::vector<double>> parts;
  auto plain_partials = SlicePartials(d, kCases[0]);
  for (const auto& p : plain_partials) {
    const double* pv = p.values->GetValues<double>(1);
    parts.emplace_back(pv, pv + p.values->length);
  }
  auto merged_base = ScatterAddRemapped(d, parts);
  auto merged_plain = MergeAndFinalize(d, kCases[0], plain_partials);
  if (std::memcmp(merged_base->data(), merged_plain->GetValues<double>(1),
                  groups * sizeof(double)) != 0) {
    Die("plain merge differs from the remapped scatter-add");
  }
  benchmark::RegisterBenchmark(Key(groups, "update", "scatter-add").c_str(),
                               [&d, ids, v, groups](benchmark::State& s) {
                                 Timed(s, Key(groups, "update", "scatter-add"),
                                       [&] { return ScatterAdd(ids, v, d.rows, groups); });
                               })
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  auto parts_ptr = std::make_shared<std::vector<std::vector<double>>>(std::move(parts));
  benchmark::RegisterBenchmark(Key(groups, "merge", "scatter-add").c_str(),
                               [&d, parts_ptr, groups](benchmark::State& s) {
                                 Timed(s, Key(groups, "merge", "scatter-add"),
                                       [&] { return ScatterAddRemapped(d, *parts_ptr); });
                               })
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();

  const char* only = std::getenv("ZELK_BENCH_ONLY");
  for (const auto& k : kCases) {
    if (only != nullptr && k.label.find(only) == std::string::npos) continue;
    // Warm-up and check, both phases.
    Verify(d, k, Update(d, k), "update");
    auto partials = std::make_shared<std::vector<ArrayMapping>>(SlicePartials(d, k));
    Verify(d, k, MergeAndFinalize(d, k, *partials), "merge");
    benchmark::RegisterBenchmark(Key(groups, "update", k.label).c_str(),
                                 [&d, k, groups](benchmark::State& s) {
                                   Timed(s, Key(groups, "update", k.label),
                                         [&] { return Update(d, k); });
                                 })
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(Key(groups, "merge", k.label).c_str(),
                                 [&d, k, partials, groups](benchmark::State& s) {
                                   Timed(s, Key(groups, "merge", k.label),
                                         [&] { return MergeAndFinalize(d, k, *partials); });
                                 })
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!arrow::compute::Initialize().ok()) return 1;
  const int threads = static_cast<int>(EnvInt("ZELK_BENCH_THREADS", 8));
  if (!arrow::SetCpuThreadPoolCapacity(threads).ok()) return 1;
  const int64_t rows = EnvInt("ZELK_BENCH_ROWS", 10000000);
  std::vector<int64_t> cardinalities;
  {
    const char* env = std::getenv("ZELK_BENCH_GROUPS");
    std::stringstream ss(env ? env : "100,100000,10000000");
    std::string item;
    while (std::getline(ss, item, ',')) cardinalities.push_back(std::atoll(item.c_str()));
  }
  for (int64_t g : cardinalities) {
    g_data.emplace(g, MakeData(rows, g, 8));
    RegisterAll(g);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf(
      "\nrows %lld, pool threads %d; update: one slice on one thread; merge: 8 slices "
      "(+ finalize), pool tasks where the kernel splits its groups\n",
      static_cast<long long>(rows), threads);
  std::printf("%-10s %-16s %14s %9s %14s %9s\n", "groups", "kernel", "update rows/s", "vs add",
              "merge rows/s", "vs add");
  for (int64_t g : cardinalities) {
    const double bu = g_best[Key(g, "update", "scatter-add")];
    const double bm = g_best[Key(g, "merge", "scatter-add")];
    int64_t merge_entries = 0;
    for (const auto& r : g_data.at(g).remaps) merge_entries += r.groupIds->length;
    std::printf("%-10lld %-16s %14.3e %9s %14.3e %9s\n", static_cast<long long>(g), "scatter-add",
                rows / bu, "1.00", merge_entries / bm, "1.00");
    for (const auto& k : kCases) {
      if (g_best.count(Key(g, "update", k.label)) == 0) continue;  // not run
      const double tu = g_best[Key(g, "update", k.label)];
      const double tm = g_best[Key(g, "merge", k.label)];
      char fu[16], fm[16];
      std::snprintf(fu, sizeof(fu), "%.2f", bu / tu);
      std::snprintf(fm, sizeof(fm), "%.2f", bm / tm);
      // List merges move every row's value: their rate counts rows.
      const bool lists = k.function == "hash_list" || k.function == "hash_approximate_median" ||
                         k.function == "hash_count_distinct";
      std::printf("%-10lld %-16s %14.3e %9s %14.3e %9s\n", static_cast<long long>(g),
                  k.label.c_str(), rows / tu, fu, (lists ? rows : merge_entries) / tm,
                  lists ? "-" : fm);
    }
  }
  std::printf(
      "merge rows/s counts slice-group entries (8 slices), except for the list kernels,\n"
      "whose merge moves every row's value and counts rows (no scatter-add fraction).\n"
      "update includes the finalize (the one-slice road); merge includes it too.\n");
  return 0;
}
