/*
 * Looks up kernels by name in a host context's registry, runs them and checks the value or error
 * that comes back. The fixture registers the builtin kernels first and the vondrel ones second,
 * and the test of the name order relies on that sequence. Tests pass plain values to Operands,
 * which wraps them in async values and returns raw pointers for RunKernel while the fixture keeps
 * the references.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/tests/runtime_kernel_frame.h"
#include "runtime/vond_helper.h"
#include "vondrel/driver/basic_kernels.h"
#include "vondrel/values/column_name.h"

namespace {

using tsl::AsyncValue;
using tsl::RCReference;
using vond::testing::RunKernel;
using StrVOS = vondrel::VectorOrScalarOf<std::string>;

class BasicKernelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = vond::CreateHostContext();
    vond::RegisterVondBuiltinKernels(*host_->GetKernelRegistry());
    vondrel::RegisterVondrelBasicKernels(*host_->GetKernelRegistry());
  }

  // The returned pointers stay valid because holders_ keeps a reference to each value and is not
  // emptied within a test. Growth of that vector moves the references, not the values, so earlier
  // operand lists remain usable.
  template <typename T>
  std::vector<AsyncValue*> Operands(const std::vector<T>& values) {
    std::vector<AsyncValue*> out;
    for (const T& v : values) {
      holders_.push_back(tsl::MakeAvailableAsyncValue<T>(v));
      out.push_back(holders_.back().get());
    }
    return out;
  }

  // Declared before holders_, so it is destroyed after it and the values are released while the
  // host still exists.
  std::unique_ptr<tfrt::HostContext> host_;
  std::vector<RCReference<AsyncValue>> holders_;
};

TEST_F(BasicKernelsTest, RegisteredAfterBuiltinsInOrder) {
  auto names = host_->GetKernelRegistry()->names();
  // Needed before the line below, where end() - 4 would reach before the start of a shorter list.
  ASSERT_GE(names.size(), 4u);
  std::vector<std::string> tail(names.end() - 4, names.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"vondrel.make_tuple.i1", "vondrel.make_tuple.str",
                                            "vondrel.make_vector_or_scalar_of_str.from_scalar",
                                            "vondrel.make_vector_or_scalar_of_str.from_vector"}));
}

TEST_F(BasicKernelsTest, MakeTupleI1) {
  // No operands is a valid call and gives an empty vector, not an error.
  for (const std::vector<bool>& flags :
       {std::vector<bool>{}, std::vector<bool>{true, false, true}, std::vector<bool>{false}}) {
    auto r = RunKernel(*host_, "vondrel.make_tuple.i1", Operands(flags), {});
    ASSERT_TRUE(r->IsType<std::vector<bool>>());
    EXPECT_EQ(r->get<std::vector<bool>>(), flags);
  }
}

TEST_F(BasicKernelsTest, StringKernelsCopyInOrderKeepingBytes) {
  // The last row states the length 3, since a plain literal would end at the NUL byte and not test
  // that such bytes survive.
  const std::vector<std::vector<std::string>> inputs = {
      {}, {"a"}, {"", "x\0y", "zz"}, {std::string("x\0y", 3), ""}};
  for (const auto& strings : inputs) {
    // One operand list serves both kernels, so neither may move out of its inputs.
    auto ops = Operands(strings);
    auto tuple = RunKernel(*host_, "vondrel.make_tuple.str", ops, {});
    ASSERT_TRUE(tuple->IsType<std::vector<std::string>>());
    EXPECT_EQ(tuple->get<std::vector<std::string>>(), strings);

    auto vec = RunKernel(*host_, "vondrel.make_vector_or_scalar_of_str.from_vector", ops, {});
    ASSERT_TRUE(vec->IsType<StrVOS>());
    EXPECT_EQ(vec->get<StrVOS>().values, strings);
    EXPECT_FALSE(vec->get<StrVOS>().isScalar);
  }
  // Operands are not consumed.
  auto ops = Operands(std::vector<std::string>{std::string("k\0", 2)});
  auto scalar = RunKernel(*host_, "vondrel.make_vector_or_scalar_of_str.from_scalar", ops, {});
  auto vector = RunKernel(*host_, "vondrel.make_vector_or_scalar_of_str.from_vector", ops, {});
  EXPECT_EQ(ops[0]->get<std::string>(), std::string("k\0", 2));
  // One string from a scalar is not the same value as a list of one string.
  ASSERT_TRUE(scalar->IsType<StrVOS>());
  EXPECT_EQ(scalar->get<StrVOS>().values, std::vector<std::string>{std::string("k\0", 2)});
  EXPECT_TRUE(scalar->get<StrVOS>().isScalar);
  EXPECT_EQ(vector->get<StrVOS>().values, scalar->get<StrVOS>().values);
  EXPECT_FALSE(vector->get<StrVOS>().isScalar);
}

TEST_F(BasicKernelsTest, BadOperandsGiveErrorValues) {
  // A non-string operand and a missing operand are refused, not read.
  auto ints = Operands(std::vector<int64_t>{1});
  EXPECT_TRUE(RunKernel(*host_, "vondrel.make_tuple.str", ints, {})->IsError());
  // from_scalar needs an operand, whereas the make_tuple and from_vector kernels accept none.
  EXPECT_TRUE(
      RunKernel(*host_, "vondrel.make_vector_or_scalar_of_str.from_scalar", {}, {})->IsError());
  // An int64 operand is not converted to bool, even though 1 would fit.
  EXPECT_TRUE(RunKernel(*host_, "vondrel.make_tuple.i1", ints, {})->IsError());
}

}  // namespace
