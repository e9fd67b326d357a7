// The binary-operator entry: boolean rules and refusals, casts, the
// operators computed by the library, and pass-through to Arrow.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/util/thread_pool.h>

#include "zelk/binop/binop.h"
#include "zelk/compute/tests/compute_test_util.h"

namespace {

using zelk_test::Col;
using zelk_test::ExpectSameValues;
using zelk_test::PoolSize;
using zelk_test::Sc;

// Builds a one-chunk column from JSON and wraps it in a Datum, so that table rows can mix columns
// and scalars.
arrow::Datum C(const std::shared_ptr<arrow::DataType>& t, const std::string& json) {
  return arrow::Datum(Col(t, {json}));
}
arrow::Datum S(const std::shared_ptr<arrow::DataType>& t, const std::string& json) {
  return arrow::Datum(Sc(t, json));
}

// A non-empty error selects the refusal check, and expected is then not read. Otherwise both the
// type and the values of expected must match.
struct EntryCase {
  std::string name;
  arrow::Datum left, right;
  arrow::Datum expected;  // none when `error` is set
  std::string error;      // the exact Invalid message
};

// Shared by the three rows that subtract booleans. The message is compared in full, so spacing and
// punctuation count.
const char* kBoolSubtract =
    "numpy boolean subtract, the `-` operator, is not supported, use the bitwise_xor, the `^` "
    "operator, or the logical_xor function instead.";

// Rows are aggregates in field order: function name, left, right, expected, error. The type of the
// expected column is part of each case: int8 // uint8 must give int16, and an int32 column divided
// by a column with a zero in it must give float64.
std::vector<EntryCase> Cases() {
  // int8 is the result type when two boolean columns are divided or raised to a power. A False
  // divisor changes that: [true, false, true] // [true, true, false] gives the float64 column 1,
  // 0, Inf. In int32, -2147483648 // -1 does not fit and wraps back to -2147483648.
  auto b = arrow::boolean(), i8 = arrow::int8(), i16 = arrow::int16(), i32 = arrow::int32();
  // 9007199254740993 is 2^53 + 1, which double cannot represent. Modulo -2 it must give -1;
  // computed in double it would first round to 2^53 and give zero. 1.0 // 0.1 is 9, not 10,
  // because the double nearest to 0.1 lies slightly above it, which leaves a remainder of
  // 0.09999999999999995.
  auto i64 = arrow::int64(), u64 = arrow::uint64(), f32 = arrow::float32(), f64 = arrow::float64();
  // A null-typed column takes on the other side's type: divided by an int64 column it gives int64
  // nulls.
  auto na = arrow::null();
  // Shared by many rows, so changing its values also changes their expected columns: bc xor true
  // is false, true, false.
  const auto bc = C(b, "[true, false, true]");
  // The shape matters for two booleans: bc // bs is refused, while a boolean column divided by
  // another boolean column is computed. With an int64 column on the left, bs is an accepted
  // divisor for modulo.
  const auto bs = S(b, "true");
  // Zero divisors differ by type in the modulo rows. int64 7 % false is 0 and the column stays
  // int64, while int32 5 % 0 gives NaN in float64. The special rule covers only a boolean divisor:
  // false % [3, 0] follows the ordinary one and gives 0 and NaN.
  return {
      // bool - bool: refused in every shape
      {"subtract", bc, bc, {}, kBoolSubtract},
      {"subtract", bc, bs, {}, kBoolSubtract},
      {"subtract", bs, bc, {}, kBoolSubtract},
      // with exactly one boolean scalar
      {"floordiv-unsafe", bc, bs, {}, "operator 'floordiv' not implemented for bool dtypes"},
      {"power", bs, bc, {}, "operator 'pow' not implemented for bool dtypes"},
      {"truediv-unsafe", bc, bs, {}, "operator 'truediv' not implemented for bool dtypes"},
      // two boolean columns: computed on int8
      {"floordiv-unsafe", C(b, "[true, false]"), C(b, "[true, true]"), C(i8, "[1, 0]"), ""},
      {"floordiv-unsafe", bc, C(b, "[true, true, false]"), C(f64, "[1, 0, Inf]"), ""},
      {"power", C(b, "[true, false]"), C(b, "[false, true]"), C(i8, "[1, 0]"), ""},
      // + is or, * is and
      {"add", C(b, "[true, false, false]"), C(b, "[false, false, true]"),
       C(b, "[true, false, true]"), ""},
      {"multiply", C(b, "[true, false, true]"), bs, C(b, "[true, false, true]"), ""},
      {"xor", bc, bs, C(b, "[false, true, false]"), ""},
      // a boolean side takes the other side's type
      {"add", C(b, "[true, false]"), C(i64, "[10, 20]"), C(i64, "[11, 20]"), ""},
      {"subtract", C(f64, "[1.5, 2.5]"), S(b, "true"), C(f64, "[0.5, 1.5]"), ""},
      {"floordiv-unsafe", C(i64, "[7, 7]"), C(b, "[true, false]"), C(f64, "[7, Inf]"), ""},
      {"floordiv-unsafe", C(i16, "[7, -7]"), S(b, "true"), C(i16, "[7, -7]"), ""},
      // modulo by a boolean keeps nulls; an integer % False is 0 (NumPy), a float's NaN
      {"modulo-unsafe", C(i64, "[5, null, 7]"), C(b, "[true, true, false]"), C(i64, "[0, null, 0]"),
       ""},
      {"modulo-unsafe", C(i32, "[5, -7]"), S(b, "false"), C(i32, "[0, 0]"), ""},
      {"modulo-unsafe", C(b, "[true, false]"), C(b, "[false, null]"), C(i8, "[0, null]"), ""},
      {"modulo-unsafe", C(f64, "[2.5, null]"), S(b, "false"), C(f64, "[NaN, null]"), ""},
      {"modulo-unsafe", S(b, "false"), C(i64, "[3, 0]"), C(f64, "[0, NaN]"), ""},
      {"modulo-unsafe", C(i64, "[5, null, -7]"), bs, C(i64, "[0, null, 0]"), ""},
      {"modulo-unsafe", S(i64, "5"), C(b, "[true, null]"), C(i64, "[0, null]"), ""},
      {"modulo-unsafe", C(b, "[true, false]"), C(b, "[true, true]"), C(i8, "[0, 0]"), ""},
      {"modulo-unsafe", C(f64, "[2.5, -1.5]"), C(b, "[true, true]"), C(f64, "[0.5, 0.5]"), ""},
      // logical operators cast both sides to boolean
      {"and", C(i64, "[0, 2, 3]"), C(f64, "[1.0, 0.0, 2.5]"), C(b, "[false, false, true]"), ""},
      {"or", C(i64, "[0, 0, 3]"), S(i64, "0"), C(b, "[false, false, true]"), ""},
      // true division in float64
      {"truediv-unsafe", C(i64, "[1, 0, -1]"), C(i64, "[0, 0, 2]"), C(f64, "[Inf, NaN, -0.5]"), ""},
      {"truediv-unsafe", C(f64, "[1.0]"), S(i32, "4"), C(f64, "[0.25]"), ""},
      // floor division and modulo: exact integers with a 64-bit side
      {"floordiv-unsafe", C(i64, "[7, -7, 0]"), S(i64, "2"), C(i64, "[3, -4, 0]"), ""},
      {"floordiv-unsafe", C(i64, "[7, -7, 0, 5]"), C(i64, "[2, 2, 0, 0]"),
       C(f64, "[3, -4, NaN, Inf]"), ""},
      {"floordiv-unsafe", S(i64, "-7"), S(i64, "2"), S(i64, "-4"), ""},
      {"floordiv-unsafe", C(u64, "[18446744073709551615]"), C(i64, "[1]"),
       C(f64, "[1.8446744073709552e19]"), ""},
      {"modulo-unsafe", C(i64, "[7, -7, 9007199254740993]"), S(i64, "-2"), C(i64, "[-1, -1, -1]"),
       ""},
      {"modulo-unsafe", C(i64, "[9007199254740993, 5]"), C(i64, "[2, 0]"), C(f64, "[1, NaN]"), ""},
      {"modulo-unsafe", C(i64, "[]"), S(i64, "3"), C(i64, "[]"), ""},
      // floating-point pairs by NumPy's rule, float32 ones in float32
      {"floordiv-unsafe", C(f64, "[1.0, -1.0, 7.0, -0.0, 5]"), S(f64, "0.1"),
       C(f64, "[9, -10, 69, -0.0, 49]"), ""},
      {"modulo-unsafe", C(f64, "[1.0, 0.5]"), C(f64, "[0.1, -0.25]"),
       C(f64, "[0.09999999999999995, -0.0]"), ""},
      {"floordiv-unsafe", C(f64, "[1, -1, 0, 1]"), C(f64, "[0.0, 0.0, 0.0, -0.0]"),
       C(f64, "[Inf, -Inf, NaN, -Inf]"), ""},
      {"modulo-unsafe", C(f64, "[1, Inf, -1]"), C(f64, "[0.0, 2, Inf]"), C(f64, "[NaN, NaN, Inf]"),
       ""},
      {"floordiv-unsafe", C(f32, "[1.0, 7.0]"), C(f32, "[0.1, 0.1]"), C(f32, "[9, 69]"), ""},
      {"floordiv-unsafe", S(f64, "1.0"), S(f64, "0.1"), S(f64, "9"), ""},
      {"modulo-unsafe", S(f64, "null"), S(f64, "0.1"), S(f64, "null"), ""},
      // other pairs: in float64, back to the common type
      {"floordiv-unsafe", C(i32, "[-7, 7]"), C(i32, "[2, 2]"), C(i32, "[-4, 3]"), ""},
      {"floordiv-unsafe", C(i32, "[-7, 0, 7]"), C(i32, "[2, 0, 0]"), C(f64, "[-4, NaN, Inf]"), ""},
      {"floordiv-unsafe", C(i32, "[-2147483648, 4]"), C(i32, "[-1, 2]"), C(i32, "[-2147483648, 2]"),
       ""},  // wraps (NumPy)
      {"floordiv-unsafe", C(i8, "[-7]"), C(arrow::uint8(), "[2]"), C(i16, "[-4]"), ""},
      {"floordiv-unsafe", C(f32, "[7.5]"), C(f32, "[2]"), C(f32, "[3]"), ""},
      {"floordiv-unsafe", C(i64, "[7]"), C(f32, "[2]"), C(f64, "[3]"), ""},
      {"modulo-unsafe", C(i32, "[-7, 7]"), C(i32, "[2, -2]"), C(i32, "[1, -1]"), ""},
      {"modulo-unsafe", C(i32, "[5]"), C(i32, "[0]"), C(f64, "[NaN]"), ""},
      // the null type has no rule of its own
      {"floordiv-unsafe", C(na, "[null, null]"), C(i64, "[1, 2]"), C(i64, "[null, null]"), ""},
      // everything else is Arrow's
      {"add", C(i64, "[1, 2]"), S(i64, "1"), C(i64, "[2, 3]"), ""},
      {"greater", C(i64, "[1, 2]"), C(f64, "[1.5, 1.5]"), C(b, "[false, true]"), ""},
      {"divide", C(f64, "[1.0]"), C(f64, "[4.0]"), C(f64, "[0.25]"), ""},
  };
}

TEST(Binop, Entry) {
  PoolSize pool(3);
  // The ASSERTs in this loop end the whole test at the first row that fails them, while the
  // EXPECTs let later rows run.
  for (const auto& c : Cases()) {
    // Names the function and both operands in every failure message, since the rows have no names
    // of their own.
    const std::string what = c.name + "(" + c.left.ToString() + ", " + c.right.ToString() + ")";
    auto r = zelk::binop(c.name, c.left, c.right);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok()) << what;
      EXPECT_EQ(r.status().code(), arrow::StatusCode::Invalid) << what;
      EXPECT_EQ(r.status().message(), c.error) << what;
      // A refused call holds no value, so the result must not be dereferenced below.
      continue;
    }
    ASSERT_TRUE(r.ok()) << what << ": " << r.status().ToString();
    // The type is compared on its own because equal numbers can hide a wrong one: true // true is
    // 1 in int8 and in int64 alike.
    EXPECT_TRUE(r->type()->Equals(*c.expected.type())) << what << ": " << r->type()->ToString();
    ExpectSameValues(c.expected, *r, what);
  }
}

TEST(Binop, Errors) {
  // A failing cast ends the call with the cast's error.
  auto list = arrow::Datum(Col(arrow::list(arrow::int64()), {"[[1], [2]]"}));
  auto r = zelk::binop("add", arrow::Datum(Col(arrow::boolean(), {"[true, false]"})), list);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().code(), arrow::StatusCode::Invalid);
  // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
  // message is left open.
  EXPECT_EQ(r.status().message().rfind("ValueError: ", 0), 0u) << r.status().ToString();
  // An operand without a type.
  r = zelk::binop("add", arrow::Datum(), arrow::Datum(int64_t{1}));
  ASSERT_FALSE(r.ok());
  // An empty Datum has no type to apply the boolean rules to. The message is the same one the
  // integer driver gives for an operand of the wrong kind.
  EXPECT_EQ(r.status().message(), "argument is not scalar or chunked_array");
  // Arrow's refusal of an unknown function is passed on.
  r = zelk::binop("no_such_function", arrow::Datum(Col(arrow::int64(), {"[1]"})),
                  arrow::Datum(int64_t{1}));
  ASSERT_FALSE(r.ok());
  // Only the code is checked, since the wording belongs to Arrow.
  EXPECT_EQ(r.status().code(), arrow::StatusCode::KeyError);
}

}  // namespace
