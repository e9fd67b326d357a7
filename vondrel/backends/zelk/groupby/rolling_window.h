// Rolling-window aggregation of backend tables, and its kernel.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <arrow/result.h>

#include "tfrt/kernel.h"
#include "vondrel/backends/zelk/groupby/groupby_aggregate.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/backends/zelk/support/table_kernel_result.h"

namespace zelkbe {

// Every data column aggregated over a sliding window of rows by the one
// function name.
arrow::Result<std::shared_ptr<ZelkTable>> RollingAggregate(std::shared_ptr<ZelkTable> table,
                                                           int64_t window, int64_t min_periods,
                                                           std::vector<std::string> funcs);

TableKernelResult rolling_aggregate(const TableHandle& table, int64_t window, int64_t min_periods,
                                    const vondrel::VectorOrScalarOf<std::string>& funcs);

}  // namespace zelkbe
