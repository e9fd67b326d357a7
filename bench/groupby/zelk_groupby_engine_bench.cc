// The native group-by engine on the questions of the public data-frame
// group-by benchmark (q1 to q5 and q7), at the pool sizes asked for.
//
// Reads the table that bench/groupby/groupby_engine.py writes (Arrow IPC file: id1..id6,
// v1..v3, and id1c / id2c / id3c, the level codes of id1, id2 and id3 as int32;
// q1c, q3c and q7c group by the codes with their range as hint), runs each
// question once untimed and writes its result (keys, then aggregates) as an
// Arrow IPC file to <outdir>/<q>.arrow for the script to compare with pyarrow
// and pandas; then prints the best of N timed runs per pool size:
//   best <q> <threads> <seconds> <minor-page-faults-of-the-best-run> cpu=<seconds>
// and checks that every pool size gives the result of the first (integer
// aggregates equal, floating-point ones within 1e-9 relative).
// Buffers come from Arrow's default memory pool, as for a user.
//
//   zelk_groupby_engine_bench <file.arrow> <outdir>
// Environment: ZELK_BENCH_REPEATS (5), ZELK_BENCH_THREADS ("8,1"), ZELK_BENCH_QUESTIONS
// (all), ZELK_BENCH_SORT (1: results ordered by key, as pandas' default).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/io/file.h>
#include <arrow/ipc/writer.h>
#include <arrow/util/thread_pool.h>

#include "bench/kernel_bench.h"
#include "zelk/groupby/native/engine.h"

namespace {

using arrow::compute::Aggregate;
using bench::BestOf;
using bench::Check;
using bench::Die;
using bench::ReadTable;

struct Question {
  std::string name;
  std::vector<std::string> keys;
  std::vector<std::string> values;
  std::vector<std::string> functions;  // one per value column
  bool range = false;                  // q7: max(v1) - min(v2)
  int64_t levels = 0;                  // > 0: key 0 holds codes 0..levels-1 (dense hint)
};

using Columns = std::vector<std::shared_ptr<arrow::ChunkedArray>>;

// One run of a question: the engine's keys and aggregates (q7 subtracts).
std::vector<std::shared_ptr<arrow::Array>> Run(const Question& q, const Columns& keys,
                                               const Columns& values,
                                               const zelk::GroupByAggregateOptions& options) {
  zelk::GroupByAggregateHint hint;
  if (q.levels > 0) hint.setKeysRange(0, {0, q.levels - 1, true});
  std::vector<Aggregate> aggs;
  for (size_t i = 0; i < q.functions.size(); ++i) {
    aggs.emplace_back(q.functions[i], nullptr,
                      arrow::FieldRef(arrow::FieldPath({static_cast<int>(i)})));
  }
  auto r = Check(zelk::internal::GroupByAggregateZelk_(values, keys, aggs, options, hint));
  std::vector<std::shared_ptr<arrow::Array>> out = r.first;
  if (q.range) {
    out.push_back(Check(arrow::compute::Subtract(r.second[0], r.second[1])).make_array());
  } else {
    out.insert(out.end(), r.second.begin(), r.second.end());
  }
  return out;
}

bool SameResult(const std::vector<std::shared_ptr<arrow::Array>>& a,
                const std::vector<std::shared_ptr<arrow::Array>>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i]->type_id() == arrow::Type::DOUBLE) {
      if (a[i]->length() != b[i]->length()) return false;
      const auto& x = static_cast<const arrow::DoubleArray&>(*a[i]);
      const auto& y = static_cast<const arrow::DoubleArray&>(*b[i]);
      for (int64_t k = 0; k < x.length(); ++k) {
        if (x.IsNull(k) != y.IsNull(k)) return false;
        if (std::abs(x.Value(k) - y.Value(k)) > 1e-9 * std::max(1.0, std::abs(x.Value(k))))
          return false;
      }
    } else if (!a[i]->Equals(*b[i])) {
      return false;
    }
  }
  return true;
}

void WriteResult(const std::string& path, const Question& q,
                 const std::vector<std::shared_ptr<arrow::Array>>& columns) {
  arrow::FieldVector fields;
  for (size_t i = 0; i < columns.size(); ++i) {
    const std::string name =
        i < q.keys.size() ? q.keys[i] : "r" + std::to_string(i - q.keys.size());
    fields.push_back(arrow::field(name, columns[i]->type()));
  }
  auto batch = arrow::RecordBatch::Make(arrow::schema(fields), columns[0]->length(), columns);
  auto file = Check(arrow::io::FileOutputStream::Open(path));
  auto writer = Check(arrow::ipc::MakeFileWriter(file, batch->schema()));
  if (!writer->WriteRecordBatch(*batch).ok() || !writer->Close().ok() || !file->Close().ok()) {
    Die(arrow::Status::IOError("cannot write ", path));
  }
}

std::vector<std::string> Split(const char* text, const char* fallback) {
  std::stringstream ss(text ? text : fallback);
  std::vector<std::string> out;
  std::string t;
  while (std::getline(ss, t, ',')) out.push_back(t);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: zelk_groupby_engine_bench <file.arrow> <outdir>\n");
    return 2;
  }
  if (!arrow::compute::Initialize().ok()) return 1;
  const int repeats = bench::EnvInt("ZELK_BENCH_REPEATS", 5);
  const std::vector<int> threads = bench::EnvInts("ZELK_BENCH_THREADS", "8,1");
  const auto only = Split(std::getenv("ZELK_BENCH_QUESTIONS"), "");
  zelk::GroupByAggregateOptions options;
  options.sort = bench::EnvInt("ZELK_BENCH_SORT", 1) != 0;
  options.dropna = true;

  auto table = ReadTable(argv[1]);
  auto col = [&](const std::string& n) {
    auto c = table->GetColumnByName(n);
    if (!c) Die(arrow::Status::Invalid("no column ", n));
    return c;
  };
  std::printf("rows %lld, chunks %d, memory pool %s, sort %d\n",
              static_cast<long long>(table->num_rows()), col("v1")->num_chunks(),
              arrow::default_memory_pool()->backend_name().c_str(), options.sort ? 1 : 0);
  // Levels of id3: the largest code plus one.
  const int64_t nk = std::max<int64_t>(1, table->num_rows() / 100);
  const std::vector<Question> questions = {
      {"q1", {"id1"}, {"v1"}, {"hash_sum"}},
      {"q2", {"id1c", "id2c"}, {"v1"}, {"hash_sum"}},
      {"q3", {"id3"}, {"v1", "v3"}, {"hash_sum", "hash_mean"}},
      {"q4", {"id4"}, {"v1", "v2", "v3"}, {"hash_mean", "hash_mean", "hash_mean"}},
      {"q5", {"id6"}, {"v1", "v2", "v3"}, {"hash_sum", "hash_sum", "hash_sum"}},
      {"q7", {"id3"}, {"v1", "v2"}, {"hash_max", "hash_min"}, true},
      // The same on the level codes of id1 and id3 with their range, as
      // categorical keys reach the engine.
      {"q1c", {"id1c"}, {"v1"}, {"hash_sum"}, false, 100},
      {"q3c", {"id3c"}, {"v1", "v3"}, {"hash_sum", "hash_mean"}, false, nk},
      {"q7c", {"id3c"}, {"v1", "v2"}, {"hash_max", "hash_min"}, true, nk},
  };
  for (const auto& q : questions) {
    if (!only.empty() && std::find(only.begin(), only.end(), q.name) == only.end()) continue;
    Columns keys, values;
    for (const auto& k : q.keys) keys.push_back(col(k));
    for (const auto& v : q.values) values.push_back(col(v));
    std::vector<std::shared_ptr<arrow::Array>> first;
    for (int t : threads) {
      if (!arrow::SetCpuThreadPoolCapacity(t).ok()) return 1;
      auto result = Run(q, keys, values, options);
      if (first.empty()) {
        first = result;
        WriteResult(std::string(argv[2]) + "/" + q.name + ".arrow", q, result);
      } else if (!SameResult(first, result)) {
        Die(arrow::Status::Invalid(q.name, ": the result at ", t, " threads differs"));
      }
      auto timing = BestOf(repeats, [&] { Run(q, keys, values, options); });
      std::printf("best %s %d %.6f %ld cpu=%.3f groups=%lld\n", q.name.c_str(), t, timing.seconds,
                  timing.faults, timing.cpu, static_cast<long long>(first[0]->length()));
      std::fflush(stdout);
    }
  }
  std::printf("pool max memory %.1f MB\n", arrow::default_memory_pool()->max_memory() / 1e6);
  return 0;
}
