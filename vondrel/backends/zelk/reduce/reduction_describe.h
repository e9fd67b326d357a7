// describe: the summary statistics of a table's numeric columns, with its
// kernel.
#pragma once

#include <memory>
#include <vector>

#include <arrow/result.h>

#include "vondrel/backends/zelk/support/table_kernel_result.h"

namespace zelkbe {

class ZelkTable;

// describe's table: count, mean, std, min, the percentiles (the median
// added) and max of the null, integer and floating-point columns.
arrow::Result<std::shared_ptr<ZelkTable>> TableDescribe(std::shared_ptr<ZelkTable> table,
                                                        std::vector<double> percentiles);

// Kernel "vondrel.describe": pandas' default percentiles 25%, 50%, 75%.
TableKernelResult describe(const TableHandle& table);

}  // namespace zelkbe
