// The partitioned group-by engine. Every row's key is hashed, the rows are
// cut into a fixed number of partitions by the top bits of the hash (counted
// and scattered per morsel of fixed size, so that each partition lists its
// rows in row order), and every partition is grouped and aggregated on its own
// pool task with its own small table: no shared table and no merge of partial
// results. A group's values are accumulated in row order, so floating-point
// results are the same bits at every pool size, for every chunking of the
// input and on every run. Keys are compared in place (the table keeps the
// first row of each group), and the key columns of the result are gathered
// from those rows.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <type_traits>

#include <arrow/api.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/hashing.h>

#include "zelk/groupby/branchless.h"
#include "zelk/groupby/engine_internal.h"
#include "zelk/groupby/front_internal.h"
#include "zelk/memory.h"
#include "zelk/parallel.h"
#include "zelk/utils.h"

namespace zelk {
namespace internal {

namespace {

using arrow::ArrayData;
using arrow::Status;

constexpr int64_t kMorselRows = int64_t{1} << 16;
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
      Chunk c{at, at + d.length, d.offset, nullptr, nullptr, nullptr, nullptr, nullptr};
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
        c.bytes = d.buffers[2] ? d.buffers[2]->data() : nullptr;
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
enum class Kind { kSum, kMean, kMin, kMax, kCount };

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

bool KindOf(const std::string& name, Kind* kind) {
  if (name == "hash_sum") {
    *kind = Kind::kSum;
  } else if (name == "hash_mean") {
    *kind = Kind::kMean;
  } else if (name == "hash_min") {
    *kind = Kind::kMin;
  } else if (name == "hash_max") {
    *kind = Kind::kMax;
  } else if (name == "hash_count") {
    *kind = Kind::kCount;
  } else {
    return false;
  }
  return true;
}

bool ServesValueType(Kind kind, arrow::Type::type id) {
  switch (kind) {
    case Kind::kCount:  // only the validity bitmap is read
      return id != arrow::Type::NA && id != arrow::Type::SPARSE_UNION &&
             id != arrow::Type::DENSE_UNION && id != arrow::Type::RUN_END_ENCODED &&
             id != arrow::Type::EXTENSION;
    case Kind::kSum:
      return id == arrow::Type::INT64 || id == arrow::Type::UINT64 || id == arrow::Type::DOUBLE;
    case Kind::kMean:
    case Kind::kMin:
    case Kind::kMax:
      return id == arrow::Type::INT32 || id == arrow::Type::INT64 || id == arrow::Type::FLOAT ||
             id == arrow::Type::DOUBLE;
  }
  return false;
}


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

// Output buffers of one request, one slot per group of the whole result
// (partition after partition). They are allocated without being filled: each
// partition's task fills its own range of groups before aggregating.
struct Output {
  ScratchBuffer scratch;                  // holds `values` when they move at the end
  std::shared_ptr<arrow::ResizableBuffer> values;
  ScratchArray<uint8_t> has;              // min and max: a value reached the group
  ScratchArray<int64_t> counts;           // means
  ScratchArray<long double> wide;         // long double sums and means
  ScratchArray<double> carry;             // Kahan sums and means
  void reset() {
    values.reset();
    scratch.reset();
    has.reset();
    counts.reset();
    wide.reset();
    carry.reset();
  }
};

template <typename T>
void RunExtreme(bool isMax, Output& o, const Slice& s) {
  T* held = o.values->mutable_data_as<T>();
  uint8_t* has = o.has.get();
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
void RunMean(Output& o, int32_t sumMode, const Slice& sl) {
  double* s = o.values->mutable_data_as<double>();
  int64_t* k = o.counts.get();
  const T* v = reinterpret_cast<const T*>(sl.values);
  // Only float64 values use the compensated or long double accumulation.
  const int32_t mode = std::is_same_v<T, double> ? sumMode : 0;
  if (mode == GroupByAggregateOptions::LongDouble) {
    long double* L = o.wide.get();
    ForEachValue(sl, [&](int64_t g, int64_t i) {
      L[g] = static_cast<double>(v[i]) + L[g];
      k[g] = k[g] + 1;
    });
  } else if (mode == GroupByAggregateOptions::Kahan) {
    double* c = o.carry.get();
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
void RunSum(Output& o, int32_t sumMode, const Slice& sl) {
  T* s = o.values->mutable_data_as<T>();
  const T* v = reinterpret_cast<const T*>(sl.values);
  if constexpr (std::is_integral_v<T>) {
    using U = std::make_unsigned_t<T>;
    ForEachValue(sl, [&](int64_t g, int64_t i) {
      s[g] = static_cast<T>(static_cast<U>(s[g]) + static_cast<U>(v[i]));
    });
  } else if (sumMode == GroupByAggregateOptions::LongDouble) {
    long double* L = o.wide.get();
    ForEachValue(sl, [&](int64_t g, int64_t i) { L[g] = L[g] + v[i]; });
  } else if (sumMode == GroupByAggregateOptions::Kahan) {
    double* c = o.carry.get();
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

void RunCount(int mode, Output& o, const Slice& sl) {
  int64_t* k = o.values->mutable_data_as<int64_t>();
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

template <typename F>
void DispatchNumeric(arrow::Type::type id, F&& f) {
  switch (id) {
    case arrow::Type::INT32:
      f(int32_t{});
      break;
    case arrow::Type::INT64:
      f(int64_t{});
      break;
    case arrow::Type::UINT64:
      f(uint64_t{});
      break;
    case arrow::Type::FLOAT:
      f(float{});
      break;
    default:
      f(double{});
      break;
  }
}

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

// The groups of the result: per partition, the entry (within the partition)
// of each group's first row; the group numbers `base` at which every
// partition's groups start; and the place of every group in the result
// (empty: its own number).
struct Groups {
  std::vector<std::vector<uint32_t>> first;
  std::vector<int64_t> base;
  ScratchArray<uint32_t> place;
  // Per place of the result: the entry (in partition order) of the group's
  // first row, and the group (only when groups move).
  ScratchArray<uint32_t> entryAt;
  ScratchArray<uint32_t> groupAt;
  int64_t count() const { return base.back(); }
  int64_t At(int64_t g) const { return place ? place[g] : g; }
  int64_t GroupAt(int64_t f) const { return groupAt ? groupAt[f] : f; }
};

// ---------------------------------------------------------------------------
// Key columns of the result
// ---------------------------------------------------------------------------
// The key column of the result from the key slots of the groups' first rows
// (`slots` in partition order, `partStart` where every partition starts).
arrow::Result<std::shared_ptr<arrow::Array>> GatherKey(const arrow::ChunkedArray& column,
                                                      const ColumnView& view, const KeyRef& key,
                                                      const Groups& groups, bool parallel) {
  const Slot* slots = key.s;
  const int64_t n = groups.count();
  const int64_t B = Blocks(n);
  auto* pool = KernelMemoryPool();
  ScratchArray<uint8_t> valid;
  ARROW_RETURN_NOT_OK(valid.Make(n));
  const uint32_t* entryAt = groups.entryAt.get();
  auto bytesOf = [](const Slot& s) -> const uint8_t* {
    if (s.len <= kInline) return s.data;
    const uint8_t* ptr;
    std::memcpy(&ptr, s.data + 4, sizeof(ptr));
    return ptr;
  };
  std::shared_ptr<arrow::Buffer> values, offsets;
  if (key.w != nullptr) {
    const int64_t w = view.width;
    ARROW_ASSIGN_OR_RAISE(auto buf, AllocateMutableBufferWithoutZeroPadding(std::max<int64_t>(1, n * w), pool));
    uint8_t* out = buf->mutable_data();
    ARROW_RETURN_NOT_OK(RunTasks(parallel, B, [&](int64_t b) -> Status {
      const int64_t begin = b * kResultBlock, end = std::min(n, begin + kResultBlock);
      auto body = [&](auto width) {
        constexpr int64_t kW = decltype(width)::value;
        const int64_t ww = kW > 0 ? kW : w;
        for (int64_t f = begin; f < end; ++f) {
          const uint32_t e = entryAt[f];
          valid[f] = key.v == nullptr || key.v[e] != 0;
          std::memcpy(out + f * ww, key.w + e, static_cast<size_t>(ww));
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
      auto body = [&](auto width) {
        constexpr int64_t kW = decltype(width)::value;
        const int64_t ww = kW > 0 ? kW : w;
        for (int64_t f = begin; f < end; ++f) {
          const Slot& s = slots[entryAt[f]];
          valid[f] = s.len != kMissing;
          if (s.len == kMissing) {
            std::memset(out + f * ww, 0, static_cast<size_t>(ww));
          } else {
            std::memcpy(out + f * ww, bytesOf(s), static_cast<size_t>(ww));
          }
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
  } else {
    const bool large = view.layout == Layout::kBinary64;
    ScratchArray<int64_t> ends;
    ARROW_RETURN_NOT_OK(ends.Make(n + 1));
    ends[0] = 0;
    ARROW_RETURN_NOT_OK(RunTasks(parallel, B, [&](int64_t b) -> Status {
      const int64_t begin = b * kResultBlock, end = std::min(n, begin + kResultBlock);
      for (int64_t f = begin; f < end; ++f) {
        const Slot& s = slots[entryAt[f]];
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
        const Slot& s = slots[entryAt[f]];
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
                                                   const GroupByAggregateOptions& options) {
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

  // Partition the rows: count per morsel, then scatter in morsel order.
  const int bits = static_cast<int>(PartitionBits(rows));
  const int64_t P = int64_t{1} << bits;
  const int64_t M = (rows + kMorselRows - 1) / kMorselRows;
  auto partitionOf = [bits](uint64_t h) -> int64_t {
    return bits == 0 ? 0 : static_cast<int64_t>(h >> (64 - bits));
  };
  std::vector<int64_t> counts(static_cast<size_t>(M * P), 0);
  ScratchBuffer hashBuffer;
  ARROW_RETURN_NOT_OK(hashBuffer.Get(rows * 8));
  uint64_t* hashes = hashBuffer.mutable_data_as<uint64_t>();
  ARROW_RETURN_NOT_OK(RunTasks(parallel, M, [&](int64_t m) -> Status {
    int64_t* c = counts.data() + m * P;
    const int64_t begin = m * kMorselRows, end = std::min(rows, (m + 1) * kMorselRows);
    k.HashRange(begin, end, hashes + begin);
    for (int64_t r = begin; r < end; ++r) {
      const uint64_t h = hashes[r];
      if (h != Keys::kDropped) ++c[partitionOf(h)];
    }
    return Status::OK();
  }));
  std::vector<int64_t> partStart(static_cast<size_t>(P) + 1, 0);
  std::vector<int64_t> cursor(static_cast<size_t>(M * P));
  const int64_t kept =
      internal::ScatterCursors(counts.data(), M, P, partStart.data(), cursor.data());
  ScratchBuffer entryBuffer;
  ARROW_RETURN_NOT_OK(entryBuffer.Get(std::max<int64_t>(1, kept) * 8));
  Entry* entries = entryBuffer.mutable_data_as<Entry>();
  const size_t K = k.columns.size();
  std::vector<KeyStore> keyStores(K);
  for (size_t c = 0; c < K; ++c) {
    const ColumnView& v = k.columns[c];
    KeyStore& store = keyStores[c];
    store.word = v.layout == Layout::kFixed && v.width > 0 && v.width <= 8;
    ARROW_RETURN_NOT_OK(store.data.Get(std::max<int64_t>(1, kept) * (store.word ? 8 : 16)));
    if (store.word && v.anyNull) ARROW_RETURN_NOT_OK(store.valid.Get(std::max<int64_t>(1, kept)));
  }
  for (auto& sc : scattered) {
    if (sc.width > 0) ARROW_RETURN_NOT_OK(sc.values.Get(std::max<int64_t>(1, kept) * sc.width));
    if (sc.anyNull) ARROW_RETURN_NOT_OK(sc.valid.Get(std::max<int64_t>(1, kept)));
  }
  ARROW_RETURN_NOT_OK(RunTasks(parallel, M, [&](int64_t m) -> Status {
    int64_t* c = cursor.data() + m * P;
    const int64_t begin = m * kMorselRows, end = std::min(rows, (m + 1) * kMorselRows);
    // Row numbers first, then each value column in a pass of its own.
    // Each row's entry (kNoEntry: dropped), for the passes below.
    thread_local std::vector<uint32_t> destBuffer;
    destBuffer.resize(static_cast<size_t>(kMorselRows));
    uint32_t* const dest = destBuffer.data();
    constexpr int64_t kNoEntry = std::numeric_limits<uint32_t>::max();
    for (int64_t r = begin; r < end; ++r) {
      const uint64_t h = hashes[r];
      if (h == Keys::kDropped) {
        dest[r - begin] = static_cast<uint32_t>(kNoEntry);
        continue;
      }
      const int64_t d = c[partitionOf(h)]++;
      dest[r - begin] = static_cast<uint32_t>(d);
      entries[d] = Entry{static_cast<uint32_t>(r), static_cast<uint32_t>(h)};
    }
    for (size_t c = 0; c < K; ++c) {
      const ColumnView& v = k.columns[c];
      KeyStore& store = keyStores[c];
      if (store.word) {
        uint64_t* out = store.data.mutable_data_as<uint64_t>();
        uint8_t* valid = store.valid ? store.valid.mutable_data() : nullptr;
        auto body = [&](auto width) {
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
          body(std::integral_constant<int64_t, 8>{});
        } else if (v.width == 4) {
          body(std::integral_constant<int64_t, 4>{});
        } else {
          body(std::integral_constant<int64_t, 0>{});
        }
      } else {
        Slot* out = store.data.mutable_data_as<Slot>();
        ForRange(v, begin, end, [&](const ColumnView::Chunk& ch, int64_t l, int64_t r) {
          const int64_t d = dest[r - begin];
          if (d != kNoEntry) out[d] = MakeSlot(v, ch, l);
        });
      }
    }
    for (size_t j = 0; j < scattered.size(); ++j) {
      Scattered& sc = scattered[j];
      uint8_t* out = sc.values ? sc.values.mutable_data() : nullptr;
      uint8_t* valid = sc.valid ? sc.valid.mutable_data() : nullptr;
      const int64_t w = sc.width;
      ForRange(valueViews[j], begin, end, [&](const ColumnView::Chunk& ch, int64_t l, int64_t r) {
        const int64_t d = dest[r - begin];
        if (d == kNoEntry) return;
        if (valid) valid[d] = ColumnView::Valid(ch, l) ? 1 : 0;
        if (w == 8) {
          std::memcpy(out + d * 8, ch.fixed + l * 8, 8);
        } else if (w == 4) {
          std::memcpy(out + d * 4, ch.fixed + l * 4, 4);
        } else if (w > 0) {
          std::memcpy(out + d * w, ch.fixed + l * w, static_cast<size_t>(w));
        }
      });
    }
    return Status::OK();
  }));
  hashBuffer.reset();
  std::vector<int64_t>().swap(cursor);
  std::vector<int64_t>().swap(counts);

  // Group every partition: tags become group numbers within the partition.
  // Each group keeps the entry of its first row, whose key slots stand for it.
  Groups groups;
  groups.first.resize(static_cast<size_t>(P));
  ARROW_RETURN_NOT_OK(RunTasks(parallel, P, [&](int64_t p) -> Status {
    Entry* e = entries + partStart[p];
    const int64_t n = partStart[p + 1] - partStart[p];
    std::vector<KeyRef> keyAt(K);
    for (size_t c = 0; c < K; ++c) keyAt[c] = KeyRef::Of(keyStores[c], partStart[p]);
    std::vector<uint32_t>& first = groups.first[p];
    std::vector<uint32_t> firstHash;
    int64_t capacity = 256;
    std::vector<uint32_t> slots(static_cast<size_t>(capacity), kNoGroup);
    for (int64_t i = 0; i < n; ++i) {
      const uint32_t h = e[i].tag;
      if (static_cast<int64_t>(first.size()) * 2 >= capacity) {
        capacity *= 2;
        slots.assign(static_cast<size_t>(capacity), kNoGroup);
        for (uint32_t g = 0; g < first.size(); ++g) {
          uint64_t s = firstHash[g] & (capacity - 1);
          while (slots[s] != kNoGroup) s = (s + 1) & (capacity - 1);
          slots[s] = g;
        }
      }
      uint64_t s = h & (capacity - 1);
      uint32_t g;
      while (true) {
        g = slots[s];
        if (g == kNoGroup) {
          g = static_cast<uint32_t>(first.size());
          slots[s] = g;
          first.push_back(static_cast<uint32_t>(i));
          firstHash.push_back(h);
          break;
        }
        if (firstHash[g] == h) {
          const uint32_t j = first[g];
          bool same = true;
          for (size_t c = 0; c < K && same; ++c) same = keyAt[c].Same(j, i);
          if (same) break;
        }
        s = (s + 1) & (capacity - 1);
      }
      e[i].tag = g;
    }
    return Status::OK();
  }));
  groups.base.assign(static_cast<size_t>(P) + 1, 0);
  for (int64_t p = 0; p < P; ++p) {
    groups.base[p + 1] = groups.base[p] + static_cast<int64_t>(groups.first[p].size());
  }
  const int64_t G = groups.count();
  // Unsorted groups come out in order of first appearance: every group's
  // place is the number of groups whose first row comes before its own,
  // counted on a bitmap of first rows.
  if (!options.sort && P > 1 && G > 1) {
    const int64_t W = (rows + 63) / 64;
    std::vector<uint64_t> marks(static_cast<size_t>(W), 0);
    auto firstRowOf = [&](int64_t p, int64_t i) -> int64_t {
      return entries[partStart[p] + groups.first[p][i]].row;
    };
    ARROW_RETURN_NOT_OK(RunTasks(parallel, P, [&](int64_t p) -> Status {
      for (size_t i = 0; i < groups.first[p].size(); ++i) {
        const int64_t r = firstRowOf(p, static_cast<int64_t>(i));
        __atomic_fetch_or(&marks[r >> 6], uint64_t{1} << (r & 63), __ATOMIC_RELAXED);
      }
      return Status::OK();
    }));
    std::vector<uint32_t> before(static_cast<size_t>(W));
    uint32_t run = 0;
    for (int64_t w = 0; w < W; ++w) {
      before[w] = run;
      run += static_cast<uint32_t>(__builtin_popcountll(marks[w]));
    }
    ARROW_RETURN_NOT_OK(groups.place.Make(G));
    ARROW_RETURN_NOT_OK(RunTasks(parallel, P, [&](int64_t p) -> Status {
      for (size_t i = 0; i < groups.first[p].size(); ++i) {
        const int64_t r = firstRowOf(p, static_cast<int64_t>(i));
        const uint64_t below = marks[r >> 6] & ((uint64_t{1} << (r & 63)) - 1);
        groups.place[groups.base[p] + i] =
            before[r >> 6] + static_cast<uint32_t>(__builtin_popcountll(below));
      }
      return Status::OK();
    }));
  }

  // Per place of the result: the entry of the group's first row and the group.
  ARROW_RETURN_NOT_OK(groups.entryAt.Make(G));
  if (groups.place) ARROW_RETURN_NOT_OK(groups.groupAt.Make(G));
  ARROW_RETURN_NOT_OK(RunTasks(parallel, P, [&](int64_t p) -> Status {
    for (size_t i = 0; i < groups.first[p].size(); ++i) {
      const int64_t g = groups.base[p] + static_cast<int64_t>(i);
      const int64_t f = groups.At(g);
      groups.entryAt[f] = static_cast<uint32_t>(partStart[p] + groups.first[p][i]);
      if (groups.groupAt) groups.groupAt[f] = static_cast<uint32_t>(g);
    }
    return Status::OK();
  }));
  std::vector<std::vector<uint32_t>>().swap(groups.first);
  groups.place.reset();

  // Aggregate: every partition fills and writes its own range of group slots.
  std::vector<Output> outputs(requests.size());
  for (size_t a = 0; a < requests.size(); ++a) {
    const Request& r = requests[a];
    Output& o = outputs[a];
    const auto id = r.values->type()->id();
    int64_t width = 8;
    if ((r.kind == Kind::kMin || r.kind == Kind::kMax) && r.values->type()->byte_width() > 0) {
      width = r.values->type()->byte_width();
    }
    // Values that move to their places at the end are worked on in scratch.
    if (groups.groupAt) {
      ARROW_RETURN_NOT_OK(o.scratch.Get(std::max<int64_t>(1, G) * width));
      o.values = o.scratch.buffer;
    } else {
      ARROW_ASSIGN_OR_RAISE(o.values, AllocateMutableBufferWithoutZeroPadding(
                                          std::max<int64_t>(1, G) * width, KernelMemoryPool()));
    }
    if (r.kind == Kind::kMin || r.kind == Kind::kMax) ARROW_RETURN_NOT_OK(o.has.Make(G));
    if (r.kind == Kind::kMean) ARROW_RETURN_NOT_OK(o.counts.Make(G));
    if ((r.kind == Kind::kMean || r.kind == Kind::kSum) && id == arrow::Type::DOUBLE) {
      if (options.sum_mode == GroupByAggregateOptions::LongDouble) ARROW_RETURN_NOT_OK(o.wide.Make(G));
      if (options.sum_mode == GroupByAggregateOptions::Kahan) ARROW_RETURN_NOT_OK(o.carry.Make(G));
    }
  }
  ARROW_RETURN_NOT_OK(RunTasks(parallel, P, [&](int64_t p) -> Status {
    const int64_t g0 = groups.base[p], g1 = groups.base[p + 1];
    for (size_t a = 0; a < requests.size(); ++a) {
      const Request& r = requests[a];
      Output& o = outputs[a];
      const auto id = r.values->type()->id();
      // The partition's groups start empty.
      if (r.kind == Kind::kMin || r.kind == Kind::kMax) {
        std::memset(o.has.get() + g0, 0, static_cast<size_t>(g1 - g0));
        DispatchNumeric(id, [&](auto tag) {
          using T = decltype(tag);
          T start;
          if constexpr (std::is_floating_point_v<T>) {
            start = std::numeric_limits<T>::quiet_NaN();
          } else {
            start = r.kind == Kind::kMax ? std::numeric_limits<T>::lowest()
                                         : std::numeric_limits<T>::max();
          }
          std::fill(o.values->mutable_data_as<T>() + g0, o.values->mutable_data_as<T>() + g1, start);
        });
      } else {
        std::memset(o.values->mutable_data() + g0 * 8, 0, static_cast<size_t>((g1 - g0) * 8));
      }
      if (o.counts) std::fill(o.counts.get() + g0, o.counts.get() + g1, int64_t{0});
      if (o.wide) {
        std::fill(o.wide.get() + g0, o.wide.get() + g1, r.kind == Kind::kMean ? -0.0L : 0.0L);
      }
      if (o.carry) std::fill(o.carry.get() + g0, o.carry.get() + g1, 0.0);
      Slice sl{entries + partStart[p], nullptr, nullptr, partStart[p + 1] - partStart[p], g0};
      if (r.column >= 0) {
        const Scattered& sc = scattered[r.column];
        if (sc.values) sl.values = sc.values.data() + partStart[p] * sc.width;
        if (sc.valid) sl.valid = sc.valid.data() + partStart[p];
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
    return Status::OK();
  }));
  scattered.clear();
  entryBuffer.reset();

  // Finish: key columns from the groups' first rows, then one column per
  // request, every group written at its place.
  GroupByArrays keyArrays(keys.size()), results(requests.size());
  for (size_t c = 0; c < keys.size(); ++c) {
    ARROW_ASSIGN_OR_RAISE(keyArrays[c], GatherKey(*keys[c], k.columns[c], KeyRef::Of(keyStores[c], 0),
                                                  groups, parallel));
    keyStores[c] = KeyStore();
  }
  for (size_t a = 0; a < requests.size(); ++a) {
    const Request& r = requests[a];
    Output& o = outputs[a];
    std::shared_ptr<arrow::DataType> type = arrow::int64();
    if (r.kind == Kind::kSum || r.kind == Kind::kMin || r.kind == Kind::kMax) type = r.values->type();
    if (r.kind == Kind::kMean) type = arrow::float64();
    const int64_t width = type->byte_width();
    const bool nullable = r.kind == Kind::kMean || r.kind == Kind::kMin || r.kind == Kind::kMax;
    // Values move to their places in a new buffer, or are finished in place.
    std::shared_ptr<arrow::ResizableBuffer> out = o.values;
    if (groups.groupAt) {
      ARROW_ASSIGN_OR_RAISE(out, AllocateMutableBufferWithoutZeroPadding(
                                     std::max<int64_t>(1, G) * width, KernelMemoryPool()));
    } else if (!nullable && !o.wide) {
      results[a] = arrow::MakeArray(ArrayData::Make(type, G, {nullptr, o.values}, 0, 0));
      continue;
    }
    ScratchArray<uint8_t> valid;
    if (nullable) ARROW_RETURN_NOT_OK(valid.Make(G));
    const uint8_t* in = o.values->data();
    uint8_t* dst = out->mutable_data();
    ARROW_RETURN_NOT_OK(RunTasks(parallel, Blocks(G), [&](int64_t b) -> Status {
      const int64_t begin = b * kResultBlock, end = std::min(G, begin + kResultBlock);
      for (int64_t f = begin; f < end; ++f) {
        const int64_t g = groups.GroupAt(f);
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
            std::memmove(dst + f * width, in + g * width, static_cast<size_t>(width));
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
    o.reset();
    results[a] = arrow::MakeArray(ArrayData::Make(type, G, {bitmap, out}, nulls, 0));
  }
  if (options.sort && G > 1) ARROW_RETURN_NOT_OK(SortGroupsByKeys(keyArrays, results));
  Columns out;
  ARROW_RETURN_NOT_OK(appendArrays(out, keyArrays));
  ARROW_RETURN_NOT_OK(appendArrays(out, results));
  return out;
}

}  // namespace internal
}  // namespace zelk
