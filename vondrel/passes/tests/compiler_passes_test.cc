// The rewrite passes: a randomised soundness check over generated programs
// (each pass on and off, the verifier after every pass, the meaning of the
// results compared with a symbolic model of the table operations), and the
// wiring of the passes into the pipeline.
//
// Once the backend's table kernels run, the same programs can be executed
// as well as modelled: build input tables with the columns of
// `program.inputs` (GenerateProgram), compile the module that RunVariant
// returns with `do_opt` false (it is optimised already) and the unoptimised
// module likewise, run both with VondrelExecutable::Execute on the backend's
// host context, and compare the result tables (and the printed output) the
// way CompareWithBaseline compares the symbolic descriptions: equal tables
// for programs that succeed, an error of the same kind for those that fail.
#include <gtest/gtest.h>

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
#include "vondrel/lib/backend.h"
#include "vondrel/lib/metadata/metadata.h"
#include "vondrel/lib/vondrel_context.h"
#include "vondrel/passes/tests/ir_test_util.h"
#include "vondrel/passes/tests/program_gen.h"
#include "vondrel/passes/tests/symbolic.h"
#include "vondrel/passes/vondrel_opt_passes.h"
#include "vondrel/passes/function_pass.h"
#include "vondrel/passes/pushdown/pushdown.h"
#include "vondrel/passes/vondrel_passes.h"

namespace vondrel {
namespace {

using testing::Engine;
using testing::Evaluation;
using testing::GeneratedProgram;

class NullBackend : public PassBackendInterface {
 public:
  std::shared_ptr<Metadata> GetMetadata(tsl::AsyncValue*) const override { return nullptr; }
};

// The request's table inputs as the pushdown pass sees them: metadata with
// the generated input columns.
std::shared_ptr<ColumnName> ToColumnName(const testing::Label& label) {
  std::vector<ColumnName::Element> levels;
  for (const std::string& level : label.levels) {
    std::string text = level.substr(2);
    std::shared_ptr<Scalar> scalar;
    if (level[0] == 'n') {
      scalar = std::make_shared<I64Scalar>(std::stoll(text), true);
    } else if (level[0] == 'f') {
      scalar = std::make_shared<F64Scalar>(std::stod(text), true);
    } else {
      scalar = std::make_shared<StringScalar>(text, true);
    }
    levels.emplace_back(scalar);
  }
  return std::make_shared<ColumnName>(std::move(levels), !label.multi);
}

class InputTables {
 public:
  explicit InputTables(const std::vector<std::vector<testing::Label>>& inputs) {
    for (const auto& columns : inputs) {
      std::vector<std::shared_ptr<ColumnMetadata>> data;
      for (const auto& label : columns)
        data.push_back(std::make_shared<ColumnMetadata>(ToColumnName(label)));
      auto metadata = std::make_shared<Metadata>(data, std::vector<std::shared_ptr<ColumnMetadata>>{},
                                                 ColumnName::None(), false);
      values_.push_back(tsl::MakeAvailableAsyncValue<std::shared_ptr<Metadata>>(metadata));
    }
  }
  std::vector<tsl::AsyncValue*> values() const {
    std::vector<tsl::AsyncValue*> out;
    for (const auto& v : values_) out.push_back(v.get());
    return out;
  }

 private:
  std::vector<tsl::RCReference<tsl::AsyncValue>> values_;
};

class InputBackend : public PassBackendInterface {
 public:
  std::shared_ptr<Metadata> GetMetadata(tsl::AsyncValue* value) const override {
    auto* m = value ? value->GetIfType<std::shared_ptr<Metadata>>() : nullptr;
    return m ? *m : nullptr;
  }
};

const std::vector<std::string> kNamedPasses = {
    "groupby", "join", "mv_projection", "add_projection_groupby_agg",
    "add_projection_groupby_select_agg", "binop2", "pushdown", "pat"};

std::unique_ptr<mlir::Pass> CreateByName(const std::string& name) {
  if (name == "groupby") return CreateMultiGroupbyPass();
  if (name == "join") return CreateExchangeJoinPass();
  if (name == "mv_projection") return CreateMoveProjectionPass();
  if (name == "add_projection_groupby_agg") return CreateAddProjectionGroupbyAggPass();
  if (name == "add_projection_groupby_select_agg")
    return CreateAddProjectionGroupbySelectAggPass();
  if (name == "binop2") return CreateBinop2Pass();
  auto pat = CreatePatternRewritePass();
  EXPECT_TRUE(mlir::succeeded(pat->initializeOptions(
      std::string(kDefaultPatOptions), [](const llvm::Twine&) { return mlir::failure(); })));
  return pat;
}

// One way of optimising a program.
struct Variant {
  std::string name;
  // Pipeline options, or a single pass run alone (no canonicalisation or
  // common-subexpression elimination around it) when `alone` is set.
  VondrelCompileOptions options;
  std::string alone;
};

// Single passes first: the first variant that fails names the culprit.
std::vector<Variant> Variants() {
  std::vector<Variant> out;
  for (const std::string& only : kNamedPasses)
    out.push_back({"alone " + only, VondrelCompileOptions(), only});
  for (const std::string& only : kNamedPasses) {
    Variant v{"only " + only, VondrelCompileOptions(), ""};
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
  mlir::OwningOpRef<mlir::ModuleOp> copy(module.clone());
  mlir::PassManager pm(module.getContext(), "builtin.module");
  pm.enableVerifier(true);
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
      std::unique_ptr<FunctionPass> pushdown = CreatePushdownPass("");
      pushdown->setCallState(values, backend);
      pass = std::move(pushdown);
    } else {
      pass = CreateByName(variant.alone);
    }
    pm.nest("func.func").addPass(std::move(pass));
  }
  std::string diagnostics;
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
std::string CompareEffects(const Evaluation& base, const Evaluation& optimised) {
  auto before = [](const Evaluation& ev, const testing::Effect& e) {
    std::multiset<std::string> out;
    for (int i : e.before) out.insert(ev.effects[i].what);
    return out;
  };
  if (base.effects.size() != optimised.effects.size())
    return "the program prints " + std::to_string(optimised.effects.size()) + " tables, not " +
           std::to_string(base.effects.size());
  std::vector<bool> used(optimised.effects.size());
  for (const auto& e : base.effects) {
    auto need = before(base, e);
    bool found = false;
    for (size_t j = 0; j < optimised.effects.size() && !found; ++j) {
      if (used[j] || optimised.effects[j].what != e.what) continue;
      auto have = before(optimised, optimised.effects[j]);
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
  if (!optimised.failure.empty()) return "model: " + optimised.failure;
  if (base.results.size() != optimised.results.size()) return "result count differs";
  for (size_t i = 0; i < base.results.size(); ++i) {
    if (base.results[i] != optimised.results[i])
      return "result " + std::to_string(i) + " differs:\n  without: " +
             base.tables[i].describe(engine.terms) + "\n  with:    " +
             optimised.tables[i].describe(engine.terms);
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
    for (mlir::Value v : op->getOperands())
      n += v.getDefiningOp() && v.getDefiningOp()->getName().getStringRef() == "vondrel.filter";
  });
  return n;
}

TEST(PassSoundnessTest, GeneratedProgramsMeanTheSameWithEachPassOnAndOff) {
  VondrelContext context;
  const auto variants = Variants();
  std::map<std::string, int> changed;
  int programs = 0, failingPrograms = 0, movedFilters = 0;
  // VONDREL_SOUNDNESS_SEEDS=<n> checks more programs (the first n seeds),
  // VONDREL_SOUNDNESS_FIRST_SEED=<m> starts at seed m.
  const char* seedsEnv = std::getenv("VONDREL_SOUNDNESS_SEEDS");
  const int kSeeds = seedsEnv ? std::atoi(seedsEnv) : 400;
  const char* firstEnv = std::getenv("VONDREL_SOUNDNESS_FIRST_SEED");
  std::vector<int> seeds;
  for (int seed = firstEnv ? std::atoi(firstEnv) : 0; seed < kSeeds; ++seed) seeds.push_back(seed);
  // Seeds beyond the default run whose programs once showed a fault or a
  // gap of the model: a column name of two columns under FilterToDropnaPat
  // (4230, filters), a key predicate under a sort of an inner join's input
  // (7170, filters), a strftime and cast of a name that a rename gave to two
  // columns (10854), and a join result name that one input has and the
  // other's suffixed column takes too (61059 and 127989, filters), a join
  // input that another reader keeps whole while the join narrows the other
  // input (20574), a group-by of a group-by of a group-by's result (70748,
  // 129685), a request of a missing name moved in front of a sort that
  // fails first (11092, 27272), a mask of a name that a join's suffixes give
  // to the other input's column (185253, filters), a key predicate applied
  // twice (146055, 248544, filters), filters of a table joined with itself
  // or with a table made from it (71484, 181044, 185676, 192792, 261717,
  // filters) and key predicates of inner joins moved onto an input that is
  // a join itself, or through it (28128, 84027, 84303, 121209, 180663,
  // filters), or onto an inner join on the same key (271896, filters), and
  // a group-by of a group-by's result regrouped by a key of the first
  // group-by, three aggregations of one function that fold into one (108879,
  // filters).
  if (!seedsEnv && !firstEnv)
    seeds.insert(seeds.end(), {4230,   7170,   10854,  11092,  20574,  27272,  28128,
                               61059,  70748,  71484,  84027,  84303,  108879, 121209,
                               127989, 129685, 146055, 180663, 181044, 185253, 185676,
                               192792, 248544, 261717, 271896});
  for (int seed : seeds) {
    // Every third seed also gives a program rich in filters of sorted and
    // joined tables.
    for (bool filters : {false, true}) {
      if (filters && seed % 3 != 0) continue;
      const std::string which = filters ? "seed " + std::to_string(seed) + ", filters"
                                        : "seed " + std::to_string(seed);
      GeneratedProgram program = testing::GenerateProgram(seed, 6 + seed % 14, filters);
      auto module = mlir::parseSourceString<mlir::ModuleOp>(program.text, context.getContext());
      ASSERT_TRUE(module) << "generated program does not parse (" << which << "):\n"
                          << program.text;
      ASSERT_TRUE(mlir::succeeded(mlir::verify(*module))) << program.text;
      Engine engine;
      Evaluation base = engine.Evaluate(*module, program.inputs);
      ASSERT_TRUE(base.failure.empty()) << base.failure << "\n" << program.text;
      ++programs;
      bool anyError = false;
      for (const std::string& r : base.results) anyError |= r.rfind("error:", 0) == 0;
      failingPrograms += anyError;
      const std::string before = Text(*module);
      InputTables inputs(program.inputs);
      for (const Variant& variant : variants) {
        std::string error;
        auto optimised = RunVariant(*module, variant, inputs, &error);
        ASSERT_TRUE(optimised) << variant.name << " (" << which << "): " << error << "\n"
                               << program.text;
        if (!variant.alone.empty() && Text(*optimised) != before) ++changed[variant.alone];
        if (variant.alone == "pushdown")
          movedFilters += FilteredSortAndJoinInputs(*optimised) > FilteredSortAndJoinInputs(*module);
        Evaluation after = engine.Evaluate(*optimised, program.inputs);
        std::string difference = CompareWithBaseline(engine, base, after);
        std::string sources;
        for (const auto& list : {base.errorSources, after.errorSources})
          for (const std::string& e : list) sources += "  " + e + "\n";
        ASSERT_EQ(difference, "") << variant.name << " (" << which << ")\nerrors arose:\n"
                                  << sources << "program:\n"
                                  << program.text << "\noptimised:\n"
                                  << Text(*optimised);
      }
    }
  }
  // The check means something only if every pass rewrote some programs.
  for (const std::string& pass : kNamedPasses) {
    EXPECT_GE(changed[pass], 5) << pass << " rewrote too few generated programs";
    std::printf("%-36s rewrote %4d of %d programs\n", pass.c_str(), changed[pass], programs);
  }
  EXPECT_GE(movedFilters, 5) << "pushdown moved too few filters";
  std::printf("%-36s moved filters in %d programs\n", "pushdown", movedFilters);
  std::printf("%d programs, %d of them ending in an error\n", programs, failingPrograms);
  EXPECT_GE(failingPrograms, 5);
}


// VONDREL_SOUNDNESS_PROGRAM=<file> checks the program in that file (over the
// inputs of seed VONDREL_SOUNDNESS_FIRST_SEED) with pushdown alone and prints
// "same" or "differs": the check a reducer of a failing program repeats.
TEST(PassSoundnessTest, ProgramFromFile) {
  const char* path = std::getenv("VONDREL_SOUNDNESS_PROGRAM");
  if (!path) GTEST_SKIP() << "VONDREL_SOUNDNESS_PROGRAM not set";
  const char* firstEnv = std::getenv("VONDREL_SOUNDNESS_FIRST_SEED");
  const int seed = firstEnv ? std::atoi(firstEnv) : 0;
  const GeneratedProgram generated = testing::GenerateProgram(seed, 6 + seed % 14, seed % 3 == 0);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  VondrelContext context;
  auto module = mlir::parseSourceString<mlir::ModuleOp>(text.str(), context.getContext());
  if (!module || mlir::failed(mlir::verify(*module))) {
    std::printf("invalid\n");
    return;
  }
  Engine engine;
  Evaluation base = engine.Evaluate(*module, generated.inputs);
  if (!base.failure.empty()) {
    std::printf("invalid\n");
    return;
  }
  InputTables inputs(generated.inputs);
  std::string error;
  // VONDREL_SOUNDNESS_VARIANT names another way of optimising ("only pushdown").
  const char* variantEnv = std::getenv("VONDREL_SOUNDNESS_VARIANT");
  Variant variant{"alone pushdown", VondrelCompileOptions(), "pushdown"};
  for (const Variant& v : Variants())
    if (variantEnv && v.name == variantEnv) variant = v;
  auto optimised = RunVariant(*module, variant, inputs, &error);
  if (!optimised) {
    std::printf("differs: %s\n", error.c_str());
    return;
  }
  std::string difference =
      CompareWithBaseline(engine, base, engine.Evaluate(*optimised, generated.inputs));
  std::printf("%s\n", difference.empty() ? "same" : ("differs: " + difference).c_str());
  if (std::getenv("VONDREL_SOUNDNESS_DESCRIBE")) std::printf("%s\n", Text(*optimised).c_str());
}

// ---- pipeline wiring -----------------------------------------------------

std::string Pipeline(const VondrelCompileOptions& options, bool* ok) {
  static mlir::MLIRContext context;
  static const NullBackend backend;
  mlir::PassManager pm(&context, "any");
  *ok = AddVondrelPass(pm, options, {}, backend);
  std::string text;
  llvm::raw_string_ostream os(text);
  pm.printAsTextualPipeline(os);
  return text;
}

TEST(PassPipelineTest, NamedPassesInOrderWithTheirArguments) {
  bool ok = false;
  std::string text = Pipeline(VondrelCompileOptions(), &ok);
  ASSERT_TRUE(ok);
  // binop2 is off by default; the pattern pass gets the default list.
  const std::string named = "cse,groupby,join,mv_projection,add_projection_groupby_agg,"
                            "add_projection_groupby_select_agg,pushdown,pattern_rewrite{enable=" +
                            std::string(kDefaultPatOptions).substr(7) + "},canonicalize";
  EXPECT_NE(text.find(named), std::string::npos) << text;
  EXPECT_EQ(text.find("binop2"), std::string::npos);
  EXPECT_EQ(text.find("WhereScalar"), std::string::npos);

  VondrelCompileOptions options;
  options.pass_options["binop2"].enabled = true;
  options.pass_options["pat"] = PassOptions{true, "enable=SortResetIndexPat,sortresetindexpat"};
  text = Pipeline(options, &ok);
  ASSERT_TRUE(ok);
  EXPECT_NE(text.find("add_projection_groupby_select_agg,binop2,pushdown,pattern_rewrite{enable="
                      "SortResetIndexPat,sortresetindexpat}"),
            std::string::npos)
      << text;

  // An option the pattern pass does not have: no pipeline.
  options.pass_options["pat"] = PassOptions{true, "enabled=SortResetIndexPat"};
  Pipeline(options, &ok);
  EXPECT_FALSE(ok);
}

TEST(PassPipelineTest, PatternNamesAreExactAndJoinWithMaskIsThreePatterns) {
  VondrelContext context;
  const char* program = R"mlir(
    module {
      func.func @main(%l: !vondrel.table, %r: !vondrel.table, %m: !vondrel.table, %how: !tfrt.string, %k: tuple<!vondrel.column_name>, %s: !vondrel.optional<!tfrt.string>, %c: !tfrt.chain) -> !vondrel.table {
        %none = "vondrel.make_tuple.column_name"() : () -> tuple<>
        %f, %fc = "vondrel.filter"(%l, %m, %c) {no_align = false} : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
        %g, %gc = "vondrel.filter"(%r, %m, %c) {no_align = false} : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
        %j, %jc = "vondrel.join"(%f, %g, %how, %k, %none, %none, %s, %s, %c) {leftIndex = false, rightIndex = false} : (!vondrel.table, !vondrel.table, !tfrt.string, tuple<!vondrel.column_name>, tuple<>, tuple<>, !vondrel.optional<!tfrt.string>, !vondrel.optional<!tfrt.string>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
        "tfrt.return"(%j) : (!vondrel.table) -> ()
      }
    })mlir";
  auto run = [&](const std::string& enable) {
    auto module = testing::ParseModule(context, program);
    auto pass = CreatePatternRewritePass();
    EXPECT_TRUE(mlir::succeeded(pass->initializeOptions(
        enable, [](const llvm::Twine&) { return mlir::failure(); })));
    mlir::PassManager pm(context.getContext(), "builtin.module");
    pm.nest("func.func").addPass(std::move(pass));
    EXPECT_TRUE(mlir::succeeded(pm.run(*module)));
    return testing::Print(*module);
  };
  // One name switches on the three join patterns; with both sides filtered
  // the one that takes both (the most operations) wins.
  std::string text = run("enable=JoinWithMaskPat");
  EXPECT_NE(text.find("\"vondrel.join_with_mask\""), std::string::npos) << text;
  EXPECT_EQ(text.find("make_nullopt.table"), std::string::npos) << text;
  // Names are exact; unknown names enable nothing.
  for (const char* enable : {"enable=joinwithmaskpat", "enable=JoinWithMask", "enable="}) {
    text = run(enable);
    EXPECT_EQ(text.find("join_with_mask"), std::string::npos) << enable;
  }
}

}  // namespace
}  // namespace vondrel
