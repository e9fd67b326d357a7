#include "vondrel/passes/pushdown/pushdown.h"

#include <string>

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/STLExtras.h>
#include <llvm/ADT/TypeSwitch.h>
#include <mlir/Analysis/TopologicalSortUtils.h>
#include <mlir/IR/Builders.h>
#include <mlir/IR/Iterators.h>
#include <mlir/IR/BuiltinTypes.h>
#include <mlir/Interfaces/SideEffectInterfaces.h>

#include "tfrt/compiler/tfrt_dialect.h"
#include "vondrel/dialect/vondrel_ops.h"
#include "vondrel/passes/pass_backend.h"
#include "vondrel/values/metadata.h"
#include "vondrel/values/key_value_options.h"
#include "vondrel/passes/function_pass.h"
#include "vondrel/passes/ir_helpers.h"
#include "vondrel/passes/pass_utils.h"
#include "vondrel/passes/print.h"
#include "vondrel/passes/pushdown/required_columns.h"
#include "vondrel/passes/pushdown/row_filter.h"

namespace pushdown {

using BPRC = BackwardPropagatedRequiredColumns;

namespace {

std::shared_ptr<vondrel::Metadata> LastOperandMetadata(mlir::Operation* op,
                                                       const MetadataAnalysis& metadata) {
  if (op->getNumOperands() == 0) return nullptr;
  const auto* found = metadata.find(op, op->getNumOperands() - 1);
  return found ? *found : nullptr;
}

// Whether every member names a one-level string column (what the readers'
// column lists can hold).
bool AllSingleLevelStringNames(const ColumnNameSet& columns) {
  for (mlir::Value member : columns) {
    auto name = MakeColumnNameFromValue(member);
    if (!name) {
      llvm::consumeError(name.takeError());
      return false;
    }
    if (!isSingleLevelStringName(*name)) return false;
  }
  return true;
}

// Whether the table has index columns stored as fields (not a range index).
// Without a description of the index, every index column counts as stored.
bool HasStoredIndexColumns(const vondrel::Metadata& metadata) {
  if (metadata.indexColumns.empty()) return false;
  if (!metadata.additional_index_metadata) return true;
  const auto& indexes = metadata.additional_index_metadata->indexes;
  if (indexes.size() != metadata.indexColumns.size()) return true;
  for (const auto& index : indexes)
    if (index.pos >= 0) return true;
  return false;
}

// A name tuple over `names`, of the empty tuple type.
mlir::Value MakeNameTuple(mlir::OpBuilder& builder, mlir::Location loc,
                          llvm::ArrayRef<mlir::Value> names) {
  return builder.create<vondrel::MakeTupleOfColumnNameOp>(
      loc, mlir::TupleType::get(builder.getContext()), names);
}

// The names used by a new operation in front of `point` are made available
// there (their constant trees move up); what cannot move is left to the
// topological sort that ends the phase.
void HoistNames(llvm::ArrayRef<mlir::Value> names, mlir::Operation* point) {
  for (mlir::Value name : names)
    if (!vondrel::IsAvailableBefore(name, point)) vondrel::HoistBefore(name, point);
}

}  // namespace

void pushdownProjectionOnReadCsvWithMetadataOp(mlir::Operation* op,
                                               const RequiredColumnsAnalysis& required,
                                               const MetadataAnalysis& metadata) {
  PUSHDOWN_LOG() << "pushdownProjectionOnReadCsvWithMetadataOp" << " "
                 << vondrel::ToString(op, true) << "\n";
  auto reader = llvm::dyn_cast<vondrel::ReadCsvWithMetadataOp>(op);
  if (!reader) return;
  BPRC r = reduceRequiredColumnsOfUsers(op->getResult(0), required);
  PUSHDOWN_LOG() << "Pushdown: requiredColumns=" << r << "\n";
  if (!r.isSubset()) return;
  // The reader's column list holds texts: only one-level string names.
  if (!AllSingleLevelStringNames(r.columns)) return;
  auto m = LastOperandMetadata(op, metadata);
  if (!m) return;
  // The reader finds its index columns by position among the columns it
  // reads; a narrower read would move them.
  if (HasStoredIndexColumns(*m)) {
    PUSHDOWN_LOG() << "pushdownProjectionOnReadCsvWithMetadataOp"
                   << " skip: the table has stored index columns\n";
    return;
  }
  // In the file's column order, which the reader keeps.
  auto kept = getUniqueRequiredDataColumns(r.columns, m);
  // An empty list reads every column.
  if (!kept || kept->empty()) return;
  mlir::OpBuilder builder(op);
  HoistNames(*kept, op);
  mlir::Value tuple = MakeNameTuple(builder, op->getLoc(), *kept);
  reader.getOptionsMutable().assign(builder.create<vondrel::UpdateReadCSVOptionsOp>(
      op->getLoc(), vondrel::ReadCSVOptionsType::get(builder.getContext()), reader.getOptions(),
      tuple));
}

void pushdownProjectionOnReadParquetOp(mlir::Operation* op, const RequiredColumnsAnalysis& required,
                                       const MetadataAnalysis& metadata) {
  auto reader = llvm::dyn_cast<vondrel::ReadParquetWithMetadataOp>(op);
  if (!reader) return;
  BPRC r = reduceRequiredColumnsOfUsers(op->getResult(0), required);
  PUSHDOWN_LOG() << "Pushdown: requiredColumns=" << r << "\n";
  if (!r.isSubset()) return;
  if (!AllSingleLevelStringNames(r.columns)) return;
  auto m = LastOperandMetadata(op, metadata);
  if (!m) return;
  auto kept = removeNonExistingColumnsFromColumnNameSet(r.columns, m);
  if (!kept) return;
  mlir::Value columns = reader.getColumns();
  mlir::Operation* tuple = columns.getDefiningOp();
  if (!llvm::isa_and_nonnull<vondrel::MakeTupleOfColumnNameOp>(tuple)) {
    PUSHDOWN_LOG() << "columns is not defined by MakeTupleOfColumnNameOp: " << PrintValue(columns)
                   << " (skipped)\n";
    return;
  }
  llvm::SmallVector<mlir::Value, 6> names;
  if (tuple->getNumOperands() > 0) {
    // The program's own list, in its order, without what nobody reads.
    vondrel::KeyIdentity ids;
    for (mlir::Value listed : tuple->getOperands()) {
      bool needed = kept->contains(listed);
      for (mlir::Value member : *kept) needed = needed || ids.same(member, listed);
      if (needed) names.push_back(listed);
    }
  } else if (auto ordered = getUniqueRequiredDataColumns(*kept, m)) {
    names.assign(ordered->begin(), ordered->end());
  }
  // An empty list reads every column.
  if (names.empty()) return;
  if (names.size() == tuple->getNumOperands()) return;  // nothing to narrow
  mlir::OpBuilder builder(op);
  HoistNames(names, op);
  reader.getColumnsMutable().assign(MakeNameTuple(builder, op->getLoc(), names));
}

void pushdownProjectionOnFromPandasOp(mlir::Operation* op, const RequiredColumnsAnalysis& required,
                                      const MetadataAnalysis& metadata) {
  auto frame = llvm::dyn_cast<vondrel::FromPandasFrameWithMetadataOp>(op);
  if (!frame) return;
  BPRC r = reduceRequiredColumnsOfUsers(frame.getResult(), required);
  PUSHDOWN_LOG() << "Pushdown: from_pandas requiredColumns=" << r << "\n";
  if (!r.isSubset()) return;
  auto m = LastOperandMetadata(op, metadata);
  if (!m) return;
  if (m->IsMultiLevelColumnIndex()) {
    PUSHDOWN_LOG() << "pushdownProjectionOnFromPandasOp"
                   << " skip frame with multi-level column index\n";
    return;
  }
  // One name per label, in the frame's column order.
  auto kept = getUniqueRequiredDataColumns(r.columns, m);
  if (!kept) return;
  std::vector<std::shared_ptr<vondrel::ColumnName>> names;
  for (mlir::Value member : *kept) {
    auto name = MakeColumnNameFromValue(member);
    if (!name) {
      llvm::consumeError(name.takeError());
      return;
    }
    names.push_back(*name);
  }
  // Nothing to gain when the labels select every column.
  if (vondrel::DataColumnPositions(*m, names).size() == m->dataColumns.size()) return;
  mlir::OpBuilder builder(op);
  HoistNames(*kept, op);
  mlir::Value tuple = MakeNameTuple(builder, op->getLoc(), *kept);
  mlir::Operation* narrowed = builder.create<vondrel::FromPandasFrameColumnsOp>(
      op->getLoc(), frame.getResult().getType(), frame.getObj(), frame.getMetadata(), tuple);
  PUSHDOWN_LOG() << "Pushdown: convert only " << vondrel::ToString(tuple) << " of "
                 << PrintValue(frame.getObj()) << "\n";
  op->getResult(0).replaceAllUsesWith(narrowed->getResult(0));
  // The visit is at this operation, after everything nested in it: it may go.
  op->erase();
}

void pushdownProjectionOnGenericOp(mlir::Operation* op, const RequiredColumnsAnalysis& required,
                                   const MetadataAnalysis& metadata,
                                   const PushdownOptions& options) {
  if (getNumTableOperands(op) == 0) return;
  mlir::OpBuilder builder(op);
  llvm::SmallVector<mlir::Value, 4> chains;
  for (mlir::OpOperand& use : op->getOpOperands()) {
    const unsigned i = use.getOperandNumber();
    mlir::Value operand = use.get();
    if (!isTable(operand)) continue;
    if (!options.projOn) {
      bool source =
          llvm::isa<mlir::BlockArgument>(operand) ||
          llvm::isa<vondrel::FromPandasFrameWithMetadataOp, vondrel::FromPandasFrameColumnsOp>(
              operand.getDefiningOp());
      if (!source) continue;
    }
    const BPRC* r = required.find(op, i);
    if (!r || !r->isSubset()) continue;
    const auto* m = metadata.find(op, i);
    if (!m || !*m) continue;
    if ((*m)->IsMultiLevelColumnIndex()) {
      PUSHDOWN_LOG() << "pushdownProjectionTable"
                     << " skip table with multi-level column index\n";
      continue;
    }
    auto columns = getUniqueRequiredDataColumns(r->columns, *m);
    if (!columns) continue;
    mlir::Value chain = vondrel::GetOrNewChain(builder, operand);
    HoistNames(*columns, op);
    mlir::Value names = builder.create<vondrel::MakeVectorOrScalarOfColumnNameFromVectorOp>(
        builder.getUnknownLoc(), vondrel::VectorOrScalarOfColumnNameType::get(builder.getContext()),
        *columns);
    mlir::Operation* projection =
        builder.create<vondrel::ProjectOp>(builder.getUnknownLoc(), operand, names, chain);
    PUSHDOWN_LOG() << "Pushdown: add projection " << vondrel::ToString(names) << " before "
                   << op->getName().getStringRef() << "\n";
    chains.push_back(projection->getResult(1));
    // Only this operand: another operand reading the same table (a join of
    // a table with itself) may need other columns and gets its own
    // projection.
    use.set(projection->getResult(0));
  }
  if (chains.empty()) return;
  mlir::Value old = vondrel::GetInputChain(op);
  if (!old) return;
  // The operation still follows what its own input chain ordered it after.
  chains.push_back(old);
  mlir::Value chain = vondrel::MergeChainsIfNeeded(builder, op->getLoc(), chains);
  if (chain != old) op->replaceUsesOfWith(old, chain);
}

void pushdownProjectionOp(mlir::Operation* op, const RequiredColumnsAnalysis& required,
                          const MetadataAnalysis& metadata, const PushdownOptions& options) {
  if (llvm::isa<vondrel::ProjectOp, vondrel::ProjectIntersectOp>(op)) return;
  if (options.projIo) {
    if (llvm::isa_and_nonnull<vondrel::ReadCsvWithMetadataOp>(op)) {
      pushdownProjectionOnReadCsvWithMetadataOp(op, required, metadata);
      return;
    }
    if (llvm::isa_and_nonnull<vondrel::ReadParquetWithMetadataOp>(op)) {
      pushdownProjectionOnReadParquetOp(op, required, metadata);
      if (options.verbose > 0) llvm::errs() << vondrel::ToString(op, true) << "\n";
      return;
    }
  }
  if (!options.projOn && !options.projSource) return;
  if (llvm::isa_and_nonnull<vondrel::FromPandasFrameWithMetadataOp>(op)) {
    pushdownProjectionOnFromPandasOp(op, required, metadata);
    return;
  }
  pushdownProjectionOnGenericOp(op, required, metadata, options);
}

// ---- filter pushdown -------------------------------------------------------------

namespace {

// The table a row filter passes through `op` from on its way up, null when
// it does not pass: none of these operations changes the values of the
// columns it keeps.
mlir::Value FilterPassThroughInput(mlir::Operation* op) {
  return llvm::TypeSwitch<mlir::Operation*, mlir::Value>(op)
      .Case<vondrel::CopyOp, vondrel::ProjectOp, vondrel::ProjectIntersectOp, vondrel::SortValuesOp,
            vondrel::FilterOp>([](auto pass) -> mlir::Value { return pass.getTable(); })
      .Default([](mlir::Operation*) { return mlir::Value(); });
}

// The mask operand of the filter a row filter was parsed from.
mlir::Value MaskOperand(const RowFilter& mask) {
  return llvm::cast<vondrel::FilterOp>(mask.filterOp).getMask();
}

// Whether `value` (used by the rebuilt mask) can be placed in front of
// `point`: it does not depend on `point` through the operations after it.
bool IndependentOf(mlir::Value value, mlir::Operation* point,
                   llvm::SmallPtrSetImpl<mlir::Operation*>& seen, int& budget) {
  mlir::Operation* def = value.getDefiningOp();
  if (!def) return true;
  if (def == point) return false;
  if (def->getBlock() != point->getBlock()) return false;
  if (def->isBeforeInBlock(point)) return true;
  if (!seen.insert(def).second) return true;
  if (--budget < 0) return false;
  for (mlir::Value operand : def->getOperands())
    if (!IndependentOf(operand, point, seen, budget)) return false;
  return true;
}

// Whether one mask can be rebuilt over operand `index` of `op`:
//  - every value the rebuilt mask reuses (scalars, column names) can be
//    placed in front of `op`;
//  - at a sort, the sort's input is the table the mask's projections read
//    or a table it derives from through operations that keep column values
//    (copy, projections, sorts, filters, and joins on the side the filter
//    was divided to), so the input holds the mask's columns with their
//    values.
//    (At a join, the division checked the columns against the inputs.)
bool CanRebuildAt(const RowFilter& mask, mlir::Operation* op, unsigned index,
                  const RowFilterAnalysis& rowFilters) {
  llvm::SmallPtrSet<mlir::Operation*, 16> seen;
  int budget = 4096;
  llvm::SmallVector<mlir::Operation*, 8> stack{MaskOperand(mask).getDefiningOp()};
  llvm::SmallPtrSet<mlir::Operation*, 16> visited;
  while (!stack.empty()) {
    mlir::Operation* expr = stack.pop_back_val();
    if (!expr || !visited.insert(expr).second) continue;
    if (mask.isInProjections(expr)) {
      auto projection = llvm::cast<vondrel::ProjectOp>(expr);
      if (!IndependentOf(projection.getColumns(), op, seen, budget)) return false;
      continue;
    }
    for (mlir::Value operand : expr->getOperands()) {
      if (isTable(operand)) {
        stack.push_back(operand.getDefiningOp());
      } else if (!isChainType(operand.getType()) && !IndependentOf(operand, op, seen, budget)) {
        return false;
      }
    }
  }
  if (!llvm::isa_and_nonnull<vondrel::SortValuesOp>(op)) return true;
  mlir::Value input = op->getOperand(index);
  mlir::Value current = llvm::cast<vondrel::ProjectOp>(*mask.projections.begin()).getTable();
  for (int steps = 0; steps < 4096; ++steps) {
    if (current == input) return true;
    mlir::Operation* def = current.getDefiningOp();
    if (!def || def->getNumOperands() == 0) return false;
    if (mlir::Value from = FilterPassThroughInput(def)) {
      current = from;
    } else if (auto join = llvm::dyn_cast<vondrel::JoinOp>(def)) {
      auto dividedTo = [&](mlir::OpOperand& side) {
        const RowFilter* f = rowFilters.find(def, side.getOperandNumber());
        return f && llvm::is_contained(f->getFilterOps(), mask.filterOp);
      };
      if (dividedTo(join.getLeftMutable())) {
        current = join.getLeft();
      } else if (dividedTo(join.getRightMutable())) {
        current = join.getRight();
      } else {
        return false;
      }
    } else {
      return false;
    }
  }
  return false;
}

using CloneMap = llvm::DenseMap<mlir::Operation*, mlir::Operation*>;

mlir::Operation* BuildExpr(const RowFilter& mask, mlir::Value table, mlir::Value chain,
                           mlir::OpBuilder& builder, mlir::Operation* op, CloneMap& clones) {
  auto cached = clones.find(op);
  if (cached != clones.end()) return cached->second;
  mlir::Operation* built = nullptr;
  if (mask.isInProjections(op)) {
    mlir::Value columns = llvm::cast<vondrel::ProjectOp>(op).getColumns();
    HoistNames(columns, &*builder.getInsertionPoint());
    built = builder.create<vondrel::ProjectOp>(op->getLoc(), table, columns, chain);
  } else {
    llvm::SmallVector<mlir::Value, 6> operands;
    llvm::SmallVector<mlir::Value, 2> chains;
    bool hadChain = false;
    for (mlir::Value operand : op->getOperands()) {
      if (isTable(operand)) {
        mlir::Operation* part =
            BuildExpr(mask, table, chain, builder, operand.getDefiningOp(), clones);
        operands.push_back(part->getResult(llvm::cast<mlir::OpResult>(operand).getResultNumber()));
        for (mlir::Value result : part->getResults())
          if (isChainType(result.getType())) chains.push_back(result);
      } else if (isChainType(operand.getType())) {
        hadChain = true;
      } else {
        // A constant defined after the insertion point moves up to it.
        if (!vondrel::IsAvailableBefore(operand, &*builder.getInsertionPoint()))
          vondrel::HoistBefore(operand, &*builder.getInsertionPoint());
        operands.push_back(operand);
      }
    }
    if (hadChain) {
      if (chains.empty()) {
        operands.push_back(chain);
      } else if (chains.size() == 1) {
        operands.push_back(chains.front());
      } else {
        operands.push_back(vondrel::MergeChains(builder, builder.getUnknownLoc(), chains));
      }
    }
    mlir::OperationState state(op->getLoc(), op->getName());
    state.addOperands(operands);
    state.addTypes(op->getResultTypes());
    state.addAttributes(op->getAttrs());
    built = builder.create(state);
  }
  clones[op] = built;
  return built;
}

mlir::Operation* BuildFilter(mlir::OpBuilder& builder, mlir::Location loc, mlir::Value table,
                             mlir::Value mask, bool noAlign, mlir::Value chain) {
  return builder.create<vondrel::FilterOp>(loc, table, mask, builder.getBoolAttr(noAlign), chain);
}

mlir::Operation* MaskDefinition(const RowFilter& mask) { return MaskOperand(mask).getDefiningOp(); }

// One mask as a filter over `table`. The mask is computed from `table`
// itself, so it is applied by position.
mlir::Operation* buildPureFilter(const RowFilter& mask, mlir::Value table, mlir::Value chain,
                                 mlir::OpBuilder& builder, mlir::Location loc) {
  CloneMap clones;
  mlir::Operation* expr = BuildExpr(mask, table, chain, builder, MaskDefinition(mask), clones);
  mlir::Value exprChain = vondrel::GetOutputChain(expr);
  mlir::Value inChain =
      llvm::isa_and_nonnull<tfrt::compiler::NewChainOp>(chain.getDefiningOp())
          ? exprChain
          : vondrel::MergeChains(builder, builder.getUnknownLoc(), {chain, exprChain});
  return BuildFilter(builder, loc, table, expr->getResult(0), true, inChain);
}

}  // namespace

void pushdownFilterOp(mlir::Operation* op, const RowFilterAnalysis& rowFilters,
                      std::vector<mlir::Operation*>& eraseList, bool merge) {
  if (!llvm::isa<vondrel::JoinOp, vondrel::SortValuesOp>(op)) return;
  std::vector<std::pair<unsigned, RowFilter>> toPush;
  for (mlir::OpOperand& operand : op->getOpOperands()) {
    if (!isTable(operand.get())) continue;
    const unsigned index = operand.getOperandNumber();
    const RowFilter* filter = rowFilters.find(op, index);
    if (!filter || filter->kind == RowFilter::NoFilter) continue;
    bool pushed = false;
    for (mlir::Operation* filterOp : filter->getFilterOps())
      pushed |= llvm::is_contained(eraseList, filterOp);
    if (pushed) continue;
    // The masks that can be rebuilt here; the others stay where they are.
    std::vector<RowFilter> parts;
    for (RowFilter& part : filter->parts())
      if (CanRebuildAt(part, op, index, rowFilters)) parts.push_back(std::move(part));
    if (parts.empty()) continue;
    for (const RowFilter& part : parts) eraseList.push_back(part.filterOp);
    if (parts.size() == 1) {
      toPush.emplace_back(index, std::move(parts.front()));
    } else {
      RowFilter conjunction = RowFilter::AndFilter(std::move(parts));
      conjunction.ignoreIndex = filter->ignoreIndex;
      toPush.emplace_back(index, std::move(conjunction));
    }
  }
  if (toPush.empty()) return;

  mlir::OpBuilder builder(op);
  const mlir::Location loc = op->getLoc();
  for (auto& [index, filter] : toPush) {
    PUSHDOWN_LOG() << "Pushdown: add `" << filter << "` before " << vondrel::ToString(op, true)
                   << "\n";
    mlir::Value input = op->getOperand(index);
    mlir::Value start = vondrel::GetOrNewChain(builder, input);
    mlir::Value filtered;
    if (filter.kind == RowFilter::Mask) {
      filtered = buildPureFilter(filter, input, start, builder, loc)->getResult(0);
    } else if (!merge) {
      mlir::Value table = input, chain = start;
      for (const RowFilter& part : filter.filters) {
        mlir::Operation* f = buildPureFilter(part, table, chain, builder, loc);
        table = f->getResult(0);
        chain = f->getResult(1);
      }
      filtered = table;
    } else {
      mlir::Operation* accumulated = nullptr;
      for (const RowFilter& part : filter.filters) {
        CloneMap clones;
        mlir::Operation* expr =
            BuildExpr(part, input, start, builder, MaskDefinition(part), clones);
        if (!accumulated) {
          accumulated = expr;
          continue;
        }
        mlir::Value chain = vondrel::MergeChains(
            builder, loc, {vondrel::GetOutputChain(accumulated), vondrel::GetOutputChain(expr)});
        accumulated = builder.create<vondrel::AndVectorVectorOp>(loc, accumulated->getResult(0),
                                                                 expr->getResult(0), chain);
      }
      mlir::Value chain =
          vondrel::MergeChains(builder, loc, {start, vondrel::GetOutputChain(accumulated)});
      filtered =
          BuildFilter(builder, loc, input, accumulated->getResult(0), false, chain)->getResult(0);
    }
    op->setOperand(index, filtered);
  }
}

std::optional<PushdownOptions> ParsePushdownOptions(llvm::StringRef text) {
  PUSHDOWN_LOG() << "PushdownPass::initializeOptions: " << text << "\n";
  auto parsed = vondrel::ParseKeyValueOptions(text.str());
  if (!parsed) {
    VONDREL_CLOG(0) << "Failed to parse options: " << text << "\n";
    return std::nullopt;
  }
  PushdownOptions options;
  auto it = parsed->find("verbose");
  if (it != parsed->end()) options.verbose = std::stoi(it->second);
  it = parsed->find("merge");
  if (it != parsed->end() && it->second == "true") options.merge = true;
  it = parsed->find("proj");
  if (it != parsed->end()) {
    const std::string& value = it->second;
    if (value == "off") {
      options.proj = false;
    } else if (value == "io") {
      options.projIo = true;
    } else if (value == "source") {
      options.projSource = true;
      options.projIo = true;
    } else if (value == "on") {
      options.projIo = true;
      options.projOn = true;
    }
  }
  return options;
}

void eliminateDeadCode(mlir::func::FuncOp function) {
  function->walk<mlir::WalkOrder::PostOrder, mlir::ReverseIterator>([](mlir::Operation* op) {
    if (llvm::isa<mlir::func::FuncOp, tfrt::compiler::ReturnOp>(op)) return;
    // Operations with effects (writes, prints, unknown operations) stay
    // even when nothing reads their results.
    if (mlir::isOpTriviallyDead(op)) op->erase();
  });
}

namespace {

// The chain that stands for the effects before `chain`, skipping the
// effect-free operations it was threaded through.
mlir::Value EffectChain(mlir::Value chain) {
  for (int steps = 0; steps < 4096; ++steps) {
    mlir::Operation* def = chain.getDefiningOp();
    if (!def || llvm::isa<tfrt::compiler::MergeChainsOp, tfrt::compiler::NewChainOp>(def) ||
        !mlir::isMemoryEffectFree(def))
      return chain;
    mlir::Value in = vondrel::GetInputChain(def);
    if (!in) return chain;
    chain = in;
  }
  return chain;
}

// Replaces a pushed filter operation by its input: its table by the input
// table, its chain by the chain of the input's producer, merged with what
// the filter's own input chain ordered it after when that is not implied.
void RemovePushedFilter(mlir::Operation* filter) {
  mlir::Value input = llvm::cast<vondrel::FilterOp>(filter).getTable();
  mlir::OpBuilder builder(filter);
  mlir::Value chain = vondrel::GetOrNewChain(builder, input);
  mlir::Value own = vondrel::GetInputChain(filter);
  if (own && !vondrel::ChainImplies(chain, own))
    chain = vondrel::MergeChainsIfNeeded(builder, filter->getLoc(), {chain, EffectChain(own)});
  filter->getResult(0).replaceAllUsesWith(input);
  if (filter->getNumResults() > 1) filter->getResult(1).replaceAllUsesWith(chain);
  filter->erase();
}

// Each operation of the entry block in its order when the visit starts, its
// nested operations first. Operations the visit inserts are not visited, and
// constants it moves up (in front of the operation that reads them) are not
// visited twice.
template <typename Fn>
void VisitEntryBlock(mlir::func::FuncOp function, Fn&& fn) {
  llvm::SmallVector<mlir::Operation*, 64> ops;
  for (mlir::Operation& top : function.getBody().front()) ops.push_back(&top);
  for (mlir::Operation* top : ops)
    top->walk<mlir::WalkOrder::PostOrder>([&](mlir::Operation* op) { fn(op); });
}

class NoMetadataBackend final : public vondrel::PassBackendInterface {
 public:
  std::shared_ptr<vondrel::Metadata> GetMetadata(tsl::AsyncValue*) const override {
    return nullptr;
  }
};

}  // namespace

}  // namespace pushdown

namespace vondrel {

#define GEN_PASS_DECL_PUSHDOWNPASS
#define GEN_PASS_DEF_PUSHDOWNPASS
#include "vondrel/passes/pushdown/pushdown_pass.h.inc"

namespace {

class PushdownPass : public impl::PushdownPassBase<PushdownPass> {
 public:
  PushdownPass() = default;
  PushdownPass(const PushdownPass&) = default;

  // The option text as MLIR's pipeline parser hands it (vondrel-opt); an
  // exception of "verbose" becomes an error there.
  mlir::LogicalResult initializeOptions(
      llvm::StringRef options,
      llvm::function_ref<mlir::LogicalResult(const llvm::Twine&)> errorHandler) override {
    try {
      return parseOptions(options);
    } catch (const std::exception& e) {
      return errorHandler(llvm::Twine("pushdown: invalid option value: ") + e.what());
    }
  }

  mlir::LogicalResult parseOptions(llvm::StringRef text) {
    auto parsed = pushdown::ParsePushdownOptions(text);
    if (!parsed) return mlir::failure();
    options_ = *parsed;
    return mlir::success();
  }

  void setCallState(llvm::ArrayRef<tsl::AsyncValue*> inputs,
                    const PassBackendInterface& backend) override {
    inputs_ = inputs;
    backend_ = &backend;
  }

  void runOnOperation() override;

 private:
  llvm::ArrayRef<tsl::AsyncValue*> inputs_;
  const PassBackendInterface* backend_ = nullptr;
  pushdown::PushdownOptions options_;
};

void PushdownPass::runOnOperation() {
  using namespace pushdown;
  mlir::func::FuncOp function = getOperation();
  PUSHDOWN_LOG() << "PushdownPass::runOnOperation\n";
  PUSHDOWN_LOG() << "PushdownPass: input IR\n" << vondrel::ToString(function, true) << "\n";
  if (function.getBody().empty()) return;
  static const NoMetadataBackend kNoBackend;
  const PassBackendInterface& backend = backend_ ? *backend_ : kNoBackend;
  mlir::Block& entry = function.getBody().front();

  std::vector<mlir::Operation*> eraseList;
  {
    MetadataAnalysis metadata = AnalyzeColumns(function, inputs_, backend);
    RowFilterAnalysis rowFilters = AnalyzeRowFilters(function, metadata);
    PUSHDOWN_LOG() << "PushdownAnalysis(RowFilters)\n"
                   << pushdown::ToString(function, metadata, rowFilters) << "\n";
    VisitEntryBlock(function, [&](mlir::Operation* op) {
      pushdownFilterOp(op, rowFilters, eraseList, options_.merge);
    });
  }
  for (mlir::Operation* filter : eraseList) RemovePushedFilter(filter);
  if (!eraseList.empty()) {
    mlir::sortTopologically(&entry);
    eliminateDeadCode(function);
  }
  PUSHDOWN_LOG() << "PushdownPass: after pushdown filter\n"
                 << vondrel::ToString(function, true) << "\n";

  if (!options_.proj) return;
  MetadataAnalysis metadata = AnalyzeColumns(function, inputs_, backend);
  RequiredColumnsAnalysis required = AnalyzeRequiredColumns(function, metadata);
  PUSHDOWN_LOG() << "PushdownAnalysis(RequiredColumns)\n"
                 << pushdown::ToString(function, metadata, required);
  VisitEntryBlock(function, [&](mlir::Operation* op) {
    pushdownProjectionOp(op, required, metadata, options_);
  });
  mlir::sortTopologically(&entry);
  PUSHDOWN_LOG() << "PushdownPass: after pushdown projection\n"
                 << vondrel::ToString(function, true) << "\n";
}

}  // namespace

std::unique_ptr<FunctionPass> CreatePushdownPass(const std::string& options) {
  auto pass = std::make_unique<PushdownPass>();
  if (mlir::failed(pass->parseOptions(options))) return nullptr;
  return pass;
}

}  // namespace vondrel
