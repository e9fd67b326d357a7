// Group-wise row selection and broadcast on the native engine's morsel
// grouping (morsel_groups.h).
#include "zelk/groupby/morsel_groups.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <type_traits>
#include <cstdlib>
#include <sys/mman.h>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/util/bit_util.h>

#include "zelk/groupby/engine_internal.h"
#include "zelk/memory.h"
#include "zelk/parallel.h"
#include "zelk/utils.h"

namespace zelk {

namespace {

using arrow::ArrayData;
using arrow::ChunkedArray;
using arrow::Status;
using internal::KeyTable;
using internal::TargetGrouper;

// The rows' morsels, each morsel's local group ids and the global id of every
// local group. A negative local id is a row with a null key: under `dropna`
// it has no group, otherwise it belongs to the morsel's last local group.
struct MorselGrouping {
  std::vector<int64_t> offsets;  // numMorsels + 1 row offsets
  // One grouper per morsel: its `groupIds` array holds the morsel's row ids, and `hasNegativeIds`
  // tells whether a row in it has a null key.
  std::vector<TargetGrouper> local;
  // `remap[s][l]` is the global id of local group `l` of morsel `s`. These are raw pointers into
  // the arrays held by `owned`, so both must live and move together.
  std::vector<const int64_t*> remap;
  std::vector<int64_t> localGroups;
  std::vector<std::shared_ptr<ArrayData>> owned;  // keeps the remaps alive
  int64_t numGroups = 0;
  bool dropna = false;
  // Valid once `offsets` is filled: offsets 0, 4, 8, 10 describe three morsels, while an empty
  // vector would give -1.
  int64_t morsels() const { return static_cast<int64_t>(offsets.size()) - 1; }
};

// Groups in two phases. The keys of a morsel are first grouped alone, giving a key table and local
// row ids. The tables are then merged, which yields the local-to-global map of each morsel. Row
// ids are not rewritten: if a morsel's remap is {3, 0}, its rows with local id 0 belong to global
// group 3.
arrow::Result<MorselGrouping> GroupMorsels(const GroupByColumnList& keys, bool dropna,
                                           bool parallel) {
  if (keys.empty() || keys.size() > 2) return Status::NotImplemented("MultiKey is disabled");
  const int64_t n = keys[0]->length();
  for (const auto& k : keys) {
    // The key columns are cut at the same offsets below, so a row number has to mean the same row
    // in both.
    if (k->length() != n) return Status::Invalid("group-by key columns of different lengths");
  }
  GroupByAggregateOptions options;
  options.dropna = dropna;
  // Group order does not matter to the broadcast: results are looked up by id and come out in row
  // order.
  options.sort = false;
  options.use_threads = parallel;
  options.key_grouping = GroupByAggregateOptions::HashKeys;
  const GroupByAggregateHint hint;
  ARROW_ASSIGN_OR_RAISE(auto rechunked,
                        internal::RechunkChunkedArraysConsistently(keys, 0, false, false));
  MorselGrouping m;
  m.dropna = dropna;
  m.offsets = internal::SliceOffsets(n, options.morsel_rows);
  const int64_t S = m.morsels();
  // `tables` and `local` get their full size before the tasks start. Task `s` then writes only
  // element `s`, so no lock is needed and no vector grows under another task.
  std::vector<KeyTable> tables(S);
  m.local.resize(S);
  ARROW_RETURN_NOT_OK(internal::RunTasks(parallel, S, [&](int64_t s) -> Status {
    internal::GroupByColumns slice;
    for (const auto& k : rechunked) {
      slice.push_back(k->Slice(m.offsets[s], m.offsets[s + 1] - m.offsets[s]));
    }
    ARROW_ASSIGN_OR_RAISE(auto grouped, internal::groupingKeys(slice, options, hint));
    tables[s] = std::move(grouped.first);
    m.local[s] = std::move(grouped.second);
    return Status::OK();
  }));
  // The merge reads the tables of all morsels, so it has to follow the whole first pass.
  ARROW_ASSIGN_OR_RAISE(auto merged, internal::mergeKeySlices(tables, options, hint, parallel));
  m.remap.resize(S);
  m.localGroups.resize(S);
  for (int64_t s = 0; s < S; ++s) {
    const auto& ids = merged.second.at(s).groupIds;
    // The ids are read through a plain int64 pointer below, so another element type has to stop
    // here instead of being misread.
    if (ids->type->id() != arrow::Type::INT64) {
      return Status::Invalid("group-by key merge: unexpected remap type");
    }
    // `GetValues<int64_t>(1)` already applies the array's offset, so the pointer can be indexed by
    // local group id directly.
    m.remap[s] = ids->GetValues<int64_t>(1);
    m.localGroups[s] = ids->length;
    m.owned.push_back(ids);
    // Overwritten for each morsel, so the last one's value stays. The broadcast sizes its totals
    // by it and indexes them with remapped ids, so it must be the global count. Without morsels it
    // stays 0.
    m.numGroups = merged.second.at(s).numGroups;
  }
  return m;
}

// Calls f(ids) with the morsel's id array typed as int32 or int64.
template <typename F>
Status VisitIds(const TargetGrouper& g, F&& f) {
  // `f` is compiled for both id widths, and its return value is ignored. A callback that can fail
  // has to pass its status out through a captured variable, as the broadcast at the end does.
  switch (g.groupIds->type->id()) {
    case arrow::Type::INT32:
      f(g.groupIds->GetValues<int32_t>(1));
      return Status::OK();
    case arrow::Type::INT64:
      f(g.groupIds->GetValues<int64_t>(1));
      return Status::OK();
    default:
      return Status::Invalid("group-by ids of type ", g.groupIds->type->ToString());
  }
}

// The local group of a row, or -1 for a row without a group.
template <typename Id>
inline int64_t LocalGroup(Id id, int64_t localGroups, bool dropna) {
  // With 4 local groups, id -1 becomes group 3 when nulls form a group, and -1 when `dropna`
  // leaves the row out. Callers that pass `dropna` must test for a negative result before
  // indexing.
  if (id >= 0) return static_cast<int64_t>(id);
  return dropna ? -1 : localGroups - 1;
}

// ---------------------------------------------------------------------------
// Kept rows
// ---------------------------------------------------------------------------
enum class Keep { First, Last, None };

// The match is exact and case-sensitive. `None` keeps just the rows whose key occurs once, so it
// needs both the first and the last row of a key.
arrow::Result<Keep> ParseKeep(const std::string& keep) {
  if (keep == "first") return Keep::First;
  if (keep == "last") return Keep::Last;
  if (keep == "none") return Keep::None;
  return Status::Invalid("DropDuplicates: unsupported keep");
}

// A failed exchange reloads `cur`, so the loop tests `v` against the newest value and ends as soon
// as another task has stored something as small. Relaxed order is enough because the entry guards
// no other data and is read in a later `RunTasks` pass.
template <typename T>
void AtomicMin(std::atomic<T>& a, T v) {
  T cur = a.load(std::memory_order_relaxed);
  while (v < cur && !a.compare_exchange_weak(cur, v, std::memory_order_relaxed)) {
  }
}
template <typename T>
void AtomicMax(std::atomic<T>& a, T v) {
  T cur = a.load(std::memory_order_relaxed);
  while (v > cur && !a.compare_exchange_weak(cur, v, std::memory_order_relaxed)) {
  }
}

// ---------------------------------------------------------------------------
// Dense codes of integer keys
// ---------------------------------------------------------------------------
// Integer-like key columns (integers, booleans, dates, times, timestamps,
// durations) whose value ranges multiply to a small number of slots: every row
// gets the slot of its key combination (a null key a slot of its own).
constexpr int64_t kMaxDenseSlots = int64_t{1} << 28;

// How one key column contributes to a row's code: `(value - min) * stride`, or `(slots - 1) *
// stride` for a null. The null slot is thus the column's last one.
struct DenseColumn {
  int64_t min = 0;
  uint64_t slots = 1;  // range, plus one for nulls
  // Product of the slot counts of the columns after this one, so that different key combinations
  // never add up to the same code.
  uint64_t stride = 1;
  bool nulls = false;
};

// Calls f(const T* values) with the chunk's physical integer values, or
// returns false for a type without them.
template <typename F>
bool VisitIntegers(const ArrayData& data, F&& f) {
  // Booleans are bit-packed and have no value pointer to pass, so they return false here and
  // callers handle them first. UINT64 is absent too: its upper half does not fit the int64 minimum
  // and maximum kept by the callers.
  switch (data.type->id()) {
    case arrow::Type::INT8: f(data.GetValues<int8_t>(1)); return true;
    case arrow::Type::INT16: f(data.GetValues<int16_t>(1)); return true;
    case arrow::Type::INT32:
    case arrow::Type::DATE32:
    case arrow::Type::TIME32: f(data.GetValues<int32_t>(1)); return true;
    case arrow::Type::INT64:
    case arrow::Type::DATE64:
    case arrow::Type::TIME64:
    case arrow::Type::TIMESTAMP:
    case arrow::Type::DURATION: f(data.GetValues<int64_t>(1)); return true;
    case arrow::Type::UINT8: f(data.GetValues<uint8_t>(1)); return true;
    case arrow::Type::UINT16: f(data.GetValues<uint16_t>(1)); return true;
    case arrow::Type::UINT32: f(data.GetValues<uint32_t>(1)); return true;
    default: return false;
  }
}

// Must accept exactly BOOL plus the types `VisitIntegers` handles. `MakeDenseCodes` ignores that
// function's result, so a type listed only here would leave its column out of the codes without an
// error.
bool IsDenseKeyType(arrow::Type::type t) {
  switch (t) {
    case arrow::Type::BOOL:
    case arrow::Type::INT8:
    case arrow::Type::INT16:
    case arrow::Type::INT32:
    case arrow::Type::INT64:
    case arrow::Type::UINT8:
    case arrow::Type::UINT16:
    case arrow::Type::UINT32:
    case arrow::Type::DATE32:
    case arrow::Type::DATE64:
    case arrow::Type::TIME32:
    case arrow::Type::TIME64:
    case arrow::Type::TIMESTAMP:
    case arrow::Type::DURATION:
      return true;
    default:
      return false;
  }
}

// `i` counts from the start of the array piece, while the bitmap is indexed from the start of its
// buffer, hence the added offset. An absent bitmap means that all rows are valid.
inline bool IsValidAt(const ArrayData& d, int64_t i) {
  return d.buffers[0] == nullptr || arrow::bit_util::GetBit(d.buffers[0]->data(), d.offset + i);
}

// For each row slice of `offsets`: calls f(s, data, begin) for every chunk
// piece of `column` in the slice, `begin` the piece's first row in the slice.
template <typename F>
void ForPieces(const ChunkedArray& column, int64_t offset, int64_t length, F&& f) {
  // For a slice of rows 10 to 19 over a column with a chunk boundary at row 14, `f` gets a piece
  // of 4 rows with begin 0, then one of 6 rows with begin 4.
  const auto slice = column.Slice(offset, length);
  int64_t at = 0;
  for (const auto& chunk : slice->chunks()) {
    f(*chunk->data(), at);
    at += chunk->length();
  }
}

// `codes[s][r]` is the slot of row `offsets[s] + r`. Codes are below `slots`, so a table of that
// many entries can be indexed with them unchecked.
struct DenseCodes {
  std::vector<int64_t> offsets;
  std::vector<std::vector<uint32_t>> codes;  // per morsel, per row
  int64_t slots = 0;
};

// NotImplemented when the keys are not integer-like or span too many slots.
arrow::Result<DenseCodes> MakeDenseCodes(const GroupByColumnList& keys, bool parallel) {
  // Works in two passes over the rows: the first finds the value range and nulls of each column,
  // the second writes codes. The slot layout needs the range of the whole column, so no code can
  // be written before the first pass has ended.
  if (keys.empty()) return Status::NotImplemented("no keys");
  const int64_t n = keys[0]->length();
  for (const auto& k : keys) {
    if (!IsDenseKeyType(k->type()->id())) return Status::NotImplemented("dense keys: type");
    if (k->length() != n) return Status::Invalid("key columns of different lengths");
  }
  DenseCodes out;
  // Morsels of the dense path are cut for at most about half a million rows (524288).
  // `KeepMarksTyped` later finds a row's morsel by division, so the morsels must have equal
  // lengths except for the last.
  out.offsets = internal::SliceOffsets(n, int64_t{1} << 19);
  const int64_t S = static_cast<int64_t>(out.offsets.size()) - 1;
  const size_t K = keys.size();
  // Value range and nulls of every column, per slice, then combined.
  std::vector<std::vector<int64_t>> mins(S, std::vector<int64_t>(K, std::numeric_limits<int64_t>::max()));
  // The start values form an empty range, with minimum above maximum. A slice without valid values
  // therefore changes nothing when the slices are combined, and a column without any is recognised
  // by `lo > hi`.
  std::vector<std::vector<int64_t>> maxs(S, std::vector<int64_t>(K, std::numeric_limits<int64_t>::min()));
  std::vector<std::vector<uint8_t>> nulls(S, std::vector<uint8_t>(K, 0));
  ARROW_RETURN_NOT_OK(internal::RunTasks(parallel, S, [&](int64_t s) -> Status {
    for (size_t c = 0; c < K; ++c) {
      int64_t lo = mins[s][c], hi = maxs[s][c];
      bool missing = false;
      ForPieces(*keys[c], out.offsets[s], out.offsets[s + 1] - out.offsets[s],
                [&](const ArrayData& d, int64_t) {
                  // Arrow stores -1 for a null count not computed yet, which differs from 0 and so
                  // keeps the bitmap test on.
                  const bool checkValid = d.buffers[0] != nullptr && d.null_count != 0;
                  // Boolean values are single bits, so the array offset must be applied by hand
                  // here, whereas `GetValues` applies it for the other types.
                  if (d.type->id() == arrow::Type::BOOL) {
                    for (int64_t i = 0; i < d.length; ++i) {
                      if (checkValid && !IsValidAt(d, i)) {
                        missing = true;
                        continue;
                      }
                      const int64_t v = arrow::bit_util::GetBit(d.buffers[1]->data(), d.offset + i);
                      lo = std::min(lo, v);
                      hi = std::max(hi, v);
                    }
                    return;
                  }
                  VisitIntegers(d, [&](const auto* v) {
                    for (int64_t i = 0; i < d.length; ++i) {
                      if (checkValid && !IsValidAt(d, i)) {
                        missing = true;
                        continue;
                      }
                      // The accepted types all fit into int64 without loss, so one pair of int64
                      // limits serves signed and unsigned columns alike.
                      const int64_t x = static_cast<int64_t>(v[i]);
                      lo = std::min(lo, x);
                      hi = std::max(hi, x);
                    }
                  });
                });
      mins[s][c] = lo;
      maxs[s][c] = hi;
      nulls[s][c] = missing;
    }
    return Status::OK();
  }));
  std::vector<DenseColumn> columns(K);
  long double total = 1;
  for (size_t c = 0; c < K; ++c) {
    int64_t lo = std::numeric_limits<int64_t>::max(), hi = std::numeric_limits<int64_t>::min();
    bool missing = false;
    for (int64_t s = 0; s < S; ++s) {
      lo = std::min(lo, mins[s][c]);
      hi = std::max(hi, maxs[s][c]);
      missing = missing || nulls[s][c];
    }
    DenseColumn& col = columns[c];
    col.nulls = missing;
    // A column without valid values gets a single slot. Its null code is `(1 - 1) * stride`, which
    // is 0, so it adds nothing to the codes and does not enlarge the table.
    if (lo > hi) {
      col.min = 0;
      col.slots = 1;  // every row null (or no rows)
    } else {
      // Computed in floating point because `hi - lo` can overflow int64, for instance with keys
      // near both ends of the type. The integer subtraction below runs only after this check has
      // bounded the range.
      const long double range = static_cast<long double>(hi) - static_cast<long double>(lo) + 1;
      if (range > kMaxDenseSlots) return Status::NotImplemented("dense keys: range");
      col.min = lo;
      // Values 3 to 7 need 5 slots. With a null in the column there are 6, and the null takes slot
      // 5.
      col.slots = static_cast<uint64_t>(hi - lo) + 1 + (missing ? 1 : 0);
    }
    // The product is floating point as well: three columns of 2^28 slots would give 2^84, which no
    // 64-bit integer holds.
    total *= static_cast<long double>(col.slots);
  }
  // Slots: at most twice the rows (or a small table), within 32-bit codes.
  const long double limit = std::min<long double>(kMaxDenseSlots, std::max<long double>(1 << 16, 2.0L * n));
  // For 1000 rows the limit is 65536 slots, for 10 million rows it is 20 million, and from about
  // 134 million rows on the cap of 2^28 applies. The bound ties the cost of filling and scanning
  // the slot tables to the row count.
  if (total > limit) return Status::NotImplemented("dense keys: too many slots");
  uint64_t stride = 1;
  // The last column varies fastest. Columns with 6 and 4 slots get strides 4 and 1, 24 slots
  // together, and a row in slot 5 of the first and slot 3 of the second gets code 5 * 4 + 3 = 23.
  for (size_t c = K; c-- > 0;) {
    columns[c].stride = stride;
    stride *= columns[c].slots;
  }
  // After the loop `stride` is the product of all slot counts, which is one more than the largest
  // possible code.
  out.slots = static_cast<int64_t>(stride);
  out.codes.resize(S);
  ARROW_RETURN_NOT_OK(internal::RunTasks(parallel, S, [&](int64_t s) -> Status {
    auto& codes = out.codes[s];
    // Codes start at zero because the columns are processed one after another, each adding its own
    // part.
    codes.assign(out.offsets[s + 1] - out.offsets[s], 0);
    for (size_t c = 0; c < K; ++c) {
      const DenseColumn& col = columns[c];
      // Used just for null rows. If one exists, the first pass has seen it and reserved the
      // column's last slot, so the code cannot collide with that of a real value.
      const uint32_t nullCode = static_cast<uint32_t>((col.slots - 1) * col.stride);
      const uint32_t stride32 = static_cast<uint32_t>(col.stride);
      ForPieces(*keys[c], out.offsets[s], out.offsets[s + 1] - out.offsets[s],
                [&](const ArrayData& d, int64_t begin) {
                  // Inside this lambda `out` is the piece's part of the code array and hides the
                  // `DenseCodes` result of the same name.
                  uint32_t* out = codes.data() + begin;
                  const bool checkValid = d.buffers[0] != nullptr && d.null_count != 0;
                  if (d.type->id() == arrow::Type::BOOL) {
                    for (int64_t i = 0; i < d.length; ++i) {
                      if (checkValid && !IsValidAt(d, i)) {
                        out[i] += nullCode;
                        continue;
                      }
                      const int64_t v = arrow::bit_util::GetBit(d.buffers[1]->data(), d.offset + i);
                      out[i] += static_cast<uint32_t>(v - col.min) * stride32;
                    }
                    return;
                  }
                  VisitIntegers(d, [&](const auto* v) {
                    // Pieces without nulls get a loop with no validity test per row.
                    if (!checkValid) {
                      for (int64_t i = 0; i < d.length; ++i) {
                        // The difference is taken in int64 and then narrowed. It stays below the
                        // column's slot count, and the product stays below the total of at most
                        // 2^28, so the 32-bit arithmetic does not wrap.
                        out[i] += static_cast<uint32_t>(static_cast<int64_t>(v[i]) - col.min) * stride32;
                      }
                      return;
                    }
                    for (int64_t i = 0; i < d.length; ++i) {
                      out[i] += IsValidAt(d, i)
                                    ? static_cast<uint32_t>(static_cast<int64_t>(v[i]) - col.min) * stride32
                                    : nullCode;
                    }
                  });
                });
    }
    return Status::OK();
  }));
  return out;
}

// An array of atomics on huge pages where the system gives them (the tables
// are read at random, one access per row).
template <typename T>
class AtomicTable {
 public:
  // The memory is left uninitialised, so an entry must be stored to before it is read. The
  // constructor cannot return a status: callers have to check `ok()` before the first access. A
  // size of 0 allocates nothing, which serves for a table that is not needed.
  explicit AtomicTable(int64_t size) : size_(size) {
    if (size <= 0) return;
    const size_t bytes = static_cast<size_t>(size) * sizeof(std::atomic<T>);
    constexpr size_t kHuge = size_t{2} << 20;
    void* p = nullptr;
    // From 2 MiB on, the block is aligned to 2 MiB and its size rounded up to a multiple of it, so
    // 3 MiB becomes 4 MiB. Whole huge pages can then back it. Smaller tables would not fill one
    // and use plain `malloc`.
    if (bytes >= kHuge) {
      // `posix_memalign` does not promise a usable pointer value on failure, so it is reset to
      // null for `ok()` to detect.
      if (posix_memalign(&p, kHuge, (bytes + kHuge - 1) / kHuge * kHuge) != 0) p = nullptr;
#ifdef MADV_HUGEPAGE
      // Just a hint to the kernel: its result is ignored, and if it is refused the table works on
      // normal pages.
      if (p != nullptr) madvise(p, (bytes + kHuge - 1) / kHuge * kHuge, MADV_HUGEPAGE);
#endif
    } else {
      p = std::malloc(bytes);
    }
    data_ = static_cast<std::atomic<T>*>(p);
  }
  // `free` takes memory from both `posix_memalign` and `malloc`, and accepts null.
  ~AtomicTable() { std::free(data_); }
  // The table owns its block, and a copy would free it a second time.
  AtomicTable(const AtomicTable&) = delete;
  AtomicTable& operator=(const AtomicTable&) = delete;
  bool ok() const { return size_ <= 0 || data_ != nullptr; }
  std::atomic<T>& operator[](int64_t i) { return data_[i]; }

 private:
  int64_t size_;
  std::atomic<T>* data_ = nullptr;
};

// One byte per row of each morsel: 1 where the keep rule keeps the row. The
// first and the last row of every key are a minimum and a maximum over the
// rows, whatever order the tasks run in; the kept rows are then marked from
// the key slots.
template <typename Row>
arrow::Result<std::vector<std::vector<uint8_t>>> KeepMarksTyped(const DenseCodes& dense,
                                                                Keep keep, bool parallel) {
  const int64_t S = static_cast<int64_t>(dense.codes.size());
  const int64_t R = dense.slots;
  // `First` needs the table of first rows, `Last` that of last rows, and `None` compares the two.
  // The table that is not needed gets size 0 and must not be indexed.
  const bool wantFirst = keep != Keep::Last, wantLast = keep != Keep::First;
  // Marks a slot no row has reached. It must never be a real row number, which the choice of `Row`
  // in `KeepMarks` ensures.
  constexpr Row kUnset = std::numeric_limits<Row>::max();
  AtomicTable<Row> first(wantFirst ? R : 0), last(wantLast ? R : 0);
  if (!first.ok() || !last.ok()) return Status::OutOfMemory("drop_duplicates: key table");
  const int64_t P = parallel ? internal::GetPoolCapacity() : 1;
  const int64_t span = internal::SliceLength(R, P);
  ARROW_RETURN_NOT_OK(internal::RunTasks(parallel, P, [&](int64_t t) -> Status {
    // The slots are split into ranges, with both ends clamped to the slot count. With 10 slots and
    // a span of 4, tasks take 0 to 3, 4 to 7 and 8 to 9, and further tasks get an empty range.
    const int64_t lo = std::min(R, t * span), hi = std::min(R, lo + span);
    for (int64_t g = lo; g < hi; ++g) {
      // The tables hold arbitrary bytes until here, so this pass has to finish before the rows are
      // scanned.
      if (wantFirst) first[g].store(kUnset, std::memory_order_relaxed);
      if (wantLast) last[g].store(kUnset, std::memory_order_relaxed);
    }
    return Status::OK();
  }));
  ARROW_RETURN_NOT_OK(internal::RunTasks(parallel, S, [&](int64_t s) -> Status {
    const uint32_t* codes = dense.codes[s].data();
    // Row numbers are global, counted over all morsels. That makes the minimum and maximum of a
    // slot independent of which task reaches it first.
    const Row base = static_cast<Row>(dense.offsets[s]);
    const int64_t length = static_cast<int64_t>(dense.codes[s].size());
    if (wantFirst) {
      // Rows go upwards, so once a key has been met in the morsel, its later rows are larger and
      // cost a load without a write.
      for (int64_t r = 0; r < length; ++r) AtomicMin(first[codes[r]], static_cast<Row>(base + r));
    }
    if (wantLast) {
      // kUnset is the largest value: "no row yet" is read as below every row.
      for (int64_t r = length; r-- > 0;) {
        std::atomic<Row>& a = last[codes[r]];
        const Row row = static_cast<Row>(base + r);
        Row cur = a.load(std::memory_order_relaxed);
        // The unset value needs its own test, because no row is greater than it and a plain
        // maximum would never replace it.
        while ((cur == kUnset || row > cur) &&
               !a.compare_exchange_weak(cur, row, std::memory_order_relaxed)) {
        }
      }
    }
    return Status::OK();
  }));
  std::vector<std::vector<uint8_t>> marks(S);
  for (int64_t s = 0; s < S; ++s) marks[s].assign(dense.codes[s].size(), 0);
  // Morsel of a row: offsets are multiples of the first morsel's length.
  const int64_t morsel = S > 0 ? std::max<int64_t>(1, dense.offsets[1] - dense.offsets[0]) : 1;
  // With offsets 0, 4, 8, 10, row 9 falls in morsel 9 / 4 = 2 at position 1. Tasks share `marks`
  // without locks: a row has a single code, so only the task owning that slot can mark it, and
  // marks are whole bytes, so neighbouring rows do not share a memory location.
  auto markRow = [&](Row row) {
    const int64_t r = static_cast<int64_t>(row);
    const int64_t s = std::min(S - 1, r / morsel);
    marks[s][r - dense.offsets[s]] = 1;
  };
  ARROW_RETURN_NOT_OK(internal::RunTasks(parallel, P, [&](int64_t t) -> Status {
    const int64_t lo = std::min(R, t * span), hi = std::min(R, lo + span);
    for (int64_t g = lo; g < hi; ++g) {
      switch (keep) {
        case Keep::First: {
          const Row f = first[g].load(std::memory_order_relaxed);
          // Slots can stay unset, since the table covers key combinations that occur in no row.
          if (f != kUnset) markRow(f);
          break;
        }
        case Keep::Last: {
          const Row l = last[g].load(std::memory_order_relaxed);
          if (l != kUnset) markRow(l);
          break;
        }
        default: {
          const Row f = first[g].load(std::memory_order_relaxed);
          // For codes 2, 0, 2, slot 2 has first row 0 and last row 2 and marks nothing, while slot
          // 0 has row 1 as both and marks it. Under `First` the same input would mark rows 0 and
          // 1, under `Last` rows 1 and 2.
          if (f != kUnset && f == last[g].load(std::memory_order_relaxed)) markRow(f);
          break;
        }
      }
    }
    return Status::OK();
  }));
  return marks;
}

// A null key has a slot like any value, so rows with null keys count as duplicates of each other.
// Unsupported key types or too many slots come back as NotImplemented from `MakeDenseCodes`.
arrow::Result<std::vector<std::vector<uint8_t>>> KeepMarks(const GroupByColumnList& keys,
                                                           const std::string& keepName,
                                                           bool parallel) {
  ARROW_ASSIGN_OR_RAISE(Keep keep, ParseKeep(keepName));
  ARROW_ASSIGN_OR_RAISE(auto dense, MakeDenseCodes(keys, parallel));
  const int64_t n = dense.offsets.back();
  // Four-byte entries halve the tables that are accessed at random. The bound keeps row numbers
  // below the int32 maximum, which is reserved as the unset mark.
  if (n < std::numeric_limits<int32_t>::max()) return KeepMarksTyped<int32_t>(dense, keep, parallel);
  return KeepMarksTyped<int64_t>(dense, keep, parallel);
}

}  // namespace

// Returns the global numbers of the kept rows in ascending order, as one int64 chunk per morsel.
// `kept` may be null; otherwise it receives their count, and it is left untouched on failure.
arrow::Result<std::shared_ptr<ChunkedArray>> KeptRowPositions(const GroupByColumnList& keys,
                                                              const std::string& keep,
                                                              bool use_threads, int64_t* kept) {
  const bool parallel = use_threads && internal::GetPoolCapacity() > 1;
  ARROW_ASSIGN_OR_RAISE(auto marks, KeepMarks(keys, keep, parallel));
  const int64_t S = static_cast<int64_t>(marks.size());
  // Prefix sums of the morsel lengths, so lengths 4, 4, 2 give 0, 4, 8, 10. They turn a position
  // inside a morsel into a global row number.
  std::vector<int64_t> start(S + 1, 0);
  for (int64_t s = 0; s < S; ++s) {
    start[s + 1] = start[s] + static_cast<int64_t>(marks[s].size());
  }
  arrow::ArrayVector chunks(S);
  std::vector<int64_t> counts(S, 0);
  ARROW_RETURN_NOT_OK(internal::RunTasks(parallel, S, [&](int64_t s) -> Status {
    const auto& mark = marks[s];
    int64_t c = 0;
    for (uint8_t b : mark) c += b;
    ARROW_ASSIGN_OR_RAISE(auto buffer, internal::AllocateMutableBufferWithoutZeroPadding(
                                           c * static_cast<int64_t>(sizeof(int64_t)), nullptr));
    int64_t* out = buffer->mutable_data_as<int64_t>();
    int64_t k = 0;
    for (int64_t r = 0; r < static_cast<int64_t>(mark.size()); ++r) {
      out[k] = start[s] + r;
      k += mark[r];
    }
    counts[s] = c;
    chunks[s] = arrow::MakeArray(
        ArrayData::Make(arrow::int64(), c, {nullptr, std::shared_ptr<arrow::Buffer>(std::move(buffer))}, 0, 0));
    return Status::OK();
  }));
  int64_t total = 0;
  for (int64_t c : counts) total += c;
  if (kept != nullptr) *kept = total;
  // The type is passed explicitly because it could not be taken from the chunks if there were
  // none.
  return ChunkedArray::Make(std::move(chunks), arrow::int64());
}

// The complement of the kept rows, with one boolean per input row. With "first", a key's first row
// is false and its repeats are true; with "none", all rows of a repeated key are true.
arrow::Result<std::shared_ptr<ChunkedArray>> DuplicatedRows(const GroupByColumnList& keys,
                                                            const std::string& keep,
                                                            bool use_threads) {
  const bool parallel = use_threads && internal::GetPoolCapacity() > 1;
  ARROW_ASSIGN_OR_RAISE(auto marks, KeepMarks(keys, keep, parallel));
  const int64_t S = static_cast<int64_t>(marks.size());
  arrow::ArrayVector chunks(S);
  ARROW_RETURN_NOT_OK(internal::RunTasks(parallel, S, [&](int64_t s) -> Status {
    const auto& mark = marks[s];
    const int64_t length = static_cast<int64_t>(mark.size());
    ARROW_ASSIGN_OR_RAISE(auto bitmap, internal::AllocateMutableBufferWithoutZeroPadding(
                                           arrow::bit_util::BytesForBits(length), nullptr));
    uint8_t* bits = bitmap->mutable_data();
    // The generator is called once per bit in ascending order, which is why a counter in the
    // lambda can walk the marks. Marks 1, 0, 1 become false, true, false. The mutable copy of `r`
    // starts at 0 in each task.
    arrow::internal::GenerateBitsUnrolled(bits, 0, length,
                                          [&, r = int64_t{0}]() mutable { return mark[r++] == 0; });
    chunks[s] = arrow::MakeArray(ArrayData::Make(
        arrow::boolean(), length, {nullptr, std::shared_ptr<arrow::Buffer>(std::move(bitmap))}, 0, 0));
    return Status::OK();
  }));
  return ChunkedArray::Make(std::move(chunks), arrow::boolean());
}

// ---------------------------------------------------------------------------
// Broadcast transform
// ---------------------------------------------------------------------------
namespace {

enum class Fn { Mean, Sum, Count };

// An Arrow aggregate reduced to what the loops below need. `target` indexes the list of value
// columns, and `type` is that column's type, which selects the accumulation loop.
struct Request {
  Fn fn;
  int target;
  arrow::Type::type type;
  bool countAll = false;  // count: nulls too
  bool emptyIsNull = true;  // a group without values gives null (else 0)
};

bool IsValueType(arrow::Type::type t) {
  return t == arrow::Type::INT32 || t == arrow::Type::INT64 || t == arrow::Type::FLOAT ||
         t == arrow::Type::DOUBLE;
}
bool IsFloating(arrow::Type::type t) { return t == arrow::Type::FLOAT || t == arrow::Type::DOUBLE; }

// Checks one aggregate before any grouping is done. What the loops cannot compute is refused with
// NotImplemented, while a column index outside `values` is Invalid.
arrow::Result<Request> BindRequest(const arrow::compute::Aggregate& a,
                                   const GroupByColumnList& values) {
  namespace cp = arrow::compute;
  // The target has to be a position in the list of value columns: references by name and nested
  // paths with several indices are not resolved here.
  if (a.target.size() != 1 || a.target[0].field_path() == nullptr ||
      a.target[0].field_path()->indices().size() != 1) {
    return Status::NotImplemented("broadcast transform: target");
  }
  Request r;
  r.target = a.target[0].field_path()->indices()[0];
  if (r.target < 0 || r.target >= static_cast<int>(values.size())) {
    return Status::Invalid("group-by request target out of range");
  }
  r.type = values[r.target]->type()->id();
  if (!IsValueType(r.type)) return Status::NotImplemented("broadcast transform: value type");
  if (a.function == "hash_count") {
    r.fn = Fn::Count;
    if (a.options) {
      const auto* o = dynamic_cast<const cp::CountOptions*>(a.options.get());
      // The accumulation counts either the valid rows or all rows of a group, so a count of nulls
      // alone has no loop. Without options, valid rows are counted.
      if (o == nullptr || o->mode == cp::CountOptions::ONLY_NULL) {
        return Status::NotImplemented("broadcast transform: count options");
      }
      r.countAll = o->mode == cp::CountOptions::ALL;
    }
    // `emptyIsNull` keeps its default here without effect, because `Finish` returns counts before
    // it looks at that flag.
    return r;
  }
  if (a.function != "hash_mean" && a.function != "hash_sum") {
    return Status::NotImplemented("broadcast transform: ", a.function);
  }
  r.fn = a.function == "hash_mean" ? Fn::Mean : Fn::Sum;
  int64_t minCount = 1;
  if (a.options) {
    const auto* o = dynamic_cast<const cp::ScalarAggregateOptions*>(a.options.get());
    // The loops skip nulls without exception, so a request in which a null makes its group null
    // cannot be served.
    if (o == nullptr || !o->skip_nulls) return Status::NotImplemented("broadcast transform: options");
    minCount = o->min_count;
  }
  if (minCount > 1) return Status::NotImplemented("broadcast transform: min_count");
  // A sum with `min_count` 0 gives 0 for a group without values. A mean stays null there, as it
  // has nothing to divide by.
  r.emptyIsNull = r.fn == Fn::Mean || minCount == 1;
  return r;
}

// Per group: the sum (long double for means and floating-point sums,
// wrapping int64 for integer sums) and the count of the values, side by side
// so that one row touches one cache line.
struct Slot {
  long double fsum = 0;
  // Unsigned so that overflow wraps, which C++ leaves undefined for signed integers. `Finish`
  // converts the total back to int64.
  uint64_t isum = 0;
  // Divisor of a mean, result of a count, and for sums the sign that a group had no values.
  int64_t count = 0;
};

enum class Into { Float, Int, Count };

// Means of integer columns also go to the floating sum. Only integer sums use `isum`, and counts
// need neither.
Into IntoOf(const Request& req) {
  if (req.fn == Fn::Mean || (req.fn == Fn::Sum && IsFloating(req.type))) return Into::Float;
  return req.fn == Fn::Sum ? Into::Int : Into::Count;
}

struct Sums {
  std::vector<Slot> slots;
  // Drops earlier contents. The slots must exist before accumulation, which indexes them without a
  // bounds check.
  void Reset(int64_t groups) { slots.assign(groups, Slot()); }
};

// Target field and null handling are template parameters, so the compiler removes those branches
// from the row loop. `v` already includes the array offset, while `valid` is a raw bitmap and
// needs `off` added.
template <Into kInto, bool kNulls, typename V, typename Id>
void AccumulateLoop(const V* v, const uint8_t* valid, int64_t off, const Id* ids, int64_t len,
                    int64_t L, bool dropna, bool countAll, Slot* slots) {
  for (int64_t i = 0; i < len; ++i) {
    const int64_t l = LocalGroup(ids[i], L, dropna);
    if (l < 0) continue;
    Slot& slot = slots[l];
    if (kNulls && !arrow::bit_util::GetBit(valid, off + i)) {
      // A null row still counts when all rows are asked for, but its value is never read.
      if (countAll) ++slot.count;
      continue;
    }
    ++slot.count;
    if constexpr (kInto == Into::Float) slot.fsum += static_cast<long double>(v[i]);
    // Going through int64 first extends the sign: an int32 of -1 becomes 2^64 - 1, and adding that
    // modulo 2^64 subtracts 1.
    if constexpr (kInto == Into::Int) slot.isum += static_cast<uint64_t>(static_cast<int64_t>(v[i]));
  }
}

template <typename V, typename Id>
void AccumulateTyped(const ChunkedArray& slice, const Id* ids, int64_t L, bool dropna,
                     const Request& req, Sums* p) {
  // The ids cover the whole morsel, while the value column may be split into several chunks inside
  // it. `at` is the first row of the current chunk within the morsel.
  int64_t at = 0;
  const Into into = IntoOf(req);
  Slot* slots = p->slots.data();
  for (const auto& chunk : slice.chunks()) {
    const ArrayData& data = *chunk->data();
    const V* v = data.GetValues<V>(1);
    const uint8_t* valid =
        data.null_count != 0 && data.buffers[0] ? data.buffers[0]->data() : nullptr;
    const int64_t off = data.offset, len = data.length;
    const Id* rowIds = ids + at;
    // Turns the runtime choice into a template argument: the tag's type carries the enum value, so
    // it can be used in a constant expression.
    auto run = [&](auto intoTag) {
      constexpr Into kInto = decltype(intoTag)::value;
      if (valid != nullptr) {
        AccumulateLoop<kInto, true>(v, valid, off, rowIds, len, L, dropna, req.countAll, slots);
      } else {
        AccumulateLoop<kInto, false>(v, valid, off, rowIds, len, L, dropna, req.countAll, slots);
      }
    };
    switch (into) {
      case Into::Float:
        run(std::integral_constant<Into, Into::Float>());
        break;
      case Into::Int:
        run(std::integral_constant<Into, Into::Int>());
        break;
      default:
        run(std::integral_constant<Into, Into::Count>());
        break;
    }
    at += len;
  }
}

template <typename Id>
void Accumulate(const ChunkedArray& slice, const Id* ids, int64_t L, bool dropna,
                const Request& req, Sums* p) {
  switch (req.type) {
    case arrow::Type::INT32:
      return AccumulateTyped<int32_t>(slice, ids, L, dropna, req, p);
    case arrow::Type::INT64:
      return AccumulateTyped<int64_t>(slice, ids, L, dropna, req, p);
    case arrow::Type::FLOAT:
      return AccumulateTyped<float>(slice, ids, L, dropna, req, p);
    // The default stands for DOUBLE, since `BindRequest` lets through just four value types.
    default:
      return AccumulateTyped<double>(slice, ids, L, dropna, req, p);
  }
}

// One request's result per group: 8-byte values (double or int64) and
// whether each is valid.
struct GroupResult {
  // Tells which of `d` and `i` is filled. The other stays empty and must not be read.
  bool isDouble = true;
  std::vector<double> d;
  std::vector<int64_t> i;
  std::vector<uint8_t> valid;
  bool anyNull = false;
};

// Turns the totals into final values. A group without values gets a zero in the value array, and
// its null state is recorded in `valid` alone.
GroupResult Finish(const Request& req, const Sums& s) {
  GroupResult out;
  const int64_t G = static_cast<int64_t>(s.slots.size());
  const Slot* slots = s.slots.data();
  out.valid.assign(G, 1);
  const Into into = IntoOf(req);
  if (into == Into::Count) {
    out.isDouble = false;
    out.i.resize(G);
    for (int64_t g = 0; g < G; ++g) out.i[g] = slots[g].count;
    return out;
  }
  if (into == Into::Int) {
    out.isDouble = false;
    out.i.resize(G);
    for (int64_t g = 0; g < G; ++g) out.i[g] = static_cast<int64_t>(slots[g].isum);
  } else {
    out.d.resize(G);
    for (int64_t g = 0; g < G; ++g) {
      // Rounded to double once, after all additions and the division. The count test avoids 0 / 0
      // for a group without values, which is set to null below.
      out.d[g] = req.fn == Fn::Mean && slots[g].count > 0
                     ? static_cast<double>(slots[g].fsum / static_cast<long double>(slots[g].count))
                     : static_cast<double>(slots[g].fsum);
    }
  }
  if (req.emptyIsNull) {
    for (int64_t g = 0; g < G; ++g) {
      if (slots[g].count == 0) {
        out.valid[g] = 0;
        out.anyNull = true;
      }
    }
  }
  return out;
}

// Must stay in step with `Finish`: int64 exactly where that clears `isDouble`. The broadcast fills
// a buffer from one of the two vectors and labels it with this type.
std::shared_ptr<arrow::DataType> ResultType(const Request& req) {
  if (req.fn == Fn::Count) return arrow::int64();
  if (req.fn == Fn::Sum && !IsFloating(req.type)) return arrow::int64();
  return arrow::float64();
}

// out[r] = result[remap[id[r]]] over one morsel, null where the row has no
// group or its group's result is null.
template <typename T, typename Id>
arrow::Result<std::shared_ptr<arrow::Array>> BroadcastMorsel(
    const std::vector<T>& result, const GroupResult& gr, const int64_t* remap, int64_t L,
    const Id* ids, int64_t length, bool dropna, bool hasNegative,
    const std::shared_ptr<arrow::DataType>& type) {
  // The morsel's own table of results, read by local id.
  std::vector<T> local(L);
  std::vector<uint8_t> localValid;
  bool anyNull = false;
  // Gathering by local id first saves the row loop one indirection and keeps its reads within a
  // table of the morsel's size. With remap {3, 0}, `local` holds results 3 and 0.
  for (int64_t l = 0; l < L; ++l) local[l] = result[remap[l]];
  if (gr.anyNull) {
    localValid.resize(L);
    for (int64_t l = 0; l < L; ++l) {
      localValid[l] = gr.valid[remap[l]];
      // Looks at this morsel's groups alone, so a null group elsewhere does not force a bitmap
      // here.
      anyNull = anyNull || localValid[l] == 0;
    }
  }
  // Negative ids produce null rows only under `dropna`; otherwise those rows read the last local
  // group.
  const bool dropped = dropna && hasNegative;
  ARROW_ASSIGN_OR_RAISE(auto data, internal::AllocateMutableBufferWithoutZeroPadding(
                                       length * static_cast<int64_t>(sizeof(T)), nullptr));
  T* out = data->mutable_data_as<T>();
  std::shared_ptr<arrow::Buffer> validity;
  int64_t nulls = 0;
  if (!anyNull && !dropped) {
    if (hasNegative) {
      for (int64_t r = 0; r < length; ++r) out[r] = local[LocalGroup(ids[r], L, false)];
    } else {
      // Indexes without a check, which relies on `hasNegative` being true whenever the morsel
      // contains a negative id.
      for (int64_t r = 0; r < length; ++r) out[r] = local[ids[r]];
    }
  } else {
    ARROW_ASSIGN_OR_RAISE(auto bitmap, internal::AllocateMutableBufferWithoutZeroPadding(
                                           arrow::bit_util::BytesForBits(length), nullptr));
    uint8_t* bits = bitmap->mutable_data();
    // The generator does two jobs in one pass: it writes the row's value and returns its validity
    // bit. It depends on being called once per row in order.
    arrow::internal::GenerateBitsUnrolled(bits, 0, length, [&, r = int64_t{0}]() mutable {
      const int64_t l = LocalGroup(ids[r], L, dropna);
      bool ok;
      if (l < 0) {
        // Null rows get a zero so that the output buffer holds no uninitialised memory.
        out[r] = T(0);
        ok = false;
      } else {
        out[r] = local[l];
        ok = localValid.empty() || localValid[l] != 0;
        if (!ok) out[r] = T(0);
      }
      ++r;
      nulls += ok ? 0 : 1;
      return ok;
    });
    if (nulls > 0) validity = std::shared_ptr<arrow::Buffer>(std::move(bitmap));
  }
  return arrow::MakeArray(ArrayData::Make(
      type, length, {std::move(validity), std::shared_ptr<arrow::Buffer>(std::move(data))}, nulls,
      0));
}

}  // namespace

// Gives one column per aggregate, with as many rows as the input and each row holding its group's
// result. Keys a, b, a with values 1, 2, 3 give 4, 2, 4 for a sum. Morsels are summed separately,
// the partial sums merged per global group, and the results read back through the morsels' local
// ids.
arrow::Result<GroupByColumnList> GroupByBroadcastTransform(
    const GroupByColumnList& values, const GroupByColumnList& keys,
    const std::vector<arrow::compute::Aggregate>& aggregates,
    const GroupByAggregateOptions& options) {
  if (keys.empty()) return Status::NotImplemented("broadcast transform: no keys");
  if (aggregates.empty()) return Status::NotImplemented("broadcast transform: no requests");
  std::vector<Request> requests;
  for (const auto& a : aggregates) {
    ARROW_ASSIGN_OR_RAISE(auto r, BindRequest(a, values));
    requests.push_back(r);
  }
  const int64_t n = keys[0]->length();
  for (const auto& v : values) {
    if (v->length() != n) return Status::Invalid("group-by value and key columns of different lengths");
  }
  const bool parallel = options.use_threads && internal::GetPoolCapacity() > 1;
  ARROW_ASSIGN_OR_RAISE(auto m, GroupMorsels(keys, options.dropna, parallel));
  const int64_t S = m.morsels();
  const int64_t A = static_cast<int64_t>(requests.size());
  const int64_t G = m.numGroups;
  // Partial sums of every morsel and request.
  std::vector<std::vector<Sums>> partials(S, std::vector<Sums>(A));
  ARROW_RETURN_NOT_OK(internal::RunTasks(parallel, S * A, [&](int64_t t) -> Status {
    // Tasks number the pairs of morsel and request: with two requests, task 5 is morsel 2, request
    // 1. Each pair has its own `Sums`, so tasks share no slots.
    const int64_t s = t / A, a = t % A;
    const Request& req = requests[a];
    Sums& p = partials[s][a];
    const int64_t L = m.localGroups[s];
    p.Reset(L);
    const auto slice = values[req.target]->Slice(m.offsets[s], m.offsets[s + 1] - m.offsets[s]);
    return VisitIds(m.local[s], [&](const auto* ids) {
      Accumulate(*slice, ids, L, m.dropna, req, &p);
    });
  }));
  // The partials of each group added in morsel order (tasks own id ranges).
  std::vector<Sums> totals(A);
  for (int64_t a = 0; a < A; ++a) totals[a].Reset(G);
  // One task per 16384 groups, up to the pool's capacity. With 40000 groups and 8 threads that
  // gives 2 tasks; below 32768 groups the merge runs as one.
  const int64_t T = parallel ? std::max<int64_t>(1, std::min<int64_t>(internal::GetPoolCapacity(),
                                                                     G / 16384))
                             : 1;
  const int64_t span = internal::SliceLength(G, T);
  ARROW_RETURN_NOT_OK(internal::RunTasks(parallel && T > 1, T, [&](int64_t t) -> Status {
    const int64_t lo = t * span, hi = std::min(G, lo + span);
    // A task visits the local groups of all morsels but adds only those in its id range, so no
    // total is written by two tasks. Floating-point addition depends on order, and the fixed
    // morsel order keeps the sums independent of how many tasks run.
    for (int64_t s = 0; s < S; ++s) {
      const int64_t* remap = m.remap[s];
      const int64_t L = m.localGroups[s];
      for (int64_t a = 0; a < A; ++a) {
        const Slot* p = partials[s][a].slots.data();
        Slot* total = totals[a].slots.data();
        for (int64_t l = 0; l < L; ++l) {
          const int64_t g = remap[l];
          if (g < lo || g >= hi) continue;
          total[g].count += p[l].count;
          total[g].fsum += p[l].fsum;
          total[g].isum += p[l].isum;
        }
      }
    }
    return Status::OK();
  }));
  // The partial sums are released before the output columns are allocated, which lowers peak
  // memory. The totals are dropped one by one below for the same reason.
  partials.clear();
  std::vector<GroupResult> results(A);
  for (int64_t a = 0; a < A; ++a) {
    results[a] = Finish(requests[a], totals[a]);
    totals[a] = Sums();
  }
  std::vector<arrow::ArrayVector> chunks(A, arrow::ArrayVector(S));
  ARROW_RETURN_NOT_OK(internal::RunTasks(parallel, S * A, [&](int64_t t) -> Status {
    const int64_t s = t / A, a = t % A;
    const GroupResult& gr = results[a];
    const auto type = ResultType(requests[a]);
    const int64_t length = m.offsets[s + 1] - m.offsets[s];
    Status st;
    // `VisitIds` reports only an unsupported id type. A failure inside the callback, such as a
    // failed allocation, leaves through `st`.
    ARROW_RETURN_NOT_OK(VisitIds(m.local[s], [&](const auto* ids) {
      auto made = gr.isDouble
                      ? BroadcastMorsel(gr.d, gr, m.remap[s], m.localGroups[s], ids, length,
                                        m.dropna, m.local[s].hasNegativeIds, type)
                      : BroadcastMorsel(gr.i, gr, m.remap[s], m.localGroups[s], ids, length,
                                        m.dropna, m.local[s].hasNegativeIds, type);
      if (made.ok()) {
        // The outer and inner vectors have their final size already, so each task fills its own
        // element and chunks end up in row order whatever order the tasks finish in.
        chunks[a][s] = *std::move(made);
      } else {
        st = made.status();
      }
    }));
    return st;
  }));
  GroupByColumnList out;
  for (int64_t a = 0; a < A; ++a) {
    ARROW_ASSIGN_OR_RAISE(auto column, ChunkedArray::Make(std::move(chunks[a]),
                                                          ResultType(requests[a])));
    out.push_back(std::move(column));
  }
  return out;
}

}  // namespace zelk
