// Creation functions of the rewrite passes of the optimisation pipeline.
#pragma once

#include <memory>
#include <string>

namespace mlir {
class Pass;
}

namespace vondrel {

class FunctionPass;

// "groupby": group-by aggregations whose keys nest are computed one from
// the other's result.
std::unique_ptr<mlir::Pass> CreateMultiGroupbyPass();
// "join": two chained left joins of a table with two aggregates of it become
// one join with the joined aggregates.
std::unique_ptr<mlir::Pass> CreateExchangeJoinPass();
// "mv_projection": projections move up towards the sources.
std::unique_ptr<mlir::Pass> CreateMoveProjectionPass();
// "add_projection_groupby_agg" and "add_projection_groupby_select_agg":
// every group-by starts a projection move for the columns it reads.
std::unique_ptr<mlir::Pass> CreateAddProjectionGroupbyAggPass();
std::unique_ptr<mlir::Pass> CreateAddProjectionGroupbySelectAggPass();
// "binop2": two chained binary operators become one fused operation.
std::unique_ptr<mlir::Pass> CreateBinop2Pass();
// "pattern_rewrite" (pipeline name "pat"): the declarative patterns named
// by the option `enable`.
std::unique_ptr<mlir::Pass> CreatePatternRewritePass();
// "pushdown" (pushdown/pushdown.h) with its option text (comma-separated
// key=value pairs: "verbose" (an integer), "merge" ("true"), "proj" ("off",
// "io", "source", "on")); an empty pointer when the text is not a list of
// key=value pairs. A "verbose" value that is not a number throws
// std::invalid_argument or std::out_of_range ("stoi").
std::unique_ptr<FunctionPass> CreatePushdownPass(const std::string& options);

}  // namespace vondrel
