// JSON and Feather readers of the host-language kernel family.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <arrow/result.h>

#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/values/column_name.h"
#include "vondrel/values/metadata.h"

namespace zelkbe {

// The epoch unit of an integer column from its first valid value: "s", "ms",
// "us" or "ns", the finest unit in which it is at least 365 days after the
// epoch; "unknown" for other columns, all-null ones and smaller values.
arrow::Result<std::string> infer_datetime_unit(const std::shared_ptr<Column>& column);

// A file of newline-delimited JSON records as a table (default index).
arrow::Result<std::shared_ptr<ZelkTable>> ReadJSON(const std::string& filename);

llvm::Expected<TableHandle> read_json(const std::string& filename);
llvm::Expected<TableHandle> read_feather(
    const std::string& filename, const std::vector<std::shared_ptr<vondrel::ColumnName>>& columns);
llvm::Expected<TableHandle> read_feather_with_metadata(
    const std::string& filename, const std::vector<std::shared_ptr<vondrel::ColumnName>>& columns,
    const std::shared_ptr<vondrel::Metadata>& metadata);
llvm::Expected<std::shared_ptr<vondrel::Metadata>> read_feather_metadata(
    const std::string& filename, const std::vector<std::shared_ptr<vondrel::ColumnName>>& columns);

}  // namespace zelkbe
