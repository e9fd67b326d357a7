// The pushdown pass: row filters applied after joins and sorts are rebuilt
// in front of them, and the columns that are used downstream are pushed
// into the CSV and Parquet readers and in front of operations on source
// tables.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <mlir/Dialect/Func/IR/FuncOps.h>

#include "vondrel/passes/pushdown/analysis.h"
#include "vondrel/passes/vondrel_opt_passes.h"

namespace pushdown {

struct PushdownOptions {
  // A conjunction of filters pushed in front of an operation becomes one
  // filter over the AND of the masks instead of a chain of filters.
  bool merge = false;
  // The projection phase runs.
  bool proj = true;
  // Projections in front of operations whose table operand is a function
  // argument or a frame from pandas, and frames from pandas converted for
  // the columns the program reads of them only.
  bool projSource = true;
  // Projections into the CSV and Parquet readers that take metadata.
  bool projIo = true;
  // Projections in front of operations on every table operand.
  bool projOn = false;
  // Above 0: a Parquet reader's text goes to standard error after its
  // projection.
  int32_t verbose = 0;
};

// The options of an option text: comma-separated key=value pairs (a later
// key wins); "verbose" read as a decimal int, "merge" set by "true" only,
// "proj" one of "off", "io", "source", "on" (anything else: the default);
// other keys ignored. Nothing (after the error line "Failed to parse
// options: ") when the text is not a list of key=value pairs. A "verbose"
// value that is not a 32-bit number throws std::invalid_argument or
// std::out_of_range ("stoi").
std::optional<PushdownOptions> ParsePushdownOptions(llvm::StringRef text);

// ---- projection pushdown -----------------------------------------------------

void pushdownProjectionOp(mlir::Operation* op, const RequiredColumnsAnalysis& required,
                          const MetadataAnalysis& metadata, const PushdownOptions& options);
void pushdownProjectionOnReadCsvWithMetadataOp(mlir::Operation* op,
                                               const RequiredColumnsAnalysis& required,
                                               const MetadataAnalysis& metadata);
void pushdownProjectionOnReadParquetOp(mlir::Operation* op, const RequiredColumnsAnalysis& required,
                                       const MetadataAnalysis& metadata);
// A FromPandasFrameWithMetadataOp whose result is read for a subset of its
// data columns becomes a FromPandasFrameColumnsOp over those
// columns' names (the frame's order, one name per label); the old operation
// is erased. Left alone for a frame with a multi-level column axis, a name
// that is not a constant label, or a subset that selects every column.
void pushdownProjectionOnFromPandasOp(mlir::Operation* op, const RequiredColumnsAnalysis& required,
                                      const MetadataAnalysis& metadata);
void pushdownProjectionOnGenericOp(mlir::Operation* op, const RequiredColumnsAnalysis& required,
                                   const MetadataAnalysis& metadata,
                                   const PushdownOptions& options);

// ---- filter pushdown ---------------------------------------------------------

// At a JoinOp or SortValuesOp, rebuilds the row filters
// that may be applied to its table operands in front of it; the filter
// operations they replace are appended to `eraseList`.
void pushdownFilterOp(mlir::Operation* op, const RowFilterAnalysis& rowFilters,
                      std::vector<mlir::Operation*>& eraseList, bool merge);

// Erases every operation of the function (nested ones included) that has no
// memory effects and whose results are all unused, users before producers.
void eliminateDeadCode(mlir::func::FuncOp function);

}  // namespace pushdown
