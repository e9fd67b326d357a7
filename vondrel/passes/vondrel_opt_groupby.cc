// Multi-groupby: aggregations of one table that differ only in their keys,
// the keys of one (the child) a subset of the other's (the parent), compute
// the child from the parent's result: groupby(T, [a]).sum() becomes
// groupby(groupby(T, [a, b]).sum(), [a]).sum().
//
// The rewrite keeps results only under these conditions, which the pass
// checks before linking two aggregations:
//  - the functions re-aggregate exactly: sum of sums, min of mins, max of
//    maxes, and counts summed (the child sums the parent's counts);
//  - the parent keeps the groups of null keys (`dropna` false), since the
//    child would otherwise lose the rows whose extra keys are null;
//  - both name their functions by the same operand, one function for every
//    column, so the parent's columns are the child's input columns;
//  - the parent comes first in the block, so the new operation can stand in
//    the child's place without reordering anything.
// Identical aggregations (same ordered keys, same `dropna`) share the first
// one's result.
#include <llvm/ADT/StringSet.h>
#include <mlir/Dialect/Func/IR/FuncOps.h>
#include <mlir/IR/BuiltinTypes.h>
#include <mlir/Pass/Pass.h>

#include "runtime/vond_dialect.h"
#include "vondrel/dialect/vondrel_ops.h"
#include "vondrel/passes/compiler_log.h"
#include "vondrel/passes/ir_helpers.h"
#include "vondrel/passes/pass_utils.h"
#include "vondrel/passes/vondrel_opt_passes.h"

namespace vondrel {

#define GEN_PASS_DEF_MULTIGROUPBYPASS
#include "vondrel/passes/vondrel_opt_passes.h.inc"

namespace {

using mlir::Operation;
using mlir::Value;

// The aggregation names that may be re-aggregated.
const llvm::StringSet<>& acceptMethods() {
  static const llvm::StringSet<> methods = {"count", "max", "min", "sum"};
  return methods;
}

bool EmptyTuple(Value value) {
  auto tuple = llvm::dyn_cast<mlir::TupleType>(value.getType());
  return tuple && tuple.size() == 0;
}

// The function names when the funcs operand gives one function name per
// entry (a MakeTupleOfVectorOrScalarOfStrOp over from-scalar lists);
// nothing otherwise (function lists give multi-level columns).
std::optional<llvm::SmallVector<llvm::StringRef, 3>> SingleFunctions(Value funcs) {
  auto tuple = funcs.getDefiningOp<MakeTupleOfVectorOrScalarOfStrOp>();
  if (!tuple || tuple.getValues().empty()) return std::nullopt;
  llvm::SmallVector<llvm::StringRef, 3> names;
  for (Value entry : tuple.getValues()) {
    auto list = entry.getDefiningOp<MakeVectorOrScalarOfStrFromScalarOp>();
    if (!list) return std::nullopt;
    auto name = TryGetStringValue(list.getValue());
    if (!name || !llvm::isa_and_nonnull<vond::GetStringOp>(list.getValue().getDefiningOp()))
      return std::nullopt;
    names.push_back(*name);
  }
  return names;
}

struct GroupbyInfo {
  GroupbySelectAggOp op;
  Value table;
  GroupbyInfo* parent = nullptr;
  llvm::SmallVector<GroupbyInfo*, 6> children;
  KeyList keys;  // in the operand's order
  Value funcs;
  bool hasCount = false;
  Value selection;
  bool sameKeysAsParent = false;
};

class GroupbySet {
 public:
  explicit GroupbySet(KeyIdentity& ids) : ids_(ids) {}

  void optimizeGroupbySelectAggOp(mlir::Block& block);

 private:
  bool isAcceptable(GroupbySelectAggOp op, GroupbyInfo& info);
  void collectGroupbySelectAggOp(mlir::Block& block);
  bool isChild(GroupbyInfo* parent, GroupbyInfo* child);
  int match();
  Value sumInsteadOfCount(mlir::OpBuilder& builder, mlir::Location loc, Value funcs);
  void moveChildren(Value chain, Value table, llvm::ArrayRef<GroupbyInfo*> children);

  KeyIdentity& ids_;
  // In block order: the pairing and the choice among equal keys follow the
  // program.
  std::vector<std::unique_ptr<GroupbyInfo>> records_;
};

bool GroupbySet::isAcceptable(GroupbySelectAggOp op, GroupbyInfo& info) {
  if (!EmptyTuple(op.getColumns()) || !EmptyTuple(op.getRelabels())) return false;
  if (!op.getAsIndex() || !op.getSort()) return false;
  auto functions = SingleFunctions(op.getFuncs());
  if (!functions) return false;
  for (llvm::StringRef f : *functions) {
    if (!acceptMethods().contains(f)) return false;
    info.hasCount |= f == "count";
  }
  if (!IsKnownColumnList(op.getKeys()) || !IsKnownColumnList(op.getSelection())) return false;
  info.keys = GetColumnNames(op.getKeys());
  if (info.keys.empty() || HasDuplicates(ids_, info.keys)) return false;
  // A selected column named like a key would be found by the child before
  // the parent's index level of that name.
  if (KeysIntersect(ids_, info.keys, GetColumnNames(op.getSelection()))) return false;
  return true;
}

void GroupbySet::collectGroupbySelectAggOp(mlir::Block& block) {
  for (Operation& op : block) {
    auto g = llvm::dyn_cast<GroupbySelectAggOp>(&op);
    if (!g) continue;
    auto info = std::make_unique<GroupbyInfo>();
    if (!isAcceptable(g, *info)) continue;
    info->op = g;
    info->table = g.getTable();
    info->funcs = g.getFuncs();
    info->selection = g.getSelection();
    records_.push_back(std::move(info));
  }
}

bool GroupbySet::isChild(GroupbyInfo* parent, GroupbyInfo* child) {
  if (parent->sameKeysAsParent || child->parent) return false;
  if (parent->table != child->table || parent->funcs != child->funcs ||
      parent->selection != child->selection)
    return false;
  if (!parent->op->isBeforeInBlock(child->op)) return false;
  if (!KeysInclude(ids_, parent->keys, child->keys)) return false;
  if (parent->keys.size() == child->keys.size()) {
    // A duplicate: same keys in the same order, same treatment of nulls.
    for (size_t i = 0; i < parent->keys.size(); ++i)
      if (!ids_.same(parent->keys[i], child->keys[i])) return false;
    return parent->op.getDropna() == child->op.getDropna();
  }
  // Rows whose extra keys are null must reach the child.
  return !parent->op.getDropna();
}

int GroupbySet::match() {
  int links = 0;
  for (size_t i = 0; i < records_.size(); ++i) {
    for (size_t j = i + 1; j < records_.size(); ++j) {
      GroupbyInfo* a = records_[i].get();
      GroupbyInfo* b = records_[j].get();
      if (a->keys.size() < b->keys.size()) {
        if (isChild(b, a)) {
          b->children.push_back(a);
          a->parent = b;
          a->sameKeysAsParent = false;
          ++links;
        }
      } else if (isChild(a, b)) {
        a->children.push_back(b);
        b->parent = a;
        b->sameKeysAsParent = a->keys.size() == b->keys.size();
        ++links;
      }
    }
  }
  return links;
}

// The funcs operand with every "count" replaced by "sum": the counts of the
// finer groups add up to the counts of the coarser ones.
Value GroupbySet::sumInsteadOfCount(mlir::OpBuilder& builder, mlir::Location loc, Value funcs) {
  // SingleFunctions accepted the list: one from-scalar entry per function.
  auto tuple = funcs.getDefiningOp<MakeTupleOfVectorOrScalarOfStrOp>();
  mlir::MLIRContext* ctx = builder.getContext();
  Value sum;
  llvm::SmallVector<Value, 4> entries;
  for (Value entry : tuple.getValues()) {
    auto list = entry.getDefiningOp<MakeVectorOrScalarOfStrFromScalarOp>();
    if (GetStringValue(list.getValue()) != "count") {
      entries.push_back(entry);
      continue;
    }
    if (!sum) {
      Value text = builder.create<vond::GetStringOp>(loc, tfrt::compiler::StringType::get(ctx),
                                                     builder.getStringAttr("sum"));
      sum = builder.create<MakeVectorOrScalarOfStrFromScalarOp>(
          loc, VectorOrScalarOfStrType::get(ctx), text);
    }
    entries.push_back(sum);
  }
  return builder.create<MakeTupleOfVectorOrScalarOfStrOp>(loc, funcs.getType(), entries);
}

void GroupbySet::moveChildren(Value chain, Value table, llvm::ArrayRef<GroupbyInfo*> children) {
  for (GroupbyInfo* d : children) {
    GroupbySelectAggOp op = d->op;
    mlir::OpBuilder builder(op);
    Value newChain = MergeChainsIfNeeded(builder, op.getLoc(), {chain, op.getInChain()});
    if (d->sameKeysAsParent) {
      moveChildren(chain, table, d->children);
      op.getResult().replaceAllUsesWith(table);
      op.getOutChain().replaceAllUsesWith(newChain);
      op.erase();
      continue;
    }
    Value funcs =
        d->hasCount ? sumInsteadOfCount(builder, op.getLoc(), op.getFuncs()) : op.getFuncs();
    auto agg = builder.create<GroupbyAggOp>(op.getLoc(), op.getResult().getType(),
                                            op.getOutChain().getType(), table, op.getKeys(), funcs,
                                            op.getColumns(), op.getRelabels(), op.getAsIndexAttr(),
                                            op.getDropnaAttr(), op.getSortAttr(), newChain);
    op.getResult().replaceAllUsesWith(agg.getResult());
    op.getOutChain().replaceAllUsesWith(agg.getOutChain());
    op.erase();
    moveChildren(agg.getOutChain(), agg.getResult(), d->children);
  }
}

void GroupbySet::optimizeGroupbySelectAggOp(mlir::Block& block) {
  collectGroupbySelectAggOp(block);
  int links = match();
  if (links == 0) return;
  VONDREL_OPT_REPORT() << "Optimize GroupbySelectAggOp: child=" << links << "\n";
  for (auto& record : records_) {
    if (record->parent || record->children.empty()) continue;
    moveChildren(record->op.getOutChain(), record->op.getResult(), record->children);
  }
}

class MultiGroupbyPass : public impl::MultiGroupbyPassBase<MultiGroupbyPass> {
 public:
  void runOnOperation() override {
    getOperation()->walk([](mlir::func::FuncOp function) {
      if (function.isExternal()) return;
      KeyIdentity ids;
      GroupbySet set(ids);
      set.optimizeGroupbySelectAggOp(function.getBody().front());
    });
  }
};

}  // namespace

std::unique_ptr<mlir::Pass> CreateMultiGroupbyPass() {
  return std::make_unique<MultiGroupbyPass>();
}

}  // namespace vondrel
