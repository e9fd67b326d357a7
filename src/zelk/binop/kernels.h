// Typed kernels of exact integer floor division and floor modulo, included by
// the per-shape translation units only.
//
// One valid pair (a, b), b != 0, takes one unsigned 64-bit division and no
// signed one, so no input can trap and nothing is undefined:
//   x = a * sign(b) and s = all ones when the quotient is negative (a != 0 and
//   the signs differ), all in 64-bit wrapping arithmetic; then
//   floor(a / b) = s ^ ((s ^ x) / |b|)
// (for a negative quotient s ^ x = |a| - 1, and ~q = -q - 1 is the floor), and
//   a mod b = a - floor(a / b) * b,
// exact in wrapping arithmetic since the true value lies within (-|b|, |b|).
// An integer result takes the 64 bits as uint64 or int64 (wrapping only for
// the signed minimum // -1, as in NumPy), and in a float64 result the same value is rounded
// once to the nearest double. Where uint64 meets a signed type the result is
// float64 and is worked out from the magnitudes |a| / |b|, exactly.
// A zero divisor gives +inf or -inf (NaN for 0 // 0) under floor division and
// NaN under modulo; one valid zero divisor makes the whole call float64.
//
// Every kernel returns one array of n rows: a validity bitmap (always present)
// and n values of the result type, zero under null rows. Two columns of one
// narrower integer type keep that type; the minimum // -1 wraps to the
// minimum there as well.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include <arrow/array/array_base.h>
#include <arrow/array/data.h>
#include <arrow/buffer.h>
#include <arrow/chunked_array.h>
#include <arrow/datum.h>
#include <arrow/scalar.h>
#include <arrow/type.h>
#include <arrow/type_traits.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>

#include "zelk/binop/integer_division.h"
#include "zelk/utils.h"

namespace zelk {
namespace internal {
namespace floordiv {

// ---------------------------------------------------------------------------
// Element rule
// ---------------------------------------------------------------------------

// Whether (A, B) are the same integer type narrower than 64 bits: the result
// keeps that type, as the operands' common type.
template <typename A, typename B>
constexpr bool kNarrowPair = std::is_same_v<A, B> && sizeof(A) < 8;

// C type of the integer result of a pair: the pair's own type for a narrow
// pair, uint64 for two unsigned sides, double where uint64 meets a signed type
// (NumPy's promotion), else int64.
template <typename A, typename B>
using ResultType = std::conditional_t<
    kNarrowPair<A, B>, A,
    std::conditional_t<std::is_unsigned_v<A> && std::is_unsigned_v<B>, uint64_t,
                       std::conditional_t<(std::is_same_v<A, uint64_t> && std::is_signed_v<B>) ||
                                              (std::is_same_v<B, uint64_t> && std::is_signed_v<A>),
                                          double, int64_t>>>;

template <typename R>
std::shared_ptr<arrow::DataType> ResultDataType() {
  return arrow::CTypeTraits<R>::type_singleton();
}

// Exact |v| as an unsigned 64-bit number (the minimum of a signed width too).
template <typename T>
inline uint64_t Magnitude(T v) {
  if constexpr (std::is_signed_v<T>) {
    const uint64_t u = static_cast<uint64_t>(static_cast<int64_t>(v));
    const uint64_t sign = 0 - (u >> 63);
    return (u ^ sign) - sign;
  } else {
    return static_cast<uint64_t>(v);
  }
}

template <typename T>
inline bool Negative(T v) {
  if constexpr (std::is_signed_v<T>) {
    return v < 0;
  } else {
    return false;
  }
}

// The 64 bits of the integer result of a valid pair, b != 0 and ub = |b|;
// `div(n, ub)` is n / ub.
template <IntegerOp Op, typename A, typename B, typename Div>
inline uint64_t IntegerValue(A a, B b, uint64_t ub, const Div& div) {
  const bool nb = Negative(b);
  const uint64_t nb_mask = 0 - static_cast<uint64_t>(nb);
  const uint64_t bits = static_cast<uint64_t>(a);  // sign-extended
  const uint64_t x = (bits ^ nb_mask) - nb_mask;
  const uint64_t s = 0 - static_cast<uint64_t>(Negative(a) ^ (nb & (a != 0)));
  const uint64_t q = s ^ div(s ^ x, ub);
  if constexpr (Op == IntegerOp::kFloordiv) {
    return q;
  } else {
    return bits - q * static_cast<uint64_t>(b);
  }
}

// The exact result of a valid pair as a double (uint64 against a signed
// type), from the magnitudes ua, ub (ub != 0), the signs na, nb and the
// quotient q = ua / ub.
template <IntegerOp Op>
inline double ExactValue(uint64_t ua, bool na, uint64_t ub, bool nb, uint64_t q) {
  const uint64_t r = ua - q * ub;
  const bool differ = na != nb;
  if constexpr (Op == IntegerOp::kFloordiv) {
    // |floor| = q + 1 with a remainder; that cannot overflow since |b| >= 2.
    const uint64_t m = q + (differ && r != 0 ? 1 : 0);
    return differ && m != 0 ? -static_cast<double>(m) : static_cast<double>(m);
  } else {
    const uint64_t m = r != 0 && differ ? ub - r : r;
    return nb && m != 0 ? -static_cast<double>(m) : static_cast<double>(m);
  }
}

// A zero divisor: +inf or -inf by the dividend's sign, NaN for 0 // 0 and for
// every modulo.
template <IntegerOp Op, typename A>
inline double ByZero(A a) {
  if (Op == IntegerOp::kModulo || a == 0) return std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  return Negative(a) ? -inf : inf;
}

// An integer result's 64 bits as a double in a float64 result: the value an
// integer slice of the same call converts to, so that it does not depend on
// where the zero divisors are (a narrow pair's wrapped value too: NumPy's
// int8 -128 // -1 is -128).
template <typename A, typename B>
inline double ToDouble(uint64_t bits) {
  return static_cast<double>(static_cast<ResultType<A, B>>(bits));
}

// ---------------------------------------------------------------------------
// Dividers
// ---------------------------------------------------------------------------

struct HardwareDivider {
  uint64_t operator()(uint64_t n, uint64_t d) const { return n / d; }
};

// Both below 2^32 (the magnitudes of a narrow pair): the shorter division.
struct HardwareDivider32 {
  uint64_t operator()(uint64_t n, uint64_t d) const {
    return static_cast<uint32_t>(n) / static_cast<uint32_t>(d);
  }
};

template <typename A, typename B>
using VariableDivider = std::conditional_t<kNarrowPair<A, B>, HardwareDivider32, HardwareDivider>;

// Division by an invariant divisor d >= 1 with a multiply-and-shift: with
// l = ceil(log2 d), m = floor(2^64 (2^l - d) / d) + 1,
//   t = (m n) >> 64,  n / d = (t + ((n - t) >> min(l, 1))) >> max(l - 1, 0)
// for every 64-bit n (the round-up method; exact, so the quotients are those
// of the hardware division).
class InvariantDivider {
 public:
  explicit InvariantDivider(uint64_t d) {
    const int l = d <= 1 ? 0 : 64 - __builtin_clzll(d - 1);
    __extension__ using u128 = unsigned __int128;
    const u128 two_l = static_cast<u128>(1) << l;
    multiplier_ = static_cast<uint64_t>(((two_l - d) << 64) / d) + 1;
    shift1_ = l < 1 ? l : 1;
    shift2_ = l > 1 ? l - 1 : 0;
  }
  uint64_t operator()(uint64_t n, uint64_t) const {
    __extension__ using u128 = unsigned __int128;
    const uint64_t t = static_cast<uint64_t>((static_cast<u128>(multiplier_) * n) >> 64);
    return (t + ((n - t) >> shift1_)) >> shift2_;
  }
  uint64_t multiplier() const { return multiplier_; }
  int shift1() const { return shift1_; }
  int shift2() const { return shift2_; }

 private:
  uint64_t multiplier_;
  int shift1_, shift2_;
};

// m rows of a 64-bit dividend column over a valid non-zero divisor constant
// (its 64 bits sign-extended, and its sign), four rows at a time with AVX2:
// the integer results of IntegerValue, bit for bit. Returns false, writing
// nothing, when the CPU has no AVX2 (or SetFloordivSimd turned it off).
bool DivideByConstantAvx2(IntegerOp op, bool signed_dividend, const uint64_t* a, int64_t m,
                          uint64_t* out, const InvariantDivider& div, uint64_t divisor_bits,
                          bool negative_divisor);

// Turns the AVX2 rows off or on again (for tests of the plain rows).
void SetFloordivSimd(bool enabled);

// ---------------------------------------------------------------------------
// Operands
// ---------------------------------------------------------------------------

// One side of a run of rows: a column chunk (values at the chunk's offset) or
// a scalar. `bits` is set only when the chunk has nulls.
template <typename T>
struct Side {
  const T* values = nullptr;
  T value{};
  const uint8_t* bits = nullptr;
  int64_t bit_offset = 0;
  bool Valid(int64_t i) const {
    return bits == nullptr || arrow::bit_util::GetBit(bits, bit_offset + i);
  }
};

template <typename T>
Side<T> ChunkSide(const arrow::Array& chunk) {
  Side<T> s;
  const arrow::ArrayData& data = *chunk.data();
  s.values = data.GetValues<T>(1);
  if (chunk.null_count() > 0) {
    s.bits = data.buffers[0]->data();
    s.bit_offset = data.offset;
  }
  return s;
}

// A valid scalar's value (the dispatch guarantees the scalar class).
template <typename T>
T ScalarValue(const arrow::Scalar& s) {
  using ScalarT = typename arrow::CTypeTraits<T>::ScalarType;
  return static_cast<const ScalarT&>(s).value;
}

// Rows [p, p + length) of the output: both sides' parts, or all null.
template <typename A, typename B>
struct Piece {
  Side<A> a;
  Side<B> b;
  int64_t length = 0;
  bool all_null = false;   // a null scalar
  bool has_nulls = false;  // set by the validity pass
};

// Whether a scalar divisor of element type T is a valid 0 of exactly T's type.
template <typename T>
bool HasZero(const arrow::Scalar& divisor) {
  return divisor.is_valid && divisor.type->id() == arrow::CTypeTraits<T>::ArrowType::type_id &&
         ScalarValue<T>(divisor) == 0;
}

// Whether some valid element of a divisor column (element type T) is 0.
template <typename T>
bool HasZero(const arrow::ChunkedArray& divisor) {
  for (const auto& chunk : divisor.chunks()) {
    const Side<T> s = ChunkSide<T>(*chunk);
    for (int64_t i = 0; i < chunk->length(); ++i) {
      if (s.values[i] == 0 && s.Valid(i)) return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Row loops
// ---------------------------------------------------------------------------

// Integer result of rows [p, p + m); false at the first valid zero divisor
// (then nothing further is written). `valid_bits` is the output bitmap. The
// divider is taken by value so that its constants stay in registers (the
// output stores could otherwise alias them).
template <typename A, typename B, IntegerOp Op, bool kScalarA, bool kScalarB, bool kNulls,
          typename Div>
bool IntegerRows(const Side<A>& a, const Side<B>& b, int64_t m, const uint8_t* valid_bits,
                 int64_t p, ResultType<A, B>* out, Div div) {
  using R = ResultType<A, B>;
  // Locals: the output stores could otherwise alias the scalars.
  const A* const av = a.values;
  const B* const bv = b.values;
  const A ac = a.value;
  const B bc = b.value;
  if constexpr (kScalarB && !kScalarA && sizeof(A) == 8 && std::is_integral_v<R> &&
                sizeof(R) == 8) {
    // A 64-bit column over a constant: four rows at a time, then 0 under nulls.
    if (DivideByConstantAvx2(Op, std::is_signed_v<A>, reinterpret_cast<const uint64_t*>(av), m,
                             reinterpret_cast<uint64_t*>(out + p), div, static_cast<uint64_t>(bc),
                             Negative(bc))) {
      if constexpr (kNulls) {
        for (int64_t i = 0; i < m; ++i) {
          out[p + i] &= R(0) - static_cast<R>(arrow::bit_util::GetBit(valid_bits, p + i));
        }
      }
      return true;
    }
  }
  for (int64_t i = 0; i < m; ++i) {
    const A x = kScalarA ? ac : av[i];
    const B y = kScalarB ? bc : bv[i];
    uint64_t ub = Magnitude(y);
    bool valid = true;
    if constexpr (kNulls) valid = arrow::bit_util::GetBit(valid_bits, p + i);
    if constexpr (!kScalarB) {
      // A valid zero divisor selects float64, also under a null dividend; a
      // zero under a null divisor is not divided by. (No branch on validity:
      // nulls are not predictable.)
      if (ub == 0) {
        if (valid || b.Valid(i)) return false;
        ub = 1;
      }
    }
    const uint64_t r = IntegerValue<Op>(x, y, ub, div);
    out[p + i] = valid ? static_cast<R>(r) : R(0);
  }
  return true;
}

// Float64 result of rows [p, p + m), zero divisors included.
template <typename A, typename B, IntegerOp Op, bool kScalarA, bool kScalarB, bool kNulls,
          typename Div>
void FloatRows(const Side<A>& a, const Side<B>& b, int64_t m, const uint8_t* valid_bits, int64_t p,
               double* out, Div div) {
  const A* const av = a.values;
  const B* const bv = b.values;
  const A ac = a.value;
  const B bc = b.value;
  for (int64_t i = 0; i < m; ++i) {
    const A x = kScalarA ? ac : av[i];
    const B y = kScalarB ? bc : bv[i];
    bool valid = true;
    if constexpr (kNulls) valid = arrow::bit_util::GetBit(valid_bits, p + i);
    const uint64_t ub = Magnitude(y);
    double v;
    if (ub == 0) {
      v = ByZero<Op>(x);
    } else if constexpr (std::is_same_v<ResultType<A, B>, double>) {
      const uint64_t ua = Magnitude(x);
      v = ExactValue<Op>(ua, Negative(x), ub, Negative(y), div(ua, ub));
    } else {
      v = ToDouble<A, B>(IntegerValue<Op>(x, y, ub, div));
    }
    out[p + i] = valid ? v : 0.0;
  }
}

// ---------------------------------------------------------------------------
// Frame of one kernel call
// ---------------------------------------------------------------------------

// The caller's buffer when its size fits, else a new one.
inline arrow::Result<std::unique_ptr<arrow::ResizableBuffer>> TakeBuffer(
    std::unique_ptr<arrow::ResizableBuffer>* given, int64_t size) {
  if (given != nullptr && *given != nullptr && (*given)->size() == size) return std::move(*given);
  return AllocateMutableBufferWithoutZeroPadding(size, nullptr);
}

// Writes the validity of the rows of `pieces` (n rows in all) into `bits`,
// marks the pieces that hold nulls and returns the null count.
template <typename A, typename B>
int64_t MarkValidity(std::vector<Piece<A, B>>& pieces, int64_t n, uint8_t* bits) {
  if (n > 0) std::memset(bits, 0, static_cast<size_t>(arrow::bit_util::BytesForBits(n)));
  int64_t null_count = 0;
  int64_t p = 0;
  for (auto& piece : pieces) {
    const int64_t m = piece.length;
    if (piece.all_null) {
      piece.has_nulls = m > 0;
      null_count += m;
    } else if (piece.a.bits == nullptr && piece.b.bits == nullptr) {
      arrow::bit_util::SetBitsTo(bits, p, m, true);
    } else {
      if (piece.a.bits != nullptr && piece.b.bits != nullptr) {
        arrow::internal::BitmapAnd(piece.a.bits, piece.a.bit_offset, piece.b.bits,
                                   piece.b.bit_offset, m, p, bits);
      } else if (piece.a.bits != nullptr) {
        arrow::internal::CopyBitmap(piece.a.bits, piece.a.bit_offset, m, bits, p);
      } else {
        arrow::internal::CopyBitmap(piece.b.bits, piece.b.bit_offset, m, bits, p);
      }
      const int64_t nulls = m - arrow::internal::CountSetBits(bits, p, m);
      piece.has_nulls = nulls > 0;
      null_count += nulls;
    }
    p += m;
  }
  return null_count;
}

// Builds the result array of `pieces` (n rows in all). `as_float` asks for the
// float64 result from the start (a zero scalar divisor); otherwise the integer
// result is tried first and replaced by float64 at a valid zero divisor.
template <typename A, typename B, IntegerOp Op, bool kScalarA, bool kScalarB, typename Div>
arrow::Result<arrow::Datum> RunPieces(std::vector<Piece<A, B>>& pieces, int64_t n, bool as_float,
                                      const Div& div, KernelOutput* given) {
  using R = ResultType<A, B>;
  ARROW_ASSIGN_OR_RAISE(auto validity, TakeBuffer(given ? &given->validity : nullptr,
                                                  arrow::bit_util::BytesForBits(n)));
  uint8_t* bits = validity->mutable_data();
  const int64_t null_count = MarkValidity(pieces, n, bits);
  int64_t p = 0;
  constexpr bool kAlwaysFloat = std::is_same_v<R, double>;
  bool is_float = as_float || kAlwaysFloat;
  std::unique_ptr<arrow::ResizableBuffer> values;
  if constexpr (!kAlwaysFloat) {
    if (!is_float) {
      ARROW_ASSIGN_OR_RAISE(values, TakeBuffer(given ? &given->values : nullptr,
                                               n * static_cast<int64_t>(sizeof(R))));
      auto* out = reinterpret_cast<R*>(values->mutable_data());
      p = 0;
      for (const auto& piece : pieces) {
        const int64_t m = piece.length;
        bool ok = true;
        if (piece.all_null) {
          std::memset(out + p, 0, static_cast<size_t>(m) * sizeof(R));
        } else if (piece.has_nulls) {
          ok = IntegerRows<A, B, Op, kScalarA, kScalarB, true>(piece.a, piece.b, m, bits, p, out,
                                                               div);
        } else {
          ok = IntegerRows<A, B, Op, kScalarA, kScalarB, false>(piece.a, piece.b, m, bits, p, out,
                                                                div);
        }
        if (!ok) {
          is_float = true;
          break;
        }
        p += m;
      }
    }
  }
  if (is_float) {
    if (values == nullptr || sizeof(R) != 8) {
      values.reset();
      ARROW_ASSIGN_OR_RAISE(values, TakeBuffer(given ? &given->values : nullptr, n * 8));
    }
    auto* out = reinterpret_cast<double*>(values->mutable_data());
    p = 0;
    for (const auto& piece : pieces) {
      const int64_t m = piece.length;
      if (piece.all_null) {
        std::memset(out + p, 0, static_cast<size_t>(m) * 8);
      } else if (piece.has_nulls) {
        FloatRows<A, B, Op, kScalarA, kScalarB, true>(piece.a, piece.b, m, bits, p, out, div);
      } else {
        FloatRows<A, B, Op, kScalarA, kScalarB, false>(piece.a, piece.b, m, bits, p, out, div);
      }
      p += m;
    }
  }
  auto type = is_float ? arrow::float64() : ResultDataType<R>();
  auto data = arrow::ArrayData::Make(std::move(type), n,
                                     {std::shared_ptr<arrow::Buffer>(std::move(validity)),
                                      std::shared_ptr<arrow::Buffer>(std::move(values))},
                                     null_count, 0);
  return arrow::Datum(std::move(data));
}

// ---------------------------------------------------------------------------
// The four shapes
// ---------------------------------------------------------------------------

// Column // column: both cut at common chunk boundaries, row by row.
template <typename AT, typename BT, IntegerOp Op>
arrow::Result<arrow::Datum> FloordivIntegerVectorVector(arrow::Datum dividend, arrow::Datum divisor,
                                                        KernelOutput* out) {
  using A = typename AT::c_type;
  using B = typename BT::c_type;
  ARROW_ASSIGN_OR_RAISE(auto columns,
                        RechunkChunkedArraysConsistently(
                            {dividend.chunked_array(), divisor.chunked_array()}, 0, false, false));
  const auto& left = *columns[0];
  const auto& right = *columns[1];
  std::vector<Piece<A, B>> pieces(static_cast<size_t>(left.num_chunks()));
  for (int k = 0; k < left.num_chunks(); ++k) {
    pieces[k].a = ChunkSide<A>(*left.chunk(k));
    pieces[k].b = ChunkSide<B>(*right.chunk(k));
    pieces[k].length = left.chunk(k)->length();
  }
  return RunPieces<A, B, Op, false, false>(pieces, left.length(), false, VariableDivider<A, B>(),
                                           out);
}

// Column // scalar: the divisor's reciprocal is worked out once.
template <typename AT, typename BT, IntegerOp Op>
arrow::Result<arrow::Datum> FloordivIntegerVectorScalar(arrow::Datum dividend, arrow::Datum divisor,
                                                        KernelOutput* out) {
  using A = typename AT::c_type;
  using B = typename BT::c_type;
  const auto& column = *dividend.chunked_array();
  const arrow::Scalar& scalar = *divisor.scalar();
  const bool zero = HasZero<B>(scalar);
  Side<B> b;
  if (scalar.is_valid) b.value = ScalarValue<B>(scalar);
  std::vector<Piece<A, B>> pieces(static_cast<size_t>(column.num_chunks()));
  for (int k = 0; k < column.num_chunks(); ++k) {
    pieces[k].length = column.chunk(k)->length();
    pieces[k].all_null = !scalar.is_valid;
    if (scalar.is_valid) pieces[k].a = ChunkSide<A>(*column.chunk(k));
    pieces[k].b = b;
  }
  const uint64_t ub = Magnitude(b.value);
  return RunPieces<A, B, Op, false, true>(pieces, column.length(), zero,
                                          InvariantDivider(ub == 0 ? 1 : ub), out);
}

// Scalar // column.
template <typename AT, typename BT, IntegerOp Op>
arrow::Result<arrow::Datum> FloordivIntegerScalarVector(arrow::Datum dividend, arrow::Datum divisor,
                                                        KernelOutput* out) {
  using A = typename AT::c_type;
  using B = typename BT::c_type;
  const arrow::Scalar& scalar = *dividend.scalar();
  const auto& column = *divisor.chunked_array();
  Side<A> a;
  if (scalar.is_valid) a.value = ScalarValue<A>(scalar);
  std::vector<Piece<A, B>> pieces(static_cast<size_t>(column.num_chunks()));
  for (int k = 0; k < column.num_chunks(); ++k) {
    pieces[k].length = column.chunk(k)->length();
    pieces[k].all_null = !scalar.is_valid;
    pieces[k].a = a;
    if (scalar.is_valid) pieces[k].b = ChunkSide<B>(*column.chunk(k));
  }
  // A null dividend still gives float64 when the column holds a valid 0.
  const bool zero = !scalar.is_valid && HasZero<B>(column);
  return RunPieces<A, B, Op, true, false>(pieces, column.length(), zero, VariableDivider<A, B>(),
                                          out);
}

// Scalar // scalar: a null side gives a null scalar of the result type.
template <typename AT, typename BT, IntegerOp Op>
arrow::Result<arrow::Datum> FloordivIntegerScalarScalar(arrow::Datum dividend, arrow::Datum divisor,
                                                        KernelOutput* out) {
  using A = typename AT::c_type;
  using B = typename BT::c_type;
  using R = ResultType<A, B>;
  const arrow::Scalar& sa = *dividend.scalar();
  const arrow::Scalar& sb = *divisor.scalar();
  if (!sa.is_valid || !sb.is_valid) return arrow::Datum(arrow::MakeNullScalar(ResultDataType<R>()));
  const A x = ScalarValue<A>(sa);
  const B y = ScalarValue<B>(sb);
  const uint64_t ub = Magnitude(y);
  if (ub == 0) return arrow::Datum(ByZero<Op>(x));
  if constexpr (std::is_same_v<R, double>) {
    const uint64_t ua = Magnitude(x);
    return arrow::Datum(ExactValue<Op>(ua, Negative(x), ub, Negative(y), ua / ub));
  } else {
    const uint64_t bits = IntegerValue<Op>(x, y, ub, HardwareDivider());
    return arrow::Datum(static_cast<R>(bits));
  }
}

// The dispatch function of one shape: define ZELK_FLOORDIV_KERNEL as the
// shape's kernel template, then ZELK_FLOORDIV_SHAPE_DISPATCH(name) defines
// `name(op, a, b, out)`, which calls the kernel instance of the operands' pair.
#define ZELK_FLOORDIV_ROW(AT, BT)                                                                 \
  if (ida == AT::type_id && idb == BT::type_id) {                                                 \
    if (op == IntegerOp::kFloordiv) {                                                             \
      return ZELK_FLOORDIV_KERNEL<AT, BT, IntegerOp::kFloordiv>(std::move(a), std::move(b), out); \
    }                                                                                             \
    return ZELK_FLOORDIV_KERNEL<AT, BT, IntegerOp::kModulo>(std::move(a), std::move(b), out);     \
  }
#define ZELK_FLOORDIV_SHAPE_DISPATCH(FUNCTION)                                       \
  arrow::Result<arrow::Datum> FUNCTION(IntegerOp op, arrow::Datum a, arrow::Datum b, \
                                       KernelOutput* out) {                          \
    const arrow::Type::type ida = a.type()->id();                                    \
    const arrow::Type::type idb = b.type()->id();                                    \
    ZELK_FLOORDIV_PAIRS(ZELK_FLOORDIV_ROW)                                           \
    return UnsupportedIntegerTypes(*a.type(), *b.type());                            \
  }

}  // namespace floordiv
}  // namespace internal
}  // namespace zelk
