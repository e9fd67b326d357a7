#include "vondrel/lib/vondrel_context.h"

#include <mlir/Dialect/Func/IR/FuncOps.h>
#include <mlir/IR/DialectRegistry.h>

#include "tfrt/compiler/tfrt_dialect.h"
#include "vond/lib/vond_dialect.h"
#include "vondrel/dialect/vondrel_dialect.h"

namespace vondrel {

void RegisterVondrelDialects(mlir::DialectRegistry& registry) {
  registry.insert<tfrt::compiler::TFRTDialect>();
  registry.insert<mlir::func::FuncDialect>();
  registry.insert<vond::VondDialect>();
  registry.insert<vondrel::VondrelDialect>();
}

VondrelContext::VondrelContext()
    : context_(mlir::MLIRContext::Threading::ENABLED) {
  mlir::DialectRegistry registry;
  RegisterVondrelDialects(registry);
  context_.appendDialectRegistry(registry);
  // Loaded eagerly: a pass that creates an op of a dialect not yet loaded
  // would otherwise abort the process.
  context_.loadAllAvailableDialects();
}

}  // namespace vondrel
