// Parallel build of the native join's hash map.
//
// 1. Count: one task per row slice hashes every selected non-null key and
//    counts the rows per partition (string hashes are kept for step 2); for
//    integer keys it also finds the key range. Unique integer keys of a
//    small range take the dense form instead of steps 2 and 3: one slot per
//    value of the range, filled in parallel.
// 2. Scatter: the same slices write (key or hash, row position) entries into
//    one buffer, partition after partition; within a partition the entries
//    keep the build column's row order.
// 3. Insert: one task per partition (claimed from a counter) builds that
//    partition's table, sized from its count, and its row lists, and sets
//    the bits of its keys in the key filter when the map has one (for
//    integer keys of a narrow enough range its exact form, key_filter.h).
#include <algorithm>
#include <atomic>
#include <cstring>

#include <arrow/api.h>
#include <arrow/compute/api_vector.h>
#include <arrow/util/bit_run_reader.h>
#include <arrow/util/bit_util.h>

#include "zelk/join/hash_map.h"
#include "zelk/join/native.h"
#include "zelk/lent_memory.h"
#include "zelk/log.h"
#include "zelk/memory.h"
#include "zelk/parallel.h"

namespace zelk {
namespace join {

using ::arrow::Status;

int PartitionBitsFor(int64_t rows) {
  // About 8K rows per partition keeps a partition's table in the L2 cache.
  int bits = 0;
  while (bits < 10 && (rows >> bits) > 8192) ++bits;
  return bits;
}

template <typename S>
void MultiHashMap<S>::clear() {
  const int64_t n = static_cast<int64_t>(partitions.size());
  const int64_t tasks = std::min<int64_t>(n, internal::GetPoolCapacity());
  const int64_t per = internal::SliceLength(n, std::max<int64_t>(tasks, 1));
  (void)internal::RunTasks(tasks > 1, tasks, [&](int64_t t) {
    for (int64_t p = t * per; p < std::min(n, (t + 1) * per); ++p) {
      partitions[p] = Partition<S>();
    }
    return Status::OK();
  });
  partitions.clear();
  rowBuffers.clear();
  filter = KeyFilter();
  direct = nullptr;
  directSize = 0;
  denseKeys = 0;
  directBuffer.reset();
}

template class MultiHashMap<int64_t>;
template class MultiHashMap<std::string_view>;

namespace {

// Entry of the scatter buffer: integer key or string hash, and the row.
struct Entry {
  uint64_t keyOrHash;
  ChunkedIndex row;
};

// Calls fn(c, begin, end) for the parts of global rows [from, to) that lie in
// each chunk (chunk-local row ranges), in order.
template <typename Fn>
void ForEachChunkRange(const std::vector<int64_t>& chunkStarts, int64_t from, int64_t to, Fn&& fn) {
  if (from >= to) return;
  int c = static_cast<int>(std::upper_bound(chunkStarts.begin(), chunkStarts.end(), from) -
                           chunkStarts.begin()) -
          1;
  for (; from < to; ++c) {
    const int64_t chunkEnd = chunkStarts[c + 1];
    if (chunkEnd <= from) continue;
    const int64_t end = std::min(to, chunkEnd);
    fn(c, from - chunkStarts[c], end - chunkStarts[c]);
    from = end;
  }
}

// Where row r's key lies (an integer's value, a text's first offset), to be
// fetched ahead.
class KeyPlace {
 public:
  explicit KeyPlace(const ::arrow::ArrayData& key) {
    const auto id = key.type->id();
    width_ = id == ::arrow::Type::LARGE_STRING ? 8
             : id == ::arrow::Type::STRING     ? 4
                                               : std::max(key.type->byte_width(), 1);
    if (key.buffers.size() > 1 && key.buffers[1] != nullptr) {
      base_ = key.buffers[1]->data() + key.offset * width_;
    }
  }
  void Prefetch(int64_t r) const {
    if (base_ != nullptr) __builtin_prefetch(base_ + r * width_);
  }

 private:
  const uint8_t* base_ = nullptr;
  int64_t width_ = 1;
};

// Calls fn(r) for the rows of [begin, end) of chunk c that are selected and
// hold a key, in order.
template <typename Fn>
void ForEachSelected(const ::arrow::ArrayData& key, const ::arrow::ArrayData* mask, int64_t begin,
                     int64_t end, Fn&& fn) {
  const uint8_t* keyValid = key.GetNullCount() != 0 ? key.buffers[0]->data() : nullptr;
  const uint8_t* maskValues = mask ? mask->buffers[1]->data() : nullptr;
  const uint8_t* maskValid = mask && mask->GetNullCount() != 0 ? mask->buffers[0]->data() : nullptr;
  if (maskValues && !maskValid) {
    // Only the mask's set bits, found a word at a time. The rows of a
    // selective mask lie far apart, so that each key is a wait for memory:
    // the rows are collected a batch at a time and each key is fetched a
    // few rows ahead of its turn.
    constexpr int kBatch = 256;
    constexpr int kAhead = 16;
    const KeyPlace place(key);
    int64_t rows[kBatch];
    int m = 0;
    auto flush = [&] {
      for (int i = 0; i < std::min(m, kAhead); ++i) place.Prefetch(rows[i]);
      for (int i = 0; i < m; ++i) {
        if (i + kAhead < m) place.Prefetch(rows[i + kAhead]);
        fn(rows[i]);
      }
      m = 0;
    };
    ::arrow::internal::SetBitRunReader reader(maskValues, mask->offset + begin, end - begin);
    for (auto run = reader.NextRun(); run.length > 0; run = reader.NextRun()) {
      for (int64_t r = begin + run.position; r < begin + run.position + run.length; ++r) {
        if (keyValid && !::arrow::bit_util::GetBit(keyValid, key.offset + r)) continue;
        rows[m++] = r;
        if (m == kBatch) flush();
      }
    }
    flush();
    return;
  }
  for (int64_t r = begin; r < end; ++r) {
    if (keyValid && !::arrow::bit_util::GetBit(keyValid, key.offset + r)) continue;
    if (maskValues) {
      if (!::arrow::bit_util::GetBit(maskValues, mask->offset + r)) continue;
      if (maskValid && !::arrow::bit_util::GetBit(maskValid, mask->offset + r)) continue;
    }
    fn(r);
  }
}

uint64_t NextPow2(uint64_t v) {
  uint64_t p = 1;
  while (p < v) p <<= 1;
  return p;
}

template <typename K>
class Builder {
 public:
  using S = typename KeyStore<K>::type;
  static constexpr bool kString = std::is_same<K, std::string_view>::value;

  Builder(std::shared_ptr<::arrow::ChunkedArray> key, std::shared_ptr<::arrow::ChunkedArray> mask)
      : key_(std::move(key)), mask_(std::move(mask)) {}

  ::arrow::Result<std::pair<MultiHashMap<S>, bool>> Run(bool usedFlags, int64_t probeRows) {
    const int nChunks = key_->num_chunks();
    chunkStarts_.assign(1, 0);
    for (const auto& chunk : key_->chunks())
      chunkStarts_.push_back(chunkStarts_.back() + chunk->length());
    const int64_t n = chunkStarts_.back();
    if (mask_ && (mask_->num_chunks() != nChunks || mask_->length() != n)) {
      return Status::Invalid("join build: mask chunks differ from the key's");
    }
    for (int c = 0; c < nChunks; ++c) {
      keyData_.push_back(key_->chunk(c)->data().get());
      maskData_.push_back(mask_ ? mask_->chunk(c)->data().get() : nullptr);
      if (mask_ && mask_->chunk(c)->length() != key_->chunk(c)->length()) {
        return Status::Invalid("join build: mask chunks differ from the key's");
      }
    }

    // Partitions are sized by the rows that enter the map: a selective mask
    // gives a few partitions of full size rather than many of a few rows.
    const int64_t selected = mask_ ? countMask(mask_) : n;
    map_.partBits = PartitionBitsFor(selected);
    map_.keyColumn = key_;
    const int64_t nParts = int64_t{1} << map_.partBits;
    slices_ =
        std::max<int64_t>(1, std::min<int64_t>(internal::GetPoolCapacity(), (n + 4095) / 4096));
    sliceRows_ = internal::SliceLength(n, slices_);
    counts_.assign(static_cast<size_t>(slices_ * nParts), 0);
    std::vector<int64_t> sliceMin(static_cast<size_t>(slices_), INT64_MAX);
    std::vector<int64_t> sliceMax(static_cast<size_t>(slices_), INT64_MIN);
    if (kString && n > 0) {
      ARROW_ASSIGN_OR_RAISE(hashes_,
                            ::arrow::AllocateBuffer(n * 8, ::zelk::internal::KernelMemoryPool()));
    }

    // 1. Count.
    ARROW_RETURN_NOT_OK(internal::RunTasks(slices_ > 1, slices_, [&](int64_t s) {
      int64_t* counts = counts_.data() + s * nParts;
      uint64_t* hashes =
          kString && hashes_ ? reinterpret_cast<uint64_t*>(hashes_->mutable_data()) : nullptr;
      ForEachChunkRange(chunkStarts_, s * sliceRows_, std::min(n, (s + 1) * sliceRows_),
                        [&](int c, int64_t begin, int64_t end) {
                          KeyReader<K> keys(*keyData_[c]);
                          const int64_t base = chunkStarts_[c];
                          int64_t lo = sliceMin[s];
                          int64_t hi = sliceMax[s];
                          ForEachSelected(*keyData_[c], maskData_[c], begin, end, [&](int64_t r) {
                            const auto k = keys(r);
                            const uint64_t h = HashKey(k);
                            if constexpr (kString) {
                              hashes[base + r] = h;
                            } else {
                              lo = std::min<int64_t>(lo, k);
                              hi = std::max<int64_t>(hi, k);
                            }
                            ++counts[map_.PartitionOf(h)];
                          });
                          sliceMin[s] = lo;
                          sliceMax[s] = hi;
                        });
      return Status::OK();
    }));

    // 2. Partition starts and per-slice write cursors.
    std::vector<int64_t> partStart(static_cast<size_t>(nParts + 1), 0);
    for (int64_t p = 0; p < nParts; ++p) {
      int64_t total = 0;
      for (int64_t s = 0; s < slices_; ++s) total += counts_[s * nParts + p];
      partStart[p + 1] = partStart[p] + total;
    }
    const int64_t entries = partStart[nParts];
    const int64_t lo = *std::min_element(sliceMin.begin(), sliceMin.end());
    const int64_t hi = *std::max_element(sliceMax.begin(), sliceMax.end());
    if constexpr (!kString) {
      ARROW_ASSIGN_OR_RAISE(bool dense, TryDense(entries, lo, hi, n));
      if (dense) {
        if (usedFlags) ARROW_RETURN_NOT_OK(InitUsedFlags());
        return std::make_pair(std::move(map_), true);
      }
    }
    if (const uint64_t words = KeyFilterWords(entries, probeRows)) {
      const uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
      if (!kString && KeyFilterExact(entries, span, words)) {
        map_.filter.ResetExact(lo, span);
      } else {
        map_.filter.Reset(words);
      }
    }
    std::vector<int64_t> cursor(counts_.size());
    for (int64_t p = 0; p < nParts; ++p) {
      int64_t at = partStart[p];
      for (int64_t s = 0; s < slices_; ++s) {
        cursor[s * nParts + p] = at;
        at += counts_[s * nParts + p];
      }
    }

    // 3. Scatter.
    std::shared_ptr<::arrow::Buffer> entryBuffer;
    ARROW_ASSIGN_OR_RAISE(entryBuffer,
                          ::arrow::AllocateBuffer(entries * static_cast<int64_t>(sizeof(Entry)),
                                                  ::zelk::internal::KernelMemoryPool()));
    Entry* entryData = reinterpret_cast<Entry*>(entryBuffer->mutable_data());
    ARROW_RETURN_NOT_OK(internal::RunTasks(slices_ > 1, slices_, [&](int64_t s) {
      int64_t* at = cursor.data() + s * nParts;
      const uint64_t* hashes =
          kString && hashes_ ? reinterpret_cast<const uint64_t*>(hashes_->data()) : nullptr;
      ForEachChunkRange(chunkStarts_, s * sliceRows_, std::min(n, (s + 1) * sliceRows_),
                        [&](int c, int64_t begin, int64_t end) {
                          KeyReader<K> keys(*keyData_[c]);
                          const int64_t base = chunkStarts_[c];
                          ForEachSelected(*keyData_[c], maskData_[c], begin, end, [&](int64_t r) {
                            Entry e;
                            uint64_t h;
                            if constexpr (kString) {
                              h = hashes[base + r];
                              e.keyOrHash = h;
                            } else {
                              const int64_t k = keys(r);
                              h = HashKey(k);
                              e.keyOrHash = static_cast<uint64_t>(k);
                            }
                            e.row = ChunkedIndex{c, static_cast<uint32_t>(r)};
                            entryData[at[map_.PartitionOf(h)]++] = e;
                          });
                        });
      return Status::OK();
    }));
    hashes_.reset();

    // 4. Insert, one partition at a time per worker.
    std::shared_ptr<::arrow::Buffer> rowBuffer;
    ARROW_ASSIGN_OR_RAISE(
        rowBuffer, ::arrow::AllocateBuffer(entries * static_cast<int64_t>(sizeof(ChunkedIndex)),
                                           ::zelk::internal::KernelMemoryPool()));
    ChunkedIndex* rows = reinterpret_cast<ChunkedIndex*>(rowBuffer->mutable_data());
    map_.partitions.resize(static_cast<size_t>(nParts));
    ARROW_RETURN_NOT_OK(internal::RunTasks(nParts > 1, nParts, [&](int64_t p) {
      return BuildPartition(map_.partitions[p], entryData + partStart[p],
                            partStart[p + 1] - partStart[p], rows + partStart[p]);
    }));
    entryBuffer.reset();
    map_.rowBuffers.push_back(std::move(rowBuffer));

    const uint64_t distinct = map_.distinctKeys();
    const bool keysUnique = distinct == static_cast<uint64_t>(entries);
    if (usedFlags) ARROW_RETURN_NOT_OK(InitUsedFlags());
    return std::make_pair(std::move(map_), keysUnique);
  }

 private:
  S KeyOf(const Entry& e) const {
    if constexpr (kString) {
      return KeyReader<K>(*keyData_[e.row.chunk])(e.row.row);
    } else {
      return static_cast<int64_t>(e.keyOrHash);
    }
  }
  // The key filter's hash of a key (KeyFilter::Spread of an integer's
  // value, of a string's hash).
  static uint64_t FilterSpread(const S& key, uint64_t hash) {
    if constexpr (kString) {
      return KeyFilter::Spread(hash);
    } else {
      return KeyFilter::Spread(static_cast<uint64_t>(key));
    }
  }
  uint64_t HashOf(const Entry& e) const {
    if constexpr (kString) {
      return e.keyOrHash;
    } else {
      return HashKey(static_cast<int64_t>(e.keyOrHash));
    }
  }

  // The dense form for unique integer keys of a small range: one slot per
  // value of the range, filled in parallel; a second row for a value gives
  // up (false) and leaves the map as it was.
  ::arrow::Result<bool> TryDense(int64_t entries, int64_t lo, int64_t hi, int64_t n) {
    if (entries == 0) return false;
    const uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
    if (span >= (uint64_t{1} << 25) || span + 1 > 4 * static_cast<uint64_t>(entries) + 4096 ||
        span + 1 < static_cast<uint64_t>(entries)) {
      return false;
    }
    const int64_t size = static_cast<int64_t>(span + 1);
    ARROW_ASSIGN_OR_RAISE(std::shared_ptr<::arrow::Buffer> buffer,
                          ::arrow::AllocateBuffer(size * static_cast<int64_t>(sizeof(ChunkedIndex)),
                                                  ::zelk::internal::KernelMemoryPool()));
    uint64_t* slots = reinterpret_cast<uint64_t*>(buffer->mutable_data());
    const int64_t fillTasks =
        std::min<int64_t>(internal::GetPoolCapacity(), (size + 65535) / 65536);
    const int64_t fillPer = internal::SliceLength(size, std::max<int64_t>(fillTasks, 1));
    ARROW_RETURN_NOT_OK(internal::RunTasks(fillTasks > 1, fillTasks, [&](int64_t t) {
      const int64_t from = t * fillPer;
      const int64_t to = std::min(size, from + fillPer);
      if (to > from)
        std::memset(slots + from, 0xff, static_cast<size_t>(to - from) * sizeof(uint64_t));
      return Status::OK();
    }));
    std::atomic<bool> repeated{false};
    ARROW_RETURN_NOT_OK(internal::RunTasks(slices_ > 1, slices_, [&](int64_t s) {
      ForEachChunkRange(
          chunkStarts_, s * sliceRows_, std::min(n, (s + 1) * sliceRows_),
          [&](int c, int64_t begin, int64_t end) {
            KeyReader<K> keys(*keyData_[c]);
            // Pieces of 16K rows: a repeated key, once seen,
            // ends every task within a piece.
            for (int64_t from = begin; from < end; from += 16384) {
              if (repeated.load(std::memory_order_relaxed)) return;
              const int64_t to = std::min(end, from + 16384);
              ForEachSelected(*keyData_[c], maskData_[c], from, to, [&](int64_t r) {
                const uint64_t t =
                    static_cast<uint64_t>(int64_t{keys(r)}) - static_cast<uint64_t>(lo);
                ChunkedIndex row{c, static_cast<uint32_t>(r)};
                uint64_t packed;
                std::memcpy(&packed, &row, sizeof(packed));
                uint64_t empty = ~uint64_t{0};
                if (!__atomic_compare_exchange_n(slots + t, &empty, packed, false, __ATOMIC_RELAXED,
                                                 __ATOMIC_RELAXED)) {
                  repeated.store(true, std::memory_order_relaxed);
                }
              });
            }
          });
      return Status::OK();
    }));
    if (repeated.load()) return false;
    map_.direct = reinterpret_cast<const ChunkedIndex*>(slots);
    map_.directSize = static_cast<uint64_t>(size);
    map_.directBase = lo;
    map_.denseKeys = static_cast<uint64_t>(entries);
    map_.directBuffer = std::move(buffer);
    return true;
  }

  Status BuildPartition(Partition<S>& part, const Entry* entries, int64_t count,
                        ChunkedIndex* rows) {
    if (count >= (int64_t{1} << 32)) {
      return Status::NotImplemented("join build: more than 2^32 - 1 rows in one hash partition");
    }
    // Load factor at most 0.7 (at least 2 slots).
    const uint64_t capacity =
        NextPow2(std::max<uint64_t>(2, static_cast<uint64_t>(count) * 10 / 7 + 1));
    int slotBits = 0;
    while ((uint64_t{1} << slotBits) < capacity) ++slotBits;
    ARROW_ASSIGN_OR_RAISE(auto slotBuffer,
                          ::arrow::AllocateBuffer(static_cast<int64_t>(capacity * sizeof(Slot<S>)),
                                                  ::zelk::internal::KernelMemoryPool()));
    Slot<S>* slots = reinterpret_cast<Slot<S>*>(slotBuffer->mutable_data());
    std::memset(static_cast<void*>(slots), 0, capacity * sizeof(Slot<S>));
    part.mask = capacity - 1;
    part.slotShift = 64 - slotBits;
    const int partBits = map_.partBits;

    KeyFilter* filter = map_.filter.empty() ? nullptr : &map_.filter;
    std::vector<uint32_t> slotOf(static_cast<size_t>(count));
    bool repeated = false;
    uint64_t distinct = 0;
    for (int64_t j = 0; j < count; ++j) {
      const Entry& e = entries[j];
      const uint64_t h = HashOf(e);
      const S key = KeyOf(e);
      if (filter != nullptr) {
        if constexpr (!kString) {
          if (filter->exact) {
            filter->AddExact(key);
          } else {
            filter->Add(FilterSpread(key, h));
          }
        } else {
          filter->Add(FilterSpread(key, h));
        }
      }
      uint64_t i = ((h << partBits) >> part.slotShift) & part.mask;
      for (;;) {
        Slot<S>& slot = slots[i];
        if (slot.count == 0) {
          if constexpr (kString) {
            slot.hash = h;
            slot.data = key.data();
            slot.size = static_cast<uint32_t>(key.size());
          } else {
            slot.key = key;
          }
          slot.start = static_cast<uint32_t>(j);
          slot.count = 1;
          ++distinct;
          break;
        }
        if (slot.Holds(key, h)) {
          ++slot.count;
          repeated = true;
          break;
        }
        i = (i + 1) & part.mask;
      }
      slotOf[j] = static_cast<uint32_t>(i);
    }
    uint32_t longest = count > 0 ? 1 : 0;
    if (!repeated) {
      // Every key has one row: its list is the entry at its own position.
      for (int64_t j = 0; j < count; ++j) rows[j] = entries[j].row;
    } else {
      // Lists laid out slot by slot; rows enter in build order, so each list
      // is ascending.
      uint32_t at = 0;
      for (uint64_t i = 0; i < capacity; ++i) {
        if (slots[i].count == 0) continue;
        longest = std::max(longest, slots[i].count);
        slots[i].start = at;
        at += slots[i].count;
        slots[i].count = 0;
      }
      for (int64_t j = 0; j < count; ++j) {
        Slot<S>& slot = slots[slotOf[j]];
        rows[slot.start + slot.count++] = entries[j].row;
      }
    }
    part.slots = slots;
    part.slotBuffer = std::move(slotBuffer);
    part.rows = rows;
    part.size = distinct;
    part.longest = longest;
    return Status::OK();
  }

  Status InitUsedFlags() {
    const int nChunks = key_->num_chunks();
    std::vector<std::shared_ptr<::arrow::Array>> flags(static_cast<size_t>(nChunks));
    map_.usedFlagData.assign(static_cast<size_t>(nChunks), nullptr);
    ARROW_RETURN_NOT_OK(internal::RunTasks(nChunks > 1, nChunks, [&](int64_t c) {
      const int64_t len = key_->chunk(static_cast<int>(c))->length();
      ARROW_ASSIGN_OR_RAISE(std::shared_ptr<::arrow::Buffer> buffer,
                            ::arrow::AllocateBuffer(len, ::zelk::internal::KernelMemoryPool()));
      map_.usedFlagData[c] = reinterpret_cast<int8_t*>(buffer->mutable_data());
      if (len > 0) std::memset(buffer->mutable_data(), 0, static_cast<size_t>(len));
      flags[c] = ::arrow::MakeArray(
          ::arrow::ArrayData::Make(::arrow::int8(), len, {nullptr, buffer}, 0, 0));
      return Status::OK();
    }));
    // A build side without chunks gets an empty flag set of the flag type.
    ARROW_ASSIGN_OR_RAISE(map_.usedFlags,
                          ::arrow::ChunkedArray::Make(std::move(flags), ::arrow::int8()));
    if (mask_) {
      std::vector<std::shared_ptr<::arrow::Array>> selected(static_cast<size_t>(nChunks));
      ARROW_RETURN_NOT_OK(internal::RunTasks(nChunks > 1, nChunks, [&](int64_t c) {
        ::arrow::ArraySpan span(*maskData_[c]);
        ARROW_ASSIGN_OR_RAISE(auto indices, ::arrow::compute::internal::GetTakeIndices(
                                                span, ::arrow::compute::FilterOptions::DROP,
                                                ::zelk::internal::KernelMemoryPool()));
        selected[c] = ::arrow::MakeArray(indices);
        return Status::OK();
      }));
      map_.selectedRows = std::move(selected);
    }
    return Status::OK();
  }

  std::shared_ptr<::arrow::ChunkedArray> key_;
  std::shared_ptr<::arrow::ChunkedArray> mask_;
  std::vector<int64_t> chunkStarts_;
  std::vector<const ::arrow::ArrayData*> keyData_;
  std::vector<const ::arrow::ArrayData*> maskData_;
  int64_t slices_ = 1;
  int64_t sliceRows_ = 0;
  std::vector<int64_t> counts_;
  std::shared_ptr<::arrow::Buffer> hashes_;
  MultiHashMap<S> map_;
};

}  // namespace

template <typename K>
::arrow::Result<std::pair<MultiHashMap<typename KeyStore<K>::type>, bool>> makeMultiHashMap(
    std::shared_ptr<::arrow::ChunkedArray> lent, std::shared_ptr<::arrow::ChunkedArray> mask,
    bool usedFlags, int64_t probeRows) {
  ZELK_LOG(3) << "JoinZelk: makeMultiHashMap\n";
  // The build side's keys are hashed into partitions, counted, then placed:
  // read once (lent_memory.h). A probe reads each of its keys once.
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<::arrow::ChunkedArray> key, Steady(lent));
  const bool masked = mask != nullptr;
  if (masked) ZELK_LOG(3) << "JoinZelk: makeMultiHashMapWithMask\n";
  Builder<K> builder(std::move(key), std::move(mask));
  ARROW_ASSIGN_OR_RAISE(auto result, builder.Run(usedFlags, probeRows));
  if (!masked) ZELK_LOG(3) << "JoinZelk: makeMultiHashMap done\n";
  return result;
}

template ::arrow::Result<std::pair<MultiHashMap<int64_t>, bool>> makeMultiHashMap<int8_t>(
    std::shared_ptr<::arrow::ChunkedArray>, std::shared_ptr<::arrow::ChunkedArray>, bool, int64_t);
template ::arrow::Result<std::pair<MultiHashMap<int64_t>, bool>> makeMultiHashMap<int16_t>(
    std::shared_ptr<::arrow::ChunkedArray>, std::shared_ptr<::arrow::ChunkedArray>, bool, int64_t);
template ::arrow::Result<std::pair<MultiHashMap<int64_t>, bool>> makeMultiHashMap<int32_t>(
    std::shared_ptr<::arrow::ChunkedArray>, std::shared_ptr<::arrow::ChunkedArray>, bool, int64_t);
template ::arrow::Result<std::pair<MultiHashMap<int64_t>, bool>> makeMultiHashMap<int64_t>(
    std::shared_ptr<::arrow::ChunkedArray>, std::shared_ptr<::arrow::ChunkedArray>, bool, int64_t);
template ::arrow::Result<std::pair<MultiHashMap<std::string_view>, bool>>
makeMultiHashMap<std::string_view>(std::shared_ptr<::arrow::ChunkedArray>,
                                   std::shared_ptr<::arrow::ChunkedArray>, bool, int64_t);

}  // namespace join
}  // namespace zelk
