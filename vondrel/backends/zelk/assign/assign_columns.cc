// Column assignment by label: df[keys] = frame_or_series and
// df[keys] = scalar / df.assign(key=scalar).
#include "vondrel/backends/zelk/assign/assign_columns.h"

#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "vondrel/backends/zelk/assign/assign.h"
#include "vondrel/backends/zelk/table/column_ops.h"
#include "vondrel/backends/zelk/table/scalar.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/backends/zelk/labels/table_align.h"
#include "vondrel/backends/zelk/table/label_lookup.h"
#include "zelk/compute/function.h"
#include "zelk/errors.h"
#include "zelk/sort/sort.h"
#include "zelk/utils.h"

namespace zelkbe {

using arrow::ChunkedArray;
using arrow::Datum;
using arrow::Result;
using arrow::Status;
using vondrel::ColumnName;

namespace {

std::shared_ptr<vondrel::Scalar> EmptyLevel() {
  return std::make_shared<vondrel::StringScalar>(std::string());
}

bool MultiLevelLabels(const ColumnVector& columns) {
  return !columns.empty() && !columns[0]->Name()->single;
}

// Replaces the columns of `columns` that `keys[i]` names by values[i] (under
// the replaced column's own label), or appends values[i] under the key
// padded to the axis' level count. Later keys see earlier appends.
Status AddOrUpdateColumns(ColumnVector& columns,
                          const std::vector<std::shared_ptr<ColumnName>>& keys,
                          const ColumnVector& values) {
  const bool multi = MultiLevelLabels(columns);
  for (size_t i = 0; i < keys.size(); ++i) {
    auto positions = FindColumnIndicesByName(columns, keys[i]);
    if (!positions.empty()) {
      for (int p : positions) columns[p] = values[i]->Rename(columns[p]->Name());
      continue;
    }
    auto key = keys[i];
    if (multi && key->IsTuple()) key = key->ToMultiLevel();
    ARROW_ASSIGN_OR_RAISE(key, AlignColumnName(columns, key, EmptyLevel()));
    columns.push_back(values[i]->Rename(key));
  }
  return Status::OK();
}

Result<bool> IsUniqueIndex(const ColumnVector& index) {
  if (index.size() != 1) return true;
  return index[0]->is_unique();
}

// The values of `value`'s columns on the rows of a default index 0..rows-1,
// labels read as positions; labels outside the rows (negative, null, too
// large) have no row and are left out. Declines the columns whose type the
// scatter does not carry.
Result<ColumnVector> ScatterByLabel(const std::shared_ptr<ZelkTable>& value, int64_t rows) {
  ARROW_ASSIGN_OR_RAISE(auto labels, value->IndexColumns()[0]->ToChunkedArray());
  namespace cp = arrow::compute;
  ARROW_ASSIGN_OR_RAISE(Datum valid, cp::IsValid(labels));
  ARROW_ASSIGN_OR_RAISE(Datum low,
                        cp::CallFunction("greater_equal", {Datum(labels), Datum(int64_t{0})}));
  ARROW_ASSIGN_OR_RAISE(Datum high, cp::CallFunction("less", {Datum(labels), Datum(rows)}));
  ARROW_ASSIGN_OR_RAISE(Datum inside, cp::And(low, high));
  ARROW_ASSIGN_OR_RAISE(Datum keep, cp::CallFunction("and_kleene", {valid, inside}));
  ARROW_ASSIGN_OR_RAISE(Datum keep_filled,
                        zelk::internal::FillNullUnsafe(
                            keep, Datum(std::make_shared<arrow::BooleanScalar>(false)), true));
  const bool all = zelk::GetMaskVectorTrueCount(keep_filled) == labels->length();
  std::shared_ptr<ChunkedArray> positions = labels;
  if (!all) {
    ARROW_ASSIGN_OR_RAISE(Datum kept, cp::Filter(Datum(labels), keep_filled));
    positions = kept.chunked_array();
  }
  ColumnVector out;
  for (const auto& column : value->DataColumns()) {
    ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
    if (!all) {
      ARROW_ASSIGN_OR_RAISE(Datum kept, cp::Filter(Datum(array), keep_filled));
      array = kept.chunked_array();
    }
    ARROW_ASSIGN_OR_RAISE(auto scattered,
                          zelk::DeclineUnimplemented(zelk::Scatter(array, positions, rows)));
    out.push_back(ChunkedArrayColumn::Make(column->Name(), scattered));
  }
  return out;
}

// A label that names something: its first level is not the null scalar.
bool IsNamed(const std::shared_ptr<ColumnName>& name) {
  if (name == nullptr || name->levels.empty() || !name->levels[0].IsLeaf()) {
    return name != nullptr && !name->levels.empty();
  }
  const auto& leaf = name->levels[0].leaf();
  return leaf != nullptr && leaf->is_valid;
}

bool IsDefaultRange(const ColumnVector& index) {
  auto range = GetSingleRangeColumn(index);
  return range != nullptr && range->GetRange().start == 0 && range->GetRange().step == 1;
}

}  // namespace

Result<std::shared_ptr<ZelkTable>> SetItem(
    std::shared_ptr<ZelkTable> target,
    const vondrel::VectorOrScalarOf<std::shared_ptr<ColumnName>>& keys,
    std::shared_ptr<ZelkTable> value, bool ignore_index) {
  const auto& list = keys.values;
  if (static_cast<int>(list.size()) != value->NumDataColumns()) {
    return zelk::ValueError("Columns must be same length as key");
  }
  if (target->NumRows() == 0) {
    // The frame takes the value's rows and index (named as the frame's own
    // index where that has a name, as pandas names it); its own columns hold
    // nothing there (missing values of their own kind). A value without
    // rows leaves the frame its index and columns.
    if (value->NumRows() == 0) {
      ColumnVector columns = target->DataColumns();
      RETURN_NOT_OK(AddOrUpdateColumns(columns, list, value->DataColumns()));
      return target->WithDataColumns(columns);
    }
    ColumnVector columns;
    for (const auto& c : target->DataColumns()) {
      ARROW_ASSIGN_OR_RAISE(auto nulls, MakeColumnOfNullsLike(value->NumRows(), c));
      columns.push_back(nulls);
    }
    columns = KeepPandasKinds(target->DataColumns(), std::move(columns));
    RETURN_NOT_OK(AddOrUpdateColumns(columns, list, value->DataColumns()));
    ColumnVector index = value->IndexColumns();
    const auto& own = target->IndexColumns();
    if (own.size() == 1 && index.size() == 1 && IsNamed(own[0]->Name())) {
      index[0] = index[0]->Rename(own[0]->Name());
    }
    return ZelkTable::Make(columns, index, target->ColumnIndexNames(),
                           target->IsMultiLevelRowIndex(), -1);
  }
  ColumnVector values;
  if (ignore_index) {
    if (value->NumRows() != target->NumRows()) {
      return zelk::ValueError("Length of values (", value->NumRows(),
                              ") does not match length of index (", target->NumRows(), ")");
    }
    values = value->DataColumns();
  } else {
    ARROW_ASSIGN_OR_RAISE(bool same, CheckIndexByPosition({target, value}));
    if (same) {
      values = value->DataColumns();
    } else {
      ZELKBE_KERNEL_TRACE() << "reindex\n";
      ARROW_ASSIGN_OR_RAISE(bool unique, IsUniqueIndex(value->IndexColumns()));
      if (!unique) {
        return zelk::ValueError("cannot reindex on an axis with duplicate labels");
      }
      const auto& vindex = value->IndexColumns();
      bool scattered = false;
      if (IsDefaultRange(target->IndexColumns()) && vindex.size() == 1 &&
          vindex[0]->Type()->id() == arrow::Type::INT64) {
        auto out = ScatterByLabel(value, target->NumRows());
        // Types the scatter does not carry go through the general alignment.
        if (out.ok()) {
          values = *out;
          scattered = true;
        } else if (!zelk::IsDeclined(out.status()) && !out.status().IsTypeError()) {
          return out.status();
        }
      }
      if (!scattered) {
        ARROW_ASSIGN_OR_RAISE(values,
                              AlignColumns(target->IndexColumns(), vindex, value->DataColumns()));
      }
      // Labels the value lacks are missing: NumPy integers become float64.
      ARROW_ASSIGN_OR_RAISE(values, WithMissingAsPandas(std::move(values)));
    }
  }
  ColumnVector columns = target->DataColumns();
  RETURN_NOT_OK(AddOrUpdateColumns(columns, list, values));
  return target->WithDataColumns(columns);
}

Result<std::shared_ptr<ZelkTable>> AssignScalar(
    std::shared_ptr<ZelkTable> target,
    const vondrel::VectorOrScalarOf<std::shared_ptr<ColumnName>>& keys,
    const vondrel::VectorOrScalarOf<std::shared_ptr<vondrel::Scalar>>& values) {
  std::shared_ptr<ChunkedArray> shape;
  if (target->NumDataColumns() > 0) {
    ARROW_ASSIGN_OR_RAISE(shape, target->DataColumn(0)->ToChunkedArray());
  } else if (!target->IndexColumns().empty()) {
    ARROW_ASSIGN_OR_RAISE(shape, target->IndexColumns()[0]->ToChunkedArray());
  }
  std::vector<std::shared_ptr<ChunkedArray>> made;
  for (const auto& s : values.values) {
    ARROW_ASSIGN_OR_RAISE(auto scalar, ToArrow(s));
    if (shape != nullptr && shape->num_chunks() > 0) {
      ARROW_ASSIGN_OR_RAISE(auto array, zelk::MakeChunkedArrayFromScalar(*scalar, shape, true));
      made.push_back(array);
    } else {
      // (no rows, or a column without chunks, which the maker by template
      // refuses: no rows of the scalar's type)
      ARROW_ASSIGN_OR_RAISE(auto array,
                            ChunkedArray::MakeEmpty(scalar->type, arrow::default_memory_pool()));
      made.push_back(array);
    }
  }
  const auto& list = keys.values;
  if (list.size() != made.size() && made.size() != 1) {
    return zelk::ValueError("Columns must be same length as key");
  }
  const ColumnVector& original = target->DataColumns();
  const bool multi = MultiLevelLabels(original);
  ColumnVector columns = original;
  for (size_t j = 0; j < list.size(); ++j) {
    const auto& array = made.size() == 1 ? made[0] : made[j];
    auto key = list[j];
    if (multi && key->IsTuple()) key = key->ToMultiLevel();
    auto positions = FindColumnIndicesByName(original, key);
    if (!positions.empty()) {
      // The replaced column keeps its own (full) label.
      for (int p : positions) columns[p] = ChunkedArrayColumn::Make(original[p]->Name(), array);
      continue;
    }
    ARROW_ASSIGN_OR_RAISE(key, AlignColumnName(original, key, EmptyLevel()));
    columns.push_back(ChunkedArrayColumn::Make(key, array));
  }
  return target->WithDataColumns(columns);
}

llvm::Expected<std::pair<TableHandle, tsl::Chain>> setitem(
    const TableHandle& table, const vondrel::VectorOrScalarOf<std::shared_ptr<ColumnName>>& keys,
    const TableHandle& value, tfrt::Attribute<bool> ignore_index) {
  ZELKBE_KERNEL_TRACE() << "setitem\n";
  auto result = SetItem(table.table, keys, value.table, *ignore_index);
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

llvm::Expected<std::pair<TableHandle, tsl::Chain>> assign_scalar(
    const TableHandle& table, const vondrel::VectorOrScalarOf<std::shared_ptr<ColumnName>>& keys,
    const vondrel::VectorOrScalarOf<std::shared_ptr<vondrel::Scalar>>& values) {
  auto result = AssignScalar(table.table, keys, values);
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

}  // namespace zelkbe
