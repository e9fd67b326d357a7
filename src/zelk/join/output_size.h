// The size of a join's output, known before any of it is made.
//
// Keys that repeat on both sides give the product of their rows, which can be
// far more than the process can hold. Allocations of such a size may well
// succeed (mapped memory is only committed when written), and the process
// then grows until the system ends it. Both engines therefore size an output
// that might not fit before making it, and refuse one that cannot fit with
// OutOfMemory "Unable to allocate 12.5 GiB for 1677721600 joined rows" (a
// MemoryError in Python). A join whose build keys are unique, or whose
// largest possible output fits, is not counted.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include <arrow/acero/options.h>
#include <arrow/api.h>
#include <arrow/util/bit_util.h>

#include "zelk/join/hash_map.h"
#include "zelk/join/join.h"
#include "zelk/join/native.h"
#include "zelk/parallel.h"

namespace zelk {
namespace join {

// Bytes an output row of these columns takes at least: fixed widths, offsets
// of text and lists, bits of booleans rounded up to bytes; at least 1.
int64_t OutputRowBytes(const ChunkedArrays& columns, const std::vector<uint32_t>& positions);
int64_t OutputRowBytes(const ChunkedArrays& columns);

// `rows` output rows of `rowBytes` each against the memory ceiling
// (CheckOutputFits); a negative count stands for one past the 64-bit range.
::arrow::Status CheckJoinedRowsFit(int64_t rows, int64_t rowBytes);

// a * b + c, or -1 when that leaves the 64-bit range (operands >= 0).
int64_t RowsOrOverflow(int64_t a, int64_t b, int64_t c);

// The Arrow path's check: the output rows of an inner or outer join of the
// two sides (masks already applied), counted by grouping the keys of both
// sides together, when the product of the sides' rows might not fit. Other
// join types, key pairs of different types and keys the grouping cannot
// take are not counted.
::arrow::Status CheckArrowJoinFits(const ChunkedArrays& left, const ChunkedArrays& right,
                                   const std::vector<uint32_t>& leftKeys,
                                   const std::vector<uint32_t>& rightKeys,
                                   ::arrow::acero::JoinType joinType, bool nullKeysMatch,
                                   const std::vector<uint32_t>& leftOutput,
                                   const std::vector<uint32_t>& rightOutput);

// Refuses, before any output row is made, a probe whose output cannot fit.
// Unique build keys give at most one row per probe row and are not counted;
// otherwise the bound of the map's longest row list is tried first, then the
// matches are counted. `countMisses`: probe rows without a partner give a
// row; `keepBuildRows`: unmatched build rows follow.
template <typename K>
::arrow::Status checkProbeOutputFits(const std::shared_ptr<::arrow::ChunkedArray>& probeKey,
                                     const std::shared_ptr<::arrow::ChunkedArray>& probeMask,
                                     const std::shared_ptr<::arrow::ChunkedArray>& buildKey,
                                     const std::shared_ptr<::arrow::ChunkedArray>& buildMask,
                                     const MultiHashMap<typename KeyStore<K>::type>& map,
                                     bool keysUnique, bool countMisses, bool keepBuildRows,
                                     int64_t rowBytes) {
  if (keysUnique || map.dense()) return ::arrow::Status::OK();
  const int64_t probeRows = SideRows(probeKey, probeMask);
  const int64_t keptBuildRows = keepBuildRows ? SideRows(buildKey, buildMask) : 0;
  // The map knows its longest row list: no probe row gives more rows.
  const uint32_t longest = std::max<uint32_t>(1, map.longestList());
  if (CheckJoinedRowsFit(RowsOrOverflow(probeRows, longest, keptBuildRows), rowBytes).ok()) {
    return ::arrow::Status::OK();
  }
  const int pool = internal::GetPoolCapacity();
  const int64_t n = probeKey->length();
  const int64_t slices = std::max<int64_t>(1, std::min<int64_t>(int64_t{pool} * 4, n / 4096 + 1));
  const int64_t per = internal::SliceLength(n, slices);
  std::vector<int64_t> counts(static_cast<size_t>(slices), 0);
  ARROW_RETURN_NOT_OK(internal::ParallelFor(slices, [&](int64_t s) -> ::arrow::Status {
    const int64_t offset = s * per;
    const int64_t length = std::min(per, n - offset);
    if (length <= 0) return ::arrow::Status::OK();
    auto key = probeKey->Slice(offset, length);
    auto mask = probeMask ? probeMask->Slice(offset, length) : nullptr;
    int64_t count = 0;
    for (int c = 0; c < key->num_chunks(); ++c) {
      const ::arrow::ArrayData& keyData = *key->chunk(c)->data();
      KeyReader<K> keys(keyData);
      const uint8_t* keyValid = keyData.GetNullCount() != 0 ? keyData.buffers[0]->data() : nullptr;
      const ::arrow::ArrayData* maskData = mask ? mask->chunk(c)->data().get() : nullptr;
      const uint8_t* maskValues = maskData ? maskData->buffers[1]->data() : nullptr;
      const uint8_t* maskValid =
          maskData && maskData->GetNullCount() != 0 ? maskData->buffers[0]->data() : nullptr;
      for (int64_t r = 0; r < keyData.length; ++r) {
        if (maskValues &&
            (!::arrow::bit_util::GetBit(maskValues, maskData->offset + r) ||
             (maskValid && !::arrow::bit_util::GetBit(maskValid, maskData->offset + r)))) {
          continue;
        }
        uint32_t matches = 0;
        if (!keyValid || ::arrow::bit_util::GetBit(keyValid, keyData.offset + r)) {
          matches = map.find(keys(r)).count;
        }
        count += matches == 0 ? static_cast<int64_t>(countMisses) : matches;
      }
    }
    counts[s] = count;
    return ::arrow::Status::OK();
  }));
  int64_t rows = keptBuildRows;
  for (int64_t c : counts) {
    if (rows >= 0 && __builtin_add_overflow(rows, c, &rows)) rows = -1;
  }
  return CheckJoinedRowsFit(rows, rowBytes);
}

}  // namespace join
}  // namespace zelk
