// All operation classes of the vondrel dialect. Heavy: include only where the
// classes themselves are needed (passes, patterns, tests); kernels and runtime
// code refer to operations by name only.
#pragma once

#include "mlir/Bytecode/BytecodeOpInterface.h"
#include "mlir/IR/Builders.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/IR/OpDefinition.h"
#include "mlir/IR/OpImplementation.h"
#include "mlir/Interfaces/SideEffectInterfaces.h"
#include "vondrel/dialect/vondrel_dialect.h"

#define GET_OP_CLASSES
#include "vondrel/dialect/vondrel_ops.h.inc"
