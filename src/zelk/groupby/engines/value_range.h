// The least and greatest valid values of an integer column, a pool task per
// piece of rows: the span of integer keys grouped by direct index, and the
// magnitudes that decide whether integer states fit in fewer bits.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include <arrow/api.h>

#include "zelk/parallel.h"

namespace zelk {
namespace internal {

// lo > hi when no value is valid.
template <typename K>
struct ValueRange {
  K lo = std::numeric_limits<K>::max();
  K hi = std::numeric_limits<K>::min();
  bool nulls = false;  // some row of the scanned ones is null
};

// The range of the valid values of `column` (of C type K) over rows
// [offsets.front(), offsets.back()), a task per piece between two offsets.
template <typename K>
arrow::Result<ValueRange<K>> ScanValueRange(const arrow::ChunkedArray& column,
                                            const std::vector<int64_t>& offsets, bool parallel) {
  constexpr K kMost = std::numeric_limits<K>::max(), kLeast = std::numeric_limits<K>::min();
  const int64_t M = static_cast<int64_t>(offsets.size()) - 1;
  std::vector<ValueRange<K>> pieces(static_cast<size_t>(std::max<int64_t>(0, M)));
  ARROW_RETURN_NOT_OK(RunTasks(parallel, M, [&](int64_t m) -> arrow::Status {
    K a = kMost, b = kLeast;
    bool nulls = false;
    const auto slice = column.Slice(offsets[m], offsets[m + 1] - offsets[m]);
    for (const auto& chunk : slice->chunks()) {
      const auto& d = *chunk->data();
      const K* v = d.GetValues<K>(1);
      if (d.buffers[0] == nullptr || d.GetNullCount() == 0) {
        for (int64_t i = 0; i < d.length; ++i) {
          a = std::min(a, v[i]);
          b = std::max(b, v[i]);
        }
        continue;
      }
      const uint8_t* bits = d.buffers[0]->data();
      bool valid = true;
      for (int64_t i = 0; i < d.length; ++i) {
        const bool ok = (bits[(d.offset + i) >> 3] >> ((d.offset + i) & 7)) & 1;
        valid = valid && ok;
        a = std::min(a, ok ? v[i] : kMost);
        b = std::max(b, ok ? v[i] : kLeast);
      }
      nulls = nulls || !valid;
    }
    pieces[m] = ValueRange<K>{a, b, nulls};
    return arrow::Status::OK();
  }));
  ValueRange<K> out;
  for (const auto& p : pieces) {
    out.lo = std::min(out.lo, p.lo);
    out.hi = std::max(out.hi, p.hi);
    out.nulls = out.nulls || p.nulls;
  }
  return out;
}

}  // namespace internal
}  // namespace zelk
