// vondrel-run: parses a program, compiles it (pass pipeline and conversion to
// the executable format), runs "main" without arguments and prints its
// results, the short program text and, with --trace, the trace document.
//
//   vondrel-run [--flags "<compile flags>"] [--trace] <program.mlir>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/raw_ostream.h>
#include <mlir/Dialect/Func/IR/FuncOps.h>
#include <mlir/IR/BuiltinOps.h>
#include <mlir/Parser/Parser.h>

#include "tfrt/compiler/tfrt_dialect.h"
#include "tfrt/host_context.h"
#include "runtime/vond_helper.h"
#include "vondrel/driver/basic_kernels.h"
#include "vondrel/options/compile_flags.h"
#include "vondrel/driver/parse_program.h"
#include "vondrel/driver/tracing.h"
#include "vondrel/driver/vondrel_compiler.h"
#include "vondrel/driver/vondrel_context.h"
#include "vondrel/passes/print.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: vondrel-run [--flags \"<compile flags>\"] [--trace] <program.mlir>\n");
  return 2;
}

// Prints one result value by the function's declared result type.
void printResult(llvm::raw_ostream& os, mlir::Type type, tsl::AsyncValue* value) {
  if (value->IsError()) {
    os << "error: " << std::string(value->GetError().message());
    return;
  }
  if (type.isInteger(1)) {
    os << (value->get<bool>() ? "true" : "false");
  } else if (type.isSignlessInteger(32) || type.isSignedInteger(32)) {
    os << value->get<int32_t>();
  } else if (type.isSignlessInteger(64) || type.isSignedInteger(64)) {
    os << value->get<int64_t>();
  } else if (type.isUnsignedInteger(32)) {
    os << value->get<uint32_t>();
  } else if (type.isUnsignedInteger(64)) {
    os << value->get<uint64_t>();
  } else if (type.isF32()) {
    os << static_cast<double>(value->get<float>());
  } else if (type.isF64()) {
    os << value->get<double>();
  } else if (mlir::isa<tfrt::compiler::StringType>(type)) {
    os << '"';
    os.write_escaped(value->get<std::string>());
    os << '"';
  } else if (mlir::isa<tfrt::compiler::ChainType>(type)) {
    os << "chain";
  } else {
    os << "<" << type << ">";
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string flags;
  std::string path;
  bool trace = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--flags") == 0 && i + 1 < argc) {
      flags = argv[++i];
    } else if (std::strcmp(argv[i], "--trace") == 0) {
      trace = true;
    } else if (argv[i][0] == '-' || !path.empty()) {
      return usage();
    } else {
      path = argv[i];
    }
  }
  if (path.empty()) return usage();

  vondrel::VondrelCompileOptions options;
  if (vondrel::ParseVondrelFlags(flags, options) != 0) {
    std::fprintf(stderr, "invalid compile flags: %s\n", flags.c_str());
    return 2;
  }
  auto file = llvm::MemoryBuffer::getFile(path);
  if (!file) {
    std::fprintf(stderr, "cannot read %s: %s\n", path.c_str(), file.getError().message().c_str());
    return 2;
  }

  vondrel::VondrelContext context;
  std::string error;
  auto module = vondrel::ParseProgram((*file)->getBuffer(), context.getContext(), &error);
  if (!module) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  auto main = module->lookupSymbol<mlir::func::FuncOp>("main");
  if (!main || main.getNumArguments() != 0) {
    std::fprintf(stderr, "the program needs a function \"main\" without arguments\n");
    return 1;
  }
  std::vector<mlir::Type> resultTypes(main.getResultTypes().begin(), main.getResultTypes().end());

  if (trace) vond::EnableTracing(tfrt::tracing::TracingLevel::Default);
  vondrel::VondrelCompiler compiler;
  auto executable = compiler.Compile(*module, options, {}, nullptr);
  if (!executable) {
    std::fprintf(stderr, "Compilation failed\n");
    return 1;
  }
  llvm::outs() << "program:\n" << vondrel::ToString(*module) << "\n";

  auto host = vond::CreateHostContext();
  vond::RegisterVondBuiltinKernels(*host->GetKernelRegistry());
  vondrel::RegisterVondrelBasicKernels(*host->GetKernelRegistry());
  std::vector<tsl::RCReference<tsl::AsyncValue>> results(resultTypes.size());
  if (executable->Execute(*host, {}, results) != 0) {
    std::fprintf(stderr, "Execution failed\n");
    return 1;
  }
  if (trace) vond::DisableTracing();

  int failed = 0;
  for (size_t i = 0; i < results.size(); ++i) {
    llvm::outs() << "result " << i << " (" << resultTypes[i] << "): ";
    printResult(llvm::outs(), resultTypes[i], results[i].get());
    llvm::outs() << "\n";
    failed += results[i]->IsError() ? 1 : 0;
  }
  if (trace) llvm::outs() << "trace: " << vondrel::tracing::ToJSON() << "\n";
  llvm::outs().flush();
  return failed == 0 ? 0 : 1;
}
