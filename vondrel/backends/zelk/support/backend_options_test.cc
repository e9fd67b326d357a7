/*
 * Checks the backend options that SetBackendOptions and GetBackendOptions share across the whole
 * process, and the table that describes them. The options persist between calls, so the fixture
 * resets them around each test, and the checks work on what GetBackendOptions returns after a set.
 * A set is expected to return 0 when its entries are all accepted and 1 when one is refused. The
 * last test runs setters and getters from several threads at once.
 */
#include <gtest/gtest.h>

#include <thread>

#include <arrow/type.h>

#include "vondrel/backends/zelk/support/backend_options.h"

namespace zelkbe {
namespace {

class BackendOptionsTest : public ::testing::Test {
 protected:
  // Resetting on both sides keeps a test from seeing values left earlier in the process and from
  // leaving its own to whatever runs next.
  void SetUp() override { internal::ResetBackendOptionsForTesting(); }
  void TearDown() override { internal::ResetBackendOptionsForTesting(); }
  // Sets a single option and passes on the return code, so that a case can assert the code and the
  // stored value separately.
  static int Set(const std::string& key, const std::string& value) {
    return SetBackendOptions({{key, value}});
  }
};

TEST_F(BackendOptionsTest, Defaults) {
  const BackendOptions o = GetBackendOptions();
  EXPECT_EQ(o.block_size, -1);
  EXPECT_EQ(o.groupby_algo, -1);
  EXPECT_EQ(o.dictionary_rebuild_ratio, 100);
  EXPECT_EQ(o.join_algo, 0);
  // The value 0 is also what an explicit "auto" stores, so this flag is what tells an untouched
  // option from a chosen one.
  EXPECT_FALSE(o.join_algo_given);
  EXPECT_EQ(o.join_min_chunks_factor, -1.0f);
  EXPECT_EQ(o.prof_hz, 0.0f);
  EXPECT_EQ(o.thread_policy, BackendOptions::None);
  ASSERT_NE(o.all_null_type, nullptr);
  EXPECT_EQ(o.all_null_type->ToString(), "double");
  // An empty map has nothing to refuse and counts as success.
  EXPECT_EQ(SetBackendOptions({}), 0);
}

TEST_F(BackendOptionsTest, OptionTable) {
  const auto table = MakeBackendOptionTable();
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"block_size", "block size of read_csv"},
      {"groupby.algo", "algorithm of groupby"},
      {"join.algo", "join algorithm: auto or zelk or arrow"},
      {"join.min_chunks_factor", "nthreads * min_chunks_factor"},
      {"prof.hz", "clock frequency"},
      {"thread_policy", "number of threads and thread binding"},
  };
  // An assertion that ends the test, because the loop below indexes both lists by the size of one.
  // Comparing by position also fixes the order of the table.
  ASSERT_EQ(table.size(), expected.size());
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].name, expected[i].first);
    EXPECT_EQ(table[i].descriptions, std::vector<std::string>{expected[i].second});
  }
}

// One setting, the return code expected for it, and a predicate on the options afterwards. For a
// refused value the predicate checks that the default is still there.
struct ValueCase {
  std::string key, value;
  int rc;
  std::function<bool(const BackendOptions&)> check;
};

TEST_F(BackendOptionsTest, ValuesParsedOrRefused) {
  // Spaces around a number are accepted, but "4 2" and trailing text are not, and names must match
  // in case. Out-of-range numbers are refused rather than bent to fit: 3000000000 is above the
  // 32-bit maximum of 2147483647, 1e50 is beyond the largest float, and 1e-50 is too small for a
  // float other than zero. The hexadecimal "0x1p-1" is 1 times 2 to the power -1, that is 0.5.
  const std::vector<ValueCase> cases = {
      {"block_size", "42abc", 1, [](auto& o) { return o.block_size == -1; }},
      {"block_size", "4 2", 1, [](auto& o) { return o.block_size == -1; }},
      {"block_size", "  -7", 0, [](auto& o) { return o.block_size == -7; }},
      {"block_size", "-7 ", 0, [](auto& o) { return o.block_size == -7; }},
      {"block_size", "abc", 1, [](auto& o) { return o.block_size == -1; }},
      {"block_size", "3000000000", 1, [](auto& o) { return o.block_size == -1; }},
      {"block_size", "", 1, [](auto& o) { return o.block_size == -1; }},
      {"groupby.algo", "auto", 1, [](auto& o) { return o.groupby_algo == -1; }},
      {"groupby.algo", "Auto", 0, [](auto& o) { return o.groupby_algo == 8; }},
      {"groupby.algo", "SplitAndZelk", 0, [](auto& o) { return o.groupby_algo == 6; }},
      {"groupby.algo", "NoCardEst", 0, [](auto& o) { return o.groupby_algo == 0; }},
      {"join.algo", "Zelk", 1, [](auto& o) { return !o.join_algo_given; }},
      {"join.algo", "zelk", 0, [](auto& o) { return o.join_algo == 2 && o.join_algo_given; }},
      {"join.algo", "auto", 0, [](auto& o) { return o.join_algo == 0 && o.join_algo_given; }},
      {"thread_policy", "NumCoreBindCpu", 0,
       [](auto& o) { return o.thread_policy == BackendOptions::NumCoreBindCpu; }},
      {"thread_policy", "numcore", 1,
       [](auto& o) { return o.thread_policy == BackendOptions::None; }},
      {"join.min_chunks_factor", "0", 0, [](auto& o) { return o.join_min_chunks_factor == 0.0f; }},
      {"join.min_chunks_factor", "-2", 0,
       [](auto& o) { return o.join_min_chunks_factor == -2.0f; }},
      {"join.min_chunks_factor", "1e-50", 1,
       [](auto& o) { return o.join_min_chunks_factor == -1.0f; }},
      {"join.min_chunks_factor", "1e50", 1,
       [](auto& o) { return o.join_min_chunks_factor == -1.0f; }},
      {"join.min_chunks_factor", "0x1p-1", 0,
       [](auto& o) { return o.join_min_chunks_factor == 0.5f; }},
      {"join.min_chunks_factor", "1.5x", 1,
       [](auto& o) { return o.join_min_chunks_factor == -1.0f; }},
      {"prof.hz", "2.5GHz", 1, [](auto& o) { return o.prof_hz == 0.0f; }},
      {"prof.hz", "2.5", 0, [](auto& o) { return o.prof_hz == 2.5f; }},
      {"prof.hz", "fast", 1, [](auto& o) { return o.prof_hz == 0.0f; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + "=" + c.value);
    // The refused cases expect defaults, so each case starts afresh; otherwise "abc" would find
    // the -7 stored by the case before it.
    internal::ResetBackendOptionsForTesting();
    EXPECT_EQ(Set(c.key, c.value), c.rc);
    EXPECT_TRUE(c.check(GetBackendOptions()));
  }
}

TEST_F(BackendOptionsTest, UnknownKeyStopsTheWalkAfterTheEntriesBeforeIt) {
  EXPECT_EQ(Set("no.such.option", "1"), 1);
  const std::unordered_map<std::string, std::string> options = {
      {"block_size", "5"}, {"bogus", "x"}, {"prof.hz", "3"}};
  EXPECT_EQ(SetBackendOptions(options), 1);
  const BackendOptions o = GetBackendOptions();
  bool before = true;
  // The order of an unordered map is unspecified, so the expected result comes from walking the
  // same map. If it yields prof.hz, bogus, block_size, then prof_hz must be 3 and block_size still
  // -1.
  for (const auto& [key, value] : options) {
    if (key == "bogus") {
      before = false;
      continue;
    }
    const bool applied = key == "block_size" ? o.block_size == 5 : o.prof_hz == 3.0f;
    EXPECT_EQ(applied, before) << key;
  }
}

TEST_F(BackendOptionsTest, ValuesStayUntilSetAgain) {
  EXPECT_EQ(SetBackendOptions({{"block_size", "1"}, {"join.algo", "arrow"}}), 0);
  // This call names only prof.hz, so the two values set before it must survive: a set merges into
  // the options and does not replace them.
  EXPECT_EQ(Set("prof.hz", "1"), 0);
  const BackendOptions o = GetBackendOptions();
  EXPECT_EQ(o.block_size, 1);
  EXPECT_EQ(o.join_algo, 1);
  EXPECT_EQ(o.prof_hz, 1.0f);
}

TEST_F(BackendOptionsTest, ConcurrentWritersAndReaders) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        // The values run from 0 to 3199. Each thread writes before it reads, so a negative block
        // size would mean that the default of -1 had come back.
        SetBackendOptions({{"block_size", std::to_string(t * 1000 + i)}});
        const BackendOptions o = GetBackendOptions();
        EXPECT_GE(o.block_size, 0);
      }
    });
  }
  // The threads must end before TearDown resets the options they use, and destroying a thread that
  // is still joinable would terminate the process.
  for (auto& th : threads) th.join();
}

}  // namespace
}  // namespace zelkbe
