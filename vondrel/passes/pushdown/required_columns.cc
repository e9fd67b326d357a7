#include "vondrel/passes/pushdown/required_columns.h"

#include <algorithm>
#include <string>
#include <vector>

#include <llvm/ADT/STLExtras.h>

#include "vondrel/dialect/vondrel_ops.h"
#include "vondrel/values/metadata.h"
#include "vondrel/passes/ir_helpers.h"
#include "vondrel/passes/pass_utils.h"
#include "vondrel/passes/print.h"

namespace pushdown {

using BPRC = BackwardPropagatedRequiredColumns;

void BackwardPropagatedRequiredColumns::combine(const BackwardPropagatedRequiredColumns& other) {
  switch (kind) {
    case Uninitialized:
      kind = other.kind;
      columns = other.columns;
      return;
    case All:
      return;
    case Subset:
      if (other.kind == All) {
        kind = All;
      } else if (other.kind == Subset) {
        columns.insert(other.columns.begin(), other.columns.end());
      }
      return;
  }
}

llvm::SmallVector<mlir::Value, 6> sortedColumnNames(const ColumnNameSet& columns) {
  llvm::SmallVector<mlir::Value, 6> out(columns.begin(), columns.end());
  auto key = [](mlir::Value v) -> std::pair<int, unsigned> {
    if (auto arg = llvm::dyn_cast<mlir::BlockArgument>(v)) return {0, arg.getArgNumber()};
    return {1, llvm::cast<mlir::OpResult>(v).getResultNumber()};
  };
  std::sort(out.begin(), out.end(), [&](mlir::Value a, mlir::Value b) {
    auto ka = key(a), kb = key(b);
    if (ka.first != kb.first) return ka.first < kb.first;
    mlir::Operation* oa = a.getDefiningOp();
    mlir::Operation* ob = b.getDefiningOp();
    if (oa && ob && oa != ob) {
      if (oa->getBlock() == ob->getBlock()) return oa->isBeforeInBlock(ob);
      return oa < ob;
    }
    return ka.second < kb.second;
  });
  return out;
}

BPRC reduceRequiredColumnsOfUsers(mlir::Value value, const RequiredColumnsAnalysis& required) {
  BPRC result;
  for (mlir::OpOperand& use : value.getUses()) {
    const BPRC* found = required.find(use.getOwner(), use.getOperandNumber());
    if (!found) return BPRC::all();
    result.combine(*found);
    if (result.isAll()) break;
  }
  return result;
}

std::optional<ColumnNameSet> getColumnNameSetFromValue(mlir::Value list) {
  mlir::Operation* op = list ? list.getDefiningOp() : nullptr;
  if (!llvm::isa_and_nonnull<vondrel::MakeTupleOfColumnNameOp>(op) &&
      !llvm::isa_and_nonnull<vondrel::MakeVectorOrScalarOfColumnNameFromScalarOp>(op) &&
      !llvm::isa_and_nonnull<vondrel::MakeVectorOrScalarOfColumnNameFromVectorOp>(op))
    return std::nullopt;
  ColumnNameSet set;
  for (mlir::Value operand : op->getOperands()) set.insert(operand);
  return set;
}

namespace {

// The members with their names, in program order; nothing when one of them
// names no column.
std::optional<std::vector<std::pair<mlir::Value, std::shared_ptr<vondrel::ColumnName>>>>
NamedMembers(const ColumnNameSet& columns) {
  std::vector<std::pair<mlir::Value, std::shared_ptr<vondrel::ColumnName>>> out;
  out.reserve(columns.size());
  for (mlir::Value member : sortedColumnNames(columns)) {
    auto name = MakeColumnNameFromValue(member);
    if (!name) {
      llvm::consumeError(name.takeError());
      PUSHDOWN_LOG() << "Failed to get column name from Value.\n";
      return std::nullopt;
    }
    out.emplace_back(member, std::move(*name));
  }
  return out;
}

}  // namespace

std::optional<ColumnNameSet> removeNonExistingColumnsFromColumnNameSet(
    const ColumnNameSet& columns, const std::shared_ptr<vondrel::Metadata>& metadata) {
  ColumnNameSet result;
  if (metadata->dataColumns.empty()) return result;
  auto members = NamedMembers(columns);
  if (!members) return std::nullopt;
  for (const auto& [member, name] : *members) {
    for (const auto& column : metadata->dataColumns) {
      if (column->name == name) {
        result.insert(member);
        break;
      }
    }
  }
  return result;
}

std::optional<llvm::SmallVector<mlir::Value, 6>> getUniqueRequiredDataColumns(
    const ColumnNameSet& columns, const std::shared_ptr<vondrel::Metadata>& metadata) {
  llvm::SmallVector<mlir::Value, 6> result;
  if (metadata->dataColumns.empty()) return result;
  auto members = NamedMembers(columns);
  if (!members) return std::nullopt;
  for (const auto& column : metadata->dataColumns) {
    // One entry per label: a projection by two spellings of one label would
    // select its columns twice.
    mlir::Value first;
    bool taken = false;
    for (const auto& [member, name] : *members) {
      if (!(column->name == name)) continue;
      if (llvm::is_contained(result, member)) taken = true;
      if (!first) first = member;
    }
    if (first && !taken) result.push_back(first);
  }
  return result;
}

llvm::raw_ostream& operator<<(llvm::raw_ostream& os, const BPRC& required) {
  switch (required.kind) {
    case BPRC::Uninitialized:
      return os << "uninitialized";
    case BPRC::All:
      return os << "*";
    case BPRC::Subset:
      break;
  }
  std::vector<std::string> texts;
  texts.reserve(required.columns.size());
  for (mlir::Value member : required.columns) texts.push_back(vondrel::ToStringColumnName(member));
  std::sort(texts.begin(), texts.end());
  os << "{";
  for (size_t i = 0; i < texts.size(); ++i) os << (i ? ", " : "") << texts[i];
  return os << "}";
}

namespace {

using RequirementMap = llvm::SmallDenseMap<unsigned, BPRC, 2>;

BPRC Users(mlir::Operation* op, const RequiredColumnsAnalysis& required) {
  if (op->getNumResults() == 0) return BPRC::all();
  return reduceRequiredColumnsOfUsers(op->getResult(0), required);
}

std::shared_ptr<vondrel::Metadata> Meta(const MetadataAnalysis& metadata, mlir::Operation* op,
                                        unsigned index) {
  const auto* found = metadata.find(op, index);
  return found ? *found : nullptr;
}

std::optional<ColumnNameSet> Names(mlir::Value list) { return getColumnNameSetFromValue(list); }

// `set` kept to the data columns of the table at operand `index` of `op`;
// All when the metadata is unknown or a name cannot be read.
BPRC Kept(const ColumnNameSet& set, const MetadataAnalysis& metadata, mlir::Operation* op,
          unsigned index) {
  auto m = Meta(metadata, op, index);
  if (!m) return BPRC::all();
  auto kept = removeNonExistingColumnsFromColumnNameSet(set, m);
  return kept ? BPRC::subset(std::move(*kept)) : BPRC::all();
}

// The requirement `r` on the table (operand 0) alone.
RequirementMap OnTable(BPRC r) {
  RequirementMap map;
  map[0] = std::move(r);
  return map;
}

RequirementMap propagateAllRequired(mlir::Operation* op) {
  RequirementMap map;
  for (mlir::OpOperand& operand : op->getOpOperands())
    if (isTable(operand.get())) map[operand.getOperandNumber()] = BPRC::all();
  return map;
}

RequirementMap propagateRequiredColumnOnPassThroughWithRequiredColumnOp(
    mlir::Operation* op, const ColumnNameSet& own, const RequiredColumnsAnalysis& required) {
  BPRC r = Users(op, required);
  if (r.isSubset()) r.columns.insert(own.begin(), own.end());
  RequirementMap map;
  for (mlir::OpOperand& operand : op->getOpOperands())
    if (isTable(operand.get())) map[operand.getOperandNumber()] = r;
  return map;
}

// A group-by with a selection reads its keys and the selected columns of
// its table (operand 0); all columns when either list is unknown (or null).
RequirementMap propagateRequiredColumnOnGroupbySelectOp(mlir::Operation* op, mlir::Value keyList,
                                                        mlir::Value selected) {
  auto keys = Names(keyList);
  auto selection = Names(selected);
  if (!keys || !selection) return propagateAllRequired(op);
  keys->insert(selection->begin(), selection->end());
  return OnTable(BPRC::subset(std::move(*keys)));
}

// With a selection the table's keys and selected columns are read (the
// other table whole); without one every column is.
RequirementMap propagateRequiredColumnOnGroupbyCorrwithOp(vondrel::GroupbyCorrwithOp op) {
  if (!op.getWithSelector()) return propagateAllRequired(op);
  RequirementMap map =
      propagateRequiredColumnOnGroupbySelectOp(op, op.getKeys(), op.getSelection());
  map[op.getOtherMutable().getOperandNumber()] = BPRC::all();
  return map;
}

RequirementMap propagateRequiredColumnOnGroupbyAggOp(vondrel::GroupbyAggOp op,
                                                     const RequiredColumnsAnalysis& required) {
  auto keys = Names(op.getKeys());
  auto targets = Names(op.getColumns());
  if (!keys || !targets) return propagateAllRequired(op);
  RequirementMap map;
  if (!targets->empty()) {
    keys->insert(targets->begin(), targets->end());
    map[0] = BPRC::subset(std::move(*keys));
    return map;
  }
  auto funcs = MakeTupleOfVectorOrScalarOfStr(op.getFuncs());
  if (!funcs) {
    llvm::consumeError(funcs.takeError());
    return propagateAllRequired(op);
  }
  if (funcs->empty() || !funcs->front().isScalar || funcs->front().values.size() != 1)
    return propagateAllRequired(op);
  if (funcs->front().values.front() == "size") {
    map[0] = BPRC::subset(std::move(*keys));
    return map;
  }
  BPRC r = Users(op, required);
  if (!r.isSubset()) return propagateAllRequired(op);
  keys->insert(r.columns.begin(), r.columns.end());
  map[0] = BPRC::subset(std::move(*keys));
  return map;
}

// Whether the inputs of `join` share a data-column name that the join does
// not merge into one key column (its `on` names): the result names such
// columns with suffixes, and which of them get one depends on what each
// input keeps, other readers of an input included. ("e_y" of one input
// and the other's "e" suffixed are two columns of one name; narrowing one
// input to fewer shared names unsuffixes the other's.) Unknown `on` names
// count as shared.
bool SharesUnmergedName(vondrel::JoinOp join, const vondrel::Metadata& left,
                        const vondrel::Metadata& right) {
  std::vector<std::shared_ptr<vondrel::ColumnName>> merged;
  auto on = Names(join.getOn());
  if (!on) return true;
  for (mlir::Value member : *on) {
    auto name = MakeColumnNameFromValue(member);
    if (!name) {
      llvm::consumeError(name.takeError());
      return true;
    }
    merged.push_back(*name);
  }
  for (const auto& column : left.dataColumns) {
    if (vondrel::FindColumnIndicesByName(right.dataColumns, column->name, true).empty()) continue;
    if (vondrel::FindColumnIndicesByName(merged, column->name, true).empty()) return true;
  }
  return false;
}

RequirementMap propagateRequiredColumnOnJoinOp(vondrel::JoinOp op,
                                               const RequiredColumnsAnalysis& required,
                                               const MetadataAnalysis& metadata) {
  BPRC r = Users(op, required);
  if (!r.isSubset()) return propagateAllRequired(op);
  auto left = Meta(metadata, op, 0);
  auto right = Meta(metadata, op, 1);
  if (!left || !right || SharesUnmergedName(op, *left, *right)) return propagateAllRequired(op);
  ColumnNameSet onLeft, onRight;
  bool unmatched = false;
  for (mlir::Value member : sortedColumnNames(r.columns)) {
    auto name = MakeColumnNameFromValue(member);
    if (!name) {
      llvm::consumeError(name.takeError());
      PUSHDOWN_LOG() << "Failed to get column name from Value.\n";
      return propagateAllRequired(op);
    }
    bool inLeft = !vondrel::FindColumnIndicesByName(left->dataColumns, *name, true).empty();
    bool inRight = !vondrel::FindColumnIndicesByName(right->dataColumns, *name, true).empty();
    if (inLeft) onLeft.insert(member);
    if (inRight) onRight.insert(member);
    unmatched |= !inLeft && !inRight;
  }
  if (unmatched) return propagateAllRequired(op);
  auto on = Names(op.getOn()), leftOn = Names(op.getLeftOn()), rightOn = Names(op.getRightOn());
  if (!on || !leftOn || !rightOn) return propagateAllRequired(op);
  onLeft.insert(on->begin(), on->end());
  onLeft.insert(leftOn->begin(), leftOn->end());
  onRight.insert(on->begin(), on->end());
  onRight.insert(rightOn->begin(), rightOn->end());
  RequirementMap map;
  map[0] = Kept(onLeft, metadata, op, 0);
  map[1] = Kept(onRight, metadata, op, 1);
  return map;
}

// A tuple of tables read by a single concat: each table keeps what the
// concat's users need of it.
RequirementMap TupleIntoConcat(mlir::Operation* op, const RequiredColumnsAnalysis& required,
                               const MetadataAnalysis& metadata) {
  mlir::Value tuple = op->getResult(0);
  if (!tuple.hasOneUse()) return propagateAllRequired(op);
  mlir::Operation* concat = tuple.getUses().begin()->getOwner();
  if (!llvm::isa_and_nonnull<vondrel::ConcatOp>(concat)) return propagateAllRequired(op);
  BPRC r = Users(concat, required);
  if (!r.isSubset()) return propagateAllRequired(op);
  RequirementMap map;
  for (mlir::OpOperand& operand : op->getOpOperands()) {
    if (!isTable(operand.get())) continue;
    const unsigned n = operand.getOperandNumber();
    BPRC kept = Kept(r.columns, metadata, op, n);
    // A table that would keep none of its columns keeps them all: without a
    // column and a row it would fall out of the concat, whose index names
    // and types it takes part in.
    if (kept.isSubset() && kept.columns.empty()) {
      auto m = Meta(metadata, op, n);
      if (!m || !m->dataColumns.empty()) kept = BPRC::all();
    }
    map[n] = std::move(kept);
  }
  return map;
}

// What the users need of the renamed table, in the names of the input: a
// new name stands for every old name renamed to it (names compared by their
// spelling); each needed name is kept as well, for a column of that name
// that the rename leaves alone.
RequirementMap Rename(vondrel::RenameSpecifiedOp op, const RequiredColumnsAnalysis& required,
                      vondrel::KeyIdentity& ids) {
  RequirementMap map;
  BPRC r = Users(op, required);
  auto from = op.getFromNames().getDefiningOp<vondrel::MakeTupleOfColumnNameOp>();
  auto to = op.getToNames().getDefiningOp<vondrel::MakeTupleOfColumnNameOp>();
  if (!r.isSubset() || !from || !to || from.getNames().size() != to.getNames().size()) {
    map[0] = BPRC::all();
    return map;
  }
  ColumnNameSet renamed;
  for (mlir::Value member : r.columns) {
    renamed.insert(member);
    for (auto [oldName, newName] : llvm::zip_equal(from.getNames(), to.getNames()))
      if (ids.same(member, newName)) renamed.insert(oldName);
  }
  map[0] = BPRC::subset(std::move(renamed));
  return map;
}

// Each table operand's requirement by the operation's backward column-flow
// rule. A rule written for one operation class needs every column on
// another.
RequirementMap Propagate(mlir::Operation* op, const RequiredColumnsAnalysis& required,
                         const MetadataAnalysis& metadata, vondrel::KeyIdentity& ids) {
  using vondrel::RequiredColumns;
  switch (vondrel::RequiredColumnsRuleOf(op)) {
    case RequiredColumns::kPassThrough:
      return propagateRequiredColumnOnPassThroughWithRequiredColumnOp(op, {}, required);
    case RequiredColumns::kRowSelection: {
      if (op->getNumOperands() < 2) break;
      RequirementMap map = propagateAllRequired(op);
      map[0] = Users(op, required);
      return map;
    }
    case RequiredColumns::kSort:
      if (auto sort = llvm::dyn_cast<vondrel::SortValuesOp>(op)) {
        auto keys = Names(sort.getKeys());
        if (!keys) break;
        return propagateRequiredColumnOnPassThroughWithRequiredColumnOp(op, *keys, required);
      }
      break;
    case RequiredColumns::kDropDuplicates:
      if (auto drop = llvm::dyn_cast<vondrel::DropDuplicatesOp>(op)) {
        // The rows kept depend on the subset's columns, on all columns when
        // the subset is empty.
        auto subset = Names(drop.getColumns());
        if (!subset || subset->empty()) break;
        return propagateRequiredColumnOnPassThroughWithRequiredColumnOp(op, *subset, required);
      }
      break;
    case RequiredColumns::kProject:
      if (auto project = llvm::dyn_cast<vondrel::ProjectOp>(op)) {
        auto names = Names(project.getColumns());
        if (!names) break;
        RequirementMap map;
        for (mlir::OpOperand& operand : op->getOpOperands())
          if (isTable(operand.get())) map[operand.getOperandNumber()] = BPRC::subset(*names);
        return map;
      }
      break;
    case RequiredColumns::kProjectIntersect:
      if (auto project = llvm::dyn_cast<vondrel::ProjectIntersectOp>(op)) {
        auto names = Names(project.getColumns());
        if (!names) break;
        RequirementMap map;
        map[0] = Kept(*names, metadata, op, 0);
        return map;
      }
      break;
    case RequiredColumns::kRename:
      if (auto rename = llvm::dyn_cast<vondrel::RenameSpecifiedOp>(op))
        return Rename(rename, required, ids);
      break;
    case RequiredColumns::kJoin:
      if (auto join = llvm::dyn_cast<vondrel::JoinOp>(op))
        return propagateRequiredColumnOnJoinOp(join, required, metadata);
      break;
    case RequiredColumns::kTupleIntoConcat:
      if (op->getNumResults() == 0) break;
      return TupleIntoConcat(op, required, metadata);
    case RequiredColumns::kGroupbyAgg:
      if (auto groupby = llvm::dyn_cast<vondrel::GroupbyAggOp>(op))
        return propagateRequiredColumnOnGroupbyAggOp(groupby, required);
      break;
    case RequiredColumns::kGroupbySelect: {
      auto [keys, selection] = llvm::cast<vondrel::ColumnFlowOpInterface>(op).getKeysAndSelection();
      return propagateRequiredColumnOnGroupbySelectOp(op, keys, selection);
    }
    case RequiredColumns::kGroupbyCorrwith:
      if (auto corrwith = llvm::dyn_cast<vondrel::GroupbyCorrwithOp>(op))
        return propagateRequiredColumnOnGroupbyCorrwithOp(corrwith);
      break;
    case RequiredColumns::kAll:
      break;
  }
  return propagateAllRequired(op);
}

}  // namespace

RequiredColumnsAnalysis AnalyzeRequiredColumns(mlir::func::FuncOp function,
                                               const MetadataAnalysis& metadata) {
  RequiredColumnsAnalysis required;
  if (!function || function.getBody().empty()) return required;
  vondrel::KeyIdentity ids;
  for (mlir::Operation& op : llvm::reverse(function.getBody().front())) {
    if (getNumTableOperands(&op) == 0) continue;
    RequirementMap map = Propagate(&op, required, metadata, ids);
    for (auto& [index, requirement] : map) required.set(&op, index, std::move(requirement));
  }
  return required;
}

}  // namespace pushdown
