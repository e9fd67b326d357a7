// The inner join in the left side's row order with the map over the left side
// (internal; included by probe.h).
//
// For a left side much smaller than the right one, hashing the right side
// costs far more than the join itself. Here the map is built over the left
// side and the right side is probed in parallel slices; every match is a pair
// (left row, right row), found in right row order. The pairs are then put in
// left row order by a two-pass counting sort, stable so that the matches of
// one left row stay in right row order:
//   1. the probe counts the pairs of every slice per range of left rows;
//   2. the slices scatter their pairs range by range (slice order kept);
//   3. one task per range orders its pairs by left row and gathers the
//      output rows of that range with the column builders.
// The result is the one the map over the right side gives: left rows in
// order, each with its matches in right order.
#pragma once

#include <algorithm>
#include <vector>

#include <arrow/api.h>
#include <arrow/util/bit_util.h>

#include "zelk/join/bit_words.h"
#include "zelk/join/builders/builders.h"
#include "zelk/join/hash_map.h"
#include "zelk/join/key_filter.h"
#include "zelk/join/native.h"
#include "zelk/join/output_size.h"
#include "zelk/parallel.h"

namespace zelk {
namespace join {

namespace left_order {

struct Pair {
  ChunkedIndex left;
  ChunkedIndex right;
};

inline std::vector<int64_t> ChunkStarts(const ::arrow::ChunkedArray& column) {
  std::vector<int64_t> starts(1, 0);
  for (const auto& chunk : column.chunks()) starts.push_back(starts.back() + chunk->length());
  return starts;
}

}  // namespace left_order

template <typename K>
::arrow::Result<JoinResult> innerJoinInLeftOrder(
    const std::shared_ptr<::arrow::ChunkedArray>& leftKey,
    const std::shared_ptr<::arrow::ChunkedArray>& rightKey,
    const std::shared_ptr<::arrow::ChunkedArray>& leftMask,
    const std::shared_ptr<::arrow::ChunkedArray>& rightMask, const ChunkedArrays& leftPayload,
    const ChunkedArrays& rightPayload) {
  using ::arrow::Status;
  using left_order::Pair;
  if (rightMask && (rightMask->num_chunks() != rightKey->num_chunks() ||
                    rightMask->length() != rightKey->length())) {
    return Status::Invalid("join probe: mask chunks differ from the key's");
  }
  ARROW_ASSIGN_OR_RAISE(
      auto built, makeMultiHashMap<K>(leftKey, leftMask, false, SideRows(rightKey, rightMask)));
  auto& map = built.first;
  ARROW_RETURN_NOT_OK(
      checkProbeOutputFits<K>(rightKey, rightMask, leftKey, leftMask, map, built.second, false,
                              false, OutputRowBytes(leftPayload) + OutputRowBytes(rightPayload)));
  const std::vector<int64_t> leftStarts = left_order::ChunkStarts(*leftKey);
  const std::vector<int64_t> rightStarts = left_order::ChunkStarts(*rightKey);
  const int64_t nL = leftStarts.back();
  const int64_t nR = rightStarts.back();

  // Ranges of left rows: 2^shift rows each (at least 4096), about four per
  // pool thread.
  const int pool = internal::GetPoolCapacity();
  int shift = 0;
  while (shift < 40 && ((nL >> shift) > int64_t{4} * pool || (int64_t{1} << shift) < 4096)) ++shift;
  const int64_t ranges = nL == 0 ? 1 : ((nL - 1) >> shift) + 1;

  // The map's key filter turns most right rows without a partner away
  // before they touch the map.
  const bool dense = map.dense();
  const KeyFilter& filter = map.filter;
  const uint64_t* filterWords = filter.empty() ? nullptr : filter.words.data();

  // 1. Probe: the pairs of each slice in right row order, counted per range.
  const int64_t slices =
      std::max<int64_t>(1, std::min<int64_t>(int64_t{pool} * 4, (nR + 16383) / 16384));
  const int64_t per = internal::SliceLength(nR, slices);
  std::vector<std::vector<Pair>> found(static_cast<size_t>(slices));
  std::vector<int64_t> counts(static_cast<size_t>(slices * ranges), 0);
  // The whole right side is looked up: prefetching pays off as soon as the
  // table outgrows the first-level caches.
  const bool prefetch =
      dense ? map.directSize > (uint64_t{1} << 12) : map.distinctKeys() > (uint64_t{1} << 11);
  ARROW_RETURN_NOT_OK(internal::RunTasks(slices > 1, slices, [&](int64_t s) -> Status {
    const int64_t from = s * per;
    const int64_t to = std::min(nR, from + per);
    std::vector<Pair> pairs;
    std::vector<int64_t> count(static_cast<size_t>(ranges), 0);
    using KeyT = decltype(std::declval<KeyReader<K>>()(0));
    // The selected rows of a word are read without branches on the mask;
    // those the filter passes (all, for the dense form: those in its range)
    // wait in a buffer until it is nearly full (a word's rows always fit),
    // then their slots are prefetched together and looked up in row order.
    constexpr int kBatch = 320;
    uint64_t tokens[kBatch];
    KeyT batchKeys[kBatch];
    uint32_t rows[kBatch];
    MatchList hits[kBatch];
    // Locals, so that the row loop keeps them in registers.
    const uint64_t* words = filterWords;
    const int filterShift = filter.shift;
    const bool isDense = dense;
    const bool ahead = prefetch;
    // The exact form tests integer keys without a hash.
    const bool exact = !isDense && words != nullptr && filter.exact;
    const uint64_t exactCount = filter.exactWords;
    const uint64_t exactBase = filter.base;
    const bool wordTests = !isDense && words != nullptr && (exact || KeyFilter::WordTests());
    const uint64_t denseSize = map.directSize;
    const int rangeShift = shift;
    const int64_t* starts = leftStarts.data();
    for (int c = 0; c < rightKey->num_chunks() && from < to; ++c) {
      const int64_t begin = std::max(from, rightStarts[c]) - rightStarts[c];
      const int64_t end = std::min(to, rightStarts[c + 1]) - rightStarts[c];
      if (begin >= end) continue;
      const ::arrow::ArrayData& keyData = *rightKey->chunk(c)->data();
      const KeyReader<K> keys(keyData);
      const ::arrow::ArrayData* maskData = rightMask ? rightMask->chunk(c)->data().get() : nullptr;
      BitSource keyValid, maskValues, maskValid;
      if (keyData.GetNullCount() != 0) keyValid = {keyData.buffers[0]->data(), keyData.offset};
      if (maskData != nullptr) {
        maskValues = {maskData->buffers[1]->data(), maskData->offset};
        if (maskData->GetNullCount() != 0)
          maskValid = {maskData->buffers[0]->data(), maskData->offset};
      }
      // Looks up the first m waiting rows.
      auto lookUp = [&](int m) {
        if (ahead) {
          for (int i = 0; i < m; ++i) {
            if (isDense) {
              map.PrefetchDense(tokens[i]);
            } else {
              map.Prefetch(tokens[i]);
            }
          }
        }
        // The slots first, each hit's row list fetched ahead (the hashed
        // form keeps the lists apart from the slots: a second load that
        // would otherwise wait for memory row by row), then the pairs.
        for (int i = 0; i < m; ++i) {
          hits[i] = isDense ? map.FindDense(tokens[i]) : map.find(batchKeys[i], tokens[i]);
          if (ahead && !isDense && hits[i].count != 0) __builtin_prefetch(hits[i].rows);
        }
        for (int i = 0; i < m; ++i) {
          const MatchList& matches = hits[i];
          const ChunkedIndex right{c, rows[i]};
          for (uint32_t k = 0; k < matches.count; ++k) {
            const ChunkedIndex left = matches.rows[k];
            pairs.push_back(Pair{left, right});
            ++count[(starts[left.chunk] + left.row) >> rangeShift];
          }
        }
      };
      int waiting = 0;
      for (int64_t base = begin; base < end; base += 64) {
        // The selected rows of the word are tested first, each setting its
        // bit of `pass` (no test waits for the one before it, and nothing is
        // stored); then the few that pass join the waiting rows.
        uint64_t w = SelectedWord(base, end, maskValues, maskValid, keyValid);
        uint64_t pass = 0;
        if constexpr (std::is_same<K, int64_t>::value) {
          // A word of 64 rows of which many are selected meets the filter
          // four keys at a time (the keys of the others are read, not used).
          if (wordTests && end - base >= 64 && __builtin_popcountll(w) >= 16) {
            pass =
                (exact ? KeyFilter::HoldsExactWord(words, exactCount, exactBase, keys.values + base)
                       : KeyFilter::HoldsWord(words, filterShift, keys.values + base)) &
                w;
            w = 0;
          }
        }
        while (w != 0) {
          const int bit = __builtin_ctzll(w);
          w &= w - 1;
          const KeyT key = keys(base + bit);
          uint64_t ok = 1;
          if (isDense) {
            ok = map.DenseToken(key) < denseSize;
          } else if (words == nullptr) {
            ok = 1;
          } else if (exact) {
            if constexpr (!std::is_same<KeyT, std::string_view>::value) {
              ok = KeyFilter::HoldsExact(words, exactCount, exactBase, key);
            }
          } else {
            uint64_t spread;
            if constexpr (std::is_same<KeyT, std::string_view>::value) {
              spread = KeyFilter::Spread(HashKey(key));
            } else {
              spread = KeyFilter::Spread(static_cast<uint64_t>(key));
            }
            ok = KeyFilter::Holds(words, filterShift, spread);
          }
          pass |= ok << bit;
        }
        while (pass != 0) {
          const int64_t r = base + __builtin_ctzll(pass);
          pass &= pass - 1;
          const KeyT key = keys(r);
          tokens[waiting] = isDense ? map.DenseToken(key) : HashKey(key);
          batchKeys[waiting] = key;
          rows[waiting] = static_cast<uint32_t>(r);
          ++waiting;
        }
        if (waiting > kBatch - 64) {
          lookUp(waiting);
          waiting = 0;
        }
      }
      lookUp(waiting);
    }
    found[s] = std::move(pairs);
    std::copy(count.begin(), count.end(), counts.begin() + s * ranges);
    return Status::OK();
  }));

  // 2. Scatter, range by range; within a range slice by slice.
  std::vector<int64_t> rangeStart(static_cast<size_t>(ranges + 1), 0);
  std::vector<int64_t> cursor(counts.size());
  const int64_t total =
      internal::ScatterCursors(counts.data(), slices, ranges, rangeStart.data(), cursor.data());
  std::vector<Pair> scattered(static_cast<size_t>(total));
  ARROW_RETURN_NOT_OK(internal::RunTasks(slices > 1, slices, [&](int64_t s) -> Status {
    int64_t* at = cursor.data() + s * ranges;
    for (const Pair& p : found[s]) {
      scattered[at[(leftStarts[p.left.chunk] + p.left.row) >> shift]++] = p;
    }
    std::vector<Pair>().swap(found[s]);
    return Status::OK();
  }));
  map.clear();

  // 3. Per range: order by left row (stable), gather.
  std::vector<ProbeResult> results(static_cast<size_t>(ranges));
  ARROW_RETURN_NOT_OK(internal::RunTasks(ranges > 1, ranges, [&](int64_t g) -> Status {
    const int64_t lo = g << shift;
    const int64_t width = std::min(nL, (g + 1) << shift) - lo;
    const Pair* in = scattered.data() + rangeStart[g];
    const int64_t n = rangeStart[g + 1] - rangeStart[g];
    std::vector<ChunkedIndex> leftRows(static_cast<size_t>(n));
    std::vector<ChunkedIndex> rightRows(static_cast<size_t>(n));
    std::vector<int64_t> offsets(static_cast<size_t>(std::max<int64_t>(width, 0) + 1), 0);
    for (int64_t i = 0; i < n; ++i) {
      ++offsets[leftStarts[in[i].left.chunk] + in[i].left.row - lo + 1];
    }
    for (int64_t i = 0; i < width; ++i) offsets[i + 1] += offsets[i];
    for (int64_t i = 0; i < n; ++i) {
      const int64_t j = offsets[leftStarts[in[i].left.chunk] + in[i].left.row - lo]++;
      leftRows[j] = in[i].left;
      rightRows[j] = in[i].right;
    }
    ARROW_ASSIGN_OR_RAISE(BuilderSet leftBuilders,
                          makeColumnBuilders<true>(leftPayload, n, false, false));
    ARROW_ASSIGN_OR_RAISE(BuilderSet rightBuilders,
                          makeColumnBuilders<true>(rightPayload, n, false, false));
    for (auto& b : leftBuilders) ARROW_RETURN_NOT_OK(b->AppendIndices(leftRows.data(), n));
    for (auto& b : rightBuilders) ARROW_RETURN_NOT_OK(b->AppendIndices(rightRows.data(), n));
    ARROW_ASSIGN_OR_RAISE(results[g].leftChunks, finishBuilders(leftBuilders));
    ARROW_ASSIGN_OR_RAISE(results[g].rightChunks, finishBuilders(rightBuilders));
    return Status::OK();
  }));
  std::vector<Pair>().swap(scattered);

  JoinResult out;
  ARROW_ASSIGN_OR_RAISE(out.leftColumns,
                        mergeSliceResults(leftPayload.size(), static_cast<int>(ranges),
                                          [&](int i) { return &results[i].leftChunks; }));
  ARROW_ASSIGN_OR_RAISE(out.rightColumns,
                        mergeSliceResults(rightPayload.size(), static_cast<int>(ranges),
                                          [&](int i) { return &results[i].rightChunks; }));
  return out;
}

}  // namespace join
}  // namespace zelk
