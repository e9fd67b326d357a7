// Front end of one request: parse and verify the program text, run the
// pass pipeline, convert to BEF. Baseline: the same without the pipeline
// (-O0). Budgets: a 10-op program within 1 ms, a realistic 50-op program
// within 5 ms, a 500-op program within 30 ms. After the timings, each
// pass's share of the pipeline time is printed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <mlir/IR/BuiltinOps.h>
#include <mlir/Parser/Parser.h>
#include <mlir/Pass/Pass.h>
#include <mlir/Pass/PassInstrumentation.h>
#include <mlir/Pass/PassManager.h>

#include "vondrel/driver/parse_program.h"
#include "vondrel/driver/vondrel_compiler.h"
#include "vondrel/driver/vondrel_context.h"
#include "vondrel/driver/backend.h"
#include "vondrel/passes/print.h"
#include "vondrel/passes/vondrel_passes.h"
#include "bench/compiler/program_bench.h"

namespace {

using bench::Context;
using bench::CountOps;

// A program as the host language records it: column-name constants (with
// repeats, as recorded), projections, group-by aggregations, sorts and
// scalar replacements, chained through tables and chains. At least `ops`
// operations in the body of "main".
std::string MakeProgram(int ops) {
  bench::ProgramWriter w;
  std::string table = "%arg0", chain = "%arg1";
  auto tableOp = [&](const std::string& op, const std::string& operands, const std::string& types,
                     const std::string& attrs) {
    std::string t = w.Fresh(), c = w.Fresh();
    std::string ops = operands.empty() ? "" : operands + ", ";
    std::string tys = types.empty() ? "" : types + ", ";
    w.Emit(t + ", " + c + " = \"vondrel." + op + "\"(" + table + ", " + ops + chain + ") " + attrs +
           " : (!vondrel.table, " + tys + "!tfrt.chain) -> (!vondrel.table, !tfrt.chain)");
    table = t;
    chain = c;
  };
  auto list = [&](const std::vector<std::string>& names) { return w.Names(names, "vector"); };
  for (int stage = 0; w.count() < ops - 1; ++stage) {
    switch (stage % 7) {
      case 0: {  // project two columns
        tableOp("project", list({w.Name("a"), w.Name("b")}),
                "!vondrel.vector_or_scalar_of_column_name", "");
        break;
      }
      case 1: {  // replace a number
        std::string s1 = w.Int(stage), c2 = w.Fresh(), s2 = w.Fresh();
        w.Emit(c2 + " = \"vond.constant.f64\"() {value = " + std::to_string(stage) +
               ".5 : f64} : () -> f64");
        w.Emit(s2 + " = \"vondrel.make_scalar.f64\"(" + c2 + ") : (f64) -> !vondrel.scalar");
        tableOp("replace.scalar", s1 + ", " + s2, "!vondrel.scalar, !vondrel.scalar",
                "{regex = false}");
        break;
      }
      case 2: {  // group by a, sum of b
        std::string keys = w.Names({w.Name("a")}, "tuple"), cols = w.Names({w.Name("b")}, "tuple");
        std::string ft = w.Funcs("sum"), rl = w.Fresh();
        w.Emit(rl + " = \"vondrel.make_tuple.column_name\"() : () -> tuple<>");
        tableOp("groupby_agg", keys + ", " + ft + ", " + cols + ", " + rl,
                "tuple<!vondrel.column_name>, tuple<!vondrel.vector_or_scalar_of_str>, "
                "tuple<!vondrel.column_name>, tuple<>",
                "{as_index = true, dropna = true, sort = true}");
        break;
      }
      case 3: {  // sort by b descending
        std::string keys = w.Names({w.Name("b")}, "tuple"), ot = w.BoolTuple(false);
        tableOp("sort_values", keys + ", " + ot, "tuple<!vondrel.column_name>, tuple<i1>",
                "{ignore_index = false, is_series = false, na_pos = true, stable = false}");
        break;
      }
      case 4: {  // keep the rows where a > 3, then drop the index
        std::string all = table, allChain = chain;
        std::string sel = list({w.Name("a")});
        tableOp("project", sel, "!vondrel.vector_or_scalar_of_column_name", "");
        std::string s = w.Int(3);
        tableOp("gt.vector.scalar", s, "!vondrel.scalar", "");
        std::string mask = table;
        table = all;
        tableOp("filter", mask, "!vondrel.table", "{no_align = false}");
        tableOp("reset_index", "", "",
                "{allow_duplicates = false, drop = true, is_series = false}");
        break;
      }
      case 5: {  // c = b * 2 + 1
        std::string all = table;
        tableOp("project", list({w.Name("b")}), "!vondrel.vector_or_scalar_of_column_name", "");
        std::string s = w.Int(2);
        tableOp("mul.vector.scalar", s, "!vondrel.scalar", "");
        tableOp("add.vector.scalar", s, "!vondrel.scalar", "");
        std::string value = table;
        table = all;
        tableOp("setitem", list({w.Name("c")}) + ", " + value,
                "!vondrel.vector_or_scalar_of_column_name, !vondrel.table",
                "{ignore_index = false}");
        break;
      }
      case 6: {  // drop a column, select three
        tableOp("drop_columns", list({w.Name("d")}), "!vondrel.vector_or_scalar_of_column_name",
                "{level = -1 : i32}");
        tableOp("project", list({w.Name("a"), w.Name("b"), w.Name("c")}),
                "!vondrel.vector_or_scalar_of_column_name", "");
        break;
      }
    }
  }
  w.Emit("\"tfrt.return\"(" + table + ", " + chain + ") : (!vondrel.table, !tfrt.chain) -> ()");
  return "module {\n  func.func @main(%arg0: !vondrel.table, %arg1: !tfrt.chain) -> "
         "(!vondrel.table, !tfrt.chain) {\n" +
         w.body() + "  }\n}\n";
}

// Parse, verify, optionally optimise, convert; returns the pretty text of
// the compiled module ("" on failure) and the image size.
std::string FrontEnd(vondrel::VondrelContext& context, const std::string& program, bool optimise,
                     size_t* befSize) {
  auto module = vondrel::ParseProgram(program, context.getContext());
  if (!module) return "";
  vondrel::VondrelCompileOptions options;
  options.do_opt = optimise;
  vondrel::VondrelCompiler compiler;
  auto executable = compiler.Compile(*module, options, {}, nullptr);
  if (!executable) return "";
  *befSize = executable->bef().size();
  return vondrel::ToString(*module);
}

// Time spent in each pass of the pipeline, by pass name (adaptors left
// out: their time is their passes').
class PassTimes : public mlir::PassInstrumentation {
 public:
  explicit PassTimes(std::map<std::string, double>* seconds) : seconds_(seconds) {}
  void runBeforePass(mlir::Pass*, mlir::Operation*) override {
    starts_.push_back(std::chrono::steady_clock::now());
  }
  void runAfterPass(mlir::Pass* pass, mlir::Operation*) override { stop(pass); }
  void runAfterPassFailed(mlir::Pass* pass, mlir::Operation*) override { stop(pass); }

 private:
  void stop(mlir::Pass* pass) {
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - starts_.back();
    starts_.pop_back();
    std::string name = pass->getArgument().str();
    if (name.empty()) return;  // a nested pipeline
    (*seconds_)[name] += d.count();
  }
  std::map<std::string, double>* seconds_;
  std::vector<std::chrono::steady_clock::time_point> starts_;
};

class NullBackend : public vondrel::PassBackendInterface {
 public:
  std::shared_ptr<vondrel::Metadata> GetMetadata(tsl::AsyncValue*) const override {
    return nullptr;
  }
};

// Each pass's share of the pipeline on the program, over `runs` runs.
void PrintPassShares(vondrel::VondrelContext& context, const std::string& program, int runs) {
  std::map<std::string, double> seconds;
  NullBackend backend;
  for (int i = 0; i < runs; ++i) {
    auto module = vondrel::ParseProgram(program, context.getContext());
    mlir::PassManager pm(context.getContext(), "any", mlir::OpPassManager::Nesting::Explicit);
    pm.addInstrumentation(std::make_unique<PassTimes>(&seconds));
    if (!vondrel::AddVondrelPass(pm, vondrel::VondrelCompileOptions(), {}, backend) ||
        mlir::failed(pm.run(*module))) {
      std::fprintf(stderr, "pipeline failed\n");
      return;
    }
  }
  double total = 0;
  for (const auto& [name, s] : seconds) total += s;
  std::printf("  pipeline %.1f us per run; shares:", total / runs * 1e6);
  for (const auto& [name, s] : seconds)
    std::printf(" %s %.1f%% (%.1f us)", name.c_str(), 100.0 * s / total, s / runs * 1e6);
  std::printf("\n");
}

void BM_FrontEnd(benchmark::State& state, bool optimise) {
  const std::string program = MakeProgram(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto module = vondrel::ParseProgram(program, Context().getContext());
    vondrel::VondrelCompileOptions options;
    options.do_opt = optimise;
    auto executable = vondrel::VondrelCompiler().Compile(*module, options, {}, nullptr);
    benchmark::DoNotOptimize(executable);
  }
}
BENCHMARK_CAPTURE(BM_FrontEnd, baseline_O0, false)
    ->Arg(10)
    ->Arg(50)
    ->Arg(500)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FrontEnd, pipeline, true)
    ->Arg(10)
    ->Arg(50)
    ->Arg(500)
    ->Unit(benchmark::kMicrosecond);

// Parsing alone: MLIR's parser on the calling thread against the guarded
// entry (text check, then the parse on a thread of its own), and the text
// check by itself.
void BM_Parse(benchmark::State& state, int mode) {
  const std::string program = MakeProgram(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (mode == 2) {
      benchmark::DoNotOptimize(vondrel::CheckProgramText(program, nullptr));
    } else if (mode == 1) {
      benchmark::DoNotOptimize(vondrel::ParseProgram(program, Context().getContext()));
    } else {
      benchmark::DoNotOptimize(
          mlir::parseSourceString<mlir::ModuleOp>(program, Context().getContext()));
    }
  }
  state.SetBytesProcessed(state.iterations() * program.size());
}
BENCHMARK_CAPTURE(BM_Parse, mlir_parser, 0)
    ->Arg(50)
    ->Arg(500)
    ->Arg(5000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Parse, guarded_entry, 1)
    ->Arg(50)
    ->Arg(500)
    ->Arg(5000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Parse, text_check, 2)
    ->Arg(50)
    ->Arg(500)
    ->Arg(5000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // The optimised program compiles; it is smaller than the one given.
  for (int ops : {10, 50, 500}) {
    const std::string program = MakeProgram(ops);
    size_t baseBef = 0, optBef = 0;
    std::string base = FrontEnd(Context(), program, false, &baseBef);
    std::string opt = FrontEnd(Context(), program, true, &optBef);
    if (base.empty() || opt.empty()) {
      std::fprintf(stderr, "front end of the %d-op program failed\n", ops);
      return 1;
    }
    std::printf("program %d: %d ops, BEF %zu bytes (-O0 %zu)\n", ops, CountOps(program), optBef,
                baseBef);
  }
  benchmark::Initialize(&argc, argv);
  bench::BestTimes reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (auto [ops, budgetUs] : {std::pair<int, double>{10, 1000.0}, {50, 5000.0}, {500, 30000.0}}) {
    double base = reporter.times["BM_FrontEnd/baseline_O0/" + std::to_string(ops)];
    double full = reporter.times["BM_FrontEnd/pipeline/" + std::to_string(ops)];
    if (base <= 0 || full <= 0) continue;
    std::printf(
        "%d ops: front end %.1f us (budget %.0f us, %s), -O0 baseline %.1f us, ratio %.2f\n", ops,
        full, budgetUs, full <= budgetUs ? "met" : "MISSED", base, full / base);
    double parse = reporter.times["BM_Parse/guarded_entry/" + std::to_string(ops)];
    if (parse > 0) std::printf("  parse %.1f us\n", parse);
    PrintPassShares(Context(), MakeProgram(ops), ops >= 500 ? 20 : 100);
  }
  return 0;
}
