#include "vondrel/passes/pass_utils.h"

#include <algorithm>
#include <cmath>

#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/ADT/SmallString.h>
#include <llvm/ADT/TypeSwitch.h>
#include <llvm/Support/Format.h>
#include <llvm/Support/raw_ostream.h>
#include <mlir/IR/BuiltinAttributes.h>
#include <mlir/IR/BuiltinTypes.h>
#include <mlir/Interfaces/SideEffectInterfaces.h>

#include "tfrt/compiler/tfrt_dialect.h"
#include "runtime/vond_dialect.h"
#include "vondrel/dialect/vondrel_ops.h"
#include "vondrel/passes/ir_helpers.h"

namespace vondrel {

namespace {

constexpr int kMaxDepth = 32;

std::string Identity(mlir::Value value) {
  std::string text;
  llvm::raw_string_ostream os(text);
  os << "#" << value.getAsOpaquePointer();
  return text;
}

std::string IntegerSignature(mlir::IntegerAttr attr) {
  const llvm::APInt& v = attr.getValue();
  if (v.getBitWidth() == 1) return std::string("b") + (v.isZero() ? "0" : "1");
  llvm::SmallString<24> digits;
  v.toString(digits, 10, /*Signed=*/!attr.getType().isUnsignedInteger());
  return "n" + std::string(digits);
}

std::string FloatSignature(double v) {
  // A whole float is the integer label of the same value.
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9.0e18) {
    return "n" + std::to_string(static_cast<long long>(v));
  }
  std::string text;
  llvm::raw_string_ostream os(text);
  os << "f";
  os << llvm::format("%.17g", v);
  return text;
}

}  // namespace

unsigned KeyIdentity::id(mlir::Value key) {
  auto it = ids_.find(key);
  if (it != ids_.end()) return it->second;
  auto [slot, inserted] = bySignature_.try_emplace(signature(key, 0), next_);
  if (inserted) ++next_;
  ids_[key] = slot->second;
  return slot->second;
}

std::string KeyIdentity::signature(mlir::Value value, int depth) {
  mlir::Operation* op = value.getDefiningOp();
  if (!op || depth > kMaxDepth) return Identity(value);
  auto operandSig = [&](unsigned i) {
    return i < op->getNumOperands() ? signature(op->getOperand(i), depth + 1) : Identity(value);
  };
  auto joined = [&] {
    std::string text;
    for (mlir::Value operand : op->getOperands()) {
      if (!text.empty()) text += ",";
      text += signature(operand, depth + 1);
    }
    return text;
  };
  return llvm::TypeSwitch<mlir::Operation*, std::string>(op)
      .Case([&](vond::GetStringOp) {
        auto text = TryGetStringValue(value);
        if (!text) return Identity(value);
        return "s" + std::to_string(text->size()) + ":" + text->str();
      })
      .Case<vond::ConstantF32Op, vond::ConstantF64Op, vond::ConstantI1Op, vond::ConstantI32Op,
            vond::ConstantI64Op, vond::ConstantUI32Op, vond::ConstantUI64Op>([&](mlir::Operation*) {
        mlir::Attribute attr = op->getAttr("value");
        if (auto i = llvm::dyn_cast_or_null<mlir::IntegerAttr>(attr)) return IntegerSignature(i);
        if (auto f = llvm::dyn_cast_or_null<mlir::FloatAttr>(attr))
          return FloatSignature(f.getValueAsDouble());
        return Identity(value);
      })
      .Case<MakeScalarStrOp, MakeScalarI1Op, MakeScalarI32Op, MakeScalarIntOp, MakeScalarUI64Op,
            MakeScalarF32Op, MakeScalarF64Op, MakeColumnNameElementFromScalarOp>(
          [&](mlir::Operation*) { return operandSig(0); })
      .Case([&](MakeScalarBinaryOp) { return "y" + operandSig(0); })
      .Case([&](MakeScalarTimestampNsOp) { return "t" + operandSig(0); })
      .Case([&](MakeScalarDurationNsOp) { return "d" + operandSig(0); })
      .Case([&](MakeScalarTime64UsOp) { return "u" + operandSig(0); })
      .Case<MakeInvalidScalarNullOp, MakeInvalidScalarF32Op, MakeInvalidScalarF64Op,
            MakeInvalidScalarTimestampNsOp, MakeInvalidScalarDurationNsOp>(
          [&](mlir::Operation*) { return std::string("null"); })
      .Case([&](MakeColumnNameElementFromVectorOp) { return "[" + joined() + "]"; })
      .Case([&](MakeColumnNameFromScalarOp) { return "1(" + operandSig(0) + ")"; })
      .Case([&](MakeColumnNameFromVectorOp) { return "m(" + joined() + ")"; })
      .Default([&](mlir::Operation*) { return Identity(value); });
}

namespace {

// The element of a one-level name built from one scalar; null otherwise.
MakeColumnNameElementFromScalarOp SingleLevelElement(mlir::Value key) {
  auto name = key ? key.getDefiningOp<MakeColumnNameFromScalarOp>() : nullptr;
  if (!name) return nullptr;
  return name.getElement().getDefiningOp<MakeColumnNameElementFromScalarOp>();
}

}  // namespace

bool KeyIdentity::isSingleLevel(mlir::Value key) { return bool(SingleLevelElement(key)); }

std::optional<llvm::StringRef> KeyIdentity::singleString(mlir::Value key) {
  MakeColumnNameElementFromScalarOp element = SingleLevelElement(key);
  if (!element) return std::nullopt;
  auto scalar = element.getValue().getDefiningOp<MakeScalarStrOp>();
  if (!scalar) return std::nullopt;
  mlir::Value leaf = scalar.getValue();
  if (!llvm::isa_and_nonnull<vond::GetStringOp>(leaf.getDefiningOp())) return std::nullopt;
  return TryGetStringValue(leaf);
}

KeyList UniqueKeys(KeyIdentity& ids, llvm::ArrayRef<mlir::Value> keys) {
  KeyList out;
  for (mlir::Value key : keys)
    if (!Contains(ids, out, key)) out.push_back(key);
  std::stable_sort(out.begin(), out.end(), CompValFunctor{&ids});
  return out;
}

bool KeysInclude(KeyIdentity& ids, llvm::ArrayRef<mlir::Value> a, llvm::ArrayRef<mlir::Value> b,
                 KeyList* diff) {
  KeyList missing;
  for (mlir::Value key : b)
    if (!Contains(ids, a, key) && !Contains(ids, missing, key)) missing.push_back(key);
  if (missing.empty()) return true;
  std::stable_sort(missing.begin(), missing.end(), CompValFunctor{&ids});
  if (diff) *diff = std::move(missing);
  return false;
}

bool InsertDiff(KeyIdentity& ids, KeyList& a, llvm::ArrayRef<mlir::Value> b) {
  KeyList diff;
  if (KeysInclude(ids, a, b, &diff)) return true;
  a.append(diff.begin(), diff.end());
  return false;
}

bool Contains(KeyIdentity& ids, llvm::ArrayRef<mlir::Value> keys, mlir::Value key) {
  return llvm::any_of(keys, [&](mlir::Value k) { return ids.same(k, key); });
}

bool KeysIntersect(KeyIdentity& ids, llvm::ArrayRef<mlir::Value> a, llvm::ArrayRef<mlir::Value> b) {
  return llvm::any_of(b, [&](mlir::Value k) { return Contains(ids, a, k); });
}

bool HasDuplicates(KeyIdentity& ids, llvm::ArrayRef<mlir::Value> keys) {
  return UniqueKeys(ids, keys).size() != keys.size();
}

namespace {

// The levels of a name: its elements, or nothing when it is not built by
// the column-name constructors.
llvm::SmallVector<mlir::Value, 4> NameLevels(mlir::Value key, bool* multi) {
  llvm::SmallVector<mlir::Value, 4> levels;
  mlir::Operation* op = key ? key.getDefiningOp() : nullptr;
  *multi = llvm::isa_and_nonnull<MakeColumnNameFromVectorOp>(op);
  if (*multi || llvm::isa_and_nonnull<MakeColumnNameFromScalarOp>(op))
    levels.append(op->getOperands().begin(), op->getOperands().end());
  return levels;
}

}  // namespace

bool HasOverlappingNames(KeyIdentity& ids, llvm::ArrayRef<mlir::Value> keys) {
  for (size_t i = 0; i < keys.size(); ++i) {
    for (size_t j = i + 1; j < keys.size(); ++j) {
      if (ids.same(keys[i], keys[j])) continue;
      bool mi, mj;
      auto li = NameLevels(keys[i], &mi), lj = NameLevels(keys[j], &mj);
      // Names not built from constants: no telling, assume the worst.
      if (li.empty() || lj.empty()) return true;
      if (!ids.same(li[0], lj[0])) continue;
      if (!mi || !mj) return true;  // a name selects every column under it
      size_t n = std::min(li.size(), lj.size());
      bool prefix = true;
      for (size_t k = 0; k < n && prefix; ++k) prefix = ids.same(li[k], lj[k]);
      if (prefix) return true;
    }
  }
  return false;
}

bool IsKnownColumnList(mlir::Value value) {
  mlir::Operation* op = value ? value.getDefiningOp() : nullptr;
  return llvm::isa_and_nonnull<MakeTupleOfColumnNameOp, MakeVectorOrScalarOfColumnNameFromScalarOp,
                               MakeVectorOrScalarOfColumnNameFromVectorOp>(op);
}

KeyList GetColumnNames(mlir::Value value) {
  KeyList keys;
  if (!IsKnownColumnList(value)) return keys;
  for (mlir::Value operand : value.getDefiningOp()->getOperands()) keys.push_back(operand);
  return keys;
}

// ---- known column names ----------------------------------------------------

namespace {

bool AllSingleLevel(const KeyList& keys) {
  return llvm::all_of(keys, [](mlir::Value k) { return KeyIdentity::isSingleLevel(k); });
}

// One function name per entry of a funcs operand: flat output names.
bool SingleFunctions(mlir::Value funcs) {
  mlir::Operation* tuple = funcs.getDefiningOp();
  if (!llvm::isa_and_nonnull<MakeTupleOfVectorOrScalarOfStrOp>(tuple)) return false;
  return llvm::all_of(tuple->getOperands(), [](mlir::Value entry) {
    return llvm::isa_and_nonnull<MakeVectorOrScalarOfStrFromScalarOp>(entry.getDefiningOp());
  });
}

std::optional<KeyList> KnownLabels(KeyIdentity& ids, mlir::Value table, int depth) {
  mlir::Operation* op = table ? table.getDefiningOp() : nullptr;
  if (!op || depth > 16 || table != op->getResult(0)) return std::nullopt;
  auto known = [](KeyList keys) -> std::optional<KeyList> {
    if (!AllSingleLevel(keys)) return std::nullopt;
    return keys;
  };
  if (auto project = llvm::dyn_cast<ProjectOp>(op)) {
    if (!project.getColumns().getDefiningOp<MakeVectorOrScalarOfColumnNameFromVectorOp>())
      return std::nullopt;
    return known(GetColumnNames(project.getColumns()));
  }
  if (auto copy = llvm::dyn_cast<CopyOp>(op)) return KnownLabels(ids, copy.getTable(), depth + 1);
  if (auto rename = llvm::dyn_cast<RenameOp>(op)) {
    if (!IsKnownColumnList(rename.getNames())) return std::nullopt;
    return known(GetColumnNames(rename.getNames()));
  }
  if (auto rename = llvm::dyn_cast<RenameSpecifiedOp>(op)) {
    auto labels = KnownLabels(ids, rename.getTable(), depth + 1);
    KeyList from = GetColumnNames(rename.getFromNames());
    KeyList to = GetColumnNames(rename.getToNames());
    if (!labels || from.size() != to.size() || !AllSingleLevel(from) || !AllSingleLevel(to) ||
        HasDuplicates(ids, from))
      return std::nullopt;
    for (mlir::Value& label : *labels)
      for (size_t i = 0; i < from.size(); ++i)
        if (ids.same(label, from[i])) {
          label = to[i];
          break;
        }
    return labels;
  }
  if (auto groupby = llvm::dyn_cast<GroupbySelectAggOp>(op)) {
    if (!SingleFunctions(groupby.getFuncs()) || !GetColumnNames(groupby.getColumns()).empty() ||
        !GetColumnNames(groupby.getRelabels()).empty() ||
        !IsKnownColumnList(groupby.getSelection()))
      return std::nullopt;
    KeyList keys = GetColumnNames(groupby.getSelection());
    if (!groupby.getAsIndex()) InsertDiff(ids, keys, GetColumnNames(groupby.getKeys()));
    if (keys.empty()) return std::nullopt;
    return known(keys);
  }
  if (auto groupby = llvm::dyn_cast<GroupbyAggOp>(op)) {
    KeyList columns = GetColumnNames(groupby.getColumns());
    KeyList relabels = GetColumnNames(groupby.getRelabels());
    if (columns.empty() || (!relabels.empty() && relabels.size() != columns.size()) ||
        (relabels.empty() && !SingleFunctions(groupby.getFuncs())))
      return std::nullopt;
    KeyList keys = relabels.empty() ? columns : relabels;
    if (!groupby.getAsIndex()) InsertDiff(ids, keys, GetColumnNames(groupby.getKeys()));
    return known(keys);
  }
  if (auto join = llvm::dyn_cast<JoinOp>(op)) {
    // An index join of two tables with distinct names: both sides' names.
    bool indexJoin = join.getLeftIndex() && join.getRightIndex();
    for (mlir::Value keys : {join.getOn(), join.getLeftOn(), join.getRightOn()})
      indexJoin = indexJoin && IsKnownColumnList(keys) && GetColumnNames(keys).empty();
    if (!indexJoin) return std::nullopt;
    auto left = KnownLabels(ids, join.getLeft(), depth + 1);
    auto right = KnownLabels(ids, join.getRight(), depth + 1);
    if (!left || !right || KeysIntersect(ids, *left, *right)) return std::nullopt;
    left->append(right->begin(), right->end());
    return left;
  }
  return std::nullopt;
}

}  // namespace

std::optional<KeyList> KnownColumnLabels(KeyIdentity& ids, mlir::Value table) {
  return KnownLabels(ids, table, 0);
}

// ---- string column names, one per column -----------------------------------

namespace {

using StringLabels = llvm::SmallVector<llvm::StringRef, 8>;

// The texts of a name list whose names are all one-level string constants.
std::optional<StringLabels> StringNames(mlir::Value list) {
  if (!IsKnownColumnList(list)) return std::nullopt;
  StringLabels out;
  for (mlir::Value name : GetColumnNames(list)) {
    auto text = KeyIdentity::singleString(name);
    if (!text) return std::nullopt;
    out.push_back(*text);
  }
  return out;
}

// Whether an operation other than `reader` writes `table` in place (a
// set-item into it): its columns then depend on when it is read.
bool IsWrittenInPlace(mlir::Value table, mlir::Operation* reader) {
  for (mlir::Operation* user : table.getUsers()) {
    auto effects = llvm::dyn_cast<mlir::MemoryEffectOpInterface>(user);
    if (!effects || user == reader) continue;
    llvm::SmallVector<mlir::MemoryEffects::EffectInstance, 2> onTable;
    effects.getEffectsOnValue(table, onTable);
    for (const auto& effect : onTable)
      if (llvm::isa<mlir::MemoryEffects::Write>(effect.getEffect())) return true;
  }
  return false;
}

std::optional<StringLabels> StringLabelsOf(mlir::Value table, mlir::Operation* reader, int depth) {
  mlir::Operation* op = table ? table.getDefiningOp() : nullptr;
  if (!op || depth > 64 || table != op->getResult(0) || IsWrittenInPlace(table, reader))
    return std::nullopt;
  if (auto rename = llvm::dyn_cast<RenameOp>(op)) return StringNames(rename.getNames());
  auto reset = llvm::dyn_cast<ResetIndexOp>(op);
  const bool keepsColumns = op->hasTrait<OpTrait::SelectsRows>() || (reset && reset.getDrop());
  auto project = llvm::dyn_cast<ProjectOp>(op);
  auto intersect = llvm::dyn_cast<ProjectIntersectOp>(op);
  auto drop = llvm::dyn_cast<DropColumnsOp>(op);
  auto rename = llvm::dyn_cast<RenameSpecifiedOp>(op);
  auto setitem = llvm::dyn_cast<SetitemOp>(op);
  if (!keepsColumns && !project && !intersect && !drop && !rename && !setitem) return std::nullopt;
  // The table is operand 0 of each of them (of every SelectsRows operation).
  auto in = StringLabelsOf(op->getOperand(0), op, depth + 1);
  if (!in || keepsColumns) return in;
  if (project || intersect) {
    // Each name selects every column it names, in the order of the names.
    auto names = StringNames(project ? project.getColumns() : intersect.getColumns());
    if (!names) return std::nullopt;
    StringLabels out;
    for (llvm::StringRef name : *names) {
      auto n = llvm::count(*in, name);
      if (n == 0 && project) return std::nullopt;
      out.append(n, name);
    }
    return out;
  }
  if (drop) {
    auto names = StringNames(drop.getColumns());
    if (drop.getLevelAttr().getInt() != -1 || !names) return std::nullopt;
    for (llvm::StringRef name : *names) {
      if (!llvm::is_contained(*in, name)) return std::nullopt;
      llvm::erase(*in, name);
    }
    return in;
  }
  if (rename) {
    auto from = StringNames(rename.getFromNames());
    auto to = StringNames(rename.getToNames());
    if (!from || !to || from->size() != to->size()) return std::nullopt;
    for (llvm::StringRef name : *from)
      if (llvm::count(*from, name) > 1) return std::nullopt;
    for (llvm::StringRef& label : *in) {
      auto it = llvm::find(*from, label);
      if (it != from->end()) label = (*to)[it - from->begin()];
    }
    return in;
  }
  // A set-item: an assigned name replaces the columns it names, or adds one
  // column.
  auto names = StringNames(setitem.getColumns());
  if (!names) return std::nullopt;
  for (llvm::StringRef name : *names)
    if (!llvm::is_contained(*in, name)) in->push_back(name);
  return in;
}

}  // namespace

std::optional<llvm::SmallVector<llvm::StringRef, 8>> StringColumnLabels(mlir::Value table) {
  return StringLabelsOf(table, nullptr, 0);
}

// ---- chains -----------------------------------------------------------------

mlir::Value GetInputChain(mlir::Operation* op) {
  if (!op || op->getNumOperands() == 0) return {};
  mlir::Value last = op->getOperand(op->getNumOperands() - 1);
  return llvm::isa<tfrt::compiler::ChainType>(last.getType()) ? last : mlir::Value();
}

namespace {

constexpr int kChainSearchLimit = 512;

bool IsChain(mlir::Value value) { return llvm::isa<tfrt::compiler::ChainType>(value.getType()); }

// The chains that `chain` stands for once effect-free steps are skipped: a
// fresh chain stands for nothing, a merge for its operands, the output chain
// of an effect-free operation for that operation's input chain.
bool CollectFrontier(mlir::Value chain, llvm::SmallVectorImpl<mlir::Value>& out, int& budget) {
  if (--budget < 0) return false;
  mlir::Operation* op = chain.getDefiningOp();
  if (llvm::isa_and_nonnull<tfrt::compiler::NewChainOp>(op)) return true;
  if (llvm::isa_and_nonnull<tfrt::compiler::MergeChainsOp>(op)) {
    for (mlir::Value c : op->getOperands())
      if (!CollectFrontier(c, out, budget)) return false;
    return true;
  }
  if (op && mlir::isMemoryEffectFree(op)) {
    if (mlir::Value in = GetInputChain(op)) return CollectFrontier(in, out, budget);
  }
  if (!llvm::is_contained(out, chain)) out.push_back(chain);
  return true;
}

// Whether `target` happened before `from`: reachable backwards through the
// chain operands of the operations on the way.
bool ChainReaches(mlir::Value from, mlir::Value target, llvm::SmallPtrSetImpl<void*>& seen,
                  int& budget) {
  if (from == target) return true;
  if (--budget < 0 || !seen.insert(from.getAsOpaquePointer()).second) return false;
  mlir::Operation* op = from.getDefiningOp();
  if (!op) return false;
  for (mlir::Value operand : op->getOperands())
    if (IsChain(operand) && ChainReaches(operand, target, seen, budget)) return true;
  return false;
}

}  // namespace

bool ChainImplies(mlir::Value by, mlir::Value chain) {
  if (!chain) return true;
  if (!by) return false;
  if (by == chain) return true;
  int budget = kChainSearchLimit;
  llvm::SmallVector<mlir::Value, 4> frontier;
  if (!CollectFrontier(chain, frontier, budget)) return false;
  for (mlir::Value f : frontier) {
    llvm::SmallPtrSet<void*, 32> seen;
    if (!ChainReaches(by, f, seen, budget)) return false;
  }
  return true;
}

mlir::Value MergeChainsIfNeeded(mlir::OpBuilder& builder, mlir::Location location,
                                llvm::ArrayRef<mlir::Value> chains) {
  llvm::SmallVector<mlir::Value, 4> kept;
  for (mlir::Value c : chains)
    if (c && !llvm::is_contained(kept, c)) kept.push_back(c);
  llvm::SmallVector<mlir::Value, 4> needed;
  for (size_t i = 0; i < kept.size(); ++i) {
    bool implied = false;
    for (size_t j = 0; j < kept.size() && !implied; ++j) {
      if (i == j || !ChainImplies(kept[j], kept[i])) continue;
      // Two chains implying each other (both fresh): keep the first.
      implied = !ChainImplies(kept[i], kept[j]) || j < i;
    }
    if (!implied) needed.push_back(kept[i]);
  }
  if (needed.empty()) return kept.empty() ? mlir::Value() : kept.front();
  if (needed.size() == 1) return needed.front();
  return MergeChains(builder, location, needed);
}

// ---- placement ----------------------------------------------------------------

bool IsAvailableBefore(mlir::Value value, mlir::Operation* point) {
  if (auto arg = llvm::dyn_cast<mlir::BlockArgument>(value)) {
    mlir::Block* owner = arg.getOwner();
    for (mlir::Block* b = point->getBlock(); b;) {
      if (b == owner) return true;
      mlir::Operation* parent = b->getParentOp();
      b = parent ? parent->getBlock() : nullptr;
    }
    return false;
  }
  mlir::Operation* def = value.getDefiningOp();
  // Walk up from `point` to the ancestor in `def`'s block.
  for (mlir::Operation* p = point; p; p = p->getParentOp()) {
    if (p->getBlock() == def->getBlock()) return def != p && def->isBeforeInBlock(p);
  }
  return false;
}

bool HoistBefore(mlir::Value value, mlir::Operation* point) {
  if (IsAvailableBefore(value, point)) return true;
  mlir::Operation* def = value.getDefiningOp();
  if (!def || def->getBlock() != point->getBlock() || def->getNumRegions() != 0 ||
      !mlir::isMemoryEffectFree(def))
    return false;
  // Only trees of constants move: nothing below may be a table or a chain.
  for (mlir::Value operand : def->getOperands()) {
    if (llvm::isa<tfrt::compiler::ChainType>(operand.getType())) return false;
    if (!HoistBefore(operand, point)) return false;
  }
  for (mlir::Value result : def->getResults())
    if (llvm::isa<tfrt::compiler::ChainType>(result.getType())) return false;
  def->moveBefore(point);
  return true;
}

}  // namespace vondrel
