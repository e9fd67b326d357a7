// The element-wise operator on Arrow data (the paths that do not call into
// pandas; those are tested from Python), and the names the backend's operator
// and host-language kernel sets register.
#include "vondrel/backends/zelk/ops/binop_datum.h"

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "tfrt/host_context.h"
#include "tfrt/kernel.h"
#include "vondrel/backends/zelk/support/kernel_families.h"
#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/backends/zelk/test_util.h"
#include "vondrel/backends/zelk/zelk_backend.h"
#include "vondrel/driver/backend.h"

namespace zelkbe {
namespace {

using namespace zelkbe::testing;  // NOLINT
using arrow::Datum;

// Wraps the JSON text as a column of one chunk, the chunked form binopDatum takes on its left. A
// right operand built this way must have as many rows as the left one.
Datum Col(const std::shared_ptr<arrow::DataType>& type, const std::string& json) {
  return Datum(C(type, {json}));
}
// Parses the text into a scalar of the given type. The result is dereferenced unchecked, and Arrow
// aborts the process on a failed parse, so the text must be valid for the type. NaN and timestamp
// scalars are built directly in the cases instead.
Datum Sca(const std::shared_ptr<arrow::DataType>& type, const std::string& text) {
  return Datum(*arrow::Scalar::Parse(type, text));
}

// One row of a test table: the operator name, its operands, and either the expected column or the
// expected error text. Leaving `expected` null is what selects the error branch in Check, so a
// case that should succeed must give a column, even for zero rows.
struct Case {
  std::string name;
  Datum left;
  Datum right;
  std::shared_ptr<arrow::ChunkedArray> expected;  // null: an error with `error`
  std::string error;
};

// Runs the cases in order. The ASSERT macros return from this function, so the first case with the
// wrong outcome, success instead of an error or the reverse, ends the table; a differing error
// text is only recorded and the loop goes on.
void Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Every case fails on the same source lines below, so the trace with operator and operands is
    // what identifies the row.
    SCOPED_TRACE(c.name + "(" + c.left.ToString() + ", " + c.right.ToString() + ")");
    auto result = binopDatum(c.name, c.left, c.right);
    if (c.expected == nullptr) {
      ASSERT_FALSE(result.ok());
      // message() leaves out the status code, so the texts in the tables begin at "TypeError:"
      // without Arrow's "Invalid: " prefix. The comparison is exact: any rewording of an error in
      // the operator needs the same change here.
      EXPECT_EQ(result.status().message(), c.error);
      continue;
    }
    // This must come before the dereference below, since dereferencing a failed Result aborts the
    // whole test program rather than failing one test.
    ASSERT_TRUE(result.ok()) << result.status();
    ExpectArrayEq(*result, c.expected);
  }
}

// Pins both the values and the result type: C builds the expected column with its type, so a
// promotion change shows up here even where the numbers stay equal.
TEST(BinopDatumTest, Arithmetic) {
  const auto i64 = arrow::int64();
  const auto f64 = arrow::float64();
  const auto str = arrow::utf8();
  // Reflected names exchange the operands: "rdivide" of [2, 4] with 1 is 1/2 and 1/4, and
  // "rfloordiv-unsafe" of [2, -3] with 7 is 7/2 floored to 3 and 7/-3 = -2.33 floored to -3.
  // Durations truncate instead: -1/3 gives 0 where flooring would give -1, and -7 modulo 2 gives
  // -1, the sign of the dividend. In the int64 with uint64 case both the sum and the expected
  // literal round to 2^63 in float64, as neighbouring doubles there are 2048 apart. Repeating a
  // text a negative number of times gives the empty text, not an error.
  Check({
      // Integers divide in float64 without a division-by-zero error.
      {"divide", Col(i64, "[1, -1]"), Sca(i64, "0"), C(f64, {"[Inf, -Inf]"})},
      {"divide", Col(f64, "[1, 3]"), Col(f64, "[2, 2]"), C(f64, {"[0.5, 1.5]"})},
      {"divide", Col(i64, "[1, 3]"), Col(f64, "[2, 2]"), C(f64, {"[0.5, 1.5]"})},
      {"rdivide", Col(i64, "[2, 4]"), Sca(i64, "1"), C(f64, {"[0.5, 0.25]"})},
      {"rsubtract", Col(i64, "[1, 2]"), Sca(i64, "10"), C(i64, {"[9, 8]"})},
      {"rfloordiv-unsafe", Col(i64, "[2, -3]"), Sca(i64, "7"), C(i64, {"[3, -3]"})},
      {"add", Col(str, R"(["a", null])"), Col(str, R"(["b", "c"])"), C(str, {R"(["ab", null])"})},
      {"radd", Col(str, R"(["a", "b"])"), Sca(str, "s"), C(str, {R"(["sa", "sb"])"})},
      {"subtract", Col(str, R"(["a"])"), Sca(i64, "1"), nullptr,
       "TypeError: subtract: not supported between instances of 'str' and others"},
      {"multiply", Col(str, R"(["a"])"), Sca(str, "b"), nullptr,
       "TypeError: multiply: not supported between instances of 'str' and 'str'"},
      {"add", Col(i64, "[1]"), Col(str, R"(["a"])"), nullptr,
       "TypeError: add: not supported between instances of 'str' and others"},
      // Text times an integer repeats it.
      {"multiply", Col(str, R"(["ab", null, "c"])"), Sca(i64, "2"),
       C(str, {R"(["abab", null, "cc"])"})},
      {"rmultiply", Col(str, R"(["ab"])"), Sca(i64, "-1"), C(str, {R"([""])"})},
      // NumPy's promotion: int64 with uint64 in float64, uint32 with float32 in float64.
      {"add", Col(i64, "[9223372036854775807]"), Sca(arrow::uint64(), "2"),
       C(f64, {"[9223372036854775809]"})},
      {"power", Col(arrow::uint32(), "[4]"), Sca(arrow::float32(), "1.5"), C(f64, {"[8]"})},
      {"multiply", Col(arrow::int8(), "[2]"), Sca(arrow::float32(), "1.5"),
       C(arrow::float32(), {"[3]"})},
      // Durations with numbers: truncated toward zero; a zero divisor is missing.
      {"floordiv-unsafe", Col(arrow::duration(arrow::TimeUnit::NANO), "[-1, 7]"), Sca(f64, "3"),
       C(arrow::duration(arrow::TimeUnit::NANO), {"[0, 2]"})},
      {"divide", Col(arrow::duration(arrow::TimeUnit::NANO), "[-7, 7]"), Sca(i64, "0"),
       C(arrow::duration(arrow::TimeUnit::NANO), {"[null, null]"})},
      {"modulo-unsafe", Col(arrow::duration(arrow::TimeUnit::NANO), "[-7, 7]"), Sca(i64, "2"),
       C(arrow::duration(arrow::TimeUnit::NANO), {"[-1, 1]"})},
      {"add", Col(arrow::timestamp(arrow::TimeUnit::NANO), "[0]"), Sca(i64, "1"), nullptr,
       "TypeError: unsupported operand type(s) for +: 'datetime64[ns]' and 'int'"},
      // An object column of missing values gives missing values.
      {"rsubtract", Col(arrow::null(), "[null, null]"), Sca(i64, "1"),
       C(arrow::null(), {"[null, null]"})},
  });
}

// Expected columns here hold no nulls: a comparison gives true or false for each row, even where
// an operand is missing. Refused orderings name the operand kinds in the error.
TEST(BinopDatumTest, Comparisons) {
  const auto i64 = arrow::int64();
  const auto f64 = arrow::float64();
  const auto str = arrow::utf8();
  const auto b = arrow::boolean();
  // Integers in a JSON column of this type are nanoseconds since the epoch, so "[0, 1]" is two
  // instants one nanosecond apart.
  const auto ts = arrow::timestamp(arrow::TimeUnit::NANO);
  // The extreme numbers separate the promotion rules. Cast to int64, 18446744073709551615 would
  // wrap to -1 and not be greater than -1; cast to uint64, -1 would become the largest value and
  // not be at most 9223372036854775808. Against float64, 9007199254740993 (2^53 + 1) rounds to
  // 2^53, so it equals 9007199254740992 although the integers differ.
  Check({
      // Missing values compare False, and True under "not_equal".
      {"equal", Col(i64, "[1, null, 2]"), Sca(i64, "1"), C(b, {"[true, false, false]"})},
      {"not_equal", Col(i64, "[1, null, 2]"), Sca(i64, "1"), C(b, {"[false, true, true]"})},
      {"less", Col(f64, "[1, null]"), Col(f64, "[2, 2]"), C(b, {"[true, false]"})},
      // A NaN scalar is unequal to every row, missing rows included.
      {"equal", Col(f64, "[1, NaN, null]"), Datum(std::make_shared<arrow::DoubleScalar>(NAN)),
       C(b, {"[false, false, false]"})},
      {"not_equal", Col(f64, "[1, NaN, null]"), Datum(std::make_shared<arrow::DoubleScalar>(NAN)),
       C(b, {"[true, true, true]"})},
      // Strings against other kinds: equality is a constant, ordering refused.
      {"equal", Col(str, R"(["1", null])"), Sca(i64, "1"), C(b, {"[false, false]"})},
      {"not_equal", Col(str, R"(["1", null])"), Sca(i64, "1"), C(b, {"[true, true]"})},
      {"equal", Col(str, "[]"), Sca(i64, "1"), C(b, {"[]"})},
      {"less", Col(str, R"(["1"])"), Sca(i64, "1"), nullptr,
       "TypeError: less: not supported between instances of 'str' and others"},
      {"less", Col(str, R"(["a", "c"])"), Sca(str, "b"), C(b, {"[true, false]"})},
      // Datetimes against strings that need no parsing.
      {"greater", Col(str, R"(["2020-01-01"])"),
       Datum(std::make_shared<arrow::TimestampScalar>(0, ts)), nullptr,
       "TypeError: greater: not supported between instances of 'str' and 'datetime'"},
      // Texts of no rows read as no dates: unequal to dates, not ordered.
      {"equal", Col(str, "[]"), Col(ts, "[]"), C(b, {"[]"})},
      {"less", Col(str, "[]"), Col(ts, "[]"), nullptr,
       "TypeError: Invalid comparison between dtype=datetime64 and string"},
      // Large utf8 (pandas' "string[pyarrow]") is text like utf8.
      {"less", Col(arrow::large_utf8(), R"(["a", "c"])"), Col(str, R"(["b", "b"])"),
       C(b, {"[true, false]"})},
      // uint64 against signed integers compares exactly; int64 against float64
      // in float64 (no range error).
      {"greater", Col(arrow::uint64(), "[18446744073709551615, 1]"), Sca(i64, "-1"),
       C(b, {"[true, true]"})},
      {"less_equal", Col(i64, "[-1, 2]"), Col(arrow::uint64(), "[9223372036854775808, 1]"),
       C(b, {"[true, false]"})},
      {"equal", Col(i64, "[9007199254740993]"), Sca(f64, "9007199254740992"), C(b, {"[true]"})},
      // Dates against numbers: unequal, not ordered.
      {"not_equal", Col(ts, "[0, null]"), Sca(arrow::boolean(), "true"), C(b, {"[true, true]"})},
      {"less_equal", Col(arrow::duration(arrow::TimeUnit::NANO), "[0]"), Sca(i64, "1"), nullptr,
       "TypeError: Invalid comparison between dtype=timedelta64[ns] and int"},
      {"equal", Col(ts, "[0, 1]"), Col(str, R"([null, ""])"), C(b, {"[false, false]"})},
      {"not_equal", Col(ts, "[0]"), Sca(str, ""), C(b, {"[true]"})},
  });
}

// The categories are "zz" then "a", deliberately not alphabetical, so position 0 is "zz" and
// position 1 is "a". A comparison by text would give the opposite answers in the ordering cases.
TEST(BinopDatumTest, Categoricals) {
  const auto b = arrow::boolean();
  // Whether the categories are ordered is part of the Arrow dictionary type, not of the data, so
  // two columns with equal indices and categories can still differ in type.
  const auto dict = [](bool ordered) {
    return arrow::dictionary(arrow::int8(), arrow::utf8(), ordered);
  };
  const auto cat = [&](bool ordered, const std::string& indices) {
    // The indices point into the category array: "[1, 0, null]" is "a", "zz", missing. A missing
    // value is a null index, not a category.
    auto array = arrow::DictionaryArray::FromArrays(dict(ordered), A(arrow::int8(), indices),
                                                    A(arrow::utf8(), R"(["zz", "a"])"));
    return Datum(std::make_shared<arrow::ChunkedArray>(*array));
  };
  const auto str = arrow::utf8();
  // For `greater` with "zz", the indices 1, 0, null are compared with 0: 1 > 0 is true, 0 > 0 is
  // false, and the missing row is false. Ordering against "b" is refused because it is not a
  // category, whereas "a" in the unordered case is one, so that refusal comes from the missing
  // order alone. The ordered and unordered columns share their categories and are still refused,
  // even for `equal`.
  Check({
      // Ordered: by category position, "zz" before "a".
      {"greater", cat(true, "[1, 0, null]"), Sca(str, "zz"), C(b, {"[true, false, false]"})},
      {"equal", cat(true, "[1, 0, null]"), Sca(str, "a"), C(b, {"[true, false, false]"})},
      {"less", cat(true, "[1]"), Sca(str, "b"), nullptr,
       "TypeError: Invalid comparison between dtype=category and str"},
      {"less", cat(true, "[1, 0]"), cat(true, "[0, 0]"), C(b, {"[false, false]"})},
      {"less", cat(false, "[1]"), Sca(str, "a"), nullptr,
       "TypeError: Unordered Categoricals can only compare equality or not"},
      {"equal", cat(false, "[1]"), cat(true, "[1]"), nullptr,
       "TypeError: Categoricals can only be compared if 'categories' are the same."},
      {"add", cat(false, "[1]"), Sca(str, "a"), nullptr,
       "TypeError: unsupported operand type(s) for +: 'category' and 'str'"},
  });
}

// Covers how missing values, integer widths and booleans combine. The operators are not symmetric
// in missing values, so exchanging the operands of a case can change its result.
TEST(BinopDatumTest, LogicalOperators) {
  const auto b = arrow::boolean();
  const auto i64 = arrow::int64();
  // In the first `or` case, true with missing is true, but missing with true is false, because the
  // left side decides. Integers work on bits in the promoted type: 1 | 2 = 3, 3 ^ 1 = 2, and int16
  // with uint16 needs int32 to hold both ranges. int8 with uint64 has no common integer type,
  // hence the refusal. Beside a boolean an integer counts as true when nonzero: false | 2 is true,
  // though the lowest bit of 2 is 0.
  Check({
      // A missing left value gives False; a missing right value acts as False.
      {"and", Col(b, "[null, true]"), Col(b, "[true, true]"), C(b, {"[false, true]"})},
      {"or", Col(b, "[true, null]"), Col(b, "[null, true]"), C(b, {"[true, false]"})},
      {"xor", Col(b, "[true, false]"), Sca(b, "true"), C(b, {"[false, true]"})},
      {"and", Col(arrow::null(), "[null, null]"), Col(b, "[true, false]"),
       C(b, {"[false, false]"})},
      {"or", Col(b, "[null, null]"), Col(b, "[true, false]"), C(b, {"[false, false]"})},
      // Integers are bit-wise; a boolean side makes the result boolean.
      {"or", Col(i64, "[1, 4]"), Col(arrow::int32(), "[2, 4]"), C(i64, {"[3, 4]"})},
      {"and", Col(arrow::uint64(), "[6]"), Sca(arrow::uint64(), "3"), C(arrow::uint64(), {"[2]"})},
      {"or", Col(b, "[false, false]"), Col(i64, "[0, 2]"), C(b, {"[false, true]"})},
      {"xor", Col(arrow::int8(), "[1, 3]"), Col(i64, "[1, 1]"), C(i64, {"[0, 2]"})},
      {"and", Col(arrow::int16(), "[6]"), Col(arrow::uint16(), "[3]"), C(arrow::int32(), {"[2]"})},
      {"xor", Col(arrow::int8(), "[1]"), Col(arrow::uint64(), "[1]"), nullptr,
       "TypeError: unsupported operand type(s) for ^: 'int' and 'int'"},
      {"and", Col(arrow::float64(), "[1]"), Sca(b, "true"), nullptr,
       "TypeError: Cannot perform 'and_' with a dtyped [float64] array and scalar of type [bool]"},
  });
}

// Runs a binary-operator kernel on a frame of its own: the result table, or
// null with the error text in `error`.
std::shared_ptr<ZelkTable> RunOperator(tfrt::HostContext& host, const std::string& name,
                                       tsl::AsyncValue* left, tsl::AsyncValue* right,
                                       std::string* error) {
  // The lookup gives null for a name that is not registered. ASSERT macros need a void function,
  // so this helper uses EXPECT followed by an explicit return, here and for the request below.
  tfrt::AsyncKernelImplementation fn = host.GetKernelRegistry()->GetKernel(name);
  EXPECT_NE(fn, nullptr) << name;
  if (fn == nullptr) return nullptr;
  // Declared before the request context that is given its address, so that it is destroyed after
  // it.
  tfrt::ResourceContext resources;
  auto request = tfrt::RequestContextBuilder(&host, &resources).build();
  EXPECT_TRUE(static_cast<bool>(request));
  if (!request) {
    // An llvm::Expected that holds an error must have that error taken and consumed; builds with
    // LLVM's checks abort when it is destroyed unhandled.
    llvm::consumeError(request.takeError());
    return nullptr;
  }
  tfrt::ExecutionContext exec_ctx(std::move(*request));
  tfrt::AsyncKernelFrame frame(exec_ctx);
  // These are plain pointers that take no reference, so the caller has to keep both operands alive
  // during the call.
  std::vector<tsl::AsyncValue*> args = {left, right};
  // The frame is given two result slots, of which only the first, the table, is read here.
  std::vector<tsl::RCReference<tsl::AsyncValue>> results(2);
  frame.Reset(name, args.data(), args.size(), nullptr, 0, results.data(), results.size());
  // The first result is inspected straight after the call, without waiting, so this helper suits
  // kernels that have settled that result by the time they return.
  fn(&frame);
  if (results[0]->IsError()) {
    *error = std::string(results[0]->GetError().message());
    return nullptr;
  }
  // The returned shared pointer keeps the table alive after the frame and the result references go
  // out of scope.
  return results[0]->get<TableHandle>().table;
}

// "and", "or" and "xor" have no program operation in the table shapes; their
// kernels work as the vector ones do.
TEST(BinopKernelsTest, TableShapesOfTheLogicalOperators) {
  vondrel::VondrelCompileOptions options;
  options.target = "zelk";
  auto backend = vondrel::FindBackend(options);
  ASSERT_NE(backend, nullptr);
  // The kernels are looked up in the registry of the host the backend creates, so this test also
  // depends on the backend having registered them under these names.
  auto host = backend->CreateHostContext(options);
  ASSERT_NE(host, nullptr);
  const auto b = arrow::boolean();
  auto table = [](ColumnVector data) {
    return tsl::MakeAvailableAsyncValue<TableHandle>(TableHandle{ZelkTable::Make(data)});
  };
  // The qualification is needed: the two-argument Col of this file hides the named one from the
  // test utilities. The null in the last row of `p` checks that a missing left value gives false
  // in each shape.
  auto left = table({zelkbe::testing::Col("p", b, "[true, false, null]"),
                     zelkbe::testing::Col("q", b, "[true, true, false]")});
  auto vector = table({zelkbe::testing::Col("v", b, "[true, false, true]")});
  auto same = table({zelkbe::testing::Col("p", b, "[false, false, true]"),
                     zelkbe::testing::Col("q", b, "[true, null, true]")});
  // The template argument stores the pointer as the base scalar type. Async values are read back
  // by their exact type, so a pointer to BoolScalar would be a different payload.
  auto scalar = tsl::MakeAvailableAsyncValue<std::shared_ptr<vondrel::Scalar>>(
      std::make_shared<vondrel::BoolScalar>(true));
  // `right` is borrowed: the async values above own the operands and must outlive the cases. `p`
  // and `q` are the expected result columns as JSON.
  struct Expected {
    std::string kernel;
    tsl::AsyncValue* right;
    std::string p, q;
  };
  // A vector combines with each column row by row. For `or`, `p` [true, false, null] with [true,
  // false, true] gives [true, false, false], the last row false because its left value is missing,
  // while `q` [true, true, false] gives true throughout. In the table with table cases `p` meets
  // `p` and `q` meets `q`; the missing right value in `q` acts as false, so true xor missing stays
  // true.
  const std::vector<Expected> cases = {
      {"vondrel.and.table.scalar", scalar.get(), "[true, false, false]", "[true, true, false]"},
      {"vondrel.or.table.scalar", scalar.get(), "[true, true, false]", "[true, true, true]"},
      {"vondrel.xor.table.scalar", scalar.get(), "[false, true, false]", "[false, false, true]"},
      {"vondrel.and.table.vector", vector.get(), "[true, false, false]", "[true, false, false]"},
      {"vondrel.or.table.vector", vector.get(), "[true, false, false]", "[true, true, true]"},
      {"vondrel.xor.table.vector", vector.get(), "[false, false, false]", "[false, true, true]"},
      {"vondrel.and.table.table", same.get(), "[false, false, false]", "[true, false, false]"},
      {"vondrel.or.table.table", same.get(), "[true, false, false]", "[true, true, true]"},
      {"vondrel.xor.table.table", same.get(), "[true, false, false]", "[false, true, true]"},
  };
  for (const Expected& c : cases) {
    SCOPED_TRACE(c.kernel);
    std::string error;
    auto result = RunOperator(*host, c.kernel, left.get(), c.right, &error);
    ASSERT_NE(result, nullptr) << error;
    // Checked with ASSERT because the column reads below would otherwise index past the end of a
    // smaller table.
    ASSERT_EQ(result->NumDataColumns(), 2u);
    auto p = result->DataColumn(0)->ToChunkedArray();
    auto q = result->DataColumn(1)->ToChunkedArray();
    ASSERT_TRUE(p.ok() && q.ok());
    ExpectArrayEq(*p, C(b, {c.p}));
    ExpectArrayEq(*q, C(b, {c.q}));
  }
}

// Runs one registration function on a fresh registry, so the list holds that set's names alone.
// They are copied into strings because the registry is destroyed on return.
std::vector<std::string> Registered(void (*reg)(tfrt::KernelRegistry&)) {
  tfrt::KernelRegistry registry;
  reg(registry);
  std::vector<std::string> out;
  for (auto name : registry.names()) out.emplace_back(name);
  return out;
}

// Builds the names from two loops, verb outside and shape inside, so the list starts with
// "vondrel.add.vector.scalar" and "vondrel.add.vector.vector". With 23 verbs and 5 shapes that is
// 115 names, and "vondrel.compare_all" is the 116th. The verbs are the kernels' own spellings, not
// those of binopDatum: "truediv" here, "divide" there.
TEST(KernelSetsTest, BinaryOperatorsInRegistrationOrder) {
  std::vector<std::string> expected;
  for (const char* verb :
       {"add",       "floordiv", "mod",  "mul",  "pow",  "sub",      "truediv", "radd",
        "rfloordiv", "rmod",     "rmul", "rpow", "rsub", "rtruediv", "eq",      "ge",
        "gt",        "le",       "lt",   "ne",   "and",  "or",       "xor"}) {
    for (const char* shape :
         {"vector.scalar", "vector.vector", "table.scalar", "table.vector", "table.table"}) {
      expected.push_back(std::string("vondrel.") + verb + "." + shape);
    }
  }
  expected.push_back("vondrel.compare_all");
  EXPECT_EQ(Registered(&RegisterZelkBinopKernels), expected);
}

TEST(KernelSetsTest, HostLanguageKernelsInRegistrationOrder) {
  // The whole vectors are compared, so a kernel that is added, removed, renamed or registered in
  // another position fails the test until this list is changed to match.
  EXPECT_EQ(Registered(&RegisterPythonKernels),
            (std::vector<std::string>{"vondrel.cast",
                                      "vondrel.extract_as_formatted",
                                      "vondrel.from_pandas.frame.metadata",
                                      "vondrel.from_pandas.frame.columns",
                                      "vondrel.read_csv",
                                      "vondrel.read_csv_metadata",
                                      "vondrel.read_csv_with_metadata",
                                      "vondrel.read_json",
                                      "vondrel.strftime",
                                      "vondrel.to_datetime",
                                      "vondrel.to_pandas.frame.metadata",
                                      "vondrel.to_numpy",
                                      "vondrel.to_frame",
                                      "vondrel.unique",
                                      "vondrel.read_parquet",
                                      "vondrel.read_parquet_metadata",
                                      "vondrel.read_parquet_with_metadata",
                                      "vondrel.read_feather",
                                      "vondrel.read_feather_metadata",
                                      "vondrel.read_feather_with_metadata"}));
}

}  // namespace
}  // namespace zelkbe
