// The compiler driver, the executable and the pass pipeline.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include <mlir/Pass/Pass.h>
#include <mlir/Pass/PassManager.h>

#include "tfrt/host_context.h"
#include "runtime/logging.h"
#include "runtime/vond_helper.h"
#include "vondrel/driver/backend.h"
#include "vondrel/driver/vondrel_compiler.h"
#include "vondrel/passes/print.h"
#include "vondrel/passes/tests/ir_test_util.h"
#include "vondrel/passes/vondrel_passes.h"

namespace vondrel {
namespace {

using testing::ParseModule;
using testing::Print;

// Constants of every kind, an argument passed through, one dead constant.
constexpr const char* kConstants = R"mlir(
module {
  func.func @main(%arg0: i64) -> (i64, f64, !tfrt.string, i1, i64) {
    %dead = "vond.constant.i64"() {value = 99 : i64} : () -> i64
    %a = "vond.constant.i64"() {value = 5000000000 : i64} : () -> i64
    %b = "vond.constant.f64"() {value = 1.5 : f64} : () -> f64
    %s = "vond.get_string"() {value = "hello"} : () -> !tfrt.string
    %t = "vond.constant.i1"() {value = true} : () -> i1
    "tfrt.return"(%a, %b, %s, %t, %arg0) : (i64, f64, !tfrt.string, i1, i64) -> ()
  }
}
)mlir";

// Each test gets its own context and compiler. Modules are locals of the test bodies and so are
// destroyed before the context they live in.
class DriverTest : public ::testing::Test {
 protected:
  std::unique_ptr<tfrt::HostContext> NewHost() {
    auto host = vond::CreateHostContext();
    // The kernels go into the registry of this very host, so an executable run on it finds the
    // "vond" constants but no "vondrel" kernels.
    vond::RegisterVondBuiltinKernels(*host->GetKernelRegistry());
    return host;
  }

  VondrelContext context_;
  VondrelCompiler compiler_;
};

TEST_F(DriverTest, CompilesAndRunsConstants) {
  // Both settings have to give the same five results; only the handling of the dead constant may
  // differ.
  for (bool optimise : {true, false}) {
    SCOPED_TRACE(optimise ? "optimised" : "-O0");
    auto module = ParseModule(context_, kConstants);
    ASSERT_TRUE(module);
    VondrelCompileOptions options;
    options.do_opt = optimise;
    auto executable = compiler_.Compile(*module, options, {}, nullptr);
    ASSERT_NE(executable, nullptr);
    EXPECT_FALSE(executable->bef().empty());
    // The start of the BEF bytes has to lie on an 8-byte boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(executable->bef().data()) % 8, 0u);

    auto host = NewHost();
    auto input = tsl::MakeAvailableAsyncValueRef<int64_t>(-41);
    // The array only borrows the pointer; `input` holds the reference and has to live through both
    // runs below.
    tsl::AsyncValue* args[] = {input.GetAsyncValue()};
    // One slot for each of the five results of "main". ExecuteFailures below shows that too few
    // slots are refused.
    std::vector<tsl::RCReference<tsl::AsyncValue>> results(5);
    ASSERT_EQ(executable->Execute(*host, args, results), 0);
    for (auto& r : results) ASSERT_TRUE(r && !r->IsError());
    // The value does not fit in 32 bits: cut to its low 32 bits it would read 705032704, so a
    // narrowed constant is noticed.
    EXPECT_EQ(results[0]->get<int64_t>(), 5000000000LL);
    EXPECT_EQ(results[1]->get<double>(), 1.5);
    EXPECT_EQ(results[2]->get<std::string>(), "hello");
    EXPECT_EQ(results[3]->get<bool>(), true);
    // The argument has to come back as the last result without being touched by any kernel.
    EXPECT_EQ(results[4]->get<int64_t>(), -41);

    // The executable is independent of the module: run it again.
    std::vector<tsl::RCReference<tsl::AsyncValue>> again(5);
    // The module is destroyed before the second run, so everything that run needs has to be in the
    // executable.
    module = {};
    EXPECT_EQ(executable->Execute(*NewHost(), args, again), 0);
    EXPECT_EQ(again[0]->get<int64_t>(), 5000000000LL);
  }
}

// A backend whose host contexts know the constants kernels only.
class ConstantsBackend : public Backend {
 public:
  std::shared_ptr<Metadata> GetMetadata(tsl::AsyncValue*) const override { return nullptr; }
  std::unique_ptr<tfrt::HostContext> CreateHostContext(const VondrelCompileOptions&) override {
    auto host = vond::CreateHostContext();
    vond::RegisterVondBuiltinKernels(*host->GetKernelRegistry());
    return host;
  }
  // Keeps what it was given so that the test can look at the parsed options afterwards.
  int SetBackendOptions(const std::unordered_map<std::string, std::string>& options) override {
    taken = options;
    return 0;
  }
  void OnExecutionFinished() override { ++finished; }
  std::unordered_map<std::string, std::string> taken;
  int finished = 0;
};

// The road of one request: flags, backend lookup, options, host context,
// compiler, parse, compile, run.
TEST_F(DriverTest, RequestThroughTheRegistry) {
  // The name has to match the target in the flags below exactly, as lookup compares names without
  // folding case.
  RegisterVondrelBackend("constants-test", std::make_unique<ConstantsBackend>());
  VondrelCompileOptions options;
  // -t sets the target. -B names a backend and, after the comma, its options, so
  // backend_options["constants-test"] holds block_size with the text "8".
  ASSERT_EQ(ParseVondrelFlags("-t constants-test -Bconstants-test,block_size=8", options), 0);
  std::shared_ptr<Backend> backend = FindBackend(options);
  ASSERT_NE(backend, nullptr);
  // Uses at(), so options filed under another name than the target would throw here instead of
  // passing as an empty map.
  ASSERT_EQ(backend->SetBackendOptions(options.backend_options.at(options.target)), 0);
  auto host = backend->CreateHostContext(options);
  ASSERT_NE(host, nullptr);
  auto compiler = backend->CreateCompiler();
  ASSERT_NE(compiler, nullptr);
  auto module = ParseModule(context_, kConstants);
  ASSERT_TRUE(module);
  auto input = tsl::MakeAvailableAsyncValueRef<int64_t>(3);
  tsl::AsyncValue* args[] = {input.GetAsyncValue()};
  // The request's arguments and the backend are given to the compiler as well, where most other
  // tests pass an empty list and null.
  auto executable = compiler->Compile(*module, options, args, backend);
  ASSERT_NE(executable, nullptr);
  std::vector<tsl::RCReference<tsl::AsyncValue>> results(5);
  ASSERT_EQ(executable->Execute(*host, args, results), 0);
  // Called by the test itself, once the run is over; the count is checked below.
  backend->OnExecutionFinished();
  EXPECT_EQ(results[4]->get<int64_t>(), 3);
  // The cast is valid because the backend found under this name is the one registered at the start
  // of the test.
  auto* constants = static_cast<ConstantsBackend*>(backend.get());
  // Option values stay text on their way through the flags, hence "8" and not a number.
  EXPECT_EQ(constants->taken.at("block_size"), "8");
  EXPECT_EQ(constants->finished, 1);
}

TEST_F(DriverTest, NoOptimisationLeavesModuleUnchanged) {
  auto module = ParseModule(context_, kConstants);
  ASSERT_TRUE(module);
  // The printed text stands in for the module's whole state, so an added, removed or reordered
  // operation would show in the comparison.
  const std::string before = Print(module->getOperation());
  VondrelCompileOptions options;
  options.do_opt = false;
  ASSERT_NE(compiler_.Compile(*module, options, {}, nullptr), nullptr);
  EXPECT_EQ(Print(module->getOperation()), before);

  // With optimisation the dead constant goes.
  options.do_opt = true;
  // Compile works on the module it is given, so the effect of the passes can be read from the same
  // module afterwards.
  ASSERT_NE(compiler_.Compile(*module, options, {}, nullptr), nullptr);
  const std::string after = Print(module->getOperation());
  EXPECT_EQ(after.find("99"), std::string::npos);
  // The live constant has to remain; without this check a module emptied by mistake would pass as
  // well.
  EXPECT_NE(after.find("5000000000"), std::string::npos);
}

TEST_F(DriverTest, FailingPassRun) {
  // The constant's result loses its type: verification after the first pass
  // fails, and the driver gives no executable.
  auto module = ParseModule(context_, kConstants);
  ASSERT_TRUE(module);
  // The type is changed after parsing, so the parser still gets a well-formed program and the
  // mismatch first shows up inside Compile.
  testing::FindOp(module->getOperation(), "vond.constant.i64", 1)
      ->getResult(0)
      .setType(mlir::Float32Type::get(context_.getContext()));
  // Returning success marks a diagnostic as handled, which keeps the expected errors out of the
  // test output. The handler is removed at the end of the scope.
  mlir::ScopedDiagnosticHandler quiet(context_.getContext(),
                                      [](mlir::Diagnostic&) { return mlir::success(); });
  EXPECT_EQ(compiler_.Compile(*module, VondrelCompileOptions(), {}, nullptr), nullptr);
}

TEST_F(DriverTest, ExecuteFailures) {
  // No function "main": compiles, does not run.
  auto module = ParseModule(context_, R"mlir(
    module {
      func.func @other() -> i64 {
        %a = "vond.constant.i64"() {value = 1 : i64} : () -> i64
        "tfrt.return"(%a) : (i64) -> ()
      }
    })mlir");
  ASSERT_TRUE(module);
  auto executable = compiler_.Compile(*module, VondrelCompileOptions(), {}, nullptr);
  ASSERT_NE(executable, nullptr);
  // One slot, as many as "other" has results, so a wrong number of slots cannot be the reason for
  // the failure.
  std::vector<tsl::RCReference<tsl::AsyncValue>> results(1);
  EXPECT_EQ(executable->Execute(*NewHost(), {}, results), 1);

  // Fewer result slots than "main" has results.
  module = ParseModule(context_, kConstants);
  ASSERT_TRUE(module);
  executable = compiler_.Compile(*module, VondrelCompileOptions(), {}, nullptr);
  ASSERT_NE(executable, nullptr);
  auto input = tsl::MakeAvailableAsyncValueRef<int64_t>(1);
  tsl::AsyncValue* args[] = {input.GetAsyncValue()};
  // Two slots against five results; the argument itself is valid.
  std::vector<tsl::RCReference<tsl::AsyncValue>> two(2);
  EXPECT_EQ(executable->Execute(*NewHost(), args, two), 1);

  // An op without a kernel on this host: loading fails, Execute reports 1.
  module = ParseModule(context_, R"mlir(
    module {
      func.func @main() -> !vondrel.scalar {
        %a = "vond.constant.i64"() {value = 1 : i64} : () -> i64
        %s = "vondrel.make_scalar.i64"(%a) : (i64) -> !vondrel.scalar
        "tfrt.return"(%s) : (!vondrel.scalar) -> ()
      }
    })mlir");
  ASSERT_TRUE(module);
  executable = compiler_.Compile(*module, VondrelCompileOptions(), {}, nullptr);
  // Compiling succeeds although the kernel is missing, because kernel names are looked up only
  // when the executable is loaded on a host.
  ASSERT_NE(executable, nullptr);
  std::ostringstream log;
  // The sink writes into a local stream, so it has to be set back to std::cerr before `log` goes
  // out of scope.
  vond::log::SetStreamSink(log);
  std::vector<tsl::RCReference<tsl::AsyncValue>> one(1);
  EXPECT_EQ(executable->Execute(*NewHost(), {}, one), 1);
  vond::log::SetStreamSink(std::cerr);
  // The name of the missing kernel has to be in the log, since the return value 1 is the same for
  // every failure in this test.
  EXPECT_NE(log.str().find("Unknown kernel: vondrel.make_scalar.i64"), std::string::npos)
      << log.str();
}

// The kernels of a run come from the registry given with the host context
// when there is one (a backend's registry shared by its calls), not from the
// host context's own; with none, from the host context's.
TEST_F(DriverTest, KernelsFromTheGivenRegistry) {
  auto module = ParseModule(context_, kConstants);
  ASSERT_TRUE(module);
  auto executable = compiler_.Compile(*module, VondrelCompileOptions(), {}, nullptr);
  ASSERT_NE(executable, nullptr);
  auto input = tsl::MakeAvailableAsyncValueRef<int64_t>(7);
  tsl::AsyncValue* args[] = {input.GetAsyncValue()};
  // Lives outside any host context and is passed by pointer, so it has to outlive the runs that
  // use it.
  tfrt::KernelRegistry builtins;
  vond::RegisterVondBuiltinKernels(builtins);
  tfrt::KernelRegistry empty;

  auto bare = vond::CreateHostContext();  // no kernels of its own
  std::vector<tsl::RCReference<tsl::AsyncValue>> results(5);
  // The host has no kernels, so success here can only come from the given registry.
  ASSERT_EQ(executable->Execute(*bare, &builtins, args, results), 0);
  EXPECT_EQ(results[0]->get<int64_t>(), 5000000000LL);
  EXPECT_EQ(results[2]->get<std::string>(), "hello");
  EXPECT_EQ(results[4]->get<int64_t>(), 7);

  std::ostringstream log;
  vond::log::SetStreamSink(log);
  std::vector<tsl::RCReference<tsl::AsyncValue>> refused(5);
  // The reverse case: this host has every kernel needed, yet the empty registry given with it
  // decides. There is no falling back to the host's own.
  EXPECT_EQ(executable->Execute(*NewHost(), &empty, args, refused), 1);
  std::vector<tsl::RCReference<tsl::AsyncValue>> none(5);
  // Null means the host's own registry, which is empty for `bare`, so this run fails too.
  EXPECT_EQ(executable->Execute(*bare, nullptr, args, none), 1);
  vond::log::SetStreamSink(std::cerr);
  EXPECT_NE(log.str().find("Failed to open bef file"), std::string::npos) << log.str();

  std::vector<tsl::RCReference<tsl::AsyncValue>> own(5);
  // The same null with a host that has kernels succeeds, which completes the four combinations.
  ASSERT_EQ(executable->Execute(*NewHost(), nullptr, args, own), 0);
  EXPECT_EQ(own[4]->get<int64_t>(), 7);

  // A backend that keeps no registry of its own: each call's host context
  // with its kernels.
  ConstantsBackend backend;
  // ConstantsBackend does not override CreateCallHost, so this exercises the base class version,
  // which has to use the kernels registered by CreateHostContext.
  CallHost call = backend.CreateCallHost(VondrelCompileOptions());
  ASSERT_NE(call.host, nullptr);
  EXPECT_EQ(call.kernels, nullptr);
  std::vector<tsl::RCReference<tsl::AsyncValue>> through_backend(5);
  // call.kernels is null here and is passed on as it is, which selects the registry of call.host.
  ASSERT_EQ(executable->Execute(*call.host, call.kernels, args, through_backend), 0);
  EXPECT_EQ(through_backend[4]->get<int64_t>(), 7);
}

TEST_F(DriverTest, ConversionFailureGivesNoExecutable) {
  // A function with two blocks cannot become BEF.
  context_.getContext()->allowUnregisteredDialects(true);
  auto module = ParseModule(context_, R"mlir(
    module {
      func.func @main() -> () {
        "test.br"()[^bb1] : () -> ()
      ^bb1:
        "tfrt.return"() : () -> ()
      }
    })mlir");
  ASSERT_TRUE(module);
  mlir::ScopedDiagnosticHandler quiet(context_.getContext(),
                                      [](mlir::Diagnostic&) { return mlir::success(); });
  VondrelCompileOptions options;
  // Without the passes the module reaches the BEF conversion as written, so the failure is the
  // conversion's own.
  options.do_opt = false;
  EXPECT_EQ(compiler_.Compile(*module, options, {}, nullptr), nullptr);
}

// ---- pipeline ---------------------------------------------------------------

std::string Pipeline(mlir::OpPassManager& pm) {
  std::string text;
  llvm::raw_string_ostream os(text);
  pm.printAsTextualPipeline(os);
  return text;
}

// Knows no metadata, for tests where the pipeline is built without request arguments.
class NullBackend : public PassBackendInterface {
 public:
  std::shared_ptr<Metadata> GetMetadata(tsl::AsyncValue*) const override { return nullptr; }
};

// Stands in for a named pass: records its name in the textual pipeline.
class MarkerPass : public mlir::PassWrapper<MarkerPass, mlir::OperationPass<>> {
 public:
  MLIR_DEFINE_EXPLICIT_INTERNAL_INLINE_TYPE_ID(MarkerPass)
  MarkerPass() = default;
  // Pass options cannot be copied, so the copy constructs its own `tag` and `enable`. MLIR's clone
  // then transfers their values.
  MarkerPass(const MarkerPass& other) : PassWrapper(other) {}
  llvm::StringRef getArgument() const override { return "test-marker"; }
  void runOnOperation() override {}
  Option<std::string> tag{*this, "tag", llvm::cl::desc("name shown")};
  // An empty list prints as nothing but keeps its separating space, which is why markers with only
  // a tag read "{ tag=join}" in the expected texts.
  ListOption<std::string> enable{*this, "enable", llvm::cl::desc("patterns")};
};

PipelinePassFactory Marker(const std::string& tag) {
  // The tag is captured by value because the factory is stored in a table and called after this
  // function has returned.
  return [tag](mlir::OpPassManager& pm, llvm::ArrayRef<tsl::AsyncValue*>,
               const PassBackendInterface&, const std::string&) {
    auto pass = std::make_unique<MarkerPass>();
    // The tag is set through the option parser, the way a textual pipeline would do it. A tag that
    // does not parse makes the factory report failure.
    if (mlir::failed(pass->initializeOptions("tag=" + tag,
                                             [](const llvm::Twine&) { return mlir::failure(); })))
      return false;
    pm.addPass(std::move(pass));
    return true;
  };
}

std::vector<PipelinePassEntry> MarkerTable() {
  // Starts from the real table and replaces only the factories, so the tests below see the real
  // names, order and default switches.
  std::vector<PipelinePassEntry> table = GetVondrelPipelineTable();
  for (auto& entry : table) {
    // "pat" keeps the real option factory and default text with a marker inside, so that the
    // handling of its options is tested as well.
    if (entry.name == "pat")
      entry.factory =
          MakeOptionPassFactory([] { return std::make_unique<MarkerPass>(); }, kDefaultPatOptions);
    else
      entry.factory = Marker(entry.name);
  }
  return table;
}

TEST(PipelineTest, TableOrderAndDefaults) {
  auto table = GetVondrelPipelineTable();
  std::vector<std::string> names;
  // Name and default switch are folded into one string, so a single comparison covers both;
  // "binop2(off)" is the one entry that is off.
  for (auto& e : table) names.push_back(e.name + (e.enabledByDefault ? "" : "(off)"));
  EXPECT_EQ(names, (std::vector<std::string>{
                       "groupby", "join", "mv_projection", "add_projection_groupby_agg",
                       "add_projection_groupby_select_agg", "binop2(off)", "pushdown", "pat"}));
  const std::string pat = kDefaultPatOptions;
  // Pins the length of the default text, so a change to it has to be repeated here on purpose.
  EXPECT_EQ(pat.size(), 242u);
  // The where-selection patterns are off; the sorted group-wise head is on;
  // drop_duplicates keeps the reset after it (an empty frame keeps its index).
  EXPECT_EQ(pat.find("OnWhereScalarPat"), std::string::npos);
  EXPECT_EQ(pat.find("DropDuplicatesResetIndexPat"), std::string::npos);
  // The leading comma ties the match to the start of an entry, so a longer name that merely ends
  // in this one would not count.
  EXPECT_NE(pat.find(",SortGroupbyHeadPat"), std::string::npos);
}

TEST(PipelineTest, EnableFlagsAndOptionTexts) {
  // A plain context is enough because the pipelines here are only printed and never run.
  mlir::MLIRContext ctx;
  NullBackend backend;
  // The two spaces after the brace come from canonicalize's two empty list options, the disabled
  // and the enabled patterns.
  const std::string canon =
      "canonicalize{  max-iterations=10 max-num-rewrites=-1 "
      "region-simplify=normal test-convergence=false top-down=true}";
  // Each call uses a new pass manager, so the passes of one case do not pile up on those of the
  // case before.
  auto build = [&](const VondrelCompileOptions& options, bool* ok) {
    mlir::PassManager pm(&ctx, "any");
    *ok = AddVondrelPassWithTable(pm, options, {}, backend, MarkerTable());
    return Pipeline(pm);
  };
  // Every entry brings its own leading comma: {"join"} gives ",test-marker{ tag=join}". The pieces
  // can thus be strung together, even when there are none.
  auto markers = [](const std::vector<std::string>& tags) {
    std::string text;
    for (auto& t : tags) text += ",test-marker{ tag=" + t + "}";
    return text;
  };
  // substr(7) cuts off the seven characters of "enable=", which the literal in front puts back.
  // The tag is unset for this pass, hence the bare "tag=" at the end.
  const std::string patDefault =
      ",test-marker{enable=" + std::string(kDefaultPatOptions).substr(7) + " tag=}";
  bool ok = false;

  // Defaults: binop2 absent; the MLIR passes before and after.
  std::string text = build(VondrelCompileOptions(), &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(text, "any(func.func(" + canon + ",cse" +
                      markers({"groupby", "join", "mv_projection", "add_projection_groupby_agg",
                               "add_projection_groupby_select_agg", "pushdown"}) +
                      patDefault + "," + canon + ",cse))");

  // binop2 switched on lands before pushdown; a record without `enabled`
  // switches its pass off; unknown names change nothing.
  VondrelCompileOptions options;
  // operator[] creates the record and only `enabled` is set; the option text keeps its default.
  options.pass_options["binop2"].enabled = true;
  options.pass_options["groupby"] = PassOptions();
  // "Join" with a capital is not the pass "join", so the expected text below still has the join
  // marker.
  options.pass_options["Join"].enabled = false;
  // A text given in the request replaces the default as a whole: only SortResetIndexPat remains in
  // the expected output.
  options.pass_options["pat"] = PassOptions{true, "enable=SortResetIndexPat"};
  text = build(options, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(text, "any(func.func(" + canon + ",cse" +
                      markers({"join", "mv_projection", "add_projection_groupby_agg",
                               "add_projection_groupby_select_agg", "binop2", "pushdown"}) +
                      ",test-marker{enable=SortResetIndexPat tag=}," + canon + ",cse))");

  // Everything off: the four MLIR passes remain.
  VondrelCompileOptions off;
  // A default-made record has `enabled` false, so naming every pass with one switches off the
  // whole table, whatever the defaults are.
  for (auto& e : GetVondrelPipelineTable()) off.pass_options[e.name] = PassOptions();
  EXPECT_EQ(build(off, &ok), "any(func.func(" + canon + ",cse," + canon + ",cse))");
  EXPECT_TRUE(ok);
}

TEST(PipelineTest, FactoryFailureStopsTheBuild) {
  mlir::MLIRContext ctx;
  NullBackend backend;
  std::ostringstream log;
  vond::log::SetStreamSink(log);
  VondrelCompileOptions options;
  // MarkerPass has only `tag` and `enable`, so parsing this text fails and the factory of "pat"
  // reports failure.
  options.pass_options["pat"] = PassOptions{true, "no_such_option=1"};
  // Enabled but matching no table entry: it must not fail the build, only leave a line in the log.
  options.pass_options["Groupby"] = PassOptions{true, ""};
  mlir::PassManager pm(&ctx, "any");
  EXPECT_FALSE(AddVondrelPassWithTable(pm, options, {}, backend, MarkerTable()));
  vond::log::SetStreamSink(std::cerr);
  // The bracket in front and the newline behind tie the match to a complete log message.
  EXPECT_NE(log.str().find("] Failed to create pass('pat')\n"), std::string::npos) << log.str();
  // A misspelt pass name is visible at the default level.
  EXPECT_NE(log.str().find("'Groupby'"), std::string::npos) << log.str();
  // The closing canonicalisation was not added.
  EXPECT_EQ(Pipeline(pm).find("cse,canonicalize"), std::string::npos);
}

TEST(PipelineTest, RealTableBuildsAndRuns) {
  // Unlike the tests above this one runs the pipeline, so it needs a context with the project's
  // dialects loaded.
  VondrelContext context;
  NullBackend backend;
  mlir::PassManager pm(context.getContext(), "any");
  VondrelCompileOptions options;
  // Switches on the whole table, including binop2, which is off by default, so that every real
  // factory is called.
  for (auto& e : GetVondrelPipelineTable()) options.pass_options[e.name].enabled = true;
  ASSERT_TRUE(AddVondrelPass(pm, options, {}, backend));
  auto module = ParseModule(context, kConstants);
  ASSERT_TRUE(module);
  // The program has no table operations. The real passes have to accept it, with no request
  // arguments and a backend that knows no metadata.
  EXPECT_TRUE(mlir::succeeded(pm.run(*module)));
}

}  // namespace
}  // namespace vondrel
