// Conversion of an MLIR module into a BEF image.
#pragma once

#include "mlir/IR/BuiltinOps.h"
#include "tfrt/bef.h"

namespace tfrt {

// Converts every `func.func` of the module (one block each; kernel name = op
// name; attributes = the op's inherent attributes sorted by name, without the
// operand and result group sizes; terminator "tfrt.return") into a BEF image.
// A nested module is refused. On failure the result is empty and a
// diagnostic was emitted at the offending operation. The debug section (op
// locations) is written unless `disable_optional_sections`.
BefBuffer ConvertMLIRToBEF(mlir::ModuleOp module, bool disable_optional_sections = false);

}  // namespace tfrt
