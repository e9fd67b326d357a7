// The soundness check of the rewrite passes: optimising variants, the
// request inputs the pushdown pass sees, and the comparison of a program's
// meaning before and after (see compiler_passes_test.cc and the
// vondrel-soundness tool).
#include "vondrel/passes/tests/soundness_check.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <mlir/IR/BuiltinOps.h>
#include <mlir/IR/Verifier.h>
#include <mlir/Parser/Parser.h>
#include <mlir/Pass/Pass.h>
#include <mlir/Pass/PassManager.h>
#include <mlir/Transforms/Passes.h>

#include "tfrt/async_value.h"
#include "vondrel/driver/backend.h"
#include "vondrel/values/metadata.h"
#include "vondrel/driver/vondrel_context.h"
#include "vondrel/passes/tests/ir_test_util.h"
#include "vondrel/passes/vondrel_opt_passes.h"
#include "vondrel/passes/function_pass.h"
#include "vondrel/passes/pushdown/pushdown.h"
#include "vondrel/passes/vondrel_passes.h"

namespace vondrel {
namespace soundness {

using testing::Engine;
using testing::Evaluation;
using testing::GeneratedProgram;

// The request's table inputs as the pushdown pass sees them: metadata with
// the generated input columns.
std::shared_ptr<ColumnName> ToColumnName(const testing::Label& label) {
  // Each level is text whose first character gives its type and whose value starts at the third,
  // so "n", one more character and "42" becomes the integer 42. A level shorter than two
  // characters makes substr throw, as does a number that stoll or stod can't read.
  std::vector<ColumnName::Element> levels;
  for (const std::string& level : label.levels) {
    std::string text = level.substr(2);
    std::shared_ptr<Scalar> scalar;
    if (level[0] == 'n') {
      scalar = std::make_shared<I64Scalar>(std::stoll(text), true);
    } else if (level[0] == 'f') {
      scalar = std::make_shared<F64Scalar>(std::stod(text), true);
    } else {
      // Any tag other than n or f ends up as a string, its two leading characters dropped.
      scalar = std::make_shared<StringScalar>(text, true);
    }
    levels.emplace_back(scalar);
  }
  // The flag passed on is the inverse of multi, so a label that isn't multi gives true even with
  // one level.
  return std::make_shared<ColumnName>(std::move(levels), !label.multi);
}

namespace {

class InputBackend : public PassBackendInterface {
 public:
  std::shared_ptr<Metadata> GetMetadata(tsl::AsyncValue* value) const override {
    // The type asked for must match the one InputTables stores, a shared_ptr to Metadata. A null
    // value or one holding another type yields null metadata.
    auto* m = value ? value->GetIfType<std::shared_ptr<Metadata>>() : nullptr;
    return m ? *m : nullptr;
  }
};

}  // namespace

// Each name serves twice: as the pass to build by itself and as the pipeline table entry left
// enabled in an "only" variant. A new name therefore has to match its table entry and needs its
// own branch in CreateByName, or in RunVariant as pushdown has.
const std::vector<std::string> kNamedPasses = {"groupby",
                                               "join",
                                               "mv_projection",
                                               "add_projection_groupby_agg",
                                               "add_projection_groupby_select_agg",
                                               "binop2",
                                               "pushdown",
                                               "pat"};

static std::unique_ptr<mlir::Pass> CreateByName(const std::string& name) {
  if (name == "groupby") return CreateMultiGroupbyPass();
  if (name == "join") return CreateExchangeJoinPass();
  if (name == "mv_projection") return CreateMoveProjectionPass();
  if (name == "add_projection_groupby_agg") return CreateAddProjectionGroupbyAggPass();
  if (name == "add_projection_groupby_select_agg") return CreateAddProjectionGroupbySelectAggPass();
  if (name == "binop2") return CreateBinop2Pass();
  // Reached for "pat", but also for any name without a branch above.
  auto pat = CreatePatternRewritePass();
  // The pass needs its default options before it can run by itself; if they are rejected, the null
  // result makes RunVariant report that the pass could not be set up.
  if (mlir::failed(pat->initializeOptions(std::string(kDefaultPatOptions),
                                          [](const llvm::Twine&) { return mlir::failure(); })))
    return nullptr;
  return pat;
}

// Single passes first: the first variant that fails names the culprit.
std::vector<Variant> Variants() {
  // The eight names give eight "alone" variants, eight "only" variants and two pipelines, 18 in
  // all.
  std::vector<Variant> out;
  for (const std::string& only : kNamedPasses)
    out.push_back({"alone " + only, VondrelCompileOptions(), only});
  for (const std::string& only : kNamedPasses) {
    Variant v{"only " + only, VondrelCompileOptions(), ""};
    // Every table entry is set explicitly, so default settings can't leave a second pass enabled.
    for (const auto& entry : GetVondrelPipelineTable())
      v.options.pass_options[entry.name].enabled = entry.name == only;
    out.push_back(v);
  }
  out.push_back({"pipeline", VondrelCompileOptions(), ""});
  Variant all{"pipeline+binop2", VondrelCompileOptions(), ""};
  all.options.pass_options["binop2"].enabled = true;
  out.push_back(all);
  return out;
}

// Optimises a copy of `module`; the verifier runs after every pass.
mlir::OwningOpRef<mlir::ModuleOp> RunVariant(mlir::ModuleOp module, const Variant& variant,
                                             const InputTables& inputs, std::string* error) {
  // Passes rewrite in place, so the clone keeps the caller's module unchanged for the baseline and
  // for further variants.
  mlir::OwningOpRef<mlir::ModuleOp> copy(module.clone());
  mlir::PassManager pm(module.getContext(), "builtin.module");
  pm.enableVerifier(true);
  // Static, so that the backend outlives any pass holding a reference to it.
  static const InputBackend backend;
  // The inputs are the function's first arguments; the chain argument
  // after them gets none.
  const std::vector<tsl::AsyncValue*> values = inputs.values();
  if (variant.alone.empty()) {
    if (!AddVondrelPass(pm, variant.options, values, backend)) {
      *error = "pipeline not built";
      return nullptr;
    }
  } else {
    std::unique_ptr<mlir::Pass> pass;
    if (variant.alone == "pushdown") {
      // Pushdown is built here because it needs the call state, which is set while the pointer
      // still has the FunctionPass type; after the move only the mlir::Pass interface is left.
      std::unique_ptr<FunctionPass> pushdown = CreatePushdownPass("");
      pushdown->setCallState(values, backend);
      pass = std::move(pushdown);
    } else {
      pass = CreateByName(variant.alone);
      if (!pass) {
        *error = "the pass " + variant.alone + " could not be set up";
        return nullptr;
      }
    }
    pm.nest("func.func").addPass(std::move(pass));
  }
  std::string diagnostics;
  // Returning success marks a diagnostic as handled, so its text goes into the error message and
  // no further handler reports it.
  mlir::ScopedDiagnosticHandler handler(module.getContext(), [&](mlir::Diagnostic& d) {
    diagnostics += d.str() + "\n";
    return mlir::success();
  });
  if (mlir::failed(pm.run(*copy))) {
    *error = "pass pipeline failed (verifier): " + diagnostics;
    return nullptr;
  }
  return copy;
}

// Every effect of `base` happens in `optimised` too, after at least the
// effects it followed.
static std::string CompareEffects(const Evaluation& base, const Evaluation& optimised) {
  // Effect indices mean nothing across two evaluations, so predecessors are compared by their
  // text. A multiset counts repeats, so {A, A} is not covered by {A}, and it is sorted as
  // std::includes requires.
  auto before = [](const Evaluation& ev, const testing::Effect& e) {
    std::multiset<std::string> out;
    for (int i : e.before) out.insert(ev.effects[i].what);
    return out;
  };
  if (base.effects.size() != optimised.effects.size())
    return "the program prints " + std::to_string(optimised.effects.size()) + " tables, not " +
           std::to_string(base.effects.size());
  // An optimised effect can match only once, so two identical prints need two counterparts. With
  // the equal counts checked above, success also means that nothing extra is printed.
  std::vector<bool> used(optimised.effects.size());
  for (const auto& e : base.effects) {
    auto need = before(base, e);
    bool found = false;
    for (size_t j = 0; j < optimised.effects.size() && !found; ++j) {
      if (used[j] || optimised.effects[j].what != e.what) continue;
      auto have = before(optimised, optimised.effects[j]);
      // Extra predecessors are accepted, missing ones are not. If B followed A in the base, need
      // is {A}; a B that follows nothing has {} and fails.
      if (std::includes(have.begin(), have.end(), need.begin(), need.end())) {
        used[j] = true;
        found = true;
      }
    }
    if (!found) {
      std::string all;
      for (const auto& o : optimised.effects) all += "\n  optimised prints: " + o.what;
      return "an effect lost its place or its table: " + e.what + all;
    }
  }
  return "";
}

std::string CompareWithBaseline(const Engine& engine, const Evaluation& base,
                                const Evaluation& optimised) {
  // Only the optimised side is checked for failure; the caller must already have rejected a failed
  // base, as CheckProgramText does.
  if (!optimised.failure.empty()) return "model: " + optimised.failure;
  // Equal sizes are needed before the loop indexes both lists.
  if (base.results.size() != optimised.results.size()) return "result count differs";
  for (size_t i = 0; i < base.results.size(); ++i) {
    if (base.results[i] != optimised.results[i])
      return "result " + std::to_string(i) +
             " differs:\n  without: " + base.tables[i].describe(engine.terms) +
             "\n  with:    " + optimised.tables[i].describe(engine.terms);
  }
  return CompareEffects(base, optimised);
}

std::string Text(mlir::Operation* op) { return testing::Print(op); }

// Operands of sorts and joins that a filter gives: more after filter
// pushdown moved a filter in front of one.
int FilteredSortAndJoinInputs(mlir::Operation* root) {
  int n = 0;
  root->walk([&](mlir::Operation* op) {
    llvm::StringRef name = op->getName().getStringRef();
    if (name != "vondrel.sort_values" && name != "vondrel.join") return;
    // Operands are counted, not operations: a join with two filtered inputs adds 2. A block
    // argument has no defining operation and adds 0.
    for (mlir::Value v : op->getOperands())
      n += v.getDefiningOp() && v.getDefiningOp()->getName().getStringRef() == "vondrel.filter";
  });
  return n;
}

std::string CheckProgramText(const std::string& text, int seed, const std::string& variantName,
                             std::string* optimisedText) {
  // Only the inputs are used from this; the program comes from `text`. The arguments derive from
  // the seed: 27 gives 6 + 13 = 19 steps with filters on. Changing these formulas can change the
  // inputs that a seed stands for.
  const GeneratedProgram generated = testing::GenerateProgram(seed, 6 + seed % 14, seed % 3 == 0);
  VondrelContext context;
  auto module = mlir::parseSourceString<mlir::ModuleOp>(text, context.getContext());
  if (!module || mlir::failed(mlir::verify(*module))) return "invalid";
  Engine engine;
  Evaluation base = engine.Evaluate(*module, generated.inputs);
  // A base that can't be evaluated says nothing about the passes, so it is kept apart from
  // "differs".
  if (!base.failure.empty()) return "invalid";
  InputTables inputs(generated.inputs);
  std::string error;
  Variant variant{"alone pushdown", VondrelCompileOptions(), "pushdown"};
  for (const Variant& v : Variants())
    if (v.name == variantName) variant = v;
  // A variant that can't be built or fails to run counts as a difference.
  auto optimised = RunVariant(*module, variant, inputs, &error);
  if (!optimised) return "differs: " + error;
  // The same engine evaluates both modules, as its terms are used to describe both sides.
  std::string difference =
      CompareWithBaseline(engine, base, engine.Evaluate(*optimised, generated.inputs));
  // Written even when the meaning differs, but left untouched on the earlier returns.
  if (optimisedText) *optimisedText = Text(*optimised);
  return difference.empty() ? "same" : "differs: " + difference;
}

}  // namespace soundness
}  // namespace vondrel
