/*
 * Turns a module into a runnable image and runs that image on a host context. Compile optionally
 * rewrites the module through the pass pipeline, converts it to BEF and hands the bytes to an
 * executable that owns them. Both Execute overloads then read those bytes without changing them.
 */
#include "vondrel/driver/vondrel_compiler.h"

#include <string>

#include <mlir/IR/BuiltinOps.h>
#include <mlir/IR/OperationSupport.h>
#include <mlir/Pass/PassManager.h>

#include "tfrt/compiler/bef_converter.h"
#include "tfrt/host_context.h"
#include "runtime/executor.h"
#include "vondrel/passes/compiler_log.h"
#include "vondrel/passes/print.h"
#include "vondrel/passes/vondrel_passes.h"

namespace vondrel {

namespace {

// Stands in for the backend when Compile is given none: no metadata.
class NoBackend final : public PassBackendInterface {
 public:
  std::shared_ptr<Metadata> GetMetadata(tsl::AsyncValue*) const override { return nullptr; }
};
}  // namespace

// A null result can leave `module` partly rewritten, since the passes work on it directly. With
// do_opt false, `inputs` and `backend` go unused.
std::unique_ptr<VondrelExecutable> VondrelCompiler::Compile(mlir::ModuleOp module,
                                                            const VondrelCompileOptions& options,
                                                            llvm::ArrayRef<tsl::AsyncValue*> inputs,
                                                            std::shared_ptr<Backend> backend) {
  VONDREL_CLOG(3) << "Vondrel::Compile::Compile: options.do_opt=" << (options.do_opt ? 1 : 0)
                  << "\n";
  VONDREL_CLOG(2) << "Input IR:\n" << ToString(module) << "\n";

  if (options.do_opt) {
    mlir::PassManager pm(module->getContext(), "any", mlir::OpPassManager::Nesting::Explicit);
    // Static, so the reference handed to the passes stays valid for as long as `pm` lives.
    static const NoBackend kNoBackend;
    const PassBackendInterface& passBackend =
        backend ? static_cast<const PassBackendInterface&>(*backend) : kNoBackend;
    if (!AddVondrelPass(pm, options, inputs, passBackend)) return nullptr;
    mlir::LogicalResult result = pm.run(module);
    if (vond::log::LogMessage::getMinLogLevel() > 3) {
      std::string text;
      llvm::raw_string_ostream os(text);
      module->print(os);
      VONDREL_CLOG_NUMBERED(3) << text;
    }
    VONDREL_CLOG(2) << "Optimized IR:\n" << ToString(module) << "\n";
    // Checked only after the dumps above, so the IR left by a failing pass can still be logged.
    if (mlir::failed(result)) {
      VONDREL_CLOG(0) << "Failed to run passes\n";
      return nullptr;
    }
  }

  auto bef = tfrt::ConvertMLIRToBEF(module, /*disable_optional_sections=*/false);
  if (bef.empty()) return nullptr;
  // The executable owns a BefBuffer, so the converter's bytes are copied into one and then moved.
  BefBuffer image(bef.begin(), bef.end());
  bef = {};
  return std::make_unique<VondrelExecutable>(std::move(image));
}

int VondrelExecutable::Execute(
    tfrt::HostContext& host, llvm::ArrayRef<tsl::AsyncValue*> arguments,
    llvm::MutableArrayRef<tsl::RCReference<tsl::AsyncValue>> results) const {
  return Execute(host, nullptr, arguments, results);
}

int VondrelExecutable::Execute(
    tfrt::HostContext& host, const tfrt::KernelRegistry* kernels,
    llvm::ArrayRef<tsl::AsyncValue*> arguments,
    llvm::MutableArrayRef<tsl::RCReference<tsl::AsyncValue>> results) const {
  // Any nonzero status collapses to 1: a 2 or a -1 from ExecuteBEF both come back as 1.
  return vond::ExecuteBEF(&host, bef_, "main", arguments, results, kernels) != 0 ? 1 : 0;
}

}  // namespace vondrel
