// The native group-by engine's transform entry: every row gets its group's
// result, broadcast per row slice by the two-level take or two gathers.
#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/util/bit_util.h>

#include "zelk/compute/function.h"
#include "zelk/groupby/native/engine_internal.h"
#include "zelk/log.h"
#include "zelk/parallel.h"
#include "zelk/type_dispatch.h"
#include "zelk/utils.h"

namespace zelk {
namespace internal {

namespace {

using arrow::ArrayData;
using arrow::Status;

// out[r] = results[positions[ids[r]]] for one (id, position, value, dropna)
// instance; the null rule is chosen once per call.
template <typename I, typename P, typename V, bool kDropna>
arrow::Result<std::shared_ptr<arrow::Array>> TakeArrayWithTwoLevelsImpl(
    const arrow::Array& groupResults, const arrow::Array& rowGroupIds,
    const arrow::Array& groupPositions, bool hasNegativeIds) {
  const int64_t n = rowGroupIds.length();
  const I* ids = rowGroupIds.data()->GetValues<I>(1);
  const P* positions = groupPositions.data()->GetValues<P>(1);
  // GetValues already adds the offset of a sliced result array. The validity bitmap is addressed
  // from its start, which is why the bit tests below add ro and the value reads do not.
  const V* values = groupResults.data()->GetValues<V>(1);
  const int64_t numResults = groupResults.length();
  const bool resultNulls = groupResults.null_count() > 0;
  // The memory is not initialised, so every row has to write its slot, null rows too.
  ARROW_ASSIGN_OR_RAISE(auto data, AllocateMutableBufferWithoutZeroPadding(
                                       n * static_cast<int64_t>(sizeof(V)), nullptr));
  V* out = data->mutable_data_as<V>();
  const bool prepareBitmap = kDropna ? (hasNegativeIds || resultNulls) : resultNulls;
  std::unique_ptr<arrow::ResizableBuffer> bitmap;
  uint8_t* bits = nullptr;
  if (prepareBitmap) {
    ARROW_ASSIGN_OR_RAISE(
        bitmap, AllocateMutableBufferWithoutZeroPadding(arrow::bit_util::BytesForBits(n), nullptr));
    bits = bitmap->mutable_data();
    // All rows start valid, and the loops clear the bits of the null ones.
    arrow::bit_util::SetBitsTo(bits, 0, n, true);
  }
  int64_t nulls = 0;
  // Clears the row's bit, writes a defined 0 under it and counts it; the count becomes the null
  // count of the result.
  auto setNull = [&](int64_t r) {
    arrow::bit_util::ClearBit(bits, r);
    out[r] = V(0);
    ++nulls;
  };
  const uint8_t* rv = resultNulls ? groupResults.null_bitmap_data() : nullptr;
  const int64_t ro = groupResults.offset();
  const int64_t last = numResults - 1;
  // The loops are split by what can occur, so rows without negative ids or null results pay for no
  // test.
  if (hasNegativeIds) {
    for (int64_t r = 0; r < n; ++r) {
      const int64_t id = static_cast<int64_t>(ids[r]);
      int64_t p;
      if (id < 0) {
        if (kDropna || last < 0) {
          setNull(r);  // last < 0: no null-key group to give (caller's guarantee broken)
          continue;
        }
        // Without dropna a negative id stands for the null key, whose group is the last of the
        // merged results.
        p = last;
      } else {
        // With positions [2, 0] and values [10, 20, 30], ids [1, 0] give [10, 30]: id 1 goes to
        // position 0, id 0 to position 2.
        p = static_cast<int64_t>(positions[id]);
      }
      if (resultNulls && !arrow::bit_util::GetBit(rv, ro + p)) {
        setNull(r);
      } else {
        out[r] = values[p];
      }
    }
  } else if (resultNulls) {
    for (int64_t r = 0; r < n; ++r) {
      const int64_t p = static_cast<int64_t>(positions[static_cast<int64_t>(ids[r])]);
      if (!arrow::bit_util::GetBit(rv, ro + p)) {
        setNull(r);
      } else {
        out[r] = values[p];
      }
    }
  } else {
    // No id may be negative here, as it would index before the start of positions.
    for (int64_t r = 0; r < n; ++r) {
      out[r] = values[static_cast<int64_t>(positions[static_cast<int64_t>(ids[r])])];
    }
  }
  std::shared_ptr<arrow::Buffer> validity;
  // A group with a null result may have no row in this slice. Then no bit was cleared and the
  // bitmap is left out.
  if (nulls > 0) validity = std::move(bitmap);
  return arrow::MakeArray(
      ArrayData::Make(groupResults.type(), n, {std::move(validity), std::move(data)}, nulls, 0));
}

template <typename I, typename P, bool kDropna>
arrow::Result<std::shared_ptr<arrow::Array>> TakeByValueType(const arrow::Array& results,
                                                             const arrow::Array& ids,
                                                             const arrow::Array& positions,
                                                             bool negative) {
  // The caller admits kFastNumeric only: anything else is taken as double.
  auto take = [&](auto tag) {
    // The tag's value is not used; its type selects V.
    return TakeArrayWithTwoLevelsImpl<I, P, decltype(tag), kDropna>(results, ids, positions,
                                                                    negative);
  };
  return DispatchByType(results.type_id(), TypeSet<int32_t, int64_t, float>{}, take,
                        [&] { return take(double{}); });
}

template <typename I, typename P>
arrow::Result<std::shared_ptr<arrow::Array>> TakeByDropna(const arrow::Array& results,
                                                          const arrow::Array& ids,
                                                          const arrow::Array& positions,
                                                          bool negative, bool dropna) {
  // Turns the runtime flag into a template argument. With two id, two position and four value
  // types this makes 32 instances of the loop.
  return dropna ? TakeByValueType<I, P, true>(results, ids, positions, negative)
                : TakeByValueType<I, P, false>(results, ids, positions, negative);
}

bool IsIndexType(arrow::Type::type t) { return t == arrow::Type::INT32 || t == arrow::Type::INT64; }

}  // namespace

// Looks up both levels in one pass, without an array of merged ids in between. NotImplemented is
// an ordinary answer here: the transform then falls back to two gathers.
arrow::Result<std::shared_ptr<arrow::Array>> TakeArrayWithTwoLevels(
    const std::shared_ptr<arrow::Array>& groupResults,
    const std::shared_ptr<arrow::Array>& rowGroupIds,
    const std::shared_ptr<arrow::Array>& groupPositions, bool hasNegativeIds, bool dropna) {
  const auto idType = rowGroupIds->type_id();
  const auto posType = groupPositions->type_id();
  if (!IsIndexType(idType) || !IsIndexType(posType)) {
    return Status::NotImplemented(
        "Unsupporeted DataTypes of INDEX : ", rowGroupIds->type()->ToString(), ",",
        groupPositions->type()->ToString());
  }
  if (!IsInTypeSet(groupResults->type_id(), kFastNumeric)) {
    return Status::NotImplemented("Unsupporeted DataType of Array : ",
                                  groupResults->type()->ToString());
  }
  // Ids and positions must start at offset 0, while the results may be sliced.
  if (rowGroupIds->offset() != 0 || groupPositions->offset() != 0) {
    return Status::NotImplemented("two-level take of sliced indices");
  }
  const auto& r = *groupResults;
  const auto& i = *rowGroupIds;
  const auto& p = *groupPositions;
  if (idType == arrow::Type::INT64) {
    return posType == arrow::Type::INT64
               ? TakeByDropna<int64_t, int64_t>(r, i, p, hasNegativeIds, dropna)
               : TakeByDropna<int64_t, int32_t>(r, i, p, hasNegativeIds, dropna);
  }
  return posType == arrow::Type::INT64
             ? TakeByDropna<int32_t, int64_t>(r, i, p, hasNegativeIds, dropna)
             : TakeByDropna<int32_t, int32_t>(r, i, p, hasNegativeIds, dropna);
}

// Makes group ids usable as gather indices. The ids are overwritten in their own buffer, which the
// returned array shares, so the caller's array loses its negative ids as well. For ids [0, -1, 1]
// and three groups, dropna gives [0, null, 1] and keeping nulls gives [0, 2, 1].
arrow::Result<std::shared_ptr<arrow::Array>> ConvertNegativeIndex(std::shared_ptr<arrow::Array> ids,
                                                                  int64_t numGroups, bool dropna) {
  const auto& data = ids->data();
  const int64_t n = data->length;
  // An id type other than INT32 is read as 64 bits wide.
  const bool narrow = data->type->id() == arrow::Type::INT32;
  auto values = data->buffers[1];
  auto rewrite = [&](auto* v) -> int64_t {
    int64_t negatives = 0;
    for (int64_t r = 0; r < n; ++r) {
      if (v[r] < 0) {
        ++negatives;
        // Under dropna the id is nulled below; 0 keeps a gather from reading at -1.
        v[r] = dropna ? 0 : static_cast<std::remove_pointer_t<decltype(v)>>(numGroups - 1);
      }
    }
    return negatives;
  };
  // Bits of the rows whose id is negative, read before the ids are rewritten.
  std::shared_ptr<arrow::Buffer> bitmap;
  if (dropna) {
    ARROW_ASSIGN_OR_RAISE(
        auto b, AllocateMutableBufferWithoutZeroPadding(arrow::bit_util::BytesForBits(n), nullptr));
    uint8_t* bits = b->mutable_data();
    arrow::bit_util::SetBitsTo(bits, 0, n, true);
    if (narrow) {
      const int32_t* v = data->GetValues<int32_t>(1);
      for (int64_t r = 0; r < n; ++r) {
        if (v[r] < 0) arrow::bit_util::ClearBit(bits, r);
      }
    } else {
      const int64_t* v = data->GetValues<int64_t>(1);
      for (int64_t r = 0; r < n; ++r) {
        if (v[r] < 0) arrow::bit_util::ClearBit(bits, r);
      }
    }
    bitmap = std::move(b);
  }
  const int64_t negatives = narrow ? rewrite(data->GetMutableValues<int32_t>(1))
                                   : rewrite(data->GetMutableValues<int64_t>(1));
  // Without a negative id every bit is still set, so the bitmap is dropped.
  if (negatives == 0) bitmap.reset();
  // When nulls are kept, the rewritten ids all point at a group, so the null count is 0.
  return arrow::MakeArray(ArrayData::Make(data->type, n, {std::move(bitmap), values},
                                          dropna ? negatives : 0, data->offset));
}

namespace {

// Holds what a gather needs. Bounds checks are off, so indices must be in range, and negative ids
// have to be converted first. Each call runs on the calling thread, as the transform already
// spreads the slices over tasks.
struct TakeContext {
  TakeContext()
      : ctx(zelk::internal::KernelMemoryPool(), nullptr, arrow::compute::GetFunctionRegistry()),
        options(/*boundscheck=*/false) {
    ctx.set_use_threads(false);
  }
  // A null index gives a null output row, which is how dropped rows come out null.
  arrow::Result<std::shared_ptr<arrow::Array>> Take(const std::shared_ptr<arrow::Array>& values,
                                                    const std::shared_ptr<arrow::Array>& indices) {
    ARROW_ASSIGN_OR_RAISE(auto out,
                          zelk::CallFunction("array_take", {values, indices}, &options, &ctx));
    return out.make_array();
  }
  arrow::compute::ExecContext ctx;
  arrow::compute::TakeOptions options;
};

}  // namespace

// Groups the rows, finishes one result per group, then spreads the results back over the rows.
// out[a] holds the arrays of aggregate a in row order, one per slice, or a single one for small
// input.
arrow::Result<std::vector<GroupByArrays>> GroupByTransformZelk_(
    const GroupByColumns& values, const GroupByColumns& keys,
    const std::vector<arrow::compute::Aggregate>& aggregates,
    const GroupByAggregateOptions& options, const GroupByAggregateHint& hint) {
  ZELK_LOG(3) << "GroupByTransformZelk_" << "\n";
  if (!IsGroupByZelkAvailable(values, keys, aggregates, options)) {
    return Status::NotImplemented("groupby zelk is not available");
  }
  // Must come before the row count below, which reads the first key column.
  if (keys.empty()) return Status::NotImplemented("MultiKey is disabled");
  ARROW_RETURN_NOT_OK(CheckSliceMode(options));
  // Bind the requests (the same checks as the aggregate entry).
  std::vector<Aggregation> aggregations;
  const int64_t rows = keys[0]->length();
  for (const auto& aggregate : aggregates) {
    ARROW_RETURN_NOT_OK(checkFunctionOptionsType(aggregate.function, aggregate.options));
    const int index = aggregate.target[0].field_path()->indices()[0];
    // Row ids are made from the keys and applied to the values, so both need the same number of
    // rows.
    if (values[index]->length() != rows) {
      return Status::Invalid("group-by value column ", index, " has ", values[index]->length(),
                             " rows, the key columns have ", rows);
    }
    aggregations.push_back(
        Aggregation{values[index], AggregateFunction(aggregate.function, aggregate.options)});
  }
  GroupByAggregateOptions work = options;
  const int capacity = arrow::GetCpuThreadPoolCapacity();
  if (capacity <= 1) work.use_threads = false;
  // Without key ranges there is no dense grouping; the broadcast reads the
  // groups before any dense filter.
  work.key_grouping = GroupByAggregateOptions::HashKeys;
  GroupByAggregateHint workHint;
  // Just the sortedness is passed on; the key ranges of the caller's hint stay behind.
  workHint.keys_sorted = hint.keys_sorted;
  // Gives the key columns common chunk boundaries, so that a slice covers the same rows in each.
  ARROW_ASSIGN_OR_RAISE(auto rechunked, RechunkChunkedArraysConsistently(keys, 0, false, false));
  const size_t A = aggregations.size();
  std::vector<GroupByArrays> out(A);

  // One slice needs no merge. The lower bound of 1 sends empty and one-row input this way even if
  // morsel_rows is 0 or negative.
  if (rows <= std::max<int64_t>(1, work.morsel_rows)) {
    ARROW_ASSIGN_OR_RAISE(auto one, aggOneSlice(rechunked, aggregations, work, workHint));
    GroupByArrays results;
    for (size_t a = 0; a < A; ++a) {
      // Turns the partial state into the final value per group, in group order, so the row ids
      // index it directly.
      ARROW_ASSIGN_OR_RAISE(auto r, finalize(one.partials[a], aggregations[a].function, work));
      results.push_back(arrow::MakeArray(r));
    }
    std::shared_ptr<arrow::Array> ids = arrow::MakeArray(one.grouper.groupIds);
    if (one.grouper.hasNegativeIds) {
      ARROW_ASSIGN_OR_RAISE(ids, ConvertNegativeIndex(ids, one.grouper.numGroups, work.dropna));
    }
    TakeContext take;
    for (size_t a = 0; a < A; ++a) {
      ARROW_ASSIGN_OR_RAISE(auto column, take.Take(results[a], ids));
      out[a].push_back(std::move(column));
    }
    return out;
  }

  ARROW_ASSIGN_OR_RAISE(auto slices, aggregateSlices(rechunked, aggregations, work, workHint));
  ARROW_ASSIGN_OR_RAISE(auto merged,
                        mergeSlices(slices.keys, slices.partials, aggregations, work, workHint));
  const int64_t numSlices = static_cast<int64_t>(slices.groupers.size());
  // Sized before the tasks start: they write out[a][s] by index and must not grow a shared list.
  // It also keeps the slices in row order whichever task ends first.
  for (auto& list : out) list.resize(numSlices);
  ARROW_RETURN_NOT_OK(RunTasks(work.use_threads, numSlices, [&](int64_t s) -> Status {
    const TargetGrouper& grouping = slices.groupers[s];
    std::shared_ptr<arrow::Array> ids = arrow::MakeArray(grouping.groupIds);
    // Maps the slice's own group numbers to positions in the merged results.
    const std::shared_ptr<arrow::Array> positions = arrow::MakeArray(merged.remaps[s].groupIds);
    // With several aggregates the merged ids are computed once below and reused for each of them.
    if (A == 1) {
      auto fast = TakeArrayWithTwoLevels(merged.results[0], ids, positions, grouping.hasNegativeIds,
                                         work.dropna);
      // A failed status is dropped on purpose and the general path below does the work.
      if (fast.ok()) {
        out[0][s] = *std::move(fast);
        return Status::OK();
      }
    }
    // Has to come after the two-level take, which reads the negative ids itself; the conversion
    // overwrites them. The count passed is that of the slice's groups, because these ids are still
    // local.
    if (grouping.hasNegativeIds) {
      ARROW_ASSIGN_OR_RAISE(ids, ConvertNegativeIndex(ids, positions->length(), work.dropna));
    }
    TakeContext take;
    // Composes the two levels: ids [0, null, 1] over positions [4, 2] give [4, null, 2]. The null
    // carries on into each result column.
    ARROW_ASSIGN_OR_RAISE(auto global, take.Take(positions, ids));
    for (size_t a = 0; a < A; ++a) {
      ARROW_ASSIGN_OR_RAISE(out[a][s], take.Take(merged.results[a], global));
    }
    return Status::OK();
  }));
  return out;
}

}  // namespace internal
}  // namespace zelk
