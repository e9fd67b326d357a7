// The partitioned group-by engine. Every row's key is hashed and the rows are
// cut into a fixed number of partitions by the top bits of the hash. The rows
// go through in rounds of a bounded size: each round is hashed, counted and
// scattered per morsel (each partition lists its rows of the round in row
// order), then every partition, on its own pool task, finds or makes the
// groups of its rows in its own table, which lives through all rounds, and
// accumulates their values: no shared table and no merge of partial results.
// A group's values are accumulated in row order, so floating-point results are
// the same bits at every pool size, round size and chunking of the input, and
// on every run. Memory is the rounds' scattered rows plus the groups' keys and
// accumulators, whatever the number of rows. Keys are kept once per group
// (strings of more than 12 bytes as pointers into the key column), and the
// key columns of the result are gathered from them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>

#include <arrow/api.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/endian.h>
#include <arrow/util/hashing.h>

#include "zelk/groupby/branchless.h"
#include "zelk/groupby/engine_internal.h"
#include "zelk/groupby/front_internal.h"
#include "zelk/groupby/hash_requests.h"
#include "zelk/memory.h"
#include "zelk/parallel.h"
#include "zelk/utils.h"

namespace zelk {
namespace internal {

namespace {

using arrow::ArrayData;
using arrow::Status;

// Rows go through in rounds of at most kRoundBytes of scattered rows (and
// of kRoundMinRows to kRoundMaxRows rows), each cut into kMorselsPerRound
// morsels.
constexpr int64_t kRoundBytes = int64_t{64} << 20;
constexpr int64_t kRoundMinRows = int64_t{1} << 15;
constexpr int64_t kRoundMaxRows = int64_t{1} << 20;
constexpr int64_t kMorselsPerRound = 64;
// Rounds go on while the groups seen are fewer than one per this many rows.
constexpr int64_t kRowsPerGroupForRounds = 4;
constexpr int kBlockShift = 12;
constexpr uint64_t kNullHash = 0x2545F4914F6CDD1DULL;
constexpr uint32_t kNoGroup = std::numeric_limits<uint32_t>::max();

inline uint64_t Mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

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

ScratchCache& Scratch() {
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
  T* mutable_data_as() { return buffer->mutable_data_as<T>(); }
  template <typename T>
  const T* data_as() const { return buffer->data_as<T>(); }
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

bool KeyLayout(const arrow::DataType& type, Layout* layout, int* width) {
  switch (type.id()) {
    case arrow::Type::INT8:
    case arrow::Type::UINT8:
    case arrow::Type::INT16:
    case arrow::Type::UINT16:
    case arrow::Type::INT32:
    case arrow::Type::UINT32:
    case arrow::Type::INT64:
    case arrow::Type::UINT64:
    case arrow::Type::DATE32:
    case arrow::Type::DATE64:
    case arrow::Type::TIME32:
    case arrow::Type::TIME64:
    case arrow::Type::TIMESTAMP:
    case arrow::Type::DURATION:
      *layout = Layout::kFixed;
      *width = type.byte_width();
      return true;
    case arrow::Type::FIXED_SIZE_BINARY:
      *layout = Layout::kFixed;
      *width = static_cast<const arrow::FixedSizeBinaryType&>(type).byte_width();
      return *width > 0;
    case arrow::Type::STRING:
    case arrow::Type::BINARY:
      *layout = Layout::kBinary32;
      *width = 0;
      return true;
    case arrow::Type::LARGE_STRING:
    case arrow::Type::LARGE_BINARY:
      *layout = Layout::kBinary64;
      *width = 0;
      return true;
    default:
      return false;
  }
}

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
        c.fixed = width > 0 && d.buffers.size() > 1 && d.buffers[1] ? d.buffers[1]->data() : nullptr;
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
      return Mix(x + 0x9E3779B97F4A7C15ULL);
    }
    int64_t length;
    const uint8_t* p = Bytes(ch, local, &length);
    return arrow::internal::ComputeStringHash<0>(p, length);
  }
};

// Forward reading of a column at rising row numbers.
struct Cursor {
  const ColumnView* view;
  size_t c = 0;
  const ColumnView::Chunk& At(int64_t row, int64_t* local) {
    while (view->chunks[c].end <= row) ++c;
    const auto& ch = view->chunks[c];
    *local = row - ch.start + ch.offset;
    return ch;
  }
};

// Runs f(chunk, local, row) for the rows [begin, end) in order, chunk by chunk.
template <typename F>
inline void ForRange(const ColumnView& v, int64_t begin, int64_t end, F&& f) {
  if (begin >= end) return;
  int64_t local;
  size_t c = static_cast<size_t>(&v.Locate(begin, &local) - v.chunks.data());
  for (int64_t r = begin; r < end; ++c) {
    const auto& ch = v.chunks[c];
    const int64_t stop = std::min(end, ch.end);
    const int64_t shift = ch.offset - ch.start;
    for (; r < stop; ++r) f(ch, r + shift, r);
  }
}

struct Keys {
  std::vector<ColumnView> columns;
  bool dropna = false;

  // The hashes of the rows [begin, end); with `dropna` a row with a missing
  // key gets kDropped.
  static constexpr uint64_t kDropped = 0;
  void HashRange(int64_t begin, int64_t end, uint64_t* out) const {
    std::fill(out, out + (end - begin), uint64_t{0x243F6A8885A308D3ULL});
    for (const auto& v : columns) {
      auto step = [&](uint64_t colHash, int64_t r) {
        uint64_t& h = out[r - begin];
        h = Mix(h + colHash * 0x9E3779B97F4A7C15ULL) | 1;  // never kDropped
      };
      auto missing = [&](const ColumnView::Chunk& ch, int64_t l, int64_t r) {
        if (ColumnView::Valid(ch, l)) return false;
        if (dropna) {
          out[r - begin] = kDropped;
        } else {
          step(kNullHash, r);
        }
        return true;
      };
      if (v.layout == Layout::kFixed && (v.width == 8 || v.width == 4)) {
        const bool wide = v.width == 8;
        ForRange(v, begin, end, [&](const ColumnView::Chunk& ch, int64_t l, int64_t r) {
          if (out[r - begin] == kDropped || missing(ch, l, r)) return;
          const uint64_t x = wide ? reinterpret_cast<const uint64_t*>(ch.fixed)[l]
                                  : reinterpret_cast<const uint32_t*>(ch.fixed)[l];
          step(Mix(x + 0x9E3779B97F4A7C15ULL), r);
        });
      } else {
        ForRange(v, begin, end, [&](const ColumnView::Chunk& ch, int64_t l, int64_t r) {
          if (out[r - begin] == kDropped || missing(ch, l, r)) return;
          step(v.Hash(ch, l), r);
        });
      }
    }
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

inline Slot MakeSlot(const ColumnView& v, const ColumnView::Chunk& ch, int64_t local) {
  Slot s;
  std::memset(&s, 0, sizeof(s));
  if (!ColumnView::Valid(ch, local)) {
    s.len = kMissing;
    return s;
  }
  int64_t len;
  const uint8_t* p = v.Bytes(ch, local, &len);
  s.len = static_cast<uint32_t>(len);
  if (len <= kInline) {
    if (len > 0) std::memcpy(s.data, p, static_cast<size_t>(len));
  } else {
    std::memcpy(s.data, p, 4);
    std::memcpy(s.data + 4, &p, sizeof(p));
  }
  return s;
}

// Stores the slot of a row at `out`. A short value whose buffer goes on for
// twelve bytes is read as two words and cut to its length.
inline void StoreSlot(Slot* out, const ColumnView& v, const ColumnView::Chunk& ch, int64_t local) {
  if (v.layout != Layout::kFixed && ColumnView::Valid(ch, local)) {
    int64_t len;
    const uint8_t* p = v.Bytes(ch, local, &len);
    if (ARROW_LITTLE_ENDIAN && len <= kInline && ch.bytesEnd - p >= kInline) {
      uint64_t lo, hi;
      std::memcpy(&lo, p, 8);
      std::memcpy(&hi, p + 4, 8);
      const int64_t rest = len > 4 ? len - 4 : 0;
      const uint64_t head = len >= 4 ? 0xFFFFFFFFULL : (uint64_t{1} << (8 * len)) - 1;
      const uint64_t tail = rest >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * rest)) - 1;
      // The length, then the bytes.
      const uint64_t words[2] = {static_cast<uint64_t>(len) | (lo & head) << 32, hi & tail};
      static_assert(sizeof(words) == sizeof(Slot), "a slot is two words");
      std::memcpy(out, words, sizeof(Slot));
      return;
    }
  }
  const Slot s = MakeSlot(v, ch, local);
  std::memcpy(out, &s, sizeof(Slot));
}

inline bool SameKey(const Slot& a, const Slot& b) {
  if (a.len != b.len) return false;
  uint64_t a0, b0;
  uint32_t a1, b1;
  std::memcpy(&a0, a.data, 8);
  std::memcpy(&b0, b.data, 8);
  std::memcpy(&a1, a.data + 8, 4);
  std::memcpy(&b1, b.data + 8, 4);
  if (a.len == kMissing || a.len <= kInline) return a0 == b0 && a1 == b1;
  if (std::memcmp(a.data, b.data, 4) != 0) return false;
  const uint8_t *pa, *pb;
  std::memcpy(&pa, a.data + 4, sizeof(pa));
  std::memcpy(&pb, b.data + 4, sizeof(pb));
  return std::memcmp(pa, pb, a.len) == 0;
}

// A key column laid out in partition order beside the entries: values of up
// to eight bytes as one word each (zero extended, 0 when missing) and, when
// the column has nulls, one validity byte per entry; other values as slots.
struct KeyStore {
  bool word = false;
  ScratchBuffer data;
  ScratchBuffer valid;
};

// A key column's entries from a partition's first entry (or from the first).
struct KeyRef {
  const uint64_t* w = nullptr;
  const uint8_t* v = nullptr;
  const Slot* s = nullptr;
  static KeyRef Of(const KeyStore& store, int64_t at) {
    KeyRef ref;
    if (store.word) {
      ref.w = store.data.data_as<uint64_t>() + at;
      if (store.valid) ref.v = store.valid.data() + at;
    } else {
      ref.s = store.data.data_as<Slot>() + at;
    }
    return ref;
  }
  bool Same(int64_t i, int64_t j) const {
    if (s != nullptr) return SameKey(s[i], s[j]);
    return w[i] == w[j] && (v == nullptr || v[i] == v[j]);
  }
};

using hash_requests::KindOf;
using hash_requests::ServesValueType;

// A value column laid out in partition order beside the entries: values and,
// when the column has nulls, one validity byte per entry.
struct Scattered {
  int width = 0;
  bool anyNull = false;
  ScratchBuffer values;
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

// Runs step(g, i) for every valid value of the slice, in row order.
template <typename Step>
inline void ForEachValue(const Slice& s, Step&& step) {
  if (s.valid == nullptr) {
    for (int64_t i = 0; i < s.n; ++i) step(s.base + s.e[i].tag, i);
  } else {
    for (int64_t i = 0; i < s.n; ++i) {
      if (s.valid[i]) step(s.base + s.e[i].tag, i);
    }
  }
}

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
  bool operator==(const PoolAllocator<U>&) const { return true; }
  template <typename U>
  bool operator!=(const PoolAllocator<U>&) const { return false; }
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
  GroupArray<uint8_t> values;     // the request's value per group
  GroupArray<uint8_t> has;        // min and max: a value reached the group
  GroupArray<int64_t> counts;     // means
  GroupArray<long double> wide;   // long double sums and means
  GroupArray<double> carry;       // Kahan sums and means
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

template <typename T>
void RunExtreme(bool isMax, const Output& o, const Slice& s) {
  T* held = reinterpret_cast<T*>(o.values);
  uint8_t* has = o.has;
  const T* v = reinterpret_cast<const T*>(s.values);
  auto body = [&](auto kMaxTag) {
    constexpr bool kMax = decltype(kMaxTag)::value;
    ForEachValue(s, [&](int64_t g, int64_t i) {
      const T x = v[i];
      const T h = held[g];
      bool nanHeld = false;
      if constexpr (std::is_floating_point_v<T>) nanHeld = h != h;
      const bool wins = kMax ? x > h : x < h;
      held[g] = SelectBits(wins | nanHeld, x, h);
      has[g] = 1;
    });
  };
  if (isMax) {
    body(std::true_type{});
  } else {
    body(std::false_type{});
  }
}

template <typename T>
void RunMean(const Output& o, int32_t sumMode, const Slice& sl) {
  double* s = reinterpret_cast<double*>(o.values);
  int64_t* k = o.counts;
  const T* v = reinterpret_cast<const T*>(sl.values);
  // Only float64 values use the compensated or long double accumulation.
  const int32_t mode = std::is_same_v<T, double> ? sumMode : 0;
  if (mode == GroupByAggregateOptions::LongDouble) {
    long double* L = o.wide;
    ForEachValue(sl, [&](int64_t g, int64_t i) {
      L[g] = static_cast<double>(v[i]) + L[g];
      k[g] = k[g] + 1;
    });
  } else if (mode == GroupByAggregateOptions::Kahan) {
    double* c = o.carry;
    ForEachValue(sl, [&](int64_t g, int64_t i) {
      const double x = static_cast<double>(v[i]);
      if (k[g] == 0) {
        s[g] = x;
        c[g] = 0.0;
      } else {
        const double y = x - c[g];
        const double t = y + s[g];
        c[g] = (t - s[g]) - y;
        s[g] = t;
      }
      k[g] = k[g] + 1;
    });
  } else {
    ForEachValue(sl, [&](int64_t g, int64_t i) {
      const double x = static_cast<double>(v[i]);
      s[g] = k[g] == 0 ? x : x + s[g];
      k[g] = k[g] + 1;
    });
  }
}

template <typename T>
void RunSum(const Output& o, int32_t sumMode, const Slice& sl) {
  T* s = reinterpret_cast<T*>(o.values);
  const T* v = reinterpret_cast<const T*>(sl.values);
  if constexpr (std::is_integral_v<T>) {
    using U = std::make_unsigned_t<T>;
    ForEachValue(sl, [&](int64_t g, int64_t i) {
      s[g] = static_cast<T>(static_cast<U>(s[g]) + static_cast<U>(v[i]));
    });
  } else if (sumMode == GroupByAggregateOptions::LongDouble) {
    long double* L = o.wide;
    ForEachValue(sl, [&](int64_t g, int64_t i) { L[g] = L[g] + v[i]; });
  } else if (sumMode == GroupByAggregateOptions::Kahan) {
    double* c = o.carry;
    ForEachValue(sl, [&](int64_t g, int64_t i) {
      const double y = v[i] - c[g];
      const double t = y + s[g];
      c[g] = (t - s[g]) - y;
      s[g] = t;
    });
  } else {
    ForEachValue(sl, [&](int64_t g, int64_t i) { s[g] = s[g] + v[i]; });
  }
}

void RunCount(int mode, const Output& o, const Slice& sl) {
  int64_t* k = reinterpret_cast<int64_t*>(o.values);
  if (mode == arrow::compute::CountOptions::ALL) {
    for (int64_t i = 0; i < sl.n; ++i) ++k[sl.base + sl.e[i].tag];
    return;
  }
  const bool wantValid = mode == arrow::compute::CountOptions::ONLY_VALID;
  for (int64_t i = 0; i < sl.n; ++i) {
    const bool valid = sl.valid == nullptr || sl.valid[i] != 0;
    k[sl.base + sl.e[i].tag] += valid == wantValid ? 1 : 0;
  }
}

using hash_requests::DispatchNumeric;

// Ranges of about `step` groups (a multiple of 64) cut from [0, n), for the
// result-building passes.
constexpr int64_t kResultBlock = int64_t{1} << 16;

inline int64_t Blocks(int64_t n) { return (n + kResultBlock - 1) / kResultBlock; }

// The bitmap of `bytes` (one byte per group, nonzero when valid), or null
// when every group is valid.
arrow::Result<std::shared_ptr<arrow::Buffer>> BitmapOf(const uint8_t* bytes, int64_t n,
                                                       bool parallel, int64_t* nulls) {
  const int64_t B = Blocks(n);
  std::vector<int64_t> blockNulls(static_cast<size_t>(B), 0);
  ARROW_RETURN_NOT_OK(RunTasks(parallel, B, [&](int64_t b) -> Status {
    const int64_t begin = b * kResultBlock, end = std::min(n, begin + kResultBlock);
    int64_t k = 0;
    for (int64_t g = begin; g < end; ++g) k += bytes[g] == 0;
    blockNulls[b] = k;
    return Status::OK();
  }));
  *nulls = 0;
  for (int64_t k : blockNulls) *nulls += k;
  if (*nulls == 0) return std::shared_ptr<arrow::Buffer>();
  ARROW_ASSIGN_OR_RAISE(auto bits, AllocateMutableBufferWithoutZeroPadding(
                                       arrow::bit_util::BytesForBits(n), KernelMemoryPool()));
  uint8_t* p = bits->mutable_data();
  ARROW_RETURN_NOT_OK(RunTasks(parallel, B, [&](int64_t b) -> Status {
    const int64_t begin = b * kResultBlock, end = std::min(n, begin + kResultBlock);
    for (int64_t byte = begin / 8; byte * 8 < end; ++byte) {
      uint8_t v = 0;
      for (int64_t j = 0; j < 8 && byte * 8 + j < end; ++j) {
        v |= static_cast<uint8_t>((bytes[byte * 8 + j] != 0) << j);
      }
      p[byte] = v;
    }
    return Status::OK();
  }));
  return std::shared_ptr<arrow::Buffer>(std::move(bits));
}

// In place, x[i] becomes the sum of x[0..i] (x has n + 1 entries, x[0] = 0).
Status PrefixSums(int64_t* x, int64_t n, bool parallel) {
  const int64_t B = Blocks(n);
  std::vector<int64_t> blockSum(static_cast<size_t>(B) + 1, 0);
  ARROW_RETURN_NOT_OK(RunTasks(parallel, B, [&](int64_t b) -> Status {
    const int64_t begin = b * kResultBlock + 1, end = std::min(n, begin - 1 + kResultBlock) + 1;
    int64_t run = 0;
    for (int64_t i = begin; i < end; ++i) run = x[i] += run;
    blockSum[b + 1] = run;
    return Status::OK();
  }));
  for (int64_t b = 0; b < B; ++b) blockSum[b + 1] += blockSum[b];
  return RunTasks(parallel, B, [&](int64_t b) -> Status {
    const int64_t begin = b * kResultBlock + 1, end = std::min(n, begin - 1 + kResultBlock) + 1;
    const int64_t add = blockSum[b];
    if (add != 0) {
      for (int64_t i = begin; i < end; ++i) x[i] += add;
    }
    return Status::OK();
  });
}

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
  Status Make(int64_t n, const std::vector<KeyStore>& keyStores, const std::vector<Request>& requests,
              const std::vector<int64_t>& stateWidth, int32_t sumMode) {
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
      if (wideSum && sumMode == GroupByAggregateOptions::Kahan) ARROW_RETURN_NOT_OK(rr.carry.Get(n * 8));
    }
    return Status::OK();
  }
};

// The partitions' arrays side by side, partition after partition (partition
// p's at base[p]), `width` elements per group, in a scratch array: the
// result's gathers then read one array.
template <typename T, typename Of>
Status Flatten(const std::vector<Part>& parts, const std::vector<int64_t>& base, Of&& of,
               bool parallel, ScratchArray<T>* out, int64_t width = 1) {
  ARROW_RETURN_NOT_OK(out->Make(base.back() * width));
  return RunTasks(parallel, static_cast<int64_t>(parts.size()), [&](int64_t p) -> Status {
    const auto& v = of(parts[p]);
    const size_t n = static_cast<size_t>((base[p + 1] - base[p]) * width);
    if (n > 0) std::memcpy(out->get() + base[p] * width, v.data(), n * sizeof(T));
    return Status::OK();
  });
}

// ---------------------------------------------------------------------------
// Key columns of the result
// ---------------------------------------------------------------------------
// Key column `c` of the result: for every place f of the result, the key of
// the group groupAt[f] (groups numbered partition after partition, from
// base[p] in partition p).
arrow::Result<std::shared_ptr<arrow::Array>> GatherKey(const arrow::ChunkedArray& column,
                                                      const ColumnView& view, bool word,
                                                      const std::vector<Part>& parts,
                                                      const std::vector<int64_t>& base, size_t c,
                                                      const uint32_t* groupAt, int64_t n,
                                                      bool parallel) {
  const int64_t B = Blocks(n);
  auto* pool = KernelMemoryPool();
  ScratchArray<uint8_t> valid;
  ARROW_RETURN_NOT_OK(valid.Make(n));
  auto bytesOf = [](const Slot& s) -> const uint8_t* {
    if (s.len <= kInline) return s.data;
    const uint8_t* ptr;
    std::memcpy(&ptr, s.data + 4, sizeof(ptr));
    return ptr;
  };
  ScratchArray<Slot> slots;
  ScratchArray<uint64_t> words;
  ScratchArray<uint8_t> wordValid;
  if (word) {
    ARROW_RETURN_NOT_OK(Flatten(parts, base, [c](const Part& part) -> const auto& { return part.keys[c].w; },
                                parallel, &words));
    if (view.anyNull) {
      ARROW_RETURN_NOT_OK(Flatten(parts, base, [c](const Part& part) -> const auto& { return part.keys[c].v; },
                                  parallel, &wordValid));
    }
  } else {
    ARROW_RETURN_NOT_OK(Flatten(parts, base, [c](const Part& part) -> const auto& { return part.keys[c].s; },
                                parallel, &slots));
  }
  auto slotAt = [&](int64_t f) -> const Slot& { return slots[groupAt[f]]; };
  std::shared_ptr<arrow::Buffer> values, offsets;
  if (word) {
    const int64_t w = view.width;
    ARROW_ASSIGN_OR_RAISE(auto buf, AllocateMutableBufferWithoutZeroPadding(std::max<int64_t>(1, n * w), pool));
    uint8_t* out = buf->mutable_data();
    ARROW_RETURN_NOT_OK(RunTasks(parallel, B, [&](int64_t b) -> Status {
      const int64_t begin = b * kResultBlock, end = std::min(n, begin + kResultBlock);
      auto body = [&](auto width) {
        constexpr int64_t kW = decltype(width)::value;
        const int64_t ww = kW > 0 ? kW : w;
        for (int64_t f = begin; f < end; ++f) {
          const uint32_t g = groupAt[f];
          valid[f] = !wordValid || wordValid[g] != 0;
          std::memcpy(out + f * ww, words.get() + g, static_cast<size_t>(ww));
        }
      };
      if (w == 8) {
        body(std::integral_constant<int64_t, 8>{});
      } else if (w == 4) {
        body(std::integral_constant<int64_t, 4>{});
      } else {
        body(std::integral_constant<int64_t, 0>{});
      }
      return Status::OK();
    }));
    values = std::move(buf);
  } else if (view.layout == Layout::kFixed) {
    const int64_t w = view.width;
    ARROW_ASSIGN_OR_RAISE(auto buf, AllocateMutableBufferWithoutZeroPadding(std::max<int64_t>(1, n * w), pool));
    uint8_t* out = buf->mutable_data();
    ARROW_RETURN_NOT_OK(RunTasks(parallel, B, [&](int64_t b) -> Status {
      const int64_t begin = b * kResultBlock, end = std::min(n, begin + kResultBlock);
      for (int64_t f = begin; f < end; ++f) {
        const Slot& s = slotAt(f);
        valid[f] = s.len != kMissing;
        if (s.len == kMissing) {
          std::memset(out + f * w, 0, static_cast<size_t>(w));
        } else {
          std::memcpy(out + f * w, bytesOf(s), static_cast<size_t>(w));
        }
      }
      return Status::OK();
    }));
    values = std::move(buf);
  } else {
    const bool large = view.layout == Layout::kBinary64;
    ScratchArray<int64_t> ends;
    ARROW_RETURN_NOT_OK(ends.Make(n + 1));
    ends[0] = 0;
    ARROW_RETURN_NOT_OK(RunTasks(parallel, B, [&](int64_t b) -> Status {
      const int64_t begin = b * kResultBlock, end = std::min(n, begin + kResultBlock);
      for (int64_t f = begin; f < end; ++f) {
        const Slot& s = slotAt(f);
        valid[f] = s.len != kMissing;
        ends[f + 1] = s.len == kMissing ? 0 : s.len;
      }
      return Status::OK();
    }));
    ARROW_RETURN_NOT_OK(PrefixSums(ends.get(), n, parallel));
    const int64_t total = ends[n];
    if (!large && total > std::numeric_limits<int32_t>::max()) {
      return Status::CapacityError("group-by keys exceed 2 GiB of string data");
    }
    const int64_t ow = large ? 8 : 4;
    ARROW_ASSIGN_OR_RAISE(auto obuf, AllocateMutableBufferWithoutZeroPadding((n + 1) * ow, pool));
    ARROW_ASSIGN_OR_RAISE(auto dbuf, AllocateMutableBufferWithoutZeroPadding(std::max<int64_t>(total, 1), pool));
    uint8_t* o = obuf->mutable_data();
    uint8_t* d = dbuf->mutable_data();
    if (large) {
      reinterpret_cast<int64_t*>(o)[0] = 0;
    } else {
      reinterpret_cast<int32_t*>(o)[0] = 0;
    }
    ARROW_RETURN_NOT_OK(RunTasks(parallel, B, [&](int64_t b) -> Status {
      const int64_t begin = b * kResultBlock, end = std::min(n, begin + kResultBlock);
      for (int64_t f = begin; f < end; ++f) {
        if (large) {
          reinterpret_cast<int64_t*>(o)[f + 1] = ends[f + 1];
        } else {
          reinterpret_cast<int32_t*>(o)[f + 1] = static_cast<int32_t>(ends[f + 1]);
        }
        const Slot& s = slotAt(f);
        if (s.len == kMissing || s.len == 0) continue;
        uint8_t* at = d + ends[f];
        // Inline values are copied whole (12 bytes) where that stays inside
        // the block's own bytes: the next value overwrites the excess.
        if (s.len <= kInline && ends[end] - ends[f] >= static_cast<int64_t>(kInline)) {
          std::memcpy(at, s.data, kInline);
        } else {
          std::memcpy(at, bytesOf(s), s.len);
        }
      }
      return Status::OK();
    }));
    offsets = std::move(obuf);
    values = std::move(dbuf);
  }
  int64_t nulls = 0;
  ARROW_ASSIGN_OR_RAISE(auto bitmap, BitmapOf(valid.get(), n, parallel, &nulls));
  std::vector<std::shared_ptr<arrow::Buffer>> buffers{bitmap};
  if (offsets) buffers.push_back(offsets);
  buffers.push_back(values);
  return arrow::MakeArray(ArrayData::Make(column.type(), n, std::move(buffers), nulls, 0));
}

// Runs fn(i) for i in [0, n): on the pool's threads and the calling thread
// when `parallel`, in order on the calling thread otherwise.
Status RunItems(bool parallel, int64_t n, const std::function<Status(int64_t)>& fn) {
  if (!parallel || n <= 1) return RunTasks(false, n, fn);
  const int workers = arrow::internal::GetCpuThreadPool()->GetCapacity();
  return ExecuteClaimedWithCaller(n, std::max(1, workers), fn);
}

int64_t PartitionBits(int64_t rows) {
  const int64_t want = std::min<int64_t>(256, std::max<int64_t>(1, rows >> 14));
  int bits = 0;
  while ((int64_t{2} << bits) <= want) ++bits;
  return bits;
}

}  // namespace

bool IsGroupByPartitionedAvailable(const Columns& keys, const Aggregates& aggregates,
                                   const std::vector<std::shared_ptr<arrow::DataType>>& targetTypes) {
  if (keys.empty() || aggregates.size() != targetTypes.size()) return false;
  const int64_t rows = keys[0]->length();
  if (rows <= 0 || rows >= static_cast<int64_t>(kNoGroup)) return false;
  for (const auto& k : keys) {
    Layout layout;
    int width;
    if (k == nullptr || !KeyLayout(*k->type(), &layout, &width)) return false;
  }
  for (size_t a = 0; a < aggregates.size(); ++a) {
    Kind kind;
    if (!KindOf(aggregates[a].function, &kind) || targetTypes[a] == nullptr) return false;
    if (!ServesValueType(kind, targetTypes[a]->id())) return false;
    const auto& options = aggregates[a].options;
    if (kind == Kind::kCount) {
      if (options != nullptr &&
          options->options_type() != arrow::compute::CountOptions().options_type()) {
        return false;
      }
    } else if (options != nullptr) {
      return false;
    }
  }
  return true;
}

arrow::Result<Columns> GroupByAggregatePartitioned(const Columns& values, const Columns& keys,
                                                   const Aggregates& aggregates,
                                                   const GroupByAggregateOptions& options,
                                                   int64_t roundRows) {
  std::vector<std::shared_ptr<arrow::DataType>> types;
  for (const auto& a : aggregates) types.push_back(values[TargetIndex(a)]->type());
  if (!IsGroupByPartitionedAvailable(keys, aggregates, types)) {
    return Status::NotImplemented("the partitioned group-by does not serve this request");
  }
  const bool parallel = options.use_threads;
  const int64_t rows = keys[0]->length();
  Keys k;
  k.dropna = options.dropna;
  for (const auto& column : keys) {
    Layout layout = Layout::kFixed;
    int width = 0;
    KeyLayout(*column->type(), &layout, &width);
    k.columns.push_back(ColumnView::Make(*column, layout, width));
  }
  std::vector<Request> requests;
  std::vector<std::shared_ptr<arrow::ChunkedArray>> scatterColumns;
  for (const auto& a : aggregates) {
    Request r;
    KindOf(a.function, &r.kind);
    if (r.kind == Kind::kCount && a.options != nullptr) {
      r.countMode = static_cast<const arrow::compute::CountOptions&>(*a.options).mode;
    }
    r.values = values[TargetIndex(a)];
    if (r.values->length() != rows) {
      return Status::Invalid("group-by value column has ", r.values->length(),
                             " rows, the key columns have ", rows);
    }
    const bool needed = r.kind != Kind::kCount ||
                        (r.countMode != arrow::compute::CountOptions::ALL && r.values->null_count() > 0);
    if (needed) {
      for (size_t j = 0; j < scatterColumns.size(); ++j) {
        if (scatterColumns[j] == r.values) r.column = static_cast<int>(j);
      }
      if (r.column < 0) {
        r.column = static_cast<int>(scatterColumns.size());
        scatterColumns.push_back(r.values);
      }
    }
    requests.push_back(std::move(r));
  }
  // A column read by counts only is scattered as its validity (width 0).
  std::vector<ColumnView> valueViews;
  std::vector<Scattered> scattered(scatterColumns.size());
  for (size_t j = 0; j < scatterColumns.size(); ++j) {
    bool valuesRead = false;
    for (const auto& r : requests) valuesRead |= r.column == static_cast<int>(j) && r.kind != Kind::kCount;
    const int width = valuesRead ? scatterColumns[j]->type()->byte_width() : 0;
    valueViews.push_back(ColumnView::Make(*scatterColumns[j], Layout::kFixed, std::max(width, 0)));
    scattered[j].width = std::max(width, 0);
    scattered[j].anyNull = valueViews.back().anyNull;
  }

  // The rows go through in rounds of R rows, so that a round's scattered
  // rows stay in the processor's cache and memory stays bounded by a round
  // rather than by the input. Every round cuts its rows into morsels; each
  // morsel hashes its rows and lays them out partition after partition in its
  // own range of the round's buffers (row order kept within a partition).
  // Then every partition goes through its rows of the round, morsel after
  // morsel, finds or makes their groups in its own table and accumulates the
  // values. A group's values are therefore accumulated in row order whatever
  // the pool size.
  const int bits = static_cast<int>(PartitionBits(rows));
  const int64_t P = int64_t{1} << bits;
  // A row's tag: 32 bits of its key's hash, bit 0 set (0: a dropped row).
  // A partition takes the rows whose tags have the same top bits; the tables
  // index their groups by the low bits.
  auto partitionOf = [bits](uint32_t tag) -> int64_t {
    return bits == 0 ? 0 : static_cast<int64_t>(tag >> (32 - bits));
  };
  const size_t K = k.columns.size();
  std::vector<KeyStore> keyStores(K);
  int64_t bytesPerRow = static_cast<int64_t>(sizeof(Entry)) + 4;
  for (size_t c = 0; c < K; ++c) {
    const ColumnView& v = k.columns[c];
    keyStores[c].word = v.layout == Layout::kFixed && v.width > 0 && v.width <= 8;
    bytesPerRow += (keyStores[c].word ? 8 : 16) + (v.anyNull ? 1 : 0);
  }
  for (const auto& sc : scattered) bytesPerRow += sc.width + (sc.anyNull ? 1 : 0);
  int64_t R = kRoundMaxRows;
  while (R > kRoundMinRows && R * bytesPerRow > kRoundBytes) R >>= 1;
  if (roundRows > 0) R = roundRows;
  const int64_t mr = std::max<int64_t>(64, R / kMorselsPerRound);
  R = std::min((R + mr - 1) / mr * mr, (rows + mr - 1) / mr * mr);

  // The buffers of a round of n rows: entries, key values and values in
  // partition order, the rows' tags, the partitions' row counts per morsel,
  // every morsel's write positions and where every partition's rows start.
  ScratchBuffer entryBuffer, tagBuffer;
  Entry* entries = nullptr;
  uint32_t* roundTags = nullptr;
  std::vector<KeyRef> roundKeys(K);
  std::vector<int64_t> counts, cursors, partStart(static_cast<size_t>(P) + 1);
  auto makeRound = [&](int64_t n) -> Status {
    ARROW_RETURN_NOT_OK(entryBuffer.Get(n * static_cast<int64_t>(sizeof(Entry))));
    entries = entryBuffer.mutable_data_as<Entry>();
    ARROW_RETURN_NOT_OK(tagBuffer.Get(n * 4));
    roundTags = tagBuffer.mutable_data_as<uint32_t>();
    for (size_t c = 0; c < K; ++c) {
      KeyStore& store = keyStores[c];
      ARROW_RETURN_NOT_OK(store.data.Get(n * (store.word ? 8 : 16)));
      if (store.word && k.columns[c].anyNull) ARROW_RETURN_NOT_OK(store.valid.Get(n));
      roundKeys[c] = KeyRef::Of(store, 0);
    }
    for (auto& sc : scattered) {
      if (sc.width > 0) ARROW_RETURN_NOT_OK(sc.values.Get(n * sc.width));
      if (sc.anyNull) ARROW_RETURN_NOT_OK(sc.valid.Get(n));
    }
    const int64_t morsels = (n + mr - 1) / mr;
    counts.assign(static_cast<size_t>(morsels * P), 0);
    cursors.assign(static_cast<size_t>(morsels * P), 0);
    return Status::OK();
  };
  ARROW_RETURN_NOT_OK(makeRound(R));
  // Set when the rows left go through in one round: the partitions then
  // make room for as many groups as they have rows.
  bool lastRound = R >= rows;

  std::vector<Part> parts(static_cast<size_t>(P));
  for (auto& part : parts) {
    part.keys.resize(K);
    part.states.resize(requests.size());
  }
  // Accumulator width of every request.
  std::vector<int64_t> stateWidth(requests.size(), 8);
  for (size_t a = 0; a < requests.size(); ++a) {
    const Request& r = requests[a];
    if ((r.kind == Kind::kMin || r.kind == Kind::kMax) && r.values->type()->byte_width() > 0) {
      stateWidth[a] = r.values->type()->byte_width();
    }
  }

  // The regions of the partitions' group arrays in the last round.
  Regions regions;
  std::vector<int64_t> regionBase(static_cast<size_t>(P) + 1, 0);
  std::vector<uint8_t> placed(static_cast<size_t>(P), 0);
  for (int64_t roundBegin = 0, roundEnd = 0; roundBegin < rows; roundBegin = roundEnd) {
    roundEnd = std::min(rows, roundBegin + R);
    const int64_t Mr = (roundEnd - roundBegin + mr - 1) / mr;
    // Hash and count per morsel.
    ARROW_RETURN_NOT_OK(RunItems(parallel, Mr, [&](int64_t m) -> Status {
      const int64_t begin = roundBegin + m * mr, end = std::min(roundEnd, begin + mr);
      uint32_t* const tags = roundTags + m * mr;
      int64_t* const c = counts.data() + m * P;
      thread_local std::vector<uint64_t> hashBuffer;
      hashBuffer.resize(static_cast<size_t>(mr));
      uint64_t* const hashes = hashBuffer.data();
      k.HashRange(begin, end, hashes);
      std::fill(c, c + P, int64_t{0});
      for (int64_t r = 0; r < end - begin; ++r) {
        const uint64_t h = hashes[r];
        const uint32_t t = h == Keys::kDropped ? 0 : static_cast<uint32_t>(h >> 32) | 1;
        tags[r] = t;
        if (t != 0) ++c[partitionOf(t)];
      }
      return Status::OK();
    }));
    internal::ScatterCursors(counts.data(), Mr, P, partStart.data(), cursors.data());
    if (lastRound && !regions.made) {
      // Every partition's room: its groups so far and a group per row left.
      for (int64_t p = 0; p < P; ++p) {
        regionBase[p + 1] = regionBase[p] + parts[p].count() + partStart[p + 1] - partStart[p];
      }
      ARROW_RETURN_NOT_OK(regions.Make(regionBase[P], keyStores, requests, stateWidth, options.sum_mode));
    }
    // Scatter per morsel: a partition's rows come together in row order.
    ARROW_RETURN_NOT_OK(RunItems(parallel, Mr, [&](int64_t m) -> Status {
      const int64_t begin = roundBegin + m * mr, end = std::min(roundEnd, begin + mr);
      const uint32_t* const tags = roundTags + m * mr;
      thread_local std::vector<uint32_t> destBuffer;
      destBuffer.resize(static_cast<size_t>(mr));
      uint32_t* const dest = destBuffer.data();
      int64_t* const cur = cursors.data() + m * P;
      // Each row's entry in the round's buffers (kNoEntry: dropped).
      constexpr int64_t kNoEntry = std::numeric_limits<uint32_t>::max();
      for (int64_t r = 0; r < end - begin; ++r) {
        const uint32_t t = tags[r];
        if (t == 0) {
          dest[r] = static_cast<uint32_t>(kNoEntry);
          continue;
        }
        const int64_t d = cur[partitionOf(t)]++;
        dest[r] = static_cast<uint32_t>(d);
        entries[d] = Entry{static_cast<uint32_t>(begin + r), t};
      }
      for (size_t c = 0; c < K; ++c) {
        const ColumnView& v = k.columns[c];
        KeyStore& store = keyStores[c];
        if (store.word) {
          uint64_t* out = store.data.mutable_data_as<uint64_t>();
          uint8_t* valid = store.valid ? store.valid.mutable_data() : nullptr;
          auto scatterWords = [&](auto width) {
            constexpr int64_t kW = decltype(width)::value;
            const int64_t w = kW > 0 ? kW : v.width;
            ForRange(v, begin, end, [&](const ColumnView::Chunk& ch, int64_t l, int64_t r) {
              const int64_t d = dest[r - begin];
              if (d == kNoEntry) return;
              uint64_t x = 0;
              const bool ok = ColumnView::Valid(ch, l);
              if (ok) std::memcpy(&x, ch.fixed + l * w, static_cast<size_t>(w));
              out[d] = x;
              if (valid) valid[d] = ok;
            });
          };
          if (v.width == 8) {
            scatterWords(std::integral_constant<int64_t, 8>{});
          } else if (v.width == 4) {
            scatterWords(std::integral_constant<int64_t, 4>{});
          } else {
            scatterWords(std::integral_constant<int64_t, 0>{});
          }
        } else {
          Slot* out = store.data.mutable_data_as<Slot>();
          ForRange(v, begin, end, [&](const ColumnView::Chunk& ch, int64_t l, int64_t r) {
            const int64_t d = dest[r - begin];
            if (d != kNoEntry) StoreSlot(out + d, v, ch, l);
          });
        }
      }
      for (size_t j = 0; j < scattered.size(); ++j) {
        Scattered& sc = scattered[j];
        uint8_t* out = sc.values ? sc.values.mutable_data() : nullptr;
        uint8_t* valid = sc.valid ? sc.valid.mutable_data() : nullptr;
        const int64_t w = sc.width;
        auto scatterValues = [&](auto width) {
          constexpr int64_t kW = decltype(width)::value;
          const int64_t ww = kW > 0 ? kW : w;
          ForRange(valueViews[j], begin, end, [&](const ColumnView::Chunk& ch, int64_t l, int64_t r) {
            const int64_t d = dest[r - begin];
            if (d == kNoEntry) return;
            if (valid) valid[d] = ColumnView::Valid(ch, l) ? 1 : 0;
            if (ww > 0) std::memcpy(out + d * ww, ch.fixed + l * ww, static_cast<size_t>(ww));
          });
        };
        if (w == 8) {
          scatterValues(std::integral_constant<int64_t, 8>{});
        } else if (w == 4) {
          scatterValues(std::integral_constant<int64_t, 4>{});
        } else {
          scatterValues(std::integral_constant<int64_t, 0>{});
        }
      }
      return Status::OK();
    }));

    // Every partition groups its rows of the round (tags become group numbers
    // within the partition), then accumulates them.
    ARROW_RETURN_NOT_OK(RunItems(parallel, P, [&](int64_t p) -> Status {
      Part& part = parts[p];
      const int64_t before = part.count();
      if (part.slots.empty()) part.slots.assign(256, kNoGroup);
      if (lastRound && !placed[p]) {
        // Room for a group per row in the regions, and a table that needs
        // no growing.
        placed[p] = 1;
        const int64_t most = regionBase[p + 1] - regionBase[p];
        const int64_t at = regionBase[p];
        const size_t room = static_cast<size_t>(most);
        part.hash.Place(regions.hash.mutable_data_as<uint32_t>() + at, room);
        part.firstRow.Place(regions.firstRow.mutable_data_as<uint32_t>() + at, room);
        for (size_t c = 0; c < K; ++c) {
          PartKey& pk = part.keys[c];
          if (roundKeys[c].s != nullptr) {
            pk.s.Place(regions.keys[c].mutable_data_as<Slot>() + at, room);
          } else {
            pk.w.Place(regions.keys[c].mutable_data_as<uint64_t>() + at, room);
            if (roundKeys[c].v != nullptr) pk.v.Place(regions.keyValid[c].mutable_data() + at, room);
          }
        }
        for (size_t a = 0; a < requests.size(); ++a) {
          State& st = part.states[a];
          RequestRegions& rr = regions.states[a];
          st.values.Place(rr.values.mutable_data() + at * stateWidth[a], room * stateWidth[a]);
          if (rr.has) st.has.Place(rr.has.mutable_data() + at, room);
          if (rr.counts) st.counts.Place(rr.counts.mutable_data_as<int64_t>() + at, room);
          if (rr.wide) st.wide.Place(rr.wide.mutable_data_as<long double>() + at, room);
          if (rr.carry) st.carry.Place(rr.carry.mutable_data_as<double>() + at, room);
        }
        int64_t capacity = static_cast<int64_t>(part.slots.size());
        while (capacity < 2 * most + 2) capacity *= 2;
        if (capacity > static_cast<int64_t>(part.slots.size())) {
          part.slots.assign(static_cast<size_t>(capacity), kNoGroup);
          for (uint32_t g = 0; g < part.hash.size(); ++g) {
            uint64_t s = (part.hash[g] >> 1) & (capacity - 1);
            while (part.slots[s] != kNoGroup) s = (s + 1) & (capacity - 1);
            part.slots[s] = g;
          }
        }
      }
      {
        const int64_t i0 = partStart[p], i1 = partStart[p + 1];
        for (int64_t i = i0; i < i1; ++i) {
          const uint32_t h = entries[i].tag;
          int64_t capacity = static_cast<int64_t>(part.slots.size());
          if (part.count() * 2 >= capacity) {
            capacity *= 2;
            part.slots.assign(static_cast<size_t>(capacity), kNoGroup);
            for (uint32_t g = 0; g < part.hash.size(); ++g) {
              uint64_t s = (part.hash[g] >> 1) & (capacity - 1);
              while (part.slots[s] != kNoGroup) s = (s + 1) & (capacity - 1);
              part.slots[s] = g;
            }
          }
          uint64_t s = (h >> 1) & (capacity - 1);  // bit 0 is always set
          uint32_t g;
          while (true) {
            g = part.slots[s];
            if (g == kNoGroup) {
              g = static_cast<uint32_t>(part.count());
              part.slots[s] = g;
              part.hash.push_back(h);
              part.firstRow.push_back(entries[i].row);
              for (size_t c = 0; c < K; ++c) {
                const KeyRef& rk = roundKeys[c];
                PartKey& pk = part.keys[c];
                if (rk.s != nullptr) {
                  pk.s.push_back(rk.s[i]);
                } else {
                  pk.w.push_back(rk.w[i]);
                  if (rk.v != nullptr) pk.v.push_back(rk.v[i]);
                }
              }
              break;
            }
            if (part.hash[g] == h) {
              bool same = true;
              for (size_t c = 0; c < K && same; ++c) {
                const KeyRef& rk = roundKeys[c];
                const PartKey& pk = part.keys[c];
                if (rk.s != nullptr) {
                  same = SameKey(pk.s[g], rk.s[i]);
                } else {
                  same = pk.w[g] == rk.w[i] && (rk.v == nullptr || pk.v[g] == rk.v[i]);
                }
              }
              if (same) break;
            }
            s = (s + 1) & (capacity - 1);
          }
          entries[i].tag = g;
        }
      }
      // New groups start empty.
      const int64_t after = part.count();
      for (size_t a = 0; a < requests.size(); ++a) {
        const Request& r = requests[a];
        State& st = part.states[a];
        if (after > before) {
          const int64_t w = stateWidth[a];
          st.values.resize(static_cast<size_t>(after * w));
          if (r.kind == Kind::kMin || r.kind == Kind::kMax) {
            st.has.resize(static_cast<size_t>(after), 0);
            DispatchNumeric(r.values->type()->id(), [&](auto tag) {
              using T = decltype(tag);
              T start;
              if constexpr (std::is_floating_point_v<T>) {
                start = std::numeric_limits<T>::quiet_NaN();
              } else {
                start = r.kind == Kind::kMax ? std::numeric_limits<T>::lowest()
                                             : std::numeric_limits<T>::max();
              }
              T* v = reinterpret_cast<T*>(st.values.data());
              std::fill(v + before, v + after, start);
            });
          }
          const bool wideSum = (r.kind == Kind::kMean || r.kind == Kind::kSum) &&
                               r.values->type()->id() == arrow::Type::DOUBLE;
          if (r.kind == Kind::kMean) st.counts.resize(static_cast<size_t>(after), 0);
          if (wideSum && options.sum_mode == GroupByAggregateOptions::LongDouble) {
            st.wide.resize(static_cast<size_t>(after), r.kind == Kind::kMean ? -0.0L : 0.0L);
          }
          if (wideSum && options.sum_mode == GroupByAggregateOptions::Kahan) {
            st.carry.resize(static_cast<size_t>(after), 0.0);
          }
        }
        if (after == 0) continue;
        const Output o = Output::Of(st);
        const auto id = r.values->type()->id();
        {
          const int64_t i0 = partStart[p], i1 = partStart[p + 1];
          if (i0 == i1) continue;
          Slice sl{entries + i0, nullptr, nullptr, i1 - i0, 0};
          if (r.column >= 0) {
            const Scattered& sc = scattered[r.column];
            if (sc.values) sl.values = sc.values.data() + i0 * sc.width;
            if (sc.valid) sl.valid = sc.valid.data() + i0;
          }
          switch (r.kind) {
            case Kind::kCount:
              RunCount(r.countMode, o, sl);
              break;
            case Kind::kSum:
              DispatchNumeric(id, [&](auto tag) {
                using T = decltype(tag);
                if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t> ||
                              std::is_same_v<T, double>) {
                  RunSum<T>(o, options.sum_mode, sl);
                }
              });
              break;
            case Kind::kMean:
              DispatchNumeric(id, [&](auto tag) {
                using T = decltype(tag);
                if constexpr (!std::is_same_v<T, uint64_t>) RunMean<T>(o, options.sum_mode, sl);
              });
              break;
            case Kind::kMin:
            case Kind::kMax:
              DispatchNumeric(id, [&](auto tag) {
                using T = decltype(tag);
                if constexpr (!std::is_same_v<T, uint64_t>) RunExtreme<T>(r.kind == Kind::kMax, o, sl);
              });
              break;
          }
        }
      }
      return Status::OK();
    }));
    // Many groups for the rows seen (a round's rows would mostly make new
    // groups and every round would visit most groups' state again): the
    // rows left go through in one round.
    if (!lastRound && roundEnd < rows) {
      int64_t groupsSoFar = 0;
      for (const auto& part : parts) groupsSoFar += part.count();
      if (groupsSoFar * kRowsPerGroupForRounds > roundEnd) {
        lastRound = true;
        R = (rows - roundEnd + mr - 1) / mr * mr;
        ARROW_RETURN_NOT_OK(makeRound(R));
      }
    }
  }
  // The round's buffers go back before the result is built.
  scattered.clear();
  keyStores.clear();
  entryBuffer.reset();
  tagBuffer.reset();
  for (auto& part : parts) PoolVector<uint32_t>().swap(part.slots);

  // The place of every group in the result. Unsorted groups come out in order
  // of first appearance: a group's place is the number of groups whose first
  // row comes before its own, counted on a bitmap of first rows.
  std::vector<int64_t> base(static_cast<size_t>(P) + 1, 0);
  for (int64_t p = 0; p < P; ++p) base[p + 1] = base[p] + parts[p].count();
  const int64_t G = base[P];
  ScratchArray<uint32_t> groupAt;  // per place of the result, its group
  ARROW_RETURN_NOT_OK(groupAt.Make(G));
  if (!options.sort && P > 1 && G > 1) {
    // Bits up to the last group's first row (groups mostly first appear early).
    std::vector<uint32_t> lastOf(static_cast<size_t>(P), 0);
    ARROW_RETURN_NOT_OK(RunItems(parallel, P, [&](int64_t p) -> Status {
      for (const uint32_t r : parts[p].firstRow) lastOf[p] = std::max(lastOf[p], r);
      return Status::OK();
    }));
    const uint32_t last = *std::max_element(lastOf.begin(), lastOf.end());
    const int64_t W = (static_cast<int64_t>(last) + 64) / 64;
    ScratchArray<uint64_t> marks;
    ARROW_RETURN_NOT_OK(marks.Make(W));
    ARROW_RETURN_NOT_OK(RunItems(parallel, Blocks(W), [&](int64_t b) -> Status {
      const int64_t begin = b * kResultBlock, end = std::min(W, begin + kResultBlock);
      std::fill(marks.get() + begin, marks.get() + end, uint64_t{0});
      return Status::OK();
    }));
    ARROW_RETURN_NOT_OK(RunItems(parallel, P, [&](int64_t p) -> Status {
      for (const uint32_t r : parts[p].firstRow) {
        __atomic_fetch_or(&marks[r >> 6], uint64_t{1} << (r & 63), __ATOMIC_RELAXED);
      }
      return Status::OK();
    }));
    // Marks before every block of words, then before every word.
    const int64_t WB = Blocks(W);
    std::vector<uint32_t> blockBefore(static_cast<size_t>(WB) + 1, 0);
    ARROW_RETURN_NOT_OK(RunItems(parallel, WB, [&](int64_t b) -> Status {
      const int64_t begin = b * kResultBlock, end = std::min(W, begin + kResultBlock);
      uint32_t n = 0;
      for (int64_t w = begin; w < end; ++w) n += static_cast<uint32_t>(__builtin_popcountll(marks[w]));
      blockBefore[b + 1] = n;
      return Status::OK();
    }));
    for (int64_t b = 0; b < WB; ++b) blockBefore[b + 1] += blockBefore[b];
    ScratchArray<uint32_t> before;
    ARROW_RETURN_NOT_OK(before.Make(W));
    ARROW_RETURN_NOT_OK(RunItems(parallel, WB, [&](int64_t b) -> Status {
      const int64_t begin = b * kResultBlock, end = std::min(W, begin + kResultBlock);
      uint32_t run = blockBefore[b];
      for (int64_t w = begin; w < end; ++w) {
        before[w] = run;
        run += static_cast<uint32_t>(__builtin_popcountll(marks[w]));
      }
      return Status::OK();
    }));
    ARROW_RETURN_NOT_OK(RunItems(parallel, P, [&](int64_t p) -> Status {
      const auto& firstRow = parts[p].firstRow;
      for (size_t i = 0; i < firstRow.size(); ++i) {
        const uint32_t r = firstRow[i];
        const uint64_t below = marks[r >> 6] & ((uint64_t{1} << (r & 63)) - 1);
        groupAt[before[r >> 6] + __builtin_popcountll(below)] = static_cast<uint32_t>(base[p] + i);
      }
      return Status::OK();
    }));
  } else {
    ARROW_RETURN_NOT_OK(RunItems(parallel, P, [&](int64_t p) -> Status {
      for (int64_t i = 0; i < parts[p].count(); ++i) groupAt[base[p] + i] = static_cast<uint32_t>(base[p] + i);
      return Status::OK();
    }));
  }
  for (auto& part : parts) {
    part.hash = GroupArray<uint32_t>();
    part.firstRow = GroupArray<uint32_t>();
  }
  regions.hash.reset();
  regions.firstRow.reset();

  // Finish: key columns from the groups' keys, then one column per request,
  // every place gathering its group.
  GroupByArrays keyArrays(keys.size()), results(requests.size());
  for (size_t c = 0; c < keys.size(); ++c) {
    const ColumnView& v = k.columns[c];
    const bool word = v.layout == Layout::kFixed && v.width > 0 && v.width <= 8;
    ARROW_ASSIGN_OR_RAISE(keyArrays[c], GatherKey(*keys[c], v, word, parts, base, c, groupAt.get(), G, parallel));
    for (auto& part : parts) part.keys[c] = PartKey();
    if (regions.made) {
      regions.keys[c].reset();
      regions.keyValid[c].reset();
    }
  }
  for (size_t a = 0; a < requests.size(); ++a) {
    const Request& r = requests[a];
    std::shared_ptr<arrow::DataType> type = arrow::int64();
    if (r.kind == Kind::kSum || r.kind == Kind::kMin || r.kind == Kind::kMax) type = r.values->type();
    if (r.kind == Kind::kMean) type = arrow::float64();
    const int64_t width = type->byte_width();
    const bool nullable = r.kind == Kind::kMean || r.kind == Kind::kMin || r.kind == Kind::kMax;
    ARROW_ASSIGN_OR_RAISE(auto out, AllocateMutableBufferWithoutZeroPadding(
                                        std::max<int64_t>(1, G) * width, KernelMemoryPool()));
    // The groups' accumulators side by side, then gathered by place.
    const int64_t sw = stateWidth[a];
    ScratchArray<uint8_t> flatValues, flatHas;
    ScratchArray<int64_t> flatCounts;
    ScratchArray<long double> flatWide;
    bool anyHas = false, anyCounts = false, anyWide = false;
    for (const auto& part : parts) {
      const State& st = part.states[a];
      anyHas |= !st.has.empty();
      anyCounts |= !st.counts.empty();
      anyWide |= !st.wide.empty();
    }
    ARROW_RETURN_NOT_OK(Flatten(parts, base, [a](const Part& part) -> const auto& { return part.states[a].values; },
                                parallel, &flatValues, sw));
    if (anyHas) {
      ARROW_RETURN_NOT_OK(Flatten(parts, base, [a](const Part& part) -> const auto& { return part.states[a].has; },
                                  parallel, &flatHas));
    }
    if (anyCounts) {
      ARROW_RETURN_NOT_OK(Flatten(parts, base, [a](const Part& part) -> const auto& { return part.states[a].counts; },
                                  parallel, &flatCounts));
    }
    if (anyWide) {
      ARROW_RETURN_NOT_OK(Flatten(parts, base, [a](const Part& part) -> const auto& { return part.states[a].wide; },
                                  parallel, &flatWide));
    }
    for (auto& part : parts) part.states[a] = State();
    if (regions.made) regions.states[a] = RequestRegions();
    Output o;
    o.values = flatValues.get();
    o.has = flatHas.get();
    o.counts = flatCounts.get();
    o.wide = flatWide.get();
    ScratchArray<uint8_t> valid;
    if (nullable) ARROW_RETURN_NOT_OK(valid.Make(G));
    uint8_t* dst = out->mutable_data();
    ARROW_RETURN_NOT_OK(RunItems(parallel, Blocks(G), [&](int64_t b) -> Status {
      const int64_t begin = b * kResultBlock, end = std::min(G, begin + kResultBlock);
      for (int64_t f = begin; f < end; ++f) {
        const int64_t g = groupAt[f];
        const uint8_t* in = o.values;
        if (r.kind == Kind::kMean) {
          const int64_t count = o.counts[g];
          double s;
          std::memcpy(&s, in + g * 8, 8);
          if (o.wide) s = static_cast<double>(o.wide[g]);
          s = count > 0 ? s / static_cast<double>(count) : 0.0;
          std::memcpy(dst + f * 8, &s, 8);
          valid[f] = count > 0;
        } else if (r.kind == Kind::kMin || r.kind == Kind::kMax) {
          valid[f] = o.has[g];
          if (o.has[g]) {
            std::memcpy(dst + f * width, in + g * width, static_cast<size_t>(width));
          } else {
            std::memset(dst + f * width, 0, static_cast<size_t>(width));
          }
        } else if (o.wide) {
          const double s = static_cast<double>(o.wide[g]);
          std::memcpy(dst + f * 8, &s, 8);
        } else {
          std::memcpy(dst + f * 8, in + g * 8, 8);
        }
      }
      return Status::OK();
    }));
    std::shared_ptr<arrow::Buffer> bitmap;
    int64_t nulls = 0;
    if (nullable) {
      ARROW_ASSIGN_OR_RAISE(bitmap, BitmapOf(valid.get(), G, parallel, &nulls));
    }
    results[a] = arrow::MakeArray(ArrayData::Make(type, G, {bitmap, std::move(out)}, nulls, 0));
  }
  if (options.sort && G > 1) ARROW_RETURN_NOT_OK(SortGroupsByKeys(keyArrays, results));
  Columns out;
  ARROW_RETURN_NOT_OK(appendArrays(out, keyArrays));
  ARROW_RETURN_NOT_OK(appendArrays(out, results));
  return out;
}

}  // namespace internal
}  // namespace zelk
