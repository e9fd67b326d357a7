// Branch-free scans for missing-value markers in contiguous values: NaN in
// floating-point values, one sentinel (such as NaT's) in 64-bit integers; and
// the buffer of values a kernel found no NaN in as it wrote them.
// Several lanes are tested per step with the compiler's vector extensions, so
// a column without any marker is passed at memory speed; callers look at
// values one by one only where a scan says a marker is present.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

#include <arrow/buffer.h>
#include <arrow/type_fwd.h>

namespace zelk {
namespace internal {

// Whether any of values[0, n) is NaN.
template <typename T>
bool AnyNaN(const T* values, int64_t n) {
  static_assert(sizeof(T) == 4 || sizeof(T) == 8, "float or double");
  using Lane = std::conditional_t<sizeof(T) == 8, int64_t, int32_t>;
  // 16-byte vectors: what every x86-64 and AArch64 processor computes natively.
  typedef T Values __attribute__((vector_size(16)));
  typedef Lane Mask __attribute__((vector_size(16)));
  constexpr int64_t kLanes = 16 / sizeof(T);
  Mask seen = {}, seen2 = {};
  int64_t i = 0;
  for (; i + 2 * kLanes <= n; i += 2 * kLanes) {
    Values x, y;
    std::memcpy(&x, values + i, sizeof(x));
    std::memcpy(&y, values + i + kLanes, sizeof(y));
    seen |= (x != x);
    seen2 |= (y != y);
  }
  seen |= seen2;
  bool any = false;
  for (int64_t k = 0; k < kLanes; ++k) any |= seen[k] != 0;
  for (; i < n; ++i) any |= values[i] != values[i];
  return any;
}

// Whether any of values[0, n) equals `marker`. The lanes compare as 32-bit
// halves (a 64-bit lane comparison is not in the instruction set every
// x86-64 processor has, and the compiler would test value by value): a value
// equals the marker where both its halves do.
inline bool AnyEqual(const int64_t* values, int64_t n, int64_t marker) {
  typedef uint32_t Halves __attribute__((vector_size(16)));
  typedef uint64_t Lanes __attribute__((vector_size(16)));
  constexpr int64_t kLanes = 2;
  const auto bits = static_cast<uint64_t>(marker);
  const auto low = static_cast<uint32_t>(bits);
  const auto high = static_cast<uint32_t>(bits >> 32);
  const Halves m = {low, high, low, high};
  Lanes seen = {}, seen2 = {};
  int64_t i = 0;
  for (; i + 2 * kLanes <= n; i += 2 * kLanes) {
    Halves x, y;
    std::memcpy(&x, values + i, sizeof(x));
    std::memcpy(&y, values + i + kLanes, sizeof(y));
    // Each half all ones where it equals the marker's; a lane's low half
    // ANDed with its high one shifted down is non-zero where both are.
    const auto ex = reinterpret_cast<Lanes>(x == m);
    const auto ey = reinterpret_cast<Lanes>(y == m);
    seen |= ex & (ex >> 32);
    seen2 |= ey & (ey >> 32);
  }
  seen |= seen2;
  bool any = false;
  for (int64_t k = 0; k < kLanes; ++k) any |= seen[k] != 0;
  for (; i < n; ++i) any |= values[i] == marker;
  return any;
}

// A view of all of a values buffer's bytes whose floating-point values (of
// `type`) hold no NaN at all, null slots included: the kernel that wrote
// them looked at each as it wrote it, so a caller may trust it without a
// look. A slice of the array keeps the mark; a copy is a new, unmarked buffer.
class NaNFreeValues : public arrow::Buffer {
 public:
  NaNFreeValues(const std::shared_ptr<arrow::Buffer>& parent, arrow::Type::type type)
      : arrow::Buffer(parent, 0, parent->size()), type_(type) {}
  arrow::Type::type type() const { return type_; }

 private:
  arrow::Type::type type_;
};

}  // namespace internal
}  // namespace zelk
