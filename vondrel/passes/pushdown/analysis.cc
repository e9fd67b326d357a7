#include "vondrel/passes/pushdown/analysis.h"

#include <mlir/IR/BuiltinAttributes.h>

#include "tfrt/async_value.h"
#include "vondrel/dialect/vondrel_ops.h"
#include "vondrel/passes/pass_backend.h"
#include "vondrel/options/compile_flags.h"
#include "vondrel/plans/groupby_plan.h"
#include "vondrel/plans/join_plan.h"
#include "vondrel/values/metadata.h"
#include "vondrel/passes/ir_helpers.h"
#include "vondrel/passes/print.h"
#include "vondrel/passes/pushdown/required_columns.h"
#include "vondrel/passes/pushdown/row_filter.h"

namespace pushdown {

using vondrel::Metadata;

namespace {

using MetadataPtr = std::shared_ptr<Metadata>;

MetadataPtr Entry(const MetadataAnalysis& store, mlir::Operation* op, unsigned index) {
  const MetadataPtr* found = store.find(op, index);
  return found ? *found : nullptr;
}

MetadataPtr Entry(const MetadataAnalysis& store, mlir::OpOperand& operand) {
  return Entry(store, operand.getOwner(), operand.getOperandNumber());
}

// A suffix operand: no value for a MakeOptionalStringNullOp, the text of a
// MakeOptionalStringValueOp over a string constant; `readable` false for
// anything else.
std::optional<std::string> ReadSuffix(mlir::Value value, bool& readable) {
  mlir::Operation* op = value ? value.getDefiningOp() : nullptr;
  if (llvm::isa_and_nonnull<vondrel::MakeOptionalStringNullOp>(op)) return std::nullopt;
  if (auto some = llvm::dyn_cast_or_null<vondrel::MakeOptionalStringValueOp>(op)) {
    if (auto text = vondrel::TryGetStringValue(some.getValue())) return text->str();
  }
  readable = false;
  return std::nullopt;
}

template <typename T>
bool Read(llvm::Expected<T> result, T& out) {
  if (!result) {
    llvm::consumeError(result.takeError());
    return false;
  }
  out = std::move(*result);
  return true;
}

MetadataPtr GroupbyAggResult(vondrel::GroupbyAggOp op, const MetadataAnalysis& store) {
  MetadataPtr input = Entry(store, op.getTableMutable());
  if (!input) return nullptr;
  std::vector<std::shared_ptr<vondrel::ColumnName>> keys, columns, relabels;
  std::vector<vondrel::VectorOrScalarOf<std::string>> funcs;
  if (!Read(MakeColumnNameVector(op.getKeys()), keys) ||
      !Read(MakeTupleOfVectorOrScalarOfStr(op.getFuncs()), funcs) ||
      !Read(MakeColumnNameVector(op.getColumns()), columns) ||
      !Read(MakeColumnNameVector(op.getRelabels()), relabels))
    return nullptr;
  return vondrel::GroupByAggregateMetadata(input, keys, funcs, columns, relabels, nullptr,
                                           op.getAsIndex(), vondrel::GetPdVersionUnder2());
}

MetadataPtr JoinResult(vondrel::JoinOp op, const MetadataAnalysis& store) {
  MetadataPtr left = Entry(store, op.getLeftMutable());
  MetadataPtr right = Entry(store, op.getRightMutable());
  if (!left || !right) return nullptr;
  auto how = vondrel::TryGetStringValue(op.getHow());
  if (!how) return nullptr;
  std::vector<std::shared_ptr<vondrel::ColumnName>> on, leftOn, rightOn;
  if (!Read(MakeColumnNameVector(op.getOn()), on) ||
      !Read(MakeColumnNameVector(op.getLeftOn()), leftOn) ||
      !Read(MakeColumnNameVector(op.getRightOn()), rightOn))
    return nullptr;
  bool readable = true;
  auto leftSuffix = ReadSuffix(op.getLeftSuffix(), readable);
  auto rightSuffix = ReadSuffix(op.getRightSuffix(), readable);
  if (!readable) return nullptr;
  return vondrel::JoinMetadata(left, right, how->str(), on, leftOn, rightOn, op.getLeftIndex(),
                               op.getRightIndex(), leftSuffix, rightSuffix);
}

// "project" and "project_intersect".
template <typename ProjectLike>
MetadataPtr ProjectResult(ProjectLike op, const MetadataAnalysis& store, bool intersect) {
  MetadataPtr input = Entry(store, op.getTableMutable());
  if (!input) return nullptr;
  if (input->IsMultiLevelColumnIndex()) {
    PUSHDOWN_LOG() << "computeResultMetadataOfProjectOp multi level column index\n";
    return nullptr;
  }
  vondrel::VectorOrScalarOf<std::shared_ptr<vondrel::ColumnName>> names;
  if (!Read(MakeVectorOrScalarOfColumnName(op.getColumns()), names)) return nullptr;
  return vondrel::ProjectMetadata(input, names, intersect);
}

MetadataPtr RenameResult(vondrel::RenameSpecifiedOp op, const MetadataAnalysis& store) {
  MetadataPtr input = Entry(store, op.getTableMutable());
  if (!input) return nullptr;
  std::vector<std::shared_ptr<vondrel::ColumnName>> from, to;
  if (!Read(MakeColumnNameVector(op.getFromNames()), from) ||
      !Read(MakeColumnNameVector(op.getToNames()), to))
    return nullptr;
  return vondrel::RenameSpecifiedMetadata(input, from, to);
}

MetadataPtr FromPandasColumnsResult(vondrel::FromPandasFrameColumnsOp op,
                                    const MetadataAnalysis& store) {
  MetadataPtr input = Entry(store, op.getMetadataMutable());
  std::vector<std::shared_ptr<vondrel::ColumnName>> names;
  if (!input || !Read(MakeColumnNameVector(op.getColumns()), names)) return nullptr;
  return vondrel::SelectDataColumns(input, vondrel::DataColumnPositions(*input, names));
}

MetadataPtr DropDuplicatesResult(vondrel::DropDuplicatesOp op, const MetadataAnalysis& store) {
  MetadataPtr input = Entry(store, op.getTableMutable());
  return input ? vondrel::DropDuplicatesMetadata(input, op.getIgnoreIndex()) : nullptr;
}

// The result's metadata by the operation's forward column-flow rule. A rule
// written for one operation class gives nothing on another.
MetadataPtr ComputeResult(mlir::Operation* op, const MetadataAnalysis& store) {
  using vondrel::ResultColumns;
  switch (vondrel::ResultColumnsRuleOf(op)) {
    case ResultColumns::kAsTable:
      return Entry(store, op, 0);
    case ResultColumns::kFromMetadata:
      return op->getNumOperands() ? Entry(store, op, op->getNumOperands() - 1) : nullptr;
    case ResultColumns::kFromPandasColumns:
      if (auto frame = llvm::dyn_cast<vondrel::FromPandasFrameColumnsOp>(op))
        return FromPandasColumnsResult(frame, store);
      break;
    case ResultColumns::kGroupbyAgg:
      if (auto groupby = llvm::dyn_cast<vondrel::GroupbyAggOp>(op))
        return GroupbyAggResult(groupby, store);
      break;
    case ResultColumns::kJoin:
      if (auto join = llvm::dyn_cast<vondrel::JoinOp>(op)) return JoinResult(join, store);
      break;
    case ResultColumns::kProject:
      if (auto project = llvm::dyn_cast<vondrel::ProjectOp>(op))
        return ProjectResult(project, store, false);
      break;
    case ResultColumns::kProjectIntersect:
      if (auto project = llvm::dyn_cast<vondrel::ProjectIntersectOp>(op))
        return ProjectResult(project, store, true);
      break;
    case ResultColumns::kRename:
      if (auto rename = llvm::dyn_cast<vondrel::RenameSpecifiedOp>(op))
        return RenameResult(rename, store);
      break;
    case ResultColumns::kDropDuplicates:
      if (auto drop = llvm::dyn_cast<vondrel::DropDuplicatesOp>(op))
        return DropDuplicatesResult(drop, store);
      break;
    case ResultColumns::kUnknown:
      break;
  }
  return nullptr;
}

// The metadata a metadata input holds: a copy of its columns and names, the
// per-column facts left out. The index description is kept: it tells range
// indexes from stored index columns. What this copies, and the whole of a
// table input's metadata, is what a compiled program's cache key describes
// of the inputs (ProgramKey in vondrel/python/execute.cc): a new read of an
// input here needs its description there.
MetadataPtr CopyInputMetadata(tsl::AsyncValue* input) {
  if (!input) return nullptr;
  const Metadata* held = nullptr;
  if (auto* shared = input->GetIfType<MetadataPtr>()) {
    held = shared->get();
  } else {
    held = input->GetIfType<Metadata>();
  }
  if (!held) return nullptr;
  auto copy = std::make_shared<Metadata>(held->dataColumns, held->indexColumns,
                                         held->column_index_names, held->isMultiLevelRowIndex);
  copy->additional_index_metadata = held->additional_index_metadata;
  return copy;
}

}  // namespace

MetadataAnalysis AnalyzeColumns(mlir::func::FuncOp function,
                                llvm::ArrayRef<tsl::AsyncValue*> inputs,
                                const vondrel::PassBackendInterface& backend) {
  MetadataAnalysis store;
  if (!function || function.getBody().empty()) return store;
  mlir::Block& entry = function.getBody().front();

  // The request's inputs are the arguments of "main" only.
  if (function.getSymName() == "main") {
    unsigned count =
        std::min<unsigned>(function.getFunctionType().getNumInputs(), entry.getNumArguments());
    for (unsigned i = 0; i < count && i < inputs.size(); ++i) {
      mlir::BlockArgument arg = entry.getArgument(i);
      tsl::AsyncValue* input = inputs[i];
      if (!input) continue;
      if (isTableType(arg.getType())) {
        for (mlir::OpOperand& use : arg.getUses())
          store.set(use.getOwner(), use.getOperandNumber(), backend.GetMetadata(input));
      } else if (llvm::isa<vondrel::MetadataType>(arg.getType())) {
        for (mlir::OpOperand& use : arg.getUses())
          store.set(use.getOwner(), use.getOperandNumber(), CopyInputMetadata(input));
      }
    }
  }

  for (mlir::Operation& op : entry) {
    if (getNumTableResults(&op) == 0) continue;
    MetadataPtr result = ComputeResult(&op, store);
    for (mlir::Value value : op.getResults()) {
      if (!isTableType(value.getType())) continue;
      for (mlir::OpOperand& use : value.getUses())
        store.set(use.getOwner(), use.getOperandNumber(), result);
    }
  }
  return store;
}

// ---- text form ---------------------------------------------------------------

void printPushdownAnalysisForOp(llvm::raw_ostream& os, vondrel::IRPrinter& printer,
                                mlir::Operation* op, const MetadataAnalysis* metadata,
                                const RowFilterAnalysis* rowFilters,
                                const RequiredColumnsAnalysis* requiredColumns) {
  auto allHave = [op](auto* store) {
    if (!store) return false;
    for (mlir::OpOperand& operand : op->getOpOperands())
      if (isTable(operand.get()) && !store->find(op, operand.getOperandNumber())) return false;
    return true;
  };
  const bool withMetadata = allHave(metadata);
  const bool withRequired = allHave(requiredColumns);
  for (mlir::OpOperand& operand : op->getOpOperands()) {
    if (!isTable(operand.get())) continue;
    const unsigned index = operand.getOperandNumber();
    std::string prefix = "    | ";
    std::string name = printer.ToString(operand.get());
    os << prefix << name;
    if (name.size() < 6) os.indent(6 - name.size());
    if (withMetadata) {
      const MetadataPtr& m = *metadata->find(op, index);
      os << "Columns=" << (m ? vondrel::ToStringColumnNames(m) : "<<UNKNOWN>>") << "\n";
      prefix += "      ";
    }
    if (rowFilters) {
      const RowFilter* filter = rowFilters->find(op, index);
      os << prefix << "RowFilter=";
      if (filter) {
        os << *filter;
      } else {
        os << RowFilter();
      }
      os << "\n";
    }
    if (withRequired) {
      os << prefix << "ReqCols=" << *requiredColumns->find(op, index) << "\n";
    }
  }
}

void printPushdownAnalysis(llvm::raw_ostream& os, mlir::func::FuncOp function,
                           const MetadataAnalysis* metadata, const RowFilterAnalysis* rowFilters,
                           const RequiredColumnsAnalysis* requiredColumns) {
  vondrel::IRPrinter printer;
  printer.initValueNames(function);
  printer.printFuncHeader(os, function);
  os << " {\n";
  if (!function.getBody().empty()) {
    for (mlir::Operation& op : function.getBody().front()) {
      if (!printer.shouldPrint(&op)) continue;
      os << " " << printer.ToString(&op, true) << "\n";
      printPushdownAnalysisForOp(os, printer, &op, metadata, rowFilters, requiredColumns);
    }
  }
  os << "}\n";
}

std::string ToString(mlir::func::FuncOp function, const MetadataAnalysis& metadata,
                     const RowFilterAnalysis& rowFilters) {
  std::string text;
  llvm::raw_string_ostream os(text);
  printPushdownAnalysis(os, function, &metadata, &rowFilters, nullptr);
  return text;
}

std::string ToString(mlir::func::FuncOp function, const MetadataAnalysis& metadata,
                     const RequiredColumnsAnalysis& requiredColumns) {
  std::string text;
  llvm::raw_string_ostream os(text);
  printPushdownAnalysis(os, function, &metadata, nullptr, &requiredColumns);
  return text;
}

}  // namespace pushdown
