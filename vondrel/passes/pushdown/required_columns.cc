#include "vondrel/passes/pushdown/required_columns.h"

#include <algorithm>
#include <string>
#include <vector>

#include <llvm/ADT/TypeSwitch.h>

#include "vondrel/dialect/vondrel_ops.h"
#include "vondrel/lib/metadata/metadata.h"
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

std::optional<ColumnNameSet> Names(mlir::Operation* op, unsigned index) {
  if (op->getNumOperands() <= index) return std::nullopt;
  return getColumnNameSetFromValue(op->getOperand(index));
}

// `set` kept to the data columns of the table at operand `index` of `op`;
// All when the metadata is unknown or a name cannot be read.
BPRC Kept(const ColumnNameSet& set, const MetadataAnalysis& metadata, mlir::Operation* op,
          unsigned index) {
  auto m = Meta(metadata, op, index);
  if (!m) return BPRC::all();
  auto kept = removeNonExistingColumnsFromColumnNameSet(set, m);
  return kept ? BPRC::subset(std::move(*kept)) : BPRC::all();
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

RequirementMap propagateRequiredColumnOnGroupbySelectOp(mlir::Operation* op, int selected) {
  auto keys = Names(op, 1);
  auto selection = Names(op, selected);
  if (!keys || !selection) return propagateAllRequired(op);
  keys->insert(selection->begin(), selection->end());
  RequirementMap map;
  map[0] = BPRC::subset(std::move(*keys));
  return map;
}

RequirementMap propagateRequiredColumnOnGroupbyAggOp(mlir::Operation* op,
                                                     const RequiredColumnsAnalysis& required) {
  auto keys = Names(op, 1);
  auto targets = Names(op, 3);
  if (!keys || !targets) return propagateAllRequired(op);
  RequirementMap map;
  if (!targets->empty()) {
    keys->insert(targets->begin(), targets->end());
    map[0] = BPRC::subset(std::move(*keys));
    return map;
  }
  auto funcs = MakeTupleOfVectorOrScalarOfStr(op->getOperand(2));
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
bool SharesUnmergedName(mlir::Operation* join, const vondrel::Metadata& left,
                        const vondrel::Metadata& right) {
  std::vector<std::shared_ptr<vondrel::ColumnName>> merged;
  auto on = Names(join, 3);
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

RequirementMap propagateRequiredColumnOnJoinOp(mlir::Operation* op,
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
  auto on = Names(op, 3), leftOn = Names(op, 4), rightOn = Names(op, 5);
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
  for (mlir::OpOperand& operand : op->getOpOperands())
    if (isTable(operand.get()))
      map[operand.getOperandNumber()] = Kept(r.columns, metadata, op, operand.getOperandNumber());
  return map;
}

// What the users need of the renamed table, in the names of the input: a
// new name stands for every old name renamed to it (names compared by their
// spelling); each needed name is kept as well, for a column of that name
// that the rename leaves alone.
RequirementMap Rename(mlir::Operation* op, const RequiredColumnsAnalysis& required,
                      vondrel::KeyIdentity& ids) {
  RequirementMap map;
  BPRC r = Users(op, required);
  mlir::Operation* from = op->getNumOperands() > 2 ? op->getOperand(1).getDefiningOp() : nullptr;
  mlir::Operation* to = op->getNumOperands() > 2 ? op->getOperand(2).getDefiningOp() : nullptr;
  if (!r.isSubset() || !llvm::isa_and_nonnull<vondrel::MakeTupleOfColumnNameOp>(from) ||
      !llvm::isa_and_nonnull<vondrel::MakeTupleOfColumnNameOp>(to) ||
      from->getNumOperands() != to->getNumOperands()) {
    map[0] = BPRC::all();
    return map;
  }
  ColumnNameSet renamed;
  for (mlir::Value member : r.columns) {
    renamed.insert(member);
    for (unsigned k = 0; k < to->getNumOperands(); ++k)
      if (ids.same(member, to->getOperand(k))) renamed.insert(from->getOperand(k));
  }
  map[0] = BPRC::subset(std::move(renamed));
  return map;
}

enum class Rule {
  kAll,
  kJoin,
  kTupleIntoConcat,
  kGroupbySelectAgg,
  kGroupbySelectTransform,
  kGroupbySelectRank,
  kGroupbyCorrwith,
  kProject,
  kProjectIntersect,
  kRowSelection,
  kGroupbyAgg,
  kPassThrough,
  kDropDuplicates,
  kRename,
  kWhere,
  kSort,
};

Rule RuleOf(mlir::Operation* op) {
  if (op->hasTrait<vondrel::OpTrait::ColumnWise>()) return Rule::kPassThrough;
  return llvm::TypeSwitch<mlir::Operation*, Rule>(op)
      .Case<vondrel::JoinOp>([](auto) { return Rule::kJoin; })
      .Case<vondrel::MakeTupleOfTableOp>([](auto) { return Rule::kTupleIntoConcat; })
      .Case<vondrel::GroupbySelectAggOp>([](auto) { return Rule::kGroupbySelectAgg; })
      .Case<vondrel::GroupbySelectTransformOp>([](auto) { return Rule::kGroupbySelectTransform; })
      .Case<vondrel::GroupbySelectRankOp>([](auto) { return Rule::kGroupbySelectRank; })
      .Case<vondrel::GroupbyCorrwithOp>([](auto) { return Rule::kGroupbyCorrwith; })
      .Case<vondrel::ProjectOp>([](auto) { return Rule::kProject; })
      .Case<vondrel::ProjectIntersectOp>([](auto) { return Rule::kProjectIntersect; })
      .Case<vondrel::FilterOp, vondrel::TakeRowsOp>([](auto) { return Rule::kRowSelection; })
      .Case<vondrel::GroupbyAggOp>([](auto) { return Rule::kGroupbyAgg; })
      .Case<vondrel::DropDuplicatesOp>([](auto) { return Rule::kDropDuplicates; })
      .Case<vondrel::RenameSpecifiedOp>([](auto) { return Rule::kRename; })
      .Case<vondrel::WhereScalarOp>([](auto) { return Rule::kWhere; })
      .Case<vondrel::SortValuesOp>([](auto) { return Rule::kSort; })
      .Default([](mlir::Operation*) { return Rule::kAll; });
}

RequirementMap Propagate(mlir::Operation* op, const RequiredColumnsAnalysis& required,
                         const MetadataAnalysis& metadata, vondrel::KeyIdentity& ids) {
  // The rules below read the operands their operations define; an
  // operation that lacks them (it would not verify) needs all columns.
  auto needs = [op](unsigned operands) { return op->getNumOperands() >= operands; };
  switch (RuleOf(op)) {
    case Rule::kJoin:
      if (!needs(6)) break;
      return propagateRequiredColumnOnJoinOp(op, required, metadata);
    case Rule::kTupleIntoConcat:
      if (op->getNumResults() == 0) break;
      return TupleIntoConcat(op, required, metadata);
    case Rule::kGroupbySelectAgg:
    case Rule::kGroupbySelectTransform:
      if (!needs(6)) break;
      return propagateRequiredColumnOnGroupbySelectOp(op, 5);
    case Rule::kGroupbySelectRank:
      if (!needs(3)) break;
      return propagateRequiredColumnOnGroupbySelectOp(op, 2);
    case Rule::kGroupbyCorrwith: {
      // With a selection the table's keys and selected columns are read
      // (the other table whole); without one every column is.
      auto selector = op->getAttrOfType<mlir::IntegerAttr>("with_selector");
      if (!needs(4) || !selector || selector.getValue().isZero()) break;
      RequirementMap map = propagateRequiredColumnOnGroupbySelectOp(op, 2);
      map[3] = BPRC::all();
      return map;
    }
    case Rule::kProject: {
      auto names = Names(op, 1);
      if (!names) break;
      RequirementMap map;
      for (mlir::OpOperand& operand : op->getOpOperands())
        if (isTable(operand.get())) map[operand.getOperandNumber()] = BPRC::subset(*names);
      return map;
    }
    case Rule::kProjectIntersect: {
      auto names = Names(op, 1);
      if (!names) break;
      RequirementMap map;
      map[0] = Kept(*names, metadata, op, 0);
      return map;
    }
    case Rule::kRowSelection: {
      if (!needs(2)) break;
      RequirementMap map = propagateAllRequired(op);
      map[0] = Users(op, required);
      return map;
    }
    case Rule::kGroupbyAgg:
      if (!needs(5)) break;
      return propagateRequiredColumnOnGroupbyAggOp(op, required);
    case Rule::kPassThrough:
      return propagateRequiredColumnOnPassThroughWithRequiredColumnOp(op, {}, required);
    case Rule::kDropDuplicates: {
      // The rows kept depend on the subset's columns, on all columns when
      // the subset is empty.
      auto subset = Names(op, 1);
      if (!subset || subset->empty()) break;
      return propagateRequiredColumnOnPassThroughWithRequiredColumnOp(op, *subset, required);
    }
    case Rule::kRename:
      return Rename(op, required, ids);
    case Rule::kWhere: {
      if (!needs(2)) break;
      RequirementMap map = propagateAllRequired(op);
      map[0] = Users(op, required);
      return map;
    }
    case Rule::kSort: {
      auto keys = Names(op, 1);
      if (!keys) break;
      return propagateRequiredColumnOnPassThroughWithRequiredColumnOp(op, *keys, required);
    }
    case Rule::kAll:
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
