/*
 * Tests the tracing layer through sinks that keep what they are told, and compares that with the
 * calls each test makes. The level and the number of open tracing requests are global state, so
 * the fixture registers its own sink and sets the Default level before a test, then closes open
 * requests afterwards. Most tests run on one thread and compare an ordered list of strings. The
 * last one swaps two counting sinks under a running tracer thread and compares push and pop
 * totals.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tfrt/logging.h"
#include "tfrt/tracing.h"

namespace {

using namespace tfrt::tracing;

class RecordingSink : public TracingSink {
 public:
  llvm::Error RequestTracing(bool enable) override {
    log.push_back(enable ? "enable" : "disable");
    return llvm::Error::success();
  }
  void RecordTracingEvent(NameGenerator gen) override { log.push_back("event " + gen()); }
  void PushTracingScope(NameGenerator gen) override { log.push_back("push " + gen()); }
  void PopTracingScope() override { log.push_back("pop"); }
  std::vector<std::string> log;
};

class TracingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterTracingSink(&sink_);
    SetTracingLevel(Default);
  }
  // The request count outlives a test, so requests left open are closed here until the level reads
  // None. The sink is unregistered last, so that the tracing layer does not keep a pointer to a
  // member that is about to be destroyed.
  void TearDown() override {
    while (GetCurrentTracingLevel() != None) RequestTracing(false);
    RegisterTracingSink(nullptr);
  }
  RecordingSink sink_;
};

TEST_F(TracingTest, RequestsAreCountedAndTheSinkHearsOnlyTheEdges) {
  RequestTracing(false);  // nothing enabled: no effect
  EXPECT_TRUE(sink_.log.empty());
  SetTracingLevel(Verbose);
  EXPECT_EQ(GetCurrentTracingLevel(), None);
  RequestTracing(true);
  EXPECT_EQ(GetCurrentTracingLevel(), Verbose);
  RequestTracing(true);
  // The count goes from two to one here, so tracing stays on and the sink hears nothing.
  RequestTracing(false);
  EXPECT_EQ(GetCurrentTracingLevel(), Verbose);  // one request still open
  SetTracingLevel(Debug);                        // takes effect at once while on
  EXPECT_EQ(GetCurrentTracingLevel(), Debug);
  RequestTracing(false);
  EXPECT_EQ(GetCurrentTracingLevel(), None);
  // The count is already zero, so this must not produce a second "disable". Six requests in this
  // test give two log entries.
  RequestTracing(false);
  EXPECT_EQ(sink_.log, (std::vector<std::string>{"enable", "disable"}));
  EXPECT_EQ(internal::kCurrentTracingLevel > 0, false);
}

TEST_F(TracingTest, LevelsAboveTheMaximumAreClampedWithAWarning) {
  std::vector<std::string> lines;
  tsl::LogSink previous =
      tsl::SetLogSink([&](tsl::LogSeverity, std::string_view m) { lines.emplace_back(m); });
  SetTracingLevel(static_cast<TracingLevel>(7));
  // Restored before the checks, because the installed lambda refers to the local `lines`.
  tsl::SetLogSink(previous);
  EXPECT_EQ(lines,
            std::vector<std::string>{"Tracing level '7' clamped to TFRT_MAX_TRACING_LEVEL ('3')"});
  RequestTracing(true);
  EXPECT_EQ(GetCurrentTracingLevel(), Debug);
}

TEST_F(TracingTest, ScopesAreActiveOnlyAtOrBelowTheCurrentLevel) {
  struct Row {
    bool tracing_on;
    TracingLevel current;
    TracingLevel scope;
    bool active;
  };
  // A scope is active when its level is not above the current one, and the current level is None
  // while tracing is off. That is why a None scope is active even in the last row.
  const Row rows[] = {
      {true, Default, Default, true},
      {true, Default, Verbose, false},
      {true, Default, None, true},
      {true, Debug, Debug, true},
      {true, Debug, static_cast<TracingLevel>(4), false},
      {false, Debug, Default, false},
      {false, Debug, None, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.tracing_on << " " << row.current << " " << row.scope);
    SetTracingLevel(row.current);
    if (row.tracing_on) RequestTracing(true);
    // Drops the "enable" entry, so that `want` can start with the scope.
    sink_.log.clear();
    int generated = 0;
    {
      TracingScope scope(row.scope, [&] {
        ++generated;
        return std::string("work");
      });
      EXPECT_EQ(scope.active(), row.active);
      RecordTracingEvent(row.scope, [] { return std::string("tick"); });
    }
    if (row.tracing_on) RequestTracing(false);
    EXPECT_EQ(generated, row.active ? 1 : 0);  // names are built only when recorded
    std::vector<std::string> want;
    if (row.active) want = {"push work", "event tick", "pop"};
    if (row.tracing_on) want.push_back("disable");
    EXPECT_EQ(sink_.log, want);
  }
}

TEST_F(TracingTest, FixedNameScopeAndNoSink) {
  RequestTracing(true);
  sink_.log.clear();
  {
    TracingScope scope(Default, std::string_view("vond::ExecuteBEF"));
  }
  EXPECT_EQ(sink_.log, (std::vector<std::string>{"push vond::ExecuteBEF", "pop"}));
  // Without a sink, direct use of the hook is still safe.
  RegisterTracingSink(nullptr);
  ASSERT_NE(internal::CurrentSink(), nullptr);
  // Tracing is still on, so this scope takes the active path with no sink registered.
  TracingScope orphan(Default, [] { return std::string("x"); });
  internal::CurrentSink()->PushTracingScope([] { return std::string("y"); });
  internal::CurrentSink()->PopTracingScope();
  EXPECT_EQ(sink_.log.size(), 2u);
}

// Counts what reaches it; safe from any thread.
class CountingSink : public TracingSink {
 public:
  llvm::Error RequestTracing(bool) override { return llvm::Error::success(); }
  void RecordTracingEvent(NameGenerator) override { events.fetch_add(1); }
  void PushTracingScope(NameGenerator) override { pushes.fetch_add(1); }
  void PopTracingScope() override { pops.fetch_add(1); }
  std::atomic<int64_t> events{0}, pushes{0}, pops{0};
};

// One thread traces while another registers sinks: the sink pointer is read
// and written without a race, and each scope is popped on the sink it was
// pushed to.
TEST_F(TracingTest, SinksChangeWhileAnotherThreadTraces) {
  CountingSink a, b;
  RegisterTracingSink(&a);
  RequestTracing(true);
  std::atomic<bool> stop{false};
  std::atomic<int64_t> scopes{0};
  std::thread tracer([&] {
    while (!stop.load()) {
      TracingScope outer(Default, std::string_view("outer"));
      {
        TracingScope inner(Default, std::string_view("inner"));
      }
      RecordTracingEvent(Default, [] { return std::string("event"); });
      // Counted after both scopes have closed, so once the thread is joined the total equals the
      // number of pushes.
      scopes.fetch_add(2);
    }
  });
  // Runs at least 20000 switches, and goes on until 2000 scopes are counted, so a tracer thread
  // that starts late still overlaps with the switching.
  for (int i = 0; i < 20000 || scopes.load() < 2000; ++i) {
    RegisterTracingSink(i % 2 ? &a : &b);
  }
  stop.store(true);
  tracer.join();
  RegisterTracingSink(&sink_);
  // If a scope opened on `a` were popped on `b` after a switch, `a` would have one push too many
  // and `b` one pop too many.
  EXPECT_EQ(a.pushes.load(), a.pops.load());
  EXPECT_EQ(b.pushes.load(), b.pops.load());
  EXPECT_EQ(a.pushes.load() + b.pushes.load(), scopes.load());
}

}  // namespace
