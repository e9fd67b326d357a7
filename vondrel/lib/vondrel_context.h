// The compile context: the MLIR context in which every program is parsed
// and compiled, with the dialects "tfrt", "func", "vond" and "vondrel".
#pragma once

#include <mlir/IR/MLIRContext.h>

namespace vondrel {

class VondrelContext {
 public:
  VondrelContext();
  VondrelContext(const VondrelContext&) = delete;
  VondrelContext& operator=(const VondrelContext&) = delete;

  mlir::MLIRContext* getContext() { return &context_; }

 private:
  mlir::MLIRContext context_;
};

// Registers the four program dialects into `registry`, in the order tfrt,
// func, vond, vondrel (shared with the vondrel-opt tool).
void RegisterVondrelDialects(mlir::DialectRegistry& registry);

}  // namespace vondrel
