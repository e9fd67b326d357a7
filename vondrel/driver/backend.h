// The backend interface and the process-wide registry of backends by name.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "vondrel/options/compile_flags.h"
#include "vondrel/passes/pass_backend.h"

namespace tsl {
class AsyncValue;
}
namespace tfrt {
class HostContext;
class KernelRegistry;
}  // namespace tfrt

namespace vondrel {

class Metadata;
class VondrelCompiler;

// What one execution keeps for itself on a backend (see Backend::BeginCall).
class CallState {
 public:
  virtual ~CallState();
};

// The host context of one execution and the kernels its program is looked up
// in (see Backend::CreateCallHost).
struct CallHost {
  // Empty when none can be made.
  std::unique_ptr<tfrt::HostContext> host;
  // Null: the kernels of `host`'s own registry. Otherwise a registry that
  // lives as long as the process and is never written after it was built,
  // shared by every execution at once; `host` then needs no kernels.
  const tfrt::KernelRegistry* kernels = nullptr;
};

// The executing side: host contexts with kernels, options, metadata.
class Backend : public PassBackendInterface {
 public:
  ~Backend() override;
  // The state of one execution, made when `execute` begins a request and
  // destroyed when the request returns or fails (with the interpreter lock
  // held), on the request's thread; while it lives, the backend's kernels on
  // that thread work with it. Requests that run at once on other threads
  // each have their own. The default keeps nothing.
  virtual std::unique_ptr<CallState> BeginCall(const VondrelCompileOptions& options);
  // A new compiler for one request; the default is the plain compiler.
  virtual std::unique_ptr<VondrelCompiler> CreateCompiler();
  // A fresh host context with the backend's kernels registered, or an
  // empty pointer when none can be made.
  virtual std::unique_ptr<tfrt::HostContext> CreateHostContext(
      const VondrelCompileOptions& options) = 0;
  // The host context of one `execute` call and where its kernels come from;
  // the default is CreateHostContext with the context's own kernels. A
  // backend whose kernels are the same for every call registers them once
  // for the process instead of once per call.
  virtual CallHost CreateCallHost(const VondrelCompileOptions& options);
  // 0 when every option was taken; the default accepts anything.
  virtual int SetBackendOptions(const std::unordered_map<std::string, std::string>& options);
  // Called once after each execution on this backend.
  virtual void OnExecutionFinished();
  // Whether `value` holds a table of this backend. `execute` passes a table
  // argument to a program, and wraps a table result for the host, only when
  // the backend says so; the default knows no tables.
  virtual bool IsTable(const tsl::AsyncValue& value) const;
};

// Name -> backend; names compare as byte strings (exact, case-sensitive).
template <typename BackendT>
class BackendRegistry {
 public:
  void Register(const std::string& name, std::shared_ptr<BackendT> backend) {
    backends_.insert_or_assign(name, std::move(backend));
  }
  std::shared_ptr<BackendT> Find(const std::string& name) const {
    auto it = backends_.find(name);
    return it == backends_.end() ? nullptr : it->second;
  }

 private:
  std::map<std::string, std::shared_ptr<BackendT>> backends_;
};

// The one registry of the process, created empty on first use. Registration
// happens while the module loads; there is no lock.
BackendRegistry<Backend>& getBackendRegistry();

// Stores `backend` under `name`, replacing an earlier entry of that name.
void RegisterVondrelBackend(const std::string& name, std::unique_ptr<Backend> backend);

// The backend registered under `options.target`, or an empty pointer.
std::shared_ptr<Backend> FindBackend(const VondrelCompileOptions& options);

}  // namespace vondrel
