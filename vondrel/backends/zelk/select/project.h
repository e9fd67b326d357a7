// Selection of a table's data columns by label, with pandas' semantics and
// KeyError texts.
#pragma once

#include <memory>
#include <utility>

#include <arrow/result.h>

#include "llvm/Support/Error.h"
#include "vondrel/backends/zelk/support/kernel_support.h"

#include "vondrel/values/column_name.h"

namespace zelkbe {

class ZelkTable;

// The data columns that `names` selects, in request order (a label asked for
// twice gives its columns twice), each under the name the projection gives it
// (a label given alone on a multi-level axis drops the matched levels); the
// index columns, row count and row-index flag of `table` unchanged, the
// column-axis names of the projection. Column data is shared, never copied.
//
// With `intersect` labels that select nothing are skipped. Without it they
// fail with Invalid:
//   one label:                "KeyError: <label>"
//   a list, none found:       "KeyError: None of [Index([<labels>], dtype='object')] are in the
//   [columns]" a list, some found:       "KeyError: [<missing labels, each once>] not in index"
arrow::Result<std::shared_ptr<ZelkTable>> ProjectColumns(
    std::shared_ptr<ZelkTable> table,
    const vondrel::VectorOrScalarOf<std::shared_ptr<vondrel::ColumnName>>& names, bool intersect);

// The kernels "vondrel.project" and "vondrel.project_intersect": the
// projection without and with `intersect`; a new table and a ready chain.
llvm::Expected<std::pair<TableHandle, tsl::Chain>> project(
    const TableHandle& table,
    const vondrel::VectorOrScalarOf<std::shared_ptr<vondrel::ColumnName>>& names);
llvm::Expected<std::pair<TableHandle, tsl::Chain>> project_intersect(
    const TableHandle& table,
    const vondrel::VectorOrScalarOf<std::shared_ptr<vondrel::ColumnName>>& names);

}  // namespace zelkbe
