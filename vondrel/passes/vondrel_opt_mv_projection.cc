// Projection movement: a projection of some columns of an operation's result
// is moved in front of the operation, so that columns nobody reads are
// dropped early. The move climbs from producer to producer while each lets it
// through; the two group-by passes start such a move for the columns that a
// group-by reads.
//
// Soundness rules kept by every handler:
//  - a column is never passed up past an operation that would not have
//    given it (an upstream projection that does not select it, a drop that
//    removes it): the move stops there instead;
//  - a handler that cannot prove that its rewritten result carries exactly
//    the requested columns returns false, so the projection that started the
//    move stays and still raises for a missing column;
//  - operations whose input columns cannot be told from the requested output
//    names (multi-level names, the "size" function, list-valued names) stop
//    the move;
//  - a replaced operation's input chain stays in the order of the new one.
#include <type_traits>

#include <mlir/IR/BuiltinTypes.h>
#include <mlir/Pass/Pass.h>

#include "vondrel/dialect/vondrel_ops.h"
#include "vondrel/passes/compiler_log.h"
#include "vondrel/passes/ir_helpers.h"
#include "vondrel/passes/pass_utils.h"
#include "vondrel/passes/vondrel_opt_passes.h"

namespace vondrel {

#define GEN_PASS_DEF_MOVEPROJECTIONPASS
#define GEN_PASS_DEF_ADDPROJECTIONGROUPBYAGGPASS
#define GEN_PASS_DEF_ADDPROJECTIONGROUPBYSELECTAGGPASS
#include "vondrel/passes/vondrel_opt_passes.h.inc"

namespace {

using mlir::Operation;
using mlir::Value;

// The strings of each key, concatenated in key order.
llvm::SmallVector<llvm::StringRef, 3> toStringVector(llvm::ArrayRef<Value> keys) {
  llvm::SmallVector<llvm::StringRef, 3> out;
  for (Value key : keys) {
    auto strings = getStringsFromOp(key);
    out.append(strings.begin(), strings.end());
  }
  return out;
}

bool allSingleLevel(llvm::ArrayRef<Value> keys) {
  return llvm::all_of(keys, [](Value k) { return KeyIdentity::isSingleLevel(k); });
}

bool sameKeysInOrder(KeyIdentity& ids, llvm::ArrayRef<Value> a, llvm::ArrayRef<Value> b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!ids.same(a[i], b[i])) return false;
  return true;
}

// The names a projection selects, and whether they came from one name (a
// from_scalar selection, whose result is named differently on a multi-level
// axis).
mlir::FailureOr<KeyList> getProjectOpKeyColumnNames(ProjectOp project, bool* isScalar,
                                                    std::string* error) {
  Value columns = project.getColumns();
  Operation* def = columns.getDefiningOp();
  bool scalar = llvm::isa_and_nonnull<MakeVectorOrScalarOfColumnNameFromScalarOp>(def);
  if (!scalar && !llvm::isa_and_nonnull<MakeVectorOrScalarOfColumnNameFromVectorOp>(def)) {
    *error = "unknown defining op" +
             (def ? def->getName().getStringRef().str() : std::string("<block argument>")) +
             " of projectOp.getCols()\n";
    return mlir::failure();
  }
  if (isScalar) *isScalar = scalar;
  KeyList keys(def->getOperands().begin(), def->getOperands().end());
  return keys;
}

class ProjectionMover {
 public:
  explicit ProjectionMover(KeyIdentity& ids) : ids_(ids) {}

  // Makes the table `table` carry (at least) `keys` by rewriting its
  // producer and the producers above it. True only when the value standing
  // for `table` now carries exactly `keys` in that order; `tableOut` and
  // `chainOut` then hold it and its chain. With `intersect`, projections
  // built on the way skip names the table lacks, and "exactly" is meant
  // with that reading.
  bool processRecursively(Value table, const KeyList& keys, bool intersect, Value& tableOut,
                          Value& chainOut, Operation* consumer);

 private:
  bool checkUses(Operation* consumer, Value table, const KeyList& keys, KeyList& cols,
                 bool& needExtra, bool& hasIntersect);
  bool allUsesAreProject(Operation* consumer, Value table, KeyList& collected, bool& hasIntersect);

  bool processPassThroughOp(Operation* op, mlir::OpOperand& input, std::optional<KeyList> selfKeys,
                            const KeyList& keys, bool intersect, Value& tableOut, Value& chainOut,
                            Operation* consumer);
  bool processProjectOp(ProjectOp inner, const KeyList& keys, bool intersect, Value& tableOut,
                        Value& chainOut, Operation* consumer);
  bool processDropColumnsOp(DropColumnsOp drop, const KeyList& keys, bool intersect,
                            Value& tableOut, Value& chainOut, Operation* consumer);
  bool processJoinOp(JoinOp join, const KeyList& keys, Value& tableOut, Value& chainOut,
                     Operation* consumer);
  template <typename GroupbyOp>
  bool processGroupbyOp(GroupbyOp op, const KeyList& keys, Value& tableOut, Value& chainOut,
                        Operation* consumer);
  bool processSetitemOp(SetitemOp setitem, const KeyList& keys, Value& tableOut, Value& chainOut,
                        Operation* consumer);
  bool processRenameSpecifiedOp(RenameSpecifiedOp rename, const KeyList& keys, Value& tableOut,
                                Value& chainOut, Operation* consumer);

  // Builds, before `point`, a projection of `table` to `keys` ordered after
  // `chain` (a new chain when null). False, with nothing built, when the
  // names cannot be made available there.
  bool createProject(Operation* point, mlir::Location loc, Value table, Value chain,
                     const KeyList& keys, bool intersect, Value& tableOut, Value& chainOut);

  // Narrows the table `input` of `op` to `need`, reading through the
  // producers above it; `tableOut`/`chainOut` receive the narrowed table and
  // its chain, the chain already ordered after `op`'s own input chain.
  bool narrowInput(Operation* op, mlir::OpOperand& input, const KeyList& need, bool intersect,
                   Value& tableOut, Value& chainOut);

  void replaceAndErase(Operation* op, Operation* replacement, llvm::StringRef what, Value& tableOut,
                       Value& chainOut);

  KeyIdentity& ids_;
};

bool ProjectionMover::createProject(Operation* point, mlir::Location loc, Value table, Value chain,
                                    const KeyList& keys, bool intersect, Value& tableOut,
                                    Value& chainOut) {
  for (Value key : keys)
    if (!HoistBefore(key, point)) return false;
  mlir::OpBuilder builder(point);
  mlir::MLIRContext* ctx = builder.getContext();
  llvm::SmallVector<Value, 6> names;
  for (Value key : keys) {
    if (intersect && !llvm::isa<ColumnNameType>(key.getType())) {
      key = builder.create<MakeColumnNameFromScalarOp>(loc, ColumnNameType::get(ctx), key);
    }
    names.push_back(key);
  }
  Value selection = builder.create<MakeVectorOrScalarOfColumnNameFromVectorOp>(
      loc, VectorOrScalarOfColumnNameType::get(ctx), names);
  if (!chain) chain = GetOrNewChain(builder, table);
  Operation* project;
  if (intersect) {
    project = builder.create<ProjectIntersectOp>(loc, table, selection, chain);
  } else {
    project = builder.create<ProjectOp>(loc, table, selection, chain);
  }
  tableOut = project->getResult(0);
  chainOut = project->getResult(1);
  return true;
}

bool ProjectionMover::narrowInput(Operation* op, mlir::OpOperand& input, const KeyList& need,
                                  bool intersect, Value& tableOut, Value& chainOut) {
  Value t, c;
  // The recursion may replace the producer: read `op`'s operands after it.
  bool exact = processRecursively(input.get(), need, intersect, t, c, op);
  Value inChain = GetInputChain(op);
  if (exact) {
    // Keep `op`'s own input chain in the order.
    mlir::OpBuilder builder(op);
    tableOut = input.get();  // the rewritten producer's result
    chainOut = MergeChainsIfNeeded(builder, op->getLoc(), {c, inChain});
    return true;
  }
  if (!createProject(op, op->getLoc(), input.get(), inChain, need, intersect, t, c)) return false;
  tableOut = t;
  chainOut = c;
  return true;
}

void ProjectionMover::replaceAndErase(Operation* op, Operation* replacement, llvm::StringRef what,
                                      Value& tableOut, Value& chainOut) {
  tableOut = replacement->getResult(0);
  chainOut = replacement->getResult(1);
  op->getResult(0).replaceAllUsesWith(tableOut);
  op->getResult(1).replaceAllUsesWith(chainOut);
  VONDREL_OPT_REPORT() << "Optimize Projection (" << what << "): " << op->getLoc() << "\n";
  op->erase();
  VONDREL_CLOG(3) << "done\n";
}

bool ProjectionMover::allUsesAreProject(Operation* consumer, Value table, KeyList& collected,
                                        bool& hasIntersect) {
  hasIntersect = false;
  for (mlir::OpOperand& use : table.getUses()) {
    Operation* owner = use.getOwner();
    auto project = llvm::dyn_cast<ProjectOp>(owner);
    auto intersect = llvm::dyn_cast<ProjectIntersectOp>(owner);
    if (project && &use == &project.getTableMutable()) {
      std::string error;
      auto keys = getProjectOpKeyColumnNames(project, nullptr, &error);
      if (mlir::failed(keys)) {
        VONDREL_CLOG(0) << error << "\n";
        return false;
      }
      InsertDiff(ids_, collected, *keys);
    } else if (intersect && &use == &intersect.getTableMutable()) {
      if (!IsKnownColumnList(intersect.getColumns())) return false;
      hasIntersect = true;
      InsertDiff(ids_, collected, GetColumnNames(intersect.getColumns()));
    } else if (owner != consumer) {
      return false;
    }
  }
  return true;
}

bool ProjectionMover::checkUses(Operation* consumer, Value table, const KeyList& keys,
                                KeyList& cols, bool& needExtra, bool& hasIntersect) {
  cols = keys;
  needExtra = false;
  hasIntersect = false;
  // A consumer that reads the table twice (a set-item of a table into
  // itself, a filter by the table itself) would see both reads narrowed.
  int consumerReads = 0;
  for (mlir::OpOperand& use : table.getUses()) consumerReads += use.getOwner() == consumer;
  if (consumerReads > 1) return false;
  if (table.hasOneUse()) return true;
  KeyList collected;
  if (!allUsesAreProject(consumer, table, collected, hasIntersect)) return false;
  needExtra = !InsertDiff(ids_, cols, collected);
  // Names of different readers that select one column would repeat it.
  return !HasOverlappingNames(ids_, cols);
}

bool ProjectionMover::processRecursively(Value table, const KeyList& keys, bool intersect,
                                         Value& tableOut, Value& chainOut, Operation* consumer) {
  Operation* op = table ? table.getDefiningOp() : nullptr;
  if (!op || table != op->getResult(0) || op->getNumResults() != 2) return false;
  // A list that selects a column twice: the repetition is the request's own
  // business, no narrowing can reproduce it.
  if (HasOverlappingNames(ids_, keys)) return false;
  auto selfKeys = [&](Value operand) -> std::optional<KeyList> {
    // The operation's own key columns; empty (move stops) when unreadable.
    return IsKnownColumnList(operand) ? GetColumnNames(operand) : KeyList();
  };
  auto passThrough = [&](mlir::OpOperand& input, std::optional<KeyList> own) {
    return processPassThroughOp(op, input, std::move(own), keys, intersect, tableOut, chainOut,
                                consumer);
  };
  if (auto copy = llvm::dyn_cast<CopyOp>(op)) return passThrough(copy.getTableMutable(), {});
  if (auto take = llvm::dyn_cast<TakeRowsOp>(op)) return passThrough(take.getTableMutable(), {});
  if (auto filter = llvm::dyn_cast<FilterOp>(op)) return passThrough(filter.getTableMutable(), {});
  if (auto dd = llvm::dyn_cast<DropDuplicatesOp>(op))
    return passThrough(dd.getTableMutable(), selfKeys(dd.getColumns()));
  if (auto sort = llvm::dyn_cast<SortValuesOp>(op))
    return passThrough(sort.getTableMutable(), selfKeys(sort.getKeys()));
  if (auto join = llvm::dyn_cast<JoinOp>(op))
    return processJoinOp(join, keys, tableOut, chainOut, consumer);
  if (auto project = llvm::dyn_cast<ProjectOp>(op))
    return processProjectOp(project, keys, intersect, tableOut, chainOut, consumer);
  if (auto groupby = llvm::dyn_cast<GroupbyAggOp>(op))
    return processGroupbyOp(groupby, keys, tableOut, chainOut, consumer);
  if (auto groupby = llvm::dyn_cast<GroupbySelectAggOp>(op))
    return processGroupbyOp(groupby, keys, tableOut, chainOut, consumer);
  if (auto drop = llvm::dyn_cast<DropColumnsOp>(op))
    return processDropColumnsOp(drop, keys, intersect, tableOut, chainOut, consumer);
  if (auto setitem = llvm::dyn_cast<SetitemOp>(op))
    return processSetitemOp(setitem, keys, tableOut, chainOut, consumer);
  if (auto rename = llvm::dyn_cast<RenameSpecifiedOp>(op))
    return processRenameSpecifiedOp(rename, keys, tableOut, chainOut, consumer);
  return false;
}

// copy, take_rows, filter (no columns of their own), drop_duplicates (its
// subset) and sort_values (its sort keys): the rows they keep or their order
// depend on no other column, so they can work on the requested columns.
bool ProjectionMover::processPassThroughOp(Operation* op, mlir::OpOperand& input,
                                           std::optional<KeyList> selfKeys, const KeyList& keys,
                                           bool intersect, Value& tableOut, Value& chainOut,
                                           Operation* consumer) {
  KeyList cols;
  bool needExtra, hasIntersect;
  if (!checkUses(consumer, op->getResult(0), keys, cols, needExtra, hasIntersect)) {
    VONDREL_CLOG(3) << "processPassThroughOp: cannot move projection\n";
    return false;
  }
  bool included = true;
  // Columns wanted by other readers must not make this one fail: a shared
  // result is narrowed with the names that exist, each reader still checks
  // its own. A sort fails on its own where a key names two columns; a
  // request of a missing name moved in front of it would fail first, with
  // another error: the request keeps its place and checks its names after
  // the sort.
  bool useIntersect =
      intersect || hasIntersect || !op->getResult(0).hasOneUse() || llvm::isa<SortValuesOp>(op);
  if (selfKeys) {
    // An empty subset means every column; an unreadable one is unknown.
    if (selfKeys->empty()) return false;
    included = InsertDiff(ids_, cols, *selfKeys);
    // Keys that are not requested may name index levels, which a plain
    // projection would refuse: carry them only where present.
    if (!included) useIntersect = true;
  }
  Value t, c;
  if (!processRecursively(input.get(), cols, useIntersect, t, c, op)) {
    Value inChain = GetInputChain(op);
    if (!createProject(op, op->getLoc(), input.get(), inChain, cols, useIntersect, t, c))
      return false;
    input.set(t);
    op->setOperand(op->getNumOperands() - 1, c);
  }
  VONDREL_OPT_REPORT() << "Optimize Projection (" << op->getName().getStringRef()
                       << "): " << op->getLoc() << "\n";
  tableOut = op->getResult(0);
  chainOut = op->getResult(1);
  // Exact only when nothing was added and, for a caller that reads missing
  // names as errors, nothing upstream skips them.
  return included && !needExtra && (intersect || !useIntersect);
}

bool ProjectionMover::processProjectOp(ProjectOp inner, const KeyList& keys, bool intersect,
                                       Value& tableOut, Value& chainOut, Operation* consumer) {
  KeyList cols;
  bool needExtra, hasIntersect;
  if (!checkUses(consumer, inner.getRes(), keys, cols, needExtra, hasIntersect)) return false;
  std::string error;
  bool isScalar = false;
  auto innerKeys = getProjectOpKeyColumnNames(inner, &isScalar, &error);
  if (mlir::failed(innerKeys)) {
    VONDREL_CLOG(0) << error << "\n";
    return false;
  }
  // One name selected alone renames on a multi-level axis, and a name
  // selected twice doubles its columns: such projections stay as they are.
  if (isScalar || HasDuplicates(ids_, *innerKeys) || HasOverlappingNames(ids_, *innerKeys))
    return false;
  // Never widen: every requested column must be one the inner projection
  // selects, or the request would see a column the program never had here.
  if (!KeysInclude(ids_, *innerKeys, cols)) return false;
  if (KeysInclude(ids_, cols, *innerKeys)) {
    tableOut = inner.getRes();
    chainOut = inner.getOutChain();
    return !needExtra && sameKeysInOrder(ids_, cols, *innerKeys);
  }
  // Narrow the inner projection to the requested columns. The replacement
  // is a plain projection of a subset of the inner names.
  Value t, c;
  if (!processRecursively(inner.getTable(), cols, false, t, c, inner)) {
    if (!createProject(inner, inner.getLoc(), inner.getTable(), inner.getInChain(), cols, false, t,
                       c))
      return false;
  } else {
    mlir::OpBuilder builder(inner);
    c = MergeChainsIfNeeded(builder, inner.getLoc(), {c, inner.getInChain()});
  }
  inner.getRes().replaceAllUsesWith(t);
  inner.getOutChain().replaceAllUsesWith(c);
  tableOut = t;
  chainOut = c;
  VONDREL_OPT_REPORT() << "Optimize Projection (Project): " << inner.getLoc() << "\n";
  inner.erase();
  VONDREL_CLOG(3) << "done\n";
  return !needExtra;
}

bool ProjectionMover::processDropColumnsOp(DropColumnsOp drop, const KeyList& keys, bool intersect,
                                           Value& tableOut, Value& chainOut, Operation* consumer) {
  KeyList cols;
  bool needExtra, hasIntersect;
  if (!checkUses(consumer, drop.getResult(), keys, cols, needExtra, hasIntersect)) return false;
  bool useIntersect = intersect || hasIntersect || !drop.getResult().hasOneUse();
  KeyList dropped = GetColumnNames(drop.getColumns());
  if (dropped.empty()) {
    VONDREL_CLOG(3) << "no definition of drop_columns columns\n";
    return false;
  }
  // Names are compared as labels: only single-level names without a level
  // argument can be told apart from the columns they drop.
  if (drop.getLevelAttr().getInt() != -1 || !allSingleLevel(dropped) || !allSingleLevel(cols))
    return false;
  // A requested column that the drop removes must stay missing: leave the
  // drop to the request.
  if (KeysIntersect(ids_, dropped, cols)) return false;
  Value t, c;
  if (!narrowInput(drop, drop.getTableMutable(), cols, useIntersect, t, c)) return false;
  tableOut = t;
  chainOut = c;
  drop.getResult().replaceAllUsesWith(t);
  drop.getOutChain().replaceAllUsesWith(c);
  VONDREL_OPT_REPORT() << "Optimize Projection (Drop): " << drop.getLoc() << "\n";
  drop.erase();
  VONDREL_CLOG(3) << "done\n";
  return !needExtra && (intersect || !useIntersect);
}

bool ProjectionMover::processJoinOp(JoinOp join, const KeyList& keys, Value& tableOut,
                                    Value& chainOut, Operation* consumer) {
  KeyList cols;
  bool needExtra, hasIntersect;
  if (!checkUses(consumer, join.getResult(), keys, cols, needExtra, hasIntersect)) return false;
  if (!IsKnownColumnList(join.getOn()) || !IsKnownColumnList(join.getLeftOn()) ||
      !IsKnownColumnList(join.getRightOn()))
    return false;
  KeyList on = GetColumnNames(join.getOn());
  KeyList leftOn = GetColumnNames(join.getLeftOn());
  KeyList rightOn = GetColumnNames(join.getRightOn());
  if (!on.empty()) {
    if (!leftOn.empty() || !rightOn.empty()) {
      VONDREL_CLOG(3) << "both on and [left/right]_on are specified\n";
      return false;
    }
  } else if ((leftOn.empty() && !join.getLeftIndex()) ||
             (rightOn.empty() && !join.getRightIndex())) {
    VONDREL_CLOG(3) << "no definition of join keys\n";
    return false;
  }
  leftOn.append(on.begin(), on.end());
  rightOn.append(on.begin(), on.end());
  // Suffixes and overlaps are decided on whole top-level labels: requested
  // multi-level names could match columns of the other side only by their
  // top level, which the sides' projections would not keep.
  if (!allSingleLevel(cols) || !allSingleLevel(leftOn) || !allSingleLevel(rightOn)) {
    VONDREL_CLOG(3) << "join: multi-level names are not supported\n";
    return false;
  }
  // A self-join reads one table for both sides: narrowing it for one side
  // would narrow it for the other (the use check of the sides refuses it).
  if (join.getLeft() == join.getRight()) return false;
  KeyList leftNeed = cols, rightNeed = cols;
  InsertDiff(ids_, leftNeed, leftOn);
  InsertDiff(ids_, rightNeed, rightOn);
  auto endsWith = [](llvm::ArrayRef<llvm::StringRef> names, const std::optional<std::string>& s) {
    return s && llvm::any_of(names, [&](llvm::StringRef n) { return n.ends_with(*s); });
  };
  if (endsWith(toStringVector(leftNeed), GetOptionalStringValue(join.getLeftSuffix())) ||
      endsWith(toStringVector(rightNeed), GetOptionalStringValue(join.getRightSuffix()))) {
    VONDREL_CLOG(3) << "suffix is not supported\n";
    return false;
  }
  Value tl, cl, tr, cr;
  bool okLeft = processRecursively(join.getLeft(), leftNeed, true, tl, cl, join);
  bool okRight = processRecursively(join.getRight(), rightNeed, true, tr, cr, join);
  if (okLeft) tl = join.getLeft();
  if (okRight) tr = join.getRight();
  if (!okLeft && !createProject(join, join.getLoc(), join.getLeft(), join.getInChain(), leftNeed,
                                true, tl, cl))
    return false;
  if (!okRight && !createProject(join, join.getLoc(), join.getRight(), join.getInChain(), rightNeed,
                                 true, tr, cr))
    return false;
  mlir::OpBuilder builder(join);
  Value merged = MergeChainsIfNeeded(builder, join.getLoc(), {cl, cr, join.getInChain()});
  auto rebuilt = builder.create<JoinOp>(
      join.getLoc(), join.getResult().getType(), join.getOutChain().getType(), tl, tr,
      join.getHow(), join.getOn(), join.getLeftOn(), join.getRightOn(), join.getLeftSuffix(),
      join.getRightSuffix(), join.getLeftIndexAttr(), join.getRightIndexAttr(), merged);
  replaceAndErase(join, rebuilt, "Join", tableOut, chainOut);
  return false;
}

// "groupby_agg" and "groupby_select_agg".
template <typename GroupbyOp>
bool ProjectionMover::processGroupbyOp(GroupbyOp op, const KeyList& keys, Value& tableOut,
                                       Value& chainOut, Operation* consumer) {
  constexpr bool withSelection = std::is_same_v<GroupbyOp, GroupbySelectAggOp>;
  KeyList groupKeys = GetColumnNames(op.getKeys());
  if (groupKeys.empty()) {
    VONDREL_CLOG(3) << "no definition of groupby key\n";
    return false;
  }
  if (!IsKnownColumnList(op.getColumns()) || !IsKnownColumnList(op.getRelabels())) return false;
  KeyList aggColumns = GetColumnNames(op.getColumns());
  KeyList cols;
  bool needExtra, hasIntersect;
  if (!checkUses(consumer, op->getResult(0), keys, cols, needExtra, hasIntersect)) return false;
  KeyList need;
  if (!aggColumns.empty()) {
    KeyList relabels = GetColumnNames(op.getRelabels());
    if (!relabels.empty() && relabels.size() != aggColumns.size()) return false;
    // The aggregation reads the named columns and the keys, whatever is
    // requested of its result.
    need = UniqueKeys(ids_, aggColumns);
  } else {
    if (!GetColumnNames(op.getRelabels()).empty()) return false;
    llvm::SmallVector<llvm::StringRef, 3> functions = getStringsFromOp(op.getFuncs());
    if (llvm::is_contained(functions, "size")) {
      VONDREL_CLOG(3) << "aggregate functions contain special funcs (e.g. size)\n";
      return false;
    }
    // Every column is aggregated under its own name; a multi-level request
    // names an output (column, function) that no input column has.
    if (!allSingleLevel(cols)) {
      VONDREL_CLOG(3) << "requested names are multi-level\n";
      return false;
    }
    need = UniqueKeys(ids_, cols);
  }
  InsertDiff(ids_, need, groupKeys);

  Value selection;
  if constexpr (withSelection) {
    Value sel = op.getSelection();
    KeyList selected = GetColumnNames(sel);
    if (selected.empty()) {
      VONDREL_CLOG(3) << "no definition of selector\n";
      return false;
    }
    KeyList missing;
    if (KeysInclude(ids_, need, selected, &missing)) {
      tableOut = op->getResult(0);
      chainOut = op->getResult(1);
      return false;
    }
    // One selected name gives a series: its shape must not change.
    if (!llvm::isa_and_nonnull<MakeVectorOrScalarOfColumnNameFromVectorOp>(sel.getDefiningOp()))
      return false;
    KeyList narrowed;
    for (Value key : selected)
      if (Contains(ids_, need, key) && !Contains(ids_, narrowed, key)) narrowed.push_back(key);
    if (narrowed.empty()) return false;
    for (Value key : narrowed)
      if (!HoistBefore(key, op)) return false;
    mlir::OpBuilder builder(op);
    selection = builder.create<MakeVectorOrScalarOfColumnNameFromVectorOp>(op->getLoc(),
                                                                           sel.getType(), narrowed);
  }
  // Group keys may be index levels, which a plain projection would refuse.
  Value t, c;
  if (!narrowInput(op, op.getTableMutable(), need, true, t, c)) return false;
  mlir::OpBuilder builder(op);
  Operation* rebuilt;
  if constexpr (!withSelection) {
    rebuilt = builder.create<GroupbyAggOp>(
        op.getLoc(), op.getResult().getType(), op.getOutChain().getType(), t, op.getKeys(),
        op.getFuncs(), op.getColumns(), op.getRelabels(), op.getAsIndexAttr(), op.getDropnaAttr(),
        op.getSortAttr(), c);
  } else {
    rebuilt = builder.create<GroupbySelectAggOp>(
        op.getLoc(), op.getResult().getType(), op.getOutChain().getType(), t, op.getKeys(),
        op.getFuncs(), op.getColumns(), op.getRelabels(), selection ? selection : op.getSelection(),
        op.getAsIndexAttr(), op.getDropnaAttr(), op.getSortAttr(), c);
  }
  replaceAndErase(op, rebuilt, withSelection ? "GroupbySelectAgg" : "GroupbyAgg", tableOut,
                  chainOut);
  return false;
}

bool ProjectionMover::processSetitemOp(SetitemOp setitem, const KeyList& keys, Value& tableOut,
                                       Value& chainOut, Operation* consumer) {
  KeyList cols;
  bool needExtra, hasIntersect;
  if (!checkUses(consumer, setitem.getResult(), keys, cols, needExtra, hasIntersect)) return false;
  KeyList assigned = GetColumnNames(setitem.getColumns());
  if (assigned.empty()) {
    VONDREL_CLOG(3) << "size of cols of setitem is not 1\n";
    return false;
  }
  if (!allSingleLevel(assigned) || !allSingleLevel(cols)) {
    VONDREL_CLOG(3) << "internal error; return false\n";
    return false;
  }
  // The target keeps the assigned columns where it has them, so that an
  // assignment replaces in place exactly what it replaced before.
  KeyList need = UniqueKeys(ids_, cols);
  InsertDiff(ids_, need, assigned);
  Value t, c;
  if (!narrowInput(setitem, setitem.getTargetMutable(), need, true, t, c)) return false;
  mlir::OpBuilder builder(setitem);
  auto rebuilt = builder.create<SetitemOp>(setitem.getLoc(), setitem.getResult().getType(),
                                           setitem.getOutChain().getType(), t, setitem.getColumns(),
                                           setitem.getValue(), setitem.getIgnoreIndexAttr(), c);
  replaceAndErase(setitem, rebuilt, "Setitem", tableOut, chainOut);
  return false;
}

bool ProjectionMover::processRenameSpecifiedOp(RenameSpecifiedOp rename, const KeyList& keys,
                                               Value& tableOut, Value& chainOut,
                                               Operation* consumer) {
  KeyList cols;
  bool needExtra, hasIntersect;
  if (!checkUses(consumer, rename.getResult(), keys, cols, needExtra, hasIntersect)) return false;
  KeyList from = GetColumnNames(rename.getFromNames());
  KeyList to = GetColumnNames(rename.getToNames());
  if (from.empty()) {
    VONDREL_CLOG(3) << "no columns are specified for rename_specified\n";
    return false;
  }
  if (to.size() != from.size()) {
    VONDREL_CLOG(3) << "size of cols and newcols are different\n";
    return false;
  }
  if (!allSingleLevel(from) || !allSingleLevel(to)) {
    VONDREL_CLOG(3) << "MultiIndex is not supported\n";
    return false;
  }
  // A name renamed twice is renamed by its last pair: not followed here.
  if (HasDuplicates(ids_, from)) return false;
  // An output column named c comes from every input column renamed to c,
  // and from the input column c itself unless c is renamed away. Two
  // sources of one name would come out in the order of the narrowing, not
  // of the table: the move goes on only where the table's names show that
  // a name has at most one source.
  std::optional<KeyList> inputNames;
  bool namesRead = false;
  KeyList need;
  auto add = [&](Value key) {
    if (!Contains(ids_, need, key)) need.push_back(key);
  };
  for (Value col : UniqueKeys(ids_, cols)) {
    int sources = 0;
    for (size_t i = 0; i < from.size(); ++i)
      if (ids_.same(to[i], col)) {
        add(from[i]);
        ++sources;
      }
    if (!Contains(ids_, from, col)) {
      if (sources > 0) {
        if (!namesRead) inputNames = KnownColumnLabels(ids_, rename.getTable());
        namesRead = true;
        if (!inputNames || Contains(ids_, *inputNames, col)) return false;
      } else {
        add(col);
      }
    }
    if (sources > 1) return false;
  }
  if (need.empty()) return false;
  Value t, c;
  if (!narrowInput(rename, rename.getTableMutable(), need, true, t, c)) return false;
  mlir::OpBuilder builder(rename);
  auto rebuilt = builder.create<RenameSpecifiedOp>(rename.getLoc(), rename.getResult().getType(),
                                                   rename.getOutChain().getType(), t,
                                                   rename.getFromNames(), rename.getToNames(), c);
  replaceAndErase(rename, rebuilt, "RenameSpecified", tableOut, chainOut);
  return false;
}

// ---- passes -----------------------------------------------------------------

template <typename OpT>
llvm::SmallVector<Operation*, 16> collect(Operation* root) {
  llvm::SmallVector<Operation*, 16> ops;
  root->walk<mlir::WalkOrder::PostOrder>([&](OpT op) { ops.push_back(op); });
  return ops;
}

class MoveProjectionPass : public impl::MoveProjectionPassBase<MoveProjectionPass> {
 public:
  void runOnOperation() override {
    KeyIdentity ids;
    ProjectionMover mover(ids);
    // Only operations before a visited projection change, and the visited
    // projection itself: the list collected up front stays valid.
    for (Operation* op : collect<ProjectOp>(getOperation())) {
      auto project = llvm::cast<ProjectOp>(op);
      std::string error;
      bool isScalar = false;
      auto keys = getProjectOpKeyColumnNames(project, &isScalar, &error);
      if (mlir::failed(keys)) {
        VONDREL_CLOG(0) << error << "\n";
        continue;
      }
      KeyList unique = UniqueKeys(ids, *keys);
      bool mayGo = unique.size() == keys->size() && !isScalar;
      Value t, c;
      bool exact = mover.processRecursively(project.getTable(), mayGo ? *keys : unique, false, t, c,
                                            project);
      if (!exact || !mayGo) continue;
      mlir::OpBuilder builder(project);
      Value chain = MergeChainsIfNeeded(builder, project.getLoc(), {c, project.getInChain()});
      project.getRes().replaceAllUsesWith(t);
      project.getOutChain().replaceAllUsesWith(chain);
      project.erase();
    }
  }
};

class AddProjectionGroupbyAggPass
    : public impl::AddProjectionGroupbyAggPassBase<AddProjectionGroupbyAggPass> {
 public:
  void runOnOperation() override {
    KeyIdentity ids;
    ProjectionMover mover(ids);
    for (Operation* op : collect<GroupbyAggOp>(getOperation())) {
      auto g = llvm::cast<GroupbyAggOp>(op);
      KeyList groupKeys = GetColumnNames(g.getKeys());
      if (groupKeys.empty()) {
        VONDREL_CLOG(3) << "no definition of groupby key\n";
        continue;
      }
      KeyList aggColumns = GetColumnNames(g.getColumns());
      if (aggColumns.empty()) {
        VONDREL_CLOG(3) << "no definition of columns\n";
        continue;
      }
      KeyList need = UniqueKeys(ids, aggColumns);
      InsertDiff(ids, need, groupKeys);
      Value t, c;
      // Keys may be index levels: the projections skip what is missing.
      mover.processRecursively(g.getTable(), need, true, t, c, g);
    }
  }
};

class AddProjectionGroupbySelectAggPass
    : public impl::AddProjectionGroupbySelectAggPassBase<AddProjectionGroupbySelectAggPass> {
 public:
  void runOnOperation() override {
    KeyIdentity ids;
    ProjectionMover mover(ids);
    for (Operation* op : collect<GroupbySelectAggOp>(getOperation())) {
      auto g = llvm::cast<GroupbySelectAggOp>(op);
      KeyList groupKeys = GetColumnNames(g.getKeys());
      if (groupKeys.empty()) {
        VONDREL_CLOG(3) << "no definition of groupby key\n";
        continue;
      }
      KeyList aggColumns = GetColumnNames(g.getColumns());
      KeyList selection = GetColumnNames(g.getSelection());
      if (selection.empty()) {
        VONDREL_CLOG(3) << "no definition of selector\n";
        continue;
      }
      bool rebuild = true;
      if (aggColumns.empty() || selection.size() == 1) {
        aggColumns = selection;
        rebuild = false;
      }
      KeyList need = UniqueKeys(ids, aggColumns);
      InsertDiff(ids, need, groupKeys);
      Value t, c;
      mover.processRecursively(g.getTable(), need, true, t, c, g);
      if (!rebuild) continue;
      // The selection narrows to the aggregated columns: only when each of
      // them is selected (otherwise the aggregation refuses the name) and
      // the selection is a list.
      if (!llvm::isa_and_nonnull<MakeVectorOrScalarOfColumnNameFromVectorOp>(
              g.getSelection().getDefiningOp()) ||
          !KeysInclude(ids, selection, aggColumns))
        continue;
      KeyList narrowed;
      for (Value key : aggColumns)
        if (!Contains(ids, narrowed, key)) narrowed.push_back(key);
      if (narrowed.size() == selection.size()) continue;
      bool placed = true;
      for (Value key : narrowed) placed = placed && HoistBefore(key, g);
      if (!placed) continue;
      mlir::OpBuilder builder(g);
      Value newSelection = builder.create<MakeVectorOrScalarOfColumnNameFromVectorOp>(
          g.getLoc(), g.getSelection().getType(), narrowed);
      auto rebuilt = builder.create<GroupbySelectAggOp>(
          g.getLoc(), g.getResult().getType(), g.getOutChain().getType(), g.getTable(), g.getKeys(),
          g.getFuncs(), g.getColumns(), g.getRelabels(), newSelection, g.getAsIndexAttr(),
          g.getDropnaAttr(), g.getSortAttr(), g.getInChain());
      g.getResult().replaceAllUsesWith(rebuilt.getResult());
      g.getOutChain().replaceAllUsesWith(rebuilt.getOutChain());
      g.erase();
    }
  }
};

}  // namespace

std::unique_ptr<mlir::Pass> CreateMoveProjectionPass() {
  return std::make_unique<MoveProjectionPass>();
}
std::unique_ptr<mlir::Pass> CreateAddProjectionGroupbyAggPass() {
  return std::make_unique<AddProjectionGroupbyAggPass>();
}
std::unique_ptr<mlir::Pass> CreateAddProjectionGroupbySelectAggPass() {
  return std::make_unique<AddProjectionGroupbySelectAggPass>();
}

}  // namespace vondrel
