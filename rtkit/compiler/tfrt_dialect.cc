/*
 * Compiles the generated dialect, type and operation definitions, and registers those types and
 * operations when the dialect is initialized.
 */
#include "tfrt/compiler/tfrt_dialect.h"

#include "llvm/ADT/TypeSwitch.h"
#include "mlir/IR/Builders.h"
#include "mlir/IR/DialectImplementation.h"

#include "rtkit/tfrt_dialect.cpp.inc"

#define GET_TYPEDEF_CLASSES
#include "rtkit/tfrt_types.cpp.inc"

#define GET_OP_CLASSES
#include "rtkit/tfrt_ops.cpp.inc"

namespace tfrt {
namespace compiler {

void TFRTDialect::initialize() {
  // With the LIST macro defined, the include expands to the template arguments.
  addTypes<
#define GET_TYPEDEF_LIST
#include "rtkit/tfrt_types.cpp.inc"
      >();
  addOperations<
#define GET_OP_LIST
#include "rtkit/tfrt_ops.cpp.inc"
      >();
}

}  // namespace compiler
}  // namespace tfrt
