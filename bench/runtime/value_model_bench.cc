// Value-model shape rules on wide tables, each against a straightforward
// baseline measured in the same run (and checked to give the same answer):
//  - projection of 1,000 names out of 10,000 columns: hashed lookups against
//    one linear scan per name (target <= 10 ms);
//  - join suffixes on 1,000 x 1,000 columns, half of them overlapping: the
//    indexed overlap and duplicate checks against all-pairs comparison with an
//    ordered set of shared names (target <= 20 ms);
//  - sorting 10,000 labels of mixed kinds and shapes: std::sort against
//    std::stable_sort with the same order (target <= 5 ms).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <random>
#include <set>
#include <string>

#include <benchmark/benchmark.h>

#include "vondrel/values/column_name_compare.h"
#include "vondrel/plans/join_plan.h"
#include "vondrel/values/metadata.h"

namespace vondrel {
namespace {

using NP = std::shared_ptr<ColumnName>;
using Clock = std::chrono::steady_clock;

// Best wall-clock and thread-CPU seconds per name. On a shared machine the
// CPU time is the steadier figure.
std::map<std::string, double> g_best, g_bestCpu;

// Counts the calling thread only; work handed to other threads would show up in the wall time but
// not here.
double ThreadCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Constructing a Timer starts it: the member initializers read both clocks. Declare it after the
// input is ready, directly before the measured call.
struct Timer {
  Clock::time_point wall = Clock::now();
  double cpu = ThreadCpuSeconds();
};

// Keeps the minimum per name. Wall and CPU minima are tracked separately, so the two figures
// printed for a name may come from different iterations.
void Keep(std::map<std::string, double>& m, const std::string& name, double s) {
  auto it = m.find(name);
  if (it == m.end() || s < it->second) m[name] = s;
}

void Record(const std::string& name, const Timer& t0) {
  Keep(g_best, name, std::chrono::duration<double>(Clock::now() - t0.wall).count());
  Keep(g_bestCpu, name, ThreadCpuSeconds() - t0.cpu);
}

// Ends the whole process, so a wrong answer never reaches the summary printed by main.
void Fail(const char* what) {
  std::fprintf(stderr, "benchmark check failed: %s\n", what);
  std::exit(1);
}

// --- projection -------------------------------------------------------------

struct ProjectionInput {
  std::shared_ptr<Metadata> md;
  std::vector<NP> requested;
};

const ProjectionInput& Projection() {
  // Built on the first call and shared by both projections, so they see identical input. The
  // generator has a fixed seed, which makes the requested names the same in every run.
  static ProjectionInput in = [] {
    std::vector<std::shared_ptr<ColumnMetadata>> cols;
    for (int i = 0; i < 10000; ++i)
      cols.push_back(
          std::make_shared<ColumnMetadata>(ColumnName::Single("column_" + std::to_string(i))));
    ProjectionInput p;
    p.md = std::make_shared<Metadata>(cols,
                                      std::vector<std::shared_ptr<ColumnMetadata>>{
                                          std::make_shared<ColumnMetadata>(ColumnName::None())},
                                      ColumnName::None(), false);
    std::mt19937 rng(1);
    // Draws with replacement: every requested name exists in the table, but one may be requested
    // more than once, and each request still gets its own entry in the output.
    for (int i = 0; i < 1000; ++i)
      p.requested.push_back(ColumnName::Single("column_" + std::to_string(rng() % 10000)));
    return p;
  }();
  return in;
}

// Returns one index list per requested name, in request order. Collecting the column names is part
// of the timed work.
std::vector<std::vector<int>> ProjectScan(const ProjectionInput& in) {
  const auto names = MakeColumnNameVector(in.md->dataColumns);
  std::vector<std::vector<int>> out;
  for (const auto& n : in.requested) out.push_back(FindColumnIndicesByName(names, n, false));
  return out;
}

// Reduces the projection result to the shape ProjectScan returns, so the two can be compared with
// a plain !=. This conversion is included in the measured time.
std::vector<std::vector<int>> ProjectIndexed(const ProjectionInput& in) {
  ProjectionResult r = MakeProjectionResult(in.md, VectorOrScalarOf<NP>(in.requested));
  std::vector<std::vector<int>> out;
  for (const auto& list : r.columns) {
    out.emplace_back();
    for (const auto& c : list) out.back().push_back(c.index);
  }
  return out;
}

void BM_ProjectionScan(benchmark::State& state) {
  for (auto _ : state) {
    Timer t0;
    benchmark::DoNotOptimize(ProjectScan(Projection()));
    Record("projection_scan", t0);
  }
}

void BM_ProjectionIndexed(benchmark::State& state) {
  // Done before the loop, so the comparison is not timed and the shared input already exists when
  // the first Timer starts.
  if (ProjectIndexed(Projection()) != ProjectScan(Projection())) Fail("projection");
  for (auto _ : state) {
    Timer t0;
    benchmark::DoNotOptimize(ProjectIndexed(Projection()));
    Record("projection_indexed", t0);
  }
}

// --- join suffixes ----------------------------------------------------------

std::vector<JoinPlan::OutputColumn> SuffixInput() {
  // The left side is c0 to c999 and the right side c500 to c1499, so the 500 names c500 to c999
  // are shared. A left column fills the first location and a right column the second.
  std::vector<JoinPlan::OutputColumn> cols;
  for (int i = 0; i < 1000; ++i)
    cols.push_back({ColumnName::Single("c" + std::to_string(i)),
                    JoinPlan::OutputColumn::KeyType::NotKey,
                    {i, true},
                    {},
                    -1});
  for (int i = 0; i < 1000; ++i)
    cols.push_back({ColumnName::Single("c" + std::to_string(i + 500)),
                    JoinPlan::OutputColumn::KeyType::NotKey,
                    {},
                    {i, true},
                    -1});
  return cols;
}

// The rule as plainly stated: all pairs, an ordered set of shared names, and
// a scan of the same side per renamed column.
Status NaiveAddSuffix(std::vector<JoinPlan::OutputColumn>& cols, const std::string& ls,
                      const std::string& rs) {
  // Tells the sides apart by the left location alone, which relies on a default-constructed
  // location having a negative pos.
  auto side = [](const JoinPlan::OutputColumn& c) { return c.leftLoc.pos >= 0 ? 0 : 1; };
  // Lookups below pass freshly made pointers, so this set works only with an ordering of NP by
  // value, not by address. The loops visit all 2000 x 2000 pairs and meet each shared pair in both
  // orders; the set absorbs the repeats.
  std::set<NP> overlap;
  for (const auto& p : cols)
    for (const auto& q : cols)
      if (side(p) != side(q) && p.name->Equals(*q.name, -1))
        overlap.insert(std::make_shared<ColumnName>(p.name->levels[0]));
  // New names are held back until every column has passed. The duplicate check thus compares
  // against the original names, and an early return leaves cols untouched.
  std::vector<NP> renamed(cols.size());
  for (size_t i = 0; i < cols.size(); ++i) {
    const std::string& suffix = side(cols[i]) == 0 ? ls : rs;
    auto levels = cols[i].name->levels;
    bool replaced = false;
    for (auto& l : levels) {
      if (!overlap.count(std::make_shared<ColumnName>(l))) continue;
      // A shared c500 becomes c500_x on the left and c500_y on the right, while c3 is in no
      // overlap and keeps its name.
      l = ColumnNameElement(std::make_shared<StringScalar>(internal::SuffixBaseText(l) + suffix));
      replaced = true;
    }
    if (!replaced) continue;
    // Only the first level is carried over, here and in the overlap set, which suits the
    // single-level names of SuffixInput.
    auto name = std::make_shared<ColumnName>(levels[0]);
    for (const auto& c : cols)
      if (side(c) == side(cols[i]) && c.name->Equals(*name, -1)) return Status("duplicate");
    renamed[i] = name;
  }
  for (size_t i = 0; i < cols.size(); ++i)
    if (renamed[i]) cols[i].name = renamed[i];
  return Status();
}

void BM_SuffixNaive(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // Renaming changes the columns in place, so each iteration needs fresh ones; a second pass
    // over the same vector would find no shared names left. Building them is kept out of both
    // clocks.
    auto cols = SuffixInput();
    state.ResumeTiming();
    Timer t0;
    benchmark::DoNotOptimize(NaiveAddSuffix(cols, "_x", "_y"));
    Record("suffix_naive", t0);
  }
}

void BM_SuffixIndexed(benchmark::State& state) {
  auto a = SuffixInput(), b = SuffixInput();
  if (!NaiveAddSuffix(a, "_x", "_y").ok() || !internal::AddSuffix(b, "_x", "_y", false).ok())
    Fail("suffix status");
  // The two vectors were built separately, so this has to compare names by value. Order counts
  // too: column i must get the same name from both methods.
  for (size_t i = 0; i < a.size(); ++i)
    if (!(a[i].name == b[i].name)) Fail("suffix names");
  for (auto _ : state) {
    state.PauseTiming();
    auto cols = SuffixInput();
    state.ResumeTiming();
    Timer t0;
    benchmark::DoNotOptimize(internal::AddSuffix(cols, "_x", "_y", false));
    Record("suffix_indexed", t0);
  }
}

// --- sorting mixed labels -----------------------------------------------------

std::vector<NP> MixedLabels() {
  // The fixed seed makes every call return the same sequence, so both sorts and all iterations
  // work on equal input.
  std::mt19937 rng(3);
  std::vector<NP> out;
  for (int i = 0; i < 10000; ++i) {
    // With 5000 possible values for 10000 labels, equal labels do occur, so the sorts also meet
    // ties.
    const int v = static_cast<int>(rng() % 5000);
    switch (rng() % 8) {
      case 0:
        out.push_back(ColumnName::Single("label_" + std::to_string(v)));
        break;
      case 1:
        out.push_back(ColumnName::Single(std::make_shared<I64Scalar>(v - 2500)));
        break;
      case 2:
        // Multiples of 97, zero included, become NaN. The label order must give NaN a fixed place,
        // because std::sort needs a strict weak ordering and plain < on doubles does not provide
        // one with NaN present.
        out.push_back(ColumnName::Single(std::make_shared<F64Scalar>(v % 97 ? v / 7.0 : NAN)));
        break;
      case 3:
        out.push_back(ColumnName::Single(std::make_shared<UI32Scalar>(v)));
        break;
      case 4:
        out.push_back(ColumnName::Single(std::make_shared<BoolScalar>(v & 1)));
        break;
      case 5:
        out.push_back(std::make_shared<ColumnName>(ColumnNameElement(ColumnNameElement::Vector{
            ColumnNameElement(std::make_shared<StringScalar>("t" + std::to_string(v % 50))),
            ColumnNameElement(std::make_shared<I32Scalar>(v))})));
        break;
      case 6:
        out.push_back(
            ColumnName::MultiFromStrings({"m" + std::to_string(v % 30), std::to_string(v)}));
        break;
      default:
        out.push_back(ColumnName::Single(std::make_shared<TimestampScalar>(
            int64_t{v} * 1000, static_cast<Scalar::TimeUnit>(v % 4))));
    }
  }
  return out;
}

void BM_SortStable(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // Rebuilt for each iteration, since sorting a vector that is already in order would measure a
    // different case.
    auto labels = MixedLabels();
    state.ResumeTiming();
    Timer t0;
    std::stable_sort(labels.begin(), labels.end());
    Record("sort_stable", t0);
  }
}

void BM_Sort(benchmark::State& state) {
  auto a = MixedLabels(), b = MixedLabels();
  std::stable_sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  // std::sort may arrange equal labels differently from stable_sort, so the check asks only that
  // neither label at a position is less than the other.
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] < b[i] || b[i] < a[i]) Fail("sort");
  for (auto _ : state) {
    state.PauseTiming();
    auto labels = MixedLabels();
    state.ResumeTiming();
    Timer t0;
    std::sort(labels.begin(), labels.end());
    Record("sort", t0);
  }
}

// A fixed iteration count makes the library call each function once per repetition without trial
// runs, so the checks ahead of the loops are not repeated. The slow baselines get only 3
// iterations.
BENCHMARK(BM_ProjectionScan)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProjectionIndexed)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SuffixNaive)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SuffixIndexed)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SortStable)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sort)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vondrel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto& best = vondrel::g_best;
  auto& cpu = vondrel::g_bestCpu;
  auto line = [&](const char* base, const char* ours, double targetMs) {
    // Both names must have been recorded; a benchmark filter that drops one of them suppresses the
    // line.
    if (!best.count(base) || !best.count(ours)) return;
    const double ms = best[ours] * 1e3;
    // The ratio and the verdict use wall time; CPU time is shown only for comparison. A missed
    // target is printed but does not change the exit code.
    std::printf(
        "%-19s wall %8.3f ms (cpu %8.3f)  baseline %-16s wall %9.3f ms (cpu %9.3f)"
        "  ratio %6.1fx  target <= %.0f ms: %s\n",
        ours, ms, cpu[ours] * 1e3, base, best[base] * 1e3, cpu[base] * 1e3, best[base] / best[ours],
        targetMs, ms <= targetMs ? "met" : "MISSED");
  };
  line("projection_scan", "projection_indexed", 10);
  line("suffix_naive", "suffix_indexed", 20);
  line("sort_stable", "sort", 5);
  return 0;
}
