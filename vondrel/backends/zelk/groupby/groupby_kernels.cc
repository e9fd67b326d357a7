// Group-wise rank, shift and correlation of backend tables.
#include "vondrel/backends/zelk/groupby/groupby_kernels.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/extension_type.h>

#include "vondrel/backends/zelk/groupby/groupby_categories.h"
#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/backends/zelk/groupby/groupby_aggregate.h"
#include "vondrel/backends/zelk/groupby/groupby_internal.h"
#include "vondrel/backends/zelk/select/project.h"
#include "vondrel/backends/zelk/table/column_ops.h"
#include "vondrel/backends/zelk/table/column_reshape.h"
#include "vondrel/backends/zelk/table/missing_values.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/backends/zelk/labels/table_align.h"
#include "vondrel/backends/zelk/rows/table_rows.h"
#include "vondrel/backends/zelk/rows/table_sort.h"
#include "vondrel/values/metadata.h"
#include "zelk/errors.h"
#include "zelk/groupby/groupby.h"
#include "zelk/sort/sort.h"

namespace zelkbe {

namespace {

struct GroupWise {
  ColumnVector keyColumns;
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
  if (selection) {
    ARROW_ASSIGN_OR_RAISE(auto projected, ProjectColumns(table, *selection, false));
    g.targets = projected->DataColumns();
  } else {
    for (const auto& c : table->DataColumns()) {
      bool isKey = false;
      for (const auto& k : g.keyColumns) isKey |= (k == c);
      if (!isKey) g.targets.push_back(c);
    }
  }
  ARROW_ASSIGN_OR_RAISE(g.keys, ToChunkedArrayVector(g.keyColumns));
  ARROW_ASSIGN_OR_RAISE(g.values, ToChunkedArrayVector(g.targets));
  return g;
}

std::shared_ptr<ZelkTable> RowWiseResult(const std::shared_ptr<ZelkTable>& table,
                                         const GroupWise& g, const ChunkedArrayVector& results) {
  ColumnVector data;
  for (size_t i = 0; i < results.size(); ++i) {
    // No rows: a categorical keeps its categories.
    data.push_back(KeepDictionaryOfEmpty(
        g.targets[i], ChunkedArrayColumn::Make(g.targets[i]->Name(), results[i])));
  }
  return ZelkTable::Make(data, table->IndexColumns(), table->ColumnIndexNames(),
                         table->IsMultiLevelRowIndex(), -1);
}

// The results of the targets of pandas' nullable kinds with NaN (a value)
// in the rows whose key is missing; with `keep_missing_values`, NA stays where
// the target's own value is missing too (pandas' rank with na_option "keep").
arrow::Status NaNWhereKeyMissing(const GroupWise& g, ChunkedArrayVector& results,
                                 bool keep_missing_values) {
  bool masked = false;
  for (const auto& t : g.targets) masked = masked || t->HoldsMaskedValues();
  if (!masked) return arrow::Status::OK();
  arrow::Datum missing;
  for (const auto& key : g.keys) {
    if (key->null_count() == 0) continue;
    ARROW_ASSIGN_OR_RAISE(auto nulls, arrow::compute::CallFunction("is_null", {key}));
    if (missing.kind() == arrow::Datum::NONE) {
      missing = std::move(nulls);
    } else {
      ARROW_ASSIGN_OR_RAISE(missing, arrow::compute::CallFunction("or", {missing, nulls}));
    }
  }
  if (missing.kind() == arrow::Datum::NONE) return arrow::Status::OK();
  for (size_t i = 0; i < results.size() && i < g.targets.size(); ++i) {
    if (!g.targets[i]->HoldsMaskedValues() || !arrow::is_floating(results[i]->type()->id()))
      continue;
    ARROW_ASSIGN_OR_RAISE(
        auto nan, arrow::MakeScalar(results[i]->type(), std::numeric_limits<double>::quiet_NaN()));
    arrow::Datum where = missing;
    if (keep_missing_values && i < g.values.size() && g.values[i]->null_count() > 0) {
      ARROW_ASSIGN_OR_RAISE(auto valid, arrow::compute::CallFunction("is_valid", {g.values[i]}));
      ARROW_ASSIGN_OR_RAISE(where, arrow::compute::CallFunction("and", {where, valid}));
    }
    ARROW_ASSIGN_OR_RAISE(auto kept,
                          arrow::compute::CallFunction("if_else", {where, nan, results[i]}));
    results[i] = kept.chunked_array();
  }
  return arrow::Status::OK();
}

}  // namespace

arrow::Result<std::shared_ptr<ZelkTable>> GroupByRank(const std::shared_ptr<ZelkTable>& table,
                                                      const ColumnNameList& keys,
                                                      const ColumnSelection* selection,
                                                      const std::string& method,
                                                      const std::string& na_option, bool ascending,
                                                      bool dropna) {
  ZELKBE_TRACE_HERE() << "zelkbe::GroupByRank\n";
  // pandas' checks of the options, before any column is read.
  if (na_option != "keep" && na_option != "top" && na_option != "bottom") {
    return zelk::ValueError("na_option must be one of 'keep', 'top', or 'bottom'");
  }
  static const char* const kMethods[] = {"average", "min", "max", "first", "dense"};
  if (std::none_of(std::begin(kMethods), std::end(kMethods),
                   [&](const char* m) { return method == m; })) {
    return zelk::KeyError("'", method, "'");
  }
  ARROW_ASSIGN_OR_RAISE(auto g, PrepareGroupWise(table, keys, selection));
  // pandas ranks a NaN of its nullable floats (a value) above every number,
  // each NaN apart; the rank takes it for a missing value: refused rather
  // than answered otherwise.
  for (const auto& target : g.targets) {
    ARROW_ASSIGN_OR_RAISE(bool nan, HoldsNaNValues(*target));
    if (nan) {
      return zelk::NotImplementedError(
          "rank of pandas' nullable floats holding NaN as a value is not supported: pandas ranks "
          "each such NaN above every number, where the rank takes it for a missing value");
    }
  }
  // Intervals have no order pandas ranks by: a column of them refuses the
  // rank, as pandas' group-by of one column or of a frame does.
  for (const auto& values : g.values) {
    const std::string interval = IntervalDtypeName(*values->type());
    if (interval.empty()) continue;
    if (selection != nullptr && selection->isScalar) {
      return zelk::TypeError("rank is not supported for ", interval, " dtype");
    }
    return zelk::NotImplementedError("function is not implemented for this dtype: ", interval);
  }
  // Values of an extension type over integers (periods: their ordinals) rank
  // as their storage, which orders them as pandas does; the sort takes no
  // extension type (and naming one in its refusal would need Python).
  for (auto& values : g.values) {
    if (!IsOverIntegers(*values->type())) continue;
    ARROW_ASSIGN_OR_RAISE(values, StorageOf(values));
  }
  ARROW_ASSIGN_OR_RAISE(auto ranks, zelk::GroupByRank(g.values, g.keys, method, na_option,
                                                      ascending, dropna, arrow::float64(), true));
  // pandas ranks its nullable kinds in Float64, and gives a row whose key is
  // missing (dropped) NaN there, not NA (NA where its value is missing too
  // and missing values keep no rank).
  if (dropna) ARROW_RETURN_NOT_OK(NaNWhereKeyMissing(g, ranks, na_option == "keep"));
  auto result = RowWiseResult(table, g, ranks);
  return result->WithDataColumns(DerivedPandasKinds(g.targets, result->DataColumns()));
}

arrow::Result<std::shared_ptr<ZelkTable>> GroupByShift(const std::shared_ptr<ZelkTable>& table,
                                                       const ColumnNameList& keys,
                                                       const ColumnSelection* selection,
                                                       int64_t periods, bool dropna) {
  ZELKBE_TRACE_HERE() << "zelkbe::GroupByShift\n";
  ARROW_ASSIGN_OR_RAISE(auto g, PrepareGroupWise(table, keys, selection));
  ARROW_ASSIGN_OR_RAISE(auto shifted, zelk::GroupByShift(g.values, g.keys, periods, dropna, true));
  auto result = RowWiseResult(table, g, shifted);
  if (periods != 0) {
    // Rows without a row `periods` away in their group are missing: pandas'
    // nullable kinds keep their kind (the fill is NA), NumPy integers become
    // float64.
    ARROW_ASSIGN_OR_RAISE(auto columns,
                          WithMissingAsPandas(KeepPandasKinds(g.targets, result->DataColumns())));
    return result->WithDataColumns(columns);
  }
  // Nothing moved: text keeps its own missing values (a shift fills NaN).
  return result->WithDataColumns(KeepPandasKinds(g.targets, result->DataColumns()));
}

arrow::Result<std::shared_ptr<ZelkTable>> GroupByCorrwith(const std::shared_ptr<ZelkTable>& table,
                                                          const ColumnNameList& keys,
                                                          const ColumnSelection* selection,
                                                          const std::shared_ptr<ZelkTable>& other,
                                                          bool as_index, bool dropna, bool sort) {
  ZELKBE_TRACE_HERE() << "zelkbe::GroupByCorrwith\n";
  ARROW_ASSIGN_OR_RAISE(auto g, PrepareGroupWise(table, keys, selection));
  ARROW_ASSIGN_OR_RAISE(auto others, ToChunkedArrayVector(other->DataColumns()));
  if (g.values.size() != 1 || others.size() != 1) {
    return arrow::Status::NotImplemented(
        "Unsupported GroupByCorrwith: ", g.values.size() > 1 ? "N" : "1", ":",
        others.size() > 1 ? "N" : "1");
  }
  // Rows pair by index label as pandas aligns them: the other column is
  // reindexed onto the table's rows (a label it lacks gives a missing value,
  // which the correlation skips; a repeated label pairs every row with each).
  // Tables on the same index pair by position.
  bool sameIndex = other->NumRows() == table->NumRows() &&
                   other->IndexColumns().size() == table->IndexColumns().size();
  for (size_t i = 0; sameIndex && i < table->IndexColumns().size(); ++i) {
    ARROW_ASSIGN_OR_RAISE(auto mine, table->IndexColumns()[i]->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(auto theirs, other->IndexColumns()[i]->ToChunkedArray());
    sameIndex = mine->type()->Equals(theirs->type()) && mine->Equals(*theirs);
  }
  ChunkedArrayVector keyArrays = g.keys;
  auto x = g.values[0];
  auto y = others[0];
  if (!sameIndex) {
    ColumnVector columns = g.keyColumns;
    columns.push_back(g.targets[0]);
    auto left = ZelkTable::Make(columns, table->IndexColumns(), table->ColumnIndexNames(),
                                table->IsMultiLevelRowIndex(), table->NumRows());
    AlignOptions options;
    options.mode = static_cast<int32_t>(AlignMode::Left);
    ARROW_ASSIGN_OR_RAISE(auto aligned, AlignTablesOnIndex({left, other}, &options));
    ARROW_ASSIGN_OR_RAISE(auto mine, ToChunkedArrayVector(aligned.table_columns.at(0)));
    ARROW_ASSIGN_OR_RAISE(auto theirs, ToChunkedArrayVector(aligned.table_columns.at(1)));
    keyArrays.assign(mine.begin(), mine.begin() + static_cast<std::ptrdiff_t>(g.keys.size()));
    x = mine.at(g.keys.size());
    y = theirs.at(0);
  }
  ARROW_ASSIGN_OR_RAISE(auto result, zelk::GroupByCorrwith(keyArrays, x, y, dropna, sort));
  if (HasCategoricalKey(g.keys)) {
    // Every category is a group (missing correlation where no row is).
    auto options = MakeGroupByAggregateOptions(dropna, sort);
    ARROW_RETURN_NOT_OK(AddUnusedCategories({"corrwith"}, g.keys, options, result));
  }
  ColumnVector keyColumns, corr;
  for (size_t i = 0; i < g.keyColumns.size(); ++i) {
    keyColumns.push_back(ChunkedArrayColumn::Make(g.keyColumns[i]->Name(), result.at(i)));
  }
  for (size_t i = g.keyColumns.size(); i < result.size(); ++i) {
    corr.push_back(
        ChunkedArrayColumn::Make(g.targets.at(i - g.keyColumns.size())->Name(), result[i]));
  }
  if (as_index) {
    return ZelkTable::Make(corr, keyColumns, table->ColumnIndexNames(), false, -1);
  }
  keyColumns.insert(keyColumns.end(), corr.begin(), corr.end());
  return ZelkTable::Make(keyColumns, table->ColumnIndexNames(), false, -1);
}

namespace {

// Whether a column can be ranked by its values alone: a number or a boolean
// with no missing value (null, or NaN in a float column), which a sort would
// place by the null position.
bool HasOnlyOrderedNumbers(const arrow::ChunkedArray& values) {
  const arrow::Type::type id = values.type()->id();
  if (!arrow::is_integer(id) && !arrow::is_floating(id) && id != arrow::Type::BOOL) return false;
  if (values.null_count() != 0) return false;
  if (id != arrow::Type::DOUBLE && id != arrow::Type::FLOAT) return true;
  for (const auto& chunk : values.chunks()) {
    const int64_t n = chunk->length();
    bool nan = false;
    if (id == arrow::Type::DOUBLE) {
      const double* v = static_cast<const arrow::DoubleArray&>(*chunk).raw_values();
      for (int64_t i = 0; i < n; ++i) nan |= v[i] != v[i];
    } else {
      const float* v = static_cast<const arrow::FloatArray&>(*chunk).raw_values();
      for (int64_t i = 0; i < n; ++i) nan |= v[i] != v[i];
    }
    if (nan) return false;
  }
  return true;
}

// The rows the sort and the group-wise head would keep, in the sorted order,
// without sorting every row: each group's best `n` rows by the one sort key
// (ties to the earlier row, as the stable sort orders them), then those rows
// sorted by value and row. Null when the pair must run as written: several
// sort keys, a key that is not a plain number column or holds a missing
// value (placed by `na_position`), a count that is not positive, or a name
// the sort or the grouping refuses (their own error is then raised).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> SortedHeadRows(
    const std::shared_ptr<ZelkTable>& table, const ColumnNameList& by,
    const std::vector<bool>& ascending, const ColumnNameList& keys, int64_t n, bool dropna) {
  if (by.size() != 1 || ascending.size() != 1 || by[0] == nullptr || n <= 0 || table->NumRows() < 2)
    return nullptr;
  // None is no sort key (the sort raises KeyError even where a column
  // carries that label).
  const vondrel::ColumnName& name = *by[0];
  if (name.single && name.levels.size() == 1 && name.levels[0].IsLeaf()) {
    const auto& scalar = std::get<0>(name.levels[0].value);
    if (scalar == nullptr || !scalar->is_valid) return nullptr;
  }
  ColumnVector columns = ConcatColumnVectors(table->DataColumns(), table->IndexColumns());
  auto position = vondrel::FindSingleColumnIndexByName(MakeColumnNameVector(columns), by[0], true);
  if (!position) return nullptr;
  auto valuesOr = columns.at(static_cast<size_t>(*position))->ToChunkedArray();
  if (!valuesOr.ok()) return nullptr;
  std::shared_ptr<arrow::ChunkedArray> values = *valuesOr;
  if (!HasOnlyOrderedNumbers(*values)) return nullptr;
  auto keyColumns = getKeyColumns(table, keys);
  if (!keyColumns.ok()) return nullptr;
  ARROW_ASSIGN_OR_RAISE(auto keyArrays, ToChunkedArrayVector(*keyColumns));
  // No group has more rows than the table.
  n = std::min(n, table->NumRows());
  if (n > std::numeric_limits<int32_t>::max()) return nullptr;
  auto rows = zelk::GroupByTopRows(keyArrays, values, n, !ascending[0], dropna);
  if (!rows.ok()) {
    if (rows.status().IsTypeError() || zelk::IsDeclined(rows.status())) return nullptr;
    return rows.status();
  }
  std::shared_ptr<arrow::ChunkedArray> chosen = *rows;
  if (chosen->length() < 2) return chosen;
  ARROW_ASSIGN_OR_RAISE(auto chosenValues, arrow::compute::Take(values, chosen));
  const auto order =
      ascending[0] ? arrow::compute::SortOrder::Ascending : arrow::compute::SortOrder::Descending;
  const zelk::ChunkedArrayList sortKeys = {chosenValues.chunked_array(), chosen};
  ARROW_ASSIGN_OR_RAISE(auto sorted,
                        zelk::SortColumns(zelk::ChunkedArrayList{chosen}, sortKeys,
                                          {order, arrow::compute::SortOrder::Ascending}, nullptr));
  return sorted.at(0);
}

}  // namespace

arrow::Result<std::shared_ptr<ZelkTable>> GroupBySortedHead(const std::shared_ptr<ZelkTable>& table,
                                                            const ColumnNameList& by,
                                                            const std::vector<bool>& ascending,
                                                            bool na_pos, const ColumnNameList& keys,
                                                            const ColumnSelection* selection,
                                                            int64_t n, bool dropna) {
  ZELKBE_TRACE_HERE() << "zelkbe::GroupBySortedHead\n";
  ARROW_ASSIGN_OR_RAISE(auto rows, SortedHeadRows(table, by, ascending, keys, n, dropna));
  if (rows == nullptr) {
    ARROW_ASSIGN_OR_RAISE(auto sorted, SortValues(table, by, ascending, na_pos, false, false));
    return GroupByHeadOrTailTable(sorted, keys, selection, n, dropna, true);
  }
  std::shared_ptr<ZelkTable> working = table;
  if (selection) {
    ARROW_ASSIGN_OR_RAISE(working, ProjectColumns(table, *selection, false));
  }
  auto rowids = ZelkTable::Make({ChunkedArrayColumn::Make(vondrel::ColumnName::None(), rows)},
                                table->ColumnIndexNames(), false, rows->length());
  return TakeRows(working, rowids, true, false, false);
}

TableKernelResult groupby_rank(const TableHandle& table, const ColumnNameList& keys,
                               const std::string& method, const std::string& na_option,
                               tfrt::Attribute<bool> ascending, tfrt::Attribute<bool> dropna) {
  ZELKBE_KERNEL_TRACE() << "groupby_rank\n";
  auto result = GroupByRank(table.table, keys, nullptr, method, na_option, *ascending, *dropna);
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

TableKernelResult groupby_select_rank(const TableHandle& table, const ColumnNameList& keys,
                                      const ColumnSelection& selection, const std::string& method,
                                      const std::string& na_option, tfrt::Attribute<bool> ascending,
                                      tfrt::Attribute<bool> dropna) {
  ZELKBE_KERNEL_TRACE() << "groupby_select_rank\n";
  auto result = GroupByRank(table.table, keys, &selection, method, na_option, *ascending, *dropna);
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

TableKernelResult groupby_shift(const TableHandle& table, const ColumnNameList& keys,
                                const ColumnSelection& selection, int64_t periods,
                                tfrt::Attribute<bool> dropna, tfrt::Attribute<bool> with_selector) {
  ZELKBE_KERNEL_TRACE() << (*with_selector ? "groupby_select_shift\n" : "groupby_shift\n");
  auto result =
      GroupByShift(table.table, keys, *with_selector ? &selection : nullptr, periods, *dropna);
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

TableKernelResult groupby_corrwith(const TableHandle& table, const ColumnNameList& keys,
                                   const ColumnSelection& selection, const TableHandle& other,
                                   tfrt::Attribute<bool> as_index, tfrt::Attribute<bool> dropna,
                                   tfrt::Attribute<bool> sort,
                                   tfrt::Attribute<bool> with_selector) {
  ZELKBE_KERNEL_TRACE() << (*with_selector ? "groupby_select_corrwith\n" : "groupby_corrwith\n");
  auto result = GroupByCorrwith(table.table, keys, *with_selector ? &selection : nullptr,
                                other.table, *as_index, *dropna, *sort);
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

TableKernelResult groupby_sorted_head(const TableHandle& table, const ColumnNameList& sort_keys,
                                      const std::vector<bool>& orders, const ColumnNameList& keys,
                                      const ColumnSelection& selection, int64_t n,
                                      tfrt::Attribute<bool> dropna, tfrt::Attribute<bool> na_pos,
                                      tfrt::Attribute<bool> with_selector) {
  ZELKBE_KERNEL_TRACE() << "groupby_sorted_head\n";
  auto result = GroupBySortedHead(table.table, sort_keys, orders, *na_pos, keys,
                                  *with_selector ? &selection : nullptr, n, *dropna);
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

}  // namespace zelkbe
