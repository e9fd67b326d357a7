// The binary-operator entry: NumPy's boolean rules, floor division, modulo
// and true division of the library's own, and Arrow's compute functions for
// every other operator.
#include "zelk/binop/binop.h"

#include <memory>
#include <utility>
#include <vector>

#include <arrow/chunked_array.h>
#include <arrow/compute/api_scalar.h>
#include <arrow/compute/cast.h>
#include <arrow/scalar.h>
#include <arrow/type.h>

#include "zelk/binop/float_division.h"
#include "zelk/binop/integer_division.h"
#include "zelk/compute/function.h"
#include "zelk/log.h"
#include "zelk/utils.h"

namespace zelk {

namespace {

using internal::IntegerOp;

bool HasType(const arrow::Datum& d) {
  return (d.is_scalar() || d.is_array() || d.is_chunked_array()) && d.type() != nullptr;
}

arrow::Result<arrow::Datum> castToF64Unsafe(arrow::Datum value) {
  if (value.type()->id() == arrow::Type::DOUBLE) return value;
  return CastTo(std::move(value), arrow::float64(), false, true);
}

// Floor division or modulo outside the integer route, by NumPy's rule for
// floating-point numbers (float_division.h): in float32 when that is the
// operands' common type (NumPy computes float32 pairs in float32), otherwise
// in float64, brought back to the operands' common type when every value fits
// it (narrow integer pairs).
arrow::Result<arrow::Datum> DivideFloat(IntegerOp op, arrow::Datum left, arrow::Datum right) {
  auto common = ReduceDataTypes({left.type(), right.type()});
  const bool single = common.ok() && (*common)->id() == arrow::Type::FLOAT;
  const auto work = single ? arrow::float32() : arrow::float64();
  // Operands that do not convert are refused with the cast's error first.
  for (arrow::Datum* side : {&left, &right}) {
    if (side->is_array())
      *side = arrow::Datum(std::make_shared<arrow::ChunkedArray>(side->make_array()));
    if (side->type()->id() != work->id()) {
      ARROW_ASSIGN_OR_RAISE(*side, CastTo(std::move(*side), work, false, true));
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto type, std::move(common));
  ARROW_ASSIGN_OR_RAISE(auto result,
                        internal::FloordivInteger(op, std::move(left), std::move(right),
                                                  single ? &internal::FloatDivisionKernel<float>
                                                         : &internal::FloatDivisionKernel<double>));
  if (type->id() == work->id()) return result;
  // A safe cast fails on NaN, infinities and values out of range: the result
  // then stays float64.
  arrow::compute::CastOptions options(true);
  options.to_type = type;
  auto cast = zelk::CallFunction("cast", {result}, &options);
  if (!cast.ok()) return result;
  return cast;
}

// The integer route: a pair of integers with a 64-bit side, a boolean beside a
// 64-bit integer being taken as int8, or two columns of one narrower integer
// type (divided exactly in one pass, keeping that type as NumPy does). Leaves the operands ready
// for FloordivInteger and returns true, or returns false for the float64 route.
arrow::Result<bool> PrepareIntegerRoute(arrow::Datum* left, arrow::Datum* right) {
  const auto lt = left->type();
  const auto rt = right->type();
  const bool li = arrow::is_integer(lt->id());
  const bool ri = arrow::is_integer(rt->id());
  if (li && lt->id() == rt->id()) return true;
  if (lt->bit_width() != 64 && rt->bit_width() != 64) return false;
  if (li && ri) return true;
  if (li && rt->id() == arrow::Type::BOOL) {
    ARROW_ASSIGN_OR_RAISE(*right, CastTo(std::move(*right), arrow::int8(), true, true));
    return true;
  }
  if (lt->id() == arrow::Type::BOOL && ri) {
    ARROW_ASSIGN_OR_RAISE(*left, CastTo(std::move(*left), arrow::int8(), true, true));
    return true;
  }
  return false;
}

arrow::Result<arrow::Datum> FloordivUnsafe(arrow::Datum left, arrow::Datum right) {
  ARROW_ASSIGN_OR_RAISE(bool integer, PrepareIntegerRoute(&left, &right));
  if (integer) {
    return internal::FloordivInteger(IntegerOp::kFloordiv, std::move(left), std::move(right));
  }
  return DivideFloat(IntegerOp::kFloordiv, std::move(left), std::move(right));
}

// The remainder with the divisor's sign: the pairs of the integer route
// exactly, in one pass, by the integer kernels; the others by NumPy's rule.
arrow::Result<arrow::Datum> ModuloUnsafe(arrow::Datum left, arrow::Datum right) {
  ARROW_ASSIGN_OR_RAISE(bool integer, PrepareIntegerRoute(&left, &right));
  if (integer) {
    return internal::FloordivInteger(IntegerOp::kModulo, std::move(left), std::move(right));
  }
  return DivideFloat(IntegerOp::kModulo, std::move(left), std::move(right));
}

}  // namespace

arrow::Result<arrow::Datum> binop(const std::string& name, arrow::Datum left, arrow::Datum right) {
  ZELK_LOG(3) << "binop: func=" << name << "\n";
  if (!HasType(left) || !HasType(right)) {
    return arrow::Status::Invalid("argument is not scalar or chunked_array");
  }
  const bool left_bool = left.type()->id() == arrow::Type::BOOL;
  const bool right_bool = right.type()->id() == arrow::Type::BOOL;

  if (left_bool && right_bool) {
    if (name == "subtract") {
      return arrow::Status::Invalid(
          "numpy boolean subtract, the `-` operator, is not supported, use the bitwise_xor, the "
          "`^` operator, or the logical_xor function instead.");
    }
    if (left.is_scalar() != right.is_scalar()) {
      if (name == "floordiv-unsafe") {
        return arrow::Status::Invalid("operator 'floordiv' not implemented for bool dtypes");
      }
      if (name == "power") {
        return arrow::Status::Invalid("operator 'pow' not implemented for bool dtypes");
      }
      if (name == "truediv-unsafe") {
        return arrow::Status::Invalid("operator 'truediv' not implemented for bool dtypes");
      }
    }
    if (name == "add") return binop("or", std::move(left), std::move(right));
    if (name == "multiply") return binop("and", std::move(left), std::move(right));
  }

  // An integer or boolean modulo a boolean follows NumPy: x % False is 0, as
  // x % True is, so every valid row is 0 and the divisor counts only for its
  // missing values. (A float dividend keeps NaN for a modulo by zero.)
  if (name == "modulo-unsafe" && right_bool &&
      (left_bool || arrow::is_integer(left.type()->id()))) {
    ARROW_ASSIGN_OR_RAISE(right,
                          CallFunction("if_else", {right, arrow::Datum(true), arrow::Datum(true)}));
  }

  // Cast plan: the logical operators work on booleans; elsewhere a boolean
  // side takes the other side's type (int8 when both are boolean).
  std::shared_ptr<arrow::DataType> left_target, right_target;
  if (name == "and" || name == "or" || name == "xor") {
    left_target = right_target = arrow::boolean();
  } else if (left_bool && right_bool) {
    left_target = right_target = arrow::int8();
  } else if (left_bool) {
    left_target = right.type();
  } else if (right_bool) {
    right_target = left.type();
  }
  // A null-typed target leaves its side as it is.
  if (left_target && left_target->id() != arrow::Type::NA) {
    ARROW_ASSIGN_OR_RAISE(left, CastTo(std::move(left), left_target, true, true));
  }
  if (right_target && right_target->id() != arrow::Type::NA) {
    ARROW_ASSIGN_OR_RAISE(right, CastTo(std::move(right), right_target, true, true));
  }

  if (name == "floordiv-unsafe") return FloordivUnsafe(std::move(left), std::move(right));
  if (name == "modulo-unsafe") return ModuloUnsafe(std::move(left), std::move(right));
  if (name == "truediv-unsafe") {
    ARROW_ASSIGN_OR_RAISE(auto left64, castToF64Unsafe(std::move(left)));
    ARROW_ASSIGN_OR_RAISE(auto right64, castToF64Unsafe(std::move(right)));
    return zelk::CallFunction("divide", {std::move(left64), std::move(right64)});
  }
  return zelk::CallFunction(name, {std::move(left), std::move(right)});
}

}  // namespace zelk
