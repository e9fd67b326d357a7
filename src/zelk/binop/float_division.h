// Floor division and floor modulo of floating-point operands by NumPy's rule.
// Internal to the binary-operator entry (and its tests).
//
// For b != 0 (NaN included), with mod = fmod(a, b) (exact):
//   div = (a - mod) / b; when mod != 0 and its sign differs from b's, mod += b
//   and div -= 1; a zero mod takes b's sign;
//   the quotient is floor(div), plus 1 when div - floor(div) > 0.5 (div is
//   very nearly an integer: this snaps it to the nearest one), and a zero
//   quotient takes the sign of a / b.
// For b == 0: a // b is a / b (+-inf by the signs, NaN for 0 // 0 and NaN //
// 0), as pandas fills it too, and a % b is NaN.
// So 1.0 // 0.1 is 9.0 and 1.0 % 0.1 is 0.09999999999999995, where
// floor(1.0 / 0.1) is 10.0.
#pragma once

#include <cmath>
#include <limits>

#include <arrow/datum.h>
#include <arrow/result.h>

#include "zelk/binop/integer_division.h"

namespace zelk {
namespace internal {

// fmod(a, b) for b != 0, exactly, mostly without the library's fmod: with
// q = trunc(a / b) below 2^52 (2^23 for float) and b finite, q is the
// truncated quotient or, when the division rounded up to the next integer,
// one more in magnitude (rounding is monotonic and those integers are
// representable). For the true quotient fma gives the remainder a - q * b
// exactly (it is representable); for the other one the remainder has the
// sign opposite to a's, and q steps back. A zero remainder has a's sign.
// Other pairs (infinities, NaN, huge quotients) go to the library's fmod.
template <typename T>
[[gnu::always_inline]] inline T ExactFmod(T a, T b) {
  constexpr T kLimit = T(1) / std::numeric_limits<T>::epsilon();
  const T q = std::trunc(a / b);
  if (std::fabs(q) < kLimit && std::fabs(b) <= std::numeric_limits<T>::max()) {
    T r = std::fma(-q, b, a);
    if (r != 0 && std::signbit(r) != std::signbit(a))
      r = std::fma(std::copysign(T(1), q) - q, b, a);
    return r == 0 ? std::copysign(T(0), a) : r;
  }
  return std::fmod(a, b);
}

// NumPy's floor division and remainder of one pair, T float or double.
template <typename T>
T FloorDivide(T a, T b);
template <typename T>
T Remainder(T a, T b);

// One kernel call for FloordivInteger: both operands (chunked arrays or
// scalars) of type T, float or double; the result has type T: a scalar for
// two scalars (null when either is), otherwise one array of the column's
// length, with 0 under null rows. Other operand types: NotImplemented
// "Unsupported types: (<a>, <b>)".
template <typename T>
arrow::Result<arrow::Datum> FloatDivisionKernel(IntegerOp op, arrow::Datum dividend,
                                                arrow::Datum divisor, KernelOutput* out);

}  // namespace internal
}  // namespace zelk
