// The library's own element functions: "microsecond" and "days_in_month".
#include <cstring>

#include <arrow/array/data.h>
#include <arrow/buffer.h>
#include <arrow/compute/api.h>
#include <arrow/util/bit_util.h>

#include "zelk/compute/function.h"
#include "zelk/compute/internal.h"
#include "zelk/errors.h"
#include "zelk/memory.h"
#include "zelk/type_dispatch.h"

namespace zelk {

namespace cp = arrow::compute;
using arrow::Result;
using arrow::Status;

namespace {

// Computes two date parts element by element: the microseconds within a row's second and the
// number of days in a row's month. CallZelkFunction checks the arguments, answers empty columns
// itself and otherwise hands one of two functors to executeFuncInSliceParallel. The functor turns
// its run-time result type into a template argument, and its Compute asks Arrow for the parts and
// combines them in a fresh buffer. MakeOutput then joins that buffer with the input chunk's
// validity, so nulls stay where they were. The Arrow calls inside a functor run with Arrow's own
// threading switched off.
struct SerialContext {
  cp::ExecContext ctx{internal::KernelMemoryPool()};
  SerialContext() { ctx.set_use_threads(false); }
};

// Output chunk of `type` over the values buffer and the chunk's validity.
Result<std::shared_ptr<arrow::Array>> MakeOutput(const std::shared_ptr<arrow::DataType>& type,
                                                 const arrow::Array& chunk,
                                                 std::shared_ptr<arrow::Buffer> values) {
  ARROW_ASSIGN_OR_RAISE(auto validity, internal::CopyValidity(chunk));
  // Without a bitmap there are no nulls; with one, the count is left unknown and Arrow counts the
  // bits when asked.
  const int64_t nulls = validity ? arrow::kUnknownNullCount : 0;
  return arrow::MakeArray(arrow::ArrayData::Make(type, chunk.length(),
                                                 {std::move(validity), std::move(values)}, nulls));
}

// Runs the element function's Compute for its int32 or int64 result type.
template <typename Fn>
Result<std::shared_ptr<arrow::Array>> ComputeForResultType(
    const Fn& fn, const std::shared_ptr<arrow::Array>& chunk) {
  // Compute needs its result type at compile time, so the type id is matched against the two
  // integer types here; the last lambda answers for every other id.
  return DispatchByType(
      fn.type->id(), TypeSet<int32_t, int64_t>{},
      [&](auto tag) { return fn.template Compute<DispatchedType<decltype(tag)>>(chunk); },
      [&]() -> Result<std::shared_ptr<arrow::Array>> {
        return TypeError("Unsupported result type for ", fn.name);
      });
}

// Arrow's "microsecond" counts only from the last full millisecond, so both parts are needed: a
// time ending in .123456 s gives 123 and 456, and 123 * 1000 + 456 = 123456. The largest result,
// 999999, fits in int32.
struct calculate_microsecond {
  std::shared_ptr<arrow::DataType> type;
  std::string name;

  template <typename OutT>
  Result<std::shared_ptr<arrow::Array>> Compute(const std::shared_ptr<arrow::Array>& chunk) const {
    SerialContext sc;
    ARROW_ASSIGN_OR_RAISE(auto ms, cp::CallFunction("millisecond", {chunk}, &sc.ctx));
    ARROW_ASSIGN_OR_RAISE(auto us, cp::CallFunction("microsecond", {chunk}, &sc.ctx));
    const int64_t n = chunk->length();
    // The buffer starts with arbitrary contents, so the loops below must write every slot, null
    // rows included.
    ARROW_ASSIGN_OR_RAISE(auto values, internal::AllocateUninitialised(n * sizeof(OutT)));
    auto* out = reinterpret_cast<OutT*>(values->mutable_data());
    const int64_t* a = ms.array()->GetValues<int64_t>(1);
    const int64_t* b = us.array()->GetValues<int64_t>(1);
    // With no nulls the loop can skip the validity test per row. Otherwise null rows get 0,
    // because the parts under them may hold anything and could overflow OutT when multiplied.
    if (chunk->null_count() == 0) {
      for (int64_t i = 0; i < n; ++i)
        out[i] = static_cast<OutT>(a[i]) * 1000 + static_cast<OutT>(b[i]);
    } else {
      for (int64_t i = 0; i < n; ++i) {
        out[i] = chunk->IsValid(i) ? static_cast<OutT>(a[i]) * 1000 + static_cast<OutT>(b[i]) : 0;
      }
    }
    return MakeOutput(type, *chunk, std::move(values));
  }

  Result<std::shared_ptr<arrow::Array>> operator()(
      const std::shared_ptr<arrow::Array>& chunk) const {
    return ComputeForResultType(*this, chunk);
  }
};

struct calculate_days_in_month {
  std::shared_ptr<arrow::DataType> type;
  std::string name;

  template <typename OutT>
  Result<std::shared_ptr<arrow::Array>> Compute(const std::shared_ptr<arrow::Array>& chunk) const {
    // Indexed by month number, 1 to 12; entry 0 serves values outside that range.
    static constexpr OutT kDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    SerialContext sc;
    ARROW_ASSIGN_OR_RAISE(auto month, cp::CallFunction("month", {chunk}, &sc.ctx));
    ARROW_ASSIGN_OR_RAISE(auto leap, cp::CallFunction("is_leap_year", {chunk}, &sc.ctx));
    const int64_t n = chunk->length();
    ARROW_ASSIGN_OR_RAISE(auto values, internal::AllocateUninitialised(n * sizeof(OutT)));
    auto* out = reinterpret_cast<OutT*>(values->mutable_data());
    const int64_t* m = month.array()->GetValues<int64_t>(1);
    // Booleans are packed as bits, so the array's offset is counted in bits and added by hand at
    // each lookup, where GetValues does it for the int64 months.
    const auto& leap_data = *leap.array();
    const uint8_t* leap_bits = leap_data.buffers[1]->data();
    const int64_t leap_offset = leap_data.offset;
    for (int64_t i = 0; i < n; ++i) {
      const int64_t mi = m[i];
      // Values under nulls are not defined by Arrow: keep the lookup in range.
      const int64_t idx = (mi >= 0 && mi <= 12) ? mi : 0;
      OutT days = kDays[idx];
      // Only February depends on the year: February 2024 gives 28 + 1 = 29, February 2023 stays at
      // 28.
      if (idx == 2) days += arrow::bit_util::GetBit(leap_bits, leap_offset + i) ? 1 : 0;
      out[i] = days;
    }
    return MakeOutput(type, *chunk, std::move(values));
  }

  Result<std::shared_ptr<arrow::Array>> operator()(
      const std::shared_ptr<arrow::Array>& chunk) const {
    return ComputeForResultType(*this, chunk);
  }
};

}  // namespace

arrow::Result<arrow::Datum> CallZelkFunction(const std::string& name, arrow::Datum value,
                                             std::shared_ptr<arrow::DataType> type, bool parallel) {
  if (name != "microsecond" && name != "days_in_month") {
    return TypeError("Unknown function: ", name);
  }
  if (!value.is_chunked_array()) {
    return TypeError(name, " expects a column, got ", value.ToString());
  }
  // Must come before type->id() is read below.
  if (type == nullptr) return TypeError("no result type given for ", name);
  std::shared_ptr<arrow::ChunkedArray> column = value.chunked_array();
  const bool known_type = type->id() == arrow::Type::INT32 || type->id() == arrow::Type::INT64;
  if (name == "microsecond") {
    // An empty column never reaches the functor, which is what refuses other result types, so the
    // type is checked here to give the same error whatever the length.
    if (column->length() == 0) {
      if (!known_type) return TypeError("Unsupported result type for microsecond");
      ARROW_ASSIGN_OR_RAISE(auto empty, arrow::ChunkedArray::MakeEmpty(type));
      return arrow::Datum(std::move(empty));
    }
    ARROW_ASSIGN_OR_RAISE(
        auto out,
        executeFuncInSliceParallel(calculate_microsecond{type, "microsecond"}, column, parallel));
    return arrow::Datum(std::move(out));
  }
  if (name == "days_in_month") {
    if (column->length() == 0) {
      if (!known_type) return TypeError("Unsupported result type for days_in_month");
      ARROW_ASSIGN_OR_RAISE(auto empty, arrow::ChunkedArray::MakeEmpty(type));
      return arrow::Datum(std::move(empty));
    }
    ARROW_ASSIGN_OR_RAISE(
        auto out, executeFuncInSliceParallel(calculate_days_in_month{type, "days_in_month"}, column,
                                             parallel));
    return arrow::Datum(std::move(out));
  }
  return TypeError("Unknown function: ", name);
}

}  // namespace zelk
