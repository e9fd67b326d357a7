// Records written at runtime log level 4 (VOND_LOG_LEVEL=4 for this binary).
#include <gtest/gtest.h>

#include <sstream>

#include <arrow/memory_pool.h>

#include "runtime/logging.h"
#include "runtime/tests/runtime_kernel_frame.h"
#include "vondrel/backends/zelk/support/backend_options.h"
#include "vondrel/backends/zelk/kernels_construct.h"
#include "vondrel/backends/zelk/labels/kernels_describe.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/backends/zelk/zelk_backend.h"
#include "vondrel/values/scalar.h"

namespace zelkbe {
namespace {

// The record texts (after "] ") of everything logged.
class LogTest : public ::testing::Test {
 protected:
  // The order matters: ASSERT_GT ends the set-up and skips the test body when the log level would
  // drop the records, and the sink is redirected last, so that nothing written while the options
  // are reset can land in log_.
  void SetUp() override {
    ASSERT_GT(vond::log::LogMessage::getMinLogLevel(), 3);
    internal::ResetBackendOptionsForTesting();
    vond::log::SetStreamSink(log_);
  }
  // The sink must leave log_ before the fixture is destroyed, since later records would otherwise
  // go to a dead stream. This also runs when SetUp stopped early.
  void TearDown() override {
    vond::log::SetStreamSink(std::cerr);
    internal::ResetBackendOptionsForTesting();
  }
  // Splits what was captured since the last call into texts and empties the stream. A text runs
  // from the first "] " of a line to the line's end, so a second "] " in the same line stays part
  // of it; a last record without a line end is taken up to the end of the stream.
  std::vector<std::string> Texts() {
    std::vector<std::string> out;
    std::string text = log_.str();
    size_t pos = 0;
    while ((pos = text.find("] ", pos)) != std::string::npos) {
      size_t end = text.find('\n', pos);
      out.push_back(text.substr(pos + 2, end - pos - 2));
      pos = end;
    }
    log_.str("");
    return out;
  }
  std::ostringstream log_;
};

// The rows run in order against one options record, which matters for groupby.algo: its line shows
// the value held before the entry, -1 by default and then the 4 that Zelk stored, so swapping the
// two rows would change both texts. Refused values in the table must write exactly one record too.
TEST_F(LogTest, OptionSetters) {
  const std::vector<std::pair<std::pair<std::string, std::string>, std::string>> cases = {
      {{"block_size", "42"}, "block_size=42"},
      {{"groupby.algo", "Zelk"}, "groupby.algo=-1"},
      {{"groupby.algo", "Arrow"}, "groupby.algo=4"},
      {{"groupby.algo", "fast"}, "operator() Invalid groupby.algo: fast"},
      {{"join.algo", "zelk"}, "join.algo=zelk"},
      {{"join.min_chunks_factor", "2"}, "join.min_chunks_factor=2.000000e+00"},
      {{"prof.hz", "0.5"}, "profile.hz=5.000000e-01"},
      {{"thread_policy", "BindCpu"}, "operator() thread_policy=BindCpu"},
      {{"thread_policy", "bindcpu"}, "operator() illegal thread_policy=bindcpu"},
      {{"nope", "1"}, "SetBackendOptions unknown option: nope"},
  };
  for (const auto& [entry, text] : cases) {
    SetBackendOptions({entry});
    EXPECT_EQ(Texts(), std::vector<std::string>{text});
  }
  // Failing integer, float and join values write nothing.
  SetBackendOptions({{"block_size", "x"}});
  SetBackendOptions({{"block_size", "42abc"}});
  SetBackendOptions({{"prof.hz", "x"}});
  SetBackendOptions({{"join.algo", "Zelk"}});
  EXPECT_TRUE(Texts().empty());
}

// Expects four records for Arrow's default pool, then four for the pool of the kernels.
// rfind(prefix, 0) == 0 is a starts-with test that leaves the figures open; the total is the one
// figure compared exactly.
TEST_F(LogTest, MemoryPoolReportCoversTheDefaultAndTheKernelPools) {
  ZelkBackend backend;
  backend.OnExecutionFinished();
  const auto texts = Texts();
  ASSERT_EQ(texts.size(), 8u);
  arrow::MemoryPool* pool = arrow::default_memory_pool();
  EXPECT_EQ(texts[0], "ArrowMemoryPool: backend=" + pool->backend_name());
  EXPECT_EQ(texts[1].rfind("ArrowMemoryPool:          bytes_allocated", 0), 0u) << texts[1];
  EXPECT_EQ(texts[2].rfind("ArrowMemoryPool:    total_bytes_allocated", 0), 0u) << texts[2];
  EXPECT_EQ(texts[3].rfind("ArrowMemoryPool:               max_memory", 0), 0u) << texts[3];
  // The number field is 16 wide, then " byte (", the readable form and ")".
  const std::string& line = texts[2];
  // The counter is read again after the report, so the comparison needs the default pool to see no
  // allocation in between. A count of 0 gives 15 spaces, then "0 byte (   0.000 B)"; the padding
  // holds for counts of up to 16 digits.
  const std::string count = std::to_string(pool->total_bytes_allocated());
  const std::string expected_tail =
      std::string(16 - count.size(), ' ') + count + " byte (" +
      internal::fmt_human_readable_bytes(pool->total_bytes_allocated()) + ")";
  EXPECT_EQ(line.substr(line.size() - expected_tail.size()), expected_tail);
  EXPECT_EQ(texts[4], "ZelkMemoryPool: backend=zelk+" + pool->backend_name());
  EXPECT_EQ(texts[5].rfind("ZelkMemoryPool:          bytes_allocated", 0), 0u) << texts[5];
  EXPECT_EQ(texts[6].rfind("ZelkMemoryPool:               max_memory", 0), 0u) << texts[6];
  EXPECT_EQ(texts[7].rfind("ZelkMemoryPool:                   cached", 0), 0u) << texts[7];
}

TEST_F(LogTest, ScalarListKernelsWriteTheirNames) {
  ZelkBackend backend;
  auto host = backend.CreateHostContext(vondrel::VondrelCompileOptions());
  ASSERT_NE(host, nullptr);
  // Drops whatever the host context's creation logged, so that each comparison below sees the
  // records of one kernel alone.
  Texts();
  auto scalar =
      tsl::MakeAvailableAsyncValue<std::shared_ptr<vondrel::Scalar>>(vondrel::Scalar::Null());
  const std::vector<std::pair<std::string, std::string>> kernels = {
      {"vondrel.make_tuple.scalar", "make_tuple_scalar"},
      {"vondrel.make_tuple.vector_or_scalar_of_scalar", "make_tuple_of_vector_or_scalar_of_scalar"},
      {"vondrel.make_tuple.vector_or_scalar_of_str", "make_tuple_of_vector_or_scalar_of_str"},
      {"vondrel.make_vector_or_scalar_of_scalar.from_scalar", "make_vector_or_scalar_from_scalar"},
      {"vondrel.make_vector_or_scalar_of_scalar.from_vector", "make_vector_or_scalar_from_vector"},
  };
  for (const auto& [kernel, text] : kernels) {
    std::vector<tsl::AsyncValue*> args;
    // One kernel of the table takes an operand; the others run with none, which must not be an
    // error.
    if (kernel.find("from_scalar") != std::string::npos) args.push_back(scalar.get());
    auto result = vond::testing::RunKernel(*host, kernel, args, {});
    ASSERT_FALSE(result->IsError()) << kernel;
    EXPECT_EQ(Texts(), std::vector<std::string>{text});
  }
}

// The general kernels' trace lines name the kernels' source file and give the
// kernel function's name; the temporal constructors add what they made.
TEST_F(LogTest, GeneralKernelTraceLines) {
  // 86400000000000 ns are 86400 s, exactly one day after the epoch, hence 1970-01-02 00:00:00.
  get_shape(TableHandle{ZelkTable::Make(ColumnVector{})});
  make_scalar_timestamp_ns(86400000000000);
  make_scalar_duration_ns(-1500);
  make_scalar<int64_t>(3);  // writes none
  EXPECT_EQ(Texts(),
            (std::vector<std::string>{
                "get_shape", "make_scalar_timestamp_ns: from 86400000000000 to 1970-01-02 00:00:00",
                "make_scalar_duration_ns: from -1500 to -1500ns"}));
  EXPECT_EQ(log_.str(), "");
  // Texts() cuts the prefix off and has emptied the stream, so a second call refills it and the
  // source file is looked up in the raw text.
  get_shape(TableHandle{ZelkTable::Make(ColumnVector{})});
  EXPECT_NE(log_.str().find(" vondrel/backends/zelk/kernels.cc:"), std::string::npos) << log_.str();
}

// Every kernel that a family adds is listed once in its set's order, and
// every listed kernel is added: the sets register without a problem record.
TEST_F(LogTest, KernelSetsRegisterWithoutProblems) {
  ZelkBackend backend;
  auto host = backend.CreateHostContext(vondrel::VondrelCompileOptions());
  ASSERT_NE(host, nullptr);
  for (const std::string& text : Texts()) {
    EXPECT_NE(text.rfind("kernel set ", 0), 0u) << text;
  }
}

}  // namespace
}  // namespace zelkbe
