#include "vondrel/backends/zelk/zelk_backend.h"

#include <cstdio>
#include <mutex>
#include <optional>

#include <arrow/compute/initialize.h>
#include <arrow/memory_pool.h>

#include "tfrt/async_value.h"
#include "tfrt/host_context.h"
#include "runtime/logging.h"
#include "runtime/vond_helper.h"
#include "vondrel/backends/zelk/frames/call_context.h"
#include "vondrel/backends/zelk/support/kernel_families.h"
#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/backends/zelk/frames/object_origins.h"
#include "vondrel/backends/zelk/frames/pandas_calls.h"
#include "vondrel/interpreter/without_lock.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/driver/basic_kernels.h"
#include "vondrel/values/metadata.h"
#include "zelk/memory.h"
#include "zelk/thread_pool.h"

namespace zelkbe {

namespace {

// The one-time set-up of the process: done after the first success.
struct SetUpState {
  std::mutex mutex;
  bool already_set = false;
  // The pools' threads started so far (zelk::StartPoolThreads).
  zelk::PoolThreads pool_threads;
  std::function<arrow::Status(const zelk::ThreadPoolOptions&)> change_pool;
  std::function<arrow::Status()> initialize_compute;
};

SetUpState& GetSetUpState() {
  static SetUpState* state = new SetUpState();
  return *state;
}

// Applies the thread policy, starts the pools' threads and initialises Arrow's
// compute layer. A refused pool change is not fatal: the pool keeps whatever
// state it has.
bool RunSetUp(SetUpState& state) {
  zelk::ThreadPoolOptions pool_options;
  if (internal::ThreadPolicyToPoolOptions(GetBackendOptions().thread_policy, &pool_options)) {
    if (state.change_pool) {
      (void)state.change_pool(pool_options);
    } else {
      (void)zelk::ChangeCpuThreadPool(&pool_options, &state.pool_threads);
    }
  }
  // Every pool thread is started now, before any task: a thread refused
  // later, as a pool grows, would leave the pool unsound. When none can start
  // the set-up fails (the call is refused before any task) and the next call
  // tries again.
  arrow::Status started = zelk::StartPoolThreads(&state.pool_threads);
  if (!started.ok()) {
    VOND_LOG(0) << "Failed to start the thread pools: " << started.message();
    return false;
  }
  arrow::Status st =
      state.initialize_compute ? state.initialize_compute() : arrow::compute::Initialize();
  if (!st.ok()) {
    VOND_LOG(0) << "Failed to initialize Arrow compute: " << st.message();
    return false;
  }
  return true;
}

std::string log_bytes(const std::string& prefix, const std::string& name, int64_t bytes) {
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%24s%16lld byte (", name.c_str(), static_cast<long long>(bytes));
  return prefix + buf + internal::fmt_human_readable_bytes(bytes) + ")";
}

void logArrowMemoryPool() {
  // The kernel pool's figures take its lock, which every large allocation
  // of every call takes too: read only for a log that shows them.
  if (vond::log::LogMessage::getMinLogLevel() <= 3) return;
  arrow::MemoryPool* pool = arrow::default_memory_pool();
  const std::string prefix = "ArrowMemoryPool: ";
  VOND_LOG(3) << prefix << "backend=" << pool->backend_name() << "\n";
  VOND_LOG(3) << log_bytes(prefix, "bytes_allocated", pool->bytes_allocated()) << "\n";
  VOND_LOG(3) << log_bytes(prefix, "total_bytes_allocated", pool->total_bytes_allocated()) << "\n";
  VOND_LOG(3) << log_bytes(prefix, "max_memory", pool->max_memory()) << "\n";
  // The kernel library's own pool: its large buffers (most of the data)
  // bypass the default pool, and freed ones stay cached for a moment.
  arrow::MemoryPool* kernels = zelk::internal::KernelMemoryPool();
  const zelk::internal::KernelMemoryStats stats = zelk::internal::GetKernelMemoryStats();
  const std::string zprefix = "ZelkMemoryPool: ";
  VOND_LOG(3) << zprefix << "backend=" << kernels->backend_name() << "\n";
  VOND_LOG(3) << log_bytes(zprefix, "bytes_allocated", kernels->bytes_allocated()) << "\n";
  VOND_LOG(3) << log_bytes(zprefix, "max_memory", kernels->max_memory()) << "\n";
  VOND_LOG(3) << log_bytes(zprefix, "cached", stats.cached_bytes) << "\n";
}

}  // namespace

ZelkBackend::~ZelkBackend() = default;

std::shared_ptr<vondrel::Metadata> ZelkBackend::GetMetadata(tsl::AsyncValue* value) const {
  if (value == nullptr) return nullptr;
  const TableHandle* handle = value->GetIfType<TableHandle>();
  if (handle == nullptr || handle->table == nullptr) return nullptr;
  return MakeMetadata(handle->table);
}

bool ZelkBackend::IsTable(const tsl::AsyncValue& value) const {
  return value.IsType<TableHandle>();
}

namespace {

// The one-time set-up of the process, or the start of pool threads added
// since; false when the call is to be refused.
bool SetUpForCall() {
  SetUpState& state = GetSetUpState();
  // The set-up waits for pool tasks (the threads' start, the pinning),
  // which may queue behind pyarrow's tasks that take the interpreter lock:
  // it runs without the lock, taken before the set-up's own mutex so that
  // no thread holds one while it waits for the other.
  vondrel::WithoutInterpreterLock unlocked;
  std::lock_guard<std::mutex> lock(state.mutex);
  if (!state.already_set) {
    if (!RunSetUp(state)) return false;
    state.already_set = true;
  } else if (!zelk::LowerToCapacitiesAndCheckStarted(&state.pool_threads)) {
    // A pool's capacity was raised since (pyarrow.set_cpu_count): its new
    // threads are started before any task, as at the set-up.
    arrow::Status started = zelk::StartPoolThreads(&state.pool_threads);
    if (!started.ok()) {
      VOND_LOG(0) << "Failed to start the thread pools: " << started.message();
      return false;
    }
  }
  return true;
}

void RegisterEveryKernel(tfrt::KernelRegistry& registry) {
  vond::RegisterVondBuiltinKernels(registry);
  vondrel::RegisterVondrelBasicKernels(registry);
  vondrel::RegisterVondrelBasicKernelsForScalar<std::shared_ptr<vondrel::Scalar>>(registry);
  RegisterCcKernels(registry);
  RegisterPythonKernels(registry);
  RegisterZelkBinopKernels(registry);
  RegisterZelkUnaryOpsKernels(registry);
}

// Every kernel, registered once for the process (in a host context of its
// own, so that a refused duplicate is reported as in any other) on first use
// and only read after: calls on several threads share it. Never destroyed:
// a call on another thread may still be loading its program as the process
// ends.
const tfrt::KernelRegistry& ProcessKernels() {
  static const tfrt::HostContext* const holder = [] {
    std::unique_ptr<tfrt::HostContext> host = vond::CreateHostContext();
    RegisterEveryKernel(*host->GetKernelRegistry());
    return host.release();
  }();
  return *holder->GetKernelRegistry();
}

}  // namespace

std::unique_ptr<tfrt::HostContext> ZelkBackend::CreateHostContext(
    const vondrel::VondrelCompileOptions&) {
  if (!SetUpForCall()) return nullptr;
  auto host = vond::CreateHostContext();
  RegisterEveryKernel(*host->GetKernelRegistry());
  return host;
}

vondrel::CallHost ZelkBackend::CreateCallHost(const vondrel::VondrelCompileOptions&) {
  if (!SetUpForCall()) return {};
  // The kernels are the same for every call: the call's context keeps only
  // its own state (allocator, work queue), and its program's kernels come
  // from the process's registry.
  return vondrel::CallHost{vond::CreateHostContext(), &ProcessKernels()};
}

int ZelkBackend::SetBackendOptions(const std::unordered_map<std::string, std::string>& options) {
  if (options.empty()) return 0;
  // The call's own record, which its kernels read; the process-wide one keeps
  // the thread policy for the pool's one-time set-up.
  if (ApplyBackendOptions(options, CurrentCall().backend_options) != 0) return 1;
  return zelkbe::SetBackendOptions(options);
}

std::unique_ptr<vondrel::CallState> ZelkBackend::BeginCall(const vondrel::VondrelCompileOptions&) {
  return std::make_unique<CallContext>();
}

void ZelkBackend::OnExecutionFinished() {
  SettlePandasFrames();
  logArrowMemoryPool();
}

namespace internal {

std::string fmt_human_readable_bytes(int64_t bytes) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  constexpr int kLast = 4;
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value > 1024 && unit < kLast) {
    value /= 1024;
    ++unit;
  }
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%8.3f %s", value, kUnits[unit]);
  return buf;
}

bool ThreadPolicyToPoolOptions(BackendOptions::ThreadPolicy policy, zelk::ThreadPoolOptions* out) {
  using Bind = zelk::ThreadPoolOptions::BindPolicy;
  auto set = [out](int32_t num_threads, int32_t bind) {
    out->num_threads_policy = num_threads;
    out->bind_policy = static_cast<Bind>(bind);
    return true;
  };
  switch (policy) {
    case BackendOptions::None:
      return false;
    case BackendOptions::Auto:
      return set(1, 1);
    case BackendOptions::BindCore:
      return set(0, 2);
    case BackendOptions::BindCpu:
      return set(0, 3);
    case BackendOptions::NumCore:
      return set(2, 0);
    case BackendOptions::NumCoreBindCore:
      return set(2, 2);
    case BackendOptions::NumCoreBindCpu:
      return set(2, 3);
  }
  return false;
}

void SetChangeCpuThreadPoolForTesting(
    std::function<arrow::Status(const zelk::ThreadPoolOptions&)> change_pool) {
  SetUpState& state = GetSetUpState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.change_pool = std::move(change_pool);
}

void SetInitializeComputeForTesting(std::function<arrow::Status()> initialize) {
  SetUpState& state = GetSetUpState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.initialize_compute = std::move(initialize);
}

void ResetHostContextSetUpForTesting() {
  SetUpState& state = GetSetUpState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.already_set = false;
}

}  // namespace internal
}  // namespace zelkbe
