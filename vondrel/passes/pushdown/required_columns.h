// The required-columns analysis: for every table operand of every top-level
// operation, the columns of that table the operation needs to give its own
// users what they need. Columns are named by IR values (column-name
// constructors), kept in sets by value identity.
#pragma once

#include <memory>
#include <optional>

#include <llvm/ADT/DenseSet.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/Support/raw_ostream.h>
#include <mlir/Dialect/Func/IR/FuncOps.h>

#include "vondrel/passes/pushdown/utils.h"

namespace pushdown {

using ColumnNameSet = llvm::DenseSet<mlir::Value>;

struct BackwardPropagatedRequiredColumns {
  enum RequirementKind : int32_t {
    Uninitialized = 0,  // no user has stated a need (also: no users)
    All = 1,            // every column
    Subset = 2,         // exactly the columns named by `columns`
  };

  RequirementKind kind = Uninitialized;
  // Read only for Subset.
  ColumnNameSet columns;

  static BackwardPropagatedRequiredColumns all() { return {All, {}}; }
  static BackwardPropagatedRequiredColumns subset(ColumnNameSet set) {
    return {Subset, std::move(set)};
  }
  bool isSubset() const { return kind == Subset; }
  bool isAll() const { return kind == All; }

  // Lattice join: Uninitialized below every Subset, Subsets by inclusion,
  // All on top.
  void combine(const BackwardPropagatedRequiredColumns& other);
};

using RequiredColumnsAnalysis = TableAnalysis<BackwardPropagatedRequiredColumns>;

// Walks the top-level operations of the function's first block from the last
// to the first and stores each operation's requirement on its table operands.
RequiredColumnsAnalysis AnalyzeRequiredColumns(mlir::func::FuncOp function,
                                               const MetadataAnalysis& metadata);

// The combined requirement of all uses of a table value. A use without a
// stored requirement (a user nested in a region) requires all columns.
BackwardPropagatedRequiredColumns reduceRequiredColumnsOfUsers(
    mlir::Value value, const RequiredColumnsAnalysis& required);

// The column-name values that a name list lists: the operands of a
// MakeTupleOfColumnNameOp and of the two MakeVectorOrScalarOfColumnName
// constructors. Nothing for a list made any other way (or a function
// argument): its names are unknown.
std::optional<ColumnNameSet> getColumnNameSetFromValue(mlir::Value list);

// The members that name a data column of the table; nothing when a member
// names no column ("Failed to get column name from Value." is logged).
std::optional<ColumnNameSet> removeNonExistingColumnsFromColumnNameSet(
    const ColumnNameSet& columns, const std::shared_ptr<vondrel::Metadata>& metadata);

// The same as a list in the table's data-column order with one member per
// column label (two members spelling one label give one entry); nothing when
// a member names no column.
std::optional<llvm::SmallVector<mlir::Value, 6>> getUniqueRequiredDataColumns(
    const ColumnNameSet& columns, const std::shared_ptr<vondrel::Metadata>& metadata);

// "uninitialized", "*", or the printed names in braces (sorted by text).
llvm::raw_ostream& operator<<(llvm::raw_ostream& os,
                              const BackwardPropagatedRequiredColumns& required);

// The set's members in a stable order: by their place in the program.
llvm::SmallVector<mlir::Value, 6> sortedColumnNames(const ColumnNameSet& columns);

}  // namespace pushdown
