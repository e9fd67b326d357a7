// Group-wise row selection (morsel_groups.h): the rows that a keep rule
// keeps, from the first and last row of every slot of the keys' dense codes.
#include "zelk/groupby/groupwise/morsel_groups.h"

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

#include "zelk/errors.h"
#include "zelk/groupby/groupwise/morsel_groups_internal.h"
#include "zelk/groupby/native/engine_internal.h"
#include "zelk/lent_memory.h"
#include "zelk/memory.h"
#include "zelk/parallel.h"
#include "zelk/type_dispatch.h"
#include "zelk/utils.h"

namespace zelk {

namespace {

using arrow::ArrayData;
using arrow::ChunkedArray;
using arrow::Status;

using namespace internal::morsel_groups;  // NOLINT: the morsel groups' own arrays

// ---------------------------------------------------------------------------
// Kept rows
// ---------------------------------------------------------------------------
enum class Keep { First, Last, None };

arrow::Result<Keep> ParseKeep(const std::string& keep) {
  if (keep == "first") return Keep::First;
  if (keep == "last") return Keep::Last;
  if (keep == "none") return Keep::None;
  return Status::Invalid("DropDuplicates: unsupported keep");
}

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

struct DenseColumn {
  int64_t min = 0;
  uint64_t slots = 1;  // range, plus one for nulls
  uint64_t stride = 1;
  bool nulls = false;
};

// The integers whose values a dense key reads (dates, times, timestamps and
// durations as their stored integers; booleans as bits).
using DenseKeyTypes = TypeSet<int8_t, int16_t, int32_t, int64_t, uint8_t, uint16_t, uint32_t>;

// Calls f(const T* values) with the chunk's physical integer values, or
// returns false for a type without them.
template <typename F>
bool VisitIntegers(const ArrayData& data, F&& f) {
  return DispatchByType(
      StorageTypeId(data.type->id()), DenseKeyTypes{},
      [&](auto tag) {
        f(data.GetValues<decltype(tag)>(1));
        return true;
      },
      [] { return false; });
}

bool IsDenseKeyType(arrow::Type::type t) {
  return t == arrow::Type::BOOL || IsInTypeSet(StorageTypeId(t), DenseKeyTypes{});
}

inline bool IsValidAt(const ArrayData& d, int64_t i) {
  return d.buffers[0] == nullptr || arrow::bit_util::GetBit(d.buffers[0]->data(), d.offset + i);
}

}  // namespace

namespace internal {
namespace morsel_groups {

// Declines keys that are not integer-like or span too many slots.
arrow::Result<DenseCodes> MakeDenseCodes(const GroupByColumnList& keys, bool parallel) {
  if (keys.empty()) return Declined("no keys");
  const int64_t n = keys[0]->length();
  for (const auto& k : keys) {
    if (!IsDenseKeyType(k->type()->id())) return Declined("dense keys: type");
    if (k->length() != n) return Status::Invalid("key columns of different lengths");
  }
  DenseCodes out;
  out.offsets = internal::SliceOffsets(n, int64_t{1} << 19);
  const int64_t S = static_cast<int64_t>(out.offsets.size()) - 1;
  const size_t K = keys.size();
  // Value range and nulls of every column, per slice, then combined.
  std::vector<std::vector<int64_t>> mins(
      S, std::vector<int64_t>(K, std::numeric_limits<int64_t>::max()));
  std::vector<std::vector<int64_t>> maxs(
      S, std::vector<int64_t>(K, std::numeric_limits<int64_t>::min()));
  std::vector<std::vector<uint8_t>> nulls(S, std::vector<uint8_t>(K, 0));
  ARROW_RETURN_NOT_OK(internal::RunTasks(parallel, S, [&](int64_t s) -> Status {
    for (size_t c = 0; c < K; ++c) {
      int64_t lo = mins[s][c], hi = maxs[s][c];
      bool missing = false;
      ForPieces(*keys[c], out.offsets[s], out.offsets[s + 1] - out.offsets[s],
                [&](const ArrayData& d, int64_t) {
                  const bool checkValid = d.buffers[0] != nullptr && d.null_count != 0;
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
    out.nulls = out.nulls || missing;
    if (lo > hi) {
      col.min = 0;
      col.slots = 1;  // every row null (or no rows)
    } else {
      const long double range = static_cast<long double>(hi) - static_cast<long double>(lo) + 1;
      if (range > kMaxDenseSlots) return Declined("dense keys: range");
      col.min = lo;
      col.slots = static_cast<uint64_t>(hi - lo) + 1 + (missing ? 1 : 0);
    }
    total *= static_cast<long double>(col.slots);
  }
  // Slots: at most twice the rows (or a small table), within 32-bit codes.
  const long double limit =
      std::min<long double>(kMaxDenseSlots, std::max<long double>(1 << 16, 2.0L * n));
  if (total > limit) return Declined("dense keys: too many slots");
  uint64_t stride = 1;
  for (size_t c = K; c-- > 0;) {
    columns[c].stride = stride;
    stride *= columns[c].slots;
  }
  out.slots = static_cast<int64_t>(stride);
  out.codes.resize(S);
  ARROW_RETURN_NOT_OK(internal::RunTasks(parallel, S, [&](int64_t s) -> Status {
    auto& codes = out.codes[s];
    ARROW_RETURN_NOT_OK(codes.Assign(out.offsets[s + 1] - out.offsets[s], 0));
    for (size_t c = 0; c < K; ++c) {
      const DenseColumn& col = columns[c];
      const uint32_t nullCode = static_cast<uint32_t>((col.slots - 1) * col.stride);
      const uint32_t stride32 = static_cast<uint32_t>(col.stride);
      ForPieces(*keys[c], out.offsets[s], out.offsets[s + 1] - out.offsets[s],
                [&](const ArrayData& d, int64_t begin) {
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
                    if (!checkValid) {
                      for (int64_t i = 0; i < d.length; ++i) {
                        out[i] +=
                            static_cast<uint32_t>(static_cast<int64_t>(v[i]) - col.min) * stride32;
                      }
                      return;
                    }
                    for (int64_t i = 0; i < d.length; ++i) {
                      out[i] += IsValidAt(d, i)
                                    ? static_cast<uint32_t>(static_cast<int64_t>(v[i]) - col.min) *
                                          stride32
                                    : nullCode;
                    }
                  });
                });
    }
    return Status::OK();
  }));
  return out;
}

}  // namespace morsel_groups
}  // namespace internal

namespace {

// An array of atomics from the library's pool (lock-free atomics of integers
// are plain integers in memory).
template <typename T>
class AtomicTable {
  static_assert(std::atomic<T>::is_always_lock_free && sizeof(std::atomic<T>) == sizeof(T));

 public:
  Status Allocate(int64_t size) { return values_.Allocate(size); }
  std::atomic<T>& operator[](int64_t i) {
    return *reinterpret_cast<std::atomic<T>*>(values_.data() + i);
  }

 private:
  PoolArray<T> values_;
};

// One byte per row of each morsel: 1 where the keep rule keeps the row. The
// first and the last row of every key are a minimum and a maximum over the
// rows, whatever order the tasks run in; the kept rows are then marked from
// the key slots.
template <typename Row>
arrow::Result<std::vector<PoolArray<uint8_t>>> KeepMarksTyped(const DenseCodes& dense, Keep keep,
                                                              bool parallel) {
  const int64_t S = static_cast<int64_t>(dense.codes.size());
  const int64_t R = dense.slots;
  const bool wantFirst = keep != Keep::Last, wantLast = keep != Keep::First;
  constexpr Row kUnset = std::numeric_limits<Row>::max();
  AtomicTable<Row> first, last;
  ARROW_RETURN_NOT_OK(first.Allocate(wantFirst ? R : 0));
  ARROW_RETURN_NOT_OK(last.Allocate(wantLast ? R : 0));
  const int64_t P = parallel ? internal::GetPoolCapacity() : 1;
  const int64_t span = internal::SliceLength(R, P);
  ARROW_RETURN_NOT_OK(internal::RunTasks(parallel, P, [&](int64_t t) -> Status {
    const int64_t lo = std::min(R, t * span), hi = std::min(R, lo + span);
    for (int64_t g = lo; g < hi; ++g) {
      if (wantFirst) first[g].store(kUnset, std::memory_order_relaxed);
      if (wantLast) last[g].store(kUnset, std::memory_order_relaxed);
    }
    return Status::OK();
  }));
  ARROW_RETURN_NOT_OK(internal::RunTasks(parallel, S, [&](int64_t s) -> Status {
    const uint32_t* codes = dense.codes[s].data();
    const Row base = static_cast<Row>(dense.offsets[s]);
    const int64_t length = static_cast<int64_t>(dense.codes[s].size());
    if (wantFirst) {
      for (int64_t r = 0; r < length; ++r) AtomicMin(first[codes[r]], static_cast<Row>(base + r));
    }
    if (wantLast) {
      // kUnset is the largest value: "no row yet" is read as below every row.
      for (int64_t r = length; r-- > 0;) {
        std::atomic<Row>& a = last[codes[r]];
        const Row row = static_cast<Row>(base + r);
        Row cur = a.load(std::memory_order_relaxed);
        while ((cur == kUnset || row > cur) &&
               !a.compare_exchange_weak(cur, row, std::memory_order_relaxed)) {
        }
      }
    }
    return Status::OK();
  }));
  std::vector<PoolArray<uint8_t>> marks(S);
  ARROW_RETURN_NOT_OK(internal::RunTasks(
      parallel, S, [&](int64_t s) -> Status { return marks[s].Assign(dense.codes[s].size(), 0); }));
  // Morsel of a row: offsets are multiples of the first morsel's length.
  const int64_t morsel = S > 0 ? std::max<int64_t>(1, dense.offsets[1] - dense.offsets[0]) : 1;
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
          if (f != kUnset && f == last[g].load(std::memory_order_relaxed)) markRow(f);
          break;
        }
      }
    }
    return Status::OK();
  }));
  return marks;
}

arrow::Result<std::vector<PoolArray<uint8_t>>> KeepMarks(const GroupByColumnList& keys,
                                                         const std::string& keepName,
                                                         bool parallel) {
  ARROW_ASSIGN_OR_RAISE(Keep keep, ParseKeep(keepName));
  ARROW_ASSIGN_OR_RAISE(auto dense, MakeDenseCodes(keys, parallel));
  const int64_t n = dense.offsets.back();
  if (n < std::numeric_limits<int32_t>::max())
    return KeepMarksTyped<int32_t>(dense, keep, parallel);
  return KeepMarksTyped<int64_t>(dense, keep, parallel);
}

}  // namespace

arrow::Result<std::shared_ptr<ChunkedArray>> KeptRowPositions(const GroupByColumnList& lentKeys,
                                                              const std::string& keep,
                                                              bool use_threads, int64_t* kept) {
  // Keys are ranged, then coded (or hashed, then compared): read once.
  ARROW_ASSIGN_OR_RAISE(const GroupByColumnList keys, Steady(lentKeys));
  const bool parallel = use_threads && internal::GetPoolCapacity() > 1;
  ARROW_ASSIGN_OR_RAISE(auto marks, KeepMarks(keys, keep, parallel));
  const int64_t S = static_cast<int64_t>(marks.size());
  std::vector<int64_t> start(S + 1, 0);
  for (int64_t s = 0; s < S; ++s) {
    start[s + 1] = start[s] + static_cast<int64_t>(marks[s].size());
  }
  arrow::ArrayVector chunks(S);
  std::vector<int64_t> counts(S, 0);
  ARROW_RETURN_NOT_OK(internal::RunTasks(parallel, S, [&](int64_t s) -> Status {
    const auto& mark = marks[s];
    int64_t c = 0;
    for (int64_t r = 0; r < mark.size(); ++r) c += mark[r];
    // Every row is written at the next free place and only a kept row
    // advances it: a row dropped after the last kept one writes the place
    // just past the kept rows, so the buffer holds one more.
    ARROW_ASSIGN_OR_RAISE(auto buffer,
                          internal::AllocateMutableBufferWithoutZeroPadding(
                              (c + 1) * static_cast<int64_t>(sizeof(int64_t)), nullptr));
    int64_t* out = buffer->mutable_data_as<int64_t>();
    int64_t k = 0;
    for (int64_t r = 0; r < mark.size(); ++r) {
      out[k] = start[s] + r;
      k += mark[r];
    }
    ARROW_RETURN_NOT_OK(buffer->Resize(c * static_cast<int64_t>(sizeof(int64_t)), false));
    counts[s] = c;
    chunks[s] = arrow::MakeArray(ArrayData::Make(
        arrow::int64(), c, {nullptr, std::shared_ptr<arrow::Buffer>(std::move(buffer))}, 0, 0));
    return Status::OK();
  }));
  int64_t total = 0;
  for (int64_t c : counts) total += c;
  if (kept != nullptr) *kept = total;
  return ChunkedArray::Make(std::move(chunks), arrow::int64());
}

arrow::Result<std::shared_ptr<ChunkedArray>> DuplicatedRows(const GroupByColumnList& lentKeys,
                                                            const std::string& keep,
                                                            bool use_threads) {
  ARROW_ASSIGN_OR_RAISE(const GroupByColumnList keys, Steady(lentKeys));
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
    arrow::internal::GenerateBitsUnrolled(bits, 0, length,
                                          [&, r = int64_t{0}]() mutable { return mark[r++] == 0; });
    chunks[s] = arrow::MakeArray(
        ArrayData::Make(arrow::boolean(), length,
                        {nullptr, std::shared_ptr<arrow::Buffer>(std::move(bitmap))}, 0, 0));
    return Status::OK();
  }));
  return ChunkedArray::Make(std::move(chunks), arrow::boolean());
}

}  // namespace zelk
