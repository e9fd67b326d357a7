// pandas' set_index and the assignment of a new index (reset_index is in
// table_labels.cc).
#include "vondrel/backends/zelk/groupby/table_set_index.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <arrow/api.h>

#include "vondrel/backends/zelk/groupby/groupby_aggregate.h"
#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/backends/zelk/table/column_ops.h"
#include "zelk/errors.h"
#include "zelk/groupby/groupby.h"

namespace zelkbe {

namespace {

// Tells whether no two rows agree on all the given columns. A single column answers for itself;
// several are grouped together as keys with no aggregates, which leaves one row per distinct
// combination, so equal lengths mean no repeats. Rows (1,a), (1,b), (1,a) form 2 groups out of 3
// rows, which gives false.
arrow::Result<bool> is_unique(const ColumnVector& columns) {
  // No columns count as unique; this also keeps the at(0) calls below from running on empty
  // vectors.
  if (columns.empty()) return true;
  if (columns.size() == 1) return columns[0]->is_unique();
  ARROW_ASSIGN_OR_RAISE(auto arrays, ToChunkedArrayVector(columns));
  const auto options = MakeGroupByAggregateOptions(false, false);
  ARROW_ASSIGN_OR_RAISE(auto groups, GroupByAggregateAnyEngine(arrays, arrays, {}, options));
  return groups.at(0)->length() == arrays.at(0)->length();
}

// The index levels of SetIndex from the data columns of `arrays`, under
// `names` (none: the columns' own names).
arrow::Result<std::shared_ptr<ZelkTable>> SetIndexFromArrays(
    const std::shared_ptr<ZelkTable>& table, bool as_axis, bool append, bool verify_integrity,
    const std::shared_ptr<ZelkTable>& arrays, const ColumnNameList& names) {
  // A table without data columns takes an index of any length as its axis;
  // the old levels kept in front must still be as long as the new ones.
  const bool any_length =
      as_axis && table->NumDataColumns() == 0 && !(append && !table->IndexColumns().empty());
  // With as_axis, a table of 3 rows but no data columns takes arrays of 5 rows; if append also
  // keeps an old level, the same call fails here, since 3 and 5 row levels cannot sit side by
  // side.
  if (!any_length && table->NumRows() != arrays->NumRows()) {
    return zelk::ValueError("Length mismatch: Expected " + std::to_string(table->NumRows()) +
                            " rows, received array of length " + std::to_string(arrays->NumRows()));
  }
  const ColumnVector& levels = arrays->DataColumns();
  if (levels.empty()) {
    return zelk::ValueError("Must pass non-zero number of levels/codes");
  }
  if (verify_integrity) {
    ARROW_ASSIGN_OR_RAISE(bool unique, is_unique(levels));
    if (!unique) return zelk::ValueError("Index has duplicate keys");
  }
  ColumnVector index;
  if (append) index = table->IndexColumns();
  // Without names the levels go in as they are, with the names they already carry.
  if (names.empty()) {
    index.insert(index.end(), levels.begin(), levels.end());
  } else {
    // The counts must match because the loop below reads names[i] for every level.
    if (names.size() != levels.size()) {
      return zelk::ValueError("Length mismatch: Expected " + std::to_string(levels.size()) +
                              " columns, received " + std::to_string(names.size()));
    }
    for (size_t i = 0; i < levels.size(); ++i) index.push_back(levels[i]->Rename(names[i]));
  }
  // The size counts the kept levels too: one old level plus one appended makes 2, so the flag is
  // true.
  return ZelkTable::Make(table->DataColumns(), index, table->ColumnIndexNames(), index.size() > 1,
                         -1);
}

}  // namespace

// Non-null arrays take precedence, and keys and drop are then ignored. Otherwise the levels come
// from the keys, and as_axis, arrays and names play no part. An error returns before a new table
// is made.
arrow::Result<std::shared_ptr<ZelkTable>> SetIndex(const std::shared_ptr<ZelkTable>& table,
                                                   const ColumnNameList& keys, bool as_axis,
                                                   bool drop, bool append, bool verify_integrity,
                                                   const std::shared_ptr<ZelkTable>& arrays,
                                                   const ColumnNameList& names) {
  if (arrays != nullptr) {
    return SetIndexFromArrays(table, as_axis, append, verify_integrity, arrays, names);
  }
  std::vector<int> positions;
  ColumnVector levels;
  // The order of the keys, not that of the columns, sets the order of the levels. Only data
  // columns are searched, so the name of an existing index level does not count as a key.
  for (const auto& key : keys) {
    auto found = FindColumnIndicesByName(table->DataColumns(), key);
    if (found.empty()) {
      return zelk::KeyError("None of [" + key->ToString() + "] are in the columns");
    }
    // A name shared by several data columns cannot tell which one is meant, so it is refused.
    if (found.size() > 1) {
      return zelk::ValueError("Index data must be 1-dimensional");
    }
    // Positions are kept so that the drop below goes by place and needs no second name lookup.
    positions.push_back(found[0]);
    // A column's values make an index without a frequency, as in pandas.
    levels.push_back(ChunkedArrayColumn::WithFreq(table->DataColumn(found[0])->Rename(key), {}));
  }
  if (verify_integrity) {
    ARROW_ASSIGN_OR_RAISE(bool unique, is_unique(levels));
    if (!unique) return zelk::ValueError("Index has duplicate keys");
  }
  ColumnVector index;
  if (append) index = table->IndexColumns();
  index.insert(index.end(), levels.begin(), levels.end());
  ColumnVector data;
  // With columns a, b, c, keys c, a and drop, positions is {2, 0}: only b stays as data, and the
  // levels are c, then a. Without drop the key columns appear both as data and as levels.
  for (int i = 0; i < table->NumDataColumns(); ++i) {
    if (drop && std::find(positions.begin(), positions.end(), i) != positions.end()) continue;
    data.push_back(table->DataColumn(i));
  }
  return ZelkTable::Make(data, index, table->ColumnIndexNames(), index.size() > 1, -1);
}

TableKernelResult set_index(const TableHandle& table, const ColumnNameList& keys,
                            const TableHandle& arrays, const ColumnNameList& names,
                            tfrt::Attribute<bool> as_axis, tfrt::Attribute<bool> as_new,
                            tfrt::Attribute<bool> drop, tfrt::Attribute<bool> to_append,
                            tfrt::Attribute<bool> verify_integrity) {
  ZELKBE_KERNEL_TRACE() << "set_index\n";
  // SetIndex reads null arrays as a request to use the keys, so without this check as_new with no
  // table would quietly index by keys instead of failing.
  if (*as_new && arrays.table == nullptr) {
    return TranslateError(arrow::Status::Invalid("set_index: no table of new index arrays"));
  }
  // Without as_new the keys decide; the arrays and names are not read.
  auto result = *as_new ? SetIndex(table.table, keys, *as_axis, *drop, *to_append,
                                   *verify_integrity, arrays.table, names)
                        : SetIndex(table.table, keys, *as_axis, *drop, *to_append,
                                   *verify_integrity, nullptr, {});
  // The status must be tested first, as the result may be dereferenced only when it holds a table.
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

}  // namespace zelkbe
