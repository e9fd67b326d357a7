// Program text with `vond` constants -> BEF image -> ExecuteBEF, and the
// failure codes of ExecuteBEF.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/Parser/Parser.h"
#include "tfrt/compiler/bef_converter.h"
#include "tfrt/compiler/tfrt_dialect.h"
#include "tfrt/kernel.h"
#include "runtime/executor.h"
#include "runtime/logging.h"
#include "runtime/vond_dialect.h"
#include "runtime/vond_helper.h"

namespace {

using AVRef = tsl::RCReference<tsl::AsyncValue>;

llvm::Expected<int32_t> FailingKernel() { return tfrt::MakeStringError("ValueError: bad input"); }

class ExecuteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_.loadDialect<mlir::func::FuncDialect, tfrt::compiler::TFRTDialect, vond::VondDialect>();
    context_.allowUnregisteredDialects();
    host_ = vond::CreateHostContext();
    vond::RegisterVondBuiltinKernels(*host_->GetKernelRegistry());
    host_->GetKernelRegistry()->AddKernel("test.fail", TFRT_KERNEL(FailingKernel));
    vond::log::SetStreamSink(log_);
  }
  void TearDown() override { vond::log::SetStreamSink(std::cerr); }

  vond::BEFBuffer Compile(const std::string& text) {
    mlir::OwningOpRef<mlir::ModuleOp> module =
        mlir::parseSourceString<mlir::ModuleOp>(text, &context_);
    EXPECT_TRUE(module) << text;
    if (!module) return {};
    auto bef = tfrt::ConvertMLIRToBEF(*module);
    EXPECT_FALSE(bef.empty());
    return vond::BEFBuffer(bef.begin(), bef.end());
  }

  mlir::MLIRContext context_;
  std::unique_ptr<tfrt::HostContext> host_;
  std::ostringstream log_;
};

constexpr const char kConstants[] = R"mlir(
module {
  func.func @main(%c: !tfrt.chain) -> (!tfrt.chain, f32, f64, i1, i32, i64, ui32, ui64, !tfrt.string, !tfrt.string) {
    %0 = "vond.constant.f32"() <{value = -2.5 : f32}> : () -> f32
    %1 = "vond.constant.f64"() <{value = 1.0e+300 : f64}> : () -> f64
    %2 = "vond.constant.i1"() <{value = true}> : () -> i1
    %3 = "vond.constant.i32"() <{value = -2147483648 : i32}> : () -> i32
    %4 = "vond.constant.i64"() <{value = -9223372036854775808 : i64}> : () -> i64
    %5 = "vond.constant.ui32"() <{value = 4294967295 : ui32}> : () -> ui32
    %6 = "vond.constant.ui64"() <{value = 18446744073709551615 : ui64}> : () -> ui64
    %7 = "vond.get_string"() <{value = "a\00b"}> : () -> !tfrt.string
    %8 = "vond.get_string"() <{value = ""}> : () -> !tfrt.string
    %9 = "tfrt.new.chain"() : () -> !tfrt.chain
    %10 = "tfrt.merge.chains"(%c, %9) : (!tfrt.chain, !tfrt.chain) -> !tfrt.chain
    "tfrt.return"(%10, %0, %1, %2, %3, %4, %5, %6, %7, %8) : (!tfrt.chain, f32, f64, i1, i32, i64, ui32, ui64, !tfrt.string, !tfrt.string) -> ()
  }
}
)mlir";

TEST_F(ExecuteTest, ConstantsRunEndToEnd) {
  vond::BEFBuffer bef = Compile(kConstants);
  ASSERT_FALSE(bef.empty());
  AVRef chain = tsl::MakeAvailableChain();
  std::vector<tsl::AsyncValue*> args = {chain.get()};
  std::vector<AVRef> results(10);
  ASSERT_EQ(vond::ExecuteBEF(host_.get(), bef, "main", args, results), 0) << log_.str();
  for (auto& r : results) ASSERT_TRUE(r && r->IsConcrete()) << log_.str();
  EXPECT_TRUE(results[0]->IsType<tsl::Chain>());
  EXPECT_EQ(results[1]->get<float>(), -2.5f);
  EXPECT_EQ(results[2]->get<double>(), 1.0e300);
  EXPECT_EQ(results[3]->get<bool>(), true);
  EXPECT_EQ(results[4]->get<int32_t>(), INT32_MIN);
  EXPECT_EQ(results[5]->get<int64_t>(), INT64_MIN);
  EXPECT_EQ(results[6]->get<uint32_t>(), UINT32_MAX);
  EXPECT_EQ(results[7]->get<uint64_t>(), UINT64_MAX);
  EXPECT_EQ(results[8]->get<std::string>(), std::string("a\0b", 3));
  EXPECT_EQ(results[9]->get<std::string>(), "");
  EXPECT_EQ(log_.str(), "");
}

TEST_F(ExecuteTest, KernelErrorsArriveInResultSlots) {
  vond::BEFBuffer bef = Compile(R"mlir(
    func.func @main() -> (i32, i64) {
      %0 = "test.fail"() : () -> i32
      %1 = "vond.constant.i64"() <{value = 3 : i64}> : () -> i64
      "tfrt.return"(%0, %1) : (i32, i64) -> ()
    })mlir");
  std::vector<AVRef> results(2);
  ASSERT_EQ(vond::ExecuteBEF(host_.get(), bef, "main", {}, results), 0);
  ASSERT_TRUE(results[0]->IsError());
  EXPECT_NE(std::string(results[0]->GetError().message()).find("ValueError: bad input"),
            std::string::npos);
  EXPECT_EQ(results[1]->get<int64_t>(), 3);
}

constexpr const char kTwoResults[] = R"mlir(
  func.func @main(%c: !tfrt.chain) -> (i64, i64) {
    %0 = "vond.constant.i64"() <{value = 1 : i64}> : () -> i64
    %1 = "vond.constant.i64"() <{value = 2 : i64}> : () -> i64
    "tfrt.return"(%0, %1) : (i64, i64) -> ()
  })mlir";

TEST_F(ExecuteTest, FailureCodesAndMessages) {
  vond::BEFBuffer good = Compile(kTwoResults);
  vond::BEFBuffer corrupt = good;
  corrupt.resize(corrupt.size() / 2);
  vond::BEFBuffer garbage(64, 0xab);
  AVRef chain = tsl::MakeAvailableChain();
  std::vector<tsl::AsyncValue*> one_arg = {chain.get()};

  struct Case {
    const char* label;
    const vond::BEFBuffer* bef;
    std::string name;
    std::vector<tsl::AsyncValue*> args;
    size_t num_results;
    std::string log_ends_with;
  };
  const vond::BEFBuffer empty;
  const std::vector<Case> cases = {
      {"empty image", &empty, "main", one_arg, 2, "Failed to open bef file\n"},
      {"truncated image", &corrupt, "main", one_arg, 2, "Failed to open bef file\n"},
      {"garbage image", &garbage, "main", one_arg, 2, "Failed to open bef file\n"},
      {"missing function", &good, "nope", one_arg, 2, "Failed to find function:nope\n"},
      {"too few result slots", &good, "main", one_arg, 1,
       "Number of results is smaller than that of the function\n"},
      {"too many result slots", &good, "main", one_arg, 3,
       "Number of results is larger than that of the function\n"},
      {"missing argument",
       &good,
       "main",
       {},
       2,
       "Number of arguments does not match that of the function\n"},
      {"extra argument",
       &good,
       "main",
       {chain.get(), chain.get()},
       2,
       "Number of arguments does not match that of the function\n"},
      {"null argument", &good, "main", {nullptr}, 2, "Argument 0 of the function is null\n"},
  };
  for (const Case& c : cases) {
    log_.str("");
    std::vector<AVRef> results(c.num_results);
    EXPECT_EQ(vond::ExecuteBEF(host_.get(), *c.bef, c.name, c.args, results), 1) << c.label;
    // Once the function is found, a refused call leaves the error in every slot.
    const bool refused_by_runtime = c.log_ends_with.rfind("Failed", 0) != 0;
    for (auto& r : results) {
      if (refused_by_runtime) {
        ASSERT_TRUE(r && r->IsError()) << c.label;
        EXPECT_EQ(std::string(r->GetError().message()) + "\n", c.log_ends_with) << c.label;
      } else {
        EXPECT_FALSE(r) << c.label << ": slots are left as they were";
      }
    }
    const std::string log = log_.str();
    ASSERT_GE(log.size(), c.log_ends_with.size()) << c.label;
    EXPECT_EQ(log.substr(log.size() - c.log_ends_with.size()), c.log_ends_with) << c.label << "\n"
                                                                                << log;
  }
  // No host context: refused, not a crash.
  {
    std::vector<AVRef> results(2);
    EXPECT_EQ(vond::ExecuteBEF(nullptr, good, "main", one_arg, results), 1);
  }
  // Loading diagnostics are logged before the failure itself.
  log_.str("");
  std::vector<AVRef> results(2);
  vond::ExecuteBEF(host_.get(), garbage, "main", one_arg, results);
  EXPECT_NE(log_.str().find("] Encountered runtime error: "), std::string::npos) << log_.str();

  // The same image runs with the right counts.
  ASSERT_EQ(vond::ExecuteBEF(host_.get(), good, "main", one_arg, results), 0);
  EXPECT_EQ(results[0]->get<int64_t>(), 1);
  EXPECT_EQ(results[1]->get<int64_t>(), 2);
}

}  // namespace
