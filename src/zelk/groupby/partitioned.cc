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

// Output buffers of one request, one slot per group of the whole result.
struct Output {
  std::shared_ptr<arrow::ResizableBuffer> values;
  std::vector<uint8_t> has;           // per group: a value reached it
  std::vector<int64_t> counts;        // means
  std::vector<long double> wide;      // long double sums and means
  std::vector<double> carry;          // Kahan sums and means
};

template <typename T>
void RunExtreme(bool isMax, Output& o, const Slice& s) {
  T* held = o.values->mutable_data_as<T>();
  uint8_t* has = o.has.data();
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
  int64_t* k = o.counts.data();
  const T* v = reinterpret_cast<const T*>(sl.values);
  // Only float64 values use the compensated or long double accumulation.
  const int32_t mode = std::is_same_v<T, double> ? sumMode : 0;
  if (mode == GroupByAggregateOptions::LongDouble) {
    long double* L = o.wide.data();
    ForEachValue(sl, [&](int64_t g, int64_t i) {
      L[g] = static_cast<double>(v[i]) + L[g];
      k[g] = k[g] + 1;
    });
  } else if (mode == GroupByAggregateOptions::Kahan) {
    double* c = o.carry.data();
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
    long double* L = o.wide.data();
    ForEachValue(sl, [&](int64_t g, int64_t i) { L[g] = L[g] + v[i]; });
  } else if (sumMode == GroupByAggregateOptions::Kahan) {
    double* c = o.carry.data();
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

// The bitmap of `has` (one byte per group), or null when every group has one.
arrow::Result<std::shared_ptr<arrow::Buffer>> BitmapOf(const std::vector<uint8_t>& has,
                                                       int64_t* nulls) {
  const int64_t n = static_cast<int64_t>(has.size());
  *nulls = 0;
  for (uint8_t b : has) *nulls += b == 0;
  if (*nulls == 0) return std::shared_ptr<arrow::Buffer>();
  ARROW_ASSIGN_OR_RAISE(auto bits, AllocateMutableBufferWithoutZeroPadding(
                                       arrow::bit_util::BytesForBits(n), KernelMemoryPool()));
  uint8_t* p = bits->mutable_data();
  std::memset(p, 0, static_cast<size_t>(bits->size()));
  for (int64_t g = 0; g < n; ++g) {
    if (has[g]) arrow::bit_util::SetBit(p, g);
  }
  return std::shared_ptr<arrow::Buffer>(std::move(bits));
}

// ---------------------------------------------------------------------------
// Key columns of the result
// ---------------------------------------------------------------------------
// The key column `c` of the result from the groups' key slots (K per
// group, partition after partition).
arrow::Result<std::shared_ptr<arrow::Array>> GatherKey(
    const arrow::ChunkedArray& column, const ColumnView& view,
    const std::vector<std::vector<Slot>>& repKeys, const std::vector<int64_t>& groupBase,
    size_t K, size_t c, bool parallel) {
  const int64_t P = static_cast<int64_t>(repKeys.size());
  const int64_t n = groupBase[P];
  auto* pool = KernelMemoryPool();
  std::vector<uint8_t> valid(static_cast<size_t>(n), 1);
  auto slotAt = [&](int64_t p, int64_t i) -> const Slot& { return repKeys[p][i * K + c]; };
  auto bytesOf = [](const Slot& s) -> const uint8_t* {
    if (s.len <= kInline) return s.data;
    const uint8_t* ptr;
    std::memcpy(&ptr, s.data + 4, sizeof(ptr));
    return ptr;
  };
  std::shared_ptr<arrow::Buffer> values, offsets;
  if (view.layout == Layout::kFixed) {
    const int64_t w = view.width;
    ARROW_ASSIGN_OR_RAISE(auto buf, AllocateMutableBufferWithoutZeroPadding(std::max<int64_t>(1, n * w), pool));
    uint8_t* out = buf->mutable_data();
    ARROW_RETURN_NOT_OK(RunTasks(parallel, P, [&](int64_t p) -> Status {
      for (int64_t i = 0, m = groupBase[p + 1] - groupBase[p]; i < m; ++i) {
        const int64_t g = groupBase[p] + i;
        const Slot& s = slotAt(p, i);
        if (s.len == kMissing) {
          std::memset(out + g * w, 0, static_cast<size_t>(w));
          valid[g] = 0;
        } else {
          std::memcpy(out + g * w, bytesOf(s), static_cast<size_t>(w));
        }
      }
      return Status::OK();
    }));
    values = std::move(buf);
  } else {
    const bool large = view.layout == Layout::kBinary64;
    std::vector<int64_t> lengths(static_cast<size_t>(n) + 1, 0);
    for (int64_t p = 0; p < P; ++p) {
      for (int64_t i = 0, m = groupBase[p + 1] - groupBase[p]; i < m; ++i) {
        const Slot& s = slotAt(p, i);
        const int64_t g = groupBase[p] + i;
        if (s.len == kMissing) valid[g] = 0;
        lengths[g + 1] = lengths[g] + (s.len == kMissing ? 0 : s.len);
      }
    }
    const int64_t total = lengths[n];
    if (!large && total > std::numeric_limits<int32_t>::max()) {
      return Status::CapacityError("group-by keys exceed 2 GiB of string data");
    }
    const int64_t ow = large ? 8 : 4;
    ARROW_ASSIGN_OR_RAISE(auto obuf, AllocateMutableBufferWithoutZeroPadding((n + 1) * ow, pool));
    ARROW_ASSIGN_OR_RAISE(auto dbuf, AllocateMutableBufferWithoutZeroPadding(std::max<int64_t>(total, 1), pool));
    uint8_t* o = obuf->mutable_data();
    uint8_t* d = dbuf->mutable_data();
    for (int64_t g = 0; g <= n; ++g) {
      if (large) {
        reinterpret_cast<int64_t*>(o)[g] = lengths[g];
      } else {
        reinterpret_cast<int32_t*>(o)[g] = static_cast<int32_t>(lengths[g]);
      }
    }
    ARROW_RETURN_NOT_OK(RunTasks(parallel, P, [&](int64_t p) -> Status {
      for (int64_t i = 0, m = groupBase[p + 1] - groupBase[p]; i < m; ++i) {
        const int64_t g = groupBase[p] + i;
        const Slot& s = slotAt(p, i);
        if (s.len != kMissing && s.len > 0) std::memcpy(d + lengths[g], bytesOf(s), s.len);
      }
      return Status::OK();
    }));
    offsets = std::move(obuf);
    values = std::move(dbuf);
  }
  int64_t nulls = 0;
  ARROW_ASSIGN_OR_RAISE(auto bitmap, BitmapOf(valid, &nulls));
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
  int64_t at = 0;
  for (int64_t p = 0; p < P; ++p) {
    partStart[p] = at;
    for (int64_t m = 0; m < M; ++m) {
      cursor[m * P + p] = at;
      at += counts[m * P + p];
    }
  }
  partStart[P] = at;
  const int64_t kept = at;
  ScratchBuffer entryBuffer;
  ARROW_RETURN_NOT_OK(entryBuffer.Get(std::max<int64_t>(1, kept) * 8));
  Entry* entries = entryBuffer.mutable_data_as<Entry>();
  const size_t K = k.columns.size();
  std::vector<ScratchBuffer> keySlots(K);
  for (auto& b : keySlots) ARROW_RETURN_NOT_OK(b.Get(std::max<int64_t>(1, kept) * 16));
  for (auto& sc : scattered) {
    if (sc.width > 0) ARROW_RETURN_NOT_OK(sc.values.Get(std::max<int64_t>(1, kept) * sc.width));
    if (sc.anyNull) ARROW_RETURN_NOT_OK(sc.valid.Get(std::max<int64_t>(1, kept)));
  }
  ARROW_RETURN_NOT_OK(RunTasks(parallel, M, [&](int64_t m) -> Status {
    int64_t* c = cursor.data() + m * P;
    const int64_t begin = m * kMorselRows, end = std::min(rows, (m + 1) * kMorselRows);
    // Row numbers first, then each value column in a pass of its own.
    std::vector<int64_t> dest;
    dest.reserve(static_cast<size_t>(end - begin));
    for (int64_t r = begin; r < end; ++r) {
      const uint64_t h = hashes[r];
      if (h == Keys::kDropped) {
        dest.push_back(-1);
        continue;
      }
      const int64_t d = c[partitionOf(h)]++;
      dest.push_back(d);
      entries[d] = Entry{static_cast<uint32_t>(r), static_cast<uint32_t>(h)};
    }
    for (size_t c = 0; c < K; ++c) {
      const ColumnView& v = k.columns[c];
      Slot* out = keySlots[c].mutable_data_as<Slot>();
      if (v.layout == Layout::kFixed && (v.width == 8 || v.width == 4)) {
        const bool wide = v.width == 8;
        ForRange(v, begin, end, [&](const ColumnView::Chunk& ch, int64_t l, int64_t r) {
          const int64_t d = dest[r - begin];
          if (d < 0) return;
          Slot slot;
          std::memset(&slot, 0, sizeof(slot));
          if (!ColumnView::Valid(ch, l)) {
            slot.len = kMissing;
          } else if (wide) {
            slot.len = 8;
            std::memcpy(slot.data, ch.fixed + l * 8, 8);
          } else {
            slot.len = 4;
            std::memcpy(slot.data, ch.fixed + l * 4, 4);
          }
          out[d] = slot;
        });
      } else {
        ForRange(v, begin, end, [&](const ColumnView::Chunk& ch, int64_t l, int64_t r) {
          const int64_t d = dest[r - begin];
          if (d >= 0) out[d] = MakeSlot(v, ch, l);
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
        if (d < 0) return;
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
  // Each group keeps its first row and its key slots.
  std::vector<std::vector<uint32_t>> reps(static_cast<size_t>(P));
  std::vector<std::vector<Slot>> partKeys(static_cast<size_t>(P));
  ARROW_RETURN_NOT_OK(RunTasks(parallel, P, [&](int64_t p) -> Status {
    Entry* e = entries + partStart[p];
    const int64_t n = partStart[p + 1] - partStart[p];
    std::vector<const Slot*> keyAt(K);
    for (size_t c = 0; c < K; ++c) keyAt[c] = keySlots[c].data_as<Slot>() + partStart[p];
    std::vector<uint32_t>& rep = reps[p];
    std::vector<uint32_t> repHash;
    std::vector<Slot>& repKeys = partKeys[p];
    int64_t capacity = 256;
    std::vector<uint32_t> slots(static_cast<size_t>(capacity), kNoGroup);
    for (int64_t i = 0; i < n; ++i) {
      const uint32_t h = e[i].tag;
      if (static_cast<int64_t>(rep.size()) * 2 >= capacity) {
        capacity *= 2;
        slots.assign(static_cast<size_t>(capacity), kNoGroup);
        for (uint32_t g = 0; g < rep.size(); ++g) {
          uint64_t s = repHash[g] & (capacity - 1);
          while (slots[s] != kNoGroup) s = (s + 1) & (capacity - 1);
          slots[s] = g;
        }
      }
      uint64_t s = h & (capacity - 1);
      uint32_t g;
      while (true) {
        g = slots[s];
        if (g == kNoGroup) {
          g = static_cast<uint32_t>(rep.size());
          slots[s] = g;
          rep.push_back(e[i].row);
          repHash.push_back(h);
          for (size_t c = 0; c < K; ++c) repKeys.push_back(keyAt[c][i]);
          break;
        }
        if (repHash[g] == h) {
          bool same = true;
          for (size_t c = 0; c < K && same; ++c) same = SameKey(repKeys[g * K + c], keyAt[c][i]);
          if (same) break;
        }
        s = (s + 1) & (capacity - 1);
      }
      e[i].tag = g;
    }
    return Status::OK();
  }));
  keySlots.clear();
  std::vector<int64_t> groupBase(static_cast<size_t>(P) + 1, 0);
  for (int64_t p = 0; p < P; ++p) groupBase[p + 1] = groupBase[p] + static_cast<int64_t>(reps[p].size());
  const int64_t G = groupBase[P];
  // Unsorted groups come out in order of first appearance: each group's
  // first row, in group order, for the reorder at the end.
  std::vector<int64_t> firstRow;
  if (!options.sort && P > 1) {
    firstRow.reserve(static_cast<size_t>(G));
    for (int64_t p = 0; p < P; ++p) firstRow.insert(firstRow.end(), reps[p].begin(), reps[p].end());
  }
  std::vector<std::vector<uint32_t>>().swap(reps);

  // Aggregate: every partition writes its own range of group slots.
  std::vector<Output> outputs(requests.size());
  for (size_t a = 0; a < requests.size(); ++a) {
    const Request& r = requests[a];
    Output& o = outputs[a];
    const auto id = r.values->type()->id();
    int64_t width = 8;
    if ((r.kind == Kind::kMin || r.kind == Kind::kMax) && r.values->type()->byte_width() > 0) {
      width = r.values->type()->byte_width();
    }
    ARROW_ASSIGN_OR_RAISE(o.values, AllocateMutableBufferWithoutZeroPadding(
                                        std::max<int64_t>(1, G) * width, KernelMemoryPool()));
    std::memset(o.values->mutable_data(), 0, static_cast<size_t>(G * width));
    if (r.kind == Kind::kMin || r.kind == Kind::kMax) {
      o.has.assign(static_cast<size_t>(G), 0);
      DispatchNumeric(id, [&](auto tag) {
        using T = decltype(tag);
        T start;
        if constexpr (std::is_floating_point_v<T>) {
          start = std::numeric_limits<T>::quiet_NaN();
        } else {
          start = r.kind == Kind::kMax ? std::numeric_limits<T>::lowest()
                                       : std::numeric_limits<T>::max();
        }
        std::fill(o.values->mutable_data_as<T>(), o.values->mutable_data_as<T>() + G, start);
      });
    } else if (r.kind == Kind::kMean) {
      o.counts.assign(static_cast<size_t>(G), 0);
      if (id == arrow::Type::DOUBLE && options.sum_mode == GroupByAggregateOptions::LongDouble) {
        o.wide.assign(static_cast<size_t>(G), -0.0L);
      }
      if (id == arrow::Type::DOUBLE && options.sum_mode == GroupByAggregateOptions::Kahan) {
        o.carry.assign(static_cast<size_t>(G), 0.0);
      }
    } else if (r.kind == Kind::kSum && id == arrow::Type::DOUBLE) {
      if (options.sum_mode == GroupByAggregateOptions::LongDouble) o.wide.assign(static_cast<size_t>(G), 0.0L);
      if (options.sum_mode == GroupByAggregateOptions::Kahan) o.carry.assign(static_cast<size_t>(G), 0.0);
    }
  }
  ARROW_RETURN_NOT_OK(RunTasks(parallel, P, [&](int64_t p) -> Status {
    for (size_t a = 0; a < requests.size(); ++a) {
      const Request& r = requests[a];
      Output& o = outputs[a];
      Slice sl{entries + partStart[p], nullptr, nullptr, partStart[p + 1] - partStart[p],
               groupBase[p]};
      if (r.column >= 0) {
        const Scattered& sc = scattered[r.column];
        if (sc.values) sl.values = sc.values.data() + partStart[p] * sc.width;
        if (sc.valid) sl.valid = sc.valid.data() + partStart[p];
      }
      const auto id = r.values->type()->id();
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

  // Finish: key columns from the groups' first rows, then one column per request.
  GroupByArrays keyArrays(keys.size()), results(requests.size());
  for (size_t c = 0; c < keys.size(); ++c) {
    ARROW_ASSIGN_OR_RAISE(keyArrays[c],
                          GatherKey(*keys[c], k.columns[c], partKeys, groupBase, K, c, parallel));
  }
  for (size_t a = 0; a < requests.size(); ++a) {
    const Request& r = requests[a];
    Output& o = outputs[a];
    std::shared_ptr<arrow::Buffer> bitmap;
    int64_t nulls = 0;
    std::shared_ptr<arrow::DataType> type = arrow::int64();
    if (r.kind == Kind::kSum) {
      type = r.values->type();
      if (!o.wide.empty()) {
        double* s = o.values->mutable_data_as<double>();
        for (int64_t g = 0; g < G; ++g) s[g] = static_cast<double>(o.wide[g]);
      }
    } else if (r.kind == Kind::kMean) {
      type = arrow::float64();
      double* s = o.values->mutable_data_as<double>();
      o.has.resize(static_cast<size_t>(G));
      for (int64_t g = 0; g < G; ++g) {
        o.has[g] = o.counts[g] > 0;
        if (!o.wide.empty()) s[g] = static_cast<double>(o.wide[g]);
        s[g] = o.has[g] ? s[g] / static_cast<double>(o.counts[g]) : 0.0;
      }
      ARROW_ASSIGN_OR_RAISE(bitmap, BitmapOf(o.has, &nulls));
    } else if (r.kind == Kind::kMin || r.kind == Kind::kMax) {
      type = r.values->type();
      ARROW_ASSIGN_OR_RAISE(bitmap, BitmapOf(o.has, &nulls));
      const int64_t width = type->byte_width();
      for (int64_t g = 0; g < G; ++g) {
        if (!o.has[g]) std::memset(o.values->mutable_data() + g * width, 0, static_cast<size_t>(width));
      }
    }
    results[a] = arrow::MakeArray(ArrayData::Make(type, G, {bitmap, o.values}, nulls, 0));
  }
  if (options.sort && G > 1) ARROW_RETURN_NOT_OK(SortGroupsByKeys(keyArrays, results));
  if (!firstRow.empty() && G > 1) {
    ARROW_RETURN_NOT_OK(OrderGroupsByFirstRow(firstRow, keyArrays, results));
  }
  Columns out;
  ARROW_RETURN_NOT_OK(appendArrays(out, keyArrays));
  ARROW_RETURN_NOT_OK(appendArrays(out, results));
  return out;
}

}  // namespace internal
}  // namespace zelk
