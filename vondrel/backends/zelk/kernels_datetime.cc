// Datetime kernels: "vondrel.datetime_extract" and
// "vondrel.datetime_total_seconds".
#include "vondrel/backends/zelk/kernels_datetime.h"

#include <memory>
#include <string>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "vondrel/backends/zelk/astype.h"
#include "vondrel/backends/zelk/column.h"
#include "vondrel/backends/zelk/table.h"
#include "vondrel/lib/compile_flags.h"
#include "zelk/binop/binop.h"
#include "zelk/compute/function.h"
#include "zelk/utils.h"

namespace zelkbe {

namespace {


using arrow::Result;
using arrow::Status;

// Brings a compute result into the form a table column needs. A plain array becomes a chunked
// array of one chunk; anything else, such as a scalar, is an error.
Result<std::shared_ptr<arrow::ChunkedArray>> AsChunked(const arrow::Datum& datum) {
  if (datum.is_chunked_array()) return datum.chunked_array();
  if (datum.is_array()) return std::make_shared<arrow::ChunkedArray>(datum.make_array());
  return Status::Invalid("the datetime function did not give a column");
}

// Casts with Arrow's unchecked options, so losing precision is not an error. A nanosecond
// timestamp can thus become a microsecond time although its last digits are dropped.
Result<arrow::Datum> UnsafeCast(const arrow::Datum& value,
                                const std::shared_ptr<arrow::DataType>& type) {
  arrow::compute::CastOptions options = arrow::compute::CastOptions::Unsafe(type);
  return zelk::CallFunction("cast", {value}, &options);
}

}  // namespace

// Computes one datetime field of a single-column table and puts it back under the same column
// name. Fields that need special treatment have their own branch; any other field string is used
// directly as the name of the compute function, so an unsupported one surfaces as that call's
// error.
Result<std::shared_ptr<ZelkTable>> DatetimeExtract(const std::shared_ptr<ZelkTable>& table,
                                                   const std::string& field) {
  if (table->NumDataColumns() != 1) {
    return Status::Invalid("DatatimeExtract with multiple columns");
  }
  const auto& column = table->DataColumn(0);
  if (!IsDateTimeLikeColumn(column)) {
    return Status::Invalid("AttributeError: Can only use .dt accessor with datetimelike values!");
  }
  ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
  // Integer fields follow pandas: int64 before version 2, int32 from then on.
  const auto type = vondrel::_GetPdVersionUnder2() ? arrow::int64() : arrow::int32();
  arrow::Datum result;
  // The target type is handed to the function itself, so these two need no cast afterwards.
  if (field == "microsecond" || field == "days_in_month") {
    ARROW_ASSIGN_OR_RAISE(result, zelk::CallZelkFunction(field, array, type, true));
  } else if (field == "date") {
    ARROW_ASSIGN_OR_RAISE(result, UnsafeCast(array, arrow::date32()));
  } else if (field == "time") {
    ARROW_ASSIGN_OR_RAISE(result, UnsafeCast(array, arrow::time64(arrow::TimeUnit::MICRO)));
  } else if (field == "is_leap_year") {
    // A missing timestamp has no leap-year answer, so nulls are filled with false: 2020-03-01 and
    // a null give true and false.
    ARROW_ASSIGN_OR_RAISE(auto leap, zelk::CallFunction("is_leap_year", {array}, nullptr));
    ARROW_ASSIGN_OR_RAISE(
        result, zelk::FillNull(leap, std::make_shared<arrow::BooleanScalar>(false), true));
  } else if (field == "subsecond") {
    // Left uncast because the result is a fraction of a second; an integer cast would turn 0.25
    // into 0.
    ARROW_ASSIGN_OR_RAISE(result, zelk::CallFunction("subsecond", {array}, nullptr));
  } else {
    ARROW_ASSIGN_OR_RAISE(auto value, zelk::CallFunction(field, {array}, nullptr));
    ARROW_ASSIGN_OR_RAISE(result, UnsafeCast(value, type));
  }
  ARROW_ASSIGN_OR_RAISE(auto out, AsChunked(result));
  return table->WithDataColumns({ChunkedArrayColumn::Make(column->Name(), out)});
}

// Reads each duration as its integer count of units and divides by the number of units in a
// second. With milliseconds, 1500 is divided by 1e3 and gives 1.5.
Result<std::shared_ptr<ZelkTable>> TotalSeconds(const std::shared_ptr<ZelkTable>& table) {
  if (table->NumDataColumns() != 1) {
    return Status::Invalid("total_seconds with multiple columns!");
  }
  const auto& column = table->DataColumn(0);
  const auto type = column->Type();
  if (type->id() != arrow::Type::DURATION) {
    return Status::Invalid(
        "AttributeError: 'DatetimeProperties' object has no attribute 'total_seconds'");
  }
  // The cast yields raw counts in the column's own unit, which is why the unit is looked up from
  // the original type below.
  ARROW_ASSIGN_OR_RAISE(auto counts, AsType(column, arrow::int64(), false, true));
  double divisor = 1.0;
  switch (std::static_pointer_cast<arrow::DurationType>(type)->unit()) {
    case arrow::TimeUnit::SECOND:
      divisor = 1.0;
      break;
    case arrow::TimeUnit::MILLI:
      divisor = 1e3;
      break;
    case arrow::TimeUnit::MICRO:
      divisor = 1e6;
      break;
    case arrow::TimeUnit::NANO:
      divisor = 1e9;
      break;
  }
  ARROW_ASSIGN_OR_RAISE(auto array, counts->ToChunkedArray());
  // The divisor is a double scalar, so fractions of a second survive the division.
  ARROW_ASSIGN_OR_RAISE(auto seconds,
                        zelk::binop("truediv-unsafe", arrow::Datum(array),
                                    arrow::Datum(std::make_shared<arrow::DoubleScalar>(divisor))));
  ARROW_ASSIGN_OR_RAISE(auto out, AsChunked(seconds));
  return table->WithDataColumns({ChunkedArrayColumn::Make(column->Name(), out)});
}

// Thin kernel wrapper: DatetimeExtract works with Arrow results, and a failed status is translated
// here into the kernel's error type. On success the new table is returned with a chain.
TableKernelResult datetime_extract(const TableHandle& table, const std::string& field) {
  ZELKBE_KERNEL_TRACE() << "datetime_extract\n";
  auto result = DatetimeExtract(table.table, field);
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

TableKernelResult datetime_total_seconds(const TableHandle& table) {
  ZELKBE_KERNEL_TRACE() << "total_seconds\n";
  auto result = TotalSeconds(table.table);
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

}  // namespace zelkbe
