// Fuzz target for program text through the entry `execute` uses: the text
// check and parse (ParseProgram), the short program text of the logs, the
// pass pipeline and the conversion to an executable, and a run of "main" when
// it takes no arguments.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <llvm/ADT/StringRef.h>
#include <mlir/Dialect/Func/IR/FuncOps.h>
#include <mlir/IR/Diagnostics.h>

#include "fuzz/fuzz_support.h"
#include "vondrel/driver/parse_program.h"
#include "vondrel/driver/vondrel_compiler.h"
#include "vondrel/driver/vondrel_context.h"
#include "vondrel/passes/print.h"

namespace {

// Uniqued attributes and types stay in a context for its life: a fresh one
// every so often keeps a long run's memory flat.
constexpr int kInputsPerContext = 2000;

struct Session {
  Session() {
    context.getContext()->disableMultithreading();
    quiet = std::make_unique<mlir::ScopedDiagnosticHandler>(
        context.getContext(), [](mlir::Diagnostic&) { return mlir::success(); });
  }
  vondrel::VondrelContext context;
  std::unique_ptr<mlir::ScopedDiagnosticHandler> quiet;
  int inputs = 0;
};

}  // namespace

// See testing/gtest_main.cc: LLVM's slab poisoning in our code misleads
// AddressSanitizer about memory that the uninstrumented MLIR libraries hand
// out from the same allocators.
extern "C" const char* __asan_default_options() { return "allow_user_poisoning=0"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vondrel::fuzz::Quiet();
  static std::unique_ptr<Session> session;
  if (!session || ++session->inputs > kInputsPerContext) {
    session.reset();
    session = std::make_unique<Session>();
  }
  const llvm::StringRef text(reinterpret_cast<const char*>(data), size);
  std::string error;
  mlir::OwningOpRef<mlir::ModuleOp> module =
      vondrel::ParseProgram(text, session->context.getContext(), &error);
  if (!module) {
    if (error.rfind(vondrel::kParseFailedPrefix, 0) != 0) __builtin_trap();
    return 0;
  }
  const std::string pretty = vondrel::ToString(*module);
  if (pretty.size() > 64 * size + 4096) __builtin_trap();  // the log text stays in proportion

  auto main = module->lookupSymbol<mlir::func::FuncOp>("main");
  vondrel::VondrelCompiler compiler;
  std::unique_ptr<vondrel::VondrelExecutable> executable =
      compiler.Compile(*module, vondrel::VondrelCompileOptions(), {}, nullptr);
  if (!executable || !main || main.getNumArguments() != 0) return 0;
  auto host = vondrel::fuzz::NewHost();
  std::vector<tsl::RCReference<tsl::AsyncValue>> results(main.getNumResults());
  executable->Execute(*host, {}, results);
  (void)tfrt::TakeKernelException();
  return 0;
}
