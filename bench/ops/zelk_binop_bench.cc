// Floor division and modulo through zelk::binop at 1, 2, 4 and 8 pool
// threads. Every operation is first checked, bit for bit, against a plain
// serial loop. Each figure comes with the minor page faults per call and,
// for the element-wise cases, the fraction of a STREAM-like copy bandwidth
// measured in the same run.
//
//   zelk_binop_bench [--benchmark_filter=...]
//   ZELK_BENCH_ROWS   rows (default 100,000,000)
//   ZELK_BENCH_JSON   also write the figures and result checksums to this file
//                     (read by zelk_binop_vs_numpy.py)
//   ZELK_BENCH_OPS    comma-separated operation names to run (default all)
//
// The memory pool is Arrow's default (mimalloc in the pyarrow wheel) unless
// ARROW_DEFAULT_MEMORY_POOL says otherwise.
//
// Data: row i of a column is derived from splitmix64(i + offset), so the
// numpy script rebuilds the same columns.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/initialize.h>
#include <arrow/util/thread_pool.h>

#include "zelk/binop/binop.h"
#include "zelk/binop/float_division.h"
#include "zelk/parallel.h"

namespace {

int64_t Rows() {
  const char* v = std::getenv("ZELK_BENCH_ROWS");
  return v ? std::strtoll(v, nullptr, 10) : 100000000;
}

uint64_t SplitMix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

template <typename T>
T Check(arrow::Result<T> r, const char* what) {
  if (!r.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, r.status().ToString().c_str());
    std::exit(1);
  }
  return std::move(*r);
}

// Fills a column of n values of type T from fn(i), in parallel.
template <typename T>
std::shared_ptr<arrow::ChunkedArray> Column(int64_t n, const std::function<T(int64_t)>& fn,
                                            const std::function<bool(int64_t)>& valid = nullptr) {
  auto values = Check(arrow::AllocateBuffer(n * sizeof(T)), "alloc");
  std::shared_ptr<arrow::Buffer> bitmap;
  int64_t nulls = 0;
  auto* out = reinterpret_cast<T*>(values->mutable_data());
  const int64_t parts = 64, s = (n + parts - 1) / parts;
  (void)zelk::internal::ParallelFor(parts, [&](int64_t p) {
    for (int64_t i = p * s; i < std::min(n, (p + 1) * s); ++i) out[i] = fn(i);
    return arrow::Status::OK();
  });
  if (valid) {
    auto bits = Check(arrow::AllocateBitmap(n), "alloc");
    for (int64_t i = 0; i < n; ++i) {
      const bool v = valid(i);
      arrow::bit_util::SetBitTo(bits->mutable_data(), i, v);
      nulls += !v;
    }
    bitmap = std::move(bits);
  }
  auto type = arrow::CTypeTraits<T>::type_singleton();
  auto data = arrow::ArrayData::Make(type, n, {bitmap, std::move(values)}, nulls);
  return std::make_shared<arrow::ChunkedArray>(arrow::MakeArray(data));
}

struct Data {
  std::shared_ptr<arrow::ChunkedArray> a64, b64, b64_zero, a64_nulls, a32, b32, fa, fb;
};
Data* data = nullptr;

void MakeData(int64_t n) {
  data = new Data;
  const uint64_t un = static_cast<uint64_t>(n);
  auto a64 = [](int64_t i) { return static_cast<int64_t>(SplitMix(i)) >> 1; };
  auto b64 = [un](int64_t i) {
    const int64_t v = static_cast<int64_t>(SplitMix(i + un) % 2000001) - 1000000;
    return v == 0 ? int64_t{1} : v;
  };
  data->a64 = Column<int64_t>(n, a64);
  data->b64 = Column<int64_t>(n, b64);
  const int64_t zero_row = 2 * n / 8 + 17;
  data->b64_zero = Column<int64_t>(n, [&](int64_t i) { return i == zero_row ? 0 : b64(i); });
  data->a64_nulls =
      Column<int64_t>(n, a64, [un](int64_t i) { return SplitMix(i + 2 * un) % 10 != 0; });
  data->a32 = Column<int32_t>(
      n, [](int64_t i) { return static_cast<int32_t>(SplitMix(i) >> 33) - (1 << 30); });
  data->b32 = Column<int32_t>(n, [un](int64_t i) {
    const int32_t v = static_cast<int32_t>(SplitMix(i + un) % 2001) - 1000;
    return v == 0 ? 1 : v;
  });
  // Doubles with binary fractions up to +-2^31, and divisors in steps of 0.001
  // (not binary fractions) up to +-1000.
  data->fa =
      Column<double>(n, [&](int64_t i) { return static_cast<double>(a64(i) >> 11) * 0x1p-20; });
  data->fb = Column<double>(n, [&](int64_t i) { return static_cast<double>(b64(i)) * 0.001; });
}

int64_t FloorDiv(int64_t a, int64_t b) {
  if (b == -1) return static_cast<int64_t>(0 - static_cast<uint64_t>(a));
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Element i of a result as 64 bits (integers sign-extended, doubles' bits).
uint64_t Bits(const arrow::Array& chunk, int64_t i) {
  switch (chunk.type_id()) {
    case arrow::Type::INT32:
      return static_cast<uint64_t>(static_cast<int64_t>(chunk.data()->GetValues<int32_t>(1)[i]));
    default:
      return chunk.data()->GetValues<uint64_t>(1)[i];
  }
}

struct Op {
  std::string name;
  std::string numpy;  // the numpy / pandas expression the script times
  int64_t bytes_per_row;
  std::function<arrow::Result<arrow::Datum>()> run;
  std::function<bool(int64_t, uint64_t*)> reference;  // false for a null row
  std::shared_ptr<arrow::DataType> type;
};

std::vector<Op> Ops() {
  auto i64 = [](const std::shared_ptr<arrow::ChunkedArray>& c, int64_t i) {
    return c->chunk(0)->data()->GetValues<int64_t>(1)[i];
  };
  auto i32 = [](const std::shared_ptr<arrow::ChunkedArray>& c, int64_t i) {
    return static_cast<int64_t>(c->chunk(0)->data()->GetValues<int32_t>(1)[i]);
  };
  auto as_bits = [](int64_t v) { return static_cast<uint64_t>(v); };
  auto dbl_bits = [](double v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    return u;
  };
  const arrow::Datum seven(int64_t{7});
  std::vector<Op> ops;
  ops.push_back({"i64_floordiv_i64", "a64 // b64", 24,
                 [] { return zelk::binop("floordiv-unsafe", data->a64, data->b64); },
                 [=](int64_t i, uint64_t* out) {
                   *out = as_bits(FloorDiv(i64(data->a64, i), i64(data->b64, i)));
                   return true;
                 },
                 arrow::int64()});
  ops.push_back({"i64_floordiv_scalar", "a64 // 7", 16,
                 [=] { return zelk::binop("floordiv-unsafe", data->a64, seven); },
                 [=](int64_t i, uint64_t* out) {
                   *out = as_bits(FloorDiv(i64(data->a64, i), 7));
                   return true;
                 },
                 arrow::int64()});
  ops.push_back({"i64_modulo_scalar", "a64 % 7", 16,
                 [=] { return zelk::binop("modulo-unsafe", data->a64, seven); },
                 [=](int64_t i, uint64_t* out) {
                   const int64_t a = i64(data->a64, i);
                   *out = as_bits(a - FloorDiv(a, 7) * 7);
                   return true;
                 },
                 arrow::int64()});
  ops.push_back({"i64_modulo_i64", "a64 % b64", 24,
                 [] { return zelk::binop("modulo-unsafe", data->a64, data->b64); },
                 [=](int64_t i, uint64_t* out) {
                   const int64_t a = i64(data->a64, i), b = i64(data->b64, i);
                   *out = as_bits(a - FloorDiv(a, b) * b);
                   return true;
                 },
                 arrow::int64()});
  ops.push_back(
      {"scalar_floordiv_i64", "1000000007 // b64", 16,
       [] { return zelk::binop("floordiv-unsafe", arrow::Datum(int64_t{1000000007}), data->b64); },
       [=](int64_t i, uint64_t* out) {
         *out = as_bits(FloorDiv(1000000007, i64(data->b64, i)));
         return true;
       },
       arrow::int64()});
  ops.push_back({"i32_floordiv_i32", "a32 // b32", 12,
                 [] { return zelk::binop("floordiv-unsafe", data->a32, data->b32); },
                 [=](int64_t i, uint64_t* out) {
                   *out = as_bits(FloorDiv(i32(data->a32, i), i32(data->b32, i)));
                   return true;
                 },
                 arrow::int32()});
  ops.push_back({"i64_floordiv_i64_one_zero", "pandas s64 // s64_zero", 24,
                 [] { return zelk::binop("floordiv-unsafe", data->a64, data->b64_zero); },
                 [=](int64_t i, uint64_t* out) {
                   const int64_t a = i64(data->a64, i), b = i64(data->b64_zero, i);
                   const double inf = std::numeric_limits<double>::infinity();
                   *out = dbl_bits(b == 0 ? (a == 0  ? std::nan("")
                                             : a < 0 ? -inf
                                                     : inf)
                                          : static_cast<double>(FloorDiv(a, b)));
                   return true;
                 },
                 arrow::float64()});
  auto f64 = [](const std::shared_ptr<arrow::ChunkedArray>& c, int64_t i) {
    return c->chunk(0)->data()->GetValues<double>(1)[i];
  };
  using zelk::internal::FloorDivide;
  using zelk::internal::Remainder;
  ops.push_back({"f64_floordiv_f64", "fa // fb", 24,
                 [] { return zelk::binop("floordiv-unsafe", data->fa, data->fb); },
                 [=](int64_t i, uint64_t* out) {
                   *out = dbl_bits(FloorDivide(f64(data->fa, i), f64(data->fb, i)));
                   return true;
                 },
                 arrow::float64()});
  ops.push_back({"f64_modulo_f64", "fa % fb", 24,
                 [] { return zelk::binop("modulo-unsafe", data->fa, data->fb); },
                 [=](int64_t i, uint64_t* out) {
                   *out = dbl_bits(Remainder(f64(data->fa, i), f64(data->fb, i)));
                   return true;
                 },
                 arrow::float64()});
  ops.push_back({"f64_floordiv_scalar", "fa // 0.1", 16,
                 [] { return zelk::binop("floordiv-unsafe", data->fa, arrow::Datum(0.1)); },
                 [=](int64_t i, uint64_t* out) {
                   *out = dbl_bits(FloorDivide(f64(data->fa, i), 0.1));
                   return true;
                 },
                 arrow::float64()});
  ops.push_back({"i64_nulls_floordiv_i64", "", 24,
                 [] { return zelk::binop("floordiv-unsafe", data->a64_nulls, data->b64); },
                 [=](int64_t i, uint64_t* out) {
                   if (data->a64_nulls->chunk(0)->IsNull(i)) return false;
                   *out = as_bits(FloorDiv(i64(data->a64, i), i64(data->b64, i)));
                   return true;
                 },
                 arrow::int64()});
  return ops;
}

// Checks a result against the reference; returns an order-sensitive checksum
// of its values (null rows count as 0).
bool Verify(const Op& op, const arrow::Datum& got, uint64_t* checksum) {
  if (!got.is_chunked_array() || !got.type()->Equals(*op.type)) {
    std::fprintf(stderr, "%s: result of type %s\n", op.name.c_str(),
                 got.type()->ToString().c_str());
    return false;
  }
  const auto& col = *got.chunked_array();
  std::vector<uint64_t> sums(col.num_chunks());
  std::vector<int64_t> starts(col.num_chunks() + 1, 0);
  for (int k = 0; k < col.num_chunks(); ++k) starts[k + 1] = starts[k] + col.chunk(k)->length();
  std::atomic<bool> ok{true};
  (void)zelk::internal::ParallelFor(col.num_chunks(), [&](int64_t k) {
    const auto& chunk = *col.chunk(static_cast<int>(k));
    uint64_t sum = 0;
    for (int64_t j = 0; j < chunk.length(); ++j) {
      const int64_t i = starts[k] + j;
      uint64_t want = 0;
      const bool valid = op.reference(i, &want);
      const uint64_t have = chunk.IsValid(j) ? Bits(chunk, j) : 0;
      if (valid != chunk.IsValid(j) || (valid && want != have)) {
        if (ok.exchange(false)) {
          std::fprintf(stderr, "%s: row %lld differs from the serial reference\n", op.name.c_str(),
                       static_cast<long long>(i));
        }
        break;
      }
      sum += have * (2 * static_cast<uint64_t>(i) + 1);
    }
    sums[k] = sum;
    return arrow::Status::OK();
  });
  *checksum = 0;
  for (uint64_t s : sums) *checksum += s;
  return ok.load();
}

long MinorFaults() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// STREAM-like copy over all pool threads into a buffer touched beforehand:
// bytes read plus bytes written per second, best of five.
double CopyBandwidth(int64_t n) {
  const auto* src = data->a64->chunk(0)->data()->GetValues<int64_t>(1);
  std::vector<int64_t> dst(static_cast<size_t>(n), 1);
  double best = 0;
  for (int rep = 0; rep < 5; ++rep) {
    const int64_t parts = zelk::internal::GetPoolCapacity();
    const int64_t s = zelk::internal::SliceLength(n, parts);
    const auto t0 = std::chrono::steady_clock::now();
    (void)zelk::internal::ParallelFor(parts, [&](int64_t p) {
      const int64_t lo = p * s, hi = std::min(n, lo + s);
      if (lo < hi) std::memcpy(dst.data() + lo, src + lo, static_cast<size_t>(hi - lo) * 8);
      return arrow::Status::OK();
    });
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    best = std::max(best, 16.0 * n / secs);
  }
  return best;
}

struct Figure {
  double seconds = 0;
  double faults = 0;
};
std::map<std::string, Figure> figures;

class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
      // Best of the repetitions.
      const double seconds = r.real_accumulated_time / static_cast<double>(r.iterations);
      Figure& f = figures[r.run_name.function_name];
      if (f.seconds != 0 && f.seconds <= seconds) continue;
      f.seconds = seconds;
      auto it = r.counters.find("minflt");
      if (it != r.counters.end()) f.faults = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

std::string Uptime() {
  std::ifstream in("/proc/loadavg");
  std::string s;
  std::getline(in, s);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!arrow::compute::Initialize().ok()) return 2;
  const int64_t n = Rows();
  const std::string pool = arrow::default_memory_pool()->backend_name();
  std::printf("memory pool: %s, rows: %lld, load average: %s\n", pool.c_str(),
              static_cast<long long>(n), Uptime().c_str());
  MakeData(n);
  const std::vector<int> thread_counts = {1, 2, 4, 8};
  (void)arrow::SetCpuThreadPoolCapacity(8);
  const double stream = CopyBandwidth(n);
  std::printf("copy bandwidth at 8 threads: %.1f GB/s\n", stream / 1e9);

  std::vector<Op> ops = Ops();
  if (const char* only = std::getenv("ZELK_BENCH_OPS")) {
    const std::string list = std::string(",") + only + ",";
    std::vector<Op> kept;
    for (auto& op : ops) {
      if (list.find("," + op.name + ",") != std::string::npos) kept.push_back(std::move(op));
    }
    ops = std::move(kept);
  }
  std::map<std::string, uint64_t> checksums;
  for (const auto& op : ops) {
    for (int t : {8, 1}) {
      (void)arrow::SetCpuThreadPoolCapacity(t);
      auto r = op.run();
      uint64_t sum = 0;
      if (!r.ok() || !Verify(op, *r, &sum)) {
        std::fprintf(stderr, "%s: %s\n", op.name.c_str(),
                     r.ok() ? "differs from the reference" : r.status().ToString().c_str());
        return 1;
      }
      checksums[op.name] = sum;
    }
    for (int t : thread_counts) {
      benchmark::RegisterBenchmark(
          (op.name + "/threads:" + std::to_string(t)).c_str(),
          [op, t](benchmark::State& st) {
            (void)arrow::SetCpuThreadPoolCapacity(t);
            benchmark::DoNotOptimize(op.run());  // warm-up, like every other side
            const long f0 = MinorFaults();
            for (auto _ : st) benchmark::DoNotOptimize(op.run());
            st.counters["minflt"] =
                static_cast<double>(MinorFaults() - f0) / static_cast<double>(st.iterations());
          })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Repetitions(5)
          ->Iterations(1);
    }
  }
  Collector reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\n%-28s %8s %10s %12s %9s\n", "operation/threads", "ms", "faults", "GB/s moved",
              "of copy");
  for (const auto& op : ops) {
    for (int t : thread_counts) {
      const std::string key = op.name + "/threads:" + std::to_string(t);
      auto it = figures.find(key);
      if (it == figures.end()) continue;
      const double best = it->second.seconds, faults = it->second.faults;
      const double moved = static_cast<double>(op.bytes_per_row) * n / best;
      std::printf("%-28s %8.1f %10.0f %12.1f %8.0f%%\n", key.c_str(), best * 1e3, faults,
                  moved / 1e9, 100.0 * moved / stream);
    }
  }
  std::printf("load average after: %s\n", Uptime().c_str());
  if (const char* path = std::getenv("ZELK_BENCH_JSON")) {
    std::ofstream out(path);
    out << "{\"rows\": " << n << ", \"pool\": \"" << pool << "\", \"copy_bandwidth\": " << stream
        << ", \"figures\": {";
    bool first = true;
    for (const auto& [name, f] : figures) {
      out << (first ? "" : ", ") << "\"" << name << "\": {\"seconds\": " << f.seconds
          << ", \"faults\": " << f.faults << "}";
      first = false;
    }
    out << "}, \"ops\": {";
    first = true;
    for (const auto& op : ops) {
      out << (first ? "" : ", ") << "\"" << op.name << "\": {\"checksum\": " << checksums[op.name]
          << ", \"numpy\": \"" << op.numpy << "\", \"bytes_per_row\": " << op.bytes_per_row << "}";
      first = false;
    }
    out << "}}\n";
  }
  benchmark::Shutdown();
  return 0;
}
