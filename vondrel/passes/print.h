// Short, readable program text for logs and the host language: one line
// per operation worth naming, constants and name lists written in place,
// chains left out and the dialect prefix dropped from operation names.
// Strings are escaped (one line, valid UTF-8) and long ones cut with their
// length noted; in a function's listing an in-place text too long to repeat
// is written once under a name "%c<n>", so the text stays in proportion to
// the program however often a constant is used.
#pragma once

#include <string>
#include <vector>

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
  void printGenericOp(llvm::raw_ostream& os, mlir::Operation* op, const std::string& indent,
                      bool withResults);
  void printFuncHeader(llvm::raw_ostream& os, mlir::func::FuncOp function);
  void printFuncOp(llvm::raw_ostream& os, mlir::func::FuncOp function);
  void printOp(llvm::raw_ostream& os, mlir::Operation* op, bool withResults);

  std::string ToString(mlir::Value value);
  std::string ToString(mlir::Operation* op, bool withResults);

 private:
  bool isHiddenChain(mlir::Value value) const;

  bool hideChains_;
  // Names of values, and the in-place texts already written.
  llvm::DenseMap<mlir::Value, std::string> names_;
  // While a function is listed: long in-place texts get names "%c<n>" and
  // definitions, written before the line that first uses them.
  bool listing_ = false;
  std::vector<std::string> definitions_;
  size_t defined_ = 0;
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
