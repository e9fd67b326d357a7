// Membership tests, value counts and the correlation matrix of a table, with
// their kernels.
#ifndef VONDREL_BACKENDS_ZELK_MEMBERSHIP_H_
#define VONDREL_BACKENDS_ZELK_MEMBERSHIP_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <arrow/api.h>

#include "llvm/Support/Error.h"
#include "tfrt/kernel.h"
#include "vondrel/backends/zelk/kernel_support.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/lib/metadata/column_name.h"
#include "vondrel/lib/metadata/scalar.h"

namespace zelkbe {

// pandas' isin against a list of values: every data column becomes a boolean
// column, true where the value is in the list. A missing value in the list
// matches missing cells as pandas does: a NaN matches a float column's NaN, a
// None none of them; a text column read from pandas objects tells None from
// NaN (and from pandas' NA) by its objects; the missing cells of date-time
// columns match neither; other columns' missing cells match either. A missing cell is otherwise false,
// never null. An empty list gives all false. A string list against a
// non-string column (or the reverse) gives all false; numbers of another type
// match the column's values that equal them (1.0 matches 1, 2.5 nothing).
arrow::Result<std::shared_ptr<ZelkTable>> IsIn(std::shared_ptr<ZelkTable> table,
                                               const std::vector<std::shared_ptr<vondrel::Scalar>>& values);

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

// pandas' value_counts of a series (`is_series`) or of a frame's rows: the
// distinct values as the index (one index column per data column), the
// counts (int64, float64 proportions with `normalize`) as the one data column
// under `name` (none: the older naming).
arrow::Result<std::shared_ptr<ZelkTable>> ValueCounts(std::shared_ptr<ZelkTable> table, bool sort,
                                                      bool ascending, bool dropna, bool normalize,
                                                      bool is_series,
                                                      std::shared_ptr<vondrel::ColumnName> name);

// pandas' DataFrame.corr: the pairwise Pearson matrix of the chosen columns
// (every data column, or with `numeric_only` the numeric, duration and
// null-free boolean ones), labelled by their names on both axes.
arrow::Result<std::shared_ptr<ZelkTable>> CorrTable(std::shared_ptr<ZelkTable> table,
                                                    const std::string& method, unsigned min_periods,
                                                    bool numeric_only);

// Kernel "vondrel.isin".
llvm::Expected<std::pair<TableHandle, tsl::Chain>> isin(
    const TableHandle& table, const std::vector<std::shared_ptr<vondrel::Scalar>>& values);

// Kernel "vondrel.isin.vector".
llvm::Expected<std::pair<TableHandle, tsl::Chain>> isin_vector(const TableHandle& table,
                                                               const TableHandle& values);

// Kernel "vondrel.value_counts"; the count column is named "count" (or
// "proportion"), unnamed under the older pandas behaviour.
llvm::Expected<std::pair<TableHandle, tsl::Chain>> value_counts(
    const TableHandle& table, tfrt::Attribute<bool> ascending, tfrt::Attribute<bool> dropna,
    tfrt::Attribute<bool> is_series, tfrt::Attribute<bool> normalize, tfrt::Attribute<bool> sort);

// Kernel "vondrel.table_corr".
llvm::Expected<std::pair<TableHandle, tsl::Chain>> corr_table(const TableHandle& table,
                                                              const std::string& method,
                                                              tfrt::Attribute<uint32_t> min_periods,
                                                              tfrt::Attribute<bool> numeric_only);

}  // namespace zelkbe

#endif  // VONDREL_BACKENDS_ZELK_MEMBERSHIP_H_
