// The fourteen dialect types: text and bytecode round trips, uniquing, the
// optional type's element, sub-elements, and the parse errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "llvm/Support/raw_ostream.h"
#include "mlir/AsmParser/AsmParser.h"
#include "mlir/IR/BuiltinTypes.h"
#include "tfrt/compiler/tfrt_dialect.h"
#include "vondrel/dialect/tests/dialect_test_util.h"
#include "vondrel/dialect/vondrel_dialect.h"

namespace vondrel {
namespace {

using testing::MakeContext;
using testing::Parse;
using testing::Print;
using testing::ToBytecode;

std::string TypeText(mlir::Type t) {
  std::string s;
  llvm::raw_string_ostream os(s);
  t.print(os);
  return s;
}

class TypesTest : public ::testing::Test {
 protected:
  // A new context for each test. It owns the uniqued types, so no type may be used once `ctx_` is
  // gone, and types from two contexts never compare equal.
  void SetUp() override { ctx_ = MakeContext(); }
  // Gives a null type on failure. Messages are added to `errors` in the order they are reported;
  // without `errors` they are dropped.
  mlir::Type ParseType(const std::string &text, std::vector<std::string> *errors = nullptr) {
    // Returning success marks a diagnostic as handled, so it goes no further. The handler is
    // unregistered when the function returns.
    mlir::ScopedDiagnosticHandler handler(ctx_.get(), [&](mlir::Diagnostic &d) {
      if (errors) errors->push_back(d.str());
      return mlir::success();
    });
    return mlir::parseType(text, ctx_.get());
  }
  std::unique_ptr<mlir::MLIRContext> ctx_;
};

// Thirteen types appear once and the optional type three times: over a type of this dialect, over
// one of another dialect and over itself. Each text must be spelled just as the printer writes it,
// since the test compares them exactly.
const std::vector<std::string> kTypeTexts = {
    "!vondrel.column_name",
    "!vondrel.column_name_element",
    "!vondrel.optional<!vondrel.table>",
    "!vondrel.optional<!tfrt.string>",
    "!vondrel.optional<!vondrel.optional<!vondrel.table>>",
    "!vondrel.table",
    "!vondrel.scalar",
    "!vondrel.vector_or_scalar_of_column_name",
    "!vondrel.vector_or_scalar_of_scalar",
    "!vondrel.vector_or_scalar_of_str",
    "!vondrel.metadata",
    "!vondrel.shape",
    "!vondrel.read_csv_options",
    "!vondrel.aggregate_options",
    "!vondrel.write_parquet_options",
    "!vondrel.pyobj",
};

TEST_F(TypesTest, EveryTypeRoundTripsInTextAndBytecode) {
  std::string args, results;
  for (size_t i = 0; i < kTypeTexts.size(); ++i) {
    SCOPED_TRACE(kTypeTexts[i]);
    mlir::Type t = ParseType(kTypeTexts[i]);
    // Ends the test on a null type, which the calls below could not print or query.
    ASSERT_TRUE(t);
    EXPECT_EQ(TypeText(t), kTypeTexts[i]);
    EXPECT_EQ(ParseType(TypeText(t)), t);  // uniqued: the same type object
    EXPECT_EQ(t.getDialect().getNamespace(), "vondrel");
    // Builds `%a0: !vondrel.column_name, %a1: !vondrel.column_name_element, ...`; the index keeps
    // the argument names distinct, and the first one gets no comma before it.
    args += (i ? ", " : "") + std::string("%a") + std::to_string(i) + ": " + kTypeTexts[i];
  }
  // All of them as function arguments, through bytecode and back.
  std::string program = "func.func @f(" + args + ") {\n  return\n}\n";
  auto parsed = Parse(*ctx_, program);
  ASSERT_TRUE(parsed.module) << parsed.AllErrors();
  std::string printed = Print(*parsed.module);
  for (const auto &t : kTypeTexts) EXPECT_NE(printed.find(t), std::string::npos) << t;
  auto fromBytecode = Parse(*ctx_, ToBytecode(*parsed.module));
  ASSERT_TRUE(fromBytecode.module) << fromBytecode.AllErrors();
  EXPECT_EQ(Print(*fromBytecode.module), printed);
}

TEST_F(TypesTest, OptionalTypeElementAndUniquing) {
  mlir::MLIRContext *ctx = ctx_.get();
  auto table = TableType::get(ctx);
  auto str = tfrt::compiler::StringType::get(ctx);
  auto optTable = OptionalType::get(ctx, table);
  EXPECT_EQ(optTable, OptionalType::get(ctx, table));
  EXPECT_NE(optTable, OptionalType::get(ctx, str));
  EXPECT_EQ(optTable.getType(), table);
  EXPECT_EQ(TableType::get(ctx), table);

  // The element is the one immediate sub-element; walking does not descend.
  auto nested = OptionalType::get(ctx, optTable);
  // `nested` is optional<optional<table>>, so a walk that descended would also record the table
  // and give two entries.
  std::vector<mlir::Type> seen;
  nested.walkImmediateSubElements([](mlir::Attribute) {}, [&](mlir::Type t) { seen.push_back(t); });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], optTable);
  // Replacing the element gives the uniqued optional of the replacement.
  mlir::Type replaced = nested.replaceImmediateSubElements({}, {OptionalType::get(ctx, str)});
  // The inner optional<table> is swapped for optional<string>, which gives
  // optional<optional<string>>; `nested` itself is immutable and keeps its element.
  EXPECT_EQ(replaced, OptionalType::get(ctx, OptionalType::get(ctx, str)));
  // The entry left by the walk above has to go, or the emptiness check below would fail.
  seen.clear();
  table.walkImmediateSubElements([](mlir::Attribute) {}, [&](mlir::Type t) { seen.push_back(t); });
  EXPECT_TRUE(seen.empty());
}

TEST_F(TypesTest, ParseErrors) {
  struct Case {
    std::string text;
    std::vector<std::string> messages;  // each must appear, in order
  };
  // Messages are matched as plain substrings, so the two spaces in `unknown  type` count.
  const std::vector<Case> cases = {
      // Keywords are case-sensitive and read whole.
      {"!vondrel.Table", {"unknown  type `Table` in dialect `vondrel`"}},
      {"!vondrel.tablex", {"unknown  type `tablex` in dialect `vondrel`"}},
      {"!vondrel.optional", {"expected '<'"}},
      {"!vondrel.optional<>",
       {"failed to parse OptionalType parameter 'type' which is to be a `::mlir::Type`"}},
      {"!vondrel.optional<!vondrel.table x>", {"expected '>'"}},
      {"!vondrel.optional<!vondrel.table", {"unbalanced '<' character in pretty dialect name"}},
      {"!vondrel.optional<!vondrel.nothing>",
       {"unknown  type `nothing` in dialect `vondrel`",
        "failed to parse OptionalType parameter 'type' which is to be a `::mlir::Type`"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> errors;
    EXPECT_FALSE(ParseType(c.text, &errors));
    std::string all;
    for (const auto &e : errors) all += e + "\n";
    // `pos` moves past each match, so the next message has to come later: for
    // `!vondrel.optional<!vondrel.nothing>` the inner type's error must precede the optional's
    // own. A miss leaves `pos` where it was, and the remaining messages are still looked for.
    size_t pos = 0;
    for (const auto &m : c.messages) {
      size_t found = all.find(m, pos);
      EXPECT_NE(found, std::string::npos) << "missing '" << m << "' in:\n" << all;
      if (found != std::string::npos) pos = found + m.size();
    }
  }
  // A body that is no keyword at all.
  auto r = Parse(*ctx_, "func.func @f(%a: !vondrel.<>) {\n  return\n}\n");
  EXPECT_FALSE(r.module);
  EXPECT_NE(r.AllErrors().find("expected valid keyword"), std::string::npos) << r.AllErrors();
}

}  // namespace
}  // namespace vondrel
