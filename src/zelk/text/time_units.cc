// Times moved between units with their range checked (time_units.h).
#include "zelk/text/time_units.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api_scalar.h>
#include <arrow/util/bit_util.h>

#include "zelk/errors.h"
#include "zelk/text/civil_time.h"
#include "zelk/memory.h"
#include "zelk/parallel.h"
#include "zelk/type_dispatch.h"

namespace zelk {

// Changes the unit of int64 time columns and adds or subtracts them, turning a value that does not
// fit into a missing one or an error. Both rescaling functions choose a target type and hand a
// per-value conversion to PerChunk, which runs BuildChunk on every chunk and turns the first lost
// row of a chunk into a position in the column. Callers learn of lost values from that position,
// not from a failed status. TimeSum takes another path: it leaves the arithmetic to Arrow's
// checked kernels and translates their failures.
const char* TimeUnitText(arrow::TimeUnit::type unit) {
  switch (unit) {
    case arrow::TimeUnit::SECOND:
      return "s";
    case arrow::TimeUnit::MILLI:
      return "ms";
    case arrow::TimeUnit::MICRO:
      return "us";
    // Nanoseconds share the final return, so a value outside the four enumerators also gives "ns".
    case arrow::TimeUnit::NANO:
      break;
  }
  return "ns";
}

namespace {

using arrow::Result;
using arrow::Status;

// A result equal to this is made missing instead of stored, because pandas would read it as NaT.
constexpr int64_t kNaT = std::numeric_limits<int64_t>::min();

// One chunk of `length` int64 values and validity, filled by `value(i, &out)`
// (false: missing); the position of its first missing value that `source`
// held, -1 when none.
template <typename ValueOf>
Result<std::shared_ptr<arrow::Array>> BuildChunk(const std::shared_ptr<arrow::DataType>& type,
                                                 const arrow::Array& source, ValueOf&& value,
                                                 int64_t* first_lost) {
  const int64_t n = source.length();
  ARROW_ASSIGN_OR_RAISE(auto values,
                        arrow::AllocateBuffer(n * sizeof(int64_t), internal::KernelMemoryPool()));
  ARROW_ASSIGN_OR_RAISE(auto valid, arrow::AllocateBitmap(n, internal::KernelMemoryPool()));
  // SetBitTo rewrites single bits within a byte, so the bytes must hold defined values first, the
  // unused bits after the last row included.
  if (n > 0) std::memset(valid->mutable_data(), 0, valid->size());
  auto* out = reinterpret_cast<int64_t*>(values->mutable_data());
  uint8_t* bits = valid->mutable_data();
  int64_t nulls = 0;
  *first_lost = -1;
  for (int64_t i = 0; i < n; ++i) {
    int64_t v = 0;
    const bool present = source.IsValid(i);
    const bool ok = present && value(i, &v);
    // Only a row that had a value can be lost; one already missing in the source stays missing
    // without being reported.
    if (present && !ok && *first_lost < 0) *first_lost = i;
    // A failed conversion may have left a wrapped product in `v`, so missing slots get 0 instead.
    out[i] = ok ? v : 0;
    arrow::bit_util::SetBitTo(bits, i, ok);
    nulls += ok ? 0 : 1;
  }
  auto data = arrow::ArrayData::Make(type, n, {std::move(valid), std::move(values)}, nulls);
  return arrow::MakeArray(data);
}

// `convert` on every chunk (on the pool when `parallel`), gathered with the
// first position that lost its value.
template <typename Convert>
Result<RescaledTimes> PerChunk(const arrow::ChunkedArray& column,
                               const std::shared_ptr<arrow::DataType>& type, bool parallel,
                               Convert&& convert) {
  const int k = column.num_chunks();
  arrow::ArrayVector chunks(k);
  // Each task writes only its own entries of `chunks` and `lost`, so no lock is needed and chunk
  // order does not depend on which task ends first.
  std::vector<int64_t> lost(k, -1);
  ARROW_RETURN_NOT_OK(internal::RunTasks(parallel && k > 1, k, [&](int64_t c) -> Status {
    ARROW_ASSIGN_OR_RAISE(chunks[c], convert(*column.chunk(static_cast<int>(c)), &lost[c]));
    return Status::OK();
  }));
  RescaledTimes out;
  int64_t offset = 0;
  for (int c = 0; c < k; ++c) {
    // Positions in `lost` count from their chunk's start. With chunks of 3 and 4 rows and lost
    // {-1, 2}, the column's position is 3 + 2 = 5.
    if (out.first_out_of_range < 0 && lost[c] >= 0) out.first_out_of_range = offset + lost[c];
    offset += column.chunk(c)->length();
  }
  // The explicit type lets a column without chunks still produce a valid, empty result.
  ARROW_ASSIGN_OR_RAISE(out.values, arrow::ChunkedArray::Make(std::move(chunks), type));
  return out;
}

// C++ division truncates toward zero, so an inexact quotient of operands with opposite signs is
// lowered by one: -1500 / 1000 gives -1, then -2. `b` must not be zero; the callers here pass
// positive ratios of units.
int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

Result<RescaledTimes> RescaleTimes(const std::shared_ptr<arrow::ChunkedArray>& values,
                                   arrow::TimeUnit::type unit, bool parallel) {
  const auto& type = values->type();
  std::shared_ptr<arrow::DataType> target;
  arrow::TimeUnit::type from;
  if (type->id() == arrow::Type::TIMESTAMP) {
    const auto& ts = static_cast<const arrow::TimestampType&>(*type);
    from = ts.unit();
    target = arrow::timestamp(unit, ts.timezone());
  } else if (type->id() == arrow::Type::DURATION) {
    from = static_cast<const arrow::DurationType&>(*type).unit();
    target = arrow::duration(unit);
  } else {
    return Status::TypeError("RescaleTimes: ", type->ToString(), " holds no times");
  }
  const int64_t from_nanos = NanosPerUnit(from), to_nanos = NanosPerUnit(unit);
  return PerChunk(*values, target, parallel, [&](const arrow::Array& chunk, int64_t* lost) {
    // GetValues applies the chunk's offset, so in[i] and IsValid(i) mean the same row in a sliced
    // chunk too.
    const int64_t* in = chunk.data()->GetValues<int64_t>(1);
    return BuildChunk(
        target, chunk,
        [&](int64_t i, int64_t* out) {
          const int64_t v = in[i];
          if (from_nanos >= to_nanos) {
            const int64_t factor = from_nanos / to_nanos;
            // From seconds to nanoseconds the factor is 1000000000, so 9223372036 still fits and
            // 9223372037 overflows and is lost.
            if (__builtin_mul_overflow(v, factor, out)) return false;
            return *out != kNaT;
          }
          *out = FloorDiv(v, to_nanos / from_nanos);
          return true;
        },
        lost);
  });
}

Result<RescaledTimes> CountsToTimestamps(const std::shared_ptr<arrow::ChunkedArray>& counts,
                                         arrow::TimeUnit::type from_unit,
                                         arrow::TimeUnit::type to_unit, bool parallel) {
  const auto target = arrow::timestamp(to_unit);
  const auto id = counts->type()->id();
  const double scale =
      static_cast<double>(NanosPerUnit(from_unit)) / static_cast<double>(NanosPerUnit(to_unit));
  // A factor of 0 marks a coarser target, where integers are divided instead: milliseconds to
  // seconds gives factor 0 and divisor 1000.
  const int64_t factor = NanosPerUnit(from_unit) >= NanosPerUnit(to_unit)
                             ? NanosPerUnit(from_unit) / NanosPerUnit(to_unit)
                             : 0;
  const int64_t divisor = factor == 0 ? NanosPerUnit(to_unit) / NanosPerUnit(from_unit) : 1;
  return PerChunk(*counts, target, parallel, [&](const arrow::Array& chunk, int64_t* lost) {
    return DispatchByType(
        id, kNumeric,
        [&](auto tag) -> Result<std::shared_ptr<arrow::Array>> {
          using T = DispatchedType<decltype(tag)>;
          const T* in = chunk.data()->GetValues<T>(1);
          return BuildChunk(
              target, chunk,
              [&](int64_t i, int64_t* out) {
                if constexpr (std::is_floating_point_v<T>) {
                  // NaN fails both comparisons below and is rejected with the infinities, before a
                  // cast that would be undefined for them. The cast truncates while integers
                  // floor: -1500 milliseconds become -1 second as a float, but -2 as an integer.
                  const double v = static_cast<double>(in[i]) * scale;
                  // [-2**63, 2**63): the doubles that convert to int64.
                  if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return false;
                  *out = static_cast<int64_t>(v);
                } else if constexpr (std::is_unsigned_v<T>) {
                  // Larger unsigned counts would turn negative in the cast to int64.
                  if (static_cast<uint64_t>(in[i]) > static_cast<uint64_t>(INT64_MAX)) return false;
                  const int64_t v = static_cast<int64_t>(in[i]);
                  if (factor != 0) {
                    if (__builtin_mul_overflow(v, factor, out)) return false;
                  } else {
                    *out = FloorDiv(v, divisor);
                  }
                } else {
                  const int64_t v = static_cast<int64_t>(in[i]);
                  if (factor != 0) {
                    if (__builtin_mul_overflow(v, factor, out)) return false;
                  } else {
                    *out = FloorDiv(v, divisor);
                  }
                }
                // The range check on floats admits -2**63 itself, which is refused here.
                return *out != kNaT;
              },
              lost);
        },
        [&]() -> Result<std::shared_ptr<arrow::Array>> {
          return Status::TypeError("CountsToTimestamps: ", counts->type()->ToString(),
                                   " holds no counts");
        });
  });
}

arrow::Result<arrow::Datum> TimeSum(const std::string& op, const arrow::Datum& a,
                                    const arrow::Datum& b) {
  if (op != "add" && op != "subtract") {
    return Status::Invalid("TimeSum takes \"add\" or \"subtract\", not ", op);
  }
  // A missing value's slot may hold anything (pandas' NaT is int64's
  // smallest): the checked kernels see zeros there, and the rows stay missing.
  const auto zeroed = [](const arrow::Datum& d) -> arrow::Result<arrow::Datum> {
    // Scalars pass unchanged even when null; the kernel then makes the whole result missing by
    // itself.
    if (d.null_count() == 0 || d.is_scalar()) return d;
    ARROW_ASSIGN_OR_RAISE(auto zero, arrow::MakeScalar(d.type(), int64_t{0}));
    return arrow::compute::CallFunction("coalesce", {d, arrow::Datum(zero)});
  };
  ARROW_ASSIGN_OR_RAISE(arrow::Datum x, zeroed(a));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum y, zeroed(b));
  arrow::Result<arrow::Datum> sum = arrow::compute::CallFunction(op + "_checked", {x, y});
  // The null counts differ only where zeros replaced missing values; otherwise the kernel's own
  // nulls are already right.
  if (sum.ok() && (x.null_count() != a.null_count() || y.null_count() != b.null_count())) {
    arrow::Datum valid;
    for (const arrow::Datum* d : {&a, &b}) {
      if (d->is_scalar() || d->null_count() == 0) continue;
      ARROW_ASSIGN_OR_RAISE(arrow::Datum v, arrow::compute::CallFunction("is_valid", {*d}));
      if (valid.kind() == arrow::Datum::NONE) {
        valid = v;
      } else {
        // is_valid yields no nulls itself, so a plain "and" keeps exactly the rows present in both
        // operands.
        ARROW_ASSIGN_OR_RAISE(valid, arrow::compute::CallFunction("and", {valid, v}));
      }
    }
    // Adding [5, null] and [1, 2] computes [5, 0] + [1, 2] = [6, 2]; the mask [true, false] then
    // gives [6, null].
    return arrow::compute::CallFunction(
        "if_else", {valid, *sum, arrow::Datum(arrow::MakeNullScalar(sum->type()))});
  }
  if (sum.ok()) return sum;
  const std::string& message = sum.status().message();
  // Arrow reports both failures as Invalid, so only the message text tells them apart; a message
  // with neither phrase reaches the caller unchanged.
  if (sum.status().IsInvalid() && message.find("overflow") != std::string::npos) {
    return OverflowError("Overflow in int64 addition");
  }
  if (sum.status().IsInvalid() && message.find("out of bounds") != std::string::npos) {
    // An operand of a coarser unit that the finer one cannot hold.
    return ValueError("Out of bounds nanosecond timestamp");
  }
  return sum.status();
}

}  // namespace zelk
