// The compiler driver (module -> pass pipeline -> BEF image) and the
// executable that runs the image's function "main" on a host context.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <llvm/ADT/ArrayRef.h>

#include "tfrt/async_value.h"
#include "tfrt/bef.h"
#include "vondrel/driver/backend.h"
#include "vondrel/options/compile_flags.h"

namespace mlir {
class ModuleOp;
}

namespace vondrel {

using BefBuffer = std::vector<uint8_t, tfrt::internal::AlignedAllocator<uint8_t, 8>>;

class VondrelExecutable {
 public:
  explicit VondrelExecutable(BefBuffer bef) : bef_(std::move(bef)) {}

  // Runs "main" with `arguments`, filling `results`; 0 on success, 1 when
  // the image cannot be run (no "main", too few result slots, ...). Kernel
  // errors arrive as error values in the result slots.
  int Execute(tfrt::HostContext& host, llvm::ArrayRef<tsl::AsyncValue*> arguments,
              llvm::MutableArrayRef<tsl::RCReference<tsl::AsyncValue>> results) const;
  // The same with the kernels looked up in `kernels` (CallHost::kernels), or
  // in the host context's own registry when it is null.
  int Execute(tfrt::HostContext& host, const tfrt::KernelRegistry* kernels,
              llvm::ArrayRef<tsl::AsyncValue*> arguments,
              llvm::MutableArrayRef<tsl::RCReference<tsl::AsyncValue>> results) const;

  const BefBuffer& bef() const { return bef_; }

 private:
  BefBuffer bef_;
};

// Stateless: one per request, made by Backend::CreateCompiler.
class VondrelCompiler {
 public:
  // Optimises `module` in place (unless options.do_opt is false) and
  // converts it to BEF. `inputs` are the request's arguments of "main" in
  // order; `backend` answers the passes' metadata questions. An empty
  // result means that compilation failed (the reason is logged).
  std::unique_ptr<VondrelExecutable> Compile(mlir::ModuleOp module,
                                             const VondrelCompileOptions& options,
                                             llvm::ArrayRef<tsl::AsyncValue*> inputs,
                                             std::shared_ptr<Backend> backend);
};

}  // namespace vondrel
