// The kernel library's one way from an Arrow type id to the C type of its
// values, and the type predicates that Arrow's own (`arrow::is_integer`,
// `arrow::is_floating`, `arrow::is_physical_floating`, `arrow::is_numeric`,
// `arrow::is_string`, `arrow::is_temporal`, `arrow::is_base_binary_like`, ...)
// do not already give.
//
// A kernel with typed paths names the C types it has a path for as a
// `TypeSet` and hands a generic callable that receives a value of the chosen
// C type; any other type id goes to `fallback`:
//
//   return DispatchByType(column->type()->id(), kFastNumeric,
//       [&](auto tag) { return SumImpl<decltype(tag)>(*column); },
//       [&]() -> Result<double> { return Status::NotImplemented("sum of ", *column->type()); });
//
// The callable's results must convert to the fallback's result type, which is
// the result of the dispatch. Types whose values are not a plain C type
// (strings, dictionaries, nested types) are asked about by id, not here.
#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include <arrow/type_fwd.h>
#include <arrow/type_traits.h>

namespace zelk {

template <typename... Ts>
struct TypeSet {};

// The four types most kernels have hand-written paths for.
using FastNumericTypes = TypeSet<int32_t, int64_t, float, double>;
using SignedIntTypes = TypeSet<int8_t, int16_t, int32_t, int64_t>;
using UnsignedIntTypes = TypeSet<uint8_t, uint16_t, uint32_t, uint64_t>;
using IntTypes = TypeSet<int8_t, int16_t, int32_t, int64_t, uint8_t, uint16_t, uint32_t, uint64_t>;
using NumericTypes = TypeSet<int8_t, int16_t, int32_t, int64_t, uint8_t, uint16_t, uint32_t,
                             uint64_t, float, double>;

// The 32- and 64-bit integers and floats.
using WideNumericTypes = TypeSet<uint32_t, int32_t, uint64_t, int64_t, float, double>;

inline constexpr FastNumericTypes kFastNumeric{};
inline constexpr SignedIntTypes kSignedInts{};
inline constexpr UnsignedIntTypes kUnsignedInts{};
inline constexpr IntTypes kInts{};
inline constexpr NumericTypes kNumeric{};
inline constexpr WideNumericTypes kWideNumeric{};

// The Arrow type id whose values are stored as `T`.
template <typename T>
constexpr ::arrow::Type::type TypeIdOf() {
  return ::arrow::CTypeTraits<T>::ArrowType::type_id;
}

// The Arrow type, array and scalar classes of the values stored as `T`.
template <typename T>
using ArrowTypeOf = typename ::arrow::CTypeTraits<T>::ArrowType;
template <typename T>
using ArrayOf = typename ::arrow::TypeTraits<ArrowTypeOf<T>>::ArrayType;
template <typename T>
using ScalarOf = typename ::arrow::TypeTraits<ArrowTypeOf<T>>::ScalarType;

// ---------------------------------------------------------------------------
// Predicates

// Whether `id` is one of the set's types.
template <typename... Ts>
constexpr bool IsInTypeSet(::arrow::Type::type id, TypeSet<Ts...>) {
  return ((id == TypeIdOf<Ts>()) || ...);
}
template <typename... Ts>
constexpr bool IsInTypeSet(const ::arrow::DataType& type, TypeSet<Ts...> set) {
  return IsInTypeSet(type.id(), set);
}

// Dates, times, timestamps and durations.
constexpr bool IsTemporalOrDuration(::arrow::Type::type id) {
  return ::arrow::is_temporal(id) || id == ::arrow::Type::DURATION;
}
constexpr bool IsTemporalOrDuration(const ::arrow::DataType& type) {
  return IsTemporalOrDuration(type.id());
}

// Timestamps and durations: the types of datetime-like values in nanoseconds.
constexpr bool IsTimestampOrDuration(::arrow::Type::type id) {
  return id == ::arrow::Type::TIMESTAMP || id == ::arrow::Type::DURATION;
}
constexpr bool IsTimestampOrDuration(const ::arrow::DataType& type) {
  return IsTimestampOrDuration(type.id());
}

// Null and the integer and floating-point types; booleans when
// `include_bool`, durations when `include_duration`.
constexpr bool IsNumericLike(const ::arrow::DataType& type, bool include_bool,
                             bool include_duration) {
  const auto id = type.id();
  if (id == ::arrow::Type::NA || ::arrow::is_numeric(id)) return true;
  if (id == ::arrow::Type::BOOL) return include_bool;
  if (id == ::arrow::Type::DURATION) return include_duration;
  return false;
}

// IsNumericLike with booleans and durations, or utf8 or large_utf8.
constexpr bool IsNumericOrString(const ::arrow::DataType& type) {
  return IsNumericLike(type, /*include_bool=*/true, /*include_duration=*/true) ||
         ::arrow::is_string(type.id());
}

// utf8 or large_utf8, or a dictionary of either.
inline bool IsStringLike(const ::arrow::DataType& type) {
  if (type.id() == ::arrow::Type::DICTIONARY) {
    return ::arrow::is_string(static_cast<const ::arrow::DictionaryType&>(type).value_type()->id());
  }
  return ::arrow::is_string(type.id());
}

// The integer type id whose values have the layout of `id`'s: a date, time,
// timestamp or duration id gives the signed integer of its width; any other id
// is returned as it is.
constexpr ::arrow::Type::type StorageTypeId(::arrow::Type::type id) {
  switch (id) {
    case ::arrow::Type::DATE32:
    case ::arrow::Type::TIME32:
      return ::arrow::Type::INT32;
    case ::arrow::Type::DATE64:
    case ::arrow::Type::TIME64:
    case ::arrow::Type::TIMESTAMP:
    case ::arrow::Type::DURATION:
      return ::arrow::Type::INT64;
    default:
      return id;
  }
}

// ---------------------------------------------------------------------------
// Dispatch

// One test per type in the set, in order, and the fallback when none matches.
// A fold rather than a recursion: one instantiation per call site, which
// keeps nested dispatches (a cast over pairs of types) cheap to compile.
template <typename... Ts, typename Fn, typename Fallback>
auto DispatchByType(::arrow::Type::type id, TypeSet<Ts...>, Fn&& fn, Fallback&& fallback)
    -> decltype(fallback()) {
  using R = decltype(fallback());
  if constexpr (std::is_void_v<R>) {
    const bool matched =
        ((id == TypeIdOf<Ts>() ? (static_cast<void>(fn(Ts{})), true) : false) || ...);
    if (!matched) fallback();
  } else {
    std::optional<R> result;
    const bool matched = ((id == TypeIdOf<Ts>() ? (result.emplace(fn(Ts{})), true) : false) || ...);
    if (matched) return std::move(*result);
    return fallback();
  }
}

template <typename... Ts, typename Fn, typename Fallback>
auto DispatchByType(const ::arrow::DataType& type, TypeSet<Ts...> set, Fn&& fn, Fallback&& fallback)
    -> decltype(fallback()) {
  return DispatchByType(type.id(), set, std::forward<Fn>(fn), std::forward<Fallback>(fallback));
}

// The C type a callable receives: `using T = DispatchedType<decltype(tag)>;`.
template <typename Tag>
using DispatchedType = std::remove_cv_t<std::remove_reference_t<Tag>>;

}  // namespace zelk
