// Worked examples of the integer floor division and modulo by sign class, run
// through every operand shape, the invariant-divisor reciprocal, and the exact
// remainder and the two row paths of the floating-point division.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/util/thread_pool.h>

#include "zelk/binop/float_division.h"
#include "zelk/binop/integer_division.h"
#include "zelk/binop/kernels.h"
#include "zelk/compute/tests/compute_test_util.h"

namespace {

using zelk::internal::FloordivInteger;
using zelk::internal::IntegerOp;
using zelk_test::Col;
using zelk_test::ExpectSameValues;
using zelk_test::PoolSize;

struct Case {
  IntegerOp op;
  std::shared_ptr<arrow::DataType> a_type, b_type;
  std::string a, b;  // JSON lists of equal length
  std::shared_ptr<arrow::DataType> type;
  std::string expected;
};

constexpr IntegerOp F = IntegerOp::kFloordiv;
constexpr IntegerOp M = IntegerOp::kModulo;

std::vector<Case> Cases() {
  auto u8 = arrow::uint8(), u16 = arrow::uint16(), u32 = arrow::uint32(), u64 = arrow::uint64();
  auto i8 = arrow::int8(), i16 = arrow::int16(), i32 = arrow::int32(), i64 = arrow::int64();
  auto f64 = arrow::float64();
  const std::string umax = "18446744073709551615", imin = "-9223372036854775808";
  return {
      // uint64 // unsigned: uint64
      {F, u64, u64, "[" + umax + "]", "[1]", u64, "[" + umax + "]"},
      {F, u64, u64, "[" + umax + "]", "[" + umax + "]", u64, "[1]"},
      {F, u64, u64, "[" + umax + "]", "[3]", u64, "[6148914691236517205]"},
      {F, u64, u64, "[18446744073709551614]", "[" + umax + "]", u64, "[0]"},
      {F, u64, u8, "[" + umax + "]", "[255]", u64, "[72340172838076673]"},
      {F, u64, u16, "[255]", "[256]", u64, "[0]"},
      {F, u64, u16, "[" + umax + "]", "[65535]", u64, "[281479271743489]"},
      {F, u64, u32, "[" + umax + "]", "[4294967295]", u64, "[4294967297]"},
      {F, u64, u64, "[" + umax + ", 9007199254740993, 5]", "[1, 3, 0]", f64,
       "[1.8446744073709552e19, 3002399751580331.0, Inf]"},
      // uint64 // signed: float64, nothing wraps
      {F, u64, i64, "[" + umax + "]", "[1]", f64, "[1.8446744073709552e19]"},
      {F, u64, i64, "[" + umax + "]", "[-1]", f64, "[-1.8446744073709552e19]"},
      {F, u64, i64, "[9223372036854775808]", "[-1]", f64, "[-9223372036854775808.0]"},
      {F, u64, i64, "[" + umax + "]", "[" + imin + "]", f64, "[-2.0]"},
      {F, u64, i64, "[5, 4, 5, 0]", "[-2, -2, 2, -3]", f64, "[-3.0, -2.0, 2.0, 0.0]"},
      {F, u64, i8, "[" + umax + "]", "[-128]", f64, "[-144115188075855872.0]"},
      {F, u64, i32, "[4294967296]", "[-2147483648]", f64, "[-2.0]"},
      // int64 // unsigned
      {F, i64, u8, "[-5, -255, -256]", "[255, 255, 255]", i64, "[-1, -1, -2]"},
      {F, i64, u32, "[" + imin + "]", "[4294967295]", i64, "[-2147483649]"},
      {F, i64, u8, "[-5]", "[0]", f64, "[-Inf]"},
      {F, i64, u64, "[-1, 9223372036854775807, " + imin + "]",
       "[" + umax + ", " + umax + ", 9223372036854775808]", f64, "[-1.0, 0.0, -1.0]"},
      // int64 // signed
      {F, i64, i64, "[7, -7, 7, -7, 0, 0]", "[2, 2, -2, -2, -5, 5]", i64, "[3, -4, -4, 3, 0, 0]"},
      {F, i64, i64, "[" + imin + ", " + imin + "]", "[1, -1]", i64, "[" + imin + ", " + imin + "]"},
      {F, i64, i8, "[300, 128, 129, -256]", "[-128, -128, -128, -128]", i64, "[-3, -1, -2, 2]"},
      {F, i64, i32, "[4294967296, -4294967296, 5]", "[-2147483648, -2147483648, -2147483648]", i64,
       "[-2, 2, -1]"},
      {F, i64, i64, "[7, -7, 9]", "[2, 0, -2]", f64, "[3.0, -Inf, -5.0]"},
      {F, i64, i64, "[0]", "[0]", f64, "[NaN]"},
      // the wrapped int64 minimum // -1 stays what an integer slice gives
      {F, i64, i64, "[" + imin + ", " + imin + ", 5]", "[1, -1, 0]", f64,
       "[-9223372036854775808.0, -9223372036854775808.0, Inf]"},
      // the exact floor, rounded once
      {F, i64, i64, "[-18014398509481987, 1]", "[2, 0]", f64, "[-9007199254740994.0, Inf]"},
      // narrow unsigned // uint64
      {F, u8, u64, "[200, 7]", "[3, 2]", u64, "[66, 3]"},
      {F, u16, u64, "[65535]", "[" + umax + "]", u64, "[0]"},
      {F, u32, u64, "[4294967295]", "[1]", u64, "[4294967295]"},
      {F, u8, u64, "[0, 9]", "[0, 0]", f64, "[NaN, Inf]"},
      // narrow signed // uint64: float64
      {F, i8, u64, "[-7, -8, 7, 0]", "[2, 2, 2, 2]", f64, "[-4.0, -4.0, 3.0, 0.0]"},
      {F, i8, u64, "[-1]", "[" + umax + "]", f64, "[-1.0]"},
      {F, i32, u64, "[-2147483648, -2147483648]", "[1, 4294967296]", f64, "[-2147483648.0, -1.0]"},
      {F, i16, u64, "[-5, 0, 5]", "[0, 0, 0]", f64, "[-Inf, NaN, Inf]"},
      // narrow unsigned // int64
      {F, u8, i64, "[200, 0, 7, 3]", "[-7, -7, 2, -5]", i64, "[-29, 0, 3, -1]"},
      {F, u32, i64, "[4294967295, 4294967295]", "[-1, -2]", i64, "[-4294967295, -2147483648]"},
      {F, u8, i64, "[5]", "[" + imin + "]", i64, "[-1]"},
      {F, u16, i64, "[6, 7]", "[0, -2]", f64, "[Inf, -4.0]"},
      // narrow signed // int64
      {F, i8, i64, "[-7, 7, -7, -128, -128]", "[2, -2, -2, -1, 3]", i64, "[-4, -4, 3, 128, -43]"},
      {F, i16, i64, "[-32768]", "[-1]", i64, "[32768]"},
      {F, i32, i64, "[-2147483648, -2147483648, -2147483648]", "[-1, 1, 2]", i64,
       "[2147483648, -2147483648, -1073741824]"},
      {F, i8, i64, "[-5]", "[" + imin + "]", i64, "[0]"},
      {F, i32, i64, "[-6, 0, 5]", "[0, 0, 2]", f64, "[-Inf, NaN, 2.0]"},
      // two columns of one narrower type keep it; the minimum // -1 wraps (NumPy)
      {F, i32, i32, "[-7, 7, -2147483648, 0]", "[2, 2, 1, -3]", i32, "[-4, 3, -2147483648, 0]"},
      {F, i32, i32, "[-2147483648, 5]", "[-1, 2]", i32, "[-2147483648, 2]"},
      {M, i32, i32, "[-2147483648, 5]", "[-1, 3]", i32, "[0, 2]"},
      {F, i32, i32, "[-2147483648, 5]", "[-1, 0]", f64, "[-2147483648.0, Inf]"},
      {M, i32, i32, "[-2147483648, -7]", "[3, 2]", i32, "[1, 1]"},
      {F, i8, i8, "[-128]", "[-1]", i8, "[-128]"},
      {F, i8, i8, "[-128, 127, -7]", "[1, -1, 2]", i8, "[-128, -127, -4]"},
      {F, i16, i16, "[-32768, 0]", "[7, 0]", f64, "[-4682.0, NaN]"},
      {F, u8, u8, "[200, 0]", "[0, 0]", f64, "[Inf, NaN]"},
      {F, u32, u32, "[4294967295]", "[1]", u32, "[4294967295]"},
      {M, u16, u16, "[65535, 7]", "[256, 3]", u16, "[255, 1]"},
      // modulo: the sign of the divisor
      {M, i64, i64, "[7, -7, 7, -7, 0, " + imin + ", " + imin + "]", "[2, 2, -2, -2, -5, -1, 3]",
       i64, "[1, 1, -1, -1, 0, 0, 1]"},
      {M, u64, u64, "[" + umax + ", " + umax + "]", "[3, 10]", u64, "[0, 5]"},
      {M, u64, i64, "[" + umax + ", 5]", "[-2, -3]", f64, "[-1.0, -1.0]"},
      {M, i64, i64, "[5, 7, 0]", "[0, 3, 0]", f64, "[NaN, 1.0, NaN]"},
      {M, i64, i64, "[" + imin + ", 5]", "[-1, 0]", f64, "[0.0, NaN]"},
      {M, i8, u64, "[-7]", "[3]", f64, "[2.0]"},
      {M, i64, u64, "[-7]", "[" + umax + "]", f64, "[1.8446744073709552e19]"},
      {M, u8, i64, "[200]", "[-7]", i64, "[-3]"},
      {M, i64, u8, "[-1, -256]", "[255, 255]", i64, "[254, 254]"},
      {M, i64, i64, "[9007199254740993, 5]", "[2, 0]", f64, "[1.0, NaN]"},
  };
}

// Each case through vector // vector and, for single pairs, through the three
// other shapes; one scalar's result type must be the column's.
TEST(FloordivCases, EveryShape) {
  PoolSize pool(4);
  for (const auto& c : Cases()) {
    const std::string what = c.a_type->ToString() + " " + c.a + (c.op == M ? " % " : " // ") +
                             c.b_type->ToString() + " " + c.b;
    auto a = Col(c.a_type, {c.a});
    auto b = Col(c.b_type, {c.b});
    auto expected = arrow::Datum(Col(c.type, {c.expected}));
    auto got = FloordivInteger(c.op, arrow::Datum(a), arrow::Datum(b));
    ASSERT_TRUE(got.ok()) << what << ": " << got.status().ToString();
    EXPECT_TRUE(got->type()->Equals(*c.type)) << what << ": " << got->type()->ToString();
    ExpectSameValues(expected, *got, what);
    if (a->length() != 1) continue;
    auto sa = a->GetScalar(0).ValueOrDie();
    auto sb = b->GetScalar(0).ValueOrDie();
    auto vs = FloordivInteger(c.op, arrow::Datum(a), arrow::Datum(sb));
    auto sv = FloordivInteger(c.op, arrow::Datum(sa), arrow::Datum(b));
    auto ss = FloordivInteger(c.op, arrow::Datum(sa), arrow::Datum(sb));
    ASSERT_TRUE(vs.ok() && sv.ok() && ss.ok()) << what;
    ExpectSameValues(expected, *vs, what + " (column // scalar)");
    ExpectSameValues(expected, *sv, what + " (scalar // column)");
    ExpectSameValues(arrow::Datum(expected.chunked_array()->GetScalar(0).ValueOrDie()), *ss,
                     what + " (scalar // scalar)");
  }
}

// Nulls: a null on either side is a null row holding 0; a zero under a null
// divisor does not select float64, a valid zero under a null dividend does;
// a null scalar makes every row null.
TEST(FloordivCases, Nulls) {
  PoolSize pool(2);
  struct NullCase {
    arrow::Datum a, b;
    std::shared_ptr<arrow::DataType> type;
    std::string expected;
  };
  auto i8 = arrow::int8(), i64 = arrow::int64(), u8 = arrow::uint8(), u64 = arrow::uint64();
  auto f64 = arrow::float64();
  auto sc = [](const std::shared_ptr<arrow::DataType>& t, const std::string& json) {
    return arrow::Datum(zelk_test::Sc(t, json));
  };
  auto col = [](const std::shared_ptr<arrow::DataType>& t, std::vector<std::string> chunks) {
    return arrow::Datum(Col(t, std::move(chunks)));
  };
  std::vector<NullCase> cases = {
      {col(u8, {"[1, null, 3]"}), col(u64, {"[null, 2, 1]"}), u64, "[null, null, 3]"},
      {col(i8, {"[5, 6]"}), col(i64, {"[null, 3]"}), i64, "[null, 2]"},
      {col(i8, {"[null, -3]"}), col(i64, {"[0, 0]"}), f64, "[null, -Inf]"},
      {col(i64, {"[-3, 0, 5, null]"}), sc(i64, "0"), f64, "[-Inf, NaN, Inf, null]"},
      {col(i64, {"[1, null, 3]"}), sc(i64, "null"), i64, "[null, null, null]"},
      {sc(i64, "null"), col(i64, {"[0, 1, null]"}), f64, "[null, null, null]"},
      {sc(i64, "null"), col(i64, {"[1, 2]"}), i64, "[null, null]"},
      {sc(i64, "5"), col(i64, {"[null, 2]"}), i64, "[null, 2]"},
      {sc(i64, "10"), col(i64, {"[1, 0]", "[null, 5]"}), f64, "[10.0, Inf, null, 2.0]"},
      {col(i64, {"[-7, 7]", "[null, -1]"}), sc(i64, "2"), i64, "[-4, 3, null, -1]"},
      {col(i64, {"[7, -7, 9]", "[1, 2]"}), col(i64, {"[2]", "[0, -2, null, 1]"}), f64,
       "[3.0, -Inf, -5.0, null, 2.0]"},
  };
  for (const auto& c : cases) {
    const std::string what = c.a.ToString() + " // " + c.b.ToString();
    auto got = FloordivInteger(IntegerOp::kFloordiv, c.a, c.b);
    ASSERT_TRUE(got.ok()) << what << ": " << got.status().ToString();
    EXPECT_TRUE(got->type()->Equals(*c.type)) << what << ": " << got->type()->ToString();
    ExpectSameValues(arrow::Datum(Col(c.type, {c.expected})), *got, what);
    for (const auto& chunk : got->chunked_array()->chunks()) {
      const auto* raw = chunk->data()->GetValues<uint64_t>(1);
      for (int64_t i = 0; i < chunk->length(); ++i) {
        if (chunk->IsNull(i)) {
          EXPECT_EQ(raw[i], 0u) << what << ": value under a null row";
        }
      }
    }
  }
  // Scalars: a null side gives a null scalar of the result type.
  auto r = FloordivInteger(IntegerOp::kFloordiv, sc(i64, "null"), sc(i64, "0"));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->scalar()->Equals(*arrow::MakeNullScalar(i64)));
  r = FloordivInteger(IntegerOp::kFloordiv, sc(u64, "7"), sc(u8, "null"));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->scalar()->Equals(*arrow::MakeNullScalar(u64)));
  r = FloordivInteger(IntegerOp::kModulo, sc(u64, "7"), sc(i8, "null"));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->scalar()->Equals(*arrow::MakeNullScalar(f64)));
}

// The multiply-and-shift division equals the hardware division.
TEST(FloordivCases, InvariantDivider) {
  using zelk::internal::floordiv::InvariantDivider;
  std::mt19937_64 rng(7);
  std::vector<uint64_t> divisors, numerators = {0,
                                                1,
                                                2,
                                                3,
                                                ~0ull,
                                                ~0ull - 1,
                                                1ull << 63,
                                                (1ull << 63) - 1,
                                                (1ull << 63) + 1,
                                                1ull << 32,
                                                (1ull << 32) - 1};
  for (uint64_t d = 1; d <= 1000; ++d) divisors.push_back(d);
  for (int k = 1; k < 64; ++k) {
    for (int64_t e : {-1, 0, 1}) divisors.push_back((1ull << k) + e);
  }
  divisors.push_back(~0ull);
  for (int k = 0; k < 1000; ++k) divisors.push_back(rng() >> (rng() % 64) | 1);
  for (int k = 0; k < 200; ++k) numerators.push_back(rng() >> (rng() % 64));
  for (uint64_t d : divisors) {
    const InvariantDivider div(d);
    for (uint64_t n : numerators) {
      ASSERT_EQ(div(n, d), n / d) << n << " / " << d;
      ASSERT_EQ(div(n * d, d), (n * d) / d) << n * d << " / " << d;
      ASSERT_EQ(div(n * d - 1, d), (n * d - 1) / d) << n * d - 1 << " / " << d;
    }
  }
}

// Pairs for the floating-point division: random signs, mantissas and
// exponents (quotients from tiny to beyond 2^64, subnormals included), pairs
// whose quotient rounds up to an integer (a just below k * b), and the
// special values.
template <typename T>
std::vector<std::pair<T, T>> FloatPairs(int count) {
  std::mt19937_64 rng(13);
  constexpr int kDigits = std::numeric_limits<T>::digits;
  const int min_exp = std::numeric_limits<T>::min_exponent - kDigits;
  const int max_exp = std::numeric_limits<T>::max_exponent;
  auto random = [&](int exp) {
    const T m = std::ldexp(static_cast<T>(rng() >> (64 - kDigits)), -kDigits);  // [0, 1)
    return (rng() & 1 ? -1 : 1) * std::ldexp(m, exp);
  };
  std::vector<std::pair<T, T>> pairs;
  for (int i = 0; i < count; ++i) {
    const int eb = min_exp + static_cast<int>(rng() % (max_exp - min_exp));
    // Mostly quotients below 2^64, some far beyond.
    const int spread = i % 8 == 0 ? static_cast<int>(rng() % (max_exp - min_exp))
                                  : static_cast<int>(rng() % 70) - 4;
    const int ea = std::min(max_exp, std::max(min_exp, eb + spread));
    const T a = random(ea), b = random(eb);
    pairs.emplace_back(a, b);
    // a just below (or above) k * b, so that a / b may round to k.
    const T k =
        std::floor(std::ldexp(static_cast<T>(rng() % 1000 + 1), static_cast<int>(rng() % 40)));
    const T near = k * b;
    if (std::isfinite(near)) {
      pairs.emplace_back(std::nextafter(near, T(0)), b);
      pairs.emplace_back(std::nextafter(near, near * 2), b);
      pairs.emplace_back(near, b);
    }
  }
  const T inf = std::numeric_limits<T>::infinity(), nan = std::numeric_limits<T>::quiet_NaN();
  const T tiny = std::numeric_limits<T>::denorm_min(), huge = std::numeric_limits<T>::max();
  const T specials[] = {T(0), -T(0), T(1), T(-1), T(0.1), T(-0.1), T(3),
                        tiny, -tiny, huge, -huge, inf,    -inf,    nan};
  for (T a : specials) {
    for (T b : specials) pairs.emplace_back(a, b);
  }
  return pairs;
}

template <typename T>
bool SameBits(T x, T y) {
  if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
  return std::memcmp(&x, &y, sizeof(T)) == 0;
}

// The remainder without the library's fmod equals fmod bit for bit, and the
// kernel's rows (with FMA instructions where the CPU has them) equal the
// element functions (compiled without) on the same pairs.
template <typename T>
void CheckFloatDivision() {
  using ArrowType = typename arrow::CTypeTraits<T>::ArrowType;
  const auto pairs = FloatPairs<T>(200000);
  for (const auto& [a, b] : pairs) {
    if (b == 0) continue;
    ASSERT_TRUE(SameBits(zelk::internal::ExactFmod(a, b), std::fmod(a, b)))
        << "fmod(" << a << ", " << b << "): " << zelk::internal::ExactFmod(a, b)
        << " != " << std::fmod(a, b);
  }
  arrow::NumericBuilder<ArrowType> left, right;
  for (const auto& [a, b] : pairs) {
    ASSERT_TRUE(left.Append(a).ok());
    ASSERT_TRUE(right.Append(b).ok());
  }
  auto column = [](arrow::NumericBuilder<ArrowType>& builder) {
    return arrow::Datum(std::make_shared<arrow::ChunkedArray>(builder.Finish().ValueOrDie()));
  };
  const arrow::Datum l = column(left), r = column(right);
  PoolSize pool(1);
  for (IntegerOp op : {F, M}) {
    auto got = FloordivInteger(op, l, r, &zelk::internal::FloatDivisionKernel<T>);
    ASSERT_TRUE(got.ok()) << got.status().ToString();
    const auto& result = *got->chunked_array();
    ASSERT_EQ(result.num_chunks(), 1);
    const T* values = result.chunk(0)->data()->template GetValues<T>(1);
    for (size_t i = 0; i < pairs.size(); ++i) {
      const auto [a, b] = pairs[i];
      const T expected =
          op == F ? zelk::internal::FloorDivide(a, b) : zelk::internal::Remainder(a, b);
      ASSERT_TRUE(SameBits(values[i], expected)) << (op == F ? "floordiv(" : "modulo(") << a << ", "
                                                 << b << "): " << values[i] << " != " << expected;
    }
  }
}

TEST(FloatDivision, ExactRemainderAndBothRowPaths) {
  CheckFloatDivision<double>();
  CheckFloatDivision<float>();
}

}  // namespace
