// Casting and null filling.
#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "zelk/compute/function.h"
#include "zelk/errors.h"
#include "zelk/type_dispatch.h"
#include "zelk/utils.h"

namespace zelk {

using ::arrow::ChunkedArray;
using ::arrow::DataType;
using ::arrow::Datum;
using ::arrow::Result;
using ::arrow::Status;

namespace {

// The types whose values can be relabelled as one another when their widths agree. Timestamps in
// other units are left out and so go through Arrow's cast.
bool IsIntegerOrNanoTimestamp(const DataType& t) {
  if (::arrow::is_integer(t.id())) return true;
  return t.id() == ::arrow::Type::TIMESTAMP &&
         static_cast<const ::arrow::TimestampType&>(t).unit() == ::arrow::TimeUnit::NANO;
}

// Same type for the purpose of returning the input unchanged: the type ids
// agree and, for durations and timestamps, so do the units.
bool SameForCast(const DataType& s, const DataType& t) {
  if (s.id() != t.id()) return false;
  if (s.id() == ::arrow::Type::DURATION) {
    return static_cast<const ::arrow::DurationType&>(s).unit() ==
           static_cast<const ::arrow::DurationType&>(t).unit();
  }
  return true;
}

// Whether the options refuse some lossy conversion (safe casts refuse all).
bool ChecksValues(const ::arrow::compute::CastOptions& o) {
  // One refused conversion is enough to make this true; it is false just when the six listed
  // allowances are granted together.
  return !(o.allow_int_overflow && o.allow_time_truncate && o.allow_time_overflow &&
           o.allow_decimal_truncate && o.allow_float_truncate && o.allow_invalid_utf8);
}

}  // namespace

Result<Datum> CastTo(Datum datum, std::shared_ptr<DataType> type, bool safe, bool use_threads) {
  ::arrow::compute::CastOptions options =
      safe ? ::arrow::compute::CastOptions::Safe() : ::arrow::compute::CastOptions::Unsafe();
  options.to_type = type;
  // The options live on this stack frame, and the overload below uses them before it returns.
  return CastTo(std::move(datum), &options, use_threads);
}

Result<Datum> CastTo(Datum datum, const ::arrow::compute::CastOptions* options, bool use_threads) {
  if (options == nullptr || options->to_type.type == nullptr) {
    return Status::Invalid("zelk::CastTo: no target type given");
  }
  const std::shared_ptr<DataType> T = options->to_type.GetSharedPtr();
  if (T->id() == ::arrow::Type::DICTIONARY) {
    return Status::NotImplemented(
        "zelk::CastTo does not support cast for dictionaries. Use zelk::DictionaryEncode "
        "instead.");
  }
  if (datum.is_scalar()) {
    // A cast that checks values refuses what the column cast refuses (a value
    // out of range, truncated or unparsable), with the same "ValueError: "
    // message; conversions that Arrow's cast function lacks, and casts that
    // check nothing, convert with the scalar's own conversion.
    if (ChecksValues(*options)) {
      ::arrow::compute::ExecContext ctx(internal::KernelMemoryPool());
      ctx.set_use_threads(use_threads);
      auto result = zelk::CallFunction("cast", {datum}, options, &ctx);
      if (result.ok()) return result;
      // Only NotImplemented goes on to the scalar's own conversion. Other failures mean that the
      // value was refused, and converting it another way would let it through after all.
      if (!result.status().IsNotImplemented()) {
        return ValueError(result.status().message());
      }
    }
    ARROW_ASSIGN_OR_RAISE(auto s, datum.scalar()->CastTo(T));
    return Datum(std::move(s));
  }
  const std::shared_ptr<DataType> S = datum.type();
  // A datum such as a table or record batch has no single type, so it stops here, before S is
  // dereferenced.
  if (S == nullptr) return Status::Invalid("zelk::CastTo: input has no type");
  if ((IsNumericLike(*S, true, true) || S->id() == ::arrow::Type::STRING ||
       S->id() == ::arrow::Type::LARGE_STRING) &&
      SameForCast(*S, *T)) {
    return datum;
  }
  // Equal widths let the column be relabelled without touching its values: int64 -1 read as uint64
  // becomes 18446744073709551615. This route consults no cast options. Plain arrays do not take it
  // and go on to Arrow's cast.
  if (datum.is_chunked_array() && IsIntegerOrNanoTimestamp(*S) && IsIntegerOrNanoTimestamp(*T) &&
      S->bit_width() == T->bit_width()) {
    ARROW_ASSIGN_OR_RAISE(auto out, ReinterpretCastTo(datum.chunked_array(), T, use_threads));
    return Datum(std::move(out));
  }
  ::arrow::compute::ExecContext ctx(internal::KernelMemoryPool());
  ctx.set_use_threads(use_threads);
  // A boolean target first turns these inputs into numbers, which the final cast reads as zero or
  // non-zero. A text is thus true when it is not empty: "false" has length 5 and becomes true, ""
  // becomes false.
  if (T->id() == ::arrow::Type::BOOL) {
    if (IsStringLike(*S)) {
      // Dictionary columns are decoded to plain text first, by a nested call, so that the length
      // function receives strings.
      if (S->id() == ::arrow::Type::DICTIONARY) {
        ARROW_ASSIGN_OR_RAISE(datum, CastTo(std::move(datum), ::arrow::utf8(), true, use_threads));
      }
      ARROW_ASSIGN_OR_RAISE(datum, zelk::CallFunction("utf8_length", {datum}, nullptr, &ctx));
    } else if (::arrow::is_list(S->id())) {
      // Lists follow the same rule: an empty list has length 0 and becomes false, while [0] has
      // length 1 and becomes true.
      ARROW_ASSIGN_OR_RAISE(datum, zelk::CallFunction("list_value_length", {datum}, nullptr, &ctx));
    } else if (S->id() == ::arrow::Type::DURATION || S->id() == ::arrow::Type::TIMESTAMP) {
      // The stored count decides: a zero duration and a timestamp at the epoch become false. The
      // nested call has int64 as its target, so it does not come back into this branch.
      ARROW_ASSIGN_OR_RAISE(datum, CastTo(std::move(datum), ::arrow::int64(), false, use_threads));
    } else if (S->id() == ::arrow::Type::HALF_FLOAT) {
      // Arrow casts no half float to boolean; float32 holds it exactly.
      ARROW_ASSIGN_OR_RAISE(datum,
                            CastTo(std::move(datum), ::arrow::float32(), false, use_threads));
    }
  }
  // `datum` may by now be the intermediate number column, but `options` still names the caller's
  // target type and checks.
  auto result = zelk::CallFunction("cast", {datum}, options, &ctx);
  // Whatever status Arrow returned, NotImplemented included, leaves here as a ValueError with the
  // same message. The scalar route above treats that status differently.
  if (!result.ok()) return ValueError(result.status().message());
  return result;
}

// Puts a new type on the existing buffers, so no value is converted or copied. Only the widths are
// checked, and the caller answers for the meaning: float64 1.0 read as int64 is
// 4607182418800017408, the number its bits spell.
Result<std::shared_ptr<ChunkedArray>> ReinterpretCastTo(const std::shared_ptr<ChunkedArray>& column,
                                                        std::shared_ptr<DataType> type,
                                                        bool parallel) {
  ZELK_LOG(3) << "JoinZelk: num_chunks: " << "ReinterpretCastTo"
              << "num_chunks : " << column->num_chunks() << "\n";
  ZELK_LOG(3) << "chunkedArray type : " << column->type()->ToString() << "\n";
  ZELK_LOG(3) << "outputType: " << type->ToString() << "\n";
  // Arrow reports a width of -1 for types without a fixed one. Both sides are tested before they
  // are compared, since two such types would otherwise match.
  if (column->type()->bit_width() <= 0)
    return Status::Invalid("Input type is not fixed bit width.");
  if (type->bit_width() <= 0) return Status::Invalid("Output type is not fixed bit width.");
  if (column->type()->bit_width() != type->bit_width()) {
    return Status::Invalid("Bit width of input and output types do not match.");
  }
  const int k = column->num_chunks();
  ::arrow::ArrayVector slots(k);
  // `slots` has its full size beforehand, so each task writes just its own index and the chunk
  // order holds however the tasks are scheduled.
  ARROW_RETURN_NOT_OK(internal::RunTasks(parallel, k, [&](int64_t i) -> Status {
    const auto& data = column->chunk(static_cast<int>(i))->data();
    // Buffers belong together with their offset and length. For a chunk sliced from row 3,
    // dropping the offset would show rows from the start of the buffer.
    slots[i] = ::arrow::MakeArray(::arrow::ArrayData::Make(type, data->length, data->buffers,
                                                           data->null_count, data->offset));
    return Status::OK();
  }));
  // Passing the type keeps a column without chunks typed.
  return ChunkedArray::Make(std::move(slots), type);
}

// Casts without value checks and with threads on. A result that comes back as a plain array is
// wrapped as a single chunk, so callers always receive a chunked column.
Result<std::shared_ptr<ChunkedArray>> CastChunkedArray(std::shared_ptr<ChunkedArray> column,
                                                       std::shared_ptr<DataType> type) {
  ARROW_ASSIGN_OR_RAISE(auto d, CastTo(Datum(std::move(column)), std::move(type), false, true));
  if (d.is_array()) return std::make_shared<ChunkedArray>(d.make_array());
  return d.chunked_array();
}

// Columns are cast one after another to the same type, in input order. The first failure ends the
// call, and the columns already cast are dropped.
Result<std::vector<std::shared_ptr<ChunkedArray>>> CastChunkedArrayVector(
    const std::vector<std::shared_ptr<ChunkedArray>>& columns, std::shared_ptr<DataType> type) {
  std::vector<std::shared_ptr<ChunkedArray>> out;
  out.reserve(columns.size());
  for (const auto& c : columns) {
    ARROW_ASSIGN_OR_RAISE(auto r, CastChunkedArray(c, type));
    out.push_back(std::move(r));
  }
  return out;
}

namespace internal {
// coalesce takes, row by row, the first of the two that is not null. The checks on fitting types
// are in FillNull; a direct caller goes without them.
Result<Datum> FillNullUnsafe(const Datum& values, const Datum& fill, bool use_threads) {
  ::arrow::compute::ExecContext ctx(internal::KernelMemoryPool());
  ctx.set_use_threads(use_threads);
  return zelk::CallFunction("coalesce", {values, fill}, nullptr, &ctx);
}
}  // namespace internal

Result<Datum> FillNull(const Datum& values, const Datum& fill, bool parallel) {
  if (values.is_scalar()) {
    // A null scalar is replaced by the fill itself, whatever its type or shape.
    if (!values.scalar()->is_valid) return fill;
    return internal::FillNullUnsafe(values, fill, parallel);
  }
  // Plain arrays, and fills that are columns rather than one scalar, go straight to coalesce; the
  // checks below need a chunked column and a scalar.
  if (!values.is_chunked_array() || !fill.is_scalar()) {
    return internal::FillNullUnsafe(values, fill, parallel);
  }
  const auto& column = values.chunked_array();
  const auto& scalar = *fill.scalar();
  const auto vid = column->type()->id();
  const auto fid = scalar.type->id();
  // Nothing to fill, so the input is returned before the type checks: a text fill on an int64
  // column without nulls is no error. Empty columns leave here too, so `all_null` below implies at
  // least one row.
  if (column->null_count() == 0) return values;
  // A fill of null type holds no value and could fill nothing.
  if (fid == ::arrow::Type::NA) return values;
  const bool fill_numeric = IsNumericLike(*scalar.type, false, false);
  const bool all_null = column->null_count() == column->length();
  // Shared by two checks, for a text column that is wholly null and for one that is partly null.
  auto string_error = [&]() {
    return TypeError("filling missing values of a String column",
                     " with a non-string scalar value (", scalar.ToString(), ") is not supported!");
  };
  // With no value present, the column is built from the scalar instead of coalesced. For an
  // untyped column that holds for each kind of fill, otherwise just for a non-numeric one: a
  // wholly null int64 column takes "x" here, while [1, null] is refused further down.
  if (vid == ::arrow::Type::NA || (all_null && !fill_numeric)) {
    ARROW_ASSIGN_OR_RAISE(auto out, MakeChunkedArrayFromScalar(scalar, column, parallel));
    return Datum(std::move(out));
  }
  // Only a numeric fill gets this far with a wholly null column, so a text column of nulls filled
  // with 0 ends in the error.
  if (all_null && vid == ::arrow::Type::STRING) return string_error();
  if (all_null) return internal::FillNullUnsafe(values, fill, parallel);
  // From here on the column has both values and nulls, and its type must be kept. A text column
  // therefore accepts no other fill type.
  if (vid == ::arrow::Type::STRING && fid != ::arrow::Type::STRING) return string_error();
  // The mirror case: [1, null] filled with "x" stops here with a TypeError rather than reaching
  // coalesce.
  if (IsNumericLike(*column->type(), false, false) && !fill_numeric) {
    return TypeError("filling missing values of a numeric column",
                     " with a non-numeric scalar value (", scalar.ToString(),
                     ") is not supported!");
  }
  return internal::FillNullUnsafe(values, fill, parallel);
}

}  // namespace zelk
