// The library's own parallel sort paths: histogram-partitioned numeric keys,
// range-partitioned string keys, and the sort split by the first key.
#include <algorithm>

#include <arrow/api.h>
#include <arrow/compute/api_vector.h>
#include <arrow/compute/exec.h>

#include "zelk/concatenate.h"
#include "zelk/errors.h"
#include "zelk/log.h"
#include "zelk/parallel.h"
#include "zelk/sort/histogram.h"
#include "zelk/sort/sort_internal.h"
#include "zelk/type_dispatch.h"
#include "zelk/utils.h"

namespace zelk {
namespace internal {

using ::arrow::Array;
using ::arrow::ChunkedArray;
using ::arrow::Result;
using ::arrow::Status;
using ::arrow::compute::SortOrder;

namespace {

// Every key as one array (chunks concatenated once, in parallel).
Result<ArrayList> PrepareKeys(const ChunkedArrayList& keys, bool parallel) {
  // One array per key, in key order, so a position in the result pairs with the same position in
  // `orders`. A row number then addresses every key directly, which SortRows relies on.
  ArrayList out;
  for (const auto& k : keys) {
    FetchDictionaries(*k);
    if (k->num_chunks() == 1) {
      // A single chunk is passed on as it is, without a copy.
      out.push_back(k->chunk(0));
    } else if (k->num_chunks() == 0) {
      // A key with no chunks still needs an entry, or the keys after it would move up against
      // `orders`.
      ARROW_ASSIGN_OR_RAISE(auto e, ::arrow::MakeEmptyArray(k->type()));
      out.push_back(std::move(e));
    } else {
      ARROW_ASSIGN_OR_RAISE(auto a, zelk::Concatenate(k->chunks(), parallel));
      out.push_back(std::move(a));
    }
  }
  return out;
}

// Segments of one permutation buffer, range r holding rows [start[r],
// start[r] + count[r]); ranges follow each other in output order (reversed
// for a descending first key), so the pieces are back to back.
struct Segments {
  std::shared_ptr<::arrow::Buffer> buffer;
  std::vector<int64_t> start;
  uint64_t* data() { return reinterpret_cast<uint64_t*>(buffer->mutable_data()); }
};

// Lays the ranges out by prefix sum, walking them in output order while `start` stays indexed by
// range number. With counts {3, 5, 2} ascending, start is {0, 3, 8}; descending, range 2 is placed
// first and start is {7, 2, 0}. The offsets count rows, not bytes. The slots hold no meaningful
// data yet, so the caller has to write every one before sorting.
Result<Segments> MakeSegments(const std::vector<int64_t>& counts, bool descending) {
  Segments s;
  int64_t total = 0;
  for (int64_t c : counts) total += c;
  ARROW_ASSIGN_OR_RAISE(auto buf, AllocateResizableBufferWithoutZeroPadding(
                                      total * static_cast<int64_t>(sizeof(uint64_t)), nullptr));
  s.buffer = std::move(buf);
  const size_t R = counts.size();
  s.start.resize(R);
  int64_t at = 0;
  for (size_t i = 0; i < R; ++i) {
    const size_t r = descending ? R - 1 - i : i;
    s.start[r] = at;
    at += counts[r];
  }
  return s;
}

// Wraps each range as a uint64 array over the one shared buffer, using start[r] as the array
// offset, so nothing is copied and the pieces keep the buffer alive. `descending` must be the
// value given to MakeSegments, or the pieces would come out in an order that differs from the
// layout. Empty ranges yield no piece, so there can be fewer pieces than ranges.
ArrayList SegmentPieces(const Segments& s, const std::vector<int64_t>& counts, bool descending) {
  ArrayList out;
  const size_t R = counts.size();
  for (size_t i = 0; i < R; ++i) {
    const size_t r = descending ? R - 1 - i : i;
    if (counts[r] == 0) continue;
    out.push_back(::arrow::MakeArray(::arrow::ArrayData::Make(::arrow::uint64(), counts[r],
                                                              {nullptr, s.buffer}, 0, s.start[r])));
  }
  return out;
}

// Histograms the first key, cuts it into ranges of similar images, scatters the row numbers into
// their ranges with a count pass and a fill pass, then sorts each range on its own. The range
// depends only on the first key's value, so rows tied on it share a range and no merge is needed
// afterwards. Placement reads the raw value slots and never the validity bitmap, so the first key
// is expected to hold no nulls.
template <typename T>
Result<ArrayList> SortIndicesZelkImpl(const ChunkedArrayList& keys, const OrderList& orders,
                                      const SortOptions& options) {
  using Traits = histogram::KeyTraits<T>;
  using K = typename Traits::Key;
  const bool descending = orders[0] == SortOrder::Descending;
  const bool nulls_last = options.nullPlacement == 1;
  // NaNs go to the end of the output with nulls last: the highest image when
  // ascending, the lowest when descending.
  const bool nan_low = descending ? nulls_last : !nulls_last;
  const auto& hist_options = options.splitByOptions.argSplitOptions.histogramOptions;
  ARROW_ASSIGN_OR_RAISE(auto hist,
                        histogram::makeHistAdaptiveNaN<T>(keys[0], hist_options, nan_low));
  ZELK_LOG(3) << "SortIndicesZelkImpl" << ": hist.nbits=" << hist.numBits
              << " hist.size=" << static_cast<uint64_t>(hist.counts.size()) << "\n";
  const int P = GetPoolCapacity();
  auto ranges = histogram::splitHistogram<T>(hist, P);
  const int R = static_cast<int>(ranges.size());
  const int bits = ranges[0].numBits;
  ARROW_ASSIGN_OR_RAISE(auto prepared, PrepareKeys(keys, true));
  const int64_t n = prepared[0]->length();
  const T* values = prepared[0]->data()->template GetValues<T>(1);
  // The upper bounds are copied into a flat array because range_of scans them for every row, twice
  // over.
  std::vector<K> last(R);
  for (int r = 0; r < R; ++r) last[r] = ranges[r].lastKey;
  auto range_of = [&](int64_t i) -> int {
    const T v = values[i];
    K image;
    if constexpr (std::is_floating_point<T>::value) {
      image = (nan_low && std::isnan(v)) ? K{0} : Traits::Image(v);
    } else {
      image = Traits::Image(v);
    }
    // The row's key is cut to the same bit count as the ranges' last keys; comparing keys of
    // different bit counts would be meaningless.
    const K key = histogram::BucketKey<K>(image, bits);
    // R is at most the pool size; the last keys ascend, so the count of those
    // below the key is its lower bound (branch-free).
    int r = 0;
    // The last range is left out of the scan, so it takes every key above the others' bounds and r
    // stays below R. With last keys {10, 20, 30}, key 10 gives 0, key 15 gives 1 and key 99 gives
    // 2.
    for (int j = 0; j + 1 < R; ++j) r += last[j] < key;
    return r;
  };
  // Rows into their ranges: count per slice, then fill, slices in row order.
  const int64_t S = SliceLength(n, P);
  std::vector<std::vector<int64_t>> counts(P, std::vector<int64_t>(R, 0));
  ARROW_RETURN_NOT_OK(ParallelFor(P, [&](int64_t s) -> Status {
    std::vector<int64_t> local(R, 0);  // task-local: no shared cache lines
    // The end is capped at n, so a slice that would begin at or past n does no work.
    const int64_t end = std::min(n, (s + 1) * S);
    for (int64_t i = s * S; i < end; ++i) ++local[range_of(i)];
    counts[s] = std::move(local);
    return Status::OK();
  }));
  std::vector<int64_t> totals(R, 0);
  for (int s = 0; s < P; ++s) {
    for (int r = 0; r < R; ++r) totals[r] += counts[s][r];
  }
  ARROW_ASSIGN_OR_RAISE(auto seg, MakeSegments(totals, descending));
  uint64_t* out = seg.data();
  ARROW_RETURN_NOT_OK(ParallelFor(P, [&](int64_t s) -> Status {
    // Slice s begins in range r after the rows that earlier slices counted there: with start 100
    // and counts 5 and 3 in slices 0 and 1, slice 2 writes from 108. The slices therefore write
    // disjoint slots without locking, and each range receives its rows in ascending order, which
    // keeps the sort stable. This holds only while both passes use the same slice bounds and the
    // same range_of.
    std::vector<int64_t> cursor(R);
    for (int r = 0; r < R; ++r) {
      int64_t c = seg.start[r];
      for (int64_t q = 0; q < s; ++q) c += counts[q][r];
      cursor[r] = c;
    }
    const int64_t end = std::min(n, (s + 1) * S);
    for (int64_t i = s * S; i < end; ++i) out[cursor[range_of(i)]++] = static_cast<uint64_t>(i);
    return Status::OK();
  }));
  ARROW_RETURN_NOT_OK(ParallelFor(R, [&](int64_t r) -> Status {
    // The rows are positions in the whole key arrays, so all tasks read the same `prepared` and
    // each reorders only its own segment.
    return SortRows(prepared, orders, options, out + seg.start[r], totals[r]);
  }));
  return SegmentPieces(seg, totals, descending);
}

}  // namespace

Result<ArrayList> SortIndicesZelkNumeric(const ChunkedArrayList& keys, const OrderList& orders,
                                         const SortOptions& options) {
  // Only the types in this set reach the histogram path. Any other first key gets a Declined
  // status, which under kAuto leaves the sort to Arrow.
  return DispatchByType(
      keys[0]->type()->id(), TypeSet<uint32_t, int32_t, uint64_t, int64_t, double>{},
      [&](auto tag) {
        return SortIndicesZelkImpl<DispatchedType<decltype(tag)>>(keys, orders, options);
      },
      [&]() -> Result<ArrayList> {
        return Declined("SortIndicesZelk: Unsupported key[0] type: ", keys[0]->type()->ToString());
      });
}

// Uses ArgSplit to cut the first key into ranges, turns its per-chunk row numbers into positions
// in the concatenated keys, and sorts each range in its own segment. The keys are rechunked first
// so that chunk boundaries taken from the first key hold for all of them.
Result<ArrayList> SortIndicesZelkString(ChunkedArrayList keys, const OrderList& orders,
                                        const SortOptions& options) {
  ZELK_LOG(3) << "SortIndicesZelkString" << "\n";
  ARROW_ASSIGN_OR_RAISE(auto rechunked, RechunkChunkedArraysConsistently(keys, 0, false, false));
  ARROW_ASSIGN_OR_RAISE(auto lists, ArgSplit(rechunked[0], GetPoolCapacity(),
                                             &options.splitByOptions.argSplitOptions, nullptr));
  if (lists.empty()) return ArrayList{};
  ZELK_LOG(3) << "SortIndicesZelkString" << ": local sort\n";
  ARROW_ASSIGN_OR_RAISE(auto prepared, PrepareKeys(rechunked, true));
  const auto& key0 = *rechunked[0];
  std::vector<int64_t> chunk_start(key0.num_chunks() + 1, 0);
  for (int c = 0; c < key0.num_chunks(); ++c)
    chunk_start[c + 1] = chunk_start[c] + key0.chunk(c)->length();
  // The number of ranges comes from what ArgSplit returned, which need not equal the number asked
  // for.
  const int R = static_cast<int>(lists.size());
  std::vector<int64_t> totals(R);
  for (int r = 0; r < R; ++r) {
    totals[r] = static_cast<const ::arrow::LargeListArray&>(*lists[r]).values()->length();
  }
  const bool descending = orders[0] == SortOrder::Descending;
  ARROW_ASSIGN_OR_RAISE(auto seg, MakeSegments(totals, descending));
  uint64_t* out = seg.data();
  ARROW_RETURN_NOT_OK(ParallelFor(R, [&](int64_t r) -> Status {
    const auto& list = static_cast<const ::arrow::LargeListArray&>(*lists[r]);
    const uint64_t* local = list.values()->data()->GetValues<uint64_t>(1);
    uint64_t* dst = out + seg.start[r];
    for (int c = 0; c < list.length(); ++c) {
      // List entry c holds row numbers local to chunk c. With chunks of 4 and 6 rows, chunk_start
      // is {0, 4, 10}, and local row 2 of chunk 1 becomes row 6.
      const uint64_t base = static_cast<uint64_t>(chunk_start[c]);
      for (int64_t k = list.value_offset(c); k < list.value_offset(c + 1); ++k) {
        *dst++ = local[k] + base;
      }
    }
    return SortRows(prepared, orders, options, out + seg.start[r], totals[r]);
  }));
  return SegmentPieces(seg, totals, descending);
}

// ---------------------------------------------------------------------------
// Sort split by the first key
// ---------------------------------------------------------------------------
Result<std::shared_ptr<ChunkedArray>> MergeLocalResults(ArrayList arrays, const OrderList& orders,
                                                        const std::vector<uint64_t>& groupSizes) {
  // Arrays arrive in ascending range order, and whole arrays are reordered to suit descending
  // keys. Without group sizes there is one array per first-key range. Otherwise each size covers a
  // run of consecutive arrays split further by the second key, and the sizes must add up to the
  // number of arrays, since the result is rebuilt from the groups alone.
  const bool d0 = orders[0] == SortOrder::Descending;
  if (groupSizes.empty()) {
    if (d0) std::reverse(arrays.begin(), arrays.end());
  } else {
    const bool d1 = orders.size() > 1 && orders[1] == SortOrder::Descending;
    std::vector<ArrayList> groups;
    size_t at = 0;
    for (uint64_t g : groupSizes) {
      const size_t end = std::min(arrays.size(), at + static_cast<size_t>(g));
      groups.emplace_back(arrays.begin() + at, arrays.begin() + end);
      at = end;
    }
    // The second key's direction acts inside a group and the first key's on the groups as a whole.
    // For arrays A B C D with sizes {1, 3}, a descending first key alone gives B C D A; both
    // descending give D C B A.
    if (d1) {
      for (auto& g : groups) std::reverse(g.begin(), g.end());
    }
    if (d0) std::reverse(groups.begin(), groups.end());
    arrays.clear();
    for (auto& g : groups) arrays.insert(arrays.end(), g.begin(), g.end());
  }
  return ChunkedArray::Make(std::move(arrays));
}

// Splits keys and value columns together into partitions by key range, sorts and gathers each
// partition in its own task, then joins the pieces column by column. Columns that occur more than
// once are split only once and restored inside each task through `mapping`, whose first entries
// stand for the keys and the rest for the value columns.
Result<ChunkedArrayList> SortColumnsSplitByFirst(const ChunkedArrayList& columns,
                                                 const ChunkedArrayList& keys,
                                                 const OrderList& orders,
                                                 const SortOptions& options) {
  if (options.useOwnSort) {
    ZELK_LOG(3) << "SortColumnsSplitByFirst" << " columns.size=" << columns.size()
                << " keys.size=" << keys.size() << " keys[0]->type=" << keys[0]->type()->ToString()
                << " keys[0]->length=" << keys[0]->length()
                << " keys[0]->null_count=" << keys[0]->null_count() << "\n";
  }
  ChunkedArrayList combined;
  for (const auto& k : keys) {
    ARROW_ASSIGN_OR_RAISE(auto d, decodeArray(k));
    combined.push_back(std::move(d));
  }
  combined.insert(combined.end(), columns.begin(), columns.end());
  std::vector<uint64_t> mapping;
  auto unique = RemoveDuplicatedChunkedArrays(combined, mapping);
  std::vector<int64_t> key_positions;
  for (size_t i = 0; i < keys.size(); ++i) {
    const auto p = static_cast<int64_t>(mapping[i]);
    if (std::find(key_positions.begin(), key_positions.end(), p) == key_positions.end()) {
      key_positions.push_back(p);
    }
  }
  std::vector<uint64_t> group_sizes;
  const int num_ranges = GetPoolCapacity();
  ARROW_ASSIGN_OR_RAISE(auto split, SplitBy(key_positions, unique, num_ranges,
                                            &options.splitByOptions, nullptr, &group_sizes));
  auto& partitions = split.second;
  if (options.useOwnSort) {
    ZELK_LOG(3) << "SortColumnsSplitByFirst" << " partitions.size=" << partitions.size() << "\n";
  }
  for (const auto& c : unique) FetchDictionaries(*c);
  const size_t nk = keys.size();
  // Value columns that are the first key: the sort gives their sorted values.
  std::vector<bool> is_first_key(columns.size(), false);
  bool first_key_in_values = false;
  for (size_t c = 0; c < columns.size(); ++c) {
    is_first_key[c] = mapping[nk + c] == mapping[0];
    first_key_in_values = first_key_in_values || is_first_key[c];
  }
  // Each task writes only its own slot, so the order in which tasks finish does not affect the
  // output.
  std::vector<ArrayList> results(partitions.size());
  ARROW_RETURN_NOT_OK(RunTasks(
      options.useOwnSort, static_cast<int64_t>(partitions.size()), [&](int64_t i) -> Status {
        auto full = ReduplicateChunkedArrays(partitions[i], mapping);
        ChunkedArrayList pkeys(full.begin(), full.begin() + nk);
        ChunkedArrayList pvalues(full.begin() + nk, full.end());
        ARROW_ASSIGN_OR_RAISE(auto key_arrays, PrepareKeys(pkeys, false));
        std::shared_ptr<Array> sorted_key;
        ARROW_ASSIGN_OR_RAISE(auto perm,
                              LocalSortIndices(key_arrays, orders, options,
                                               first_key_in_values ? &sorted_key : nullptr));
        ::arrow::compute::ExecContext ctx(internal::KernelMemoryPool());
        // The partitions are already the unit of parallel work, so the steps inside a task run
        // serially.
        ctx.set_use_threads(false);
        ArrayList out;
        for (size_t c = 0; c < pvalues.size(); ++c) {
          const auto& v = pvalues[c];
          // sorted_key stays null when LocalSortIndices could not supply the values, for instance
          // with strings, nulls or NaNs; the column is then gathered like the others.
          if (sorted_key != nullptr && is_first_key[c] && v->type()->Equals(*sorted_key->type())) {
            out.push_back(sorted_key);
            continue;
          }
          // One range asked for is the input itself, in its order.
          if (num_ranges == 1 && partitions.size() == 1 && c < options.positionColumns.size() &&
              options.positionColumns[c] && v->type()->id() == ::arrow::Type::INT64 &&
              perm->length() == v->length()) {
            // The rows' own positions in sorted order: the permutation.
            const auto& p = *perm->data();
            // Gathering 0 to n - 1 by a permutation gives the permutation: {0, 1, 2} taken by {1,
            // 2, 0} is {1, 2, 0}. The uint64 buffer can be shared as int64 because every position
            // is below n. With several partitions this would fail, since the column holds
            // positions in the whole input while `perm` counts within the partition.
            out.push_back(::arrow::MakeArray(::arrow::ArrayData::Make(
                ::arrow::int64(), p.length, {nullptr, p.buffers[1]}, 0, p.offset)));
            continue;
          }
          std::shared_ptr<Array> a;
          if (v->num_chunks() == 1) {
            a = v->chunk(0);
          } else if (v->num_chunks() == 0) {
            ARROW_ASSIGN_OR_RAISE(a, ::arrow::MakeEmptyArray(v->type()));
          } else {
            ARROW_ASSIGN_OR_RAISE(a, zelk::Concatenate(v->chunks(), false));
          }
          // Bounds checking is off because `perm` is a permutation of the partition's own row
          // numbers.
          ARROW_ASSIGN_OR_RAISE(
              auto taken,
              ::arrow::compute::Take(*a, *perm, ::arrow::compute::TakeOptions(false), &ctx));
          out.push_back(std::move(taken));
        }
        results[i] = std::move(out);
        // Drops this partition's references once its output exists, instead of holding them until
        // the last task ends.
        partitions[i].clear();
        return Status::OK();
      }));
  ChunkedArrayList output;
  for (size_t c = 0; c < columns.size(); ++c) {
    ArrayList arrays;
    // Results are stored by partition and then column, and are regrouped here by column. Every
    // column goes through the same merge order, which keeps the rows aligned across columns.
    for (auto& r : results) arrays.push_back(std::move(r[c]));
    ARROW_ASSIGN_OR_RAISE(auto merged, MergeLocalResults(std::move(arrays), orders, group_sizes));
    output.push_back(std::move(merged));
  }
  return output;
}

}  // namespace internal
}  // namespace zelk
