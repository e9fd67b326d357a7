// Logger: level parsing and the record format. Runs in its own process with
// ZELK_LOG_LEVEL=4 (the level is read once per process).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cctype>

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
  std::vector<Case> cases = {{nullptr, 1}, {"", 0},    {"abc", 0}, {"4", 4},  {"17", 17},
                             {"3xyz", 3},  {"  5", 5}, {"-2", -2}, {"+6", 6}, {" x9", 0}};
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

// Length of a record header "YYYY-MM-DD HH:MM:SS.uuuuuu: <thread> <where>] "
// at the start of `s`, or 0 when `s` does not start with one.
size_t HeaderLength(const std::string& s, const std::string& where) {
  const std::string pattern = "dddd-dd-dd dd:dd:dd.dddddd: ";
  if (s.size() < pattern.size()) return 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != pattern[i]) {
      return 0;
    }
  }
  size_t i = pattern.size();
  const size_t digits = i;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  if (i == digits) return 0;
  const std::string tail = " " + where + "] ";
  if (s.compare(i, tail.size(), tail) != 0) return 0;
  return i + tail.size();
}

TEST(LogLevelTest, RecordFormat) {
  ::testing::internal::CaptureStderr();
  LogMessage("some/file.cc", 42) << "hello " << 7 << "\n";
  LogMessage("f.cc", 1);  // empty text: header only, no line end
  ZELK_LOG(3) << "debug line\n";
  ZELK_LOG(4) << "never\n";
  std::string out = ::testing::internal::GetCapturedStderr();
  size_t n = HeaderLength(out, "some/file.cc:42");
  ASSERT_GT(n, 0u) << out;
  ASSERT_EQ(out.compare(n, 8, "hello 7\n"), 0) << out;
  out = out.substr(n + 8);
  n = HeaderLength(out, "f.cc:1");
  ASSERT_GT(n, 0u) << out;
  out = out.substr(n);  // the next record follows on the same line
  const size_t end = out.find("] ");
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(out.substr(end + 2), "debug line\n");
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
  for (const char* line :
       {"TakeRandom started\n", "TakeRandom::Concatenate finished\n", "TakeRandom finished\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line;
  }
  ::testing::internal::CaptureStderr();
  r = internal::Take({a}, testing::C(arrow::int64(), {"[2, 0]"}), false, true, false, false);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace zelk
