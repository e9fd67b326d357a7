// Registration entry points of the generated operation shards.
#pragma once

namespace vondrel {
// A forward declaration is enough because the functions only take a pointer, which keeps this
// header free of MLIR includes.
class VondrelDialect;
// VondrelDialect::initialize calls this one before it adds the types.
void registerVondrelDialectOperations(VondrelDialect *dialect);
void registerVondrelDialectOperations0(VondrelDialect *dialect);
void registerVondrelDialectOperations1(VondrelDialect *dialect);
void registerVondrelDialectOperations2(VondrelDialect *dialect);
void registerVondrelDialectOperations3(VondrelDialect *dialect);
void registerVondrelDialectOperations4(VondrelDialect *dialect);
void registerVondrelDialectOperations5(VondrelDialect *dialect);
}  // namespace vondrel
