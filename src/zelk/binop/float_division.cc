// Floor division and modulo of floating-point operands by NumPy's rule.
#include "zelk/binop/float_division.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "zelk/binop/kernels.h"

namespace zelk {
namespace internal {

namespace {

using floordiv::ChunkSide;
using floordiv::MarkValidity;
using floordiv::Piece;
using floordiv::ScalarValue;
using floordiv::Side;
using floordiv::TakeBuffer;

// The element functions are inlined everywhere (ExactFmod too), so that the
// rows compiled for FMA use its instructions.

// Bits of a float or double.
template <typename T>
using Bits = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;

// Copies the bytes because reading a float through an integer pointer would break the aliasing
// rules; compilers turn this memcpy into a register move.
template <typename T>
[[gnu::always_inline]] inline Bits<T> ToBits(T x) {
  Bits<T> u;
  std::memcpy(&u, &x, sizeof(T));
  return u;
}

template <typename T>
[[gnu::always_inline]] inline T FromBits(Bits<T> u) {
  T x;
  std::memcpy(&x, &u, sizeof(T));
  return x;
}

// c ? x : y without a branch (the signs of random data would mispredict one).
template <typename T>
[[gnu::always_inline]] inline T Select(bool c, T x, T y) {
  // A true `c` gives 0 - 1, all bits set, which keeps x; false gives 0, which keeps y. Working on
  // bits carries NaN and the sign of zero through unchanged. Both arguments are computed in either
  // case.
  const Bits<T> mask = Bits<T>(0) - static_cast<Bits<T>>(c);
  return FromBits<T>((ToBits(x) & mask) | (ToBits(y) & ~mask));
}

// NumPy's divmod of a pair with b != 0: the floored quotient, and the
// remainder with the divisor's sign in `modulus`.
template <typename T>
[[gnu::always_inline]] inline T Divmod(T a, T b, T* modulus) {
  constexpr Bits<T> kSign = Bits<T>(1) << (8 * sizeof(T) - 1);
  T mod = ExactFmod(a, b);
  // Taking the remainder off first leaves nearly a multiple of b, so the division lands on or very
  // near an integer. For -7 and 3, mod is -1 and div is (-7 + 1) / 3 = -2.
  T div = (a - mod) / b;
  // A remainder of the other sign than the divisor's moves by one divisor
  // (it cannot become zero: |mod| < |b|); a zero one takes b's sign.
  const bool adjust = (mod != 0) & ((b < 0) != (mod < 0));
  // `adjust` is computed once, before `mod` changes, because quotient and remainder must move
  // together. In the example the signs differ, so mod becomes 2 and div becomes -3, and -3 * 3 + 2
  // is -7 again.
  mod = Select(adjust, mod + b, mod);
  div = Select(adjust, div - T(1), div);
  *modulus = Select(mod == 0, FromBits<T>(ToBits(b) & kSign), mod);
  // div is very nearly an integer: snap it to the nearest one. A zero
  // quotient has the sign of a / b.
  T quotient = std::floor(div);
  // Rounding can leave div just below its integer, where floor falls one too low: 2.9999999 floors
  // to 2, and the gap above 0.5 brings it back to 3.
  quotient = Select(div - quotient > T(0.5), quotient + T(1), quotient);
  // The two sign bits combined by XOR: -0.0 over 5.0 gives -0.0. A NaN in `div` compares unequal
  // to 0 and so is returned through `quotient`.
  const T zero = FromBits<T>((ToBits(a) ^ ToBits(b)) & kSign);
  return Select(div != 0, quotient, zero);
}

template <IntegerOp Op, typename T>
[[gnu::always_inline]] inline T Value(T a, T b) {
  // Divmod needs b != 0, so zero divisors of either sign leave here. Plain division gives an
  // infinity, or NaN for 0 / 0, and fmod gives NaN.
  if (b == 0) return Op == IntegerOp::kFloordiv ? a / b : std::fmod(a, b);
  T mod;
  const T quotient = Divmod(a, b, &mod);
  return Op == IntegerOp::kFloordiv ? quotient : mod;
}

// Rows [0, m) of one piece into `out`.
template <IntegerOp Op, typename T, bool kScalarA, bool kScalarB>
[[gnu::always_inline]] inline void RowsBody(const Side<T>& a, const Side<T>& b, int64_t m, T* out) {
  const T* const av = a.values;
  const T* const bv = b.values;
  const T ac = a.value;
  const T bc = b.value;
  // The scalar flags are template arguments, so the choice of operand costs nothing per row, and
  // the `values` pointer of a scalar side is never read. Rows that are null get computed as well;
  // the kernel clears them afterwards.
  for (int64_t i = 0; i < m; ++i) out[i] = Value<Op>(kScalarA ? ac : av[i], kScalarB ? bc : bv[i]);
}

// The same rows with fma, trunc and floor as instructions (the values are the
// same: each is exact or correctly rounded either way).
template <IntegerOp Op, typename T, bool kScalarA, bool kScalarB>
__attribute__((target("avx2,fma"))) void RowsFma(const Side<T>& a, const Side<T>& b, int64_t m,
                                                 T* out) {
  // Works only because RowsBody is forced inline: its code is then compiled with this function's
  // instruction set, which a separate call would not do.
  RowsBody<Op, T, kScalarA, kScalarB>(a, b, m, out);
}

template <IntegerOp Op, typename T, bool kScalarA, bool kScalarB>
void Rows(const Side<T>& a, const Side<T>& b, int64_t m, T* out) {
  // Asked once per instantiation and then kept. RowsFma must not run without this check, since a
  // CPU lacking these instructions would stop with an illegal instruction.
  static const bool fma = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  if (fma) {
    RowsFma<Op, T, kScalarA, kScalarB>(a, b, m, out);
  } else {
    RowsBody<Op, T, kScalarA, kScalarB>(a, b, m, out);
  }
}

// Turns the run-time flags into template arguments. Two scalars never get here, as the kernel
// answers that pair before it builds pieces.
template <IntegerOp Op, typename T>
void PieceRows(const Piece<T, T>& piece, bool scalar_a, bool scalar_b, T* out) {
  if (scalar_a) {
    Rows<Op, T, true, false>(piece.a, piece.b, piece.length, out);
  } else if (scalar_b) {
    Rows<Op, T, false, true>(piece.a, piece.b, piece.length, out);
  } else {
    Rows<Op, T, false, false>(piece.a, piece.b, piece.length, out);
  }
}

}  // namespace

// Goes through the same Value as the column loops, so a scalar pair and a column row with equal
// operands follow one rule.
template <typename T>
T FloorDivide(T a, T b) {
  return Value<IntegerOp::kFloordiv>(a, b);
}

template <typename T>
T Remainder(T a, T b) {
  return Value<IntegerOp::kModulo>(a, b);
}

// Divides two operands that both have type T already, at least one of them a column for the
// piecewise path. The work is split into pieces, each with one contiguous run per column side;
// validity is settled first, then values are written piece by piece into one output array. `given`
// may be null; otherwise its two buffers are offered to TakeBuffer for the result.
template <typename T>
arrow::Result<arrow::Datum> FloatDivisionKernel(IntegerOp op, arrow::Datum dividend,
                                                arrow::Datum divisor, KernelOutput* given) {
  using ArrowType = typename arrow::CTypeTraits<T>::ArrowType;
  // A plain array is refused too, so callers wrap it in a one-chunk column first, as DivideFloat
  // does.
  for (const arrow::Datum* d : {&dividend, &divisor}) {
    if (!d->is_scalar() && !d->is_chunked_array()) {
      return arrow::Status::Invalid("argument is not scalar or chunked_array");
    }
  }
  if (dividend.type()->id() != ArrowType::type_id || divisor.type()->id() != ArrowType::type_id) {
    return UnsupportedIntegerTypes(*dividend.type(), *divisor.type());
  }
  const auto type = arrow::CTypeTraits<T>::type_singleton();
  const bool floordiv = op == IntegerOp::kFloordiv;
  const bool scalar_a = dividend.is_scalar();
  const bool scalar_b = divisor.is_scalar();
  if (scalar_a && scalar_b) {
    const arrow::Scalar& sa = *dividend.scalar();
    const arrow::Scalar& sb = *divisor.scalar();
    // One null operand is enough to make the result null, and it keeps the type T.
    if (!sa.is_valid || !sb.is_valid) return arrow::Datum(arrow::MakeNullScalar(type));
    const T a = ScalarValue<T>(sa);
    const T b = ScalarValue<T>(sb);
    return arrow::Datum(arrow::MakeScalar(floordiv ? FloorDivide(a, b) : Remainder(a, b)));
  }

  std::vector<Piece<T, T>> pieces;
  int64_t n = 0;
  if (!scalar_a && !scalar_b) {
    // The loop below pairs chunk k of both columns and takes the length from the left one, so the
    // two must have the same chunk boundaries.
    ARROW_ASSIGN_OR_RAISE(
        auto columns, RechunkChunkedArraysConsistently(
                          {dividend.chunked_array(), divisor.chunked_array()}, 0, false, false));
    const auto& left = *columns[0];
    const auto& right = *columns[1];
    pieces.resize(static_cast<size_t>(left.num_chunks()));
    for (int k = 0; k < left.num_chunks(); ++k) {
      pieces[k].a = ChunkSide<T>(*left.chunk(k));
      pieces[k].b = ChunkSide<T>(*right.chunk(k));
      pieces[k].length = left.chunk(k)->length();
    }
    n = left.length();
  } else {
    const arrow::ChunkedArray& column =
        scalar_a ? *divisor.chunked_array() : *dividend.chunked_array();
    const arrow::Scalar& scalar = scalar_a ? *dividend.scalar() : *divisor.scalar();
    Side<T> constant;
    // A null scalar leaves this value unset. That is harmless to the result because the pieces are
    // then marked `all_null` and their operands are not read.
    if (scalar.is_valid) constant.value = ScalarValue<T>(scalar);
    pieces.resize(static_cast<size_t>(column.num_chunks()));
    for (int k = 0; k < column.num_chunks(); ++k) {
      Piece<T, T>& piece = pieces[k];
      piece.length = column.chunk(k)->length();
      piece.all_null = !scalar.is_valid;
      Side<T> side;
      if (scalar.is_valid) side = ChunkSide<T>(*column.chunk(k));
      piece.a = scalar_a ? constant : side;
      piece.b = scalar_a ? side : constant;
    }
    n = column.length();
  }

  ARROW_ASSIGN_OR_RAISE(auto validity, TakeBuffer(given ? &given->validity : nullptr,
                                                  arrow::bit_util::BytesForBits(n)));
  uint8_t* bits = validity->mutable_data();
  // Has to run before the value loop, which relies on the finished bitmap and on `has_nulls` to
  // find the rows to clear.
  const int64_t null_count = MarkValidity(pieces, n, bits);
  ARROW_ASSIGN_OR_RAISE(auto values, TakeBuffer(given ? &given->values : nullptr,
                                                n * static_cast<int64_t>(sizeof(T))));
  T* out = reinterpret_cast<T*>(values->mutable_data());
  // Row offset of the current piece, shared by the values and the validity bits. With pieces of 3
  // and 2 rows, the second one writes rows 3 and 4.
  int64_t p = 0;
  for (const auto& piece : pieces) {
    const int64_t m = piece.length;
    if (piece.all_null) {
      std::memset(out + p, 0, static_cast<size_t>(m) * sizeof(T));
    } else {
      if (floordiv) {
        PieceRows<IntegerOp::kFloordiv>(piece, scalar_a, scalar_b, out + p);
      } else {
        PieceRows<IntegerOp::kModulo>(piece, scalar_a, scalar_b, out + p);
      }
      if (piece.has_nulls) {
        // The row loop also computed null rows from whatever their input slots held. Writing 0
        // there keeps such leftovers out of the result.
        for (int64_t i = 0; i < m; ++i) {
          if (!arrow::bit_util::GetBit(bits, p + i)) out[p + i] = T(0);
        }
      }
    }
    p += m;
  }
  // The buffers are moved into the array, one validity bitmap and one run of values at offset 0,
  // so the result is a single array however many chunks came in.
  auto data = arrow::ArrayData::Make(type, n,
                                     {std::shared_ptr<arrow::Buffer>(std::move(validity)),
                                      std::shared_ptr<arrow::Buffer>(std::move(values))},
                                     null_count, 0);
  return arrow::Datum(std::move(data));
}

// The template bodies live in this source file, so other files can link only against the types
// instantiated here, float and double.
template float FloorDivide(float, float);
template double FloorDivide(double, double);
template float Remainder(float, float);
template double Remainder(double, double);
template arrow::Result<arrow::Datum> FloatDivisionKernel<float>(IntegerOp, arrow::Datum,
                                                                arrow::Datum, KernelOutput*);
template arrow::Result<arrow::Datum> FloatDivisionKernel<double>(IntegerOp, arrow::Datum,
                                                                 arrow::Datum, KernelOutput*);

}  // namespace internal
}  // namespace zelk
