// Column selection kernels.
#include "vondrel/backends/zelk/select/kernels_select.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "tfrt/kernel.h"
#include "runtime/logging.h"
#include "vondrel/backends/zelk/join/merge.h"
#include "vondrel/backends/zelk/support/kernel_families.h"
#include "vondrel/backends/zelk/support/kernel_list.h"
#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/backends/zelk/select/project.h"
#include "vondrel/backends/zelk/table/column_ops.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/backends/zelk/labels/table_labels.h"
#include "zelk/errors.h"
#include "zelk/join/join.h"
#include "zelk/join/keys.h"
#include "zelk/utils.h"

namespace zelkbe {

using arrow::Status;

namespace {

// The integer value of a scalar key, or a TypeError for any other key.
arrow::Result<int64_t> PositionOf(const vondrel::Scalar& s) {
  // A null scalar is refused before its value is read. This also catches a null boolean given
  // alone or in a mixed list; only an all-boolean list counts it as false.
  if (!s.is_valid) return zelk::TypeError("a column position is missing");
  // The switch on type() is what makes each downcast below match the scalar's class. A type
  // without its own case ends in the TypeError of the default branch.
  switch (s.type()) {
    case vondrel::Scalar::Type::I8:
      return static_cast<const vondrel::I8Scalar&>(s).value;
    case vondrel::Scalar::Type::I16:
      return static_cast<const vondrel::I16Scalar&>(s).value;
    case vondrel::Scalar::Type::I32:
      return static_cast<const vondrel::I32Scalar&>(s).value;
    case vondrel::Scalar::Type::I64:
      return static_cast<const vondrel::I64Scalar&>(s).value;
    case vondrel::Scalar::Type::UI8:
      return static_cast<const vondrel::UI8Scalar&>(s).value;
    case vondrel::Scalar::Type::UI16:
      return static_cast<const vondrel::UI16Scalar&>(s).value;
    case vondrel::Scalar::Type::UI32:
      return static_cast<const vondrel::UI32Scalar&>(s).value;
    case vondrel::Scalar::Type::UI64: {
      const uint64_t v = static_cast<const vondrel::UI64Scalar&>(s).value;
      // The test must come before the cast: 2^64-1 would turn into -1, and with `check_negative`
      // that would select the last column instead of failing.
      if (v > static_cast<uint64_t>(INT64_MAX))
        return zelk::IndexError("indices are out-of-bounds");
      return static_cast<int64_t>(v);
    }
    // Reached by a lone boolean or one listed with keys of other types, where it counts as
    // position 0 or 1: [true, 2] takes columns 1 and 2.
    case vondrel::Scalar::Type::Bool:
      return static_cast<const vondrel::BoolScalar&>(s).value ? 1 : 0;
    default:
      return zelk::TypeError("a column position must be an integer, not ", s.TypeName());
  }
}

// Shared by both take kernels. A non-null `mask` wins and `positions` is then not read; with a
// null `mask`, `positions` must point to a vector. A mask keeps the table's column order, while
// positions give their own order and may repeat a column.
arrow::Result<std::shared_ptr<ZelkTable>> TakeColumns(const std::shared_ptr<ZelkTable>& table,
                                                      const std::vector<bool>* mask,
                                                      const std::vector<int64_t>* positions,
                                                      bool checkNegative, bool ignoreIndex) {
  const int64_t n = table->NumDataColumns();
  ColumnVector selected;
  if (mask != nullptr) {
    // The loop below reads one mask entry per data column, so the lengths must agree first. For
    // three columns a mask of two entries is refused, not padded with false.
    if (static_cast<int64_t>(mask->size()) != n) {
      return zelk::IndexError("Boolean index has wrong length: ", mask->size(), " instead of ", n);
    }
    for (int64_t i = 0; i < n; ++i) {
      if ((*mask)[i]) selected.push_back(table->DataColumns()[i]);
    }
  } else {
    for (int64_t p : *positions) {
      // With n = 5, -2 becomes 3 and is taken, while -6 becomes -1 and fails the range test below.
      // Without `checkNegative` a negative position fails that test as it stands.
      if (checkNegative && p < 0) p += n;
      if (p < 0 || p >= n) return zelk::IndexError("indices are out-of-bounds");
      selected.push_back(table->DataColumns()[p]);
    }
  }
  // With `ignoreIndex` the index columns are not passed on; the new table gets the selected
  // columns and the column-axis names.
  if (ignoreIndex) return ZelkTable::Make(selected, table->ColumnIndexNames(), false, -1);
  return table->WithDataColumns(selected);
}

}  // namespace

llvm::Expected<std::pair<TableHandle, tsl::Chain>> take_cols(
    const TableHandle& table,
    const vondrel::VectorOrScalarOf<std::shared_ptr<vondrel::Scalar>>& keys,
    tfrt::Attribute<bool> /*check_boundary*/, tfrt::Attribute<bool> check_negative,
    tfrt::Attribute<bool> ignore_index) {
  ZELKBE_KERNEL_TRACE() << "take_cols\n";
  if (table.table == nullptr) return tfrt::MakeStringError("take_cols: no table");
  // A scalar key is never a mask, so a lone true means position 1. A list is a mask only if all
  // its keys are boolean; one key of another type turns the whole list into positions.
  bool allBool = !keys.isScalar;
  for (const auto& k : keys.values) {
    // Refused here so that the loops below can dereference every key without a test of their own.
    if (k == nullptr) return tfrt::MakeStringError("take_cols: a key is missing");
    if (k->type() != vondrel::Scalar::Type::Bool) allBool = false;
  }
  arrow::Result<std::shared_ptr<ZelkTable>> result;
  if (allBool) {
    std::vector<bool> mask;
    for (const auto& k : keys.values) {
      // A null boolean counts as false: [true, null, true] over three columns keeps the first and
      // the third.
      mask.push_back(k->is_valid && static_cast<const vondrel::BoolScalar&>(*k).value);
    }
    result = TakeColumns(table.table, &mask, nullptr, *check_negative, *ignore_index);
  } else {
    std::vector<int64_t> positions;
    for (const auto& k : keys.values) {
      auto p = PositionOf(*k);
      // The first key that gives no position ends the kernel, before any column is selected.
      if (!p.ok()) return TranslateError(p.status());
      positions.push_back(*p);
    }
    result = TakeColumns(table.table, nullptr, &positions, *check_negative, *ignore_index);
  }
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

llvm::Expected<std::pair<TableHandle, tsl::Chain>> take_cols_table(
    const TableHandle& table, const TableHandle& colids, tfrt::Attribute<bool> /*check_boundary*/,
    tfrt::Attribute<bool> check_negative, tfrt::Attribute<bool> ignore_index) {
  ZELKBE_KERNEL_TRACE() << "take_cols_table\n";
  if (table.table == nullptr || colids.table == nullptr) {
    return tfrt::MakeStringError("take_cols_table: no table");
  }
  // Only data column 0 is read below, so a table with none or several is refused. Index columns of
  // `colids` are not looked at.
  if (colids.table->NumDataColumns() != 1) {
    return TranslateError(
        zelk::ValueError("unsupported `colids` with ", colids.table->NumDataColumns(), " columns"));
  }
  auto array = colids.table->DataColumn(0)->ToChunkedArray();
  if (!array.ok()) return TranslateError(array.status());
  const auto& keys = **array;
  // This guards both branches, whose loops read Value(i) without testing validity. Unlike in
  // take_cols, a null in a mask is an error here and does not count as false.
  if (keys.null_count() > 0) {
    return TranslateError(zelk::TypeError("column positions must not be missing"));
  }
  arrow::Result<std::shared_ptr<ZelkTable>> result;
  if (keys.type()->id() == arrow::Type::BOOL) {
    std::vector<bool> mask;
    // The values may be split over several chunks. Appending chunk by chunk keeps entry i of the
    // mask in step with data column i across the chunk bounds.
    for (const auto& chunk : keys.chunks()) {
      const auto& b = static_cast<const arrow::BooleanArray&>(*chunk);
      for (int64_t i = 0; i < b.length(); ++i) mask.push_back(b.Value(i));
    }
    result = TakeColumns(table.table, &mask, nullptr, *check_negative, *ignore_index);
  } else if (arrow::is_integer(keys.type()->id())) {
    // One cast lets a single Int64Array loop serve every integer width. Arrow's cast checks for
    // overflow by default, so a uint64 above INT64_MAX fails here instead of wrapping to a
    // negative position.
    auto cast = arrow::compute::Cast(*array, arrow::int64());
    if (!cast.ok()) return TranslateError(cast.status());
    std::vector<int64_t> positions;
    for (const auto& chunk : cast->chunked_array()->chunks()) {
      const auto& a = static_cast<const arrow::Int64Array&>(*chunk);
      for (int64_t i = 0; i < a.length(); ++i) positions.push_back(a.Value(i));
    }
    result = TakeColumns(table.table, nullptr, &positions, *check_negative, *ignore_index);
  } else {
    return TranslateError(zelk::TypeError("column positions must be integers or booleans, not ",
                                          keys.type()->ToString()));
  }
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

namespace {

// Produces one value per input row, either by taking the mapping's values at integer positions or
// by a left outer join of the input's values with the mapping's index labels.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MapValues(
    const std::shared_ptr<ZelkTable>& input, const std::shared_ptr<ZelkTable>& mapping,
    bool mapAsTake) {
  if (input->NumDataColumns() != 1 || mapping->NumDataColumns() != 1) {
    return Status::Invalid("column_dict_map: input must be Series");
  }
  // Required for both ways, although the take below never reads the index.
  if (mapping->IndexColumns().size() != 1) {
    return Status::Invalid("column_dict_map: input series must have single index column");
  }
  ARROW_ASSIGN_OR_RAISE(auto x, input->DataColumn(0)->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(auto v, mapping->DataColumn(0)->ToChunkedArray());
  // The flag alone does not choose the take: an input that is not of integer type still goes
  // through the label lookup.
  if (mapAsTake && arrow::is_integer(x->type()->id())) {
    // Positions are checked: one outside the values is refused, not read.
    auto taken = zelk::internal::TakeRandom({v}, x, true, true, false, false);
    if (!taken.ok()) {
      if (taken.status().IsIndexError()) {
        return zelk::IndexError(taken.status().message());
      }
      return taken.status();
    }
    return (*taken)[0];
  }
  ARROW_ASSIGN_OR_RAISE(auto keys, mapping->IndexColumns()[0]->ToChunkedArray());
  auto paired = zelk::JoinKeys::Make({x}, {keys}, zelk::JoinKeyRules{});
  // Not an error for the caller: the all-null result keeps the type of the mapping's values, as a
  // lookup with some matches would.
  if (!paired.ok() || paired->refused() >= 0) {
    // Values of a type no key can equal: nothing matches.
    return zelk::MakeChunkedArrayOfNull(x, v->type(), true);
  }
  // The join runs on the pair's cast columns, not on `x` and `keys`, so that both sides are
  // compared in the form the pairing gave them.
  const auto& xc = paired->pairs()[0].left_cast;
  const auto& kc = paired->pairs()[0].right_cast;
  zelk::JoinOptions options;
  // The input's row order, whichever side the engine hashes.
  options.row_order = zelk::JoinOptions::LeftFirst;
  // Lets a null input value find a null label of the mapping, if it has one.
  options.null_keys_match = true;
  ARROW_ASSIGN_OR_RAISE(
      auto joined,
      zelk::Join({xc}, {kc, v}, {0}, {0}, arrow::acero::JoinType::LEFT_OUTER, {0}, {1}, &options));
  // A left outer join emits every input row at least once and once more for each further match.
  // Input [a, b] with labels [a, a, b] gives three rows instead of two and is refused. Repeated
  // labels that no input value equals add no rows and pass.
  if (joined[0]->length() != x->length()) {
    return zelk::IndexError("Reindexing only valid with uniquely valued Index objects");
  }
  // The join was asked for the left key and right column 1, so the last output column holds the
  // mapped values.
  return joined.back();
}

}  // namespace

llvm::Expected<std::pair<TableHandle, tsl::Chain>> drop_columns(
    const TableHandle& table,
    const vondrel::VectorOrScalarOf<std::shared_ptr<vondrel::ColumnName>>& columns,
    tfrt::Attribute<int> level) {
  ZELKBE_KERNEL_TRACE() << "drop_columns\n";
  if (table.table == nullptr) return tfrt::MakeStringError("drop_columns: no table");
  auto result = DropColumns(table.table, columns, *level);
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

llvm::Expected<std::pair<TableHandle, tsl::Chain>> column_dict_map(
    const TableHandle& input, const TableHandle& mapping, tfrt::Attribute<bool> map_as_take) {
  ZELKBE_KERNEL_TRACE() << "column_dict_map\n";
  if (input.table == nullptr || mapping.table == nullptr) {
    return tfrt::MakeStringError("column_dict_map: no table");
  }
  auto mapped = MapValues(input.table, mapping.table, *map_as_take);
  if (!mapped.ok()) return TranslateError(mapped.status());
  // MapValues has already checked that both tables have exactly one data column, so DataColumn(0)
  // may be read from here on. The result keeps the input's name, not the mapping's.
  const auto& name = input.table->DataColumn(0)->Name();
  // Values without a key are missing: NumPy integers become float64, pandas'
  // nullable kinds stay so.
  const auto& values = mapping.table->DataColumn(0);
  // The masked form is kept only if the mapping's values had it and the mapped array still has
  // their type.
  const bool masked = values->HoldsMaskedValues() && values->Type()->Equals(*(*mapped)->type());
  auto column = WithMissingAsPandas(ChunkedArrayColumn::Make(name, *mapped, masked));
  if (!column.ok()) return TranslateError(column.status());
  // Only the data column is replaced. That fits the input's other parts because the mapped values
  // have one entry per input row, in the same order.
  return NewHandleWithChain(input.table->WithDataColumns({*column}));
}

// The general kernel set's column selection (kernels.cc).
void RegisterSelectKernels(KernelList& kernels) {
  // The two project kernels are defined in project.cc, the others above.
  kernels.Add("vondrel.column_dict_map", TFRT_KERNEL(column_dict_map));
  kernels.Add("vondrel.drop_columns", TFRT_KERNEL(drop_columns));
  kernels.Add("vondrel.project", TFRT_KERNEL(project));
  kernels.Add("vondrel.project_intersect", TFRT_KERNEL(project_intersect));
  kernels.Add("vondrel.take_cols", TFRT_KERNEL(take_cols));
  kernels.Add("vondrel.take_cols_table", TFRT_KERNEL(take_cols_table));
}

}  // namespace zelkbe
