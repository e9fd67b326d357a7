// Host-context creation of the "zelk" backend, once per request: a fresh host
// context with every kernel family registered, then destroyed. Budget: <= 100 us.
// Baseline: a host context with only the runtime's own kernels, measured in the
// same run; both registries are checked first (the backend's holds every
// baseline kernel, in the same order, and no name twice).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "tfrt/host_context.h"
#include "tfrt/kernel.h"
#include "runtime/vond_helper.h"
#include "vondrel/backends/zelk/zelk_backend.h"
#include "vondrel/driver/basic_kernels.h"

namespace {

std::unique_ptr<tfrt::HostContext> Baseline() {
  auto host = vond::CreateHostContext();
  vond::RegisterVondBuiltinKernels(*host->GetKernelRegistry());
  vondrel::RegisterVondrelBasicKernels(*host->GetKernelRegistry());
  return host;
}

std::shared_ptr<vondrel::Backend> Zelk() {
  vondrel::VondrelCompileOptions options;
  options.target = "zelk";
  return vondrel::FindBackend(options);
}

void CheckOnce() {
  auto backend = Zelk();
  if (!backend) {
    std::fprintf(stderr, "backend \"zelk\" is not registered\n");
    std::exit(1);
  }
  auto host = backend->CreateHostContext(vondrel::VondrelCompileOptions());
  auto base = Baseline();
  auto names = host->GetKernelRegistry()->names();
  auto base_names = base->GetKernelRegistry()->names();
  std::set<std::string_view> unique(names.begin(), names.end());
  bool ok = host && unique.size() == names.size() && names.size() >= base_names.size();
  for (size_t i = 0; ok && i < base_names.size(); ++i) ok = names[i] == base_names[i];
  if (!ok) {
    std::fprintf(stderr, "kernel registries differ from the baseline\n");
    std::exit(1);
  }
  std::fprintf(stderr, "kernels: zelk %zu, baseline %zu\n", names.size(), base_names.size());
}

void BM_ZelkCreateHostContext(benchmark::State& state) {
  auto backend = Zelk();
  vondrel::VondrelCompileOptions options;
  backend->CreateHostContext(options);  // the one-time set-up, outside the loop
  for (auto _ : state) {
    auto host = backend->CreateHostContext(options);
    benchmark::DoNotOptimize(host.get());
  }
  state.counters["kernels"] =
      static_cast<double>(backend->CreateHostContext(options)->GetKernelRegistry()->size());
}

void BM_BaselineRuntimeKernelsOnly(benchmark::State& state) {
  Baseline();
  for (auto _ : state) {
    auto host = Baseline();
    benchmark::DoNotOptimize(host.get());
  }
}

// The size the full backend reaches (about 270 kernels: general, host-language,
// binary and unary families): the same context with 300 more kernels.
tsl::Chain NoOp() { return tsl::Chain(); }

void BM_ZelkCreateHostContextPlus300Kernels(benchmark::State& state) {
  auto backend = Zelk();
  vondrel::VondrelCompileOptions options;
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) names.push_back("vondrel.synthetic_kernel." + std::to_string(i));
  for (auto _ : state) {
    auto host = backend->CreateHostContext(options);
    auto& registry = *host->GetKernelRegistry();
    for (const auto& name : names) registry.AddKernel(name, TFRT_KERNEL(NoOp));
    benchmark::DoNotOptimize(host.get());
  }
}

BENCHMARK(BM_ZelkCreateHostContext)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_ZelkCreateHostContextPlus300Kernels)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_BaselineRuntimeKernelsOnly)->Unit(benchmark::kMicrosecond)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  CheckOnce();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
