// Registration entry points of the generated operation shards.
#ifndef VONDREL_DIALECT_VONDREL_OPS_SHARDS_H_
#define VONDREL_DIALECT_VONDREL_OPS_SHARDS_H_

namespace vondrel {
class VondrelDialect;
void registerVondrelDialectOperations(VondrelDialect *dialect);
void registerVondrelDialectOperations0(VondrelDialect *dialect);
void registerVondrelDialectOperations1(VondrelDialect *dialect);
void registerVondrelDialectOperations2(VondrelDialect *dialect);
void registerVondrelDialectOperations3(VondrelDialect *dialect);
void registerVondrelDialectOperations4(VondrelDialect *dialect);
void registerVondrelDialectOperations5(VondrelDialect *dialect);
}  // namespace vondrel

#endif  // VONDREL_DIALECT_VONDREL_OPS_SHARDS_H_
