/*
 * Checks the logger through its formatter, its sinks and the output of a separate probe program.
 * The formatter tests pass time and thread number in as arguments, so whole records can be
 * compared as fixed text. The sink is state shared by the process: the sink tests install a local
 * stream or a file, write, and compare what arrived, with a fixture that undoes the change. Files
 * are read back only after a switch to another sink, because their records may still sit in a
 * buffer until then.
 */
#include "runtime/logging.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using vond::log::LogMessage;

// Returns the bytes unchanged, line ends included. A path that cannot be opened gives an empty
// string rather than a failure.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A path in the test's own temporary folder (TEST_TMPDIR or TMPDIR), unique
// to this process.
std::string TempPath(const std::string& name) {
  // TempDir() already ends with a path separator, so the file name is appended directly.
  return ::testing::TempDir() + "vond_log_" + std::to_string(::getpid()) + "_" + name;
}

// Restores standard error as the sink after each test.
class LoggingTest : public ::testing::Test {
 protected:
  // The streams installed by the tests are locals of the test body and are gone by now, so a
  // record written without this reset would go to a destroyed object.
  void TearDown() override { vond::log::SetStreamSink(std::cerr); }
};

// One row of the layout table. An empty `expected` marks a row that the loop checks by searching
// instead of comparing.
struct FormatCase {
  const char* label;
  const char* file;
  int line;
  bool numbered;
  std::string text;
  std::string expected;  // after the "T: 42 " prefix
};

TEST(LogFormatTest, RecordLayout) {
  const std::vector<FormatCase> cases = {
      {"plain", "a/b", 7, false, "hello\n", "a/b:7] hello\n"},
      {"null file", nullptr, 12, false, "x\n", ":12] x\n"},
      {"plain keeps text as is", "f", 1, false, "no line end", "f:1] no line end"},
      {"numbered two lines", "f", 3, true, "first\nsecond", "f:3]\n   1| first\n   2| second\n"},
      {"numbered final line end", "f", 3, true, "first\nsecond\n",
       "f:3]\n   1| first\n   2| second\n"},
      {"numbered empty", "f", 3, true, "", "f:3]\n   1| \n"},
      {"numbered inner empty line", "f", 3, true, "a\n\nb", "f:3]\n   1| a\n   2| \n   3| b\n"},
      {"numbered wide numbers", "f", 3, true, std::string("x\n", 2) + std::string(9998, '\n'),
       ""},  // checked below
  };
  for (const auto& c : cases) {
    std::string rec = LogMessage::FormatRecord("T", 42, c.file, c.line, c.numbered, c.text);
    if (c.expected.empty()) {
      // 9999 lines: the last number still fits the four columns.
      EXPECT_NE(rec.find("\n9999| \n"), std::string::npos) << c.label;
      continue;
    }
    EXPECT_EQ(rec, "T: 42 " + c.expected) << c.label;
  }
}

TEST_F(LoggingTest, RecordHeaderAndSourceRelativePath) {
  std::ostringstream os;
  vond::log::SetStreamSink(os);
  // Must stay directly above the LogMessage statement: the + 1 names that next line, and the
  // header check below compares against it.
  const int line = __LINE__ + 1;
  LogMessage(__FILE__, line) << "hello " << 5 << "\n";
  const std::string rec = os.str();
  // Group 1 captures the thread number and group 2 the source line. The path must start at
  // runtime/, whatever directory prefix __FILE__ carries in this build.
  const std::regex re(
      "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{6}: (\\d+) "
      "runtime/tests/runtime_logging_test\\.cc:(\\d+)\\] hello 5\n$");
  std::smatch m;
  // Has to be an ASSERT, as the groups read next exist only after a match. They point into `rec`,
  // which therefore must outlive `m`.
  ASSERT_TRUE(std::regex_match(rec, m, re)) << rec;
  EXPECT_EQ(std::stol(m[1].str()), static_cast<long>(::gettid()));
  EXPECT_EQ(std::stoi(m[2].str()), line);
}

TEST_F(LoggingTest, WriteLogAddsNothing) {
  std::ostringstream os;
  vond::log::SetStreamSink(os);
  vond::log::WriteLog("raw");
  // The explicit length keeps the zero byte, which would otherwise end the string after "a". The
  // expected result is 3 + 3 = 6 bytes.
  vond::log::WriteLog(std::string("a\0b", 3));
  EXPECT_EQ(os.str(), std::string("rawa\0b", 6));
}

TEST_F(LoggingTest, ToStdoutCopiesTheRecord) {
  std::ostringstream os;
  vond::log::SetStreamSink(os);
  testing::internal::CaptureStdout();
  LogMessage("f", 1, false, /*to_stdout=*/true) << "report\n";
  const std::string out = testing::internal::GetCapturedStdout();
  // The comparison covers the header with its microseconds, so two separately stamped records
  // would normally differ here.
  EXPECT_EQ(out, os.str());
  EXPECT_NE(out.find("f:1] report\n"), std::string::npos);
}

TEST_F(LoggingTest, FileSinkSwitchCompletesTheOldFile) {
  const std::string a = TempPath("a.log"), b = TempPath("b.log");
  ASSERT_TRUE(vond::log::SetFileSink(a));
  for (int i = 0; i < 100; ++i) LogMessage("f", i) << "to a\n";
  // Buffered: nothing need have reached the file yet; switching must complete it.
  ASSERT_TRUE(vond::log::SetFileSink(b));
  std::string ta = ReadFile(a);
  size_t count = 0;
  // Steps by 5, the length of "to a\n", so each search resumes just after the previous match and
  // counts no record twice.
  for (size_t p = 0; (p = ta.find("to a\n", p)) != std::string::npos; p += 5) ++count;
  EXPECT_EQ(count, 100u);
  LogMessage("f", 1) << "to b\n";
  // Leaving the file sink completes b, which is read on the next line.
  vond::log::SetStreamSink(std::cerr);
  EXPECT_NE(ReadFile(b).find("f:1] to b\n"), std::string::npos);
  EXPECT_EQ(ReadFile(a), ta);  // later records never went to a
  // A new file sink truncates an existing file.
  ASSERT_TRUE(vond::log::SetFileSink(a));
  vond::log::SetStreamSink(std::cerr);
  EXPECT_EQ(ReadFile(a), "");
  std::remove(a.c_str());
  std::remove(b.c_str());
}

TEST_F(LoggingTest, UnopenableFileKeepsThePreviousSink) {
  std::ostringstream os;
  vond::log::SetStreamSink(os);
  const std::string bad = "/nonexistent-dir-for-vond/x/log.txt";
  std::string error;
  EXPECT_FALSE(vond::log::SetFileSink(bad, &error));
  EXPECT_NE(error.find(bad), std::string::npos) << error;
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
  EXPECT_FALSE(vond::log::SetFileSink(bad));  // error pointer is optional
  // The exact comparison also shows that the two refused switches wrote nothing of their own into
  // the stream still in use.
  vond::log::WriteLog("still here");
  EXPECT_EQ(os.str(), "still here");
}

// Writers keep logging while the sink is replaced over and over: no record is
// lost or torn, and each lands in exactly one of the sinks.
TEST_F(LoggingTest, SinkReplacedWhileOtherThreadsWrite) {
  constexpr int kThreads = 4, kRecords = 2000;
  std::ostringstream s1, s2;
  vond::log::SetStreamSink(s1);
  // Holds the writers in a spin until all four threads exist, so that their records overlap with
  // the sink changes instead of finishing before them.
  std::atomic<bool> go{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&] {
      while (!go.load()) {
      }
      for (int i = 0; i < kRecords; ++i) vond::log::WriteLog("0123456789\n");
    });
  }
  go = true;
  // Even steps select s2 and odd ones s1; both streams are locals that must stay alive until the
  // writers are joined.
  for (int i = 0; i < 500; ++i) vond::log::SetStreamSink(i % 2 ? s1 : s2);
  for (auto& w : writers) w.join();
  vond::log::SetStreamSink(std::cerr);
  const std::string all = s1.str() + s2.str();
  // 4 threads * 2000 records * 11 bytes = 88000. A lost or doubled record changes this total,
  // while the loop below finds mixed ones by comparing each 11-byte slot.
  EXPECT_EQ(all.size(), size_t{kThreads} * kRecords * 11);
  for (size_t p = 0; p < all.size(); p += 11) {
    ASSERT_EQ(all.compare(p, 11, "0123456789\n"), 0) << "torn record at " << p;
  }
}

// The level is read once from the environment; each case runs a child process.
TEST(LogLevelTest, EnvironmentVariable) {
  // A level prints when it is below the minimum, so `printed` is `min` held to 0..4, the probe
  // having four levels. "3" prints 0, 1 and 2; "99" prints all four; "-1" prints none. Text
  // without a leading number counts as 0, and "4abc" as 4.
  struct Case {
    const char* env;  // nullptr: unset
    int min;
    int printed;  // levels 0 .. printed-1 print
  };
  const Case cases[] = {
      {nullptr, 1, 1}, {"0", 0, 0}, {"-1", -1, 0}, {"x", 0, 0},
      {"4abc", 4, 4},  {"4", 4, 4}, {"3", 3, 3},   {"99", 99, 4},
  };
  for (const Case& c : cases) {
    // For the unset case, env -u also removes a value inherited from the environment in which the
    // tests run.
    std::string cmd = c.env ? std::string("env VOND_LOG_LEVEL='") + c.env + "' "
                            : std::string("env -u VOND_LOG_LEVEL ");
    // VOND_LOG_PROBE has to be a string literal, since it is joined to the redirection at compile
    // time. The redirection brings the records on standard error into the same pipe as the "min="
    // line.
    cmd += VOND_LOG_PROBE " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    // The output is read to its end first, so the child cannot be stuck on a full pipe when pclose
    // waits for it. A nonzero status means that the probe did not run or failed.
    ASSERT_EQ(::pclose(p), 0) << cmd;
    const std::string label = c.env ? c.env : "(unset)";
    for (int level = 0; level <= 3; ++level) {
      const bool shown = out.find("] level " + std::to_string(level) + "\n") != std::string::npos;
      EXPECT_EQ(shown, level < c.printed) << label << " level " << level << "\n" << out;
    }
    const std::string m = std::to_string(c.min);
    // The probe sets the variable to 9 between its two readings, so equal values show that the
    // change had no effect.
    EXPECT_NE(out.find("min=" + m + " after=" + m + "\n"), std::string::npos) << label << out;
  }
}

}  // namespace
