// The pattern rewrite pass: applies the declarative patterns named by its
// option `enable`, one attempt per operation, in one post-order walk.
#include <mlir/IR/PatternMatch.h>
#include <mlir/Pass/Pass.h>
#include <mlir/Rewrite/FrozenRewritePatternSet.h>
#include <mlir/Rewrite/PatternApplicator.h>

#include "runtime/vond_dialect.h"
#include "vondrel/dialect/vondrel_ops.h"
#include "vondrel/passes/compiler_log.h"
#include "vondrel/passes/ir_helpers.h"
#include "vondrel/passes/pass_utils.h"
#include "vondrel/passes/vondrel_opt_passes.h"

namespace vondrel {
namespace pat {

bool IsTrue(mlir::Attribute attr) {
  auto integer = llvm::dyn_cast_or_null<mlir::IntegerAttr>(attr);
  return integer && !integer.getValue().isZero();
}

bool SelectsOneColumn(mlir::Value table, mlir::Value columns) {
  mlir::Value only;
  if (auto one = columns.getDefiningOp<MakeVectorOrScalarOfColumnNameFromScalarOp>()) {
    only = one.getName();
  } else if (auto list = columns.getDefiningOp<MakeVectorOrScalarOfColumnNameFromVectorOp>()) {
    if (list.getNames().size() == 1) only = list.getNames().front();
  }
  if (!only) return false;
  // One name selects every column of that name: the table's names must be
  // known, and that name carried by one column of them.
  auto name = KeyIdentity::singleString(only);
  auto labels = StringColumnLabels(table);
  return name && labels && llvm::count(*labels, *name) == 1;
}

bool HasOneColumn(mlir::Value table) {
  auto labels = StringColumnLabels(table);
  return labels && labels->size() == 1;
}

bool IsCastAllToNonInteger(mlir::Value names, mlir::Value types) {
  auto namesDef = names.getDefiningOp<MakeTupleOfColumnNameOp>();
  auto typesDef = types.getDefiningOp<MakeTupleOfStrOp>();
  if (!namesDef || !namesDef.getNames().empty()) return false;
  if (!typesDef || typesDef.getValues().size() != 1) return false;
  auto type = TryGetStringValue(typesDef.getValues().front());
  if (!type) return false;
  std::string lower = type->lower();
  return !llvm::StringRef(lower).starts_with("int") && !llvm::StringRef(lower).starts_with("uint");
}

bool IsTieOrderUnobservable(mlir::Value groupKeys, mlir::Value sortKeys, mlir::Attribute asIndex,
                            mlir::Attribute ignoreIndex) {
  if (!IsKnownColumnList(groupKeys) || !IsKnownColumnList(sortKeys)) return false;
  KeyIdentity ids;
  KeyList keys = GetColumnNames(groupKeys);
  if (keys.empty() || !KeysInclude(ids, GetColumnNames(sortKeys), keys)) return false;
  // With the keys as columns the row labels number the groups in the
  // group-by's order; only a sort that drops them hides that order.
  return IsTrue(asIndex) || IsTrue(ignoreIndex);
}

bool IsOneKnownColumn(mlir::Value columns) {
  return IsKnownColumnList(columns) && GetColumnNames(columns).size() == 1;
}

bool IsI64Constant(mlir::Value value, int64_t expected) {
  auto constant = value.getDefiningOp<vond::ConstantI64Op>();
  return constant && constant.getValue() == expected;
}

bool HasElements(mlir::Value tuple) {
  auto type = llvm::dyn_cast<mlir::TupleType>(tuple.getType());
  return type && type.size() != 0;
}

bool HasNoSizeFunction(mlir::Value funcs) {
  return !llvm::is_contained(getStringsFromOp(funcs), "size");
}

mlir::Value MergeRootChain(mlir::OpBuilder& builder, mlir::Location loc, mlir::Value own,
                           mlir::Value root) {
  return MergeChainsIfNeeded(builder, loc, {own, root});
}

mlir::Value MergeRootChain3(mlir::OpBuilder& builder, mlir::Location loc, mlir::Value left,
                            mlir::Value right, mlir::Value root) {
  return MergeChainsIfNeeded(builder, loc, {left, right, root});
}

mlir::Value MakeZeroScalar(mlir::OpBuilder& builder, mlir::Location loc) {
  mlir::Value zero =
      builder.create<vond::ConstantI64Op>(loc, builder.getI64Type(), builder.getI64IntegerAttr(0));
  return builder.create<MakeScalarIntOp>(loc, mlir::ValueRange{zero});
}

namespace {
#include "vondrel/passes/patterns/patterns.inc"
}  // namespace

}  // namespace pat

#define GEN_PASS_DECL_PATTERNREWRITEPASS
#define GEN_PASS_DEF_PATTERNREWRITEPASS
#include "vondrel/passes/vondrel_opt_passes.h.inc"

namespace {

using mlir::Operation;

class Rewriter : public mlir::PatternRewriter {
 public:
  explicit Rewriter(mlir::MLIRContext* context) : mlir::PatternRewriter(context) {}
};

template <typename T>
void AddPattern(mlir::RewritePatternSet& patterns, llvm::StringRef name) {
  auto pattern = std::make_unique<T>(patterns.getContext());
  pattern->setDebugName(name);
  patterns.add(std::move(pattern));
}

// The pattern groups by their `enable` name, in the order of the default
// option text.
void AddPatternGroup(mlir::RewritePatternSet& patterns, llvm::StringRef name) {
  using namespace pat;
#define VONDREL_PATTERN(P) \
  if (name == #P) return AddPattern<P>(patterns, #P);
  VONDREL_PATTERN(FilterToDropnaPat)
  VONDREL_PATTERN(StrftimeCastPat)
  VONDREL_PATTERN(SortResetIndexPat)
  VONDREL_PATTERN(SortHeadPat)
  VONDREL_PATTERN(DropnaResetIndexPat)
  VONDREL_PATTERN(MeltResetIndexPat)
  VONDREL_PATTERN(ExplodeResetIndexPat)
  VONDREL_PATTERN(ConcatResetIndexPat)
  VONDREL_PATTERN(GroupbyAggSortPat)
  VONDREL_PATTERN(GroupbySelectAggSortPat)
  VONDREL_PATTERN(SortGroupbyHeadPat)
  VONDREL_PATTERN(GroupbyAggOnWhereScalarPat)
  VONDREL_PATTERN(GroupbySelectAggOnWhereScalarPat)
#undef VONDREL_PATTERN
  if (name == "JoinWithMaskPat") {
    AddPattern<JoinWithMaskPatLR>(patterns, "JoinWithMaskPatLR");
    AddPattern<JoinWithMaskPatL>(patterns, "JoinWithMaskPatL");
    AddPattern<JoinWithMaskPatR>(patterns, "JoinWithMaskPatR");
  }
  // Any other name enables nothing.
}

// A filter whose rows nobody reads any more: its table and mask went into a
// join with masks (same side, same alignment), which selects the same rows
// and raises the same errors. Its chain is passed on and the filter goes.
bool IsFilterTakenByJoin(FilterOp filter) {
  if (!filter.getResult().use_empty()) return false;
  for (Operation* user : filter.getMask().getUsers()) {
    auto wrap = llvm::dyn_cast<MakeOptionalOfTable>(user);
    if (!wrap) continue;
    for (Operation* joinUser : wrap.getResult().getUsers()) {
      auto join = llvm::dyn_cast<JoinWithMaskOp>(joinUser);
      if (!join) continue;
      const bool left = join.getLeftMask() == wrap.getResult() &&
                        join.getLeft() == filter.getTable() &&
                        join.getLeftNoAlign() == filter.getNoAlign();
      const bool right = join.getRightMask() == wrap.getResult() &&
                         join.getRight() == filter.getTable() &&
                         join.getRightNoAlign() == filter.getNoAlign();
      if (left || right) return true;
    }
  }
  return false;
}

void EraseFiltersTakenByJoins(Operation* root) {
  llvm::SmallVector<FilterOp> gone;
  root->walk([&](FilterOp filter) {
    if (IsFilterTakenByJoin(filter)) gone.push_back(filter);
  });
  for (FilterOp filter : gone) {
    filter.getOutChain().replaceAllUsesWith(filter.getInChain());
    VONDREL_OPT_REPORT() << "Optimize (filter taken by a join): " << filter.getLoc() << "\n";
    filter.erase();
  }
}

// ---- range tests ------------------------------------------------------------

// The end of a range that a comparison of a series with a scalar gives:
// 1 lower (">=", ">"), 2 upper ("<=", "<"), 0 none; `inclusive` for ">=" and
// "<=".
int RangeEnd(Operation* op, bool* inclusive) {
  if (op == nullptr) return 0;
  *inclusive = llvm::isa<ge_VecScalar_Op, le_VecScalar_Op>(op);
  if (llvm::isa<ge_VecScalar_Op, gt_VecScalar_Op>(op)) return 1;
  if (llvm::isa<le_VecScalar_Op, lt_VecScalar_Op>(op)) return 2;
  return 0;
}

// (s >= a) & (s < b) (any of ">=", ">" with any of "<=", "<"), written as the
// program records it: the series projected for each comparison (or once),
// each comparison's result read only by the "and", and the chain running
// from the lower comparison through the upper one's projection to the upper
// comparison with nothing else on it. The pair becomes between(s, a, b,
// inclusive) in the upper comparison's place, which runs the same
// comparisons (their errors in the same order) and tests plain columns in
// one pass. The lower comparison may also be the right side of an "and"
// that is the left side of this one, as in x & (s >= a) & (s < b) (that
// "and" may run between the two comparisons): the conjunction is regrouped
// as x & between(s, a, b) (the same values, index and label; where both the
// "and" and the upper comparison would fail, the comparison's error is the
// one raised).
bool FuseRangeCompare(AndVectorVectorOp root) {
  Operation* upperOp = root.getRhs().getDefiningOp();
  Operation* lowerOp = root.getTable().getDefiningOp();
  // The "and" of x and the lower comparison, when the pair is regrouped.
  auto inner = llvm::dyn_cast_or_null<AndVectorVectorOp>(lowerOp);
  if (inner) {
    if (!inner->getResult(0).hasOneUse()) return false;
    lowerOp = inner.getRhs().getDefiningOp();
  }
  bool lowerInclusive = false, upperInclusive = false;
  if (RangeEnd(lowerOp, &lowerInclusive) != 1 || RangeEnd(upperOp, &upperInclusive) != 2) {
    return false;
  }
  // Both are comparisons of a vector with a scalar.
  auto lower = llvm::cast<BinopVecScalarInterface>(lowerOp);
  auto upper = llvm::cast<BinopVecScalarInterface>(upperOp);
  if (!lowerOp->getResult(0).hasOneUse() || !upperOp->getResult(0).hasOneUse()) return false;
  mlir::Value series = lower.getTable();
  auto lowerProject = series.getDefiningOp<ProjectOp>();
  if (!lowerProject || !pat::IsOneKnownColumn(lowerProject.getColumns())) return false;
  // The chain: lower -> [the "and" with x] -> [upper's projection] -> upper,
  // one use each.
  mlir::Value chain = lowerOp->getResult(1);
  const bool innerOnChain = inner && inner.getInChain() == chain;
  if (innerOnChain) {
    if (!chain.hasOneUse()) return false;
    chain = inner->getResult(1);
  }
  Operation* upperProject = nullptr;
  if (upper.getTable() != series) {
    auto project = upper.getTable().getDefiningOp<ProjectOp>();
    if (!project || project.getTable() != lowerProject.getTable() ||
        project.getColumns() != lowerProject.getColumns() || !project->getResult(0).hasOneUse() ||
        project.getInChain() != chain || !chain.hasOneUse()) {
      return false;
    }
    upperProject = project;
    chain = project->getResult(1);
  }
  if (upper.getInChain() != chain || !chain.hasOneUse()) return false;
  // Off the chain, the "and" with x must follow the upper comparison, where
  // the range test will stand.
  if (inner && !innerOnChain &&
      (inner->getBlock() != upperOp->getBlock() || !upperOp->isBeforeInBlock(inner))) {
    return false;
  }
  mlir::OpBuilder builder(upperOp);
  mlir::MLIRContext* ctx = root->getContext();
  const char* inclusive =
      lowerInclusive ? (upperInclusive ? "both" : "left") : (upperInclusive ? "right" : "neither");
  mlir::Value text = builder.create<vond::GetStringOp>(
      upperOp->getLoc(), tfrt::compiler::StringType::get(ctx), builder.getStringAttr(inclusive));
  auto between = builder.create<BetweenOp>(
      upperOp->getLoc(), upperOp->getResultTypes(),
      mlir::ValueRange{series, lower.getRhs(), upper.getRhs(), text, lower.getInChain()});
  if (innerOnChain) {
    // x & between(...) after the range test, on its chain.
    inner->moveAfter(between);
    inner.getInChainMutable().assign(between->getResult(1));
    upperOp->getResult(1).replaceAllUsesWith(inner->getResult(1));
  } else {
    upperOp->getResult(1).replaceAllUsesWith(between->getResult(1));
  }
  if (inner) {
    inner.getRhsMutable().assign(between->getResult(0));
    root->getResult(0).replaceAllUsesWith(inner->getResult(0));
    root->getResult(1).replaceAllUsesWith(root.getInChain());
  } else {
    root->getResult(0).replaceAllUsesWith(between->getResult(0));
    root->getResult(1).replaceAllUsesWith(root.getInChain());
  }
  root->erase();
  upperOp->erase();
  if (upperProject != nullptr) upperProject->erase();
  lowerOp->erase();
  VONDREL_OPT_REPORT() << "Optimize RangeComparePat: " << between.getLoc() << "\n";
  return true;
}

void FuseRangeCompares(Operation* root) {
  llvm::SmallVector<AndVectorVectorOp> ands;
  root->walk([&](AndVectorVectorOp op) { ands.push_back(op); });
  for (AndVectorVectorOp op : ands) FuseRangeCompare(op);
}

class PatternRewritePass : public impl::PatternRewritePassBase<PatternRewritePass> {
 public:
  using Base::Base;

  void runOnOperation() override {
    Operation* root = getOperation();
    mlir::RewritePatternSet patterns(root->getContext());
    if (llvm::is_contained(enable, "RangeComparePat")) FuseRangeCompares(root);
    for (const std::string& name : enable) AddPatternGroup(patterns, name);
    if (patterns.getNativePatterns().empty()) return;
    mlir::FrozenRewritePatternSet frozen(std::move(patterns));
    mlir::PatternApplicator applicator(frozen);
    applicator.applyDefaultCostModel();
    Rewriter rewriter(root->getContext());
    // One attempt per operation; operations a rewrite creates stand before
    // the visited one and are not visited, later ones see the new program.
    root->walk<mlir::WalkOrder::PostOrder>([&](Operation* op) {
      llvm::StringRef applied;
      rewriter.setInsertionPoint(op);
      auto result = applicator.matchAndRewrite(op, rewriter, /*canApply=*/{}, /*onFailure=*/{},
                                               [&](const mlir::Pattern& pattern) {
                                                 applied = pattern.getDebugName();
                                                 return mlir::success();
                                               });
      if (mlir::succeeded(result)) {
        VONDREL_OPT_REPORT() << "Optimize " << applied << "\n";
      }
    });
    if (llvm::is_contained(enable, "JoinWithMaskPat")) EraseFiltersTakenByJoins(root);
  }
};

}  // namespace

std::unique_ptr<mlir::Pass> CreatePatternRewritePass() {
  return std::make_unique<PatternRewritePass>();
}

}  // namespace vondrel
