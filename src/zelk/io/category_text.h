// The text of a category (or of any value a category can take) as the
// data-frame library prints it, one spelling for every family: get_dummies'
// column labels, converting categoricals to text, group-by and join labels.
#pragma once

#include <memory>

#include <arrow/result.h>
#include <arrow/type_fwd.h>

namespace zelk {

// How a value is spelt.
//  - kScalar: as str() of the value alone ('2021-03-01 00:00:00',
//    '2021-03-01 06:30:00+01:00', '3 days 00:00:00', '2021-03', '(0, 1]',
//    '1.5', 'True'); a float32 as the Python float it widens to.
//  - kColumn: as converting the whole array to text does: one format for all
//    of it (times without a zone as dates alone when every one falls on
//    midnight, else with the finest part of a second any of them needs;
//    durations as '3 days' when every one is a whole number of days).
enum class CategoryTextStyle { kScalar, kColumn };

// The text of every value of `values`: a utf8 array of the same length, null
// where a value is missing. Integers, floats, booleans, text, times with or
// without a zone, durations, periods and intervals of those; another type
// gives NotImplementedError naming it.
arrow::Result<std::shared_ptr<arrow::Array>> CategoryTexts(const arrow::Array& values,
                                                           CategoryTextStyle style);

}  // namespace zelk
