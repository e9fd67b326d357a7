// The rewrite passes of the optimisation pipeline: identities, arguments and
// options. Each pass runs on any operation; the pipeline runs them on the
// functions of a module.

#ifndef VONDREL_OPT_PASSES_TD
#define VONDREL_OPT_PASSES_TD

include "mlir/Pass/PassBase.td"

def MultiGroupbyPass : Pass<"groupby"> {
  let summary = "If there are some df.groupby([key_cols])[col].agg('func'), convert it to "
                "df.groupby([key_cols1])[col].groupby(key_cols2).agg('func').";
}

def ExchangeJoinPass : Pass<"join"> {
  let summary = "Reorder joins to reduce the size of intermediate table.";
}

def MoveProjectionPass : Pass<"mv_projection"> {
  let summary = "When projecting some columns from a DataFrame after an operation, first "
                "project and then apply the operation.";
}

def AddProjectionGroupbyAggPass : Pass<"add_projection_groupby_agg"> {
  let summary = "Add projection before groupby_agg if columns are specified; "
                "MoveProjectionPass will be called in it.";
}

def AddProjectionGroupbySelectAggPass : Pass<"add_projection_groupby_select_agg"> {
  let summary = "Add projection before groupby_select_agg; MoveProjectionPass will be "
                "called in it.";
}

def Binop2Pass : Pass<"binop2"> {
  let summary = "When the binary operator is executed consecutively, it is converted to a "
                "binop2 instruction.";
}

def PatternRewritePass : Pass<"pattern_rewrite"> {
  let summary = "Created by Table-driven Declarative Rewrite Rule";
  // The fused range tests and conjunctions make the runtime's string
  // constants, whose dialect a program without one has not loaded.
  let dependentDialects = ["::vond::VondDialect"];
  let options = [
    ListOption<"enable", "enable", "std::string", "Enable patterns">,
  ];
}

#endif  // VONDREL_OPT_PASSES_TD
