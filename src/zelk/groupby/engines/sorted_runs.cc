// Aggregation over a key column in ascending order: every group is one run
// of rows. The rows are cut into morsels of a fixed size; each morsel, on its
// own pool task, checks that its keys never descend (from the last key of
// the morsel before it) and counts the runs that start in it; the counts give
// every morsel the number of its first group. A second pass writes each
// run's first row and key. Then every request aggregates, morsel by morsel,
// the runs that start in that morsel, each run in row order to its end
// (also past the morsel's last row), so a group's values are accumulated in
// row order by one task whatever the pool size: the partitioned engine's
// accumulation, bit for bit, with no hash table and no merge.
#include "zelk/groupby/front/sorted_runs.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api_vector.h>
#include <arrow/util/bit_util.h>

#include "zelk/errors.h"
#include "zelk/groupby/engines/hash_requests.h"
#include "zelk/log.h"
#include "zelk/memory.h"
#include "zelk/parallel.h"
#include "zelk/type_dispatch.h"
#include "zelk/utils.h"

namespace zelk {
namespace internal {

namespace {

using arrow::Status;
using arrow::bit_util::GetBit;

constexpr int64_t kMorselRows = int64_t{1} << 16;

using hash_requests::Kind;
using hash_requests::KindOf;

// A fixed-width column read by row number, whatever its chunking: the
// non-empty chunks, each with its first row.
struct Pieces {
  std::vector<int64_t> begin;          // first row of every chunk, then the row count
  std::vector<const uint8_t*> values;  // element 0 of every chunk (null: width 0)
  std::vector<const uint8_t*> valid;   // validity bitmap, or null
  std::vector<int64_t> bitOffset;

  static Pieces Of(const arrow::ChunkedArray& column, int width) {
    Pieces p;
    int64_t row = 0;
    for (const auto& chunk : column.chunks()) {
      const auto& d = *chunk->data();
      if (d.length == 0) continue;
      p.begin.push_back(row);
      const uint8_t* v = nullptr;
      if (width > 0 && d.buffers.size() > 1 && d.buffers[1] != nullptr) {
        v = d.buffers[1]->data() + d.offset * width;
      }
      p.values.push_back(v);
      const bool nulls = d.buffers[0] != nullptr && d.GetNullCount() > 0;
      p.valid.push_back(nulls ? d.buffers[0]->data() : nullptr);
      p.bitOffset.push_back(d.offset);
      row += d.length;
    }
    p.begin.push_back(row);
    return p;
  }
  // The chunk that holds `row` (< the row count).
  size_t Find(int64_t row) const {
    return static_cast<size_t>(std::upper_bound(begin.begin(), begin.end(), row) - begin.begin()) -
           1;
  }
};

// ---------------------------------------------------------------------------
// Runs of the key
// ---------------------------------------------------------------------------
struct RunIndex {
  int64_t groups = 0;
  std::vector<int64_t> firstGroup;        // per morsel, then the group count
  std::shared_ptr<arrow::Buffer> starts;  // int64 first row of every group, then the row count
  std::shared_ptr<arrow::Buffer> keys;    // the key of every group
};

// Whether the key never descends, and then its runs. False when it descends.
template <typename T>
arrow::Result<bool> FindRuns(const Pieces& key, int64_t rows, bool parallel, RunIndex* out) {
  const int64_t M = (rows + kMorselRows - 1) / kMorselRows;
  std::vector<int64_t> counts(static_cast<size_t>(M) + 1, 0);
  std::atomic<bool> descends{false};
  auto at = [&](size_t c, int64_t j) { return reinterpret_cast<const T*>(key.values[c])[j]; };
  ARROW_RETURN_NOT_OK(RunTasks(parallel, M, [&](int64_t m) -> Status {
    const int64_t b = m * kMorselRows, e = std::min(rows, b + kMorselRows);
    size_t c = key.Find(b);
    T prev = b > 0 ? (b - 1 >= key.begin[c] ? at(c, b - 1 - key.begin[c])
                                            : at(c - 1, b - 1 - key.begin[c - 1]))
                   : T();
    int64_t runs = b == 0 ? 1 : 0;
    bool down = false;
    for (int64_t i = b; i < e && !down;) {
      while (key.begin[c + 1] <= i) ++c;
      const int64_t stop = std::min(e, key.begin[c + 1]);
      const T* k = reinterpret_cast<const T*>(key.values[c]);
      const int64_t j0 = i - key.begin[c], j1 = stop - key.begin[c];
      if (i > 0) {
        down |= k[j0] < prev;
        runs += k[j0] != prev;
      }
      // Blocks of rows, so that a descent found stops the morsel soon.
      for (int64_t j = j0 + 1; j < j1 && !down;) {
        const int64_t jEnd = std::min(j1, j + 4096);
        bool d = false;
        int64_t r = 0;
        for (; j < jEnd; ++j) {
          d |= k[j] < k[j - 1];
          r += k[j] != k[j - 1];
        }
        down |= d;
        runs += r;
        if (descends.load(std::memory_order_relaxed)) down = true;
      }
      prev = k[j1 - 1];
      i = stop;
    }
    if (down) descends.store(true, std::memory_order_relaxed);
    counts[m] = runs;
    return Status::OK();
  }));
  if (descends.load()) return false;
  out->firstGroup.assign(static_cast<size_t>(M) + 1, 0);
  for (int64_t m = 0; m < M; ++m) out->firstGroup[m + 1] = out->firstGroup[m] + counts[m];
  const int64_t G = out->firstGroup[M];
  out->groups = G;
  ARROW_ASSIGN_OR_RAISE(auto starts,
                        AllocateMutableBufferWithoutZeroPadding((G + 1) * 8, KernelMemoryPool()));
  ARROW_ASSIGN_OR_RAISE(auto keys, AllocateMutableBufferWithoutZeroPadding(
                                       std::max<int64_t>(1, G) * static_cast<int64_t>(sizeof(T)),
                                       KernelMemoryPool()));
  int64_t* s = starts->mutable_data_as<int64_t>();
  T* kOut = keys->mutable_data_as<T>();
  s[G] = rows;
  ARROW_RETURN_NOT_OK(RunTasks(parallel, M, [&](int64_t m) -> Status {
    const int64_t b = m * kMorselRows, e = std::min(rows, b + kMorselRows);
    int64_t o = out->firstGroup[m];
    size_t c = key.Find(b);
    T prev = b > 0 ? (b - 1 >= key.begin[c] ? at(c, b - 1 - key.begin[c])
                                            : at(c - 1, b - 1 - key.begin[c - 1]))
                   : T();
    for (int64_t i = b; i < e;) {
      while (key.begin[c + 1] <= i) ++c;
      const int64_t stop = std::min(e, key.begin[c + 1]);
      const T* k = reinterpret_cast<const T*>(key.values[c]);
      const int64_t base = key.begin[c];
      const int64_t j0 = i - base, j1 = stop - base;
      if (i == 0 || k[j0] != prev) {
        s[o] = i;
        kOut[o++] = k[j0];
      }
      for (int64_t j = j0 + 1; j < j1; ++j) {
        if (k[j] != k[j - 1]) {
          s[o] = base + j;
          kOut[o++] = k[j];
        }
      }
      prev = k[j1 - 1];
      i = stop;
    }
    return o == out->firstGroup[m + 1]
               ? Status::OK()
               : Status::Invalid("group-by: the key changed while it was read");
  }));
  out->starts = std::move(starts);
  out->keys = std::move(keys);
  return true;
}

// ---------------------------------------------------------------------------
// Accumulation
// ---------------------------------------------------------------------------
// Runs acc over the groups [g0, g1): Open(), Add(values, j) for every valid
// row of the group in row order (j indexes the chunk's values), Close(g).
template <typename Acc>
void Walk(const Pieces& col, const int64_t* starts, int64_t g0, int64_t g1, Acc& acc) {
  if (g0 >= g1) return;
  size_t c = col.Find(starts[g0]);
  for (int64_t g = g0; g < g1; ++g) {
    acc.Open();
    int64_t i = starts[g];
    const int64_t end = starts[g + 1];
    while (i < end) {
      while (col.begin[c + 1] <= i) ++c;
      const int64_t base = col.begin[c];
      const int64_t stop = std::min(end, col.begin[c + 1]);
      const uint8_t* v = col.values[c];
      const uint8_t* bits = col.valid[c];
      if (bits == nullptr) {
        for (int64_t j = i - base; j < stop - base; ++j) acc.Add(v, j);
      } else {
        const int64_t shift = col.bitOffset[c];
        for (int64_t j = i - base; j < stop - base; ++j) {
          if (GetBit(bits, j + shift)) acc.Add(v, j);
        }
      }
      i = stop;
    }
    acc.Close(g);
  }
}

template <typename T>
inline T ValueAt(const uint8_t* v, int64_t j) {
  return reinterpret_cast<const T*>(v)[j];
}

struct LongDoubleSum {
  double* out;
  long double L = 0.0L;
  void Open() { L = 0.0L; }
  void Add(const uint8_t* v, int64_t j) { L = L + ValueAt<double>(v, j); }
  void Close(int64_t g) { out[g] = static_cast<double>(L); }
};

struct KahanSum {
  double* out;
  double s = 0.0, c = 0.0;
  void Open() { s = c = 0.0; }
  void Add(const uint8_t* v, int64_t j) {
    const double y = ValueAt<double>(v, j) - c;
    const double t = y + s;
    c = (t - s) - y;
    s = t;
  }
  void Close(int64_t g) { out[g] = s; }
};

struct PlainSum {
  double* out;
  double s = 0.0;
  void Open() { s = 0.0; }
  void Add(const uint8_t* v, int64_t j) { s = s + ValueAt<double>(v, j); }
  void Close(int64_t g) { out[g] = s; }
};

template <typename T>
struct IntegerSum {
  using U = std::make_unsigned_t<T>;
  T* out;
  U s = 0;
  void Open() { s = 0; }
  void Add(const uint8_t* v, int64_t j) {
    s = static_cast<U>(s + static_cast<U>(ValueAt<T>(v, j)));
  }
  void Close(int64_t g) { out[g] = static_cast<T>(s); }
};

template <typename T>
struct Mean {
  double* out;
  uint8_t* valid;
  int32_t mode;
  long double L = -0.0L;
  double s = 0.0, c = 0.0;
  int64_t k = 0;
  void Open() {
    L = -0.0L;
    s = c = 0.0;
    k = 0;
  }
  void Add(const uint8_t* v, int64_t j) {
    const double x = static_cast<double>(ValueAt<T>(v, j));
    if (mode == GroupByAggregateOptions::LongDouble) {
      L = x + L;
    } else if (mode == GroupByAggregateOptions::Kahan) {
      if (k == 0) {
        s = x;
        c = 0.0;
      } else {
        const double y = x - c;
        const double t = y + s;
        c = (t - s) - y;
        s = t;
      }
    } else {
      s = k == 0 ? x : x + s;
    }
    ++k;
  }
  void Close(int64_t g) {
    double r = mode == GroupByAggregateOptions::LongDouble ? static_cast<double>(L) : s;
    r = k > 0 ? r / static_cast<double>(k) : 0.0;
    out[g] = r;
    valid[g] = k > 0;
  }
};

template <typename T, bool kMax>
struct Extreme {
  T* out;
  uint8_t* valid;
  T held{};
  bool has = false;
  static T Start() {
    if constexpr (std::is_floating_point_v<T>) {
      return std::numeric_limits<T>::quiet_NaN();
    } else {
      return kMax ? std::numeric_limits<T>::lowest() : std::numeric_limits<T>::max();
    }
  }
  void Open() {
    held = Start();
    has = false;
  }
  void Add(const uint8_t* v, int64_t j) {
    const T x = ValueAt<T>(v, j);
    bool nanHeld = false;
    if constexpr (std::is_floating_point_v<T>) nanHeld = held != held;
    const bool wins = kMax ? x > held : x < held;
    held = (wins || nanHeld) ? x : held;
    has = true;
  }
  void Close(int64_t g) {
    out[g] = has ? held : T{};
    valid[g] = has;
  }
};

struct ValidCount {
  int64_t* out;
  int64_t k = 0;
  void Open() { k = 0; }
  void Add(const uint8_t*, int64_t) { ++k; }
  void Close(int64_t g) { out[g] = k; }
};

struct Request {
  Kind kind;
  int countMode = arrow::compute::CountOptions::ONLY_VALID;
  std::shared_ptr<arrow::ChunkedArray> values;
  std::shared_ptr<arrow::DataType> type;  // of the result
  Pieces pieces;
  std::shared_ptr<arrow::ResizableBuffer> out;
  std::vector<uint8_t> valid;  // one byte per group, nullable results
};

using hash_requests::kReadTypes;

// The requests' results over the groups of morsel m.
void Aggregate(Request& r, const RunIndex& runs, int64_t m, int32_t sumMode) {
  const int64_t* s = runs.starts->data_as<int64_t>();
  const int64_t g0 = runs.firstGroup[m], g1 = runs.firstGroup[m + 1];
  uint8_t* out = r.out->mutable_data();
  const auto id = r.values->type()->id();
  switch (r.kind) {
    case Kind::kCount: {
      int64_t* k = reinterpret_cast<int64_t*>(out);
      if (r.countMode == arrow::compute::CountOptions::ALL) {
        for (int64_t g = g0; g < g1; ++g) k[g] = s[g + 1] - s[g];
        return;
      }
      ValidCount acc{k};
      Walk(r.pieces, s, g0, g1, acc);
      if (r.countMode == arrow::compute::CountOptions::ONLY_NULL) {
        for (int64_t g = g0; g < g1; ++g) k[g] = (s[g + 1] - s[g]) - k[g];
      }
      return;
    }
    case Kind::kSum:
      if (id == arrow::Type::DOUBLE) {
        double* d = reinterpret_cast<double*>(out);
        if (sumMode == GroupByAggregateOptions::LongDouble) {
          LongDoubleSum acc{d};
          Walk(r.pieces, s, g0, g1, acc);
        } else if (sumMode == GroupByAggregateOptions::Kahan) {
          KahanSum acc{d};
          Walk(r.pieces, s, g0, g1, acc);
        } else {
          PlainSum acc{d};
          Walk(r.pieces, s, g0, g1, acc);
        }
      } else if (id == arrow::Type::INT64) {
        IntegerSum<int64_t> acc{reinterpret_cast<int64_t*>(out)};
        Walk(r.pieces, s, g0, g1, acc);
      } else {
        IntegerSum<uint64_t> acc{reinterpret_cast<uint64_t*>(out)};
        Walk(r.pieces, s, g0, g1, acc);
      }
      return;
    case Kind::kMean: {
      auto run = [&](auto tag) {
        using T = decltype(tag);
        // Only float64 values use the compensated or long double accumulation.
        Mean<T> acc{reinterpret_cast<double*>(out), r.valid.data(),
                    std::is_same_v<T, double> ? sumMode : 0};
        Walk(r.pieces, s, g0, g1, acc);
      };
      DispatchByType(id, kReadTypes, run, [&] { run(double{}); });
      return;
    }
    case Kind::kMin:
    case Kind::kMax: {
      auto run = [&](auto tag) {
        using T = decltype(tag);
        if (r.kind == Kind::kMax) {
          Extreme<T, true> acc{reinterpret_cast<T*>(out), r.valid.data()};
          Walk(r.pieces, s, g0, g1, acc);
        } else {
          Extreme<T, false> acc{reinterpret_cast<T*>(out), r.valid.data()};
          Walk(r.pieces, s, g0, g1, acc);
        }
      };
      DispatchByType(id, kReadTypes, run, [&] { run(double{}); });
      return;
    }
  }
}

// A further key column, read row after row: its bytes per row (fixed width,
// or binary with int32 or int64 offsets).
struct KeyBytes {
  struct Chunk {
    int64_t begin;
    const uint8_t* values;   // fixed width: element 0; binary: the data
    const uint8_t* offsets;  // binary: offset 0 (int32 or int64)
  };
  std::vector<Chunk> chunks;
  std::vector<int64_t> begin;  // first row of every chunk, then the row count
  int width = 0;               // fixed width, or 0 for binary
  bool large = false;          // int64 offsets
  arrow::Type::type id = arrow::Type::NA;

  static bool Of(const arrow::ChunkedArray& column, KeyBytes* out) {
    const auto& type = *column.type();
    const auto id = type.id();
    const bool binary = id == arrow::Type::STRING || id == arrow::Type::BINARY ||
                        id == arrow::Type::LARGE_STRING || id == arrow::Type::LARGE_BINARY;
    if (!binary) {
      if (id == arrow::Type::BOOL || id == arrow::Type::NA || id == arrow::Type::DICTIONARY ||
          id == arrow::Type::EXTENSION || type.byte_width() <= 0 || !arrow::is_fixed_width(id)) {
        return false;
      }
      out->width = type.byte_width();
    }
    out->large = id == arrow::Type::LARGE_STRING || id == arrow::Type::LARGE_BINARY;
    out->id = id;
    int64_t row = 0;
    for (const auto& chunk : column.chunks()) {
      const auto& d = *chunk->data();
      if (d.length == 0) continue;
      Chunk c{row, nullptr, nullptr};
      if (binary) {
        if (d.buffers.size() < 3 || d.buffers[1] == nullptr) return false;
        c.offsets = d.buffers[1]->data() + d.offset * (out->large ? 8 : 4);
        static const uint8_t kEmpty[1] = {0};
        c.values = d.buffers[2] != nullptr ? d.buffers[2]->data() : kEmpty;
      } else {
        if (d.buffers.size() < 2 || d.buffers[1] == nullptr) return false;
        c.values = d.buffers[1]->data() + d.offset * out->width;
      }
      out->chunks.push_back(c);
      out->begin.push_back(row);
      row += d.length;
    }
    out->begin.push_back(row);
    return true;
  }
  size_t Find(int64_t row) const {
    return static_cast<size_t>(std::upper_bound(begin.begin(), begin.end(), row) - begin.begin()) -
           1;
  }
  // The bytes of row `row` of chunk c.
  void Row(size_t c, int64_t row, const uint8_t** p, int64_t* n) const {
    const Chunk& k = chunks[c];
    const int64_t j = row - k.begin;
    if (width > 0) {
      *p = k.values + j * width;
      *n = width;
    } else if (large) {
      const int64_t* o = reinterpret_cast<const int64_t*>(k.offsets);
      *p = k.values + o[j];
      *n = o[j + 1] - o[j];
    } else {
      const int32_t* o = reinterpret_cast<const int32_t*>(k.offsets);
      *p = k.values + o[j];
      *n = o[j + 1] - o[j];
    }
  }
};

// Whether every row of every run of morsel m has the bytes of the run's
// first row in `key`.
bool ConstantOnRuns(const KeyBytes& key, const int64_t* starts, int64_t g0, int64_t g1) {
  if (g0 >= g1) return true;
  size_t c = key.Find(starts[g0]);
  for (int64_t g = g0; g < g1; ++g) {
    const uint8_t* first = nullptr;
    int64_t firstLength = 0;
    for (int64_t i = starts[g]; i < starts[g + 1]; ++i) {
      while (key.begin[c + 1] <= i) ++c;
      const uint8_t* p;
      int64_t n;
      key.Row(c, i, &p, &n);
      if (i == starts[g]) {
        // A float key of NaN (missing) or -0.0 (grouped with 0.0) is left
        // to the hash engines.
        if (key.id == arrow::Type::DOUBLE || key.id == arrow::Type::FLOAT) {
          double x;
          if (key.id == arrow::Type::DOUBLE) {
            std::memcpy(&x, p, 8);
          } else {
            float f;
            std::memcpy(&f, p, 4);
            x = f;
          }
          if (x != x || (x == 0.0 && std::signbit(x))) return false;
        } else if (key.id == arrow::Type::HALF_FLOAT) {
          return false;
        }
        first = p;
        firstLength = n;
      } else if (n != firstLength || std::memcmp(p, first, static_cast<size_t>(n)) != 0) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

arrow::Result<Columns> GroupByAggregateSortedRuns(const Columns& values, const Columns& keys,
                                                  const Aggregates& aggregates,
                                                  const GroupByAggregateOptions& options) {
  auto refuse = [] { return Declined("the keys are not in ascending runs"); };
  if (keys.empty()) return refuse();
  for (const auto& k : keys) {
    if (k == nullptr || k->null_count() != 0 || k->length() != keys[0]->length()) return refuse();
  }
  const auto& key = *keys[0];
  const int64_t rows = key.length();
  if (rows <= 0) return refuse();
  std::vector<KeyBytes> further(keys.size() - 1);
  for (size_t c = 1; c < keys.size(); ++c) {
    if (!KeyBytes::Of(*keys[c], &further[c - 1])) return refuse();
  }
  std::vector<Request> requests;
  for (const auto& a : aggregates) {
    Request r;
    if (!KindOf(a.function, &r.kind)) return refuse();
    const int index = TargetIndex(a);
    if (index < 0 || static_cast<size_t>(index) >= values.size()) return refuse();
    r.values = values[index];
    if (r.values == nullptr || r.values->length() != rows) return refuse();
    const auto id = r.values->type()->id();
    if (!hash_requests::ServesValueType(r.kind, id)) return refuse();
    if (r.kind == Kind::kCount) {
      if (a.options != nullptr) {
        if (a.options->options_type() != arrow::compute::CountOptions().options_type())
          return refuse();
        r.countMode = static_cast<const arrow::compute::CountOptions&>(*a.options).mode;
      }
      r.type = arrow::int64();
    } else {
      if (a.options != nullptr) return refuse();
      r.type = r.kind == Kind::kMean ? arrow::float64() : r.values->type();
    }
    const int width = r.kind == Kind::kCount ? 0 : r.values->type()->byte_width();
    r.pieces = Pieces::Of(*r.values, width);
    requests.push_back(std::move(r));
  }
  const Pieces keyPieces = Pieces::Of(key, key.type()->byte_width());
  const bool parallel = options.use_threads;
  RunIndex runs;
  bool sorted = false;
  // Integer keys compare by value at their width and signedness; dates,
  // times, timestamps and durations as their stored integers.
  bool served = DispatchByType(
      StorageTypeId(key.type()->id()), kInts,
      [&](auto tag) {
        using T = decltype(tag);
        auto found = FindRuns<T>(keyPieces, rows, parallel, &runs);
        if (!found.ok()) {
          runs.groups = -1;
          return true;
        }
        sorted = *found;
        return true;
      },
      [] { return false; });
  if (!served) return refuse();
  if (runs.groups < 0) return Status::OutOfMemory("group-by: no memory for the runs of the key");
  if (!sorted) return refuse();
  const int64_t G = runs.groups;
  const int64_t M = static_cast<int64_t>(runs.firstGroup.size()) - 1;
  // Further keys: every run of the first key must hold one value of each
  // (bytes equal), so that the runs are the groups of all keys.
  if (!further.empty()) {
    std::atomic<bool> varies{false};
    const int64_t* s = runs.starts->data_as<int64_t>();
    ARROW_RETURN_NOT_OK(RunTasks(parallel, M, [&](int64_t m) -> Status {
      for (const auto& k : further) {
        if (varies.load(std::memory_order_relaxed)) return Status::OK();
        if (!ConstantOnRuns(k, s, runs.firstGroup[m], runs.firstGroup[m + 1])) {
          varies.store(true, std::memory_order_relaxed);
        }
      }
      return Status::OK();
    }));
    if (varies.load()) return refuse();
  }
  ZELK_LOG(3) << "GroupByAggregateSortedRuns: " << G << " runs of " << keys.size() << " key(s)\n";
  for (auto& r : requests) {
    ARROW_ASSIGN_OR_RAISE(r.out,
                          AllocateMutableBufferWithoutZeroPadding(
                              std::max<int64_t>(1, G) * r.type->byte_width(), KernelMemoryPool()));
    if (r.kind == Kind::kMean || r.kind == Kind::kMin || r.kind == Kind::kMax) {
      r.valid.assign(static_cast<size_t>(G), 0);
    }
  }
  const int64_t R = static_cast<int64_t>(requests.size());
  ARROW_RETURN_NOT_OK(RunTasks(parallel, R * M, [&](int64_t t) -> Status {
    Aggregate(requests[t / M], runs, t % M, options.sum_mode);
    return Status::OK();
  }));
  Columns out;
  ARROW_RETURN_NOT_OK(appendArrays(
      out, {arrow::MakeArray(arrow::ArrayData::Make(key.type(), G, {nullptr, runs.keys}, 0, 0))}));
  if (keys.size() > 1) {
    // The further keys' values at the runs' first rows.
    auto firstRows =
        arrow::MakeArray(arrow::ArrayData::Make(arrow::int64(), G, {nullptr, runs.starts}, 0, 0));
    for (size_t c = 1; c < keys.size(); ++c) {
      ARROW_ASSIGN_OR_RAISE(
          auto taken, arrow::compute::Take(keys[c], firstRows, arrow::compute::TakeOptions(false),
                                           KernelExecContext()));
      out.push_back(taken.chunked_array());
    }
  }
  for (auto& r : requests) {
    std::shared_ptr<arrow::Buffer> bitmap;
    int64_t nulls = 0;
    if (!r.valid.empty()) {
      for (uint8_t b : r.valid) nulls += b == 0;
      if (nulls > 0) {
        ARROW_ASSIGN_OR_RAISE(auto bits, AllocateMutableBufferWithoutZeroPadding(
                                             arrow::bit_util::BytesForBits(G), KernelMemoryPool()));
        uint8_t* p = bits->mutable_data();
        std::memset(p, 0, static_cast<size_t>(bits->size()));
        for (int64_t g = 0; g < G; ++g) {
          if (r.valid[g]) arrow::bit_util::SetBit(p, g);
        }
        bitmap = std::move(bits);
      }
    }
    ARROW_RETURN_NOT_OK(appendArrays(
        out, {arrow::MakeArray(arrow::ArrayData::Make(r.type, G, {bitmap, r.out}, nulls, 0))}));
  }
  ZELK_LOG(3) << "GroupByAggregateSortedRuns: done\n";
  return out;
}

}  // namespace internal
}  // namespace zelk
