// What the engines' per-group results become for the statistics pandas
// derives from them: the medians of the groups' collected values ("hash_list"
// lists), standard errors from standard deviations and counts, and means
// from sums and counts.
#pragma once

#include <memory>

#include <arrow/result.h>
#include <arrow/type_fwd.h>

namespace zelk {

// The median (the 0.5 quantile, linear between the two middle values) of
// every list, nulls and NaN skipped, as float64 (NaN for a list without
// values or a null list). Lists of timestamps or durations keep their type,
// exact in 64-bit integers: for an even count the midpoint of the two middle
// values, halves truncated towards zero (null for none). Lists of numbers and
// booleans only: others are a TypeError "agg function failed [how->median,
// dtype->...]"; a column that is not of lists is a TypeError too, but for
// one without rows (no groups), which is its own answer.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> GroupMediansOfLists(
    const std::shared_ptr<arrow::ChunkedArray>& lists);

// The standard error of every group's mean, stddev / sqrt(count), from the
// groups' standard deviations and counts of values (any integer type). A
// duration standard deviation (of timestamps) is divided in float64
// nanoseconds and truncated back to its type.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> GroupStandardErrors(
    const std::shared_ptr<arrow::ChunkedArray>& stddevs,
    const std::shared_ptr<arrow::ChunkedArray>& counts);

// The mean of every group, sum / count, from float64 sums and int64 counts of
// one length: null where the count is null or 0 or the sum is null. Other
// types or lengths are refused with Invalid.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> GroupMeansFromSums(
    const std::shared_ptr<arrow::ChunkedArray>& sums,
    const std::shared_ptr<arrow::ChunkedArray>& counts);

}  // namespace zelk
