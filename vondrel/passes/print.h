// Short, readable program text for logs and the host language: one line
// per operation worth naming, constants and name lists written in place,
// chains left out and the dialect prefix dropped from operation names.
#pragma once

#include <string>

#include <llvm/ADT/DenseMap.h>
#include <llvm/Support/raw_ostream.h>
#include <mlir/IR/BuiltinOps.h>
#include <mlir/IR/Value.h>

namespace mlir::func {
class FuncOp;
}

namespace vondrel {

class IRPrinter {
 public:
  explicit IRPrinter(bool hideChains = true) : hideChains_(hideChains) {}

  // Names the arguments and the results of the shown operations of the
  // function's entry block ("%arg<i>", "%t<n>" for tables, "%v<n>").
  void initValueNames(mlir::func::FuncOp function);
  bool hasValueName(mlir::Value value) const { return names_.count(value) != 0; }
  // Whether the operation gets a line of its own.
  bool shouldPrint(mlir::Operation* op) const;

  void printValue(llvm::raw_ostream& os, mlir::Value value);
  void printTuple(llvm::raw_ostream& os, mlir::Value value);
  void printGenericOp(llvm::raw_ostream& os, mlir::Operation* op,
                      const std::string& indent, bool withResults);
  void printFuncHeader(llvm::raw_ostream& os, mlir::func::FuncOp function);
  void printFuncOp(llvm::raw_ostream& os, mlir::func::FuncOp function);
  void printOp(llvm::raw_ostream& os, mlir::Operation* op, bool withResults);

  std::string ToString(mlir::Value value);
  std::string ToString(mlir::Operation* op, bool withResults);

 private:
  bool isHiddenChain(mlir::Value value) const;

  bool hideChains_;
  llvm::DenseMap<mlir::Value, std::string> names_;
};

// In-place forms of values by their defining operation.
void printScalar(llvm::raw_ostream& os, mlir::Value value);
void printColumnNameElement(llvm::raw_ostream& os, mlir::Value value);
void printColumnName(llvm::raw_ostream& os, mlir::Value value);
void printVectorOrScalarOfStr(llvm::raw_ostream& os, mlir::Value value);
void printVectorOrScalarOfColumnName(llvm::raw_ostream& os, mlir::Value value);
void printType(llvm::raw_ostream& os, mlir::Type type);

std::string ToStringColumnName(mlir::Value value);
// A value or an operation in the naming of its function; only operations
// directly in a function's body (and functions) have one.
std::string ToString(mlir::Value value);
std::string ToString(mlir::Operation* op, bool withResults = true);
// Every function of the module, back to back.
std::string ToString(mlir::ModuleOp module);

}  // namespace vondrel
