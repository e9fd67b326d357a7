/*
 * Drives the process-wide trace sink through enabling, scopes and disabling, then checks the JSON
 * document it leaves. Trace wraps a body in that cycle, and EventNames reads the event names from
 * the document, the scope closed last coming first. The sink, its count of enables and its pending
 * events are shared by the tests of the process, so a test must balance its enables and close what
 * it opens. Scopes come from TracingScope objects, which close at the end of their block, and from
 * holders, which need an explicit pop.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tfrt/tracing.h"
#include "runtime/executor.h"
#include "runtime/logging.h"
#include "runtime/vond_helper.h"
#include "vondrel/driver/tracing.h"

namespace {

using tfrt::tracing::TracingLevel;
using tfrt::tracing::TracingScope;
using json = nlohmann::json;

// Runs `body` with tracing enabled at `level` and returns the document.
std::string Trace(TracingLevel level, const std::function<void()>& body) {
  // The document is written when the last enable is taken back, so the body must leave the count
  // as it found it. A body that throws would skip the disable and leave tracing on for later
  // tests.
  vond::EnableTracing(level);
  body();
  vond::DisableTracing();
  return vondrel::tracing::ToJSON();
}

std::vector<std::string> EventNames(const std::string& doc) {
  json j = json::parse(doc);
  std::vector<std::string> names;
  const auto& events = j.at("traceEvents");
  EXPECT_TRUE(events.back().empty()) << "the list ends with an empty object";
  // Stops before the final empty object, which has no name. That object lets every real event line
  // end in a comma.
  for (size_t i = 0; i + 1 < events.size(); ++i) names.push_back(events[i].at("name"));
  return names;
}

// The exact text of a trace without events. Tests compare it whole, so spacing and the final
// newline count.
constexpr const char kEmptyDoc[] =
    "{\n  \"traceEvents\": [\n    {}\n  ],\n  \"displayTimeUnit\": \"ns\"\n}\n";

TEST(TracingSinkTest, EnableRequestsAreCounted) {
  // Clear what earlier tests may have left.
  Trace(TracingLevel::Default, [] {});
  ASSERT_EQ(vondrel::tracing::ToJSON(), kEmptyDoc);

  vond::DisableTracing();  // without an enable: nothing changes
  EXPECT_EQ(vondrel::tracing::ToJSON(), kEmptyDoc);

  vond::EnableTracing(TracingLevel::Default);
  EXPECT_EQ(vondrel::tracing::ToJSON(), "") << "an enable empties the document";
  // The count goes to 2 here, to 1 at the next disable and to 0 at the one after, and the document
  // is filled at 0.
  vond::EnableTracing(TracingLevel::Default);
  {
    TracingScope s(TracingLevel::Default, "one");
  }
  vond::DisableTracing();
  EXPECT_EQ(vondrel::tracing::ToJSON(), "") << "still enabled once";
  EXPECT_EQ(tfrt::tracing::GetCurrentTracingLevel(), TracingLevel::Default);
  vond::DisableTracing();
  const std::string doc = vondrel::tracing::ToJSON();
  EXPECT_EQ(EventNames(doc), std::vector<std::string>{"one"});
  EXPECT_EQ(tfrt::tracing::GetCurrentTracingLevel(), 0);
  vond::DisableTracing();
  EXPECT_EQ(vondrel::tracing::ToJSON(), doc) << "a third disable writes nothing";
}

TEST(TracingSinkTest, EmptyTraceAndLineFormat) {
  EXPECT_EQ(Trace(TracingLevel::Debug, [] {}), kEmptyDoc);
  const std::string doc =
      Trace(TracingLevel::Default, [] { TracingScope s(TracingLevel::Default, "work"); });
  // Times are printed with three decimals, the thread id is a string of digits and the process id
  // a bare 0. The pattern has to match the whole document, not a part of it.
  const std::regex line(
      "\\{\n  \"traceEvents\": \\[\n"
      "    \\{\"ph\": \"X\", \"name\": \"work\", \"pid\": 0, \"tid\": \"\\d+\", "
      "\"ts\": \\d+\\.\\d{3}, \"dur\": \\d+\\.\\d{3}\\},\n"
      "    \\{\\}\n  \\],\n  \"displayTimeUnit\": \"ns\"\n\\}\n");
  EXPECT_TRUE(std::regex_match(doc, line)) << doc;
}

// A scope is recorded when its level is not above the tracing level. Tracing at Default thus keeps
// the None and Default scopes and drops the Verbose and Debug ones.
TEST(TracingSinkTest, ScopeActivityFollowsLevel) {
  const TracingLevel levels[] = {TracingLevel::None, TracingLevel::Default, TracingLevel::Verbose,
                                 TracingLevel::Debug};
  for (TracingLevel tracing : {TracingLevel::Default, TracingLevel::Verbose, TracingLevel::Debug}) {
    std::vector<std::string> expected;
    const std::string doc = Trace(tracing, [&] {
      for (TracingLevel scope : levels) {
        const std::string name = "kit" + std::to_string(int(scope));
        {
          TracingScope s(scope, name);
        }
        auto holder = vond::PushTracingScope(scope, "holder" + std::to_string(int(scope)));
        vond::PopTracingScope(*holder);  // succeeds whether or not recorded
        if (scope <= tracing) {
          // Inserted at the front because the document lists the last closed first. At Default
          // that gives the Default holder, the Default kit scope, then the None holder and the
          // None kit scope.
          expected.insert(expected.begin(), name);
          expected.insert(expected.begin(), "holder" + std::to_string(int(scope)));
        }
      }
    });
    EXPECT_EQ(EventNames(doc), expected) << "tracing level " << int(tracing);
  }
}

TEST(TracingSinkTest, LevelAboveDebugIsClamped) {
  const std::string doc = Trace(static_cast<TracingLevel>(7), [] {
    // Checked inside the body, since the level is in force just between enable and disable.
    EXPECT_EQ(tfrt::tracing::GetCurrentTracingLevel(), TracingLevel::Debug);
    TracingScope s(TracingLevel::Debug, "deep");
  });
  EXPECT_EQ(EventNames(doc), std::vector<std::string>{"deep"});
}

TEST(TracingSinkTest, NestedScopesNewestFirst) {
  const std::string doc = Trace(TracingLevel::Default, [] {
    TracingScope outer(TracingLevel::Default, "outer");
    {
      TracingScope inner(TracingLevel::Default, "inner");
    }
  });
  json j = json::parse(doc);
  // The outer scope comes first although it opened first: events are ordered by closing, and it
  // closes last.
  EXPECT_EQ(EventNames(doc), (std::vector<std::string>{"outer", "inner"}));
  const auto& outer = j["traceEvents"][0];
  const auto& inner = j["traceEvents"][1];
  // The outer interval must contain the inner one, starting no later and ending no earlier.
  EXPECT_LE(outer["ts"].get<double>(), inner["ts"].get<double>());
  EXPECT_GE(outer["ts"].get<double>() + outer["dur"].get<double>(),
            inner["ts"].get<double>() + inner["dur"].get<double>());
  EXPECT_EQ(outer["tid"], inner["tid"]);
}

TEST(TracingSinkTest, NamesAreEscaped) {
  // The last but one name has an explicit length of 5: three letters and two control characters.
  const std::vector<std::string> names = {"say \"hi\"", "back\\slash", "line\nbreak\ttab",
                                          std::string("ctl\x01\x1f", 5), "plain"};
  const std::string doc = Trace(TracingLevel::Default, [&] {
    for (const auto& n : names) {
      auto h = vond::PushTracingScope(TracingLevel::Default, n);
      h->Pop();
    }
  });
  std::vector<std::string> got = EventNames(doc);
  // Back to the order of closing, which here is also the order of the input.
  std::reverse(got.begin(), got.end());
  EXPECT_EQ(got, names);
  // Searches the raw text, because parsing would hide an escape that was not needed.
  EXPECT_NE(doc.find("\"name\": \"plain\""), std::string::npos) << "clean names print as they are";
}

TEST(TracingSinkTest, HoldersCloseTheirOwnScope) {
  const std::string doc = Trace(TracingLevel::Default, [] {
    auto a = vond::PushTracingScope(TracingLevel::Default, "a");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto b = vond::PushTracingScope(TracingLevel::Default, "b");
    {
      TracingScope k(TracingLevel::Default, "kernel");  // a kit scope in between
      // The kernel scope is the innermost open one at this point. Closing whatever was opened last
      // would end it in place of a, so a holder has to find its own scope.
      vond::PopTracingScope(*a);                        // out of order
    }
    vond::PopTracingScope(*b);
    auto never = vond::PushTracingScope(TracingLevel::Default, "never popped");
    // The event is dropped rather than written, which is why three names are expected below and
    // not four.
    never.reset();  // destroying a holder does not close its scope
  });
  json j = json::parse(doc);
  std::map<std::string, json> by_name;
  for (const auto& e : j["traceEvents"])
    if (!e.empty()) by_name[e["name"]] = e;
  ASSERT_EQ(by_name.size(), 3u) << doc;
  ASSERT_TRUE(by_name.count("a") && by_name.count("b") && by_name.count("kernel")) << doc;
  // a started about 2 ms before b and lasted longer than b's gap to it.
  EXPECT_GE(by_name["b"]["ts"].get<double>() - by_name["a"]["ts"].get<double>(), 1500.0);
  // Times are in microseconds. The sleep takes at least 2000, and the bound of 1500 leaves some
  // slack. Scope a is popped after b has opened, so it spans the whole sleep.
  EXPECT_GE(by_name["a"]["dur"].get<double>(), 1500.0);
  // The next trace starts clean: nothing of this one is left open.
  EXPECT_EQ(Trace(TracingLevel::Default, [] {}), kEmptyDoc);
}

TEST(TracingSinkTest, SecondPopThrows) {
  // Tracing is off here, so nothing is recorded, yet the holder still tracks whether it was
  // popped.
  auto h = vond::PushTracingScope(TracingLevel::Default, "x");
  vond::PopTracingScope(*h);
  try {
    vond::PopTracingScope(*h);
    // Reached when the second pop does not throw, which makes a silent success a failure.
    FAIL() << "expected an exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "tried to pop the TracingScope which was already popped");
  }
  EXPECT_THROW(h->Pop(), std::runtime_error);  // the holder stays usable
}

TEST(TracingSinkTest, LevelNoneScopesWhileOffJoinTheNextTrace) {
  // Flushes events left over from earlier tests, so the list at the end can be compared exactly.
  Trace(TracingLevel::Default, [] {});
  {
    // Level None is not above the level in force even when tracing is off, so this scope is
    // recorded. It waits in the sink, and the next enable empties the document without discarding
    // it.
    TracingScope s(TracingLevel::None, "while off");
  }
  {
    TracingScope s(TracingLevel::Default, "not recorded");
  }
  EXPECT_EQ(EventNames(Trace(TracingLevel::Default, [] {})), std::vector<std::string>{"while off"});
}

TEST(TracingSinkTest, ManyThreads) {
  constexpr int kThreads = 8, kScopes = 10000;
  const std::string doc = Trace(TracingLevel::Default, [] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is copied into the thread because the loop variable moves on; it also names the scopes,
      // which ties each name to one thread.
      threads.emplace_back([t] {
        for (int i = 0; i < kScopes; ++i) {
          TracingScope s(TracingLevel::Default, "t" + std::to_string(t));
        }
      });
    }
    // All threads must finish before Trace disables, so that their scopes are closed when the
    // document is written.
    for (auto& th : threads) th.join();
  });
  json j = json::parse(doc);
  std::map<std::string, std::map<std::string, int>> per_name_tid;
  size_t events = 0;
  for (const auto& e : j["traceEvents"]) {
    if (e.empty()) continue;
    ++events;
    per_name_tid[e["name"]][e["tid"]]++;
  }
  // 8 threads with 10000 scopes each make 80000 events; none may be lost when threads record at
  // the same time.
  EXPECT_EQ(events, size_t{kThreads} * kScopes);
  ASSERT_EQ(per_name_tid.size(), size_t{kThreads});
  for (const auto& [name, tids] : per_name_tid) {
    ASSERT_EQ(tids.size(), 1u) << name;  // each thread reports under one id
    EXPECT_EQ(tids.begin()->second, kScopes) << name;
  }
}

TEST(TracingSinkTest, ExecuteBEFIsTracedAlsoWhenItFails) {
  auto host = vond::CreateHostContext();
  vond::log::SetStreamSink(std::clog);
  std::ostringstream quiet;
  // The failure below logs a message, which goes to this stream instead of the test output.
  vond::log::SetStreamSink(quiet);
  const std::string doc = Trace(TracingLevel::Default, [&] {
    vond::BEFBuffer empty;
    std::vector<tsl::RCReference<tsl::AsyncValue>> results;
    // An empty buffer makes the call return 1. Its scope must close on that early way out too, or
    // the event would be missing.
    EXPECT_EQ(vond::ExecuteBEF(host.get(), empty, "main", {}, results), 1);
  });
  // The logger has to leave the local stream before that is destroyed.
  vond::log::SetStreamSink(std::cerr);
  EXPECT_EQ(EventNames(doc), std::vector<std::string>{"vond::ExecuteBEF"});
  // Not traced below its level.
  std::ostringstream quiet2;
  vond::log::SetStreamSink(quiet2);
  vond::BEFBuffer empty;
  std::vector<tsl::RCReference<tsl::AsyncValue>> results;
  // Run with tracing off, the call must leave no pending event, so the next trace is empty. That
  // would not hold if its scope had level None.
  vond::ExecuteBEF(host.get(), empty, "main", {}, results);
  vond::log::SetStreamSink(std::cerr);
  EXPECT_EQ(Trace(TracingLevel::Default, [] {}), kEmptyDoc);
}

TEST(TracingJsonTest, MicrosecondsMatchPrintfOfScaledDouble) {
  const int64_t cases[] = {0,
                           1,
                           5,
                           999,
                           1000,
                           1001,
                           123456789,
                           -1,
                           -999,
                           -1000,
                           -1234567,
                           86400000000000,
                           999999999999999,
                           3600123456789};
  for (int64_t ns : cases) {
    std::string got;
    // The helper turns nanoseconds into microseconds with three decimals and appends to the
    // string: 1001 gives "1.001" and -1 gives "-0.001".
    vondrel::tracing::AppendMicroseconds(got, ns);
    char want[64];
    // The reference value is the formatted double, so sign, leading zero and all digits must agree
    // with it, up to 86400000000000, which gives "86400000000.000".
    std::snprintf(want, sizeof(want), "%.3f", static_cast<double>(ns) * 0.001);
    EXPECT_EQ(got, want) << ns;
  }
}

TEST(TracingJsonTest, EscapeTable) {
  const struct {
    std::string in, out;
  } cases[] = {{"", ""},
               {"abc", "abc"},
               {"\"", "\\\""},
               {"\\", "\\\\"},
               {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
               {std::string("\0", 1), "\\u0000"},
               {"\x1b", "\\u001b"},
               {"\x7f", "\x7f"},
               {"caf\xc3\xa9", "caf\xc3\xa9"}};
  for (const auto& c : cases) {
    std::string out;
    vondrel::tracing::AppendJSONEscaped(out, c.in);
    EXPECT_EQ(out, c.out);
    // Adds the quotes the helper leaves out and parses the result, so the text must be valid JSON
    // that reads back as the input, besides matching the table.
    EXPECT_EQ(json::parse("\"" + out + "\"").get<std::string>(), c.in);
  }
}

// The process's sink is never destroyed: a thread that still traces while the
// process exits (static destruction under way) reaches a live sink.
TEST(TracingSinkDeathTest, ThreadsTracingAtExitReachALiveSink) {
  // In this style the child process runs the test binary anew instead of going on from a bare
  // fork, which matters as the statement starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        vond::EnableTracing(TracingLevel::Default);
        static std::atomic<bool> started{false};
        std::thread([] {
          // The loop has no end and the thread is detached, so it is still opening and closing
          // scopes while std::exit runs static destructors.
          for (;;) {
            TracingScope scope(TracingLevel::Default, std::string_view("late"));
            // Set inside an open scope, so the main thread does not exit before tracing in the
            // other thread is under way.
            started.store(true);
          }
        }).detach();
        while (!started.load()) std::this_thread::yield();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
