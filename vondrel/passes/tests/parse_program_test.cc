// The guarded parse entry: text the MLIR parser cannot take safely is refused
// with a clear reason, programs of the usual shape pass unchanged, and the
// tools that read program files (vondrel-run, vondrel-opt) survive all of it.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include <mlir/IR/Diagnostics.h>
#include <mlir/IR/OperationSupport.h>

#include "vondrel/driver/parse_program.h"
#include "vondrel/driver/vondrel_context.h"

namespace vondrel {
namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  out.reserve(s.size() * n);
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// One function returning a chain, with `body` before the return of `ret`.
std::string mainReturningChain(const std::string& body, const std::string& ret) {
  return "module {\n  func.func @main() -> !tfrt.chain {\n" + body + "    \"tfrt.return\"(" + ret +
         ") : (!tfrt.chain) -> ()\n  }\n}\n";
}

// The opening of a function in the host's generic form, up to its block
// label with `arguments`; the caller closes it with "}) : () -> ()".
std::string genericMain(const std::string& arguments) {
  return "\"func.func\"() <{function_type = () -> (), sym_name = \"main\"}> ({\n^bb0(" + arguments +
         "):\n";
}

// The crash, abort and slow-parse inputs found by fuzzing, and the other
// forms the check refuses.
struct Refused {
  const char* name;
  std::string text;
  const char* reason;  // the expected reason after "Failed to parse IR: "
};

std::vector<Refused> refusedCases() {
  const std::string chain = "    %a = \"tfrt.new.chain\"() : () -> !tfrt.chain\n";
  return {
      // The parser frees a block still in use when it cleans up after an
      // error in a module that it nests under an implicit one.
      {"value used across an implicit module",
       "\"tfrt.merge.chains\"(%a) : (!tfrt.chain) -> !tfrt.chain\nmodule {\n"
       "%a = \"tfrt.new.chain\"() : () -> !tfrt.chain\n\"bad.op\"() : () -> ()\n}\n",
       "line 2, column 1: a module must be the only top-level operation of the program (nested "
       "modules are "
       "not supported)"},
      {"two modules", "module {}\nmodule {}\n",
       "line 2, column 1: a module must be the only top-level"},
      {"module after a function", "func.func @f() { \"tfrt.return\"() : () -> () }\nmodule {}\n",
       "line 2, column 1: a module must be the only top-level"},
      {"nested module", "module {\n  module @inner {}\n}\n",
       "line 2, column 3: nested modules are not supported"},
      {"nested generic module", "module {\n  \"builtin.module\"() ({}) : () -> ()\n}\n",
       "line 2, column 3: nested modules are not supported"},
      {"modules 100k deep", repeat("module {", 100000) + repeat("}", 100000),
       "line 1, column 9: nested modules are not supported"},
      // A result index sizes a vector in the parser.
      {"huge result index", mainReturningChain(chain, "%a#2147483648"),
       "line 4, column 21: result index #2147483648 is beyond the limit of 1023"},
      {"result index with a blank", mainReturningChain(chain, "%a #500000000"),
       "line 4, column 22: result index #500000000 is beyond the limit of 1023"},
      {"index beyond its group",
       mainReturningChain("    %a:2 = \"test.two\"() : () -> (!tfrt.chain, !tfrt.chain)\n", "%a#2"),
       "line 4, column 21: result index #2 of %a is beyond the results of its defining operation"},
      {"index of a single result", mainReturningChain(chain, "%a#1"),
       "line 4, column 21: result index #1 of %a is beyond the results"},
      {"index of an undefined name", mainReturningChain(chain, "%zz#7"),
       "line 4, column 22: result index #7 of %zz is beyond the results"},
      // Nesting without a bound overflows the parser's stack.
      {"tuple types 200k deep",
       "module {\n  func.func @f() -> " + repeat("tuple<", 200000) + "i64" + repeat(">", 200000) +
           "\n}\n",
       "line 2, column 1556: brackets nested deeper than 256 levels"},
      {"array attribute 200k deep",
       "module attributes {x = " + repeat("[", 200000) + repeat("]", 200000) + "} {}",
       "line 1, column 279: brackets nested deeper than 256 levels"},
      {"call-site locations 100k deep",
       "module {} loc(" + repeat("callsite(", 100000) + "\"a\"" + repeat(" at \"b\")", 100000) +
           ")",
       "line 1, column 2318: brackets nested deeper than 256 levels"},
      // Quadratic in depth when not bounded.
      {"optional types 80k deep",
       "module {\n  func.func @f(%x: " + repeat("!vondrel.optional<", 80000) + "i64" +
           repeat(">", 80000) + ")\n}\n",
       "line 2, column 4609: brackets nested deeper than 256 levels"},
      {"regions 300 deep",
       "module {\n func.func @f() {\n" + repeat("\"vond.x\"() ({\n", 130) +
           repeat("}) : () -> ()\n", 130) + "}\n}\n",
       "line 130, column 9: brackets nested deeper than 256 levels"},
      // Affine expressions recurse on every operator, brackets or not.
      {"affine sum 100k terms",
       "#m = affine_map<(d0) -> (d0" + repeat(" + d0", 100000) + ")>\nmodule {}\n",
       "line 1, column 6: affine maps and integer sets are not supported"},
      {"integer set", "#s = affine_set<(d0) : (d0 >= 0)>\nmodule {}\n",
       "line 1, column 6: affine maps and integer sets are not supported"},
      // Integer literals parse in time cubic in their length.
      {"20000-digit integer",
       mainReturningChain("    %v = \"vond.constant.i64\"() {value = " + repeat("9", 20000) +
                              " : i64} : () -> i64\n" + chain,
                          "%a"),
       "line 3, column 41: number literal longer than 256 characters"},
      // The body of a verbose dialect symbol is scanned without comments and
      // then lexed with them: the two disagree about where it ends.
      {"comment in a verbose type body",
       "module {\n func.func @f(%x: !vondrel<\"table\" // >\n)\n}\n",
       "line 2, column 36: comment inside the body of a dialect type or attribute"},
      // A use resolved to a value defined later in another region: the
      // parser writes to freed memory when it cleans up after the error.
      {"value defined later in a region",
       "\"tfrt.return\"(%s) : (!vondrel.scalar) -> ()\n" + genericMain("") +
           "  %d = \"vond.get_string\"() <{value = \"x\"}> : () -> !tfrt.string\n"
           "  %s = \"vondrel.make_scalar.binary\"(%d) : (!tfrt.string) -> !vondrel.scalar\n"
           "  \"bad.op\"(() : () -> ()\n}) : () -> ()\n",
       "line 1, column 15: use of value %s before its definition"},
      {"block argument defined later",
       "\"tfrt.return\"(%arg0) : (!vondrel.scalar) -> ()\n" +
           genericMain("%arg0: !vondrel.scalar") + "  \"bad.op\"(() : () -> ()\n}) : () -> ()\n",
       "line 1, column 15: use of value %arg0 before its definition"},
      {"value defined later in another function",
       genericMain("") +
           "  %x = \"tfrt.merge.chains\"(%c) : (!tfrt.chain) -> !tfrt.chain\n}) : () -> ()\n" +
           genericMain("") +
           "  %c = \"tfrt.new.chain\"() : () -> !tfrt.chain\n  \"bad.op\"(() : () -> ()\n}) : () "
           "-> ()\n",
       "line 3, column 28: use of value %c before its definition"},
      {"result used in its own operation's region",
       genericMain("") +
           "  %r = \"tfrt.new.chain\"() ({\n    %x = \"tfrt.merge.chains\"(%r) : (!tfrt.chain) -> "
           "!tfrt.chain\n  }) : () -> !tfrt.chain\n}) : () -> ()\n",
       "line 4, column 30: use of value %r outside the region that defines it"},
      {"value of an earlier function",
       "module {\n  func.func @f() -> !tfrt.chain {\n" + chain +
           "    \"tfrt.return\"(%a) : (!tfrt.chain) -> ()\n  }\n"
           "  func.func @g() -> !tfrt.chain {\n    \"tfrt.return\"(%a) : (!tfrt.chain) -> ()\n  "
           "}\n}\n",
       "line 7, column 19: use of value %a outside the region that defines it"},
  };
}

class ParseProgramTest : public ::testing::Test {
 public:
  ParseProgramTest() { context_.getContext()->printOpOnDiagnostic(false); }

  // Parses `text` with the parser's diagnostics captured, not printed.
  mlir::OwningOpRef<mlir::ModuleOp> parse(llvm::StringRef text, std::string* error) {
    diagnostics_.clear();
    mlir::ScopedDiagnosticHandler capture(context_.getContext(), [&](mlir::Diagnostic& diag) {
      diagnostics_ += diag.str() + "\n";
      return mlir::success();
    });
    return ParseProgram(text, context_.getContext(), error);
  }

  VondrelContext context_;
  std::string diagnostics_;
};

TEST_F(ParseProgramTest, RefusesWhatTheParserCannotTake) {
  for (const Refused& c : refusedCases()) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(parse(c.text, &error));
    EXPECT_EQ(error.rfind(std::string(kParseFailedPrefix) + ": " + c.reason, 0), 0u) << error;
    // The refusal also reaches the context's handlers, without its position
    // (which is the diagnostic's location).
    EXPECT_NE(diagnostics_.find(error.substr(error.find(": ", error.find("column")) + 2)),
              std::string::npos)
        << diagnostics_;
    std::string reason;
    EXPECT_FALSE(CheckProgramText(c.text, &reason));
    EXPECT_EQ(std::string(kParseFailedPrefix) + ": " + reason, error);
  }
}

// Refusing an oversized input costs time linear in its size: an input 8
// times larger takes about 8 times as long (a quadratic refusal would take 64
// times as long; the bound sits between, wide enough for a changing load).
TEST_F(ParseProgramTest, RefusalTimeGrowsLinearly) {
  struct Grown {
    const char* name;
    std::string (*make)(int n);
  };
  const Grown cases[] = {
      {"modules deep", [](int n) { return repeat("module {", n) + repeat("}", n); }},
      {"optional types deep",
       [](int n) {
         return "module {\n  func.func @f(%x: " + repeat("!vondrel.optional<", n) + "i64" +
                repeat(">", n) + ")\n}\n";
       }},
      {"affine sum",
       [](int n) {
         return "#m = affine_map<(d0) -> (d0" + repeat(" + d0", n) + ")>\nmodule {}\n";
       }},
      {"long integer",
       [](int n) {
         return mainReturningChain("    %v = \"vond.constant.i64\"() {value = " + repeat("9", n) +
                                       " : i64} : () -> i64\n",
                                   "%v");
       }},
  };
  auto best_seconds = [&](const std::string& text) {
    double best = 1e30;
    for (int run = 0; run < 3; ++run) {
      std::string error;
      const auto start = std::chrono::steady_clock::now();
      EXPECT_FALSE(parse(text, &error));
      best = std::min(
          best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
  };
  for (const Grown& c : cases) {
    SCOPED_TRACE(c.name);
    const double small = best_seconds(c.make(20000));
    const double large = best_seconds(c.make(160000));
    EXPECT_LT(large, 32 * small + 0.2) << "n=20000: " << small << " s, n=160000: " << large << " s";
  }
}

// An operation with two results, a Python object and a chain.
std::string toPandas(const std::string& table, const std::string& chain) {
  return "\"vondrel.to_pandas.dataframe\"(" + table + ", " + chain +
         ") : (!vondrel.table, !tfrt.chain) -> (!vondrel.pyobj, !tfrt.chain)\n";
}

TEST_F(ParseProgramTest, ProgramsOfTheUsualShapePass) {
  const std::string chain = "    %a = \"tfrt.new.chain\"() : () -> !tfrt.chain\n";
  const std::string programs[] = {
      // One module with flat functions.
      mainReturningChain(chain, "%a"),
      mainReturningChain(chain, "%a#0"),
      // No module: the parser makes one.
      "func.func @main() -> i64 {\n  %c = \"vond.constant.i64\"() {value = 1 : i64} : () -> i64\n"
      "  \"tfrt.return\"(%c) : (i64) -> ()\n}\n"
      "func.func @other() { \"tfrt.return\"() : () -> () }\n",
      // A named module with attributes, aliases before and after, a trailing
      // location, comments with brackets and quotes in them.
      "#loc0 = loc(\"a.py\":1:2)\n!t = !vondrel.table\n// a comment with { ( [ < and \"\nmodule @m "
      "attributes "
      "{vondrel.tag = \"x{\"} {\n  func.func @main(%t: !t) -> !t {\n    \"tfrt.return\"(%t) : (!t) "
      "-> () "
      "loc(#loc1)\n  }\n} loc(#loc0)\n#loc1 = loc(\"a.py\":3:4)\n",
      // The generic form of the module.
      "\"builtin.module\"() ({\n  func.func @main() { \"tfrt.return\"() : () -> () }\n}) : () -> "
      "()\n",
      // Values: function arguments (with attributes, and a function
      // attribute dictionary before the body), result lists and groups,
      // block arguments of a region, names reused by the next function.
      "module {\n  func.func @f(%t: !vondrel.table {vondrel.a = 1}, %c: !tfrt.chain) -> "
      "(!vondrel.pyobj, "
      "!tfrt.chain) attributes {vondrel.b = {c = 2}} {\n    %o, %d = " +
          toPandas("%t", "%c") + "    %p:2 = " + toPandas("%t", "%d") +
          "    %m = \"tfrt.merge.chains\"(%d, %p#1) : (!tfrt.chain, !tfrt.chain) -> !tfrt.chain\n"
          "    \"tfrt.return\"(%o, %m) : (!vondrel.pyobj, !tfrt.chain) -> ()\n  }\n"
          "  func.func @g(%t: !tfrt.chain) -> !tfrt.chain {\n    %o = \"tfrt.merge.chains\"(%t) : "
          "(!tfrt.chain) -> !tfrt.chain\n    func.return %o : !tfrt.chain\n  }\n}\n",
      "\"builtin.module\"() ({\n  \"func.func\"() <{function_type = (!vondrel.table, !tfrt.chain) "
      "-> "
      "(!tfrt.chain), sym_name = \"main\"}> ({\n  ^bb0(%arg0: !vondrel.table loc(\"a\":1:1), "
      "%arg1: !tfrt.chain):\n"
      "    %0:2 = " +
          toPandas("%arg0", "%arg1") +
          "    %1 = \"tfrt.merge.chains\"(%0#1, %arg1) : (!tfrt.chain, !tfrt.chain) -> "
          "!tfrt.chain\n"
          "    \"tfrt.return\"(%1) : (!tfrt.chain) -> ()\n  }) : () -> ()\n"
          "  \"func.func\"() <{function_type = (!tfrt.chain) -> (!tfrt.chain), sym_name = "
          "\"other\"}> ({\n"
          "  ^bb0(%arg0: !tfrt.chain):\n    %0 = \"tfrt.merge.chains\"(%arg0) : (!tfrt.chain) -> "
          "!tfrt.chain\n"
          "    \"tfrt.return\"(%0) : (!tfrt.chain) -> ()\n  }) : () -> ()\n}) : () -> ()\n",
      // Nesting up to the limit.
      "module {\n  func.func @main(%x: " + repeat("!vondrel.optional<", 250) + "i64" +
          repeat(">", 250) + ") { \"tfrt.return\"() : () -> () }\n}\n",
      // Big numbers within the length limit, a string with brackets and an
      // escaped quote, a key named like an operation.
      "module {\n  func.func @main() -> ui64 {\n    %m = \"vond.constant.ui64\"() {value = "
      "18446744073709551615 : ui64, module = \"a\\\")}>\"} : () -> ui64\n    \"tfrt.return\"(%m) : "
      "(ui64) -> "
      "()\n  }\n}\n",
  };
  for (const std::string& text : programs) {
    SCOPED_TRACE(text.substr(0, 200));
    std::string error;
    EXPECT_TRUE(CheckProgramText(text, &error)) << error;
    EXPECT_TRUE(parse(text, &error)) << error << diagnostics_;
  }
}

TEST_F(ParseProgramTest, ResultGroupsWithinTheirCount) {
  // Only a `%v:K` group makes indices above 0; the largest group of a name
  // bounds its indices.
  for (const char* count : {"3", "0x3"}) {
    const std::string text =
        std::string("module {\n  func.func @main() -> !tfrt.chain {\n    %a:") + count +
        " = \"tfrt.call\"() : () -> (!tfrt.chain, !tfrt.chain, !tfrt.chain)\n"
        "    \"tfrt.return\"(%a#2) : (!tfrt.chain) -> ()\n  }\n}\n";
    std::string reason;
    EXPECT_TRUE(CheckProgramText(text, &reason)) << count << ": " << reason;
  }
}

TEST_F(ParseProgramTest, ParserErrorsCarryTheirReason) {
  std::string error;
  EXPECT_FALSE(parse("module {\n  \"vond.no_such\"() : () -> ()\n}\n", &error));
  EXPECT_EQ(error.rfind("Failed to parse IR: line 2, column 3: ", 0), 0u) << error;
  // Without an error out-parameter.
  EXPECT_FALSE(parse("module {", nullptr));
  // Text that is not terminated after its end (a view into a larger buffer).
  const std::string buffer = "module {}garbage";
  EXPECT_TRUE(parse(llvm::StringRef(buffer.data(), 9), &error)) << error;
}

// The deepest nesting the check lets through (regions, the parser's most
// stack-hungry recursion) from a thread with a small stack: the parse moves
// to a thread of its own instead of overflowing.
TEST_F(ParseProgramTest, DeepestTextFromASmallStack) {
  const std::string text = "module {\n func.func @f() {\n" + repeat("\"vond.x\"() ({\n", 127) +
                           repeat("}) : () -> ()\n", 127) + "}\n}\n";
  std::string reason;
  ASSERT_TRUE(CheckProgramText(text, &reason)) << reason;
  struct Job {
    ParseProgramTest* test;
    const std::string* text;
    std::string error;
    bool parsed = true;
  } job{this, &text};
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 << 10), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* arg) -> void* {
                  auto* job = static_cast<Job*>(arg);
                  job->parsed = static_cast<bool>(job->test->parse(*job->text, &job->error));
                  return nullptr;
                },
                &job),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  // The op is unknown: the parse fails, after recursing through every level.
  EXPECT_FALSE(job.parsed);
  EXPECT_NE(job.error.find("vond.x"), std::string::npos) << job.error;
}

// Runs a command; returns its exit status (-1 for a signal) and its output.
int run(const std::string& command, std::string* output) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return -2;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, n);
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The program tools read files: each refuses every input above with the
// reason and exits normally.
TEST_F(ParseProgramTest, ToolsRefuseAndSurvive) {
  const std::string dir = ::testing::TempDir();
  for (const Refused& c : refusedCases()) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/parse_guard_input." + std::to_string(getpid()) + ".mlir";
    std::ofstream(path, std::ios::binary) << c.text;
    for (const char* tool : {VONDREL_RUN_PATH, VONDREL_OPT_PATH}) {
      std::string output;
      EXPECT_EQ(run(std::string(tool) + " " + path, &output), 1) << tool << "\n"
                                                                 << output.substr(0, 2000);
      EXPECT_NE(output.find(c.reason), std::string::npos) << tool << "\n" << output.substr(0, 2000);
    }
    // vondrel-opt reads standard input too.
    std::string output;
    EXPECT_EQ(run(std::string(VONDREL_OPT_PATH) + " - < " + path, &output), 1)
        << output.substr(0, 2000);
    EXPECT_NE(output.find(c.reason), std::string::npos) << output.substr(0, 2000);
  }
  // A program from standard input still runs through the tool.
  const std::string path = dir + "/parse_guard_input." + std::to_string(getpid()) + ".mlir";
  std::ofstream(path)
      << "module {\n  func.func @main() {\n    \"tfrt.return\"() : () -> ()\n  }\n}\n";
  std::string output;
  EXPECT_EQ(
      run(std::string(VONDREL_OPT_PATH) + " --vondrel-pretty -o /dev/null - < " + path, &output), 0)
      << output;
  EXPECT_NE(output.find("func @main() {"), std::string::npos) << output;
  std::remove(path.c_str());
}

}  // namespace
}  // namespace vondrel
