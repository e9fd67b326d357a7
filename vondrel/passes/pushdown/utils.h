// Shared pieces of the pushdown analyses: the store of facts about the
// tables that flow into operations, table counters, and readers that turn
// the constant-building operations of a program back into column names and
// string lists at compile time.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <llvm/ADT/DenseMap.h>
#include <llvm/Support/Error.h>
#include <mlir/IR/Operation.h>
#include <mlir/IR/Value.h>

#include "vondrel/passes/compiler_log.h"
#include "vondrel/values/column_name.h"

namespace vondrel {
class Metadata;
}

namespace pushdown {

// One fact per (consuming operation, operand number): what is known about
// the table that arrives at that operand. Operations are keys by address, so
// a store describes the IR as it was when the store was built.
template <typename T>
class TableAnalysis {
 public:
  // Inserts the fact, replacing an earlier one for the same key.
  void set(mlir::Operation* op, unsigned index, T fact) { facts_[op][index] = std::move(fact); }
  // The stored fact, or null; valid until the store is next modified.
  const T* find(mlir::Operation* op, unsigned index) const {
    auto it = facts_.find(op);
    if (it == facts_.end()) return nullptr;
    auto jt = it->second.find(index);
    return jt == it->second.end() ? nullptr : &jt->second;
  }
  // The stored fact, inserting a default one when the key is absent.
  T& findOrInsert(mlir::Operation* op, unsigned index) { return facts_[op][index]; }
  // Number of operations with at least one fact.
  size_t size() const { return facts_.size(); }

 private:
  llvm::DenseMap<mlir::Operation*, llvm::SmallDenseMap<unsigned, T, 2>> facts_;
};

using MetadataAnalysis = TableAnalysis<std::shared_ptr<vondrel::Metadata>>;

// Whether the type is exactly the dialect's table type.
bool isTableType(mlir::Type type);
inline bool isTable(mlir::Value value) { return value && isTableType(value.getType()); }
bool isChainType(mlir::Type type);

// Results and operands of table type.
int getNumTableResults(mlir::Operation* op);
int getNumTableOperands(mlir::Operation* op);

// ---- readers ---------------------------------------------------------------
// Each reads the operation that produces the value; another producer (or a
// block argument, or a constant without its attribute) gives an error whose
// text is the reader's fixed text followed by the value as MLIR prints it.

// MakeColumnNameFromScalarOp over MakeColumnNameElementFromScalarOp over
// MakeScalarIntOp (a 64-bit integer label) or MakeScalarStrOp (a string
// label).
llvm::Expected<std::shared_ptr<vondrel::ColumnName>> MakeColumnNameFromValue(mlir::Value value);
// MakeTupleOfColumnNameOp: its names in operand order.
llvm::Expected<std::vector<std::shared_ptr<vondrel::ColumnName>>> MakeColumnNameVector(
    mlir::Value value);
// The two MakeVectorOrScalarOfColumnName constructors.
llvm::Expected<vondrel::VectorOrScalarOf<std::shared_ptr<vondrel::ColumnName>>>
MakeVectorOrScalarOfColumnName(mlir::Value value);
// The two MakeVectorOrScalarOfStr constructors.
llvm::Expected<vondrel::VectorOrScalarOf<std::string>> MakeVectorOrScalarOfStr(mlir::Value value);
// MakeTupleOfVectorOrScalarOfStrOp.
llvm::Expected<std::vector<vondrel::VectorOrScalarOf<std::string>>> MakeTupleOfVectorOrScalarOfStr(
    mlir::Value value);

// The text MLIR prints for a value (its defining operation, printed on its
// own; or the description of a block argument).
std::string PrintValue(mlir::Value value);

// Whether the column name is one level holding a valid string.
bool isSingleLevelStringName(const std::shared_ptr<vondrel::ColumnName>& name);

}  // namespace pushdown

// Detail lines of the pushdown subsystem (runtime log level above 3).
#define PUSHDOWN_LOG() VONDREL_CLOG(3)
#define PUSHDOWN_LOG_ENABLED() (::vond::log::LogMessage::getMinLogLevel() > 3)
