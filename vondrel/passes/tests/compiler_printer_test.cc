// The short program text of logs and of the host language.
#include <gtest/gtest.h>

#include <llvm/Support/ConvertUTF.h>
#include <mlir/Dialect/Func/IR/FuncOps.h>

#include "vondrel/passes/print.h"
#include "vondrel/passes/tests/ir_test_util.h"

namespace vondrel {
namespace {

using testing::FindOp;
using testing::ParseModule;

// Scalars of every printed kind, chains in arguments, results and operands.
constexpr const char* kMain = R"mlir(
  func.func @main(%arg0: !vondrel.table, %arg1: !tfrt.chain) -> (!vondrel.table, !tfrt.chain) {
    %c7 = "vond.constant.i64"() {value = 7 : i64} : () -> i64
    %s7 = "vondrel.make_scalar.i64"(%c7) : (i64) -> !vondrel.scalar
    %abc = "vond.get_string"() {value = "abc"} : () -> !tfrt.string
    %sabc = "vondrel.make_scalar.str"(%abc) : (!tfrt.string) -> !vondrel.scalar
    %t, %ch = "vondrel.replace.scalar"(%arg0, %s7, %sabc, %arg1) {regex = false}
        : (!vondrel.table, !vondrel.scalar, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
    %sn = "vondrel.make_null_scalar.null"() : () -> !vondrel.scalar
    %cf = "vond.constant.f64"() {value = 1.5 : f64} : () -> f64
    %sf = "vondrel.make_scalar.f64"(%cf) : (f64) -> !vondrel.scalar
    %both = "vond.get_string"() {value = "both"} : () -> !tfrt.string
    %t2, %ch2 = "vondrel.between"(%t, %sn, %sf, %both, %ch)
        : (!vondrel.table, !vondrel.scalar, !vondrel.scalar, !tfrt.string, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
    "tfrt.return"(%t2, %ch2) : (!vondrel.table, !tfrt.chain) -> ()
  }
)mlir";

// Numbers continue from the arguments: %arg0 and %arg1 take 0 and 1, so the first named result is
// %t2, then %v3 and %t4. Table results get the letter t, other named results v. The chain operand
// and chain result are dropped from each line, but the signature still lists the chain argument.
// The f64 constant keeps a line as %v3, although its scalar is written in place as 1.500000e+00
// and no line refers to %v3.
constexpr const char* kMainPretty =
    "func @main(%arg0: !table, %arg1: !tfrt.chain) {\n"
    "  %t2 = replace.scalar(%arg0, 7, 'abc')\n"
    "  %v3 = constant.f64()\n"
    "  %t4 = between(%t2, None, 1.500000e+00, 'both')\n"
    "  return(%t4)\n"
    "}";

// Column names, name lists, tuples, always-shown ops and fallback texts.
constexpr const char* kNames = R"mlir(
  func.func @names(%arg0: !vondrel.table, %arg1: !vondrel.aggregate_options, %arg2: i64) -> !vondrel.scalar {
    %ch0 = "tfrt.new.chain"() : () -> !tfrt.chain
    %a = "vond.get_string"() {value = "a"} : () -> !tfrt.string
    %sa = "vondrel.make_scalar.str"(%a) : (!tfrt.string) -> !vondrel.scalar
    %ea = "vondrel.make_column_name_element.from_scalar"(%sa) : (!vondrel.scalar) -> !vondrel.column_name_element
    %na = "vondrel.make_column_name.from_scalar"(%ea) : (!vondrel.column_name_element) -> !vondrel.column_name
    %c5g = "vond.constant.i64"() {value = 5000000000 : i64} : () -> i64
    %s5g = "vondrel.make_scalar.i64"(%c5g) : (i64) -> !vondrel.scalar
    %em = "vondrel.make_column_name_element.from_vector"(%sa, %s5g) : (!vondrel.scalar, !vondrel.scalar) -> !vondrel.column_name_element
    %nm = "vondrel.make_column_name.from_scalar"(%em) : (!vondrel.column_name_element) -> !vondrel.column_name
    %e5g = "vondrel.make_column_name_element.from_scalar"(%s5g) : (!vondrel.scalar) -> !vondrel.column_name_element
    %nv = "vondrel.make_column_name.from_vector"(%ea, %e5g) : (!vondrel.column_name_element, !vondrel.column_name_element) -> !vondrel.column_name
    %cols = "vondrel.make_vector_or_scalar_of_column_name.from_vector"(%na, %nm, %nv)
        : (!vondrel.column_name, !vondrel.column_name, !vondrel.column_name) -> !vondrel.vector_or_scalar_of_column_name
    %t, %ch = "vondrel.project"(%arg0, %cols, %ch0)
        : (!vondrel.table, !vondrel.vector_or_scalar_of_column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
    %tup = "vondrel.make_tuple.column_name"(%na, %nm)
        : (!vondrel.column_name, !vondrel.column_name) -> tuple<!vondrel.column_name, !vondrel.column_name>
    %t3, %ch3 = "vondrel.rename"(%t, %tup, %ch)
        : (!vondrel.table, tuple<!vondrel.column_name, !vondrel.column_name>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
    %x = "vond.get_string"() {value = "x"} : () -> !tfrt.string
    %fs = "vondrel.make_vector_or_scalar_of_str.from_vector"(%a, %x)
        : (!tfrt.string, !tfrt.string) -> !vondrel.vector_or_scalar_of_str
    %t4, %ch4 = "vondrel.aggregate"(%t3, %fs, %arg1, %ch3) {axis = 0 : i32}
        : (!vondrel.table, !vondrel.vector_or_scalar_of_str, !vondrel.aggregate_options, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
    %bad = "vondrel.make_scalar.i64"(%arg2) : (i64) -> !vondrel.scalar
    %c0 = "vond.constant.i64"() {value = 0 : i64} : () -> i64
    %il = "vondrel.iloc_scalar"(%t4, %c0) : (!vondrel.table, i64) -> !vondrel.scalar
    %sum = "vond.get_string"() {value = "sum"} : () -> !tfrt.string
    %v = "vondrel.aggregate_column.scalar"(%t4, %sum, %arg1)
        : (!vondrel.table, !tfrt.string, !vondrel.aggregate_options) -> !vondrel.scalar
    %t5, %ch5 = "vondrel.replace.scalar"(%t4, %bad, %il, %ch4) {regex = true}
        : (!vondrel.table, !vondrel.scalar, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
    "func.return"(%v) : (!vondrel.scalar) -> ()
  }
)mlir";

// The three arguments take 0 to 2, so project's table is %t3. Makers of scalars, names and lists
// have no lines and appear where they are used: %nm, built from 'a' and 5000000000, becomes the
// tuple ('a', 5000000000). %nv joins two elements with make_column_name.from_vector, which has no
// printed form, so its type is shown instead. In replace.scalar, %bad falls back because its
// integer is a function argument, and %il because iloc_scalar has neither a line nor an in-place
// form.
constexpr const char* kNamesPretty =
    "func @names(%arg0: !table, %arg1: !aggregate_options, %arg2: i64) {\n"
    "  %t3 = project(%arg0, ['a', ('a', 5000000000), "
    "<<UNSUPPORTED COLUMN_NAME: !vondrel.column_name>>])\n"
    "  %t4 = rename(%t3, ['a', ('a', 5000000000)])\n"
    "  %t5 = aggregate(%t4, ['a', 'x'], %arg1)\n"
    "  %v6 = aggregate_column.scalar(%t5, 'sum', %arg1)\n"
    "  %t7 = replace.scalar(%t5, <<UNSUPPORTED VALUE>>, "
    "<<UNSUPPORTED SCALAR: vondrel.iloc_scalar>>)\n"
    "  return(%v6)\n"
    "}";

class PrinterTest : public ::testing::Test {
 protected:
  // Every test gets a new fixture and so a new context, which keeps a setting such as
  // allowUnregisteredDialects from leaking into other tests. Parsed modules are locals of the test
  // bodies, so they are destroyed before the context they live in.
  VondrelContext context_;
};

TEST_F(PrinterTest, GoldenFunctionsBackToBack) {
  // The constants hold bare functions, so each is wrapped in a module here. That lets the same two
  // texts be parsed alone and then together.
  auto main = ParseModule(context_, std::string("module {") + kMain + "}");
  ASSERT_TRUE(main);
  EXPECT_EQ(ToString(*main), kMainPretty);

  auto names = ParseModule(context_, std::string("module {") + kNames + "}");
  ASSERT_TRUE(names);
  EXPECT_EQ(ToString(*names), kNamesPretty);

  // Two functions print back to back, numbering afresh in each.
  auto both = ParseModule(context_, std::string("module {") + kMain + kNames + "}");
  ASSERT_TRUE(both);
  // The expected text is a plain concatenation: no newline separates the closing brace of main
  // from the header of names. The second function starts at %t3 again, counted from its own three
  // arguments and not from the %t4 that main ended with.
  EXPECT_EQ(ToString(*both), std::string(kMainPretty) + kNamesPretty);
}

TEST_F(PrinterTest, SingleValuesAndOperations) {
  auto module = ParseModule(context_, std::string("module {") + kNames + "}");
  ASSERT_TRUE(module);
  // Each of these three names occurs once in kNames, so the first match in walk order is the
  // wanted operation. FindOp returns null if a name is missing, hence the check before any of them
  // is used.
  mlir::Operation* project = FindOp(module->getOperation(), "vondrel.project");
  mlir::Operation* iloc = FindOp(module->getOperation(), "vondrel.iloc_scalar");
  mlir::Operation* cols =
      FindOp(module->getOperation(), "vondrel.make_vector_or_scalar_of_column_name.from_vector");
  ASSERT_TRUE(project && iloc && cols);
  const std::string projectLine =
      "project(%arg0, ['a', ('a', 5000000000), <<UNSUPPORTED COLUMN_NAME: !vondrel.column_name>>])";

  // The flag decides whether the result names stand on the left. Both forms need the numbering of
  // the whole enclosing function, since %t3 depends on the arguments and operations before it, so
  // a line printed alone agrees with the full listing.
  EXPECT_EQ(ToString(project, true), "%t3 = " + projectLine);
  EXPECT_EQ(ToString(project, false), projectLine);
  EXPECT_EQ(ToString(project->getResult(0)), "%t3");
  EXPECT_EQ(ToString(project->getOperand(0)), "%arg0");
  // iloc has a result but no line, so there is no name to refer to. Its value prints the fallback
  // text that also stands in the replace.scalar line.
  EXPECT_EQ(ToString(iloc->getResult(0)), "<<UNSUPPORTED SCALAR: vondrel.iloc_scalar>>");
  // An operation without a line of its own prints its full name.
  EXPECT_EQ(ToString(iloc, true), "vondrel.iloc_scalar");
  // Operand 1 is %nm, whose element was made from a vector of two scalars and therefore prints as
  // a tuple.
  EXPECT_EQ(ToStringColumnName(cols->getOperand(1)), "('a', 5000000000)");

  // A printer caches in-place texts; chains are never named when hidden.
  auto function = llvm::cast<mlir::func::FuncOp>(FindOp(module->getOperation(), "func.func"));
  // By default the printer hides chains. The checks below share this one object, and their order
  // matters because printing a value changes what hasValueName reports.
  IRPrinter printer;
  printer.initValueNames(function);
  EXPECT_TRUE(printer.hasValueName(project->getResult(0)));
  EXPECT_FALSE(printer.hasValueName(project->getResult(1)));
  // This must be checked before the next call. The list has no line and thus no name after
  // initValueNames; printing it stores its text, and hasValueName then returns true.
  EXPECT_FALSE(printer.hasValueName(cols->getResult(0)));
  EXPECT_EQ(printer.ToString(cols->getResult(0)),
            "['a', ('a', 5000000000), <<UNSUPPORTED COLUMN_NAME: !vondrel.column_name>>]");
  EXPECT_TRUE(printer.hasValueName(cols->getResult(0)));
  EXPECT_EQ(printer.ToString(nullptr, true), "<<NULL OPERATION>>");
  // The cast selects the operation overload, since ToString also accepts values and modules.
  EXPECT_EQ(ToString(static_cast<mlir::Operation*>(nullptr)), "<<NULL OPERATION>>");

  // With chains shown, the chain results are named and listed.
  IRPrinter withChains(/*hideChains=*/false);
  // Showing chains changes the numbering: the chain result of project now takes 4, a number that
  // goes to the rename result when chains are hidden. The tfrt.new.chain before it takes no number
  // even here, so the table is still %t3. The first 25 characters end just after "%arg0,", which
  // leaves the rest of the operands out of the comparison.
  withChains.initValueNames(function);
  EXPECT_EQ(withChains.ToString(project, true).substr(0, 25), "%t3, %v4 = project(%arg0,");
}

TEST_F(PrinterTest, OperationsOutsideFunctionsAndOddFunctions) {
  // The test.* operations belong to no registered dialect, and the parser rejects them without
  // this setting.
  context_.getContext()->allowUnregisteredDialects(true);
  auto module = ParseModule(context_, R"mlir(
    module {
      func.func private @decl(i64)
      func.func @nested() {
        "test.region"() ({
          %c = "vond.constant.i64"() {value = 3 : i64} : () -> i64
          %s = "vondrel.make_scalar.i64"(%c) : (i64) -> !vondrel.scalar
          "test.use"(%s) : (!vondrel.scalar) -> ()
        }) : () -> ()
        "func.return"() : () -> ()
      }
    })mlir");
  ASSERT_TRUE(module);
  // test.use sits in the region of test.region, not directly in the function body, and only
  // operations of the body itself are numbered and printed. So even its operand, a scalar made
  // from the constant 3 that would print as 3 in the body, gets the fallback text.
  mlir::Operation* inner = FindOp(module->getOperation(), "test.use");
  ASSERT_TRUE(inner);
  EXPECT_EQ(ToString(inner, true), "<<UNSUPPORTED OPERATION>>");
  EXPECT_EQ(ToString(inner->getOperand(0)), "<<UNSUPPORTED VALUE>>");
  // The module is not inside any function, so there is no numbering to print it with.
  EXPECT_EQ(ToString(module->getOperation(), true), "<<UNSUPPORTED OPERATION>>");
  // A declaration has no body block; an unregistered op prints its short
  // name and its region is not entered.
  EXPECT_EQ(ToString(*module),
            "<<UNSUPPORTED FUNCTION>>\n"
            "func @nested() {\n"
            "  region()\n"
            "  return()\n"
            "}");
}

// Operations whose results are all written in place get no line, except
// four that always do.
TEST_F(PrinterTest, AlwaysShownOperations) {
  // The operations here differ in which of them get a line. make_tuple.table is named %v2, unlike
  // the tuple of column names in kNames, which is written in place. write_csv returns only a
  // hidden chain, so its line has no left side, while print.table also returns only a chain and is
  // left out of the listing.
  auto module = ParseModule(context_, R"mlir(
    module {
      func.func @main(%arg0: !vondrel.table, %arg1: !tfrt.chain) -> (!tfrt.string, !tfrt.chain) {
        %tt = "vondrel.make_tuple.table"(%arg0, %arg0) : (!vondrel.table, !vondrel.table) -> tuple<!vondrel.table, !vondrel.table>
        %t, %c = "vondrel.concat"(%tt, %arg1) {ignore_index = true, no_align = false}
            : (tuple<!vondrel.table, !vondrel.table>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
        %sep = "vond.get_string"() {value = ","} : () -> !tfrt.string
        %csv, %c2 = "vondrel.to_csv"(%t, %sep, %sep, %c) {header = true, index = false, quoting_style = 0 : i32}
            : (!vondrel.table, !tfrt.string, !tfrt.string, !tfrt.chain) -> (!tfrt.string, !tfrt.chain)
        %c3 = "vondrel.write_csv"(%t, %sep, %sep, %sep, %c2) {header = true, index = false, quoting_style = 0 : i32}
            : (!vondrel.table, !tfrt.string, !tfrt.string, !tfrt.string, !tfrt.chain) -> !tfrt.chain
        %c4 = "vondrel.print.table"(%t, %c3) : (!vondrel.table, !tfrt.chain) -> !tfrt.chain
        "tfrt.return"(%csv, %c4) : (!tfrt.string, !tfrt.chain) -> ()
      }
    })mlir");
  ASSERT_TRUE(module);
  // The arguments take 0 and 1, and the three named results follow as 2, 3 and 4. write_csv uses
  // up no number. Attributes such as header and quoting_style are not part of the text, and the
  // short separator is repeated in place at each use.
  EXPECT_EQ(ToString(*module),
            "func @main(%arg0: !table, %arg1: !tfrt.chain) {\n"
            "  %v2 = make_tuple.table(%arg0, %arg0)\n"
            "  %t3 = concat(%v2)\n"
            "  %v4 = to_csv(%t3, ',', ',')\n"
            "  write_csv(%t3, ',', ',', ',')\n"
            "  return(%v4)\n"
            "}");
}

TEST_F(PrinterTest, InPlaceFormsOfOtherMakers) {
  // Most results here have no user. Each is looked up by its operation's name and printed on its
  // own, so the names must be unique within this program for FindOp to find the right one.
  auto module = ParseModule(context_, R"mlir(
    module {
      func.func @main(%arg0: !tfrt.string) -> () {
        %u = "vond.constant.ui64"() {value = 18446744073709551615 : ui64} : () -> ui64
        %su = "vondrel.make_scalar.ui64"(%u) : (ui64) -> !vondrel.scalar
        %f = "vond.constant.f32"() {value = 2.5 : f32} : () -> f32
        %sf = "vondrel.make_scalar.f32"(%f) : (f32) -> !vondrel.scalar
        %ts = "vond.constant.i64"() {value = -5 : i64} : () -> i64
        %sts = "vondrel.make_scalar.timestamp_ns"(%ts) : (i64) -> !vondrel.scalar
        %q = "vond.get_string"() {value = "it's"} : () -> !tfrt.string
        %one = "vondrel.make_vector_or_scalar_of_str.from_scalar"(%q) : (!tfrt.string) -> !vondrel.vector_or_scalar_of_str
        %argstr = "vondrel.make_scalar.str"(%arg0) : (!tfrt.string) -> !vondrel.scalar
        %empty = "vondrel.make_vector_or_scalar_of_column_name.from_vector"() : () -> !vondrel.vector_or_scalar_of_column_name
        %list = "vondrel.make_vector_or_scalar_of_scalar.from_scalar"(%su) : (!vondrel.scalar) -> !vondrel.vector_or_scalar_of_scalar
        %elem = "vondrel.make_column_name_element.from_scalar"(%sts) : (!vondrel.scalar) -> !vondrel.column_name_element
        "func.return"() : () -> ()
      }
    })mlir");
  ASSERT_TRUE(module);
  // EXPECT is used because the ASSERT macros return without a value, which a lambda returning a
  // string cannot do. A missing operation therefore yields an empty string, and the comparison at
  // the call fails without a null being dereferenced.
  auto result = [&](llvm::StringRef name) {
    mlir::Operation* op = FindOp(module->getOperation(), name);
    EXPECT_TRUE(op) << name.str();
    return op ? ToString(op->getResult(0)) : std::string();
  };
  // This is 2^64 - 1, which would read as -1 if the 64 bits were taken as signed.
  EXPECT_EQ(result("vondrel.make_scalar.ui64"), "18446744073709551615");
  // Only the f32 maker falls back: a scalar made from an f64 constant prints its number, as kMain
  // shows.
  EXPECT_EQ(result("vondrel.make_scalar.f32"), "<<UNSUPPORTED SCALAR: vondrel.make_scalar.f32>>");
  // A timestamp prints as its raw integer, with nothing to mark it as a time.
  EXPECT_EQ(result("vondrel.make_scalar.timestamp_ns"), "-5");
  // The C++ literal stands for 'it\'s'. A list made from one string prints as that string without
  // brackets, whereas from_vector prints brackets even around zero items, as the empty list below
  // shows.
  EXPECT_EQ(result("vondrel.make_vector_or_scalar_of_str.from_scalar"), "'it\\'s'");
  EXPECT_EQ(result("vondrel.make_scalar.str"), "<<UNSUPPORTED VALUE>>");  // string is an argument
  EXPECT_EQ(result("vondrel.make_vector_or_scalar_of_column_name.from_vector"), "[]");
  // Float constants and lists of scalars are not written in place: they get
  // lines and names (%v1 is the f32 constant).
  EXPECT_EQ(result("vond.constant.f32"), "%v1");
  EXPECT_EQ(result("vondrel.make_vector_or_scalar_of_scalar.from_scalar"), "%v2");
  // An element printed on its own has no form of its own.
  EXPECT_EQ(result("vondrel.make_column_name_element.from_scalar"),
            "<<UNKNOWN VALUE: !vondrel.column_name_element>>");
  EXPECT_EQ(result("vond.constant.ui64"), "18446744073709551615");

  std::string text;
  llvm::raw_string_ostream os(text);
  printType(os, mlir::IntegerType::get(context_.getContext(), 64));
  os << " ";
  // The value passed is a scalar and not a string list, so the helper writes its fallback with the
  // name of the defining operation. That text differs from the one for an unsupported scalar: it
  // has no word for the kind and no space after the colon.
  printVectorOrScalarOfStr(
      os, FindOp(module->getOperation(), "vondrel.make_scalar.ui64")->getResult(0));
  EXPECT_EQ(text, "i64 <<UNSUPPORTED:vondrel.make_scalar.ui64>>");
}

// True if the whole text is valid UTF-8; an empty text passes. The LLVM function advances the
// pointer it is given, so it works on a local copy, and the explicit end lets the text contain
// zero bytes.
bool IsUtf8(const std::string& text) {
  const auto* p = reinterpret_cast<const llvm::UTF8*>(text.data());
  return llvm::isLegalUTF8String(&p, p + text.size());
}

// One constant cannot forge lines or break the text's encoding: strings are
// escaped, and unsigned integers print unsigned.
TEST_F(PrinterTest, StringsAreEscapedAndUnsignedPrintsUnsigned) {
  struct Case {
    const char* mlir;     // the string in MLIR's notation
    const char* printed;  // its in-place form
  };
  // The inputs are raw strings, so MLIR sees the backslash escapes and decodes them to bytes; a
  // double quote must be given as \22 or it would end the MLIR string. The expected texts are raw
  // as well, because the printer must emit visible backslashes. The exception is the accented
  // case, which needs the real bytes and so uses an ordinary literal. In the case that is not
  // UTF-8, \C3 is followed by a space instead of a continuation byte, so it is escaped like \FF.
  const Case cases[] = {
      {R"(line\0Aforged] x)", R"('line\nforged] x')"},
      {R"(a\00b\09c\0Dd)", R"('a\x00b\tc\rd')"},
      {R"(it's \22q\22 \5C)", R"('it\'s "q" \\')"},
      {R"(\7F\1B[31m)", R"('\x7f\x1b[31m')"},
      {R"(caf\C3\A9 \E2\82\AC)", "'caf\xC3\xA9 \xE2\x82\xAC'"},        // UTF-8 stays
      {R"(bad \FF \C3 end)", R"('bad \xff \xc3 end')"},                // not UTF-8
      {R"(\C2\85 \E2\80\A8 \E2\80\A9)", R"('\u0085 \u2028 \u2029')"},  // line breaks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mlir);
    auto module = ParseModule(context_, std::string(R"mlir(
      module {
        func.func @main() -> () {
          %s = "vond.get_string"() {value = ")mlir") +
                                            c.mlir + R"mlir("} : () -> !tfrt.string
          %v = "vondrel.make_vector_or_scalar_of_str.from_scalar"(%s) : (!tfrt.string) -> !vondrel.vector_or_scalar_of_str
          "func.return"() : () -> ()
        }
      })mlir");
    ASSERT_TRUE(module);
    mlir::Operation* op =
        FindOp(module->getOperation(), "vondrel.make_vector_or_scalar_of_str.from_scalar");
    const std::string text = ToString(op->getResult(0));
    EXPECT_EQ(text, c.printed);
    // Checked apart from the comparison, so that it also covers inputs whose own bytes are not
    // valid UTF-8.
    EXPECT_TRUE(IsUtf8(text));
  }

  // Needed for test.keep, which serves as a user that puts all three integers on one line.
  context_.getContext()->allowUnregisteredDialects(true);
  auto module = ParseModule(context_, R"mlir(
    module {
      func.func @"main\0A\FF"(%t: !vondrel.table) -> !vondrel.table {
        %u = "vond.constant.ui64"() {value = 18446744073709551615 : ui64} : () -> ui64
        %u32 = "vond.constant.ui32"() {value = 4294967295 : ui32} : () -> ui32
        %i = "vond.constant.i64"() {value = -1 : i64} : () -> i64
        %r = "test.keep"(%t, %u, %u32, %i) : (!vondrel.table, ui64, ui32, i64) -> !vondrel.table
        "tfrt.return"(%r) : (!vondrel.table) -> ()
      }
    })mlir");
  ASSERT_TRUE(module);
  // The function name is escaped like a string but gets no quotes. The ui32 value is 2^32 - 1 and
  // prints unsigned, while the signless i64 keeps its sign as -1. The argument called %t in the
  // source prints as %arg0, since names come from the printer's numbering and not from the program
  // text.
  EXPECT_EQ(ToString(*module),
            "func @main\\n\\xff(%arg0: !table) {\n"
            "  %t1 = keep(%arg0, 18446744073709551615, 4294967295, -1)\n"
            "  return(%t1)\n"
            "}");
}

// A long constant used many times is written once: the listing grows with
// the program, not with the uses (a 460 KB program once printed 2 GB).
TEST_F(PrinterTest, LongConstantsAreWrittenOnce) {
  // The text must be long enough to be given a name. The ',' below is the contrast: it is used as
  // often per function as there are writes, yet stays in place because it is short.
  const std::string big(10000, 'x');
  std::string program = R"mlir(
    module {
      func.func @main(%arg0: !vondrel.table, %c: !tfrt.chain) -> !tfrt.chain {
        %big = "vond.get_string"() {value = ")mlir" +
                        big + R"mlir("} : () -> !tfrt.string
        %sep = "vond.get_string"() {value = ","} : () -> !tfrt.string
)mlir";
  // Each write uses %big twice, so 2000 writes make 4000 uses. Written out in full, they would
  // come to about 40 MB.
  constexpr int kUses = 2000;
  for (int i = 0; i < kUses; ++i) {
    // Each write takes the chain of the one before: the first takes the argument %c, the write at
    // i = 1 takes %c1 and defines %c2, and the return takes %c2000.
    const std::string in = i == 0 ? "%c" : "%c" + std::to_string(i);
    program += "        %c" + std::to_string(i + 1) +
               " = \"vondrel.write_csv\"(%arg0, %big, %sep, %big, " + in +
               ") {header = true, index = false, quoting_style = 0 : i32} : (!vondrel.table, "
               "!tfrt.string, "
               "!tfrt.string, !tfrt.string, !tfrt.chain) -> !tfrt.chain\n";
  }
  program += "        \"tfrt.return\"(%c" + std::to_string(kUses) +
             ") : (!tfrt.chain) -> ()\n      }\n    }\n";
  auto module = ParseModule(context_, program);
  ASSERT_TRUE(module);
  const std::string text = ToString(*module);
  // A program line is roughly 200 bytes, so the listing would exceed the program even if each use
  // repeated only the 200-byte cut form, twice per line.
  EXPECT_LT(text.size(), program.size());
  // Named constants count from %c0 in a series separate from %t and %v. The definition holds the
  // first 200 bytes, then the full length in bytes, and comes before the first line that uses it.
  const std::string head =
      "func @main(%arg0: !table, %arg1: !tfrt.chain) {\n  %c0 = '" + big.substr(0, 200) +
      "...' (10000 bytes)\n  write_csv(%arg0, %c0, ',', %c0)\n  write_csv(%arg0, %c0, ',', %c0)\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  // The space after the name matches a definition, "%c1 = ", so this shows that no second constant
  // was named.
  EXPECT_EQ(text.find("%c1 "), std::string::npos);

  // On its own the value is written in place, cut.
  mlir::Operation* get = FindOp(module->getOperation(), "vond.get_string");
  // The first vond.get_string in walk order is %big. Printed alone it has no definition line to
  // point to, so the text itself is given and not %c0.
  EXPECT_EQ(ToString(get->getResult(0)), "'" + big.substr(0, 200) + "...' (10000 bytes)");
}

// Long lists get names too, and a text cut at its limit stays valid UTF-8.
TEST_F(PrinterTest, LongListsAreNamedAndCutCleanly) {
  // Each string is short by itself, 62 to 64 bytes, but the 40 of them with quotes, commas and
  // brackets make about 2680 bytes, beyond the 2000 allowed for a text. Each ends in a two-byte
  // character, and the varying lengths shift where those fall.
  std::string strings, operands, types;
  for (int i = 0; i < 40; ++i) {
    strings += "        %s" + std::to_string(i) + " = \"vond.get_string\"() {value = \"" +
               std::string(i % 3 + 60, 'a') + "\\C3\\A9\"} : () -> !tfrt.string\n";
    operands += (i ? ", %s" : "%s") + std::to_string(i);
    types += i ? ", !tfrt.string" : "!tfrt.string";
  }
  auto module = ParseModule(context_, R"mlir(
    module {
      func.func @main(%arg0: !vondrel.table, %arg1: !vondrel.aggregate_options) -> !vondrel.table {
)mlir" + strings + R"mlir(
        %fs = "vondrel.make_vector_or_scalar_of_str.from_vector"()mlir" +
                                          operands + ") : (" + types +
                                          R"mlir() -> !vondrel.vector_or_scalar_of_str
        %ch = "tfrt.new.chain"() : () -> !tfrt.chain
        %t, %ch2 = "vondrel.aggregate"(%arg0, %fs, %arg1, %ch) {axis = 0 : i32}
            : (!vondrel.table, !vondrel.vector_or_scalar_of_str, !vondrel.aggregate_options, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
        %t2, %ch3 = "vondrel.aggregate"(%t, %fs, %arg1, %ch2) {axis = 0 : i32}
            : (!vondrel.table, !vondrel.vector_or_scalar_of_str, !vondrel.aggregate_options, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)
        "tfrt.return"(%t2) : (!vondrel.table) -> ()
      }
    })mlir");
  ASSERT_TRUE(module);
  const std::string text = ToString(*module);
  // A cut through the middle of a two-byte character would leave a lone lead byte and fail here.
  EXPECT_TRUE(IsUtf8(text));
  const size_t def = text.find("  %c0 = ['aaa");
  ASSERT_NE(def, std::string::npos) << text;
  const size_t defEnd = text.find('\n', def);
  // The cut list ends in three dots with no closing bracket or length, unlike a cut string.
  EXPECT_EQ(text.substr(defEnd - 3, 3), "...");
  // The line is the prefix "  %c0 = " of 8 bytes, up to 2000 bytes of text and 3 dots, which makes
  // 2011 at most, so the allowance of 12 leaves one byte to spare.
  EXPECT_LE(defEnd - def, 2000u + 12);
  // Both aggregates must refer to the same name and stand on adjacent lines. Their tables are %t2
  // and %t3, which shows that %c0 takes no number from the results.
  EXPECT_NE(text.find("  %t2 = aggregate(%arg0, %c0, %arg1)\n  %t3 = aggregate(%t2, %c0, %arg1)\n"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace vondrel
