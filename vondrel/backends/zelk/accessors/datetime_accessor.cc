// Datetime kernels: "vondrel.datetime_extract" and
// "vondrel.datetime_total_seconds".
#include "vondrel/backends/zelk/accessors/datetime_accessor.h"

#include <memory>
#include <cstdint>
#include <string>
#include <type_traits>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "tfrt/kernel.h"
#include "vondrel/backends/zelk/convert/astype.h"
#include "vondrel/backends/zelk/support/kernel_families.h"
#include "vondrel/backends/zelk/support/kernel_list.h"
#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/backends/zelk/table/column_ops.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/options/compile_flags.h"
#include "zelk/binop/binop.h"
#include "zelk/text/civil_time.h"
#include "zelk/compute/function.h"
#include "zelk/errors.h"
#include "zelk/memory.h"
#include "zelk/utils.h"

namespace zelkbe {

namespace {

using arrow::Result;
using arrow::Status;

// Brings the two column shapes a compute call may return to one: a plain array becomes a chunked
// array of a single chunk, and anything else, such as a scalar, is refused with Invalid.
Result<std::shared_ptr<arrow::ChunkedArray>> AsChunked(const arrow::Datum& datum) {
  if (datum.is_chunked_array()) return datum.chunked_array();
  if (datum.is_array()) return std::make_shared<arrow::ChunkedArray>(datum.make_array());
  return Status::Invalid("the datetime function did not give a column");
}

// Unsafe options let the cast drop what the target type cannot hold instead of failing. Extraction
// relies on this, as cutting a timestamp down to a date or to microseconds loses digits on
// purpose.
Result<arrow::Datum> UnsafeCast(const arrow::Datum& value,
                                const std::shared_ptr<arrow::DataType>& type) {
  arrow::compute::CastOptions options = arrow::compute::CastOptions::Unsafe(type);
  return zelk::CallFunction("cast", {value}, &options);
}

using zelk::CivilDate;
using zelk::CivilFromDays;

// year, month or day of every timestamp of a column without a time zone (or
// in UTC), in one pass per row slice on the CPU pool; nulls stay null.
// The same for a day count after 0000-03-01 in 32-bit arithmetic (cheaper
// multiplications): the whole range of nanosecond timestamps.
inline CivilDate CivilFromDaysAfterYearZero(uint32_t z) {
  // Years are counted from 1 March, so a leap day falls at the end of its year, and 146097 days
  // make one 400-year era. Traced for 1970-01-01, z = 719468: era 4, doe 135080, yoe 369, doy 306,
  // mp 10, day 1, month 1, and year 369 + 1600 + 1 = 1970.
  const uint32_t era = z / 146097;
  const uint32_t doe = z - era * 146097;
  // The corrections take out leap days before dividing by 365. The last one matters on the final
  // day of an era alone: doe 146096 gives 145999 / 365 = 399, where 146000 would give a year 400
  // that the era does not have.
  const uint32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const uint32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March = 0; five months in a row from March span 153 days, which gives
  // the month lengths without a table.
  const uint32_t mp = (5 * doy + 2) / 153;
  const uint32_t day = doy - (153 * mp + 2) / 5 + 1;
  const uint32_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February are mp 10 and 11 of the year that began the March before, so they belong
  // to the next calendar year.
  return {static_cast<int64_t>(yoe + era * 400 + (month <= 2)), month, day};
}

// kPerDay is the number of timestamp units in a day and Out the integer type of the result. A call
// writes only to buffers it makes itself, so slices can be worked on independently.
template <typename Out, int64_t kPerDay>
struct CalendarField {
  std::string name;
  int which;  // 0 year, 1 month, 2 day

  Result<std::shared_ptr<arrow::Array>> operator()(
      const std::shared_ptr<arrow::Array>& chunk) const {
    const auto& data = *chunk->data();
    const int64_t n = data.length;
    // GetValues already adds the slice's offset, so in[0] is its first row. The validity bitmap
    // gets no such shift and is cut separately below.
    const int64_t* in = data.GetValues<int64_t>(1);
    // The loop fills all n slots, those of null rows included, so the buffer's initial contents do
    // not matter.
    ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> values,
                          zelk::internal::AllocateMutableBufferWithoutZeroPadding(
                              n * static_cast<int64_t>(sizeof(Out)), nullptr));
    Out* out = reinterpret_cast<Out*>(values->mutable_data());
    for (int64_t i = 0; i < n; ++i) {
      // Floor division by a constant: no hardware division in the loop.
      int64_t days = in[i] / kPerDay;
      // Division truncates towards zero, so a negative remainder means one day too many. One
      // nanosecond before 1970 gives 0 with remainder -1, corrected to day -1, 1969-12-31; exactly
      // one day before gives -1 with remainder 0 and stays. In nanoseconds any int64, even one
      // under a null, is at most 106752 days from 1970, so adding 719468 keeps the unsigned
      // argument positive.
      days -= (in[i] - days * kPerDay) < 0;
      // Nanosecond timestamps lie within years 1677 to 2262.
      const CivilDate date = kPerDay == 86400LL * 1000000000
                                 ? CivilFromDaysAfterYearZero(static_cast<uint32_t>(days + 719468))
                                 : CivilFromDays(days);
      out[i] = static_cast<Out>(which == 0 ? date.year : which == 1 ? date.month : date.day);
    }
    std::shared_ptr<arrow::Buffer> validity;
    // An unknown null count is -1 in Arrow and also passes this test, so its bitmap is kept. The
    // result starts at offset 0, hence the bitmap is taken from data.offset on.
    if (data.null_count != 0 && data.buffers[0] != nullptr) {
      ARROW_ASSIGN_OR_RAISE(validity,
                            zelk::internal::SliceBitmapBuffer(data.buffers[0], data.offset, n));
    }
    auto type = std::is_same_v<Out, int32_t> ? arrow::int32() : arrow::int64();
    return arrow::MakeArray(arrow::ArrayData::Make(type, n, {validity, values}, data.null_count));
  }
};

// Turns the run-time choice of width into the template's output type, so the loop itself has no
// test for it.
template <int64_t kPerDay>
Result<std::shared_ptr<arrow::ChunkedArray>> CalendarFieldOf(
    const std::shared_ptr<arrow::ChunkedArray>& array, const std::string& field, int which,
    bool wide) {
  if (wide) {
    return zelk::executeFuncInSliceParallel(CalendarField<int64_t, kPerDay>{field, which}, array,
                                            true);
  }
  return zelk::executeFuncInSliceParallel(CalendarField<int32_t, kPerDay>{field, which}, array,
                                          true);
}

// The calendar fields that the pass above computes, for a column it can
// take; no value otherwise.
Result<std::shared_ptr<arrow::ChunkedArray>> FastCalendarField(
    const std::shared_ptr<arrow::ChunkedArray>& array, const std::string& field, bool wide) {
  const int which = field == "year" ? 0 : field == "month" ? 1 : field == "day" ? 2 : -1;
  // A null pointer in a successful result means "not handled here", which is distinct from an
  // error: the caller then goes to Arrow's own function. Date columns take that way too.
  if (which < 0 || array->type()->id() != arrow::Type::TIMESTAMP) return nullptr;
  const auto& type = static_cast<const arrow::TimestampType&>(*array->type());
  // Fields of other zones depend on local time, which plain division by the length of a day cannot
  // give. Only the exact name "UTC" is accepted; an alias takes the general route.
  if (!type.timezone().empty() && type.timezone() != "UTC") return nullptr;
  switch (type.unit()) {
    case arrow::TimeUnit::SECOND:
      return CalendarFieldOf<86400LL>(array, field, which, wide);
    case arrow::TimeUnit::MILLI:
      return CalendarFieldOf<86400LL * 1000>(array, field, which, wide);
    case arrow::TimeUnit::MICRO:
      return CalendarFieldOf<86400LL * 1000000>(array, field, which, wide);
    case arrow::TimeUnit::NANO:
      return CalendarFieldOf<86400LL * 1000000000>(array, field, which, wide);
  }
  return nullptr;
}

}  // namespace

// Checks the column, picks a route by field name, then puts the result under the old column name
// into a table derived from the input.
Result<std::shared_ptr<ZelkTable>> DatetimeExtract(const std::shared_ptr<ZelkTable>& table,
                                                   const std::string& field) {
  if (table->NumDataColumns() != 1) {
    return Status::Invalid("DatatimeExtract with multiple columns");
  }
  // A categorical's accessor reads its values.
  ARROW_ASSIGN_OR_RAISE(const auto column, CategoricalAsValues(table->DataColumn(0)));
  // Tested after categories are decoded, so a categorical of timestamps is accepted.
  if (!IsDateTimeLikeColumn(column)) {
    return zelk::AttributeError("Can only use .dt accessor with datetimelike values!");
  }
  ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
  const auto type = vondrel::GetPdVersionUnder2() ? arrow::int64() : arrow::int32();
  arrow::Datum result;
  // The length test keeps empty columns out: their null count equals their length as well, yet
  // they should get the date or time type below.
  if ((field == "date" || field == "time") && array->length() > 0 &&
      array->null_count() == array->length()) {
    // pandas' objects of NaT alone are read back as datetime64[ns].
    ARROW_ASSIGN_OR_RAISE(auto nat, zelk::MakeChunkedArrayOfNull(
                                        array->length(), arrow::timestamp(arrow::TimeUnit::NANO)));
    return table->WithDataColumns({ChunkedArrayColumn::Make(column->Name(), nat)});
  }
  // These functions are handed the target integer type, so no cast follows.
  if (field == "microsecond" || field == "days_in_month") {
    ARROW_ASSIGN_OR_RAISE(result, zelk::CallZelkFunction(field, array, type, true));
  } else if ((field == "date" || field == "time") && array->length() > 0 &&
             array->null_count() == array->length()) {
    // pandas infers the type of its dates or times again: NaT alone gives
    // naive datetime64[ns] NaT
    ARROW_ASSIGN_OR_RAISE(
        auto nat, arrow::MakeArrayOfNull(arrow::timestamp(arrow::TimeUnit::NANO), array->length(),
                                         zelk::internal::KernelMemoryPool()));
    result = nat;
  } else if (field == "date") {
    ARROW_ASSIGN_OR_RAISE(result, UnsafeCast(array, arrow::date32()));
  } else if (field == "time") {
    // Digits below a microsecond are cut: 1,500 ns after midnight becomes 1 microsecond.
    ARROW_ASSIGN_OR_RAISE(result, UnsafeCast(array, arrow::time64(arrow::TimeUnit::MICRO)));
  } else if (field == "is_leap_year") {
    ARROW_ASSIGN_OR_RAISE(auto leap, zelk::CallFunction("is_leap_year", {array}, nullptr));
    ARROW_ASSIGN_OR_RAISE(
        result, zelk::FillNull(leap, std::make_shared<arrow::BooleanScalar>(false), true));
  } else if (field == "subsecond") {
    // The result is a fraction of a second and must not reach the integer cast of the last branch,
    // which would turn 0.25 into 0.
    ARROW_ASSIGN_OR_RAISE(result, zelk::CallFunction("subsecond", {array}, nullptr));
  } else {
    ARROW_ASSIGN_OR_RAISE(auto fast,
                          FastCalendarField(array, field, type->id() == arrow::Type::INT64));
    if (fast != nullptr) {
      result = fast;
    } else {
      // The field name is used directly as the Arrow function name, so an unknown field fails in
      // this call.
      ARROW_ASSIGN_OR_RAISE(auto value, zelk::CallFunction(field, {array}, nullptr));
      ARROW_ASSIGN_OR_RAISE(result, UnsafeCast(value, type));
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto out, AsChunked(result));
  return table->WithDataColumns({ChunkedArrayColumn::Make(column->Name(), out)});
}

// Reads the durations as integer counts and divides them by the units per second: 1,500 in a
// millisecond column gives 1500 / 1e3 = 1.5.
Result<std::shared_ptr<ZelkTable>> TotalSeconds(const std::shared_ptr<ZelkTable>& table) {
  if (table->NumDataColumns() != 1) {
    return Status::Invalid("total_seconds with multiple columns!");
  }
  ARROW_ASSIGN_OR_RAISE(const auto column, CategoricalAsValues(table->DataColumn(0)));
  // Kept from before the conversion, since int64 counts no longer carry the unit that the divisor
  // depends on.
  const auto type = column->Type();
  if (type->id() != arrow::Type::DURATION) {
    return zelk::AttributeError("'DatetimeProperties' object has no attribute 'total_seconds'");
  }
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
  ARROW_ASSIGN_OR_RAISE(auto seconds,
                        zelk::binop("truediv-unsafe", arrow::Datum(array),
                                    arrow::Datum(std::make_shared<arrow::DoubleScalar>(divisor))));
  ARROW_ASSIGN_OR_RAISE(auto out, AsChunked(seconds));
  return table->WithDataColumns({ChunkedArrayColumn::Make(column->Name(), out)});
}

TableKernelResult datetime_extract(const TableHandle& table, const std::string& field) {
  ZELKBE_KERNEL_TRACE() << "datetime_extract\n";
  auto result = DatetimeExtract(table.table, field);
  // The status is checked first because dereferencing a failed Result aborts the process.
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

TableKernelResult datetime_total_seconds(const TableHandle& table) {
  ZELKBE_KERNEL_TRACE() << "total_seconds\n";
  auto result = TotalSeconds(table.table);
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

// The general kernel set's the datetime accessor (kernels.cc).
void RegisterDatetimeKernels(KernelList& kernels) {
  // Programs find a kernel by this string, so changing it breaks them, while renaming the C++
  // function does not.
  kernels.Add("vondrel.datetime_extract", TFRT_KERNEL(datetime_extract));
  kernels.Add("vondrel.datetime_total_seconds", TFRT_KERNEL(datetime_total_seconds));
}

}  // namespace zelkbe
