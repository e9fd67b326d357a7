// The optimisation pipeline of one request.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <llvm/ADT/ArrayRef.h>
#include <llvm/ADT/StringRef.h>

#include "vondrel/options/compile_flags.h"

namespace mlir {
class OpPassManager;
class Pass;
}  // namespace mlir
namespace tsl {
class AsyncValue;
}

namespace vondrel {

class PassBackendInterface;

// Adds its pass to the nested manager of the functions; false when the pass
// cannot be made from `options`.
using PipelinePassFactory =
    std::function<bool(mlir::OpPassManager& manager, llvm::ArrayRef<tsl::AsyncValue*> inputs,
                       const PassBackendInterface& backend, const std::string& options)>;

struct PipelinePassEntry {
  std::string name;
  bool enabledByDefault;
  // Empty while the pass is not part of this build: the entry is then
  // skipped (its enable flag and options are still read and logged).
  PipelinePassFactory factory;
};

// The named passes in pipeline order.
std::vector<PipelinePassEntry> GetVondrelPipelineTable();

// Fills `manager` with the pipeline: on every "func.func", canonicalisation
// and CSE, the named passes in table order as enabled by
// `options.pass_options`, then canonicalisation and CSE again. False when a
// pass could not be created ("Failed to create pass('<name>')" is logged).
bool AddVondrelPass(mlir::OpPassManager& manager, const VondrelCompileOptions& options,
                    llvm::ArrayRef<tsl::AsyncValue*> inputs, const PassBackendInterface& backend);

// AddVondrelPass over an explicit table (tests and tools).
bool AddVondrelPassWithTable(mlir::OpPassManager& manager, const VondrelCompileOptions& options,
                             llvm::ArrayRef<tsl::AsyncValue*> inputs,
                             const PassBackendInterface& backend,
                             const std::vector<PipelinePassEntry>& table);

// Registers with MLIR's pass registry, for vondrel-opt: canonicalize, cse,
// the pipeline "vondrel-pipeline" (options `enable` and `disable`: lists of
// pass names overriding their defaults; no backend, so no input metadata)
// and "vondrel-pretty" (writes the short program text to standard output
// and leaves the module unchanged). Passes that are part of the build are
// registered here under their own names too; those that see the request
// ("pushdown") take its inputs from the descriptions on the arguments of
// "main" (request_inputs.h).
void RegisterVondrelPasses();

// Built-in option text of the pattern rewrite pass.
extern const char kDefaultPatOptions[];

// Factory of a pass that takes MLIR pass options: creates the pass, parses
// `options` (or `defaultOptions` when empty) with the pass's option parser
// and adds it; false when the text does not parse.
PipelinePassFactory MakeOptionPassFactory(std::function<std::unique_ptr<mlir::Pass>()> create,
                                          std::string defaultOptions);

class FunctionPass;
// Factory of a pass that sees the request: creates the pass from the option
// text (empty pointer: refused), hands it the inputs and backend, adds it.
PipelinePassFactory MakeCallStatePassFactory(
    std::function<std::unique_ptr<FunctionPass>(const std::string&)> create);

}  // namespace vondrel
