#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

#include "runtime/logging.h"
#include "runtime/tests/runtime_kernel_frame.h"
#include "runtime/vond_helper.h"

namespace {

using tfrt::AttributeKind;
using vond::testing::NumericAttr;
using vond::testing::RunKernel;
using vond::testing::StringAttr;

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = vond::CreateHostContext();
    vond::RegisterVondBuiltinKernels(*host_->GetKernelRegistry());
  }
  std::unique_ptr<tfrt::HostContext> host_;
};

TEST_F(HostTest, RegistersKitSetsThenVondKernelsInOrder) {
  auto names = host_->GetKernelRegistry()->names();
  const std::vector<std::string> vond = {
      "vond.get_string",   "vond.constant.f32", "vond.constant.f64",  "vond.constant.i1",
      "vond.constant.i32", "vond.constant.i64", "vond.constant.ui32", "vond.constant.ui64"};
  ASSERT_GE(names.size(), vond.size() + 2);
  std::vector<std::string> tail(names.end() - vond.size(), names.end());
  EXPECT_EQ(tail, vond);
  // The kit's chain kernels come first.
  std::vector<std::string> head(names.begin(), names.end() - vond.size());
  EXPECT_NE(std::find(head.begin(), head.end(), "tfrt.merge.chains"), head.end());
  EXPECT_NE(std::find(head.begin(), head.end(), "tfrt.new.chain"), head.end());
}

TEST_F(HostTest, NumericConstants) {
  auto f32 = RunKernel(*host_, "vond.constant.f32", {}, {NumericAttr(AttributeKind::kF32, 1.5f)});
  EXPECT_EQ(f32->get<float>(), 1.5f);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto f64 = RunKernel(*host_, "vond.constant.f64", {}, {NumericAttr(AttributeKind::kF64, nan)});
  EXPECT_TRUE(std::isnan(f64->get<double>()));
  auto i32 = RunKernel(*host_, "vond.constant.i32", {},
                       {NumericAttr(AttributeKind::kI32, std::numeric_limits<int32_t>::min())});
  EXPECT_EQ(i32->get<int32_t>(), std::numeric_limits<int32_t>::min());
  auto i64 =
      RunKernel(*host_, "vond.constant.i64", {}, {NumericAttr(AttributeKind::kI64, int64_t{-7})});
  EXPECT_EQ(i64->get<int64_t>(), -7);
  auto u32 = RunKernel(*host_, "vond.constant.ui32", {},
                       {NumericAttr(AttributeKind::kUI32, uint32_t{0xffffffffu})});
  EXPECT_EQ(u32->get<uint32_t>(), 0xffffffffu);
  const uint64_t max64 = std::numeric_limits<uint64_t>::max();
  auto u64 =
      RunKernel(*host_, "vond.constant.ui64", {}, {NumericAttr(AttributeKind::kUI64, max64)});
  EXPECT_EQ(u64->get<uint64_t>(), max64);
}

TEST_F(HostTest, BooleanConstantIsTrueForAnyNonZero) {
  const struct {
    AttributeKind kind;
    int8_t value;
    bool expected;
  } cases[] = {{AttributeKind::kI1, 1, true},
               {AttributeKind::kI1, 0, false},
               {AttributeKind::kI8, 2, true},
               {AttributeKind::kI8, -1, true},
               {AttributeKind::kI8, 0, false}};
  for (const auto& c : cases) {
    auto v = RunKernel(*host_, "vond.constant.i1", {}, {NumericAttr(c.kind, c.value)});
    ASSERT_TRUE(v->IsType<bool>()) << int(c.value);
    EXPECT_EQ(v->get<bool>(), c.expected) << int(c.value);
  }
}

TEST_F(HostTest, GetStringCopiesAllBytes) {
  for (const std::string& text : {std::string(), std::string("abc"), std::string("a\0b\0", 4)}) {
    std::string storage = text;
    auto v = RunKernel(*host_, "vond.get_string", {}, {StringAttr(storage)});
    storage.assign(storage.size(), 'x');  // the result is a copy
    ASSERT_TRUE(v->IsType<std::string>());
    EXPECT_EQ(v->get<std::string>(), text);
  }
}

TEST_F(HostTest, WrongAttributeKindIsAnErrorValueNotACrash) {
  auto v = RunKernel(*host_, "vond.constant.i64", {}, {StringAttr("x")});
  ASSERT_TRUE(v->IsError());
  auto none = RunKernel(*host_, "vond.constant.f32", {}, {});
  ASSERT_TRUE(none->IsError());
}

TEST_F(HostTest, DiagnosticsAreSilentAtDefaultLevel) {
  ASSERT_LE(vond::log::LogMessage::getMinLogLevel(), 3);
  std::ostringstream os;
  vond::log::SetStreamSink(os);
  host_->EmitError(tfrt::DecodedDiagnostic(std::string_view("boom")));
  vond::log::SetStreamSink(std::cerr);
  EXPECT_EQ(os.str(), "");
}

}  // namespace
