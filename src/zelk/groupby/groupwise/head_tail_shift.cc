// Group-wise head, tail and shift.
//
// Head and tail: with a range-partitionable key, a split group-by lists the
// rows of every group and the first or last n of each list are kept (chunk
// tasks on the pool); otherwise per-row group numbers of the Arrow-kernel
// group-by and one counting pass over the rows. Shift: per-row group numbers,
// one pass that finds every row's neighbour in its group, one gather.
#include <cstring>
#include <string>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/util/bit_util.h>

#include "zelk/concatenate.h"
#include "zelk/dictionary/dict.h"
#include "zelk/groupby/front/front_internal.h"
#include "zelk/groupby/native/engine.h"
#include "zelk/lent_memory.h"
#include "zelk/log.h"
#include "zelk/parallel.h"
#include "zelk/selection/selection.h"
#include "zelk/sort/sort.h"
#include "zelk/utils.h"

namespace zelk {

using arrow::Array;
using arrow::ArrayData;
using arrow::ChunkedArray;
using arrow::Result;
using arrow::Status;
using internal::Columns;

namespace internal {

// Runs one Arrow group-by over the keys and turns its result into a group number for each row, the
// size of each group and, if withMissing is set, a flag for groups with a null key. Group g's size
// is counts[g], so row numbers 0, 1, 0 go with counts 2, 1. The first key is read unconditionally,
// so the list must not be empty; the callers in this namespace check that beforehand.
Result<KeyRowGroups> GroupRowsByKeys(const Columns& keys, bool withMissing, bool use_threads) {
  std::vector<arrow::Datum> keyData(keys.begin(), keys.end());
  // The first key doubles as the counted column. CountOptions::ALL counts null entries too, so a
  // group whose first key is null still gets its full size, which a negative n in head and tail
  // depends on.
  arrow::compute::Aggregate count(
      "hash_count",
      std::make_shared<arrow::compute::CountOptions>(arrow::compute::CountOptions::ALL),
      arrow::FieldRef(0), "");
  ARROW_ASSIGN_OR_RAISE(auto grouped, ComputeGroupByAggregateAndGroupId(
                                          {arrow::Datum(keys[0])}, keyData, {count}, use_threads,
                                          withMissing, arrow::compute::default_exec_context()));
  ARROW_ASSIGN_OR_RAISE(auto batch,
                        arrow::RecordBatch::FromStructArray(grouped.first.make_array(),
                                                            zelk::internal::KernelMemoryPool()));
  KeyRowGroups out;
  out.counts = batch->column(0);
  out.numGroups = batch->num_rows();
  if (withMissing) {
    // Left empty when withMissing is false, so readers must test for emptiness before indexing it
    // by group.
    out.missingKey.assign(out.numGroups, 0);
    for (size_t k = 0; k < keys.size(); ++k) {
      // Column 0 of the batch holds the counts, so key k sits at k + 1.
      const auto& key = batch->column(static_cast<int>(k) + 1);
      if (key->null_count() == 0) continue;
      for (int64_t g = 0; g < out.numGroups; ++g) {
        // One null among several keys is enough to flag the group: with keys (1, null) the group
        // is missing although its first key is valid.
        if (key->IsNull(g)) out.missingKey[g] = 1;
      }
    }
  }
  // An input without rows can give no id arrays at all; an empty uint32 array lets callers read
  // length and values as usual.
  if (grouped.second.empty()) {
    ARROW_ASSIGN_OR_RAISE(out.ids, arrow::MakeEmptyArray(arrow::uint32()));
  } else if (grouped.second.size() == 1) {
    out.ids = grouped.second[0];
  } else {
    // Callers index the ids through one raw pointer by row number, so several arrays have to
    // become one contiguous array.
    ARROW_ASSIGN_OR_RAISE(out.ids, zelk::Concatenate(grouped.second, use_threads));
  }
  return out;
}

}  // namespace internal

namespace {

constexpr const char* kHeadTail = "GroupByHeadOrTailMask";

bool AnyMissing(const Columns& keys) {
  for (const auto& k : keys) {
    if (internal::HasMissingKey(*k)) return true;
  }
  return false;
}

Result<std::shared_ptr<ChunkedArray>> MaskFromBitmap(std::shared_ptr<arrow::Buffer> bits,
                                                     int64_t length) {
  auto mask = std::make_shared<arrow::BooleanArray>(length, std::move(bits), nullptr, 0, 0);
  return ChunkedArray::Make({mask}, arrow::boolean());
}

Result<std::shared_ptr<arrow::ResizableBuffer>> ZeroBitmap(int64_t length) {
  ARROW_ASSIGN_OR_RAISE(auto bits, internal::AllocateMutableBufferWithoutZeroPadding(
                                       arrow::bit_util::BytesForBits(length), nullptr));
  // The whole buffer must be cleared because the users of this bitmap only ever set bits; a row
  // that nobody marks has to read as false.
  std::memset(bits->mutable_data(), 0, bits->size());
  return bits;
}

// The rows kept from one group's list [s, e) of row numbers.
inline void SelectFromList(const int64_t* rows, int64_t s, int64_t e, int64_t n, bool head,
                           std::vector<int64_t>& out) {
  // For a list of 5 rows, n = 2 keeps 2 rows and n = -2 keeps 3: head drops the last two, tail the
  // first two. The rows are appended in list order, so head and tail are right only if the list
  // itself is in row order.
  const int64_t size = e - s;
  int64_t from, to;
  if (n > 0) {
    if (n >= size) {
      from = s, to = e;
    } else if (head) {
      from = s, to = s + n;
    } else {
      from = e - n, to = e;
    }
  } else {
    // Comparing n with -size avoids negating n, which would overflow for the smallest int64. With
    // 5 rows, n = -5 or lower keeps nothing.
    if (n <= -size) return;
    if (head) {
      from = s, to = e + n;
    } else {
      from = s - n, to = e;
    }
  }
  for (int64_t i = from; i < to; ++i) out.push_back(rows[i]);
}

// Works in two phases: tasks pick the kept row numbers of their own chunk, then one thread sets
// the bits. Rows of different chunks can share a byte of the bitmap, so setting bits inside the
// tasks would be a data race.
Result<std::shared_ptr<ChunkedArray>> calculate_filter_mask(std::shared_ptr<ChunkedArray> lists,
                                                            int64_t length, int64_t n, bool head) {
  const int numChunks = lists->num_chunks();
  std::vector<std::vector<int64_t>> selected(numChunks);
  ARROW_RETURN_NOT_OK(internal::ParallelFor(numChunks, [&](int64_t c) -> Status {
    const auto& chunk = *lists->chunk(static_cast<int>(c));
    if (chunk.type_id() != arrow::Type::LIST)
      return Status::Invalid("row lists are not list<int64>");
    const auto& list = static_cast<const arrow::ListArray&>(chunk);
    const int32_t* offsets = list.raw_value_offsets();
    // The offsets are absolute positions in the child array, so rows must point at the start of
    // the child values and not at the first list's rows.
    const int64_t* rows = list.values()->data()->GetValues<int64_t>(1);
    const int64_t groups = list.length();
    auto& out = selected[c];
    // At most every listed row; n * groups may not fit in 64 bits.
    const int64_t listed = offsets[groups] - offsets[0];
    // The division tests the product without computing it. With 10 listed rows in 3 groups, n = 2
    // is below 10 / 3 = 3 and reserves 6, while n = 3 reserves all 10. A negative n also reserves
    // every listed row.
    out.reserve(
        static_cast<size_t>(n > 0 && groups > 0 && n < listed / groups ? n * groups : listed));
    for (int64_t g = 0; g < groups; ++g)
      SelectFromList(rows, offsets[g], offsets[g + 1], n, head, out);
    return Status::OK();
  }));
  ARROW_ASSIGN_OR_RAISE(auto bits, ZeroBitmap(length));
  for (const auto& rows : selected) {
    for (int64_t r : rows) {
      // The row number becomes a bit position, so it is checked before the write; a bad one fails
      // the call instead of writing outside the bitmap.
      if (r < 0 || r >= length) return Status::Invalid("row number ", r, " out of range");
      arrow::bit_util::SetBit(bits->mutable_data(), r);
    }
  }
  return MaskFromBitmap(std::move(bits), length);
}

Result<std::shared_ptr<ChunkedArray>> GroupByHeadOrTailMask(const Columns& lentKeys, int64_t n,
                                                            bool dropna, bool use_threads,
                                                            bool head) {
  ARROW_ASSIGN_OR_RAISE(const Columns inputKeys, Steady(lentKeys));
  ZELK_LOG(3) << kHeadTail << ": Begin\n";
  if (inputKeys.empty()) return Status::Invalid("GroupBy keys must not be empty!");
  for (const auto& k : inputKeys) {
    if (k == nullptr) return Status::Invalid("GroupBy key column is null");
  }
  // No row can be kept, so the grouping is skipped and a false value is used for every row.
  if (n == 0)
    return MakeChunkedArrayFromScalar(arrow::BooleanScalar(false), inputKeys[0], use_threads);
  ARROW_ASSIGN_OR_RAISE(auto keys, UnifyDictionaryChunkedArrays(inputKeys, nullptr, use_threads));
  const auto splittable = internal::FindSplittableArrays(keys);
  std::shared_ptr<ChunkedArray> mask;
  if (!splittable.empty()) {
    ARROW_ASSIGN_OR_RAISE(auto cut, internal::RechunkChunkedArraysConsistently(
                                        keys, internal::GetPoolCapacity(), false, false));
    // The lists collect these numbers, and the mask later uses them as bit positions, so they must
    // run through the whole column and not restart in each chunk.
    ARROW_ASSIGN_OR_RAISE(auto rows, MakeChunkedArrayIota(cut[0], 0, true));
    const arrow::compute::Aggregate list("hash_list", nullptr, arrow::FieldRef(0), "");
    GroupByAggregateOptions options;
    options.dropna = dropna;
    // Group order has no effect on the mask, which is addressed by row number.
    options.sort = false;
    // The native engine lists rows in row order; the query engine when the
    // native one does not serve the keys.
    options.algo = internal::IsGroupByZelkAvailable({rows}, cut, {list}, options)
                       ? GroupByAggregateOptions::SplitAndZelk
                       : GroupByAggregateOptions::SplitAndArrow;
    ARROW_ASSIGN_OR_RAISE(auto grouped, GroupByAggregate({rows}, cut, {list}, &options));
    // The aggregate's column follows the key columns in the result, hence the index cut.size().
    // Rows that appear in no list keep their zero bit and are dropped.
    ARROW_ASSIGN_OR_RAISE(mask,
                          calculate_filter_mask(grouped[cut.size()], cut[0]->length(), n, head));
  } else {
    ARROW_ASSIGN_OR_RAISE(auto cut,
                          internal::RechunkChunkedArraysConsistently(keys, 0, false, false));
    ZELK_LOG(3) << kHeadTail << ": GroupBySizeAndGroupID: \n";
    // The per-group null flags are only requested when dropna is set and a key really has a
    // missing value.
    const bool withMissing = dropna && AnyMissing(cut);
    ARROW_ASSIGN_OR_RAISE(auto groups, internal::GroupRowsByKeys(cut, withMissing, use_threads));
    if (withMissing) ZELK_LOG(3) << kHeadTail << ": check_nulls: \n";
    ZELK_LOG(3) << kHeadTail << ": CalculateFilterIndex: \n";
    const int64_t R = groups.ids->length();
    const uint32_t* ids = groups.ids->data()->GetValues<uint32_t>(1);
    const int64_t* counts = groups.counts->data()->GetValues<int64_t>(1);
    std::vector<int64_t> seen(groups.numGroups, 0);
    ARROW_ASSIGN_OR_RAISE(auto bits, ZeroBitmap(R));
    uint8_t* b = bits->mutable_data();
    for (int64_t i = 0; i < R; ++i) {
      // Tail is head on a backward scan, so one seen counter per group serves both directions.
      const int64_t r = head ? i : R - 1 - i;
      const uint32_t g = ids[r];
      // A negative n leaves out |n| rows of the group. For ids 0, 1, 0, 0 and n = -1 the limits
      // are 2 and 0: head keeps rows 0 and 2, tail keeps rows 3 and 2. A limit of zero or below
      // keeps nothing.
      const int64_t limit = n > 0 ? n : counts[g] + n;
      if ((groups.missingKey.empty() || !groups.missingKey[g]) && seen[g] < limit) {
        arrow::bit_util::SetBit(b, r);
      }
      ++seen[g];
    }
    ARROW_ASSIGN_OR_RAISE(mask, MaskFromBitmap(std::move(bits), R));
  }
  ZELK_LOG(3) << kHeadTail << ": Finish\n";
  return mask;
}

// All value columns go through the same mask, so they stay aligned with each other and the kept
// rows stay in their input order.
Result<Columns> GroupByHeadOrTail(const Columns& values, const Columns& keys, int64_t n,
                                  bool dropna, bool use_threads, bool head) {
  ARROW_ASSIGN_OR_RAISE(auto mask, GroupByHeadOrTailMask(keys, n, dropna, use_threads, head));
  FilterOptions options;
  options.with_positions = false;
  options.parallel = use_threads;
  options.nulls_as_false = true;
  return FilterColumns(values, mask, &options);
}

}  // namespace

// A positive n marks the first n rows of each group, a negative n all but the last |n|, and zero
// none.
Result<std::shared_ptr<ChunkedArray>> GroupByHeadMask(const Columns& keys, int64_t n, bool dropna,
                                                      bool use_threads) {
  return GroupByHeadOrTailMask(keys, n, dropna, use_threads, true);
}

// A positive n marks the last n rows of each group, a negative n all but the first |n|, and zero
// none.
Result<std::shared_ptr<ChunkedArray>> GroupByTailMask(const Columns& keys, int64_t n, bool dropna,
                                                      bool use_threads) {
  return GroupByHeadOrTailMask(keys, n, dropna, use_threads, false);
}

Result<Columns> GroupByHead(const Columns& values, const Columns& keys, int64_t n, bool dropna,
                            bool use_threads) {
  return GroupByHeadOrTail(values, keys, n, dropna, use_threads, true);
}

Result<Columns> GroupByTail(const Columns& values, const Columns& keys, int64_t n, bool dropna,
                            bool use_threads) {
  return GroupByHeadOrTail(values, keys, n, dropna, use_threads, false);
}

// ---------------------------------------------------------------------------
// Shift
// ---------------------------------------------------------------------------
Result<Columns> GroupByShift(const Columns& values, const Columns& lentKeys, int64_t periods,
                             bool dropna, bool use_threads) {
  ARROW_ASSIGN_OR_RAISE(const Columns keys, Steady(lentKeys));
  // Must come before the scans below, which need a distance of at least 1: the ring index is taken
  // modulo p.
  if (periods == 0) return values;
  if (values.empty()) return Columns{};
  if (keys.empty()) return Status::Invalid("GroupBy keys must not be empty!");
  for (const auto* list : {&values, &keys}) {
    for (const auto& c : *list) {
      if (c == nullptr) return Status::Invalid("group-by column is null");
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto unifiedValues,
                        UnifyDictionaryChunkedArrays(values, nullptr, use_threads));
  ARROW_ASSIGN_OR_RAISE(auto unifiedKeys, UnifyDictionaryChunkedArrays(keys, nullptr, use_threads));
  // Keys go first so that the combined list can be split again at keys.size(). A column used both
  // as key and as value, or given twice, is rechunked once and then put back at each of its
  // positions.
  Columns all = unifiedKeys;
  all.insert(all.end(), unifiedValues.begin(), unifiedValues.end());
  std::vector<uint64_t> positions;
  auto unique = internal::RemoveDuplicatedChunkedArrays(all, positions);
  ARROW_ASSIGN_OR_RAISE(unique,
                        internal::RechunkChunkedArraysConsistently(unique, 0, false, false));
  all = internal::ReduplicateChunkedArrays(unique, positions);
  const Columns cutKeys(all.begin(), all.begin() + keys.size());
  const Columns cutValues(all.begin() + keys.size(), all.end());
  const bool withMissing = dropna && AnyMissing(cutKeys);
  ARROW_ASSIGN_OR_RAISE(auto groups, internal::GroupRowsByKeys(cutKeys, withMissing, use_threads));
  const int64_t R = groups.ids->length();
  const int64_t G = groups.numGroups;
  const uint32_t* ids = groups.ids->data()->GetValues<uint32_t>(1);
  const bool forward = periods > 0;
  // |periods| at least the row count shifts every row out of its group.
  const int64_t p = periods == std::numeric_limits<int64_t>::min()
                        ? R + 1
                        : std::min<int64_t>(forward ? periods : -periods, R + 1);
  ARROW_ASSIGN_OR_RAISE(auto positionsBuffer,
                        internal::AllocateMutableBufferWithoutZeroPadding(R * 8, nullptr));
  ARROW_ASSIGN_OR_RAISE(auto validity, internal::AllocateMutableBufferWithoutZeroPadding(
                                           arrow::bit_util::BytesForBits(R), nullptr));
  int64_t* out = reinterpret_cast<int64_t*>(positionsBuffer->mutable_data());
  uint8_t* valid = validity->mutable_data();
  // Every position starts as valid and the scans only clear bits, so each row without a neighbour
  // must go through setNull.
  arrow::bit_util::SetBitsTo(valid, 0, R, true);
  auto setNull = [&](int64_t r) {
    // The buffer is not initialised, so even a null entry gets a defined value.
    out[r] = 0;
    arrow::bit_util::ClearBit(valid, r);
  };
  const auto missing = [&](uint32_t g) {
    return !groups.missingKey.empty() && groups.missingKey[g];
  };
  // The ring needs G * p entries, so it is used for a short distance or when it stays within twice
  // the row count. With 1000 rows and 100 groups, p = 10 needs 1000 entries and takes the ring; p
  // = 50 would need 5000 and takes the lists.
  if (p <= 8 || G * p <= 2 * R) {
    // A ring of the last p row positions per group.
    std::vector<int64_t> counter(G, 0), ring(static_cast<size_t>(G * p), 0);
    for (int64_t i = 0; i < R; ++i) {
      // A negative shift scans from the end, so the row met p places earlier is a later one. For a
      // group with rows 0, 2, 5 and periods = -1, row 0 takes from 2, row 2 from 5, and row 5 is
      // null.
      const int64_t r = forward ? i : R - 1 - i;
      const uint32_t g = ids[r];
      const int64_t c = counter[g]++;
      if (missing(g)) {
        setNull(r);
        continue;
      }
      // Occurrences c and c - p share a slot. With p = 2, occurrences 0, 1, 2 use slots 1, 0, 1,
      // so occurrence 2 finds the row of occurrence 0.
      int64_t& slot = ring[g * p + (c + 1) % p];
      // The first p rows of a group have no neighbour, and their slot still holds only the initial
      // zero.
      if (c + 1 <= p) {
        setNull(r);
      } else {
        out[r] = slot;
      }
      // The slot may be overwritten only after it has been read, since it holds the neighbour
      // until then.
      slot = r;
    }
  } else {
    // Rows listed by group in scan order; row r's neighbour is the entry p
    // places before it in its group's list.
    std::vector<int64_t> start(G + 1, 0), ordinal(R);
    // Counting at id + 1 lets the running sum below turn counts into list starts: ids 0, 1, 0 give
    // 0, 2, 1 and then 0, 2, 3.
    for (int64_t r = 0; r < R; ++r) ++start[ids[r] + 1];
    for (int64_t g = 0; g < G; ++g) start[g + 1] += start[g];
    // The write cursors are a copy because start must stay unchanged for the ordinals and for the
    // lookup afterwards.
    std::vector<int64_t> fill(start.begin(), start.end() - 1), listed(R);
    for (int64_t i = 0; i < R; ++i) {
      const int64_t r = forward ? i : R - 1 - i;
      const int64_t at = fill[ids[r]]++;
      listed[at] = r;
      ordinal[r] = at - start[ids[r]];
    }
    for (int64_t r = 0; r < R; ++r) {
      const uint32_t g = ids[r];
      // An ordinal below p would reach back into the list of the group before, so it is tested
      // before the lookup.
      if (missing(g) || ordinal[r] < p) {
        setNull(r);
      } else {
        out[r] = listed[start[g] + ordinal[r] - p];
      }
    }
  }
  auto index = arrow::MakeArray(ArrayData::Make(arrow::int64(), R,
                                                {std::move(validity), std::move(positionsBuffer)},
                                                arrow::kUnknownNullCount, 0));
  ARROW_ASSIGN_OR_RAISE(auto indexColumn, ChunkedArray::Make({index}, arrow::int64()));
  // The positions count rows across the whole column, not within a chunk, and one index column
  // serves all value columns.
  return internal::TakeRandom(cutValues, indexColumn, use_threads, false, false, false);
}

}  // namespace zelk
