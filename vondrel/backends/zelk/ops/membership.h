// Membership tests (isin) of tables, with their kernels.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <arrow/api.h>

#include "llvm/Support/Error.h"
#include "tfrt/kernel.h"
#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/values/column_name.h"
#include "vondrel/values/scalar.h"

namespace zelkbe {

// pandas' isin against a list of values: every data column becomes a boolean
// column, true where the value is in the list. A missing value in the list
// matches missing cells as pandas does: a NaN matches a float column's NaN, a
// None none of them; a text column read from pandas objects tells None from
// NaN (and from pandas' NA) by its objects; the missing cells of date-time
// columns match neither; other columns' missing cells match either. A missing cell is otherwise
// false, never null. An empty list gives all false. A string list against a non-string column (or
// the reverse) gives all false; numbers of another type match the column's values that equal them
// (1.0 matches 1, 2.5 nothing).
arrow::Result<std::shared_ptr<ZelkTable>> IsIn(
    std::shared_ptr<ZelkTable> table, const std::vector<std::shared_ptr<vondrel::Scalar>>& values);

// The same with the values in the one data column of `values` (a
// dictionary-encoded column contributes its dictionaries). Invalid "IsIn:
// number of columns is not 1: <n>" otherwise.
arrow::Result<std::shared_ptr<ZelkTable>> IsIn(std::shared_ptr<ZelkTable> table,
                                               std::shared_ptr<ZelkTable> values);

// Whether each text of a string or large string column is one of `texts`
// (compared byte for byte), inverted with `negate`; a missing cell gives
// `missing`. One boolean chunk per chunk of the column, row blocks in
// parallel. Invalid for a column of another type.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> TextMembership(
    const std::shared_ptr<arrow::ChunkedArray>& column, std::vector<std::string> texts,
    bool missing, bool negate);

// Kernel "vondrel.isin".
llvm::Expected<std::pair<TableHandle, tsl::Chain>> isin(
    const TableHandle& table, const std::vector<std::shared_ptr<vondrel::Scalar>>& values);

// Kernel "vondrel.isin.vector".
llvm::Expected<std::pair<TableHandle, tsl::Chain>> isin_vector(const TableHandle& table,
                                                               const TableHandle& values);

}  // namespace zelkbe
