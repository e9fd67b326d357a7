// pandas' astype between numbers, booleans and times as one table: for each
// pair of a source kind (NumPy or nullable booleans, integers and floats,
// timestamps, zoned timestamps, durations, columns without a value) and a
// target kind (bool, int64, the other integers, unsigned integers, floats,
// timestamps), the checks pandas makes before it converts (a missing value,
// a value that is not finite, a negative value for an unsigned target) and
// the conversion (NumPy's, which wraps integers and truncates floats; counts
// of units; floors to a unit), or pandas' refusal.
#pragma once

#include <memory>
#include <string>

#include <arrow/datum.h>
#include <arrow/result.h>
#include <arrow/type_fwd.h>

namespace zelkbe {

class Column;

// `column` cast to `type` (the Arrow type of the dtype name `dtype`) by the
// table, or pandas' refusal of the pair or of a value; null when the table
// holds no row for the pair (text, categoricals, other kinds), which the
// caller casts by its own rules. `skip_null_check` leaves the checks of
// missing values out; `row_parallel` lets the conversion use the CPU pool.
arrow::Result<std::shared_ptr<Column>> CastByTable(const std::shared_ptr<Column>& column,
                                                   const std::shared_ptr<arrow::DataType>& type,
                                                   const std::string& dtype, bool skip_null_check,
                                                   bool row_parallel);

// Timestamps (or dates) cast to `unit`, floored to it where the unit is
// coarser (a plain cast truncates toward zero, a second late before 1970);
// the zone is kept.
arrow::Result<arrow::Datum> FloorCastTo(const std::shared_ptr<arrow::ChunkedArray>& array,
                                        arrow::TimeUnit::type unit);

}  // namespace zelkbe
