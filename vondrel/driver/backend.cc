/*
 * Supplies the backend interface's default behaviour and holds the registry that maps names to
 * backends. Registration takes over a backend, and lookup by `options.target` hands out shared
 * ownership. A concrete backend must at least supply CreateHostContext, which the default
 * CreateCallHost calls.
 */
#include "vondrel/driver/backend.h"

#include "tfrt/host_context.h"
#include "vondrel/passes/compiler_log.h"
#include "vondrel/driver/vondrel_compiler.h"

namespace vondrel {

PassBackendInterface::~PassBackendInterface() = default;
Backend::~Backend() = default;

std::unique_ptr<VondrelCompiler> Backend::CreateCompiler() {
  return std::make_unique<VondrelCompiler>();
}

int Backend::SetBackendOptions(const std::unordered_map<std::string, std::string>&) { return 0; }

void Backend::OnExecutionFinished() {}

CallState::~CallState() = default;

std::unique_ptr<CallState> Backend::BeginCall(const VondrelCompileOptions&) { return nullptr; }

CallHost Backend::CreateCallHost(const VondrelCompileOptions& options) {
  return CallHost{CreateHostContext(options), nullptr};
}

bool Backend::IsTable(const tsl::AsyncValue&) const { return false; }

BackendRegistry<Backend>& getBackendRegistry() {
  // Built on the first call, so a registration made from another file's static initializer finds
  // it ready.
  static BackendRegistry<Backend> registry;
  return registry;
}

void RegisterVondrelBackend(const std::string& name, std::unique_ptr<Backend> backend) {
  // Shared ownership keeps a replaced backend alive for those who already found it.
  getBackendRegistry().Register(name, std::shared_ptr<Backend>(std::move(backend)));
}

std::shared_ptr<Backend> FindBackend(const VondrelCompileOptions& options) {
  VONDREL_CLOG(3) << "FindBackend: target=" << options.target << "\n";
  return getBackendRegistry().Find(options.target);
}

}  // namespace vondrel
