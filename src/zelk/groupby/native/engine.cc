// The native group-by engine's aggregate entry, availability check, slice
// aggregation, merge of partial states, finalisation and dense-slot filter.
#include <algorithm>
#include <string>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/compute/api_vector.h>
#include <arrow/util/thread_pool.h>

#include "zelk/compute/function.h"
#include "zelk/errors.h"
#include "zelk/groupby/native/engine_internal.h"
#include "zelk/log.h"
#include "zelk/parallel.h"
#include "zelk/type_dispatch.h"
#include "zelk/utils.h"

namespace zelk {
namespace internal {

namespace {

using arrow::ArrayData;
using arrow::ChunkedArray;
using arrow::Status;

// These three functions face a row limit in IsGroupByZelkAvailable: a value column longer than the
// largest int32, 2147483647 rows, is refused for them but not for other functions.
bool IsListStateFunction(const std::string& name) {
  return name == "hash_list" || name == "hash_approximate_median" || name == "hash_count_distinct";
}

// The value column position of a request: the first index of its first target
// when that is a field path; -1 otherwise.
int64_t TargetPosition(const arrow::compute::Aggregate& aggregate, size_t numValues) {
  // Only the first index of the first target counts: with three value columns, path {2, 0} gives 2
  // and path {3} gives -1. Further targets and deeper indices are ignored, and a target given by
  // name gives -1 as well.
  if (aggregate.target.empty()) return -1;
  const arrow::FieldPath* path = aggregate.target[0].field_path();
  if (path == nullptr || path->indices().empty()) return -1;
  const int index = path->indices()[0];
  if (index < 0 || static_cast<size_t>(index) >= numValues) return -1;
  return index;
}

// Decides by key count and type alone, without looking at rows. An empty key list passes, so the
// entry has to reject it separately before it reads the first key.
Status CheckKeys(const GroupByColumns& keys, const GroupByAggregateOptions& options) {
  // String and fixed-size binary keys are accepted only as the sole key and only with
  // allow_string. Otherwise control falls through to the checks below, where each key must be in
  // the kFastNumeric set.
  if (keys.size() == 1 && keys[0] != nullptr && options.allow_string &&
      (keys[0]->type()->id() == arrow::Type::STRING ||
       keys[0]->type()->id() == arrow::Type::FIXED_SIZE_BINARY)) {
    return Status::OK();
  }
  // One or two keys go on to the type test; three or more stop here.
  if (keys.size() > 2) return Status::NotImplemented("MultiKey is disabled");
  for (const auto& key : keys) {
    if (key == nullptr) return Status::Invalid("null key column");
    if (!IsInTypeSet(key->type()->id(), kFastNumeric)) {
      return Status::NotImplemented("Unsupported key data type: ", key->type()->ToString());
    }
  }
  return Status::OK();
}

// One value column bound to every request, after the options check.
arrow::Result<std::vector<Aggregation>> BindAggregations(
    const GroupByColumns& values, const GroupByColumns& keys,
    const std::vector<arrow::compute::Aggregate>& aggregates) {
  std::vector<Aggregation> out;
  out.reserve(aggregates.size());
  // The row count comes from the first key column, and every value column has to match it. Later
  // steps cut keys and values with the same row offsets, so a shorter column would put values
  // beside the wrong keys.
  const int64_t rows = keys.empty() ? 0 : keys[0]->length();
  for (const auto& aggregate : aggregates) {
    ARROW_RETURN_NOT_OK(checkFunctionOptionsType(aggregate.function, aggregate.options));
    // The position is used as an index without a test for -1. The entry runs
    // IsGroupByZelkAvailable first, which refuses requests with a negative position or a null
    // column, so that order has to stay.
    const int64_t position = TargetPosition(aggregate, values.size());
    const auto& column = values[position];
    if (column->length() != rows) {
      return Status::Invalid("group-by value column ", position, " has ", column->length(),
                             " rows, the key columns have ", rows);
    }
    out.push_back(Aggregation{column, AggregateFunction(aggregate.function, aggregate.options)});
  }
  return out;
}

// The options as the entries run them: no threads on a pool of one thread;
// dense grouping exactly when one int32 or int64 key has a range for column 0
// (flagged dense by the hint, or asked for by the caller).
GroupByAggregateOptions WorkingOptions(const GroupByAggregateOptions& options,
                                       const GroupByColumns& keys, const GroupByAggregateHint& hint,
                                       int capacity, bool allowDense) {
  // Works on a copy, so the caller's options stay as passed. Every later step of the entry must be
  // given this copy, because the grouping, the merge and the slot filter have to agree on
  // key_grouping.
  GroupByAggregateOptions work = options;
  if (capacity <= 1) work.use_threads = false;
  const auto range = hint.keys_range.find(0);
  const bool integerKey = keys.size() == 1 && (keys[0]->type()->id() == arrow::Type::INT32 ||
                                               keys[0]->type()->id() == arrow::Type::INT64);
  // The third member of the range tuple is the dense flag. An int64 key with a flagged range for
  // column 0 becomes FixedRangeKeys here even if the caller asked for HashKeys; with the flag
  // unset, the caller's choice stands.
  if (allowDense && integerKey && range != hint.keys_range.end() && std::get<2>(range->second)) {
    work.key_grouping = GroupByAggregateOptions::FixedRangeKeys;
  }
  // Takes back a caller's request for dense grouping that cannot be met. For example,
  // FixedRangeKeys with two keys, or with no range for column 0, falls back to HashKeys.
  if (work.key_grouping == GroupByAggregateOptions::FixedRangeKeys &&
      !(allowDense && integerKey && range != hint.keys_range.end())) {
    work.key_grouping = GroupByAggregateOptions::HashKeys;
  }
  return work;
}

// Gives a column without chunks one zero-length chunk, so that the loop over chunks in
// aggregateTargetSlice still yields a mapping for the kernel. If the empty array cannot be made,
// the column comes back unchanged and the mapping list stays empty.
std::shared_ptr<ChunkedArray> NonEmpty(std::shared_ptr<ChunkedArray> column) {
  if (column->num_chunks() > 0) return column;
  auto empty = arrow::MakeEmptyArray(column->type());
  if (!empty.ok()) return column;
  return std::make_shared<ChunkedArray>(arrow::ArrayVector{*empty}, column->type());
}

// The partial state of one request over one slice.
arrow::Result<std::shared_ptr<ArrayData>> aggregateTargetSlice(
    const std::shared_ptr<ChunkedArray>& values, const TargetGrouper& grouper,
    const AggregateFunction& function, const GroupByAggregateOptions& options) {
  const auto column = NonEmpty(values);
  std::vector<ArrayMapping> mappings;
  mappings.reserve(column->num_chunks());
  // Running row position within the slice. The group ids cover the whole slice in row order while
  // the values may be split into chunks, so each chunk needs its own window: chunks of 3 and 2
  // rows take ids 0 to 2 and 3 to 4.
  int64_t offset = 0;
  for (const auto& chunk : column->chunks()) {
    TargetGrouper g;
    g.groupIds = grouper.groupIds->Slice(offset, chunk->length());
    // The group count is that of the whole slice, not of the chunk, since all windows share one
    // numbering of groups. A chunk may hold no row at all for some of those groups.
    g.numGroups = grouper.numGroups;
    g.hasNegativeIds = grouper.hasNegativeIds;
    mappings.push_back(ArrayMapping{chunk->data(), std::move(g)});
    offset += chunk->length();
  }
  const auto& type = column->type();
  if (type->id() == arrow::Type::STRING && !options.allow_string) {
    return Status::NotImplemented("Aggregator not found: ", *function.name);
  }
  // The kernel is looked up by function name and input type, and gets all chunks in one call, so
  // it returns a single state for the slice.
  auto kernel = FindGroupByKernel(*function.name, type);
  if (kernel == nullptr) return Status::NotImplemented("Aggregator not found: ", *function.name);
  return kernel->aggregate(mappings, *function.options, options);
}

// ChunkedArray::Slice makes views rather than copying values, so cutting many slices is cheap. A
// slice may still span several chunks.
std::vector<std::shared_ptr<ChunkedArray>> SliceColumns(const GroupByColumns& columns,
                                                        int64_t offset, int64_t length) {
  std::vector<std::shared_ptr<ChunkedArray>> out;
  out.reserve(columns.size());
  for (const auto& c : columns) out.push_back(c->Slice(offset, length));
  return out;
}

// Cuts the value columns at the same offset and length as the keys and keeps the request order,
// which later matches a state to its request by index.
std::vector<Aggregation> SliceAggregations(const std::vector<Aggregation>& aggregations,
                                           int64_t offset, int64_t length) {
  std::vector<Aggregation> out;
  out.reserve(aggregations.size());
  for (const auto& a : aggregations) {
    out.push_back(Aggregation{a.values->Slice(offset, length), a.function});
  }
  return out;
}

// The key and result arrays ordered by key (nulls last), on the one-slice road.
Status SortByKeys(GroupByArrays& keys, GroupByArrays& results) {
  std::vector<arrow::compute::SortKey> sortKeys;
  arrow::FieldVector fields;
  for (size_t i = 0; i < keys.size(); ++i) {
    // Sort keys refer to columns by position because all fields in the temporary table have the
    // same empty name. Earlier keys take precedence over later ones.
    sortKeys.emplace_back(arrow::FieldRef(static_cast<int>(i)),
                          arrow::compute::SortOrder::Ascending);
    fields.push_back(arrow::field("", keys[i]->type(), true));
  }
  // A row count of -1 lets Arrow take the length from the first column, so there must be at least
  // one key.
  auto table = arrow::Table::Make(arrow::schema(fields), keys, -1);
  ARROW_ASSIGN_OR_RAISE(
      auto indices, arrow::compute::SortIndices(
                        arrow::Datum(table),
                        arrow::compute::SortOptions(sortKeys, arrow::compute::NullPlacement::AtEnd),
                        zelk::internal::KernelExecContext()));
  // One set of indices reorders the keys and the results alike, which keeps each result beside its
  // key. The indices are computed before any array is replaced.
  for (auto* list : {&keys, &results}) {
    for (auto& array : *list) {
      ARROW_ASSIGN_OR_RAISE(
          array, arrow::compute::Take(*array, *indices, arrow::compute::TakeOptions(true),
                                      zelk::internal::KernelExecContext()));
    }
  }
  return Status::OK();
}

}  // namespace

// Makes the file-local sort callable from elsewhere. Both lists are replaced in place, and a
// failing take can leave some arrays sorted and others not, so they should not be used after an
// error.
Status SortGroupsByKeys(GroupByArrays& keys, GroupByArrays& results) {
  return SortByKeys(keys, results);
}

// Puts groups in the order in which their keys first appeared. Entry g of firstRow is the first
// row of group g, and every key and result array must have one element per entry.
Status OrderGroupsByFirstRow(const std::vector<int64_t>& firstRow, GroupByArrays& keys,
                             GroupByArrays& results) {
  const int64_t G = static_cast<int64_t>(firstRow.size());
  std::vector<int64_t> order(firstRow.size());
  for (int64_t g = 0; g < G; ++g) order[g] = g;
  // Groups already in order need no take. This return comes before the length check below, so
  // mismatched arrays are not reported in that case.
  if (std::is_sorted(firstRow.begin(), firstRow.end())) return Status::OK();
  // Sorts group numbers by their first row, not the rows themselves. With firstRow {5, 0, 3} the
  // order becomes {1, 2, 0}, so keys {a, b, c} turn into {b, c, a}.
  std::sort(order.begin(), order.end(),
            [&](int64_t a, int64_t b) { return firstRow[a] < firstRow[b]; });
  arrow::Int64Builder builder;
  ARROW_RETURN_NOT_OK(builder.AppendValues(order));
  ARROW_ASSIGN_OR_RAISE(auto indices, builder.Finish());
  for (auto* list : {&keys, &results}) {
    for (auto& array : *list) {
      // The take below skips bounds checks, so this test is what keeps the indices, which run from
      // 0 to G - 1, within the array.
      if (array->length() != G) return Status::Invalid("group arrays differ in length");
      ARROW_ASSIGN_OR_RAISE(
          array, arrow::compute::Take(*array, *indices, arrow::compute::TakeOptions(false),
                                      zelk::internal::KernelExecContext()));
    }
  }
  return Status::OK();
}

// Accepts the two modes that aggregateSlices can run. The entry calls this before choosing a road,
// so an unknown mode fails even for input small enough to need no slices.
Status CheckSliceMode(const GroupByAggregateOptions& options) {
  if (options.slice_mode != GroupByAggregateOptions::aggSlice &&
      options.slice_mode != GroupByAggregateOptions::aggSliceSeparation) {
    return Status::NotImplemented("Undefined options");
  }
  return Status::OK();
}

// ---------------------------------------------------------------------------
// Availability
// ---------------------------------------------------------------------------
Status checkFunctionOptionsType(const std::string& function,
                                const std::shared_ptr<arrow::compute::FunctionOptions>& options) {
  // Null options are accepted for hash_count; other options must be of the CountOptions type, but
  // their contents are not examined here.
  if (function == "hash_count") {
    if (options != nullptr &&
        options->options_type() != arrow::compute::CountOptions().options_type()) {
      return Status::Invalid("FunctionOption is not CountOptions");
    }
    return Status::OK();
  }
  if (function == "hash_stddev" || function == "hash_variance") {
    if (options == nullptr) return Status::OK();
    if (options->options_type() != arrow::compute::VarianceOptions().options_type()) {
      return Status::Invalid("FunctionOption is not VarianceOptions");
    }
    // Only ddof 1, skipping nulls, with min_count 0 is served. Arrow's default VarianceOptions has
    // ddof 0 and is therefore declined, while null options were accepted above. The type test
    // comes first so that a wrong type gives Invalid rather than a declined status.
    if (!options->Equals(arrow::compute::VarianceOptions(1, true, 0))) {
      return Declined("Unsupported VarianceOptions");
    }
  }
  return Status::OK();
}

// Answers yes or no without grouping anything. The entry relies on it for non-null key columns,
// non-null value columns and valid target positions, which the steps after it use without testing
// again.
bool IsGroupByZelkAvailable(const GroupByColumns& values, const GroupByColumns& keys,
                            const std::vector<arrow::compute::Aggregate>& aggregates,
                            const GroupByAggregateOptions& options) {
  const bool log = options.use_threads && LogMessage::getMinLogLevel() > 3;
  Status keyCheck = CheckKeys(keys, options);
  if (!keyCheck.ok()) {
    if (log) {
      LogMessage(__FILE__, __LINE__)
          << "IsGroupByZelkAvailable" << " checkKey failed: " << keyCheck.message() << "\n";
    }
    return false;
  }
  for (const auto& aggregate : aggregates) {
    const int64_t position = TargetPosition(aggregate, values.size());
    // The position is tested before it is used as an index; the short-circuit keeps values[-1]
    // from being read.
    if (position < 0 || values[position] == nullptr) return false;
    const auto& column = values[position];
    const auto& type = column->type();
    if (FindGroupByKernel(aggregate.function, type) == nullptr) {
      if (log) {
        LogMessage(__FILE__, __LINE__)
            << "IsGroupByZelkAvailable" << " kernel not found for " << aggregate.function
            << " with " << type->ToString() << "\n";
      }
      return false;
    }
    // For functions other than these three, any options object makes the request unavailable, even
    // one holding only default values.
    if (aggregate.options != nullptr && aggregate.function != "hash_count" &&
        aggregate.function != "hash_stddev" && aggregate.function != "hash_variance") {
      return false;
    }
    // Requests the engine would decline are not served.
    if (IsDeclined(checkFunctionOptionsType(aggregate.function, aggregate.options))) {
      return false;
    }
    if (type->id() == arrow::Type::STRING && !options.allow_string) return false;
    if (IsListStateFunction(aggregate.function) &&
        column->length() > std::numeric_limits<int32_t>::max()) {
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Slice aggregation
// ---------------------------------------------------------------------------
std::vector<int64_t> SliceOffsets(int64_t rows, int64_t morselRows) {
  // At most kMaxMorsels partial results are held at once.
  morselRows = std::max<int64_t>({1, morselRows, (rows + kMaxMorsels - 1) / kMaxMorsels});
  // Slice s covers the rows from offsets[s] up to but not including offsets[s + 1]. Ten rows with
  // a final step of 4 give {0, 4, 8, 10}, with a shorter last slice. The step is at least 1, so
  // the loop always advances.
  std::vector<int64_t> offsets{0};
  for (int64_t at = 0; at < rows;) {
    at = std::min(rows, at + morselRows);
    offsets.push_back(at);
  }
  // Empty input gives {0, 0}, one slice of no rows. mergeSlices reads the state types from slice
  // 0, so there has to be at least one slice.
  if (rows <= 0) offsets.push_back(0);
  return offsets;
}

arrow::Result<AggregationResult> aggOneSlice(const GroupByColumns& keys,
                                             const std::vector<Aggregation>& aggregations,
                                             const GroupByAggregateOptions& options,
                                             const GroupByAggregateHint& hint) {
  // Grouping runs once and its group ids serve every request. The states in partials are in
  // request order and not yet final: the caller must pass them through finalize, directly or by
  // way of mergeSlices.
  ARROW_ASSIGN_OR_RAISE(auto grouped, groupingKeys(keys, options, hint));
  AggregationResult out;
  out.keys = std::move(grouped.first);
  out.grouper = std::move(grouped.second);
  for (const auto& aggregation : aggregations) {
    ARROW_ASSIGN_OR_RAISE(auto state, aggregateTargetSlice(aggregation.values, out.grouper,
                                                           aggregation.function, options));
    out.partials.push_back(std::move(state));
  }
  return out;
}

arrow::Result<AggregationSliceResults> aggregateSlices(const GroupByColumns& keys,
                                                       const std::vector<Aggregation>& aggregations,
                                                       const GroupByAggregateOptions& options,
                                                       const GroupByAggregateHint& hint) {
  ZELK_LOG(3) << "aggregate\n";
  // Both modes below share these offsets. The results are sized for all slices up front, and each
  // task writes only to its own index, so the tasks need no lock.
  const std::vector<int64_t> offsets =
      SliceOffsets(keys.empty() ? 0 : keys[0]->length(), options.morsel_rows);
  const int64_t numSlices = static_cast<int64_t>(offsets.size()) - 1;
  const int64_t A = static_cast<int64_t>(aggregations.size());
  ARROW_RETURN_NOT_OK(CheckSliceMode(options));
  AggregationSliceResults results(numSlices);
  const bool parallel = options.use_threads;
  // In this mode one task does the grouping and all aggregations of a slice. The other mode groups
  // all slices first and then runs each pair of slice and request as its own task.
  if (options.slice_mode == GroupByAggregateOptions::aggSlice) {
    ARROW_RETURN_NOT_OK(RunTasks(parallel, numSlices, [&](int64_t s) -> Status {
      const int64_t offset = offsets[s], length = offsets[s + 1] - offsets[s];
      ARROW_ASSIGN_OR_RAISE(
          auto result, aggOneSlice(SliceColumns(keys, offset, length),
                                   SliceAggregations(aggregations, offset, length), options, hint));
      results.keys[s] = std::move(result.keys);
      results.partials[s] = std::move(result.partials);
      results.groupers[s] = std::move(result.grouper);
      return Status::OK();
    }));
    return results;
  }
  // The inner vectors get their full size before the tasks start, because tasks for different
  // requests of one slice write into the same vector and must not make it grow.
  for (auto& p : results.partials) p.resize(A);
  ARROW_RETURN_NOT_OK(RunTasks(parallel, numSlices, [&](int64_t s) -> Status {
    const int64_t offset = offsets[s], length = offsets[s + 1] - offsets[s];
    ARROW_ASSIGN_OR_RAISE(auto grouped,
                          groupingKeys(SliceColumns(keys, offset, length), options, hint));
    results.keys[s] = std::move(grouped.first);
    results.groupers[s] = std::move(grouped.second);
    return Status::OK();
  }));
  // This pass reads the groupers written by the first pass, so it can only start once that pass
  // has returned.
  ARROW_RETURN_NOT_OK(RunTasks(parallel, numSlices * A, [&](int64_t t) -> Status {
    // Turns a flat task number into slice and request: with 3 requests, task 7 is slice 2, request
    // 1. Without requests the task count is zero, so the division by A is not reached.
    const int64_t s = t / A, a = t % A;
    const int64_t offset = offsets[s], length = offsets[s + 1] - offsets[s];
    const auto& aggregation = aggregations[a];
    ARROW_ASSIGN_OR_RAISE(results.partials[s][a],
                          aggregateTargetSlice(aggregation.values->Slice(offset, length),
                                               results.groupers[s], aggregation.function, options));
    return Status::OK();
  }));
  return results;
}

// ---------------------------------------------------------------------------
// Merge and finalisation
// ---------------------------------------------------------------------------
arrow::Result<std::shared_ptr<ArrayData>> finalize(const std::shared_ptr<ArrayData>& state,
                                                   const AggregateFunction& function,
                                                   const GroupByAggregateOptions& options) {
  // The lookup uses the type of the state, not of the original value column, so a kernel must be
  // registered for that type too. A kernel without a finalize step has a state that already is the
  // result.
  auto kernel = FindGroupByKernel(*function.name, state->type);
  if (kernel == nullptr) return Status::NotImplemented("finalizer not found: ", *function.name);
  if (!kernel->finalize) return state;
  return kernel->finalize(state, options);
}

// Removes the slots of a dense key range that no row used. Slots {10, 11, 12} with mask {true,
// false, true} give indices {0, 2}, so the keys become {10, 12} and each result keeps its elements
// 0 and 2. Results must still have one element per slot when they arrive here.
Status filterFixedRangeKeyResult(GroupByArrays& keys, GroupByArrays& results) {
  if (keys.empty() || keys[0]->data()->child_data.empty()) {
    return Status::Invalid("dense key array without its used-slot mask");
  }
  const auto& keyData = keys[0]->data();
  const auto& mask = keyData->child_data[0];
  if (mask->length != keyData->length) {
    return Status::Invalid("dense key array and its used-slot mask differ in length");
  }
  // Rebuilds the key array on the same buffers but without the mask as child data, so the take
  // sees an ordinary array.
  auto plain = ArrayData::Make(keyData->type, keyData->length, keyData->buffers,
                               keyData->GetNullCount(), keyData->offset);
  ARROW_ASSIGN_OR_RAISE(
      auto indices, arrow::compute::internal::GetTakeIndices(arrow::ArraySpan(*mask),
                                                             arrow::compute::FilterOptions::DROP,
                                                             zelk::internal::KernelMemoryPool()));
  arrow::compute::ExecContext ctx(zelk::internal::KernelMemoryPool(), nullptr,
                                  arrow::compute::GetFunctionRegistry());
  ctx.set_use_threads(false);
  ctx.set_preallocate_contiguous(false);
  // Bounds checks are off because the indices come from the mask, whose length was compared with
  // that of the keys. The lengths of the results are not compared, so they must match the slot
  // count.
  const arrow::compute::TakeOptions takeOptions(/*boundscheck=*/false);
  const auto take = [&](const std::shared_ptr<ArrayData>& values)
      -> arrow::Result<std::shared_ptr<arrow::Array>> {
    ARROW_ASSIGN_OR_RAISE(auto out,
                          zelk::CallFunction("array_take", {values, indices}, &takeOptions, &ctx));
    return out.make_array();
  };
  // Only the first key is filtered, as WorkingOptions allows dense grouping for a single key only.
  // keyData and mask are references into the old array and must not be used after this assignment.
  ARROW_ASSIGN_OR_RAISE(keys[0], take(plain));
  for (auto& r : results) {
    ARROW_ASSIGN_OR_RAISE(r, take(r->data()));
  }
  return Status::OK();
}

arrow::Result<MergedSlices> mergeSlices(
    const std::vector<KeyTable>& sliceKeys,
    const std::vector<std::vector<std::shared_ptr<ArrayData>>>& slicePartials,
    const std::vector<Aggregation>& aggregations, const GroupByAggregateOptions& options,
    const GroupByAggregateHint& hint) {
  ZELK_LOG(3) << "merge\n";
  // The second part of the merge holds one grouper per slice, which maps the groups of that slice
  // to the merged groups. It is indexed by s together with the partial states.
  ARROW_ASSIGN_OR_RAISE(auto merged, mergeKeySlices(sliceKeys, options, hint, options.use_threads));
  const int64_t A = static_cast<int64_t>(aggregations.size());
  const int64_t S = static_cast<int64_t>(sliceKeys.size());
  MergedSlices out;
  out.results.resize(A);
  const int64_t numGroups = merged.second.empty() ? 0 : merged.second[0].numGroups;
  ARROW_RETURN_NOT_OK(RunTasks(options.use_threads && A > 1, A, [&](int64_t a) -> Status {
    std::vector<ArrayMapping> mappings;
    mappings.reserve(S);
    for (int64_t s = 0; s < S; ++s) {
      mappings.push_back(ArrayMapping{slicePartials[s][a], merged.second[s]});
    }
    const auto& function = aggregations[a].function;
    // The state type of slice 0 selects the kernel for all slices, so the states of one request
    // must have the same type in every slice.
    auto kernel = FindGroupByKernel(*function.name, slicePartials[0][a]->type);
    if (kernel == nullptr || !kernel->merge) {
      return Status::NotImplemented("merger not found: ", *function.name);
    }
    ARROW_ASSIGN_OR_RAISE(auto state, kernel->merge(mappings, numGroups, options));
    // Finalisation comes after the merge because the kernel combines states, not finished values:
    // two averages, for instance, cannot be combined without their counts.
    ARROW_ASSIGN_OR_RAISE(auto result, finalize(state, function, options));
    out.results[a] = arrow::MakeArray(result);
    return Status::OK();
  }));
  for (auto& k : merged.first) out.keys.push_back(arrow::MakeArray(k));
  // The filter waits until all requests are finalised, since keys and results are still aligned
  // slot by slot up to this point.
  if (options.key_grouping == GroupByAggregateOptions::FixedRangeKeys) {
    ARROW_RETURN_NOT_OK(filterFixedRangeKeyResult(out.keys, out.results));
  }
  // Moved last because the tasks above read these groupers. After dense grouping they still number
  // the slots as they were before the filter, not the positions in out.keys.
  out.remaps = std::move(merged.second);
  return out;
}

// ---------------------------------------------------------------------------
// Entry
// ---------------------------------------------------------------------------
arrow::Result<std::pair<GroupByArrays, GroupByArrays>> GroupByAggregateZelk_(
    const GroupByColumns& values, const GroupByColumns& keys,
    const std::vector<arrow::compute::Aggregate>& aggregates,
    const GroupByAggregateOptions& options, const GroupByAggregateHint& hint) {
  if (options.use_threads) ZELK_LOG(3) << "GroupByAggregateZelk_" << "\n";
  if (!IsGroupByZelkAvailable(values, keys, aggregates, options)) {
    return Status::NotImplemented("groupby zelk is not available");
  }
  // An empty key list passes the availability check, so it is stopped here, before rechunked[0] is
  // read.
  if (keys.empty()) return Status::NotImplemented("MultiKey is disabled");
  ARROW_RETURN_NOT_OK(CheckSliceMode(options));
  ARROW_ASSIGN_OR_RAISE(auto aggregations, BindAggregations(values, keys, aggregates));
  const int capacity = arrow::GetCpuThreadPoolCapacity();
  const GroupByAggregateOptions work = WorkingOptions(options, keys, hint, capacity, true);
  // Only the keys are rechunked. The value columns keep their own chunks, which
  // aggregateTargetSlice lines up with the group ids.
  ARROW_ASSIGN_OR_RAISE(auto rechunked, RechunkChunkedArraysConsistently(keys, 0, false, false));
  const int64_t rows = rechunked[0]->length();

  // One morsel: grouped and aggregated in one go, at any pool size.
  if (rows <= std::max<int64_t>(1, work.morsel_rows)) {
    ARROW_ASSIGN_OR_RAISE(auto one, aggOneSlice(rechunked, aggregations, work, hint));
    std::pair<GroupByArrays, GroupByArrays> out;
    for (auto& k : one.keys) out.first.push_back(arrow::MakeArray(k));
    for (size_t a = 0; a < aggregations.size(); ++a) {
      ARROW_ASSIGN_OR_RAISE(auto result, finalize(one.partials[a], aggregations[a].function, work));
      out.second.push_back(arrow::MakeArray(result));
    }
    // The order matters: finalise, drop unused slots, then sort. The filter needs the mask carried
    // by the key array, and the sort would replace that array with one in a different order.
    if (work.key_grouping == GroupByAggregateOptions::FixedRangeKeys) {
      ARROW_RETURN_NOT_OK(filterFixedRangeKeyResult(out.first, out.second));
    }
    if (work.sort) ARROW_RETURN_NOT_OK(SortByKeys(out.first, out.second));
    return out;
  }
  // On this road mergeSlices does the finalising and the dense-slot filtering, so its keys and
  // results are returned without doing either again.
  ARROW_ASSIGN_OR_RAISE(auto slices, aggregateSlices(rechunked, aggregations, work, hint));
  ARROW_ASSIGN_OR_RAISE(auto merged,
                        mergeSlices(slices.keys, slices.partials, aggregations, work, hint));
  return std::make_pair(std::move(merged.keys), std::move(merged.results));
}

}  // namespace internal
}  // namespace zelk
