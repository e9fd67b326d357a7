// Parse+verify cost of vondrel programs and the cost of loading the dialect.
//
// Baselines measured in the same run:
//  - parsing: the same program with every vondrel operation replaced by a
//    builtin cast of the same operands and results (no properties, no
//    constraints), so the ratio shows what the dialect adds;
//  - loading: a context with only the func and tfrt dialects.
// Targets: parse+verify <= 20 us per operation, dialect load <= 20 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/Parser/Parser.h"
#include "tfrt/compiler/tfrt_dialect.h"
#include "vondrel/dialect/vondrel_dialect.h"

namespace {

// Builds one text of 500 copies of an eight-operation block and times MLIR's parser on it, once as
// written and once with the operation names rewritten to a builtin cast; a second pair of
// benchmarks times the building of a context with its dialects. RatioReporter gathers the times by
// benchmark name and prints the ratios once the runs are over, so the function names and the
// millisecond unit have to agree with its strings and arithmetic.
constexpr int kRepeats = 500;

// One block of representative operations; every op of the block is counted.
const char *kBlock = R"(
  %s{i} = "vondrel.make_scalar.i64"(%n) : (i64) -> !vondrel.scalar
  %a{i}:2 = "vondrel.add.vector.scalar"(%t, %s{i}, %c) : (!vondrel.table, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %m{i}:2 = "vondrel.mul.vector.scalar"(%a{i}#0, %s{i}, %a{i}#1) <{binop2_id = 3 : i32}> : (!vondrel.table, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %f{i}:2 = "vondrel.filter"(%t, %m{i}#0, %m{i}#1) <{no_align = false}> : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %g{i}:2 = "vondrel.groupby_agg"(%f{i}#0, %k, %fn, %k, %k, %f{i}#1) <{as_index = true, dropna = true, sort = false}> : (!vondrel.table, tuple<!vondrel.column_name>, tuple<!vondrel.vector_or_scalar_of_str>, tuple<!vondrel.column_name>, tuple<!vondrel.column_name>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %j{i}:2 = "vondrel.join"(%g{i}#0, %t, %p, %k, %k, %k, %o, %o, %g{i}#1) <{leftIndex = false, rightIndex = true}> : (!vondrel.table, !vondrel.table, !tfrt.string, tuple<!vondrel.column_name>, tuple<!vondrel.column_name>, tuple<!vondrel.column_name>, !vondrel.optional<!tfrt.string>, !vondrel.optional<!tfrt.string>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
  %w{i}:2 = "vondrel.to_csv"(%j{i}#0, %p, %p, %j{i}#1) <{header = true, index = false, quoting_style = 0 : i32}> : (!vondrel.table, !tfrt.string, !tfrt.string, !tfrt.chain) -> (!tfrt.string, !tfrt.chain)
  %e{i} = "vondrel.make_tuple.table"(%t, %j{i}#0) : (!vondrel.table, !vondrel.table) -> tuple<!vondrel.table, !vondrel.table>
)";
// Has to match the number of operations in kBlock, each of which must produce a result to be
// counted: 500 * 8 = 4000 are expected, and the time per operation is divided by the same product.
constexpr int kOpsPerBlock = 8;

std::string Program(bool baseline) {
  std::string body;
  for (int i = 0; i < kRepeats; ++i) {
    std::string block = kBlock;
    // Gives each copy its own value names, since a name may be defined just once in the function:
    // for i = 7, %a{i}:2 becomes %a7:2.
    block = std::regex_replace(block, std::regex("\\{i\\}"), std::to_string(i));
    body += block;
  }
  if (baseline) {
    // Same operands and results, builtin casts without properties.
    body = std::regex_replace(body, std::regex("\"vondrel\\.[a-z0-9_.]+\""),
                              "\"builtin.unrealized_conversion_cast\"");
    // The match ends at the first closing brace, so a property list in kBlock must not hold a
    // nested one. The names replaced above were matched with their quotes, which leaves types such
    // as !vondrel.table in the baseline.
    body = std::regex_replace(body, std::regex(" <\\{[^}]*\\}>"), "");
  }
  return "func.func @f(%t: !vondrel.table, %c: !tfrt.chain, %n: i64, %p: !tfrt.string, "
         "%k: tuple<!vondrel.column_name>, %fn: tuple<!vondrel.vector_or_scalar_of_str>, "
         "%o: !vondrel.optional<!tfrt.string>) {" +
         body + "  return\n}\n";
}

void Register(mlir::DialectRegistry &registry, bool withVondrel) {
  registry.insert<mlir::func::FuncDialect, tfrt::compiler::TFRTDialect>();
  if (withVondrel) registry.insert<vondrel::VondrelDialect>();
}

// Loads the vondrel dialect for the baseline too, whose casts still carry vondrel types. With
// threading disabled, verification runs on the calling thread.
std::unique_ptr<mlir::MLIRContext> Context() {
  mlir::DialectRegistry registry;
  Register(registry, true);
  auto ctx = std::make_unique<mlir::MLIRContext>(registry, mlir::MLIRContext::Threading::DISABLED);
  ctx->loadAllAvailableDialects();
  return ctx;
}

// Gives -1 if the text does not parse. The module, the function and its return have no results, so
// the count covers just the block's operations.
int64_t CountOps(mlir::MLIRContext &ctx, const std::string &text) {
  auto module = mlir::parseSourceString<mlir::ModuleOp>(text, mlir::ParserConfig(&ctx));
  if (!module) return -1;
  int64_t n = 0;
  module->walk([&](mlir::Operation *op) {
    if (op->getNumResults() > 0) ++n;
  });
  return n;
}

void ParseVerify(benchmark::State &state, bool baseline) {
  auto ctx = Context();
  std::string text = Program(baseline);
  // Results must agree with the baseline: same number of result-producing ops.
  static int64_t expected = -2;
  // An untimed parse that also leaves the program's types created in the context, so the loop
  // below measures parsing into a warm context.
  int64_t n = CountOps(*ctx, text);
  // -2 means that no count is stored yet, a value CountOps cannot return. A failed parse arrives
  // here as -1 and is rejected too.
  if (n != kRepeats * kOpsPerBlock || (expected != -2 && n != expected)) {
    state.SkipWithError("program did not parse to the expected operations");
    return;
  }
  expected = n;
  for (auto _ : state) {
    auto module = mlir::parseSourceString<mlir::ModuleOp>(text, mlir::ParserConfig(ctx.get()));
    benchmark::DoNotOptimize(module.get());
  }
  // The inverted rate is time per operation: 40 ms per iteration over 4000 operations comes to 10
  // us.
  state.counters["us_per_op"] =
      benchmark::Counter(static_cast<double>(n) * state.iterations(),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ParseVerifyBaseline(benchmark::State &state) { ParseVerify(state, true); }
void BM_ParseVerifyVondrel(benchmark::State &state) { ParseVerify(state, false); }

// The registry, the context and their destruction all fall inside the timed loop, so the figure
// covers a context's whole life and not just the loading.
void Load(benchmark::State &state, bool withVondrel) {
  for (auto _ : state) {
    mlir::DialectRegistry registry;
    Register(registry, withVondrel);
    mlir::MLIRContext ctx(registry, mlir::MLIRContext::Threading::DISABLED);
    ctx.loadAllAvailableDialects();
    if (withVondrel && !ctx.getLoadedDialect("vondrel")) {
      state.SkipWithError("dialect not loaded");
      return;
    }
  }
}
void BM_LoadBaseline(benchmark::State &state) { Load(state, false); }
void BM_LoadWithVondrel(benchmark::State &state) { Load(state, true); }

BENCHMARK(BM_ParseVerifyBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseVerifyVondrel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadWithVondrel)->Unit(benchmark::kMillisecond);

// Ratios of each measurement to its baseline, printed after the run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    // The time is in the benchmark's own unit. A later run of the same name, as with repetitions,
    // replaces the earlier one.
    for (const auto &r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // Prints nothing if either benchmark was filtered out. The count checks come first because []
    // would insert a zero entry.
    auto ratio = [&](const char *a, const char *b) {
      if (times_.count(a) && times_.count(b) && times_[b] > 0)
        std::printf("%s / %s = %.2f\n", a, b, times_[a] / times_[b]);
    };
    ratio("BM_ParseVerifyVondrel", "BM_ParseVerifyBaseline");
    ratio("BM_LoadWithVondrel", "BM_LoadBaseline");
    // From milliseconds per program to microseconds per operation: 40 * 1000 / 4000 = 10.
    if (times_.count("BM_ParseVerifyVondrel"))
      std::printf("parse+verify: %.2f us per op (target <= 20)\n",
                  times_["BM_ParseVerifyVondrel"] * 1000.0 / (kRepeats * kOpsPerBlock));
    if (times_.count("BM_LoadWithVondrel"))
      std::printf("dialect load: %.2f ms (target <= 20)\n", times_["BM_LoadWithVondrel"]);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
