// Duplicate rows (drop_duplicates, duplicated) and setting the index.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "vondrel/backends/zelk/column.h"
#include "vondrel/backends/zelk/groupby.h"
#include "vondrel/backends/zelk/groupby_internal.h"
#include "vondrel/lib/compile_flags.h"
#include "zelk/groupby/groupby.h"
#include "zelk/selection/selection.h"
#include "zelk/make_array.h"
#include "zelk/utils.h"

namespace zelkbe {

using vondrel::ColumnName;

namespace {

// An empty subset means all data columns. Otherwise each name is looked up among the data columns
// only, so an index level cannot serve as a key. A name shared by several columns adds all of
// them. The level count is compared too, so a match that covers only some levels of a longer name,
// such as "a" for ("a", "x"), is a KeyError.
arrow::Result<ColumnVector> get_keys_for_checking_duplicates(
    const std::shared_ptr<ZelkTable>& table, const ColumnNameList& subset) {
  if (subset.empty()) return table->DataColumns();
  ColumnVector keys;
  for (const auto& name : subset) {
    auto found = FindColumnsByName(table->DataColumns(), name, false);
    if (found.empty() || found[0]->Name()->NumLevels() != name->NumLevels()) {
      return arrow::Status::Invalid("KeyError: " + name->ToString());
    }
    keys.insert(keys.end(), found.begin(), found.end());
  }
  return keys;
}

// pandas' keep=False reaches the kernel library as "none".
zelk::DropDuplicatesOptions MakeDropDuplicatesOptions(const std::string& keep,
                                                      bool append_positions) {
  zelk::DropDuplicatesOptions options;
  options.append_positions = append_positions;
  // Other values pass through unchecked here. KeepRows tests the mapped value itself before it
  // groups, so it must compare with "none" and not with "False".
  options.keep = (keep == "False" || keep == "false") ? "none" : keep;
  options.parallel = true;
  options.groupby_algo = MakeGroupByAggregateOptions(true, false).algo;
  return options;
}

// Several columns are unique when no combination repeats, even if single columns do. Grouping by
// all of them without aggregates leaves one row per distinct combination: (1, a), (1, b), (1, a)
// gives two groups for three rows, so the answer is false. No columns at all count as unique.
arrow::Result<bool> is_unique(const ColumnVector& columns) {
  if (columns.empty()) return true;
  if (columns.size() == 1) return columns[0]->is_unique();
  ARROW_ASSIGN_OR_RAISE(auto arrays, ToChunkedArrayVector(columns));
  const auto options = MakeGroupByAggregateOptions(false, false);
  ARROW_ASSIGN_OR_RAISE(auto groups, zelk::GroupByAggregate(arrays, arrays, {}, &options));
  return groups.at(0)->length() == arrays.at(0)->length();
}

// The rows that survive, found by grouping the row numbers by the keys (the
// first or last row of every group; with keep "none" the rows of groups of
// one), gathered in input order; with `positions` their row numbers follow
// as an int64 column.
arrow::Result<ChunkedArrayVector> KeepRows(const ChunkedArrayVector& values,
                                           const ChunkedArrayVector& keys,
                                           const std::string& keep, bool positions) {
  const auto dedup = MakeDropDuplicatesOptions(keep, positions);
  if (dedup.keep != "first" && dedup.keep != "last" && dedup.keep != "none") {
    return arrow::Status::Invalid("DropDuplicates: unsupported keep");
  }
  // The row count is read from the first key, so there must be one.
  if (keys.empty()) return arrow::Status::Invalid("DropDuplicates: keys are empty");
  const int64_t n = keys[0]->length();
  // The row numbers count from 0 because they are used below as positions for Take.
  ARROW_ASSIGN_OR_RAISE(auto rows, zelk::MakeChunkedArrayIota(n, 0, true));
  namespace cp = arrow::compute;
  // The row numbers are the only value column given to the group-by, hence field 0.
  const arrow::FieldRef row(arrow::FieldPath({0}));
  std::vector<cp::Aggregate> aggs = {
      cp::Aggregate(dedup.keep == "last" ? "hash_max" : "hash_min", nullptr, row, "")};
  // The group size is needed only here, to tell groups of one from the others.
  if (dedup.keep == "none") {
    aggs.push_back(
        cp::Aggregate("hash_count", std::make_shared<cp::CountOptions>(cp::CountOptions::ALL),
                      row, ""));
  }
  const auto options = MakeGroupByAggregateOptions(false, false);
  ARROW_ASSIGN_OR_RAISE(auto groups, zelk::GroupByAggregate({rows}, keys, aggs, &options));
  std::vector<int64_t> kept;
  kept.reserve(groups.at(keys.size())->length());
  // The group-by returns the key columns first and the aggregates after them, so keys.size() is
  // the min or max and keys.size() + 1 the count. The cast makes the Int64Array access in the loop
  // valid whatever integer type the aggregate has.
  ARROW_ASSIGN_OR_RAISE(auto firstDatum, cp::Cast(groups.at(keys.size()), arrow::int64()));
  const auto first = firstDatum.chunked_array();
  std::shared_ptr<arrow::ChunkedArray> counts;
  if (dedup.keep == "none") {
    ARROW_ASSIGN_OR_RAISE(auto c, cp::Cast(groups.at(keys.size() + 1), arrow::int64()));
    // The counts are joined into one chunk so that a single running group number can address them,
    // even if their chunks are cut differently from those of the row numbers.
    ARROW_ASSIGN_OR_RAISE(auto flat, arrow::Concatenate(c.chunked_array()->chunks()));
    counts = std::make_shared<arrow::ChunkedArray>(flat);
  }
  const int64_t* countValues =
      counts ? counts->chunk(0)->data()->GetValues<int64_t>(1) : nullptr;
  // g numbers the groups across all chunks, while i restarts in each chunk.
  int64_t g = 0;
  for (const auto& chunk : first->chunks()) {
    const auto& a = static_cast<const arrow::Int64Array&>(*chunk);
    for (int64_t i = 0; i < a.length(); ++i, ++g) {
      if (countValues && countValues[g] != 1) continue;
      kept.push_back(a.Value(i));
    }
  }
  // Groups need not come out in input order; sorting their row numbers restores it. For keys b, a,
  // b, c, a, "first" keeps rows 0, 1, 3, "last" keeps 2, 3, 4 and "none" keeps only row 3.
  std::sort(kept.begin(), kept.end());
  ChunkedArrayVector out;
  // When nothing was dropped the input arrays are returned without a copy. With positions this
  // shortcut is not taken, because the caller expects the extra column at the end.
  if (static_cast<int64_t>(kept.size()) == n && !positions) return values;
  ARROW_ASSIGN_OR_RAISE(auto indices, zelk::MakeArray(kept));
  for (const auto& v : values) {
    ARROW_ASSIGN_OR_RAISE(auto taken, cp::Take(v, indices));
    out.push_back(taken.chunked_array());
  }
  if (positions) out.push_back(std::make_shared<arrow::ChunkedArray>(indices));
  return out;
}

}  // namespace

// The index is handled in one of three ways. With ignore_index the result gets a new default
// index. A default index is not gathered; the surviving row numbers stand in for it, so rows 0, 1,
// 3 give the index 0, 1, 3. Any other index is gathered along with the data.
arrow::Result<std::shared_ptr<ZelkTable>> DropDuplicates(const std::shared_ptr<ZelkTable>& table,
                                                         const ColumnNameList& subset,
                                                         const std::string& keep,
                                                         bool ignore_index) {
  // A table without rows or without data columns is returned as it is, which also keeps an empty
  // key list from reaching KeepRows.
  if (table->IsEmpty()) return table;
  ARROW_ASSIGN_OR_RAISE(bool defaultIndex, HasDefaultIndex(table));
  ColumnVector valueColumns = table->DataColumns();
  const bool positions = defaultIndex && !ignore_index;
  if (!ignore_index && !defaultIndex) {
    // The index columns go after the data columns; the split at numData below depends on this
    // order.
    valueColumns.insert(valueColumns.end(), table->IndexColumns().begin(),
                        table->IndexColumns().end());
  }
  ARROW_ASSIGN_OR_RAISE(auto values, ToChunkedArrayVector(valueColumns));
  ARROW_ASSIGN_OR_RAISE(auto keyColumns, get_keys_for_checking_duplicates(table, subset));
  ARROW_ASSIGN_OR_RAISE(auto keys, ToChunkedArrayVector(keyColumns));
  ARROW_ASSIGN_OR_RAISE(auto kept, KeepRows(values, keys, keep, positions));
  ColumnVector columns;
  if (positions) {
    auto positionArray = kept.back();
    // The row numbers have no counterpart in valueColumns, so they are taken off before the arrays
    // are matched with those columns and added again as an unnamed column.
    kept.pop_back();
    columns = ToColumnVector(kept, valueColumns);
    columns.push_back(ChunkedArrayColumn::Make(ColumnName::None(), positionArray));
  } else {
    columns = ToColumnVector(kept, valueColumns);
  }
  const size_t numData = table->DataColumns().size();
  ColumnVector data(columns.begin(), columns.begin() + numData);
  if (ignore_index) return ZelkTable::Make(data, table->ColumnIndexNames(), false, -1);
  // What follows the data columns is either the single column of row numbers or the gathered index
  // columns.
  ColumnVector index(columns.begin() + numData, columns.end());
  return ZelkTable::Make(data, index, table->ColumnIndexNames(), table->IsMultiLevelRowIndex(),
                         -1);
}

// The result is one unnamed boolean column with the table's own index, since no row is removed.
arrow::Result<std::shared_ptr<ZelkTable>> Duplicated(const std::shared_ptr<ZelkTable>& table,
                                                     const ColumnNameList& subset,
                                                     const std::string& keep, bool range_index) {
  if (table->IsEmpty()) {
    // The index of an empty result is a range or a null-typed column, as range_index says; it has
    // no effect on a table with rows.
    return ZelkTable::MakeEmpty(arrow::boolean(), range_index, arrow::null(), nullptr);
  }
  ARROW_ASSIGN_OR_RAISE(auto all, table->AllColumnsAsChunkedArray());
  ARROW_ASSIGN_OR_RAISE(auto keyColumns, get_keys_for_checking_duplicates(table, subset));
  ARROW_ASSIGN_OR_RAISE(auto keys, ToChunkedArrayVector(keyColumns));
  ARROW_ASSIGN_OR_RAISE(auto rows, zelk::MakeChunkedArrayIota(all.at(0), 0, false));
  const auto options = MakeDropDuplicatesOptions(keep, false);
  ARROW_ASSIGN_OR_RAISE(auto mask, zelk::Duplicated(all, rows, keys, &options));
  ColumnVector data = {ChunkedArrayColumn::Make(ColumnName::None(), mask)};
  // The flag is passed as false, but Make turns it on when there are two or more index columns.
  return ZelkTable::Make(data, table->IndexColumns(), ColumnName::None(), false, -1);
}

// Each key must match exactly one data column: none is a KeyError, and several are refused because
// one level cannot be built from them. The checks come before the new table is built, and the
// input table is left unchanged.
arrow::Result<std::shared_ptr<ZelkTable>> SetIndex(const std::shared_ptr<ZelkTable>& table,
                                                   const ColumnNameList& keys, bool drop,
                                                   bool append, bool verify_integrity) {
  std::vector<int> positions;
  ColumnVector levels;
  for (const auto& key : keys) {
    auto found = FindColumnIndicesByName(table->DataColumns(), key);
    if (found.empty()) {
      return arrow::Status::Invalid("KeyError: None of [" + key->ToString() +
                                    "] are in the columns");
    }
    if (found.size() > 1) {
      return arrow::Status::Invalid("ValueError: Index data must be 1-dimensional");
    }
    positions.push_back(found[0]);
    // The level takes the key's name as the caller gave it, and the data column itself keeps its
    // own.
    levels.push_back(table->DataColumn(found[0])->Rename(key));
  }
  if (verify_integrity) {
    // The levels are judged together, so a value may repeat within one level as long as the whole
    // combination does not.
    ARROW_ASSIGN_OR_RAISE(bool unique, is_unique(levels));
    if (!unique) return arrow::Status::Invalid("ValueError: Index has duplicate keys");
  }
  ColumnVector index;
  // The existing levels stay in front and the new ones become the innermost.
  if (append) index = table->IndexColumns();
  index.insert(index.end(), levels.begin(), levels.end());
  ColumnVector data;
  for (int i = 0; i < table->NumDataColumns(); ++i) {
    // Columns are dropped by position. With columns a, b, c and key b, drop leaves a and c, and
    // without drop all three remain.
    if (drop && std::find(positions.begin(), positions.end(), i) != positions.end()) continue;
    data.push_back(table->DataColumn(i));
  }
  // If every data column became an index level, the row count is derived from the index. If there
  // are no keys and nothing is appended, Make supplies the default range index.
  return ZelkTable::Make(data, index, table->ColumnIndexNames(), index.size() > 1, -1);
}

TableKernelResult drop_duplicates(const TableHandle& table, const ColumnNameList& subset,
                                  const std::string& keep, tfrt::Attribute<bool> ignore_index,
                                  tfrt::Attribute<bool> keep_org_index_when_no_dup) {
  ZELKBE_KERNEL_TRACE() << "drop_duplicates\n";
  auto result = DropDuplicates(table.table, subset, keep, *ignore_index);
  if (!result.ok()) return TranslateError(result.status());
  // Rows are only ever removed, so equal counts mean that there was no duplicate. The input table
  // can then be handed back with its original index instead of one made of row numbers. With
  // ignore_index the caller wants a new index, so the shortcut does not apply.
  if ((*result)->NumRows() == table.table->NumRows() && *keep_org_index_when_no_dup &&
      !*ignore_index) {
    return NewHandleWithChain(table.table);
  }
  return NewHandleWithChain(*result);
}

TableKernelResult duplicated(const TableHandle& table, const ColumnNameList& subset,
                             const std::string& keep) {
  ZELKBE_KERNEL_TRACE() << "duplicated\n";
  // The pandas version matters only for an empty table: from pandas 2 on its result has a range
  // index, before that a null-typed one.
  auto result = Duplicated(table.table, subset, keep, !vondrel::_GetPdVersionUnder2());
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

TableKernelResult set_index(const TableHandle& table, const ColumnNameList& keys,
                            const TableHandle& arrays, const ColumnNameList& names,
                            tfrt::Attribute<bool> as_axis, tfrt::Attribute<bool> as_new,
                            tfrt::Attribute<bool> drop, tfrt::Attribute<bool> to_append,
                            tfrt::Attribute<bool> verify_integrity) {
  ZELKBE_KERNEL_TRACE() << "set_index\n";
  // This mode is refused before any key is looked up, so it fails the same way whatever the keys
  // are.
  if (*as_new) {
    return TranslateError(
        arrow::Status::NotImplemented("set_index: new index arrays are not supported"));
  }
  auto result = SetIndex(table.table, keys, *drop, *to_append, *verify_integrity);
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

}  // namespace zelkbe
