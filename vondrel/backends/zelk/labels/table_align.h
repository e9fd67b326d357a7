// Index alignment of tables: one common row index for several tables and
// each table's data columns reindexed onto it, row for row, as pandas aligns
// frames and series by their row labels before it combines them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <arrow/result.h>

#include "llvm/Support/Error.h"
#include "tfrt/kernel.h"
#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/values/column_name.h"

namespace zelkbe {

class ZelkTable;

enum class AlignMode : int32_t {
  // The sorted union of every table's index, unless all indexes are equal.
  All = 0,
  // Two tables; the second reindexed onto the first's index.
  Left = 1,
  // Two tables; the full outer join of the indexes (towards the multi-level
  // side when only one has a multi-level index).
  Outer = 2,
};

struct AlignOptions {
  int32_t mode = static_cast<int32_t>(AlignMode::All);
  // Mode 2, full outer join: shared levels first in the joined index.
  bool shared_levels_first = false;
  // The indexes' labels came in zones of their own and meet in UTC: labels
  // equal there are still two indexes (pandas joins them into the sorted union).
  bool zones_differ = false;
};

struct AlignedTables {
  ColumnVector index_columns;
  // One entry per input table: its data columns on `index_columns`.
  std::vector<ColumnVector> table_columns;
};

// A null `options` means mode 0. Repeated labels pair like pandas' join in
// modes 1 and 2; mode 0 refuses them when the indexes differ ("ValueError:
// cannot reindex on an axis with duplicate labels").
arrow::Result<AlignedTables> AlignTablesOnIndex(
    const std::vector<std::shared_ptr<ZelkTable>>& tables, const AlignOptions* options);

// Two column axes that are matched by label (a frame operator, where with a
// frame): axes of one depth match as they are. Axes of different depths (a
// multi-level axis against a single-level one, or two multi-level axes of
// different level counts) match only when their labels are the same, one by
// one and in order, a multi-level label equal to the tuple of the same items
// (then `*same_labels` is set); otherwise pandas refuses ("ValueError: cannot
// join with no overlapping index names"), and so do we: no kernel that pairs
// labels level by level ever sees labels of two depths.
arrow::Status CheckColumnAxesMatch(const ZelkTable& left, const ZelkTable& right,
                                   bool* same_labels);

// `source_columns`, labelled by `source_index`, reindexed onto `index` (null
// where a label is missing).
arrow::Result<ColumnVector> AlignColumns(const ColumnVector& index,
                                         const ColumnVector& source_index,
                                         const ColumnVector& source_columns);

// pandas' DataFrame from several series: the first data column of every
// table, aligned on the row labels, under the i-th name (an empty name list
// gives the default names 0, 1, ...). `range_index` gives an empty list's
// result an empty range index.
arrow::Result<std::shared_ptr<ZelkTable>> CreateTableFromColumns(
    const std::vector<std::shared_ptr<ZelkTable>>& tables,
    const std::vector<std::shared_ptr<vondrel::ColumnName>>& names, bool range_index);

// pandas' s1.corr(s2): the Pearson coefficient over the rows whose labels
// both series have, with values on both sides.
arrow::Result<std::shared_ptr<vondrel::Scalar>> CorrVecVec(const std::shared_ptr<ZelkTable>& left,
                                                           const std::shared_ptr<ZelkTable>& right,
                                                           const std::string& method,
                                                           unsigned int min_periods);

// Kernels.
llvm::Expected<std::pair<TableHandle, tsl::Chain>> create_table_from_columns(
    const std::vector<TableHandle>& tables,
    const std::vector<std::shared_ptr<vondrel::ColumnName>>& names);
llvm::Expected<std::shared_ptr<vondrel::Scalar>> series_corr(const TableHandle& table,
                                                             const TableHandle& other,
                                                             const std::string& method,
                                                             tfrt::Attribute<uint32_t> min_periods);

}  // namespace zelkbe
