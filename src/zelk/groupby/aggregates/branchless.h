// take ? a : b without a branch, for per-row steps whose outcome (a
// comparison of random values) the processor cannot predict.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace zelk {
namespace internal {

template <typename T>
inline T SelectBits(bool take, T a, T b) {
  if constexpr (std::is_floating_point_v<T>) {
    using U = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;
    U ua, ub;
    std::memcpy(&ua, &a, sizeof(T));
    std::memcpy(&ub, &b, sizeof(T));
    const U mask = U(0) - static_cast<U>(take);
    const U r = (ua & mask) | (ub & ~mask);
    T out;
    std::memcpy(&out, &r, sizeof(T));
    return out;
  } else {
    return take ? a : b;
  }
}

}  // namespace internal
}  // namespace zelk
