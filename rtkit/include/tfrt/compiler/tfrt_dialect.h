// The `tfrt` MLIR dialect: types !tfrt.chain and !tfrt.string, operations
// "tfrt.new.chain", "tfrt.merge.chains" and "tfrt.return" (generic form).
#pragma once

#include "mlir/Bytecode/BytecodeOpInterface.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/IR/Dialect.h"
#include "mlir/IR/OpDefinition.h"
#include "mlir/IR/OpImplementation.h"
#include "mlir/Interfaces/ControlFlowInterfaces.h"
#include "mlir/Interfaces/SideEffectInterfaces.h"

#include "rtkit/tfrt_dialect.h.inc"

#define GET_TYPEDEF_CLASSES
#include "rtkit/tfrt_types.h.inc"

#define GET_OP_CLASSES
#include "rtkit/tfrt_ops.h.inc"
