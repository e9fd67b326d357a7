// Shared helpers of the dialect tests: a context with the dialects of a
// program, parsing with captured diagnostics, and text/bytecode round trips.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/IR/OwningOpRef.h"

namespace vondrel::testing {

// A context with the func, tfrt and vondrel dialects loaded.
std::unique_ptr<mlir::MLIRContext> MakeContext();

struct ParseResult {
  mlir::OwningOpRef<mlir::ModuleOp> module;
  std::vector<std::string> errors;  // every diagnostic text, in order
  std::string AllErrors() const;
};

// Parses (and verifies) program text or bytecode.
ParseResult Parse(mlir::MLIRContext &ctx, const std::string &text);

// Runs the verifier on an operation, capturing its diagnostics.
std::vector<std::string> Verify(mlir::Operation *op);

std::string Print(mlir::Operation *op, bool generic = false);
std::string ToBytecode(mlir::Operation *op);

}  // namespace vondrel::testing
