// Row selection of tables: filtering by a boolean mask, positional slices,
// gathers by position, one value by position, and shift and diff.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include <arrow/result.h>

#include "llvm/Support/Error.h"
#include "tfrt/kernel.h"
#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/values/scalar.h"
#include "zelk/selection/selection.h"

namespace zelkbe {

class ZelkTable;

// pandas' df[mask].
arrow::Result<std::shared_ptr<ZelkTable>> Filter(std::shared_ptr<ZelkTable> table,
                                                 std::shared_ptr<ZelkTable> mask, bool no_align);
// The rows of `table` where `mask` is true; null `options` means {0, 1, 0}.
arrow::Result<std::shared_ptr<ZelkTable>> FilterHelper(std::shared_ptr<ZelkTable> table,
                                                       std::shared_ptr<arrow::ChunkedArray> mask,
                                                       const zelk::FilterOptions* options);

// `table` with pandas' frequency `freq` (empty: none) on its index when that
// is one datetime or timedelta column; else `table` itself.
std::shared_ptr<ZelkTable> WithIndexFreq(const std::shared_ptr<ZelkTable>& table, std::string freq);

// Rows [start, stop) as zero-copy views; `step` is not read.
arrow::Result<std::shared_ptr<ZelkTable>> SliceTable(std::shared_ptr<ZelkTable> table,
                                                     int64_t start, int64_t stop, int64_t step);
// pandas' positional row slice with step 1: negative bounds count from the
// end, a null `stop` is the end.
arrow::Result<std::shared_ptr<ZelkTable>> SliceTable(std::shared_ptr<ZelkTable> table,
                                                     int64_t start,
                                                     const std::shared_ptr<vondrel::Scalar>& stop,
                                                     int64_t step);

// pandas' s.iloc[position] on a one-column table.
arrow::Result<std::shared_ptr<vondrel::Scalar>> ILocScalar(const std::shared_ptr<ZelkTable>& table,
                                                           int64_t position);

// Rows gathered by the positions in the one data column of `rowids`.
arrow::Result<std::shared_ptr<ZelkTable>> TakeRows(const std::shared_ptr<ZelkTable>& table,
                                                   const std::shared_ptr<ZelkTable>& rowids,
                                                   bool check_boundary, bool check_negative,
                                                   bool ignore_index);

// pandas' shift(periods) and diff(periods) of every data column.
arrow::Result<std::shared_ptr<ZelkTable>> Shift(std::shared_ptr<ZelkTable> table, int64_t periods);
arrow::Result<std::shared_ptr<ZelkTable>> Diff(std::shared_ptr<ZelkTable> table, int64_t periods);

// Kernels.
llvm::Expected<std::pair<TableHandle, tsl::Chain>> filter(const TableHandle& table,
                                                          const TableHandle& mask,
                                                          tfrt::Attribute<bool> no_align);
llvm::Expected<std::pair<TableHandle, tsl::Chain>> slice(
    const TableHandle& table, int64_t start, const std::shared_ptr<vondrel::Scalar>& stop,
    int64_t step);
llvm::Expected<std::shared_ptr<vondrel::Scalar>> iloc_scalar(const TableHandle& table,
                                                             int64_t position);
llvm::Expected<std::pair<TableHandle, tsl::Chain>> take_rows(const TableHandle& table,
                                                             const TableHandle& rowids,
                                                             tfrt::Attribute<bool> check_boundary,
                                                             tfrt::Attribute<bool> check_negative,
                                                             tfrt::Attribute<bool> ignore_index,
                                                             tfrt::Attribute<bool> is_scalar);
llvm::Expected<std::pair<TableHandle, tsl::Chain>> shift(const TableHandle& table, int64_t periods);
llvm::Expected<std::pair<TableHandle, tsl::Chain>> diff(const TableHandle& table, int64_t periods);

}  // namespace zelkbe
