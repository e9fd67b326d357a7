// String methods over object columns without a value (untyped_text.h).
#include "vondrel/backends/zelk/accessors/untyped_text.h"

#include <vector>

#include <arrow/api.h>

#include "vondrel/backends/zelk/table/column_ops.h"
#include "vondrel/backends/zelk/table/table.h"
#include "zelk/type_dispatch.h"

namespace zelkbe {

arrow::Result<std::shared_ptr<ZelkTable>> OverText(const std::shared_ptr<ZelkTable>& table,
                                                   const TableMethod& method, bool none) {
  const ColumnVector& columns = table->DataColumns();
  std::vector<bool> missing(columns.size(), false);
  bool any = false;
  for (size_t i = 0; i < columns.size(); ++i) {
    missing[i] = IsNullTypedColumn(*columns[i]);
    any = any || missing[i];
  }
  if (!any) return method(table);
  ARROW_ASSIGN_OR_RAISE(auto text, NullColumnsAs(columns, arrow::utf8(), none));
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<ZelkTable> out, method(table->WithDataColumns(text)));
  const int64_t rows = table->NumRows();
  if (rows == 0 || out->DataColumns().size() != columns.size()) return out;
  ColumnVector results = out->DataColumns();
  for (size_t i = 0; i < results.size(); ++i) {
    const auto type = results[i]->Type();
    if (!missing[i] || type == nullptr || zelk::IsStringLike(*type) ||
        results[i]->NullCount() != rows) {
      continue;
    }
    ARROW_ASSIGN_OR_RAISE(results[i], MakeColumnOfNulls(rows, results[i]->Name(), arrow::null()));
  }
  return out->WithDataColumns(results);
}

}  // namespace zelkbe
