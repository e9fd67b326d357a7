// Runtime-kit costs against plain C++ baselines measured in the same run:
//   host context with ~265 kernels   vs  filling a std::unordered_map
//   BEF load + run of 20 kernels     vs  calling the 20 kernel functions
//   per-kernel dispatch              vs  a direct call of the kernel function
// Targets: dispatch <= 0.2 us per kernel; load + run of 20 kernels < 50 us.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "tfrt/runtime.h"

namespace {

int32_t ConstI32(tfrt::Attribute<int32_t> v) { return *v; }
int32_t AddI32(const int32_t& a, const int32_t& b) { return a + b; }
std::pair<int64_t, tsl::Chain> Pair(const int64_t& a) { return {a, {}}; }
llvm::Expected<int32_t> Checked(const int32_t& a, tfrt::Attribute<bool> ok) {
  if (!*ok) return tfrt::MakeStringError("refused");
  return a;
}

constexpr int kNumKernels = 265;

const std::vector<std::string>& KernelNames() {
  // Built once and then shared, so the host benchmark and its baseline copy the same ready-made
  // strings and neither pays for formatting them.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (int i = 0; i < kNumKernels - 4; ++i) n.push_back("bench.kernel." + std::to_string(i));
    return n;
  }();
  return names;
}

std::unique_ptr<tfrt::HostContext> MakeHost() {
  auto host = std::make_unique<tfrt::HostContext>([](const tfrt::DecodedDiagnostic&) {},
                                                  tfrt::CreateMallocAllocator(),
                                                  tfrt::CreateSingleThreadedWorkQueue());
  tfrt::KernelRegistry* r = host->GetKernelRegistry();
  tfrt::RegisterBooleanKernels(r);
  tfrt::RegisterControlFlowKernels(r);
  tfrt::RegisterFloatKernels(r);
  tfrt::RegisterIntegerKernels(r);
  const tfrt::KernelEntry entries[] = {TFRT_KERNEL(ConstI32), TFRT_KERNEL(AddI32),
                                       TFRT_KERNEL(Pair), TFRT_KERNEL(Checked)};
  const auto& names = KernelNames();
  // The four signatures take turns: name 0 gets ConstI32, name 5 gets AddI32. These entries only
  // fill the registry to a realistic size; the programs built below call t.const and t.add alone.
  for (size_t i = 0; i < names.size(); ++i) r->AddKernel(names[i], entries[i % 4]);
  r->AddKernel("t.const", TFRT_KERNEL(ConstI32));
  r->AddKernel("t.add", TFRT_KERNEL(AddI32));
  return host;
}

// r0 argument; r1 = const 1; r(k+1) = add(r(k), r0) for the remaining kernels.
tfrt::BefBuffer Program(int num_kernels) {
  // Program(3) uses registers 0 to 3: const writes r1, add(r1, r0) writes r2, add(r2, r0) writes
  // r3, and r3 is the result. With argument 3 that is 1 + 3 + 3 = 7. Each add needs the previous
  // result, so the kernels form one chain with no parallel work.
  tfrt::BefWriter w;
  tfrt::BefWriter::Function fn;
  fn.name = "main";
  fn.arguments = {0};
  fn.kernels.push_back(
      {"t.const", {}, {1}, {w.AddIntAttribute(tfrt::AttributeKind::kI32, int32_t{1})}, ""});
  for (int k = 1; k < num_kernels; ++k)
    fn.kernels.push_back(
        {"t.add", {static_cast<uint32_t>(k), 0}, {static_cast<uint32_t>(k + 1)}, {}, ""});
  fn.results = {static_cast<uint32_t>(num_kernels)};
  // One register for the argument plus one per kernel, since every kernel writes exactly one
  // result.
  fn.num_registers = num_kernels + 1;
  w.AddFunction(fn);
  return w.Finish();
}

// The pointer is volatile, so it is reloaded for every call. The compiler can then neither inline
// AddI32 nor collapse the baseline loops into a multiplication.
int32_t (*volatile g_add)(const int32_t&, const int32_t&) = &AddI32;

int32_t Direct(int num_kernels, int32_t x) {
  // Hand-built equivalent of the i32 attribute that Program stores in the BEF, so ConstI32 runs
  // here without a file.
  tfrt::AttributeValue one;
  one.kind = tfrt::AttributeKind::kI32;
  one.size = 4;
  one.bits = 1;
  int32_t v = ConstI32(tfrt::Attribute<int32_t>(one));
  for (int k = 1; k < num_kernels; ++k) v = g_add(v, x);  // an indirect call per kernel
  return v;
}

// Member order matters: request is built from pointers to host and resources, and members are
// destroyed in reverse order, so request is released before either of them.
struct Runner {
  Runner() : host(MakeHost()) {
    request = std::move(*tfrt::RequestContextBuilder(host.get(), &resources).build());
  }
  // Opens the file anew on every call, which is the load half of the measurement. The file stays
  // alive until Run returns, because the function it hands out belongs to it.
  int32_t LoadAndRun(const tfrt::BefBuffer& bef, int32_t x) {
    auto file = tfrt::BEFFile::Open(bef, host->GetKernelRegistry(), nullptr, host->allocator());
    return Run(*file->GetFunction("main"), x);
  }
  int32_t Run(const tfrt::Function& fn, int32_t x) {
    tfrt::ExecutionContext exec_ctx(request);
    // arg holds the reference that keeps the value alive during the run; the args array carries
    // only a raw pointer to it.
    auto arg = tsl::MakeAvailableAsyncValue<int32_t>(x);
    tsl::AsyncValue* args[] = {arg.get()};
    tsl::RCReference<tsl::AsyncValue> results[1];
    fn.Execute(exec_ctx, args, results);
    // Execute may return before the result is available, so get must come after this wait.
    host->Await(results);
    return results[0]->get<int32_t>();
  }
  std::unique_ptr<tfrt::HostContext> host;
  tfrt::ResourceContext resources;
  tsl::RCReference<tfrt::RequestContext> request;
};

void BM_HostContextCreation(benchmark::State& state) {
  for (auto _ : state) {
    // The host dies at the end of each iteration, so teardown is timed along with creation, just
    // as the map's destruction is in the baseline.
    auto host = MakeHost();
    benchmark::DoNotOptimize(host.get());
  }
}
void BM_HostContextCreation_Baseline(benchmark::State& state) {
  const auto& names = KernelNames();
  for (auto _ : state) {
    std::unordered_map<std::string, void*> map;
    for (size_t i = 0; i < names.size(); ++i)
      map.emplace(names[i], reinterpret_cast<void*>(&AddI32));
    map.emplace("t.const", reinterpret_cast<void*>(&ConstI32));
    map.emplace("t.add", reinterpret_cast<void*>(&AddI32));
    benchmark::DoNotOptimize(map.size());
  }
}

void BM_LoadAndRun20(benchmark::State& state) {
  Runner runner;
  // Encoding the program stays outside the loop; only opening, function lookup, execution and
  // release of the file are timed.
  tfrt::BefBuffer bef = Program(20);
  for (auto _ : state) benchmark::DoNotOptimize(runner.LoadAndRun(bef, 3));
}
void BM_LoadAndRun20_Baseline(benchmark::State& state) {
  int32_t x = 3;
  for (auto _ : state) {
    // Makes x opaque to the compiler in each iteration, so the result of Direct cannot be computed
    // once and reused.
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(Direct(20, x));
  }
}

constexpr int kDispatchKernels = 1000;
void BM_DispatchPerKernel(benchmark::State& state) {
  Runner runner;
  tfrt::BefBuffer bef = Program(kDispatchKernels);
  // Opened once, so the loop times execution alone. The fixed cost of a run (context, argument,
  // wait) is spread over 1000 kernels and nearly vanishes from the per-kernel figure.
  auto file = tfrt::BEFFile::Open(bef, runner.host->GetKernelRegistry(), nullptr);
  const tfrt::Function& fn = *file->GetFunction("main");
  for (auto _ : state) benchmark::DoNotOptimize(runner.Run(fn, 3));
  state.SetItemsProcessed(state.iterations() * kDispatchKernels);
}
void BM_DispatchPerKernel_Baseline(benchmark::State& state) {
  int32_t x = 3;
  for (auto _ : state) {
    // The literal 1 stands in for the const kernel, which leaves 999 indirect calls.
    int32_t v = 1;
    for (int k = 1; k < kDispatchKernels; ++k) v = g_add(v, x);  // an indirect call per kernel
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations() * kDispatchKernels);
}

BENCHMARK(BM_HostContextCreation);
BENCHMARK(BM_HostContextCreation_Baseline);
BENCHMARK(BM_LoadAndRun20);
BENCHMARK(BM_LoadAndRun20_Baseline);
BENCHMARK(BM_DispatchPerKernel);
BENCHMARK(BM_DispatchPerKernel_Baseline);

class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // The value is in nanoseconds because no registration above sets another unit; adding a Unit
    // call there would break the divisions in main.
    for (const Run& r : runs) ns[r.benchmark_name()] = r.GetAdjustedRealTime();  // ns per iteration
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> ns;
};

}  // namespace

int main(int argc, char** argv) {
  // Results first: the kit must compute what the plain calls compute.
  {
    // Runs before the benchmark flags are parsed, so a filter cannot skip it. For 20 kernels and
    // argument 3 both sides must give 1 + 19 * 3 = 58.
    Runner runner;
    for (int n : {20, kDispatchKernels}) {
      int32_t got = runner.LoadAndRun(Program(n), 3);
      int32_t want = Direct(n, 3);
      if (got != want) {
        std::fprintf(stderr, "result mismatch for %d kernels: %d vs %d\n", n, got, want);
        return 1;
      }
    }
    if (MakeHost()->GetKernelRegistry()->size() != kNumKernels) {
      std::fprintf(stderr, "expected %d kernels\n", kNumKernels);
      return 1;
    }
  }
  benchmark::Initialize(&argc, argv);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  auto& t = collector.ns;
  auto ratio = [&](const char* name) {
    std::string base = std::string(name) + "_Baseline";
    // A filter on the command line may leave out either half of a pair; the line is then dropped
    // instead of dividing by a missing time.
    if (!t.count(name) || !t.count(base)) return;
    std::printf("%-28s %10.1f ns  baseline %10.1f ns  ratio %6.1fx\n", name, t[name], t[base],
                t[name] / t[base]);
  };
  std::printf("\n");
  ratio("BM_HostContextCreation");
  ratio("BM_LoadAndRun20");
  ratio("BM_DispatchPerKernel");
  if (t.count("BM_DispatchPerKernel")) {
    // One iteration runs the whole program, so 150000 ns per iteration means 150 ns per kernel.
    double per_kernel = t["BM_DispatchPerKernel"] / kDispatchKernels;
    std::printf("dispatch per kernel: %.1f ns (target <= 200 ns): %s\n", per_kernel,
                per_kernel <= 200 ? "met" : "MISSED");
  }
  if (t.count("BM_LoadAndRun20")) {
    double us = t["BM_LoadAndRun20"] / 1000;
    std::printf("load + run of 20 kernels: %.2f us (target < 50 us): %s\n", us,
                us < 50 ? "met" : "MISSED");
  }
  return 0;
}
