// Sorting and repeating lists of columns with the kernel library's sort and
// repeat.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <arrow/chunked_array.h>
#include <arrow/result.h>

#include "vondrel/backends/zelk/table/column.h"

namespace zelkbe {

// All columns reordered by the keys at `keys` (one ascending flag per key);
// rows with a null key go last with `na_last`, first otherwise. Names kept.
arrow::Result<ColumnVector> SortColumns(const ColumnVector& columns, const std::vector<int>& keys,
                                        const std::vector<bool>& ascending, bool na_last);
// Row i repeated repeats[i] times (or `repeats` times), in row order. With
// `with_source_positions` an unnamed int64 column of source rows follows.
// Repeats is a std::shared_ptr<arrow::ChunkedArray> of counts or an int64_t.
template <typename Repeats>
arrow::Result<ColumnVector> RepeatColumns(const ColumnVector& columns, const Repeats& repeats,
                                          bool with_source_positions);
extern template arrow::Result<ColumnVector> RepeatColumns(
    const ColumnVector&, const std::shared_ptr<arrow::ChunkedArray>&, bool);
extern template arrow::Result<ColumnVector> RepeatColumns(const ColumnVector&, const int64_t&,
                                                          bool);

}  // namespace zelkbe
