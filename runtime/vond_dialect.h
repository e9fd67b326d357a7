// The `vond` dialect of typed constants: "vond.constant.{f32,f64,i1,i32,i64,
// ui32,ui64}" and "vond.get_string". Generic textual form only.
#pragma once

#include "mlir/Bytecode/BytecodeOpInterface.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/IR/Dialect.h"
#include "mlir/IR/OpDefinition.h"
#include "mlir/IR/OpImplementation.h"
#include "mlir/Interfaces/SideEffectInterfaces.h"
#include "tfrt/compiler/tfrt_dialect.h"

#include "runtime/vond_ops_dialect.h.inc"

#define GET_OP_CLASSES
#include "runtime/vond_ops.h.inc"
