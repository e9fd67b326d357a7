// Shared by the kernel library's benchmarks: failure on a bad status, best-of-N
// timing with page faults and CPU time, Arrow IPC input, and the pool sizes
// to run at.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/io/file.h>
#include <arrow/ipc/reader.h>

namespace bench {

[[noreturn]] inline void Die(const arrow::Status& st) {
  std::fprintf(stderr, "benchmark failed: %s\n", st.ToString().c_str());
  std::exit(1);
}

template <typename T>
T Check(arrow::Result<T> r) {
  if (!r.ok()) Die(r.status());
  return std::move(r).ValueUnsafe();
}

inline long MinorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// User plus system CPU seconds of the process (all threads).
inline double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + 1e-6 * (u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

struct Timing {
  double seconds = 1e300;
  long faults = 0;  // minor page faults
  double cpu = 0;   // CPU seconds of all threads
};

// One untimed warm-up run, then the best of `repeats` timed runs.
inline Timing BestOf(int repeats, const std::function<void()>& fn) {
  fn();
  Timing best;
  for (int i = 0; i < repeats; ++i) {
    const long f0 = MinorFaults();
    const double c0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best.seconds) best = Timing{s, MinorFaults() - f0, CpuSeconds() - c0};
  }
  return best;
}

// The table of an Arrow IPC file.
inline std::shared_ptr<arrow::Table> ReadTable(const std::string& path) {
  auto file = Check(arrow::io::ReadableFile::Open(path));
  auto reader = Check(arrow::ipc::RecordBatchFileReader::Open(file));
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
  for (int i = 0; i < reader->num_record_batches(); ++i)
    batches.push_back(Check(reader->ReadRecordBatch(i)));
  return Check(arrow::Table::FromRecordBatches(batches));
}

// An integer from the environment, or `fallback`.
inline int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v ? std::atoi(v) : fallback;
}

// Pool sizes from a comma-separated environment value, or `fallback`.
inline std::vector<int> EnvInts(const char* name, const char* fallback) {
  std::vector<int> out;
  std::stringstream ss(std::getenv(name) ? std::getenv(name) : fallback);
  for (std::string t; std::getline(ss, t, ',');) out.push_back(std::atoi(t.c_str()));
  return out;
}

}  // namespace bench
