// The table-flow traits of the vondrel dialect (declared in vondrel_base.td):
// markers read by the column and row analyses through
// `op->hasTrait<vondrel::OpTrait::RowWise>()`.
#pragma once

#include "mlir/IR/OpDefinition.h"

namespace vondrel::OpTrait {

template <typename ConcreteType>
class ColumnWise : public mlir::OpTrait::TraitBase<ConcreteType, ColumnWise> {};

template <typename ConcreteType>
class RowWise : public mlir::OpTrait::TraitBase<ConcreteType, RowWise> {};

template <typename ConcreteType>
class SelectsRows : public mlir::OpTrait::TraitBase<ConcreteType, SelectsRows> {};

}  // namespace vondrel::OpTrait
