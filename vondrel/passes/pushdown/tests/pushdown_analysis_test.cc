// The pushdown analyses over small programs: the readers of constant
// operations, the forward metadata analysis, the required-columns rules,
// the row-filter model, the mask parser and the row-filter analysis, and the
// analysis dump.
#include <gtest/gtest.h>

#include "vondrel/values/scalar.h"
#include "vondrel/passes/print.h"
#include "vondrel/passes/pushdown/analysis.h"
#include "vondrel/passes/pushdown/required_columns.h"
#include "vondrel/passes/pushdown/row_filter.h"
#include "vondrel/passes/pushdown/tests/pushdown_test_util.h"

namespace pushdown {
namespace {

using testing::Inputs;
using testing::Meta;
using testing::Parsed;

// A null pointer is a real analysis outcome: the table was reached but its columns could not be
// worked out. It gets its own text here because the metadata printer is called just with a
// non-null object.
std::string Cols(const std::shared_ptr<vondrel::Metadata>& m) {
  return m ? vondrel::ToStringColumnNames(m) : "<<UNKNOWN>>";
}

// Turns a failed Expected into its message so that tests can compare text. A success yields a
// fixed marker, which makes an assertion on the message fail readably instead of taking an error
// that is not there.
template <typename T>
std::string Error(llvm::Expected<T> result) {
  // Testing the Expected also marks a success as checked, which LLVM demands before the value is
  // destroyed in builds with error checking on.
  if (result) return "<<no error>>";
  // takeError moves the error out and toString consumes it, so nothing is left unhandled when the
  // by-value parameter dies.
  return llvm::toString(result.takeError());
}

// Fixture for the analyses. Columns runs the forward pass whose result the backward passes need as
// input, and the static helpers print what a store holds for one operand of one operation. They
// keep a missing entry apart from an entry that says little, since the tests rely on that
// difference.
class PushdownAnalysisTest : public testing::ProgramTest {
 protected:
  // With the default argument no function argument gets metadata. Tests use that form where the
  // rule under test must work without known columns.
  MetadataAnalysis Columns(const Parsed& p, const Inputs& inputs = Inputs()) {
    return AnalyzeColumns(p.main(), inputs.values(), backend_);
  }

  // Looks up operand k of `op`. There are two levels of absence: find returns null when nothing
  // was recorded, and a recorded entry may itself hold a null metadata pointer, which Cols prints
  // as unknown.
  static std::string MetaAt(const MetadataAnalysis& a, mlir::Operation* op, unsigned k) {
    const auto* found = a.find(op, k);
    return found ? Cols(*found) : "<<ABSENT>>";
  }

  // The requirement that `op` puts on operand k, printed.
  static std::string Req(const RequiredColumnsAnalysis& r, mlir::Operation* op, unsigned k) {
    // An entry that prints "uninitialized" is still an entry, meaning no user has stated a
    // requirement. "<<ABSENT>>" means the analysis recorded nothing for this operand.
    const auto* found = r.find(op, k);
    if (!found) return "<<ABSENT>>";
    std::string text;
    llvm::raw_string_ostream os(text);
    os << *found;
    return text;
  }

  // Prints with the suffix, so comparisons cover ignoreIndex as well as the mask expression.
  // NoFilter prints without a suffix even then.
  static std::string Filter(const RowFilterAnalysis& r, mlir::Operation* op, unsigned k) {
    const auto* found = r.find(op, k);
    return found ? found->ToString(true) : "<<ABSENT>>";
  }
};

// ---- readers ---------------------------------------------------------------

TEST_F(PushdownAnalysisTest, ReadersOfNamesAndStrings) {
  // The position of a value in the return list is its index in `ret` below: 0 to 2 are names, 3
  // and 4 name tuples, 5 and 6 the one-or-many forms, 7 the function list and 8 the unreadable
  // name.
  Parsed p = Parse("%t: table, %c: chain, %s: string, %n: names", R"(
    %a = name a
    %e = name
    %big = iname 4294967297
    %none = tuple
    %ab = tuple %a %e
    %one = col %a
    %vec = cols %a
    %f = funcs sum max,min
    %bad_scalar = "vondrel.make_scalar.str"(%s) : (!tfrt.string) -> !vondrel.scalar
    %bad_e = "vondrel.make_column_name_element.from_scalar"(%bad_scalar) : (!vondrel.scalar) -> !vondrel.column_name_element
    %bad = "vondrel.make_column_name.from_scalar"(%bad_e) : (!vondrel.column_name_element) -> !vondrel.column_name
    return %a %e %big %none %ab %one %vec %f %bad
  )");
  // The readers take values, not operations, so the return serves as a table of the values to
  // read.
  auto ret = p.op("tfrt.return")->getOperands();

  auto a = MakeColumnNameFromValue(ret[0]);
  // The double negation turns the explicit bool conversion of Expected into a plain bool. ASSERT
  // stops the test before a failed Expected would be dereferenced.
  ASSERT_TRUE(!!a);
  EXPECT_EQ((*a)->ToString(), "'a'");
  EXPECT_TRUE(isSingleLevelStringName(*a));
  auto empty = MakeColumnNameFromValue(ret[1]);
  ASSERT_TRUE(!!empty);
  EXPECT_EQ((*empty)->ToString(), "''");
  // Integer labels read all 64 bits.
  auto big = MakeColumnNameFromValue(ret[2]);
  ASSERT_TRUE(!!big);
  // 4294967297 is 2^32 + 1, so a reader that cut labels to 32 bits would give 1. Checking the type
  // first makes sure the label was kept as an integer and not as text.
  ASSERT_EQ((*big)->levels[0].leaf()->type(), vondrel::Scalar::Type::I64);
  EXPECT_EQ((*big)->ToString(), "4294967297");
  // One level is not enough: the label must also be a string, and this one is an integer.
  EXPECT_FALSE(isSingleLevelStringName(*big));

  // An empty tuple is a successful empty list, not an error. Operations with optional key or
  // suffix lists depend on that difference.
  auto none = MakeColumnNameVector(ret[3]);
  ASSERT_TRUE(!!none);
  EXPECT_TRUE(none->empty());
  auto two = MakeColumnNameVector(ret[4]);
  ASSERT_TRUE(!!two);
  EXPECT_EQ(vondrel::ToString(*two), "'a',''");

  // `col` and `cols` both carry the one name 'a' here and differ just in isScalar. That flag has
  // to survive reading, since it separates a single column from a list with one column.
  auto one = MakeVectorOrScalarOfColumnName(ret[5]);
  ASSERT_TRUE(!!one);
  EXPECT_TRUE(one->isScalar);
  EXPECT_EQ(one->values.size(), 1u);
  auto vec = MakeVectorOrScalarOfColumnName(ret[6]);
  ASSERT_TRUE(!!vec);
  EXPECT_FALSE(vec->isScalar);
  EXPECT_EQ(vec->values.size(), 1u);

  // Spaces separate the entries and a comma makes an entry a list, so "sum max,min" reads as two
  // entries: the scalar sum and the list of max and min.
  auto funcs = MakeTupleOfVectorOrScalarOfStr(ret[7]);
  ASSERT_TRUE(!!funcs);
  ASSERT_EQ(funcs->size(), 2u);
  EXPECT_TRUE((*funcs)[0].isScalar);
  EXPECT_EQ((*funcs)[0].values, std::vector<std::string>{"sum"});
  EXPECT_FALSE((*funcs)[1].isScalar);
  EXPECT_EQ((*funcs)[1].values, (std::vector<std::string>{"max", "min"}));

  // A string label over a value that is not a constant: the scalar's error,
  // never a read of a missing attribute.
  std::string badScalar = Error(MakeColumnNameFromValue(ret[8]));
  // rfind with start position 0 can match at the very beginning or not at all, so comparing with 0
  // is a prefix test.
  EXPECT_EQ(badScalar.rfind("can not make Scalar: ", 0), 0u) << badScalar;
  EXPECT_NE(badScalar.find("vondrel.make_scalar.str"), std::string::npos) << badScalar;
}

// Errors have to point at the value that stopped the reader, which may lie several operations
// below the one it was asked to read.
TEST_F(PushdownAnalysisTest, ReaderErrorsNameTheFailingValue) {
  // %n is the third function argument, hence "index: 2" in the message expected below. %bad goes
  // through a from_vector element built on a scalar, a form the name reader does not accept.
  Parsed q = Parse("%t: table, %c: chain, %n: names, %x: string", R"(
    %a = name a
    %s1 = scalar 1
    %bad_e = "vondrel.make_column_name_element.from_vector"(%s1) : (!vondrel.scalar) -> !vondrel.column_name_element
    %bad = "vondrel.make_column_name.from_scalar"(%bad_e) : (!vondrel.column_name_element) -> !vondrel.column_name
    %ab = tuple %a %bad
    %vs = "vondrel.make_vector_or_scalar_of_str.from_scalar"(%x) : (!tfrt.string) -> !vondrel.vector_or_scalar_of_str
    %tv = "vondrel.make_tuple.vector_or_scalar_of_str"(%vs) : (!vondrel.vector_or_scalar_of_str) -> tuple<!vondrel.vector_or_scalar_of_str>
    return %ab %n %a %tv
  )");
  // Order of the values: 0 a tuple with a bad second name, 1 the tuple argument, 2 a good name, 3
  // a string list built over an argument.
  auto ret = q.op("tfrt.return")->getOperands();
  // The second element fails: its own error, no partial list.
  std::string list = Error(MakeColumnNameVector(ret[0]));
  EXPECT_EQ(list.rfind("can not make ColumnNameElement: ", 0), 0u) << list;
  // The message names the innermost operation that failed, not the tuple that was passed in.
  EXPECT_NE(list.find("make_column_name_element.from_vector"), std::string::npos) << list;
  // A function argument has no producer.
  EXPECT_EQ(Error(MakeColumnNameVector(ret[1])),
            "can not make ColumnNameVector: <block argument> of type "
            "'tuple<!vondrel.column_name>' at index: 2");
  // A well-formed column name is still the wrong kind of value for this reader. It reports its own
  // kind rather than treating the name as a list of one.
  std::string notVector = Error(MakeVectorOrScalarOfColumnName(ret[2]));
  EXPECT_EQ(notVector.rfind("can not make vector or scalar of ColumnName: ", 0), 0u);
  EXPECT_EQ(Error(MakeColumnNameFromValue(ret[1])).rfind("can not make ColumnName: ", 0), 0u);
  // A one-or-many string list over a non-constant.
  std::string strings = Error(MakeTupleOfVectorOrScalarOfStr(ret[3]));
  EXPECT_EQ(strings.rfind("can not make VectorOrScalarOfStr: ", 0), 0u) << strings;
  // The same good name is given to the two string readers. Each reports the kind it was asked for,
  // so the prefix tells the caller which reader refused.
  EXPECT_EQ(Error(MakeVectorOrScalarOfStr(ret[2])).rfind("can not make VectorOrScalarOfStr: ", 0),
            0u);
  EXPECT_EQ(Error(MakeTupleOfVectorOrScalarOfStr(ret[2]))
                .rfind("can not make TupleOfVectorOrScalarOfStr: ", 0),
            0u);
}

// Covers the operand-keyed store the analyses share, and the counters of table operands and
// results.
TEST_F(PushdownAnalysisTest, StoreAndCounters) {
  Parsed p = Parse("%t: table, %m: meta, %c: chain", R"(
    %ch = "tfrt.new.chain"() : () -> !tfrt.chain
    %s = shape %t %c
    return %s#1
  )");
  mlir::Operation* shape = p.op("vondrel.get_shape");
  mlir::Operation* fresh = p.op("tfrt.new.chain");
  // Chains are neither counted as table operands nor as table results: the fresh chain has 0 table
  // operands, and the shape operation, which reads a table and a chain, has 1.
  EXPECT_EQ(getNumTableOperands(fresh), 0);
  EXPECT_EQ(getNumTableOperands(shape), 1);
  EXPECT_EQ(getNumTableResults(shape), 0);

  MetadataAnalysis store;
  EXPECT_EQ(store.find(shape, 0), nullptr);
  auto first = Meta({"a"});
  // The weak pointer watches the first metadata without owning it. After first.reset() the store
  // is the last owner, so the later overwrite must release the object; an expired watch proves
  // that set replaces the entry and keeps no older value alive.
  std::weak_ptr<vondrel::Metadata> watch = first;
  store.set(shape, 0, first);
  first.reset();
  ASSERT_NE(store.find(shape, 0), nullptr);
  store.set(shape, 0, Meta({"b"}));
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(Cols(*store.find(shape, 0)), "data=['b'],index=[]");
  // The key is the pair of operation and operand number: neither another operand of the same
  // operation nor operand 0 of another operation finds the entry.
  EXPECT_EQ(store.find(shape, 1), nullptr);
  EXPECT_EQ(store.find(fresh, 0), nullptr);
}

// ---- forward metadata --------------------------------------------------------

TEST_F(PushdownAnalysisTest, InputsReachEveryUseOnce) {
  // %t is read by the project, the copy and the shape operation. The return reads results of the
  // first two, not the argument itself.
  Parsed p = Parse("%t: table, %u: table, %c: chain", R"(
    %a = name a
    %la = cols %a
    %p = project %t %la %c
    %k = copy %t %c
    %s = shape %t %c
    return %p#0 %k#0 %s#1
  )");
  // Resets the counter so that the check below sees the calls of this one analysis.
  backend_.calls = 0;
  auto store = Columns(p, Inputs().table(Meta({"a", "b"})).table(Meta({"x"})).other());
  // Three uses, three calls; the unused second table is never asked for.
  EXPECT_EQ(backend_.calls, 3);
  // Entries sit at the operand that reads a table. Three readers of the argument therefore have
  // three entries with the same columns.
  EXPECT_EQ(MetaAt(store, p.op("vondrel.project"), 0), "data=['a', 'b'],index=[]");
  EXPECT_EQ(MetaAt(store, p.op("vondrel.copy"), 0), "data=['a', 'b'],index=[]");
  EXPECT_EQ(MetaAt(store, p.op("vondrel.get_shape"), 0), "data=['a', 'b'],index=[]");
  // The metadata of a result is found at its reader: operand 0 of the return holds what the
  // analysis computed for the project, and operand 1 what it computed for the copy.
  EXPECT_EQ(MetaAt(store, p.op("tfrt.return"), 0), "data=['a'],index=[]");
  EXPECT_EQ(MetaAt(store, p.op("tfrt.return"), 1), "data=['a', 'b'],index=[]");
  // Fewer inputs than arguments: the rest get no entries.
  auto partial = Columns(p, Inputs());
  // No input means no entry at all, which differs from an entry with unknown columns.
  EXPECT_EQ(MetaAt(partial, p.op("vondrel.copy"), 0), "<<ABSENT>>");
}

// Input metadata describes the arguments of the program's entry function, so an analysis of a
// function with another name must not use it, even when the argument types would fit.
TEST_F(PushdownAnalysisTest, InputsApplyToMainOnly) {
  // Parses full MLIR text because the function needs a name other than main.
  Parsed p = testing::Parse(context_, R"mlir(
    module {
      func.func @helper(%t: !vondrel.table, %c: !tfrt.chain) -> !vondrel.table {
        %f = "vond.constant.i1"() {value = false} : () -> i1
        %k:2 = "vondrel.copy"(%t, %f, %c) : (!vondrel.table, i1, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
        "tfrt.return"(%k#0) : (!vondrel.table) -> ()
      }
    })mlir");
  mlir::func::FuncOp helper;
  // The module has one function, so the walk leaves exactly that one in `helper`.
  p.module->walk([&](mlir::func::FuncOp f) { helper = f; });
  Inputs inputs = Inputs().table(Meta({"a"})).other();
  backend_.calls = 0;
  auto store = AnalyzeColumns(helper, inputs.values(), backend_);
  // The inputs are left untouched: nothing is asked of the backend, and the copy that reads the
  // table argument gets no entry.
  EXPECT_EQ(backend_.calls, 0);
  EXPECT_EQ(MetaAt(store, p.op("vondrel.copy"), 0), "<<ABSENT>>");
}

// One program holds an example of each metadata rule, and the return gathers the results so that
// they can be checked by position.
TEST_F(PushdownAnalysisTest, RulesPerOperation) {
  // %l stands last on purpose: the inputs below are matched to arguments by position and stop
  // before it, which leaves its columns unknown for the second join.
  Parsed p = Parse("%t: table, %u: table, %m: meta, %o: csvopts, %c: chain, %l: table", R"(
    %a = name a
    %b = name b
    %k = name k
    %z = name zz
    %la = cols %a %k
    %p = project %t %la %c
    %lz = cols %z
    %pi = project_intersect %t %lz %c
    %pz = project %t %lz %c
    %keys = tuple %k
    %none = tuple
    %j = join %p#0 %u inner %keys %none %none %c
    %j1 = join %p#0 %l inner %keys %none %none %c
    %f = funcs sum
    %g = groupby_agg %t %keys %f %none %none %c
    %from = tuple %a
    %to = tuple %z
    %rn = rename %t %from %to %c
    %d = drop_duplicates %t %none %c ignore
    %s = sort %t %keys %c
    %s5 = scalar 5
    %and = binop add.table.vector %t %t %c
    %gt = binop gt.vector.scalar %t %s5 %c
    %r = read_csv %o %m
    %rc = copy %r %c
    return %p#0 %pi#0 %pz#0 %j#0 %j1#0 %g#0 %rn#0 %d#0 %s#0 %and#0 %gt#0 %rc#0
  )");
  // Five inputs cover %t, %u, %m, %o and %c in that order. The `other` calls hold the places of
  // arguments that carry no metadata; leaving one out before a later table would shift that
  // table's input.
  auto store = Columns(p, Inputs()
                              .table(Meta({"k", "a", "b"}))
                              .table(Meta({"k", "y"}))
                              .metadata(Meta({"x", "w"}, {"i"}))
                              .other()
                              .other());
  mlir::Operation* ret = p.op("tfrt.return");
  // Entry i belongs to operand i of the return, so both lists must change together. In the first
  // join, columns a, k meet k, y on key k: the key appears once and the result is a, k, y. In the
  // group-by, k moves into the index and leaves a and b. The rename puts zz where a stood.
  const char* expected[] = {
      "data=['a', 'k'],index=[]",           // project
      "data=[],index=[]",                   // project_intersect of a missing name
      "<<UNKNOWN>>",                        // project of a missing name
      "data=['a', 'k', 'y'],index=[Null]",  // join with a known input
      "<<UNKNOWN>>",                        // join with an unknown input
      "data=['a', 'b'],index=['k']",        // groupby sum by k
      "data=['k', 'zz', 'b'],index=[]",     // rename a -> zz
      "data=['k', 'a', 'b'],index=[Null]",  // drop_duplicates ignoring the index
      "data=['k', 'a', 'b'],index=[]",      // sort: the same metadata
      "<<UNKNOWN>>",                        // add.table.vector: no interface
      "data=['k', 'a', 'b'],index=[]",      // gt.vector.scalar passes through
      "data=['x', 'w'],index=['i']",        // reader: its metadata operand
  };
  // The loop keeps going after a mismatch, and the message gives the return operand it belongs to.
  for (unsigned i = 0; i < std::size(expected); ++i)
    EXPECT_EQ(MetaAt(store, ret, i), expected[i]) << "result " << i;
  // The sort passes on the very object; the reader a copy of the input's.
  EXPECT_EQ(*store.find(ret, 8), *store.find(p.op("vondrel.sort_values"), 0));
}

// A reader's columns come from its metadata operand, and can be known just when that operand is a
// function argument with an input.
TEST_F(PushdownAnalysisTest, MetadataInputsAreCopiedWithoutColumnFacts) {
  Parsed p = Parse("%m: meta, %o: csvopts, %c: chain", R"(
    %p = str t.csv
    %m2 = "vondrel.read_csv_metadata"(%p, %o) : (!tfrt.string, !vondrel.read_csv_options) -> !vondrel.metadata
    %r = read_csv %o %m
    %r2 = "vondrel.read_csv_with_metadata"(%p, %o, %m2) : (!tfrt.string, !vondrel.read_csv_options, !vondrel.metadata) -> !vondrel.table
    return %r %r2
  )");
  auto held = Meta({"a"});
  // Gives the optional a value, so that the check below can show it is dropped from the copy.
  // Column names are kept, extra facts about the columns are not.
  held->additional_column_metadata_vector.emplace(1);
  auto store = Columns(p, Inputs().metadata(held).other().other());
  mlir::Operation* ret = p.op("tfrt.return");
  ASSERT_NE(store.find(ret, 0), nullptr);
  const auto& copy = *store.find(ret, 0);
  // The copy must be a separate object, since clearing the facts on a shared one would change the
  // caller's input.
  EXPECT_NE(copy.get(), held.get());
  EXPECT_FALSE(copy->additional_column_metadata_vector.has_value());
  EXPECT_EQ(Cols(copy), "data=['a'],index=[]");
  // A metadata operand made by an operation: unknown.
  EXPECT_EQ(MetaAt(store, ret, 1), "<<UNKNOWN>>");
}

// An operand that cannot be read as a constant must lead to unknown metadata and not to a crash or
// a guess.
TEST_F(PushdownAnalysisTest, UnreadableOperandsGiveUnknownMetadata) {
  // Three operations have one unreadable operand each: a key built the wrong way, a projection
  // list that is an argument, and a join type that is an argument.
  Parsed p = Parse("%t: table, %c: chain, %v: !vondrel.vector_or_scalar_of_column_name, %h: string",
                   R"(
    %k = name k
    %s1 = scalar 1
    %bad_e = "vondrel.make_column_name_element.from_vector"(%s1) : (!vondrel.scalar) -> !vondrel.column_name_element
    %bad = "vondrel.make_column_name.from_scalar"(%bad_e) : (!vondrel.column_name_element) -> !vondrel.column_name
    %keys = tuple %bad
    %f = funcs sum
    %none = tuple
    %g = groupby_agg %t %keys %f %none %none %c
    %p = project %t %v %c
    %on = tuple %k
    %n = nullopt
    %j:2 = "vondrel.join"(%t, %t, %h, %on, %none, %none, %n, %n, %c) {leftIndex = false, rightIndex = false} : (!vondrel.table, !vondrel.table, !tfrt.string, tuple<!vondrel.column_name>, tuple<>, tuple<>, !vondrel.optional<!tfrt.string>, !vondrel.optional<!tfrt.string>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
    return %g#0 %p#0 %j#0
  )");
  // The table itself is known, so the unknown results below come from the unreadable operands and
  // not from missing input.
  auto store = Columns(p, Inputs().table(Meta({"k", "a"})));
  mlir::Operation* ret = p.op("tfrt.return");
  EXPECT_EQ(MetaAt(store, ret, 0), "<<UNKNOWN>>");  // key not made from a scalar
  EXPECT_EQ(MetaAt(store, ret, 1), "<<UNKNOWN>>");  // names not made by a constructor
  EXPECT_EQ(MetaAt(store, ret, 2), "<<UNKNOWN>>");  // how is not a constant
}

// A projection by single-level names does not fit columns that have several label levels, so the
// rule gives up instead of matching part of a label.
TEST_F(PushdownAnalysisTest, MultiLevelColumnAxisStopsProjection) {
  Parsed p = Parse("%t: table, %c: chain", R"(
    %a = name a
    %la = cols %a
    %p = project %t %la %c
    return %p#0
  )");
  auto m = Meta({"a"});
  // Two names for the column axis, x and y, make it multi-level, although the one data column 'a'
  // would match the projection.
  m->column_index_names = vondrel::ColumnName::MultiFromStrings({"x", "y"});
  testing::LogCapture log;
  auto store = Columns(p, Inputs().table(m));
  EXPECT_EQ(MetaAt(store, p.op("tfrt.return"), 0), "<<UNKNOWN>>");
  // Compares presence with the logging switch, so the test holds with detail logging on or off:
  // the line must appear in the first case and must not in the second.
  EXPECT_EQ(log.text().find("computeResultMetadataOfProjectOp multi level column index\n") !=
                std::string::npos,
            testing::DetailLogging());
}

// ---- analysis dump -----------------------------------------------------------

TEST_F(PushdownAnalysisTest, DumpTexts) {
  // The mask is computed from a projection of the same copy that is filtered, so the dump has a
  // row filter to show as well as columns.
  Parsed p = Parse("%t: table, %c: chain", R"(
    %a = name a
    %la = col %a
    %k = copy %t %c
    %pa = project %k#0 %la %k#1
    %s5 = scalar 5
    %m = binop gt.vector.scalar %pa#0 %s5 %pa#1
    %f = filter %k#0 %m#0 %m#1
    %s = shape %f#0 %f#1
    return %f#0 %s#1
  )");
  // The row-filter analysis takes the metadata as input, so the forward pass has to run first.
  auto metadata = Columns(p, Inputs().table(Meta({"a", "b"})));
  auto filters = AnalyzeRowFilters(p.main(), metadata);
  // Constants such as 'a' and 5 are printed inside the operation that uses them and get neither a
  // line nor a number, so the first result after the two arguments is %t2. The filter shows at the
  // operand of the copy because it was carried up from the filter operation. The suffix is 0
  // because the filtered rows are returned, labels included.
  EXPECT_EQ(ToString(p.main(), metadata, filters),
            "func @main(%arg0: !table, %arg1: !tfrt.chain) {\n"
            " %t2 = copy(%arg0, 0)\n"
            "    | %arg0 Columns=data=['a', 'b'],index=[]\n"
            "    |       RowFilter=(gt col('a') 5),ignoreIndex=0\n"
            " %t3 = project(%t2, 'a')\n"
            "    | %t2   Columns=data=['a', 'b'],index=[]\n"
            "    |       RowFilter=NoFilter\n"
            " %t4 = gt.vector.scalar(%t3, 5)\n"
            "    | %t3   Columns=data=['a'],index=[]\n"
            "    |       RowFilter=NoFilter\n"
            " %t5 = filter(%t2, %t4)\n"
            "    | %t2   Columns=data=['a', 'b'],index=[]\n"
            "    |       RowFilter=(gt col('a') 5),ignoreIndex=0\n"
            "    | %t4   Columns=data=['a'],index=[]\n"
            "    |       RowFilter=NoFilter\n"
            " %v6 = get_shape(%t5)\n"
            "    | %t5   Columns=data=['a', 'b'],index=[]\n"
            "    |       RowFilter=NoFilter\n"
            " return(%t5)\n"
            "    | %t5   Columns=data=['a', 'b'],index=[]\n"
            "    |       RowFilter=NoFilter\n"
            "}\n");
  // The second form of the dump shows required columns where the first shows row filters.
  auto required = AnalyzeRequiredColumns(p.main(), metadata);
  // Without metadata entries the name runs on into the next part; names of
  // six characters or more get no padding.
  MetadataAnalysis none;
  // An empty store is enough for printing: the column part is left out for operands without an
  // entry, and the requirements are still shown.
  std::string text = ToString(p.main(), none, required);
  EXPECT_NE(text.find(" %t3 = project(%t2, 'a')\n    | %t2       | ReqCols={'a'}\n"),
            std::string::npos)
      << text;
  // The project needs column a alone, but the copy also feeds a filter whose result is returned
  // whole, so its own input is needed in full.
  EXPECT_NE(text.find(" %t2 = copy(%arg0, 0)\n    | %arg0     | ReqCols=*\n"), std::string::npos)
      << text;
}

// ---- required columns --------------------------------------------------------

TEST_F(PushdownAnalysisTest, RequirementsCombineOverUsers) {
  // %t has two projections as users, %u has copies, a projection and the return, and %dead has no
  // user at all.
  Parsed p = Parse("%t: table, %u: table, %c: chain", R"(
    %a = name a
    %b = name b
    %la = cols %a
    %lb = cols %b
    %pa = project %t %la %c
    %pb = project %t %lb %c
    %k = copy %u %c
    %dead = copy %u %c
    %pk = project %u %la %c
    return %pa#0 %pb#0 %k#0 %u
  )");
  // No input metadata is given: the requirements of these projections come from their name lists
  // alone.
  auto required = AnalyzeRequiredColumns(p.main(), Columns(p));
  mlir::func::FuncOp f = p.main();
  auto printed = [](const BackwardPropagatedRequiredColumns& r) {
    std::string text;
    llvm::raw_string_ostream os(text);
    os << r;
    return text;
  };
  // Requirements of several users are united: {'a'} from one projection and {'b'} from the other
  // give {'a', 'b'}.
  EXPECT_EQ(printed(reduceRequiredColumnsOfUsers(f.getArgument(0), required)), "{'a', 'b'}");
  // A returned table needs all its columns, whatever else reads it.
  EXPECT_EQ(printed(reduceRequiredColumnsOfUsers(f.getArgument(1), required)), "*");
  // No user means no statement, which must stay apart from "{}", the statement that no column is
  // needed.
  EXPECT_EQ(printed(reduceRequiredColumnsOfUsers(p.op("vondrel.copy", 1)->getResult(0), required)),
            "uninitialized");
  // The copy hands the state of its result to its operand unchanged, so a dead result does not
  // turn into a requirement for all columns.
  EXPECT_EQ(Req(required, p.op("vondrel.copy", 1), 0), "uninitialized");

  // Walks through combine: "uninitialized" leaves the other side as it is in either order, and "*"
  // absorbs whatever is added later. The outcome therefore does not depend on the order in which
  // users are visited.
  BackwardPropagatedRequiredColumns r;
  EXPECT_EQ(printed(r), "uninitialized");
  r.combine(BackwardPropagatedRequiredColumns::subset({}));
  EXPECT_EQ(printed(r), "{}");
  r.combine(BackwardPropagatedRequiredColumns());
  EXPECT_EQ(printed(r), "{}");
  r.combine(BackwardPropagatedRequiredColumns::all());
  EXPECT_EQ(printed(r), "*");
  r.combine(BackwardPropagatedRequiredColumns::subset({}));
  EXPECT_EQ(printed(r), "*");
}

// One example for each rule that maps what the users of a result need to what the operation needs
// from its operands. The expectations pick an operation by name and by its position among those of
// that name, counted from 0 in program order.
TEST_F(PushdownAnalysisTest, RequiredColumnsPerOperation) {
  // Adding an operation in the middle moves the positions used below for later operations of the
  // same name.
  Parsed p = Parse("%t: table, %u: table, %c: chain, %m: table", R"(
    %a = name a
    %b = name b
    %k = name k
    %y = name y_x
    %la = cols %a
    %lb = cols %b
    %lk = cols %k
    %lak = cols %a %k
    %ly = cols %y
    %keys = tuple %k
    %none = tuple
    // join on k: users need k and a (a left only)
    %j = join %t %u inner %keys %none %none %c
    %pj = project %j#0 %lak %c
    // join whose users need a suffixed name
    %j2 = join %t %u inner %keys %none %none %c
    %pj2 = project %j2#0 %ly %c
    // join without users
    %j3 = join %t %u inner %keys %none %none %c
    // group-by: size, sum, a list, target columns
    %fsize = funcs size
    %g1 = groupby_agg %t %keys %fsize %none %none %c
    %fsum = funcs sum
    %g2 = groupby_agg %t %keys %fsum %none %none %c
    %pg2 = project %g2#0 %la %c
    %flist = funcs sum,max
    %g3 = groupby_agg %t %keys %flist %none %none %c
    %pg3 = project %g3#0 %la %c
    %tb = tuple %b
    %g4 = groupby_agg %t %keys %fsum %tb %none %c
    // filters and where
    %f = filter %t %m %c
    %pf = project %f#0 %la %c
    %f2 = filter %t %m %c
    %s5 = scalar 5
    %w = where %t %m %s5 %c
    // projection without users
    %p = project %t %lak %c
    // sort by k
    %s = sort %t %keys %c
    %ps = project %s#0 %la %c
    %s2 = sort %t %keys %c
    // operators with and without the interfaces
    %and = binop add.table.vector %t %u %c
    %pand = project %and#0 %la %c
    %add = binop add.table.scalar %t %s5 %c
    %padd = project %add#0 %la %c
    // drop_duplicates: all columns without a subset, the subset with one
    %d1 = drop_duplicates %t %none %c
    %pd1 = project %d1#0 %la %c
    %d2 = drop_duplicates %t %tb %c
    %pd2 = project %d2#0 %la %c
    // rename a -> y_x
    %from = tuple %a
    %to = tuple %y
    %rn = rename %t %from %to %c
    %lyb = cols %y %b
    %prn = project %rn#0 %lyb %c
    // a tuple of tables for two users
    %tt = tables %t %u
    %cc = concat %tt %c
    %cc2 = concat %tt %c
    %pcc = project %cc#0 %la %c
    return %pj#0 %pj2#0 %g1#0 %pg2#0 %pg3#0 %g4#0 %pf#0 %p#0 %ps#0 %s2#0 %pand#0 %padd#0 %pd1#0 %pd2#0 %prn#0 %pcc#0 %cc2#0
  )");
  // The join rules need these columns to tell which side a name comes from: a and b are in %t
  // alone, y in %u alone and the key k in both. %m gets no metadata.
  auto metadata = Columns(p, Inputs().table(Meta({"k", "a", "b"})).table(Meta({"k", "y"})));
  auto r = AnalyzeRequiredColumns(p.main(), metadata);
  auto at = [&](const char* name, int n, unsigned k) { return Req(r, p.op(name, n), k); };
  // The users need a and k. Column a is found on the left, and the key k is needed on both sides
  // for matching, so the right side is left with k.
  EXPECT_EQ(at("vondrel.join", 0, 0), "{'a', 'k'}");
  EXPECT_EQ(at("vondrel.join", 0, 1), "{'k'}");
  // y_x is a column of neither input, so the join cannot assign it to a side and asks for both
  // tables whole.
  EXPECT_EQ(at("vondrel.join", 1, 0), "*");
  EXPECT_EQ(at("vondrel.join", 1, 1), "*");
  // Without users this rule asks for everything, unlike the filter without users below, which
  // passes "uninitialized" on.
  EXPECT_EQ(at("vondrel.join", 2, 0), "*");
  EXPECT_EQ(at("vondrel.join", 2, 1), "*");
  // Counting rows per group reads no values, so the key is enough although the whole result is
  // returned.
  EXPECT_EQ(at("vondrel.groupby_agg", 0, 0), "{'k'}");
  // The user needs a of the sums, and the key k is added since it forms the groups.
  EXPECT_EQ(at("vondrel.groupby_agg", 1, 0), "{'a', 'k'}");
  // With a list of functions the names in the result no longer map back to input columns by this
  // rule, so the table is needed whole even though the user reads a.
  EXPECT_EQ(at("vondrel.groupby_agg", 2, 0), "*");
  // Explicit target columns settle the matter: target b and key k, although the whole result is
  // returned.
  EXPECT_EQ(at("vondrel.groupby_agg", 3, 0), "{'b', 'k'}");
  // The table operand needs what the users of the result need. The mask is read whole, since its
  // values decide which rows stay.
  EXPECT_EQ(at("vondrel.filter", 0, 0), "{'a'}");
  EXPECT_EQ(at("vondrel.filter", 0, 1), "*");
  // The dead result passes "uninitialized" to the table, while the mask keeps its own fixed
  // requirement.
  EXPECT_EQ(at("vondrel.filter", 1, 0), "uninitialized");
  EXPECT_EQ(at("vondrel.filter", 1, 1), "*");
  EXPECT_EQ(at("vondrel.where.scalar", 0, 0), "uninitialized");
  EXPECT_EQ(at("vondrel.where.scalar", 0, 1), "*");
  // A projection asks for the columns of its own list, whatever happens to its result.
  EXPECT_EQ(Req(r, p.op("vondrel.project", 5), 0), "{'a', 'k'}");  // %p, unused
  // Sorting reads the key even when no user does, so {'a'} from the user grows by k.
  EXPECT_EQ(at("vondrel.sort_values", 0, 0), "{'a', 'k'}");
  // This sort is returned directly, so the whole table is needed and the key adds nothing.
  EXPECT_EQ(at("vondrel.sort_values", 1, 0), "*");
  // Adding a vector has no column rule and falls back to the whole table. Adding a scalar works
  // column by column, so the user's {'a'} goes through as it is.
  EXPECT_EQ(at("vondrel.add.table.vector", 0, 0), "*");
  EXPECT_EQ(at("vondrel.add.table.scalar", 0, 0), "{'a'}");
  // Without a subset every column decides which rows are duplicates; with
  // one, its columns do.
  EXPECT_EQ(at("vondrel.drop_duplicates", 0, 0), "*");
  // The subset column b decides which rows are duplicates, and the user needs a.
  EXPECT_EQ(at("vondrel.drop_duplicates", 1, 0), "{'a', 'b'}");
  // y_x is what a is renamed to; the needed name itself stays, for a
  // column of that name the rename leaves alone.
  EXPECT_EQ(at("vondrel.rename_specified", 0, 0), "{'a', 'b', 'y_x'}");
  // The second concat over this tuple is returned whole, so both members are needed whole,
  // although the user of the first concat reads just a.
  EXPECT_EQ(at("vondrel.make_tuple.table", 0, 0), "*");
  EXPECT_EQ(at("vondrel.make_tuple.table", 0, 1), "*");
}

// The group-by operations with a selection read the keys and the selected
// columns of their table, whatever their users read; corrwith does so only
// with a selector, and reads the other table whole.
TEST_F(PushdownAnalysisTest, GroupbySelectionsReadKeysAndSelection) {
  // The projection %pg reads column a, which is outside the selection %lb. It is there to show
  // that users have no say in these requirements.
  Parsed p = Parse("%t: table, %u: table, %c: chain", R"(
    %a = name a
    %b = name b
    %k = name k
    %keys = tuple %k
    %none = tuple
    %lb = cols %b
    %la = cols %a
    %fsum = funcs sum
    %m = str average
    %na = str keep
    %g = groupby_select_agg %t %keys %fsum %none %none %lb %c
    %pg = project %g#0 %la %c
    %gt:2 = "vondrel.groupby_select_transform"(%t, %keys, %fsum, %none, %none, %lb, %c) : (!vondrel.table, tuple<!vondrel.column_name>, tuple<!vondrel.vector_or_scalar_of_str>, tuple<>, tuple<>, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
    %gr:2 = "vondrel.groupby_select_rank"(%t, %keys, %lb, %m, %na, %c) {ascending = true, dropna = true} : (!vondrel.table, tuple<!vondrel.column_name>, !vondrel.vector_or_scalar_of_column_name, !tfrt.string, !tfrt.string, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
    %gc:2 = "vondrel.groupby_corrwith"(%t, %keys, %lb, %u, %c) {as_index = true, dropna = true, sort = true, with_selector = true} : (!vondrel.table, tuple<!vondrel.column_name>, !vondrel.vector_or_scalar_of_column_name, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
    %gw:2 = "vondrel.groupby_corrwith"(%t, %keys, %lb, %u, %c) {as_index = true, dropna = true, sort = true, with_selector = false} : (!vondrel.table, tuple<!vondrel.column_name>, !vondrel.vector_or_scalar_of_column_name, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
    return %pg#0 %gt#0 %gr#0 %gc#0 %gw#0
  )");
  // Both tables have the columns k and b, so the different results for them below come from the
  // rule and not from the metadata.
  auto metadata = Columns(p, Inputs().table(Meta({"k", "a", "b"})).table(Meta({"k", "b"})));
  auto r = AnalyzeRequiredColumns(p.main(), metadata);
  auto at = [&](const char* name, int n, unsigned k) { return Req(r, p.op(name, n), k); };
  // {'b', 'k'} is selection b plus key k. The users' column a does not appear, as the operation
  // never reads it.
  EXPECT_EQ(at("vondrel.groupby_select_agg", 0, 0), "{'b', 'k'}");
  EXPECT_EQ(at("vondrel.groupby_select_transform", 0, 0), "{'b', 'k'}");
  EXPECT_EQ(at("vondrel.groupby_select_rank", 0, 0), "{'b', 'k'}");
  EXPECT_EQ(at("vondrel.groupby_corrwith", 0, 0), "{'b', 'k'}");
  // The other table is operand 3: the keys and the selection stand between the two tables and are
  // counted too, though they are not tables.
  EXPECT_EQ(at("vondrel.groupby_corrwith", 0, 3), "*");
  // Without a selector the name list is not used to narrow the first table.
  EXPECT_EQ(at("vondrel.groupby_corrwith", 1, 0), "*");
  EXPECT_EQ(at("vondrel.groupby_corrwith", 1, 3), "*");
  // None of them tells the columns of its result.
  EXPECT_EQ(MetaAt(metadata, p.op("vondrel.project", 0), 0), "<<UNKNOWN>>");
}

// When a tuple of tables goes to a single concat, the needs of the concat's users can be divided
// among the members.
TEST_F(PushdownAnalysisTest, TupleIntoOneConcat) {
  // The second tuple is returned and has no concat, which is the case that must fall back to whole
  // tables.
  Parsed p = Parse("%t: table, %u: table, %c: chain", R"(
    %a = name a
    %y = name y
    %lay = cols %a %y
    %tt = tables %t %u
    %cc = concat %tt %c
    %p = project %cc#0 %lay %c
    %s5 = scalar 5
    %tt2 = tables %t %u
    %w:2 = "vondrel.where.table"(%t, %u, %u, %s5, %c) {cond_is_series = false} : (!vondrel.table, !vondrel.table, !vondrel.table, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
    return %p#0 %tt2 %w#0
  )");
  // The members have no column in common, so each needed name belongs to exactly one of them.
  auto metadata = Columns(p, Inputs().table(Meta({"k", "a"})).table(Meta({"y"})));
  auto r = AnalyzeRequiredColumns(p.main(), metadata);
  // The user needs a and y. Each member is asked for the part it has: a from the first, y from the
  // second. Column k of the first table is needed by nobody and drops out.
  EXPECT_EQ(Req(r, p.op("vondrel.make_tuple.table"), 0), "{'a'}");
  EXPECT_EQ(Req(r, p.op("vondrel.make_tuple.table"), 1), "{'y'}");
  EXPECT_EQ(Req(r, p.op("vondrel.make_tuple.table", 1), 0), "*");  // returned
  // The operand of the concat is the tuple, not a table, so the requirement is recorded at the
  // operation that builds the tuple.
  EXPECT_EQ(Req(r, p.op("vondrel.concat"), 0), "<<ABSENT>>");
  EXPECT_EQ(Req(r, p.op("vondrel.where.table"), 0), "*");
  EXPECT_EQ(Req(r, p.op("vondrel.where.table"), 1), "*");
}

// Two ways to cut a set of name values down to the columns a table really has. The set holds
// values, not labels, so two values with the same label count as two members until they are
// compared as names.
TEST_F(PushdownAnalysisTest, KeepingRequiredNamesToDataColumns) {
  // v[1] and v[3] are different values with the same label b. v[4] cannot be read as a name.
  Parsed p = Parse("%c: chain", R"(
    %a = name a
    %b = name b
    %c2 = name c
    %b2 = name b
    %s1 = scalar 1
    %bad_e = "vondrel.make_column_name_element.from_vector"(%s1) : (!vondrel.scalar) -> !vondrel.column_name_element
    %bad = "vondrel.make_column_name.from_scalar"(%bad_e) : (!vondrel.column_name_element) -> !vondrel.column_name
    return %a %b %c2 %b2 %bad
  )");
  auto v = p.op("tfrt.return")->getOperands();
  // Joins the names in list order, so the checks below see the order as well as the members.
  auto names = [](const llvm::SmallVector<mlir::Value, 6>& list) {
    std::string out;
    for (mlir::Value x : list) out += vondrel::ToStringColumnName(x) + ";";
    return out;
  };
  // Index columns are never data columns.
  auto kept = removeNonExistingColumnsFromColumnNameSet({v[0], v[1]}, Meta({"b", "c"}, {"a"}));
  ASSERT_TRUE(kept.has_value());
  // Name a is in the table, but as its index, and c is a data column that was not asked for. What
  // remains is b.
  EXPECT_EQ(kept->size(), 1u);
  EXPECT_TRUE(kept->contains(v[1]));
  // Data-column order; one entry for two spellings of one label, one for a
  // label that two columns carry.
  EXPECT_EQ(names(*getUniqueRequiredDataColumns({v[1], v[2]}, Meta({"c", "b"}))), "'c';'b';");
  // Two values for the label b lead to one entry, where the set-based function keeps both members.
  EXPECT_EQ(names(*getUniqueRequiredDataColumns({v[1], v[3]}, Meta({"a", "b"}))), "'b';");
  // The table has two columns labelled a, and the label is still listed once.
  EXPECT_EQ(names(*getUniqueRequiredDataColumns({v[0]}, Meta({"a", "b", "a"}))), "'a';");
  // Both spellings name a column of the table.
  EXPECT_EQ(removeNonExistingColumnsFromColumnNameSet({v[1], v[3]}, Meta({"b"}))->size(), 2u);
  // A member that names no column: nothing, unless the table has no data
  // columns at all.
  testing::LogCapture log;
  // The unreadable member makes the whole answer fail, although a was found. A partial set would
  // silently drop a column that someone may need.
  EXPECT_FALSE(removeNonExistingColumnsFromColumnNameSet({v[0], v[4]}, Meta({"a"})).has_value());
  EXPECT_FALSE(getUniqueRequiredDataColumns({v[0], v[4]}, Meta({"a"})).has_value());
  // With no data columns the answer is empty whatever the names are, so an unreadable one does no
  // harm.
  EXPECT_TRUE(removeNonExistingColumnsFromColumnNameSet({v[4]}, Meta({}))->empty());
  EXPECT_TRUE(getUniqueRequiredDataColumns({v[4]}, Meta({}))->empty());
  EXPECT_EQ(log.text().find("Failed to get column name from Value.\n") != std::string::npos,
            testing::DetailLogging());
  // Name lists only from their constructors.
  EXPECT_FALSE(getColumnNameSetFromValue(v[0]).has_value());
}

// ---- row filters -------------------------------------------------------------

TEST_F(PushdownAnalysisTest, RowFilterModel) {
  // %f and %f2 have different masks: the first reads a and b and contains an isnull, the second
  // reads a alone.
  Parsed p = Parse("%t: table, %c: chain", R"(
    %a = name a
    %b = name b
    %la = col %a
    %lb = col %b
    %k = copy %t %c
    %pa = project %k#0 %la %k#1
    %pb = project %k#0 %lb %pa#1
    %s5 = scalar 5
    %g = binop gt.vector.scalar %pa#0 %s5 %pb#1
    %n = isnull %pb#0 %g#1
    %m = binop and.vector.vector %g#0 %n#0 %n#1
    %f = filter %k#0 %m#0 %m#1
    %f2 = filter %f#0 %g#0 %g#1
    return %f2#0
  )");
  // A default filter is a valid value: the queries below must work on it without a filter
  // operation.
  RowFilter none;
  EXPECT_EQ(none.ToString(true), "NoFilter");
  EXPECT_FALSE(none.isInProjections(p.op("vondrel.project")));
  EXPECT_FALSE(none.hasIsNull());
  EXPECT_TRUE(none.getFilterOps().empty());
  ASSERT_TRUE(!!none.getColumnNames());

  // Filled in by hand, without the parser. The text comes from the mask of filterOp and the column
  // names from `projections`, so the two fields have to describe the same filter.
  RowFilter mask;
  mask.kind = RowFilter::Mask;
  mask.projections.insert(p.op("vondrel.project", 0));
  mask.projections.insert(p.op("vondrel.project", 1));
  mask.filterOp = p.op("vondrel.filter", 0);
  mask.maskHasIsNull = true;
  mask.ignoreIndex = true;
  EXPECT_EQ(mask.ToString(true), "(and (gt col('a') 5) (isnull col('b'))),ignoreIndex=1");
  EXPECT_EQ(mask.ToString(false), "(and (gt col('a') 5) (isnull col('b')))");
  // Names follow the insertion order of the projections, a before b.
  auto names = mask.getColumnNames();
  ASSERT_TRUE(!!names);
  EXPECT_EQ(vondrel::ToString(*names), "'a','b'");

  // Starts as a copy, so each field that differs between the two masks has to be set again here.
  // Leaving out one would let the first mask's value leak into the second.
  RowFilter other = mask;
  other.projections.clear();
  other.projections.insert(p.op("vondrel.project", 0));
  other.filterOp = p.op("vondrel.filter", 1);
  other.maskHasIsNull = false;
  other.ignoreIndex = false;
  RowFilter both = RowFilter::AndFilter({mask, other});
  // One conjunct whose labels are observed is enough to make the conjunction keep the index.
  EXPECT_FALSE(both.ignoreIndex);
  // For isnull it is the other way round: one conjunct that has it is enough.
  EXPECT_TRUE(both.hasIsNull());
  EXPECT_TRUE(both.isInProjections(p.op("vondrel.project", 1)));
  // The order of the conjuncts is kept, which matters because a later filter was written for rows
  // that had already passed the earlier one.
  EXPECT_EQ(both.getFilterOps(),
            (std::vector<mlir::Operation*>{p.op("vondrel.filter", 0), p.op("vondrel.filter", 1)}));
  // Only the conjunction carries the suffix.
  EXPECT_EQ(both.ToString(true),
            "(AND (and (gt col('a') 5) (isnull col('b'))) (gt col('a') 5)),ignoreIndex=0");
  // With no conjuncts the condition "all ignore the index" holds trivially, hence 1.
  EXPECT_EQ(RowFilter::AndFilter({}).ToString(true), "(AND),ignoreIndex=1");

  // The first projection whose names cannot be read is the error.
  RowFilter broken = other;
  // A copy is not a projection and has no name list to read.
  broken.projections.clear();
  broken.projections.insert(p.op("vondrel.copy"));
  EXPECT_FALSE(!!broken.getColumnNames());
  llvm::consumeError(broken.getColumnNames().takeError());
}

// Numbered cases, each with a filter of its own, show which masks the parser accepts and when the
// labels of the result may be ignored.
TEST_F(PushdownAnalysisTest, MaskParsing) {
  // The case numbers are the positions of the filters up to 8. Case 8 adds two more: %x8 is filter
  // 9 and %z8 is filter 10.
  Parsed p = Parse("%t: table, %c: chain, %ag: aggopts", R"(
    %a = name a
    %b = name b
    %la = col %a
    %lb = col %b
    %lab = cols %a %b
    %s5 = scalar 5
    // 0: the table is an argument
    %pa0 = project %t %la %c
    %m0 = binop gt.vector.scalar %pa0#0 %s5 %c
    %f0 = filter %t %m0#0 %c
    // 1: one projection, the result aggregated by columns
    %k1 = copy %t %c
    %pa1 = project %k1#0 %la %c
    %m1 = binop gt.vector.scalar %pa1#0 %s5 %c
    %f1 = filter %k1#0 %m1#0 %c
    %g1 = aggregate %f1#0 %ag %c 0
    // 2: two projections, the result aggregated by rows
    %k2 = copy %t %c
    %pa2 = project %k2#0 %la %c
    %pb2 = project %k2#0 %lb %c
    %ga2 = binop gt.vector.scalar %pa2#0 %s5 %c
    %gb2 = binop lt.vector.scalar %pb2#0 %s5 %c
    %m2 = binop and.vector.vector %ga2#0 %gb2#0 %c
    %f2 = filter %k2#0 %m2#0 %c
    %g2 = aggregate %f2#0 %ag %c 1
    // 3: a list projection
    %k3 = copy %t %c
    %pab3 = project %k3#0 %lab %c
    %m3 = binop gt.vector.scalar %pab3#0 %s5 %c
    %f3 = filter %k3#0 %m3#0 %c
    // 4: isnull, the projection returned too
    %k4 = copy %t %c
    %pa4 = project %k4#0 %la %c
    %m4 = isnull %pa4#0 %c
    %f4 = filter %k4#0 %m4#0 %c
    // 5: the mask through a sort
    %k5 = copy %t %c
    %pa5 = project %k5#0 %la %c
    %keys = tuple %a
    %s5s = sort %pa5#0 %keys %c
    %m5 = binop gt.vector.scalar %s5s#0 %s5 %c
    %f5 = filter %k5#0 %m5#0 %c
    // 6: unused result
    %k6 = copy %t %c
    %pa6 = project %k6#0 %la %c
    %m6 = binop gt.vector.scalar %pa6#0 %s5 %c
    %f6 = filter %k6#0 %m6#0 %c
    // 7: the result through drop_duplicates into a group-by; 8: used as a mask
    %k7 = copy %t %c
    %pa7 = project %k7#0 %la %c
    %m7 = binop gt.vector.scalar %pa7#0 %s5 %c
    %f7 = filter %k7#0 %m7#0 %c
    %none = tuple
    %d7 = drop_duplicates %f7#0 %none %c
    %fs = funcs sum
    %ka = tuple %a
    %g7 = groupby_agg %d7#0 %ka %fs %none %none %c
    %k8 = copy %t %c
    %pa8 = project %k8#0 %la %c
    %m8 = binop gt.vector.scalar %pa8#0 %s5 %c
    %f8 = filter %k8#0 %m8#0 %c
    %x8 = filter %t %f8#0 %c
    %px8 = project %x8#0 %la %c
    %mx8 = binop gt.vector.scalar %px8#0 %s5 %c
    %z8 = filter %x8#0 %mx8#0 %c
    %xx8 = aggregate %z8#0 %ag %c 0
    return %g1#0 %g2#0 %f3#0 %f4#0 %pa4#0 %f5#0 %g7#0 %xx8#0
  )");
  // Has to exist before the analyses run, since the parser's messages are checked at the end.
  testing::LogCapture log;
  // No column metadata is supplied: recognising a mask depends on how values flow through the
  // program, not on the table's columns.
  auto metadata = Columns(p);
  auto filters = AnalyzeRowFilters(p.main(), metadata);
  auto at = [&](int n) { return Filter(filters, p.op("vondrel.filter", n), 0); };
  EXPECT_EQ(at(0), "NoFilter");
  // The result goes into an aggregation over the rows, so no label of a filtered row can be seen
  // afterwards.
  EXPECT_EQ(at(1), "(gt col('a') 5),ignoreIndex=1");
  // A row-wise reduction keeps the row labels.
  EXPECT_EQ(at(2), "(and (gt col('a') 5) (lt col('b') 5)),ignoreIndex=0");
  // The projection takes a list of columns, so the mask is not built from single columns and
  // cannot be described by them.
  EXPECT_EQ(at(3), "NoFilter");
  // The projection is also returned. If the filter were applied before the copy, the returned
  // column would lose rows, so the mask must be the projection's sole destination.
  EXPECT_EQ(at(4), "NoFilter");
  // A mask computed through a sort is not aligned with the rows.
  EXPECT_EQ(at(5), "NoFilter");
  // Nobody reads the result, so nobody observes its labels.
  EXPECT_EQ(at(6), "(gt col('a') 5),ignoreIndex=1");
  // The check looks past the first user: drop_duplicates passes the labels on, and the group-by
  // behind it ends them.
  EXPECT_EQ(at(7), "(gt col('a') 5),ignoreIndex=1");
  // Used as the mask of a filter of another table, the labels are observed,
  // even where a later filter of that filter's result ignores its own.
  EXPECT_EQ(at(8), "(gt col('a') 5),ignoreIndex=0");
  // The entry at %x8 is not its own mask, which is a table from another chain of operations. It is
  // the mask of %z8, carried up through %x8, and its result is aggregated, hence 1.
  EXPECT_EQ(at(9), "(gt col('a') 5),ignoreIndex=1");
  // The mask operand is a table operand as well and gets an entry, but no filter is moved onto it.
  EXPECT_EQ(Filter(filters, p.op("vondrel.filter", 0), 1), "NoFilter");

  bool isNull = false;
  // This step finds the projection of case 4 even though the parser turned that case down. The
  // extra reader of the projection is a separate check, so a result here does not yet mean that
  // the filter may move.
  auto projections = RowFilterParser::findProjections(
      p.op("vondrel.filter", 4)->getOperand(1), p.op("vondrel.copy", 3)->getResult(0), isNull);
  EXPECT_EQ(projections.size(), 1u);
  EXPECT_TRUE(isNull);
  // Both branches of the and-operation are followed back to the same copy, which gives one
  // projection for a and one for b.
  EXPECT_EQ(RowFilterParser::findProjections(p.op("vondrel.filter", 2)->getOperand(1),
                                             p.op("vondrel.copy", 1)->getResult(0), isNull)
                .size(),
            2u);
  // The messages exist just with detail logging, and there they pin down which check refused a
  // case, something the filter text cannot show.
  if (testing::DetailLogging()) {
    std::string text = log.text();
    for (const char* line : {"RowFilterParser: failed. no common dominator\n",
                             "RowFilterParser: failed. the mask does not start from projection\n",
                             "RowFilterParser: isMaskClosed=0\n",
                             "RowFilterParser: mask has the other user than the filter op.\n",
                             "RowFilterParser: common dominator of table and mask: %t"})
      EXPECT_NE(text.find(line), std::string::npos) << line;
  }
}

// Rows can be matched between a table and a mask if both derive from one value through operations
// that keep the index. These are the building blocks of that test.
TEST_F(PushdownAnalysisTest, CommonDominatorAndPassThrough) {
  // The two sorts differ in the `ignore` flag alone, and each has a projection behind it.
  Parsed p = Parse("%t: table, %c: chain", R"(
    %a = name a
    %la = col %a
    %keys = tuple %a
    %k = copy %t %c
    %s = sort %k#0 %keys %c
    %si = sort %k#0 %keys %c ignore
    %pa = project %s#0 %la %c
    %pi = project %si#0 %la %c
    %x = binop add.vector.vector %pa#0 %pi#0 %c
    return %pa#0 %pi#0 %x#0
  )");
  mlir::Value k = p.op("vondrel.copy")->getResult(0);
  mlir::Value pa = p.op("vondrel.project", 0)->getResult(0);
  mlir::Value pi = p.op("vondrel.project", 1)->getResult(0);
  // From the projection the search goes back through the sort to the copy. Swapping the arguments,
  // as in the next check, must not change the answer.
  EXPECT_EQ(findCommonDominator(pa, k), k);
  EXPECT_EQ(findCommonDominator(k, pa), k);
  // A sort that resets the index is not a pass-through operation.
  EXPECT_FALSE(findCommonDominator(pi, k).has_value());
  // %k is a copy of the argument and copy passes the index through, yet a function argument is not
  // reported as the common value.
  EXPECT_FALSE(findCommonDominator(k, p.main().getArgument(0)).has_value());
  EXPECT_TRUE(isIndexPassThroughOp(p.op("vondrel.sort_values", 0)));
  EXPECT_FALSE(isIndexPassThroughOp(p.op("vondrel.sort_values", 1)));
  // The operation has two vector inputs, so there is no single input whose index it could be said
  // to pass on.
  EXPECT_FALSE(isIndexPassThroughOp(p.op("vondrel.add.vector.vector")));
  EXPECT_TRUE(isIndexPassThroughOp(p.op("vondrel.copy")));
}

// Once recognised, a filter moves on towards the sources. This covers what lets it pass an
// operation, what joins it with others and what stops it.
TEST_F(PushdownAnalysisTest, FiltersTravelThroughPassThroughOperations) {
  // Five independent groups, each starting from its own copy of %t, so a filter in one cannot
  // reach another. Filters 0 and 1 are in the first group, 2 and 3 in the second, 4 and 5 in the
  // third, 6 in the fourth and 7 in the last.
  Parsed p = Parse("%t: table, %c: chain, %ag: aggopts", R"(
    %a = name a
    %b = name b
    %la = col %a
    %lb = col %b
    %keys = tuple %a
    %s5 = scalar 5
    // two filters in a row over a sort
    %k = copy %t %c
    %s = sort %k#0 %keys %c
    %pa = project %s#0 %la %c
    %m = binop gt.vector.scalar %pa#0 %s5 %c
    %f = filter %s#0 %m#0 %c
    %pb = project %f#0 %lb %c
    %mb = binop lt.vector.scalar %pb#0 %s5 %c
    %f2 = filter %f#0 %mb#0 %c
    %g = aggregate %f2#0 %ag %c 0
    // an unparsable filter passes a later one up
    %k2 = copy %t %c
    %u2 = filter %k2#0 %t %c
    %pa2 = project %u2#0 %la %c
    %m2 = binop gt.vector.scalar %pa2#0 %s5 %c
    %f22 = filter %u2#0 %m2#0 %c
    // two filtered users, and a filter with another user
    %k3 = copy %t %c
    %pa3 = project %k3#0 %la %c
    %m3 = binop gt.vector.scalar %pa3#0 %s5 %c
    %f3 = filter %k3#0 %m3#0 %c
    %pa3b = project %k3#0 %la %c
    %m3b = binop lt.vector.scalar %pa3b#0 %s5 %c
    %f3b = filter %k3#0 %m3b#0 %c
    %k4 = copy %t %c
    %pa4 = project %k4#0 %la %c
    %m4 = binop gt.vector.scalar %pa4#0 %s5 %c
    %f4 = filter %k4#0 %m4#0 %c
    %o4 = isnull %k4#0 %c
    // a sort that resets the index passes only filters that ignore it
    %k5 = copy %t %c
    %s5s = sort %k5#0 %keys %c ignore
    %pa5 = project %s5s#0 %la %c
    %m5 = binop gt.vector.scalar %pa5#0 %s5 %c
    %f5 = filter %s5s#0 %m5#0 %c
    return %g#0 %f22#0 %f3#0 %f3b#0 %f4#0 %o4#0 %f5#0
  )");
  testing::LogCapture log;
  auto filters = AnalyzeRowFilters(p.main(), Columns(p));
  auto at = [&](const char* name, int n) { return Filter(filters, p.op(name, n), 0); };
  // The earlier filter's mask first.
  EXPECT_EQ(at("vondrel.sort_values", 0), "(AND (gt col('a') 5) (lt col('b') 5)),ignoreIndex=1");
  // The conjunction goes through the sort unchanged, since moving rows does not change which of
  // them pass.
  EXPECT_EQ(at("vondrel.copy", 0), "(AND (gt col('a') 5) (lt col('b') 5)),ignoreIndex=1");
  // %u2 has the table %t as its mask, which the parser does not accept. What is shown is the mask
  // of the filter after it, still with 0 because that result is returned.
  EXPECT_EQ(at("vondrel.filter", 2), "(gt col('a') 5),ignoreIndex=0");  // %u2
  EXPECT_EQ(at("vondrel.copy", 1), "(gt col('a') 5),ignoreIndex=0");
  // Two filters read this copy with different masks. Applying a > 5 early would take rows away
  // from the filter a < 5, so neither goes up.
  EXPECT_EQ(at("vondrel.copy", 2), "NoFilter");
  // %o4 reads the unfiltered copy and its result is returned, so dropping rows earlier would
  // change it.
  EXPECT_EQ(at("vondrel.copy", 3), "NoFilter");
  // Being stopped at the copy does not remove the filters from their own operations: each keeps
  // its mask at its own table operand.
  EXPECT_EQ(at("vondrel.filter", 4), "(gt col('a') 5),ignoreIndex=0");
  EXPECT_EQ(at("vondrel.filter", 5), "(lt col('a') 5),ignoreIndex=0");
  EXPECT_EQ(at("vondrel.filter", 6), "(gt col('a') 5),ignoreIndex=0");
  // The labels of this filter are observed and the sort makes new ones. If the sort labels three
  // rows 0, 1, 2 and the filter keeps the first and last, the labels are 0 and 2; filtering first
  // would give 0 and 1.
  EXPECT_EQ(at("vondrel.sort_values", 1), "NoFilter");
  EXPECT_EQ(Filter(filters, p.op("tfrt.return"), 0), "NoFilter");
  if (testing::DetailLogging()) {
    std::string text = log.text();
    // size=2 is the copy with two filters as users, and the last line is the sort that resets the
    // index.
    for (const char* line : {"collectRowFiltersOfResult failed: filter.size=2\n",
                             "collectRowFiltersOfResult areAllUsesProjectionForMask=0\n",
                             "collectRowFiltersOfResult areAllUsesProjectionForMask=1\n",
                             "propagateRowFilter sortValuesOp(ignoreIndex=1)\n",
                             "propagateRowFilterOnSISOPassThrough fail: ignoreIndex is required\n"})
      EXPECT_NE(text.find(line), std::string::npos) << line;
  }
}

// A mask over the join's result, a column of one input each, under every
// join type: pushed to an input only where the join keeps that input's rows
// as they are.
TEST_F(PushdownAnalysisTest, FiltersDividedBetweenJoinInputs) {
  // One join type with one mask, and the filters expected at the join's left and right table
  // operand.
  struct Case {
    const char* how;
    const char* mask;  // "left", "right", "left_isnull", "both", "same"
    const char* left;
    const char* right;
  };
  // Under a left join a mask on the right column must stay. Take left k=1 and right k=1, y=3 with
  // the mask y > 5: after the join the row is dropped, but filtering the right side first leaves
  // the left row unmatched and still in the result. isnull under a right join stays because the
  // join itself creates nulls in a. In the left "both" case half of the conjunction is pushed and
  // the other half is not.
  const Case cases[] = {
      {"inner", "left", "(gt col('a') 5),ignoreIndex=1", "NoFilter"},
      {"inner", "right", "NoFilter", "(gt col('y') 5),ignoreIndex=1"},
      {"inner", "left_isnull", "(isnull col('a')),ignoreIndex=1", "NoFilter"},
      {"left", "left", "(gt col('a') 5),ignoreIndex=1", "NoFilter"},
      {"left", "left_isnull", "(isnull col('a')),ignoreIndex=1", "NoFilter"},
      {"left", "right", "NoFilter", "NoFilter"},
      {"right", "left", "NoFilter", "NoFilter"},
      {"right", "right", "NoFilter", "(gt col('y') 5),ignoreIndex=1"},
      {"right", "left_isnull", "NoFilter", "NoFilter"},
      {"outer", "left", "NoFilter", "NoFilter"},
      {"outer", "right", "NoFilter", "NoFilter"},
      {"inner", "both", "(gt col('a') 5),ignoreIndex=1", "(gt col('y') 5),ignoreIndex=1"},
      {"left", "both", "(gt col('a') 5),ignoreIndex=1", "NoFilter"},
      {"inner", "same", "NoFilter", "NoFilter"},
  };
  for (const Case& c : cases) {
    // Adds the join type and mask to each failure message, as the assertions are the same for all
    // cases.
    SCOPED_TRACE(std::string(c.how) + " " + c.mask);
    std::string mask = c.mask;
    // The shared start of the program. The join type is pasted into the text, and the branches
    // below add the mask.
    std::string body = R"(
      %a = name a
      %y = name y
      %k = name k
      %la = col %a
      %ly = col %y
      %lk = col %k
      %keys = tuple %k
      %none = tuple
      %s5 = scalar 5
      %j = join %t %u )" +
                       std::string(c.how) + R"( %keys %none %none %c
    )";
    // These three masks differ just in the projected column: a of the left, y of the right, or the
    // key k, which both inputs have and which goes to neither.
    if (mask == "left" || mask == "right" || mask == "same") {
      body += "%p = project %j#0 " +
              std::string(mask == "left"    ? "%la"
                          : mask == "right" ? "%ly"
                                            : "%lk") +
              " %c\n%m = binop gt.vector.scalar %p#0 %s5 %c\n%f = filter %j#0 %m#0 %c\n";
    } else if (mask == "left_isnull") {
      body += "%p = project %j#0 %la %c\n%m = isnull %p#0 %c\n%f = filter %j#0 %m#0 %c\n";
    } else {
      // Two filters in a row, on a and then on y, arrive at the join as one conjunction that has
      // to be divided between the inputs.
      body +=
          "%p = project %j#0 %la %c\n%m = binop gt.vector.scalar %p#0 %s5 %c\n"
          "%f0 = filter %j#0 %m#0 %c\n%q = project %f0#0 %ly %c\n"
          "%n = binop gt.vector.scalar %q#0 %s5 %c\n%f = filter %f0#0 %n#0 %c\n";
    }
    // Aggregating over the rows hides their labels. Without that the filters could not cross a
    // join that gives its result a new index.
    body += "%g = aggregate %f#0 %ag %c 0\nreturn %g#0\n";
    Parsed p = Parse("%t: table, %u: table, %c: chain, %ag: aggopts", body);
    // The columns decide the side: a is found on the left and y on the right. Without them a mask
    // could not be assigned to an input.
    auto metadata = Columns(p, Inputs().table(Meta({"k", "a"})).table(Meta({"k", "y"})));
    auto filters = AnalyzeRowFilters(p.main(), metadata);
    EXPECT_EQ(Filter(filters, p.op("vondrel.join"), 0), c.left);
    EXPECT_EQ(Filter(filters, p.op("vondrel.join"), 1), c.right);
  }
}

// The same mask is placed over joins that differ in who reads the filtered rows afterwards, so
// that the index alone decides the outcome.
TEST_F(PushdownAnalysisTest, FiltersStopAtJoinsTheyCannotCross) {
  // Joins 0, 1 and 3 are below a filter; joins 2 and 4 read the filtered rows. %j3 matches on the
  // index of both sides, %j5 on the key column.
  Parsed p = Parse("%t: table, %u: table, %c: chain, %ag: aggopts", R"(
    %a = name a
    %k = name k
    %la = col %a
    %keys = tuple %k
    %none = tuple
    %s5 = scalar 5
    // the labels of the filtered rows are observed
    %j = join %t %u inner %keys %none %none %c
    %p = project %j#0 %la %c
    %m = binop gt.vector.scalar %p#0 %s5 %c
    %f = filter %j#0 %m#0 %c
    // a join on the index keeps the index: the filter above it cannot ignore it
    %j2 = join %t %u inner %keys %none %none %c
    %p2 = project %j2#0 %la %c
    %m2 = binop gt.vector.scalar %p2#0 %s5 %c
    %f2 = filter %j2#0 %m2#0 %c
    %j3 = join %f2#0 %u inner %none %none %none %c left_index right_index
    %g3 = aggregate %j3#0 %ag %c 0
    // a join on the on-list resets it
    %j4 = join %t %u inner %keys %none %none %c
    %p4 = project %j4#0 %la %c
    %m4 = binop gt.vector.scalar %p4#0 %s5 %c
    %f4 = filter %j4#0 %m4#0 %c
    %j5 = join %f4#0 %u inner %keys %none %none %c
    %g5 = aggregate %j5#0 %ag %c 0
    return %f#0 %g3#0 %g5#0
  )");
  auto metadata = Columns(p, Inputs().table(Meta({"k", "a"})).table(Meta({"k", "y"})));
  auto filters = AnalyzeRowFilters(p.main(), metadata);
  // The filtered rows are returned with the labels the join made, so filtering its input first
  // would be visible.
  EXPECT_EQ(Filter(filters, p.op("vondrel.join", 0), 0), "NoFilter");
  // The aggregation after %j3 does not help: the join on the index uses the labels to match rows,
  // so they are observed before they disappear.
  EXPECT_EQ(Filter(filters, p.op("vondrel.filter", 1), 0), "(gt col('a') 5),ignoreIndex=0");
  EXPECT_EQ(Filter(filters, p.op("vondrel.join", 1), 0), "NoFilter");
  // The join on the key gives its result new labels, so those of the filtered rows are lost there
  // and the filter may ignore them.
  EXPECT_EQ(Filter(filters, p.op("vondrel.filter", 2), 0), "(gt col('a') 5),ignoreIndex=1");
  // With the labels out of the way, the filter moves on to the left input of the join below, where
  // column a comes from.
  EXPECT_EQ(Filter(filters, p.op("vondrel.join", 3), 0), "(gt col('a') 5),ignoreIndex=1");
  EXPECT_TRUE(isIndexResetJoinOp(p.op("vondrel.join", 4), metadata));
  EXPECT_FALSE(isIndexResetJoinOp(p.op("vondrel.join", 2), metadata));
}

}  // namespace
}  // namespace pushdown
