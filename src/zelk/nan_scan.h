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

// Whether any of values[0, n) equals `marker`.
inline bool AnyEqual(const int64_t* values, int64_t n, int64_t marker) {
  typedef int64_t Values __attribute__((vector_size(16)));
  constexpr int64_t kLanes = 2;
  Values seen = {}, seen2 = {};
  int64_t i = 0;
  for (; i + 2 * kLanes <= n; i += 2 * kLanes) {
    Values x, y;
    std::memcpy(&x, values + i, sizeof(x));
    std::memcpy(&y, values + i + kLanes, sizeof(y));
    seen |= (x == marker);
    seen2 |= (y == marker);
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
