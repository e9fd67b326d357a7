// Join exchange: (T left-join A1) left-join A2, where A1 and A2 aggregate T
// over the join keys, becomes T left-join (A1 left-join A2 on their indexes),
// so the wide intermediate table of the first join is never built.
//
// The result is the same only when
//  - both joins match T's key columns against the aggregates' row index
//    (left_on with right_index, nothing else) and are left joins;
//  - A1 and A2 are aggregations of T (or of a projection or copy of it) over
//    the same keys with the same treatment of null keys, with the keys as
//    index: they then hold the same groups, so joining A2 to A1 loses no key
//    that T could meet in A2;
//  - the data column names of T, A1 and A2 are known and pairwise distinct:
//    no join adds suffixes, and the columns keep their names and order.
// A program that does not show all of this is left alone.
#include <mlir/Pass/Pass.h>

#include "runtime/vond_dialect.h"
#include "vondrel/dialect/vondrel_ops.h"
#include "vondrel/passes/compiler_log.h"
#include "vondrel/passes/ir_helpers.h"
#include "vondrel/passes/pass_utils.h"
#include "vondrel/passes/vondrel_opt_passes.h"

namespace vondrel {

#define GEN_PASS_DEF_EXCHANGEJOINPASS
#include "vondrel/passes/vondrel_opt_passes.h.inc"

namespace {

using mlir::Operation;
using mlir::Value;

bool isLeftJoin(JoinOp join) {
  Operation* how = join.getHow().getDefiningOp();
  if (!llvm::isa_and_nonnull<vond::GetStringOp>(how)) return false;
  auto text = TryGetStringValue(join.getHow());
  return text && *text == "left";
}

bool IsKeyJoinOnRightIndex(JoinOp join) {
  return IsKnownColumnList(join.getOn()) && GetColumnNames(join.getOn()).empty() &&
         IsKnownColumnList(join.getRightOn()) && GetColumnNames(join.getRightOn()).empty() &&
         IsKnownColumnList(join.getLeftOn()) && !GetColumnNames(join.getLeftOn()).empty() &&
         !join.getLeftIndex() && join.getRightIndex();
}

bool IsIndexJoin(JoinOp join) {
  return IsKnownColumnList(join.getOn()) && GetColumnNames(join.getOn()).empty() &&
         IsKnownColumnList(join.getLeftOn()) && GetColumnNames(join.getLeftOn()).empty() &&
         IsKnownColumnList(join.getRightOn()) && GetColumnNames(join.getRightOn()).empty() &&
         join.getLeftIndex() && join.getRightIndex();
}

struct GroupKey {
  KeyList keys;
  bool dropna;
};

class JoinExchanger {
 public:
  explicit JoinExchanger(KeyIdentity& ids) : ids_(ids) {}

  void rewrite(JoinOp j2);

 private:
  mlir::FailureOr<GroupKey> findGroupKeyFrom(Value table, llvm::ArrayRef<Value> sources);
  bool isCreatedByGroupKeyFrom(Value right1, Value right2, const KeyList& keys, Value source);

  KeyIdentity& ids_;
};

// The keys of the aggregation that `table` is, seen through renames and
// through left joins on both indexes (which keep the left rows and index).
mlir::FailureOr<GroupKey> JoinExchanger::findGroupKeyFrom(Value table,
                                                          llvm::ArrayRef<Value> sources) {
  for (int depth = 0; depth < 16; ++depth) {
    Operation* op = table.getDefiningOp();
    if (auto rename = llvm::dyn_cast_or_null<RenameOp>(op)) {
      table = rename.getTable();
      continue;
    }
    if (auto rename = llvm::dyn_cast_or_null<RenameSpecifiedOp>(op)) {
      table = rename.getTable();
      continue;
    }
    if (auto join = llvm::dyn_cast_or_null<JoinOp>(op)) {
      if (!isLeftJoin(join) || !IsIndexJoin(join)) return mlir::failure();
      table = join.getLeft();
      continue;
    }
    // "groupby_agg" and "groupby_select_agg".
    auto fromGroupby = [&](auto groupby) -> mlir::FailureOr<GroupKey> {
      Value input = groupby.getTable();
      bool fromSource = llvm::is_contained(sources, input);
      if (auto project = llvm::dyn_cast_or_null<ProjectOp>(input.getDefiningOp()))
        fromSource |= llvm::is_contained(sources, project.getTable());
      if (!groupby.getAsIndex() || !fromSource) {
        VONDREL_CLOG(3) << "ExchangeJoinPass: table is defined by groupby, but not from sources\n";
        return mlir::failure();
      }
      if (!IsKnownColumnList(groupby.getKeys())) return mlir::failure();
      return GroupKey{GetColumnNames(groupby.getKeys()), groupby.getDropna()};
    };
    if (auto groupby = llvm::dyn_cast_or_null<GroupbyAggOp>(op)) return fromGroupby(groupby);
    if (auto groupby = llvm::dyn_cast_or_null<GroupbySelectAggOp>(op)) return fromGroupby(groupby);
    break;
  }
  VONDREL_CLOG(3) << "ExchangeJoinPass: table is not defined by Groupby\n";
  return mlir::failure();
}

bool JoinExchanger::isCreatedByGroupKeyFrom(Value right1, Value right2, const KeyList& keys,
                                            Value source) {
  llvm::SmallVector<Value, 2> sources{source};
  if (auto copy = llvm::dyn_cast_or_null<CopyOp>(source.getDefiningOp()))
    sources.push_back(copy.getTable());
  auto k1 = findGroupKeyFrom(right1, sources);
  auto k2 = findGroupKeyFrom(right2, sources);
  if (mlir::failed(k1) || mlir::failed(k2)) return false;
  auto same = [&](const KeyList& a, const KeyList& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!ids_.same(a[i], b[i])) return false;
    return true;
  };
  return same(keys, k1->keys) && same(keys, k2->keys) && k1->dropna == k2->dropna;
}

void JoinExchanger::rewrite(JoinOp j2) {
  auto j1 = llvm::dyn_cast_or_null<JoinOp>(j2.getLeft().getDefiningOp());
  if (!j1 || !j1.getResult().hasOneUse()) return;
  if (!isLeftJoin(j1) || !isLeftJoin(j2)) return;
  if (!IsKeyJoinOnRightIndex(j1) || !IsKeyJoinOnRightIndex(j2)) return;
  KeyList leftOn1 = GetColumnNames(j1.getLeftOn());
  KeyList leftOn2 = GetColumnNames(j2.getLeftOn());
  if (leftOn1.size() != leftOn2.size()) return;
  for (size_t i = 0; i < leftOn1.size(); ++i)
    if (!ids_.same(leftOn1[i], leftOn2[i])) return;
  if (!isCreatedByGroupKeyFrom(j1.getRight(), j2.getRight(), leftOn1, j1.getLeft())) return;
  if (!j2.getRight().getDefiningOp()) return;
  // Names: known and pairwise distinct, so no join renames a column.
  auto t = KnownColumnLabels(ids_, j1.getLeft());
  auto a1 = KnownColumnLabels(ids_, j1.getRight());
  auto a2 = KnownColumnLabels(ids_, j2.getRight());
  if (!t || !a1 || !a2 || HasDuplicates(ids_, *t) || HasDuplicates(ids_, *a1) ||
      HasDuplicates(ids_, *a2) || KeysIntersect(ids_, *t, *a1) || KeysIntersect(ids_, *t, *a2) ||
      KeysIntersect(ids_, *a1, *a2)) {
    VONDREL_CLOG(3) << "ExchangeJoinPass: column names may overlap\n";
    return;
  }

  // Every operand below is defined before J2: the new joins stand right in
  // front of it, and no use can go round in a circle.
  mlir::OpBuilder builder(j2);
  mlir::MLIRContext* ctx = builder.getContext();
  mlir::Location loc1 = j1.getLoc();
  Value empty =
      builder.create<MakeTupleOfColumnNameOp>(loc1, mlir::TupleType::get(ctx), mlir::ValueRange{});
  Value emptyText = builder.create<vond::GetStringOp>(loc1, tfrt::compiler::StringType::get(ctx),
                                                      builder.getStringAttr(""));
  Value emptySuffix = builder.create<MakeOptionalStringValueOp>(
      loc1, OptionalType::get(ctx, emptyText.getType()), emptyText);
  auto n1 =
      builder.create<JoinOp>(loc1, j1.getResult().getType(), j1.getOutChain().getType(),
                             j1.getRight(), j2.getRight(), j1.getHow(), empty, empty, empty,
                             j1.getLeftSuffix(), j2.getRightSuffix(), true, true, j1.getInChain());
  // What waited for the first join waits for what it waited for.
  j1.getOutChain().replaceAllUsesWith(j1.getInChain());
  Value chain = MergeChainsIfNeeded(builder, j2.getLoc(), {j2.getInChain(), n1.getOutChain()});
  auto n2 = builder.create<JoinOp>(
      j2.getLoc(), j2.getResult().getType(), j2.getOutChain().getType(), j1.getLeft(),
      n1.getResult(), j2.getHow(), j2.getOn(), j2.getLeftOn(), j2.getRightOn(), j1.getLeftSuffix(),
      emptySuffix, j2.getLeftIndexAttr(), j2.getRightIndexAttr(), chain);
  j2.getResult().replaceAllUsesWith(n2.getResult());
  j2.getOutChain().replaceAllUsesWith(n2.getOutChain());
  VONDREL_OPT_REPORT() << "Optimize JoinOp: " << loc1 << "\n";
  j2.erase();
  j1.erase();
}

class ExchangeJoinPass : public impl::ExchangeJoinPassBase<ExchangeJoinPass> {
 public:
  void runOnOperation() override {
    KeyIdentity ids;
    JoinExchanger exchanger(ids);
    // Post-order with the next operation fixed before the visit; a rewrite
    // erases the visited join and the one before it.
    getOperation()->walk<mlir::WalkOrder::PostOrder>([&](JoinOp join) { exchanger.rewrite(join); });
  }
};

}  // namespace

std::unique_ptr<mlir::Pass> CreateExchangeJoinPass() {
  return std::make_unique<ExchangeJoinPass>();
}

}  // namespace vondrel
