#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <gtest/gtest.h>

// The compute functions the kernel library relies on are registered once the
// shared test main has initialised Arrow's compute layer.
TEST(ArrowSmoke, ComputeFunctionsResolve) {
  auto* registry = arrow::compute::GetFunctionRegistry();
  for (const char* name : {"sum", "array_sort_indices", "cast", "take", "filter"}) {
    EXPECT_TRUE(registry->GetFunction(name).ok()) << name;
  }
}

TEST(ArrowSmoke, SumRuns) {
  arrow::Int64Builder b;
  ASSERT_TRUE(b.AppendValues({1, 2, 3, 4}).ok());
  auto arr = b.Finish().ValueOrDie();
  auto out = arrow::compute::CallFunction("sum", {arr});
  ASSERT_TRUE(out.ok()) << out.status().ToString();
  EXPECT_EQ(out->scalar_as<arrow::Int64Scalar>().value, 10);
}
