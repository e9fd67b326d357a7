// Sorting and repeating lists of columns with the kernel library's sort and
// repeat.
#include "vondrel/backends/zelk/table/column_reshape.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/backends/zelk/table/column_ops.h"
#include "vondrel/backends/zelk/table/missing_values.h"
#include "zelk/repeat/repeat.h"
#include "zelk/sort/sort.h"

namespace zelkbe {

using arrow::ChunkedArray;
using arrow::Result;
using arrow::Status;

// The keys are given as positions in the list, and key columns are also part of the sorted output.
// Both lists go to the kernel in one call, so all columns are reordered together.
Result<ColumnVector> SortColumns(const ColumnVector& columns, const std::vector<int>& keys,
                                 const std::vector<bool>& ascending, bool na_last) {
  if (keys.size() != ascending.size()) {
    return Status::Invalid("SortColumns: ", keys.size(), " keys but ", ascending.size(),
                           " ascending flags");
  }
  ColumnVector key_columns;
  for (int k : keys) {
    // The negative test must come first: cast to size_t, -1 would turn into a huge number.
    if (k < 0 || static_cast<size_t>(k) >= columns.size()) {
      return Status::Invalid("SortColumns: key position ", k, " out of range");
    }
    key_columns.push_back(columns[k]);
  }
  // The keys get their own list, so replacing an entry in it leaves the output arrays alone.
  ARROW_ASSIGN_OR_RAISE(auto key_arrays, ToChunkedArrayVector(key_columns));
  ARROW_ASSIGN_OR_RAISE(auto arrays, ToChunkedArrayVector(columns));
  std::vector<arrow::compute::SortOrder> orders;
  orders.reserve(ascending.size());
  for (bool up : ascending) {
    orders.push_back(up ? arrow::compute::SortOrder::Ascending
                        : arrow::compute::SortOrder::Descending);
  }
  // Takes the arrays and the directions by pointer and may change both, so it has to run after
  // they are filled and before the sort.
  ARROW_RETURN_NOT_OK(NaNValuesLastInSort(key_columns, &key_arrays, &orders));
  zelk::SortOptions options;
  options.nullPlacement = na_last ? 1 : 0;
  // A default index holds each row's position.
  options.positionColumns.assign(columns.size(), false);
  // Start 0 and step 1 make the value at row i equal to i. The stop only sets the length and needs
  // no test. A range starting at 5 does not qualify.
  for (size_t i = 0; i < columns.size(); ++i) {
    const auto* range = dynamic_cast<const RangeColumn*>(columns[i].get());
    options.positionColumns[i] =
        range != nullptr && range->GetRange().start == 0 && range->GetRange().step == 1;
  }
  ARROW_ASSIGN_OR_RAISE(auto sorted, zelk::SortColumns(arrays, key_arrays, orders, &options));
  return ToColumnVector(sorted, columns);
}

template <typename Repeats>
Result<ColumnVector> RepeatColumns(const ColumnVector& columns, const Repeats& repeats,
                                   bool with_source_positions) {
  ARROW_ASSIGN_OR_RAISE(auto arrays, ToChunkedArrayVector(columns));
  const zelk::RepeatOptions options{with_source_positions, /*parallel=*/true};
  ARROW_ASSIGN_OR_RAISE(auto repeated, zelk::Repeat(arrays, repeats, &options));
  // Repeated values keep their column's kinds; the positions are unnamed.
  return ToColumnVector(repeated, columns);
}

// The template body is visible only here, so these two instantiations serve the callers, matching
// the extern declarations in the header. Another type for Repeats needs a line in both places, or
// linking fails.
template Result<ColumnVector> RepeatColumns(const ColumnVector&,
                                            const std::shared_ptr<ChunkedArray>&, bool);
template Result<ColumnVector> RepeatColumns(const ColumnVector&, const int64_t&, bool);

}  // namespace zelkbe
