// The compile context and the backend registry.
#include <gtest/gtest.h>

#include <mlir/IR/Verifier.h>

#include "tfrt/host_context.h"
#include "vondrel/driver/backend.h"
#include "vondrel/driver/vondrel_compiler.h"
#include "vondrel/passes/tests/ir_test_util.h"

namespace vondrel {
namespace {

TEST(VondrelContextTest, ContextsGivenUpServeLaterOnesWithNewSettings) {
  mlir::MLIRContext* first = nullptr;
  {
    VondrelContext context;
    first = context.getContext();
    first->allowUnregisteredDialects(true);
    first->printOpOnDiagnostic(false);
  }
  // Many owners in turn, two at a time: each pair has two contexts, each in
  // the settings of a new one, with its dialects loaded.
  for (int round = 0; round < 300; ++round) {
    VondrelContext a, b;
    ASSERT_NE(a.getContext(), b.getContext());
    for (mlir::MLIRContext* ctx : {a.getContext(), b.getContext()}) {
      EXPECT_FALSE(ctx->allowsUnregisteredDialects());
      EXPECT_TRUE(ctx->shouldPrintOpOnDiagnostic());
      EXPECT_TRUE(ctx->isMultithreadingEnabled());
      EXPECT_NE(ctx->getLoadedDialect("vondrel"), nullptr);
    }
    if (round > 0) continue;
    auto module = testing::ParseModule(a, R"mlir(
      module {
        func.func @main() -> !tfrt.chain {
          %c0 = "tfrt.new.chain"() : () -> !tfrt.chain
          "tfrt.return"(%c0) : (!tfrt.chain) -> ()
        }
      })mlir");
    EXPECT_TRUE(module);
  }
}

TEST(VondrelContextTest, DialectsLoadedAndMixedProgramParses) {
  VondrelContext context;
  mlir::MLIRContext* ctx = context.getContext();
  // Loaded before any parse: passes may create ops of any of them.
  for (const char* name : {"tfrt", "func", "vond", "vondrel"})
    EXPECT_NE(ctx->getLoadedDialect(name), nullptr) << name;
  EXPECT_TRUE(ctx->isMultithreadingEnabled());

  auto module = testing::ParseModule(context, R"mlir(
    module {
      func.func @main(%arg0: !vondrel.table) -> (!vondrel.table, !tfrt.chain) {
        %c0 = "tfrt.new.chain"() : () -> !tfrt.chain
        %name = "vond.get_string"() {value = "a"} : () -> !tfrt.string
        %vs = "vondrel.make_vector_or_scalar_of_str.from_scalar"(%name) : (!tfrt.string) -> !vondrel.vector_or_scalar_of_str
        %t, %c1 = "vondrel.invert"(%arg0, %c0) : (!vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
        %c2 = "tfrt.merge.chains"(%c0, %c1) : (!tfrt.chain, !tfrt.chain) -> !tfrt.chain
        "tfrt.return"(%t, %c2) : (!vondrel.table, !tfrt.chain) -> ()
      }
    })mlir");
  ASSERT_TRUE(module);
  EXPECT_TRUE(mlir::succeeded(mlir::verify(module->getOperation())));
  // An op name unknown to a loaded dialect is refused, not taken as unregistered.
  ctx->printOpOnDiagnostic(false);
  mlir::ScopedDiagnosticHandler quiet(ctx, [](mlir::Diagnostic&) { return mlir::success(); });
  EXPECT_FALSE(mlir::parseSourceString<mlir::ModuleOp>(
      R"mlir(module { "vondrel.no_such_op"() : () -> () })mlir", ctx));
}

// Counts live instances so that replacement can be observed.
class CountingBackend : public Backend {
 public:
  explicit CountingBackend(int* live, int id) : live_(live), id_(id) { ++*live_; }
  ~CountingBackend() override { --*live_; }
  std::shared_ptr<Metadata> GetMetadata(tsl::AsyncValue*) const override { return nullptr; }
  std::unique_ptr<tfrt::HostContext> CreateHostContext(const VondrelCompileOptions&) override {
    return nullptr;
  }
  int id() const { return id_; }

 private:
  int* live_;
  int id_;
};

VondrelCompileOptions Target(const std::string& target) {
  VondrelCompileOptions options;
  options.target = target;
  return options;
}

TEST(BackendRegistryTest, ReplaceAndExactLookup) {
  int live = 0;
  EXPECT_EQ(FindBackend(Target("replace-me")), nullptr);
  RegisterVondrelBackend("replace-me", std::make_unique<CountingBackend>(&live, 1));
  std::shared_ptr<Backend> first = FindBackend(Target("replace-me"));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(static_cast<CountingBackend*>(first.get())->id(), 1);

  // The second registration under the same name wins; the first lives on
  // while a request still holds it.
  RegisterVondrelBackend("replace-me", std::make_unique<CountingBackend>(&live, 2));
  auto second = FindBackend(Target("replace-me"));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(static_cast<CountingBackend*>(second.get())->id(), 2);
  EXPECT_EQ(live, 2);
  first.reset();
  EXPECT_EQ(live, 1);

  // Names compare exactly: case and trailing blanks matter.
  for (const char* other : {"Replace-me", "REPLACE-ME", "replace-me ", " replace-me", "replace"})
    EXPECT_EQ(FindBackend(Target(other)), nullptr) << "'" << other << "'";

  // An empty backend stores an empty entry.
  RegisterVondrelBackend("replace-me", nullptr);
  EXPECT_EQ(FindBackend(Target("replace-me")), nullptr);
  second.reset();
  EXPECT_EQ(live, 0);

  // No backend of the default target is registered in this binary.
  EXPECT_EQ(FindBackend(VondrelCompileOptions()), nullptr);
}

TEST(BackendRegistryTest, DefaultOperations) {
  int live = 0;
  CountingBackend backend(&live, 7);
  EXPECT_EQ(backend.SetBackendOptions({}), 0);
  EXPECT_EQ(backend.SetBackendOptions({{"block_size", "x"}, {"unknown", ""}}), 0);
  backend.OnExecutionFinished();
  EXPECT_NE(backend.CreateCompiler(), nullptr);

  // The registry template is a plain name map.
  BackendRegistry<int> registry;
  registry.Register("a", std::make_shared<int>(1));
  registry.Register("b", std::make_shared<int>(2));
  registry.Register("a", std::make_shared<int>(3));
  EXPECT_EQ(*registry.Find("a"), 3);
  EXPECT_EQ(*registry.Find("b"), 2);
  EXPECT_EQ(registry.Find("A"), nullptr);
}

}  // namespace
}  // namespace vondrel
