// Inner loops of the repeat workers: reading counts at their own width, and
// writing bit runs. Included by the worker sources only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <arrow/util/bit_util.h>

#include "zelk/repeat/repeat_internal.h"
#include "zelk/type_dispatch.h"

namespace zelk {
namespace internal {
namespace repeat {

// count(k): the count of row k of a run, widened to int64 (uint64 counts of
// 2^63 or more never get here).
template <typename C>
struct ArrayCount {
  const C* p;
  int64_t operator()(int64_t k) const { return static_cast<int64_t>(p[k]); }
};
struct ConstCount {
  int64_t c;
  int64_t operator()(int64_t) const { return c; }
};

// Calls f(count) with the count reader of the run's count type.
template <typename F>
inline auto VisitCounts(const Counts& counts, F&& f) {
  return DispatchByType(
      counts.id, kInts,
      [&](auto tag) {
        using C = decltype(tag);
        return f(ArrayCount<C>{reinterpret_cast<const C*>(counts.data)});
      },
      [&] { return f(ConstCount{counts.constant}); });
}

// Appends runs of equal bits to a bitmap that it writes for the first time,
// one 64-bit word at a time. The bitmap must hold BytesForBits(total) bytes.
class BitRunWriter {
 public:
  explicit BitRunWriter(uint8_t* out) : out_(out) {}

  void Append(bool bit, int64_t count) {
    while (count > 0) {
      const int take = static_cast<int>(std::min<int64_t>(64 - used_, count));
      if (bit) acc_ |= (take == 64 ? ~uint64_t{0} : ((uint64_t{1} << take) - 1)) << used_;
      used_ += take;
      count -= take;
      if (used_ == 64) Flush();
    }
  }

  // Writes the last partial word.
  void Finish() {
    if (used_ > 0) {
      std::memcpy(out_, &acc_, static_cast<size_t>(arrow::bit_util::BytesForBits(used_)));
      out_ += arrow::bit_util::BytesForBits(used_);
      acc_ = 0;
      used_ = 0;
    }
  }

 private:
  void Flush() {
    std::memcpy(out_, &acc_, 8);
    out_ += 8;
    acc_ = 0;
    used_ = 0;
  }

  uint8_t* out_;
  uint64_t acc_ = 0;
  int used_ = 0;
};

// Bit k of the run (bitmap `bits` at bit `offset`) count(k) times each;
// returns the number of 0 bits written.
template <typename CountFn>
inline int64_t AppendBits(const uint8_t* bits, int64_t offset, int64_t m, CountFn count,
                          BitRunWriter* writer) {
  int64_t zeros = 0;
  for (int64_t k = 0; k < m; ++k) {
    const int64_t c = count(k);
    if (c <= 0) continue;
    const bool bit = arrow::bit_util::GetBit(bits, offset + k);
    writer->Append(bit, c);
    if (!bit) zeros += c;
  }
  return zeros;
}

// Output rows of a run: the sum of its counts.
template <typename CountFn>
inline int64_t RunTotal(int64_t m, CountFn count) {
  int64_t total = 0;
  for (int64_t k = 0; k < m; ++k) total += std::max<int64_t>(count(k), 0);
  return total;
}

}  // namespace repeat
}  // namespace internal
}  // namespace zelk
