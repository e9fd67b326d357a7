/*
 * Works out which row filter could be applied to a table operand before the operation that takes
 * it runs. AnalyzeRowFilters walks the first block backwards, so the entries of an operation's
 * users are stored before the operation itself is looked at. A filter starts at a FilterOp, where
 * RowFilterParser::parse turns its mask into a Mask, and the propagate functions carry it up
 * through copies, projections, sorts, other filters and joins. A condition that can't be shown to
 * hold gives NoFilter, which leaves the filter where it stands.
 */
#include "vondrel/passes/pushdown/row_filter.h"

#include <llvm/ADT/DenseMap.h>
#include <mlir/IR/BuiltinAttributes.h>

#include "vondrel/dialect/vondrel_ops.h"
#include "vondrel/values/metadata.h"
#include "vondrel/passes/ir_helpers.h"
#include "vondrel/passes/print.h"

namespace pushdown {

namespace {

// Steps one parse may take through the mask and the tables around it; the
// walks revisit shared parts of a mask, so a bound keeps them linear in
// practice and finite always.
constexpr int kWalkBudget = 4096;

// Shared by reference through one walk and its recursive calls. The first 4096 calls of spend()
// return true and the next returns false; CommonDominator then reports no dominator and
// FindProjections an empty set, so a mask too large to walk counts as one that can't be parsed.
struct WalkBudget {
  int left = kWalkBudget;
  bool spend() { return --left >= 0; }
};

std::string OpText(mlir::Operation* op) { return vondrel::ToString(op, true); }

// Prints the mask as a prefix expression, climbing from its last operation. The recursion ends at
// the filter's own projections or at a value with no defining operation; a part used twice is
// printed twice.
void PrintFilterExpr(llvm::raw_ostream& os, const RowFilter& filter, mlir::Value value) {
  mlir::Operation* def = value.getDefiningOp();
  if (!def) {
    os << vondrel::ToString(value);
    return;
  }
  if (auto projection = llvm::dyn_cast<vondrel::ProjectOp>(def);
      projection && filter.projections.contains(def)) {
    os << "col(" << vondrel::ToString(projection.getColumns()) << ")";
    return;
  }
  os << "(";
  if (auto binop = llvm::dyn_cast<vondrel::BinOpInterface>(def)) {
    os << binop.getShortOpName();
  } else {
    llvm::StringRef name = def->getName().getStringRef();
    size_t dot = name.find('.');
    // Drops the dialect prefix up to and including the first dot, so a.b.c prints as b.c.
    if (dot != llvm::StringRef::npos) os << name.substr(dot + 1);
  }
  os << " ";
  for (mlir::OpOperand& operand : def->getOpOperands()) {
    const char* separator = operand.getOperandNumber() == 0 ? "" : " ";
    mlir::Type type = operand.get().getType();
    if (isTableType(type)) {
      os << separator;
      PrintFilterExpr(os, filter, operand.get());
    } else if (!isChainType(type)) {
      os << separator << vondrel::ToString(operand.get());
    }
  }
  os << ")";
}

}  // namespace

// ---- the model ---------------------------------------------------------------

RowFilter RowFilter::AndFilter(std::vector<RowFilter> filters) {
  RowFilter result;
  result.kind = And;
  // The conjunction may ignore row labels just when its parts agree on it: flags 1 and 0 give 0,
  // and an empty list leaves 1. The flags are read before the list is moved away.
  result.ignoreIndex = true;
  for (const RowFilter& f : filters) result.ignoreIndex &= f.ignoreIndex;
  result.filters = std::move(filters);
  return result;
}

// Lets collectRowFiltersOfResult tell a read made for the mask from a foreign user. A conjunction
// asks its parts; with no parts the answer is false.
bool RowFilter::isInProjections(mlir::Operation* op) const {
  if (kind == Mask) return projections.contains(op);
  for (const RowFilter& f : filters)
    if (f.isInProjections(op)) return true;
  return false;
}

bool RowFilter::hasIsNull() const {
  switch (kind) {
    case NoFilter:
      return false;
    case Mask:
      return maskHasIsNull;
    case And:
      break;
  }
  for (const RowFilter& f : filters)
    if (f.hasIsNull()) return true;
  return false;
}

std::vector<mlir::Operation*> RowFilter::getFilterOps() const {
  if (kind == Mask) return {filterOp};
  std::vector<mlir::Operation*> ops;
  // Reads filterOp straight from the parts, so they must be plain masks and not nested
  // conjunctions, for which AndFilter sets no filterOp. propagateRowFilterOnFilterOp keeps the
  // list flat by merging through parts().
  for (const RowFilter& f : filters) ops.push_back(f.filterOp);
  return ops;
}

// Gives one name per projection without removing duplicates. The first failure ends the search and
// goes to the caller, who has to consume the error as divideRowFilters does.
llvm::Expected<std::vector<std::shared_ptr<vondrel::ColumnName>>> RowFilter::getColumnNames()
    const {
  std::vector<std::shared_ptr<vondrel::ColumnName>> names;
  if (kind == Mask) {
    for (mlir::Operation* op : projections) {
      auto projection = llvm::dyn_cast<vondrel::ProjectOp>(op);
      if (!projection)
        return llvm::createStringError(llvm::inconvertibleErrorCode(),
                                       "can not make vector or scalar of ColumnName: ");
      auto list = MakeVectorOrScalarOfColumnName(projection.getColumns());
      if (!list) return list.takeError();
      // FindProjections accepts just the projections whose list comes from the FromScalar
      // constructor, so the first name stands for the list.
      if (!list->values.empty()) names.push_back(list->values.front());
    }
    return names;
  }
  for (const RowFilter& f : filters) {
    auto part = f.getColumnNames();
    if (!part) return part.takeError();
    names.insert(names.end(), part->begin(), part->end());
  }
  return names;
}

// Copies out a flat list for merging: mask A gives {A}, a conjunction of A and B gives {A, B}, and
// NoFilter gives an empty list.
std::vector<RowFilter> RowFilter::parts() const {
  if (kind == Mask) return {*this};
  if (kind == And) return filters;
  return {};
}

std::string RowFilter::ToString(bool withSuffix) const {
  if (kind == NoFilter) return "NoFilter";
  std::string text;
  llvm::raw_string_ostream os(text);
  if (kind == Mask) {
    if (auto filter = llvm::dyn_cast_or_null<vondrel::FilterOp>(filterOp)) {
      PrintFilterExpr(os, *this, filter.getMask());
    } else {
      os << "<<NO MASK>>";
    }
  } else {
    os << "(AND";
    for (const RowFilter& f : filters) os << " " << f.ToString(false);
    os << ")";
  }
  // Parts are printed without the suffix, so the flag appears once, as in (AND A B),ignoreIndex=1.
  // NoFilter has returned earlier and carries no suffix.
  if (withSuffix) os << ",ignoreIndex=" << (ignoreIndex ? 1 : 0);
  return text;
}

llvm::raw_ostream& operator<<(llvm::raw_ostream& os, const RowFilter& filter) {
  return os << filter.ToString(true);
}

// ---- mask parsing --------------------------------------------------------------

namespace {

// Declared ahead because it and CommonDominator call each other. Both draw on the same budget, so
// a nested question can't restart the count.
bool IndexPassThrough(mlir::Operation* op, WalkBudget& budget);

// Finds a value from which both a and b take their row labels, by climbing from whichever is
// defined later. With p = t[x] and m = p > 1, both row-wise, the pair (t, m) becomes (t, p), then
// (t, t), and the answer is t.
std::optional<mlir::Value> CommonDominator(mlir::Value a, mlir::Value b, WalkBudget& budget) {
  if (!budget.spend()) return std::nullopt;
  if (a == b) return a;
  mlir::Operation* defA = a.getDefiningOp();
  mlir::Operation* defB = b.getDefiningOp();
  // isBeforeInBlock needs both operations in one block. A block argument has no defining
  // operation, so it is accepted just when a and b are the same value.
  if (!defA || !defB || defA->getBlock() != defB->getBlock()) return std::nullopt;
  // The later value's operation is climbed; b when it does not come first.
  mlir::Value later = b, earlier = a;
  if (defB->isBeforeInBlock(defA)) std::swap(later, earlier);
  mlir::Operation* op = later.getDefiningOp();
  // Beyond an operation that makes new labels, an ancestor would no longer describe the rows of
  // the later value, so the climb stops here.
  if (!IndexPassThrough(op, budget)) {
    PUSHDOWN_LOG() << "_findCommonDominator" << " reached at the op not allowed: " << OpText(op)
                   << "\n";
    return std::nullopt;
  }
  // Folds over the table operands, the result so far being one side of the next question. The
  // value left at the end is therefore common to the earlier value and the operands alike.
  mlir::Value current = earlier;
  for (mlir::Value operand : op->getOperands()) {
    if (!isTable(operand)) continue;
    auto d = CommonDominator(current, operand, budget);
    if (!d) return std::nullopt;
    current = *d;
  }
  return current;
}

bool IndexPassThrough(mlir::Operation* op, WalkBudget& budget) {
  // Labels travel with their rows through a sort that doesn't renumber them. The order of rows is
  // not asked about here, unlike in FindProjections.
  if (auto sort = llvm::dyn_cast<vondrel::SortValuesOp>(op)) return !sort.getIgnoreIndex();
  // An operation that combines two tables keeps the labels just when both sides take them from a
  // common value; this holds for the vector binop below too.
  if (auto setitem = llvm::dyn_cast<vondrel::SetitemOp>(op))
    return CommonDominator(setitem.getTarget(), setitem.getValue(), budget).has_value();
  if (auto binop = llvm::dyn_cast<vondrel::BinopVecVecInterface>(op))
    return CommonDominator(binop.getTable(), binop.getRhs(), budget).has_value();
  return op->hasTrait<vondrel::OpTrait::RowWise>();
}

// Collects the projections of the dominator in which the mask's branches end. A mask built from
// t[x] > 1 and t[y] < 2 gives the two projections of t, and a projection reached twice is kept
// once. hasIsNull is raised but not lowered, so the caller starts it at false and reads it just
// when the set is not empty.
llvm::SmallSetVector<mlir::Operation*, 4> FindProjections(mlir::Value value, mlir::Value dominator,
                                                          bool& hasIsNull, WalkBudget& budget) {
  llvm::SmallSetVector<mlir::Operation*, 4> found;
  mlir::Operation* op = value.getDefiningOp();
  if (!op || !budget.spend()) return found;
  // A mask is rebuilt positionally over the rows of another table: every
  // step of it must keep the rows in place. A sort does not.
  if (llvm::isa<vondrel::SortValuesOp>(op)) return found;
  if (llvm::isa<vondrel::IsNullOp>(op)) hasIsNull = true;
  auto projection = llvm::dyn_cast<vondrel::ProjectOp>(op);
  // A projection of another table, or one by a different kind of column list, is no end point; it
  // is climbed through like other operations.
  if (projection && projection.getTable() == dominator &&
      llvm::isa_and_nonnull<vondrel::MakeVectorOrScalarOfColumnNameFromScalarOp>(
          projection.getColumns().getDefiningOp())) {
    found.insert(op);
    return found;
  }
  bool any = false;
  for (mlir::Value operand : op->getOperands()) {
    if (!isTable(operand)) continue;
    any = true;
    auto part = FindProjections(operand, dominator, hasIsNull, budget);
    // One branch that doesn't end in such a projection rejects the whole mask, since the mask then
    // depends on something besides the dominator's columns.
    if (part.empty()) return {};
    found.insert(part.begin(), part.end());
  }
  if (!any) found.clear();
  return found;
}

using OpCache = llvm::DenseMap<mlir::Operation*, bool>;
using UseCache = llvm::DenseMap<const mlir::OpOperand*, bool>;

// Whether every use path from the table results of `op` ends at a sink,
// passing only through operations that `passThrough` allows.
template <typename PassThrough, typename Sink>
bool AllResultsPostDominatedBy(mlir::Operation* op, PassThrough& passThrough, Sink& sink,
                               OpCache& opCache, UseCache& useCache) {
  // A table result without uses raises no objection, so an operation whose results are unused
  // gives true.
  for (mlir::Value result : op->getResults()) {
    if (!isTable(result)) continue;
    for (mlir::OpOperand& use : result.getUses()) {
      bool answer;
      auto cached = useCache.find(&use);
      if (cached != useCache.end()) {
        answer = cached->second;
      } else {
        mlir::Operation* user = use.getOwner();
        // The sink is asked first, but a use it turns down may still be passed through. In
        // canIgnoreIndex a sort that keeps its labels takes this way: it is no sink, yet the walk
        // goes on to its users.
        if (sink(use)) {
          answer = true;
        } else if (getNumTableResults(user) == 0) {
          // A user without a table result is a dead end: no sink can be reached through it.
          answer = false;
        } else {
          // Kept apart from the cache of uses because one operation may take a table at two
          // operands, one of them a sink and the other not, while the pass-through answer belongs
          // to the operation.
          auto found = opCache.find(user);
          bool allowed = found != opCache.end() ? found->second : passThrough(user);
          opCache[user] = allowed;
          if (allowed) {
            answer = AllResultsPostDominatedBy(user, passThrough, sink, opCache, useCache);
          } else {
            answer = false;
            PUSHDOWN_LOG() << "operator()" << " reached at the op not allowed: " << OpText(user)
                           << "\n";
          }
        }
        useCache[&use] = answer;
      }
      if (!answer) return false;
    }
  }
  return true;
}

}  // namespace

std::optional<mlir::Value> findCommonDominator(mlir::Value a, mlir::Value b) {
  WalkBudget budget;
  return CommonDominator(a, b, budget);
}

bool isIndexPassThroughOp(mlir::Operation* op) {
  WalkBudget budget;
  return IndexPassThrough(op, budget);
}

llvm::SmallSetVector<mlir::Operation*, 4> RowFilterParser::findProjections(mlir::Value mask,
                                                                           mlir::Value dominator,
                                                                           bool& hasIsNull) {
  WalkBudget budget;
  return FindProjections(mask, dominator, hasIsNull, budget);
}

// Tells whether the projection is read for this filter's mask alone. Operations with table results
// are passed freely, so the walk fails at a user that has none. Operand 1 is the mask; reaching
// filterOp as its table is not a sink.
bool RowFilterParser::isPostDominatedByFilterMask(mlir::Operation* projection,
                                                  mlir::Operation* filterOp) {
  OpCache opCache;
  UseCache useCache;
  auto passThrough = [](mlir::Operation*) { return true; };
  auto sink = [filterOp](mlir::OpOperand& use) {
    return use.getOwner() == filterOp && use.getOperandNumber() == 1;
  };
  return AllResultsPostDominatedBy(projection, passThrough, sink, opCache, useCache);
}

// Decides whether the join gives its result new row labels. Missing metadata or unreadable key
// lists answer false, which keeps canIgnoreIndex from treating the join as the end of a path.
bool isIndexResetJoinOp(mlir::Operation* op, const MetadataAnalysis& metadata) {
  auto join = llvm::dyn_cast<vondrel::JoinOp>(op);
  if (!join) return false;
  const auto* left = metadata.find(op, join.getLeftMutable().getOperandNumber());
  const auto* right = metadata.find(op, join.getRightMutable().getOperandNumber());
  if (!left || !*left || !right || !*right) {
    PUSHDOWN_LOG() << "isIndexResetJoinOp" << " no column metadata\n";
    return false;
  }
  auto on = MakeColumnNameVector(join.getOn());
  auto leftOn = MakeColumnNameVector(join.getLeftOn());
  auto rightOn = MakeColumnNameVector(join.getRightOn());
  if (!on || !leftOn || !rightOn) {
    // An llvm::Expected must be checked before it is destroyed, and the condition above may have
    // stopped before testing the later lists, so the error is taken from the three of them. Taking
    // it from a success is harmless.
    llvm::consumeError(on.takeError());
    llvm::consumeError(leftOn.takeError());
    llvm::consumeError(rightOn.takeError());
    return false;
  }
  PUSHDOWN_LOG() << "isIndexResetJoin" << "\n";
  bool result = [&] {
    if (join.getLeftIndex() || join.getRightIndex()) return false;
    auto lk = *leftOn;
    auto rk = *rightOn;
    if (!on->empty()) {
      if (!lk.empty() || !rk.empty()) return false;
      lk = *on;
      rk = *on;
    }
    if (lk.size() != rk.size()) return false;
    bool anyCommon = false;
    // Compares keys by position. leftOn [a, b] with rightOn [a, c] shares a: unless a is an index
    // level on both sides the labels are new, and if it is, the answer is false. leftOn [a] with
    // rightOn [b] shares nothing and gives true, as do empty lists.
    for (size_t i = 0; i < lk.size(); ++i) {
      if (!(lk[i] == rk[i])) continue;
      anyCommon = true;
      bool inLeftIndex =
          !vondrel::FindColumnIndicesByName((*left)->indexColumns, lk[i], false).empty();
      bool inRightIndex =
          !vondrel::FindColumnIndicesByName((*right)->indexColumns, lk[i], false).empty();
      if (!inLeftIndex || !inRightIndex) return true;
    }
    return !anyCommon;
  }();
  PUSHDOWN_LOG() << "isIndexResetJoin" << " result=" << (result ? 1 : 0) << "\n";
  return result;
}

// Tells whether the labels of the filter's result are dropped or renumbered before anything can
// observe them. A row-wise step followed by a groupby aggregation gives true; returning the table
// from the function gives false, because the return has no table result.
bool RowFilterParser::canIgnoreIndex(mlir::Operation* filterOp, const RowFilterAnalysis& rowFilters,
                                     const MetadataAnalysis& metadata) {
  OpCache opCache;
  UseCache useCache;
  auto passThrough = [](mlir::Operation* op) {
    return isIndexPassThroughOp(op) || llvm::isa_and_nonnull<vondrel::DropDuplicatesOp>(op);
  };
  auto sink = [&](mlir::OpOperand& use) {
    mlir::Operation* user = use.getOwner();
    if (auto filter = llvm::dyn_cast<vondrel::FilterOp>(user)) {
      // A mask is aligned with the table it filters by their labels: new
      // labels are harmless only when both take them, from a common value.
      if (&use != &filter.getTableMutable() &&
          !findCommonDominator(filter.getTable(), filter.getMask()))
        return false;
      // Later operations of the block already have their entries, so a missing one means a user
      // the backward walk didn't visit, such as one inside a region, and counts as a no. The check
      // also guards the dereference of entry 0 below.
      for (mlir::OpOperand& operand : user->getOpOperands())
        if (isTable(operand.get()) && !rowFilters.find(user, operand.getOperandNumber()))
          return false;
      // The later filter has already settled this question for its own users, so its answer is
      // reused and the walk ends here.
      return rowFilters.find(user, 0)->ignoreIndex;
    }
    if (llvm::isa<vondrel::JoinOp>(user)) return isIndexResetJoinOp(user, metadata);
    if (auto sort = llvm::dyn_cast<vondrel::SortValuesOp>(user)) return sort.getIgnoreIndex();
    // A row-wise reduction (axis 1) keeps the row labels.
    if (auto aggregate = llvm::dyn_cast<vondrel::AggregateOp>(user))
      return aggregate.getAxis() == 0;
    return llvm::isa<vondrel::GroupbyAggOp, vondrel::GroupbySelectAggOp>(user);
  };
  return AllResultsPostDominatedBy(filterOp, passThrough, sink, opCache, useCache);
}

// Gives a Mask, or NoFilter at the first condition that fails. The steps build on each other: the
// projections are searched for relative to the dominator, and closure is tested on those
// projections. canIgnoreIndex reads the entries of later operations, so those must have been
// analysed before this call.
RowFilter RowFilterParser::parse(mlir::Operation* filterOp, const RowFilterAnalysis& rowFilters,
                                 const MetadataAnalysis& metadata) {
  PUSHDOWN_LOG() << "RowFilterParser: " << OpText(filterOp) << "\n";
  auto source = llvm::dyn_cast<vondrel::FilterOp>(filterOp);
  if (!source) return RowFilter();
  mlir::Value table = source.getTable();
  mlir::Value mask = source.getMask();
  PUSHDOWN_LOG() << "RowFilterParser: try to find common dominator of table("
                 << vondrel::ToString(table) << ") and mask(" << vondrel::ToString(mask) << ")\n";
  auto dominator = findCommonDominator(table, mask);
  PUSHDOWN_LOG() << "RowFilterParser: common dominator of table and mask: "
                 << (dominator ? vondrel::ToString(*dominator) : std::string("not found")) << "\n";
  if (!dominator) {
    PUSHDOWN_LOG() << "RowFilterParser: failed. no common dominator\n";
    return RowFilter();
  }
  bool hasIsNull = false;
  auto projections = findProjections(mask, *dominator, hasIsNull);
  if (projections.empty()) {
    PUSHDOWN_LOG() << "RowFilterParser: failed. the mask does not start from projection\n";
    return RowFilter();
  }
  // If t[x] feeds both the mask and some other computation, filtering t first would take rows away
  // from that computation. One outside use is therefore enough to reject the mask.
  bool closed = true;
  for (mlir::Operation* projection : projections) {
    PUSHDOWN_LOG() << "RowFilterParser: isPostDominatedByFilterMask: " << OpText(projection)
                   << "\n";
    if (!isPostDominatedByFilterMask(projection, filterOp)) {
      closed = false;
      break;
    }
  }
  PUSHDOWN_LOG() << "RowFilterParser: isMaskClosed=" << (closed ? 1 : 0) << "\n";
  if (!closed) {
    PUSHDOWN_LOG() << "RowFilterParser: mask has the other user than the filter op.\n";
    return RowFilter();
  }
  PUSHDOWN_LOG() << "canIgnoreIndex" << " " << OpText(filterOp) << "\n";
  RowFilter filter;
  filter.kind = RowFilter::Mask;
  filter.projections = std::move(projections);
  filter.filterOp = filterOp;
  filter.maskHasIsNull = hasIsNull;
  filter.ignoreIndex = canIgnoreIndex(filterOp, rowFilters, metadata);
  return filter;
}

// ---- the analysis --------------------------------------------------------------

namespace {

using FilterMap = llvm::SmallDenseMap<unsigned, RowFilter, 2>;

// An explicit NoFilter entry marks an operand as analysed, unlike an operand for which find
// returns null.
FilterMap propagateNoFilter(mlir::Operation* op) {
  FilterMap map;
  for (mlir::OpOperand& operand : op->getOpOperands())
    if (isTable(operand.get())) map[operand.getOperandNumber()] = RowFilter();
  return map;
}

// The one filter that all users of the operation's table results agree on:
// a single filtered use, the other users being projections of its mask.
const RowFilter* collectRowFiltersOfResult(mlir::Operation* op,
                                           const RowFilterAnalysis& rowFilters) {
  // These pointers lead into the analysis and hold while nothing is added to it. Callers copy the
  // filter, and AnalyzeRowFilters stores new entries after propagateRowFilter has returned.
  llvm::SmallVector<const RowFilter*, 2> found;
  llvm::SmallVector<mlir::Operation*, 4> others;
  for (mlir::Value result : op->getResults()) {
    if (!isTable(result)) continue;
    for (mlir::OpOperand& use : result.getUses()) {
      const RowFilter* f = rowFilters.find(use.getOwner(), use.getOperandNumber());
      if (f && f->kind != RowFilter::NoFilter) {
        found.push_back(f);
      } else {
        others.push_back(use.getOwner());
      }
    }
  }
  if (found.empty()) {
    PUSHDOWN_LOG() << "collectRowFiltersOfResult" << " all users are noFilter\n";
    return nullptr;
  }
  // Two filtered uses may keep different rows, so neither filter can serve both. The filters are
  // not compared, so two equal ones are turned down as well.
  if (found.size() > 1) {
    PUSHDOWN_LOG() << "collectRowFiltersOfResult" << " failed: filter.size=" << found.size()
                   << "\n";
    return nullptr;
  }
  const RowFilter* filter = found.front();
  if (others.empty()) return filter;
  PUSHDOWN_LOG() << "collectRowFiltersOfResult" << " filter=" << filter->ToString(true) << "\n";
  bool allProjections = true;
  // Take t used by a filter on t[x] > 1 and by the projection t[x] itself: the projection is the
  // one other user and is accepted. A further user reading t[y] for its own purpose would miss the
  // removed rows, so the result is null.
  for (mlir::Operation* user : others) allProjections &= filter->isInProjections(user);
  PUSHDOWN_LOG() << "collectRowFiltersOfResult"
                 << " areAllUsesProjectionForMask=" << (allProjections ? 1 : 0) << "\n";
  return allProjections ? filter : nullptr;
}

// Moves the filter from the operation's result to its operand 0, which suits operations with a
// single table input whose rows come through unchanged apart from order.
FilterMap propagateRowFilterOnSISOPassThrough(mlir::Operation* op,
                                              const RowFilterAnalysis& rowFilters,
                                              bool ignoreIndexRequired,
                                              const MetadataAnalysis& metadata) {
  PUSHDOWN_LOG() << "propagateRowFilterOnSISOPassThrough" << " " << OpText(op) << "\n";
  FilterMap map = propagateNoFilter(op);
  const RowFilter* filter = collectRowFiltersOfResult(op, rowFilters);
  if (!filter) {
    PUSHDOWN_LOG() << "propagateRowFilterOnSISOPassThrough" << " fail: filters.size=" << 0 << "\n";
    return map;
  }
  // A renumbering sort labels four rows 0 to 3, and a filter after it that keeps the second and
  // fourth leaves 1 and 3; filtering first would leave 0 and 1. The move is allowed just when
  // nothing observes that difference.
  if (ignoreIndexRequired && !filter->ignoreIndex) {
    PUSHDOWN_LOG() << "propagateRowFilterOnSISOPassThrough" << " fail: ignoreIndex is required\n";
    return map;
  }
  // A projection of a table with a multi-level column axis may drop levels:
  // the names the mask reads need not exist above it.
  if (llvm::isa<vondrel::ProjectOp, vondrel::ProjectIntersectOp>(op)) {
    const auto* m = metadata.find(op, 0);
    if (m && *m && (*m)->IsMultiLevelColumnIndex()) {
      PUSHDOWN_LOG() << "propagateRowFilterOnSISOPassThrough"
                     << " fail: multi-level column index\n";
      return map;
    }
  }
  PUSHDOWN_LOG() << "propagateRowFilterOnSISOPassThrough"
                 << " success: filter=" << filter->ToString(true) << "\n";
  map[0] = *filter;
  return map;
}

// Joins this operation's own mask with the filter its users agree on. Own mask A and a user's
// conjunction of B and C give a flat conjunction of A, B and C. If A can't be parsed, the users'
// filter passes through alone.
FilterMap propagateRowFilterOnFilterOp(mlir::Operation* op, const RowFilterAnalysis& rowFilters,
                                       const MetadataAnalysis& metadata) {
  PUSHDOWN_LOG() << "propagateRowFilterOnFilterOp" << " " << OpText(op) << "\n";
  const RowFilter* result = collectRowFiltersOfResult(op, rowFilters);
  RowFilter filter = RowFilterParser::parse(op, rowFilters, metadata);
  PUSHDOWN_LOG() << "propagateRowFilterOnFilterOp" << " thisFilter=" << filter.ToString(true)
                 << " resultFilters.size=" << (result ? 1 : 0) << "\n";
  if (result) {
    if (filter.kind == RowFilter::NoFilter) {
      filter = *result;
    } else {
      std::vector<RowFilter> parts = filter.parts();
      // parts() returns copies, so moving from them leaves the user's stored filter intact.
      for (RowFilter& part : result->parts()) parts.push_back(std::move(part));
      filter = RowFilter::AndFilter(std::move(parts));
    }
  }
  FilterMap map = propagateNoFilter(op);
  map[0] = std::move(filter);
  return map;
}

// Whether every name matches a data column of the table (by leading levels).
bool includedIn(const std::vector<std::shared_ptr<vondrel::ColumnName>>& names,
                const vondrel::Metadata& metadata) {
  // An empty name list passes for both inputs alike, and divideRowFilters then turns the mask down
  // as ambiguous.
  for (const auto& name : names)
    if (vondrel::FindColumnIndicesByName(metadata.dataColumns, name, false).empty()) return false;
  return true;
}

// Whether every name reads in the join's result exactly the columns it reads
// in `side`: the other input has no column of the name (so the join adds no
// suffix to them) and no other column of the result has taken the name (a
// suffixed column of either input may).
bool readsOnly(const std::vector<std::shared_ptr<vondrel::ColumnName>>& names,
               const vondrel::Metadata& side, const vondrel::Metadata& other,
               const vondrel::Metadata& result) {
  for (const auto& name : names) {
    // Suppose left has v, right has v and v_x, and the join adds the suffixes _x and _y. The
    // result then holds v_x twice, while right holds it once; the counts 2 and 1 differ, so a mask
    // on v_x is not pushed to the right.
    size_t own = vondrel::FindColumnIndicesByName(side.dataColumns, name, false).size();
    if (own == 0 || !vondrel::FindColumnIndicesByName(other.dataColumns, name, false).empty() ||
        vondrel::FindColumnIndicesByName(result.dataColumns, name, false).size() != own)
      return false;
  }
  return true;
}

// Divides masks between the inputs of a join. A mask goes to the input that
// holds all its columns under the names the join's result gives them, and
// only where the join keeps every row of that input as it is: both inputs of
// an inner join, the preserved input of a left or right join. Pushed onto the
// side that a join fills with nulls, a mask would let through the rows it
// removes after the join.
std::optional<FilterMap> divideRowFilters(const std::vector<RowFilter>& filters,
                                          const vondrel::Metadata& left,
                                          const vondrel::Metadata& right,
                                          const vondrel::Metadata& result, llvm::StringRef how) {
  std::vector<RowFilter> toLeft, toRight;
  for (const RowFilter& filter : filters) {
    auto names = filter.getColumnNames();
    if (!names) {
      llvm::consumeError(names.takeError());
      PUSHDOWN_LOG() << "divideRowFilters" << " fail: to get column names\n";
      return std::nullopt;
    }
    bool inLeft = includedIn(*names, left);
    bool inRight = includedIn(*names, right);
    if (PUSHDOWN_LOG_ENABLED()) {
      auto leftPtr = std::make_shared<vondrel::Metadata>(left);
      auto rightPtr = std::make_shared<vondrel::Metadata>(right);
      PUSHDOWN_LOG() << "divideRowFilters" << " left=" << vondrel::ToStringColumnNames(leftPtr)
                     << "\n";
      PUSHDOWN_LOG() << "divideRowFilters" << " right=" << vondrel::ToStringColumnNames(rightPtr)
                     << "\n";
      PUSHDOWN_LOG() << "divideRowFilters" << " columns={" << vondrel::ToString(*names)
                     << "} inLeft=" << (inLeft ? 1 : 0) << " inRight=" << (inRight ? 1 : 0) << "\n";
    }
    // A name found in both inputs, such as a join key of the same name, fails the whole division,
    // including masks already assigned.
    if (inLeft && inRight) {
      PUSHDOWN_LOG() << "divideRowFilters"
                     << " fail: filter on the same name join key is not supported.\n";
      return std::nullopt;
    }
    // inRight speaks for the list as a whole: names {k, a} with left {k, a} and right {k, b} give
    // inLeft=1 and inRight=0 although k is in both. readsOnly tests the names one by one and turns
    // such a mask down.
    if (inLeft && !readsOnly(*names, left, right, result)) {
      PUSHDOWN_LOG() << "divideRowFilters"
                     << " not assigned: the join renames its columns: " << filter.ToString(true)
                     << "\n";
    } else if (inRight && !readsOnly(*names, right, left, result)) {
      PUSHDOWN_LOG() << "divideRowFilters"
                     << " not assigned: the join renames its columns: " << filter.ToString(true)
                     << "\n";
    } else if (inLeft && (how == "inner" || how == "left")) {
      PUSHDOWN_LOG() << "divideRowFilters" << " assign to left: " << filter.ToString(true) << "\n";
      toLeft.push_back(filter);
    } else if (inRight && (how == "inner" || how == "right")) {
      PUSHDOWN_LOG() << "divideRowFilters" << " assign to right: " << filter.ToString(true) << "\n";
      toRight.push_back(filter);
    }
  }
  // A mask that fits neither input is left out of the map without failing the rest. For an inner
  // join, A on the left, B on the right and C reading both sides give A and B. A join kind other
  // than inner, left or right assigns nothing and ends here.
  if (toLeft.empty() && toRight.empty()) {
    PUSHDOWN_LOG() << "divideRowFilters" << " fail: no filter assigned\n";
    return std::nullopt;
  }
  auto combine = [](std::vector<RowFilter> list) {
    if (list.empty()) return RowFilter();
    if (list.size() == 1) return std::move(list.front());
    return RowFilter::AndFilter(std::move(list));
  };
  FilterMap map;
  map[0] = combine(std::move(toLeft));
  map[1] = combine(std::move(toRight));
  return map;
}

FilterMap propagateRowFilterOnJoinOp(mlir::Operation* op, const RowFilterAnalysis& rowFilters,
                                     const MetadataAnalysis& metadata) {
  PUSHDOWN_LOG() << "propagateRowFilterOnJoinOp" << " " << OpText(op) << "\n";
  FilterMap none = propagateNoFilter(op);
  const RowFilter* filter = collectRowFiltersOfResult(op, rowFilters);
  if (!filter) {
    PUSHDOWN_LOG() << "propagateRowFilterOnJoinOp" << " fail: users have no filter\n";
    return none;
  }
  if (!filter->ignoreIndex) {
    PUSHDOWN_LOG() << "propagateRowFilterOnJoinOp"
                   << " fail: can not pushdown over join when filter.ignoreIndex=False "
                      "(restriction of current impl.)\n";
    return none;
  }
  const auto* left = metadata.find(op, 0);
  const auto* right = metadata.find(op, 1);
  if (!left || !*left || !right || !*right || op->getNumOperands() < 3) {
    PUSHDOWN_LOG() << "propagateRowFilterOnJoinOp" << " no column metadata\n";
    return none;
  }
  // The result's columns, as the join's users see them.
  const std::shared_ptr<vondrel::Metadata>* result = nullptr;
  // Metadata is stored by operand, so the result's columns are looked up at the join's users,
  // passing over uses that have none.
  for (mlir::OpOperand& use : op->getResult(0).getUses())
    if (!result || !*result) result = metadata.find(use.getOwner(), use.getOperandNumber());
  if (!result || !*result) {
    PUSHDOWN_LOG() << "propagateRowFilterOnJoinOp" << " no column metadata of the result\n";
    return none;
  }
  llvm::StringRef how = vondrel::GetStringValue(llvm::cast<vondrel::JoinOp>(op).getHow());
  auto success = [&](FilterMap& map) {
    PUSHDOWN_LOG() << "propagateRowFilterOnJoinOp" << " success: left=" << map[0].ToString(true)
                   << " right=" << map[1].ToString(true) << "\n";
    return map;
  };
  // The filter is tried as a unit first, so a conjunction that reads one input stays whole.
  // Otherwise its masks are divided one by one, which can send some to each side; a single mask
  // has nothing further to split.
  if (auto map = divideRowFilters({*filter}, **left, **right, **result, how)) return success(*map);
  if (filter->kind != RowFilter::And) {
    PUSHDOWN_LOG() << "propagateRowFilterOnJoinOp" << " fail: the filter is not AndFilter\n";
    return none;
  }
  if (auto map = divideRowFilters(filter->filters, **left, **right, **result, how))
    return success(*map);
  PUSHDOWN_LOG() << "propagateRowFilterOnJoinOp" << " fail: can not divided AndFilter\n";
  return none;
}

// Picks the rule by operation. One not listed here ends the climb: its operands get NoFilter,
// whatever its users want.
FilterMap propagateRowFilter(mlir::Operation* op, const RowFilterAnalysis& rowFilters,
                             const MetadataAnalysis& metadata) {
  if (llvm::isa<vondrel::FilterOp>(op))
    return propagateRowFilterOnFilterOp(op, rowFilters, metadata);
  if (llvm::isa<vondrel::CopyOp, vondrel::ProjectOp, vondrel::ProjectIntersectOp>(op))
    return propagateRowFilterOnSISOPassThrough(op, rowFilters, false, metadata);
  if (auto sort = llvm::dyn_cast<vondrel::SortValuesOp>(op)) {
    bool ignoreIndex = sort.getIgnoreIndex();
    PUSHDOWN_LOG() << "propagateRowFilter" << " sortValuesOp(ignoreIndex=" << (ignoreIndex ? 1 : 0)
                   << ")\n";
    return propagateRowFilterOnSISOPassThrough(op, rowFilters, ignoreIndex, metadata);
  }
  if (llvm::isa<vondrel::JoinOp>(op)) return propagateRowFilterOnJoinOp(op, rowFilters, metadata);
  return propagateNoFilter(op);
}

}  // namespace

// A null function or one without a body gives an empty analysis. Operations without table operands
// get no entry, nor do operations inside nested regions, so a lookup for them finds nothing.
RowFilterAnalysis AnalyzeRowFilters(mlir::func::FuncOp function, const MetadataAnalysis& metadata) {
  RowFilterAnalysis rowFilters;
  if (!function || function.getBody().empty()) return rowFilters;
  for (mlir::Operation& op : llvm::reverse(function.getBody().front())) {
    PUSHDOWN_LOG() << "propagateRowFilter" << " " << OpText(&op) << "\n";
    if (getNumTableOperands(&op) == 0) continue;
    FilterMap map = propagateRowFilter(&op, rowFilters, metadata);
    for (auto& [index, filter] : map) rowFilters.set(&op, index, std::move(filter));
  }
  return rowFilters;
}

}  // namespace pushdown
