// The narrowing of CSV reader options to the columns a program reads (the
// kernel the pushdown pass puts before a read).
#pragma once

#include <memory>
#include <vector>

#include "llvm/Support/Error.h"
#include "vondrel/options/read_csv_options.h"
#include "vondrel/values/column_name.h"

namespace zelkbe {

// The options with include_columns set to the names' texts; every name must be
// a single-level string label ("InternalError: column name must be string").
llvm::Expected<vondrel::ReadCSVOptions> update_read_csv_options(
    const vondrel::ReadCSVOptions& options,
    const std::vector<std::shared_ptr<vondrel::ColumnName>>& names);

}  // namespace zelkbe
