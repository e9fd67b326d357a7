// One element-wise binary operator on Arrow data with pandas' rules: which
// operand kinds may meet, NumPy's type promotion of numbers, strings,
// categoricals, datetimes and durations, object columns of missing values
// (Arrow's null type), missing values as False in comparisons and logical
// operators, reflected operators, string concatenation and repetition. The
// arithmetic is the kernel library's zelk::binop.
#pragma once

#include <memory>
#include <string>

#include <arrow/datum.h>
#include <arrow/result.h>

namespace zelkbe {

// `name` is one of "add", "subtract", "multiply", "divide", "floordiv-unsafe",
// "modulo-unsafe", "power", the same with an "r" in front (reflected: the
// operands exchanged), "equal", "not_equal", "greater", "greater_equal",
// "less", "less_equal", "and", "or" and "xor". `left` is a column (chunked
// array); `right` a column of the same length or a scalar. Refusals are
// Invalid "TypeError: ..." or "ValueError: ..." (the Python error pandas
// raises), or NotImplemented for NumPy's boolean refusals.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> binopDatum(const std::string& name,
                                                               const arrow::Datum& left,
                                                               const arrow::Datum& right);

// "equal", "not_equal", "greater", "greater_equal", "less", "less_equal".
bool is_comparison_op(const std::string& name);

// The datum's type is bool.
bool is_boolean(arrow::Datum datum);

}  // namespace zelkbe
