// One value at a time between the value model's scalars and Arrow scalars.
#pragma once

#include <memory>

#include <arrow/result.h>
#include <arrow/type_fwd.h>

#include "vondrel/values/scalar.h"

namespace zelkbe {

// The Arrow scalar of a value-model scalar: each kind maps to one Arrow type
// (the null kind to Arrow's null type, a timestamp to timestamp(unit, tz));
// an invalid scalar gives a null of that type. Invalid "unexpected type" for
// an unknown kind.
arrow::Result<std::shared_ptr<arrow::Scalar>> ToArrow(
    const std::shared_ptr<vondrel::Scalar>& scalar);

// The value-model scalar of an Arrow scalar, of the same validity (a null
// typed scalar gives an invalid scalar of that kind holding zero or ""; only
// Arrow's null type gives Scalar::Null()). A timestamp keeps its time zone;
// large utf8 is text; a dictionary scalar (a categorical's cell) is its
// category, or an invalid float64 (NaN) when missing. NotImplemented
// "a value of type <type> is not supported as a scalar" for other types.
arrow::Result<std::shared_ptr<vondrel::Scalar>> ToVondrel(std::shared_ptr<arrow::Scalar> scalar);

// NANO 0, MICRO 1, MILLI 2, SECOND 3; Invalid "Unknown arrow::TimeUnit::type: "
// for anything else.
arrow::Result<vondrel::Scalar::TimeUnit> ToVondrelTimeUnit(arrow::TimeUnit::type unit);

}  // namespace zelkbe
