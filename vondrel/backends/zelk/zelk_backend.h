// The backend object registered under the target name "zelk": table metadata
// for the optimiser, backend options, one host context per request with the
// registry of every kernel family (registered once for the process), and a
// memory-pool report after each execution.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include <arrow/status.h>

#include "vondrel/backends/zelk/support/backend_options.h"
#include "vondrel/driver/backend.h"

namespace zelk {
struct ThreadPoolOptions;
}

namespace zelkbe {

class ZelkBackend : public vondrel::Backend {
 public:
  ~ZelkBackend() override;

  // The metadata of the table held by `value`; null when the value holds no
  // table.
  std::shared_ptr<vondrel::Metadata> GetMetadata(tsl::AsyncValue* value) const override;
  // Whether `value` holds a TableHandle.
  bool IsTable(const tsl::AsyncValue& value) const override;
  // A fresh host context with every kernel family registered. The first
  // successful call of the process applies the thread policy, starts every
  // thread of Arrow's CPU and I/O pools (zelk::StartPoolThreads) and
  // initialises Arrow's compute layer; when a step fails it logs "Failed to
  // start the thread pools: <message>" or "Failed to initialize Arrow
  // compute: <message>" and returns null, and the next call tries again.
  std::unique_ptr<tfrt::HostContext> CreateHostContext(
      const vondrel::VondrelCompileOptions& options) override;
  // The set-up of CreateHostContext, then a host context without kernels
  // and the registry of every kernel family, registered once for the process
  // on the first call and shared, read-only, by every call.
  vondrel::CallHost CreateCallHost(const vondrel::VondrelCompileOptions& options) override;
  // The call's own context (call_context.h), current on this thread while it
  // lives.
  std::unique_ptr<vondrel::CallState> BeginCall(
      const vondrel::VondrelCompileOptions& options) override;
  // Applies the request's options to the current call's record (its kernels
  // run under it alone) and to the process-wide one, whose thread policy the
  // first host context applies: 0 on success, 1 on failure.
  int SetBackendOptions(const std::unordered_map<std::string, std::string>& options) override;
  // Writes the memory-pool report (four records at runtime log level > 3).
  void OnExecutionFinished() override;
};

namespace internal {

// "%8.3f <unit>" with the unit among B, KiB, MiB, GiB, TiB: divided by 1024
// while above 1024 (strictly) and a larger unit is left.
std::string fmt_human_readable_bytes(int64_t bytes);

// The pool options of a thread policy: {num_threads_policy, bind_policy}.
// False for None (the pool is left alone).
bool ThreadPolicyToPoolOptions(BackendOptions::ThreadPolicy policy, zelk::ThreadPoolOptions* out);

// The calls of the one-time set-up, replaceable by tests; an empty function
// restores the real one. ResetHostContextSetUpForTesting makes the next
// CreateHostContext run the set-up again.
void SetChangeCpuThreadPoolForTesting(
    std::function<arrow::Status(const zelk::ThreadPoolOptions&)> change_pool);
void SetInitializeComputeForTesting(std::function<arrow::Status()> initialize);
void ResetHostContextSetUpForTesting();

}  // namespace internal
}  // namespace zelkbe
