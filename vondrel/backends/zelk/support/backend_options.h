// The backend's settings, set from a request's key=value backend options
// ("-B zelk,key=value,...").
//
//   key                      value                                   default
//   "block_size"             integer (std::stoi rules, whole text)   -1
//   "groupby.algo"           NoCardEst, Zelk, Arrow, SplitAndZelk,   -1 (unset)
//                            SplitAndArrow, Auto
//   "join.algo"              auto, arrow, zelk                       auto, not given
//   "join.min_chunks_factor" float (std::stof rules, whole text)     -1.0 (unset)
//   "prof.hz"                float (as above), accepted and unused   0.0
//   "thread_policy"          None, Auto, BindCore, BindCpu, NumCore, None
//                            NumCoreBindCore, NumCoreBindCpu
//
// Every option that can change a result (block_size, groupby.algo, join.algo,
// join.min_chunks_factor) belongs to the call that gives it: each call of
// `execute` starts from the defaults, applies its own options to a record
// held by its context (call_context.h) and runs its kernels under that
// record, whatever other calls running at the same time give. The
// thread_policy sizes and pins Arrow's CPU pool, shared by every call and
// applied once per process, and changes no result: it is kept in the
// process-wide record, where a value stays until it is set again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <arrow/type_fwd.h>

namespace zelkbe {

struct BackendOptions {
  // Arrow's CPU pool size and thread pinning, applied once per process at the
  // first host context.
  enum ThreadPolicy : int32_t {
    None = 0,
    Auto = 1,
    BindCore = 2,
    BindCpu = 3,
    NumCore = 4,
    NumCoreBindCore = 5,
    NumCoreBindCpu = 6,
  };

  // Block size of the CSV reader, copied unchanged (-1 included).
  int32_t block_size = -1;
  // A group-by algorithm number (NoCardEst 0, Zelk 4, Arrow 5, SplitAndZelk 6,
  // SplitAndArrow 7, Auto 8); below 0 leaves the kernel library's default.
  int32_t groupby_algo = -1;
  // A dictionary column shorter than its largest chunk dictionary divided by
  // this ratio has its dictionary rebuilt before conversion to pandas.
  int32_t dictionary_rebuild_ratio = 100;
  // A join algorithm number (auto 0, arrow 1, zelk 2), used when
  // join_algo_given.
  int32_t join_algo = 0;
  bool join_algo_given = false;
  // Minimum-chunks factor of the join; below 0 leaves the join's default.
  float join_min_chunks_factor = -1.0f;
  // Read by nothing.
  float prof_hz = 0.0f;
  ThreadPolicy thread_policy = None;
  // The type of a column whose values are all null, when a table is taken
  // from Arrow (float64).
  std::shared_ptr<arrow::DataType> all_null_type;

  BackendOptions();
};

// One entry of the option table.
struct BackendOption {
  std::string name;
  std::vector<std::string> descriptions;
  // Parses and stores the value; 0 on success, nonzero (value not stored) on
  // failure.
  std::function<int(BackendOptions&, const std::string&)> setter;
};

// Applies the entries to `record` in the map's order. Returns 0 when all were
// applied; 1 at the first unknown key or invalid value, with the entries
// before it applied and the rest not looked at.
int ApplyBackendOptions(const std::unordered_map<std::string, std::string>& options,
                        BackendOptions& record);

// A snapshot of the process-wide record, taken under its lock. Of it only the
// thread_policy is read (at the process's first host context); kernels read
// their call's record (CurrentBackendOptions, call_context.h).
BackendOptions GetBackendOptions();

// ApplyBackendOptions on the process-wide record, under its lock.
int SetBackendOptions(const std::unordered_map<std::string, std::string>& options);

// The option table, in order: "block_size", "groupby.algo", "join.algo",
// "join.min_chunks_factor", "prof.hz", "thread_policy".
std::vector<BackendOption> MakeBackendOptionTable();

namespace internal {
// Restores the defaults (tests only).
void ResetBackendOptionsForTesting();
}  // namespace internal

}  // namespace zelkbe
