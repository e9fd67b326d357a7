// vondrel-opt: reads a program in our dialects, runs the passes named on the
// command line and prints the result, for IR-in/IR-out tests:
//
//   vondrel-opt --vondrel-pipeline input.mlir
//   vondrel-opt --vondrel-pipeline='enable=binop2 disable=groupby' input.mlir
//   vondrel-opt --vondrel-pretty input.mlir        (prints the short form)
//   vondrel-opt --pushdown input.mlir              (the request's inputs as the
//                                                    arguments of "main" describe
//                                                    them: request_inputs.h)
//
// The input passes the same text check as every other program text (each
// part on its own with --split-input-file) before MLIR's parser sees it.
#include <string>

#include <llvm/ADT/SmallVector.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/ToolOutputFile.h>
#include <llvm/Support/raw_ostream.h>
#include <mlir/IR/DialectRegistry.h>
#include <mlir/Support/FileUtilities.h>
#include <mlir/Tools/mlir-opt/MlirOptMain.h>

#include "vondrel/driver/parse_program.h"
#include "vondrel/driver/vondrel_context.h"
#include "vondrel/passes/vondrel_passes.h"

int main(int argc, char** argv) {
  mlir::DialectRegistry registry;
  vondrel::RegisterVondrelDialects(registry);
  vondrel::RegisterVondrelPasses();
  auto [input, output] =
      mlir::registerAndParseCLIOptions(argc, argv, "vondrel optimizer driver\n", registry);

  std::string error;
  std::unique_ptr<llvm::MemoryBuffer> file = mlir::openInputFile(input, &error);
  if (!file) {
    llvm::errs() << error << "\n";
    return 1;
  }
  // The configuration owns the marker's text: keep it alive while the marker is read.
  const mlir::MlirOptMainConfig config = mlir::MlirOptMainConfig::createFromCLOptions();
  const std::string marker = config.inputSplitMarker().str();
  llvm::SmallVector<llvm::StringRef, 8> parts;
  if (marker.empty()) {
    parts.push_back(file->getBuffer());
  } else {
    file->getBuffer().split(parts, marker);
  }
  for (llvm::StringRef part : parts) {
    std::string reason;
    if (!vondrel::CheckProgramText(part, &reason)) {
      llvm::errs() << input << ": " << vondrel::kParseFailedPrefix << ": " << reason << "\n";
      return 1;
    }
  }
  if (input != "-") {
    return mlir::asMainReturnCode(mlir::MlirOptMain(argc, argv, input, output, registry));
  }
  // Standard input cannot be read twice: run on the text already read.
  std::unique_ptr<llvm::ToolOutputFile> out = mlir::openOutputFile(output, &error);
  if (!out) {
    llvm::errs() << error << "\n";
    return 1;
  }
  if (mlir::failed(mlir::MlirOptMain(out->os(), std::move(file), registry, config))) {
    return 1;
  }
  out->keep();
  return 0;
}
