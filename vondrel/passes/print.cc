#include "vondrel/passes/print.h"

#include <mlir/Dialect/Func/IR/FuncOps.h>
#include <mlir/IR/BuiltinTypes.h>

#include "tfrt/compiler/tfrt_dialect.h"
#include "vondrel/dialect/vondrel_dialect.h"
#include "vondrel/lib/compiler_log.h"
#include "vondrel/passes/ir_helpers.h"

namespace vondrel {

namespace {

// A value that has no defining operation (or lacks what its form reads)
// where a constant, name or list is printed in place.
constexpr llvm::StringLiteral kUnsupportedValue = "<<UNSUPPORTED VALUE>>";

bool IsChain(mlir::Type type) { return llvm::isa<tfrt::compiler::ChainType>(type); }

// Result types that are written in place where they are used.
bool IsInPlaceType(mlir::Type type) {
  return llvm::isa<ColumnNameType, ColumnNameElementType,
                   VectorOrScalarOfColumnNameType, VectorOrScalarOfStrType,
                   ScalarType, mlir::IntegerType, mlir::TupleType,
                   tfrt::compiler::ChainType, tfrt::compiler::StringType>(type);
}

constexpr llvm::StringLiteral kAlwaysShown[] = {
    "vondrel.aggregate_column.scalar", "vondrel.make_tuple.table",
    "vondrel.to_csv", "vondrel.write_csv"};

// The operand `index` of the value's defining operation, or null.
mlir::Value DefOperand(mlir::Value value, unsigned index) {
  mlir::Operation* op = value ? value.getDefiningOp() : nullptr;
  if (!op || op->getNumOperands() <= index) return {};
  return op->getOperand(index);
}

void PrintQuotedString(llvm::raw_ostream& os, mlir::Value value) {
  auto text = TryGetStringValue(value);
  if (!text) {
    os << kUnsupportedValue;
    return;
  }
  os << "'" << *text << "'";
}

template <typename Fn>
void Join(llvm::raw_ostream& os, mlir::OperandRange operands, Fn&& fn) {
  bool first = true;
  for (mlir::Value operand : operands) {
    if (!first) os << ", ";
    first = false;
    fn(operand);
  }
}

// The function that holds the operation directly, or the operation itself.
mlir::func::FuncOp FunctionOf(mlir::Operation* op) {
  if (!op) return {};
  if (auto func = llvm::dyn_cast<mlir::func::FuncOp>(op)) return func;
  return llvm::dyn_cast_or_null<mlir::func::FuncOp>(op->getParentOp());
}

}  // namespace

// ---- in-place forms -------------------------------------------------------

void printScalar(llvm::raw_ostream& os, mlir::Value value) {
  mlir::Operation* op = value ? value.getDefiningOp() : nullptr;
  if (!op) {
    os << kUnsupportedValue;
    return;
  }
  mlir::Value operand = DefOperand(value, 0);
  if (IsOp(op, "vondrel.make_scalar.i64") ||
      IsOp(op, "vondrel.make_scalar.timestamp_ns")) {
    if (auto v = TryGetIntegerValue(operand)) os << *v;
    else os << kUnsupportedValue;
  } else if (IsOp(op, "vondrel.make_scalar.ui64")) {
    if (auto v = TryGetUnsignedIntegerValue(operand)) os << *v;
    else os << kUnsupportedValue;
  } else if (IsOp(op, "vondrel.make_scalar.f64")) {
    if (auto v = TryGetDoubleValue(operand)) os << *v;
    else os << kUnsupportedValue;
  } else if (IsOp(op, "vondrel.make_scalar.str")) {
    PrintQuotedString(os, operand);
  } else if (IsOp(op, "vondrel.make_null_scalar.null")) {
    os << "None";
  } else {
    os << "<<UNSUPPORTED SCALAR: " << op->getName().getStringRef() << ">>";
  }
}

void printColumnNameElement(llvm::raw_ostream& os, mlir::Value value) {
  mlir::Operation* op = value ? value.getDefiningOp() : nullptr;
  if (!op) {
    os << kUnsupportedValue;
    return;
  }
  if (IsOp(op, "vondrel.make_column_name_element.from_scalar")) {
    printScalar(os, DefOperand(value, 0));
    return;
  }
  os << "(";
  Join(os, op->getOperands(), [&](mlir::Value v) { printScalar(os, v); });
  os << ")";
}

void printColumnName(llvm::raw_ostream& os, mlir::Value value) {
  mlir::Operation* op = value ? value.getDefiningOp() : nullptr;
  if (!op) {
    os << kUnsupportedValue;
    return;
  }
  if (IsOp(op, "vondrel.make_column_name.from_scalar")) {
    printColumnNameElement(os, DefOperand(value, 0));
    return;
  }
  os << "<<UNSUPPORTED COLUMN_NAME: " << value.getType() << ">>";
}

void printVectorOrScalarOfStr(llvm::raw_ostream& os, mlir::Value value) {
  mlir::Operation* op = value ? value.getDefiningOp() : nullptr;
  if (!op) {
    os << kUnsupportedValue;
    return;
  }
  if (IsOp(op, "vondrel.make_vector_or_scalar_of_str.from_scalar")) {
    PrintQuotedString(os, DefOperand(value, 0));
  } else if (IsOp(op, "vondrel.make_vector_or_scalar_of_str.from_vector")) {
    os << "[";
    Join(os, op->getOperands(), [&](mlir::Value v) { PrintQuotedString(os, v); });
    os << "]";
  } else {
    os << "<<UNSUPPORTED:" << op->getName().getStringRef() << ">>";
  }
}

void printVectorOrScalarOfColumnName(llvm::raw_ostream& os, mlir::Value value) {
  mlir::Operation* op = value ? value.getDefiningOp() : nullptr;
  if (!op) {
    os << kUnsupportedValue;
    return;
  }
  if (IsOp(op, "vondrel.make_vector_or_scalar_of_column_name.from_vector")) {
    os << "[";
    Join(os, op->getOperands(), [&](mlir::Value v) { printColumnName(os, v); });
    os << "]";
    return;
  }
  printColumnName(os, DefOperand(value, 0));
}

void printType(llvm::raw_ostream& os, mlir::Type type) {
  if (llvm::isa<TableType>(type)) os << "!table";
  else if (llvm::isa<MetadataType>(type)) os << "!metadata";
  else if (llvm::isa<PyObjType>(type)) os << "!pyobj";
  else if (llvm::isa<ReadCSVOptionsType>(type)) os << "!read_csv_options";
  else if (llvm::isa<AggregateOptionsType>(type)) os << "!aggregate_options";
  else if (llvm::isa<WriteParquetOptionsType>(type)) os << "!write_parquet_options";
  else os << type;
}

std::string ToStringColumnName(mlir::Value value) {
  std::string text;
  llvm::raw_string_ostream os(text);
  printColumnName(os, value);
  return text;
}

// ---- IRPrinter ---------------------------------------------------------

bool IRPrinter::isHiddenChain(mlir::Value value) const {
  return hideChains_ && IsChain(value.getType());
}

bool IRPrinter::shouldPrint(mlir::Operation* op) const {
  if (op->getNumResults() == 0) return true;
  if (op->isRegistered()) {
    llvm::StringRef name = op->getName().getStringRef();
    for (const auto& shown : kAlwaysShown)
      if (name == shown) return true;
  }
  for (mlir::Type type : op->getResultTypes())
    if (!IsInPlaceType(type)) return true;
  return false;
}

void IRPrinter::initValueNames(mlir::func::FuncOp function) {
  if (!function || function.getBody().empty()) return;
  mlir::Block& entry = function.getBody().front();
  for (mlir::BlockArgument arg : entry.getArguments())
    names_[arg] = "%arg" + std::to_string(arg.getArgNumber());
  for (mlir::Operation& op : entry) {
    if (!shouldPrint(&op)) continue;
    for (mlir::Value result : op.getResults()) {
      if (isHiddenChain(result)) continue;
      std::string prefix = llvm::isa<TableType>(result.getType()) ? "%t" : "%v";
      std::string name = prefix + std::to_string(names_.size());
      names_[result] = std::move(name);
    }
  }
}

void IRPrinter::printValue(llvm::raw_ostream& os, mlir::Value value) {
  auto it = names_.find(value);
  if (it != names_.end()) {
    os << it->second;
    return;
  }
  std::string text;
  llvm::raw_string_ostream ts(text);
  mlir::Type type = value.getType();
  if (llvm::isa<ColumnNameType>(type)) {
    printColumnName(ts, value);
  } else if (llvm::isa<VectorOrScalarOfColumnNameType>(type)) {
    printVectorOrScalarOfColumnName(ts, value);
  } else if (llvm::isa<VectorOrScalarOfStrType>(type)) {
    printVectorOrScalarOfStr(ts, value);
  } else if (llvm::isa<mlir::IntegerType>(type)) {
    if (auto v = TryGetIntegerValue(value)) ts << *v;
    else ts << kUnsupportedValue;
  } else if (llvm::isa<ScalarType>(type)) {
    printScalar(ts, value);
  } else if (llvm::isa<mlir::TupleType>(type)) {
    printTuple(ts, value);
  } else if (llvm::isa<tfrt::compiler::StringType>(type)) {
    PrintQuotedString(ts, value);
  } else {
    VONDREL_CLOG(3) << "printValue" << " unknown type: " << type << "\n";
    ts << "<<UNKNOWN VALUE: " << type << ">>";
  }
  os << text;
  names_[value] = std::move(text);
}

void IRPrinter::printTuple(llvm::raw_ostream& os, mlir::Value value) {
  mlir::Operation* op = value ? value.getDefiningOp() : nullptr;
  if (!op) {
    os << kUnsupportedValue;
    return;
  }
  os << "[";
  Join(os, op->getOperands(), [&](mlir::Value v) { printValue(os, v); });
  os << "]";
}

void IRPrinter::printGenericOp(llvm::raw_ostream& os, mlir::Operation* op,
                               const std::string& indent, bool withResults) {
  llvm::StringRef fullName = op->getName().getStringRef();
  if (!shouldPrint(op)) {
    os << fullName;
    return;
  }
  os << indent;
  if (withResults) {
    bool any = false;
    for (mlir::Value result : op->getResults()) {
      if (isHiddenChain(result)) continue;
      if (any) os << ", ";
      any = true;
      os << names_.lookup(result);
    }
    if (any) os << " = ";
  }
  size_t dot = fullName.find('.');
  if (dot != llvm::StringRef::npos) os << fullName.substr(dot + 1);
  os << "(";
  bool first = true;
  for (mlir::Value operand : op->getOperands()) {
    if (isHiddenChain(operand)) continue;
    if (!first) os << ", ";
    first = false;
    printValue(os, operand);
  }
  os << ")";
}

void IRPrinter::printFuncHeader(llvm::raw_ostream& os, mlir::func::FuncOp function) {
  os << "func @" << function.getSymName() << "(";
  if (!function.getBody().empty()) {
    bool first = true;
    for (mlir::BlockArgument arg : function.getBody().front().getArguments()) {
      if (!first) os << ", ";
      first = false;
      os << names_.lookup(arg) << ": ";
      printType(os, arg.getType());
    }
  }
  os << ")";
}

void IRPrinter::printFuncOp(llvm::raw_ostream& os, mlir::func::FuncOp function) {
  if (!llvm::hasSingleElement(function.getBody())) {
    os << "<<UNSUPPORTED FUNCTION>>\n";
    return;
  }
  printFuncHeader(os, function);
  os << " {\n";
  for (mlir::Operation& op : function.getBody().front()) {
    if (!shouldPrint(&op)) continue;
    printGenericOp(os, &op, "  ", true);
    os << "\n";
  }
  os << "}";
}

void IRPrinter::printOp(llvm::raw_ostream& os, mlir::Operation* op, bool withResults) {
  if (auto function = llvm::dyn_cast<mlir::func::FuncOp>(op)) {
    printFuncOp(os, function);
    return;
  }
  printGenericOp(os, op, "", withResults);
}

std::string IRPrinter::ToString(mlir::Value value) {
  std::string text;
  llvm::raw_string_ostream os(text);
  printValue(os, value);
  return text;
}

std::string IRPrinter::ToString(mlir::Operation* op, bool withResults) {
  if (!op) return "<<NULL OPERATION>>";
  std::string text;
  llvm::raw_string_ostream os(text);
  printOp(os, op, withResults);
  return text;
}

// ---- free functions ------------------------------------------------------

std::string ToString(mlir::Value value) {
  if (!value) return kUnsupportedValue.str();
  if (auto arg = llvm::dyn_cast<mlir::BlockArgument>(value))
    return "%arg" + std::to_string(arg.getArgNumber());
  mlir::func::FuncOp function = FunctionOf(value.getDefiningOp());
  if (!function) return kUnsupportedValue.str();
  IRPrinter printer(true);
  printer.initValueNames(function);
  return printer.ToString(value);
}

std::string ToString(mlir::Operation* op, bool withResults) {
  if (!op) return "<<NULL OPERATION>>";
  mlir::func::FuncOp function = FunctionOf(op);
  if (!function) return "<<UNSUPPORTED OPERATION>>";
  IRPrinter printer(true);
  printer.initValueNames(function);
  return printer.ToString(op, withResults);
}

std::string ToString(mlir::ModuleOp module) {
  std::string text;
  module->walk<mlir::WalkOrder::PostOrder>([&](mlir::func::FuncOp function) {
    text += ToString(function.getOperation(), true);
  });
  return text;
}

}  // namespace vondrel
