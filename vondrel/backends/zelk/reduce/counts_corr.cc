// Value counts and the correlation matrix of a table's columns.
#include "vondrel/backends/zelk/reduce/counts_corr.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/util/bit_util.h>

#include "tfrt/kernel.h"
#include "tfrt/tracing.h"
#include "runtime/logging.h"
#include "vondrel/backends/zelk/frames/object_origins.h"
#include "vondrel/backends/zelk/frames/pandas_calls.h"
#include "vondrel/backends/zelk/support/kernel_families.h"
#include "vondrel/backends/zelk/support/kernel_list.h"
#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/backends/zelk/table/column_ops.h"
#include "vondrel/backends/zelk/support/tracing.h"
#include "vondrel/backends/zelk/table/label_lookup.h"
#include "vondrel/backends/zelk/table/missing_values.h"
#include "vondrel/options/compile_flags.h"
#include "zelk/extension_values.h"
#include "zelk/statistics/statistics.h"
#include "zelk/type_dispatch.h"
#include "zelk/utils.h"

namespace zelkbe {

using arrow::Status;

namespace {

template <typename Index>
void CountCodes(const arrow::ArrayData& indices, int64_t* counts, int64_t* nulls) {
  const Index* codes = indices.GetValues<Index>(1);
  if (indices.GetNullCount() == 0) {
    for (int64_t i = 0; i < indices.length; ++i) ++counts[codes[i]];
    return;
  }
  const uint8_t* valid = indices.buffers[0]->data();
  for (int64_t i = 0; i < indices.length; ++i) {
    if (arrow::bit_util::GetBit(valid, indices.offset + i)) {
      ++counts[codes[i]];
    } else {
      ++*nulls;
    }
  }
}

// The value counts of a categorical series: one row per category, in the
// categories' order and unused ones included (count 0), then the missing
// values unless dropped; sorted by count as pandas sorts them. Null when
// the chunks do not share one dictionary (the general counting applies).
arrow::Result<ChunkedArrayVector> CategoricalCounts(
    const std::shared_ptr<arrow::ChunkedArray>& column, const zelk::ValueCountsOptions& o) {
  if (column->num_chunks() == 0) return ChunkedArrayVector{};
  const auto& type = static_cast<const arrow::DictionaryType&>(*column->type());
  const auto dict = static_cast<const arrow::DictionaryArray&>(*column->chunk(0)).dictionary();
  for (const auto& chunk : column->chunks()) {
    const auto& d = static_cast<const arrow::DictionaryArray&>(*chunk).dictionary();
    if (d != dict && !d->Equals(*dict)) return ChunkedArrayVector{};
  }
  const int64_t k = dict->length();
  std::vector<int64_t> counts(static_cast<size_t>(k), 0);
  int64_t nulls = 0;
  for (const auto& chunk : column->chunks()) {
    const auto& indices = *static_cast<const arrow::DictionaryArray&>(*chunk).indices()->data();
    const bool counted = zelk::DispatchByType(
        type.index_type()->id(), zelk::kSignedInts,
        [&](auto tag) {
          CountCodes<decltype(tag)>(indices, counts.data(), &nulls);
          return true;
        },
        [] { return false; });
    if (!counted) return ChunkedArrayVector{};
  }
  std::vector<int64_t> order(static_cast<size_t>(k));
  for (int64_t i = 0; i < k; ++i) order[i] = i;
  if (!o.dropna && nulls > 0) {
    order.push_back(-1);
  }
  auto count_of = [&](int64_t code) { return code < 0 ? nulls : counts[code]; };
  if (o.sort) {
    // pandas sorts the counts of its categories (the missing values' last)
    // with NumPy's default sort: equal counts come in the order it leaves.
    std::vector<int64_t> listed;
    listed.reserve(order.size());
    for (int64_t code : order) listed.push_back(count_of(code));
    std::vector<int64_t> unsorted = std::move(order);
    order.clear();
    for (int64_t k : pandas_sort_order(listed, o.ascending)) {
      order.push_back(unsorted[static_cast<size_t>(k)]);
    }
  }
  arrow::Int32Builder codes;
  arrow::Int64Builder out;
  for (int64_t code : order) {
    ARROW_RETURN_NOT_OK(code < 0 ? codes.AppendNull() : codes.Append(static_cast<int32_t>(code)));
    ARROW_RETURN_NOT_OK(out.Append(count_of(code)));
  }
  ARROW_ASSIGN_OR_RAISE(auto code_array, codes.Finish());
  ARROW_ASSIGN_OR_RAISE(auto count_array, out.Finish());
  auto key_type = arrow::dictionary(arrow::int32(), type.value_type(), type.ordered());
  ARROW_ASSIGN_OR_RAISE(auto keys, arrow::DictionaryArray::FromArrays(key_type, code_array, dict));
  std::shared_ptr<arrow::Array> result_counts = count_array;
  if (o.normalize) {
    int64_t total = 0;
    for (int64_t code : order) total += count_of(code);
    arrow::DoubleBuilder proportions;
    for (int64_t code : order) {
      ARROW_RETURN_NOT_OK(
          proportions.Append(static_cast<double>(count_of(code)) / static_cast<double>(total)));
    }
    ARROW_ASSIGN_OR_RAISE(result_counts, proportions.Finish());
  }
  return ChunkedArrayVector{std::make_shared<arrow::ChunkedArray>(keys),
                            std::make_shared<arrow::ChunkedArray>(result_counts)};
}

// The order in which pandas puts the counts it made (a series' values in
// their first appearance, a frame's rows by their keys): Series.sort_values,
// NumPy's default sort, whose order of equal counts is its own; the counts
// of pandas' Arrow-backed text (a call whose text is all string[pyarrow])
// are sorted by Arrow, stably (none given).
std::function<std::vector<int64_t>(const std::vector<int64_t>&, bool)> PandasCountOrder(
    bool arrow_text) {
  if (arrow_text) return nullptr;
  return [](const std::vector<int64_t>& counts, bool ascending) {
    return pandas_sort_order(counts, ascending);
  };
}

}  // namespace

arrow::Result<std::shared_ptr<ZelkTable>> ValueCounts(std::shared_ptr<ZelkTable> table, bool sort,
                                                      bool ascending, bool dropna, bool normalize,
                                                      bool is_series,
                                                      std::shared_ptr<vondrel::ColumnName> name) {
  // A categorical series, or frame of one categorical column, of no rows
  // still counts its categories (0 each).
  bool categorical =
      table->NumDataColumns() == 1 && table->DataColumn(0)->Type()->id() == arrow::Type::DICTIONARY;
  if (categorical) {
    ARROW_ASSIGN_OR_RAISE(auto values, table->DataColumn(0)->ToChunkedArray());
    categorical = values->num_chunks() > 0;
  }
  if (table->NumRows() == 0 && !is_series && table->NumDataColumns() > 0 && !categorical) {
    // A frame of no rows: no value to count, over an index of one level per
    // column (a MultiIndex of the columns' own types, as in pandas).
    ColumnVector index;
    for (const auto& c : table->DataColumns()) {
      ARROW_ASSIGN_OR_RAISE(auto none, c->Slice(0, 0));
      index.push_back(std::move(none));
    }
    ARROW_ASSIGN_OR_RAISE(auto counts, ChunkedArrayColumn::MakeEmpty(
                                           name != nullptr ? name : vondrel::ColumnName::None(),
                                           normalize ? arrow::float64() : arrow::int64()));
    const auto& count_name = counts->Name();
    auto axis = vondrel::ColumnName::MakeDefaultColumnNames(std::max(1, count_name->NumLevels()),
                                                            !count_name->single);
    return ZelkTable::Make({counts}, index, axis, true, 0);
  }
  if (table->IsEmpty() && !categorical) {
    const bool typed = is_series && table->NumDataColumns() > 0;
    auto index_type = typed ? table->DataColumn(0)->Type() : arrow::int64();
    // (pandas counts no intervals over an index of objects)
    if (typed && zelk::IsIntervalType(*index_type)) index_type = arrow::null();
    ARROW_ASSIGN_OR_RAISE(
        auto empty,
        ZelkTable::MakeEmpty(normalize ? arrow::float64() : arrow::int64(), false, index_type,
                             name != nullptr ? name : vondrel::ColumnName::None()));
    const bool masked = typed && table->DataColumn(0)->HoldsMaskedValues();
    if (!typed || (name == nullptr && !masked)) return empty;
    // A series' index is named like the series, as pandas names it; values
    // of pandas' nullable kinds keep them, and so do their counts.
    ColumnVector index{empty->IndexColumns()[0]};
    ColumnVector data{empty->DataColumns()[0]};
    if (name != nullptr) index[0] = index[0]->Rename(table->DataColumn(0)->Name());
    if (masked) {
      index[0] = KeepPandasKinds({table->DataColumn(0)}, index)[0];
      ARROW_ASSIGN_OR_RAISE(auto values, data[0]->ToChunkedArray());
      data[0] = ChunkedArrayColumn::Make(data[0]->Name(), std::move(values), true);
    }
    return ZelkTable::Make(data, index, empty->ColumnIndexNames(), false, 0);
  }
  if (is_series && table->NumDataColumns() != 1) {
    return Status::Invalid("value_counts: Series with multiple data columns!");
  }
  for (const auto& column : table->DataColumns()) {
    // (pandas counts lists and dicts as Python objects)
    if (const char* kind = NestedValueKind(*column)) {
      return Status::NotImplemented("value_counts of a column of ", kind, "s is not supported");
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto columns, ToChunkedArrayVector(table->DataColumns()));
  for (const auto& column : columns) {
    if (!dropna) ARROW_RETURN_NOT_OK(RefuseNoneBesideNaN(*column, "value_counts"));
  }
  zelk::ValueCountsOptions options;
  options.sort = sort;
  options.ascending = ascending;
  options.dropna = dropna;
  options.normalize = normalize;
  options.preserve_order = is_series;
  options.parallel = true;
  ChunkedArrayVector counted;
  // A series, or a frame of one column, of categoricals counts every
  // category (pandas groups the frame's rows with observed=False); the rows
  // of several columns count the combinations seen.
  if (columns.size() == 1 && columns[0]->type()->id() == arrow::Type::DICTIONARY) {
    ARROW_ASSIGN_OR_RAISE(counted, CategoricalCounts(columns[0], options));
  }
  const auto& inputs = table->DataColumns();
  // Values of pandas' nullable kinds keep them, and so do a series' counts.
  const bool masked = is_series && inputs[0]->HoldsMaskedValues();
  if (counted.empty()) {
    // Counted as pandas counts and sorts (pandas' nullable kinds' missing
    // values after the others).
    options.missing_last = masked && !dropna;
    options.count_order =
        PandasCountOrder(is_series && columns[0]->type()->id() == arrow::Type::LARGE_STRING &&
                         ReadOnlyArrowStrings());
    ARROW_ASSIGN_OR_RAISE(counted, zelk::ValueCounts(columns, &options));
  }

  // (Integers beside missing values are pandas' float64, their missing
  // values dropped or not.)
  for (size_t i = 0; i < inputs.size() && i < counted.size(); ++i) {
    ARROW_ASSIGN_OR_RAISE(counted[i], AsPandasHoldsThem(*inputs[i], counted[i]));
  }
  // (pandas counts a Series of no interval, missing ones only, over an index
  // of objects: NaN where it counts them)
  if (is_series && zelk::IsIntervalType(*inputs[0]->Type()) &&
      inputs[0]->NullCount() == inputs[0]->Length()) {
    ARROW_ASSIGN_OR_RAISE(counted[0],
                          zelk::MakeChunkedArrayOfNull(counted[0]->length(), arrow::utf8()));
  }
  ColumnVector index;
  std::shared_ptr<Column> counts;
  if (is_series) {
    // A series' distinct values keep their missing text (a frame's rows
    // become labels of NaN, as in pandas).
    const bool none = inputs[0]->TextNullsAreNone() && arrow::is_string(*counted[0]->type());
    // (A categorical's categories of pandas' nullable kinds stay so; its
    // counts are NumPy's.)
    const bool kind = masked || inputs[0]->HoldsMaskedCategories();
    // The counts of pandas' string dtype of Python storage are Int64 (those
    // of its Arrow-backed one, a call whose text is all string[pyarrow],
    // come back in NumPy's int64).
    const bool masked_counts = masked || (TextHoldsNA(*inputs[0]) && !ReadOnlyArrowStrings());
    // (Booleans pandas holds as objects stay objects, their missing values
    // dropped or not; the levels of a frame's counts are of the values'
    // own kind, as pandas infers them.)
    const bool objects = MovedObjects(*inputs[0], *counted[0]->type(), counted[0]->null_count());
    if (name != nullptr) {
      index.push_back(
          ChunkedArrayColumn::Make(inputs[0]->Name(), counted[0], none || kind, objects));
      counts = ChunkedArrayColumn::Make(name, counted[1], masked_counts);
    } else {
      index.push_back(
          ChunkedArrayColumn::Make(vondrel::ColumnName::None(), counted[0], none || kind, objects));
      counts = ChunkedArrayColumn::Make(inputs[0]->Name(), counted[1], masked_counts);
    }
  } else {
    for (size_t i = 0; i < inputs.size(); ++i) {
      index.push_back(
          ChunkedArrayColumn::Make(inputs[i]->Name(), counted[i], inputs[i]->KeepsPandasKind()));
    }
    counts = ChunkedArrayColumn::Make(name != nullptr ? name : vondrel::ColumnName::None(),
                                      counted.back());
  }
  const auto& count_name = counts->Name();
  auto axis = vondrel::ColumnName::MakeDefaultColumnNames(std::max(1, count_name->NumLevels()),
                                                          !count_name->single);
  return ZelkTable::Make({counts}, index, axis, !is_series, -1);
}

arrow::Result<std::shared_ptr<ZelkTable>> CorrTable(std::shared_ptr<ZelkTable> table,
                                                    const std::string& method, unsigned min_periods,
                                                    bool numeric_only) {
  tfrt::tracing::TracingScope scope(tfrt::tracing::TracingLevel::Default, [&] {
    return tracing::internal::KernelParams("CorrTable",
                                           {{"shape", tracing::Shape(table)},
                                            {"dtypes", tracing::DataTypes(table)},
                                            {"null_counts", tracing::NullCounts(table)},
                                            {"num_chunks", tracing::NumChunks(table)},
                                            {"method", method},
                                            {"min_periods", min_periods},
                                            {"numeric_only", numeric_only}});
  });
  if (method != "pearson") {
    return Status::NotImplemented("corr: supports only calculation of pearson correlation!");
  }
  ColumnVector chosen;
  for (const auto& column : table->DataColumns()) {
    if (numeric_only) {
      // pandas' numbers and booleans, its nullable kinds among them; a column
      // of None, booleans beside None (both object columns) and durations
      // are not numbers.
      const auto type = column->Type();
      if (type->id() == arrow::Type::NA ||
          !zelk::IsNumericLike(*type, /*include_bool=*/true, /*include_duration=*/false)) {
        continue;
      }
      if (type->id() == arrow::Type::BOOL && !column->HoldsMaskedValues()) {
        ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
        if (values->null_count() > 0) continue;
      }
    }
    chosen.push_back(column);
  }
  ARROW_ASSIGN_OR_RAISE(auto arrays, ToChunkedArrayVector(chosen));
  for (auto& array : arrays) {
    // pandas correlates datetimes and durations as their counts of
    // nanoseconds (NaT missing).
    const auto id = array->type()->id();
    if (id != arrow::Type::TIMESTAMP && id != arrow::Type::DURATION) continue;
    ARROW_ASSIGN_OR_RAISE(auto counts, zelk::ReinterpretCastTo(array, arrow::int64(),
                                                               /*parallel=*/false));
    array = std::move(counts);
  }
  ARROW_ASSIGN_OR_RAISE(auto matrix, zelk::ComputeCorrelation(arrays, min_periods, nullptr));
  ColumnVector data;
  data.reserve(chosen.size());
  for (size_t i = 0; i < chosen.size(); ++i) {
    data.push_back(ChunkedArrayColumn::Make(chosen[i]->Name(), matrix[i]));
  }
  ARROW_ASSIGN_OR_RAISE(auto labels, MakeColumnIndexTable(chosen, table->ColumnIndexNames()));
  return ZelkTable::Make(data, labels->IndexColumns(), table->ColumnIndexNames(),
                         labels->IsMultiLevelRowIndex(), -1);
}

llvm::Expected<std::pair<TableHandle, tsl::Chain>> value_counts(
    const TableHandle& table, tfrt::Attribute<bool> ascending, tfrt::Attribute<bool> dropna,
    tfrt::Attribute<bool> is_series, tfrt::Attribute<bool> normalize, tfrt::Attribute<bool> sort) {
  ZELKBE_KERNEL_TRACE() << "value_counts\n";
  if (table.table == nullptr) return tfrt::MakeStringError("value_counts: no table");
  std::shared_ptr<vondrel::ColumnName> name;
  if (!vondrel::GetPdVersionUnder2()) {
    name = vondrel::ColumnName::Single(*normalize ? "proportion" : "count");
  }
  auto result = ValueCounts(table.table, *sort, *ascending, *dropna, *normalize, *is_series, name);
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

llvm::Expected<std::pair<TableHandle, tsl::Chain>> corr_table(const TableHandle& table,
                                                              const std::string& method,
                                                              tfrt::Attribute<uint32_t> min_periods,
                                                              tfrt::Attribute<bool> numeric_only) {
  ZELKBE_KERNEL_TRACE() << "corr_table\n";
  if (table.table == nullptr) return tfrt::MakeStringError("table_corr: no table");
  auto result = CorrTable(table.table, method, *min_periods, *numeric_only);
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

// The general kernel set's value counts and the correlation matrix (kernels.cc).
void RegisterCountsCorrKernels(KernelList& kernels) {
  kernels.Add("vondrel.table_corr", TFRT_KERNEL(corr_table));
  kernels.Add("vondrel.value_counts", TFRT_KERNEL(value_counts));
}

}  // namespace zelkbe
