// Periods in binary operators as pandas takes them: shifted by integers (a
// multiple of their frequency each) and by durations that are whole
// multiples of a fixed frequency (a day or finer), and compared with texts
// read as periods of their frequency. The arithmetic is on the ordinals,
// within int64 (zelk::TimeSum).
#pragma once

#include <memory>
#include <string>

#include <arrow/datum.h>
#include <arrow/result.h>

namespace zelkbe {

// `a op b` ("add" or "subtract"; `name` the operator as written, reflected
// or not, for refusals) where `a` or `b` is a period column. Integers
// (scalars or columns) and durations shift it; every other pair is refused
// as pandas refuses it: TypeError, or pandas' IncompatibleFrequency for a
// duration that is no whole multiple of the frequency.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> PeriodArithmetic(const std::string& name,
                                                                     const std::string& op,
                                                                     const arrow::Datum& a,
                                                                     const arrow::Datum& b);

// A text scalar as the period of `period_type` that pandas reads it as
// (pandas.Period(text, freq)); a null Datum when pandas reads no period from it.
arrow::Result<arrow::Datum> PeriodOfText(const arrow::Datum& text,
                                         const std::shared_ptr<arrow::DataType>& period_type);

}  // namespace zelkbe
