// The partitioned group-by engine's result: the groups' places (first
// appearance, or partition order before sorting by key), the key columns
// gathered from the groups' keys and one column per request.
#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

#include <arrow/api.h>
#include <arrow/util/bit_util.h>

#include "zelk/groupby/engines/partitioned_internal.h"
#include "zelk/groupby/front/front_internal.h"
#include "zelk/groupby/native/engine_internal.h"
#include "zelk/memory.h"
#include "zelk/parallel.h"
#include "zelk/utils.h"

namespace zelk {
namespace internal {
namespace partitioned {

namespace {

// Ranges of about `step` groups (a multiple of 64) cut from [0, n), for the
// result-building passes.
constexpr int64_t kResultBlock = int64_t{1} << 16;

// Rounds up, so the last block may be short: 65536 items make one block, 65537 make two, and 0
// makes none, in which case the passes run no task.
inline int64_t Blocks(int64_t n) { return (n + kResultBlock - 1) / kResultBlock; }

// The bitmap of `bytes` (one byte per group, nonzero when valid), or null
// when every group is valid.
arrow::Result<std::shared_ptr<arrow::Buffer>> BitmapOf(const uint8_t* bytes, int64_t n,
                                                       bool parallel, int64_t* nulls) {
  // The first pass only counts zero bytes, so a column without nulls allocates no bitmap. With n =
  // 0 the count stays 0 and the result is null as well.
  const int64_t B = Blocks(n);
  std::vector<int64_t> blockNulls(static_cast<size_t>(B), 0);
  ARROW_RETURN_NOT_OK(RunTasks(parallel, B, [&](int64_t b) -> Status {
    const int64_t begin = b * kResultBlock, end = std::min(n, begin + kResultBlock);
    int64_t k = 0;
    for (int64_t g = begin; g < end; ++g) k += bytes[g] == 0;
    // Each task writes only its own entry, so the counts need no lock; they are added up after the
    // tasks have finished.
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
    // A block starts at a multiple of 65536 and so on a byte boundary of the bitmap. No two tasks
    // therefore write the same byte. A block size that is not a multiple of 8 would break this.
    for (int64_t byte = begin / 8; byte * 8 < end; ++byte) {
      uint8_t v = 0;
      // Bit j of a byte is group byte * 8 + j, lowest bit first as Arrow expects. For n = 10 the
      // second byte takes two groups and its upper six bits stay 0.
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
  // Works in two parallel passes with a short serial step between them: every block is summed on
  // its own, the block totals are accumulated, and each block is then raised by the total of the
  // blocks before it.
  const int64_t B = Blocks(n);
  std::vector<int64_t> blockSum(static_cast<size_t>(B) + 1, 0);
  ARROW_RETURN_NOT_OK(RunTasks(parallel, B, [&](int64_t b) -> Status {
    // Block b covers x[b * 65536 + 1] to x[(b + 1) * 65536], cut at x[n]. The shift by one leaves
    // out x[0], which must already be 0. For n = 65537, block 1 holds the single entry x[65537].
    const int64_t begin = b * kResultBlock + 1, end = std::min(n, begin - 1 + kResultBlock) + 1;
    int64_t run = 0;
    // Adds the running sum to x[i], then keeps the new x[i] as the running sum. Entries 3, 0, 5
    // become 3, 3, 8.
    for (int64_t i = begin; i < end; ++i) run = x[i] += run;
    blockSum[b + 1] = run;
    return Status::OK();
  }));
  // Each block's total was stored one entry further on, so after this loop blockSum[b] is the sum
  // of all blocks before b, and blockSum[0] stays 0.
  for (int64_t b = 0; b < B; ++b) blockSum[b + 1] += blockSum[b];
  return RunTasks(parallel, B, [&](int64_t b) -> Status {
    const int64_t begin = b * kResultBlock + 1, end = std::min(n, begin - 1 + kResultBlock) + 1;
    const int64_t add = blockSum[b];
    // The first block always has nothing to add, and neither has a block preceded only by zeros,
    // so their entries are not touched again.
    if (add != 0) {
      for (int64_t i = begin; i < end; ++i) x[i] += add;
    }
    return Status::OK();
  });
}

// The partitions' arrays side by side, partition after partition (partition
// p's at base[p]), `width` elements per group, in a scratch array: the
// result's gathers then read one array.
template <typename T, typename Of>
Status Flatten(const std::vector<Part>& parts, const std::vector<int64_t>& base, Of&& of,
               bool parallel, ScratchArray<T>* out, int64_t width = 1) {
  // base has one entry more than there are partitions and its last entry is the number of groups,
  // so this is the size of the whole array.
  ARROW_RETURN_NOT_OK(out->Make(base.back() * width));
  return RunTasks(parallel, static_cast<int64_t>(parts.size()), [&](int64_t p) -> Status {
    // `of` must return a reference, hence the `-> const auto&` on the lambdas passed in; a lambda
    // returning by value would copy the partition's whole array first.
    const auto& v = of(parts[p]);
    const size_t n = static_cast<size_t>((base[p + 1] - base[p]) * width);
    // The length comes from base, not from the array, so a partition with groups must hold at
    // least that many elements. Partitions without groups are skipped, and their arrays may be
    // empty. The targets don't overlap, so the tasks need no lock.
    if (n > 0) std::memcpy(out->get() + base[p] * width, v.data(), n * sizeof(T));
    return Status::OK();
  });
}

// ---------------------------------------------------------------------------
// Key columns of the result
// ---------------------------------------------------------------------------
// Key column `c` of the result: for every place f of the result, the key of
// the group groupAt[f] (groups numbered partition after partition, from
// base[p] in partition p).
arrow::Result<std::shared_ptr<arrow::Array>> GatherKey(const arrow::ChunkedArray& column,
                                                       const ColumnView& view, bool word,
                                                       const std::vector<Part>& parts,
                                                       const std::vector<int64_t>& base, size_t c,
                                                       const uint32_t* groupAt, int64_t n,
                                                       bool parallel) {
  const int64_t B = Blocks(n);
  auto* pool = KernelMemoryPool();
  ScratchArray<uint8_t> valid;
  ARROW_RETURN_NOT_OK(valid.Make(n));
  // Finds a slot's bytes: short values lie in the slot itself, longer ones behind a pointer stored
  // from data + 4, read with memcpy because that position need not be aligned. Callers test for
  // kMissing first. The bytes pointed to must stay alive until the gather is done.
  auto bytesOf = [](const Slot& s) -> const uint8_t* {
    if (s.len <= kInline) return s.data;
    const uint8_t* ptr;
    std::memcpy(&ptr, s.data + 4, sizeof(ptr));
    return ptr;
  };
  ScratchArray<Slot> slots;
  ScratchArray<uint64_t> words;
  ScratchArray<uint8_t> wordValid;
  if (word) {
    ARROW_RETURN_NOT_OK(Flatten(
        parts, base, [c](const Part& part) -> const auto& { return part.keys[c].w; }, parallel,
        &words));
    // Validity is flattened only when the column has nulls; otherwise wordValid stays unmade, and
    // the gather below takes that to mean that every key is valid.
    if (view.anyNull) {
      ARROW_RETURN_NOT_OK(Flatten(
          parts, base, [c](const Part& part) -> const auto& { return part.keys[c].v; }, parallel,
          &wordValid));
    }
  } else {
    ARROW_RETURN_NOT_OK(Flatten(
        parts, base, [c](const Part& part) -> const auto& { return part.keys[c].s; }, parallel,
        &slots));
  }
  auto slotAt = [&](int64_t f) -> const Slot& { return slots[groupAt[f]]; };
  std::shared_ptr<arrow::Buffer> values, offsets;
  if (word) {
    const int64_t w = view.width;
    // At least one byte is requested, so a result without groups still gets a real buffer.
    ARROW_ASSIGN_OR_RAISE(
        auto buf, AllocateMutableBufferWithoutZeroPadding(std::max<int64_t>(1, n * w), pool));
    uint8_t* out = buf->mutable_data();
    ARROW_RETURN_NOT_OK(RunTasks(parallel, B, [&](int64_t b) -> Status {
      const int64_t begin = b * kResultBlock, end = std::min(n, begin + kResultBlock);
      // The width arrives as a type, so for 8 and 4 the memcpy has a constant size and can become
      // a plain load and store. The constant 0 stands for a width known only at run time, taken
      // from w.
      auto body = [&](auto width) {
        constexpr int64_t kW = decltype(width)::value;
        const int64_t ww = kW > 0 ? kW : w;
        for (int64_t f = begin; f < end; ++f) {
          const uint32_t g = groupAt[f];
          valid[f] = !wordValid || wordValid[g] != 0;
          // Takes the first ww bytes of the word in memory, so a narrower key has to lie at the
          // word's lowest addresses. A null key copies whatever its word holds; only the bitmap
          // tells it apart.
          std::memcpy(out + f * ww, words.get() + g, static_cast<size_t>(ww));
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
    // Reached by fixed-width keys that are not held as words; with the caller's choice of `word`
    // these are widths of 0 or above 8 bytes.
    const int64_t w = view.width;
    ARROW_ASSIGN_OR_RAISE(
        auto buf, AllocateMutableBufferWithoutZeroPadding(std::max<int64_t>(1, n * w), pool));
    uint8_t* out = buf->mutable_data();
    ARROW_RETURN_NOT_OK(RunTasks(parallel, B, [&](int64_t b) -> Status {
      const int64_t begin = b * kResultBlock, end = std::min(n, begin + kResultBlock);
      for (int64_t f = begin; f < end; ++f) {
        const Slot& s = slotAt(f);
        valid[f] = s.len != kMissing;
        if (s.len == kMissing) {
          // The buffer is not cleared on allocation, so a null key's bytes are set here to keep
          // the output defined.
          std::memset(out + f * w, 0, static_cast<size_t>(w));
        } else {
          std::memcpy(out + f * w, bytesOf(s), static_cast<size_t>(w));
        }
      }
      return Status::OK();
    }));
    values = std::move(buf);
  } else {
    const bool large = view.layout == Layout::kBinary64;
    // Filled with lengths first, one place ahead, and then turned into offsets by PrefixSums. Keys
    // of 3 bytes, null and 5 bytes give 0, 3, 0, 5 and then 0, 3, 3, 8, so value f spans ends[f]
    // to ends[f + 1] and a null spans nothing.
    ScratchArray<int64_t> ends;
    ARROW_RETURN_NOT_OK(ends.Make(n + 1));
    ends[0] = 0;
    ARROW_RETURN_NOT_OK(RunTasks(parallel, B, [&](int64_t b) -> Status {
      const int64_t begin = b * kResultBlock, end = std::min(n, begin + kResultBlock);
      for (int64_t f = begin; f < end; ++f) {
        const Slot& s = slotAt(f);
        valid[f] = s.len != kMissing;
        ends[f + 1] = s.len == kMissing ? 0 : s.len;
      }
      return Status::OK();
    }));
    ARROW_RETURN_NOT_OK(PrefixSums(ends.get(), n, parallel));
    const int64_t total = ends[n];
    // The sums are kept in 64 bits, so the total is exact here. It must be tested before the
    // offsets are narrowed to int32_t below, where a larger total would not fit.
    if (!large && total > std::numeric_limits<int32_t>::max()) {
      return Status::CapacityError("group-by keys exceed 2 GiB of string data");
    }
    const int64_t ow = large ? 8 : 4;
    ARROW_ASSIGN_OR_RAISE(auto obuf, AllocateMutableBufferWithoutZeroPadding((n + 1) * ow, pool));
    ARROW_ASSIGN_OR_RAISE(
        auto dbuf, AllocateMutableBufferWithoutZeroPadding(std::max<int64_t>(total, 1), pool));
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
        const Slot& s = slotAt(f);
        // Null and empty keys have no bytes to write, and leaving here keeps bytesOf from being
        // called on a missing slot.
        if (s.len == kMissing || s.len == 0) continue;
        uint8_t* at = d + ends[f];
        // Inline values are copied whole (12 bytes) where that stays inside
        // the block's own bytes: the next value overwrites the excess.
        if (s.len <= kInline && ends[end] - ends[f] >= static_cast<int64_t>(kInline)) {
          // ends[end] is where the next block's bytes begin, and another task may already have
          // written those. With values of 3 and 5 bytes left in the block, only 8 bytes remain, so
          // both take the exact copy below. Within the block, values must be written in rising
          // order, or the excess would destroy a finished one.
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
  // Arrow expects validity, then offsets for variable-length types only, then the values. A null
  // bitmap goes with a null count of 0.
  std::vector<std::shared_ptr<arrow::Buffer>> buffers{bitmap};
  if (offsets) buffers.push_back(offsets);
  buffers.push_back(values);
  return arrow::MakeArray(ArrayData::Make(column.type(), n, std::move(buffers), nulls, 0));
}

}  // namespace

// Consumes its input: the arrays in `parts` and `regions` are released as soon as their last
// reader is done, which limits how much is held beside the growing result. Neither can be used for
// a second call.
arrow::Result<Columns> PartitionedResult(const Columns& keys,
                                         const std::vector<ColumnView>& keyViews,
                                         const std::vector<Request>& requests,
                                         const std::vector<int64_t>& stateWidth,
                                         std::vector<Part>& parts, Regions& regions,
                                         const GroupByAggregateOptions& options, bool parallel) {
  const int64_t P = static_cast<int64_t>(parts.size());
  // The place of every group in the result. Unsorted groups come out in order
  // of first appearance: a group's place is the number of groups whose first
  // row comes before its own, counted on a bitmap of first rows.
  std::vector<int64_t> base(static_cast<size_t>(P) + 1, 0);
  // Groups are numbered partition after partition: counts of 3, 0 and 2 give base 0, 3, 3, 5, so
  // group i of partition p is number base[p] + i.
  for (int64_t p = 0; p < P; ++p) base[p + 1] = base[p] + parts[p].count();
  const int64_t G = base[P];
  ScratchArray<uint32_t> groupAt;  // per place of the result, its group
  ARROW_RETURN_NOT_OK(groupAt.Make(G));
  // Needed only when several partitions have to be merged into one order. A sorted result is
  // reordered at the end anyway, and a single partition keeps the order of its own groups.
  if (!options.sort && P > 1 && G > 1) {
    // Bits up to the last group's first row (groups mostly first appear early).
    std::vector<uint32_t> lastOf(static_cast<size_t>(P), 0);
    ARROW_RETURN_NOT_OK(RunItems(parallel, P, [&](int64_t p) -> Status {
      for (const uint32_t r : parts[p].firstRow) lastOf[p] = std::max(lastOf[p], r);
      return Status::OK();
    }));
    const uint32_t last = *std::max_element(lastOf.begin(), lastOf.end());
    // Enough words to hold bit `last`: 63 needs one word, 64 needs two.
    const int64_t W = (static_cast<int64_t>(last) + 64) / 64;
    ScratchArray<uint64_t> marks;
    ARROW_RETURN_NOT_OK(marks.Make(W));
    // Blocks are counted in words here, so one block of marks covers 65536 * 64 rows. The words
    // have to be cleared before the marking pass, which only sets bits.
    ARROW_RETURN_NOT_OK(RunItems(parallel, Blocks(W), [&](int64_t b) -> Status {
      const int64_t begin = b * kResultBlock, end = std::min(W, begin + kResultBlock);
      std::fill(marks.get() + begin, marks.get() + end, uint64_t{0});
      return Status::OK();
    }));
    ARROW_RETURN_NOT_OK(RunItems(parallel, P, [&](int64_t p) -> Status {
      for (const uint32_t r : parts[p].firstRow) {
        // First rows from different partitions can fall into the same word, so the bit is set
        // atomically; a plain |= could lose marks. Relaxed order is enough because the marks are
        // read only after this pass has ended.
        __atomic_fetch_or(&marks[r >> 6], uint64_t{1} << (r & 63), __ATOMIC_RELAXED);
      }
      return Status::OK();
    }));
    // Marks before every block of words, then before every word.
    const int64_t WB = Blocks(W);
    std::vector<uint32_t> blockBefore(static_cast<size_t>(WB) + 1, 0);
    ARROW_RETURN_NOT_OK(RunItems(parallel, WB, [&](int64_t b) -> Status {
      const int64_t begin = b * kResultBlock, end = std::min(W, begin + kResultBlock);
      uint32_t n = 0;
      for (int64_t w = begin; w < end; ++w)
        n += static_cast<uint32_t>(__builtin_popcountll(marks[w]));
      blockBefore[b + 1] = n;
      return Status::OK();
    }));
    // Turns the counts per block into the number of marks before each block, which lets the next
    // pass start every block independently.
    for (int64_t b = 0; b < WB; ++b) blockBefore[b + 1] += blockBefore[b];
    ScratchArray<uint32_t> before;
    ARROW_RETURN_NOT_OK(before.Make(W));
    ARROW_RETURN_NOT_OK(RunItems(parallel, WB, [&](int64_t b) -> Status {
      const int64_t begin = b * kResultBlock, end = std::min(W, begin + kResultBlock);
      uint32_t run = blockBefore[b];
      for (int64_t w = begin; w < end; ++w) {
        // Stored before this word's own marks are added, so before[w] counts only marks in earlier
        // words.
        before[w] = run;
        run += static_cast<uint32_t>(__builtin_popcountll(marks[w]));
      }
      return Status::OK();
    }));
    ARROW_RETURN_NOT_OK(RunItems(parallel, P, [&](int64_t p) -> Status {
      const auto& firstRow = parts[p].firstRow;
      for (size_t i = 0; i < firstRow.size(); ++i) {
        const uint32_t r = firstRow[i];
        // Keeps the marks of the same word that lie below r. With first rows 0, 5 and 70, row 70
        // is bit 6 of word 1: before[1] is 2 and no lower bit is set, so its group gets place 2.
        // For bit 0 the mask is 0.
        const uint64_t below = marks[r >> 6] & ((uint64_t{1} << (r & 63)) - 1);
        // Every group has a first row of its own, so places are distinct, cover 0 to G - 1 and can
        // be written by all partitions at once without a lock. Two groups sharing a first row
        // would collide and leave a place unset.
        groupAt[before[r >> 6] + __builtin_popcountll(below)] = static_cast<uint32_t>(base[p] + i);
      }
      return Status::OK();
    }));
  } else {
    // Place and group number are the same here: the groups stay in partition order.
    ARROW_RETURN_NOT_OK(RunItems(parallel, P, [&](int64_t p) -> Status {
      for (int64_t i = 0; i < parts[p].count(); ++i)
        groupAt[base[p] + i] = static_cast<uint32_t>(base[p] + i);
      return Status::OK();
    }));
  }
  // The places are settled, so first rows and hashes have no reader left. The parts let go of
  // their arrays before the regions are reset.
  for (auto& part : parts) {
    part.hash = GroupArray<uint32_t>();
    part.firstRow = GroupArray<uint32_t>();
  }
  regions.hash.reset();
  regions.firstRow.reset();

  // Finish: key columns from the groups' keys, then one column per request,
  // every place gathering its group.
  GroupByArrays keyArrays(keys.size()), results(requests.size());
  for (size_t c = 0; c < keys.size(); ++c) {
    const ColumnView& v = keyViews[c];
    // Decides which of the parts' key arrays GatherKey reads, w and v or s, so it has to agree
    // with how the groups' keys were stored.
    const bool word = v.layout == Layout::kFixed && v.width > 0 && v.width <= 8;
    ARROW_ASSIGN_OR_RAISE(keyArrays[c],
                          GatherKey(*keys[c], v, word, parts, base, c, groupAt.get(), G, parallel));
    // Safe to drop only now that GatherKey has copied the column, including any bytes its slots
    // point to. Releasing column by column avoids holding all keys twice.
    for (auto& part : parts) part.keys[c] = PartKey();
    if (regions.made) {
      regions.keys[c].reset();
      regions.keyValid[c].reset();
    }
  }
  for (size_t a = 0; a < requests.size(); ++a) {
    const Request& r = requests[a];
    // Stays int64 for kinds not named below. r.values is read only for sum, min and max.
    std::shared_ptr<arrow::DataType> type = arrow::int64();
    if (r.kind == Kind::kSum || r.kind == Kind::kMin || r.kind == Kind::kMax)
      type = r.values->type();
    if (r.kind == Kind::kMean) type = arrow::float64();
    const int64_t width = type->byte_width();
    // A mean, min or max over no values is null. A sum or count is never null; such a group gives
    // its accumulator as it stands.
    const bool nullable = r.kind == Kind::kMean || r.kind == Kind::kMin || r.kind == Kind::kMax;
    ARROW_ASSIGN_OR_RAISE(auto out, AllocateMutableBufferWithoutZeroPadding(
                                        std::max<int64_t>(1, G) * width, KernelMemoryPool()));
    // The groups' accumulators side by side, then gathered by place.
    const int64_t sw = stateWidth[a];
    ScratchArray<uint8_t> flatValues, flatHas;
    ScratchArray<int64_t> flatCounts;
    ScratchArray<long double> flatWide;
    // Asked across all partitions, since one without groups may have left its arrays empty. Once
    // any partition has an array, Flatten reads it from every partition that has groups.
    bool anyHas = false, anyCounts = false, anyWide = false;
    for (const auto& part : parts) {
      const State& st = part.states[a];
      anyHas |= !st.has.empty();
      anyCounts |= !st.counts.empty();
      anyWide |= !st.wide.empty();
    }
    ARROW_RETURN_NOT_OK(Flatten(
        parts, base, [a](const Part& part) -> const auto& { return part.states[a].values; },
        parallel, &flatValues, sw));
    if (anyHas) {
      ARROW_RETURN_NOT_OK(Flatten(
          parts, base, [a](const Part& part) -> const auto& { return part.states[a].has; },
          parallel, &flatHas));
    }
    if (anyCounts) {
      ARROW_RETURN_NOT_OK(Flatten(
          parts, base, [a](const Part& part) -> const auto& { return part.states[a].counts; },
          parallel, &flatCounts));
    }
    if (anyWide) {
      ARROW_RETURN_NOT_OK(Flatten(
          parts, base, [a](const Part& part) -> const auto& { return part.states[a].wide; },
          parallel, &flatWide));
    }
    // The flat copies hold everything from here on, so the partitions' accumulators can go before
    // the output is gathered.
    for (auto& part : parts) part.states[a] = State();
    if (regions.made) regions.states[a] = RequestRegions();
    // Only borrows the flat arrays, which live until the end of this request. Pointers to arrays
    // that were not made are tested as null below.
    Output o;
    o.values = flatValues.get();
    o.has = flatHas.get();
    o.counts = flatCounts.get();
    o.wide = flatWide.get();
    ScratchArray<uint8_t> valid;
    // Made only for the kinds whose branches below write to it.
    if (nullable) ARROW_RETURN_NOT_OK(valid.Make(G));
    uint8_t* dst = out->mutable_data();
    ARROW_RETURN_NOT_OK(RunItems(parallel, Blocks(G), [&](int64_t b) -> Status {
      const int64_t begin = b * kResultBlock, end = std::min(G, begin + kResultBlock);
      for (int64_t f = begin; f < end; ++f) {
        const int64_t g = groupAt[f];
        const uint8_t* in = o.values;
        if (r.kind == Kind::kMean) {
          const int64_t count = o.counts[g];
          double s;
          std::memcpy(&s, in + g * 8, 8);
          // The long double sum replaces the one just read when it exists, and is rounded to
          // double before the division.
          if (o.wide) s = static_cast<double>(o.wide[g]);
          // A sum of 10 over 4 values gives 2.5. A count of 0 gives 0.0 and is marked null, which
          // also avoids dividing by zero.
          s = count > 0 ? s / static_cast<double>(count) : 0.0;
          std::memcpy(dst + f * 8, &s, 8);
          valid[f] = count > 0;
        } else if (r.kind == Kind::kMin || r.kind == Kind::kMax) {
          valid[f] = o.has[g];
          if (o.has[g]) {
            std::memcpy(dst + f * width, in + g * width, static_cast<size_t>(width));
          } else {
            // No value was seen: the place becomes null, with its bytes zeroed because the buffer
            // was allocated uncleared.
            std::memset(dst + f * width, 0, static_cast<size_t>(width));
          }
        } else if (o.wide) {
          // Only sums and counts get this far. A wide accumulator is written as a double, so the
          // column's type must be a double too.
          const double s = static_cast<double>(o.wide[g]);
          std::memcpy(dst + f * 8, &s, 8);
        } else {
          // Copies the 8 bytes unchanged, which serves integer and floating-point accumulators
          // alike but requires an output type 8 bytes wide.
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
    // For kinds that cannot be null the bitmap is still null and the null count 0, which Arrow
    // reads as all valid.
    results[a] = arrow::MakeArray(ArrayData::Make(type, G, {bitmap, std::move(out)}, nulls, 0));
  }
  // Runs last because the keys and all results must be reordered together; with fewer than two
  // groups there is nothing to order.
  if (options.sort && G > 1) ARROW_RETURN_NOT_OK(SortGroupsByKeys(keyArrays, results));
  Columns out;
  // Key columns come first, then the results in the order of the requests.
  ARROW_RETURN_NOT_OK(appendArrays(out, keyArrays));
  ARROW_RETURN_NOT_OK(appendArrays(out, results));
  return out;
}

}  // namespace partitioned
}  // namespace internal
}  // namespace zelk
