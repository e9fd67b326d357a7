// Foundation benchmarks: parallel concatenation against arrow::Concatenate and
// the gather by a random index against Arrow's serial Take.
//
//   zelk_foundation_bench [--benchmark_filter=...]
//   ZELK_BENCH_ROWS (default 50,000,000), ZELK_BENCH_POSITIONS (10,000,000)
//
// Each benchmark first checks that its result equals the baseline's and
// reports an error otherwise. bench/kernels/zelk_foundation_compare.py prints rows/s
// and the speed-up over the baseline for 1, 2, 4 and 8 pool threads.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>

#include <arrow/api.h>
#include <arrow/array/concatenate.h>
#include <arrow/compute/api.h>
#include <arrow/compute/initialize.h>
#include <arrow/util/thread_pool.h>

#include "zelk/concatenate.h"
#include "zelk/utils.h"

namespace {

int64_t EnvInt(const char* name, int64_t fallback) {
  const char* v = std::getenv(name);
  return v ? std::strtoll(v, nullptr, 10) : fallback;
}

const int64_t kRows = EnvInt("ZELK_BENCH_ROWS", 50000000);
const int64_t kPositions = EnvInt("ZELK_BENCH_POSITIONS", 10000000);
constexpr int kChunks = 64;

// 64 int64 chunks of kRows rows in total, about 1% nulls.
const std::shared_ptr<arrow::ChunkedArray>& Values() {
  static std::shared_ptr<arrow::ChunkedArray> values = [] {
    std::mt19937_64 rng(1);
    arrow::ArrayVector chunks;
    const int64_t per = (kRows + kChunks - 1) / kChunks;
    for (int c = 0; c < kChunks; ++c) {
      const int64_t n = std::min(per, kRows - c * per);
      arrow::Int64Builder b;
      (void)b.Reserve(n);
      for (int64_t i = 0; i < n; ++i) {
        uint64_t r = rng();
        if (r % 100 == 0) {
          b.UnsafeAppendNull();
        } else {
          b.UnsafeAppend(static_cast<int64_t>(r >> 8));
        }
      }
      chunks.push_back(b.Finish().ValueOrDie());
    }
    return std::make_shared<arrow::ChunkedArray>(chunks, arrow::int64());
  }();
  return values;
}

const std::shared_ptr<arrow::ChunkedArray>& Positions() {
  static std::shared_ptr<arrow::ChunkedArray> positions = [] {
    std::mt19937_64 rng(2);
    arrow::Int64Builder b;
    (void)b.Reserve(kPositions);
    for (int64_t i = 0; i < kPositions; ++i) b.UnsafeAppend(static_cast<int64_t>(rng() % kRows));
    return std::make_shared<arrow::ChunkedArray>(b.Finish().ValueOrDie());
  }();
  return positions;
}

void SetThreads(benchmark::State& state) {
  auto st = arrow::SetCpuThreadPoolCapacity(static_cast<int>(state.range(0)));
  if (!st.ok()) state.SkipWithError(st.ToString().c_str());
}

// ---------------------------------------------------------------------------
// Concatenation of 64 chunks
// ---------------------------------------------------------------------------
void BM_ArrowConcatenate(benchmark::State& state) {
  SetThreads(state);
  const auto& chunks = Values()->chunks();
  for (auto _ : state) {
    auto r = arrow::Concatenate(chunks);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_ZelkConcatenate(benchmark::State& state) {
  SetThreads(state);
  const auto& chunks = Values()->chunks();
  {
    auto expected = arrow::Concatenate(chunks).ValueOrDie();
    auto got = zelk::Concatenate(chunks, true);
    if (!got.ok() || !(*got)->Equals(*expected)) {
      state.SkipWithError("result differs from arrow::Concatenate");
      return;
    }
  }
  for (auto _ : state) {
    auto r = zelk::Concatenate(chunks, true);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// ---------------------------------------------------------------------------
// Gather by a random index
// ---------------------------------------------------------------------------
arrow::Result<arrow::Datum> ArrowSerialTake() {
  arrow::compute::ExecContext ctx(arrow::default_memory_pool());
  ctx.set_use_threads(false);
  return arrow::compute::Take(arrow::Datum(Values()), arrow::Datum(Positions()),
                              arrow::compute::TakeOptions::Defaults(), &ctx);
}

void BM_ArrowTakeRandom(benchmark::State& state) {
  SetThreads(state);
  Positions();
  for (auto _ : state) {
    auto r = ArrowSerialTake();
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * kPositions);
}

void BM_ZelkTakeRandom(benchmark::State& state) {
  SetThreads(state);
  {
    auto expected = ArrowSerialTake().ValueOrDie();
    auto got = zelk::internal::Take({Values()}, Positions(), true, true, false, false);
    if (!got.ok() || !(*got)[0]->Equals(*expected.chunked_array())) {
      state.SkipWithError("result differs from Arrow's Take");
      return;
    }
  }
  for (auto _ : state) {
    auto r = zelk::internal::Take({Values()}, Positions(), true, true, false, false);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * kPositions);
}

void Threads(benchmark::internal::Benchmark* b) {
  for (int t : {1, 2, 4, 8}) b->Arg(t);
  b->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
}

BENCHMARK(BM_ArrowConcatenate)->Apply(Threads);
BENCHMARK(BM_ZelkConcatenate)->Apply(Threads);
BENCHMARK(BM_ArrowTakeRandom)->Apply(Threads);
BENCHMARK(BM_ZelkTakeRandom)->Apply(Threads);

}  // namespace

int main(int argc, char** argv) {
  if (!arrow::compute::Initialize().ok()) return 2;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
