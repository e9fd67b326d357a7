// The backend options: their table, parsing and the process-wide record.
#include "vondrel/backends/zelk/support/backend_options.h"

#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>

#include <arrow/type.h>

#include "runtime/logging.h"

namespace zelkbe {

namespace {

// Guards the process-wide record. It is not recursive, so a setter run by SetBackendOptions must
// not call GetBackendOptions or SetBackendOptions.
std::mutex& OptionsMutex() {
  static std::mutex mutex;
  return mutex;
}

// Hands out the record itself without locking; callers hold OptionsMutex for as long as they use
// the reference. The object is never deleted, so it outlives static destruction.
BackendOptions& getBackendOptions() {
  static BackendOptions* options = new BackendOptions();
  return *options;
}

// "%e": 2 -> "2.000000e+00".
std::string Exponent(float value) {
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%e", static_cast<double>(value));
  return buf;
}

// Whether only white space follows `used` characters of `text`.
bool OnlySpaceAfter(const std::string& text, size_t used) {
  for (size_t i = used; i < text.size(); ++i) {
    // The cast is needed because isspace is undefined for negative char values.
    if (!std::isspace(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

// std::stoi / std::stof over the whole text (white space around the number
// allowed), with their failures and any other trailing text as false: "42abc"
// and "2.5GHz" are not numbers.
bool ParseInt(const std::string& text, int32_t* out) {
  try {
    size_t used = 0;
    const int32_t value = std::stoi(text, &used);
    // `used` is the count of characters stoi consumed: "42 " leaves a space and passes, "4.5"
    // stops after 1 and leaves ".5", which fails.
    if (!OnlySpaceAfter(text, used)) return false;
    *out = value;
    return true;
  } catch (const std::logic_error&) {
    // Both exceptions of stoi derive from logic_error: invalid_argument for text such as "" or
    // "abc", out_of_range for "99999999999". `*out` is left untouched.
    return false;
  }
}

bool ParseFloat(const std::string& text, float* out) {
  try {
    size_t used = 0;
    const float value = std::stof(text, &used);
    if (!OnlySpaceAfter(text, used)) return false;
    *out = value;
    return true;
  } catch (const std::logic_error&) {
    return false;
  }
}

// An exact, case-sensitive match; `*out` is written only when the name is found.
template <typename T>
bool Lookup(const std::map<std::string, T>& names, const std::string& text, T* out) {
  auto it = names.find(text);
  if (it == names.end()) return false;
  *out = it->second;
  return true;
}

// The names start with capitals, unlike those of join.algo: "Zelk" is accepted here and "zelk" is
// not. The numbers have gaps, so they cannot be derived from the order.
const std::map<std::string, int32_t>& GroupByAlgos() {
  static const auto* const groupby_algos = new std::map<std::string, int32_t>{
      {"NoCardEst", 0},    {"Zelk", 4},          {"Arrow", 5},
      {"SplitAndZelk", 6}, {"SplitAndArrow", 7}, {"Auto", 8},
  };
  return *groupby_algos;
}

const std::map<std::string, BackendOptions::ThreadPolicy>& ThreadPolicies() {
  using P = BackendOptions::ThreadPolicy;
  static const auto* const thread_policy_map = new std::map<std::string, P>{
      {"None", P::None},
      {"Auto", P::Auto},
      {"BindCore", P::BindCore},
      {"BindCpu", P::BindCpu},
      {"NumCore", P::NumCore},
      {"NumCoreBindCore", P::NumCoreBindCore},
      {"NumCoreBindCpu", P::NumCoreBindCpu},
  };
  return *thread_policy_map;
}

const std::map<std::string, int32_t>& JoinAlgos() {
  static const auto* const join_algos =
      new std::map<std::string, int32_t>{{"auto", 0}, {"arrow", 1}, {"zelk", 2}};
  return *join_algos;
}

// Any int32 is accepted, negative ones included; a failed parse leaves the old block size.
int SetBlockSize(BackendOptions& options, const std::string& value) {
  int32_t parsed;
  if (!ParseInt(value, &parsed)) return 1;
  options.block_size = parsed;
  VOND_LOG(3) << "block_size=" << options.block_size << "\n";
  return 0;
}

int SetGroupByAlgo(BackendOptions& options, const std::string& value) {
  int32_t algo;
  if (!Lookup(GroupByAlgos(), value, &algo)) {
    VOND_LOG(3) << "operator()" << " Invalid groupby.algo: " << value << "\n";
    return 1;
  }
  VOND_LOG(3) << "groupby.algo=" << options.groupby_algo << "\n";
  options.groupby_algo = algo;
  return 0;
}

int SetJoinAlgo(BackendOptions& options, const std::string& value) {
  int32_t algo;
  if (!Lookup(JoinAlgos(), value, &algo)) return 1;
  options.join_algo = algo;
  // Needed because "auto" stores 0, which is also the default: the flag alone tells an explicit
  // "auto" from an option that was not given.
  options.join_algo_given = true;
  VOND_LOG(3) << "join.algo=" << value << "\n";
  return 0;
}

int SetJoinMinChunksFactor(BackendOptions& options, const std::string& value) {
  float parsed;
  if (!ParseFloat(value, &parsed)) return 1;
  options.join_min_chunks_factor = parsed;
  VOND_LOG(3) << "join.min_chunks_factor=" << Exponent(parsed) << "\n";
  return 0;
}

int SetProfHz(BackendOptions& options, const std::string& value) {
  float parsed;
  if (!ParseFloat(value, &parsed)) return 1;
  options.prof_hz = parsed;
  VOND_LOG(3) << "profile.hz=" << Exponent(parsed) << "\n";
  return 0;
}

int SetThreadPolicy(BackendOptions& options, const std::string& value) {
  BackendOptions::ThreadPolicy policy;
  if (!Lookup(ThreadPolicies(), value, &policy)) {
    VOND_LOG(3) << "operator()" << " illegal thread_policy=" << value << "\n";
    return 1;
  }
  options.thread_policy = policy;
  VOND_LOG(3) << "operator()" << " thread_policy=" << value << "\n";
  return 0;
}

}  // namespace

BackendOptions::BackendOptions() : all_null_type(arrow::float64()) {}

// Adding an option takes a setter and a row here. The name is the exact key that
// ApplyBackendOptions searches for, so names must be unique: the first match wins.
std::vector<BackendOption> MakeBackendOptionTable() {
  return {
      {"block_size", {"block size of read_csv"}, &SetBlockSize},
      {"groupby.algo", {"algorithm of groupby"}, &SetGroupByAlgo},
      {"join.algo", {"join algorithm: auto or zelk or arrow"}, &SetJoinAlgo},
      {"join.min_chunks_factor", {"nthreads * min_chunks_factor"}, &SetJoinMinChunksFactor},
      {"prof.hz", {"clock frequency"}, &SetProfHz},
      {"thread_policy", {"number of threads and thread binding"}, &SetThreadPolicy},
  };
}

// Returns a copy, which is made before the lock is released, so the caller can read it without
// locking.
BackendOptions GetBackendOptions() {
  std::lock_guard<std::mutex> lock(OptionsMutex());
  return getBackendOptions();
}

// Takes no lock itself, so a record shared between threads must be locked by the caller, as
// SetBackendOptions does. The map is unordered, so after a failure it is not predictable which of
// the other entries were applied.
int ApplyBackendOptions(const std::unordered_map<std::string, std::string>& options,
                        BackendOptions& record) {
  if (options.empty()) return 0;
  const std::vector<BackendOption> table = MakeBackendOptionTable();
  for (const auto& [key, value] : options) {
    // Points into `table`, which therefore has to stay alive and unchanged during the loop.
    const BackendOption* option = nullptr;
    for (const auto& entry : table) {
      if (entry.name == key) {
        option = &entry;
        break;
      }
    }
    if (option == nullptr) {
      VOND_LOG(3) << "SetBackendOptions" << " unknown option: " << key << "\n";
      return 1;
    }
    if (option->setter(record, value) != 0) return 1;
  }
  return 0;
}

int SetBackendOptions(const std::unordered_map<std::string, std::string>& options) {
  if (options.empty()) return 0;
  // Held over the whole set of entries, so GetBackendOptions cannot copy a record that is half way
  // through a call.
  std::lock_guard<std::mutex> lock(OptionsMutex());
  return ApplyBackendOptions(options, getBackendOptions());
}

namespace internal {
void ResetBackendOptionsForTesting() {
  std::lock_guard<std::mutex> lock(OptionsMutex());
  // Assigns into the existing object, so every default returns, `join_algo_given` included, and
  // the record keeps its address.
  getBackendOptions() = BackendOptions();
}
}  // namespace internal

}  // namespace zelkbe
