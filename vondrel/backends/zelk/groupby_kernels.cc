// Group-wise rank, shift and correlation of backend tables.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <arrow/api.h>

#include "vondrel/backends/zelk/column.h"
#include "vondrel/backends/zelk/groupby.h"
#include "vondrel/backends/zelk/groupby_internal.h"
#include "vondrel/backends/zelk/project.h"
#include "vondrel/backends/zelk/table.h"
#include "vondrel/backends/zelk/table_align.h"
#include "zelk/groupby/groupby.h"

namespace zelkbe {

namespace {

// Ranks, shifts and correlates table columns within groups of rows sharing key values. Each
// operation first resolves its keys and targets into one bundle, then hands the bundled arrays to
// the kernel library. Rank and shift give one value per input row, so their results go back under
// the table's own index; correlation gives one row per group and builds a new table from the group
// keys. The wrappers at the end unpack handles and attributes, call these operations and translate
// a failed status into a kernel error.
struct GroupWise {
  // Parallel to `keys`: entry i of both is the same key, once as a labelled column and once as its
  // array.
  ColumnVector keyColumns;
  // Parallel to `values`. Results carry no labels, so they are named by position from here.
  ColumnVector targets;
  ChunkedArrayVector keys;
  ChunkedArrayVector values;
};

// Keys resolved against the table; targets: the selected data columns, or
// every data column that is not itself a key.
arrow::Result<GroupWise> PrepareGroupWise(const std::shared_ptr<ZelkTable>& table,
                                          const ColumnNameList& keys,
                                          const ColumnSelection* selection) {
  GroupWise g;
  ARROW_ASSIGN_OR_RAISE(g.keyColumns, getKeyColumns(table, keys));
  // A selection is taken as given: a key column it names stays a target. Only the branch without a
  // selection leaves keys out.
  if (selection) {
    ARROW_ASSIGN_OR_RAISE(auto projected, ProjectColumns(table, *selection, false));
    g.targets = projected->DataColumns();
  } else {
    for (const auto& c : table->DataColumns()) {
      bool isKey = false;
      // Compares the column objects themselves, not their labels, so a data column that merely
      // shares a key's label is still a target.
      for (const auto& k : g.keyColumns) isKey |= (k == c);
      if (!isKey) g.targets.push_back(c);
    }
  }
  // Converted only once both column lists are final, which keeps arrays and columns in the same
  // order.
  ARROW_ASSIGN_OR_RAISE(g.keys, ToChunkedArrayVector(g.keyColumns));
  ARROW_ASSIGN_OR_RAISE(g.values, ToChunkedArrayVector(g.targets));
  return g;
}

// Needs `results` in the order of `g.targets`, with no more entries than it, and each array
// holding one value per input row in row order, because the table's index columns are reused
// unchanged.
std::shared_ptr<ZelkTable> RowWiseResult(const std::shared_ptr<ZelkTable>& table,
                                         const GroupWise& g, const ChunkedArrayVector& results) {
  ColumnVector data;
  for (size_t i = 0; i < results.size(); ++i) {
    data.push_back(ChunkedArrayColumn::Make(g.targets[i]->Name(), results[i]));
  }
  return ZelkTable::Make(data, table->IndexColumns(), table->ColumnIndexNames(),
                         table->IsMultiLevelRowIndex(), -1);
}

}  // namespace

// A null `selection` ranks every non-key data column. The keys do not appear in the result unless
// the selection names them.
arrow::Result<std::shared_ptr<ZelkTable>> GroupByRank(const std::shared_ptr<ZelkTable>& table,
                                                      const ColumnNameList& keys,
                                                      const ColumnSelection* selection,
                                                      const std::string& method,
                                                      const std::string& na_option,
                                                      bool ascending, bool dropna) {
  LogOperation("GroupByRank");
  ARROW_ASSIGN_OR_RAISE(auto g, PrepareGroupWise(table, keys, selection));
  // Float64 can hold fractional ranks: two rows tied for places 1 and 2 both get 1.5 when ties are
  // averaged.
  ARROW_ASSIGN_OR_RAISE(auto ranks, zelk::GroupByRank(g.values, g.keys, method, na_option,
                                                      ascending, dropna, arrow::float64(), true));
  return RowWiseResult(table, g, ranks);
}

// Shares its preparation and result building with GroupByRank; only a shift by zero needs an extra
// step, which restores column kinds from the unshifted targets.
arrow::Result<std::shared_ptr<ZelkTable>> GroupByShift(const std::shared_ptr<ZelkTable>& table,
                                                       const ColumnNameList& keys,
                                                       const ColumnSelection* selection,
                                                       int64_t periods, bool dropna) {
  LogOperation("GroupByShift");
  ARROW_ASSIGN_OR_RAISE(auto g, PrepareGroupWise(table, keys, selection));
  ARROW_ASSIGN_OR_RAISE(auto shifted,
                        zelk::GroupByShift(g.values, g.keys, periods, dropna, true));
  auto result = RowWiseResult(table, g, shifted);
  if (periods != 0) return result;
  // Nothing moved: text keeps its own missing values (a shift fills NaN).
  return result->WithDataColumns(KeepPandasKinds(g.targets, result->DataColumns()));
}

// Correlates one target of `table` with the single data column of `other`, group by group.
// `selection` narrows only `table`; `other` must already have exactly one data column.
arrow::Result<std::shared_ptr<ZelkTable>> GroupByCorrwith(
    const std::shared_ptr<ZelkTable>& table, const ColumnNameList& keys,
    const ColumnSelection* selection, const std::shared_ptr<ZelkTable>& other, bool as_index,
    bool dropna, bool sort) {
  LogOperation("GroupByCorrwith");
  ARROW_ASSIGN_OR_RAISE(auto g, PrepareGroupWise(table, keys, selection));
  ARROW_ASSIGN_OR_RAISE(auto others, ToChunkedArrayVector(other->DataColumns()));
  // Must come before the `[0]` accesses below, which rely on exactly one array on each side.
  if (g.values.size() != 1 || others.size() != 1) {
    return arrow::Status::NotImplemented("Unsupported GroupByCorrwith: ",
                                         g.values.size() > 1 ? "N" : "1", ":",
                                         others.size() > 1 ? "N" : "1");
  }
  // Rows pair by index label as pandas aligns them: the other column is
  // reindexed onto the table's rows (a label it lacks gives a missing value,
  // which the correlation skips; a repeated label pairs every row with each).
  // Tables on the same index pair by position.
  bool sameIndex = other->NumRows() == table->NumRows() &&
                   other->IndexColumns().size() == table->IndexColumns().size();
  // Stops at the first differing level. Types must match too, so int32 and int64 levels with equal
  // numbers go through alignment. Two tables with no index columns and equal row counts skip the
  // loop and pair by position.
  for (size_t i = 0; sameIndex && i < table->IndexColumns().size(); ++i) {
    ARROW_ASSIGN_OR_RAISE(auto mine, table->IndexColumns()[i]->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(auto theirs, other->IndexColumns()[i]->ToChunkedArray());
    sameIndex = mine->type()->Equals(theirs->type()) && mine->Equals(*theirs);
  }
  ChunkedArrayVector keyArrays = g.keys;
  auto x = g.values[0];
  auto y = others[0];
  if (!sameIndex) {
    // Keys travel through the alignment with the value column. If a repeated label turns 3 rows
    // into 4, keys, x and y all have 4 entries; the original key arrays would be too short.
    ColumnVector columns = g.keyColumns;
    columns.push_back(g.targets[0]);
    auto left = ZelkTable::Make(columns, table->IndexColumns(), table->ColumnIndexNames(),
                                table->IsMultiLevelRowIndex(), table->NumRows());
    AlignOptions options;
    options.mode = static_cast<int32_t>(AlignMode::Left);
    ARROW_ASSIGN_OR_RAISE(auto aligned, AlignTablesOnIndex({left, other}, &options));
    ARROW_ASSIGN_OR_RAISE(auto mine, ToChunkedArrayVector(aligned.table_columns.at(0)));
    ARROW_ASSIGN_OR_RAISE(auto theirs, ToChunkedArrayVector(aligned.table_columns.at(1)));
    // The left columns come back as they were put in: with two keys, positions 0 and 1 are the
    // keys and position 2 is the value.
    keyArrays.assign(mine.begin(), mine.begin() + static_cast<std::ptrdiff_t>(g.keys.size()));
    x = mine.at(g.keys.size());
    y = theirs.at(0);
  }
  ARROW_ASSIGN_OR_RAISE(auto result, zelk::GroupByCorrwith(keyArrays, x, y, dropna, sort));
  if (HasCategoricalKey(g.keys)) {
    // Every category is a group (missing correlation where no row is).
    auto options = MakeGroupByAggregateOptions(dropna, sort);
    // One function name is given because one result column follows the keys.
    ARROW_RETURN_NOT_OK(AddUnusedCategories({"corrwith"}, g.keys, options, result));
  }
  ColumnVector keyColumns, corr;
  for (size_t i = 0; i < g.keyColumns.size(); ++i) {
    keyColumns.push_back(ChunkedArrayColumn::Make(g.keyColumns[i]->Name(), result.at(i)));
  }
  // Result columns after the keys map back to targets by subtracting the key count: with two keys,
  // column 2 takes the label of target 0.
  for (size_t i = g.keyColumns.size(); i < result.size(); ++i) {
    corr.push_back(
        ChunkedArrayColumn::Make(g.targets.at(i - g.keyColumns.size())->Name(), result[i]));
  }
  // The group keys become the index here; otherwise they lead the data columns, ahead of the
  // correlation.
  if (as_index) {
    return ZelkTable::Make(corr, keyColumns, table->ColumnIndexNames(), false, -1);
  }
  keyColumns.insert(keyColumns.end(), corr.begin(), corr.end());
  return ZelkTable::Make(keyColumns, table->ColumnIndexNames(), false, -1);
}

// Passes no selection, so all non-key data columns are ranked.
TableKernelResult groupby_rank(const TableHandle& table, const ColumnNameList& keys,
                               const std::string& method, const std::string& na_option,
                               tfrt::Attribute<bool> ascending, tfrt::Attribute<bool> dropna) {
  ZELKBE_KERNEL_TRACE() << "groupby_rank\n";
  auto result = GroupByRank(table.table, keys, nullptr, method, na_option, *ascending, *dropna);
  // The status is checked first because `*result` may only be read when the call succeeded.
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

TableKernelResult groupby_select_rank(const TableHandle& table, const ColumnNameList& keys,
                                      const ColumnSelection& selection, const std::string& method,
                                      const std::string& na_option,
                                      tfrt::Attribute<bool> ascending,
                                      tfrt::Attribute<bool> dropna) {
  ZELKBE_KERNEL_TRACE() << "groupby_select_rank\n";
  auto result =
      GroupByRank(table.table, keys, &selection, method, na_option, *ascending, *dropna);
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

// `selection` is always supplied but counts only when `with_selector` is true; otherwise a null
// pointer requests every non-key column.
TableKernelResult groupby_shift(const TableHandle& table, const ColumnNameList& keys,
                                const ColumnSelection& selection, int64_t periods,
                                tfrt::Attribute<bool> dropna,
                                tfrt::Attribute<bool> with_selector) {
  ZELKBE_KERNEL_TRACE() << (*with_selector ? "groupby_select_shift\n" : "groupby_shift\n");
  auto result = GroupByShift(table.table, keys, *with_selector ? &selection : nullptr, periods,
                             *dropna);
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

// Without the selector, `table` must have exactly one non-key data column, or the call ends in a
// NotImplemented error.
TableKernelResult groupby_corrwith(const TableHandle& table, const ColumnNameList& keys,
                                   const ColumnSelection& selection, const TableHandle& other,
                                   tfrt::Attribute<bool> as_index, tfrt::Attribute<bool> dropna,
                                   tfrt::Attribute<bool> sort,
                                   tfrt::Attribute<bool> with_selector) {
  ZELKBE_KERNEL_TRACE() << (*with_selector ? "groupby_select_corrwith\n"
                                           : "groupby_corrwith\n");
  auto result = GroupByCorrwith(table.table, keys, *with_selector ? &selection : nullptr,
                                other.table, *as_index, *dropna, *sort);
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

}  // namespace zelkbe
