#include "vondrel/passes/ir_helpers.h"

#include <mlir/IR/BuiltinAttributes.h>
#include <mlir/IR/BuiltinTypes.h>
#include <mlir/IR/OperationSupport.h>

#include "tfrt/compiler/tfrt_dialect.h"
#include "runtime/vond_dialect.h"
#include "vondrel/dialect/vondrel_ops.h"

namespace vondrel {

namespace {

// The attribute "value" of the defining operation: the inherent attribute
// when the operation keeps properties, else the dictionary entry.
mlir::Attribute ValueAttr(mlir::Value value) {
  if (!value) return {};
  mlir::Operation* op = value.getDefiningOp();
  if (!op) return {};
  return op->getAttr("value");
}

// The operations that hold one constant: the leaves of a value.
bool IsLeafMaker(mlir::Operation* op) {
  return llvm::isa<MakeScalarF64Op, MakeScalarI1Op, MakeScalarIntOp, MakeInvalidScalarNullOp,
                   MakeScalarTimestampNsOp, vond::GetStringOp>(op);
}

// The operations that build a value of their operands.
bool IsContainer(mlir::Operation* op) {
  return llvm::isa<MakeColumnNameElementFromScalarOp, MakeColumnNameElementFromVectorOp,
                   MakeColumnNameFromScalarOp, MakeColumnNameFromVectorOp, MakeScalarStrOp,
                   MakeTupleOfColumnNameOp, MakeTupleOfStrOp, MakeTupleOfVectorOrScalarOfStrOp,
                   MakeVectorOrScalarOfColumnNameFromScalarOp,
                   MakeVectorOrScalarOfColumnNameFromVectorOp, MakeVectorOrScalarOfStrFromScalarOp,
                   MakeVectorOrScalarOfStrFromVectorOp>(op);
}

void CollectLeaves(mlir::Value value, llvm::SmallVectorImpl<mlir::Value>& out) {
  mlir::Operation* op = value.getDefiningOp();
  if (!op) return;
  if (IsLeafMaker(op)) {
    out.push_back(value);
  } else if (IsContainer(op)) {
    for (mlir::Value operand : op->getOperands()) CollectLeaves(operand, out);
  }
}

}  // namespace

std::optional<int64_t> TryGetIntegerValue(mlir::Value value) {
  auto attr = llvm::dyn_cast_or_null<mlir::IntegerAttr>(ValueAttr(value));
  if (!attr) return std::nullopt;
  const llvm::APInt& v = attr.getValue();
  mlir::Type type = attr.getType();
  bool zext = v.getBitWidth() == 1 || type.isUnsignedInteger();
  return zext ? static_cast<int64_t>(v.zextOrTrunc(64).getZExtValue())
              : v.sextOrTrunc(64).getSExtValue();
}

int64_t GetIntegerValue(mlir::Value value) { return TryGetIntegerValue(value).value_or(0); }

std::optional<uint64_t> TryGetUnsignedIntegerValue(mlir::Value value) {
  auto attr = llvm::dyn_cast_or_null<mlir::IntegerAttr>(ValueAttr(value));
  if (!attr) return std::nullopt;
  return attr.getValue().zextOrTrunc(64).getZExtValue();
}

uint64_t GetUnsignedIntegerValue(mlir::Value value) {
  return TryGetUnsignedIntegerValue(value).value_or(0);
}

std::optional<double> TryGetDoubleValue(mlir::Value value) {
  auto attr = llvm::dyn_cast_or_null<mlir::FloatAttr>(ValueAttr(value));
  if (!attr) return std::nullopt;
  return attr.getValueAsDouble();
}

double GetDoubleValue(mlir::Value value) { return TryGetDoubleValue(value).value_or(0.0); }

std::optional<llvm::StringRef> TryGetStringValue(mlir::Value value) {
  auto attr = llvm::dyn_cast_or_null<mlir::StringAttr>(ValueAttr(value));
  if (!attr) return std::nullopt;
  return attr.getValue();
}

llvm::StringRef GetStringValue(mlir::Value value) {
  return TryGetStringValue(value).value_or(llvm::StringRef());
}

std::optional<std::string> GetOptionalStringValue(mlir::Value value) {
  auto some = value ? value.getDefiningOp<MakeOptionalStringValueOp>() : nullptr;
  if (!some) return std::nullopt;
  auto text = TryGetStringValue(some.getValue());
  if (!text) return std::nullopt;
  return text->str();
}

llvm::SmallVector<mlir::Value, 6> getScalarsFromOp(const mlir::Value& value) {
  llvm::SmallVector<mlir::Value, 6> out;
  if (value) CollectLeaves(value, out);
  return out;
}

llvm::SmallVector<llvm::StringRef, 3> getStringsFromOp(
    const mlir::Value& value, std::map<llvm::StringRef, mlir::Value>* origins) {
  llvm::SmallVector<llvm::StringRef, 3> texts;
  for (mlir::Value leaf : getScalarsFromOp(value)) {
    if (!llvm::isa_and_nonnull<vond::GetStringOp>(leaf.getDefiningOp())) continue;
    auto text = TryGetStringValue(leaf);
    if (!text) continue;
    texts.push_back(*text);
    if (origins) origins->emplace(*text, leaf);  // first leaf of a text wins
  }
  return texts;
}

mlir::Value GetOutputChain(mlir::Operation* op) {
  if (!op || op->getNumResults() == 0) return {};  // outside the contract: no crash
  return op->getResult(op->getNumResults() - 1);
}

bool HasOutputChain(mlir::Operation* op) {
  return op && op->getNumResults() > 0 &&
         llvm::isa<tfrt::compiler::ChainType>(GetOutputChain(op).getType());
}

mlir::Value GetOrNewChain(mlir::OpBuilder& builder, mlir::Value value) {
  mlir::Operation* op = value ? value.getDefiningOp() : nullptr;
  if (HasOutputChain(op)) return GetOutputChain(op);
  return builder
      .create<tfrt::compiler::NewChainOp>(builder.getUnknownLoc(),
                                          tfrt::compiler::ChainType::get(builder.getContext()))
      .getChain();
}

mlir::Operation* CreateMergeChainsOp(mlir::OpBuilder& builder, mlir::Location location,
                                     llvm::ArrayRef<mlir::Value> chains) {
  return builder.create<tfrt::compiler::MergeChainsOp>(
      location, tfrt::compiler::ChainType::get(builder.getContext()), chains);
}

mlir::Value MergeChains(mlir::OpBuilder& builder, mlir::Location location,
                        llvm::ArrayRef<mlir::Value> chains) {
  return CreateMergeChainsOp(builder, location, chains)->getResult(0);
}

}  // namespace vondrel
