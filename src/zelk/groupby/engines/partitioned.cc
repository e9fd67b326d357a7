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
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

#include <arrow/api.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/endian.h>

#include "zelk/groupby/engines/hash_requests.h"
#include "zelk/groupby/engines/partitioned_internal.h"
#include "zelk/groupby/front/front_internal.h"
#include "zelk/groupby/native/engine_internal.h"
#include "zelk/hash_mix.h"
#include "zelk/memory.h"
#include "zelk/parallel.h"
#include "zelk/type_dispatch.h"
#include "zelk/utils.h"

namespace zelk {
namespace internal {

namespace partitioned {

// Runs fn(i) for i in [0, n): on the pool's threads and the calling thread
// when `parallel`, in order on the calling thread otherwise.
Status RunItems(bool parallel, int64_t n, const std::function<Status(int64_t)>& fn) {
  if (!parallel || n <= 1) return RunTasks(false, n, fn);
  const int workers = arrow::internal::GetCpuThreadPool()->GetCapacity();
  return ExecuteClaimedWithCaller(n, std::max(1, workers), fn);
}

}  // namespace partitioned

namespace {

using namespace partitioned;  // NOLINT: this engine's own states

// Rows go through in rounds of at most kRoundBytes of scattered rows (and
// of kRoundMinRows to kRoundMaxRows rows), each cut into kMorselsPerRound
// morsels.
constexpr int64_t kRoundBytes = int64_t{64} << 20;
constexpr int64_t kRoundMinRows = int64_t{1} << 15;
constexpr int64_t kRoundMaxRows = int64_t{1} << 20;
constexpr int64_t kMorselsPerRound = 64;
// Rounds go on while the groups seen are fewer than one per this many rows.
constexpr int64_t kRowsPerGroupForRounds = 4;

bool KeyLayout(const arrow::DataType& type, Layout* layout, int* width) {
  if (arrow::is_integer(type.id()) || IsTemporalOrDuration(type.id())) {
    *layout = Layout::kFixed;
    *width = type.byte_width();
    return true;
  }
  switch (type.id()) {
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
        h = MixHash(h + colHash * zelk::internal::kGoldenRatio64) | 1;  // never kDropped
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
          step(MixHash(x + zelk::internal::kGoldenRatio64), r);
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

using hash_requests::kReadTypes;

int64_t PartitionBits(int64_t rows) {
  const int64_t want = std::min<int64_t>(256, std::max<int64_t>(1, rows >> 14));
  int bits = 0;
  while ((int64_t{2} << bits) <= want) ++bits;
  return bits;
}

}  // namespace

bool IsGroupByPartitionedAvailable(
    const Columns& keys, const Aggregates& aggregates,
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
    const bool needed =
        r.kind != Kind::kCount ||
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
    for (const auto& r : requests)
      valuesRead |= r.column == static_cast<int>(j) && r.kind != Kind::kCount;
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
      ARROW_RETURN_NOT_OK(
          regions.Make(regionBase[P], keyStores, requests, stateWidth, options.sum_mode));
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
          ForRange(valueViews[j], begin, end,
                   [&](const ColumnView::Chunk& ch, int64_t l, int64_t r) {
                     const int64_t d = dest[r - begin];
                     if (d == kNoEntry) return;
                     if (valid) valid[d] = ColumnView::Valid(ch, l) ? 1 : 0;
                     if (ww > 0)
                       std::memcpy(out + d * ww, ch.fixed + l * ww, static_cast<size_t>(ww));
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
            if (roundKeys[c].v != nullptr)
              pk.v.Place(regions.keyValid[c].mutable_data() + at, room);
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
            auto fill = [&](auto tag) {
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
            };
            DispatchByType(r.values->type()->id(), kReadTypes, fill, [&] { fill(double{}); });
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
        {
          const int64_t i0 = partStart[p], i1 = partStart[p + 1];
          if (i0 == i1) continue;
          Slice sl{entries + i0, nullptr, nullptr, i1 - i0, 0};
          if (r.column >= 0) {
            const Scattered& sc = scattered[r.column];
            if (sc.values) sl.values = sc.values.data() + i0 * sc.width;
            if (sc.valid) sl.valid = sc.valid.data() + i0;
          }
          AccumulateSlice(r, o, sl, options.sum_mode);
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

  return PartitionedResult(keys, k.columns, requests, stateWidth, parts, regions, options,
                           parallel);
}

}  // namespace internal
}  // namespace zelk
