// The rows of the n largest (or smallest) values of every group in one pass:
// per-row group numbers, then every task keeps the best n (value, row) pairs
// of its own range of groups over its own range of rows, and the lists of a
// group from the ranges of rows are merged. Ties go to the earlier row, so the
// pairs are totally ordered and the result does not depend on how the rows
// were cut.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <arrow/api.h>

#include "zelk/dictionary/dict.h"
#include "zelk/errors.h"
#include "zelk/groupby/aggregates/kernel_internal.h"
#include "zelk/groupby/engines/value_range.h"
#include "zelk/groupby/front/front_internal.h"
#include "zelk/groupby/native/engine_internal.h"
#include "zelk/lent_memory.h"
#include "zelk/parallel.h"
#include "zelk/type_dispatch.h"
#include "zelk/utils.h"

namespace zelk {

using arrow::ChunkedArray;
using arrow::Result;
using arrow::Status;
using internal::Columns;

namespace {

// Most bytes of the copies of all groups' best pairs (and of their counts)
// held by the ranges of rows together.
constexpr int64_t kCopiedState = int64_t{1} << 26;
// Bytes of best pairs a task keeps (its range of groups).
constexpr int64_t kTaskState = int64_t{1} << 20;
constexpr int64_t kRowsPerTask = int64_t{1} << 16;

template <typename T>
struct Pair {
  T value;
  int64_t row;
};

template <typename T>
class Better {
 public:
  explicit Better(bool largest) : largest_(largest) {}
  bool operator()(const Pair<T>& a, const Pair<T>& b) const {
    if (a.value != b.value) return largest_ ? a.value > b.value : a.value < b.value;
    return a.row < b.row;
  }

 private:
  bool largest_;
};

// Where every group's best pairs go: `cap[g]` slots (n, or fewer for a
// smaller group) from `at[g]`.
struct Layout {
  std::vector<int64_t> at;
  std::vector<int32_t> cap;
  int64_t slots = 0;
  // When set, every group has `stride` slots, side by side (at and cap unused).
  int64_t stride = 0;
};

// One task's best pairs, best first, `count[g]` used.
template <typename T>
struct TaskBest {
  std::unique_ptr<Pair<T>[]> slots;  // only the first count[g] of a group's are set
  std::vector<int32_t> count;

  void Init(const Layout& layout, int64_t groups) {
    slots.reset(new Pair<T>[static_cast<size_t>(std::max<int64_t>(1, layout.slots))]);
    count.assign(static_cast<size_t>(groups), 0);
  }
  const Pair<T>* Of(const Layout& layout, int64_t g) const {
    return slots.get() + (layout.stride > 0 ? g * layout.stride : layout.at[g]);
  }
};

template <typename T>
inline __attribute__((always_inline)) void Offer(TaskBest<T>& best, const Layout& layout, int64_t g,
                                                 const Pair<T>& p, const Better<T>& better) {
  Pair<T>* s = best.slots.get() + (layout.stride > 0 ? g * layout.stride : layout.at[g]);
  const int32_t n = static_cast<int32_t>(layout.stride > 0 ? layout.stride : layout.cap[g]);
  int32_t& c = best.count[g];
  if (c == n) {
    // Most values of a large group lose to its current last pair.
    if (__builtin_expect(!better(p, s[n - 1]), 1)) return;
    --c;
  }
  int64_t at = c;
  while (at > 0 && better(p, s[at - 1])) {
    s[at] = s[at - 1];
    --at;
  }
  s[at] = p;
  ++c;
}

// For the rows [begin, end) whose group lies in [low, low + width), in row
// order: seen(row, group), then fn(row, value, group) when the value is valid
// and not NaN. The rows of a block are picked without branches first: a task
// owning one range of many groups reads rows that are mostly another task's.
template <typename T, typename Seen, typename Fn>
void ForEachValueOfGroups(const ChunkedArray& values, const uint32_t* ids, int64_t begin,
                          int64_t end, uint64_t low, uint64_t width, Seen&& seen, Fn&& fn) {
  constexpr int64_t kBlock = 1024;
  uint32_t picked[kBlock];
  auto slice = values.Slice(begin, end - begin);
  int64_t row = begin;
  for (const auto& chunk : slice->chunks()) {
    const auto& d = *chunk->data();
    const T* v = d.GetValues<T>(1);
    const uint8_t* bits = d.GetNullCount() > 0 ? d.buffers[0]->data() : nullptr;
    const uint32_t* g = ids + row;
    for (int64_t b = 0; b < d.length; b += kBlock) {
      const int64_t len = std::min(kBlock, d.length - b);
      int64_t k = 0;
      for (int64_t i = 0; i < len; ++i) {
        picked[k] = static_cast<uint32_t>(b + i);
        k += static_cast<uint64_t>(g[b + i]) - low < width;
      }
      for (int64_t j = 0; j < k; ++j) {
        const int64_t i = picked[j];
        seen(row + i, static_cast<int64_t>(g[i]));
        if (bits != nullptr && !arrow::bit_util::GetBit(bits, d.offset + i)) continue;
        if constexpr (std::is_floating_point_v<T>) {
          if (std::isnan(v[i])) continue;
        }
        fn(row + i, v[i], static_cast<int64_t>(g[i]));
      }
    }
    row += d.length;
  }
}

// Per-row group numbers: ids[r] in [0, numGroups), or numGroups and above
// for a row that belongs to no group; `dropped[g]` set for a group whose rows
// give no result.
struct RowIds {
  std::shared_ptr<arrow::Array> ids;  // uint32
  int64_t numGroups = 0;
  std::vector<char> dropped;
};

// Runs fn(lo, hi) for blocks of groups [lo, hi) cut from [0, G), on the pool.
template <typename Fn>
Status ForGroupBlocks(int64_t G, int64_t capacity, Fn&& fn) {
  const int64_t blocks = std::min<int64_t>(G, capacity * 4);
  return internal::ParallelFor(blocks, [&](int64_t b) -> Status {
    fn(G * b / blocks, G * (b + 1) / blocks);
    return Status::OK();
  });
}

template <typename T>
Result<std::shared_ptr<ChunkedArray>> TopRows(const RowIds& groups, const ChunkedArray& values,
                                              int64_t n, bool largest) {
  const int64_t rows = values.length();
  const int64_t G = groups.numGroups;
  const uint32_t* ids = groups.ids->data()->GetValues<uint32_t>(1);
  const Better<T> better(largest);
  const int64_t capacity = internal::GetPoolCapacity();
  // Every group's first row (groups come out in order of their first rows)
  // and its slots: n per group side by side when the groups have n rows on
  // average, else min(n, size) per group, from a count of the rows.
  std::vector<int64_t> first(static_cast<size_t>(G), rows);
  Layout layout;
  const bool counted = G * n > rows;
  if (!counted) {
    layout.stride = n;
    layout.slots = G * n;
  } else {
    layout.cap.assign(static_cast<size_t>(G), 0);
    const int64_t countTasks =
        capacity == 1 ? 1
                      : std::min<int64_t>({capacity, rows / kRowsPerTask,
                                           kCopiedState / std::max<int64_t>(1, G * 12)});
    if (countTasks <= 1) {
      for (int64_t r = 0; r < rows; ++r) {
        const uint32_t g = ids[r];
        if (g >= G) continue;
        if (first[g] == rows) first[g] = r;
        if (layout.cap[g] < n) ++layout.cap[g];
      }
    } else {
      // Every task counts its range of rows, then the tasks' figures of every
      // group are combined, blocks of groups on the pool.
      std::vector<std::vector<int64_t>> firsts(static_cast<size_t>(countTasks));
      std::vector<std::vector<int32_t>> caps(static_cast<size_t>(countTasks));
      const int64_t span = (rows + countTasks - 1) / countTasks;
      ARROW_RETURN_NOT_OK(internal::ParallelFor(countTasks, [&](int64_t t) -> Status {
        std::vector<int64_t>& f = firsts[t];
        std::vector<int32_t>& c = caps[t];
        f.assign(static_cast<size_t>(G), rows);
        c.assign(static_cast<size_t>(G), 0);
        const int64_t end = std::min(rows, (t + 1) * span);
        for (int64_t r = t * span; r < end; ++r) {
          const uint32_t g = ids[r];
          if (g >= G) continue;
          if (f[g] == rows) f[g] = r;
          if (c[g] < n) ++c[g];
        }
        return Status::OK();
      }));
      ARROW_RETURN_NOT_OK(ForGroupBlocks(G, capacity, [&](int64_t lo, int64_t hi) {
        for (int64_t g = lo; g < hi; ++g) {
          int64_t size = 0;
          for (int64_t t = 0; t < countTasks; ++t) {
            if (first[g] == rows) first[g] = firsts[t][g];
            size += caps[t][g];
          }
          layout.cap[g] = static_cast<int32_t>(std::min<int64_t>(n, size));
        }
      }));
    }
    layout.at.resize(static_cast<size_t>(G));
    for (int64_t g = 0; g < G; ++g) {
      layout.at[g] = layout.slots;
      layout.slots += layout.cap[g];
    }
  }
  TaskBest<T> best;
  best.Init(layout, G);
  const int64_t stateBytes = layout.slots * static_cast<int64_t>(sizeof(Pair<T>)) + G * 4;
  // Tasks cut the groups into ranges whose best pairs stay in a processor's
  // cache, and the rows into ranges for the rest of the pool: a task reads
  // its rows and keeps the pairs of its own groups. A group's lists from the
  // row ranges are merged in row order (ties go to the earlier row, so the
  // result does not depend on the cut).
  const bool parallel = capacity > 1 && rows >= kRowsPerTask;
  const int64_t shares = (stateBytes + kTaskState - 1) / kTaskState;
  const int64_t Q = parallel ? std::max<int64_t>(1, std::min<int64_t>(G, shares)) : 1;
  int64_t Rr =
      parallel ? std::max<int64_t>(1, std::min<int64_t>(capacity / Q, rows / kRowsPerTask)) : 1;
  while (Rr > 1 && Rr * stateBytes > kCopiedState) --Rr;
  std::vector<TaskBest<T>> partial(static_cast<size_t>(Rr > 1 ? Rr : 0));
  // First rows found per range of rows (counted layouts have them already).
  std::vector<std::vector<int64_t>> firsts(static_cast<size_t>(!counted && Rr > 1 ? Rr : 0));
  const int64_t copies = static_cast<int64_t>(partial.size());
  ARROW_RETURN_NOT_OK(internal::ParallelFor(copies, [&](int64_t t) -> Status {
    partial[t].Init(layout, G);
    if (!firsts.empty()) firsts[t].assign(static_cast<size_t>(G), rows);
    return Status::OK();
  }));
  const int64_t span = (rows + Rr - 1) / Rr;
  ARROW_RETURN_NOT_OK(internal::RunTasks(parallel, Rr * Q, [&](int64_t t) -> Status {
    auto& mine = Rr > 1 ? partial[t / Q] : best;
    int64_t* f = counted ? nullptr : (Rr > 1 ? firsts[t / Q].data() : first.data());
    const int64_t q = t % Q;
    const uint64_t low = static_cast<uint64_t>(G * q / Q);
    const uint64_t width = static_cast<uint64_t>(G * (q + 1) / Q) - low;
    const int64_t begin = t / Q * span, end = std::min(rows, begin + span);
    if (begin >= end) return Status::OK();
    auto offer = [&](int64_t r, T v, int64_t g) { Offer(mine, layout, g, Pair<T>{v, r}, better); };
    if (f == nullptr) {
      ForEachValueOfGroups<T>(values, ids, begin, end, low, width, [](int64_t, int64_t) {}, offer);
    } else {
      ForEachValueOfGroups<T>(
          values, ids, begin, end, low, width,
          [f, rows](int64_t r, int64_t g) { f[g] = f[g] == rows ? r : f[g]; }, offer);
    }
    return Status::OK();
  }));
  if (Rr > 1) {
    // Blocks of groups on the pool, every group's lists in row order.
    ARROW_RETURN_NOT_OK(ForGroupBlocks(G, capacity, [&](int64_t lo, int64_t hi) {
      for (size_t t = 0; t < partial.size(); ++t) {
        const auto& part = partial[t];
        for (int64_t g = lo; g < hi; ++g) {
          if (!firsts.empty() && first[g] == rows) first[g] = firsts[t][g];
          const Pair<T>* s = part.Of(layout, g);
          for (int32_t i = 0; i < part.count[g]; ++i) Offer(best, layout, g, s[i], better);
        }
      }
    }));
  }
  // Groups in order of first row: a bit at every group's first row, and the
  // group of a row is its id.
  std::vector<uint64_t> marks(static_cast<size_t>((rows + 63) / 64), 0);
  for (int64_t g = 0; g < G; ++g) {
    const int64_t r = first[g];
    if (r < rows && best.count[g] > 0) marks[r >> 6] |= uint64_t{1} << (r & 63);
  }
  ARROW_ASSIGN_OR_RAISE(auto out, internal::AllocateMutableBufferWithoutZeroPadding(
                                      std::max<int64_t>(1, layout.slots) * 8, nullptr));
  int64_t* o = reinterpret_cast<int64_t*>(out->mutable_data());
  int64_t length = 0;
  for (size_t w = 0; w < marks.size(); ++w) {
    for (uint64_t m = marks[w]; m != 0; m &= m - 1) {
      const int64_t g = ids[static_cast<int64_t>(w) * 64 + __builtin_ctzll(m)];
      if (!groups.dropped.empty() && groups.dropped[g]) continue;
      const Pair<T>* s = best.Of(layout, g);
      for (int32_t i = 0; i < best.count[g]; ++i) o[length++] = s[i].row;
    }
  }
  auto array = arrow::MakeArray(
      arrow::ArrayData::Make(arrow::int64(), length, {nullptr, std::move(out)}, 0, 0));
  return ChunkedArray::Make({array}, arrow::int64());
}

// Per-row group numbers from the native engine's grouping (morsels grouped
// on the pool, their key tables merged); ids stay null when the engine does
// not group these keys. A dropped row (null key under `dropna`) gets
// numGroups.
Result<RowIds> NativeRowIds(const Columns& keys, bool dropna) {
  RowIds out;
  GroupByAggregateOptions options;
  options.dropna = dropna;
  options.sort = false;
  if (arrow::GetCpuThreadPoolCapacity() <= 1) options.use_threads = false;
  if (!internal::IsGroupByZelkAvailable({}, keys, {}, options)) return out;
  const GroupByAggregateHint hint;
  ARROW_ASSIGN_OR_RAISE(auto cut,
                        internal::RechunkChunkedArraysConsistently(keys, 0, false, false));
  ARROW_ASSIGN_OR_RAISE(auto slices,
                        DeclineUnimplemented(internal::aggregateSlices(cut, {}, options, hint)));
  ARROW_ASSIGN_OR_RAISE(auto merged, DeclineUnimplemented(internal::mergeKeySlices(
                                         slices.keys, options, hint, options.use_threads)));
  const int64_t S = static_cast<int64_t>(slices.groupers.size());
  if (static_cast<int64_t>(merged.second.size()) != S) {
    return Status::Invalid("GroupByTopRows: key merge gave ", merged.second.size(), " remaps for ",
                           S, " slices");
  }
  const int64_t G = S == 0 ? 0 : merged.second[0].numGroups;
  if (G >= std::numeric_limits<uint32_t>::max()) return out;
  const int64_t rows = cut.empty() ? 0 : cut[0]->length();
  const auto offsets = internal::SliceOffsets(rows, options.morsel_rows);
  if (static_cast<int64_t>(offsets.size()) != S + 1) {
    return Status::Invalid("GroupByTopRows: slices do not match the morsels");
  }
  ARROW_ASSIGN_OR_RAISE(auto buffer, internal::AllocateMutableBufferWithoutZeroPadding(
                                         std::max<int64_t>(1, rows) * 4, nullptr));
  uint32_t* ids = reinterpret_cast<uint32_t*>(buffer->mutable_data());
  ARROW_RETURN_NOT_OK(internal::RunTasks(options.use_threads, S, [&](int64_t s) -> Status {
    const auto& local = slices.groupers[s];
    const auto& remap = merged.second[s];
    const int64_t begin = offsets[s], length = offsets[s + 1] - offsets[s];
    const int64_t localGroups = local.numGroups;
    std::vector<uint32_t> global(static_cast<size_t>(localGroups));
    internal::ForEachRemapped(remap, localGroups,
                              [&](int64_t i, int64_t g) { global[i] = static_cast<uint32_t>(g); });
    auto fill = [&](const auto* lid) {
      for (int64_t i = 0; i < length; ++i) {
        int64_t l = lid[i];
        if (l < 0) {
          if (dropna) {
            ids[begin + i] = static_cast<uint32_t>(G);
            continue;
          }
          l += localGroups;
        }
        ids[begin + i] = global[l];
      }
    };
    if (local.groupIds->type->id() == arrow::Type::INT64) {
      fill(local.groupIds->GetValues<int64_t>(1));
    } else {
      fill(local.groupIds->GetValues<int32_t>(1));
    }
    return Status::OK();
  }));
  out.ids = arrow::MakeArray(
      arrow::ArrayData::Make(arrow::uint32(), rows, {nullptr, std::move(buffer)}, 0, 0));
  out.numGroups = G;
  return out;
}

// Per-row group numbers of one integer key whose values span fewer slots
// than there are rows: a row's group is its key's offset from the least key,
// a missing key's the slot after the largest. Slots no row has give no rows.
// Ids stay null when the span is too wide.
template <typename K>
Result<RowIds> SlotRowIds(const ChunkedArray& key, bool dropna) {
  using U = std::make_unsigned_t<K>;
  RowIds out;
  const int64_t rows = key.length();
  const std::vector<int64_t> pieces = internal::SliceOffsets(rows, kRowsPerTask * 16);
  const bool parallel = internal::GetPoolCapacity() > 1;
  ARROW_ASSIGN_OR_RAISE(const auto range, internal::ScanValueRange<K>(key, pieces, parallel));
  const K lo = range.lo, hi = range.hi;
  const bool anyMissing = range.nulls;
  if (lo > hi) return out;  // every key missing
  const uint64_t span = static_cast<U>(static_cast<U>(hi) - static_cast<U>(lo));
  if (span >= static_cast<uint64_t>(rows) || span >= std::numeric_limits<uint32_t>::max() - 2) {
    return out;
  }
  // A missing key's id: a group of its own, or past the groups under dropna.
  const int64_t slots = static_cast<int64_t>(span) + 1;
  const int64_t G = slots + (anyMissing && !dropna ? 1 : 0);
  const uint32_t missingId = static_cast<uint32_t>(slots);
  ARROW_ASSIGN_OR_RAISE(auto buffer, internal::AllocateMutableBufferWithoutZeroPadding(
                                         std::max<int64_t>(1, rows) * 4, nullptr));
  uint32_t* ids = reinterpret_cast<uint32_t*>(buffer->mutable_data());
  ARROW_RETURN_NOT_OK(internal::RunTasks(
      parallel, static_cast<int64_t>(pieces.size()) - 1, [&](int64_t p) -> Status {
        auto slice = key.Slice(pieces[p], pieces[p + 1] - pieces[p]);
        uint32_t* o = ids + pieces[p];
        for (const auto& chunk : slice->chunks()) {
          const auto& d = *chunk->data();
          const K* v = d.GetValues<K>(1);
          for (int64_t i = 0; i < d.length; ++i) {
            o[i] = static_cast<uint32_t>(static_cast<U>(static_cast<U>(v[i]) - static_cast<U>(lo)));
          }
          if (d.GetNullCount() > 0) {
            const uint8_t* bits = d.buffers[0]->data();
            for (int64_t i = 0; i < d.length; ++i) {
              if (!arrow::bit_util::GetBit(bits, d.offset + i)) o[i] = missingId;
            }
          }
          o += d.length;
        }
        return Status::OK();
      }));
  out.ids = arrow::MakeArray(
      arrow::ArrayData::Make(arrow::uint32(), rows, {nullptr, std::move(buffer)}, 0, 0));
  out.numGroups = G;
  return out;
}

// SlotRowIds for a single key of an integer type; ids stay null otherwise.
Result<RowIds> IntegerSlotRowIds(const Columns& keys, bool dropna) {
  if (keys.size() != 1) return RowIds();
  const ChunkedArray& key = *keys[0];
  return DispatchByType(
      key.type()->id(), kInts,
      [&](auto tag) { return SlotRowIds<DispatchedType<decltype(tag)>>(key, dropna); },
      []() -> Result<RowIds> { return RowIds(); });
}

}  // namespace

Result<std::shared_ptr<ChunkedArray>> GroupByTopRows(
    const Columns& lentKeys, const std::shared_ptr<ChunkedArray>& lentValues, int64_t n,
    bool largest, bool dropna) {
  // Values are compared again as the best rows change, keys grouped: read once.
  ARROW_ASSIGN_OR_RAISE(const Columns keys, Steady(lentKeys));
  ARROW_ASSIGN_OR_RAISE(const std::shared_ptr<ChunkedArray> values, Steady(lentValues));
  if (keys.empty()) return Status::Invalid("no key given");
  if (values == nullptr) return Status::Invalid("GroupByTopRows: no value column");
  for (const auto& k : keys) {
    if (k == nullptr) return Status::Invalid("group-by column is null");
    if (k->length() != values->length()) {
      return Status::Invalid("number of length of data array is different from that of key length");
    }
  }
  if (n < 0) return Status::Invalid("GroupByTopRows: n must not be negative, got ", n);
  if (n > std::numeric_limits<int32_t>::max()) {
    return Status::Invalid("GroupByTopRows: n is too large: ", n);
  }
  auto column = values;
  const auto id = column->type()->id();
  if (id != arrow::Type::INT32 && id != arrow::Type::INT64 && id != arrow::Type::FLOAT &&
      id != arrow::Type::DOUBLE) {
    if (!arrow::is_numeric(id) && id != arrow::Type::BOOL) {
      return Status::TypeError("GroupByTopRows: values of type ", column->type()->ToString(),
                               " are not numbers");
    }
    ARROW_ASSIGN_OR_RAISE(auto cast, CastTo(arrow::Datum(column), arrow::float64(), false, true));
    column = cast.chunked_array();
  }
  if (n == 0 || column->length() == 0) {
    return ChunkedArray::MakeEmpty(arrow::int64());
  }
  ARROW_ASSIGN_OR_RAISE(auto unified, UnifyDictionaryChunkedArrays(keys, nullptr, true));
  ARROW_ASSIGN_OR_RAISE(auto groups, IntegerSlotRowIds(unified, dropna));
  if (groups.ids == nullptr) {
    ARROW_ASSIGN_OR_RAISE(groups, NativeRowIds(unified, dropna));
  }
  if (groups.ids == nullptr) {
    ARROW_ASSIGN_OR_RAISE(unified, internal::NormalizeFloatKeys(std::move(unified), true));
    ARROW_ASSIGN_OR_RAISE(unified,
                          internal::RechunkChunkedArraysConsistently(unified, 0, false, false));
    bool missing = false;
    for (const auto& k : unified) missing = missing || internal::HasMissingKey(*k);
    ARROW_ASSIGN_OR_RAISE(auto rg, internal::GroupRowsByKeys(unified, dropna && missing, true));
    groups.ids = rg.ids;
    groups.numGroups = rg.numGroups;
    groups.dropped = std::move(rg.missingKey);
  }
  auto top = [&](auto tag) { return TopRows<decltype(tag)>(groups, *column, n, largest); };
  return DispatchByType(column->type()->id(), TypeSet<int32_t, int64_t, float>{}, top,
                        [&] { return top(double{}); });
}

}  // namespace zelk
