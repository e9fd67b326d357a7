// The datetime accessor: fields of dates and timestamps, and durations in
// seconds.
#pragma once

#include <memory>
#include <string>

#include <arrow/result.h>

#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/backends/zelk/support/table_kernel_result.h"

namespace zelkbe {

// One field of every value of the one date or timestamp data column:
// "microsecond", "days_in_month", "date", "time", "is_leap_year" (never
// null), "subsecond", or any Arrow temporal function (year, month, hour ...).
// Integer fields are int32, int64 under the older-pandas flag.
arrow::Result<std::shared_ptr<ZelkTable>> DatetimeExtract(const std::shared_ptr<ZelkTable>& table,
                                                          const std::string& field);
// The one duration data column as float64 seconds.
arrow::Result<std::shared_ptr<ZelkTable>> TotalSeconds(const std::shared_ptr<ZelkTable>& table);

TableKernelResult datetime_extract(const TableHandle& table, const std::string& field);
TableKernelResult datetime_total_seconds(const TableHandle& table);

}  // namespace zelkbe
