// Dictionary encoding of 50 M strings with 1k distinct values, and
// unification of 64 chunks of 100k-entry string dictionaries, on an 8-thread
// CPU pool, against Arrow's serial "dictionary_encode" and Arrow's dictionary
// unifier measured in the same run. Every benchmark first checks that its
// result holds the same values as the baseline's.
//
// Environment: ZELK_BENCH_ROWS (default 50,000,000), ZELK_BENCH_THREADS (8).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numeric>
#include <string>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/util/thread_pool.h>
#include <benchmark/benchmark.h>

#include "zelk/dictionary/dict.h"

namespace {

// atoll gives 0 for text that doesn't start with a number; the fallback serves only when the
// variable is unset.
int64_t EnvInt(const char* name, int64_t fallback) {
  const char* v = std::getenv(name);
  return v ? std::atoll(v) : fallback;
}

std::map<std::string, double> g_best;  // benchmark name -> best seconds

// Looks the name up before comparing, because operator[] would insert 0 for a new name and no
// measured time would ever beat it.
void Record(const std::string& name, double seconds) {
  auto it = g_best.find(name);
  if (it == g_best.end() || seconds < it->second) g_best[name] = seconds;
}

void Die(const arrow::Status& st) {
  std::fprintf(stderr, "benchmark setup failed: %s\n", st.ToString().c_str());
  std::exit(1);
}

template <typename T>
T Check(arrow::Result<T> r) {
  if (!r.ok()) Die(r.status());
  // Moves the value out without a check of its own, so the test above must come first.
  return std::move(r).ValueUnsafe();
}

// The same value generators as bench/kernels/zelk_dictionary_pandas.py.
std::string EncodeValue(int64_t k) { return "category-" + std::to_string(k * 7919 % 100003); }
std::string UniverseValue(int64_t k) {
  // The product wraps modulo 2^64, and the shift by 20 leaves 44 bits, at most 11 hex digits, so
  // the buffer is ample. k = 0 gives "u0", k = 1 gives "u9e3779b97f4".
  uint64_t h = static_cast<uint64_t>(k) * 0x9E3779B97F4A7C15ULL;
  char buf[32];
  std::snprintf(buf, sizeof(buf), "u%llx", static_cast<unsigned long long>(h >> 20));
  return buf;
}

std::shared_ptr<arrow::ChunkedArray> EncodeInput() {
  // Built on the first call and shared by later ones. The check in main makes that first call, so
  // the timed runs only copy a pointer.
  static std::shared_ptr<arrow::ChunkedArray> column = [] {
    const int64_t rows = EnvInt("ZELK_BENCH_ROWS", 50000000);
    // 1,048,576 rows a chunk: 50,000,000 rows make 48 chunks, the last with 716,928. The row count
    // must be above zero, since a chunked array can't be made from no chunks without a type.
    const int64_t chunk_rows = 1 << 20;
    std::vector<std::string> distinct;
    for (int k = 0; k < 1000; ++k) distinct.push_back(EncodeValue(k));
    std::vector<std::shared_ptr<arrow::Array>> chunks;
    for (int64_t start = 0; start < rows; start += chunk_rows) {
      arrow::StringBuilder b;
      const int64_t end = std::min(rows, start + chunk_rows);
      if (!b.Reserve(end - start).ok()) std::exit(1);
      for (int64_t i = start; i < end; ++i) {
        // Scatters the values over the rows in a fixed order: row 0 takes entry 0, and row 1 takes
        // 2654435761 >> 7 = 20737779, so entry 779.
        const auto& s = distinct[(i * 2654435761ULL >> 7) % 1000];
        if (!b.Append(s).ok()) std::exit(1);
      }
      chunks.push_back(Check(b.Finish()));
    }
    return Check(arrow::ChunkedArray::Make(chunks));
  }();
  return column;
}

std::shared_ptr<arrow::ChunkedArray> UnifyInput() {
  static std::shared_ptr<arrow::ChunkedArray> column = [] {
    const int64_t chunks_n = 64, entries = 100000, universe = 1000003;  // prime
    std::vector<std::shared_ptr<arrow::Array>> chunks;
    for (int64_t c = 0; c < chunks_n; ++c) {
      arrow::StringBuilder db;
      // The stride lies between 1 and universe - 1. As the universe is prime, stepping by it
      // visits no k twice within a chunk's 100,000 entries. Chunk 0 takes k = 0, 1, 2 and so on;
      // chunk 1 starts at 485,818 with stride 347,294. The dictionaries thus differ in content and
      // order, yet can overlap.
      const int64_t stride = 1 + (c * 7919 * 104729) % (universe - 1);
      const int64_t start = (c * 15485863) % universe;
      for (int64_t j = 0; j < entries; ++j) {
        if (!db.Append(UniverseValue((start + j * stride) % universe)).ok()) std::exit(1);
      }
      auto dict = Check(db.Finish());
      std::vector<int32_t> idx(entries);
      // 7 shares no factor with 100,000, so the indices are a permutation and each entry is used
      // exactly once. In chunk 1 they begin 1, 8, 15.
      for (int64_t j = 0; j < entries; ++j) idx[j] = static_cast<int32_t>((j * 7 + c) % entries);
      arrow::Int32Builder ib;
      if (!ib.AppendValues(idx).ok()) std::exit(1);
      auto indices = Check(ib.Finish());
      chunks.push_back(Check(arrow::DictionaryArray::FromArrays(
          arrow::dictionary(arrow::int32(), arrow::utf8()), indices, dict)));
    }
    return Check(arrow::ChunkedArray::Make(chunks));
  }();
  return column;
}

// Turns indices back into plain strings, so that two encodings can be compared even if their
// dictionaries list the entries in a different order.
std::shared_ptr<arrow::ChunkedArray> Decode(const std::shared_ptr<arrow::ChunkedArray>& c) {
  return Check(arrow::compute::CallFunction("dictionary_decode", {arrow::Datum(c)}))
      .chunked_array();
}

void ExpectSameValues(const std::shared_ptr<arrow::ChunkedArray>& a,
                      const std::shared_ptr<arrow::ChunkedArray>& b, const char* what) {
  if (!Decode(a)->Equals(*Decode(b))) {
    std::fprintf(stderr, "%s: result differs from the baseline\n", what);
    std::exit(2);
  }
}

std::shared_ptr<arrow::ChunkedArray> ArrowEncode() {
  arrow::compute::ExecContext ctx(arrow::default_memory_pool());
  ctx.set_use_threads(false);
  return Check(
             arrow::compute::CallFunction("dictionary_encode", {arrow::Datum(EncodeInput())}, &ctx))
      .chunked_array();
}

std::shared_ptr<arrow::ChunkedArray> ZelkEncode() {
  return Check(zelk::DictionaryEncode(EncodeInput(), true));
}

std::shared_ptr<arrow::ChunkedArray> ArrowUnify() {
  return Check(arrow::DictionaryUnifier::UnifyChunkedArray(UnifyInput()));
}

std::shared_ptr<arrow::ChunkedArray> ZelkUnify() {
  return Check(zelk::UnifyDictionaryChunkedArray(UnifyInput(), nullptr, true));
}

// The function to time is a template argument, so each benchmark gets its own loop with a direct
// call.
template <std::shared_ptr<arrow::ChunkedArray> (*Fn)()>
void Run(benchmark::State& state, const char* name) {
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = Fn();
    // The clock stops before r is destroyed at the end of the pass, so the recorded best leaves
    // out freeing the result, which the library's own loop timing includes.
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(r);
    Record(name, std::chrono::duration<double>(t1 - t0).count());
  }
}

void BM_EncodeArrowSerial(benchmark::State& s) { Run<ArrowEncode>(s, "encode_arrow"); }
void BM_EncodeZelk(benchmark::State& s) { Run<ZelkEncode>(s, "encode_zelk"); }
void BM_UnifyArrow(benchmark::State& s) { Run<ArrowUnify>(s, "unify_arrow"); }
void BM_UnifyZelkSorted(benchmark::State& s) { Run<ZelkUnify>(s, "unify_zelk"); }

// The iteration counts are fixed, so each best is the minimum of 3 encodings or 5 unifications.
// Real time is used because pool threads do part of the work.
BENCHMARK(BM_EncodeArrowSerial)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodeZelk)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnifyArrow)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnifyZelkSorted)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!arrow::compute::Initialize().ok()) return 1;
  const int threads = static_cast<int>(EnvInt("ZELK_BENCH_THREADS", 8));
  // Set before the checks, so they exercise the same pool size as the timings. Arrow refuses a
  // capacity of zero or less, which ends the program here.
  if (!arrow::SetCpuThreadPoolCapacity(threads).ok()) return 1;
  // Results first: equal values to the baselines.
  ExpectSameValues(ArrowEncode(), ZelkEncode(), "dictionary encoding");
  ExpectSameValues(ArrowUnify(), ZelkUnify(), "unification");
  // Comes after the checks, so a benchmark filter can't skip them.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto ratio = [](const char* base, const char* ours) {
    // Either side may have been filtered out. Testing with count also avoids operator[] adding a
    // zero entry, which the listing at the end would print.
    if (!g_best.count(base) || !g_best.count(ours)) return;
    std::printf("%-12s baseline %.3f s, zelk %.3f s, speed-up %.2fx\n", ours, g_best[base],
                g_best[ours], g_best[base] / g_best[ours]);
  };
  std::printf("pool threads: %d\n", threads);
  ratio("encode_arrow", "encode_zelk");
  ratio("unify_arrow", "unify_zelk");
  for (const auto& [k, v] : g_best) std::printf("best %s %.6f\n", k.c_str(), v);
  return 0;
}
