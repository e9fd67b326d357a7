// The `vond` constants dialect: verification, properties, generic passes and
// round trips.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mlir/Bytecode/BytecodeImplementation.h"
#include "mlir/Bytecode/BytecodeWriter.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/Builders.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/Diagnostics.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/IR/Verifier.h"
#include "mlir/Parser/Parser.h"
#include "mlir/Pass/PassManager.h"
#include "mlir/Transforms/Passes.h"
#include "tfrt/compiler/tfrt_dialect.h"
#include "runtime/vond_dialect.h"

namespace {

// Bytecode streams that hold attributes only: enough to drive the operations'
// property encoding directly.
class AttrReader : public mlir::DialectBytecodeReader {
 public:
  // The attributes are handed out in the order given here, one for each read.
  AttrReader(mlir::MLIRContext* ctx, std::vector<mlir::Attribute> attrs)
      : ctx_(ctx), attrs_(std::move(attrs)) {}
  // Goes through the context's diagnostic engine, so errors raised while reading end up in the
  // fixture's `diags_`.
  mlir::InFlightDiagnostic emitError(const llvm::Twine& msg) const override {
    return mlir::emitError(mlir::UnknownLoc::get(ctx_), msg);
  }
  mlir::FailureOr<const mlir::DialectVersion*> getDialectVersion(llvm::StringRef) const override {
    return mlir::failure();
  }
  mlir::MLIRContext* getContext() const override { return ctx_; }
  // The same number as AttrWriter reports, so both directions of the property encoding run under
  // one version.
  uint64_t getBytecodeVersion() const override { return 6; }
  // Running out of attributes is a read failure, and the position moves on only after a successful
  // read.
  mlir::LogicalResult readAttribute(mlir::Attribute& result) override {
    if (next_ >= attrs_.size()) return mlir::failure();
    result = attrs_[next_++];
    return mlir::success();
  }
  // An exhausted stream fails here as well. It is not reported as an absent optional attribute.
  mlir::LogicalResult readOptionalAttribute(mlir::Attribute& attr) override {
    return readAttribute(attr);
  }
  // This and the other non-attribute reads fail. An encoding that began to expect a type, a
  // number, a string or a flag would therefore fail its test instead of getting made-up data.
  mlir::LogicalResult readType(mlir::Type&) override { return mlir::failure(); }
  mlir::LogicalResult readVarInt(uint64_t&) override { return mlir::failure(); }
  mlir::LogicalResult readSignedVarInt(int64_t&) override { return mlir::failure(); }
  mlir::FailureOr<llvm::APInt> readAPIntWithKnownWidth(unsigned) override {
    return mlir::failure();
  }
  mlir::FailureOr<llvm::APFloat> readAPFloatWithKnownSemantics(const llvm::fltSemantics&) override {
    return mlir::failure();
  }
  mlir::LogicalResult readString(llvm::StringRef&) override { return mlir::failure(); }
  mlir::LogicalResult readBlob(llvm::ArrayRef<char>&) override { return mlir::failure(); }
  mlir::LogicalResult readBool(bool&) override { return mlir::failure(); }

 private:
  mlir::FailureOr<mlir::AsmDialectResourceHandle> readResourceHandle() override {
    return mlir::failure();
  }
  mlir::MLIRContext* ctx_;
  std::vector<mlir::Attribute> attrs_;
  // Index of the next attribute to hand out. It is never reset, so a second pass over the same
  // attributes needs a new reader.
  size_t next_ = 0;
};

// The writing side of AttrReader: attributes are kept in the order written, and everything else is
// just counted. A test can then show that an encoding consists of attributes alone by checking
// that `other` is zero.
class AttrWriter : public mlir::DialectBytecodeWriter {
 public:
  void writeAttribute(mlir::Attribute attr) override { written.push_back(attr); }
  // Stored as given, so a null optional attribute would also take a place in `written`.
  void writeOptionalAttribute(mlir::Attribute attr) override { written.push_back(attr); }
  void writeType(mlir::Type) override { ++other; }
  void writeResourceHandle(const mlir::AsmDialectResourceHandle&) override { ++other; }
  void writeVarInt(uint64_t) override { ++other; }
  void writeSignedVarInt(int64_t) override { ++other; }
  void writeAPIntWithKnownWidth(const llvm::APInt&) override { ++other; }
  void writeAPFloatWithKnownSemantics(const llvm::APFloat&) override { ++other; }
  void writeOwnedString(llvm::StringRef) override { ++other; }
  void writeOwnedBlob(llvm::ArrayRef<char>) override { ++other; }
  void writeOwnedBool(bool) override { ++other; }
  int64_t getBytecodeVersion() const override { return 6; }
  mlir::FailureOr<const mlir::DialectVersion*> getDialectVersion(llvm::StringRef) const override {
    return mlir::failure();
  }
  std::vector<mlir::Attribute> written;
  int other = 0;
};

// Owns the MLIR context and collects its diagnostics as strings, so tests can check error texts.
// The builder and the handler both point at the context, which is therefore declared first and
// destroyed last.
class DialectTest : public ::testing::Test {
 protected:
  DialectTest() : builder_(&ctx_) {
    // The tests also use `!tfrt.string`, whose dialect is not named here, so they depend on these
    // loads bringing it in.
    ctx_.loadDialect<mlir::func::FuncDialect, vond::VondDialect>();
    // Returning success marks the diagnostic as handled, which keeps it from being passed on to
    // another handler.
    handler_.emplace(&ctx_, [this](mlir::Diagnostic& d) {
      diags_.push_back(d.str());
      return mlir::success();
    });
  }

  // Clears the earlier diagnostics, so `Diags()` describes this parse alone. Parsing also verifies
  // the module, so a null result can mean a syntax error or an operation that failed verification.
  mlir::OwningOpRef<mlir::ModuleOp> Parse(const std::string& text) {
    diags_.clear();
    return mlir::parseSourceString<mlir::ModuleOp>(text, &ctx_);
  }
  std::string Diags() const {
    std::string all;
    for (const auto& d : diags_) all += d + "\n";
    return all;
  }
  // A function holding `body` and returning nothing.
  static std::string Func(const std::string& body) {
    // The unused argument `%x` gives a body an operand to pass where none is allowed. The return
    // is added here, so a body needs no terminator of its own.
    return "func.func @f(%x: i64) {\n" + body + "\n  \"func.return\"() : () -> ()\n}\n";
  }
  mlir::Location loc() { return builder_.getUnknownLoc(); }

  mlir::MLIRContext ctx_;
  mlir::OpBuilder builder_;
  std::vector<std::string> diags_;
  // Optional so that it can be created in the constructor body. As the last member it is destroyed
  // first, while `diags_` and the context it refers to still exist.
  std::optional<mlir::ScopedDiagnosticHandler> handler_;
};

TEST_F(DialectTest, VerificationTable) {
  struct Case {
    const char* op;
    const char* error;  // "" when the operation is valid
  };
  // In the generic form `<{...}>` holds the properties and a plain `{...}` the attribute
  // dictionary. The rows also fix the order of the checks: conversion of the value while parsing,
  // then operand and result counts, then presence and type of `value`, then the result type. A row
  // with two faults expects the message of the earlier check.
  const Case cases[] = {
      {R"("vond.constant.f32"() <{value = 1.5 : f32}> : () -> f32)", ""},
      {R"("vond.constant.f64"() <{value = 1.5 : f64}> : () -> f64)", ""},
      {R"("vond.constant.i1"() <{value = true}> : () -> i1)", ""},
      {R"("vond.constant.i32"() <{value = -1 : i32}> : () -> i32)", ""},
      {R"("vond.constant.i64"() <{value = 7 : i64}> : () -> i64)", ""},
      {R"("vond.constant.ui32"() <{value = 7 : ui32}> : () -> ui32)", ""},
      {R"("vond.constant.ui64"() <{value = 7 : ui64}> : () -> ui64)", ""},
      {R"("vond.get_string"() <{value = ""}> : () -> !tfrt.string)", ""},
      // The constant may also be given among the attributes.
      {R"("vond.constant.i64"() {value = 7 : i64} : () -> i64)", ""},
      // Extra dictionary entries are ignored.
      {R"("vond.constant.i64"() <{value = 7 : i64, other = 1}> : () -> i64)", ""},
      // Wrong attribute kind or type.
      {R"("vond.constant.f32"() <{value = 1.5 : f64}> : () -> f32)",
       "'vond.constant.f32' op attribute 'value' failed to satisfy constraint: 32-bit float "
       "attribute"},
      {R"("vond.constant.f64"() <{value = 1.5 : f32}> : () -> f64)",
       "'vond.constant.f64' op attribute 'value' failed to satisfy constraint: 64-bit float "
       "attribute"},
      {R"("vond.constant.i1"() <{value = 1 : i8}> : () -> i1)",
       "'vond.constant.i1' op attribute 'value' failed to satisfy constraint: 1-bit signless "
       "integer attribute"},
      {R"("vond.constant.i32"() <{value = 1 : si32}> : () -> i32)",
       "'vond.constant.i32' op attribute 'value' failed to satisfy constraint: 32-bit signless "
       "integer attribute"},
      {R"("vond.constant.i64"() <{value = 1 : ui64}> : () -> i64)",
       "'vond.constant.i64' op attribute 'value' failed to satisfy constraint: 64-bit signless "
       "integer attribute"},
      {R"("vond.constant.ui32"() <{value = 1 : i32}> : () -> ui32)",
       "'vond.constant.ui32' op attribute 'value' failed to satisfy constraint: 32-bit unsigned "
       "integer attribute"},
      {R"("vond.constant.ui64"() <{value = 1 : i64}> : () -> ui64)",
       "'vond.constant.ui64' op attribute 'value' failed to satisfy constraint: 64-bit unsigned "
       "integer attribute"},
      // Wrong result type.
      {R"("vond.constant.i32"() <{value = 1 : i32}> : () -> ui32)",
       "'vond.constant.i32' op result #0 must be 32-bit signless integer, but got 'ui32'"},
      {R"("vond.constant.f32"() <{value = 1.0 : f32}> : () -> f64)",
       "'vond.constant.f32' op result #0 must be 32-bit float, but got 'f64'"},
      {R"("vond.get_string"() <{value = "s"}> : () -> i32)",
       "'vond.get_string' op result #0 must be !tfrt.string type, but got 'i32'"},
      // Both wrong: only the attribute is reported.
      {R"("vond.constant.i32"() <{value = 1 : i64}> : () -> ui32)",
       "'vond.constant.i32' op attribute 'value' failed to satisfy constraint: 32-bit signless "
       "integer attribute"},
      // Missing value (and a wrong result type): only the missing value.
      {R"("vond.constant.i32"() : () -> ui32)",
       "'vond.constant.i32' op requires attribute 'value'"},
      {R"("vond.constant.i64"() <{}> : () -> i64)",
       "'vond.constant.i64' op requires attribute 'value'"},
      {R"("vond.get_string"() : () -> !tfrt.string)",
       "'vond.get_string' op requires attribute 'value'"},
      // An attribute of another class in the property dictionary.
      {R"("vond.constant.i64"() <{value = "s"}> : () -> i64)",
       "Invalid attribute `value` in property conversion: \"s\""},
      {R"("vond.get_string"() <{value = 3 : i64}> : () -> !tfrt.string)",
       "Invalid attribute `value` in property conversion: 3 : i64"},
      // Structural checks come first.
      {R"("vond.constant.i64"(%x) <{value = 1 : ui64}> : (i64) -> i64)", "requires zero operands"},
      {R"("vond.constant.i64"() <{value = 1 : ui64}> : () -> (i64, i64))", "requires one result"},
  };
  for (const Case& c : cases) {
    auto module = Parse(Func(c.op));
    if (*c.error == '\0') {
      EXPECT_TRUE(module) << c.op << "\n" << Diags();
      continue;
    }
    EXPECT_FALSE(module) << c.op;
    // Exactly one diagnostic shows that checking stops at the first fault. This is an ASSERT
    // because the next line reads the first element.
    ASSERT_EQ(diags_.size(), 1u) << c.op << "\n" << Diags();
    // A substring is enough, so a row can give just the telling part, such as "requires zero
    // operands", without the operation name in front.
    EXPECT_NE(diags_[0].find(c.error), std::string::npos) << c.op << "\n" << Diags();
  }
}

TEST_F(DialectTest, TextualFormIsGenericOnly) {
  EXPECT_FALSE(Parse(Func("%0 = vond.constant.i64 7 : i64")));
  EXPECT_NE(Diags().find("custom"), std::string::npos) << Diags();
  // The dialect has no types: each is refused with its name.
  for (const char* type : {"thing", "thing<i64>"}) {
    // Spelled out because `Func` has a fixed argument type, while here the type under test has to
    // stand in the signature.
    EXPECT_FALSE(Parse(std::string("func.func @f(%a: !vond.") + type +
                       ") { \"func.return\"() : () -> () }"));
    ASSERT_EQ(diags_.size(), 1u) << Diags();
    // Compares the whole message, so the second round also proves that the parameter part `<i64>`
    // is kept in the reported name.
    EXPECT_EQ(diags_[0], std::string("unknown vond type '") + type + "'");
  }
}

TEST_F(DialectTest, RegistrationTraitsAndInterfaces) {
  const char* names[] = {"vond.constant.f32",  "vond.constant.f64", "vond.constant.i1",
                         "vond.constant.i32",  "vond.constant.i64", "vond.constant.ui32",
                         "vond.constant.ui64", "vond.get_string"};
  for (const char* name : names) {
    auto info = mlir::RegisteredOperationName::lookup(name, &ctx_);
    // The lookup gives an empty optional for an unregistered name, and the checks below
    // dereference it.
    ASSERT_TRUE(info) << name;
    EXPECT_EQ(info->getDialectNamespace(), "vond");
    ASSERT_EQ(info->getAttributeNames().size(), 1u) << name;
    EXPECT_EQ(info->getAttributeNames()[0].getValue(), "value");
    EXPECT_TRUE(info->hasTrait<mlir::OpTrait::ZeroOperands>()) << name;
    EXPECT_TRUE(info->hasTrait<mlir::OpTrait::AlwaysSpeculatableImplTrait>()) << name;
    EXPECT_TRUE(info->hasTrait<mlir::OpTrait::OneResult>()) << name;
    // ConstantLike promises that an operation folds to its value. These operations do not fold, so
    // carrying the trait would break what generic passes assume about it.
    EXPECT_FALSE(info->hasTrait<mlir::OpTrait::ConstantLike>()) << name;
    EXPECT_FALSE(info->hasTrait<mlir::OpTrait::IsTerminator>()) << name;
    EXPECT_TRUE(info->hasInterface<mlir::MemoryEffectOpInterface>()) << name;
    EXPECT_TRUE(info->hasInterface<mlir::ConditionallySpeculatable>()) << name;
    EXPECT_TRUE(info->hasInterface<mlir::BytecodeOpInterface>()) << name;
    EXPECT_FALSE(info->hasInterface<mlir::OpAsmOpInterface>()) << name;
  }
  auto f64 = *mlir::RegisteredOperationName::lookup("vond.constant.f64", &ctx_);
  // The typed result trait names the C++ type class and not a width: `FloatType` would fit f32 as
  // well. The exact width is left to the verifier, as the wrong result type rows of the
  // verification table show.
  EXPECT_TRUE(f64.hasTrait<mlir::OpTrait::OneTypedResult<mlir::FloatType>::Impl>());
  EXPECT_FALSE(f64.hasTrait<mlir::OpTrait::OneTypedResult<mlir::IntegerType>::Impl>());
}

// The operations come from the builder and not from text, because parsing would verify the module
// and refuse the one without a value.
TEST_F(DialectTest, PureNeverFolds) {
  mlir::OwningOpRef<mlir::ModuleOp> m = mlir::ModuleOp::create(loc());
  builder_.setInsertionPointToEnd(m->getBody());
  std::vector<mlir::Operation*> ops = {
      builder_.create<vond::ConstantI64Op>(loc(), builder_.getI64Type(), uint64_t{1}),
      builder_.create<vond::ConstantF32Op>(loc(), builder_.getF32Type(), llvm::APFloat(2.0f)),
      builder_.create<vond::GetStringOp>(loc(), builder_.getType<tfrt::compiler::StringType>(),
                                         "s"),
      // Invalid (no value): still speculatable, still no effects.
      builder_.create<vond::ConstantI32Op>(loc(), mlir::TypeRange{builder_.getI32Type()},
                                           mlir::ValueRange{},
                                           llvm::ArrayRef<mlir::NamedAttribute>{})};
  for (mlir::Operation* op : ops) {
    llvm::SmallVector<mlir::OpFoldResult> results;
    // A failed fold means "leave the operation as it is" and is not an error, so no diagnostic is
    // expected and `results` stays empty.
    EXPECT_TRUE(mlir::failed(op->fold({}, results))) << op->getName().getStringRef().str();
    EXPECT_TRUE(results.empty());
    // Purity combines two properties, being speculatable and having no memory effects. The checks
    // below look at each through its own interface, so a failure shows which half is broken.
    EXPECT_TRUE(mlir::isPure(op));
    auto spec = llvm::cast<mlir::ConditionallySpeculatable>(op);
    EXPECT_EQ(spec.getSpeculatability(), mlir::Speculation::Speculatable);
    llvm::SmallVector<mlir::MemoryEffects::EffectInstance> effects;
    llvm::cast<mlir::MemoryEffectOpInterface>(op).getEffects(effects);
    // An empty list from the interface states that there are no effects. An operation without the
    // interface would count as having unknown effects.
    EXPECT_TRUE(effects.empty());
  }
}

// Collects the operations of the `vond` dialect in program order, which the CSE test uses when it
// takes element 0 as the first constant. The null check comes first because an operation of an
// unregistered dialect has no dialect object.
std::vector<mlir::Operation*> VondOps(mlir::ModuleOp m) {
  std::vector<mlir::Operation*> ops;
  m.walk([&](mlir::Operation* op) {
    if (op->getDialect() && op->getDialect()->getNamespace() == "vond") ops.push_back(op);
  });
  return ops;
}

// `%3` gives its value in the attribute dictionary while `%0` and `%1` use the properties. It can
// merge with them only if both spellings end up in the same storage.
TEST_F(DialectTest, CseMergesEqualConstants) {
  auto module = Parse(R"(
    func.func @f() -> (i64, i64, i64, i64, ui64) {
      %0 = "vond.constant.i64"() <{value = 5 : i64}> : () -> i64
      %1 = "vond.constant.i64"() <{value = 5 : i64}> : () -> i64
      %2 = "vond.constant.i64"() <{value = 6 : i64}> : () -> i64
      %3 = "vond.constant.i64"() {value = 5 : i64} : () -> i64
      %4 = "vond.constant.ui64"() <{value = 5 : ui64}> : () -> ui64
      "func.return"(%0, %1, %2, %3, %4) : (i64, i64, i64, i64, ui64) -> ()
    })");
  ASSERT_TRUE(module) << Diags();
  mlir::PassManager pm(&ctx_);
  // Nested on functions, because the constants to merge all sit inside one function body.
  pm.addNestedPass<mlir::func::FuncOp>(mlir::createCSEPass());
  ASSERT_TRUE(mlir::succeeded(pm.run(*module)));
  // Three equal constants became one; 6 and the unsigned 5 stay apart.
  auto consts = VondOps(*module);
  // Five constants go in. The three i64 fives collapse into one, the six differs in value, and the
  // ui64 five is a different operation with a different result type.
  ASSERT_EQ(consts.size(), 3u);
  auto func = *module->getOps<mlir::func::FuncOp>().begin();
  auto ret = llvm::cast<mlir::func::ReturnOp>(func.getBody().front().getTerminator());
  // Return operands 0, 1 and 3 were the three equal fives, so they must now be the same SSA value,
  // while operand 2 still refers to the six.
  EXPECT_EQ(ret.getOperand(0), ret.getOperand(1));
  EXPECT_EQ(ret.getOperand(0), ret.getOperand(3));
  EXPECT_NE(ret.getOperand(0), ret.getOperand(2));
  EXPECT_EQ(ret.getOperand(0).getDefiningOp(), consts[0]) << "uses go to the first";
}

// `%0` and `%1` have no users and no effects, so the canonicalizer may erase them. `%2` is used by
// the return and has to survive.
TEST_F(DialectTest, CanonicalizeDropsUnusedConstants) {
  auto module = Parse(R"(
    func.func @f() -> i64 {
      %0 = "vond.constant.ui32"() <{value = 9 : ui32}> : () -> ui32
      %1 = "vond.get_string"() <{value = "unused"}> : () -> !tfrt.string
      %2 = "vond.constant.i64"() <{value = 1 : i64}> : () -> i64
      "func.return"(%2) : (i64) -> ()
    })");
  ASSERT_TRUE(module) << Diags();
  mlir::PassManager pm(&ctx_);
  pm.addNestedPass<mlir::func::FuncOp>(mlir::createCanonicalizerPass());
  ASSERT_TRUE(mlir::succeeded(pm.run(*module)));
  auto consts = VondOps(*module);
  ASSERT_EQ(consts.size(), 1u);
  // Kept as it was: no folding into another constant.
  EXPECT_TRUE(llvm::isa<vond::ConstantI64Op>(consts[0]));
}

TEST_F(DialectTest, PrintParseAndBytecodeRoundTrips) {
  // The values sit where a lossy round trip would show: a negative zero, the smallest i64, the
  // largest ui32 and ui64, and a string with escapes. `"q\22\00z"` is four bytes long: q, a double
  // quote, a zero byte and z.
  const std::string text = R"(
    func.func @f() -> (f32, f64, i1, i32, i64, ui32, ui64, !tfrt.string) {
      %0 = "vond.constant.f32"() <{value = -0.0 : f32}> : () -> f32
      %1 = "vond.constant.f64"() <{value = 0x7FF0000000000000 : f64}> : () -> f64
      %2 = "vond.constant.i1"() <{value = false}> : () -> i1
      %3 = "vond.constant.i32"() <{value = -1 : i32}> : () -> i32
      %4 = "vond.constant.i64"() <{value = -9223372036854775808 : i64}> : () -> i64
      %5 = "vond.constant.ui32"() <{value = 4294967295 : ui32}> : () -> ui32
      %6 = "vond.constant.ui64"() <{value = 18446744073709551615 : ui64}> : () -> ui64
      %7 = "vond.get_string"() <{value = "q\22\00z"}> : () -> !tfrt.string
      "func.return"(%0, %1, %2, %3, %4, %5, %6, %7) : (f32, f64, i1, i32, i64, ui32, ui64, !tfrt.string) -> ()
    })";
  auto module = Parse(text);
  ASSERT_TRUE(module) << Diags();
  // Reads `value` through the generic operation interface. A missing value becomes a null
  // attribute, which is checked for below, so two modules cannot compare equal merely because both
  // lost it.
  auto values = [](mlir::ModuleOp m) {
    std::vector<mlir::Attribute> out;
    m.walk([&](mlir::Operation* op) {
      if (op->getDialect() && op->getDialect()->getNamespace() == "vond")
        out.push_back(op->getInherentAttr("value").value_or(mlir::Attribute()));
    });
    return out;
  };
  const auto original = values(*module);
  ASSERT_EQ(original.size(), 8u);
  for (auto a : original) ASSERT_TRUE(a);
  // Properties live in the record, not among the discardable attributes.
  module->walk([&](mlir::Operation* op) {
    if (op->getDialect() && op->getDialect()->getNamespace() == "vond") {
      EXPECT_TRUE(op->getDiscardableAttrDictionary().empty());
    }
  });

  std::string printed;
  llvm::raw_string_ostream os(printed);
  module->print(os);
  // The value must be printed inside `<{...}>`, as a property, and the smallest i64 must keep its
  // sign.
  EXPECT_NE(
      printed.find("\"vond.constant.i64\"() <{value = -9223372036854775808 : i64}> : () -> i64"),
      std::string::npos)
      << printed;
  auto reparsed = Parse(printed);
  ASSERT_TRUE(reparsed) << Diags();
  // Attributes are uniqued within a context, and each of these modules is parsed in the fixture's
  // context. Comparing the vectors therefore compares the values exactly, including the sign of
  // zero.
  EXPECT_EQ(values(*reparsed), original);

  std::string bytes;
  llvm::raw_string_ostream bos(bytes);
  ASSERT_TRUE(mlir::succeeded(mlir::writeBytecodeToFile(*module, bos)));
  // The parser recognises bytecode by its leading bytes, so the same helper reads both forms.
  // `std::string` carries its length, so zero bytes in the stream do not cut it short.
  auto from_bytecode = Parse(bytes);
  ASSERT_TRUE(from_bytecode) << Diags();
  EXPECT_EQ(values(*from_bytecode), original);
}

TEST_F(DialectTest, BuildersAndRawValues) {
  mlir::OwningOpRef<mlir::ModuleOp> m = mlir::ModuleOp::create(loc());
  builder_.setInsertionPointToEnd(m->getBody());
  // The raw builder takes an unsigned number although the type is signless. The same 32 bits read
  // as -1 when signed, so all ones must come back as 0xffffffff with no widening or sign change.
  auto i32 =
      builder_.create<vond::ConstantI32Op>(loc(), builder_.getI32Type(), uint32_t{0xffffffffu});
  EXPECT_EQ(i32.getValue(), 0xffffffffu);
  EXPECT_EQ(i32.getValueAttr().getType(), builder_.getI32Type());
  EXPECT_TRUE(i32.getValueAttr().getValue().isAllOnes());
  EXPECT_TRUE(builder_.create<vond::ConstantI1Op>(loc(), builder_.getI1Type(), true).getValue());
  EXPECT_FALSE(builder_.create<vond::ConstantI1Op>(loc(), builder_.getI1Type(), false).getValue());
  // The second argument of `getIntegerType` selects signedness, and false gives `ui64`. A signless
  // i64 would not satisfy this operation's constraint.
  auto u64 = builder_.create<vond::ConstantUI64Op>(loc(), builder_.getIntegerType(64, false),
                                                   ~uint64_t{0});
  EXPECT_EQ(u64.getValue(), ~uint64_t{0});
  EXPECT_TRUE(u64.getValueAttr().getType().isUnsignedInteger(64));
  // The length is passed explicitly because the literal holds a zero byte. Taken as a C string it
  // would end after "a".
  auto str = builder_.create<vond::GetStringOp>(
      loc(), builder_.getType<tfrt::compiler::StringType>(), llvm::StringRef("a\0b", 3));
  EXPECT_EQ(str.getValue(), llvm::StringRef("a\0b", 3));

  // The generic builder with a named `value` puts it in the record and verifies.
  auto zero = builder_.getNamedAttr("value", builder_.getI64IntegerAttr(0));
  auto dropna = builder_.create<vond::ConstantI64Op>(loc(), mlir::TypeRange{builder_.getI64Type()},
                                                     mlir::ValueRange{},
                                                     llvm::ArrayRef<mlir::NamedAttribute>{zero});
  EXPECT_TRUE(dropna.getProperties().value);
  EXPECT_TRUE(dropna->getDiscardableAttrDictionary().empty());
  // Under another name the attribute stays discardable and the value is missing.
  auto other = builder_.getNamedAttr("other", builder_.getI64IntegerAttr(0));
  // Building succeeds even though the value is missing, because creation does not report an
  // invalid operation. The fault shows when the operation is verified below.
  auto missing = builder_.create<vond::ConstantI64Op>(loc(), mlir::TypeRange{builder_.getI64Type()},
                                                      mlir::ValueRange{},
                                                      llvm::ArrayRef<mlir::NamedAttribute>{other});
  EXPECT_FALSE(missing.getProperties().value);

  // Clears what was collected so far, so the message searched for below can come only from these
  // verifications.
  diags_.clear();
  for (mlir::Operation* op :
       {i32.getOperation(), u64.getOperation(), str.getOperation(), dropna.getOperation()}) {
    EXPECT_TRUE(mlir::succeeded(mlir::verify(op))) << Diags();
  }
  EXPECT_TRUE(mlir::failed(mlir::verify(missing)));
  EXPECT_NE(Diags().find("'vond.constant.i64' op requires attribute 'value'"), std::string::npos);

  // A value of another class given through setInherentAttr empties the record.
  diags_.clear();
  // The setter returns nothing, so a wrong class cannot be reported at this point. The i64 value
  // that passed verification above is replaced by null, and the verifier then sees a missing
  // value, not one of the wrong type.
  dropna->setInherentAttr(builder_.getStringAttr("value"), builder_.getStringAttr("s"));
  EXPECT_FALSE(dropna.getProperties().value);
  EXPECT_TRUE(mlir::failed(mlir::verify(dropna)));
  EXPECT_NE(Diags().find("'vond.constant.i64' op requires attribute 'value'"), std::string::npos);
}

TEST_F(DialectTest, BytecodePropertiesHoldTheValueOnly) {
  mlir::OwningOpRef<mlir::ModuleOp> m = mlir::ModuleOp::create(loc());
  builder_.setInsertionPointToEnd(m->getBody());
  auto f32 =
      builder_.create<vond::ConstantF32Op>(loc(), builder_.getF32Type(), llvm::APFloat(0.5f));
  AttrWriter writer;
  // Drives the property encoding directly, without writing a whole bytecode file, so the test sees
  // exactly what this operation contributes.
  f32.writeProperties(writer);
  ASSERT_EQ(writer.written.size(), 1u);
  EXPECT_EQ(writer.written[0], f32.getValueAttr());
  EXPECT_EQ(writer.other, 0) << "no version number, no flags";

  // Reading back gives the same attribute; nothing is verified while reading.
  for (mlir::Attribute attr :
       {mlir::Attribute(f32.getValueAttr()), mlir::Attribute(builder_.getF64FloatAttr(2.0))}) {
    // A new reader for each round, since a reader uses up its attributes. The second round passes
    // an f64 attribute to the f32 operation, and reading accepts it because the class is checked
    // there but not the width.
    AttrReader reader(&ctx_, {attr});
    // The state only provides storage for the properties. No operation is created from it, so no
    // verifier runs.
    mlir::OperationState state(loc(), "vond.constant.f32");
    ASSERT_TRUE(mlir::succeeded(vond::ConstantF32Op::readProperties(reader, state)));
    EXPECT_EQ(state.getOrAddProperties<vond::ConstantF32Op::Properties>().value, attr);
  }
  // An attribute of another class fails with the reader's diagnostic.
  diags_.clear();
  AttrReader reader(&ctx_, {builder_.getStringAttr("s")});
  mlir::OperationState state(loc(), "vond.constant.f32");
  // A string attribute is not a float attribute at all, so this fails while reading, unlike the
  // f64 value above.
  EXPECT_TRUE(mlir::failed(vond::ConstantF32Op::readProperties(reader, state)));
  EXPECT_FALSE(diags_.empty());
}

TEST_F(DialectTest, PropertyConversions) {
  using Props = vond::ConstantF32Op::Properties;
  std::vector<std::string> errors;
  // The conversions take a callback that starts the diagnostic. It is reported when the returned
  // object is finished or destroyed, and its text then lands in `diags_`.
  auto emit = [&]() -> mlir::InFlightDiagnostic {
    errors.emplace_back();
    return mlir::emitError(loc());
  };
  diags_.clear();
  Props p;
  EXPECT_FALSE(vond::ConstantF32Op::getPropertiesAsAttr(&ctx_, p));  // null, not an empty dict
  // The conversion expects a dictionary around the value, so a bare attribute is refused whatever
  // its type.
  EXPECT_TRUE(mlir::failed(
      vond::ConstantF32Op::setPropertiesFromAttr(p, builder_.getI64IntegerAttr(1), emit)));
  EXPECT_NE(Diags().find("expected DictionaryAttr to set properties"), std::string::npos);
  // A 64-bit float is accepted by the conversion; verification rejects it later.
  auto f64 = builder_.getF64FloatAttr(1.0);
  auto dict = builder_.getDictionaryAttr({builder_.getNamedAttr("value", f64)});
  ASSERT_TRUE(mlir::succeeded(vond::ConstantF32Op::setPropertiesFromAttr(p, dict, emit)));
  EXPECT_EQ(p.value, f64);
  // Converting back yields a dictionary with the single entry `value`. Dictionaries are uniqued
  // too, so equality here means the same content.
  auto back = vond::ConstantF32Op::getPropertiesAsAttr(&ctx_, p);
  EXPECT_EQ(back, dict);
  // A failed conversion leaves the record as it was.
  auto bad =
      builder_.getDictionaryAttr({builder_.getNamedAttr("value", builder_.getStringAttr("s"))});
  EXPECT_TRUE(mlir::failed(vond::ConstantF32Op::setPropertiesFromAttr(p, bad, emit)));
  // Still the f64 value from the conversion that succeeded. The adaptor check further down relies
  // on this.
  EXPECT_EQ(p.value, f64);
  // Hash and equality follow the uniqued attribute.
  Props q;
  // Built separately from the value in `p`, but an equal attribute in the same context is the same
  // object, so hash and equality can work on the attribute itself.
  q.value = builder_.getF64FloatAttr(1.0);
  EXPECT_EQ(vond::ConstantF32Op::computePropertiesHash(p),
            vond::ConstantF32Op::computePropertiesHash(q));
  EXPECT_TRUE(p == q);

  // Adaptors check presence and attribute type, never the result type.
  diags_.clear();
  vond::GetStringOp::Properties empty_str;
  // The adaptor gets no operands and a null dictionary, so the properties are the one place a
  // value could come from, and they are empty.
  vond::GetStringOpAdaptor str_adaptor(mlir::ValueRange{}, mlir::DictionaryAttr(), empty_str);
  EXPECT_TRUE(mlir::failed(str_adaptor.verify(loc())));
  EXPECT_NE(Diags().find("'vond.get_string' op requires attribute 'value'"), std::string::npos)
      << Diags();
  diags_.clear();
  // `p` still holds the f64 value, so presence passes and the width check fails.
  vond::ConstantF32OpAdaptor f32_adaptor(mlir::ValueRange{}, mlir::DictionaryAttr(), p);
  EXPECT_TRUE(mlir::failed(f32_adaptor.verify(loc())));
  EXPECT_NE(Diags().find("'vond.constant.f32' op attribute 'value' failed to satisfy constraint: "
                         "32-bit float attribute"),
            std::string::npos)
      << Diags();
  // The same record with an f32 value passes. An adaptor stands for no created operation, so there
  // is no result type that could be checked.
  p.value = builder_.getF32FloatAttr(1.0f);
  EXPECT_TRUE(mlir::succeeded(
      vond::ConstantF32OpAdaptor(mlir::ValueRange{}, mlir::DictionaryAttr(), p).verify(loc())));
}

}  // namespace
