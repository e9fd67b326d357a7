// The pushdown pass: its option text, projection pushdown into the readers
// and in front of operations, filter pushdown in front of joins and sorts,
// the removal of pushed filters and dead code, and its place in the
// compiler's pipeline. The verifier runs after every run of the pass.
#include <gtest/gtest.h>

#include <stdexcept>

#include <mlir/Pass/PassManager.h>

#include "tfrt/compiler/tfrt_dialect.h"
#include "vondrel/dialect/vondrel_ops.h"
#include "vondrel/lib/vondrel_compiler.h"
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
    before_ = p.text();
    EXPECT_TRUE(testing::RunPushdown(context_, p, options, inputs.values(), backend_))
        << p.ir();
    EXPECT_TRUE(p.verifies()) << p.ir();
    return p;
  }

  std::string before_;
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
  EXPECT_EQ(Has(log.text(), "columns is not defined by MakeTupleOfColumnNameOp: <block argument> "
                            "of type 'tuple<!vondrel.column_name>' at index: 2 (skipped)\n"),
            testing::DetailLogging());
}

// ---- projection in front of operations ------------------------------------------

TEST_F(PushdownPassTest, ProjectionsInFrontOfOperationsOnSources) {
  const char* body = R"(
    %a = name a
    %l = cols %a
    %s5 = scalar 5
    %x = binop add.table.scalar %t %s5 %c
    %px = project %x#0 %l %x#1
    %y = binop add.table.scalar %px#0 %s5 %px#1
    %k = copy %y#0 %y#1
    %py = project %k#0 %l %k#1
    return %py#0
  )";
  auto inputs = Inputs().table(Meta({"b", "a"})).other();
  // By default only the argument's user gets a projection.
  Parsed p = Run("%t: table, %c: chain", body, inputs);
  EXPECT_EQ(p.count("vondrel.project"), 3) << p.text();
  EXPECT_TRUE(Has(p.text(), "add.table.scalar(%t")) << p.text();
  mlir::Operation* add = p.op("vondrel.add.table.scalar");
  mlir::Operation* front = add->getOperand(0).getDefiningOp();
  ASSERT_TRUE(llvm::isa_and_nonnull<vondrel::ProjectOp>(front)) << p.text();
  EXPECT_EQ(front->getOperand(0), p.main().getArgument(0));
  EXPECT_EQ(vondrel::ToString(front->getOperand(1)), "['a']");
  // The operation's chain follows the projection and its own input chain.
  EXPECT_EQ(add->getOperand(2), p.main().getArgument(1));
  // "proj=on": every operand with a known need, once.
  Parsed q = Run("%t: table, %c: chain", body, inputs, "proj=on");
  EXPECT_EQ(q.count("vondrel.project"), 5) << q.text();
  Parsed late = Run("%t: table, %c: chain", R"(
    %s5 = scalar 5
    %x = binop add.table.scalar %t %s5 %c
    %a = name a
    %l = cols %a
    %px = project %x#0 %l %x#1
    return %px#0
  )",
                    inputs, "proj=on");
  EXPECT_EQ(late.count("vondrel.project"), 2) << late.text();
  // "proj=off": none.
  Parsed r = Run("%t: table, %c: chain", body, inputs, "proj=off");
  EXPECT_EQ(r.count("vondrel.project"), 2) << r.text();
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
      {"two users", {"a", "b", "c", "d"}, two_users, "['a', 'c']",
       "[ColumnMetadata(name='a'), ColumnMetadata(name='c')]"},
      // Every column of a label that two columns carry.
      {"duplicate label", {"c", "a", "b", "a"}, two_users, "['c', 'a']",
       "[ColumnMetadata(name='c'), ColumnMetadata(name='a'), ColumnMetadata(name='a')]"},
      {"integer label", {"a", "#3", "b"}, R"(
        %t = from_pandas %o %m
        %n = iname 3
        %l = cols %n
        %p = project %t %l %c
        return %p#0)",
       "[3]", "[ColumnMetadata(name=3)]"},
      // A filter passes the need of its user on and needs its mask's column.
      {"through a filter", {"a", "b", "c"}, R"(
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
       "['a', 'b']", "[ColumnMetadata(name='a'), ColumnMetadata(name='b')]"},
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

TEST_F(PushdownPassTest, AJoinOfATableWithItselfKeepsEveryColumn) {
  // A join of a table with itself on a of the left and f of the right: only
  // e is read of the result, but every name is on both sides and comes out
  // with a suffix; which names get one depends on what each side keeps
  // (other readers of an input included), so neither side is narrowed.
  Parsed p = Run("%t: table, %c: chain", R"(
    %a = name a
    %e = name e
    %f = name f
    %l = cols %e
    %left = tuple %a
    %right = tuple %f
    %none = tuple
    %how = str left
    %sx = opt _x
    %sy = opt _y
    %j:2 = "vondrel.join"(%t, %t, %how, %none, %left, %right, %sx, %sy, %c) {leftIndex = false, rightIndex = false} : (!vondrel.table, !vondrel.table, !tfrt.string, tuple<>, tuple<!vondrel.column_name>, tuple<!vondrel.column_name>, !vondrel.optional<!tfrt.string>, !vondrel.optional<!tfrt.string>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
    %pj = project %j#0 %l %c
    return %pj#0
  )",
                 Inputs().table(Meta({"k", "e", "f", "a"})).other());
  EXPECT_TRUE(Has(p.text(), "join(%arg0, %arg0, 'left'")) << p.text();
  EXPECT_FALSE(Has(p.text(), "project(%arg0")) << p.text();
}

TEST_F(PushdownPassTest, JoinInputsSharingANameAreNotNarrowed) {
  // a of the left meets k of the right; the right has an a of its own, so
  // the result has a_x and a_y. Only k is needed of the result, yet the
  // right keeps its a and its e: without a the result would have a bare a,
  // which a later join with a table that has an a would suffix in turn. A
  // join whose inputs share a name they are not joined on keeps every
  // column of both (a name such as "e_y" may also name a column of one
  // input and the other's suffixed "e").
  Parsed p = Run("%t: table, %u: table, %c: chain", R"(
    %a = name a
    %k = name k
    %lk = cols %k
    %left = tuple %a
    %right = tuple %k
    %none = tuple
    %j = join %t %u inner %none %left %right %c
    %p = project %j#0 %lk %c
    return %p#0
  )",
                 Inputs().table(Meta({"a"})).table(Meta({"k", "e", "a"})).other());
  EXPECT_FALSE(Has(p.text(), "project(%arg1")) << p.text();
  EXPECT_TRUE(Has(p.text(), "join(%arg0, %arg1, 'inner'")) << p.text();
}

TEST_F(PushdownPassTest, TwoProjectionsMergeTheirChains) {
  Parsed p = Run("%t: table, %u: table, %c: chain, %c2: chain", R"(
    %a = name a
    %y = name y
    %k = name k
    %l = cols %a %y
    %keys = tuple %k
    %none = tuple
    %j = join %t %u inner %keys %none %none %c2
    %pj = project %j#0 %l %c
    return %pj#0
  )",
                 Inputs().table(Meta({"k", "a", "b"})).table(Meta({"k", "y", "z"})).other().other());
  mlir::Operation* join = p.op("vondrel.join");
  EXPECT_TRUE(Has(p.text(), "project(%arg0, ['k', 'a'])")) << p.text();
  EXPECT_TRUE(Has(p.text(), "project(%arg1, ['k', 'y'])")) << p.text();
  // The projections of arguments start from fresh chains, which order
  // nothing: the join keeps its own chain.
  EXPECT_EQ(join->getOperand(8), p.main().getArgument(3)) << p.ir();
  // Projections of tables with chains: the join follows both and its own.
  Parsed q = Run("%t: table, %u: table, %c: chain, %c2: chain", R"(
    %a = name a
    %y = name y
    %k = name k
    %l = cols %a %y
    %keys = tuple %k
    %none = tuple
    %x = copy %t %c
    %z = copy %u %c
    %j = join %x#0 %z#0 inner %keys %none %none %c2
    %pj = project %j#0 %l %c
    return %pj#0
  )",
                 Inputs().table(Meta({"k", "a", "b"})).table(Meta({"k", "y", "z"})).other().other(),
                 "proj=on");
  join = q.op("vondrel.join");
  mlir::Operation* merge = join->getOperand(8).getDefiningOp();
  ASSERT_TRUE(llvm::isa_and_nonnull<tfrt::compiler::MergeChainsOp>(merge)) << q.ir();
  // Both projections follow the same chain: one of them is enough.
  ASSERT_EQ(merge->getNumOperands(), 2u) << q.ir();
  EXPECT_EQ(merge->getOperand(0), join->getOperand(0).getDefiningOp()->getResult(1));
  EXPECT_EQ(merge->getOperand(1), q.main().getArgument(3));
}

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

TEST_F(PushdownPassTest, DropDuplicatesKeepsTheColumnsThatDecideDuplicates) {
  const char* body = R"(
    %a = name a
    %b = name b
    %l = cols %a
    %subset = SUBSET
    %d = drop_duplicates %t %subset %c
    %p = project %d#0 %l %d#1
    return %p#0
  )";
  auto inputs = Inputs().table(Meta({"a", "b", "c"})).other();
  auto run = [&](const std::string& subset) {
    std::string text = body;
    text.replace(text.find("SUBSET"), 6, subset);
    return Run("%t: table, %c: chain", text, inputs).text();
  };
  // No subset: every column decides, nothing is projected away.
  EXPECT_FALSE(Has(run("tuple"), "project(%arg0")) << before_;
  // A subset: its columns are kept besides the needed ones.
  EXPECT_TRUE(Has(run("tuple %b"), "project(%arg0, ['a', 'b'])"));
}

// ---- filters in front of sorts and joins -----------------------------------------

TEST_F(PushdownPassTest, FilterMovesInFrontOfASort) {
  Parsed p = Run("%t: table, %c: chain", R"(
    %a = name a
    %la = col %a
    %keys = tuple %a
    %k = copy %t %c
    %s = sort %k#0 %keys %k#1
    %pa = project %s#0 %la %s#1
    %s5 = scalar 5
    %m = binop gt.vector.scalar %pa#0 %s5 %pa#1
    %f = filter %s#0 %m#0 %m#1
    return %f#0 %f#1
  )",
                 Inputs().table(Meta({"a", "b"})).other());
  EXPECT_EQ(p.text(),
            "func @main(%arg0: !table, %arg1: !tfrt.chain) {\n"
            "  %t2 = copy(%arg0, 0)\n"
            "  %t3 = project(%t2, 'a')\n"
            "  %t4 = gt.vector.scalar(%t3, 5)\n"
            "  %t5 = filter(%t2, %t4)\n"
            "  %t6 = sort_values(%t5, ['a'], [])\n"
            "  return(%t6)\n"
            "}")
      << before_;
  mlir::Operation* filter = p.op("vondrel.filter");
  auto noAlign = filter->getAttrOfType<mlir::IntegerAttr>("no_align");
  ASSERT_TRUE(noAlign);
  EXPECT_TRUE(noAlign.getValue().getBoolValue());
  // The old filter's chain users now follow the sort.
  mlir::Operation* sort = p.op("vondrel.sort_values");
  EXPECT_EQ(p.op("tfrt.return")->getOperand(1), sort->getResult(1));
  EXPECT_EQ(p.count("vondrel.project"), 1);
}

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

TEST_F(PushdownPassTest, TwoFiltersChainedOrMerged) {
  const char* body = R"(
    %a = name a
    %b = name b
    %la = col %a
    %lb = col %b
    %keys = tuple %a
    %k = copy %t %c
    %s = sort %k#0 %keys %k#1
    %pa = project %s#0 %la %s#1
    %s5 = scalar 5
    %m = binop gt.vector.scalar %pa#0 %s5 %pa#1
    %f = filter %s#0 %m#0 %m#1
    %pb = project %f#0 %lb %f#1
    %mb = binop lt.vector.scalar %pb#0 %s5 %pb#1
    %f2 = filter %f#0 %mb#0 %mb#1
    return %f2#0
  )";
  auto inputs = Inputs().table(Meta({"a", "b"})).other();
  Parsed p = Run("%t: table, %c: chain", body, inputs);
  EXPECT_TRUE(Has(p.text(),
                  "  %t3 = project(%t2, 'a')\n"
                  "  %t4 = gt.vector.scalar(%t3, 5)\n"
                  "  %t5 = filter(%t2, %t4)\n"
                  "  %t6 = project(%t5, 'b')\n"
                  "  %t7 = lt.vector.scalar(%t6, 5)\n"
                  "  %t8 = filter(%t5, %t7)\n"
                  "  %t9 = sort_values(%t8, ['a'], [])\n"))
      << p.text();
  Parsed q = Run("%t: table, %c: chain", body, inputs, "merge=true");
  EXPECT_TRUE(Has(q.text(),
                  "  %t3 = project(%t2, 'a')\n"
                  "  %t4 = gt.vector.scalar(%t3, 5)\n"
                  "  %t5 = project(%t2, 'b')\n"
                  "  %t6 = lt.vector.scalar(%t5, 5)\n"
                  "  %t7 = and.vector.vector(%t4, %t6)\n"
                  "  %t8 = filter(%t2, %t7)\n"
                  "  %t9 = sort_values(%t8, ['a'], [])\n"))
      << q.text();
  auto noAlign = q.op("vondrel.filter")->getAttrOfType<mlir::IntegerAttr>("no_align");
  ASSERT_TRUE(noAlign);
  EXPECT_FALSE(noAlign.getValue().getBoolValue());
}

TEST_F(PushdownPassTest, FiltersDividedOverAJoinAndNotPushedAgainAtALaterSort) {
  Parsed p = Run("%t: table, %u: table, %c: chain, %ag: aggopts", R"(
    %a = name a
    %y = name y
    %k = name k
    %la = col %a
    %ly = col %y
    %keys = tuple %k
    %none = tuple
    %s5 = scalar 5
    %j = join %t %u inner %keys %none %none %c
    %s = sort %j#0 %keys %j#1
    %pa = project %s#0 %la %c
    %m = binop gt.vector.scalar %pa#0 %s5 %c
    %f = filter %s#0 %m#0 %c
    %py = project %f#0 %ly %c
    %my = binop lt.vector.scalar %py#0 %s5 %c
    %f2 = filter %f#0 %my#0 %c
    %g = aggregate %f2#0 %ag %c 0
    return %g#0
  )",
                 Inputs().table(Meta({"k", "a"})).table(Meta({"k", "y"})).other().other());
  EXPECT_TRUE(Has(p.text(),
                  "  %t5 = project(%arg0, 'a')\n"
                  "  %t6 = gt.vector.scalar(%t5, 5)\n"
                  "  %t7 = filter(%arg0, %t6)\n"
                  "  %t8 = project(%arg1, 'y')\n"
                  "  %t9 = lt.vector.scalar(%t8, 5)\n"
                  "  %t10 = filter(%arg1, %t9)\n"
                  "  %t11 = join(%t7, %t10, 'inner', ['k'], [], [], %v4, %v4)\n"
                  "  %t12 = sort_values(%t11, ['k'], [])\n"
                  "  %t13 = aggregate(%t12, 'sum', %arg3)\n"))
      << before_ << "\n" << p.text();
  EXPECT_EQ(p.count("vondrel.filter"), 2);
}

TEST_F(PushdownPassTest, FilterStaysAfterAJoinThatFillsItsSideWithNulls) {
  // A right join keeps every row of the right input; the left input's rows
  // without partner come back with nulls, which the filter removes after the
  // join. Pushed onto the left input, the filter would let them through.
  Parsed p = Run("%t: table, %u: table, %c: chain, %ag: aggopts", R"(
    %a = name a
    %k = name k
    %la = col %a
    %keys = tuple %k
    %none = tuple
    %s5 = scalar 5
    %j = join %t %u right %keys %none %none %c
    %pa = project %j#0 %la %c
    %m = binop gt.vector.scalar %pa#0 %s5 %c
    %f = filter %j#0 %m#0 %c
    %g = aggregate %f#0 %ag %c 0
    return %g#0
  )",
                 Inputs().table(Meta({"k", "a"})).table(Meta({"k", "y"})).other().other());
  EXPECT_EQ(p.text(), before_);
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
  } cases[] = {{"k", "a", 0, 0, 2}, {"a", "y", 0, 0, 2}, {"y_x", "a", 1, 0, 1},
               {"a", "a", 2, 0, 0}, {"z", "z", 0, 2, 0}};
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

TEST_F(PushdownPassTest, FilterNeedsItsColumnsWhereItIsRebuilt) {
  // The mask reads column a of the table before the projection to b; the
  // sort's input has no a. The filter stays.
  Parsed p = Run("%t: table, %c: chain", R"(
    %a = name a
    %b = name b
    %la = col %a
    %lb = cols %b
    %keys = tuple %b
    %k = copy %t %c
    %pb = project %k#0 %lb %c
    %s = sort %pb#0 %keys %c
    %pa = project %k#0 %la %c
    %s5 = scalar 5
    %m = binop gt.vector.scalar %pa#0 %s5 %c
    %f = filter %s#0 %m#0 %c
    return %f#0
  )",
                 Inputs().table(Meta({"a", "b"})).other(), "proj=off");
  EXPECT_EQ(p.text(), before_);
}

TEST_F(PushdownPassTest, FilterWhoseScalarDependsOnTheSortStays) {
  // The threshold is computed from the sorted table: rebuilding the mask in
  // front of the sort would need the sort's result before the sort.
  Parsed p = Run("%t: table, %c: chain, %ag: aggopts", R"(
    %a = name a
    %la = col %a
    %keys = tuple %a
    %k = copy %t %c
    %s = sort %k#0 %keys %c
    %fn = str mean
    %th = "vondrel.aggregate_column.scalar"(%s#0, %fn, %ag) : (!vondrel.table, !tfrt.string, !vondrel.aggregate_options) -> !vondrel.scalar
    %pa = project %s#0 %la %c
    %m = binop gt.vector.scalar %pa#0 %th %c
    %f = filter %s#0 %m#0 %c
    return %f#0
  )",
                 Inputs().table(Meta({"a", "b"})).other().other());
  EXPECT_EQ(p.text(), before_);
}

TEST_F(PushdownPassTest, DeadCodeAfterAPushedFilter) {
  const char* body = R"(
    %a = name a
    %la = col %a
    %keys = tuple %a
    %k = copy %t %c
    %s = sort %k#0 %keys %k#1
    %pa = project %s#0 %la %s#1
    %s5 = scalar 5
    %m = binop gt.vector.scalar %pa#0 %s5 %pa#1
    %f = filter %s#0 %m#0 %m#1
    %unused = copy %t %c
    %w = write_csv %k#0 %c
    %pr = print %k#0 %c
    return %f#0
  )";
  Parsed p = Run("%t: table, %c: chain", body, Inputs().table(Meta({"a", "b"})).other());
  // The old mask and the unused copy are gone; the write and the print,
  // whose chains nobody reads, stay.
  EXPECT_EQ(p.count("vondrel.copy"), 1) << p.text();
  EXPECT_EQ(p.count("vondrel.project"), 1) << p.text();
  EXPECT_NE(p.op("vondrel.write_csv"), nullptr) << p.text();
  EXPECT_NE(p.op("vondrel.print.table"), nullptr) << p.text();
  // Without a pushed filter nothing is removed.
  Parsed q = Run("%t: table, %c: chain", R"(
    %unused = copy %t %c
    return %t
  )",
                 Inputs().table(Meta({"a"})).other());
  EXPECT_NE(q.op("vondrel.copy"), nullptr);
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
    auto executable = vondrel::VondrelCompiler().Compile(*p.module, compileOptions,
                                                         inputs.values(),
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
