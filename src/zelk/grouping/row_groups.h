// Grouping of rows by equal keys, for drop-duplicates, duplicated and value
// counts.
//
// Stand-in for the group-by front door in these kernels: when the front door
// lands, its aggregations ("hash_count", "hash_min" / "hash_max" over row
// positions) can replace GroupRows here without changing the kernels'
// results.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <arrow/result.h>
#include <arrow/type_fwd.h>

namespace zelk {
namespace internal {

// Groups of equal key rows: nulls equal nulls, NaN equals NaN and -0.0 equals
// 0.0 in floating-point keys. Group ids are dense, in no particular order.
struct RowGroups {
  int64_t num_rows = 0;
  std::unique_ptr<uint32_t[]> group_of_row;  // one id per row (when asked for)
  std::vector<int64_t> first_row;            // per group: the smallest row
  std::vector<int64_t> last_row;             // per group: the largest row
  std::vector<int64_t> count;                // per group: number of rows
  // When not empty: group ids [runs[i], runs[i + 1]) have ascending first rows.
  std::vector<int64_t> runs;
  int64_t num_groups() const { return static_cast<int64_t>(first_row.size()); }
};

// Groups the rows of the key columns (one length, at least one column,
// fewer than 2^32 rows).
// Fixed-width, boolean, temporal and string keys are hashed in parallel row
// partitions on the CPU pool when `parallel`; other key types go through
// Arrow's grouper.
// Without `with_rows` only the per-group vectors are filled.
arrow::Result<RowGroups> GroupRows(const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys,
                                   bool parallel, bool with_rows = true);

// The groups in order of first appearance: their ids and first rows.
void GroupsInRowOrder(const RowGroups& groups, bool parallel, std::vector<int64_t>* ids,
                      std::vector<int64_t>* first_rows);

}  // namespace internal
}  // namespace zelk
