// Template definitions of the two-key grouping (twokey.h); included only by
// the translation units that instantiate them (twokey_<first key>.cc).
#pragma once

#include <utility>

#include <absl/container/flat_hash_map.h>
#include <arrow/array/data.h>
#include <arrow/buffer_builder.h>
#include <arrow/chunked_array.h>
#include <arrow/util/bit_util.h>

#include "zelk/groupby/native/keygroup.h"
#include "zelk/groupby/native/merge_keys.h"
#include "zelk/groupby/native/twokey.h"

namespace zelk {
namespace internal {

// Numbers the distinct key pairs of the rows given to `create`, over all its
// calls, by first appearance. Modes, fixed at construction:
//   no-null    (!hasNulls)           no row is tested for null or NaN;
//   drop-null  (hasNulls && dropna)  a row with a missing key gets -1;
//   keep-null  (hasNulls && !dropna) a missing key is a key value of its own
//              (stored as 0 with its validity bit clear).
// A missing key is a null or, in a float or double column, a NaN.
template <typename A, typename B>
class DoubleKeyGrouper {
 public:
  // `hasNulls` must be true if any row to come has a missing key, since no-null mode never looks
  // at a validity bitmap.
  DoubleKeyGrouper(bool hasNulls, bool dropna) : hasNulls(hasNulls), dropna(dropna) {}

  // Numbers pairs by direct index instead of by hash (the same ids): for
  // integer keys whose values span [minA, minA + spanA] and [minB, minB +
  // spanB]; slot span + 1 of a key stands for its missing value.
  void enableDirect(A minA, uint64_t spanA, B minB, uint64_t spanB) {
    direct = true;
    dMinA = minA;
    dMinB = minB;
    dSpanA = spanA;
    dSpanB = spanB;
    // A span is max - min, so a key has span + 1 values plus one slot for missing. With spanA = 2
    // and spanB = 1 that makes 4 * 3 = 12 slots, and -1 marks a pair not seen yet. Call this
    // before the first `create`, because pairs already numbered through the hash map are unknown
    // to the table. The caller keeps the spans small enough for the product not to wrap.
    directTable.assign((spanA + 2) * (spanB + 2), -1);
  }

  // Rows [0, count) of the two arrays; ids[i] for row i.
  template <typename Id>
  arrow::Status create(Id* ids, const arrow::ArrayData& first, const arrow::ArrayData& second,
                       int64_t count) {
    // Returns before any buffer is touched, so an empty chunk needs no valid data pointers.
    if (count <= 0) return arrow::Status::OK();
    // The compile-time test keeps createDirect, which needs unsigned counterparts of both key
    // types, from being instantiated for floating-point keys. The direct path handles all three
    // modes itself, hence its place ahead of the `hasNulls` split.
    if constexpr (std::is_integral_v<A> && std::is_integral_v<B>) {
      if (direct) return createDirect(ids, first, second, count);
    }
    const A* a = first.GetValues<A>(1);
    const B* b = second.GetValues<B>(1);
    if (!hasNulls) {
      for (int64_t i = 0; i < count; ++i) {
        const std::pair<A, B> key{CanonicalKey(a[i]), CanonicalKey(b[i])};
        // numGroups() is evaluated before the append, so a new pair gets the number of groups so
        // far and a known pair keeps its id. Pairs (1,5), (2,5), (1,5) get 0, 1, 0. The append
        // must follow each insertion, or the next new pair would be given the same id.
        auto [it, inserted] = keyMap.try_emplace(key, numGroups());
        if (inserted) ARROW_RETURN_NOT_OK(AppendPair(key.first, key.second));
        ids[i] = static_cast<Id>(it->second);
      }
      return arrow::Status::OK();
    }
    // A null pointer here means that every row of the chunk is valid. GetValues has already
    // applied the array offset to the values, but the bitmap is read from its start, so the offset
    // is added at each GetBit.
    const uint8_t* va = first.MayHaveNulls() ? first.buffers[0]->data() : nullptr;
    const uint8_t* vb = second.MayHaveNulls() ? second.buffers[0]->data() : nullptr;
    for (int64_t i = 0; i < count; ++i) {
      const bool okA =
          (va == nullptr || arrow::bit_util::GetBit(va, first.offset + i)) && !IsNaNKey(a[i]);
      const bool okB =
          (vb == nullptr || arrow::bit_util::GetBit(vb, second.offset + i)) && !IsNaNKey(b[i]);
      if (dropna) {
        if (!okA || !okB) {
          // A dropped row adds no pair, so it uses up no group number.
          ids[i] = -1;
          hasDroppedRows = true;
          continue;
        }
        const std::pair<A, B> key{CanonicalKey(a[i]), CanonicalKey(b[i])};
        auto [it, inserted] = keyMap.try_emplace(key, numGroups());
        if (inserted) ARROW_RETURN_NOT_OK(AppendPair(key.first, key.second));
        ids[i] = static_cast<Id>(it->second);
      } else {
        // Whatever value lies under a null, and any NaN, is replaced by 0 so that all missing keys
        // compare equal. A NaN kept as the key would differ even from itself and open a new group
        // on each row.
        const A ka = okA ? CanonicalKey(a[i]) : A(0);
        const B kb = okB ? CanonicalKey(b[i]) : B(0);
        // The flags are part of the key, so a real 0 (0, true) and a missing key (0, false) stay
        // separate groups.
        auto [it, inserted] = nullableKeyMap.try_emplace({{ka, okA}, {kb, okB}}, numGroups());
        if (inserted) ARROW_RETURN_NOT_OK(AppendGroup(ka, okA, kb, okB));
        ids[i] = static_cast<Id>(it->second);
      }
    }
    return arrow::Status::OK();
  }

  // The two key arrays, group g at position g; validity bitmaps in keep-null
  // mode only. Empties the builders: call once, after the last `create`.
  arrow::Result<KeyTable> finishBuilder() {
    // Taken before the Finish calls, which reset the builders and with them numGroups().
    const int64_t n = numGroups();
    std::shared_ptr<arrow::Buffer> av, bv, am, bm;
    ARROW_RETURN_NOT_OK(firstKeyBuilder.Finish(&av, true));
    ARROW_RETURN_NOT_OK(secondKeyBuilder.Finish(&bv, true));
    // Both bitmaps are made even if only one column had missing keys. In the other modes they stay
    // null, which Arrow reads as all valid.
    if (hasNulls && !dropna) {
      ARROW_RETURN_NOT_OK(firstValidityBuilder.Finish(&am, true));
      ARROW_RETURN_NOT_OK(secondValidityBuilder.Finish(&bm, true));
    }
    KeyTable out;
    out.push_back(arrow::ArrayData::Make(KeyTypeOf<A>(), n, {std::move(am), std::move(av)},
                                         arrow::kUnknownNullCount, 0));
    out.push_back(arrow::ArrayData::Make(KeyTypeOf<B>(), n, {std::move(bm), std::move(bv)},
                                         arrow::kUnknownNullCount, 0));
    return out;
  }

  // The first key's builder serves as the group counter, which holds because every new group
  // appends exactly one value to it.
  int64_t numGroups() const { return firstKeyBuilder.length(); }

  const bool hasNulls;
  const bool dropna;
  // Once set it stays set over later `create` calls; groupPairs reads it after the last chunk.
  bool hasDroppedRows = false;

 private:
  arrow::Status AppendPair(A a, B b) {
    ARROW_RETURN_NOT_OK(firstKeyBuilder.Append(a));
    return secondKeyBuilder.Append(b);
  }
  // For keep-null mode only. Every group of that mode must come through here, so that the bitmaps
  // stay as long as the key arrays.
  arrow::Status AppendGroup(A a, bool okA, B b, bool okB) {
    ARROW_RETURN_NOT_OK(AppendPair(a, b));
    ARROW_RETURN_NOT_OK(firstValidityBuilder.Append(okA));
    return secondValidityBuilder.Append(okB);
  }

  // Counterpart of the hash loops in `create` for integer keys: the slot computed from the two
  // values takes the place of the map lookup. NaN needs no test because both types are integral.
  template <typename Id>
  arrow::Status createDirect(Id* ids, const arrow::ArrayData& first, const arrow::ArrayData& second,
                             int64_t count) {
    using UA = std::make_unsigned_t<A>;
    using UB = std::make_unsigned_t<B>;
    const A* a = first.GetValues<A>(1);
    const B* b = second.GetValues<B>(1);
    const uint8_t* va = hasNulls && first.MayHaveNulls() ? first.buffers[0]->data() : nullptr;
    const uint8_t* vb = hasNulls && second.MayHaveNulls() ? second.buffers[0]->data() : nullptr;
    // Slots lie row by row, one row per first-key value. With minA = 10, spanA = 2 and spanB = 1
    // the width is 3, and the pair (11, missing) lands in slot 1 * 3 + 2 = 5.
    const uint64_t width = dSpanB + 2;
    int64_t* table = directTable.data();
    for (int64_t i = 0; i < count; ++i) {
      const bool okA = va == nullptr || arrow::bit_util::GetBit(va, first.offset + i);
      const bool okB = vb == nullptr || arrow::bit_util::GetBit(vb, second.offset + i);
      if (dropna && !(okA && okB)) {
        ids[i] = -1;
        hasDroppedRows = true;
        continue;
      }
      // Subtracting as unsigned avoids signed overflow when the values lie far apart. A value
      // below the minimum wraps to a huge number, which the range check below catches.
      const uint64_t ia =
          okA ? static_cast<UA>(static_cast<UA>(a[i]) - static_cast<UA>(dMinA)) : dSpanA + 1;
      const uint64_t ib =
          okB ? static_cast<UB>(static_cast<UB>(b[i]) - static_cast<UB>(dMinB)) : dSpanB + 1;
      // Keeps the table access in bounds. The limit is span + 1, not span, because the last slot
      // of each key belongs to its missing value.
      if (ARROW_PREDICT_FALSE(ia > dSpanA + 1 || ib > dSpanB + 1)) {
        return arrow::Status::Invalid("group-by key outside the range of its slice");
      }
      // A reference, so assigning the new id below also records it in the table for later rows.
      int64_t& id = table[ia * width + ib];
      if (id < 0) {
        id = numGroups();
        // Stores 0 under a null, as the hash path does, so both paths build the same key arrays.
        const A ka = okA ? a[i] : A(0);
        const B kb = okB ? b[i] : B(0);
        if (hasNulls && !dropna) {
          ARROW_RETURN_NOT_OK(AppendGroup(ka, okA, kb, okB));
        } else {
          ARROW_RETURN_NOT_OK(AppendPair(ka, kb));
        }
      }
      ids[i] = static_cast<Id>(id);
    }
    return arrow::Status::OK();
  }

  bool direct = false;
  A dMinA{};
  B dMinB{};
  uint64_t dSpanA = 0, dSpanB = 0;
  std::vector<int64_t> directTable;
  // Used in no-null and drop-null mode, `nullableKeyMap` in keep-null mode. The mode is constant,
  // so one grouper fills at most one of the two.
  absl::flat_hash_map<std::pair<A, B>, int64_t> keyMap;
  absl::flat_hash_map<std::pair<std::pair<A, bool>, std::pair<B, bool>>, int64_t> nullableKeyMap;
  arrow::TypedBufferBuilder<A> firstKeyBuilder{zelk::internal::KernelMemoryPool()};
  arrow::TypedBufferBuilder<B> secondKeyBuilder{zelk::internal::KernelMemoryPool()};
  arrow::TypedBufferBuilder<bool> firstValidityBuilder{zelk::internal::KernelMemoryPool()};
  arrow::TypedBufferBuilder<bool> secondValidityBuilder{zelk::internal::KernelMemoryPool()};
};

// The null count is asked first, as it can settle the answer without a scan of the values for NaN.
// The result picks the grouper's mode, so a NaN has to count as missing here just as it does in
// `create`.
template <typename T>
bool ColumnHasMissing(const arrow::ChunkedArray& column) {
  if (column.null_count() > 0) return true;
  for (const auto& chunk : column.chunks()) {
    if (HasNaN<T>(*chunk->data(), chunk->length())) return true;
  }
  return false;
}

// The grouping of two key columns chunked alike, ids of type Id.
template <typename A, typename B, typename Id>
arrow::Result<GroupingResult> groupPairs(const arrow::ChunkedArray& first,
                                         const arrow::ChunkedArray& second,
                                         const GroupByAggregateOptions& options) {
  const int64_t rows = first.length();
  // One id buffer covers all chunks. It needs no initial fill, because a successful `create`
  // writes an id for every row, -1 included.
  ARROW_ASSIGN_OR_RAISE(auto idBuffer, AllocateMutableBufferWithoutZeroPadding(
                                           rows * static_cast<int64_t>(sizeof(Id)), nullptr));
  Id* ids = idBuffer->template mutable_data_as<Id>();
  // One grouper serves all chunks, which keeps the ids consistent across them. A missing key in
  // either column turns on the tests for both.
  DoubleKeyGrouper<A, B> grouper(ColumnHasMissing<A>(first) || ColumnHasMissing<B>(second),
                                 options.dropna);
  if constexpr (std::is_integral_v<A> && std::is_integral_v<B>) {
    std::vector<const arrow::ArrayData*> ca, cb;
    for (const auto& c : first.chunks()) ca.push_back(c->data().get());
    for (const auto& c : second.chunks()) cb.push_back(c->data().get());
    const KeySpan<A> sa = ValueSpan<A>(ca);
    const KeySpan<B> sb = ValueSpan<B>(cb);
    // With each span below this bound, the slot count (sa.span + 2) * (sb.span + 2) stays near
    // 2^60 at most and cannot wrap in 64 bits. The && order makes sure the spans are checked
    // before they are multiplied.
    constexpr uint64_t kMaxSpan = uint64_t{1} << 30;
    if (sa.any && sb.any && sa.span < kMaxSpan && sb.span < kMaxSpan &&
        UseDirectIndex((sa.span + 2) * (sb.span + 2), rows)) {
      grouper.enableDirect(sa.min, sa.span, sb.min, sb.span);
    }
  }
  // Row position of the current chunk in the id buffer: with chunks of 3 and 2 rows, the second
  // one writes ids[3] and ids[4].
  int64_t offset = 0;
  for (int c = 0; c < first.num_chunks(); ++c) {
    const int64_t n = first.chunk(c)->length();
    ARROW_RETURN_NOT_OK(
        grouper.create(ids + offset, *first.chunk(c)->data(), *second.chunk(c)->data(), n));
    offset += n;
  }
  GroupingResult out;
  ARROW_ASSIGN_OR_RAISE(out.first, grouper.finishBuilder());
  // The ids carry no validity bitmap; a dropped row shows as -1, not as null.
  out.second.groupIds = arrow::ArrayData::Make(
      KeyTypeOf<Id>(), rows, {nullptr, std::shared_ptr<arrow::Buffer>(std::move(idBuffer))},
      arrow::kUnknownNullCount, 0);
  // Taken from the finished array, since the grouper's own count is back to 0 after finishBuilder.
  out.second.numGroups = out.first[0]->length;
  out.second.hasNegativeIds = grouper.hasDroppedRows;
  return out;
}

template <typename A, typename B>
arrow::Result<GroupingResult> groupingDoubleKeys(const GroupByColumns& keys,
                                                 const GroupByAggregateOptions& options) {
  const arrow::ChunkedArray& first = *keys[0];
  const arrow::ChunkedArray& second = *keys[1];
  // The chunk counts must agree before the loop below may index `second` by the chunks of `first`.
  // Equal totals are not enough: chunks of 3 + 2 rows against 2 + 3 are refused, as groupPairs
  // reads both columns with the length of the first one's chunk.
  if (first.length() != second.length() || first.num_chunks() != second.num_chunks()) {
    return arrow::Status::Invalid("two-key grouping needs key columns chunked alike");
  }
  for (int c = 0; c < first.num_chunks(); ++c) {
    if (first.chunk(c)->length() != second.chunk(c)->length()) {
      return arrow::Status::Invalid("two-key grouping needs key columns chunked alike");
    }
  }
  const int64_t rows = first.length();
  // There are at most as many groups as rows, so the largest id is rows - 1 and fits int32 here.
  // The row count decides because the group count is known only after grouping.
  if (rows <= std::numeric_limits<int32_t>::max()) {
    return groupPairs<A, B, int32_t>(first, second, options);
  }
  return groupPairs<A, B, int64_t>(first, second, options);
}

// Readers of the slices' pair tables for the hash merge.
template <typename A, typename B>
struct PairReader {
  using Key = std::pair<A, B>;
  // One value pointer per slice, borrowed from the tables, which must outlive the reader.
  std::vector<const A*> a;
  std::vector<const B*> b;
  explicit PairReader(const std::vector<KeyTable>& tables) {
    for (const auto& t : tables) {
      a.push_back(t[0]->GetValues<A>(1));
      b.push_back(t[1]->GetValues<B>(1));
    }
  }
  // Group k of slice s. Validity is not looked at, so this reader is right only when no table may
  // hold nulls.
  Key key(int64_t s, int64_t k) const { return {CanonicalKey(a[s][k]), CanonicalKey(b[s][k])}; }
};

// Reader for tables of which at least one may hold nulls. It builds keys of the same form as the
// grouper's keep-null map, so the missing keys of different slices meet in one group.
template <typename A, typename B>
struct NullablePairReader {
  using Key = std::pair<std::pair<A, bool>, std::pair<B, bool>>;
  std::vector<const arrow::ArrayData*> ta, tb;
  explicit NullablePairReader(const std::vector<KeyTable>& tables) {
    for (const auto& t : tables) {
      ta.push_back(t[0].get());
      tb.push_back(t[1].get());
    }
  }
  Key key(int64_t s, int64_t k) const {
    // IsValid applies the array offset itself and answers true for a table without a bitmap, so
    // slices with and without nulls can be mixed.
    const bool okA = ta[s]->IsValid(k);
    const bool okB = tb[s]->IsValid(k);
    return {{okA ? CanonicalKey(ta[s]->template GetValues<A>(1)[k]) : A(0), okA},
            {okB ? CanonicalKey(tb[s]->template GetValues<B>(1)[k]) : B(0), okB}};
  }
};

template <typename A, typename B>
arrow::Result<MergeKeysResult> mergeDoubleKeySlices(const std::vector<KeyTable>& sliceKeys,
                                                    const GroupByAggregateOptions& options,
                                                    bool parallel) {
  // Without slices there is no table to take types from, so the template arguments supply them for
  // two empty key columns.
  if (sliceKeys.empty()) {
    MergeKeysResult out;
    out.first.push_back(arrow::ArrayData::Make(KeyTypeOf<A>(), 0, {nullptr, nullptr}, 0, 0));
    out.first.push_back(arrow::ArrayData::Make(KeyTypeOf<B>(), 0, {nullptr, nullptr}, 0, 0));
    return out;
  }
  const int64_t S = static_cast<int64_t>(sliceKeys.size());
  std::vector<int64_t> counts(S);
  int64_t total = 0;
  bool nulls = false;
  for (int64_t s = 0; s < S; ++s) {
    counts[s] = sliceKeys[s][0]->length;
    total += counts[s];
    // A single table that may hold nulls switches the whole merge to the nullable reader, because
    // all slices must yield keys of one type. Tables from drop-null grouping have no bitmap and
    // take the plain reader.
    nulls = nulls || sliceKeys[s][0]->MayHaveNulls() || sliceKeys[s][1]->MayHaveNulls();
  }
  const int partitions = MergePartitions(total, parallel);
  HashMergeOutput merged;
  if (nulls) {
    ARROW_ASSIGN_OR_RAISE(
        merged, HashMergeKeys(NullablePairReader<A, B>(sliceKeys), counts, counts, partitions));
  } else {
    ARROW_ASSIGN_OR_RAISE(merged,
                          HashMergeKeys(PairReader<A, B>(sliceKeys), counts, counts, partitions));
  }
  return FinishHashMerge(sliceKeys, std::move(merged), /*singleKeyNull=*/false, options, parallel);
}

// These definitions pair with the extern declarations in twokey.h. A new key type has to be added
// to both lists and to the dispatch in twokey.cc, otherwise the pair fails to link or is never
// chosen.
#define ZELK_TWOKEY_INSTANTIATE(A, B)                                                              \
  template arrow::Result<GroupingResult> groupingDoubleKeys<A, B>(const GroupByColumns&,           \
                                                                  const GroupByAggregateOptions&); \
  template arrow::Result<MergeKeysResult> mergeDoubleKeySlices<A, B>(                              \
      const std::vector<KeyTable>&, const GroupByAggregateOptions&, bool);
#define ZELK_TWOKEY_INSTANTIATE_ROW(A) \
  ZELK_TWOKEY_INSTANTIATE(A, int32_t)  \
  ZELK_TWOKEY_INSTANTIATE(A, int64_t)  \
  ZELK_TWOKEY_INSTANTIATE(A, float)    \
  ZELK_TWOKEY_INSTANTIATE(A, double)

}  // namespace internal
}  // namespace zelk
