// Row filters that may be applied earlier than a program applies them: the
// model, the backward analysis that carries them towards the sources, and
// the parser that recognises a movable filter mask.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <llvm/ADT/SetVector.h>
#include <llvm/Support/Error.h>
#include <llvm/Support/raw_ostream.h>
#include <mlir/Dialect/Func/IR/FuncOps.h>

#include "vondrel/passes/pushdown/utils.h"

namespace pushdown {

// No filter; the mask of one FilterOp, described by the
// single-column projections it is computed from; or a conjunction of masks.
class RowFilter {
 public:
  enum Kind : int32_t { NoFilter = 0, Mask = 1, And = 2 };

  Kind kind = NoFilter;
  // Mask: the ProjectOp operations whose results the mask reads (in
  // the order the parser met them).
  llvm::SmallSetVector<mlir::Operation*, 4> projections;
  // Mask: the FilterOp whose mask (operand 1) this is.
  mlir::Operation* filterOp = nullptr;
  // Mask: an IsNullOp was met while the mask was parsed.
  bool maskHasIsNull = false;
  // And: the conjuncts, each a Mask, in order.
  std::vector<RowFilter> filters;
  // The index labels of the filtered rows are never observed downstream.
  bool ignoreIndex = false;

  // An And of the given masks; ignoreIndex when every one has it.
  static RowFilter AndFilter(std::vector<RowFilter> filters);

  bool isInProjections(mlir::Operation* op) const;
  bool hasIsNull() const;
  // Mask: its filter operation; And: each conjunct's.
  std::vector<mlir::Operation*> getFilterOps() const;
  // The column names the filter reads.
  llvm::Expected<std::vector<std::shared_ptr<vondrel::ColumnName>>> getColumnNames() const;
  // Mask: itself; And: its conjuncts; NoFilter: nothing.
  std::vector<RowFilter> parts() const;

  // "NoFilter", the mask expression ("(gt col('a') 5)"), or
  // "(AND <mask> <mask> ...)"; with the suffix flag, masks and conjunctions
  // end in ",ignoreIndex=" and 1 or 0.
  std::string ToString(bool withSuffix) const;
};

llvm::raw_ostream& operator<<(llvm::raw_ostream& os, const RowFilter& filter);

using RowFilterAnalysis = TableAnalysis<RowFilter>;

// For every table operand of every top-level operation of the function, the
// row filter that may be applied to the table before the operation runs.
RowFilterAnalysis AnalyzeRowFilters(mlir::func::FuncOp function, const MetadataAnalysis& metadata);

// Recognises the mask of a FilterOp as a movable filter.
class RowFilterParser {
 public:
  // A Mask for the operation's own mask, or NoFilter.
  static RowFilter parse(mlir::Operation* filterOp, const RowFilterAnalysis& rowFilters,
                         const MetadataAnalysis& metadata);
  // The single-column projections of `dominator` that the mask is computed
  // from; empty when some table leaf of the mask is anything else.
  static llvm::SmallSetVector<mlir::Operation*, 4> findProjections(mlir::Value mask,
                                                                   mlir::Value dominator,
                                                                   bool& hasIsNull);
  // Every use path of the projection's results ends at the filter's mask.
  static bool isPostDominatedByFilterMask(mlir::Operation* projection, mlir::Operation* filterOp);
  // The index labels of the filter's result are never observed.
  static bool canIgnoreIndex(mlir::Operation* filterOp, const RowFilterAnalysis& rowFilters,
                             const MetadataAnalysis& metadata);
};

// The value from which both derive through operations that keep rows
// aligned with their input's index.
std::optional<mlir::Value> findCommonDominator(mlir::Value a, mlir::Value b);
bool isIndexPassThroughOp(mlir::Operation* op);
// Whether a join gives its result a new index (so the index of its inputs is
// not observed through it).
bool isIndexResetJoinOp(mlir::Operation* join, const MetadataAnalysis& metadata);

}  // namespace pushdown
