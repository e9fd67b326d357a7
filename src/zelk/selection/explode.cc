// Explode of list columns: the named list columns are flattened per chunk in
// parallel, the other columns are repeated by the list lengths of the first
// named column.
#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "zelk/compute/function.h"
#include "zelk/errors.h"
#include "zelk/parallel.h"
#include "zelk/repeat/repeat.h"
#include "zelk/selection/selection.h"
#include "zelk/utils.h"

namespace zelk {

namespace {

using arrow::Array;
using arrow::ChunkedArray;
using arrow::Result;
using arrow::Status;

// Joins the lists of each chunk with Arrow's Flatten, which honours the offsets of a sliced array
// and skips values behind a null list. Empty and missing lists therefore add no row. T must be the
// array class matching the column's type, as FlattenListArray picks it.
template <typename T>
Result<std::shared_ptr<ChunkedArray>> FlattenTypedListArray(
    const std::shared_ptr<ChunkedArray>& column) {
  const int N = column->num_chunks();
  arrow::ArrayVector slots(N);
  ARROW_RETURN_NOT_OK(internal::ParallelFor(N, [&](int64_t i) -> Status {
    auto list = std::dynamic_pointer_cast<T>(column->chunk(static_cast<int>(i)));
    if (list == nullptr) {
      return TypeError("Casting failed for a list-array of type: ", column->type()->name());
    }
    // Each task fills the slot of its own chunk, so the chunk order is kept without a lock.
    ARROW_ASSIGN_OR_RAISE(slots[i], list->Flatten(internal::KernelMemoryPool()));
    return Status::OK();
  }));
  if (N == 0) {
    // No chunk to take the type from: an empty column of the value type.
    const auto& lt = static_cast<const arrow::BaseListType&>(*column->type());
    return ChunkedArray::MakeEmpty(lt.value_type());
  }
  // The type is taken from the first chunk, which is why a column without chunks has returned
  // already.
  return ChunkedArray::Make(std::move(slots));
}

// The elements of every list, one row holding a null for an empty or a
// missing list (the rows the repeat counts of PadLengths keep).
template <typename T>
Result<std::shared_ptr<ChunkedArray>> FlattenPaddedTypedListArray(
    const std::shared_ptr<ChunkedArray>& column) {
  const int N = column->num_chunks();
  // The value type is read from the column, so it is known even when there are no chunks.
  const auto& lt = static_cast<const arrow::BaseListType&>(*column->type());
  if (N == 0) return ChunkedArray::MakeEmpty(lt.value_type());
  arrow::ArrayVector slots(N);
  ARROW_RETURN_NOT_OK(internal::ParallelFor(N, [&](int64_t c) -> Status {
    auto list = std::dynamic_pointer_cast<T>(column->chunk(static_cast<int>(c)));
    if (list == nullptr) {
      return TypeError("Casting failed for a list-array of type: ", column->type()->name());
    }
    // Builds take indices into the child values. For the lists [7, 8], [] and null they are 0, 1,
    // null, null, and the take gives 7, 8, null, null.
    arrow::Int64Builder indices(internal::KernelMemoryPool());
    // Reserves one index per row, the least this loop appends; longer lists make the builder grow.
    ARROW_RETURN_NOT_OK(indices.Reserve(list->length()));
    for (int64_t i = 0; i < list->length(); ++i) {
      // A null list may still span child values in its offsets, so its length is set to 0 rather
      // than read.
      const int64_t len = list->IsNull(i) ? 0 : static_cast<int64_t>(list->value_length(i));
      if (len == 0) {
        ARROW_RETURN_NOT_OK(indices.AppendNull());
        continue;
      }
      // value_offset counts from the start of the whole child array, also for a sliced list array,
      // so it must be paired with values() and not with the flattened values.
      const int64_t off = static_cast<int64_t>(list->value_offset(i));
      for (int64_t k = 0; k < len; ++k) ARROW_RETURN_NOT_OK(indices.Append(off + k));
    }
    ARROW_ASSIGN_OR_RAISE(auto idx, indices.Finish());
    ARROW_ASSIGN_OR_RAISE(auto taken, zelk::CallFunction("take", {list->values(), idx}, nullptr));
    slots[c] = taken.make_array();
    return Status::OK();
  }));
  return ChunkedArray::Make(std::move(slots), lt.value_type());
}

// Picks the array class by type id, because the length and offset accessors belong to the concrete
// list classes. A type that is not one of these three is a TypeError.
Result<std::shared_ptr<ChunkedArray>> FlattenPaddedListArray(std::shared_ptr<ChunkedArray> column) {
  switch (column->type()->id()) {
    case arrow::Type::FIXED_SIZE_LIST:
      return FlattenPaddedTypedListArray<arrow::FixedSizeListArray>(column);
    case arrow::Type::LARGE_LIST:
      return FlattenPaddedTypedListArray<arrow::LargeListArray>(column);
    case arrow::Type::LIST:
      return FlattenPaddedTypedListArray<arrow::ListArray>(column);
    default:
      return TypeError("Unknown list type: ", column->type()->name());
  }
}

// Whether some list is empty or missing; then `lengths` becomes the padded
// counts (at least 1 per row).
Result<bool> PadLengths(std::shared_ptr<ChunkedArray>* lengths) {
  // Missing lengths become 0, so the one minimum below finds both empty and missing lists.
  ARROW_ASSIGN_OR_RAISE(auto filled,
                        FillNull(*lengths, std::make_shared<arrow::Int64Scalar>(0), true));
  ARROW_ASSIGN_OR_RAISE(auto min, zelk::CallFunction("min", {filled}, nullptr));
  const auto& s = static_cast<const arrow::Int64Scalar&>(*min.scalar());
  // The minimum is null when there are no rows, and then nothing needs padding. On false,
  // `lengths` is left as it came.
  if ((*lengths)->null_count() == 0 && (!s.is_valid || s.value > 0)) return false;
  // Raises every count to at least 1: lengths 2, 0, null are filled to 2, 0, 0 and padded to 2, 1,
  // 1. These are the row counts FlattenPaddedTypedListArray produces.
  ARROW_ASSIGN_OR_RAISE(
      auto padded,
      zelk::CallFunction("max_element_wise", {filled, arrow::Datum(int64_t{1})}, nullptr));
  *lengths = padded.chunked_array();
  return true;
}

}  // namespace

// Positions out of range are passed over without an error, and a repeated position is counted each
// time. Explode compares the count with the number of positions to find named columns that are not
// lists.
int count_list_columns(const ChunkedArrayVector& columns, const std::vector<int>& positions) {
  int count = 0;
  for (int p : positions) {
    if (p >= 0 && static_cast<size_t>(p) < columns.size() &&
        ::arrow::is_list(columns[p]->type()->id())) {
      ++count;
    }
  }
  return count;
}

// Compares two columns of list lengths row by row after raising null and 0 to 1, so 2, 0, null
// equals 2, 1, 1 but not 2, 2, 1. Neither input is changed.
Result<bool> check_if_equal(std::shared_ptr<ChunkedArray> a, std::shared_ptr<ChunkedArray> b) {
  if (a->length() != b->length()) return false;
  // pandas counts a missing or empty list as one element (the row it keeps
  // holds a missing value).
  const auto one = std::make_shared<arrow::Int64Scalar>(1);
  ARROW_ASSIGN_OR_RAISE(auto a1, FillNull(a, one, true));
  ARROW_ASSIGN_OR_RAISE(auto b1, FillNull(b, one, true));
  ARROW_ASSIGN_OR_RAISE(auto a0,
                        zelk::CallFunction("max_element_wise", {a1, arrow::Datum(one)}, nullptr));
  ARROW_ASSIGN_OR_RAISE(auto b0,
                        zelk::CallFunction("max_element_wise", {b1, arrow::Datum(one)}, nullptr));
  ARROW_ASSIGN_OR_RAISE(auto eq, zelk::CallFunction("equal", {a0, b0}, nullptr));
  // Nulls are skipped and no minimum count is asked for, so two columns without rows compare as
  // equal.
  arrow::compute::ScalarAggregateOptions all_options(true, 0);
  ARROW_ASSIGN_OR_RAISE(auto all, zelk::CallFunction("all", {eq}, &all_options));
  const auto& s = static_cast<const arrow::BooleanScalar&>(*all.scalar());
  return !s.is_valid || s.value;
}

Result<std::shared_ptr<ChunkedArray>> FlattenListArray(std::shared_ptr<ChunkedArray> column) {
  switch (column->type()->id()) {
    case arrow::Type::FIXED_SIZE_LIST:
      return FlattenTypedListArray<arrow::FixedSizeListArray>(column);
    case arrow::Type::LARGE_LIST:
      return FlattenTypedListArray<arrow::LargeListArray>(column);
    case arrow::Type::LIST:
      return FlattenTypedListArray<arrow::ListArray>(column);
    default:
      return TypeError("Unknown list type: ", column->type()->name());
  }
}

// Checks the positions, takes the list lengths of the first named column as repeat counts,
// compares the other named columns with them, then builds the output in the input column order.
// With source_positions one more column is appended at the end.
Result<ChunkedArrayVector> Explode(const ChunkedArrayVector& columns,
                                   const std::vector<int>& positions, bool source_positions) {
  // Runs before any column is looked up by position, since count_list_columns would silently skip
  // a bad one.
  for (int p : positions) {
    if (p < 0 || static_cast<size_t>(p) >= columns.size()) {
      return Status::IndexError("Explode: column position ", p, " is out of range [0, ",
                                columns.size(), ")");
    }
  }
  const int lists = count_list_columns(columns, positions);
  // Also covers an empty `positions`, so positions[0] exists from here on. Naming only columns
  // that are not lists returns the input unchanged.
  if (lists == 0) return ChunkedArrayVector(columns);
  // A mix of list and other columns is refused, as a plain value has no element count to match.
  if (lists != static_cast<int>(positions.size())) {
    return ValueError("columns must have matching element counts");
  }
  // One flag per column, so a position named twice still gives a single output column.
  std::vector<uint8_t> exploded(columns.size(), 0);
  exploded[positions[0]] = 1;
  ARROW_ASSIGN_OR_RAISE(auto lengths, get_list_array_length(columns[positions[0]]));
  for (size_t k = 1; k < positions.size(); ++k) {
    exploded[positions[k]] = 1;
    ARROW_ASSIGN_OR_RAISE(auto other, get_list_array_length(columns[positions[k]]));
    ARROW_ASSIGN_OR_RAISE(bool same, check_if_equal(lengths, other));
    if (!same) return ValueError("columns must have matching element counts");
  }
  // pandas keeps a row holding a missing value for an empty or missing list.
  ARROW_ASSIGN_OR_RAISE(const bool padded, PadLengths(&lengths));
  ChunkedArrayVector out(columns.size() + (source_positions ? 1 : 0));
  for (size_t i = 0; i < columns.size(); ++i) {
    if (exploded[i]) {
      if (padded) {
        ARROW_ASSIGN_OR_RAISE(out[i], FlattenPaddedListArray(columns[i]));
      } else {
        ARROW_ASSIGN_OR_RAISE(out[i], FlattenListArray(columns[i]));
      }
    } else {
      // Each value is repeated by the count of its row: a, b, c with counts 2, 1, 1 becomes a, a,
      // b, c. Repeat takes and returns a set of columns, here a set of one.
      ARROW_ASSIGN_OR_RAISE(auto repeated, Repeat({columns[i]}, lengths, nullptr));
      out[i] = std::move(repeated[0]);
    }
  }
  if (source_positions) {
    // Row numbers go through the same repeat as the data: 0, 1, 2 with counts 2, 1, 1 becomes 0,
    // 0, 1, 2, which tells for each output row where it came from.
    ARROW_ASSIGN_OR_RAISE(auto iota, MakeChunkedArrayIota(columns[0], 0, true));
    ARROW_ASSIGN_OR_RAISE(auto repeated, Repeat({iota}, lengths, nullptr));
    out.back() = std::move(repeated[0]);
  }
  return out;
}

}  // namespace zelk
