#include "runtime/vond_dialect.h"

#include "mlir/IR/Builders.h"
#include "mlir/IR/DialectImplementation.h"

#include "runtime/vond_ops_dialect.cc.inc"

namespace vond {

void VondDialect::initialize() {
  addOperations<
#define GET_OP_LIST
#include "runtime/vond_ops.cc.inc"
      >();
}

// The dialect has no types: every `!vond.<name>` is refused with a diagnostic.
mlir::Type VondDialect::parseType(mlir::DialectAsmParser& parser) const {
  parser.emitError(parser.getNameLoc())
      << "unknown vond type '" << parser.getFullSymbolSpec() << "'";
  return mlir::Type();
}

void VondDialect::printType(mlir::Type type, mlir::DialectAsmPrinter& printer) const {}

}  // namespace vond

#define GET_OP_CLASSES
#include "runtime/vond_ops.cc.inc"
