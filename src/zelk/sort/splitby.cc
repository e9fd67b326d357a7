// Split-by: the entry, the sorted split and the partition gathers.
#include <algorithm>
#include <cstring>

#include <arrow/api.h>
#include <arrow/compute/api_vector.h>
#include <arrow/compute/exec.h>
#include <arrow/util/bit_util.h>

#include "zelk/compute/function.h"
#include "zelk/errors.h"
#include "zelk/log.h"
#include "zelk/parallel.h"
#include "zelk/sort/histogram.h"
#include "zelk/sort/sort.h"
#include "zelk/sort/splitby_internal.h"
#include "zelk/type_dispatch.h"
#include "zelk/utils.h"

namespace zelk {

using ::arrow::Array;
using ::arrow::ChunkedArray;
using ::arrow::Result;
using ::arrow::Status;

using Partitions = std::vector<ChunkedArrayList>;
using ArrayList = std::vector<std::shared_ptr<Array>>;

namespace internal {
namespace {

// List j of a partition index list: its positions and count.
struct ListView {
  const uint64_t* values;
  const int64_t* offsets;
  int64_t begin(int j) const { return offsets[j]; }
  // Offsets {0, 3, 3, 5} describe list 0 with 3 rows, an empty list 1, and list 2 with 2 rows
  // starting at 3.
  int64_t size(int j) const { return offsets[j + 1] - offsets[j]; }
};

// Casts without a check: the array must be a LargeList with a uint64 child. The view borrows its
// pointers, so the array must outlive it. List j holds positions local to chunk j of a column.
ListView ViewOf(const Array& list_array) {
  const auto& list = static_cast<const ::arrow::LargeListArray&>(list_array);
  const auto& child = *list.values()->data();
  return ListView{child.GetValues<uint64_t>(1), list.raw_value_offsets()};
}

// Takes the child's full length instead of summing list sizes. The two agree only while the lists
// cover the child from end to end, and the gathers size their buffers by this number.
int64_t PartitionRows(const Array& list_array) {
  const auto& list = static_cast<const ::arrow::LargeListArray&>(list_array);
  return list.values()->length();
}

// Gathers one partition of a fixed-width column into a single chunk. Rows come out in list order,
// chunk 0 first, then chunk 1 and so on. The other gathers keep the same order, which keeps a
// row's values aligned across columns.
template <typename T>
Result<std::shared_ptr<ChunkedArray>> TakeFixedWidth(const ChunkedArray& column,
                                                     const Array& list_array) {
  const int64_t n = PartitionRows(list_array);
  if (n == 0) return ChunkedArray::MakeEmpty(column.type());
  const ListView lv = ViewOf(list_array);
  ARROW_ASSIGN_OR_RAISE(auto values,
                        AllocateResizableBufferWithoutZeroPadding(n * sizeof(T), nullptr));
  T* out = reinterpret_cast<T*>(values->mutable_data());
  std::shared_ptr<::arrow::ResizableBuffer> validity;
  uint8_t* bits = nullptr;
  if (column.null_count() > 0) {
    ARROW_ASSIGN_OR_RAISE(validity, AllocateResizableBufferWithoutZeroPadding(
                                        ::arrow::bit_util::BytesForBits(n), nullptr));
    bits = validity->mutable_data();
    // Starts with all rows valid, so chunks without nulls need no bitmap work and the loop below
    // clears just the null rows.
    std::memset(bits, 0xFF, validity->size());
  }
  int64_t r = 0;
  int64_t nulls = 0;
  for (int j = 0; j < column.num_chunks(); ++j) {
    const auto& d = *column.chunk(j)->data();
    const T* src = d.GetValues<T>(1);
    const uint64_t* pos = lv.values + lv.begin(j);
    const int64_t m = lv.size(j);
    if (column.chunk(j)->null_count() == 0) {
      for (int64_t k = 0; k < m; ++k) out[r + k] = src[pos[k]];
    } else {
      const uint8_t* valid = d.buffers[0]->data();
      for (int64_t k = 0; k < m; ++k) {
        // The value pointer already includes the chunk's offset, but the bitmap is the raw buffer,
        // so d.offset is added here. With offset 3 and position 2, the value is src[2] and its bit
        // is number 5.
        if (::arrow::bit_util::GetBit(valid, d.offset + pos[k])) {
          out[r + k] = src[pos[k]];
        } else {
          // The buffer was allocated without zeroing, so null slots are given a defined value too.
          out[r + k] = T{};
          ::arrow::bit_util::ClearBit(bits, r + k);
          ++nulls;
        }
      }
    }
    r += m;
  }
  std::shared_ptr<::arrow::Buffer> validity_buffer;
  // The column may have nulls while this partition took none; the array is then built without a
  // bitmap.
  if (nulls > 0) validity_buffer = std::move(validity);
  return std::make_shared<ChunkedArray>(::arrow::MakeArray(::arrow::ArrayData::Make(
      column.type(), n, {std::move(validity_buffer), std::move(values)}, nulls, 0)));
}

// Makes two passes: the first adds up the string bytes, the second appends. Reserving rows and
// bytes up front is what permits the UnsafeAppend calls, which do no capacity check.
Result<std::shared_ptr<ChunkedArray>> TakeStrings(const ChunkedArray& column,
                                                  const Array& list_array) {
  const int64_t n = PartitionRows(list_array);
  if (n == 0) return ChunkedArray::MakeEmpty(column.type());
  const ListView lv = ViewOf(list_array);
  int64_t bytes = 0;
  for (int j = 0; j < column.num_chunks(); ++j) {
    const auto& s = static_cast<const ::arrow::StringArray&>(*column.chunk(j));
    const uint64_t* pos = lv.values + lv.begin(j);
    for (int64_t k = 0, m = lv.size(j); k < m; ++k) bytes += s.value_length(pos[k]);
  }
  ::arrow::StringBuilder builder(internal::KernelMemoryPool());
  ARROW_RETURN_NOT_OK(builder.Reserve(n));
  // StringArray offsets are 32-bit, so a partition with more string data than they can address
  // fails here with an error status.
  ARROW_RETURN_NOT_OK(builder.ReserveData(bytes));
  for (int j = 0; j < column.num_chunks(); ++j) {
    const auto& s = static_cast<const ::arrow::StringArray&>(*column.chunk(j));
    const uint64_t* pos = lv.values + lv.begin(j);
    const bool nulls = s.null_count() > 0;
    for (int64_t k = 0, m = lv.size(j); k < m; ++k) {
      if (nulls && s.IsNull(pos[k])) {
        builder.UnsafeAppendNull();
      } else {
        builder.UnsafeAppend(s.GetView(pos[k]));
      }
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto out, builder.Finish());
  return std::make_shared<ChunkedArray>(std::move(out));
}

// Fallback for types without a dedicated gather. It calls Arrow once per non-empty list, so the
// result can have several chunks where the other two gathers return one.
Result<std::shared_ptr<ChunkedArray>> TakeByArrow(const ChunkedArray& column,
                                                  const Array& list_array) {
  const auto& list = static_cast<const ::arrow::LargeListArray&>(list_array);
  ::arrow::compute::ExecContext ctx(internal::KernelMemoryPool(), nullptr);
  // Gathers run inside per-partition tasks, so Arrow's own threading is switched off.
  ctx.set_use_threads(false);
  ::arrow::compute::TakeOptions options(/*boundscheck=*/false);
  ArrayList chunks;
  for (int j = 0; j < column.num_chunks(); ++j) {
    const int64_t begin = list.value_offset(j);
    const int64_t len = list.value_length(j);
    if (len == 0) continue;
    auto slice = list.values()->Slice(begin, len);
    ARROW_ASSIGN_OR_RAISE(
        auto taken, zelk::CallFunction("array_take", {column.chunk(j), slice}, &options, &ctx));
    chunks.push_back(taken.make_array());
  }
  if (chunks.empty()) return ChunkedArray::MakeEmpty(column.type());
  return ChunkedArray::Make(std::move(chunks), column.type());
}

// Gathers all partitions of one column in three steps. A task per partition allocates the output
// and works out where each chunk's rows go; a task per chunk writes its rows into all partitions;
// last, the per-chunk bitmaps are merged. The second step needs no lock because the row ranges of
// different chunks do not overlap.
template <typename T>
Result<std::vector<std::shared_ptr<ChunkedArray>>> takeArrayChunkParallelImpl(
    const ChunkedArray& column, const ArrayList& indices, bool parallel) {
  const int64_t P = static_cast<int64_t>(indices.size());
  const int K = column.num_chunks();
  const bool has_nulls = column.null_count() > 0;
  std::vector<std::shared_ptr<::arrow::ResizableBuffer>> values(P);
  // Destination offset (in rows) of chunk c's rows in partition p.
  std::vector<std::vector<int64_t>> dest(K, std::vector<int64_t>(P, 0));
  // Validity is kept per chunk and partition during the parallel step, since bits of neighbouring
  // chunks can share a byte. If chunk 0 gives a partition 3 rows and chunk 1 gives 2, bits 0-2 and
  // 3-4 all fall in byte 0, and two tasks updating it could lose writes.
  std::vector<std::vector<std::shared_ptr<::arrow::ResizableBuffer>>> bitmaps(has_nulls ? K : 0);
  for (int c = 0; c < K && has_nulls; ++c) {
    // An inner vector left empty marks a chunk without nulls; the later steps test for that.
    if (column.chunk(c)->null_count() > 0) bitmaps[c].resize(P);
  }
  ARROW_RETURN_NOT_OK(RunTasks(parallel, P, [&](int64_t p) -> Status {
    const ListView lv = ViewOf(*indices[p]);
    ARROW_ASSIGN_OR_RAISE(values[p], AllocateResizableBufferWithoutZeroPadding(
                                         PartitionRows(*indices[p]) * sizeof(T), nullptr));
    int64_t running = 0;
    for (int c = 0; c < K; ++c) {
      // List sizes 3, 0 and 2 give the destinations 0, 3 and 3.
      dest[c][p] = running;
      running += lv.size(c);
      if (has_nulls && !bitmaps[c].empty()) {
        ARROW_ASSIGN_OR_RAISE(bitmaps[c][p],
                              AllocateResizableBufferWithoutZeroPadding(
                                  ::arrow::bit_util::BytesForBits(lv.size(c)), nullptr));
      }
    }
    return Status::OK();
  }));
  std::vector<ListView> views;
  for (const auto& l : indices) views.push_back(ViewOf(*l));
  ARROW_RETURN_NOT_OK(RunTasks(parallel, K, [&](int64_t c) -> Status {
    const auto& d = *column.chunk(static_cast<int>(c))->data();
    const T* src = d.GetValues<T>(1);
    const bool chunk_nulls = has_nulls && !bitmaps[c].empty();
    for (int64_t p = 0; p < P; ++p) {
      const uint64_t* pos = views[p].values + views[p].begin(static_cast<int>(c));
      const int64_t m = views[p].size(static_cast<int>(c));
      T* out = reinterpret_cast<T*>(values[p]->mutable_data()) + dest[c][p];
      if (!chunk_nulls) {
        for (int64_t k = 0; k < m; ++k) out[k] = src[pos[k]];
      } else {
        const uint8_t* valid = d.buffers[0]->data();
        uint8_t* b = bitmaps[c][p]->mutable_data();
        for (int64_t k = 0; k < m; ++k) {
          const bool v = ::arrow::bit_util::GetBit(valid, d.offset + pos[k]);
          out[k] = v ? src[pos[k]] : T{};
          ::arrow::bit_util::SetBitTo(b, k, v);
        }
      }
    }
    return Status::OK();
  }));
  std::vector<std::shared_ptr<ChunkedArray>> out(P);
  for (int64_t p = 0; p < P; ++p) {
    const int64_t R = PartitionRows(*indices[p]);
    std::shared_ptr<::arrow::Buffer> validity;
    int64_t nulls = 0;
    if (has_nulls) {
      ARROW_ASSIGN_OR_RAISE(auto bits, AllocateResizableBufferWithoutZeroPadding(
                                           ::arrow::bit_util::BytesForBits(R), nullptr));
      uint8_t* b = bits->mutable_data();
      for (int c = 0; c < K; ++c) {
        const int64_t m = views[p].size(c);
        // A chunk without nulls left no bitmap, so its stretch is set to valid. Other chunks have
        // their bits copied to their row offset and their zero bits counted as nulls.
        if (bitmaps[c].empty()) {
          ::arrow::bit_util::SetBitsTo(b, dest[c][p], m, true);
        } else {
          ::arrow::internal::CopyBitmap(bitmaps[c][p]->data(), 0, m, b, dest[c][p]);
          nulls += m - ::arrow::internal::CountSetBits(bitmaps[c][p]->data(), 0, m);
        }
      }
      if (nulls > 0) validity = std::move(bits);
    }
    out[p] = std::make_shared<ChunkedArray>(::arrow::MakeArray(
        ::arrow::ArrayData::Make(column.type(), R, {std::move(validity), values[p]}, nulls, 0)));
  }
  return out;
}

// Runs in parallel over the chunks of one column and takes the columns one after another. Each
// gather returns one array per partition, which is turned round into result[partition][column].
Result<Partitions> takeChunkParallel(const ChunkedArrayList& columns, ArrayList& indices,
                                     bool parallel) {
  ZELK_LOG(3) << "takeChunkParallel" << "\n";
  Partitions result(indices.size(), ChunkedArrayList(columns.size()));
  for (size_t e = 0; e < columns.size(); ++e) {
    ARROW_ASSIGN_OR_RAISE(auto parts, takeArrayChunkParallel(columns[e], indices, parallel));
    for (size_t p = 0; p < parts.size(); ++p) result[p][e] = std::move(parts[p]);
  }
  // The gather of each column reads all lists, so none can be released before the column loop
  // ends.
  for (auto& l : indices) l.reset();
  return result;
}

// Runs in parallel over partitions. A task gathers all columns of its own partition and writes
// only to result[i] and indices[i], so no lock is needed.
Result<Partitions> takePartitionParallel(const ChunkedArrayList& columns, ArrayList& indices,
                                         bool parallel) {
  ZELK_LOG(3) << "takePartitionParallel" << "\n";
  Partitions result(indices.size());
  ARROW_RETURN_NOT_OK(
      RunTasks(parallel, static_cast<int64_t>(indices.size()), [&](int64_t i) -> Status {
        const auto list = std::static_pointer_cast<::arrow::LargeListArray>(indices[i]);
        ChunkedArrayList gathered;
        for (const auto& column : columns) {
          ARROW_ASSIGN_OR_RAISE(auto g, TakeChunkedArrayToPartition(column, list));
          gathered.push_back(std::move(g));
        }
        // Columns can come back with different chunk counts, because TakeByArrow makes one chunk
        // per non-empty list. A further split of this partition pairs list j with chunk j in all
        // columns, so the layouts have to match again.
        ARROW_ASSIGN_OR_RAISE(result[i],
                              RechunkChunkedArraysConsistently(gathered, 0, false, false));
        // Gives up this partition's positions once its columns are built, without waiting for the
        // other tasks, which lowers peak memory.
        indices[i].reset();
        return Status::OK();
      }));
  return result;
}

// Picks between the two gathers. The chunk-parallel one needs all columns to be fast numeric, as
// takeArrayChunkParallel returns NotImplemented for other types. With a single chunk its write
// step would be one task, so that case goes by partition too.
Result<Partitions> takeByChunkLocalIndices(const ChunkedArrayList& columns, ArrayList&& indices,
                                           const ArgSplitOptions& options) {
  for (const auto& c : columns) FetchDictionaries(*c);
  bool chunk_strategy = true;
  for (const auto& c : columns) {
    if (!IsInTypeSet(*c->type(), kFastNumeric)) {
      chunk_strategy = false;
      break;
    }
  }
  if (chunk_strategy && !columns.empty() && columns[0]->num_chunks() > 1) {
    return takeChunkParallel(columns, indices, options.parallel);
  }
  return takePartitionParallel(columns, indices, options.parallel);
}

// ---------------------------------------------------------------------------
// Sorted split
// ---------------------------------------------------------------------------
template <typename T>
Result<Partitions> SortedSplitByImpl(std::shared_ptr<ChunkedArray> key,
                                     const ChunkedArrayList& columns, int num, ArrayOrder order,
                                     const histogram::HistogramOptions& hist_options,
                                     RangeBounds* rangesOut) {
  // Both branches cut without copying rows: partitions are slices of the input chunks. A fully
  // sorted key is cut by row count, a key sorted only within its chunks by histogram ranges.
  const int64_t len = key->length();
  Partitions parts;
  if (order == ArrayOrder::Sorted) {
    // Rounds up so that at most num pieces result. Ten rows split in 3 give step 4 and tentative
    // cuts at 4 and 8.
    const int64_t step = (len + num - 1) / num;
    std::vector<int64_t> cuts{0};
    for (int64_t i = 1; step > 0 && i * step < len; ++i) {
      const int64_t start = i * step;
      if (start <= cuts.back()) continue;  // swallowed by a run before it
      // The key just before the piece; the cut moves past the run equal to it.
      auto before = SliceChunkedArray(key, start - 1, 1);
      T v{};
      for (const auto& ch : before->chunks()) {
        if (ch->length() > 0) v = ch->data()->GetValues<T>(1)[0];
      }
      // With keys 1 1 2 2 2 2 3 3 3 4 and num 3, the cut at 4 follows a 2 and moves over two more
      // to 6; the cut at 8 follows a 3 and moves over one more to 9. The partitions hold 6, 3 and
      // 1 rows, and no key value is spread over two of them.
      auto piece = SliceChunkedArray(key, start, len - start);
      int64_t passed = 0;
      bool found = false;
      for (const auto& ch : piece->chunks()) {
        const int64_t m = ch->length();
        if (m == 0) continue;
        const T* x = ch->data()->GetValues<T>(1);
        // In sorted order the last key equals v only if the whole chunk does, so one comparison
        // skips the chunk.
        if (x[m - 1] == v) {
          passed += m;
          continue;
        }
        // The scan needs no bounds check: the last key of this chunk differs from v, so it stops
        // before m.
        int64_t k = 0;
        while (x[k] == v) ++k;
        passed += k;
        found = true;
        break;
      }
      // The rest of the column is one run of v, so no later start could yield a cut either.
      if (!found) break;
      cuts.push_back(start + passed);
    }
    cuts.push_back(len);
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
      // With rows present the cuts rise strictly, so there may be fewer than num partitions but
      // none is empty. A zero-length key gives the cuts 0 and 0 and keeps one empty partition.
      if (cuts[i + 1] == cuts[i] && len > 0) continue;
      ChunkedArrayList p;
      for (const auto& c : columns)
        p.push_back(SliceChunkedArray(c, cuts[i], cuts[i + 1] - cuts[i]));
      parts.push_back(std::move(p));
    }
    return parts;
  }
  using Traits = histogram::KeyTraits<T>;
  using K = typename Traits::Key;
  // The histogram is built from the whole key, so the same range boundaries apply to all chunks.
  ARROW_ASSIGN_OR_RAISE(auto hist, histogram::makeHistAdaptive<T>(key, hist_options));
  auto ranges = histogram::splitHistogram<T>(hist, num);
  const int R = static_cast<int>(ranges.size());
  const int bits = ranges[0].numBits;
  const int M = key->num_chunks();
  // Rows cut[c][l] up to cut[c][l + 1] of chunk c belong to range l.
  std::vector<std::vector<int64_t>> cut(M, std::vector<int64_t>(R + 1, 0));
  ARROW_RETURN_NOT_OK(RunTasks(hist_options.parallel, M, [&](int64_t c) -> Status {
    const auto& d = *key->chunk(static_cast<int>(c))->data();
    const T* x = d.GetValues<T>(1);
    // k carries on from one range to the next, so a chunk is read once. This relies on ascending
    // keys in the chunk and on ascending, inclusive lastKey values. Bucket keys 1 3 4 7 with
    // lastKeys 3 and 7 give the cuts 0, 2 and 4.
    int64_t k = 0;
    for (int l = 0; l < R; ++l) {
      while (k < d.length &&
             histogram::BucketKey<K>(Traits::Image(x[k]), bits) <= ranges[l].lastKey)
        ++k;
      cut[c][l + 1] = k;
    }
    if (k != d.length) return Status::Invalid("SortedSplitBy: chunk is not in key order");
    return Status::OK();
  }));
  parts.resize(R);
  ARROW_RETURN_NOT_OK(RunTasks(hist_options.parallel, R, [&](int64_t p) -> Status {
    ChunkedArrayList out;
    for (const auto& column : columns) {
      ArrayList slices;
      for (int c = 0; c < M; ++c) {
        // The cuts were found on the key's chunks but are applied to the same chunk number of the
        // other columns, so all columns must share chunk boundaries.
        const int64_t a = cut[c][p], b = cut[c][p + 1];
        if (a != b) slices.push_back(column->chunk(c)->Slice(a, b - a));
      }
      // A range without rows still gets its partition, so partition p keeps matching range p.
      if (slices.empty()) {
        ARROW_ASSIGN_OR_RAISE(auto empty, ChunkedArray::MakeEmpty(column->type()));
        out.push_back(std::move(empty));
      } else {
        ARROW_ASSIGN_OR_RAISE(auto made, ChunkedArray::Make(std::move(slices), column->type()));
        out.push_back(std::move(made));
      }
    }
    parts[p] = std::move(out);
    return Status::OK();
  }));
  if (rangesOut != nullptr) {
    for (const auto& r : ranges) {
      const auto [low, high] = histogram::RangeValueBounds<T>(r, bits);
      ARROW_ASSIGN_OR_RAISE(auto lo, ::arrow::MakeScalar(key->type(), low));
      ARROW_ASSIGN_OR_RAISE(auto hi, ::arrow::MakeScalar(key->type(), high));
      rangesOut->emplace_back(std::move(lo), std::move(hi));
    }
  }
  return parts;
}

// Whether a second key can refine the split without moving its nulls or NaNs
// away from where the sort places them.
bool SecondKeyUsable(const std::shared_ptr<ChunkedArray>& key) {
  if (!IsSplittableArray(key) || key->null_count() > 0) return false;
  auto has_nan = [&](auto tag) {
    using T = decltype(tag);
    for (const auto& ch : key->chunks()) {
      const T* v = ch->data()->GetValues<T>(1);
      for (int64_t i = 0; i < ch->length(); ++i) {
        // NaN is the one value that differs from itself.
        if (v[i] != v[i]) return true;
      }
    }
    return false;
  };
  if (key->type()->id() == ::arrow::Type::DOUBLE) return !has_nan(double{});
  if (key->type()->id() == ::arrow::Type::FLOAT) return !has_nan(float{});
  return true;
}

// Expects arrays with a common chunk layout. Tries the slicing split for a key already in order,
// then falls back to ArgSplit and a gather, refined by the second key when the first gave few
// ranges. The returned flag is true only if the key was sorted across the whole column.
Result<std::pair<bool, Partitions>> SplitByRechunked(const std::vector<int64_t>& keyPositions,
                                                     const ChunkedArrayList& arrays, int numArrays,
                                                     int num, const SplitByOptions& options,
                                                     RangeBounds* rangesOut,
                                                     std::vector<uint64_t>* partitionCounts) {
  const auto& key = arrays[keyPositions[0]];
  // Partitions hold the first numArrays columns; a key may sit beyond them and serve for splitting
  // alone.
  const ChunkedArrayList carried(arrays.begin(), arrays.begin() + numArrays);
  const bool parallel = options.argSplitOptions.parallel;
  if (!options.disableSortedSplit) {
    auto order_result = CheckSorted(key, parallel, false);
    // A failed order check is not fatal; it just leads to the general split.
    const ArrayOrder order = order_result.ok() ? *order_result : ArrayOrder::Unsorted;
    if (order == ArrayOrder::Sorted || order == ArrayOrder::ChunkSorted) {
      ZELK_LOG(3) << "SplitByRechunked" << " use SortedSplitBy\n";
      const auto& h = options.argSplitOptions.histogramOptions;
      // Holds an error until the dispatch replaces it, so a key type without a sorted split falls
      // through to ArgSplit.
      Result<Partitions> parts = Declined("SortedSplitBy : Not Implemented key types.");
      DispatchByType(
          key->type()->id(), kFastNumeric,
          [&](auto tag) {
            parts = SortedSplitByImpl<decltype(tag)>(key, carried, num, order, h, rangesOut);
          },
          [] {});
      // In the ChunkSorted case a partition is a series of sorted slices whose values can overlap,
      // so the flag is false.
      if (parts.ok()) return std::make_pair(order == ArrayOrder::Sorted, std::move(*parts));
      ZELK_LOG(1) << "SortedSplitBy failed : " << parts.status().message() << "\n";
    }
  }
  RangeBounds ranges;
  ARROW_ASSIGN_OR_RAISE(auto lists, ArgSplit(key, num, &options.argSplitOptions, &ranges));
  ZELK_LOG(3) << "SplitByRechunked" << " chunkLocalIndicesVector.size=" << lists.size()
              << " ranges.size=" << ranges.size() << "\n";
  // The second key comes in when the first gave fewer than half the wanted ranges. With num 8, 3
  // ranges qualify and 4 do not.
  const bool second = options.splitBySecondKey && !ranges.empty() &&
                      static_cast<int64_t>(ranges.size()) < num / 2 && keyPositions.size() >= 2 &&
                      SecondKeyUsable(arrays[keyPositions[1]]);
  if (!second) {
    ARROW_ASSIGN_OR_RAISE(
        auto parts, takeByChunkLocalIndices(carried, std::move(lists), options.argSplitOptions));
    if (rangesOut != nullptr) *rangesOut = std::move(ranges);
    return std::make_pair(false, std::move(parts));
  }
  ZELK_LOG(3) << "SplitByRechunked" << " split by second key: " << lists.size()
              << " partitions by first key\n";
  // Written on this path alone; without a second-key split the caller's vector stays as it was.
  if (partitionCounts != nullptr) partitionCounts->assign(lists.size(), 1);
  const size_t nranges = lists.size();
  // Gathers all arrays, not just the carried ones, since the second key may lie beyond numArrays.
  ARROW_ASSIGN_OR_RAISE(auto first_parts,
                        takeByChunkLocalIndices(arrays, std::move(lists), options.argSplitOptions));
  Partitions out;
  for (size_t i = 0; i < nranges; ++i) {
    // Equal bounds mean a single first-key value, so these rows can be regrouped by the second key
    // without mixing first keys. Other ranges stay whole, as cutting them by the second key would
    // break the first-key order between partitions.
    if (ranges[i].first->Equals(*ranges[i].second)) {
      // Passing one key position ends the recursion here, since the nested call has no second key
      // to refine by. It also trims the columns to numArrays.
      ARROW_ASSIGN_OR_RAISE(
          auto inner, SplitByRechunked({keyPositions[1]}, first_parts[i], numArrays, num, options,
                                       nullptr, nullptr));
      // If the middle one of three ranges splits into 4, the counts are 1, 4, 1 and the output has
      // 6 partitions, in range order.
      if (partitionCounts != nullptr) (*partitionCounts)[i] = inner.second.size();
      for (auto& p : inner.second) out.push_back(std::move(p));
    } else {
      first_parts[i].resize(numArrays);
      out.push_back(std::move(first_parts[i]));
    }
  }
  // Holds one entry per first-key range, not per returned partition; partitionCounts links the
  // two.
  if (rangesOut != nullptr) *rangesOut = std::move(ranges);
  return std::make_pair(false, std::move(out));
}

}  // namespace

// Routes the column to one of three gathers by type. The list array needs one list for each chunk
// of the column.
Result<std::shared_ptr<ChunkedArray>> TakeChunkedArrayToPartition(
    std::shared_ptr<ChunkedArray> column, std::shared_ptr<::arrow::LargeListArray> list) {
  if (column->type()->id() == ::arrow::Type::STRING) return TakeStrings(*column, *list);
  return DispatchByType(
      column->type()->id(), kFastNumeric,
      [&](auto tag) { return TakeFixedWidth<decltype(tag)>(*column, *list); },
      [&]() -> Result<std::shared_ptr<ChunkedArray>> { return TakeByArrow(*column, *list); });
}

// Has no fallback gather, so the types must be checked beforehand, as takeByChunkLocalIndices
// does.
Result<std::vector<std::shared_ptr<ChunkedArray>>> takeArrayChunkParallel(
    std::shared_ptr<ChunkedArray> column, const ArrayList& indices, bool parallel) {
  return DispatchByType(
      column->type()->id(), kFastNumeric,
      [&](auto tag) {
        return takeArrayChunkParallelImpl<decltype(tag)>(*column, indices, parallel);
      },
      [&]() -> Result<std::vector<std::shared_ptr<ChunkedArray>>> {
        return Status::NotImplemented("gatherArrayChunkParallel: ", column->type()->ToString());
      });
}

}  // namespace internal

// Checks the arguments, answers trivial inputs directly, gives the columns common chunk boundaries
// and hands over to SplitByRechunked. options, rangesOut and partitionCounts may be null.
Result<std::pair<bool, Partitions>> SplitBy(const std::vector<int64_t>& keyPositions,
                                            const ChunkedArrayList& arrays, int num, int numArrays,
                                            const SplitByOptions* options, RangeBounds* rangesOut,
                                            std::vector<uint64_t>* partitionCounts) {
  if (keyPositions.empty()) return Status::Invalid("SplitBy: keyPositions is empty");
  for (size_t i = 0; i < keyPositions.size(); ++i) {
    // This also rules out an empty arrays list, since no position is in range then, so the later
    // reads of arrays[0] are valid.
    if (keyPositions[i] < 0 || keyPositions[i] >= static_cast<int64_t>(arrays.size())) {
      return Status::Invalid("SplitBy: keyPositions[", i, "] is out of range");
    }
  }
  const auto& key = arrays[keyPositions[0]];
  if (!internal::IsSplittableArray(key)) return Status::Invalid("SplitBy: key is not splittable");
  // The sorted split appends to rangesOut, so leftover entries would shift the ranges against the
  // partitions.
  if (rangesOut != nullptr && !rangesOut->empty()) {
    return Status::Invalid("Non-empty rangesOut is passed");
  }
  if (num < 1) return Status::Invalid("SplitBy: num must be at least 1");
  if (numArrays < 1 || numArrays > static_cast<int>(arrays.size())) {
    return Status::Invalid("SplitBy: numArrays is out of range");
  }
  // Without rows the result is one partition of numArrays empty columns that keep their types.
  if (arrays[0]->length() == 0) {
    ChunkedArrayList empty;
    for (int i = 0; i < numArrays; ++i) {
      ARROW_ASSIGN_OR_RAISE(auto e, ChunkedArray::MakeEmpty(arrays[i]->type()));
      empty.push_back(std::move(e));
    }
    return std::make_pair(false, Partitions{std::move(empty)});
  }
  if (num == 1) return std::make_pair(false, Partitions{arrays});
  const SplitByOptions defaults;
  const SplitByOptions& opts = options ? *options : defaults;
  const bool parallel = opts.argSplitOptions.parallel;
  if (parallel) {
    ZELK_LOG(3) << "SplitBy" << " key->type=" << key->type()->ToString()
                << " key->length=" << key->length() << " key->null_count=" << key->null_count()
                << " arrays.size=" << arrays.size() << " num=" << num << "\n";
  }
  // Later steps match list j or cut c to the same chunk number in all columns, so this has to
  // happen before any splitting.
  ARROW_ASSIGN_OR_RAISE(auto rechunked,
                        internal::RechunkChunkedArraysConsistently(
                            arrays, parallel ? internal::GetPoolCapacity() : 1, false, parallel));
  return internal::SplitByRechunked(keyPositions, rechunked, numArrays, num, opts, rangesOut,
                                    partitionCounts);
}

Result<std::pair<bool, Partitions>> SplitBy(const std::vector<int64_t>& keyPositions,
                                            const ChunkedArrayList& arrays, int num,
                                            const SplitByOptions* options, RangeBounds* rangesOut,
                                            std::vector<uint64_t>* partitionCounts) {
  // Carries all columns into the partitions, keys included.
  return SplitBy(keyPositions, arrays, num, static_cast<int>(arrays.size()), options, rangesOut,
                 partitionCounts);
}

}  // namespace zelk
