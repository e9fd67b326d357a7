// Reading constants, collecting leaves and building chains.
#include <gtest/gtest.h>

#include <mlir/IR/Builders.h>
#include <mlir/IR/Verifier.h>

#include "tfrt/compiler/tfrt_dialect.h"
#include "vondrel/passes/ir_helpers.h"
#include "vondrel/passes/tests/ir_test_util.h"

namespace vondrel {
namespace {

using testing::FindOp;
using testing::ParseModule;

// Checks the helpers that read constants, gather the leaf values behind a composite operand, and
// find, create or merge chains. This one program feeds all the tests: the fixture parses it anew
// for each, so operations that the chain test inserts do not reach the others. Values are picked
// by operation name and position, so the order of same-named operations here is part of the tests.
constexpr const char* kProgram = R"mlir(
module {
  func.func @main(%arg0: !vondrel.table, %arg1: !tfrt.chain, %arg2: i64) -> (!vondrel.table, !tfrt.chain) {
    %big = "vond.constant.i64"() {value = 4294967301 : i64} : () -> i64
    %neg = "vond.constant.i64"() {value = -5 : i64} : () -> i64
    %two32 = "vond.constant.i64"() {value = 4294967296 : i64} : () -> i64
    %true = "vond.constant.i1"() {value = true} : () -> i1
    %u32 = "vond.constant.ui32"() {value = 4000000000 : ui32} : () -> ui32
    %u64 = "vond.constant.ui64"() {value = 18446744073709551615 : ui64} : () -> ui64
    %f = "vond.constant.f64"() {value = 2.25 : f64} : () -> f64
    %f32 = "vond.constant.f32"() {value = 0.5 : f32} : () -> f32
    %a = "vond.get_string"() {value = "a"} : () -> !tfrt.string
    %x = "vond.get_string"() {value = "x"} : () -> !tfrt.string
    %y = "vond.get_string"() {value = "y"} : () -> !tfrt.string
    %x2 = "vond.get_string"() {value = "x"} : () -> !tfrt.string
    %empty = "vond.get_string"() {value = ""} : () -> !tfrt.string
    %sa = "vondrel.make_scalar.str"(%a) : (!tfrt.string) -> !vondrel.scalar
    %one = "vond.constant.i64"() {value = 1 : i64} : () -> i64
    %s1 = "vondrel.make_scalar.i64"(%one) : (i64) -> !vondrel.scalar
    %ea = "vondrel.make_column_name_element.from_scalar"(%sa) : (!vondrel.scalar) -> !vondrel.column_name_element
    %e1 = "vondrel.make_column_name_element.from_scalar"(%s1) : (!vondrel.scalar) -> !vondrel.column_name_element
    %name = "vondrel.make_column_name.from_vector"(%ea, %e1) : (!vondrel.column_name_element, !vondrel.column_name_element) -> !vondrel.column_name
    %xyx = "vondrel.make_vector_or_scalar_of_str.from_vector"(%x, %y, %x2) : (!tfrt.string, !tfrt.string, !tfrt.string) -> !vondrel.vector_or_scalar_of_str
    %sn = "vondrel.make_null_scalar.null"() : () -> !vondrel.scalar
    %su = "vondrel.make_scalar.ui64"(%u64) : (ui64) -> !vondrel.scalar
    %tup = "vondrel.make_tuple.str"(%a, %a) : (!tfrt.string, !tfrt.string) -> tuple<!tfrt.string, !tfrt.string>
    %opt = "vondrel.make_optional.string"(%empty) : (!tfrt.string) -> !vondrel.optional<!tfrt.string>
    %none = "vondrel.make_nullopt.string"() : () -> !vondrel.optional<!tfrt.string>
    %t, %ch = "vondrel.isnull"(%arg0, %arg1) : (!vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
    "tfrt.return"(%t, %ch) : (!vondrel.table, !tfrt.chain) -> ()
  }
}
)mlir";

class HelpersTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test runs on a module that
  // failed to parse.
  void SetUp() override {
    module_ = ParseModule(context_, kProgram);
    ASSERT_TRUE(module_);
  }
  // The result of the operation defining SSA name `name` (by its position
  // among ops of that kind): looked up by op name and index.
  mlir::Value R(llvm::StringRef opName, int n = 0) {
    // Positions count from zero within one operation name: the i64 constants 0 to 3 are %big,
    // %neg, %two32 and %one. Inserting another one earlier shifts the later indexes.
    mlir::Operation* op = FindOp(module_->getOperation(), opName, n);
    // ASSERT_TRUE needs a void function, so a failed lookup is recorded here and a null value
    // returned.
    EXPECT_TRUE(op) << opName.str() << " #" << n;
    return op ? op->getResult(0) : mlir::Value();
  }
  // Arguments are 0 the table, 1 the chain and 2 the i64. They are block arguments, so they have
  // no defining operation.
  mlir::Value Arg(unsigned i) {
    return FindOp(module_->getOperation(), "func.func")->getRegion(0).front().getArgument(i);
  }

  // Must stay declared before module_: members are destroyed in reverse order, and the module has
  // to go before the context that owns its types and attributes.
  VondrelContext context_;
  mlir::OwningOpRef<mlir::ModuleOp> module_;
};

TEST_F(HelpersTest, ConstantReaders) {
  // 64-bit reads: 2^32 + 5 stays itself (a 32-bit read would give 5).
  EXPECT_EQ(GetIntegerValue(R("vond.constant.i64", 0)), 4294967301LL);
  EXPECT_EQ(GetIntegerValue(R("vond.constant.i64", 1)), -5);
  // The low 32 bits of 2^32 are all zero, so a truncating read would give 0.
  EXPECT_EQ(GetIntegerValue(R("vond.constant.i64", 2)), 4294967296LL);
  EXPECT_EQ(GetIntegerValue(R("vond.constant.i1")), 1);
  // Above the signed 32-bit maximum of 2147483647; read as a signed 32-bit number it would be
  // -294967296.
  EXPECT_EQ(GetIntegerValue(R("vond.constant.ui32")), 4000000000LL);
  EXPECT_EQ(GetUnsignedIntegerValue(R("vond.constant.ui64")), 18446744073709551615ULL);
  // The unsigned reader keeps the bit pattern of a signed constant: -5 becomes 2^64 - 5, or
  // 18446744073709551611.
  EXPECT_EQ(GetUnsignedIntegerValue(R("vond.constant.i64", 1)), static_cast<uint64_t>(-5LL));
  EXPECT_EQ(GetDoubleValue(R("vond.constant.f64")), 2.25);
  // 0.5 and 2.25 are exact in binary, so widening from f32 loses nothing and exact comparison
  // holds.
  EXPECT_EQ(GetDoubleValue(R("vond.constant.f32")), 0.5);
  EXPECT_EQ(GetStringValue(R("vond.get_string", 0)), "a");
  EXPECT_EQ(GetStringValue(R("vond.get_string", 4)), "");

  // A block argument or an attribute of another kind reads as nothing.
  EXPECT_FALSE(TryGetIntegerValue(Arg(2)));
  // The plain reader turns a failed read into 0, which looks like a real constant zero; callers
  // that must tell them apart need the Try form.
  EXPECT_EQ(GetIntegerValue(Arg(2)), 0);
  EXPECT_FALSE(TryGetIntegerValue(R("vond.constant.f64")));
  EXPECT_FALSE(TryGetStringValue(R("vond.constant.i64")));
  EXPECT_FALSE(TryGetDoubleValue(mlir::Value()));

  std::optional<std::string> present = GetOptionalStringValue(R("vondrel.make_optional.string"));
  ASSERT_TRUE(present);
  EXPECT_EQ(*present, "");
  EXPECT_FALSE(GetOptionalStringValue(R("vondrel.make_nullopt.string")));
}

TEST_F(HelpersTest, LeafWalk) {
  // A two-level name over the string a and the integer 1: both leaves, in
  // operand order; only the string is a string leaf.
  mlir::Value name = R("vondrel.make_column_name.from_vector");
  // The walk passes through the name, its elements and make_scalar.str down to get_string, but
  // stops at make_scalar.i64 and does not go on to the constant under it.
  auto leaves = getScalarsFromOp(name);
  ASSERT_EQ(leaves.size(), 2u);
  EXPECT_EQ(leaves[0], R("vond.get_string", 0));
  EXPECT_EQ(leaves[1], R("vondrel.make_scalar.i64"));
  auto texts = getStringsFromOp(name, nullptr);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], "a");

  // Duplicates are kept; the map keeps the first leaf of a text.
  std::map<llvm::StringRef, mlir::Value> origins;
  auto xyx = getStringsFromOp(R("vondrel.make_vector_or_scalar_of_str.from_vector"), &origins);
  ASSERT_EQ(xyx.size(), 3u);
  EXPECT_EQ(xyx[0], "x");
  EXPECT_EQ(xyx[1], "y");
  EXPECT_EQ(xyx[2], "x");
  // Checked before the lookups below, because operator[] on a map inserts a missing key and would
  // change the size.
  ASSERT_EQ(origins.size(), 2u);
  // Both %x (index 1) and %x2 (index 3) hold "x"; the first in operand order is kept.
  EXPECT_EQ(origins["x"], R("vond.get_string", 1));
  EXPECT_EQ(origins["y"], R("vond.get_string", 2));

  // The same leaf reached twice is listed twice.
  EXPECT_EQ(getScalarsFromOp(R("vondrel.make_tuple.str")).size(), 2u);
  // Leaf makers are leaves themselves; other makers and arguments give none.
  EXPECT_EQ(getScalarsFromOp(R("vondrel.make_null_scalar.null")).size(), 1u);
  EXPECT_TRUE(getScalarsFromOp(R("vondrel.make_scalar.ui64")).empty());
  EXPECT_TRUE(getScalarsFromOp(Arg(2)).empty());
  EXPECT_TRUE(getScalarsFromOp(R("vondrel.isnull")).empty());
}

TEST_F(HelpersTest, Chains) {
  mlir::Operation* isnull = FindOp(module_->getOperation(), "vondrel.isnull");
  mlir::Operation* ret = FindOp(module_->getOperation(), "tfrt.return");
  ASSERT_TRUE(isnull && ret);
  EXPECT_TRUE(HasOutputChain(isnull));
  EXPECT_EQ(GetOutputChain(isnull), isnull->getResult(1));
  EXPECT_FALSE(HasOutputChain(ret));  // no results
  EXPECT_FALSE(GetOutputChain(ret));
  EXPECT_FALSE(HasOutputChain(R("vond.constant.i64").getDefiningOp()));

  // New operations go just before the return, where the results of isnull are already defined and
  // the block still ends in its terminator.
  mlir::OpBuilder builder(ret);
  auto count = [&](llvm::StringRef name) {
    int n = 0;
    // Walks the module again on each call, so operations inserted since the last count are
    // included.
    module_->walk([&](mlir::Operation* op) { n += op->getName().getStringRef() == name; });
    return n;
  };
  // A table made by an op with an output chain: that chain, nothing new.
  EXPECT_EQ(GetOrNewChain(builder, isnull->getResult(0)), isnull->getResult(1));
  EXPECT_EQ(count("tfrt.new.chain"), 0);
  // A function argument, or an op without output chain: a new chain.
  mlir::Value fresh = GetOrNewChain(builder, Arg(0));
  EXPECT_EQ(count("tfrt.new.chain"), 1);
  EXPECT_TRUE(llvm::isa<tfrt::compiler::ChainType>(fresh.getType()));
  // The chain made just before is not reused either, so the count rises to 2.
  GetOrNewChain(builder, R("vond.constant.i64"));
  EXPECT_EQ(count("tfrt.new.chain"), 2);

  mlir::Location loc = builder.getUnknownLoc();
  mlir::Operation* merge = CreateMergeChainsOp(builder, loc, {isnull->getResult(1), fresh, Arg(1)});
  ASSERT_EQ(merge->getName().getStringRef(), "tfrt.merge.chains");
  ASSERT_EQ(merge->getNumOperands(), 3u);
  EXPECT_EQ(merge->getOperand(0), isnull->getResult(1));
  EXPECT_EQ(merge->getOperand(1), fresh);
  EXPECT_EQ(merge->getOperand(2), Arg(1));
  mlir::Value merged = MergeChains(builder, loc, {merge->getResult(0)});
  EXPECT_TRUE(llvm::isa<tfrt::compiler::ChainType>(merged.getType()));
  EXPECT_TRUE(merge->isRegistered());
  // Verifies the whole module after the insertions, which also checks that each operand is defined
  // before its use.
  EXPECT_TRUE(mlir::succeeded(mlir::verify(module_->getOperation())));
}

}  // namespace
}  // namespace vondrel
