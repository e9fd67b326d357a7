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
#include "vondrel/driver/backend.h"
#include "vondrel/values/metadata.h"
#include "vondrel/driver/vondrel_context.h"
#include "vondrel/passes/tests/ir_test_util.h"
#include "vondrel/passes/tests/program_gen.h"
#include "vondrel/passes/tests/soundness_check.h"
#include "vondrel/passes/tests/symbolic.h"
#include "vondrel/passes/vondrel_opt_passes.h"
#include "vondrel/passes/function_pass.h"
#include "vondrel/passes/pushdown/pushdown.h"
#include "vondrel/passes/vondrel_passes.h"

namespace vondrel {
namespace {

using namespace soundness;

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
    seeds.insert(seeds.end(),
                 {4230,   7170,   10854,  11092,  20574,  27272,  28128,  61059,  70748,
                  71484,  84027,  84303,  108879, 121209, 127989, 129685, 146055, 180663,
                  181044, 185253, 185676, 192792, 248544, 261717, 271896});
  for (int seed : seeds) {
    // Every third seed also gives a program rich in filters of sorted and
    // joined tables.
    for (bool filters : {false, true}) {
      if (filters && seed % 3 != 0) continue;
      const std::string which =
          filters ? "seed " + std::to_string(seed) + ", filters" : "seed " + std::to_string(seed);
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
          movedFilters +=
              FilteredSortAndJoinInputs(*optimised) > FilteredSortAndJoinInputs(*module);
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
  const std::string named =
      "cse,groupby,join,mv_projection,add_projection_groupby_agg,"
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
    EXPECT_TRUE(mlir::succeeded(
        pass->initializeOptions(enable, [](const llvm::Twine&) { return mlir::failure(); })));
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
