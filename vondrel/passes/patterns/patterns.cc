// The pattern rewrite pass: applies the declarative patterns named by its
// option `enable`, one attempt per operation, in one post-order walk.
#include <algorithm>
#include <optional>
#include <string>

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/DenseSet.h>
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

// ---- conjunctions of comparisons -------------------------------------------

// A comparison a conjunction of comparisons takes: one of the six operators
// of a series with a series or with a scalar, or a range test, each series a
// projection of `table` by one name (a Series, not a frame of one column).
struct Comparison {
  Operation* op = nullptr;
  std::string verb;  // "lt", ..., or "between.<inclusive>"
  llvm::SmallVector<ProjectOp, 2> series;
  llvm::SmallVector<mlir::Value, 2> scalars;
};

// The projection that `value` is, when it projects `table` (any table when
// `table` is null) by one name.
ProjectOp NamedProjection(mlir::Value value, mlir::Value table) {
  auto project = value.getDefiningOp<ProjectOp>();
  if (!project || (table && project.getTable() != table)) return nullptr;
  if (!project.getColumns().getDefiningOp<MakeVectorOrScalarOfColumnNameFromScalarOp>()) {
    return nullptr;
  }
  return project;
}

std::optional<Comparison> AsComparison(Operation* op, mlir::Value table) {
  if (op == nullptr || op->getNumResults() != 2 || !op->getResult(0).hasOneUse()) {
    return std::nullopt;
  }
  Comparison c;
  c.op = op;
  llvm::SmallVector<mlir::Value, 2> series;
  if (auto between = llvm::dyn_cast<BetweenOp>(op)) {
    auto inclusive = TryGetStringValue(between.getInclusive());
    if (!inclusive) return std::nullopt;
    const std::string text = inclusive->str();
    if (text != "both" && text != "left" && text != "right" && text != "neither") {
      return std::nullopt;
    }
    c.verb = "between." + text;
    series.push_back(between.getTable());
    c.scalars = {between.getLower(), between.getUpper()};
  } else {
    llvm::StringRef name = op->getName().getStringRef();
    if (!name.consume_front("vondrel.")) return std::nullopt;
    auto [verb, shape] = name.split('.');
    if (!llvm::is_contained({"eq", "ne", "lt", "le", "gt", "ge"}, verb)) return std::nullopt;
    c.verb = verb.str();
    if (shape == "vector.vector") {
      auto binop = llvm::dyn_cast<BinopVecVecInterface>(op);
      if (!binop) return std::nullopt;
      series = {binop.getTable(), binop.getRhs()};
    } else if (shape == "vector.scalar") {
      auto binop = llvm::dyn_cast<BinopVecScalarInterface>(op);
      if (!binop) return std::nullopt;
      series.push_back(binop.getTable());
      c.scalars.push_back(binop.getRhs());
    } else {
      return std::nullopt;
    }
  }
  for (mlir::Value s : series) {
    ProjectOp project = NamedProjection(s, table);
    if (!project) return std::nullopt;
    table = project.getTable();
    c.series.push_back(project);
  }
  return c;
}

// Whether `value` is a mask of booleans (plain or nullable) of series of
// `table`: comparisons, range and membership tests, missing-value tests of
// such series and "and"s and "or"s of such masks. Its "and" with another
// such mask neither fails nor depends on how the "and"s are grouped.
bool IsMaskOf(mlir::Value value, mlir::Value table, int depth = 0) {
  Operation* op = value.getDefiningOp();
  if (op == nullptr || depth > 16) return false;
  if (llvm::isa<AndVectorVectorOp, OrVectorVectorOp>(op)) {
    return IsMaskOf(op->getOperand(0), table, depth + 1) &&
           IsMaskOf(op->getOperand(1), table, depth + 1);
  }
  if (llvm::isa<IsInOp, IsNullOp>(op)) {
    return static_cast<bool>(NamedProjection(op->getOperand(0), table));
  }
  if (auto all = llvm::dyn_cast<CompareAllOp>(op)) return all.getTable() == table;
  auto c = AsComparison(op, table);
  return c.has_value();
}

// x & c1 & ... & cn (x optional; the "and"s grouped from the left, as Python
// groups them), each ci a comparison of series of one table (projections
// of one name each, read by that comparison only) with each other or with
// scalars, each "and" read only by the next. The comparisons, their
// projections and any of the "and"s must follow one another on the chain
// with nothing else between them (nothing else reads their chains): the
// comparisons and their "and"s become one compare_all, in the last
// comparison's place, which projects the series and runs the comparisons in
// the chain's order (so the same error comes first) and tests plain columns
// of numbers and times in one pass. x, when present, is a mask of series of
// the same table (IsMaskOf); the conjunction is regrouped as
// x & compare_all(...), which gives the same values, index and label.
bool FuseComparisons(AndVectorVectorOp root, llvm::DenseSet<Operation*>& erased) {
  // The "and"s from the root down, and the comparisons they take.
  llvm::SmallVector<AndVectorVectorOp> ands;
  llvm::SmallVector<Comparison> compares;
  mlir::Value table;
  mlir::Value x;
  AndVectorVectorOp at = root;
  while (true) {
    auto right = AsComparison(at.getRhs().getDefiningOp(), table);
    if (!right) {
      // `at` is x: the "and" above it takes x.
      if (ands.empty()) return false;
      x = at->getResult(0);
      break;
    }
    table = right->series.front().getTable();
    ands.push_back(at);
    compares.push_back(*right);
    mlir::Value left = at.getTable();
    auto below = left.getDefiningOp<AndVectorVectorOp>();
    if (below && left.hasOneUse() && !erased.contains(below)) {
      at = below;
      continue;
    }
    if (auto first = AsComparison(left.getDefiningOp(), table)) {
      compares.push_back(*first);
    } else {
      x = left;
    }
    break;
  }
  if (compares.size() < 2) return false;
  if (x && !IsMaskOf(x, table)) return false;
  // The "and" that takes x stays (moved after the compare_all); the others go.
  AndVectorVectorOp keep = x ? ands.back() : nullptr;
  llvm::DenseSet<Operation*> members;
  llvm::DenseSet<Operation*> projections;
  for (const Comparison& c : compares) {
    members.insert(c.op);
    for (ProjectOp p : c.series) {
      members.insert(p);
      projections.insert(p);
    }
  }
  // Every projection is read by the comparisons only.
  for (Operation* p : projections) {
    for (Operation* user : p->getResult(0).getUsers()) {
      if (!members.contains(user)) return false;
    }
  }
  llvm::DenseSet<Operation*> andSet;
  for (AndVectorVectorOp a : ands) andSet.insert(a);
  // The run on the chain, walked back from the last comparison.
  Operation* last = compares.front().op;
  for (const Comparison& c : compares) {
    if (last->getBlock() != c.op->getBlock()) return false;
    if (last->isBeforeInBlock(c.op)) last = c.op;
  }
  for (AndVectorVectorOp a : ands) {
    if (a->getBlock() != last->getBlock()) return false;
  }
  llvm::SmallVector<Operation*> run;
  size_t seen = 0;
  for (Operation* op = last; op != nullptr;) {
    const bool member = members.contains(op);
    if (!member && !andSet.contains(op)) break;
    if (op != last && !op->getResult(1).hasOneUse()) return false;
    run.push_back(op);
    if (member) ++seen;
    if (seen == members.size()) break;
    op = GetInputChain(op) ? GetInputChain(op).getDefiningOp() : nullptr;
  }
  if (seen != members.size()) return false;
  std::reverse(run.begin(), run.end());
  // The steps in the chain's order.
  llvm::DenseMap<Operation*, int> slots;
  llvm::SmallVector<mlir::Value> names;
  llvm::SmallVector<mlir::Value> scalars;
  std::string steps;
  auto add = [&](const std::string& step) {
    if (!steps.empty()) steps += ' ';
    steps += step;
  };
  for (Operation* op : run) {
    if (auto project = llvm::dyn_cast<ProjectOp>(op); project && projections.contains(op)) {
      slots[op] = static_cast<int>(names.size());
      names.push_back(project.getColumns()
                          .getDefiningOp<MakeVectorOrScalarOfColumnNameFromScalarOp>()
                          .getName());
      add("p");
      continue;
    }
    if (!members.contains(op)) continue;  // an "and"
    const Comparison* c = nullptr;
    for (const Comparison& candidate : compares) {
      if (candidate.op == op) c = &candidate;
    }
    std::string step = c->verb;
    for (ProjectOp p : c->series) {
      // A projection after its comparison on the chain cannot be read by it.
      if (!slots.count(p)) return false;
      step += ":" + std::to_string(slots[p]);
    }
    for (mlir::Value scalar : c->scalars) {
      step += ":s" + std::to_string(scalars.size());
      scalars.push_back(scalar);
    }
    add(step);
  }
  mlir::MLIRContext* ctx = root->getContext();
  mlir::OpBuilder builder(last);
  mlir::Location loc = last->getLoc();
  llvm::SmallVector<mlir::Type> nameTypes, scalarTypes;
  for (mlir::Value v : names) nameTypes.push_back(v.getType());
  for (mlir::Value v : scalars) scalarTypes.push_back(v.getType());
  mlir::Value nameTuple =
      builder.create<MakeTupleOfColumnNameOp>(loc, mlir::TupleType::get(ctx, nameTypes), names);
  mlir::Value scalarTuple =
      builder.create<MakeTupleOfScalarOp>(loc, mlir::TupleType::get(ctx, scalarTypes), scalars);
  mlir::Value text = builder.create<vond::GetStringOp>(loc, tfrt::compiler::StringType::get(ctx),
                                                       builder.getStringAttr(steps));
  mlir::Value chainIn = GetInputChain(run.front());
  auto all = builder.create<CompareAllOp>(
      loc, root->getResultTypes(), mlir::ValueRange{table, nameTuple, scalarTuple, text, chainIn});
  // Off the chain: the run's operations in their order, the last comparison
  // handing its readers to the compare_all; then the "and"s after the run.
  for (Operation* op : run) {
    if (op == last) {
      op->getResult(1).replaceAllUsesWith(all->getResult(1));
    } else {
      op->getResult(1).replaceAllUsesWith(GetInputChain(op));
    }
  }
  for (AndVectorVectorOp a : ands) {
    if (a == keep || llvm::is_contained(run, a.getOperation())) continue;
    a->getResult(1).replaceAllUsesWith(a.getInChain());
  }
  if (keep) {
    // x & compare_all(...), right after the compare_all on its chain.
    keep.getRhsMutable().assign(all->getResult(0));
    if (llvm::is_contained(run, keep.getOperation()) || keep->isBeforeInBlock(all)) {
      keep->moveAfter(all);
      keep.getInChainMutable().assign(all->getResult(1));
      all->getResult(1).replaceAllUsesExcept(keep->getResult(1), keep);
    }
    if (keep != root) root->getResult(0).replaceAllUsesWith(keep->getResult(0));
  } else {
    root->getResult(0).replaceAllUsesWith(all->getResult(0));
  }
  for (AndVectorVectorOp a : ands) {
    if (a == keep) continue;
    erased.insert(a);
    a->erase();
  }
  for (const Comparison& c : compares) c.op->erase();
  for (Operation* p : projections) p->erase();
  VONDREL_OPT_REPORT() << "Optimize CompareAllPat: " << loc << "\n";
  return true;
}

void FuseComparisonRuns(Operation* root) {
  llvm::SmallVector<AndVectorVectorOp> ands;
  root->walk([&](AndVectorVectorOp op) { ands.push_back(op); });
  llvm::DenseSet<Operation*> erased;
  // The last "and" of a conjunction first: it takes the longest run.
  for (auto it = ands.rbegin(); it != ands.rend(); ++it) {
    if (!erased.contains(*it)) FuseComparisons(*it, erased);
  }
}

class PatternRewritePass : public impl::PatternRewritePassBase<PatternRewritePass> {
 public:
  using Base::Base;

  void runOnOperation() override {
    Operation* root = getOperation();
    mlir::RewritePatternSet patterns(root->getContext());
    if (llvm::is_contained(enable, "RangeComparePat")) {
      FuseRangeCompares(root);
      FuseComparisonRuns(root);
    }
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
