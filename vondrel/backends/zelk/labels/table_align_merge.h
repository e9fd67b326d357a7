// The outer alignment of two flat indexes of unique 64-bit labels by a merge
// of the sorted labels, without a hash join (see table_align.h).
#pragma once

#include <memory>
#include <optional>

#include <arrow/result.h>

#include "vondrel/backends/zelk/labels/table_align.h"

namespace zelkbe {

class ZelkTable;

namespace internal {
// The full outer alignment of two tables whose indexes are one level each of
// the same 64-bit label type (int64, timestamp, duration, date64), without
// nulls or repeated labels: the labels are sorted (when not already
// ascending) and merged; the result equals the join's (ascending union, a
// level's name kept when both sides share it). nullopt when the indexes do
// not qualify (default indexes included).
arrow::Result<std::optional<AlignedTables>> AlignUniqueLabelsByMerge(
    const std::shared_ptr<ZelkTable>& left, const std::shared_ptr<ZelkTable>& right);
}  // namespace internal

}  // namespace zelkbe
