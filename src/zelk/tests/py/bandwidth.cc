// Part of the test-only module zelk_kernels_py, for bench/ops/elementwise_bandwidth.py:
// the dispatcher and Arrow's serial path by function name, a STREAM-like
// bandwidth probe and a cached random-update probe on the CPU pool, and the
// library pool's counters.
#include <immintrin.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/python/pyarrow.h>

#include "zelk/compute/function.h"
#include "zelk/memory.h"
#include "zelk/parallel.h"
#include "zelk/tests/py/arrow_errors.h"
#include "zelk/utils.h"

namespace py = pybind11;

namespace {

namespace cp = arrow::compute;

using zelk::pymodule::Check;
using zelk::pymodule::Unwrap;

// Must run with the GIL held, as it inspects Python objects. The result keeps the order of the
// list, and an object of no known kind, None included, raises RuntimeError.
std::vector<arrow::Datum> ToArgs(const py::list& objs) {
  std::vector<arrow::Datum> out;
  for (const auto& o : objs) {
    PyObject* p = o.ptr();
    if (arrow::py::is_chunked_array(p)) {
      out.emplace_back(Unwrap(arrow::py::unwrap_chunked_array(p)));
    } else if (arrow::py::is_array(p)) {
      auto a = Unwrap(arrow::py::unwrap_array(p));
      // A plain array becomes a chunked array of one chunk, so the called functions get array
      // arguments in one form only.
      out.emplace_back(std::make_shared<arrow::ChunkedArray>(a));
    } else if (arrow::py::is_scalar(p)) {
      // The bool test has to stay ahead of the int test: Python's bool is a subclass of int, so
      // True would otherwise arrive as the int64 1.
      out.emplace_back(Unwrap(arrow::py::unwrap_scalar(p)));
    } else if (py::isinstance<py::bool_>(o)) {
      out.emplace_back(o.cast<bool>());
    } else if (py::isinstance<py::int_>(o)) {
      out.emplace_back(o.cast<int64_t>());
    } else if (py::isinstance<py::float_>(o)) {
      out.emplace_back(o.cast<double>());
    } else {
      throw std::runtime_error("expected pyarrow arrays, chunked arrays, scalars or numbers");
    }
  }
  return out;
}

// The wrap functions return a new reference, which reinterpret_steal takes over without another
// increment; borrowing instead would leak one reference per call. The GIL must be held here too.
py::object FromDatum(const arrow::Datum& d) {
  if (d.is_chunked_array()) {
    return py::reinterpret_steal<py::object>(arrow::py::wrap_chunked_array(d.chunked_array()));
  }
  if (d.is_array()) return py::reinterpret_steal<py::object>(arrow::py::wrap_array(d.make_array()));
  if (d.is_scalar()) return py::reinterpret_steal<py::object>(arrow::py::wrap_scalar(d.scalar()));
  throw std::runtime_error("unexpected result kind");
}

// Options of the functions the benchmark calls: a cast target, or none.
std::unique_ptr<cp::FunctionOptions> MakeOptions(const std::string& name, py::object cast_to,
                                                 bool safe) {
  // A null pointer makes the called function use its default options; cast_to and safe are then
  // ignored.
  if (name != "cast") return nullptr;
  // For "cast" a target is required: the default None is no Arrow type, so the unwrap fails and
  // raises RuntimeError.
  auto type = Unwrap(arrow::py::unwrap_data_type(cast_to.ptr()));
  return std::make_unique<cp::CastOptions>(safe ? cp::CastOptions::Safe(type)
                                                : cp::CastOptions::Unsafe(type));
}

// STREAM-like kernels over doubles: plain loads and stores (no
// non-temporal stores, as the kernels use none), 32 bytes at a time where the
// CPU has AVX2 so that the loops are bound by memory, not by instructions.
bool HasAvx2() {
  // Asked of the CPU once; later calls, also those from several pool threads at once, read the
  // stored answer.
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// The target attribute allows AVX2 instructions in this function alone, so it may be called only
// after HasAvx2() returned true. For n = 11 one vector pass copies 8 values and the last loop the
// other 3.
__attribute__((target("avx2"))) void CopyAvx2(const double* a, double* c, int64_t n) {
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    _mm256_storeu_pd(c + i, _mm256_loadu_pd(a + i));
    _mm256_storeu_pd(c + i + 4, _mm256_loadu_pd(a + i + 4));
  }
  for (; i < n; ++i) c[i] = a[i];
}

__attribute__((target("avx2"))) void TriadAvx2(double* a, const double* b, const double* c,
                                               double s, int64_t n) {
  const __m256d vs = _mm256_set1_pd(s);
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    // Unaligned loads and stores, since a slice may begin at any row and not just at a multiple of
    // 32 bytes.
    _mm256_storeu_pd(
        a + i, _mm256_add_pd(_mm256_loadu_pd(b + i), _mm256_mul_pd(vs, _mm256_loadu_pd(c + i))));
  }
  for (; i < n; ++i) a[i] = b[i] + s * c[i];
}

// Two independent accumulators let the additions of one pass overlap instead of waiting for each
// other. Unsigned sums wrap modulo 2^64, so the order of adding does not matter and the total
// equals that of the scalar loop.
__attribute__((target("avx2"))) uint64_t ReadAvx2(const uint64_t* a, int64_t n) {
  __m256i s0 = _mm256_setzero_si256(), s1 = s0;
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    s0 = _mm256_add_epi64(s0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i)));
    s1 = _mm256_add_epi64(s1, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i + 4)));
  }
  const __m256i t = _mm256_add_epi64(s0, s1);
  // Folds the four lanes into two, then the two into one; values beyond the last multiple of 8 are
  // added after that.
  const __m128i pair = _mm_add_epi64(_mm256_castsi256_si128(t), _mm256_extracti128_si256(t, 1));
  uint64_t s = static_cast<uint64_t>(_mm_cvtsi128_si64(pair)) +
               static_cast<uint64_t>(_mm_extract_epi64(pair, 1));
  for (; i < n; ++i) s += a[i];
  return s;
}

// Without the attribute GCC may replace the scalar loop by a memcpy call, whose choice of stores
// for large blocks is its own, and the probe would no longer measure plain stores.
__attribute__((optimize("no-tree-loop-distribute-patterns"))) void CopyLoop(const double* a,
                                                                            double* c, int64_t n) {
  if (HasAvx2()) return CopyAvx2(a, c, n);
  for (int64_t i = 0; i < n; ++i) c[i] = a[i];
}

void TriadLoop(double* a, const double* b, const double* c, double s, int64_t n) {
  if (HasAvx2()) return TriadAvx2(a, b, c, s, n);
  for (int64_t i = 0; i < n; ++i) a[i] = b[i] + s * c[i];
}

uint64_t ReadLoop(const uint64_t* a, int64_t n) {
  if (HasAvx2()) return ReadAvx2(a, n);
  uint64_t s = 0;
  for (int64_t i = 0; i < n; ++i) s += a[i];
  return s;
}

// Best bandwidth in GB/s of copy (16 bytes a row), triad (24) and read (8)
// over `n` rows, one slice per pool thread, arrays from the library's pool.
py::dict Stream(int64_t n, int repeat) {
  // No Python object may be touched from here until the GIL is taken again below. If Check or
  // Unwrap throws, unwinding takes it back.
  py::gil_scoped_release release;
  const int p = zelk::internal::GetPoolCapacity();
  const int64_t bytes = n * static_cast<int64_t>(sizeof(double));
  auto a = Unwrap(zelk::internal::AllocateMutableBufferWithoutZeroPadding(bytes, nullptr));
  auto b = Unwrap(zelk::internal::AllocateMutableBufferWithoutZeroPadding(bytes, nullptr));
  auto c = Unwrap(zelk::internal::AllocateMutableBufferWithoutZeroPadding(bytes, nullptr));
  auto* pa = reinterpret_cast<double*>(a->mutable_data());
  auto* pb = reinterpret_cast<double*>(b->mutable_data());
  auto* pc = reinterpret_cast<double*>(c->mutable_data());
  const int64_t slice = zelk::internal::SliceLength(n, p);
  std::vector<uint64_t> sums(p);
  auto run = [&](int kind) {
    Check(zelk::internal::ParallelFor(p, [&](int64_t t) -> arrow::Status {
      // Both ends are clamped to n, so trailing slices may be short or empty: with n = 10 and a
      // slice of 4, task 2 gets rows 8 and 9, and task 3 gets lo = 10 and len = 0.
      const int64_t lo = std::min(n, t * slice);
      const int64_t len = std::min(n, lo + slice) - lo;
      switch (kind) {
        case 0:  // first touch on the threads that use each slice
          for (int64_t i = lo; i < lo + len; ++i) pa[i] = 1.0, pb[i] = 2.0, pc[i] = 0.0;
          break;
        case 1:
          CopyLoop(pa + lo, pc + lo, len);
          break;
        case 2:
          TriadLoop(pa + lo, pb + lo, pc + lo, 3.0, len);
          // Reads the c that the copy has just written, so a changes each round: 1, then 2 + 3 * 1
          // = 5, then 2 + 3 * 5 = 17.
          break;
        default:
          // Each task writes only its own element, so no lock is needed.
          sums[t] = ReadLoop(reinterpret_cast<const uint64_t*>(pa + lo), len);
          break;
      }
      return arrow::Status::OK();
    }));
  };
  run(0);
  // Indexed by kind; element 0 belongs to the untimed fill and stays unused. With repeat = 0 the
  // huge start values remain and the rates come out as practically zero.
  double best[4] = {0, std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                    std::numeric_limits<double>::max()};
  for (int r = 0; r < repeat; ++r) {
    for (int kind = 1; kind <= 3; ++kind) {
      const auto t0 = std::chrono::steady_clock::now();
      run(kind);
      const double dt =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      best[kind] = std::min(best[kind], dt);
    }
  }
  py::gil_scoped_acquire acquire;
  py::dict out;
  // Counts the bytes the loop itself loads and stores, not the cache lines fetched before being
  // overwritten. For n = 1e8 and a best time of 0.1 s this gives 1.6e9 / 0.1 / 1e9 = 16 GB/s.
  out["copy"] = 16.0 * n / best[1] / 1e9;
  out["triad"] = 24.0 * n / best[2] / 1e9;
  out["read"] = 8.0 * n / best[3] / 1e9;
  out["threads"] = p;
  return out;
}

// Random read-modify-write updates of a table of `tableBytes` per pool
// thread (each thread its own table), `perThread` updates each: the pool's
// best rate in updates per second. With a table inside a core's own caches
// the rate grows with the threads as far as the cores are the machine's own;
// the benchmarks print it beside their scaling.
double Updates(int64_t tableBytes, int64_t perThread, int repeat) {
  py::gil_scoped_release release;
  const int p = zelk::internal::GetPoolCapacity();
  // At least 64 slots, however small the requested table.
  const int64_t slots = std::max<int64_t>(64, tableBytes / 8);
  // Finds the largest power of two not above slots, then subtracts one, so that a bitwise and
  // picks a slot without a division. 1000 bytes give 125 slots, 64 used, and mask 63.
  int64_t mask = 1;
  while (mask * 2 <= slots) mask *= 2;
  mask -= 1;
  std::vector<std::vector<uint64_t>> tables(p);
  std::vector<uint64_t> sinks(p);
  auto run = [&](int64_t count) {
    Check(zelk::internal::ParallelFor(p, [&](int64_t t) -> arrow::Status {
      auto& table = tables[t];
      // The task allocates and zeroes its table on the first run only; later runs go on with the
      // same memory.
      if (table.empty()) table.assign(static_cast<size_t>(mask + 1), 0);
      // Every task has its own start value, the same in each run, so repeats visit the same slots.
      // It is never zero, a state the shifts below could not leave.
      uint64_t x = 0x9E3779B97F4A7C15ULL ^ static_cast<uint64_t>(t + 1);
      for (int64_t i = 0; i < count; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        table[x & static_cast<uint64_t>(mask)] += x;
      }
      // Keeps a value that depends on the table, so the updates have a use outside the loop.
      sinks[t] = table[0];
      return arrow::Status::OK();
    }));
  };
  // Even a small count here sets up the whole table, which keeps allocation and page faults out of
  // the timed runs.
  run(std::min<int64_t>(perThread, mask + 1));  // first touch, untimed
  double best = std::numeric_limits<double>::max();
  for (int r = 0; r < repeat; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    run(perThread);
    best = std::min(best,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  // Updates of all tasks together over the shortest run: 8 threads with 1e6 each in 0.01 s give
  // 8e8 per second.
  return static_cast<double>(p) * static_cast<double>(perThread) / best;
}

}  // namespace

// Outside the unnamed namespace, so that another source file can call it while it builds the
// module.
void RegisterBandwidthFunctions(py::module_& m) {
  m.def(
      "call",
      [](std::string name, py::list args, py::object cast_to, bool safe) {
        // Arguments and options are converted while the GIL is still held; the block below then
        // works on C++ objects only, and the result is wrapped after the GIL is back.
        auto datums = ToArgs(args);
        auto options = MakeOptions(name, cast_to, safe);
        arrow::Datum result;
        {
          py::gil_scoped_release release;
          result = Unwrap(zelk::CallFunction(name, datums, options.get()));
        }
        return FromDatum(result);
      },
      py::arg("name"), py::arg("args"), py::arg("cast_to") = py::none(), py::arg("safe") = true,
      "The dispatcher (zelk::CallFunction) on the CPU pool.");
  m.def(
      "arrow_serial",
      [](std::string name, py::list args, py::object cast_to, bool safe, bool kernel_pool) {
        auto datums = ToArgs(args);
        auto options = MakeOptions(name, cast_to, safe);
        arrow::Datum result;
        {
          py::gil_scoped_release release;
          // The context must outlive the call. The choice of pool lets a benchmark tell the cost
          // of the allocator from that of the kernel.
          cp::ExecContext ctx(kernel_pool ? zelk::internal::KernelMemoryPool()
                                          : arrow::default_memory_pool());
          // Arrow's contexts use threads by default, which would make this no serial baseline.
          ctx.set_use_threads(false);
          result = Unwrap(cp::CallFunction(name, datums, options.get(), &ctx));
        }
        return FromDatum(result);
      },
      py::arg("name"), py::arg("args"), py::arg("cast_to") = py::none(), py::arg("safe") = true,
      py::arg("kernel_pool") = true,
      "Arrow's own kernel, serially on the calling thread, on the library's pool or on "
      "Arrow's default pool.");
  m.def("stream", &Stream, py::arg("n"), py::arg("repeat") = 5);
  m.def("updates", &Updates, py::arg("table_bytes"), py::arg("per_thread"), py::arg("repeat") = 3);
  m.def("default_pool", [] { return arrow::default_memory_pool()->backend_name(); });
  m.def("memory_stats", [] {
    const auto s = zelk::internal::GetKernelMemoryStats();
    py::dict d;
    d["large_bytes_in_use"] = s.large_bytes_in_use;
    d["cached_bytes"] = s.cached_bytes;
    d["cached_blocks"] = s.cached_blocks;
    d["mapped_blocks"] = s.mapped_blocks;
    d["reused_blocks"] = s.reused_blocks;
    d["released_blocks"] = s.released_blocks;
    // Read separately from the snapshot above, so allocations on other threads in between can make
    // the figures differ slightly.
    d["bytes_allocated"] = zelk::internal::KernelMemoryPool()->bytes_allocated();
    d["max_memory"] = zelk::internal::KernelMemoryPool()->max_memory();
    return d;
  });
}
