// What the compiler writes to the runtime log at the process's log level.
// Registered three times, with VOND_LOG_LEVEL 1, 3 and 4.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <mlir/IR/BuiltinTypes.h>

#include "runtime/logging.h"
#include "vondrel/driver/backend.h"
#include "vondrel/driver/vondrel_compiler.h"
#include "vondrel/passes/tests/ir_test_util.h"

namespace vondrel {
namespace {

constexpr const char* kProgram = R"mlir(
module {
  func.func @main(%arg0: i64) -> (i64, i64) {
    %dead = "vond.constant.i64"() {value = 99 : i64} : () -> i64
    %a = "vond.constant.i64"() {value = 7 : i64} : () -> i64
    "tfrt.return"(%a, %arg0) : (i64, i64) -> ()
  }
}
)mlir";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Has(const std::string& log, const std::string& text) {
  return log.find(text) != std::string::npos;
}

TEST(CompilerLog, RecordsByLevel) {
  const int level = vond::log::LogMessage::getMinLogLevel();
  const std::string path = ::testing::TempDir() + "compiler_log_test." + std::to_string(getpid()) +
                           "." + std::to_string(level) + ".log";
  ASSERT_TRUE(vond::log::SetFileSink(path));

  VondrelCompileOptions options;
  ASSERT_EQ(ParseVondrelFlags("-t zelk", options), 0);
  EXPECT_EQ(FindBackend(options), nullptr);

  VondrelContext context;
  VondrelCompiler compiler;
  auto module = testing::ParseModule(context, kProgram);
  ASSERT_TRUE(module);
  ASSERT_NE(compiler.Compile(*module, options, {}, nullptr), nullptr);
  // Switching sinks completes the first file.
  const std::string failurePath = path + ".failure";
  ASSERT_TRUE(vond::log::SetFileSink(failurePath));
  const std::string afterSuccess = ReadFile(path);

  // A pass run that fails: the constant's result no longer has its type, so
  // verification after the first pass fails.
  module = testing::ParseModule(context, kProgram);
  ASSERT_TRUE(module);
  mlir::Operation* constant = testing::FindOp(module->getOperation(), "vond.constant.i64", 1);
  constant->getResult(0).setType(mlir::Float32Type::get(context.getContext()));
  {
    mlir::ScopedDiagnosticHandler quiet(context.getContext(),
                                        [](mlir::Diagnostic&) { return mlir::success(); });
    EXPECT_EQ(compiler.Compile(*module, options, {}, nullptr), nullptr);
  }
  vond::log::SetStreamSink(std::cerr);
  const std::string log = afterSuccess + ReadFile(failurePath);
  std::remove(path.c_str());
  std::remove(failurePath.c_str());

  SCOPED_TRACE("VOND_LOG_LEVEL=" + std::to_string(level) + "\n" + log);
  // Failures show at every level.
  EXPECT_TRUE(Has(log, "] Failed to run passes\n"));
  // Nothing else at the default level.
  if (level <= 2) {
    EXPECT_EQ(afterSuccess, "");
  }

  // Pretty programs above 2, before and after the passes; a failed run still
  // shows the program as the pipeline left it.
  EXPECT_EQ(Has(afterSuccess, "] Input IR:\nfunc @main(%arg0: i64) {\n  return(7, %arg0)\n}\n"),
            level > 2);
  EXPECT_EQ(Has(afterSuccess, "] Optimized IR:\nfunc @main(%arg0: i64) {\n  return(7, %arg0)\n}\n"),
            level > 2);
  EXPECT_EQ(Has(log, "return(<<UNSUPPORTED VALUE>>, %arg0)") || Has(log, "%v1 = constant.i64()"),
            level > 2);

  // Detail lines above 3: flags, backend lookup, driver, pipeline, and the
  // numbered standard dump of the optimised module.
  const bool detail = level > 3;
  EXPECT_EQ(Has(log, "] vondrel::ParseVondrelFlags: flags=-t zelk\n"), detail);
  EXPECT_EQ(Has(log, "] vondrel::ParseVondrelFlags: target=zelk\n"), detail);
  EXPECT_EQ(Has(log, "] FindBackend: target=zelk\n"), detail);
  EXPECT_EQ(Has(log, "] Vondrel::Compile::Compile: options.do_opt=1\n"), detail);
  EXPECT_EQ(Has(log, "] AddVondrelPass passName=binop2 enabled=0 options=\n"), detail);
  EXPECT_EQ(Has(afterSuccess, "]\n   1| module {\n   2|   func.func @main"), detail);
  EXPECT_FALSE(Has(afterSuccess, "99 : i64"));  // the dead constant is gone in every dump
}

// The rewrite passes report what they rewrote above level 2, to the log and
// to standard output.
TEST(CompilerLog, OptimizeReports) {
  const int level = vond::log::LogMessage::getMinLogLevel();
  const std::string path = ::testing::TempDir() + "compiler_log_test.reports." +
                           std::to_string(getpid()) + "." + std::to_string(level) + ".log";
  ASSERT_TRUE(vond::log::SetFileSink(path));
  VondrelContext context;
  auto module = testing::ParseModule(context, R"mlir(
    module {
      func.func @main(%t: !vondrel.table, %m: !vondrel.table, %c: !tfrt.chain, %k: tuple<!vondrel.column_name>, %o: tuple<i1>) -> !vondrel.table {
        %sa = "vond.get_string"() {value = "a"} : () -> !tfrt.string
        %va = "vondrel.make_scalar.str"(%sa) : (!tfrt.string) -> !vondrel.scalar
        %ea = "vondrel.make_column_name_element.from_scalar"(%va) : (!vondrel.scalar) -> !vondrel.column_name_element
        %a = "vondrel.make_column_name.from_scalar"(%ea) : (!vondrel.column_name_element) -> !vondrel.column_name
        %la = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%a) : (!vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
        %f, %fc = "vondrel.filter"(%t, %m, %c) {no_align = false} : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
        %p, %pc = "vondrel.project"(%f, %la, %fc) : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
        %s, %sc = "vondrel.sort_values"(%p, %k, %o, %pc) {ignore_index = false, is_series = false, na_pos = true, stable = false} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<i1>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
        %r, %rc = "vondrel.reset_index"(%s, %sc) {allow_duplicates = false, drop = true, is_series = false} : (!vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
        "tfrt.return"(%r) : (!vondrel.table) -> ()
      }
    })mlir");
  ASSERT_TRUE(module);
  ::testing::internal::CaptureStdout();
  ASSERT_NE(VondrelCompiler().Compile(*module, VondrelCompileOptions(), {}, nullptr), nullptr);
  const std::string out = ::testing::internal::GetCapturedStdout();
  vond::log::SetStreamSink(std::cerr);
  const std::string log = ReadFile(path);
  std::remove(path.c_str());
  SCOPED_TRACE("VOND_LOG_LEVEL=" + std::to_string(level) + "\n" + log);
  for (const char* text :
       {"] Optimize Projection (vondrel.filter): loc(", "] Optimize SortResetIndexPat\n"}) {
    EXPECT_EQ(Has(log, text), level > 2) << text;
    EXPECT_EQ(Has(out, text), level > 2) << text;
  }
}

}  // namespace
}  // namespace vondrel
