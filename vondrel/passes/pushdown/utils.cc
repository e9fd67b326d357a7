/*
 * Walks back from an MLIR value to the operation that produced it and rebuilds the constant it
 * stands for, one level of operations per function. The readers of lists call the reader of their
 * elements for each operand, and column names end in MakeScalar, which turns the label into a
 * Scalar. The first level that does not match ends the walk, and its error goes up to the caller
 * unchanged. The type tests and counters beside them only look at types. Nothing here changes the
 * IR or keeps state between calls.
 */
#include "vondrel/passes/pushdown/utils.h"

#include <mlir/IR/OperationSupport.h>

#include "tfrt/compiler/tfrt_dialect.h"
#include "vondrel/dialect/vondrel_ops.h"
#include "vondrel/values/scalar.h"
#include "vondrel/passes/ir_helpers.h"

namespace pushdown {

using vondrel::ColumnName;
using vondrel::VectorOrScalarOf;

bool isTableType(mlir::Type type) { return llvm::isa<vondrel::TableType>(type); }

bool isChainType(mlir::Type type) { return llvm::isa<tfrt::compiler::ChainType>(type); }

int getNumTableResults(mlir::Operation* op) {
  int n = 0;
  // The bool adds as 0 or 1, so result types (table, chain, table) give 2.
  for (mlir::Type type : op->getResultTypes()) n += isTableType(type);
  return n;
}

int getNumTableOperands(mlir::Operation* op) {
  int n = 0;
  for (mlir::Value operand : op->getOperands()) n += isTableType(operand.getType());
  return n;
}

std::string PrintValue(mlir::Value value) {
  std::string text;
  llvm::raw_string_ostream os(text);
  // The null test comes first because getDefiningOp may not be called on a null value.
  if (!value) {
    os << "<<NULL VALUE>>";
  } else if (mlir::Operation* op = value.getDefiningOp()) {
    // Printed on its own: numbering the whole module would cost a walk of
    // the module for every message.
    op->print(os, mlir::OpPrintingFlags().useLocalScope().assumeVerified());
  } else {
    // In MLIR a value without a defining operation is a block argument, so this cast holds for
    // whatever reaches the branch.
    auto arg = llvm::cast<mlir::BlockArgument>(value);
    os << "<block argument> of type '" << arg.getType() << "' at index: " << arg.getArgNumber();
  }
  return text;
}

bool isSingleLevelStringName(const std::shared_ptr<ColumnName>& name) {
  // The order of the tests matters: levels[0] is read only once the size is known to be 1, and
  // leaf() below only once IsLeaf() held. A null name, a name of two levels and a nested level all
  // give false.
  if (!name || !name->single || name->levels.size() != 1 || !name->levels[0].IsLeaf()) return false;
  const auto& scalar = name->levels[0].leaf();
  return scalar && scalar->is_valid && scalar->type() == vondrel::Scalar::Type::String;
}

namespace {

// The returned Error converts to the Expected of whichever reader calls this, so they can all
// return it directly. The error code carries no meaning; the message is all a caller gets.
llvm::Error Fail(llvm::StringRef text, mlir::Value value) {
  return llvm::createStringError(llvm::inconvertibleErrorCode(), text.str() + PrintValue(value));
}

// Gives null both for a null value and for a block argument, which is why callers use the
// null-tolerant casts on the result.
mlir::Operation* Producer(mlir::Value value) { return value ? value.getDefiningOp() : nullptr; }

// The producer of `value` when it is an OpT; null otherwise.
template <typename OpT>
OpT ProducerOf(mlir::Value value) {
  return llvm::dyn_cast_or_null<OpT>(Producer(value));
}

// An operation of the right kind whose constant cannot be read falls through to the same Fail as a
// foreign producer, so both give the same text.
llvm::Expected<std::shared_ptr<vondrel::Scalar>> MakeScalar(mlir::Value value) {
  constexpr llvm::StringLiteral kText = "can not make Scalar: ";
  if (auto integer = ProducerOf<vondrel::MakeScalarIntOp>(value)) {
    // Labels are 64-bit integers, as the host's labels are.
    if (auto v = vondrel::TryGetIntegerValue(integer.getValue()))
      return std::make_shared<vondrel::I64Scalar>(*v, true);
  } else if (auto text = ProducerOf<vondrel::MakeScalarStrOp>(value)) {
    // str() makes an owned string, so the scalar does not point into the IR.
    if (auto string = vondrel::TryGetStringValue(text.getValue()))
      return std::make_shared<vondrel::StringScalar>(string->str(), true);
  }
  return Fail(kText, value);
}

}  // namespace

llvm::Expected<std::shared_ptr<ColumnName>> MakeColumnNameFromValue(mlir::Value value) {
  auto name = ProducerOf<vondrel::MakeColumnNameFromScalarOp>(value);
  if (!name) return Fail("can not make ColumnName: ", value);
  mlir::Value element = name.getElement();
  auto elementOp = ProducerOf<vondrel::MakeColumnNameElementFromScalarOp>(element);
  // From here on errors show the element and not the whole name, so the message points at the
  // level that did not match.
  if (!elementOp) return Fail("can not make ColumnNameElement: ", element);
  auto scalar = MakeScalar(elementOp.getValue());
  // This tests the Expected for an error, not the shared_ptr inside it for null.
  if (!scalar) return scalar.takeError();
  return std::make_shared<ColumnName>(ColumnName::Element(std::move(*scalar)));
}

// A tuple without operands gives an empty vector, which is a success and not an error.
llvm::Expected<std::vector<std::shared_ptr<ColumnName>>> MakeColumnNameVector(mlir::Value value) {
  mlir::Operation* op = Producer(value);
  if (!llvm::isa_and_nonnull<vondrel::MakeTupleOfColumnNameOp>(op))
    return Fail("can not make ColumnNameVector: ", value);
  std::vector<std::shared_ptr<ColumnName>> names;
  names.reserve(op->getNumOperands());
  for (mlir::Value operand : op->getOperands()) {
    auto name = MakeColumnNameFromValue(operand);
    // One unreadable name fails the whole tuple, and the names read so far are dropped. The
    // message is that of the name reader.
    if (!name) return name.takeError();
    names.push_back(std::move(*name));
  }
  return names;
}

llvm::Expected<VectorOrScalarOf<std::shared_ptr<ColumnName>>> MakeVectorOrScalarOfColumnName(
    mlir::Value value) {
  mlir::Operation* op = Producer(value);
  if (auto single =
          llvm::dyn_cast_or_null<vondrel::MakeVectorOrScalarOfColumnNameFromScalarOp>(op)) {
    auto name = MakeColumnNameFromValue(single.getName());
    if (!name) return name.takeError();
    return VectorOrScalarOf<std::shared_ptr<ColumnName>>(std::move(*name));
  }
  // The form is kept: a vector of one name stays a vector and does not turn into the scalar form
  // above.
  if (llvm::isa_and_nonnull<vondrel::MakeVectorOrScalarOfColumnNameFromVectorOp>(op)) {
    std::vector<std::shared_ptr<ColumnName>> names;
    names.reserve(op->getNumOperands());
    for (mlir::Value operand : op->getOperands()) {
      auto name = MakeColumnNameFromValue(operand);
      if (!name) return name.takeError();
      names.push_back(std::move(*name));
    }
    return VectorOrScalarOf<std::shared_ptr<ColumnName>>(std::move(names));
  }
  return Fail("can not make vector or scalar of ColumnName: ", value);
}

llvm::Expected<VectorOrScalarOf<std::string>> MakeVectorOrScalarOfStr(mlir::Value value) {
  constexpr llvm::StringLiteral kText = "can not make VectorOrScalarOfStr: ";
  mlir::Operation* op = Producer(value);
  if (auto single = llvm::dyn_cast_or_null<vondrel::MakeVectorOrScalarOfStrFromScalarOp>(op)) {
    auto text = vondrel::TryGetStringValue(single.getValue());
    if (!text) return Fail(kText, value);
    return VectorOrScalarOf<std::string>(text->str());
  }
  if (llvm::isa_and_nonnull<vondrel::MakeVectorOrScalarOfStrFromVectorOp>(op)) {
    std::vector<std::string> texts;
    texts.reserve(op->getNumOperands());
    for (mlir::Value operand : op->getOperands()) {
      auto text = vondrel::TryGetStringValue(operand);
      // The message shows the whole list operation and not the single operand that could not be
      // read.
      if (!text) return Fail(kText, value);
      texts.push_back(text->str());
    }
    return VectorOrScalarOf<std::string>(std::move(texts));
  }
  return Fail(kText, value);
}

// Each entry keeps its own form, so operands "a" and ["b", "c"] give two entries, a scalar and a
// vector of two.
llvm::Expected<std::vector<VectorOrScalarOf<std::string>>> MakeTupleOfVectorOrScalarOfStr(
    mlir::Value value) {
  mlir::Operation* op = Producer(value);
  if (!llvm::isa_and_nonnull<vondrel::MakeTupleOfVectorOrScalarOfStrOp>(op))
    return Fail("can not make TupleOfVectorOrScalarOfStr: ", value);
  std::vector<VectorOrScalarOf<std::string>> lists;
  lists.reserve(op->getNumOperands());
  for (mlir::Value operand : op->getOperands()) {
    auto list = MakeVectorOrScalarOfStr(operand);
    if (!list) return list.takeError();
    lists.push_back(std::move(*list));
  }
  return lists;
}

}  // namespace pushdown
