/*
 * Opens a program image, looks up one function in it and runs it on the caller's host context.
 * Each step needs the one before, and the first failure is logged and ends the call with 1. The
 * image, the resource context and the execution context are locals, so the call waits for
 * outstanding work before it returns.
 */
#include "runtime/executor.h"

#include <utility>

#include "tfrt/tracing.h"
#include "runtime/logging.h"

namespace vond {

int ExecuteBEF(tfrt::HostContext* host, const BEFBuffer& bef, const std::string& name,
               llvm::ArrayRef<tsl::AsyncValue*> args,
               llvm::MutableArrayRef<tsl::RCReference<tsl::AsyncValue>> results,
               const tfrt::KernelRegistry* kernels) {
  tfrt::tracing::TracingScope scope(tfrt::tracing::TracingLevel::Default,
                                    [] { return std::string("vond::ExecuteBEF"); });

  if (host == nullptr) {
    VOND_LOG(0) << "Failed to build a RequestContext: no host context\n";
    return 1;
  }

  auto on_load_error = [](const tfrt::DecodedDiagnostic& diag) {
    VOND_LOG(0) << "Encountered runtime error: " << diag.message() << "\n";
  };
  if (kernels == nullptr) kernels = host->GetKernelRegistry();
  tsl::RCReference<tfrt::BEFFile> file = tfrt::BEFFile::Open(
      llvm::ArrayRef<uint8_t>(bef.data(), bef.size()), kernels, on_load_error, host->allocator());
  if (!file) {
    VOND_LOG(0) << "Failed to open bef file\n";
    return 1;
  }

  // Declared before the execution context, so it is destroyed after the context that was built on
  // it.
  tfrt::ResourceContext resource_context;
  auto request = tfrt::RequestContextBuilder(host, &resource_context).build();
  if (!request) {
    VOND_LOG(0) << "Failed to build a RequestContext: " << llvm::toString(request.takeError());
    return 1;
  }
  tfrt::ExecutionContext exec_ctx(std::move(*request));

  const tfrt::Function* function = file->GetFunction(name);
  if (function == nullptr) {
    VOND_LOG(0) << "Failed to find function:" << name << "\n";
    return 1;
  }
  VOND_LOG(3) << "Execute a function\n";
  // The runtime refuses a call whose result slots or arguments do not match
  // the function (every slot then holds the error).
  if (absl::Status refused = function->Execute(exec_ctx, args, results); !refused.ok()) {
    VOND_LOG(0) << std::string(refused.message()) << "\n";
    return 1;
  }
  host->Await(results);
  // Awaiting the results does not cover work that feeds no result. Quiescing waits for that too,
  // before the locals it may use are destroyed.
  host->Quiesce();
  return 0;
}

}  // namespace vond
