// The kernel library's one way from an Arrow type id to the C type of its
// values.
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
#ifndef ZELK_TYPE_DISPATCH_H_
#define ZELK_TYPE_DISPATCH_H_

#include <cstdint>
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
using NumericTypes =
    TypeSet<int8_t, int16_t, int32_t, int64_t, uint8_t, uint16_t, uint32_t, uint64_t, float, double>;

inline constexpr FastNumericTypes kFastNumeric{};
inline constexpr SignedIntTypes kSignedInts{};
inline constexpr UnsignedIntTypes kUnsignedInts{};
inline constexpr IntTypes kInts{};
inline constexpr NumericTypes kNumeric{};

// The Arrow type id whose values are stored as `T`.
template <typename T>
constexpr ::arrow::Type::type TypeIdOf() {
  return ::arrow::CTypeTraits<T>::ArrowType::type_id;
}

template <typename Fn, typename Fallback>
auto DispatchByType(::arrow::Type::type, TypeSet<>, Fn&&, Fallback&& fallback)
    -> decltype(fallback()) {
  return fallback();
}

template <typename T, typename... Ts, typename Fn, typename Fallback>
auto DispatchByType(::arrow::Type::type id, TypeSet<T, Ts...>, Fn&& fn, Fallback&& fallback)
    -> decltype(fallback()) {
  if (id == TypeIdOf<T>()) return fn(T{});
  return DispatchByType(id, TypeSet<Ts...>{}, std::forward<Fn>(fn),
                        std::forward<Fallback>(fallback));
}

// The C type a callable receives: `using T = DispatchedType<decltype(tag)>;`.
template <typename Tag>
using DispatchedType = std::remove_cv_t<std::remove_reference_t<Tag>>;

}  // namespace zelk

#endif  // ZELK_TYPE_DISPATCH_H_
