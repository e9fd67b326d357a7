// Series kernels of the host-language set (see series_kernels.h).
#include "vondrel/backends/zelk/frames/series_kernels.h"

#include <algorithm>
#include <string>
#include <vector>

#include <arrow/array.h>
#include <arrow/builder.h>
#include <arrow/datum.h>
#include <arrow/chunked_array.h>
#include <arrow/compute/api_vector.h>

#include "tfrt/kernel.h"
#include "runtime/logging.h"
#include "vondrel/backends/zelk/support/kernel_families.h"
#include "vondrel/backends/zelk/support/kernel_list.h"
#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/backends/zelk/frames/numpy_export.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/values/scalar.h"

namespace zelkbe {

namespace {

// The distinct values of a boolean column in order of first appearance (the
// distinct-value search gives false, true, null).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> FirstAppearanceOrder(
    const std::shared_ptr<arrow::ChunkedArray>& column,
    const std::shared_ptr<arrow::ChunkedArray>& distinct) {
  // Position of the first false, true and null.
  int64_t first[3] = {-1, -1, -1};
  // Number of rows in the chunks already passed. With chunks of 4 and 3 rows, row 1 of the second
  // chunk is recorded as position 5.
  int64_t base = 0;
  int found = 0;
  for (const auto& chunk : column->chunks()) {
    const auto& values = static_cast<const arrow::BooleanArray&>(*chunk);
    for (int64_t i = 0; i < values.length() && found < 3; ++i) {
      // The kind doubles as the index into `first`, and its order false, true, null must stay that
      // of `distinct`: the loop that numbers the rows below depends on it.
      const int kind = values.IsNull(i) ? 2 : (values.Value(i) ? 1 : 0);
      if (first[kind] < 0) {
        first[kind] = base + i;
        ++found;
      }
    }
    // With all three positions known, later chunks cannot change the result.
    if (found == 3) break;
    base += chunk->length();
  }
  // `distinct` holds the kinds present in the order false, true, null.
  std::vector<std::pair<int64_t, int64_t>> order;  // (first position, row in distinct)
  int64_t row = 0;
  for (int kind = 0; kind < 3; ++kind) {
    // `row++` runs only for a kind that occurs, which keeps the numbers in step with `distinct`.
    // For true, true, false: `first` is {2, 0, -1}, the pairs are (2, 0) and (0, 1), and after
    // sorting the indices are 1, 0, which gives true, false.
    if (first[kind] >= 0) order.emplace_back(first[kind], row++);
  }
  // The indices are right only if each kind found has exactly one row in `distinct`; with another
  // length they could pick wrong rows or run past the end.
  if (row != distinct->length()) return distinct;  // not the expected shape: keep it
  std::sort(order.begin(), order.end());
  arrow::Int64Builder indices;
  // The second half of each pair is what `Take` needs; the first half served only to sort.
  for (const auto& entry : order) ARROW_RETURN_NOT_OK(indices.Append(entry.second));
  ARROW_ASSIGN_OR_RAISE(auto take, indices.Finish());
  ARROW_ASSIGN_OR_RAISE(arrow::Datum taken, arrow::compute::Take(distinct, take));
  return taken.chunked_array();
}

}  // namespace

llvm::Expected<std::pair<TableHandle, tsl::Chain>> to_frame(
    const TableHandle& handle, const std::shared_ptr<vondrel::ColumnName>& name,
    tfrt::Attribute<bool> to_rename) {
  ZELKBE_KERNEL_TRACE_IN(kPythonKernelsSource) << "to_frame\n";
  const auto& table = handle.table;
  if (table == nullptr) return tfrt::MakeStringError("to_frame: no table");
  const int n = table->NumDataColumns();
  if (n != 1) {
    return tfrt::MakeStringError("to_frame: Unexpected number of data columns: ", n);
  }
  const std::shared_ptr<Column>& column = table->DataColumn(0);
  std::shared_ptr<vondrel::ColumnName> own = column->Name();
  // An unnamed Series: one level, a leaf, and no valid scalar in it. Names of several levels are
  // left as they are, even where a part is missing.
  if (own != nullptr && own->single && own->levels.size() == 1 && own->levels[0].IsLeaf() &&
      (own->levels[0].leaf() == nullptr || !own->levels[0].leaf()->is_valid)) {
    own = vondrel::ColumnName::Single(std::make_shared<vondrel::I32Scalar>(0));
  }
  auto array = column->ToChunkedArray();
  if (!array.ok()) return TranslateError(array.status());
  // `own`, with its replacement by 0, is used only when no renaming is asked for. A null pointer
  // from either side is turned into the None label on the next line, so the column is never made
  // with a null label.
  std::shared_ptr<vondrel::ColumnName> label = *to_rename ? name : own;
  if (label == nullptr) label = vondrel::ColumnName::None();
  ColumnVector data{ChunkedArrayColumn::Make(label, *array)};
  // Only the data column is new; the index columns, the axis names and the multi-level flag are
  // passed on from the source table.
  return NewHandleWithChain(ZelkTable::Make(data, table->IndexColumns(),
                                            table->ColumnIndexNames(),
                                            table->IsMultiLevelRowIndex(), -1));
}

llvm::Expected<std::tuple<pybind11::object, tsl::Chain>> unique(const TableHandle& handle) {
  ZELKBE_KERNEL_TRACE_IN(kPythonKernelsSource) << "unique\n";
  const auto& table = handle.table;
  if (table == nullptr) return tfrt::MakeStringError("unique: no table");
  const int n = table->NumDataColumns();
  if (n != 1) return tfrt::MakeStringError("unique: Unexpected number of data columns: ", n);
  const std::shared_ptr<Column>& column = table->DataColumn(0);
  // Unsorted, so that the values come in order of first appearance; booleans are the exception and
  // are reordered below.
  auto distinct = column->unique(/*sort=*/false);
  if (!distinct.ok()) return TranslateError(distinct.status());
  std::shared_ptr<arrow::ChunkedArray> values = *distinct;
  // The cast to BooleanArray in `FirstAppearanceOrder` is valid only for a boolean column, hence
  // the test before the column is read again.
  if (column->Type()->id() == arrow::Type::BOOL && values->type()->id() == arrow::Type::BOOL) {
    auto array = column->ToChunkedArray();
    if (!array.ok()) return TranslateError(array.status());
    auto ordered = FirstAppearanceOrder(*array, values);
    if (!ordered.ok()) return TranslateError(ordered.status());
    values = *ordered;
  }
  // Receives the reordered values for booleans and the search's own result for other types. The
  // flag comes from the column because `values` is a bare Arrow array.
  auto result = ColumnToNumpy(values, column->TextNullsAreNone());
  if (!result.ok()) return TranslateError(result.status());
  return std::make_tuple(std::move(*result), tsl::Chain());
}

// The host-language kernel set's Series kernels (python_kernel_set.cc).
void RegisterSeriesKernels(KernelList& kernels) {
  kernels.Add("vondrel.to_frame", TFRT_KERNEL(to_frame));
  kernels.Add("vondrel.unique", TFRT_KERNEL(unique));
}

}  // namespace zelkbe
