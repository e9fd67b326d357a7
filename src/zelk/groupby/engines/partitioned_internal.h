// The partitioned group-by engine: the states shared by the rounds of rows
// (partitioned.cc), the accumulation of a partition's rows
// (partitioned_accumulate.cc) and the result (partitioned_result.cc).
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include <arrow/api.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/hashing.h>

#include "zelk/groupby/engines/hash_requests.h"
#include "zelk/groupby/front/front_internal.h"
#include "zelk/hash_mix.h"
#include "zelk/memory.h"
#include "zelk/utils.h"

namespace zelk {
namespace internal {
namespace partitioned {

using arrow::ArrayData;
using arrow::Status;

constexpr int kBlockShift = 12;
constexpr uint64_t kNullHash = 0x2545F4914F6CDD1DULL;
constexpr uint32_t kNoGroup = std::numeric_limits<uint32_t>::max();

// Row-sized scratch buffers kept between calls: fresh pages cost the kernel's
// zeroing on first touch, which is a large share of a group-by over many
// rows. At most kKeptScratchBytes are kept; a buffer in use belongs to its
// call alone.
constexpr int64_t kKeptScratchBytes = int64_t{1} << 30;

class ScratchCache {
 public:
  arrow::Result<std::shared_ptr<arrow::ResizableBuffer>> Acquire(int64_t size) {
    size = std::max<int64_t>(size, 64);
    {
      std::lock_guard<std::mutex> lock(mu_);
      size_t best = kept_.size();
      for (size_t i = 0; i < kept_.size(); ++i) {
        if (kept_[i]->capacity() >= size &&
            (best == kept_.size() || kept_[i]->capacity() < kept_[best]->capacity())) {
          best = i;
        }
      }
      if (best < kept_.size()) {
        auto out = std::move(kept_[best]);
        kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(best));
        bytes_ -= out->capacity();
        ARROW_RETURN_NOT_OK(out->Resize(size, /*shrink_to_fit=*/false));
        return out;
      }
    }
    ARROW_ASSIGN_OR_RAISE(auto fresh, arrow::AllocateResizableBuffer(size, KernelMemoryPool()));
    return std::shared_ptr<arrow::ResizableBuffer>(std::move(fresh));
  }

  void Release(std::shared_ptr<arrow::ResizableBuffer> buffer) {
    if (buffer == nullptr || buffer.use_count() != 1) return;
    std::lock_guard<std::mutex> lock(mu_);
    bytes_ += buffer->capacity();
    kept_.push_back(std::move(buffer));
    // Over the limit: the smallest buffers go first.
    std::sort(kept_.begin(), kept_.end(),
              [](const auto& a, const auto& b) { return a->capacity() > b->capacity(); });
    while (bytes_ > kKeptScratchBytes && !kept_.empty()) {
      bytes_ -= kept_.back()->capacity();
      kept_.pop_back();
    }
  }

 private:
  std::mutex mu_;
  std::vector<std::shared_ptr<arrow::ResizableBuffer>> kept_;
  int64_t bytes_ = 0;
};

inline ScratchCache& Scratch() {
  static ScratchCache* cache = new ScratchCache();
  return *cache;
}

// A scratch buffer handed back to the cache at the end of its scope.
struct ScratchBuffer {
  std::shared_ptr<arrow::ResizableBuffer> buffer;
  ScratchBuffer() = default;
  ScratchBuffer(const ScratchBuffer&) = delete;
  ScratchBuffer& operator=(const ScratchBuffer&) = delete;
  ScratchBuffer(ScratchBuffer&&) = default;
  ScratchBuffer& operator=(ScratchBuffer&&) = default;
  ~ScratchBuffer() { reset(); }
  arrow::Status Get(int64_t size) {
    reset();
    ARROW_ASSIGN_OR_RAISE(buffer, Scratch().Acquire(size));
    return arrow::Status::OK();
  }
  void reset() {
    if (buffer) Scratch().Release(std::move(buffer));
    buffer.reset();
  }
  uint8_t* mutable_data() { return buffer->mutable_data(); }
  const uint8_t* data() const { return buffer->data(); }
  template <typename T>
  T* mutable_data_as() {
    return buffer->mutable_data_as<T>();
  }
  template <typename T>
  const T* data_as() const {
    return buffer->data_as<T>();
  }
  explicit operator bool() const { return buffer != nullptr; }
};

// An array of n values of T in a scratch buffer, not filled.
template <typename T>
struct ScratchArray {
  ScratchBuffer buf;
  T* p = nullptr;
  arrow::Status Make(int64_t n) {
    ARROW_RETURN_NOT_OK(buf.Get(std::max<int64_t>(1, n) * static_cast<int64_t>(sizeof(T))));
    p = buf.mutable_data_as<T>();
    return arrow::Status::OK();
  }
  void reset() {
    buf.reset();
    p = nullptr;
  }
  T* get() const { return p; }
  T& operator[](int64_t i) const { return p[i]; }
  explicit operator bool() const { return p != nullptr; }
};

enum class Layout { kFixed, kBinary32, kBinary64 };

// A column read by row number, whatever its chunking.
struct ColumnView {
  struct Chunk {
    int64_t start, end;    // rows of the column
    int64_t offset;        // the array's own offset
    const uint8_t* valid;  // null when the chunk has no null
    const uint8_t* fixed;  // values (fixed width), without the offset applied
    const int32_t* off32;
    const int64_t* off64;
    const uint8_t* bytes;
    const uint8_t* bytesEnd;  // the end of the value bytes' buffer
  };
  Layout layout = Layout::kFixed;
  int width = 0;
  std::vector<Chunk> chunks;
  std::vector<int32_t> blocks;  // chunk holding row b << kBlockShift
  bool anyNull = false;

  static ColumnView Make(const arrow::ChunkedArray& column, Layout layout, int width) {
    ColumnView v;
    v.layout = layout;
    v.width = width;
    int64_t at = 0;
    for (const auto& chunk : column.chunks()) {
      const ArrayData& d = *chunk->data();
      if (d.length == 0) continue;
      Chunk c{at, at + d.length, d.offset, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
      if (d.GetNullCount() > 0 && d.buffers[0] != nullptr) {
        c.valid = d.buffers[0]->data();
        v.anyNull = true;
      }
      if (layout == Layout::kFixed) {
        c.fixed =
            width > 0 && d.buffers.size() > 1 && d.buffers[1] ? d.buffers[1]->data() : nullptr;
      } else {
        if (layout == Layout::kBinary32) {
          c.off32 = d.GetValues<int32_t>(1, 0);
        } else {
          c.off64 = d.GetValues<int64_t>(1, 0);
        }
        if (d.buffers[2]) {
          c.bytes = d.buffers[2]->data();
          c.bytesEnd = c.bytes + d.buffers[2]->size();
        }
      }
      v.chunks.push_back(c);
      at += d.length;
    }
    const int64_t numBlocks = (at >> kBlockShift) + 1;
    v.blocks.resize(static_cast<size_t>(numBlocks));
    size_t c = 0;
    for (int64_t b = 0; b < numBlocks; ++b) {
      const int64_t row = b << kBlockShift;
      while (c + 1 < v.chunks.size() && v.chunks[c].end <= row) ++c;
      v.blocks[b] = static_cast<int32_t>(c);
    }
    return v;
  }

  // The chunk of `row` and the row's index inside the chunk's array.
  const Chunk& Locate(int64_t row, int64_t* local) const {
    size_t c = static_cast<size_t>(blocks[row >> kBlockShift]);
    while (chunks[c].end <= row) ++c;
    const Chunk& ch = chunks[c];
    *local = row - ch.start + ch.offset;
    return ch;
  }

  static bool Valid(const Chunk& ch, int64_t local) {
    return ch.valid == nullptr || arrow::bit_util::GetBit(ch.valid, local);
  }

  // Value bytes of a valid row.
  const uint8_t* Bytes(const Chunk& ch, int64_t local, int64_t* length) const {
    if (layout == Layout::kFixed) {
      *length = width;
      return ch.fixed + local * width;
    }
    if (layout == Layout::kBinary32) {
      *length = ch.off32[local + 1] - ch.off32[local];
      return ch.bytes + ch.off32[local];
    }
    *length = ch.off64[local + 1] - ch.off64[local];
    return ch.bytes + ch.off64[local];
  }

  uint64_t Hash(const Chunk& ch, int64_t local) const {
    if (!Valid(ch, local)) return kNullHash;
    if (layout == Layout::kFixed && width <= 8) {
      uint64_t x = 0;
      std::memcpy(&x, ch.fixed + local * width, static_cast<size_t>(width));
      return MixHash(x + zelk::internal::kGoldenRatio64);
    }
    int64_t length;
    const uint8_t* p = Bytes(ch, local, &length);
    return arrow::internal::ComputeStringHash<0>(p, length);
  }
};

// One row of a partition: its row number and, after grouping, its group
// within the partition (before grouping, the low bits of its hash).
struct Entry {
  uint32_t row;
  uint32_t tag;
};

// ---------------------------------------------------------------------------
// Aggregates
// ---------------------------------------------------------------------------
using hash_requests::Kind;

struct Request {
  Kind kind;
  int countMode = arrow::compute::CountOptions::ONLY_VALID;
  std::shared_ptr<arrow::ChunkedArray> values;
  int column = -1;  // the scattered value column read, if any
};

// A key value of one row, laid out in partition order beside the entries:
// values of up to 12 bytes inline (zero padded), longer ones as their first
// four bytes and a pointer to the column's own bytes.
struct Slot {
  uint32_t len;  // kMissing for a missing key
  uint8_t data[12];
};
static_assert(sizeof(Slot) == 16, "a key slot is 16 bytes");
constexpr uint32_t kMissing = std::numeric_limits<uint32_t>::max();
constexpr uint32_t kInline = 12;

// A key column laid out in partition order beside the entries: values of up
// to eight bytes as one word each (zero extended, 0 when missing) and, when
// the column has nulls, one validity byte per entry; other values as slots.
struct KeyStore {
  bool word = false;
  ScratchBuffer data;
  ScratchBuffer valid;
};

// One partition's slice of a scattered column and entries.
struct Slice {
  const Entry* e;
  const uint8_t* values;  // at the partition's first entry
  const uint8_t* valid;   // null: every value valid
  int64_t n;
  int64_t base;
};

// Group-sized arrays come from the kernels' memory pool, which keeps freed
// pages for the next call (fresh pages cost the kernel's zeroing on first
// touch) and serves large arrays in huge pages.
template <typename T>
struct PoolAllocator {
  using value_type = T;
  PoolAllocator() = default;
  template <typename U>
  PoolAllocator(const PoolAllocator<U>&) {}  // NOLINT: converting
  T* allocate(size_t n) {
    uint8_t* p = nullptr;
    if (!KernelMemoryPool()->Allocate(static_cast<int64_t>(n * sizeof(T)), &p).ok()) {
      throw std::bad_alloc();
    }
    return reinterpret_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) {
    KernelMemoryPool()->Free(reinterpret_cast<uint8_t*>(p), static_cast<int64_t>(n * sizeof(T)));
  }
  template <typename U>
  bool operator==(const PoolAllocator<U>&) const {
    return true;
  }
  template <typename U>
  bool operator!=(const PoolAllocator<U>&) const {
    return false;
  }
};
template <typename T>
using PoolVector = std::vector<T, PoolAllocator<T>>;

// A group-sized array of one partition: its own memory, grown as groups
// come, or a region of a scratch buffer shared by all partitions (Place),
// which needs neither growing nor fresh pages.
template <typename T>
class GroupArray {
 public:
  GroupArray() = default;
  GroupArray(const GroupArray&) = delete;
  GroupArray& operator=(const GroupArray&) = delete;
  GroupArray(GroupArray&&) = default;
  GroupArray& operator=(GroupArray&&) = default;
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  T* data() { return p_; }
  const T* data() const { return p_; }
  T& operator[](size_t i) { return p_[i]; }
  const T& operator[](size_t i) const { return p_[i]; }
  const T* begin() const { return p_; }
  const T* end() const { return p_ + n_; }
  void push_back(const T& x) {
    if (n_ == cap_) Grow(std::max<size_t>(16, 2 * cap_));
    p_[n_++] = x;
  }
  void resize(size_t n, const T& fill = T()) {
    if (n > cap_) Grow(std::max(n, 2 * cap_));
    for (size_t i = n_; i < n; ++i) p_[i] = fill;
    n_ = n;
  }
  // The elements move to `region`, room for `cap` (at least size()).
  void Place(T* region, size_t cap) {
    if (n_ > 0) std::memcpy(region, p_, n_ * sizeof(T));
    PoolVector<T>().swap(own_);
    p_ = region;
    cap_ = cap;
  }

 private:
  void Grow(size_t cap) {
    PoolVector<T> v(cap);
    if (n_ > 0) std::memcpy(v.data(), p_, n_ * sizeof(T));
    own_.swap(v);
    p_ = own_.data();
    cap_ = cap;
  }
  PoolVector<T> own_;
  T* p_ = nullptr;
  size_t n_ = 0, cap_ = 0;
};

// The accumulators of one request in one partition, one slot per group of
// the partition. They grow with the partition's groups, from one round of
// rows to the next; a new group starts empty.
struct State {
  GroupArray<uint8_t> values;    // the request's value per group
  GroupArray<uint8_t> has;       // min and max: a value reached the group
  GroupArray<int64_t> counts;    // means
  GroupArray<long double> wide;  // long double sums and means
  GroupArray<double> carry;      // Kahan sums and means
};

// Pointers into one partition's accumulators of one request.
struct Output {
  uint8_t* values = nullptr;
  uint8_t* has = nullptr;
  int64_t* counts = nullptr;
  long double* wide = nullptr;
  double* carry = nullptr;
  static Output Of(State& s) {
    Output o;
    o.values = s.values.data();
    o.has = s.has.empty() ? nullptr : s.has.data();
    o.counts = s.counts.empty() ? nullptr : s.counts.data();
    o.wide = s.wide.empty() ? nullptr : s.wide.data();
    o.carry = s.carry.empty() ? nullptr : s.carry.data();
    return o;
  }
};

// A key column's values of one partition's groups (the group's first row's):
// words and, when the column has nulls, validity bytes; or slots.
struct PartKey {
  GroupArray<uint64_t> w;
  GroupArray<uint8_t> v;
  GroupArray<Slot> s;
};

// One partition: its table of groups and, per group, the hash's low bits,
// the first row, the key values and the accumulators of every request. It
// lives through all rounds of rows.
struct Part {
  PoolVector<uint32_t> slots;  // open addressing; kNoGroup: empty
  GroupArray<uint32_t> hash;
  GroupArray<uint32_t> firstRow;
  std::vector<PartKey> keys;
  std::vector<State> states;
  int64_t count() const { return static_cast<int64_t>(hash.size()); }
};

// Scratch buffers holding the partitions' group arrays side by side in the
// last round, n groups' room in all.
struct RequestRegions {
  ScratchBuffer values, has, counts, wide, carry;
};
struct Regions {
  bool made = false;
  ScratchBuffer hash, firstRow;
  std::vector<ScratchBuffer> keys, keyValid;
  std::vector<RequestRegions> states;
  Status Make(int64_t n, const std::vector<KeyStore>& keyStores,
              const std::vector<Request>& requests, const std::vector<int64_t>& stateWidth,
              int32_t sumMode) {
    made = true;
    n = std::max<int64_t>(n, 1);
    ARROW_RETURN_NOT_OK(hash.Get(n * 4));
    ARROW_RETURN_NOT_OK(firstRow.Get(n * 4));
    keys.resize(keyStores.size());
    keyValid.resize(keyStores.size());
    for (size_t c = 0; c < keyStores.size(); ++c) {
      ARROW_RETURN_NOT_OK(keys[c].Get(n * (keyStores[c].word ? 8 : 16)));
      if (keyStores[c].valid) ARROW_RETURN_NOT_OK(keyValid[c].Get(n));
    }
    states.resize(requests.size());
    for (size_t a = 0; a < requests.size(); ++a) {
      const Request& r = requests[a];
      RequestRegions& rr = states[a];
      ARROW_RETURN_NOT_OK(rr.values.Get(n * stateWidth[a]));
      if (r.kind == Kind::kMin || r.kind == Kind::kMax) ARROW_RETURN_NOT_OK(rr.has.Get(n));
      if (r.kind == Kind::kMean) ARROW_RETURN_NOT_OK(rr.counts.Get(n * 8));
      const bool wideSum = (r.kind == Kind::kMean || r.kind == Kind::kSum) &&
                           r.values->type()->id() == arrow::Type::DOUBLE;
      if (wideSum && sumMode == GroupByAggregateOptions::LongDouble) {
        ARROW_RETURN_NOT_OK(rr.wide.Get(n * static_cast<int64_t>(sizeof(long double))));
      }
      if (wideSum && sumMode == GroupByAggregateOptions::Kahan)
        ARROW_RETURN_NOT_OK(rr.carry.Get(n * 8));
    }
    return Status::OK();
  }
};

// Runs fn(i) for i in [0, n), on the pool when `parallel` (partitioned.cc).
Status RunItems(bool parallel, int64_t n, const std::function<Status(int64_t)>& fn);

// Accumulation (partitioned_accumulate.cc): the partition's rows of a round
// in `sl` (their tags the groups' numbers) added into the request's
// accumulators `o`, in row order.
void AccumulateSlice(const Request& r, const Output& o, const Slice& sl, int32_t sumMode);

// The result (partitioned_result.cc) once every round is done: the key
// columns of the groups, then one column per request. The partitions' group
// arrays and the regions go back as they are read.
arrow::Result<Columns> PartitionedResult(const Columns& keys,
                                         const std::vector<ColumnView>& keyViews,
                                         const std::vector<Request>& requests,
                                         const std::vector<int64_t>& stateWidth,
                                         std::vector<Part>& parts, Regions& regions,
                                         const GroupByAggregateOptions& options, bool parallel);

}  // namespace partitioned
}  // namespace internal
}  // namespace zelk
