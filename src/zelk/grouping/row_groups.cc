// Grouping of rows by equal keys: rows are hashed in parallel slices and
// scattered into hash partitions (row order kept inside each partition); each
// partition then finds its groups with its own hash table, as one task.
#include "zelk/grouping/row_groups.h"

#include <atomic>
#include <optional>
#include <type_traits>
#include <cmath>
#include <cstring>

#include <absl/container/flat_hash_map.h>
#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/compute/row/grouper.h>
#include <arrow/extension_type.h>

#include "zelk/concatenate.h"
#include "zelk/extension_values.h"
#include "zelk/compute/categories_kept.h"
#include "zelk/hash_mix.h"
#include "zelk/lent_memory.h"
#include "zelk/parallel.h"
#include "zelk/type_dispatch.h"
#include "zelk/utils.h"

namespace zelk {
namespace internal {

namespace {

using arrow::Array;
using arrow::ChunkedArray;
using arrow::Result;
using arrow::Status;
using arrow::Type;

// The bits of a floating-point key, canonical: one NaN, and +0.0 for -0.0.
inline uint64_t CanonicalBits(float f) {
  if (std::isnan(f)) return 0x7FC00000u;
  if (f == 0) return 0;
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
inline uint64_t CanonicalBits(double d) {
  if (std::isnan(d)) return 0x7FF8000000000000ULL;
  if (d == 0) return 0;
  uint64_t u;
  std::memcpy(&u, &d, 8);
  return u;
}

// A key column's values as one array (concatenated when chunked).
Result<std::shared_ptr<Array>> ContiguousKeyArray(const std::shared_ptr<ChunkedArray>& col,
                                                  bool parallel) {
  if (col->num_chunks() == 0) return arrow::MakeEmptyArray(col->type());
  if (col->num_chunks() == 1) return col->chunk(0);
  return Concatenate(col->chunks(), parallel);
}

// Integer and temporal types: keys read as their fixed-width bits.
bool IsFixedWidthIntegral(Type::type id) {
  return arrow::is_integer(id) || IsTemporalOrDuration(id);
}

// One key column as a contiguous array, read row by row.
struct KeyColumn {
  enum Kind { kFixed, kFloat, kDouble, kBool, kBinary32, kBinary64 };
  Kind kind = kFixed;
  int width = 8;
  std::shared_ptr<Array> array;
  const uint8_t* validity = nullptr;  // null: no nulls
  const uint8_t* values = nullptr;    // fixed width: first element; binary: data
  const int32_t* offsets32 = nullptr;
  const int64_t* offsets64 = nullptr;
  int64_t offset = 0;  // bit offset of the validity / bool values

  bool Valid(int64_t r) const {
    return validity == nullptr || arrow::bit_util::GetBit(validity, offset + r);
  }
  // The value as 64 bits; floating-point values canonical (one NaN, +0.0).
  uint64_t Bits(int64_t r) const {
    switch (kind) {
      case kBool:
        return arrow::bit_util::GetBit(values, offset + r) ? 1 : 0;
      case kFloat: {
        float f;
        std::memcpy(&f, values + 4 * r, 4);
        return CanonicalBits(f);
      }
      case kDouble: {
        double d;
        std::memcpy(&d, values + 8 * r, 8);
        return CanonicalBits(d);
      }
      default: {
        uint64_t u = 0;
        std::memcpy(&u, values + static_cast<int64_t>(width) * r, static_cast<size_t>(width));
        return u;
      }
    }
  }
  std::pair<const uint8_t*, int64_t> Bytes(int64_t r) const {
    if (kind == kBinary32) return {values + offsets32[r], offsets32[r + 1] - offsets32[r]};
    return {values + offsets64[r], offsets64[r + 1] - offsets64[r]};
  }
  uint64_t Hash(int64_t r) const {
    if (!Valid(r)) return 0x5bd1e9955bd1e995ULL;
    if (kind == kBinary32 || kind == kBinary64) {
      auto [p, n] = Bytes(r);
      return HashBytes(p, static_cast<size_t>(n));
    }
    return MixHash(Bits(r) + 0x632BE59BD9B4E019ULL);
  }
  bool Equal(int64_t a, int64_t b) const {
    const bool va = Valid(a), vb = Valid(b);
    if (!va || !vb) return va == vb;
    if (kind == kBinary32 || kind == kBinary64) {
      auto [pa, na] = Bytes(a);
      auto [pb, nb] = Bytes(b);
      return na == nb && (na == 0 || std::memcmp(pa, pb, static_cast<size_t>(na)) == 0);
    }
    return Bits(a) == Bits(b);
  }
};

// A key column reads as KeyColumn when its type allows; false otherwise.
Result<bool> MakeKeyColumn(const std::shared_ptr<ChunkedArray>& col, bool parallel,
                           KeyColumn* out) {
  const auto& type = *col->type();
  KeyColumn k;
  const Type::type id = type.id();
  if (id == Type::BOOL) {
    k.kind = KeyColumn::kBool;
  } else if (id == Type::FLOAT) {
    k.kind = KeyColumn::kFloat;
  } else if (id == Type::DOUBLE) {
    k.kind = KeyColumn::kDouble;
  } else if (IsFixedWidthIntegral(id)) {
    k.kind = KeyColumn::kFixed;
    k.width = type.bit_width() / 8;
  } else if (id == Type::STRING || id == Type::BINARY || id == Type::LARGE_STRING ||
             id == Type::LARGE_BINARY) {
    k.kind = KeyColumn::kBinary32;
  } else {
    return false;
  }
  ARROW_ASSIGN_OR_RAISE(k.array, ContiguousKeyArray(col, parallel));
  const auto& d = *k.array->data();
  k.offset = d.offset;
  k.validity = d.GetNullCount() > 0 ? d.buffers[0]->data() : nullptr;
  const Type::type aid = k.array->type_id();
  if (k.kind == KeyColumn::kBinary32 && (aid == Type::LARGE_STRING || aid == Type::LARGE_BINARY)) {
    k.kind = KeyColumn::kBinary64;
  }
  switch (k.kind) {
    case KeyColumn::kBool:
      k.values = d.buffers[1]->data();
      break;
    case KeyColumn::kBinary32:
      k.offsets32 = d.GetValues<int32_t>(1);
      k.values = d.buffers[2] != nullptr ? d.buffers[2]->data() : nullptr;
      break;
    case KeyColumn::kBinary64:
      k.offsets64 = d.GetValues<int64_t>(1);
      k.values = d.buffers[2] != nullptr ? d.buffers[2]->data() : nullptr;
      break;
    default:
      k.values = d.buffers[1]->data() + d.offset * (k.kind == KeyColumn::kFixed   ? k.width
                                                    : k.kind == KeyColumn::kFloat ? 4
                                                                                  : 8);
      break;
  }
  *out = std::move(k);
  return true;
}

struct RowHash {
  const uint64_t* h;
  size_t operator()(int64_t r) const { return static_cast<size_t>(h[r]); }
};
struct RowEq {
  const std::vector<KeyColumn>* keys;
  bool operator()(int64_t a, int64_t b) const {
    for (const auto& k : *keys) {
      if (!k.Equal(a, b)) return false;
    }
    return true;
  }
};

using RowTable = absl::flat_hash_map<int64_t, uint32_t, RowHash, RowEq>;

// Groups of one run of rows, found with one hash table.
struct LocalGroups {
  std::vector<int64_t> first, last, count;
  // Adds row r (rows come in ascending order); returns its group.
  uint32_t Add(RowTable& table, int64_t r) {
    auto [it, inserted] = table.try_emplace(r, static_cast<uint32_t>(first.size()));
    const uint32_t g = it->second;
    if (inserted) {
      first.push_back(r);
      last.push_back(r);
      count.push_back(1);
    } else {
      last[g] = r;
      ++count[g];
    }
    return g;
  }
};

// Few groups: every slice finds its own groups, and the groups of all slices
// are merged in slice order (the merge costs the number of slice groups).
// Many groups: rows are scattered into hash partitions, each partition a task.
constexpr int64_t kLocalGroupLimit = int64_t{1} << 16;

// Adds the rows [begin, end) of a slice with add(r) while its groups stay
// few: stops once `groups` holds more than kLocalGroupLimit (and says so in
// `too_many`), or when another slice has said so.
template <typename Groups, typename Add>
void AddWhileFew(int64_t begin, int64_t end, const Groups& groups, std::atomic<bool>* too_many,
                 Add add) {
  for (int64_t r = begin; r < end; ++r) {
    add(r);
    if (static_cast<int64_t>(groups.first.size()) > kLocalGroupLimit) {
      too_many->store(true, std::memory_order_relaxed);
      return;
    }
    if ((r & 4095) == 0 && too_many->load(std::memory_order_relaxed)) return;
  }
}

// Merges the groups of the P slices (each with first, last and count per
// group) in slice order into `out`; `find(s, l, next, &fresh)` gives the
// merged id of group l of slice s (`next` when it is new). With `gid`, the
// slice-local ids of the rows (slice length S) become the merged ids.
template <typename Groups, typename Find>
Status MergeSliceGroups(const std::vector<Groups>& local, int64_t n, int64_t S, bool parallel,
                        Find find, uint32_t* gid, RowGroups* out) {
  const int64_t P = static_cast<int64_t>(local.size());
  std::vector<std::vector<uint32_t>> to_global(static_cast<size_t>(P));
  for (int64_t s = 0; s < P; ++s) {
    const Groups& lg = local[s];
    to_global[s].resize(lg.first.size());
    for (size_t l = 0; l < lg.first.size(); ++l) {
      bool fresh;
      const uint32_t g = find(s, l, static_cast<uint32_t>(out->first_row.size()), &fresh);
      if (fresh) {
        out->first_row.push_back(lg.first[l]);
        out->last_row.push_back(lg.last[l]);
        out->count.push_back(lg.count[l]);
      } else {
        out->last_row[g] = lg.last[l];
        out->count[g] += lg.count[l];
      }
      to_global[s][l] = g;
    }
  }
  if (gid == nullptr) return Status::OK();
  return RunTasks(parallel, P, [&](int64_t s) -> Status {
    const int64_t begin = std::min(n, s * S), end = std::min(n, begin + S);
    const uint32_t* map = to_global[s].data();
    for (int64_t r = begin; r < end; ++r) gid[r] = map[gid[r]];
    return Status::OK();
  });
}

// Write cursors of a scatter into R partitions, partition-major and then
// slice, from the per-slice counts counts[s * R + p]: starts[s * R + p], and
// part_begin[p] the first position of partition p (part_begin[R] the total).
void PartitionCursors(const std::vector<int64_t>& counts, int64_t P, int64_t R,
                      std::vector<int64_t>* starts, std::vector<int64_t>* part_begin) {
  starts->assign(static_cast<size_t>(P * R), 0);
  part_begin->assign(static_cast<size_t>(R + 1), 0);
  int64_t pos = 0;
  for (int64_t p = 0; p < R; ++p) {
    (*part_begin)[p] = pos;
    for (int64_t s = 0; s < P; ++s) {
      (*starts)[s * R + p] = pos;
      pos += counts[s * R + p];
    }
  }
  (*part_begin)[R] = pos;
}

// Numbers the groups of the partitions one after the other (within a
// partition, by first row) and copies their first and last rows and counts
// into `out`, with out->runs the first group of every partition; `also(p,
// base)` runs in the task of partition p, whose first group is `base`.
template <typename Groups, typename Also>
Status ConcatenatePartitionGroups(const std::vector<Groups>& parts, bool parallel, Also also,
                                  RowGroups* out) {
  const int64_t R = static_cast<int64_t>(parts.size());
  std::vector<int64_t> group_base(static_cast<size_t>(R + 1), 0);
  for (int64_t p = 0; p < R; ++p) {
    group_base[p + 1] = group_base[p] + static_cast<int64_t>(parts[p].first.size());
  }
  const int64_t G = group_base[R];
  out->runs = group_base;
  out->first_row.resize(static_cast<size_t>(G));
  out->last_row.resize(static_cast<size_t>(G));
  out->count.resize(static_cast<size_t>(G));
  return RunTasks(parallel, R, [&](int64_t p) -> Status {
    const Groups& part = parts[p];
    const int64_t base = group_base[p];
    std::copy(part.first.begin(), part.first.end(), out->first_row.begin() + base);
    std::copy(part.last.begin(), part.last.end(), out->last_row.begin() + base);
    std::copy(part.count.begin(), part.count.end(), out->count.begin() + base);
    also(p, base);
    return Status::OK();
  });
}

Result<RowGroups> GroupHashed(const std::vector<KeyColumn>& keys, int64_t n, bool parallel) {
  const int64_t P = parallel ? GetPoolCapacity() : 1;
  const int64_t S = SliceLength(n, P);
  RowGroups out;
  out.num_rows = n;
  out.group_of_row.reset(new uint32_t[static_cast<size_t>(n)]);
  std::unique_ptr<uint64_t[]> h(new uint64_t[static_cast<size_t>(n)]);
  const RowHash hasher{h.get()};
  const RowEq eq{&keys};

  // Pass 1: hashes, and local groups while they stay few.
  std::vector<LocalGroups> local(static_cast<size_t>(P));
  std::atomic<bool> too_many{false};
  ARROW_RETURN_NOT_OK(RunTasks(parallel, P, [&](int64_t s) -> Status {
    const int64_t begin = std::min(n, s * S), end = std::min(n, begin + S);
    for (int64_t r = begin; r < end; ++r) {
      uint64_t x = 0x27D4EB2F165667C5ULL;
      for (const auto& k : keys) x = MixHash(x ^ k.Hash(r)) + 0x9E3779B97F4A7C15ULL;
      h[r] = x;
    }
    RowTable table(0, hasher, eq);
    LocalGroups& lg = local[s];
    AddWhileFew(begin, end, lg, &too_many,
                [&](int64_t r) { out.group_of_row[r] = lg.Add(table, r); });
    return Status::OK();
  }));

  if (!too_many.load()) {
    RowTable table(0, hasher, eq);
    auto find = [&](int64_t s, size_t l, uint32_t next, bool* fresh) {
      auto [it, inserted] = table.try_emplace(local[s].first[l], next);
      *fresh = inserted;
      return it->second;
    };
    ARROW_RETURN_NOT_OK(
        MergeSliceGroups(local, n, S, parallel, find, out.group_of_row.get(), &out));
    return out;
  }
  local.clear();

  // Pass 2: rows of each partition in ascending row order (partition-major,
  // then slice), then one task per partition.
  int bits = 0;
  while ((int64_t{1} << bits) < 4 * P && bits < 10) ++bits;
  const int64_t R = int64_t{1} << bits;
  auto part_of = [&](uint64_t x) -> int64_t {
    return bits == 0 ? 0 : static_cast<int64_t>(x >> (64 - bits));
  };
  std::vector<int64_t> counts(static_cast<size_t>(P * R), 0);
  ARROW_RETURN_NOT_OK(RunTasks(parallel, P, [&](int64_t s) -> Status {
    const int64_t begin = std::min(n, s * S), end = std::min(n, begin + S);
    int64_t* c = counts.data() + s * R;
    for (int64_t r = begin; r < end; ++r) ++c[part_of(h[r])];
    return Status::OK();
  }));
  std::vector<int64_t> starts, part_begin;
  PartitionCursors(counts, P, R, &starts, &part_begin);
  std::unique_ptr<int64_t[]> rows(new int64_t[static_cast<size_t>(n)]);
  ARROW_RETURN_NOT_OK(RunTasks(parallel, P, [&](int64_t s) -> Status {
    const int64_t begin = std::min(n, s * S), end = std::min(n, begin + S);
    int64_t* next = starts.data() + s * R;
    for (int64_t r = begin; r < end; ++r) rows[next[part_of(h[r])]++] = r;
    return Status::OK();
  }));
  std::vector<LocalGroups> parts(static_cast<size_t>(R));
  ARROW_RETURN_NOT_OK(RunTasks(parallel, R, [&](int64_t p) -> Status {
    RowTable table(0, hasher, eq);
    for (int64_t i = part_begin[p]; i < part_begin[p + 1]; ++i) {
      out.group_of_row[rows[i]] = parts[p].Add(table, rows[i]);
    }
    return Status::OK();
  }));
  ARROW_RETURN_NOT_OK(ConcatenatePartitionGroups(
      parts, parallel,
      [&](int64_t p, int64_t base) {
        for (int64_t i = part_begin[p]; i < part_begin[p + 1]; ++i) {
          out.group_of_row[rows[i]] += static_cast<uint32_t>(base);
        }
      },
      &out));
  return out;
}

// ---------------------------------------------------------------------------
// One fixed-width key: its values as 64-bit keys of plain hash tables.
// ---------------------------------------------------------------------------
template <typename T>
struct TypedKey {
  const T* v;
  const uint8_t* validity;
  int64_t offset;
  bool Valid(int64_t r) const {
    return validity == nullptr || arrow::bit_util::GetBit(validity, offset + r);
  }
  uint64_t Key(int64_t r) const {
    if constexpr (std::is_floating_point_v<T>) {
      return CanonicalBits(v[r]);
    } else if constexpr (std::is_same_v<T, bool>) {
      return arrow::bit_util::GetBit(reinterpret_cast<const uint8_t*>(v), offset + r) ? 1 : 0;
    } else {
      return static_cast<uint64_t>(static_cast<std::make_unsigned_t<T>>(v[r]));
    }
  }
  // An order-preserving unsigned image of an integer value.
  uint64_t Ordered(int64_t r) const {
    if constexpr (std::is_same_v<T, bool>) {
      return Key(r);
    } else if constexpr (std::is_signed_v<T>) {
      return static_cast<uint64_t>(static_cast<int64_t>(v[r])) ^ (uint64_t{1} << 63);
    } else {
      return static_cast<uint64_t>(v[r]);
    }
  }
};

// Integer keys over a small range: per-slice counters indexed by the value.
constexpr uint64_t kDenseSpan = uint64_t{1} << 16;

template <typename K>
Result<bool> GroupDense(const K& key, int64_t n, bool parallel, bool with_rows, RowGroups* out) {
  const int64_t P = parallel ? GetPoolCapacity() : 1;
  const int64_t S = SliceLength(n, P);
  {
    // A quick look at the first rows: a wide range there settles it.
    uint64_t l = ~uint64_t{0}, h = 0;
    for (int64_t r = 0; r < std::min<int64_t>(n, 4096); ++r) {
      if (!key.Valid(r)) continue;
      l = std::min(l, key.Ordered(r));
      h = std::max(h, key.Ordered(r));
    }
    if (l <= h && h - l >= kDenseSpan) return false;
  }
  std::vector<uint64_t> lo(P, ~uint64_t{0}), hi(P, 0);
  ARROW_RETURN_NOT_OK(RunTasks(parallel, P, [&](int64_t s) -> Status {
    const int64_t begin = std::min(n, s * S), end = std::min(n, begin + S);
    uint64_t l = ~uint64_t{0}, h = 0;
    for (int64_t r = begin; r < end; ++r) {
      if (!key.Valid(r)) continue;
      const uint64_t o = key.Ordered(r);
      l = std::min(l, o);
      h = std::max(h, o);
    }
    lo[s] = l;
    hi[s] = h;
    return Status::OK();
  }));
  const uint64_t mn = *std::min_element(lo.begin(), lo.end());
  const uint64_t mx = *std::max_element(hi.begin(), hi.end());
  if (mn <= mx && mx - mn >= kDenseSpan) return false;
  const int64_t span = mn <= mx ? static_cast<int64_t>(mx - mn) + 1 : 0;
  const int64_t slots = span + 1;  // the last slot is the null key
  std::vector<std::vector<int64_t>> first(P), last(P), count(P);
  ARROW_RETURN_NOT_OK(RunTasks(parallel, P, [&](int64_t s) -> Status {
    const int64_t begin = std::min(n, s * S), end = std::min(n, begin + S);
    first[s].assign(slots, -1);
    last[s].assign(slots, -1);
    count[s].assign(slots, 0);
    int64_t* f = first[s].data();
    int64_t* l = last[s].data();
    int64_t* c = count[s].data();
    for (int64_t r = begin; r < end; ++r) {
      const int64_t slot = key.Valid(r) ? static_cast<int64_t>(key.Ordered(r) - mn) : span;
      if (f[slot] < 0) f[slot] = r;
      l[slot] = r;
      ++c[slot];
    }
    return Status::OK();
  }));
  std::vector<uint32_t> id_of_slot(static_cast<size_t>(slots), 0);
  for (int64_t v = 0; v < slots; ++v) {
    int64_t f = -1, l = -1, c = 0;
    for (int64_t s = 0; s < P; ++s) {
      if (count[s][v] == 0) continue;
      if (f < 0) f = first[s][v];
      l = last[s][v];
      c += count[s][v];
    }
    if (c == 0) continue;
    id_of_slot[v] = static_cast<uint32_t>(out->first_row.size());
    out->first_row.push_back(f);
    out->last_row.push_back(l);
    out->count.push_back(c);
  }
  if (with_rows) {
    uint32_t* gid = out->group_of_row.get();
    ARROW_RETURN_NOT_OK(RunTasks(parallel, P, [&](int64_t s) -> Status {
      const int64_t begin = std::min(n, s * S), end = std::min(n, begin + S);
      for (int64_t r = begin; r < end; ++r) {
        gid[r] = id_of_slot[key.Valid(r) ? static_cast<int64_t>(key.Ordered(r) - mn) : span];
      }
      return Status::OK();
    }));
  }
  return true;
}

// Open-addressing table from 64-bit keys to group ids: Fibonacci hashing,
// linear probing, grown at half load. Small tables stay in L1.
class KeyTable {
 public:
  KeyTable() { Allocate(16); }
  void reserve(size_t n) {
    size_t cap = 16;
    while (cap < 2 * n) cap <<= 1;
    if (cap > keys_.size()) Rehash(cap);
  }
  // The id of `key`, inserting `fresh` when absent; `inserted` tells which.
  uint32_t FindOrInsert(uint64_t key, uint32_t fresh, bool* inserted) {
    size_t i = Slot(key);
    for (;;) {
      const uint32_t id = ids_[i];
      if (id == kEmpty) break;
      if (keys_[i] == key) {
        *inserted = false;
        return id;
      }
      i = (i + 1) & mask_;
    }
    keys_[i] = key;
    ids_[i] = fresh;
    *inserted = true;
    if (++size_ * 2 > keys_.size()) Rehash(keys_.size() * 2);
    return fresh;
  }

 private:
  static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
  size_t Slot(uint64_t key) const {
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ULL) >> shift_) & mask_;
  }
  void Allocate(size_t cap) {
    keys_.assign(cap, 0);
    ids_.assign(cap, kEmpty);
    mask_ = cap - 1;
    int bits = 0;
    while ((size_t{1} << bits) < cap) ++bits;
    shift_ = 64 - bits;
  }
  void Rehash(size_t cap) {
    std::vector<uint64_t> keys = std::move(keys_);
    std::vector<uint32_t> ids = std::move(ids_);
    Allocate(cap);
    for (size_t j = 0; j < keys.size(); ++j) {
      if (ids[j] == kEmpty) continue;
      size_t i = Slot(keys[j]);
      while (ids_[i] != kEmpty) i = (i + 1) & mask_;
      keys_[i] = keys[j];
      ids_[i] = ids[j];
    }
  }
  std::vector<uint64_t> keys_;
  std::vector<uint32_t> ids_;
  size_t mask_ = 0, size_ = 0;
  int shift_ = 60;
};

// Groups of one run of rows of a single key; the null key is its own group.
struct KeyGroups {
  KeyTable table;
  int64_t null_group = -1;
  std::vector<int64_t> first, last, count;
  std::vector<uint64_t> keys;  // per group (unused for the null group)
  uint32_t New(int64_t r, uint64_t key) {
    first.push_back(r);
    last.push_back(r);
    count.push_back(1);
    keys.push_back(key);
    return static_cast<uint32_t>(first.size() - 1);
  }
  template <typename K>
  uint32_t Add(const K& k, int64_t r) {
    if (!k.Valid(r)) {
      if (null_group < 0) {
        null_group = New(r, 0);
        return static_cast<uint32_t>(null_group);
      }
      Hit(static_cast<uint32_t>(null_group), r);
      return static_cast<uint32_t>(null_group);
    }
    const uint64_t key = k.Key(r);
    bool inserted;
    const uint32_t g = table.FindOrInsert(key, static_cast<uint32_t>(first.size()), &inserted);
    if (inserted) return New(r, key);
    Hit(g, r);
    return g;
  }
  void Hit(uint32_t g, int64_t r) {
    last[g] = r;
    ++count[g];
  }
};

template <typename T, typename K>
Result<RowGroups> GroupSingleKey(const K& key, int64_t n, bool parallel, bool with_rows) {
  const int64_t P = parallel ? GetPoolCapacity() : 1;
  const int64_t S = SliceLength(n, P);
  RowGroups out;
  out.num_rows = n;
  if (with_rows) out.group_of_row.reset(new uint32_t[static_cast<size_t>(n)]);
  uint32_t* gid = out.group_of_row.get();
  if constexpr (!std::is_floating_point_v<T>) {
    ARROW_ASSIGN_OR_RAISE(bool dense, GroupDense(key, n, parallel, with_rows, &out));
    if (dense) return out;
  }

  std::vector<KeyGroups> local(static_cast<size_t>(P));
  std::atomic<bool> too_many{false};
  ARROW_RETURN_NOT_OK(RunTasks(parallel, P, [&](int64_t s) -> Status {
    const int64_t begin = std::min(n, s * S), end = std::min(n, begin + S);
    KeyGroups& g = local[s];
    AddWhileFew(begin, end, g, &too_many, [&](int64_t r) {
      const uint32_t id = g.Add(key, r);
      if (gid != nullptr) gid[r] = id;
    });
    return Status::OK();
  }));

  if (!too_many.load()) {
    KeyTable table;
    int64_t null_group = -1;
    auto find = [&](int64_t s, size_t l, uint32_t next, bool* fresh) {
      const KeyGroups& g = local[s];
      if (static_cast<int64_t>(l) != g.null_group)
        return table.FindOrInsert(g.keys[l], next, fresh);
      *fresh = null_group < 0;
      if (*fresh) null_group = next;
      return static_cast<uint32_t>(null_group);
    };
    ARROW_RETURN_NOT_OK(MergeSliceGroups(local, n, S, parallel, find, gid, &out));
    return out;
  }
  local.clear();

  // Many groups: the keys (with their rows) are scattered into hash
  // partitions, row order kept inside each; every partition finds its groups
  // reading its keys in sequence, and the group ids go back to the rows by
  // the reverse scatter. Partitions are sized to keep their tables in cache.
  // The null key lives in partition 0.
  int bits = 0;
  const int64_t want = std::min<int64_t>(256, std::max<int64_t>(4 * P, 64));
  while ((int64_t{1} << bits) < want) ++bits;
  const int64_t R = int64_t{1} << bits;
  // The partition of every row, kept for the scatters.
  // Scratch of the scatter from Arrow's memory pool, which keeps freed pages
  // for the next call (fresh pages from the system cost a fault each).
  ARROW_ASSIGN_OR_RAISE(std::unique_ptr<arrow::Buffer> part_buffer, arrow::AllocateBuffer(n));
  uint8_t* part = part_buffer->mutable_data();
  std::vector<int64_t> counts(static_cast<size_t>(P * R), 0);
  ARROW_RETURN_NOT_OK(RunTasks(parallel, P, [&](int64_t s) -> Status {
    const int64_t begin = std::min(n, s * S), end = std::min(n, begin + S);
    int64_t* c = counts.data() + s * R;
    for (int64_t r = begin; r < end; ++r) {
      const uint8_t p = key.Valid(r) ? static_cast<uint8_t>(MixHash(key.Key(r)) >> (64 - bits)) : 0;
      part[r] = p;
      ++c[p];
    }
    return Status::OK();
  }));
  std::vector<int64_t> starts, part_begin;
  PartitionCursors(counts, P, R, &starts, &part_begin);
  // One record per row, partition-major: one write stream per partition.
  struct Entry {
    uint64_t key;
    uint32_t row;
    uint32_t valid;
  };
  ARROW_ASSIGN_OR_RAISE(std::unique_ptr<arrow::Buffer> entry_buffer,
                        arrow::AllocateBuffer(n * static_cast<int64_t>(sizeof(Entry))));
  Entry* entries = reinterpret_cast<Entry*>(entry_buffer->mutable_data());
  ARROW_RETURN_NOT_OK(RunTasks(parallel, P, [&](int64_t s) -> Status {
    const int64_t begin = std::min(n, s * S), end = std::min(n, begin + S);
    std::vector<int64_t> next(starts.begin() + s * R, starts.begin() + (s + 1) * R);
    for (int64_t r = begin; r < end; ++r) {
      const bool v = key.Valid(r);
      entries[next[part[r]]++] = Entry{v ? key.Key(r) : 0, static_cast<uint32_t>(r), v ? 1u : 0u};
    }
    return Status::OK();
  }));
  // Partition-ordered keys as a key reader of their own.
  struct Scattered {
    const Entry* e;
    bool Valid(int64_t i) const { return e[i].valid != 0; }
    uint64_t Key(int64_t i) const { return e[i].key; }
  } scattered{entries};
  // The group of every scattered row, within its partition (for the reverse
  // scatter, only when the rows' groups are asked for).
  std::unique_ptr<arrow::Buffer> slot_buffer;
  if (with_rows) {
    ARROW_ASSIGN_OR_RAISE(slot_buffer,
                          arrow::AllocateBuffer(n * static_cast<int64_t>(sizeof(uint32_t))));
  }
  uint32_t* slot = with_rows ? reinterpret_cast<uint32_t*>(slot_buffer->mutable_data()) : nullptr;
  std::vector<KeyGroups> parts(static_cast<size_t>(R));
  ARROW_RETURN_NOT_OK(RunTasks(parallel, R, [&](int64_t p) -> Status {
    KeyGroups& g = parts[p];
    g.table.reserve(
        static_cast<size_t>(std::min<int64_t>((part_begin[p + 1] - part_begin[p]) / 4, 1 << 16)));
    for (int64_t i = part_begin[p]; i < part_begin[p + 1]; ++i) {
      // Rows are added in ascending order; the reader sees positions.
      const uint32_t id = g.Add(scattered, i);
      if (slot != nullptr) slot[i] = id;
    }
    // The groups' first and last positions become rows.
    for (auto& f : g.first) f = entries[f].row;
    for (auto& l : g.last) l = entries[l].row;
    return Status::OK();
  }));
  entry_buffer.reset();
  ARROW_RETURN_NOT_OK(ConcatenatePartitionGroups(parts, parallel, [](int64_t, int64_t) {}, &out));
  const std::vector<int64_t>& group_base = out.runs;
  if (with_rows) {
    // Reverse scatter: each slice walks its rows again with its cursors.
    ARROW_RETURN_NOT_OK(RunTasks(parallel, P, [&](int64_t s) -> Status {
      const int64_t begin = std::min(n, s * S), end = std::min(n, begin + S);
      std::vector<int64_t> next(starts.begin() + s * R, starts.begin() + (s + 1) * R);
      for (int64_t r = begin; r < end; ++r) {
        const int64_t p = part[r];
        gid[r] = static_cast<uint32_t>(group_base[p]) + slot[next[p]++];
      }
      return Status::OK();
    }));
  }
  return out;
}

// The single-key path for fixed-width and boolean columns, or null when the
// column is of another kind.
Result<std::optional<RowGroups>> TryGroupSingleKey(const std::shared_ptr<ChunkedArray>& col,
                                                   bool parallel, bool with_rows) {
  const Type::type id = col->type()->id();
  const bool fixed = IsFixedWidthIntegral(id) || arrow::is_floating(id) || id == Type::BOOL;
  if (!fixed || id == Type::HALF_FLOAT) return std::optional<RowGroups>();
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<Array> a, ContiguousKeyArray(col, parallel));
  const auto& d = *a->data();
  const int64_t n = d.length;
  const uint8_t* validity = d.GetNullCount() > 0 ? d.buffers[0]->data() : nullptr;
  auto run = [&](auto tag) -> Result<std::optional<RowGroups>> {
    using T = decltype(tag);
    TypedKey<T> k;
    if constexpr (std::is_same_v<T, bool>) {
      k.v = reinterpret_cast<const bool*>(d.buffers[1]->data());
    } else {
      k.v = d.GetValues<T>(1);
    }
    k.validity = validity;
    k.offset = d.offset;
    ARROW_ASSIGN_OR_RAISE(auto g, GroupSingleKey<T>(k, n, parallel, with_rows));
    if (!with_rows) g.group_of_row.reset();
    return std::optional<RowGroups>(std::move(g));
  };
  // Dates, times, timestamps and durations group as their stored integers.
  return DispatchByType(StorageTypeId(id),
                        TypeSet<bool, float, double, uint8_t, uint16_t, uint32_t, uint64_t, int8_t,
                                int16_t, int32_t>{},
                        run, [&] { return run(int64_t{}); });
}

// Any key types, through Arrow's grouper (serial).
Result<RowGroups> GroupWithArrow(const std::vector<std::shared_ptr<ChunkedArray>>& keys) {
  ARROW_ASSIGN_OR_RAISE(auto rechunked, RechunkChunkedArraysConsistently(keys, 0, false, false));
  std::vector<arrow::TypeHolder> types;
  for (const auto& k : rechunked) types.emplace_back(k->type());
  ARROW_ASSIGN_OR_RAISE(auto grouper,
                        arrow::compute::Grouper::Make(types, internal::KernelExecContext()));
  RowGroups out;
  out.num_rows = rechunked[0]->length();
  out.group_of_row.reset(new uint32_t[static_cast<size_t>(out.num_rows)]);
  int64_t row = 0;
  for (int c = 0; c < rechunked[0]->num_chunks(); ++c) {
    std::vector<arrow::Datum> values;
    for (const auto& k : rechunked) values.emplace_back(k->chunk(c));
    arrow::compute::ExecBatch batch(std::move(values), rechunked[0]->chunk(c)->length());
    ARROW_ASSIGN_OR_RAISE(auto ids, grouper->Consume(arrow::compute::ExecSpan(batch)));
    const std::shared_ptr<arrow::Array> id_array = ids.make_array();  // kept alive while read
    const auto& arr = static_cast<const arrow::UInt32Array&>(*id_array);
    for (int64_t i = 0; i < arr.length(); ++i) out.group_of_row[row++] = arr.Value(i);
  }
  const int64_t G = grouper->num_groups();
  out.first_row.assign(static_cast<size_t>(G), -1);
  out.last_row.assign(static_cast<size_t>(G), -1);
  out.count.assign(static_cast<size_t>(G), 0);
  for (int64_t r = 0; r < out.num_rows; ++r) {
    const int64_t g = out.group_of_row[r];
    if (out.first_row[g] < 0) out.first_row[g] = r;
    out.last_row[g] = r;
    ++out.count[g];
  }
  return out;
}

}  // namespace

Result<RowGroups> GroupRows(const std::vector<std::shared_ptr<ChunkedArray>>& lent_keys,
                            bool parallel, bool with_rows) {
  if (lent_keys.empty()) return Status::Invalid("no key columns");
  // Keys are hashed into partitions, then read again by partition: read once.
  ARROW_ASSIGN_OR_RAISE(const std::vector<std::shared_ptr<ChunkedArray>> keys, Steady(lent_keys));
  const int64_t n = keys[0]->length();
  for (const auto& k : keys) {
    if (k == nullptr) return Status::Invalid("key column is null");
    if (k->length() != n) return Status::Invalid("length of column is not same");
  }
  if (n >= (int64_t{1} << 32) - 1) return Status::NotImplemented("GroupRows: 2^32 rows or more");
  std::vector<std::shared_ptr<ChunkedArray>> decoded;
  for (const auto& given : keys) {
    std::shared_ptr<ChunkedArray> key = given;
    if (key->type()->id() == Type::DICTIONARY) {
      // Equal values may sit at different codes (chunks with their own
      // dictionaries, repeated entries): group the values (those of an
      // extension type, intervals among them, by their storage).
      ARROW_ASSIGN_OR_RAISE(key, DecodeDictionary(key));
    }
    // Periods by their ordinals, intervals by their two bounds.
    ARROW_ASSIGN_OR_RAISE(auto comparable, ComparableColumns(key));
    decoded.insert(decoded.end(), comparable.begin(), comparable.end());
  }
  if (decoded.size() == 1) {
    ARROW_ASSIGN_OR_RAISE(auto single, TryGroupSingleKey(decoded[0], parallel, with_rows));
    if (single.has_value()) return std::move(*single);
  }
  std::vector<KeyColumn> columns(decoded.size());
  for (size_t i = 0; i < decoded.size(); ++i) {
    ARROW_ASSIGN_OR_RAISE(bool hashable, MakeKeyColumn(decoded[i], parallel, &columns[i]));
    // Arrow's grouper takes what the hashed path does not, as the same
    // comparable columns (it takes no interval or dictionary of them).
    if (!hashable) return GroupWithArrow(decoded);
  }
  ARROW_ASSIGN_OR_RAISE(auto groups, GroupHashed(columns, n, parallel));
  if (!with_rows) groups.group_of_row.reset();
  return groups;
}

void GroupsInRowOrder(const RowGroups& groups, bool parallel, std::vector<int64_t>* ids,
                      std::vector<int64_t>* first_rows) {
  const int64_t n = groups.num_rows;
  const int64_t G = groups.num_groups();
  ids->clear();
  first_rows->clear();
  ids->reserve(static_cast<size_t>(G));
  first_rows->reserve(static_cast<size_t>(G));
  if (G <= n / 16 || G < 100000 || groups.runs.empty()) {
    // Few groups, or no runs: sort the groups by first row.
    for (int64_t g = 0; g < G; ++g) ids->push_back(g);
    std::sort(ids->begin(), ids->end(),
              [&](int64_t a, int64_t b) { return groups.first_row[a] < groups.first_row[b]; });
    for (int64_t g : *ids) first_rows->push_back(groups.first_row[g]);
    return;
  }
  // Many groups in runs of ascending first rows: every slice of rows merges,
  // from each run, the groups whose first row falls in the slice.
  const int64_t P = parallel ? GetPoolCapacity() : 1;
  const int64_t S = SliceLength(n, P);
  const auto& runs = groups.runs;
  const size_t R = runs.size() - 1;
  std::vector<std::vector<int64_t>> found(static_cast<size_t>(P));
  (void)RunTasks(parallel, P, [&](int64_t s) -> Status {
    const int64_t begin = std::min(n, s * S), end = std::min(n, begin + S);
    using Head = std::pair<int64_t, int64_t>;  // (first row, group)
    std::vector<Head> heap;
    std::vector<int64_t> stop(R);
    auto first = groups.first_row.begin();
    for (size_t r = 0; r < R; ++r) {
      const int64_t lo = std::lower_bound(first + runs[r], first + runs[r + 1], begin) - first;
      stop[r] = std::lower_bound(first + lo, first + runs[r + 1], end) - first;
      if (lo < stop[r]) heap.emplace_back(groups.first_row[lo], lo);
    }
    auto cmp = [](const Head& a, const Head& b) { return a.first > b.first; };
    std::make_heap(heap.begin(), heap.end(), cmp);
    std::vector<size_t> run_of;
    auto& out = found[s];
    while (!heap.empty()) {
      std::pop_heap(heap.begin(), heap.end(), cmp);
      const int64_t g = heap.back().second;
      heap.pop_back();
      out.push_back(g);
      const size_t r =
          static_cast<size_t>(std::upper_bound(runs.begin(), runs.end(), g) - runs.begin() - 1);
      if (g + 1 < stop[r]) {
        heap.emplace_back(groups.first_row[g + 1], g + 1);
        std::push_heap(heap.begin(), heap.end(), cmp);
      }
    }
    return Status::OK();
  });
  for (const auto& f : found) {
    for (int64_t g : f) {
      ids->push_back(g);
      first_rows->push_back(groups.first_row[g]);
    }
  }
}

}  // namespace internal
}  // namespace zelk
