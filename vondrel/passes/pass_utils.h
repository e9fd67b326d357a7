// Shared pieces of the rewrite passes: column-name identity and ordering,
// chain merging that keeps the order of effects, and placement checks.
#pragma once

#include <optional>
#include <string>

#include <llvm/ADT/ArrayRef.h>
#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/ADT/StringMap.h>
#include <llvm/ADT/StringRef.h>
#include <mlir/IR/Builders.h>
#include <mlir/IR/Operation.h>
#include <mlir/IR/Value.h>

#include "runtime/logging.h"

// "Optimize ..." reports: runtime log level above 2, echoed to standard
// output.
#define VONDREL_OPT_REPORT() VOND_LOG_STDOUT(2)

namespace vondrel {

// An ordered list of column names (values of type !vondrel.column_name).
using KeyList = llvm::SmallVector<mlir::Value, 6>;

// Identity of column names within one run of a pass. Two values are the
// same column when they spell the same label: the constant trees under them
// agree, so separate constant operations of one name are one column, and
// the integer label 1 and the float label 1.0 are one column, as labels are
// for pandas. A value whose tree holds anything but constants is only equal
// to itself. Ids are handed out in order of first request, so orders
// derived from them follow the program, not memory addresses.
class KeyIdentity {
 public:
  unsigned id(mlir::Value key);
  bool same(mlir::Value a, mlir::Value b) { return id(a) == id(b); }

  // A name of one level (a MakeColumnNameFromScalarOp over a plain
  // element).
  static bool isSingleLevel(mlir::Value key);
  // The text of a one-level string name.
  static std::optional<llvm::StringRef> singleString(mlir::Value key);

 private:
  std::string signature(mlir::Value value, int depth);

  llvm::DenseMap<mlir::Value, unsigned> ids_;
  llvm::StringMap<unsigned> bySignature_;
  unsigned next_ = 0;
};

// Orders column names by their identity (first-seen order); names of one
// column are equivalent.
struct CompValFunctor {
  KeyIdentity* ids;
  bool operator()(mlir::Value a, mlir::Value b) const { return ids->id(a) < ids->id(b); }
};

// One member per column, first occurrence kept, in CompValFunctor order.
KeyList UniqueKeys(KeyIdentity& ids, llvm::ArrayRef<mlir::Value> keys);
// True when every member of `b` occurs in `a` (as sets: a name repeated in
// `b` needs to occur once). Otherwise `diff` (when given) receives the
// members of `b` missing from `a`, once each, in CompValFunctor order.
bool KeysInclude(KeyIdentity& ids, llvm::ArrayRef<mlir::Value> a, llvm::ArrayRef<mlir::Value> b,
                 KeyList* diff = nullptr);
// Appends to `a` the members of `b` it lacks; true when nothing was missing.
bool InsertDiff(KeyIdentity& ids, KeyList& a, llvm::ArrayRef<mlir::Value> b);
// Whether some member of `a` is the same column as some member of `b`.
bool KeysIntersect(KeyIdentity& ids, llvm::ArrayRef<mlir::Value> a, llvm::ArrayRef<mlir::Value> b);
bool Contains(KeyIdentity& ids, llvm::ArrayRef<mlir::Value> keys, mlir::Value key);
bool HasDuplicates(KeyIdentity& ids, llvm::ArrayRef<mlir::Value> keys);
// Whether two different names of the list can select one column: a name
// and a multi-level name under it (a and (a, x)), or one multi-level name
// leading another ((a,) and (a, x)). Selections by such lists repeat
// columns.
bool HasOverlappingNames(KeyIdentity& ids, llvm::ArrayRef<mlir::Value> keys);

// The column names that a selection operand lists: the operands of
// a MakeTupleOfColumnNameOp and of the two MakeVectorOrScalarOfColumnName
// constructors; empty for anything else.
KeyList GetColumnNames(mlir::Value value);
// Whether the operand lists its names through one of the constructors
// above (an empty tuple counts).
bool IsKnownColumnList(mlir::Value value);

// The data-column names of `table` when the program fixes them (a list
// projection, a rename, a copy, a group-by aggregation with one function
// per column, an index join of such tables): single-level names, in no
// particular order. Nothing when they depend on data the program does not
// show (an input, a reader).
std::optional<KeyList> KnownColumnLabels(KeyIdentity& ids, mlir::Value table);

// The data-column names of `table`, one per column (a name twice when two
// columns carry it), when the program fixes every one of them and each is a
// one-level string constant: a rename of all columns, and what projections,
// column drops, renames of some columns, set-items and row-wise operations
// (copy, filter, sort, duplicate and missing-value removal, row takes, index
// resets that drop the index) make of such names. Nothing when a table on
// the way is written in place, or comes from an input, a reader, a join or a
// group-by. Where an operation on the way fails, its names mean nothing; the
// failure is the program's either way.
std::optional<llvm::SmallVector<llvm::StringRef, 8>> StringColumnLabels(mlir::Value table);

// ---- chains -----------------------------------------------------------

// The input chain of an operation: its last operand when that is a chain.
mlir::Value GetInputChain(mlir::Operation* op);
// Whether everything that happened before `chain` has also happened before
// `by`: the same chain, a fresh chain, or a chain that only passes through
// effect-free operations back to one that `by` implies.
bool ChainImplies(mlir::Value by, mlir::Value chain);
// One chain that follows all of `chains`: duplicates and chains implied by
// another are dropped; one left is returned as is, several are merged by a
// new "tfrt.merge.chains" at the builder's insertion point.
mlir::Value MergeChainsIfNeeded(mlir::OpBuilder& builder, mlir::Location location,
                                llvm::ArrayRef<mlir::Value> chains);

// ---- placement ----------------------------------------------------------

// Whether `value` is available right before `point`: a block argument of an
// enclosing block, or defined by an operation that properly dominates it in
// the same block (or in an enclosing region).
bool IsAvailableBefore(mlir::Value value, mlir::Operation* point);
// Makes the constant tree that defines `value` available before `point` by
// moving its effect-free, operand-free-of-tables defining operations there.
// False (nothing moved) when some part cannot move.
bool HoistBefore(mlir::Value value, mlir::Operation* point);

}  // namespace vondrel
