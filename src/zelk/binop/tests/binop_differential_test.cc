// Differential test of the exact integer floor division and modulo: every
// supported pair of types, every operand shape, random values with the
// extremes of each type, random nulls, sliced chunks and different chunk
// layouts on the two sides, at several pool sizes, against an __int128
// reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include <arrow/api.h>
#include <arrow/util/thread_pool.h>

#include "zelk/binop/integer_division.h"
#include "zelk/binop/kernels.h"
#include "zelk/compute/tests/compute_test_util.h"

namespace {

using zelk::internal::FloordivInteger;
using zelk::internal::IntegerOp;
using zelk_test::PoolSize;
// __extension__ keeps pedantic builds quiet about this non-standard type. 128 bits hold every
// int64 and uint64 value and also quotients such as -2^63 / -1 = 2^63, so the reference itself
// does not overflow.
__extension__ typedef __int128 i128;

// Result C type of a pair (the type itself for two of one narrow type;
// uint64: both unsigned; double: uint64 with a signed type; int64 otherwise).
template <typename A, typename B>
constexpr bool kNarrow = std::is_same_v<A, B> && sizeof(A) < 8;
// The order of the tests matters. Two uint8 columns stop at the narrow case and stay uint8;
// without it they would fall through to uint64. For mixed pairs, uint8 with uint64 gives uint64,
// int64 with uint64 gives double, and int32 with int16 gives int64.
template <typename A, typename B>
using R = std::conditional_t<
    kNarrow<A, B>, A,
    std::conditional_t<std::is_unsigned_v<A> && std::is_unsigned_v<B>, uint64_t,
                       std::conditional_t<(std::is_same_v<A, uint64_t> && std::is_signed_v<B>) ||
                                              (std::is_same_v<B, uint64_t> && std::is_signed_v<A>),
                                          double, int64_t>>>;

// One expected row.
struct Row {
  // False by default, so a row with a null operand is expected simply by leaving it untouched.
  bool valid = false;
  double f = 0;       // float64 result
  // Signed results are kept sign-extended to 64 bits. Comparisons copy only as many low bytes as
  // the result type has.
  uint64_t bits = 0;  // integer result
};

// Built-in division truncates toward zero, so the quotient is one too high when the signs differ
// and a remainder is left. -7 / 2 gives -3 with remainder -1, lowered to -4; -8 / 2 has no
// remainder and stays -4. The divisor must not be zero.
i128 FloorDiv(i128 a, i128 b) {
  i128 q = a / b;
  if (a % b != 0 && ((a < 0) != (b < 0))) --q;
  return q;
}

// Row value of a valid pair; `as_float` when the call's result is float64.
template <typename A, typename B>
Row Expected(IntegerOp op, i128 a, i128 b, bool as_float) {
  Row row;
  row.valid = true;
  // Zero has to be handled before FloorDiv divides. Only f is filled in, which is enough because
  // the callers set as_float whenever a valid divisor is zero. 5 // 0 gives inf, -5 // 0 gives
  // -inf, and 0 // 0 and any modulo by zero give NaN.
  if (b == 0) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    row.f = op == IntegerOp::kModulo ? nan : a == 0 ? nan : a < 0 ? -inf : inf;
    return row;
  }
  const i128 q = FloorDiv(a, b);
  // Deriving the modulo from the floored quotient gives it the divisor's sign: 7 modulo -2 has q =
  // -4, so 7 - 8 = -1.
  const i128 v = op == IntegerOp::kFloordiv ? q : a - q * b;
  // The exact 128-bit result is rounded to double once, at the end. Converting the operands first
  // could lose low bits of values above 2^53.
  if constexpr (std::is_same_v<R<A, B>, double>) {
    row.f = static_cast<double>(v);
  } else if constexpr (kNarrow<A, B>) {
    // For int8, -128 // -1 is 128, which becomes -128 in the narrow type. Both fields take the
    // wrapped value, so the row fits an integer or a float64 result.
    row.bits = static_cast<uint64_t>(static_cast<R<A, B>>(v));  // the minimum // -1 wraps
    row.f = static_cast<double>(static_cast<R<A, B>>(v));
  } else {
    row.bits = static_cast<uint64_t>(v);  // wraps to 64 bits
    // The conversion starts from the wrapped bits, not from v. int64 minimum // -1 is 2^63 in v
    // but -2^63 after wrapping, and the float64 column is expected to hold the latter.
    if (as_float) row.f = static_cast<double>(static_cast<R<A, B>>(row.bits));
  }
  return row;
}

// Values of type T: extremes and random ones of several magnitudes.
template <typename T>
std::vector<T> Values(std::mt19937_64& rng, int64_t n, bool allow_zero) {
  using L = std::numeric_limits<T>;
  // Listed in 128 bits so that one list serves every type. The values around 2^53 sit where double
  // stops representing each integer, and those around 2^63 where int64 ends and uint64 goes on.
  std::vector<i128> extremes = {0,
                                1,
                                -1,
                                2,
                                -2,
                                3,
                                -3,
                                7,
                                -7,
                                L::min(),
                                L::max(),
                                static_cast<i128>(L::min()) + 1,
                                static_cast<i128>(L::max()) - 1,
                                (i128(1) << 53) - 1,
                                i128(1) << 53,
                                (i128(1) << 53) + 1,
                                -((i128(1) << 53) + 1),
                                i128(1) << 63,
                                (i128(1) << 63) + 1,
                                -(i128(1) << 63),
                                i128(1) << 32,
                                -(i128(1) << 31),
                                255,
                                256,
                                -128};
  std::vector<T> keep;
  for (i128 e : extremes) {
    // Drops what T cannot hold instead of letting it wrap: uint8 keeps 255 but not 256 or -1. 0
    // and 1 fit every integer type, so keep is not empty when it is indexed below.
    if (e >= static_cast<i128>(L::min()) && e <= static_cast<i128>(L::max()))
      keep.push_back(static_cast<T>(e));
  }
  std::vector<T> out(static_cast<size_t>(n));
  for (auto& v : out) {
    const int kind = static_cast<int>(rng() % 4);
    if (kind == 0) {
      v = keep[rng() % keep.size()];
    } else if (kind == 1) {
      v = static_cast<T>(rng());  // full range
    } else if (kind == 2) {
      // Small values from -1000 to 1000 make exact divisions and equal operands likely. Types that
      // cannot hold them wrap: -1 becomes 255 in uint8.
      v = static_cast<T>(static_cast<int64_t>(rng() % 2001) - 1000);
    } else {
      v = static_cast<T>(rng() >> (rng() % 64));  // random magnitude
    }
    // Zeros become 1 rather than being drawn again. With no zero divisor in the data, an integer
    // pair must keep its integer result type.
    if (!allow_zero && v == 0) v = 1;
  }
  return out;
}

// A column of `values` with random nulls (value 0 stored under a null), built
// inside a larger array and sliced, cut into chunks of random lengths.
template <typename AT>
std::shared_ptr<arrow::ChunkedArray> Column(std::mt19937_64& rng,
                                            const std::vector<typename AT::c_type>& values,
                                            std::vector<bool>* valid, double null_rate) {
  arrow::NumericBuilder<AT> builder;
  const int64_t n = static_cast<int64_t>(values.size());
  // Zero to eight leading elements give the slice an offset that is usually not a multiple of
  // eight, so its validity bits start in the middle of a byte.
  const int64_t prefix = static_cast<int64_t>(rng() % 9);
  for (int64_t i = 0; i < prefix; ++i) EXPECT_TRUE(builder.Append(0).ok());
  valid->assign(values.size(), true);
  std::uniform_real_distribution<double> u(0, 1);
  for (int64_t i = 0; i < n; ++i) {
    // The distribution yields values in [0, 1), so a rate of 0 produces no nulls.
    if (u(rng) < null_rate) {
      (*valid)[i] = false;
      // The array holds 0 here while the values vector keeps its original number. As a divisor,
      // this hidden 0 must not be taken for a division by zero.
      EXPECT_TRUE(builder.AppendNull().ok());
    } else {
      EXPECT_TRUE(builder.Append(values[i]).ok());
    }
  }
  // A valid zero just behind the slice. If a scan of the divisors ran past the end, it would see
  // this zero and turn an integer result into float64, which the type comparison would reveal.
  EXPECT_TRUE(builder.Append(0).ok());
  auto whole = builder.Finish().ValueOrDie()->Slice(prefix, n);
  arrow::ArrayVector chunks;
  for (int64_t off = 0; off < n;) {
    // Lengths run from 1 to 700, so 3000 rows need at least five chunks. The two operands draw
    // their lengths separately, so their chunk boundaries generally do not line up.
    const int64_t len = std::min<int64_t>(n - off, 1 + static_cast<int64_t>(rng() % 700));
    chunks.push_back(whole->Slice(off, len));
    // The empty chunk leaves off unchanged, so no row is lost or repeated.
    if (rng() % 5 == 0) chunks.push_back(whole->Slice(off, 0));  // an empty chunk
    off += len;
  }
  return std::make_shared<arrow::ChunkedArray>(chunks, arrow::TypeTraits<AT>::type_singleton());
}

// Compares a result with the expected rows; null rows must hold 0.
void Check(const arrow::Datum& got, const std::vector<Row>& expected, bool as_float,
           const std::shared_ptr<arrow::DataType>& int_type, const std::string& what) {
  // A failing ASSERT returns from this function only; the caller carries on with its next
  // comparison.
  ASSERT_TRUE(got.is_chunked_array()) << what;
  const auto& col = *got.chunked_array();
  ASSERT_TRUE(col.ValidateFull().ok()) << what;
  // The length has to agree before the loop below, which indexes expected by the result's row
  // number.
  ASSERT_EQ(col.length(), static_cast<int64_t>(expected.size())) << what;
  const auto want_type = as_float ? arrow::float64() : int_type;
  ASSERT_TRUE(col.type()->Equals(*want_type)) << what << ": type " << col.type()->ToString();
  int64_t i = 0;
  int failures = 0;
  for (const auto& chunk : col.chunks()) {
    const int width = col.type()->bit_width() / 8;
    // The explicit 0 asks for the start of the buffer. The default would add the array offset in
    // units of uint8_t, that is in bytes, while the offset counts elements, so it is multiplied by
    // the width here.
    const auto* raw = chunk->data()->GetValues<uint8_t>(1, 0) + chunk->offset() * width;
    for (int64_t j = 0; j < chunk->length(); ++j, ++i) {
      const Row& e = expected[i];
      // Cleared for each row because a narrow type fills only the low bytes.
      uint64_t have = 0;
      std::memcpy(&have, raw + j * width, width);
      bool ok = chunk->IsValid(j) == e.valid;
      if (ok && !e.valid) ok = have == 0;
      if (ok && e.valid) {
        if (as_float) {
          double g;
          std::memcpy(&g, &have, 8);
          // Any NaN matches any NaN, whatever its payload. Other values are compared by their
          // bytes, so 0.0 and -0.0 count as different.
          ok = (std::isnan(g) && std::isnan(e.f)) || std::memcmp(&g, &e.f, 8) == 0;
        } else {
          // Taking only the low bytes drops the sign extension: -4 as int8 is stored as
          // 0xFFFFFFFFFFFFFFFC and compared as 0xFC.
          uint64_t want = 0;
          std::memcpy(&want, &e.bits, width);  // the low bytes (little-endian)
          ok = have == want;
        }
      }
      // The counter moves only on a bad row, so a broken kernel reports five rows per call instead
      // of thousands.
      if (!ok && ++failures <= 5) {
        ADD_FAILURE() << what << ": row " << i << " expected valid=" << e.valid
                      << " bits=" << e.bits << " f=" << e.f << ", got " << chunk->ToString();
      }
    }
  }
}

template <typename T>
i128 Wide(T v) {
  return static_cast<i128>(v);
}

// One generator feeds the values, the nulls, the chunk lengths and the scalar picks, so a pair's
// data follows from its seed. Adding or moving a draw changes all data drawn after it.
template <typename AT, typename BT>
void RunPair(uint64_t seed) {
  using A = typename AT::c_type;
  using B = typename BT::c_type;
  const auto a_type = arrow::TypeTraits<AT>::type_singleton();
  const auto b_type = arrow::TypeTraits<BT>::type_singleton();
  // For a uint64 and signed pair this comes out as int64 but is not used, since kFloatPair makes
  // as_float true in every shape.
  const auto int_type = kNarrow<A, B>                                    ? a_type
                        : std::is_unsigned_v<A> && std::is_unsigned_v<B> ? arrow::uint64()
                                                                         : arrow::int64();
  const std::string pair = a_type->ToString() + " // " + b_type->ToString();
  std::mt19937_64 rng(seed);
  const int64_t n = 3000;
  constexpr bool kFloatPair = std::is_same_v<R<A, B>, double>;
  for (int pool : {1, 3, 8}) {
    PoolSize ps(pool);
    // The plain rows at pool size 1, the vectorised ones (where the CPU has
    // them) elsewhere; no nulls at pool size 3.
    zelk::internal::floordiv::SetFloordivSimd(pool != 1);
    const double null_rate = pool == 3 ? 0.0 : 0.1;
    for (bool zeros : {false, true}) {
      // Dividends may be zero in both passes, because only a zero divisor affects the result type.
      const auto av = Values<A>(rng, n, true);
      const auto bv = Values<B>(rng, n, zeros);
      std::vector<bool> a_valid, b_valid;
      auto a_col = Column<AT>(rng, av, &a_valid, null_rate);
      auto b_col = Column<BT>(rng, bv, &b_valid, null_rate);
      for (IntegerOp op : {IntegerOp::kFloordiv, IntegerOp::kModulo}) {
        const std::string what = pair + (op == IntegerOp::kModulo ? " (modulo)" : "") +
                                 " pool=" + std::to_string(pool) + (zeros ? " zeros" : "");
        // vector // vector
        {
          bool as_float = kFloatPair;
          for (int64_t i = 0; i < n; ++i) {
            // One valid zero divisor turns the whole column into float64, even if the dividend in
            // that row is null. A zero under a null divisor does not count.
            as_float |= b_valid[i] && bv[i] == 0;
          }
          std::vector<Row> e(n);
          for (int64_t i = 0; i < n; ++i) {
            if (a_valid[i] && b_valid[i])
              e[i] = Expected<A, B>(op, Wide(av[i]), Wide(bv[i]), as_float);
          }
          auto got = FloordivInteger(op, arrow::Datum(a_col), arrow::Datum(b_col));
          ASSERT_TRUE(got.ok()) << what << got.status().ToString();
          Check(*got, e, as_float, int_type, what + " vv");
        }
        // vector // scalar and scalar // vector, for a few scalars and a null
        for (int k = 0; k < 6; ++k) {
          const bool null_scalar = k == 5;
          // The first scalar of the zeros pass is forced to 0, so division by a zero scalar does
          // not depend on the random pick.
          const B s = k == 0 && zeros ? B(0) : bv[rng() % n];
          const auto bs = null_scalar ? arrow::MakeNullScalar(b_type)
                                      : arrow::MakeScalar(b_type, s).ValueOrDie();
          // A null divisor has no value, so it leaves the integer type in place whatever s holds.
          bool as_float = kFloatPair || (!null_scalar && s == 0);
          std::vector<Row> e(n);
          for (int64_t i = 0; i < n; ++i) {
            if (a_valid[i] && !null_scalar)
              e[i] = Expected<A, B>(op, Wide(av[i]), Wide(s), as_float);
          }
          auto got = FloordivInteger(op, arrow::Datum(a_col), arrow::Datum(bs));
          ASSERT_TRUE(got.ok()) << what << got.status().ToString();
          Check(*got, e, as_float, int_type, what + " vs " + bs->ToString());

          const A t = av[rng() % n];
          const auto as = null_scalar ? arrow::MakeNullScalar(a_type)
                                      : arrow::MakeScalar(a_type, t).ValueOrDie();
          // Recomputed because the divisors now come from the column. Its zeros count even when
          // the scalar dividend is null, so an all-null result can still be float64.
          as_float = kFloatPair;
          for (int64_t i = 0; i < n; ++i) {
            as_float |= b_valid[i] && bv[i] == 0;
          }
          for (int64_t i = 0; i < n; ++i) {
            // The vector is reused from the previous comparison, so each row goes back to null
            // before it is filled.
            e[i] = Row();
            if (b_valid[i] && !null_scalar)
              e[i] = Expected<A, B>(op, Wide(t), Wide(bv[i]), as_float);
          }
          got = FloordivInteger(op, arrow::Datum(as), arrow::Datum(b_col));
          ASSERT_TRUE(got.ok()) << what << got.status().ToString();
          Check(*got, e, as_float, int_type, what + " sv " + as->ToString());
        }
        // scalar // scalar
        for (int k = 0; k < 200; ++k) {
          // Values are taken straight from the vectors, including those whose row is null in the
          // columns.
          const A x = av[k];
          const B y = bv[k];
          auto got = FloordivInteger(op, arrow::Datum(arrow::MakeScalar(a_type, x).ValueOrDie()),
                                     arrow::Datum(arrow::MakeScalar(b_type, y).ValueOrDie()));
          ASSERT_TRUE(got.ok() && got->is_scalar()) << what;
          const auto& sc = *got->scalar();
          const bool as_float = kFloatPair || y == 0;
          const Row e = Expected<A, B>(op, Wide(x), Wide(y), as_float);
          ASSERT_TRUE(sc.type->Equals(*(as_float ? arrow::float64() : int_type)))
              << what << sc.ToString();
          if (as_float) {
            const double g = static_cast<const arrow::DoubleScalar&>(sc).value;
            // Unlike Check, this comparison treats 0.0 and -0.0 as equal. The unary plus promotes
            // int8 and uint8 values so that they print as numbers, not characters.
            EXPECT_TRUE((std::isnan(g) && std::isnan(e.f)) || g == e.f)
                << what << " ss " << +x << " " << +y << " got " << g << " want " << e.f;
          } else {
            uint64_t g = 0, want = 0;
            const int width = sc.type->bit_width() / 8;
            // Reading the raw bytes through the common base class lets one path serve every
            // integer scalar type.
            std::memcpy(&g, static_cast<const arrow::internal::PrimitiveScalarBase&>(sc).data(),
                        width);
            std::memcpy(&want, &e.bits, width);
            EXPECT_EQ(g, want) << what << " ss " << +x << " " << +y;
          }
        }
      }
    }
  }
}

// A failed ASSERT inside RunPair leaves only that call, so the remaining pairs still run and the
// vectorised setting is still restored at the end.
TEST(FloordivDifferential, AllPairsAllShapes) {
  uint64_t seed = 1;
// Each pair gets its own seed from its position in the list. Reordering or inserting pairs
// therefore changes the random data of those that follow.
#define ZELK_TEST_PAIR(AT, BT) RunPair<AT, BT>(seed++);
  ZELK_FLOORDIV_PAIRS(ZELK_TEST_PAIR)
#undef ZELK_TEST_PAIR
  zelk::internal::floordiv::SetFloordivSimd(true);
}

}  // namespace
