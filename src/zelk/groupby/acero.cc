// The group-by on Arrow's query engine: a table-source -> aggregate plan over
// the value and key columns, then ordering by key and removal of null-key
// groups. The only source of the library that includes the engine's headers.
#include <string>

#include <arrow/acero/exec_plan.h>
#include <arrow/acero/options.h>
#include <arrow/api.h>

#include "zelk/groupby/front_internal.h"
#include "zelk/log.h"
#include "zelk/selection/selection.h"
#include "zelk/sort.h"
#include "zelk/utils.h"

namespace zelk {
namespace internal {

using arrow::ChunkedArray;
using arrow::Result;
using arrow::Status;

namespace {

// Aggregates whose result depends on row order run without threads.
bool IsOrdered(const std::string& function) {
  // The match is on the exact name, so another order-dependent aggregate has to be listed here, or
  // a threaded plan may feed it rows out of order.
  return function == "hash_first" || function == "hash_last" || function == "hash_first_last";
}

// Runs the whole plan and blocks until its result is collected as one table. A failure inside any
// node comes back as the error status.
Result<std::shared_ptr<arrow::Table>> RunPlan(const Columns& columns, const Aggregates& aggregates,
                                              const std::vector<arrow::FieldRef>& keys,
                                              bool use_threads) {
  arrow::FieldVector fields;
  fields.reserve(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    // Keys are addressed by position, so these names only have to fill the schema.
    fields.push_back(arrow::field("_dummy_" + std::to_string(i), columns[i]->type(), true));
  }
  // A row count of -1 lets Arrow take it from the first column.
  auto table = arrow::Table::Make(arrow::schema(std::move(fields)), columns, -1);
  auto plan = arrow::acero::Declaration::Sequence(
      {{"table_source", arrow::acero::TableSourceNodeOptions(std::move(table))},
       {"aggregate", arrow::acero::AggregateNodeOptions(aggregates, keys)}});
  return arrow::acero::DeclarationToTable(std::move(plan), use_threads,
                                          zelk::internal::KernelMemoryPool());
}

}  // namespace

// Groups `values` by `keys` and returns the key columns and the aggregate columns as two sets with
// matching rows, one row per group. The plan always groups null keys too; sorting and null-key
// removal then work on its small result, not on the input rows.
Result<std::pair<Columns, Columns>> GroupByAggregateArrow_(Columns values, Columns keys,
                                                           const Aggregates& aggregates,
                                                           const GroupByAggregateOptions& options) {
  const bool useThreads = options.use_threads;
  if (useThreads) ZELK_LOG(3) << "GroupByAggregateArrow_" << "\n";
  const size_t k = keys.size();
  const size_t numValues = values.size();
  if (options.algo != GroupByAggregateOptions::SplitAndArrow) {
    // Keys go first, so the first k columns can be cut off as keys again below. Duplicates are
    // taken out before rechunking and put back after it, so a column used as both key and value is
    // rechunked once.
    Columns all = keys;
    all.insert(all.end(), values.begin(), values.end());
    std::vector<uint64_t> positions;
    auto unique = RemoveDuplicatedChunkedArrays(all, positions);
    ARROW_ASSIGN_OR_RAISE(unique, RechunkChunkedArraysConsistently(unique, 0, true, useThreads));
    all = ReduplicateChunkedArrays(unique, positions);
    keys.assign(all.begin(), all.begin() + k);
    values.assign(all.begin() + k, all.end());
  }
  // NaN keys form one group with the nulls, -0.0 is +0.0 (as in every engine).
  ARROW_ASSIGN_OR_RAISE(keys, NormalizeFloatKeys(std::move(keys), useThreads));

  // The plan's input has the values first and the keys behind them: with 2 values and 1 key, the
  // key is field 2.
  Columns columns = std::move(values);
  for (auto& key : keys) columns.push_back(key);
  std::vector<arrow::FieldRef> keyRefs;
  for (size_t i = 0; i < k; ++i) {
    keyRefs.emplace_back(arrow::FieldPath({static_cast<int>(numValues + i)}));
  }
  if (useThreads) ZELK_LOG(3) << "GroupByAggregateArrow_" << ": call arrow" << "\n";
  // The call below blocks its thread; a pool worker waiting there could hold the very thread the
  // plan's tasks need.
  bool planThreads = useThreads && !OnCpuPool();
  for (const auto& aggregate : aggregates) {
    // One ordered aggregate takes threads from the whole plan, but the sort and null removal below
    // still follow `useThreads`.
    if (IsOrdered(aggregate.function)) planThreads = false;
  }
  ARROW_ASSIGN_OR_RAISE(auto table, RunPlan(columns, aggregates, keyRefs, planThreads));
  if (useThreads) ZELK_LOG(3) << "GroupByAggregateArrow_" << ": return from arrow" << "\n";
  columns.clear();
  Columns result = table->columns();
  // The code below cuts the result at k, keys before aggregates, so the column count must fit
  // first.
  if (result.size() != k + aggregates.size()) {
    return Status::Invalid("GroupByAggregateArrow_: the plan returned ", result.size(),
                           " columns for ", k, " keys and ", aggregates.size(), " aggregates");
  }
  if (options.sort && table->num_rows() > 1) {
    SortOptions sortOptions;
    sortOptions.nullPlacement = 1;
    sortOptions.algorithm = SortOptions::kAuto;
    sortOptions.useOwnSort = useThreads;
    sortOptions.splitByOptions.argSplitOptions.parallel = useThreads;
    sortOptions.splitByOptions.argSplitOptions.histogramOptions.parallel = useThreads;
    // Only the keys decide the order, while the aggregate columns are reordered along with them.
    const Columns sortKeys(result.begin(), result.begin() + k);
    const std::vector<arrow::compute::SortOrder> orders(k, arrow::compute::SortOrder::Ascending);
    ARROW_ASSIGN_OR_RAISE(result, SortColumns(result, sortKeys, orders, &sortOptions));
  }
  if (options.dropna) {
    DropnaOptions dropnaOptions;
    for (size_t i = 0; i < k; ++i) {
      // Only key columns enter the subset, so a null aggregate never costs a group its row.
      if (result[i]->null_count() > 0) dropnaOptions.subset.push_back(static_cast<int32_t>(i));
    }
    if (!dropnaOptions.subset.empty()) {
      // Every listed key must be present: with nulls in keys 0 and 2, the threshold is 2, and a
      // group null in either has at most 1 and goes.
      dropnaOptions.thresh = static_cast<int32_t>(dropnaOptions.subset.size());
      dropnaOptions.use_threads = useThreads;
      ARROW_ASSIGN_OR_RAISE(result, Dropna(result, &dropnaOptions));
    }
  }
  Columns outKeys(result.begin(), result.begin() + k);
  Columns outValues(result.begin() + k, result.end());
  return std::make_pair(std::move(outKeys), std::move(outValues));
}

}  // namespace internal
}  // namespace zelk
