// Compile-flag string parsing, the options records and the pandas-version
// switch.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "vondrel/options/compile_flags.h"

namespace vondrel {
namespace {

using OptionMap = std::unordered_map<std::string, std::unordered_map<std::string, std::string>>;

// One row holds a flag string, the return code, and the state of the options afterwards. Failing
// rows carry that state too, because parsing writes into the options as it goes: "-O0 -O1" returns
// -1 yet leaves do_opt false.
struct FlagCase {
  std::string flags;
  int rc;
  std::string target;
  bool do_opt;
  OptionMap backend_options;
};

class FlagTable : public ::testing::TestWithParam<FlagCase> {};

TEST_P(FlagTable, ParsesIntoOptions) {
  const FlagCase& c = GetParam();
  VondrelCompileOptions options;
  // These two values differ from the defaults (a disabled pass, a false flag), so a parser that
  // rebuilt the whole record instead of changing single fields would fail the checks at the end.
  options.pass_options["groupby"] = PassOptions{true, "x"};
  options._pd_version_under2 = true;
  EXPECT_EQ(ParseVondrelFlags(c.flags, options), c.rc);
  EXPECT_EQ(options.target, c.target);
  EXPECT_EQ(options.do_opt, c.do_opt);
  // The maps are compared whole, so a stray empty entry fails as well: "-Bzelk" names a backend
  // but has no pairs, and must leave the map empty rather than holding "zelk" with nothing in it.
  EXPECT_EQ(options.backend_options, c.backend_options);
  // Fields outside the flag string are never touched.
  ASSERT_EQ(options.pass_options.size(), 1u);
  EXPECT_TRUE(options.pass_options["groupby"].enabled);
  EXPECT_EQ(options.pass_options["groupby"].options, "x");
  EXPECT_TRUE(options._pd_version_under2);
}

// Tokens are applied left to right, and an error stops the walk without undoing earlier ones: "-O0
// -Bzelk,a=1 -t" keeps both changes and returns -1. A single -B token is all or nothing, though:
// "-Bzelk,a=1,,b=2" stores nothing, not even a=1.
INSTANTIATE_TEST_SUITE_P(
    Flags, FlagTable,
    ::testing::Values(
        // nothing to do
        FlagCase{"", 0, "zelk", true, {}}, FlagCase{" \t\n\v\f\r ", 0, "zelk", true, {}},
        FlagCase{"\"\"", 0, "zelk", true, {}},
        // targets and optimisation
        FlagCase{"-t zelk -O0", 0, "zelk", false, {}}, FlagCase{"-t other", 0, "other", true, {}},
        FlagCase{"--target \"my backend\"", 0, "my backend", true, {}},
        FlagCase{"-t a -t b", 0, "b", true, {}},
        FlagCase{"-t -O0", 0, "-O0", true, {}},  // the value is taken unchanged
        FlagCase{"\"-O0\"", 0, "zelk", false, {}}, FlagCase{"-O0 -O0", 0, "zelk", false, {}},
        // "-t" without a value
        FlagCase{"-t", -1, "zelk", true, {}}, FlagCase{"-O0 --target", -1, "zelk", false, {}},
        // unknown tokens; earlier changes stay
        FlagCase{"-O1", -1, "zelk", true, {}}, FlagCase{"-x", -1, "zelk", true, {}},
        FlagCase{"x", -1, "zelk", true, {}}, FlagCase{"-", -1, "zelk", true, {}},
        FlagCase{"-O0 -O1", -1, "zelk", false, {}}, FlagCase{"-t a -O1 -t b", -1, "a", true, {}},
        // quoting
        FlagCase{"\"abc", -1, "zelk", true, {}},
        FlagCase{"-t a \"", -1, "zelk", true, {}},  // tokenizing fails first
        FlagCase{"-t\"x\"", -1, "zelk", true, {}},  // quote inside a bare token
        FlagCase{"\"-t\"\"q\"", 0, "q", true, {}},  // quoted tokens back to back
        // backend options
        FlagCase{"-Bzelk,thread_policy=Auto,block_size=4096",
                 0,
                 "zelk",
                 true,
                 {{"zelk", {{"thread_policy", "Auto"}, {"block_size", "4096"}}}}},
        FlagCase{"-Bzelk,thread_policy=Auto,block_size=4096 -Bzelk,block_size=1",
                 0,
                 "zelk",
                 true,
                 {{"zelk", {{"thread_policy", "Auto"}, {"block_size", "1"}}}}},
        FlagCase{"-Bzelk", 0, "zelk", true, {}}, FlagCase{"-Bzelk,", 0, "zelk", true, {}},
        FlagCase{"-B,a=1", 0, "zelk", true, {{"", {{"a", "1"}}}}},
        FlagCase{"-Bzelk,=v", 0, "zelk", true, {{"zelk", {{"", "v"}}}}},
        FlagCase{"-Bzelk,a=1,a=2", 0, "zelk", true, {{"zelk", {{"a", "2"}}}}},
        FlagCase{"-Ba,k=1 -Bb,k=2", 0, "zelk", true, {{"a", {{"k", "1"}}}, {"b", {{"k", "2"}}}}},
        FlagCase{"\"-Bzelk,a=x y\"", 0, "zelk", true, {{"zelk", {{"a", "x y"}}}}},
        FlagCase{"-B", -1, "zelk", true, {}}, FlagCase{"-Bzelk,a", -1, "zelk", true, {}},
        FlagCase{"-Bzelk,a=", -1, "zelk", true, {}}, FlagCase{"-Bzelk,a=b=c", -1, "zelk", true, {}},
        FlagCase{"-Bzelk,a=1,,b=2", -1, "zelk", true, {}},
        FlagCase{"-Bzelk,a=1 -Bzelk,b", -1, "zelk", true, {{"zelk", {{"a", "1"}}}}},
        FlagCase{"-O0 -Bzelk,a=1 -t", -1, "zelk", false, {{"zelk", {{"a", "1"}}}}}));

// Split returns the size of the token vector on success and -1 for a quote left open.
TEST(Split, TokensQuotesAndCounts) {
  struct Case {
    std::string text;
    int rc;
    std::vector<std::string> tokens;
  };
  // A closing quote ends its token even with no blank after it, so "\"ab\"cd" gives two tokens. An
  // empty pair of quotes gives no token at all, which is why the flag string "\"\"" above parses
  // as nothing to do.
  const std::vector<Case> cases = {
      {"", 0, {}},
      {"  a  b\tc ", 3, {"a", "b", "c"}},
      {"\"ab\"cd", 2, {"ab", "cd"}},
      {"\"a b\" c", 2, {"a b", "c"}},
      {"\"\" a", 1, {"a"}},
      {"a\"b c", 2, {"a\"b", "c"}},  // a quote inside a token is ordinary
      {"x \"open", -1, {"x"}},       // tokens before the open quote stay
  };
  for (const Case& c : cases) {
    std::vector<std::string> tokens;
    EXPECT_EQ(internal::Split(c.text, tokens), c.rc) << c.text;
    // Compared on failure too, since the vector is not rolled back.
    EXPECT_EQ(tokens, c.tokens) << c.text;
  }
  // The count includes tokens the vector already held.
  std::vector<std::string> tokens = {"old"};
  // One token held before plus two new ones makes 3.
  EXPECT_EQ(internal::Split("a b", tokens), 3);
}

// The text here comes without the -B prefix. An empty name is accepted when a comma follows it,
// while a wholly empty text gives no result, as does a pair without "=".
TEST(ParseBackendOptions, NameAndPairs) {
  auto r = internal::parseBackendOptions("zelk");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, "zelk");
  EXPECT_TRUE(r->second.empty());
  r = internal::parseBackendOptions(",k=v");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, "");
  EXPECT_EQ(r->second.at("k"), "v");
  EXPECT_FALSE(internal::parseBackendOptions(""));
  EXPECT_FALSE(internal::parseBackendOptions("z,k"));
}

// The flag table leans on these defaults: its rows expect "zelk", true and an empty map wherever
// the string sets nothing.
TEST(CompileOptions, Defaults) {
  VondrelCompileOptions options;
  EXPECT_TRUE(options.do_opt);
  EXPECT_EQ(options.target, "zelk");
  EXPECT_TRUE(options.backend_options.empty());
  EXPECT_TRUE(options.pass_options.empty());
  EXPECT_FALSE(options._pd_version_under2);
  PassOptions pass;
  EXPECT_FALSE(pass.enabled);
  EXPECT_TRUE(pass.options.empty());
}

// The setter takes an int and the getter returns a bool. The value 2 would be missed by a test for
// equality with 1 or by looking at the lowest bit.
TEST(PdVersionFlag, NonZeroIsTrue) {
  EXPECT_FALSE(GetPdVersionUnder2());  // false before the first call
  for (int flag : {2, -1, 1}) {
    // Going back to 0 on each turn makes the true seen below come from this flag and not from the
    // turn before.
    SetPdVersionUnder2(0);
    SetPdVersionUnder2(flag);
    EXPECT_TRUE(GetPdVersionUnder2()) << flag;
  }
  SetPdVersionUnder2(0);
  EXPECT_FALSE(GetPdVersionUnder2());
}

// Each thread's request has its own flag: a scope on one thread is not seen
// on another, and ends with the flag it found.
TEST(PdVersionFlag, OneFlagPerThreadAndScope) {
  // The threads just count mismatches; the main thread judges the total after joining them all.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while threads run. The counter can be a
    // reference, since the joins come before it goes out of scope.
    threads.emplace_back([t, &wrong] {
      for (int round = 0; round < 2000; ++round) {
        // Neighbouring threads want opposite values in the same round (thread 0 true, thread 1
        // false in round 0), so a flag shared between threads would show up as a mismatch.
        const bool mine = (t + round) % 2 == 0;
        PandasVersionScope scope(mine);
        // Gives other threads a chance to set their own flag between this thread's write and its
        // read.
        std::this_thread::yield();
        if (GetPdVersionUnder2() != mine) ++wrong;
        {
          PandasVersionScope inner(!mine);
          if (GetPdVersionUnder2() == mine) ++wrong;
        }
        // The inner scope has to put back the value it found, not plain false; rounds where mine
        // is true tell the two apart.
        if (GetPdVersionUnder2() != mine) ++wrong;
      }
      // With the outer scope of the last round closed, the thread is back at the false it started
      // with.
      if (GetPdVersionUnder2()) ++wrong;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_FALSE(GetPdVersionUnder2());
}

}  // namespace
}  // namespace vondrel
