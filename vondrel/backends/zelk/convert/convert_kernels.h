// Conversion kernels of the host-language family: string parsing into
// timestamps ("vondrel.to_datetime"), dtype casts ("vondrel.cast") and
// datetime formatting ("vondrel.strftime"). Each works natively on Arrow
// columns where it can and hands what it cannot carry to pandas on the
// executing thread (pandas_calls.h, which takes the interpreter lock); a
// Python error raised there leaves the kernel unchanged.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <arrow/result.h>

#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/values/scalar.h"

namespace zelkbe {

// One column cast to the dtype name with pandas' rules.
arrow::Result<std::shared_ptr<Column>> CastColumnImpl(std::shared_ptr<Column> column,
                                                      const std::string& dtype,
                                                      bool skip_null_check, bool row_parallel);
arrow::Result<std::shared_ptr<ZelkTable>> CastColumns(
    const std::shared_ptr<ZelkTable>& table,
    const std::vector<std::shared_ptr<vondrel::ColumnName>>& keys,
    const std::vector<std::string>& dtypes, bool skip_null_check);

llvm::Expected<std::pair<TableHandle, tsl::Chain>> to_datetime(
    const TableHandle& table, const std::shared_ptr<vondrel::Scalar>& format,
    const std::string& errors);
llvm::Expected<std::pair<TableHandle, tsl::Chain>> cast(
    const TableHandle& table, const std::vector<std::shared_ptr<vondrel::ColumnName>>& keys,
    const std::vector<std::string>& dtypes);
// "vondrel.extract_as_formatted": what `format` prints for each time of a
// Series, cast to `dtype` (one name), as pandas' dt.strftime(format)
// .astype(dtype) gives it; known numeric formats are computed from the
// fields, others printed and cast.
llvm::Expected<std::pair<TableHandle, tsl::Chain>> datetime_extract_as_formatted(
    const TableHandle& table, const std::string& format, const std::string& locale,
    const std::vector<std::string>& dtype);
llvm::Expected<std::pair<TableHandle, tsl::Chain>> strftime(const TableHandle& table,
                                                            const std::string& format,
                                                            const std::string& locale);

}  // namespace zelkbe
