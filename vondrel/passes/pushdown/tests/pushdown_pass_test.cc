// The pushdown pass: its option text, projection pushdown into the readers
// and from frames, the chains and effects of pushed filters, its log and its
// place in the compiler's pipeline. The verifier runs after every run of the
// pass. What the pass makes of a program, where the printed program is the
// point, is checked by the .mlir files beside this one.
#include <gtest/gtest.h>

#include <stdexcept>

#include <mlir/Pass/PassManager.h>

#include "tfrt/compiler/tfrt_dialect.h"
#include "vondrel/dialect/vondrel_ops.h"
#include "vondrel/driver/vondrel_compiler.h"
#include "vondrel/passes/function_pass.h"
#include "vondrel/passes/ir_helpers.h"
#include "vondrel/passes/print.h"
#include "vondrel/passes/pushdown/pushdown.h"
#include "vondrel/passes/pushdown/tests/pushdown_test_util.h"

namespace pushdown {
namespace {

using testing::FakeBackend;
using testing::Inputs;
using testing::Meta;
using testing::Parsed;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class PushdownPassTest : public testing::ProgramTest {
 protected:
  // Parses the program, runs the pass with the options and inputs and
  // checks that it succeeded and the module verifies.
  Parsed Run(const std::string& args, const std::string& body, const Inputs& inputs,
             const std::string& options = "") {
    Parsed p = Parse(args, body);
    if (!p.module) return p;
    EXPECT_TRUE(testing::RunPushdown(context_, p, options, inputs.values(), backend_)) << p.ir();
    EXPECT_TRUE(p.verifies()) << p.ir();
    return p;
  }
};

// ---- options ---------------------------------------------------------------

TEST(PushdownOptionsTest, OptionTexts) {
  struct Case {
    const char* text;
    bool merge, proj, projSource, projIo, projOn;
    int verbose;
  };
  const Case cases[] = {
      {"", false, true, true, true, false, 0},
      {"merge=true", true, true, true, true, false, 0},
      {"merge=TRUE", false, true, true, true, false, 0},
      {"merge=1", false, true, true, true, false, 0},
      {"proj=on", false, true, true, true, true, 0},
      {"proj=on,proj=off", false, false, true, true, false, 0},
      {"proj=io", false, true, true, true, false, 0},
      {"proj=source", false, true, true, true, false, 0},
      {"proj=everything", false, true, true, true, false, 0},
      {"verbose=2x", false, true, true, true, false, 2},
      {"verbose= -3", false, true, true, true, false, -3},
      {"verbose=1,merge=true,", true, true, true, true, false, 1},
      {"=x", false, true, true, true, false, 0},
      {"unknown=anything", false, true, true, true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto options = ParsePushdownOptions(c.text);
    ASSERT_TRUE(options.has_value());
    EXPECT_EQ(options->merge, c.merge);
    EXPECT_EQ(options->proj, c.proj);
    EXPECT_EQ(options->projSource, c.projSource);
    EXPECT_EQ(options->projIo, c.projIo);
    EXPECT_EQ(options->projOn, c.projOn);
    EXPECT_EQ(options->verbose, c.verbose);
    EXPECT_NE(vondrel::CreatePushdownPass(c.text), nullptr);
  }
  testing::LogCapture log;
  for (const char* text : {"a=1,,b=2", ",a=1", "a", "a=b=c", "=", "a="}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParsePushdownOptions(text).has_value());
    EXPECT_EQ(vondrel::CreatePushdownPass(text), nullptr);
    EXPECT_TRUE(Has(log.text(), std::string("Failed to parse options: ") + text + "\n"));
  }
  EXPECT_THROW(vondrel::CreatePushdownPass("verbose=x"), std::invalid_argument);
  EXPECT_THROW(vondrel::CreatePushdownPass("verbose=3000000000"), std::out_of_range);
}

TEST(PushdownOptionsTest, PassIdentity) {
  auto pass = vondrel::CreatePushdownPass("merge=true");
  ASSERT_NE(pass, nullptr);
  EXPECT_EQ(pass->getArgument(), "pushdown");
  EXPECT_EQ(pass->getName(), "PushdownPass");
  EXPECT_EQ(pass->getDescription(), "pushdown pass");
  EXPECT_EQ(pass->getOpName(), "func.func");
}

// ---- projection into the readers ---------------------------------------------

constexpr const char* kCsvArgs = "%o: csvopts, %m: meta, %c: chain";

TEST_F(PushdownPassTest, CsvReaderReadsTheNeededColumnsInFileOrder) {
  // The names are made after the reader: they move up in front of it.
  Parsed p = Run(kCsvArgs, R"(
    %r = read_csv %o %m
    %a = name a
    %cc = name c
    %l = cols %cc %a
    %p = project %r %l %c
    return %p#0
  )",
                 Inputs().other().metadata(Meta({"a", "b", "c"})).other());
  mlir::Operation* update = p.op("vondrel.update_read_csv_options");
  ASSERT_NE(update, nullptr) << p.text();
  EXPECT_EQ(p.count("vondrel.update_read_csv_options"), 1) << p.text();
  EXPECT_EQ(vondrel::ToString(update->getOperand(1)), "['a', 'c']");
  EXPECT_EQ(p.op("vondrel.read_csv_with_metadata")->getOperand(1), update->getResult(0));
  // The program's own options value stays for its other users.
  EXPECT_EQ(update->getOperand(0), p.main().getArgument(0));
}

TEST_F(PushdownPassTest, CsvReaderLeftAlone) {
  struct Case {
    const char* name;
    std::shared_ptr<vondrel::Metadata> metadata;
    const char* body;
  };
  auto indexed = Meta({"a", "b"}, {"id"});
  auto ranged = Meta({"a", "b"}, {""});
  ranged->additional_index_metadata = vondrel::IndexMetadata{{{nullptr, -1, {0, 3, 1}}}};
  auto stored = Meta({"a", "b"}, {""});
  stored->additional_index_metadata = vondrel::IndexMetadata{{{nullptr, 0, {}}}};
  const char* project = R"(
    %a = name a
    %l = cols %a
    %r = read_csv %o %m
    %p = project %r %l %c
    return %p#0
  )";
  const Case cases[] = {
      // All columns are needed.
      {"returned", Meta({"a", "b"}), R"(
        %r = read_csv %o %m
        %k = copy %r %c
        return %r %k#0)"},
      // The needed names are no data columns: an empty list would read all.
      {"index only", Meta({"b"}, {"a"}), project},
      // Stored index columns are found by position among the columns read.
      {"stored index", indexed, project},
      {"stored unnamed index", stored, project},
      // An integer label cannot be listed for the reader.
      {"integer label", Meta({"a", "#3"}), R"(
        %a = name a
        %n = iname 3
        %l = cols %a %n
        %r = read_csv %o %m
        %p = project %r %l %c
        return %p#0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed p = Run(kCsvArgs, c.body, Inputs().other().metadata(c.metadata).other());
    EXPECT_EQ(p.op("vondrel.update_read_csv_options"), nullptr) << p.text();
  }
  // A range index is no obstacle.
  Parsed p = Run(kCsvArgs, project, Inputs().other().metadata(ranged).other());
  EXPECT_NE(p.op("vondrel.update_read_csv_options"), nullptr) << p.text();
  // A metadata operand made by an operation is unknown.
  Parsed q = Run(kCsvArgs, R"(
    %a = name a
    %l = cols %a
    %path = str t.csv
    %mm = "vondrel.read_csv_metadata"(%path, %o) : (!tfrt.string, !vondrel.read_csv_options) -> !vondrel.metadata
    %r = "vondrel.read_csv_with_metadata"(%path, %o, %mm) : (!tfrt.string, !vondrel.read_csv_options, !vondrel.metadata) -> !vondrel.table
    %p = project %r %l %c
    return %p#0
  )",
                 Inputs().other().metadata(Meta({"a", "b"})).other());
  EXPECT_EQ(q.op("vondrel.update_read_csv_options"), nullptr);
}

TEST_F(PushdownPassTest, ParquetReaderColumns) {
  const std::string args = "%m: meta, %c: chain, %n: names";
  // The program lists a, b, c; c and a are used: its order stays.
  Parsed p = Run(args, R"(
    %a = name a
    %b = name b
    %cc = name c
    %all = tuple %a %b %cc
    %l = cols %cc %a
    %r = read_parquet %all %m
    %p = project %r %l %c
    return %p#0
  )",
                 Inputs().metadata(Meta({"a", "b", "c"})));
  mlir::Operation* reader = p.op("vondrel.read_parquet_with_metadata");
  EXPECT_EQ(vondrel::ToString(reader->getOperand(1)), "['a', 'c']") << p.text();
  // An empty list (every column): the needed ones, in the table's order.
  Parsed q = Run(args, R"(
    %a = name a
    %cc = name c
    %none = tuple
    %l = cols %cc %a
    %r = read_parquet %none %m
    %p = project %r %l %c
    return %p#0
  )",
                 Inputs().metadata(Meta({"a", "b", "c"})));
  reader = q.op("vondrel.read_parquet_with_metadata");
  EXPECT_EQ(vondrel::ToString(reader->getOperand(1)), "['a', 'c']") << q.text();
  // Integer labels and lists that are not tuples are left alone.
  Parsed r = Run(args, R"(
    %a = name a
    %one = iname 1
    %none = tuple
    %l = cols %a %one
    %r = read_parquet %none %m
    %p = project %r %l %c
    return %p#0
  )",
                 Inputs().metadata(Meta({"a", "#1", "b"})));
  EXPECT_EQ(vondrel::ToString(r.op("vondrel.read_parquet_with_metadata")->getOperand(1)), "[]");
  testing::LogCapture log;
  Parsed s = Run(args, R"(
    %a = name a
    %l = cols %a
    %r = read_parquet %n %m
    %p = project %r %l %c
    return %p#0
  )",
                 Inputs().metadata(Meta({"a", "b"})).other().other());
  EXPECT_EQ(s.op("vondrel.read_parquet_with_metadata")->getOperand(1), s.main().getArgument(2));
  EXPECT_EQ(Has(log.text(),
                "columns is not defined by MakeTupleOfColumnNameOp: <block argument> "
                "of type 'tuple<!vondrel.column_name>' at index: 2 (skipped)\n"),
            testing::DetailLogging());
}

// ---- frames from pandas ------------------------------------------------------

constexpr const char* kFrameArgs = "%o: pyobj, %m: meta, %c: chain";

// The labels of the data columns that arrive at operand `index` of `op`
// after the pass, as the metadata analysis sees them.
std::string ArrivingLabels(Parsed& p, mlir::Operation* op, unsigned index, const Inputs& inputs) {
  FakeBackend backend;
  MetadataAnalysis metadata = AnalyzeColumns(p.main(), inputs.values(), backend);
  const auto* found = metadata.find(op, index);
  if (!found || !*found) return "unknown";
  return vondrel::ToString((*found)->dataColumns);
}

TEST_F(PushdownPassTest, FrameFromPandasConvertsOnlyTheColumnsItsUsersRead) {
  struct Case {
    const char* name;
    std::vector<std::string> labels;
    const char* body;
    const char* converted;  // the names of the new operation
    const char* arriving;   // the labels its users get
  };
  // Two users read c and a; the frame's order decides the list's.
  const char* two_users = R"(
    %t = from_pandas %o %m
    %a = name a
    %cc = name c
    %la = cols %a
    %lc = cols %cc
    %p = project %t %lc %c
    %q = project %t %la %p#1
    %s5 = scalar 5
    %x = binop add.table.table %p#0 %q#0 %q#1
    return %x#0
  )";
  const Case cases[] = {
      {"two users",
       {"a", "b", "c", "d"},
       two_users,
       "['a', 'c']",
       "[ColumnMetadata(name='a'), ColumnMetadata(name='c')]"},
      // Every column of a label that two columns carry.
      {"duplicate label",
       {"c", "a", "b", "a"},
       two_users,
       "['c', 'a']",
       "[ColumnMetadata(name='c'), ColumnMetadata(name='a'), ColumnMetadata(name='a')]"},
      {"integer label",
       {"a", "#3", "b"},
       R"(
        %t = from_pandas %o %m
        %n = iname 3
        %l = cols %n
        %p = project %t %l %c
        return %p#0)",
       "[3]",
       "[ColumnMetadata(name=3)]"},
      // A filter passes the need of its user on and needs its mask's column.
      {"through a filter",
       {"a", "b", "c"},
       R"(
        %t = from_pandas %o %m
        %a = name a
        %bb = name b
        %la = col %a
        %lb = cols %bb
        %k = project %t %la %c
        %s5 = scalar 5
        %mask = binop gt.vector.scalar %k#0 %s5 %k#1
        %f = filter %t %mask#0 %mask#1
        %p = project %f#0 %lb %f#1
        return %p#0)",
       "['a', 'b']",
       "[ColumnMetadata(name='a'), ColumnMetadata(name='b')]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Inputs inputs = Inputs().other().metadata(Meta(c.labels)).other();
    Parsed p = Run(kFrameArgs, c.body, inputs);
    EXPECT_EQ(p.count("vondrel.from_pandas.frame.metadata"), 0) << p.text();
    ASSERT_EQ(p.count("vondrel.from_pandas.frame.columns"), 1) << p.text();
    mlir::Operation* frame = p.op("vondrel.from_pandas.frame.columns");
    EXPECT_EQ(frame->getOperand(0), p.main().getArgument(0));
    EXPECT_EQ(frame->getOperand(1), p.main().getArgument(1));
    EXPECT_EQ(vondrel::ToString(frame->getOperand(2)), c.converted) << p.text();
    // Every user reads the new table and sees its columns.
    ASSERT_FALSE(frame->getResult(0).use_empty());
    for (mlir::OpOperand& use : frame->getResult(0).getUses()) {
      EXPECT_EQ(ArrivingLabels(p, use.getOwner(), use.getOperandNumber(), inputs), c.arriving)
          << p.text();
    }
  }
}

TEST_F(PushdownPassTest, FrameFromPandasKeptWholeWhereItMustBe) {
  struct Case {
    const char* name;
    std::shared_ptr<vondrel::Metadata> metadata;
    const char* body;
    const char* options;
  };
  auto multi = Meta({"a", "b"});
  multi->column_index_names = vondrel::ColumnName::MultiFromStrings({"x", "y"});
  const char* project_a = R"(
    %t = from_pandas %o %m
    %a = name a
    %l = cols %a
    %p = project %t %l %c
    return %p#0)";
  const Case cases[] = {
      // Returned as it came in: every column.
      {"returned", Meta({"a", "b"}), R"(
        %t = from_pandas %o %m
        %a = name a
        %l = cols %a
        %p = project %t %l %c
        return %t %p#0)",
       ""},
      {"returned besides a projection", Meta({"a", "b"}), R"(
        %t = from_pandas %o %m
        %a = name a
        %l = cols %a
        %p = project %t %l %c
        %f = to_pandas %t %p#1
        return %p#0 %f#0)",
       ""},
      {"every column read", Meta({"b", "a"}), R"(
        %t = from_pandas %o %m
        %a = name a
        %bb = name b
        %l = cols %a %bb
        %p = project %t %l %c
        return %p#0)",
       ""},
      {"a label on both columns", Meta({"a", "a"}), project_a, ""},
      {"multi-level column axis", multi, project_a, ""},
      {"projections off", Meta({"a", "b"}), project_a, "proj=off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed p = Run(kFrameArgs, c.body, Inputs().other().metadata(c.metadata).other(), c.options);
    EXPECT_EQ(p.count("vondrel.from_pandas.frame.columns"), 0) << p.text();
    EXPECT_EQ(p.count("vondrel.from_pandas.frame.metadata"), 1) << p.text();
  }
  // Without the frame's metadata nothing is known of its columns.
  Parsed p = Run(kFrameArgs, project_a, Inputs().other().other().other());
  EXPECT_EQ(p.count("vondrel.from_pandas.frame.columns"), 0) << p.text();
}

// ---- projection in front of operations ------------------------------------------

TEST_F(PushdownPassTest, MultiLevelColumnAxisGetsNoProjection) {
  auto m = Meta({"a", "b"});
  m->column_index_names = vondrel::ColumnName::MultiFromStrings({"x", "y"});
  testing::LogCapture log;
  Parsed p = Run("%t: table, %c: chain", R"(
    %a = name a
    %l = cols %a
    %s5 = scalar 5
    %x = binop add.table.scalar %t %s5 %c
    %px = project %x#0 %l %x#1
    return %px#0
  )",
                 Inputs().table(m).other());
  EXPECT_EQ(p.count("vondrel.project"), 1);
  EXPECT_EQ(Has(log.text(), "pushdownProjectionTable skip table with multi-level column index\n"),
            testing::DetailLogging());
}

// ---- filters in front of sorts and joins -----------------------------------------

TEST_F(PushdownPassTest, FilterOnAnArgumentStartsAFreshChain) {
  Parsed p = Run("%t: table, %c: chain", R"(
    %a = name a
    %la = col %a
    %keys = tuple %a
    %s = sort %t %keys %c
    %pa = project %s#0 %la %s#1
    %s5 = scalar 5
    %m = binop gt.vector.scalar %pa#0 %s5 %pa#1
    %f = filter %s#0 %m#0 %m#1
    return %f#0
  )",
                 Inputs().table(Meta({"a", "b"})).other());
  mlir::Operation* filter = p.op("vondrel.filter");
  ASSERT_EQ(filter->getOperand(0), p.main().getArgument(0)) << p.text();
  // The new filter's chain is the rebuilt mask's own, which starts fresh.
  EXPECT_EQ(filter->getOperand(2), p.op("vondrel.gt.vector.scalar")->getResult(1));
  EXPECT_NE(p.op("tfrt.new.chain"), nullptr);
  EXPECT_EQ(p.op("tfrt.merge.chains"), nullptr) << p.ir();
}

TEST_F(PushdownPassTest, FilterOfANameTheJoinRenamesStays) {
  // Both inputs have k and y; the suffixes ("_x", None) make the result's k
  // the right input's k and its y the right input's y, while the left's come
  // out as k_x and y_x. Two filters of the join's result, the second of the
  // first's: a mask of k (or y) read on the left input would select by
  // other values, also when the other mask's name is the left's alone. A
  // name only one input has still moves there, unless a suffixed name of the
  // other input takes it (y_x below).
  struct Case {
    const char* first;
    const char* second;
    int onLeft, onRight, stay;  // filters of each input and of the join's result
  } cases[] = {{"k", "a", 0, 0, 2},
               {"a", "y", 0, 0, 2},
               {"y_x", "a", 1, 0, 1},
               {"a", "a", 2, 0, 0},
               {"z", "z", 0, 2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " " + c.second);
    Parsed p = Run("%t: table, %u: table, %c: chain, %ag: aggopts",
                   std::string("%m1 = name ") + c.first + "\n%m2 = name " + c.second + R"(
    %b = name b
    %l1 = col %m1
    %l2 = col %m2
    %lb = tuple %b
    %none = tuple
    %sx = opt _x
    %sn = nullopt
    %s5 = scalar 5
    %j = join %t %u inner %none %lb %lb %c %sx %sn
    %p1 = project %j#0 %l1 %c
    %k1 = binop gt.vector.scalar %p1#0 %s5 %c
    %f1 = filter %j#0 %k1#0 %c
    %p2 = project %f1#0 %l2 %c
    %k2 = binop lt.vector.scalar %p2#0 %s5 %c
    %f2 = filter %f1#0 %k2#0 %c
    %g = aggregate %f2#0 %ag %c 0
    return %g#0
  )",
                   Inputs()
                       .table(Meta({"k", "y", "a", "b", "y_x"}))
                       .table(Meta({"k", "y", "b", "z"}))
                       .other()
                       .other());
    int onLeft = 0, onRight = 0, stay = 0;
    mlir::Operation* join = p.op("vondrel.join");
    p.main().walk([&](mlir::Operation* op) {
      if (op->getName().getStringRef() != "vondrel.filter") return;
      if (!op->isBeforeInBlock(join)) {
        ++stay;
        return;
      }
      mlir::Value table = op->getOperand(0);
      while (table.getDefiningOp()) table = table.getDefiningOp()->getOperand(0);
      onLeft += table == p.main().getArgument(0);
      onRight += table == p.main().getArgument(1);
    });
    EXPECT_EQ(onLeft, c.onLeft) << p.text();
    EXPECT_EQ(onRight, c.onRight) << p.text();
    EXPECT_EQ(stay, c.stay) << p.text();
  }
}

TEST_F(PushdownPassTest, PushedFilterKeepsTheOrderOfEffects) {
  // The filter's chain comes from a print after the sort: whatever read the
  // filter's chain still follows the print.
  Parsed p = Run("%t: table, %c: chain", R"(
    %a = name a
    %la = col %a
    %keys = tuple %a
    %k = copy %t %c
    %s = sort %k#0 %keys %k#1
    %pr = print %t %s#1
    %pa = project %s#0 %la %pr
    %s5 = scalar 5
    %m = binop gt.vector.scalar %pa#0 %s5 %pa#1
    %f = filter %s#0 %m#0 %m#1
    %pr2 = print %f#0 %f#1
    return %pr2
  )",
                 Inputs().table(Meta({"a", "b"})).other());
  mlir::Operation* second = p.op("vondrel.print.table", 1);
  ASSERT_NE(second, nullptr);
  mlir::Value chain = second->getOperand(1);
  mlir::Operation* first = p.op("vondrel.print.table", 0);
  bool follows = chain == first->getResult(0);
  if (auto merge = llvm::dyn_cast_or_null<tfrt::compiler::MergeChainsOp>(chain.getDefiningOp()))
    for (mlir::Value c : merge->getOperands()) follows |= c == first->getResult(0);
  EXPECT_TRUE(follows) << p.ir();
  EXPECT_EQ(p.count("vondrel.filter"), 1);
  EXPECT_NE(p.op("vondrel.sort_values")->getOperand(0).getDefiningOp(), p.op("vondrel.copy"));
}

TEST_F(PushdownPassTest, LogsOfARun) {
  testing::LogCapture log;
  Parsed p = Run("%t: table, %c: chain", R"(
    %a = name a
    %l = cols %a
    %k = copy %t %c
    %p = project %k#0 %l %c
    return %p#0
  )",
                 Inputs().table(Meta({"a", "b"})).other(), "proj=off");
  std::string text = log.text();
  const bool detail = testing::DetailLogging();
  EXPECT_EQ(Has(text, "PushdownPass::initializeOptions: proj=off\n"), detail);
  EXPECT_EQ(Has(text, "PushdownPass::runOnOperation\n"), detail);
  EXPECT_EQ(Has(text, "PushdownAnalysis(RowFilters)\nfunc @main("), detail);
  EXPECT_EQ(Has(text, "PushdownPass: after pushdown filter\nfunc @main("), detail);
  EXPECT_FALSE(Has(text, "PushdownAnalysis(RequiredColumns)"));
  EXPECT_FALSE(Has(text, "PushdownPass: after pushdown projection"));
  Parsed q = Run("%t: table, %c: chain", R"(
    %a = name a
    %l = cols %a
    %k = copy %t %c
    %p = project %k#0 %l %c
    return %p#0
  )",
                 Inputs().table(Meta({"a", "b"})).other());
  text = log.text();
  EXPECT_EQ(Has(text, "PushdownAnalysis(RequiredColumns)\nfunc @main("), detail);
  EXPECT_EQ(Has(text, "Pushdown: add projection ['a'] before vondrel.copy\n"), detail);
}

// ---- in the compiler's pipeline --------------------------------------------------

TEST_F(PushdownPassTest, RunsInThePipelineAndRefusesBadOptions) {
  std::string program = testing::Program("%t: table, %c: chain", R"(
    %a = name a
    %l = cols %a
    %k = copy %t %c
    %p = project %k#0 %l %c
    return %p#0
  )");
  Inputs inputs = Inputs().table(Meta({"a", "b"})).other();
  auto compile = [&](const std::string& options, std::string* text) {
    Parsed p = testing::Parse(context_, program);
    vondrel::VondrelCompileOptions compileOptions;
    compileOptions.pass_options["pushdown"] = vondrel::PassOptions{true, options};
    class Backend : public vondrel::Backend {
     public:
      std::shared_ptr<vondrel::Metadata> GetMetadata(tsl::AsyncValue* v) const override {
        return fake.GetMetadata(v);
      }
      std::unique_ptr<tfrt::HostContext> CreateHostContext(
          const vondrel::VondrelCompileOptions&) override {
        return nullptr;
      }
      FakeBackend fake;
    };
    auto executable = vondrel::VondrelCompiler().Compile(*p.module, compileOptions, inputs.values(),
                                                         std::make_shared<Backend>());
    *text = p.text();
    return executable != nullptr;
  };
  std::string text;
  ASSERT_TRUE(compile("", &text));
  EXPECT_TRUE(Has(text, "project(%arg0, ['a'])")) << text;
  testing::LogCapture log;
  EXPECT_FALSE(compile("proj", &text));
  EXPECT_TRUE(Has(log.text(), "Failed to create pass('pushdown')\n")) << log.text();
}

}  // namespace
}  // namespace pushdown
