// Runtime logger and trace sink against plain baselines measured in the same
// run. Budgets: a log line below the level costs about one compare (<= 2 ns);
// a record to a file <= 5 us; the trace sink takes >= 2 M events/s from 8
// threads; writing the document of 10^6 events <= 1 s.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tfrt/tracing.h"
#include "runtime/logging.h"
#include "runtime/vond_helper.h"
#include "vondrel/driver/tracing.h"

namespace {

using tfrt::tracing::TracingLevel;
using tfrt::tracing::TracingScope;

volatile int g_level = 1;  // the baseline's level, read like the logger's
int64_t g_built = 0;

// A path in a folder of this process's own, made once under TMPDIR and
// removed at exit (the benchmarks remove their files).
struct TempFolder {
  std::string path;
  ~TempFolder() { ::rmdir(path.c_str()); }
};

std::string TempPath(const char* name) {
  static const TempFolder dir{[] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vond_bench_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    return pattern;
  }()};
  return dir.path + "/" + name;
}

size_t CountLines(const std::string& path) {
  std::ifstream in(path);
  size_t n = 0;
  std::string line;
  while (std::getline(in, line)) ++n;
  return n;
}

// --- A log line below the level ----------------------------------------------

void BM_DisabledLogLine(benchmark::State& state) {
  for (auto _ : state) {
    VOND_LOG(3) << "detail " << g_built << "\n";
    benchmark::ClobberMemory();
  }
}
void BM_DisabledBaseline(benchmark::State& state) {
  for (auto _ : state) {
    if (g_level > 3) ++g_built;
    benchmark::ClobberMemory();
  }
}

// --- A record to a file -------------------------------------------------------

void WriteRecords(int n) {
  for (int i = 0; i < n; ++i) VOND_LOG(0) << "record number " << i << " of the benchmark\n";
}

// The same line shape written with stdio: time text, id, file, line, text.
void WriteBaseline(FILE* f, int i) {
  char buf[64];
  std::time_t t = std::time(nullptr);
  std::tm tm_local;
  localtime_r(&t, &tm_local);
  size_t len = std::strftime(buf, sizeof(buf), "%Y-%m-%d %X", &tm_local);
  std::snprintf(buf + len, sizeof(buf) - len, ".%06u", 0u);
  std::fprintf(f, "%s: %d %s:%d] record number %d of the benchmark\n", buf, int(::getpid()),
               __FILE__, __LINE__, i);
}

void BM_FileRecord(benchmark::State& state) {
  const std::string path = TempPath("log.txt");
  vond::log::SetFileSink(path);
  int i = 0;
  for (auto _ : state) VOND_LOG(0) << "record number " << i++ << " of the benchmark\n";
  vond::log::SetStreamSink(std::cerr);
  std::remove(path.c_str());
}
void BM_FileRecordBaseline(benchmark::State& state) {
  const std::string path = TempPath("base.txt");
  FILE* f = std::fopen(path.c_str(), "w");
  int i = 0;
  for (auto _ : state) WriteBaseline(f, i++);
  std::fclose(f);
  std::remove(path.c_str());
}

// --- Trace sink from 8 threads ------------------------------------------------

constexpr int kThreads = 8;
constexpr int kScopesPerThread = 50000;

void RunThreads(const std::function<void(int)>& body) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(body, t);
  for (auto& th : threads) th.join();
}

size_t CountEvents(const std::string& doc) {
  size_t n = 0;
  for (size_t p = 0; (p = doc.find("{\"ph\"", p)) != std::string::npos; ++p) ++n;
  return n;
}

void BM_TraceSink8Threads(benchmark::State& state) {
  for (auto _ : state) {
    vond::EnableTracing(TracingLevel::Default);
    RunThreads([](int) {
      for (int i = 0; i < kScopesPerThread; ++i) TracingScope s(TracingLevel::Default, "scope");
    });
    state.PauseTiming();
    vond::DisableTracing();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kThreads * kScopesPerThread);
}

// Baseline: the same events pushed into one vector under a mutex.
struct PlainEvent {
  std::string name;
  std::chrono::system_clock::time_point start, end;
  std::thread::id tid;
};
void BM_TraceSinkBaseline(benchmark::State& state) {
  for (auto _ : state) {
    std::mutex mu;
    std::vector<PlainEvent> events;
    RunThreads([&](int) {
      for (int i = 0; i < kScopesPerThread; ++i) {
        auto start = std::chrono::system_clock::now();
        std::string name = "scope";
        auto end = std::chrono::system_clock::now();
        std::lock_guard<std::mutex> lock(mu);
        events.push_back({std::move(name), start, end, std::this_thread::get_id()});
      }
    });
    benchmark::DoNotOptimize(events.data());
  }
  state.SetItemsProcessed(state.iterations() * kThreads * kScopesPerThread);
}

// --- Writing the document of 10^6 events ----------------------------------------

constexpr int kDocEvents = 1000000;

void FillEvents() {
  for (int i = 0; i < kDocEvents; ++i) TracingScope s(TracingLevel::Default, "kernel::Scope");
}

void BM_ToJSON1M(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    vond::EnableTracing(TracingLevel::Default);
    FillEvents();
    state.ResumeTiming();
    vond::DisableTracing();
    std::string doc = vondrel::tracing::ToJSON();
    benchmark::DoNotOptimize(doc.data());
  }
}
// Baseline: the same lines formatted with snprintf into one string.
std::string BaselineDocument(int n) {
  std::string out = "{\n  \"traceEvents\": [\n";
  char buf[256];
  for (int i = 0; i < n; ++i) {
    int len = std::snprintf(buf, sizeof(buf),
                            "    {\"ph\": \"X\", \"name\": \"%s\", \"pid\": 0, \"tid\": \"%lu\", "
                            "\"ts\": %.3f, \"dur\": %.3f},\n",
                            "kernel::Scope", 140000000000000ul + i % 8, i * 0.125, 0.042);
    out.append(buf, len);
  }
  out += "    {}\n  ],\n  \"displayTimeUnit\": \"ns\"\n}\n";
  return out;
}
void BM_ToJSON1MBaseline(benchmark::State& state) {
  for (auto _ : state) {
    std::string doc = BaselineDocument(kDocEvents);
    benchmark::DoNotOptimize(doc.data());
  }
}

BENCHMARK(BM_DisabledLogLine);
BENCHMARK(BM_DisabledBaseline);
BENCHMARK(BM_FileRecord);
BENCHMARK(BM_FileRecordBaseline);
BENCHMARK(BM_TraceSink8Threads)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TraceSinkBaseline)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ToJSON1M)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ToJSON1MBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);

class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration) {
        ns[run.run_name.function_name] =
            run.GetAdjustedRealTime() * (run.time_unit == benchmark::kMillisecond ? 1e6 : 1.0);
      }
    }
  }
  std::map<std::string, double> ns;
};

// Each measured path must produce what its baseline produces.
bool CheckResults() {
  bool ok = true;
  if (vond::log::LogMessage::getMinLogLevel() > 3) {
    std::fprintf(stderr, "unset VOND_LOG_LEVEL (or set it to 3 or less) to run these benchmarks\n");
    return false;
  }
  // Disabled lines build nothing, like the baseline.
  const int64_t before = g_built;
  for (int i = 0; i < 100; ++i) VOND_LOG(3) << "detail\n";
  for (int i = 0; i < 100; ++i)
    if (g_level > 3) ++g_built;
  ok &= g_built == before;
  // Both file writers leave one line per record.
  const std::string a = TempPath("check_a"), b = TempPath("check_b");
  vond::log::SetFileSink(a);
  WriteRecords(1000);
  vond::log::SetStreamSink(std::cerr);
  FILE* f = std::fopen(b.c_str(), "w");
  for (int i = 0; i < 1000; ++i) WriteBaseline(f, i);
  std::fclose(f);
  ok &= CountLines(a) == 1000 && CountLines(b) == 1000;
  std::remove(a.c_str());
  std::remove(b.c_str());
  // The sink keeps every event from every thread, as the baseline does.
  vond::EnableTracing(TracingLevel::Default);
  RunThreads([](int) {
    for (int i = 0; i < 1000; ++i) TracingScope s(TracingLevel::Default, "scope");
  });
  vond::DisableTracing();
  ok &= CountEvents(vondrel::tracing::ToJSON()) == size_t{kThreads} * 1000;
  // The document lists as many events as the baseline's.
  vond::EnableTracing(TracingLevel::Default);
  for (int i = 0; i < 5000; ++i) TracingScope s(TracingLevel::Default, "kernel::Scope");
  vond::DisableTracing();
  ok &= CountEvents(vondrel::tracing::ToJSON()) == CountEvents(BaselineDocument(5000));
  if (!ok) std::fprintf(stderr, "result check against the baselines failed\n");
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!CheckResults()) return 1;
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  auto& t = collector.ns;
  auto ratio = [&](const char* a, const char* b) {
    return t.count(a) && t.count(b) ? t[a] / t[b] : 0.0;
  };
  std::printf("\n");
  if (t.count("BM_DisabledLogLine"))
    std::printf("disabled log line: %.2f ns (budget 2 ns), baseline compare %.2f ns, ratio %.2f\n",
                t["BM_DisabledLogLine"], t["BM_DisabledBaseline"],
                ratio("BM_DisabledLogLine", "BM_DisabledBaseline"));
  if (t.count("BM_FileRecord"))
    std::printf("record to a file: %.0f ns (budget 5000 ns), stdio baseline %.0f ns, ratio %.2f\n",
                t["BM_FileRecord"], t["BM_FileRecordBaseline"],
                ratio("BM_FileRecord", "BM_FileRecordBaseline"));
  if (t.count("BM_TraceSink8Threads")) {
    const double events = double(kThreads) * kScopesPerThread;
    std::printf(
        "trace sink, 8 threads: %.2f M events/s (budget 2), mutex-vector baseline %.2f M events/s, "
        "time ratio %.2f\n",
        events / t["BM_TraceSink8Threads"] * 1e3, events / t["BM_TraceSinkBaseline"] * 1e3,
        ratio("BM_TraceSink8Threads", "BM_TraceSinkBaseline"));
  }
  if (t.count("BM_ToJSON1M"))
    std::printf(
        "document of 10^6 events: %.0f ms (budget 1000 ms), snprintf baseline %.0f ms, ratio "
        "%.2f\n",
        t["BM_ToJSON1M"] / 1e6, t["BM_ToJSON1MBaseline"] / 1e6,
        ratio("BM_ToJSON1M", "BM_ToJSON1MBaseline"));
  return 0;
}
