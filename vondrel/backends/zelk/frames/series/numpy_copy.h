// The parallel typed copy behind the NumPy export: the values of one Arrow
// chunked array converted into a buffer of another element type that the
// caller owns.
//
// CopyInto<S, D>(destination, column) writes the column's n values to
// destination[0, n): value k to element k, every null as D's null marker (NaN
// for float32 and float64, 0 for the integer types). The rows are cut into one
// contiguous range per thread of Arrow's CPU pool, each range a multiple of 16
// rows starting at a multiple of 16; a chunk without nulls is copied as one
// block when S equals D. The call returns only after every task it started has
// finished, also when the pool refuses a task (that refusal is the result).
// Tasks never touch Python objects.
//
// Source element types: the ten numeric types, and HalfFloat for Arrow's half
// float column read by its 16-bit pattern. A HalfFloat source into uint16_t
// copies the patterns (a null becomes the quiet NaN pattern 0x7E00, so the
// result read as float16 shows NaN); into float or double it writes the
// half-precision value, exactly.
//
// Conversions: integer to integer modulo 2^w of the destination width; integer
// to floating point rounds to nearest; float to double is exact, double to
// float rounds to nearest; floating point to integer truncates toward zero when
// the value fits (any value otherwise, and nothing traps).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

#include <arrow/array.h>
#include <arrow/chunked_array.h>
#include <arrow/status.h>
#include <arrow/util/thread_pool.h>

#include "zelk/parallel.h"

namespace zelkbe {
namespace numpy_copy {

// Tag type of a half-float source (stored as its uint16_t pattern).
struct HalfFloat {};

template <typename S>
using Storage = std::conditional_t<std::is_same_v<S, HalfFloat>, uint16_t, S>;

// The value of an IEEE 754 half-precision pattern.
inline float HalfToFloat(uint16_t h) {
  const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
  const uint32_t exponent = (h >> 10) & 0x1Fu;
  uint32_t mantissa = h & 0x3FFu;
  uint32_t bits;
  if (exponent == 0) {
    if (mantissa == 0) {
      bits = sign;
    } else {  // subnormal: normalise
      int e = -1;
      do {
        ++e;
        mantissa <<= 1;
      } while ((mantissa & 0x400u) == 0);
      bits = sign | static_cast<uint32_t>(127 - 15 - e) << 23 | (mantissa & 0x3FFu) << 13;
    }
  } else if (exponent == 0x1F) {
    bits = sign | 0x7F800000u | mantissa << 13;
  } else {
    bits = sign | (exponent + 127 - 15) << 23 | mantissa << 13;
  }
  float out;
  std::memcpy(&out, &bits, sizeof(out));
  return out;
}

template <typename D, typename F>
inline D FloatToInteger(F x) {
  // Truncation toward zero where the value fits; 0 for NaN and values outside.
  if (!(x > static_cast<F>(std::numeric_limits<D>::min()) - 1 &&
        x < static_cast<F>(std::numeric_limits<D>::max()) + 1)) {
    return D(0);
  }
  return static_cast<D>(x);
}

template <typename S, typename D>
inline D Convert(Storage<S> x) {
  if constexpr (std::is_same_v<S, HalfFloat>) {
    if constexpr (std::is_same_v<D, uint16_t>) {
      return x;
    } else {
      static_assert(std::is_floating_point_v<D>, "half float converts to uint16, float or double");
      return static_cast<D>(HalfToFloat(x));
    }
  } else if constexpr (std::is_floating_point_v<S> && std::is_integral_v<D>) {
    return FloatToInteger<D>(x);
  } else {
    // Integer to integer: modulo 2^w (two's complement); the rest: nearest.
    return static_cast<D>(x);
  }
}

template <typename S, typename D>
inline D NullMarker() {
  if constexpr (std::is_floating_point_v<D>) {
    return std::numeric_limits<D>::quiet_NaN();
  } else if constexpr (std::is_same_v<S, HalfFloat>) {
    return D(0x7E00);
  } else {
    return D(0);
  }
}

// Rows per task for n rows over `tasks` tasks: ceil(n / tasks) rounded up to a
// multiple of 16.
inline int64_t RowsPerTask(int64_t n, int64_t tasks) {
  tasks = std::max<int64_t>(1, tasks);
  return ((n + tasks - 1) / tasks + 15) & ~int64_t{15};
}

// Copies one chunk (its own offset applied) into out[0, length).
template <typename S, typename D>
void CopyChunk(const arrow::Array& chunk, D* out) {
  using T = Storage<S>;
  const int64_t length = chunk.length();
  if (length == 0) return;
  const auto& data = chunk.data()->buffers[1];
  if (data == nullptr) {  // no value buffer: every slot is null
    std::fill(out, out + length, NullMarker<S, D>());
    return;
  }
  const T* values = reinterpret_cast<const T*>(data->data()) + chunk.data()->offset;
  if (chunk.null_count() == 0) {
    if constexpr (std::is_same_v<T, D> && !std::is_same_v<S, HalfFloat>) {
      std::memcpy(out, values, static_cast<size_t>(length) * sizeof(D));
    } else if constexpr (std::is_same_v<S, HalfFloat> && std::is_same_v<D, uint16_t>) {
      std::memcpy(out, values, static_cast<size_t>(length) * sizeof(D));
    } else {
      for (int64_t j = 0; j < length; ++j) out[j] = Convert<S, D>(values[j]);
    }
    return;
  }
  const D marker = NullMarker<S, D>();
  for (int64_t j = 0; j < length; ++j) {
    out[j] = chunk.IsValid(j) ? Convert<S, D>(values[j]) : marker;
  }
}

// See the file comment. `executor` defaults to Arrow's CPU pool; `tasks`
// defaults to its capacity.
template <typename S, typename D>
arrow::Status CopyInto(D* destination, const std::shared_ptr<arrow::ChunkedArray>& column,
                       arrow::internal::Executor* executor = nullptr, int tasks = 0) {
  const int64_t n = column->length();
  if (n == 0) return arrow::Status::OK();
  if (tasks <= 0) tasks = zelk::internal::GetPoolCapacity();
  const int64_t rows = RowsPerTask(n, tasks);
  return zelk::internal::ParallelFor(
      tasks,
      [&](int64_t i) -> arrow::Status {
        const int64_t start = i * rows;
        const int64_t count = std::min(start + rows, n) - start;
        if (count <= 0) return arrow::Status::OK();
        const std::shared_ptr<arrow::ChunkedArray> slice = column->Slice(start, count);
        D* out = destination + start;
        for (const auto& chunk : slice->chunks()) {
          CopyChunk<S, D>(*chunk, out);
          out += chunk->length();
        }
        return arrow::Status::OK();
      },
      executor);
}

}  // namespace numpy_copy
}  // namespace zelkbe
