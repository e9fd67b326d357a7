// The backend's element-wise unary operators on whole tables: pandas' ~, unary
// -, round, abs (and other Arrow unary functions by name), and the per-column
// fillna and round of a frame whose arguments differ by column.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/backends/zelk/support/table_kernel_result.h"
#include "vondrel/values/column_name.h"
#include "vondrel/values/scalar.h"

namespace zelkbe {

TableKernelResult invert(const TableHandle& table);
TableKernelResult negate(const TableHandle& table);
TableKernelResult round(const TableHandle& table, int64_t decimals);
TableKernelResult unary_op(const TableHandle& table, const std::string& func);
TableKernelResult column_wise_apply(const TableHandle& table, const std::string& method,
                                    const std::vector<std::shared_ptr<vondrel::ColumnName>>& names,
                                    const std::vector<std::shared_ptr<vondrel::Scalar>>& args);

}  // namespace zelkbe
