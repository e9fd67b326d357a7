// Logger: level parsing and the record format. Runs in its own process with
// ZELK_LOG_LEVEL=4 (the level is read once per process).
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "zelk/log.h"
#include "zelk/tests/foundation_test_util.h"
#include "zelk/utils.h"

namespace zelk {
namespace {

TEST(LogLevelTest, ParseTable) {
  struct Case {
    const char* text;
    int level;
  };
  std::vector<Case> cases = {{nullptr, 1}, {"", 0},      {"abc", 0},  {"4", 4},
                             {"17", 17},   {"3xyz", 3},  {"  5", 5},  {"-2", -2},
                             {"+6", 6},    {" x9", 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(LogMessage::ParseLevel(c.text), c.level) << (c.text ? c.text : "(unset)");
  }
}

TEST(LogLevelTest, LevelIsReadOnce) {
  ASSERT_STREQ(std::getenv("ZELK_LOG_LEVEL"), "4");
  EXPECT_EQ(LogMessage::getMinLogLevel(), 4);
  setenv("ZELK_LOG_LEVEL", "0", 1);
  EXPECT_EQ(LogMessage::getMinLogLevel(), 4);
  setenv("ZELK_LOG_LEVEL", "4", 1);
}

TEST(LogLevelTest, RecordFormat) {
  ::testing::internal::CaptureStderr();
  LogMessage("some/file.cc", 42) << "hello " << 7 << "\n";
  LogMessage("f.cc", 1);  // empty text: header only, no line end
  ZELK_LOG(3) << "debug line\n";
  ZELK_LOG(4) << "never\n";
  std::string out = ::testing::internal::GetCapturedStderr();
  std::regex re(
      "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{6}: \\d+ some/file\\.cc:42\\] hello 7\n"
      "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{6}: \\d+ f\\.cc:1\\] "
      "\\d{4}-[^\n]*\\] debug line\n");
  EXPECT_TRUE(std::regex_match(out, re)) << out;
}

TEST(LogLevelTest, DebugLinesOfTheLibrary) {
  auto a = testing::C(arrow::int64(), {"[1]", "[2, 3]"});
  ::testing::internal::CaptureStderr();
  internal::LogChunkedArrayVector("ReadCsv: ", {a}, true);
  std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("] ReadCsv: 0: num_chunks=2 length=3 type=int64\n"), std::string::npos) << out;
  EXPECT_NE(out.find("] ReadCsv: 0:  chunk[1] length=2 type=int64\n"), std::string::npos) << out;
  ::testing::internal::CaptureStderr();
  auto r = internal::Take({a}, testing::C(arrow::int64(), {"[2, 0]"}), true, true, false, false);
  out = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok());
  for (const char* line : {"TakeRandom started\n", "TakeRandom::Concatenate finished\n",
                           "TakeRandom finished\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line;
  }
  ::testing::internal::CaptureStderr();
  r = internal::Take({a}, testing::C(arrow::int64(), {"[2, 0]"}), false, true, false, false);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace zelk
