// Row-selection and reshaping kernels: filter by a boolean mask, shift and
// diff, explode of list columns and row-wise dropna (drop-duplicates and
// duplicated: zelk/grouping/duplicates.h; deep copies: zelk/deep_copy.h).
//
// Every kernel takes a set of equally long columns, returns new columns (or
// the input column objects where nothing changes) and never modifies its
// inputs. Option records are passed by pointer; a null pointer selects the
// defaults.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <arrow/result.h>
#include <arrow/type_fwd.h>

namespace zelk {

using ChunkedArrayVector = std::vector<std::shared_ptr<arrow::ChunkedArray>>;

// ---------------------------------------------------------------------------
// Filter
// ---------------------------------------------------------------------------
struct FilterOptions {
  // Prepend an int64 column with the input row number of every kept row.
  bool with_positions = false;
  // Run the work as tasks on Arrow's CPU pool (the chunking of the result is
  // the same either way).
  bool parallel = true;
  // Treat a null mask entry as false instead of refusing the mask.
  bool nulls_as_false = false;
};

// Keeps the rows where `mask` is true, in every column at once. Result: the
// positions column first when asked for, then one column per input column.
// Refusals (Invalid): a mask holding nulls (unless nulls_as_false), a mask that
// is not boolean, a column whose length differs from the mask's.
arrow::Result<ChunkedArrayVector> FilterColumns(const ChunkedArrayVector& columns,
                                                const std::shared_ptr<arrow::ChunkedArray>& mask,
                                                const FilterOptions* options);

// ---------------------------------------------------------------------------
// Shift and diff
// ---------------------------------------------------------------------------
struct ShiftOptions {
  // Rows to move by: positive towards higher rows (the first rows become
  // null), negative towards lower rows.
  int64_t periods = 1;
  // Diff only: the subtraction may use the CPU pool.
  bool parallel = true;
};

// Values moved by `periods` rows with null fill; zero-copy. periods 0 returns
// the input column objects; |periods| >= length gives all-null columns.
arrow::Result<ChunkedArrayVector> Shift(const ChunkedArrayVector& columns,
                                        const ShiftOptions* options);

// x[i] - x[i - periods] (x[i] - x[i + |periods|] for negative periods), with
// Arrow's subtraction rules; periods 0 gives zeros (float64 for integer
// columns, nanosecond durations for timestamps) with nulls kept.
arrow::Result<ChunkedArrayVector> Diff(const ChunkedArrayVector& columns,
                                       const ShiftOptions* options);

// ---------------------------------------------------------------------------
// Dropna
// ---------------------------------------------------------------------------
struct DropnaOptions {
  // Positions of the tested columns (a position given twice is tested twice);
  // empty tests every column.
  std::vector<int32_t> subset;
  // Least number of valid tested values of a kept row; below 1 returns the
  // columns unchanged.
  int32_t thresh = 1;
  bool use_threads = true;
};

// Drops the rows with fewer than `thresh` valid values among the tested
// columns; all columns keep the remaining rows in order. Chunks that lose no
// row are passed on whole. Refusals (Invalid): no columns, a subset position
// outside the columns; columns of different lengths fail in the rechunking.
arrow::Result<ChunkedArrayVector> Dropna(const ChunkedArrayVector& columns,
                                         const DropnaOptions* options);

// ---------------------------------------------------------------------------
// Explode
// ---------------------------------------------------------------------------
// Replaces the list columns named by `positions` by their elements, one row
// per element, and repeats the other columns' rows accordingly (the counts of
// the first named column). With `source_positions`, an int64 column of the
// input row of every output row comes last. An empty or missing list keeps
// one row, holding a null in the exploded columns. No list column among the
// positions returns the columns unchanged. Refusals (Invalid): "ValueError:
// columns must have matching element counts"; "repeat_array has null" when a
// null list must be repeated.
arrow::Result<ChunkedArrayVector> Explode(const ChunkedArrayVector& columns,
                                          const std::vector<int>& positions, bool source_positions);
// How many positions name a list-like column (a position twice counts twice).
int count_list_columns(const ChunkedArrayVector& columns, const std::vector<int>& positions);
// Whether two list-length columns match row by row, as pandas counts them: a
// null or zero length counts as one element (it keeps one row).
arrow::Result<bool> check_if_equal(std::shared_ptr<arrow::ChunkedArray> a,
                                   std::shared_ptr<arrow::ChunkedArray> b);
// The elements of the lists of a list, large list or fixed-size list column,
// one chunk per input chunk; other types are refused with "TypeError: Unknown
// list type: " and the type name.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> FlattenListArray(
    std::shared_ptr<arrow::ChunkedArray> column);

}  // namespace zelk
