// Shared GoogleTest entry point. Arrow's compute functions other than
// cast/take/filter exist only after arrow::compute::Initialize().
#include <gtest/gtest.h>

#ifdef VONDREL_TEST_MAIN_ARROW
#include <arrow/compute/initialize.h>
#include <cstdio>
#endif

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
#ifdef VONDREL_TEST_MAIN_ARROW
  auto st = arrow::compute::Initialize();
  if (!st.ok()) {
    std::fprintf(stderr, "arrow::compute::Initialize failed: %s\n", st.ToString().c_str());
    return 2;
  }
#endif
  return RUN_ALL_TESTS();
}
