// Split group-by engines: the rows are cut into a fixed number of partitions
// by value ranges of one key column (every group lies wholly in one
// partition), each partition is grouped on one thread, and the partition
// results are joined (aggregation) or scattered back to the rows (transform).
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include <arrow/api.h>
#include <arrow/util/bit_util.h>

#include "zelk/groupby/front/front_internal.h"
#include "zelk/groupby/native/engine.h"
#include "zelk/log.h"
#include "zelk/parallel.h"
#include "zelk/sort/sort.h"
#include "zelk/type_dispatch.h"
#include "zelk/utils.h"

namespace zelk {
namespace internal {

using arrow::Array;
using arrow::ArrayData;
using arrow::ChunkedArray;
using arrow::Result;
using arrow::Status;
using Algo = GroupByAggregateOptions::Algo;

namespace {

// Partitions of a split, whatever the pool size: which rows share a
// partition decides how the local engine cuts them into morsels, and so the
// bits of a float result.
constexpr int kPartitions = 32;

// What Split hands to the aggregate and transform paths. A partition holds the k key columns first
// and the value columns after them, so its consumers cut it at index k. The entry of ranges at p
// belongs to parts[p], but ranges may be shorter than parts, and PartitionHint checks for that.
struct Partitions {
  std::vector<Columns> parts;  // key columns, then value columns
  RangeBounds ranges;
  // The flag SplitBy returns beside the partitions. It speaks of the split key alone, so the
  // callers act on it only when there is a single key.
  bool sortedRuns = false;
  int64_t splitKey = 0;  // key index of the split key
};

// Steps S1 to S8: the split of keys and values into partitions.
Result<Partitions> Split(const char* engine, const Columns& values, const Columns& keys,
                         const GroupByAggregateOptions& options) {
  const auto splittable = FindSplittableArrays(keys);
  if (splittable.empty()) return Status::NotImplemented("No splittable key in groupby keys");
  // The partitions are value ranges of the split key and Join lays them end to end, so output
  // ordered by the key list needs the split on key 0. A splittable key further down cannot stand
  // in for it.
  if (options.sort && splittable[0] != 0) {
    return Status::NotImplemented("sort flag is true, but Key[0] is not splittable");
  }
  Columns combined = keys;
  combined.insert(combined.end(), values.begin(), values.end());
  std::vector<uint64_t> positions;
  // A column used both as key and as value, or twice as value, is split once. positions maps each
  // combined column to its place in unique: keys {A, B} with values {A, C} and unique {A, B, C}
  // give {0, 1, 0, 2}.
  Columns unique = RemoveDuplicatedChunkedArrays(combined, positions);
  Partitions out;
  out.splitKey = static_cast<int64_t>(splittable[0]);
  // Without a sort order to keep, a split key may be picked among several: the first one that
  // cardinality_estimate accepts. If it accepts none, the first splittable key stays. With sort
  // set this is skipped, so splitKey remains 0.
  if (!options.sort && splittable.size() >= 2) {
    for (uint64_t p : splittable) {
      if (cardinality_estimate({keys[p]})) {
        out.splitKey = static_cast<int64_t>(p);
        break;
      }
    }
  }
  ZELK_LOG(3) << engine << ": SplitBy" << "\n";
  // splitKey counts within keys while SplitBy sees the deduplicated columns, hence the
  // translation. splitKey itself stays a key index, because PartitionHint uses it to look up
  // keys_range.
  const int64_t splitPosition = static_cast<int64_t>(positions[out.splitKey]);
  ARROW_ASSIGN_OR_RAISE(auto split, SplitBy({splitPosition}, unique, kPartitions,
                                            &options.split_by_options, &out.ranges, nullptr));
  out.sortedRuns = split.first;
  out.parts.reserve(split.second.size());
  // Puts the repeated columns back, so each partition has the layout of combined again and the cut
  // at index k holds.
  for (auto& part : split.second) out.parts.push_back(ReduplicateChunkedArrays(part, positions));
  return out;
}

// The hint of partition p under SplitAndZelk: the partition's range of an
// int32 or int64 split key, with the parent's dense flag for that key.
GroupByAggregateHint PartitionHint(const GroupByAggregateHint& hint, const Partitions& parts,
                                   size_t p) {
  GroupByAggregateHint out = hint;
  // Without a usable pair of bounds the parent's hint goes out unchanged. Its ranges describe the
  // whole input, so they also hold for a partition's subset of the rows, just less tightly.
  if (parts.ranges.size() <= p) return out;
  const auto& lower = parts.ranges[p].first;
  const auto& upper = parts.ranges[p].second;
  if (lower == nullptr || upper == nullptr || !lower->is_valid || !upper->is_valid) return out;
  // If the parent has no entry for the split key, the partition still gets its range, with dense
  // false. With a parent entry flagged dense and partition bounds 100 and 199, the entry becomes
  // {100, 199, true}. The other keys keep the parent's ranges.
  bool dense = false;
  auto it = hint.keys_range.find(parts.splitKey);
  if (it != hint.keys_range.end()) dense = std::get<2>(it->second);
  // Both bounds must have the same integer type, since the casts below read the scalar's value at
  // that width. Any other type, or a mixed pair, leaves the parent's entry as it was.
  if (lower->type->id() == arrow::Type::INT64 && upper->type->id() == arrow::Type::INT64) {
    out.setKeysRange(parts.splitKey, {static_cast<const arrow::Int64Scalar&>(*lower).value,
                                      static_cast<const arrow::Int64Scalar&>(*upper).value, dense});
  } else if (lower->type->id() == arrow::Type::INT32 && upper->type->id() == arrow::Type::INT32) {
    out.setKeysRange(parts.splitKey, {static_cast<const arrow::Int32Scalar&>(*lower).value,
                                      static_cast<const arrow::Int32Scalar&>(*upper).value, dense});
  }
  return out;
}

// One partition's group-by: key columns, then one column per request.
Result<Columns> LocalAggregate(const Columns& part, size_t k, const Aggregates& aggregates,
                               const GroupByAggregateOptions& local,
                               const GroupByAggregateHint& hint) {
  // The first k columns are the keys and the rest the values. The aggregates' field references
  // therefore count from column k of the partition, as they counted from 0 in the caller's values.
  Columns keys(part.begin(), part.begin() + k);
  Columns values(part.begin() + k, part.end());
  Columns out;
  if (local.algo == Algo::SplitAndZelk) {
    // Both branches must produce the same layout, keys at 0 to k-1 and results from k on in
    // request order. Join's column count and the transform's r[k + m] depend on it.
    ARROW_ASSIGN_OR_RAISE(auto r, GroupByAggregateZelk_(values, keys, aggregates, local, hint));
    ARROW_RETURN_NOT_OK(appendArrays(out, r.first));
    ARROW_RETURN_NOT_OK(appendArrays(out, r.second));
    return out;
  }
  ARROW_ASSIGN_OR_RAISE(auto r, GroupByAggregateArrow_(values, keys, aggregates, local));
  out = std::move(r.first);
  for (auto& c : r.second) out.push_back(std::move(c));
  return out;
}

// Column c of every partition, joined in partition order.
Result<Columns> Join(std::vector<Columns>& slots, size_t numColumns) {
  // The chunks are shared with the slots, not copied, and partition order becomes row order. Every
  // slot must hold at least numColumns columns, as partition[c] is not range checked.
  Columns out;
  for (size_t c = 0; c < numColumns; ++c) {
    arrow::ArrayVector chunks;
    std::shared_ptr<arrow::DataType> type;
    for (auto& partition : slots) {
      const auto& column = partition[c];
      // The type comes from the first partition even when that one has no chunks, because
      // ChunkedArray::Make cannot derive a type from an empty chunk list. Make also fails if a
      // later chunk has another type.
      if (type == nullptr) type = column->type();
      for (const auto& chunk : column->chunks()) chunks.push_back(chunk);
    }
    ARROW_ASSIGN_OR_RAISE(auto joined, ChunkedArray::Make(std::move(chunks), type));
    out.push_back(std::move(joined));
  }
  return out;
}

// Drops the column references on the pool's tasks rather than one after another when the vectors
// go out of scope. Chunks that a joined result still shares stay alive through their own
// references. b may be absent or shorter than a. Every task returns OK, so the status is
// discarded.
void Release(bool parallel, std::vector<Columns>& a, std::vector<Columns>* b = nullptr) {
  (void)RunTasks(parallel, static_cast<int64_t>(a.size()), [&](int64_t p) {
    Columns().swap(a[p]);
    if (b != nullptr && static_cast<size_t>(p) < b->size()) Columns().swap((*b)[p]);
    return Status::OK();
  });
}

// Clears the bit of every row whose key is null (or NaN in a float key).
Status ClearNullKeyRows(const ChunkedArray& key, uint8_t* bits) {
  // r is the row number of the current chunk's first row. With chunks of 3 and 4 rows, a null at
  // index 1 of the second chunk clears bit 3 + 1 = 4. Bits are only cleared here, so calling this
  // for one key after another leaves a row set only if none of its keys is missing.
  int64_t r = 0;
  const auto id = key.type()->id();
  for (const auto& chunk : key.chunks()) {
    const int64_t n = chunk->length();
    if (chunk->null_count() > 0) {
      for (int64_t i = 0; i < n; ++i) {
        if (chunk->IsNull(i)) arrow::bit_util::ClearBit(bits, r + i);
      }
    }
    if (id == arrow::Type::FLOAT || id == arrow::Type::DOUBLE) {
      // GetValues adds the chunk's offset, so i counts from the chunk's own first row, as it does
      // for IsNull. A slot under a null may hold NaN as well, and clearing its bit twice changes
      // nothing.
      const auto& d = *chunk->data();
      for (int64_t i = 0; i < n; ++i) {
        const bool nan = id == arrow::Type::FLOAT ? std::isnan(d.GetValues<float>(1)[i])
                                                  : std::isnan(d.GetValues<double>(1)[i]);
        if (nan) arrow::bit_util::ClearBit(bits, r + i);
      }
    }
    r += n;
  }
  return Status::OK();
}

}  // namespace

// ---------------------------------------------------------------------------
// Aggregation
// ---------------------------------------------------------------------------
Result<Columns> GroupByAggregateSplit(const Columns& values, const Columns& keys,
                                      const Aggregates& aggregates,
                                      const GroupByAggregateOptions& options,
                                      const GroupByAggregateHint& hint) {
  ZELK_LOG(3) << "GroupByAggregateSplit" << "\n";
  ARROW_ASSIGN_OR_RAISE(auto parts, Split("GroupByAggregateSplit", values, keys, options));
  const size_t k = keys.size();
  // The parallelism is across partitions: the tasks below run on the pool, and each local group-by
  // gets the serial form of the options.
  const GroupByAggregateOptions local = SerialOptions(options);
  GroupByAggregateHint localHint = hint;
  // With more than one key, sorted runs of the split key say nothing about the order of the other
  // keys within a run, so the hint is given for a single key only.
  localHint.keys_sorted = k == 1 && parts.sortedRuns;
  // The partition count is taken from the result of the split and not from kPartitions, so slots
  // and tasks match what SplitBy returned. Each task writes its own slot, which needs no lock.
  const int64_t P = static_cast<int64_t>(parts.parts.size());
  std::vector<Columns> slots(P);
  ZELK_LOG(3) << "GroupByAggregateSplit" << ": Local GroupBy" << "\n";
  ARROW_RETURN_NOT_OK(RunTasks(options.use_threads, P, [&](int64_t p) -> Status {
    const GroupByAggregateHint h =
        local.algo == Algo::SplitAndZelk ? PartitionHint(localHint, parts, p) : localHint;
    ARROW_ASSIGN_OR_RAISE(slots[p], LocalAggregate(parts.parts[p], k, aggregates, local, h));
    return Status::OK();
  }));
  ZELK_LOG(3) << "GroupByAggregateSplit" << ": Local GroupBy finished" << "\n";
  ARROW_ASSIGN_OR_RAISE(auto out, Join(slots, k + aggregates.size()));
  // Has to follow Join, which reads the slots. After it, the output's own references keep the
  // shared chunks alive.
  Release(options.use_threads, parts.parts, &slots);
  return out;
}

// ---------------------------------------------------------------------------
// Transform
// ---------------------------------------------------------------------------
Result<Columns> GroupByTransformSplit(Columns values, const Columns& keys, Aggregates aggregates,
                                      const GroupByAggregateOptions& options,
                                      const GroupByAggregateHint& hint) {
  ZELK_LOG(3) << "GroupByTransformSplit" << "\n";
  // Needs at least one key. Its length is the row count for the row numbers, the mask and the
  // scatter.
  const int64_t n = keys[0]->length();
  ARROW_ASSIGN_OR_RAISE(auto rowNumbers, MakeChunkedArrayIota(n, 0, options.use_threads));
  // The row numbers travel through the split as the last value column, so each partition knows
  // where its rows came from. The short path below drops them and the general path collects them
  // into lists.
  values.push_back(rowNumbers);
  ARROW_ASSIGN_OR_RAISE(auto parts, Split("GroupByTransformSplit", values, keys, options));
  const size_t k = keys.size();
  const size_t m = aggregates.size();
  const GroupByAggregateOptions local = SerialOptions(options);
  const int64_t P = static_cast<int64_t>(parts.parts.size());
  std::vector<Columns> slots(P);

  // One key in sorted runs: the partitions follow each other in row order, so joining the local
  // transforms puts each result at its row and no scatter is needed. The result has the m
  // requested columns and no keys.
  if (k == 1 && parts.sortedRuns) {
    GroupByAggregateHint localHint = hint;
    localHint.keys_sorted = true;
    ZELK_LOG(3) << "GroupByTransformSplit" << ": Local GroupBy" << "\n";
    ARROW_RETURN_NOT_OK(RunTasks(options.use_threads, P, [&](int64_t p) -> Status {
      const Columns& part = parts.parts[p];
      Columns localKeys(part.begin(), part.begin() + k);
      // Stops one short of the end to leave out the row numbers, which no requested aggregate
      // refers to.
      Columns localValues(part.begin() + k, part.end() - 1);
      if (local.algo == Algo::SplitAndZelk) {
        ARROW_ASSIGN_OR_RAISE(
            slots[p], GroupByTransformZelk(localValues, localKeys, aggregates, local, localHint));
      } else {
        ARROW_ASSIGN_OR_RAISE(slots[p],
                              GroupByTransformArrow(localValues, localKeys, aggregates, local));
      }
      return Status::OK();
    }));
    ZELK_LOG(3) << "GroupByTransformSplit" << ": Local GroupBy finished" << "\n";
    ARROW_ASSIGN_OR_RAISE(auto out, Join(slots, m));
    Release(options.use_threads, parts.parts, &slots);
    return out;
  }

  // Asks for one more result, the list of original row numbers of each group. With 3 value columns
  // from the caller the row numbers are field 3. m was taken before this line and still counts the
  // requested aggregates, so with m = 2 the lists arrive at r[k + 2].
  aggregates.emplace_back("hash_list", nullptr,
                          arrow::FieldRef(arrow::FieldPath({static_cast<int>(values.size() - 1)})),
                          "");
  std::vector<Columns> results(P);
  Columns rowLists(P);
  ZELK_LOG(3) << "GroupByTransformSplit" << ": Local GroupBy" << "\n";
  ARROW_RETURN_NOT_OK(RunTasks(options.use_threads, P, [&](int64_t p) -> Status {
    const GroupByAggregateHint h =
        local.algo == Algo::SplitAndZelk ? PartitionHint(hint, parts, p) : hint;
    ARROW_ASSIGN_OR_RAISE(auto r, LocalAggregate(parts.parts[p], k, aggregates, local, h));
    // The key columns are left behind, as the scatter needs only each group's results and the rows
    // they belong to. Entry g of a result column and of the row lists describe the same group.
    results[p].assign(r.begin() + k, r.begin() + k + m);
    rowLists[p] = r[k + m];
    return Status::OK();
  }));
  ZELK_LOG(3) << "GroupByTransformSplit" << ": Local GroupBy finished" << "\n";
  std::shared_ptr<arrow::Buffer> mask;
  // With dropna, rows with a missing key belong to no group and appear in no list, so the mask
  // must exclude them for CheckCoverage to agree. For 10 rows of which 2 have a null key, the
  // lists name 8 rows and the mask keeps 8 bits. Without such rows the mask stays null, which
  // means that all n rows are expected.
  if (options.dropna) {
    bool missing = false;
    for (const auto& key : keys) missing = missing || HasMissingKey(*key);
    if (missing) {
      ARROW_ASSIGN_OR_RAISE(auto bits, AllocateMutableBufferWithoutZeroPadding(
                                           arrow::bit_util::BytesForBits(n), nullptr));
      arrow::bit_util::SetBitmap(bits->mutable_data(), 0, n);
      for (const auto& key : keys)
        ARROW_RETURN_NOT_OK(ClearNullKeyRows(*key, bits->mutable_data()));
      mask = std::move(bits);
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto out,
                        ScatterAggregateResults(results, rowLists, mask, n, options.use_threads));
  Release(options.use_threads, parts.parts, &results);
  return out;
}

// ---------------------------------------------------------------------------
// Scatter
// ---------------------------------------------------------------------------
namespace {

// The row lists of one chunk: offsets into `rows`.
struct ListView {
  // Holds length + 1 entries: group g owns rows[offsets[g]] up to, but not including,
  // rows[offsets[g + 1]]. The pointers are borrowed, so the chunk must outlive the view.
  const int32_t* offsets;
  const int64_t* rows;
  int64_t length;
};

// Checks both types before the raw pointers are taken, since the view reads 32-bit offsets and
// 64-bit row numbers. A large_list, with its 64-bit offsets, is refused.
Result<ListView> ViewList(const Array& chunk) {
  if (chunk.type_id() != arrow::Type::LIST) {
    return Status::Invalid("row lists must be list<int64>, got ", chunk.type()->ToString());
  }
  const auto& list = static_cast<const arrow::ListArray&>(chunk);
  if (list.value_type()->id() != arrow::Type::INT64) {
    return Status::Invalid("row lists must be list<int64>, got ", chunk.type()->ToString());
  }
  const auto& values = *list.values()->data();
  // raw_value_offsets allows for a slice of the list array and GetValues for a slice of its child,
  // so the offsets index rows directly. In a sliced chunk the first offset need not be 0.
  return ListView{list.raw_value_offsets(), values.GetValues<int64_t>(1), list.length()};
}

// Whether the lists name exactly as many rows as the validity leaves valid,
// each in range (so every output row is written once).
Status CheckCoverage(const Columns& rowLists, const std::shared_ptr<arrow::Buffer>& validity,
                     int64_t length) {
  int64_t listed = 0;
  for (const auto& lists : rowLists) {
    for (const auto& chunk : lists->chunks()) {
      ARROW_ASSIGN_OR_RAISE(auto view, ViewList(*chunk));
      // An empty list array may come without usable offsets, so offsets[0] must not be read for
      // it.
      if (view.length == 0) continue;
      for (int32_t i = view.offsets[0]; i < view.offsets[view.length]; ++i) {
        // The scatter loops use the row numbers as indices into the output without a check of
        // their own, so a number out of range has to be stopped here, before any output is
        // written.
        if (view.rows[i] < 0 || view.rows[i] >= length) {
          return Status::Invalid("scatter: row number ", view.rows[i], " out of range");
        }
      }
      listed += view.offsets[view.length] - view.offsets[0];
    }
  }
  const int64_t valid =
      validity ? arrow::internal::CountSetBits(validity->data(), 0, length) : length;
  if (listed != valid) {
    return Status::Invalid("scatter: the row lists name ", listed, " rows, ", valid,
                           " rows are to be written");
  }
  return Status::OK();
}

// Writes each group's value to the rows its list names, one task per partition. T must have the
// width of the column type, because the buffer is sized with it and the result keeps the type of
// columns[0].
template <typename T>
Result<std::shared_ptr<Array>> ScatterToArrayImpl(const Columns& columns, const Columns& rowLists,
                                                  std::shared_ptr<arrow::Buffer> validity,
                                                  int64_t length, bool parallel) {
  ARROW_ASSIGN_OR_RAISE(auto values,
                        AllocateMutableBufferWithoutZeroPadding(length * sizeof(T), nullptr));
  bool anyNull = false;
  for (const auto& c : columns) anyNull = anyNull || c->null_count() > 0;
  // A null group result needs a bitmap even when no row is masked. It starts all set, and the
  // tasks clear the rows of null groups. When a mask is passed in, those bits are cleared in that
  // same buffer, so it must be mutable.
  if (validity == nullptr && anyNull) {
    ARROW_ASSIGN_OR_RAISE(auto bits, AllocateMutableBufferWithoutZeroPadding(
                                         arrow::bit_util::BytesForBits(length), nullptr));
    arrow::bit_util::SetBitmap(bits->mutable_data(), 0, length);
    validity = std::move(bits);
  }
  T* out = reinterpret_cast<T*>(values->mutable_data());
  uint8_t* bits = validity ? validity->mutable_data() : nullptr;
  std::mutex bitsMutex;
  ARROW_RETURN_NOT_OK(
      RunTasks(parallel, static_cast<int64_t>(columns.size()), [&](int64_t p) -> Status {
        // A partition's values and row lists may be chunked differently. After this cut, chunk c
        // of both covers the same groups, so a single g indexes the two.
        ARROW_ASSIGN_OR_RAISE(
            auto cut, RechunkChunkedArraysConsistently({columns[p], rowLists[p]}, 0, false, false));
        for (int c = 0; c < cut[0]->num_chunks(); ++c) {
          const auto& valueChunk = *cut[0]->chunk(c);
          ARROW_ASSIGN_OR_RAISE(auto view, ViewList(*cut[1]->chunk(c)));
          const T* v = valueChunk.data()->GetValues<T>(1);
          const bool noNulls = valueChunk.null_count() <= 0;
          for (int64_t g = 0; g < view.length; ++g) {
            const int32_t s = view.offsets[g], e = view.offsets[g + 1];
            if (noNulls || valueChunk.IsValid(g)) {
              const T x = v[g];
              for (int32_t i = s; i < e; ++i) out[view.rows[i]] = x;
            } else {
              // Eight rows share a bitmap byte and ClearBit reads and rewrites it whole, so tasks
              // clearing neighbouring rows could lose each other's update. The value writes above
              // go to separate elements and take no lock. The value slot of a null group is left
              // unwritten.
              std::lock_guard<std::mutex> lock(bitsMutex);
              for (int32_t i = s; i < e; ++i) arrow::bit_util::ClearBit(bits, view.rows[i]);
            }
          }
        }
        return Status::OK();
      }));
  // The bits cleared are not counted, so with a bitmap the null count is left for Arrow to compute
  // on demand. Without one it is known to be 0.
  auto data = ArrayData::Make(columns[0]->type(), length, {validity, std::move(values)},
                              validity ? arrow::kUnknownNullCount : 0, 0);
  return arrow::MakeArray(std::move(data));
}

// Picks T from the first partition's type, so all columns must have the same type, which
// ScatterAggregateResults checks beforehand. Types outside kFastNumeric get NotImplemented.
Result<std::shared_ptr<Array>> ScatterToArray(const Columns& columns, const Columns& rowLists,
                                              std::shared_ptr<arrow::Buffer> validity,
                                              int64_t length, bool parallel) {
  return DispatchByType(
      columns[0]->type()->id(), kFastNumeric,
      [&](auto tag) {
        return ScatterToArrayImpl<decltype(tag)>(columns, rowLists, std::move(validity), length,
                                                 parallel);
      },
      [&]() -> Result<std::shared_ptr<Array>> {
        return Status::NotImplemented("Unsupporeted DataType of Array : ",
                                      columns[0]->type()->ToString());
      });
}

}  // namespace

// Turns per-group results into per-row columns. A single int32, int64, float or double column is
// written straight to its rows. Anything else goes through an index from row to group number, with
// which the joined results are taken.
Result<Columns> ScatterAggregateResults(std::vector<Columns>& partitionResults, Columns rowLists,
                                        std::shared_ptr<arrow::Buffer> validity, int64_t length,
                                        bool parallel) {
  if (partitionResults.empty() || partitionResults.size() != rowLists.size()) {
    return Status::Invalid("scatter: one row-list column per partition is required");
  }
  const size_t numColumns = partitionResults[0].size();
  for (size_t p = 0; p < partitionResults.size(); ++p) {
    if (partitionResults[p].size() != numColumns) {
      return Status::Invalid("scatter: partitions differ in column count");
    }
    for (size_t c = 0; c < numColumns; ++c) {
      if (!partitionResults[p][c]->type()->Equals(*partitionResults[0][c]->type())) {
        return Status::Invalid("scatter: partitions differ in column types");
      }
      // There must be one row list per group: the loops below walk the lists and use the same
      // position for the result, so a difference in length would pair rows with the wrong group or
      // read past the end.
      if (partitionResults[p][c]->length() != rowLists[p]->length()) {
        return Status::Invalid("scatter: a partition's results and row lists differ in length");
      }
    }
  }
  // Comes before CheckCoverage, which counts length bits of this buffer. 10 rows need at least 2
  // bytes.
  if (validity != nullptr && validity->size() < arrow::bit_util::BytesForBits(length)) {
    return Status::Invalid("scatter: validity bitmap shorter than the rows");
  }
  ARROW_RETURN_NOT_OK(CheckCoverage(rowLists, validity, length));
  // Placed after the checks, so that bad row lists are reported even when there is no column to
  // scatter.
  if (numColumns == 0) return Columns{};
  const auto directType = partitionResults[0][0]->type()->id();
  if (numColumns == 1 && (directType == arrow::Type::INT32 || directType == arrow::Type::INT64 ||
                          directType == arrow::Type::FLOAT || directType == arrow::Type::DOUBLE)) {
    Columns columns;
    for (auto& p : partitionResults) columns.push_back(p[0]);
    ARROW_ASSIGN_OR_RAISE(auto direct,
                          ScatterToArray(columns, rowLists, validity, length, parallel));
    ARROW_ASSIGN_OR_RAISE(auto column, ChunkedArray::Make({direct}, direct->type()));
    return Columns{std::move(column)};
  }
  const int64_t P = static_cast<int64_t>(partitionResults.size());
  ARROW_ASSIGN_OR_RAISE(auto index, AllocateMutableBufferWithoutZeroPadding(length * 8, nullptr));
  int64_t* idx = reinterpret_cast<int64_t*>(index->mutable_data());
  std::vector<int64_t> base(P, 0);
  // base[p] is the number of groups in the partitions before p. Partitions of 3, 2 and 4 groups
  // give 0, 3 and 5, so group 1 of partition 1 gets number 4, its position in the columns joined
  // below.
  for (int64_t p = 1; p < P; ++p) base[p] = base[p - 1] + rowLists[p - 1]->length();
  ARROW_RETURN_NOT_OK(RunTasks(parallel, P, [&](int64_t p) -> Status {
    int64_t group = base[p];
    for (const auto& chunk : rowLists[p]->chunks()) {
      ARROW_ASSIGN_OR_RAISE(auto view, ViewList(*chunk));
      // group runs on across the chunks of a partition while g restarts in each, so the numbering
      // does not depend on how the lists are chunked. Tasks write the elements of their own
      // groups' rows, without a lock.
      for (int64_t g = 0; g < view.length; ++g, ++group) {
        for (int32_t i = view.offsets[g]; i < view.offsets[g + 1]; ++i) idx[view.rows[i]] = group;
      }
    }
    return Status::OK();
  }));
  if (validity != nullptr) {
    // Masked rows hold no group; keep their index in range all the same.
    for (int64_t r = 0; r < length; ++r) {
      if (!arrow::bit_util::GetBit(validity->data(), r)) idx[r] = 0;
    }
  }
  // The index shares the mask as its validity, so a masked row is a null index and not a reference
  // to group 0, whatever number is stored beneath.
  auto indexArray =
      arrow::MakeArray(ArrayData::Make(arrow::int64(), length, {validity, std::move(index)},
                                       validity ? arrow::kUnknownNullCount : 0, 0));
  ARROW_ASSIGN_OR_RAISE(auto indexColumn, ChunkedArray::Make({indexArray}, arrow::int64()));
  Columns joined;
  for (size_t c = 0; c < numColumns; ++c) {
    arrow::ArrayVector chunks;
    // Must go through the partitions in the same order as base, or the group numbers in the index
    // would point at other groups' results.
    for (auto& p : partitionResults) {
      for (const auto& chunk : p[c]->chunks()) chunks.push_back(chunk);
    }
    ARROW_ASSIGN_OR_RAISE(auto column,
                          ChunkedArray::Make(std::move(chunks), partitionResults[0][c]->type()));
    joined.push_back(std::move(column));
  }
  // One index serves all the columns, since a row belongs to the same group in each of them.
  return TakeRandom(joined, indexColumn, parallel, false, false, false);
}

}  // namespace internal
}  // namespace zelk
