// Debug lines of the dispatcher (run with ZELK_LOG_LEVEL=4).
#include <gtest/gtest.h>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/json/from_string.h>

#include "zelk/compute/function.h"

namespace {

namespace cp = arrow::compute;
using arrow::Datum;

// Redirects stderr while `fn` runs and returns what was written. GoogleTest allows one stderr
// capture at a time, so calls must not be nested.
std::string Captured(const std::function<void()>& fn) {
  testing::internal::CaptureStderr();
  fn();
  return testing::internal::GetCapturedStderr();
}

TEST(ComputeLog, FallbackAndParallelizeLines) {
  // The pool size is fixed because the expected line below contains num_parallel=4; another
  // capacity would change the text.
  ASSERT_TRUE(arrow::SetCpuThreadPoolCapacity(4).ok());
  auto col = *arrow::json::ChunkedArrayFromJSONString(arrow::int64(), {"[3, 1]", "[2]"});
  std::string out = Captured(
      [&] { ASSERT_TRUE(zelk::CallFunction("array_sort_indices", {Datum(col)}, nullptr).ok()); });
  // The search starts at the closing bracket, so whatever prefix stands before it is left out of
  // the comparison.
  EXPECT_NE(out.find("] zelk::CallFunction: Fallback to arrow: array_sort_indices Vectorfunction "
                     "is not supported\n"),
            std::string::npos)
      << out;
  out = Captured([&] {
    ASSERT_TRUE(zelk::CallFunction("add", {Datum(col), Datum(int64_t{1})}, nullptr).ok());
  });
  // The two chunks hold 2 + 1 rows, hence num_chunks=2 and array_length=3.
  EXPECT_NE(
      out.find(
          "] zelk::CallFunction: Parallelize func=add num_chunks=2 array_length=3 num_parallel=4 "
          "chunkSize=1\n"),
      std::string::npos)
      << out;
  // Threads off: Arrow's call, nothing logged.
  cp::ExecContext serial(arrow::default_memory_pool());
  serial.set_use_threads(false);
  out = Captured([&] {
    ASSERT_TRUE(zelk::CallFunction("sort_indices", {Datum(col)}, nullptr, &serial).ok());
  });
  // Compared whole rather than searched, so one stray line of output fails the test.
  EXPECT_EQ(out, "");
  // between with an array bound takes the fallback route.
  out = Captured([&] {
    (void)zelk::CallFunctionBetween({Datum(col), Datum(col->chunk(0)), Datum(int64_t{2})}, true,
                                    true, true);
  });
  // The call's own result is discarded above; what counts here is the route taken, which the
  // logged line shows.
  EXPECT_NE(out.find("between: unsupported input types... falling back to normal operation\n"),
            std::string::npos)
      << out;
}

}  // namespace
