// The vondrel dialect object, its fourteen types, the table-flow traits and
// the binary-operator interfaces. Light enough for any compiler-side code; the operation classes
// are in vondrel_ops.h.
#ifndef VONDREL_DIALECT_VONDREL_DIALECT_H_
#define VONDREL_DIALECT_VONDREL_DIALECT_H_

#include "mlir/IR/BuiltinTypes.h"
#include "mlir/IR/Dialect.h"
#include "mlir/IR/OpDefinition.h"
#include "mlir/IR/Types.h"

#include "vondrel/dialect/vondrel_traits.h"
#include "vondrel/dialect/vondrel_dialect.h.inc"

#define GET_TYPEDEF_CLASSES
#include "vondrel/dialect/vondrel_types.h.inc"

#include "vondrel/dialect/vondrel_interfaces.h.inc"

#endif  // VONDREL_DIALECT_VONDREL_DIALECT_H_
