// Runs with VOND_LOG_LEVEL=4: detail messages of the runtime pieces.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tfrt/tracing.h"
#include "runtime/logging.h"
#include "runtime/tests/runtime_kernel_frame.h"
#include "runtime/vond_helper.h"
#include "vondrel/driver/basic_kernels.h"
#include "vondrel/driver/tracing.h"

namespace {

// Counts matches that do not overlap, as the search resumes after the whole match: "aa" occurs
// once in "aaa". The text searched for must not be empty, or the position would not advance and
// the loop would not end.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = 0; (p = text.find(what, p)) != std::string::npos; p += what.size()) ++n;
  return n;
}

class VerboseLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The messages checked below appear at this level. A failed assertion here also keeps the test
    // body from running.
    ASSERT_EQ(vond::log::LogMessage::getMinLogLevel(), 4);
    vond::log::SetStreamSink(log_);
  }
  // The logger must be pointed away from log_ before the fixture, and the stream with it, is
  // destroyed.
  void TearDown() override { vond::log::SetStreamSink(std::cerr); }
  std::ostringstream log_;
};

TEST_F(VerboseLogTest, HostDiagnosticsAreLogged) {
  auto host = vond::CreateHostContext();
  host->EmitError(tfrt::DecodedDiagnostic(std::string_view("boom")));
  EXPECT_EQ(Count(log_.str(), "] Encountered runtime error: boom\n"), 1u) << log_.str();
}

// Requests are counted. Of two enables and three disables, the first enable and the second disable
// reach the sink; the third disable finds the count at zero.
TEST_F(VerboseLogTest, SinkHearsFirstEnableAndLastDisableOnly) {
  vond::EnableTracing(tfrt::tracing::TracingLevel::Default);
  vond::EnableTracing(tfrt::tracing::TracingLevel::Default);
  vond::DisableTracing();
  vond::DisableTracing();
  vond::DisableTracing();
  const std::string log = log_.str();
  EXPECT_EQ(Count(log, "] RequestTracing enable=1\n"), 1u) << log;
  EXPECT_EQ(Count(log, "] RequestTracing enable=0\n"), 1u) << log;
  EXPECT_LT(log.find("enable=1"), log.find("enable=0"));
  EXPECT_FALSE(vondrel::tracing::ToJSON().empty());
}

TEST_F(VerboseLogTest, BasicKernelsLogTheirNames) {
  auto host = vond::CreateHostContext();
  vondrel::RegisterVondrelBasicKernels(*host->GetKernelRegistry());
  auto s = tsl::MakeAvailableAsyncValue<std::string>("x");
  using vond::testing::RunKernel;
  // Each kernel runs once, the i1 one with no operands, so each name is expected once.
  RunKernel(*host, "vondrel.make_tuple.i1", {}, {});
  RunKernel(*host, "vondrel.make_tuple.str", {s.get()}, {});
  RunKernel(*host, "vondrel.make_vector_or_scalar_of_str.from_scalar", {s.get()}, {});
  RunKernel(*host, "vondrel.make_vector_or_scalar_of_str.from_vector", {s.get()}, {});
  const std::string log = log_.str();
  for (const char* name : {"make_tuple_i1", "make_tuple_str", "make_vector_or_scalar_from_scalar",
                           "make_vector_or_scalar_from_vector"}) {
    // The bracket before and the newline after tie the match to the whole message. The logged
    // names differ from the registered ones.
    EXPECT_EQ(Count(log, std::string("] ") + name + "\n"), 1u) << name << "\n" << log;
  }
}

}  // namespace
