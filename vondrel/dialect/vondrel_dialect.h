// The vondrel dialect object, its fourteen types, the table-flow traits, the
// column-flow rules and the binary-operator interfaces. Light enough for any
// compiler-side code; the operation classes are in vondrel_ops.h.
#pragma once

#include "mlir/IR/BuiltinTypes.h"
#include "mlir/IR/Dialect.h"
#include "mlir/IR/OpDefinition.h"
#include "mlir/IR/Types.h"

#include "vondrel/dialect/vondrel_column_flow.h"
#include "vondrel/dialect/vondrel_traits.h"
#include "vondrel/dialect/vondrel_dialect.h.inc"

#define GET_TYPEDEF_CLASSES
#include "vondrel/dialect/vondrel_types.h.inc"

#include "vondrel/dialect/vondrel_interfaces.h.inc"

namespace vondrel {

// The column-flow rules `op` declares; unknown (every column read) for an
// operation that declares none.
inline ResultColumns ResultColumnsRuleOf(mlir::Operation* op) {
  auto flow = llvm::dyn_cast<ColumnFlowOpInterface>(op);
  return flow ? flow.getResultColumnsRule() : ResultColumns::kUnknown;
}
inline RequiredColumns RequiredColumnsRuleOf(mlir::Operation* op) {
  auto flow = llvm::dyn_cast<ColumnFlowOpInterface>(op);
  return flow ? flow.getRequiredColumnsRule() : RequiredColumns::kAll;
}

}  // namespace vondrel
