// The pushdown pass alone on programs of about 50 and 500 operations that
// give it work: filters after sorts and joins (moved), projections of
// readers and of input tables (narrowed), group-bys, with the request's
// table metadata from a backend. Budget: the pass alone within 5 ms on the
// 500-op program. Also: its analyses alone, and its share of the whole
// pipeline.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <mlir/IR/BuiltinOps.h>
#include <mlir/Parser/Parser.h>
#include <mlir/Pass/PassManager.h>

#include "tfrt/async_value.h"
#include "vondrel/driver/backend.h"
#include "vondrel/values/metadata.h"
#include "vondrel/driver/vondrel_context.h"
#include "vondrel/passes/function_pass.h"
#include "vondrel/passes/pushdown/analysis.h"
#include "vondrel/passes/pushdown/pushdown.h"
#include "vondrel/passes/pushdown/required_columns.h"
#include "vondrel/passes/pushdown/row_filter.h"
#include "vondrel/passes/vondrel_passes.h"
#include "bench/compiler/program_bench.h"

namespace {

using bench::Context;
using bench::CountOps;

// Generates programs from four alternating steps, hands the pass input values whose metadata names
// the columns those steps use, and times the pass, its analyses and the full pipeline. The values
// in Request follow the order of the first four parameters of the generated function, and Backend
// turns them into metadata. The pass and pipeline benchmarks parse once, then clone the module for
// each iteration and time the run alone. Before the benchmarks, main runs the pass once on the
// larger program and prints operation counts from before and after.
struct Table {
  std::shared_ptr<vondrel::Metadata> metadata;
};

class Backend : public vondrel::PassBackendInterface {
 public:
  // A null value, or one that holds something other than a Table, gives null metadata. In Request
  // that is the case for the third and fourth values.
  std::shared_ptr<vondrel::Metadata> GetMetadata(tsl::AsyncValue* value) const override {
    auto* t = value ? value->GetIfType<Table>() : nullptr;
    return t ? t->metadata : nullptr;
  }
};

// Describes a table by its column names alone, in the order given, each a single-level name.
std::shared_ptr<vondrel::Metadata> Meta(const std::vector<std::string>& names) {
  std::vector<std::shared_ptr<vondrel::ColumnMetadata>> data;
  for (const auto& n : names)
    data.push_back(std::make_shared<vondrel::ColumnMetadata>(vondrel::ColumnName::Single(n)));
  return std::make_shared<vondrel::Metadata>(
      data, std::vector<std::shared_ptr<vondrel::ColumnMetadata>>{}, vondrel::ColumnName::None(),
      false);
}

// main(%t: table, %u: table, %opts: csv options, %m: metadata, %c: chain):
// repeated steps on a running table, at least `ops` operations.
std::string MakeProgram(int ops) {
  bench::ProgramWriter w;
  // Writes an operation with two results under one name and returns how to refer to them: for
  // %v7:2 the table is %v7#0 and the chain %v7#1. Callers pass the chain on to the next operation.
  // Constants built inside the argument list are written before the call starts, so their
  // definitions precede the use.
  auto tableOp = [&](const std::string& op, const std::string& operands, const std::string& types,
                     const std::string& attrs) {
    std::string r = w.Fresh();
    w.Emit(r + ":2 = \"vondrel." + op + "\"(" + operands + ")" +
           (attrs.empty() ? "" : " " + attrs) + " : (" + types +
           ") -> (!vondrel.table, !tfrt.chain)");
    return std::make_pair(r + "#0", r + "#1");
  };
  const std::string kVcn = "!vondrel.vector_or_scalar_of_column_name";
  // Keeps the rows of t where the column is above 3. The mask is computed from t itself, so it has
  // one entry per row of the table it filters. The chain runs through project, comparison and
  // filter; the whole adds 10 operations, constants included.
  auto filterBy = [&](const std::string& t, const std::string& c, const std::string& column) {
    auto p = tableOp("project", t + ", " + w.Names({w.Name(column)}, "scalar") + ", " + c,
                     "!vondrel.table, " + kVcn + ", !tfrt.chain", "");
    std::string s = w.Int(3);
    auto m = tableOp("gt.vector.scalar", p.first + ", " + s + ", " + p.second,
                     "!vondrel.table, !vondrel.scalar, !tfrt.chain", "");
    return tableOp("filter", t + ", " + m.first + ", " + m.second,
                   "!vondrel.table, !vondrel.table, !tfrt.chain", "{no_align = false}");
  };
  std::string t = "%t", c = "%c";
  std::vector<std::string> results;
  // The count is checked between steps, so a program overshoots. The four steps write 18, 24, 12
  // and 17 operations, 71 a round: for 500, seven rounds give 497, one more sort step 515, and the
  // return makes it 516. For 50, the loop stops at 54 after the third step, so the last kind does
  // not occur.
  for (int step = 0; w.count() < ops; ++step) {
    switch (step % 4) {
      case 0: {  // sort, then a filter of the sorted table
        std::string o = w.BoolTuple(true);
        auto s =
            tableOp("sort_values", t + ", " + w.Names({w.Name("a")}, "tuple") + ", " + o + ", " + c,
                    "!vondrel.table, tuple<!vondrel.column_name>, tuple<i1>, !tfrt.chain",
                    "{ignore_index = false, is_series = false, na_pos = true, stable = true}");
        auto f = filterBy(s.first, s.second, "a");
        // This step alone advances the running table; the others add to results and leave t as it
        // is. Sorting and filtering keep the columns, so later steps can still name k, a and x.
        t = f.first;
        c = f.second;
        break;
      }
      case 1: {  // join with the second input, filter, group
        std::string h = w.String("inner");
        // One empty tuple serves as two key operands of the join and as the last two tuple
        // operands of the group-by; one suffix serves both sides of the join.
        std::string none = w.Fresh(), sx = w.Fresh(), sxs = w.Fresh();
        w.Emit(none + " = \"vondrel.make_tuple.column_name\"() : () -> tuple<>");
        w.Emit(sxs + " = \"vond.get_string\"() {value = \"_x\"} : () -> !tfrt.string");
        w.Emit(sx + " = \"vondrel.make_optional.string\"(" + sxs +
               ") : (!tfrt.string) -> !vondrel.optional<!tfrt.string>");
        std::string on = w.Names({w.Name("k")}, "tuple");
        auto j =
            tableOp("join",
                    t + ", %u, " + h + ", " + on + ", " + none + ", " + none + ", " + sx + ", " +
                        sx + ", " + c,
                    "!vondrel.table, !vondrel.table, !tfrt.string, tuple<!vondrel.column_name>, "
                    "tuple<>, tuple<>, !vondrel.optional<!tfrt.string>, "
                    "!vondrel.optional<!tfrt.string>, !tfrt.chain",
                    "{leftIndex = false, rightIndex = false}");
        // In the request's metadata x belongs to the first table and not to %u, so this filter
        // depends on the left input of the join alone.
        auto f = filterBy(j.first, j.second, "x");
        std::string ft = w.Funcs("sum");
        auto g =
            tableOp("groupby_agg",
                    f.first + ", " + on + ", " + ft + ", " + none + ", " + none + ", " + f.second,
                    "!vondrel.table, tuple<!vondrel.column_name>, "
                    "tuple<!vondrel.vector_or_scalar_of_str>, tuple<>, tuple<>, !tfrt.chain",
                    "{as_index = false, dropna = true, sort = true}");
        results.push_back(g.first);
        c = g.second;
        break;
      }
      case 2: {  // the CSV reader, two columns of it
        std::string p = w.String("t.csv"), r = w.Fresh();
        // Written without tableOp because the reader takes no chain and has a single result.
        w.Emit(r + " = \"vondrel.read_csv_with_metadata\"(" + p +
               ", %opts, %m) : (!tfrt.string, "
               "!vondrel.read_csv_options, !vondrel.metadata) -> !vondrel.table");
        // Takes two of the four columns that %m lists, and in another order than the file's: c
        // before a, where the metadata has a, b, c, d.
        auto q =
            tableOp("project", r + ", " + w.Names({w.Name("c"), w.Name("a")}, "vector") + ", " + c,
                    "!vondrel.table, " + kVcn + ", !tfrt.chain", "");
        results.push_back(q.first);
        c = q.second;
        break;
      }
      // Starts from %t and not from the running table. Of its five columns the projection keeps a,
      // b and k, so the products for c and x go unused.
      default: {  // three columns of the input, the result of an operator
        std::string s = w.Int(2);
        auto x = tableOp("mul.table.scalar", "%t, " + s + ", " + c,
                         "!vondrel.table, !vondrel.scalar, !tfrt.chain", "");
        auto q =
            tableOp("project",
                    x.first + ", " + w.Names({w.Name("a"), w.Name("b"), w.Name("k")}, "vector") +
                        ", " + x.second,
                    "!vondrel.table, " + kVcn + ", !tfrt.chain", "");
        results.push_back(q.first);
        c = q.second;
        break;
      }
    }
  }
  // Returning the tables gives each step's output a user; without one, its operations would be
  // dead code. With 500 operations that is 21 step results and the running table.
  results.push_back(t);
  std::string rs, ts;
  for (const auto& r : results) {
    rs += r + ", ";
    ts += "!vondrel.table, ";
  }
  w.Emit("\"tfrt.return\"(" + rs + c + ") : (" + ts + "!tfrt.chain) -> ()");
  return "module {\n  func.func @main(%t: !vondrel.table, %u: !vondrel.table, "
         "%opts: !vondrel.read_csv_options, %m: !vondrel.metadata, %c: !tfrt.chain) -> (" +
         ts + "!tfrt.chain) {\n" + w.body() + "  }\n}\n";
}

// values owns the references and inputs borrows raw pointers from them, so inputs must not outlive
// values. The function's last parameter, the chain, has no entry.
struct Request {
  std::vector<tsl::RCReference<tsl::AsyncValue>> values;
  std::vector<tsl::AsyncValue*> inputs;
  Backend backend;
  Request() {
    values.push_back(tsl::MakeAvailableAsyncValue<Table>(Table{Meta({"k", "a", "b", "c", "x"})}));
    values.push_back(tsl::MakeAvailableAsyncValue<Table>(Table{Meta({"k", "y"})}));
    values.push_back(tsl::MakeAvailableAsyncValue<int>(0));
    values.push_back(tsl::MakeAvailableAsyncValue<std::shared_ptr<vondrel::Metadata>>(
        Meta({"a", "b", "c", "d"})));
    for (const auto& v : values) inputs.push_back(v.get());
  }
};

// Built on first use and kept until the program exits, so the input pointers and the backend
// handed to a pass outlast it.
Request& TheRequest() {
  static Request request;
  return request;
}

void BM_PushdownPass(benchmark::State& state) {
  const std::string program = MakeProgram(static_cast<int>(state.range(0)));
  auto source = mlir::parseSourceString<mlir::ModuleOp>(program, Context().getContext());
  for (auto _ : state) {
    // The pass rewrites the module in place, so each iteration needs an unoptimised copy. Cloning
    // and setting up the pass manager happen before the clock is read.
    mlir::OwningOpRef<mlir::ModuleOp> module(source->clone());
    mlir::PassManager pm(Context().getContext(), "builtin.module");
    // Otherwise the pass manager would verify the module after the pass and the time would include
    // that.
    pm.enableVerifier(false);
    auto pass = vondrel::CreatePushdownPass("");
    // Must come before addPass, which takes the pass over.
    pass->setCallState(TheRequest().inputs, TheRequest().backend);
    pm.nest("func.func").addPass(std::move(pass));
    auto start = std::chrono::steady_clock::now();
    if (mlir::failed(pm.run(*module))) state.SkipWithError("pass failed");
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(d.count());
  }
}
// With manual time the reported figure is the one given to SetIterationTime, and the benchmark's
// name gains the suffix /manual_time, which main relies on.
BENCHMARK(BM_PushdownPass)->Arg(50)->Arg(500)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Runs on the same module each iteration, without a clone. The column metadata comes first because
// both other analyses take it as input; all three are inside the timing.
void BM_PushdownAnalyses(benchmark::State& state) {
  const std::string program = MakeProgram(static_cast<int>(state.range(0)));
  auto module = mlir::parseSourceString<mlir::ModuleOp>(program, Context().getContext());
  mlir::func::FuncOp main;
  module->walk([&](mlir::func::FuncOp f) { main = f; });
  for (auto _ : state) {
    auto metadata = pushdown::AnalyzeColumns(main, TheRequest().inputs, TheRequest().backend);
    auto filters = pushdown::AnalyzeRowFilters(main, metadata);
    auto required = pushdown::AnalyzeRequiredColumns(main, metadata);
    benchmark::DoNotOptimize(filters);
    benchmark::DoNotOptimize(required);
  }
}
BENCHMARK(BM_PushdownAnalyses)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond);

// Unlike BM_PushdownPass, this leaves the pass manager's verifier setting alone, so the two times
// differ by more than the other passes.
void BM_Pipeline(benchmark::State& state) {
  const std::string program = MakeProgram(static_cast<int>(state.range(0)));
  auto source = mlir::parseSourceString<mlir::ModuleOp>(program, Context().getContext());
  for (auto _ : state) {
    mlir::OwningOpRef<mlir::ModuleOp> module(source->clone());
    mlir::PassManager pm(Context().getContext(), "any", mlir::OpPassManager::Nesting::Explicit);
    vondrel::AddVondrelPass(pm, vondrel::VondrelCompileOptions(), TheRequest().inputs,
                            TheRequest().backend);
    auto start = std::chrono::steady_clock::now();
    if (mlir::failed(pm.run(*module))) state.SkipWithError("pipeline failed");
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(d.count());
  }
}
BENCHMARK(BM_Pipeline)->Arg(50)->Arg(500)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // What the pass does to the 500-op program.
  {
    const std::string program = MakeProgram(500);
    auto module = mlir::parseSourceString<mlir::ModuleOp>(program, Context().getContext());
    if (!module) {
      std::fprintf(stderr, "the program does not parse\n");
      return 1;
    }
    // Looks at the module as it stands at the time of the call, so the same lambda serves before
    // and after the pass.
    auto count = [&](const char* name) {
      int n = 0;
      module->walk([&](mlir::Operation* op) { n += op->getName().getStringRef() == name; });
      return n;
    };
    // The filters the pass rebuilds apply their masks by position.
    auto moved = [&] {
      int n = 0;
      module->walk([&](mlir::Operation* op) {
        // Null for an operation without the attribute; the test below checks that before reading
        // the value.
        auto noAlign = op->getAttrOfType<mlir::IntegerAttr>("no_align");
        n += op->getName().getStringRef() == "vondrel.filter" && noAlign &&
             noAlign.getValue().getBoolValue();
      });
      return n;
    };
    // MakeProgram writes its filters with no_align = false, so the first number starts at 0.
    // Projections start at 29: one from each of the 15 filters and one from each of the 14 reader
    // and operator steps.
    int filters = moved(), projects = count("vondrel.project");
    mlir::PassManager pm(Context().getContext(), "builtin.module");
    auto pass = vondrel::CreatePushdownPass("");
    pass->setCallState(TheRequest().inputs, TheRequest().backend);
    pm.nest("func.func").addPass(std::move(pass));
    if (mlir::failed(pm.run(*module))) {
      std::fprintf(stderr, "the pass failed\n");
      return 1;
    }
    // The operation count is taken from the program text and so is the size before the pass, while
    // the calls to moved and count read the rewritten module.
    std::printf(
        "500-op program: %d ops; filters rebuilt in front of sorts and joins %d -> %d, "
        "projections %d -> %d, reader option updates %d\n",
        CountOps(program), filters, moved(), projects, count("vondrel.project"),
        count("vondrel.update_read_csv_options"));
  }
  benchmark::Initialize(&argc, argv);
  bench::BestTimes reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The key must equal the full benchmark name. If a filter left the benchmark out, [] yields 0
  // and the line is skipped. The comparison with 5000 relies on the benchmark reporting in
  // microseconds.
  double pass = reporter.times["BM_PushdownPass/500/manual_time"];
  if (pass > 0)
    std::printf("pushdown pass on 500 ops: %.1f us (budget 5000 us, %s); pipeline %.1f us\n", pass,
                pass <= 5000 ? "met" : "MISSED", reporter.times["BM_Pipeline/500/manual_time"]);
  return 0;
}
