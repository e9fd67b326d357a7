// Row-wise reductions (axis 1) across the data columns of a table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <arrow/chunked_array.h>
#include <arrow/result.h>

namespace zelkbe {

class Column;
class ZelkTable;

// One value per row across the data columns: "sum", "mean", "count", "all"
// or "any" (nulls skipped); NotImplemented "unsupported function: <name>"
// otherwise. Sums of unsigned integers are uint64; means add the values as
// floats. Under pandas 2, rows that mix text or times with numbers (and text
// alone, times alone, categoricals alone for what pandas refuses there) fail
// with pandas' TypeError, for every reduction but counts, any and all.
// Means of timestamps or durations alone are of their type.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> aggregateHorizontalHelper(
    std::shared_ptr<ZelkTable> table, const std::string& func);

// Whether pandas answers the row-wise reduction `func` of these columns in
// its nullable kinds: some column is of them and the rows hold numbers or
// booleans (not both), and the reduction is not a count.
bool RowwiseInNullableKinds(const std::vector<std::shared_ptr<Column>>& columns,
                            const std::string& func);

// The row sums of the numeric columns (every column when none is numeric;
// string columns alone are concatenated); `length` rows for no columns.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> sumHorizontal(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns, int64_t length);

// Non-null values per row (int64).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> countHorizontal(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns, int64_t length);

// "and" or "or" of every row's values as booleans, nulls skipped.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> logicalHorizontal(
    const std::string& op, const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns,
    int64_t length);

}  // namespace zelkbe
