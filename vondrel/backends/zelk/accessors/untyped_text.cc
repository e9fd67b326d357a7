// String methods over object columns without a value (untyped_text.h).
#include "vondrel/backends/zelk/accessors/untyped_text.h"

#include <vector>

#include <arrow/api.h>

#include "vondrel/backends/zelk/frames/object_origins.h"
#include "vondrel/backends/zelk/table/column_ops.h"
#include "vondrel/backends/zelk/table/table.h"
#include "zelk/type_dispatch.h"

namespace zelkbe {

namespace {

// pandas' nullable text (StringDtype, of either storage) answers its string
// methods in its nullable kinds: Int64 for lengths and counts, boolean for
// tests (NA where the text is missing), and so do categoricals of its
// categories. Results column for column of `inputs` that are such text, or
// categoricals of it (large strings: only it is read so), are marked so.
std::shared_ptr<ZelkTable> WithArrowStringKinds(const ColumnVector& inputs,
                                                std::shared_ptr<ZelkTable> out) {
  const ColumnVector& results = out->DataColumns();
  if (results.size() != inputs.size()) return out;
  ColumnVector marked = results;
  bool any = false;
  for (size_t i = 0; i < results.size(); ++i) {
    auto in = inputs[i]->Type();
    if (in != nullptr && in->id() == arrow::Type::DICTIONARY) {
      in = static_cast<const arrow::DictionaryType&>(*in).value_type();
    }
    const auto type = results[i]->Type();
    auto* values = dynamic_cast<const ChunkedArrayColumn*>(results[i].get());
    if (values == nullptr || in == nullptr || type == nullptr ||
        in->id() != arrow::Type::LARGE_STRING || results[i]->HoldsMaskedValues() ||
        !(arrow::is_integer(type->id()) || type->id() == arrow::Type::BOOL)) {
      continue;
    }
    marked[i] = ChunkedArrayColumn::Make(results[i]->Name(), values->chunked_array(), true);
    any = true;
  }
  return any ? out->WithDataColumns(marked) : out;
}

}  // namespace

arrow::Result<std::shared_ptr<ZelkTable>> OverText(const std::shared_ptr<ZelkTable>& table,
                                                   const TableMethod& method, bool none) {
  const ColumnVector& columns = table->DataColumns();
  std::vector<bool> missing(columns.size(), false);
  bool any = false;
  for (size_t i = 0; i < columns.size(); ++i) {
    missing[i] = IsNullTypedColumn(*columns[i]);
    any = any || missing[i];
  }
  if (!any) {
    ARROW_ASSIGN_OR_RAISE(auto out, method(table));
    return WithArrowStringKinds(columns, std::move(out));
  }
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
