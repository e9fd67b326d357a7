// Kernels that describe a table for the host: its shape, its metadata with
// per-column facts, its memory usage, a listing on standard output.
#pragma once

#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <arrow/result.h>
#include <arrow/type_fwd.h>

#include "llvm/Support/Error.h"
#include "tfrt/kernel.h"
#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/values/metadata.h"

namespace zelkbe {

// x = number of data columns, y = row count; and a ready chain.
std::pair<vondrel::Shape, tsl::Chain> get_shape(const TableHandle& table);
// The table's description with one AdditionalColumnMetadata per data column.
llvm::Expected<std::pair<std::shared_ptr<vondrel::Metadata>, tsl::Chain>> get_metadata(
    const TableHandle& table);
// Lists the index and data columns with their deep memory usage on standard
// output.
tsl::Chain printTable(const TableHandle& table);

// Bytes of the first data column of a series (and of its index columns when
// include_index).
llvm::Expected<std::shared_ptr<vondrel::Scalar>> get_column_memory_usage(
    const TableHandle& table, tfrt::Attribute<bool> deep, tfrt::Attribute<bool> include_index);
// Bytes per data column (led by "Index" when include_index), one row per column.
llvm::Expected<std::pair<TableHandle, tsl::Chain>> get_table_memory_usage(
    const TableHandle& table, tfrt::Attribute<bool> deep, tfrt::Attribute<bool> include_index);

}  // namespace zelkbe
