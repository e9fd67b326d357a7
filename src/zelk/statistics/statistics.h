// Statistical kernels: column reductions by pandas function names (with the
// in-house selection median), value counts, rolling-window aggregates and
// Pearson correlation.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <arrow/result.h>
#include <arrow/type_fwd.h>

namespace arrow {
namespace compute {
class ExecContext;
}  // namespace compute
}  // namespace arrow

namespace zelk {

using ChunkedArrayVector = std::vector<std::shared_ptr<arrow::ChunkedArray>>;

// ---------------------------------------------------------------------------
// Column reductions
// ---------------------------------------------------------------------------
struct AggregateOptions {
  // A numeric-only reduction of a non-numeric column fails with a TypeError
  // text (true) or gives a null scalar of Arrow's null type (false).
  bool error_on_non_numeric = false;
  // An empty "sum" is a zero of the column's kind (true) or a float64 zero.
  bool typed_empty_sum = false;
  // Delta degrees of freedom of "var"/"variance" and "std"/"stddev".
  int32_t ddof = 1;
  // A sum of durations beyond int64 nanoseconds is missing (true: pandas'
  // reductions of a frame's columns) or fails with pandas' ValueError
  // "overflow in timedelta operation" (false: of one column to a value).
  bool duration_overflow_missing = false;
};

// Reduces a column to one scalar per pandas reduction name ("count", "sum",
// "mean", "median", "quantile", "std", "var", "nunique", "all", "any", "min",
// "max", ...: the catalogue's names and aliases, compute/reductions.h; any
// other name is Arrow's scalar aggregate of that name). Nulls are skipped;
// "nunique" counts the distinct non-null values. A numeric-only reduction
// (by its pandas name) of a column that is not numeric-like fails or gives a
// null scalar of Arrow's null type (AggregateOptions). `options` may be null
// (defaults).
arrow::Result<std::vector<std::shared_ptr<arrow::Scalar>>> AggregateColumn(
    std::shared_ptr<arrow::ChunkedArray> column, const std::vector<std::string>& names,
    const AggregateOptions* options);

// The exact median of a numeric column as a float64 scalar (null for an
// empty or all-null column). Columns without nulls of the integer, float and
// double types are selected in place on a private copy; the rest go to
// Arrow's "quantile". NaN values are left out.
arrow::Result<std::shared_ptr<arrow::Scalar>> CalculateMedian(
    std::shared_ptr<arrow::ChunkedArray> column, bool parallel);

// ---------------------------------------------------------------------------
// Value counts
// ---------------------------------------------------------------------------
struct ValueCountsOptions {
  bool sort = true;            // order by count
  bool ascending = false;      // counts ascending instead of descending
  bool dropna = true;          // leave out values (combinations) holding a null
  bool normalize = false;      // proportions of the counted rows instead of counts
  bool preserve_order = true;  // ties (or all rows, unsorted) by first appearance, else by key
  bool parallel = true;
  // The groups whose key holds a null go after the others, before any sort.
  bool missing_last = false;
  // With `sort`: the order of the counts, given as the groups stand unsorted
  // (by first appearance, or by key without `preserve_order`), as positions
  // into them (a permutation); in place of the stable sort by count. Called
  // on the calling thread.
  std::function<std::vector<int64_t>(const std::vector<int64_t>& counts, bool ascending)>
      count_order;
};

// How often each distinct value (combination of the columns' values) occurs:
// the distinct values as key columns, then the count column (int64, or
// float64 proportions that add up to 1). Nulls equal nulls; NaN equals NaN.
// No columns: Invalid "columns is empty".
arrow::Result<ChunkedArrayVector> ValueCounts(const ChunkedArrayVector& columns,
                                              const ValueCountsOptions* options);

// ---------------------------------------------------------------------------
// Rolling windows
// ---------------------------------------------------------------------------
struct RollingAggregateOptions {
  // Non-null: every result column is cast to this type (when its type id
  // differs).
  std::shared_ptr<arrow::DataType> output_type;
  // One slice of rows per pool thread (true) or one slice on the calling
  // thread. Results are the same either way.
  bool parallel = true;
  // Least number of valid values in a window for a non-null result; negative
  // selects the default (the window; 0 for "count").
  int64_t min_periods = -1;
};

// Sliding-window aggregates of one column: for every row, the aggregate of
// that row and the window - 1 rows before it, skipping nulls. One result per
// name ("count", "sum", "mean", "median", "var"/"variance", "std"/"stddev",
// "min", "max", or any Arrow scalar aggregate by name). A valid NaN makes the
// windows that hold it NaN (an infinity propagates as in IEEE arithmetic).
// A negative window is refused with Invalid.
arrow::Result<ChunkedArrayVector> RollingAggregate(std::shared_ptr<arrow::ChunkedArray> column,
                                                   int64_t window,
                                                   const std::vector<std::string>& names,
                                                   const RollingAggregateOptions* options);

// ---------------------------------------------------------------------------
// Pearson correlation
// ---------------------------------------------------------------------------
struct CorrelationOptions {
  // 0: automatic; 2: row slices; any other value: column bands.
  int32_t parallel_mode = 0;
  bool use_threads = true;
};

// The Pearson coefficient of two columns of one length (any types that cast to
// float64) over the rows where both are valid and finite (a NaN or an
// infinity leaves its row out, as a null does). A float64 scalar, null when
// there is no coefficient: a constant floating column, fewer than
// `min_periods` rows, or a zero spread.
arrow::Result<std::shared_ptr<arrow::Scalar>> ComputeCorrelation(
    std::shared_ptr<arrow::ChunkedArray> x, std::shared_ptr<arrow::ChunkedArray> y,
    uint32_t min_periods, const CorrelationOptions* options);

// The correlation matrix of a column set: one float64 column per input
// column, column c holding the coefficients of input c with every input in
// order (pairwise over the rows valid and finite in both).
arrow::Result<ChunkedArrayVector> ComputeCorrelation(const ChunkedArrayVector& columns,
                                                     uint32_t min_periods,
                                                     const CorrelationOptions* options);

}  // namespace zelk
