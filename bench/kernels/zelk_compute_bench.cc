// Speed of the compute dispatcher's parallel paths against Arrow's serial
// path, at 1, 2, 4 and 8 pool threads. Every operation is first checked to
// give the baseline's answer. Prints a table of speed-ups (baseline time /
// our time) after the Google Benchmark output.
//   ZELK_BENCH_ROWS   rows per column (default 50,000,000)
//   ZELK_BENCH_JSON   also write {"name": seconds, ...} to this file (for the
//                     numpy/pandas comparison script)
//   ARROW_DEFAULT_MEMORY_POOL  defaults to jemalloc here: with mimalloc, output
//                     buffers made on pool threads and freed on the caller's
//                     thread are not reused, and every call pays fresh page
//                     faults (several times the cost of the work on a VM).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/compute/initialize.h>

#include "zelk/compute/function.h"

namespace {

namespace cp = arrow::compute;
using arrow::Datum;

// The variable is read afresh on each call, by MakeData and again for the heading of the final
// table. Text that doesn't start with a number gives 0 from strtoll, not the default.
int64_t Rows() {
  const char* v = std::getenv("ZELK_BENCH_ROWS");
  return v ? std::strtoll(v, nullptr, 10) : 50000000;
}

// The input columns, read by the operations and never changed once MakeData has filled them. The
// last two add no values of their own: ints_8chunks slices ints_a, and doubles_1chunk is the very
// column in doubles.
struct Data {
  std::shared_ptr<arrow::ChunkedArray> ints_a, ints_b, doubles, digits, words;
  std::shared_ptr<arrow::ChunkedArray> ints_8chunks, doubles_1chunk;
};

// Set by MakeData, which must run before Ops reads the columns through it. It is not freed, so the
// closures in registered benchmarks can follow it until the process ends.
Data* data = nullptr;

template <typename T>
T Check(arrow::Result<T> r, const char* what) {
  if (!r.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, r.status().ToString().c_str());
    std::exit(1);
  }
  return std::move(*r);
}

std::shared_ptr<arrow::ChunkedArray> Split(const std::shared_ptr<arrow::Array>& arr, int pieces) {
  arrow::ArrayVector chunks;
  const int64_t n = arr->length();
  // Rounds up, so the pieces cover the whole array and there are at most `pieces` of them.
  // 50,000,000 rows in 8 pieces make steps of 6,250,000; 10 rows make steps of 2 and so only 5
  // chunks. The slices share the array's buffers.
  const int64_t step = (n + pieces - 1) / pieces;
  for (int64_t off = 0; off < n; off += step)
    chunks.push_back(arr->Slice(off, std::min(step, n - off)));
  return std::make_shared<arrow::ChunkedArray>(chunks, arr->type());
}

void MakeData() {
  const int64_t n = Rows();
  data = new Data;
  arrow::Int64Builder a, b;
  arrow::DoubleBuilder d;
  // UnsafeAppend below does no capacity check, so the room for all n values has to be there first.
  if (!a.Reserve(n).ok() || !b.Reserve(n).ok() || !d.Reserve(n).ok()) {
    std::fprintf(stderr, "out of memory\n");
    std::exit(1);
  }
  // A xorshift generator with a fixed start gives the same columns on each run. The state must not
  // be zero, since shifts and xors would keep it there.
  uint64_t x = 88172645463325252ull;
  for (int64_t i = 0; i < n; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    // The three columns draw on one state: ints_a lies in -1,000,000 to 999,999, ints_b takes the
    // bits from 21 up for 0 to 999, and the doubles run from 0 to about 1000.
    a.UnsafeAppend(static_cast<int64_t>(x % 2000000) - 1000000);
    b.UnsafeAppend(static_cast<int64_t>((x >> 21) % 1000));
    d.UnsafeAppend(static_cast<double>(x % 1000003) * 0.001);
  }
  auto ints_a = Check(a.Finish(), "ints");
  auto ints_b = Check(b.Finish(), "ints");
  auto doubles = Check(d.Finish(), "doubles");
  data->ints_a = std::make_shared<arrow::ChunkedArray>(ints_a);
  data->ints_b = std::make_shared<arrow::ChunkedArray>(ints_b);
  data->doubles = std::make_shared<arrow::ChunkedArray>(doubles);
  data->ints_8chunks = Split(ints_a, 8);
  data->doubles_1chunk = data->doubles;
  // Made from ints_a, so each string is a valid integer and the safe cast back to int64 in
  // cast_string_int64 has nothing to reject.
  data->digits = Check(cp::Cast(Datum(data->ints_a), arrow::utf8()), "digits").chunked_array();
  arrow::StringBuilder w;
  static const char* words[] = {"alpha", "Beta", "gamma ray", "dElTa", "epsilon", "zeta"};
  (void)w.Reserve(n);
  (void)w.ReserveData(n * 7);
  // As 7 % 6 is 1, this walks the six words in turn: row 1 takes "Beta", row 6 "alpha" again. Six
  // rows hold 34 bytes, within the 7 per row asked for above.
  for (int64_t i = 0; i < n; ++i) (void)w.Append(words[(i * 7) % 6]);
  data->words = std::make_shared<arrow::ChunkedArray>(Check(w.Finish(), "words"));
}

arrow::Result<Datum> ArrowSerial(const std::string& name, const std::vector<Datum>& args,
                                 const cp::FunctionOptions* options = nullptr) {
  cp::ExecContext ctx(arrow::default_memory_pool());
  // Keeps the baseline on the calling thread, so its time doesn't depend on the pool size that an
  // earlier benchmark left behind.
  ctx.set_use_threads(false);
  return cp::CallFunction(name, args, options, &ctx);
}

// One operation in two forms. Each call of a closure runs the whole operation again on the shared
// columns and returns a new result.
struct Op {
  std::string name;
  std::function<arrow::Result<Datum>()> baseline;
  std::function<arrow::Result<Datum>()> ours;
  bool approximate = false;
};

std::vector<Op> Ops() {
  // Static because the closures keep only a pointer to the options and are called long after Ops
  // has returned.
  static cp::CastOptions to_double = cp::CastOptions::Safe(arrow::float64());
  static cp::CastOptions to_int = cp::CastOptions::Safe(arrow::int64());
  static cp::VarianceOptions ddof1(1);
  const Datum low(int64_t{-500000}), high(int64_t{500000});
  std::vector<Op> ops;
  auto elementwise = [&](const std::string& label, const std::string& fn, std::vector<Datum> args,
                         const cp::FunctionOptions* options) {
    // Captures by value: label, fn and args are gone when the closure runs. Copying a Datum shares
    // the column's buffers, not its values.
    ops.push_back({label, [=] { return ArrowSerial(fn, args, options); },
                   [=] { return zelk::CallFunction(fn, args, options); }});
  };
  elementwise("add", "add", {Datum(data->ints_a), Datum(data->ints_b)}, nullptr);
  elementwise("multiply", "multiply", {Datum(data->doubles), Datum(2.5)}, nullptr);
  elementwise("greater", "greater", {Datum(data->ints_a), Datum(int64_t{0})}, nullptr);
  elementwise("cast_int64_float64", "cast", {Datum(data->ints_a)}, &to_double);
  elementwise("cast_string_int64", "cast", {Datum(data->digits)}, &to_int);
  elementwise("utf8_upper", "utf8_upper", {Datum(data->words)}, nullptr);
  ops.push_back(
      {"between",
       [=]() -> arrow::Result<Datum> {
         // The baseline needs three calls and two temporary boolean columns for what the other
         // side does in one call. Both ends belong to the range, so -500000 and 500000 themselves
         // match.
         ARROW_ASSIGN_OR_RAISE(auto lo, ArrowSerial("greater_equal", {Datum(data->ints_a), low}));
         ARROW_ASSIGN_OR_RAISE(auto hi, ArrowSerial("less_equal", {Datum(data->ints_a), high}));
         return ArrowSerial("and", {lo, hi});
       },
       [=] {
         return zelk::CallFunctionBetween({Datum(data->ints_a), low, high}, true, true, true);
       }});
  auto reduce = [&](const std::string& label, const std::string& fn,
                    std::shared_ptr<arrow::ChunkedArray> col, const cp::FunctionOptions* options) {
    ops.push_back({label, [=] { return ArrowSerial(fn, {Datum(col)}, options); },
                   [=] { return zelk::CallFunction(fn, {Datum(col)}, options); }, true});
  };
  // Sum and mean run on a column in eight chunks and on one in a single chunk, as the chunk layout
  // can decide how the work is divided.
  reduce("sum_8chunks", "sum", data->ints_8chunks, nullptr);
  reduce("mean_8chunks", "mean", data->ints_8chunks, nullptr);
  reduce("sum_1chunk", "sum", data->doubles_1chunk, nullptr);
  reduce("mean_1chunk", "mean", data->doubles_1chunk, nullptr);
  reduce("variance", "variance", data->doubles, &ddof1);
  // Arrow's "skew" is the biased one: the values differ, the work is alike.
  ops.push_back({"skew", [=] { return ArrowSerial("skew", {Datum(data->doubles)}); },
                 [=] { return zelk::CallFunction("skew", {Datum(data->doubles)}, nullptr); },
                 true});
  return ops;
}

// Runs each side once and compares. A failure on either side counts as a difference, which makes
// main stop before any timing.
bool SameAnswer(const Op& op) {
  auto b = op.baseline();
  auto o = op.ours();
  if (!b.ok() || !o.ok()) {
    std::fprintf(stderr, "%s failed: %s / %s\n", op.name.c_str(), b.status().ToString().c_str(),
                 o.status().ToString().c_str());
    return false;
  }
  // The two skews differ by definition, so here only the shape of the result is checked.
  if (op.name == "skew") return o->is_scalar();
  if (b->is_scalar()) {
    // Both go to double first, so an integer sum and a floating-point mean take the same
    // comparison.
    auto bs = Check(b->scalar()->CastTo(arrow::float64()), "cast");
    auto os = Check(o->scalar()->CastTo(arrow::float64()), "cast");
    const double bv = static_cast<const arrow::DoubleScalar&>(*bs).value;
    const double ov = static_cast<const arrow::DoubleScalar&>(*os).value;
    // Adding up in another order changes the last digits, hence the relative tolerance: a baseline
    // of 1000 allows about 1e-6. The absolute part keeps a baseline near zero from demanding
    // equality. A NaN on either side fails.
    return std::abs(bv - ov) <= 1e-9 * std::abs(bv) + 1e-9;
  }
  auto bc = b->is_chunked_array() ? b->chunked_array()
                                  : std::make_shared<arrow::ChunkedArray>(b->make_array());
  // Equality of chunked arrays ignores where the chunks are cut, so the two sides may split their
  // output differently.
  return bc->Equals(*o->chunked_array());
}

std::map<std::string, double> seconds;  // per benchmark name

class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      // Leaves out aggregates such as means over repetitions, and runs with no iterations, which
      // would divide by zero.
      if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
        // function_name is the name as registered, without the suffixes for minimum time and real
        // time, so main can look it up by the same string. The value is seconds per iteration,
        // whatever unit is displayed.
        seconds[r.run_name.function_name] =
            r.real_accumulated_time / static_cast<double>(r.iterations);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Has to come before the first use of Arrow's default pool, which picks its backend then. A
  // value already set by the user stays.
  setenv("ARROW_DEFAULT_MEMORY_POOL", "jemalloc", /*overwrite=*/0);
  benchmark::Initialize(&argc, argv);
  std::printf("memory pool: %s\n", arrow::default_memory_pool()->backend_name().c_str());
  // Registers the compute functions, which MakeData already needs for its cast.
  if (!cp::Initialize().ok()) return 2;
  MakeData();
  const std::vector<int> thread_counts = {1, 2, 4, 8};
  std::vector<Op> ops = Ops();
  for (const auto& op : ops) {
    if (!SameAnswer(op)) {
      std::fprintf(stderr, "%s: result differs from the baseline\n", op.name.c_str());
      return 1;
    }
    benchmark::RegisterBenchmark((op.name + "/arrow_serial").c_str(),
                                 [op](benchmark::State& st) {
                                   for (auto _ : st) benchmark::DoNotOptimize(op.baseline());
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(0.3);
    for (int t : thread_counts) {
      // The pool size is set inside the body because all benchmarks are registered first and run
      // later; set out here, each would run with the last size, 8. Wall time is measured, as the
      // calling thread's CPU time would miss the work of the pool.
      benchmark::RegisterBenchmark((op.name + "/zelk_threads:" + std::to_string(t)).c_str(),
                                   [op, t](benchmark::State& st) {
                                     (void)arrow::SetCpuThreadPoolCapacity(t);
                                     for (auto _ : st) benchmark::DoNotOptimize(op.ours());
                                   })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->MinTime(0.3);
    }
  }
  Collector reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nspeed-up over Arrow's serial path (%lld rows)\n%-22s",
              static_cast<long long>(Rows()), "operation");
  for (int t : thread_counts) std::printf("  threads=%d", t);
  std::printf("\n");
  for (const auto& op : ops) {
    auto base = seconds.find(op.name + "/arrow_serial");
    // A benchmark filter on the command line can leave out the baseline, and then there is no
    // ratio to print. A missing thread count only leaves a dash in its column.
    if (base == seconds.end()) continue;
    std::printf("%-22s", op.name.c_str());
    for (int t : thread_counts) {
      auto it = seconds.find(op.name + "/zelk_threads:" + std::to_string(t));
      if (it == seconds.end()) {
        std::printf("  %9s", "-");
      } else {
        // Baseline over ours, so above 1 is faster: 0.20 s against 0.05 s prints 4.00x.
        std::printf("  %8.2fx", base->second / it->second);
      }
    }
    std::printf("\n");
  }
  if (const char* path = std::getenv("ZELK_BENCH_JSON")) {
    std::ofstream out(path);
    out << "{";
    bool first = true;
    // The map is sorted by name, so the order of the keys is the same from run to run.
    for (const auto& [name, s] : seconds) {
      out << (first ? "" : ",") << "\"" << name << "\": " << s;
      first = false;
    }
    out << "}\n";
  }
  benchmark::Shutdown();
  return 0;
}
