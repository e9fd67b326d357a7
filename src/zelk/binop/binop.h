// Element-wise binary operators over Arrow data with NumPy's rules.
//
//   zelk::binop(name, left, right)
//
// `left` and `right` are chunked arrays or scalars (at least one chunked
// array). `name` is an Arrow compute function name ("add", "subtract",
// "multiply", "divide", "power", "equal", "less", "and", "or", "xor", ...) or
// one of the operators computed here:
//
//   "floordiv-unsafe"  left // right, rounded toward negative infinity
//   "modulo-unsafe"    left % right, with the sign of the divisor
//   "truediv-unsafe"   left / right in float64
//
// "-unsafe" means that division by zero is no error: x // 0 is +inf or -inf
// (NaN for 0 // 0) and x % 0 is NaN, and the result is then float64.
//
// Integer pairs with a 64-bit side are divided exactly, in parallel over the
// CPU pool. Result types follow NumPy: uint64 when both sides are unsigned,
// float64 when uint64 meets a signed type, int64 otherwise; narrower pairs
// keep their common type. Any float64 result row of a call makes the whole
// result float64. Floating-point operands are divided by NumPy's rule (so
// 1.0 // 0.1 is 9.0, not floor(1.0 / 0.1) = 10.0), also in parallel, in
// float32 when that is the operands' common type and in float64 otherwise.
//
// Boolean operands follow NumPy: bool - bool and a boolean floor division,
// power or true division against one scalar are refused (Invalid); bool + bool
// is "or", bool * bool is "and"; elsewhere a boolean side is cast to the other
// side's type (int8 when both are boolean), and "and", "or", "xor" cast both
// sides to boolean. An integer or boolean modulo a boolean is 0 on every valid
// row, x % False included (NumPy's remainder by a zero integer).
#pragma once

#include <string>

#include <arrow/datum.h>
#include <arrow/result.h>

namespace zelk {

arrow::Result<arrow::Datum> binop(const std::string& name, arrow::Datum left, arrow::Datum right);

}  // namespace zelk
