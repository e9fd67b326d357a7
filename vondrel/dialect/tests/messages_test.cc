// The verifier and parser messages of the dialect's operations: trait checks,
// attribute constraints, type constraints on tuples and optionals, property
// conversion, the custom form and unregistered operations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vondrel/dialect/tests/dialect_test_util.h"

namespace vondrel {
namespace {

using testing::MakeContext;
using testing::Parse;

// One rejected program paired with the diagnostic it must give. The message is compared with ==,
// so quoting, type spelling and operand numbers are all part of what is pinned.
struct Case {
  // Goes to SCOPED_TRACE, so it appears in failure output and takes no part in the comparison.
  const char *what;
  // Program puts each body into a function and module of its own, which is why %0 can be reused
  // from case to case.
  std::string body;     // one operation, using the arguments below
  std::string message;  // the one error expected, in full
};

// Arguments available to every case.
const char *kArgs =
    "%t: !vondrel.table, %t2: !vondrel.table, %s: !vondrel.scalar, %c: !tfrt.chain, "
    "%str: !tfrt.string, %i64: i64, %i32: i32, %vcn: !vondrel.vector_or_scalar_of_column_name, "
    "%vstr: !vondrel.vector_or_scalar_of_str, %tt: tuple<!vondrel.table>, "
    "%tcn: tuple<!vondrel.column_name>, %ostr: !vondrel.optional<!tfrt.string>, "
    "%osc: !vondrel.optional<!vondrel.scalar>, %tstr: tuple<!tfrt.string>, "
    "%tts: tuple<!vondrel.table, !vondrel.scalar>";

// Wraps body in a function that takes the kArgs parameters. The function has no results, so the
// bare return closes it whatever the body produces. The body may hold several operations on
// separate lines, but a value it uses must be a kArgs name or be defined in the body itself;
// otherwise the parser complains about an undeclared value instead of giving the message under
// test.
std::string Program(const std::string &body) {
  return std::string("func.func @f(") + kArgs + ") {\n  " + body + "\n  return\n}\n";
}

// GoogleTest builds a new fixture for each TEST_F, so MakeContext runs once per test, while the
// cases inside one test share ctx_.
class MessagesTest : public ::testing::Test {
 protected:
  void SetUp() override { ctx_ = MakeContext(); }
  // Parses the cases in turn and expects each to fail with exactly one error, so a check that went
  // on to report a second problem would fail the count. The EXPECT lines let the loop go on, but
  // the ASSERT returns from this function: after a wrong count the remaining cases of the list are
  // not run.
  void Check(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      auto r = Parse(*ctx_, Program(c.body));
      EXPECT_FALSE(r.module) << c.body;
      // Fatal because the next line reads errors[0], which would be out of range with no errors.
      // The collected errors are printed to show what came instead.
      ASSERT_EQ(r.errors.size(), 1u) << r.AllErrors();
      EXPECT_EQ(r.errors[0], c.message);
    }
  }
  // MLIR types, attributes and operations depend on the context, so it has to outlive the modules
  // parsed with it. The parse results are local to one loop turn and are gone before the fixture
  // releases the context.
  std::unique_ptr<mlir::MLIRContext> ctx_;
};

// Some bodies carry more than one defect, and the expected text shows which check wins. The second
// add.table.table case has two operands, where the first case passes three, and also three results
// instead of two. Just the result count is reported, so results are counted ahead of operands. In
// the same way reset_index with three operands stops at the count.
TEST_F(MessagesTest, TraitChecksComeFirstInOrder) {
  // The wording for operand, result and region counts comes from MLIR's own traits, so it follows
  // the library and not this dialect. The operand text adds the number found, the result text does
  // not. Numbers such as `operand #1` start at zero: in the between case %t is #0, and the chain
  // passed where a scalar belongs is #1.
  Check({
      {"three results on a two-result op",
       R"(%0:3 = "vondrel.add.table.table"(%t, %t2, %c) : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain, !tfrt.chain))",
       "'vondrel.add.table.table' op expected 2 results"},
      {"wrong result and operand counts: results reported",
       R"(%0:3 = "vondrel.add.table.table"(%t, %c) : (!vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain, !tfrt.chain))",
       "'vondrel.add.table.table' op expected 2 results"},
      {"join with eight operands",
       R"(%0:2 = "vondrel.join"(%t, %t2, %str, %tcn, %tcn, %tcn, %ostr, %c) <{leftIndex = true, rightIndex = false}> : (!vondrel.table, !vondrel.table, !tfrt.string, tuple<!vondrel.column_name>, tuple<!vondrel.column_name>, tuple<!vondrel.column_name>, !vondrel.optional<!tfrt.string>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain))",
       "'vondrel.join' op expected 9 operands, but found 8"},
      {"operand count before attributes and types",
       R"(%0:2 = "vondrel.reset_index"(%t, %c, %c) : (!vondrel.table, !tfrt.chain, !tfrt.chain) -> (!vondrel.table, !tfrt.chain))",
       "'vondrel.reset_index' op expected 2 operands, but found 3"},
      {"null scalar with an operand",
       R"(%0 = "vondrel.make_null_scalar.f32"(%s) : (!vondrel.scalar) -> i1)",
       "'vondrel.make_null_scalar.f32' op requires zero operands"},
      {"scalar maker with two operands",
       R"(%0 = "vondrel.make_scalar.f32"(%s, %s) : (!vondrel.scalar, !vondrel.scalar) -> !vondrel.scalar)",
       "'vondrel.make_scalar.f32' op requires a single operand"},
      {"two results on a single-result op",
       R"(%0:2 = "vondrel.read_json"(%str) : (!tfrt.string) -> (!vondrel.table, !vondrel.table))",
       "'vondrel.read_json' op requires one result"},
      {"a region",
       R"(%0:2 = "vondrel.negate"(%t, %c) ({}) : (!vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain))",
       "'vondrel.negate' op requires zero regions"},
      {"first wrong operand in group order only",
       R"(%0:2 = "vondrel.between"(%t, %c, %str, %s, %c) : (!vondrel.table, !tfrt.chain, !tfrt.string, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain))",
       "'vondrel.between' op operand #1 must be a scalar type, but got '!tfrt.chain'"},
      {"writer result must be the chain",
       R"(%0 = "vondrel.print.table"(%t, %c) : (!vondrel.table, !tfrt.chain) -> !vondrel.table)",
       "'vondrel.print.table' op result #0 must be !tfrt.chain type, but got '!vondrel.table'"},
  });
}

// Attributes are verified in two passes: first that the required ones are present, in slot order,
// then that the kinds are right. So `header = 1 : i32` with quoting_style left out reports the
// missing quoting_style, although header has the wrong width. The join case repeats this with a
// wrong leftIndex and an absent rightIndex.
TEST_F(MessagesTest, AttributePresenceThenKinds) {
  // Operands and types stay fixed for the to_csv cases; just the text put in place of PROPS
  // varies.
  const std::string csv =
      R"(%0:2 = "vondrel.to_csv"(%t, %str, %str, %c) <{PROPS}> : (!vondrel.table, !tfrt.string, !tfrt.string, !tfrt.chain) -> (!tfrt.string, !tfrt.chain))";
  // Works on a copy, so the template can serve the next case. Passing `index = false` gives
  // `<{index = false}>`.
  auto withProps = [&](const std::string &props) {
    std::string s = csv;
    // The 5 is the length of the PROPS marker and must change with it. If the marker were missing,
    // find would return npos and replace would throw std::out_of_range.
    s.replace(s.find("PROPS"), 5, props);
    return s;
  };
  // The wrong kinds used here are all integer attributes, which the property record accepts, so
  // they get as far as the verifier; a string is refused earlier, during conversion. `true` and
  // `false` are i1 integer attributes. Signedness counts as well as width: ui32 and si32 both fail
  // where signless i32 is wanted, and i32 fails where ui32 is wanted.
  Check({
      {"missing last", withProps("header = true, index = false"),
       "'vondrel.to_csv' op requires attribute 'quoting_style'"},
      {"two missing: the first in slot order", withProps("index = false"),
       "'vondrel.to_csv' op requires attribute 'header'"},
      {"presence before kinds", withProps("header = 1 : i32, index = false"),
       "'vondrel.to_csv' op requires attribute 'quoting_style'"},
      {"i32 given as i1", withProps("header = true, index = false, quoting_style = true"),
       "'vondrel.to_csv' op attribute 'quoting_style' failed to satisfy constraint: 32-bit "
       "signless integer attribute"},
      {"i1 given as i32", withProps("header = 1 : i32, index = false, quoting_style = 0 : i32"),
       "'vondrel.to_csv' op attribute 'header' failed to satisfy constraint: 1-bit signless "
       "integer attribute"},
      {"i1 given as i8", withProps("header = 1 : i8, index = false, quoting_style = 0 : i32"),
       "'vondrel.to_csv' op attribute 'header' failed to satisfy constraint: 1-bit signless "
       "integer attribute"},
      {"i32 given as ui32", withProps("header = true, index = false, quoting_style = 0 : ui32"),
       "'vondrel.to_csv' op attribute 'quoting_style' failed to satisfy constraint: 32-bit "
       "signless integer attribute"},
      {"ui32 given as i32",
       R"(%0 = "vondrel.series_corr"(%t, %t2, %str) <{min_periods = 1 : i32}> : (!vondrel.table, !vondrel.table, !tfrt.string) -> !vondrel.scalar)",
       "'vondrel.series_corr' op attribute 'min_periods' failed to satisfy constraint: 32-bit "
       "unsigned integer attribute"},
      {"binop2_id as i64",
       R"(%0:2 = "vondrel.add.vector.scalar"(%t, %s, %c) <{binop2_id = 3 : i64}> : (!vondrel.table, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain))",
       "'vondrel.add.vector.scalar' op attribute 'binop2_id' failed to satisfy constraint: "
       "32-bit signless integer attribute"},
      {"binop2_id as si32",
       R"(%0:2 = "vondrel.eq.table.scalar"(%t, %s, %c) <{binop2_id = 3 : si32}> : (!vondrel.table, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain))",
       "'vondrel.eq.table.scalar' op attribute 'binop2_id' failed to satisfy constraint: "
       "32-bit signless integer attribute"},
      {"fused op without attributes",
       R"(%0:2 = "vondrel.binop2.vector"(%t, %t2, %t2, %c) : (!vondrel.table, !vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain))",
       "'vondrel.binop2.vector' op requires attribute 'op0'"},
      {"fused op with op0 only",
       R"(%0:2 = "vondrel.binop2.vector"(%t, %t2, %t2, %c) <{op0 = 0 : i32}> : (!vondrel.table, !vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain))",
       "'vondrel.binop2.vector' op requires attribute 'op1'"},
      {"join: presence of all before any kind",
       R"(%0:2 = "vondrel.join"(%t, %t2, %str, %tcn, %tcn, %tcn, %ostr, %ostr, %c) <{leftIndex = 1 : i32}> : (!vondrel.table, !vondrel.table, !tfrt.string, tuple<!vondrel.column_name>, tuple<!vondrel.column_name>, tuple<!vondrel.column_name>, !vondrel.optional<!tfrt.string>, !vondrel.optional<!tfrt.string>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain))",
       "'vondrel.join' op requires attribute 'rightIndex'"},
  });
}

// A container constraint is reported for the type as a whole. For a tuple of a table and a scalar,
// the message prints the full tuple and does not say which element broke the rule. Results are
// held to the same kind of constraint, as the make_optional.table case shows with `result #0`.
TEST_F(MessagesTest, TupleAndOptionalElements) {
  // Operand numbers run flat from zero across groups. In join, %t, %t2 and %str are 0 to 2, the
  // three tuples are 3 to 5, and the two optionals are 6 and 7, so the join cases reach the second
  // optional and then the first. Inside the variadic group of make_tuple.table the count simply
  // runs on, which makes the scalar after three tables #3.
  Check({
      {"tuple with a wrong element names the whole tuple",
       R"(%0:2 = "vondrel.concat"(%tts, %c) <{ignore_index = true, no_align = false}> : (tuple<!vondrel.table, !vondrel.scalar>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain))",
       "'vondrel.concat' op operand #0 must be tuple with any combination of a table type "
       "values, but got 'tuple<!vondrel.table, !vondrel.scalar>'"},
      {"a table where a tuple of tables is needed",
       R"(%0:2 = "vondrel.concat"(%t, %c) <{ignore_index = true, no_align = false}> : (!vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain))",
       "'vondrel.concat' op operand #0 must be tuple with any combination of a table type "
       "values, but got '!vondrel.table'"},
      {"optional of a scalar is not an optional string",
       R"(%0:2 = "vondrel.join"(%t, %t2, %str, %tcn, %tcn, %tcn, %ostr, %osc, %c) <{leftIndex = true, rightIndex = false}> : (!vondrel.table, !vondrel.table, !tfrt.string, tuple<!vondrel.column_name>, tuple<!vondrel.column_name>, tuple<!vondrel.column_name>, !vondrel.optional<!tfrt.string>, !vondrel.optional<!vondrel.scalar>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain))",
       "'vondrel.join' op operand #7 must be optional type of !tfrt.string type values, but got "
       "'!vondrel.optional<!vondrel.scalar>'"},
      {"a plain string is not an optional string",
       R"(%0:2 = "vondrel.join"(%t, %t2, %str, %tcn, %tcn, %tcn, %str, %ostr, %c) <{leftIndex = true, rightIndex = false}> : (!vondrel.table, !vondrel.table, !tfrt.string, tuple<!vondrel.column_name>, tuple<!vondrel.column_name>, tuple<!vondrel.column_name>, !tfrt.string, !vondrel.optional<!tfrt.string>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain))",
       "'vondrel.join' op operand #6 must be optional type of !tfrt.string type values, but got "
       "'!tfrt.string'"},
      {"optional result over the wrong element",
       R"(%0:2 = "vondrel.make_optional.table"(%t, %c) : (!vondrel.table, !tfrt.chain) -> (!vondrel.optional<!tfrt.string>, !tfrt.chain))",
       "'vondrel.make_optional.table' op result #0 must be optional type of a table type "
       "values, but got '!vondrel.optional<!tfrt.string>'"},
      {"the empty summary",
       R"(%0:2 = "vondrel.project"(%t, %vstr, %c) : (!vondrel.table, !vondrel.vector_or_scalar_of_str, !tfrt.chain) -> (!vondrel.table, !tfrt.chain))",
       "'vondrel.project' op operand #1 must be , but got '!vondrel.vector_or_scalar_of_str'"},
      {"a wrong fourth value of a variadic group",
       R"(%0 = "vondrel.make_tuple.table"(%t, %t, %t, %s, %t) : (!vondrel.table, !vondrel.table, !vondrel.table, !vondrel.scalar, !vondrel.table) -> tuple<>)",
       "'vondrel.make_tuple.table' op operand #3 must be variadic of a table type, but got "
       "'!vondrel.scalar'"},
      {"signed integer is not signless",
       R"(%0 = "vondrel.make_scalar.i64"(%i32) : (i32) -> !vondrel.scalar)",
       "'vondrel.make_scalar.i64' op operand #0 must be 64-bit signless integer, but got 'i32'"},
  });
}

// The accepted side of the constraints. An element constraint holds trivially for tuple<>, so an
// empty tuple passes where names or strings are expected. Two tables with result type
// tuple<!vondrel.table> also verify: the number of elements is not compared with the number of
// operands. The values -1 and -7 pass because the constraint is on the attribute's type, not its
// range.
TEST_F(MessagesTest, EmptyTuplesAndVariadicsVerify) {
  // Two bodies define %e on a first line, since an SSA value must be defined before its use in a
  // block. The `{note = ...}` part stands outside `<...>` and so holds discardable attributes,
  // which cast accepts although it has no properties.
  const std::vector<std::string> ok = {
      R"(%0 = "vondrel.make_tuple.table"() : () -> tuple<>)",
      R"(%0 = "vondrel.make_tuple.table"(%t, %t2) : (!vondrel.table, !vondrel.table) -> tuple<!vondrel.table>)",
      R"(%e = "vondrel.make_tuple.column_name"() : () -> tuple<>
  %0 = "vondrel.read_parquet"(%str, %e) : (!tfrt.string, tuple<>) -> !vondrel.table)",
      R"(%e = "vondrel.make_tuple.str"() : () -> tuple<>
  %0:2 = "vondrel.extract_as_formatted"(%t, %str, %str, %e, %c) : (!vondrel.table, !tfrt.string, !tfrt.string, tuple<>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain))",
      R"(%0:2 = "vondrel.str_startswith"(%t, %str, %c) <{na = -1 : i32}> : (!vondrel.table, !tfrt.string, !tfrt.chain) -> (!vondrel.table, !tfrt.chain))",
      R"(%0:2 = "vondrel.sub.table.scalar"(%t, %s, %c) <{binop2_id = -7 : i32}> : (!vondrel.table, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain))",
      R"(%0:2 = "vondrel.cast"(%t, %tcn, %tstr, %c) {note = "discardable"} : (!vondrel.table, tuple<!vondrel.column_name>, tuple<!tfrt.string>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain))",
  };
  for (const auto &body : ok) {
    auto r = Parse(*ctx_, Program(body));
    // Not fatal, so one rejected body does not hide the ones after it. The body is printed because
    // no trace names the case.
    EXPECT_TRUE(r.module) << body << "\n" << r.AllErrors();
  }
}

// These errors arise outside the operations' own verifiers, so the messages lack the `'name' op`
// prefix seen in the other tests. Conversion of the `<...>` part wants a dictionary first and then
// an integer attribute in a known slot; the integer's width is left for the verifier.
TEST_F(MessagesTest, PropertyConversionAndForms) {
  // A conversion message quotes the whole properties attribute and then the offending value, so
  // "yes" appears twice in the no_align case. `<{}>` is refused on cast even though the dictionary
  // is empty, because an operation without properties takes no such part at all.
  Check({
      {"properties not a dictionary",
       R"(%0:2 = "vondrel.filter"(%t, %t2, %c) <1 : i32> : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain))",
       "invalid properties 1 : i32 for op vondrel.filter: expected DictionaryAttr to set "
       "properties"},
      {"attribute not an integer attribute",
       R"(%0:2 = "vondrel.filter"(%t, %t2, %c) <{no_align = "yes"}> : (!vondrel.table, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain))",
       "invalid properties {no_align = \"yes\"} for op vondrel.filter: Invalid attribute "
       "`no_align` in property conversion: \"yes\""},
      {"binop2_id not an integer attribute",
       R"(%0:2 = "vondrel.or.vector.scalar"(%t, %s, %c) <{binop2_id = "x"}> : (!vondrel.table, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain))",
       "invalid properties {binop2_id = \"x\"} for op vondrel.or.vector.scalar: Invalid "
       "attribute `binop2_id` in property conversion: \"x\""},
      {"op without properties",
       R"(%0:2 = "vondrel.cast"(%t, %tcn, %tcn, %c) <{}> : (!vondrel.table, tuple<!vondrel.column_name>, tuple<!vondrel.column_name>, !tfrt.chain) -> (!vondrel.table, !tfrt.chain))",
       "invalid properties {} for op vondrel.cast: this operation does not support properties"},
      {"custom form", R"(%0:2 = vondrel.negate %t, %c)",
       "custom op 'vondrel.negate' has no custom assembly form"},
      {"unregistered op of the dialect",
       R"(%0:2 = "vondrel.add.scalar.table"(%s, %t, %c) : (!vondrel.scalar, !vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain))",
       "unregistered operation 'vondrel.add.scalar.table' found in dialect ('vondrel') that does "
       "not allow unknown operations"},
      {"attribute under the dialect prefix",
       R"(%0:2 = "vondrel.negate"(%t, %c) {x = #vondrel.thing} : (!vondrel.table, !tfrt.chain) -> (!vondrel.table, !tfrt.chain))",
       "dialect 'vondrel' provides no attribute parsing hook"},
  });
}

}  // namespace
}  // namespace vondrel
