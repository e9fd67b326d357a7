/*
 * Parses small MLIR modules, converts them to BEF and checks either the loaded file or the
 * diagnostics of a refusal. The fixture owns the MLIR context, collects each diagnostic as text
 * and keeps the last parsed module. Tests of accepted modules open the buffer against a host's
 * kernel registry, where the kernels must be added first, and then inspect attributes, locations
 * or results. Ops named "ta." belong to a dialect registered here, while those named "tu." stay
 * unregistered, which decides how their attributes are filtered.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/Diagnostics.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/IR/OpDefinition.h"
#include "mlir/AsmParser/AsmParser.h"
#include "mlir/Parser/Parser.h"
#include "test_util.h"
#include "tfrt/compiler/bef_converter.h"
#include "tfrt/compiler/tfrt_dialect.h"
#include "tfrt/runtime.h"

namespace {

using tfrt::AttributeKind;

// A registered op with declared (inherent) attributes, so that discardable
// attributes can be told apart.
class AttrsOp
    : public mlir::Op<AttrsOp, mlir::OpTrait::VariadicOperands, mlir::OpTrait::VariadicResults> {
 public:
  using Op::Op;
  static llvm::StringRef getOperationName() { return "ta.attrs"; }
  // The returned ArrayRef only points at the names, so the array has to be static. "opt" is
  // declared here but never set in the test module, which covers a declared attribute that is
  // absent.
  static llvm::ArrayRef<llvm::StringRef> getAttributeNames() {
    static llvm::StringRef names[] = {"b",   "a",   "C",   "flag", "i8",  "si16",
                                      "u64", "f32", "f64", "idx",  "arr", "opt"};
    return names;
  }
};

// A registered op with operand and result groups.
class SegmentsOp
    : public mlir::Op<SegmentsOp, mlir::OpTrait::VariadicOperands, mlir::OpTrait::VariadicResults> {
 public:
  using Op::Op;
  static llvm::StringRef getOperationName() { return "ta.segments"; }
  static llvm::ArrayRef<llvm::StringRef> getAttributeNames() {
    // The two segment names sort between "a" and "z", so if they were kept as attributes they
    // would push "z" from position 1 to position 3.
    static llvm::StringRef names[] = {"a", "operandSegmentSizes", "resultSegmentSizes", "z"};
    return names;
  }
};

// Registers only the "ta." ops. The namespace has to match the prefix of their operation names.
class TestAttrsDialect : public mlir::Dialect {
 public:
  explicit TestAttrsDialect(mlir::MLIRContext* ctx)
      : mlir::Dialect(getDialectNamespace(), ctx, mlir::TypeID::get<TestAttrsDialect>()) {
    addOperations<AttrsOp, SegmentsOp>();
  }
  static llvm::StringRef getDialectNamespace() { return "ta"; }
};

class ConverterTest : public ::testing::Test {
 protected:
  ConverterTest() {
    context_.loadDialect<mlir::func::FuncDialect, tfrt::compiler::TFRTDialect, TestAttrsDialect>();
    // Without this the parser would reject the "tu." ops, which no loaded dialect defines.
    context_.allowUnregisteredDialects(true);
    // Each diagnostic is stored as its location, a colon and the message, which is why the tests
    // search for fragments such as ":3:11): result 0 has type". Returning success marks it as
    // handled, so it goes no further.
    handler_ =
        std::make_unique<mlir::ScopedDiagnosticHandler>(&context_, [this](mlir::Diagnostic& d) {
          std::string text;
          llvm::raw_string_ostream os(text);
          os << d.getLocation() << ": " << d.str();
          diagnostics_.push_back(os.str());
          return mlir::success();
        });
  }

  // Each call replaces module_, destroying the module parsed before. A parse failure fails the
  // test and gives an empty buffer, the same value a refused conversion gives; tests of refusals
  // therefore also look at the diagnostics.
  tfrt::BefBuffer Convert(const std::string& text, bool no_debug = false) {
    module_ = mlir::parseSourceString<mlir::ModuleOp>(text, &context_);
    EXPECT_TRUE(module_) << text;
    // EXPECT_TRUE records a failure but does not stop, so this return keeps the null module from
    // being dereferenced.
    if (!module_) return {};
    return tfrt::ConvertMLIRToBEF(*module_, no_debug);
  }

  mlir::MLIRContext context_;
  // Declared after context_ so that it is destroyed first: the handler unregisters itself from the
  // context. The same order lets module_ go before the context that owns its types and attributes.
  std::unique_ptr<mlir::ScopedDiagnosticHandler> handler_;
  mlir::OwningOpRef<mlir::ModuleOp> module_;
  std::vector<std::string> diagnostics_;
};

// Stands in for any kernel whose results do not matter. The name must be registered because
// opening a file with an unknown kernel fails, and setting every result keeps a run from reporting
// unset ones.
void FillZeros(tfrt::AsyncKernelFrame* frame) {
  for (size_t i = 0; i < frame->GetNumResults(); ++i) frame->EmplaceResultAt<int32_t>(i, 0);
}

TEST_F(ConverterTest, AttributesArriveSortedByNameWithTheirKinds) {
  const std::string text = R"mlir(
    func.func @main() -> i32 {
      %0 = "ta.attrs"() {b = 1 : i32, a = 4000000000 : ui32, C = "x\00y",
                         flag = true, i8 = -1 : i8, si16 = -2 : si16,
                         u64 = 18446744073709551615 : ui64, f32 = 1.5 : f32,
                         f64 = -0.25 : f64, idx = 7 : index, arr = [1, 2],
                         "ta.note" = 3 : i32, other = 9 : i32} : () -> i32
      "tfrt.return"(%0) : (i32) -> ()
    }
  )mlir";
  tfrt::BefBuffer bef = Convert(text);
  ASSERT_FALSE(bef.empty()) << (diagnostics_.empty() ? "" : diagnostics_[0]);
  rtkit_test::TestHost t;
  t.host->GetKernelRegistry()->AddKernel("ta.attrs", &FillZeros);
  auto file = tfrt::BEFFile::Open(bef, t.host->GetKernelRegistry(), nullptr);
  ASSERT_TRUE(file);
  const tfrt::Function* main = file->GetFunction("main");
  ASSERT_NE(main, nullptr);
  auto attrs = main->kernel_attributes(0);
  // Sorted byte-wise: C a arr b f32 f64 flag i8 idx si16 u64; "opt" is absent,
  // the discardable "ta.note" and the undeclared "other" are ignored.
  struct Want {
    AttributeKind kind;
    // For scalars this is the width in bytes, for strings the number of characters: "x\00y" has 3.
    uint32_t size;
    // The raw bit pattern, zero-extended to 64 bits rather than sign-extended: -1 as i8 is 0xff
    // and -2 as si16 is 0xfffe. Floats appear in their IEEE encoding, so 1.5 is 0x3fc00000.
    uint64_t bits;
  };
  // In byte order capitals precede small letters and digits precede letters, which puts "C" first,
  // "f64" before "flag" and "i8" before "idx".
  const std::vector<Want> want = {
      {AttributeKind::kString, 3, 0},
      {AttributeKind::kUI32, 4, 4000000000u},
      {AttributeKind::kUnsupported, 0, 0},
      {AttributeKind::kI32, 4, 1},
      {AttributeKind::kF32, 4, 0x3fc00000u},
      {AttributeKind::kF64, 8, 0xbfd0000000000000u},
      {AttributeKind::kI1, 1, 1},
      {AttributeKind::kI8, 1, 0xff},
      {AttributeKind::kI64, 8, 7},
      {AttributeKind::kI16, 2, 0xfffe},
      {AttributeKind::kUI64, 8, ~uint64_t{0}},
  };
  // Has to be fatal, since the loop below indexes both sequences with the same i.
  ASSERT_EQ(attrs.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(attrs[i].kind, want[i].kind);
    // An unsupported attribute has no scalar value to compare; its text is checked after the loop.
    if (want[i].kind == AttributeKind::kUnsupported) continue;
    EXPECT_EQ(attrs[i].size, want[i].size);
    if (want[i].kind != AttributeKind::kString) {
      EXPECT_EQ(attrs[i].bits, want[i].bits);
    }
  }
  EXPECT_EQ(attrs[0].string(), std::string("x\0y", 3));
  // An array has no kind of its own, so the entry keeps the printed name and value. It still takes
  // up a position, which leaves the attributes after it where a kernel expects them.
  EXPECT_EQ(attrs[2].string(), "arr = [1, 2]");
  EXPECT_NE(main->kernel_location(0).find(":3:"), std::string::npos) << main->kernel_location(0);

  // Without optional sections there are no locations.
  tfrt::BefBuffer bare = Convert(text, /*no_debug=*/true);
  // The same kernels load from both buffers, so the missing location and the smaller size come
  // from no_debug alone.
  auto bare_file = tfrt::BEFFile::Open(bare, t.host->GetKernelRegistry(), nullptr);
  ASSERT_TRUE(bare_file);
  EXPECT_EQ(bare_file->GetFunction("main")->kernel_location(0), "");
  EXPECT_LT(bare.size(), bef.size());
}

// Operand and result group sizes are structure, not attributes: a kernel
// sees "a" and "z" at positions 0 and 1, registered op or not.
TEST_F(ConverterTest, SegmentSizesAreNotAttributes) {
  tfrt::BefBuffer bef = Convert(R"mlir(
    func.func @main() -> (i32, i32) {
      %0 = "ta.segments"() {a = 1 : i32, z = 2 : i32, operandSegmentSizes = array<i32: 0, 0>,
                            resultSegmentSizes = array<i32: 1>} : () -> i32
      %1 = "tu.segments"() {a = 3 : i32, z = 4 : i32, operandSegmentSizes = array<i32: 0>,
                            resultSegmentSizes = array<i32: 1>} : () -> i32
      "tfrt.return"(%0, %1) : (i32, i32) -> ()
    }
  )mlir");
  ASSERT_FALSE(bef.empty()) << (diagnostics_.empty() ? "" : diagnostics_[0]);
  rtkit_test::TestHost t;
  t.host->GetKernelRegistry()->AddKernel("ta.segments", &FillZeros);
  t.host->GetKernelRegistry()->AddKernel("tu.segments", &FillZeros);
  auto file = tfrt::BEFFile::Open(bef, t.host->GetKernelRegistry(), nullptr);
  ASSERT_TRUE(file);
  const tfrt::Function* main = file->GetFunction("main");
  for (size_t k = 0; k < 2; ++k) {
    auto attrs = main->kernel_attributes(k);
    // Both ops must give 2. The segment sizes are dropped for "tu.segments" as well, although it
    // has no declared names to filter by.
    ASSERT_EQ(attrs.size(), 2u) << k;
    // Kernel 0 holds 1 and 2, kernel 1 holds 3 and 4, so the expected value moves up by 2 per
    // kernel.
    EXPECT_EQ(attrs[0].bits, 1 + 2 * k);
    EXPECT_EQ(attrs[1].bits, 2 + 2 * k);
  }
}

// The functions of a nested module are not left out silently.
TEST_F(ConverterTest, NestedModulesAreRefused) {
  diagnostics_.clear();
  // Two top-level ops make the parser wrap the text in an implicit outer module, and @inner
  // becomes a module nested in it.
  tfrt::BefBuffer bef = Convert(R"mlir(
    func.func @main() {
      "tfrt.return"() : () -> ()
    }
    module @inner {
      func.func @hidden() {
        "tfrt.return"() : () -> ()
      }
    }
  )mlir");
  EXPECT_TRUE(bef.empty());
  ASSERT_EQ(diagnostics_.size(), 1u);
  EXPECT_NE(diagnostics_[0].find(":5:5): nested module cannot be converted to BEF"),
            std::string::npos)
      << diagnostics_[0];
}

TEST_F(ConverterTest, UnregisteredOpsKeepUnprefixedAttributes) {
  tfrt::BefBuffer bef = Convert(R"mlir(
    func.func @main() {
      "tu.op"() {b = 2 : i32, a = "s", "tu.note" = 3 : i32} : () -> ()
      "tfrt.return"() : () -> ()
    }
  )mlir");
  ASSERT_FALSE(bef.empty());
  rtkit_test::TestHost t;
  t.host->GetKernelRegistry()->AddKernel("tu.op", &FillZeros);
  auto file = tfrt::BEFFile::Open(bef, t.host->GetKernelRegistry(), nullptr);
  ASSERT_TRUE(file);
  auto attrs = file->GetFunction("main")->kernel_attributes(0);
  // An unregistered op declares no names, so what counts is the dialect prefix: "a" and "b" stay,
  // sorted, while "tu.note" is dropped as discardable.
  ASSERT_EQ(attrs.size(), 2u);
  EXPECT_EQ(attrs[0].kind, AttributeKind::kString);
  EXPECT_EQ(attrs[1].kind, AttributeKind::kI32);
  EXPECT_EQ(attrs[1].bits, 2u);
  // A kernel name that is not registered fails at load, not at conversion.
  rtkit_test::TestHost bare;
  std::vector<std::string> errors;
  // The same bytes that opened above are refused here, because this host's registry never received
  // "tu.op".
  EXPECT_FALSE(tfrt::BEFFile::Open(
      bef, bare.host->GetKernelRegistry(),
      [&](const tfrt::DecodedDiagnostic& d) { errors.emplace_back(d.message()); }));
  EXPECT_EQ(errors, std::vector<std::string>{"Unknown kernel: tu.op"});
}

TEST_F(ConverterTest, ChainProgramRunsEndToEnd) {
  tfrt::BefBuffer bef = Convert(R"mlir(
    func.func @main(%a: i32, %c: !tfrt.chain) -> (!tfrt.chain, i32, !tfrt.chain) {
      %0 = "tfrt.new.chain"() : () -> !tfrt.chain
      %1 = "tfrt.merge.chains"(%0, %c, %a) : (!tfrt.chain, !tfrt.chain, i32) -> !tfrt.chain
      "tfrt.return"(%1, %a, %c) : (!tfrt.chain, i32, !tfrt.chain) -> ()
    }
    func.func @helper() {
      "tfrt.return"() : () -> ()
    }
  )mlir");
  ASSERT_FALSE(bef.empty());
  rtkit_test::TestHost t;
  // Supplies the kernels behind "tfrt.new.chain" and "tfrt.merge.chains", without which the file
  // would not open.
  tfrt::RegisterControlFlowKernels(t.host->GetKernelRegistry());
  auto file = tfrt::BEFFile::Open(bef, t.host->GetKernelRegistry(), nullptr);
  ASSERT_TRUE(file);
  EXPECT_NE(file->GetFunction("helper"), nullptr);
  const tfrt::Function* main = file->GetFunction("main");
  ASSERT_NE(main, nullptr);
  // Kernels are numbered in program order, so index 1 is the merge that follows new.chain.
  EXPECT_EQ(main->kernel_name(1), "tfrt.merge.chains");
  auto a = tsl::MakeAvailableAsyncValue<int32_t>(3);
  auto c = tsl::MakeAvailableChain();
  // Execute wants exactly one slot per function result, and @main returns three.
  std::vector<tsl::RCReference<tsl::AsyncValue>> results(3);
  // The arguments are passed as raw pointers, while a and c keep their own references until the
  // end of the test.
  ASSERT_TRUE(main->Execute(*t.exec_ctx, {a.get(), c.GetAsyncValue()}, results).ok());
  EXPECT_TRUE(results[0]->IsType<tsl::Chain>());
  // Comparing pointers shows that a returned argument is the caller's own value and not an equal
  // copy.
  EXPECT_EQ(results[1].get(), a.get());
  EXPECT_EQ(results[2].get(), c.GetAsyncValue());
}

TEST_F(ConverterTest, ModuleWithoutMainStillConverts) {
  tfrt::BefBuffer bef = Convert(R"mlir(
    func.func @not_main() -> !tfrt.chain {
      %0 = "tfrt.new.chain"() : () -> !tfrt.chain
      "tfrt.return"(%0) : (!tfrt.chain) -> ()
    }
  )mlir");
  ASSERT_FALSE(bef.empty());
  rtkit_test::TestHost t;
  tfrt::RegisterControlFlowKernels(t.host->GetKernelRegistry());
  auto file = tfrt::BEFFile::Open(bef, t.host->GetKernelRegistry(), nullptr);
  ASSERT_TRUE(file);
  // Looking up an absent name gives null instead of an error, so callers have to test the pointer.
  EXPECT_EQ(file->GetFunction("main"), nullptr);
  EXPECT_NE(file->GetFunction("not_main"), nullptr);
}

TEST_F(ConverterTest, RefusedModulesGiveEmptyBufferAndDiagnosticAtTheOp) {
  struct Row {
    const char* name;
    const char* text;
    // Begins with the end of the printed location, so each row checks the position as well as the
    // wording.
    const char* diagnostic;
  };
  // Each text starts with a line break, which puts func.func at 2:9 and the first op of the body
  // at 3:11. Faults of a single op are reported at that op; the row with two blocks concerns the
  // whole function and is reported at 2:9.
  const Row rows[] = {
      {"region op", R"mlir(
        func.func @main() {
          "tu.loop"() ({
            "tu.body"() : () -> ()
          }) : () -> ()
          "tfrt.return"() : () -> ()
        })mlir",
       ":3:11): operation with regions or successors cannot be converted to BEF"},
      {"result type mismatch", R"mlir(
        func.func @main(%a: i32) -> !tfrt.chain {
          "tfrt.return"(%a) : (i32) -> ()
        })mlir",
       ":3:11): result 0 has type 'i32', the function returns '!tfrt.chain'"},
      {"result count mismatch", R"mlir(
        func.func @main(%a: i32) -> i32 {
          "tfrt.return"() : () -> ()
        })mlir",
       ":3:11): returns 0 values, the function has 1 results"},
      {"other terminator", R"mlir(
        func.func @main(%a: i32) -> i32 {
          func.return %a : i32
        })mlir",
       ":3:11): expected 'tfrt.return' to end the function, found 'func.return'"},
      {"two blocks", R"mlir(
        func.func @main() {
          "tu.br"()[^bb1] : () -> ()
        ^bb1:
          "tfrt.return"() : () -> ()
        })mlir",
       ":2:9): function body must have exactly one block to convert to BEF"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one fixture, so without this the count of exactly 1 below would fail from the
    // second row on.
    diagnostics_.clear();
    tfrt::BefBuffer bef = Convert(row.text);
    EXPECT_TRUE(bef.empty());
    ASSERT_EQ(diagnostics_.size(), 1u);
    EXPECT_NE(diagnostics_[0].find(row.diagnostic), std::string::npos) << diagnostics_[0];
  }
}

TEST_F(ConverterTest, DialectTypesAndOps) {
  mlir::Type chain = mlir::parseType("!tfrt.chain", &context_);
  mlir::Type str = mlir::parseType("!tfrt.string", &context_);
  // parseType gives a null type on failure, and the isa checks below must not be handed one.
  ASSERT_TRUE(chain && str);
  EXPECT_TRUE(llvm::isa<tfrt::compiler::ChainType>(chain));
  EXPECT_TRUE(llvm::isa<tfrt::compiler::StringType>(str));
  std::string printed;
  llvm::raw_string_ostream os(printed);
  os << chain << " " << str;
  // Printing gives back the spelling that was parsed, so these types survive a round trip through
  // text.
  EXPECT_EQ(os.str(), "!tfrt.chain !tfrt.string");
  // new.chain must produce a chain.
  diagnostics_.clear();
  // Calls the parser directly because Convert would count the expected parse failure as a test
  // failure.
  auto bad = mlir::parseSourceString<mlir::ModuleOp>(R"mlir(
    func.func @main() -> i32 {
      %0 = "tfrt.new.chain"() : () -> i32
      "tfrt.return"(%0) : (i32) -> ()
    })mlir",
                                                     &context_);
  // The text is well-formed; it is the verifier, run as part of parsing, that rejects the i32
  // result and leaves the module null.
  EXPECT_FALSE(bad);
  ASSERT_FALSE(diagnostics_.empty());
  EXPECT_NE(diagnostics_[0].find("must be !tfrt.chain type, but got 'i32'"), std::string::npos)
      << diagnostics_[0];
}

}  // namespace
