// Dialect registration, types and the binary-operator interfaces.
#include "vondrel/dialect/vondrel_dialect.h"

#include "llvm/ADT/TypeSwitch.h"
#include "mlir/IR/Builders.h"
#include "mlir/IR/DialectImplementation.h"

#include "vondrel/dialect/vondrel_dialect.cpp.inc"

#define GET_TYPEDEF_CLASSES
#include "vondrel/dialect/vondrel_types.cpp.inc"

#include "vondrel/dialect/vondrel_interfaces.cpp.inc"

namespace vondrel {

// Defined in the generated operation shards.
void registerVondrelDialectOperations(VondrelDialect *dialect);

void VondrelDialect::initialize() {
  // Operations first, then the types, in their declaration order.
  registerVondrelDialectOperations(this);
  addTypes<
#define GET_TYPEDEF_LIST
#include "vondrel/dialect/vondrel_types.cpp.inc"
      >();
}

}  // namespace vondrel
