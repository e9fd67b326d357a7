// Merge of the slices' key tables: single-key hash merges (numbers, utf8,
// fixed-width bytes), the dense merge by key range, and the shared finish
// (gather of the global keys, ordering by key, the null key, the remaps).
// Two key columns go to mergeTwoKeySlices (twokey.h).
#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>
#include <tuple>

#include <arrow/array/data.h>
#include <arrow/array/util.h>
#include <arrow/chunked_array.h>
#include <arrow/util/bit_util.h>

#include "zelk/groupby/native/keygroup.h"
#include "zelk/groupby/native/merge_keys.h"
#include "zelk/groupby/native/twokey.h"
#include "zelk/sort/sort.h"
#include "zelk/type_dispatch.h"

namespace zelk {
namespace internal {

namespace {

using arrow::ArrayData;
using arrow::Status;

// ---------------------------------------------------------------------------
// Readers of single-key tables
// ---------------------------------------------------------------------------
template <typename T>
struct NumericReader {
  using Key = T;
  // One pointer per slice, into that slice's key column. `GetValues` already applies the array
  // offset, so index k is the k-th entry even for a sliced array. `MergeSingleKey` also hands this
  // vector to `DirectMergeKeys` for integer keys.
  std::vector<const T*> values;
  explicit NumericReader(const std::vector<KeyTable>& tables) {
    for (const auto& t : tables) values.push_back(t[0]->GetValues<T>(1));
  }
  // `CanonicalKey` makes -0.0 and +0.0 one key here too, so the merge does not depend on how a
  // slice stored its zero.
  T key(int64_t s, int64_t k) const { return CanonicalKey(values[s][k]); }
};

// Reads a utf8 key column as `PackedKey` values. A key over 15 bytes keeps a pointer into the
// table's data buffer, so the key tables must outlive every key taken from here.
struct Utf8Reader {
  using Key = PackedKey;
  std::vector<const int32_t*> offsets;
  std::vector<const char*> data;
  explicit Utf8Reader(const std::vector<KeyTable>& tables) {
    for (const auto& t : tables) {
      // The offsets pointer is shifted by the array offset, while the data pointer below is not:
      // utf8 offsets count from the start of the data buffer. Shifting both would read the wrong
      // bytes. An absent data buffer is replaced by "", which is enough for zero-length keys.
      offsets.push_back(t[0]->GetValues<int32_t>(1));
      data.push_back(t[0]->buffers[2] ? reinterpret_cast<const char*>(t[0]->buffers[2]->data())
                                      : "");
    }
  }
  PackedKey key(int64_t s, int64_t k) const {
    const int32_t* o = offsets[s];
    return PackKey(data[s] + o[k], static_cast<uint64_t>(o[k + 1] - o[k]), false);
  }
};

// Reads fixed-width byte keys, decimals included, as `PackedKey` values. The width comes from the
// first table alone, so there must be at least one table and all must share one type;
// `mergeKeySlices` checks both before a reader is built.
struct FixedBytesReader {
  using Key = PackedKey;
  std::vector<const char*> data;
  int32_t width;
  explicit FixedBytesReader(const std::vector<KeyTable>& tables)
      : width(static_cast<const arrow::FixedSizeBinaryType&>(*tables[0][0]->type).byte_width()) {
    for (const auto& t : tables) {
      // The values are raw bytes, so the array offset has to be applied by hand, in units of the
      // width: offset 3 with width 16 starts 48 bytes into the buffer.
      data.push_back(t[0]->buffers[1] ? reinterpret_cast<const char*>(t[0]->buffers[1]->data()) +
                                            t[0]->offset * static_cast<int64_t>(width)
                                      : "");
    }
  }
  PackedKey key(int64_t s, int64_t k) const {
    return PackKey(data[s] + k * static_cast<int64_t>(width), static_cast<uint64_t>(width), true);
  }
};

// The same keys as ShortKey values, when all of them are short.
struct ShortUtf8Reader : Utf8Reader {
  using Key = ShortKey;
  using Utf8Reader::Utf8Reader;
  // Hides the base class's `key`; the call is resolved by the reader's static type, not virtually.
  // Valid only after `AllShortUtf8` returned true: the size sits in the last of the 16 bytes, so a
  // 16-byte key would have its final byte mixed with the size.
  ShortKey key(int64_t s, int64_t k) const {
    const int32_t* o = offsets[s];
    return PackShortUtf8(data[s] + o[k], static_cast<uint64_t>(o[k + 1] - o[k]));
  }
};

struct ShortFixedBytesReader : FixedBytesReader {
  using Key = ShortKey;
  using FixedBytesReader::FixedBytesReader;
  // Packs without a size, since equal widths make the padding unambiguous. `MergeOneKey` picks
  // this reader only for widths up to 16, the most that `PackShort` can hold.
  ShortKey key(int64_t s, int64_t k) const {
    return PackShort(data[s] + k * static_cast<int64_t>(width), static_cast<uint64_t>(width));
  }
};

// Whether every key entry of the tables (nulls included) has at most 15 bytes.
bool AllShortUtf8(const std::vector<KeyTable>& tables) {
  // One long key in one slice is enough to send the whole merge to `Utf8Reader`, because the
  // slices must share one key type to be compared. The scan reads offsets only, never the key
  // bytes.
  for (const auto& t : tables) {
    const int32_t* o = t[0]->GetValues<int32_t>(1);
    for (int64_t k = 0; k < t[0]->length; ++k) {
      if (o[k + 1] - o[k] > static_cast<int32_t>(kShortUtf8)) return false;
    }
  }
  return true;
}

// Tells whether the table carries a null key, which by convention is its last entry. The length
// test comes first so that an empty table does not look up entry -1.
bool EndsWithNull(const ArrayData& keys) {
  return keys.length > 0 && keys.MayHaveNulls() && !keys.IsValid(keys.length - 1);
}

// Merges one key column over all slices. Null entries are cut off first through `counts`, the
// remaining keys are merged by direct index or by hash, and `FinishHashMerge` then gathers the
// global keys and puts the null key back as the last group.
template <typename Reader>
arrow::Result<MergeKeysResult> MergeSingleKey(const std::vector<KeyTable>& sliceKeys,
                                              const GroupByAggregateOptions& options,
                                              bool parallel) {
  const int64_t S = static_cast<int64_t>(sliceKeys.size());
  std::vector<int64_t> entries(S), counts(S);
  int64_t total = 0;
  for (int64_t s = 0; s < S; ++s) {
    const ArrayData& keys = *sliceKeys[s][0];
    entries[s] = keys.length;
    // `entries` counts the null key and `counts` does not. A table 7, 9, null has entries 3 and
    // counts 2. The difference is also the number of nulls the check below tolerates: 1 here, 0
    // for a table whose last key is valid.
    counts[s] = keys.length - (EndsWithNull(keys) ? 1 : 0);
    total += counts[s];
    // Only the last entry may be null: the groupers append the null key last.
    if (keys.MayHaveNulls() && keys.GetNullCount() > (entries[s] - counts[s])) {
      return Status::Invalid("key table of slice ", s, " holds a null key before its end");
    }
  }
  Reader reader(sliceKeys);
  if constexpr (std::is_integral_v<typename Reader::Key>) {
    // Integer keys of a small range merge by direct index.
    using T = typename Reader::Key;
    std::vector<const arrow::ArrayData*> valid;
    // `heads` owns the sliced arrays that `valid` points to, so it must live as long as `valid` is
    // used. The null entry is sliced off because `ValueSpan` also reads the values under null
    // slots: with keys 1000000 to 1000100 and a 0 under the null, the span would be 1000100
    // instead of 100.
    std::vector<std::shared_ptr<ArrayData>> heads;
    for (int64_t s = 0; s < S; ++s) {
      heads.push_back(sliceKeys[s][0]->Slice(0, counts[s]));
      valid.push_back(heads.back().get());
    }
    const KeySpan<T> span = ValueSpan<T>(valid);
    // `span.any` is false when no slice has a valid key; such input goes on to the hash merge. The
    // second test keeps `span.span + 1` from wrapping: int64 keys holding both the type's minimum
    // and maximum have span 2^64 - 1, and adding 1 would give 0 slots, which `UseDirectIndex`
    // would accept.
    if (span.any && span.span < std::numeric_limits<uint64_t>::max() &&
        UseDirectIndex(span.span + 1, total)) {
      ARROW_ASSIGN_OR_RAISE(
          auto merged, DirectMergeKeys<T>(reader.values, entries, counts, span.min, span.span));
      return FinishHashMerge(sliceKeys, std::move(merged), /*singleKeyNull=*/true, options,
                             parallel);
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto merged,
                        HashMergeKeys(reader, entries, counts, MergePartitions(total, parallel)));
  return FinishHashMerge(sliceKeys, std::move(merged), /*singleKeyNull=*/true, options, parallel);
}

// Dense merge: every slice's table covers [min, max]; ids are key - min and
// the used-slot masks are combined.
template <typename T>
arrow::Result<MergeKeysResult> MergeDense(const std::vector<KeyTable>& sliceKeys,
                                          const GroupByAggregateHint& hint) {
  int64_t min = -1, max = -1;
  auto it = hint.keys_range.find(0);
  if (it != hint.keys_range.end()) {
    min = std::get<0>(it->second);
    max = std::get<1>(it->second);
  }
  // Checked while the bounds are still int64. After the cast to T an int32 range ending at 2^31
  // would have wrapped and could no longer be told from a valid one.
  if (min < std::numeric_limits<T>::min() || max > std::numeric_limits<T>::max()) {
    return Status::Invalid("dense key range [", min, ", ", max, "] does not fit the key type");
  }
  using Id = T;  // int32 ids for int32 keys, int64 for int64
  ARROW_ASSIGN_OR_RAISE(auto builder,
                        FixedRangeKeyBuilder<T>::Make(static_cast<T>(min), static_cast<T>(max)));
  // The last initializer turns on merge mode: `create` then reads the used-slot mask in each
  // table's first child and sets a bit in the builder only for slots that the slice had used.
  FixedRangeKeyGrouper<T, Id> grouper{static_cast<T>(min), static_cast<T>(max), true};
  const int64_t S = static_cast<int64_t>(sliceKeys.size());
  std::vector<std::shared_ptr<arrow::ResizableBuffer>> ids(S);
  bool hasNull = false;
  for (int64_t s = 0; s < S; ++s) {
    const ArrayData& keys = *sliceKeys[s][0];
    // Sized for all entries, the null key included. `create` fills only the first n ids; the
    // null's id is written after the global table is finished.
    ARROW_ASSIGN_OR_RAISE(auto buf, AllocateMutableBufferWithoutZeroPadding(
                                        keys.length * static_cast<int64_t>(sizeof(Id)), nullptr));
    ids[s] = std::move(buf);
    const bool null = EndsWithNull(keys);
    hasNull = hasNull || null;
    const int64_t n = keys.length - (null ? 1 : 0);
    // Each slice must have exactly one slot per key of the range, or its table was built over
    // another range. For the range [5, 8] the builder has 4 slots, so a slice with a null key has
    // length 5 and n = 4.
    if (n != static_cast<int64_t>(builder->size)) {
      return Status::Invalid("dense key table of slice ", s, " has ", n,
                             " slots; the key range has ", static_cast<int64_t>(builder->size));
    }
    ARROW_RETURN_NOT_OK(grouper.create(*builder, ids[s]->mutable_data_as<Id>(), keys, n).status());
  }
  // `Finish` empties the builder and needs to know whether any slice had a null, so it has to
  // follow the loop over all slices. G counts every slot of the range, used or not, plus the null
  // key.
  ARROW_ASSIGN_OR_RAISE(auto global, builder->Finish(hasNull));
  const int64_t G = global->length;
  MergeKeysResult out;
  for (int64_t s = 0; s < S; ++s) {
    const ArrayData& keys = *sliceKeys[s][0];
    // The null key is the last global entry. With range [5, 8] and a null in some slice, G is 5
    // and the null's id is 4, while key 7 has id 2 in every slice.
    if (EndsWithNull(keys)) ids[s]->mutable_data_as<Id>()[keys.length - 1] = static_cast<Id>(G - 1);
    TargetGrouper g;
    g.groupIds = ArrayData::Make(KeyTypeOf<Id>(), keys.length, {nullptr, ids[s]}, 0, 0);
    g.numGroups = G;
    out.second.push_back(std::move(g));
  }
  out.first.push_back(std::move(global));
  return out;
}

// ---------------------------------------------------------------------------
// Gather of global keys
// ---------------------------------------------------------------------------
// Finds the slice of a global position; positions often ascend, so the last
// slice is tried first.
struct SliceLocator {
  // Ascending first positions of the slices, with one more entry for the end of the last slice:
  // the check of the cached slice reads `start[last + 1]`. Held by reference, so the vector must
  // outlive the locator.
  const std::vector<int64_t>& start;
  int64_t last = 0;
  int64_t operator()(int64_t p) {
    if (p >= start[last] && p < start[last + 1]) return last;
    // `upper_bound` steps over empty slices. With starts 0, 3, 3, 5, position 3 gives index 3 - 1
    // = 2, the slice that really holds it, and not the empty slice 1.
    last =
        static_cast<int64_t>(std::upper_bound(start.begin(), start.end(), p) - start.begin()) - 1;
    return last;
  }
};

// Column `c` of the key tables at `positions` (global positions), followed by
// one null entry when `appendNull`.
arrow::Result<std::shared_ptr<ArrayData>> GatherKeyColumn(const std::vector<KeyTable>& sliceKeys,
                                                          int c, const std::vector<int64_t>& start,
                                                          const std::vector<int64_t>& positions,
                                                          bool appendNull) {
  const auto& type = sliceKeys[0][c]->type;
  const int64_t n = static_cast<int64_t>(positions.size());
  const int64_t length = n + (appendNull ? 1 : 0);
  // A bitmap is made if a null is appended or some source column may have nulls, as the columns of
  // a two-key table can. Without one, `setValidity` does nothing and the result has no validity
  // buffer.
  bool withBitmap = appendNull;
  for (const auto& t : sliceKeys) withBitmap = withBitmap || t[c]->MayHaveNulls();
  std::shared_ptr<arrow::Buffer> bitmap;
  uint8_t* bits = nullptr;
  if (withBitmap) {
    ARROW_ASSIGN_OR_RAISE(auto b, AllocateMutableBufferWithoutZeroPadding(
                                      arrow::bit_util::BytesForBits(length), nullptr));
    bits = b->mutable_data();
    // Only valid entries set their bit later, so the buffer must start as zeros. That also leaves
    // the appended entry null without further work.
    std::memset(bits, 0, static_cast<size_t>(b->size()));
    bitmap = std::move(b);
  }
  SliceLocator locate{start};
  int64_t nulls = appendNull ? 1 : 0;
  auto setValidity = [&](int64_t j, const ArrayData& src, int64_t k) {
    if (!bits) return;
    if (src.IsValid(k)) {
      arrow::bit_util::SetBit(bits, j);
    } else {
      ++nulls;
    }
  };
  if (type->id() == arrow::Type::STRING) {
    // A first pass adds up the key sizes in 64 bits, which gives the exact data size and catches a
    // total over 2^31 - 1 before the int32 positions of the second pass could overflow.
    int64_t bytes = 0;
    for (int64_t j = 0; j < n; ++j) {
      const int64_t p = positions[j];
      const int64_t s = locate(p);
      const int32_t* o = sliceKeys[s][c]->GetValues<int32_t>(1);
      const int64_t k = p - start[s];
      bytes += o[k + 1] - o[k];
    }
    if (bytes > std::numeric_limits<int32_t>::max()) {
      return Status::CapacityError("group-by keys of ", bytes, " bytes exceed a utf8 array");
    }
    ARROW_ASSIGN_OR_RAISE(auto offsets,
                          AllocateMutableBufferWithoutZeroPadding(
                              (length + 1) * static_cast<int64_t>(sizeof(int32_t)), nullptr));
    ARROW_ASSIGN_OR_RAISE(auto data, AllocateMutableBufferWithoutZeroPadding(bytes, nullptr));
    int32_t* off = offsets->mutable_data_as<int32_t>();
    char* dst = reinterpret_cast<char*>(data->mutable_data());
    int32_t pos = 0;
    for (int64_t j = 0; j < n; ++j) {
      const int64_t p = positions[j];
      const int64_t s = locate(p);
      const ArrayData& src = *sliceKeys[s][c];
      const int32_t* o = src.GetValues<int32_t>(1);
      const char* sd = src.buffers[2] ? reinterpret_cast<const char*>(src.buffers[2]->data()) : "";
      const int64_t k = p - start[s];
      const int32_t len = o[k + 1] - o[k];
      off[j] = pos;
      if (len > 0) std::memcpy(dst + pos, sd + o[k], static_cast<size_t>(len));
      pos += len;
      setValidity(j, src, k);
    }
    off[n] = pos;
    // The null entry is an empty string: its end offset equals its start. With n keys and a null
    // there are n + 2 offsets, matching the `length + 1` allocated.
    if (appendNull) off[n + 1] = pos;
    return ArrayData::Make(type, length, {std::move(bitmap), std::move(offsets), std::move(data)},
                           nulls, 0);
  }
  // Fixed width: numbers, fixed_size_binary and decimals.
  const int64_t width = type->id() == arrow::Type::FIXED_SIZE_BINARY || is_decimal(type->id())
                            ? static_cast<const arrow::FixedSizeBinaryType&>(*type).byte_width()
                            : type->bit_width() / 8;
  // A type narrower than a byte ends here: a boolean has bit width 1, and 1 / 8 is 0.
  if (width <= 0) return Status::NotImplemented("group-by key type ", type->ToString());
  ARROW_ASSIGN_OR_RAISE(auto values,
                        AllocateMutableBufferWithoutZeroPadding(length * width, nullptr));
  uint8_t* dst = values->mutable_data();
  for (int64_t j = 0; j < n; ++j) {
    const int64_t p = positions[j];
    const int64_t s = locate(p);
    const ArrayData& src = *sliceKeys[s][c];
    const int64_t k = p - start[s];
    std::memcpy(dst + j * width, src.buffers[1]->data() + (src.offset + k) * width,
                static_cast<size_t>(width));
    setValidity(j, src, k);
  }
  // The buffer comes without being zeroed, so the value under the null is written explicitly. This
  // keeps the output bytes defined, with 0 under the null as in `finishKeyBuilder`.
  if (appendNull) std::memset(dst + n * width, 0, static_cast<size_t>(width));
  return ArrayData::Make(type, length, {std::move(bitmap), std::move(values)}, nulls, 0);
}

// The ascending order of the first K entries of a utf8 or fixed_size_binary
// key array whose keys all have at most 15 (utf8) or 16 bytes and are valid:
// byte order, a key before its longer extensions, as the sort service orders
// them. False when the keys do not qualify.
bool ShortBytesOrder(const ArrayData& keys, int64_t K, bool parallel,
                     std::vector<uint64_t>* order) {
  const bool fixed = keys.type->id() == arrow::Type::FIXED_SIZE_BINARY;
  // Decimals are turned away although they are fixed-width bytes: their little-endian two's
  // complement bytes do not sort in numeric order, so they take the general sort.
  if (!fixed && keys.type->id() != arrow::Type::STRING) return false;
  // Nulls are accepted only as far as entries after the first K can account for them. With 5
  // entries and K = 4, one null passes and two make the function return false.
  if (keys.MayHaveNulls() && keys.GetNullCount() > (keys.length - K)) return false;
  struct Item {
    uint64_t a, b, index;
  };
  std::vector<Item> items(K);
  if (fixed) {
    const int64_t width = static_cast<const arrow::FixedSizeBinaryType&>(*keys.type).byte_width();
    if (width > 16) return false;
    const char* data = reinterpret_cast<const char*>(keys.buffers[1]->data()) + keys.offset * width;
    for (int64_t k = 0; k < K; ++k) {
      const ShortKey p = PackShort(data + k * width, static_cast<uint64_t>(width));
      // `PackShort` leaves the key's first byte lowest in the word; swapping makes it the highest,
      // so comparing the words as unsigned numbers compares the bytes in order. "ab" packs to
      // 0x6261 and swaps to 0x6162 followed by zeros, which is below "b" at 0x62 followed by
      // zeros.
      items[k] = Item{__builtin_bswap64(p.lo), __builtin_bswap64(p.hi), static_cast<uint64_t>(k)};
    }
  } else {
    const int32_t* o = keys.GetValues<int32_t>(1);
    const char* data =
        keys.buffers[2] ? reinterpret_cast<const char*>(keys.buffers[2]->data()) : "";
    for (int64_t k = 0; k < K; ++k) {
      const uint64_t n = static_cast<uint64_t>(o[k + 1] - o[k]);
      if (n > kShortUtf8) return false;
      // Zero padded bytes, then the size: a prefix orders before its extensions.
      const ShortKey p = PackShortUtf8(data + o[k], n);
      // After the swap the size is the lowest byte of `b`, so it decides only when all padded
      // bytes are equal: "a" and "a" plus a zero byte differ just in sizes 1 and 2, and the
      // shorter one comes first.
      items[k] = Item{__builtin_bswap64(p.lo), __builtin_bswap64(p.hi), static_cast<uint64_t>(k)};
    }
  }
  auto less = [](const Item& x, const Item& y) {
    // The index as last criterion makes this a total order, so the result is the same however the
    // items were split into runs.
    return x.a != y.a ? x.a < y.a : x.b != y.b ? x.b < y.b : x.index < y.index;
  };
  // Runs sorted as pool tasks, then merged pairwise in rounds; serially when
  // the pool refuses tasks.
  const int64_t runs = parallel && K >= (1 << 14) ? GetPoolCapacity() : 1;
  std::vector<int64_t> bounds(runs + 1);
  // Nearly equal runs that cover every item: K = 20000 with 3 runs gives bounds 0, 6666, 13333,
  // 20000.
  for (int64_t r = 0; r <= runs; ++r) bounds[r] = K * r / runs;
  bool sorted = ParallelFor(runs, [&](int64_t r) {
                  std::sort(items.begin() + bounds[r], items.begin() + bounds[r + 1], less);
                  return arrow::Status::OK();
                }).ok();
  std::vector<Item> scratch(runs > 1 ? K : 0);
  for (int64_t width = 1; sorted && width < runs; width *= 2) {
    // Rounded up so that a run without a partner is carried along too. With 5 runs and width 1
    // there are 3 pairs; for the third, `mid` and `hi` are both clamped to bounds[5], and the
    // merge just copies run 4 to `scratch`. Skipping it would lose its items at the swap.
    const int64_t pairs = (runs + 2 * width - 1) / (2 * width);
    sorted = ParallelFor(pairs, [&](int64_t q) {
               const int64_t lo = bounds[2 * q * width];
               const int64_t mid = bounds[std::min(runs, (2 * q + 1) * width)];
               const int64_t hi = bounds[std::min(runs, (2 * q + 2) * width)];
               std::merge(items.begin() + lo, items.begin() + mid, items.begin() + mid,
                          items.begin() + hi, scratch.begin() + lo, less);
               return arrow::Status::OK();
             }).ok();
    if (sorted) items.swap(scratch);  // else items still holds every entry
  }
  // Covers a failure in the run sort or in a merge round. Merges read `items` and write only
  // `scratch`, so a failed round has not damaged the input of this full sort.
  if (!sorted) std::sort(items.begin(), items.end(), less);
  order->resize(K);
  for (int64_t k = 0; k < K; ++k) (*order)[k] = items[k].index;
  return true;
}

// Chooses the reader, and with it the map's key type, from the column type. Short byte keys get
// the readers that compare two words; the others fall back to a hash plus a view of the bytes.
arrow::Result<MergeKeysResult> MergeOneKey(const std::vector<KeyTable>& sliceKeys,
                                           const GroupByAggregateOptions& options,
                                           const GroupByAggregateHint& hint, bool parallel) {
  const auto& type = sliceKeys[0][0]->type;
  const bool dense = options.key_grouping == GroupByAggregateOptions::FixedRangeKeys;
  switch (type->id()) {
    case arrow::Type::STRING:
      if (AllShortUtf8(sliceKeys))
        return MergeSingleKey<ShortUtf8Reader>(sliceKeys, options, parallel);
      return MergeSingleKey<Utf8Reader>(sliceKeys, options, parallel);
    case arrow::Type::FIXED_SIZE_BINARY:
    case arrow::Type::DECIMAL32:
    case arrow::Type::DECIMAL64:
    case arrow::Type::DECIMAL128:
    case arrow::Type::DECIMAL256:
      // Decimals of 4, 8 and 16 bytes pass this test; a 32-byte DECIMAL256 does not and uses
      // `FixedBytesReader`.
      if (static_cast<const arrow::FixedSizeBinaryType&>(*type).byte_width() <= 16) {
        return MergeSingleKey<ShortFixedBytesReader>(sliceKeys, options, parallel);
      }
      return MergeSingleKey<FixedBytesReader>(sliceKeys, options, parallel);
    default:
      return DispatchByType(
          type->id(), kFastNumeric,
          [&](auto tag) -> arrow::Result<MergeKeysResult> {
            using T = decltype(tag);
            if constexpr (std::is_integral_v<T>) {
              // The dense table lists its keys from min to max, so it is already in ascending
              // order and needs no sort step. Floating-point keys have no dense form and go on to
              // the hash merge even when the option is set.
              if (dense) return MergeDense<T>(sliceKeys, hint);
            }
            return MergeSingleKey<NumericReader<T>>(sliceKeys, options, parallel);
          },
          [&]() -> arrow::Result<MergeKeysResult> {
            return Status::NotImplemented("MergeKeySlicesVisitor: not implemented for ",
                                          type->ToString());
          });
  }
}

}  // namespace

// Turns the merge output into the result. `firstPositions` names, for each of the K distinct keys,
// one global position to copy it from, and `remaps[s]` maps entry k of slice s to its group id.
// The remap buffers are rewritten in place and then become the `groupIds` arrays, so they need
// room for the null entry as well.
arrow::Result<MergeKeysResult> FinishHashMerge(const std::vector<KeyTable>& sliceKeys,
                                               HashMergeOutput merged, bool singleKeyNull,
                                               const GroupByAggregateOptions& options,
                                               bool parallel) {
  const int64_t S = static_cast<int64_t>(sliceKeys.size());
  const int columns = static_cast<int>(sliceKeys[0].size());
  bool hasNull = false;
  if (singleKeyNull) {
    for (int64_t s = 0; s < S; ++s) hasNull = hasNull || EndsWithNull(*sliceKeys[s][0]);
  }
  const int64_t K = static_cast<int64_t>(merged.firstPositions.size());
  KeyTable global(columns);
  for (int c = 0; c < columns; ++c) {
    ARROW_ASSIGN_OR_RAISE(global[c], GatherKeyColumn(sliceKeys, c, merged.sliceStart,
                                                     merged.firstPositions, hasNull));
  }
  if (options.sort && K > 1) {
    // Order the K distinct keys (nulls of a two-key table last in each
    // column); the remaps are renumbered by the keys' sorted positions.
    SortOptions sortOptions;
    sortOptions.useOwnSort = parallel;
    sortOptions.splitByOptions.argSplitOptions.parallel = parallel;
    sortOptions.splitByOptions.argSplitOptions.histogramOptions.parallel = parallel;
    std::vector<std::shared_ptr<arrow::ChunkedArray>> sortKeys;
    for (int c = 0; c < columns; ++c) {
      // Only the first K entries are sorted. The null group is left out and therefore stays last
      // whatever the order of the keys.
      sortKeys.push_back(
          std::make_shared<arrow::ChunkedArray>(arrow::MakeArray(global[c]->Slice(0, K))));
    }
    std::vector<uint64_t> shortOrder;
    const uint64_t* o = nullptr;
    std::shared_ptr<arrow::Array> order;
    if (columns == 1 && ShortBytesOrder(*global[0], K, parallel, &shortOrder)) {
      o = shortOrder.data();
    } else {
      std::vector<arrow::compute::SortOrder> orders(columns, arrow::compute::SortOrder::Ascending);
      ARROW_ASSIGN_OR_RAISE(order, SortIndices(sortKeys, orders, &sortOptions));
      o = order->data()->GetValues<uint64_t>(1);
    }
    std::vector<int64_t> newId(K);
    std::vector<int64_t> sortedFirst(K);
    for (int64_t j = 0; j < K; ++j) {
      // `o[j]` is the old id of the key in sorted place j, so this inverts the order. For keys 30,
      // 10, 20 the order is 1, 2, 0 and `newId` becomes 2, 0, 1: entries that pointed to 30 as
      // group 0 now point to group 2.
      newId[o[j]] = j;
      sortedFirst[j] = merged.firstPositions[o[j]];
    }
    // Each task writes only its own slice's remap and reads `newId`, which is complete by now. The
    // loop stops at `counts[s]` because a null entry has no id yet; using it as an index into
    // `newId` would be invalid.
    ARROW_RETURN_NOT_OK(RunTasks(parallel && S > 1, S, [&](int64_t s) {
      int64_t* ids = merged.remaps[s]->mutable_data_as<int64_t>();
      for (int64_t k = 0; k < merged.counts[s]; ++k) ids[k] = newId[ids[k]];
      return Status::OK();
    }));
    for (int c = 0; c < columns; ++c) {
      // Gathers the keys again from the slices in sorted order, replacing the unsorted columns.
      // This must use the same permutation as the remaps, or ids and keys would no longer match.
      ARROW_ASSIGN_OR_RAISE(global[c],
                            GatherKeyColumn(sliceKeys, c, merged.sliceStart, sortedFirst, hasNull));
    }
  }
  const int64_t G = K + (hasNull ? 1 : 0);
  MergeKeysResult out;
  out.second.resize(S);
  for (int64_t s = 0; s < S; ++s) {
    const int64_t entries = sliceKeys[s][0]->length;
    int64_t* ids = merged.remaps[s]->mutable_data_as<int64_t>();
    // Entries past `counts[s]` are the slice's null key, which takes the last group: with K = 3
    // and a null, G is 4 and the id is 3.
    for (int64_t k = merged.counts[s]; k < entries; ++k) ids[k] = G - 1;
    TargetGrouper& g = out.second[s];
    g.groupIds = ArrayData::Make(arrow::int64(), entries, {nullptr, merged.remaps[s]}, 0, 0);
    g.numGroups = G;
    g.hasNegativeIds = false;
  }
  out.first = std::move(global);
  return out;
}

// Tells from the table sizes alone whether a merge would be split into partitions. The dense merge
// walks its slices serially, hence the early false. Empty tables are tolerated because this does
// not rely on the checks in `mergeKeySlices`.
bool MergeRunsParallel(const std::vector<KeyTable>& sliceKeys,
                       const GroupByAggregateOptions& options) {
  if (options.key_grouping == GroupByAggregateOptions::FixedRangeKeys) return false;
  int64_t total = 0;
  for (const auto& t : sliceKeys) total += t.empty() ? 0 : t[0]->length;
  return MergePartitions(total, options.use_threads) > 1;
}

// Entry point of the merge. It establishes what the functions below rely on without checking: at
// least one slice, the same columns everywhere, and columns of equal length within a table.
arrow::Result<MergeKeysResult> mergeKeySlices(const std::vector<KeyTable>& sliceKeys,
                                              const GroupByAggregateOptions& options,
                                              const GroupByAggregateHint& hint, bool parallel) {
  if (sliceKeys.empty()) return Status::Invalid("no key tables to merge");
  const size_t columns = sliceKeys[0].size();
  for (const auto& t : sliceKeys) {
    if (t.size() != columns) return Status::Invalid("key tables of different widths");
    for (size_t c = 0; c < columns; ++c) {
      // The null test must come first. As the first table is also the first one checked, a null in
      // it is reported before later tables compare their types with it, and column 0 is checked
      // before its length is used for the others.
      if (t[c] == nullptr || !t[c]->type->Equals(*sliceKeys[0][c]->type) ||
          t[c]->length != t[0]->length) {
        return Status::Invalid("key tables of different types or lengths");
      }
    }
  }
  if (columns == 2) return mergeTwoKeySlices(sliceKeys, options, parallel);
  if (columns != 1) return Status::NotImplemented("MultiKey is disabled");
  return MergeOneKey(sliceKeys, options, hint, parallel);
}

}  // namespace internal
}  // namespace zelk
