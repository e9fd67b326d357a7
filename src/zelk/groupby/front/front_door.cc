// The group-by front door: entries, algorithm resolution, the last link of
// the chain (input check, target casts, engine dispatch) and group sizes.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/compute/kernel.h>
#include <arrow/compute/registry.h>
#include <arrow/util/thread_pool.h>

#include "zelk/compute/function.h"
#include "zelk/errors.h"
#include "zelk/groupby/front/sorted_runs.h"
#include "zelk/groupby/front/front_internal.h"
#include "zelk/groupby/native/engine.h"
#include "zelk/lent_memory.h"
#include "zelk/log.h"
#include "zelk/sort/sort.h"
#include "zelk/utils.h"

namespace zelk {

using arrow::ChunkedArray;
using arrow::Result;
using arrow::Status;
using internal::Aggregates;
using internal::Columns;
using Algo = GroupByAggregateOptions::Algo;

namespace internal {

std::string ToString(GroupByAggregateOptions::Algo algo) {
  switch (static_cast<int32_t>(algo)) {
    case 0:
      return "NoCardinalityEstimate";
    case 4:
      return "Zelk";
    case 5:
      return "Arrow";
    case 6:
      return "SplitAndZelk";
    case 7:
      return "SplitAndArrow";
    case 8:
      return "Auto";
    default:
      return "Invalid";
  }
}

bool OnCpuPool() { return arrow::internal::GetCpuThreadPool()->OwnsThisThread(); }

GroupByAggregateOptions SerialOptions(const GroupByAggregateOptions& options) {
  GroupByAggregateOptions o = options;
  o.use_threads = false;
  o.split_by_options.argSplitOptions.parallel = false;
  o.split_by_options.argSplitOptions.histogramOptions.parallel = false;
  return o;
}

Status checkInput(const Columns& values, const Columns& keys, const Aggregates& aggregates) {
  if (keys.empty()) return Status::Invalid("no key given");
  for (const auto* list : {&keys, &values}) {
    for (const auto& c : *list) {
      if (c == nullptr) return Status::Invalid("group-by column is null");
    }
  }
  const int64_t n = keys[0]->length();
  for (const auto* list : {&keys, &values}) {
    for (const auto& c : *list) {
      if (c->length() != n) {
        return Status::Invalid(
            "number of length of data array is different from that of key length");
      }
    }
  }
  for (const auto& aggregate : aggregates) {
    if (aggregate.target.empty()) return Status::Invalid("Aggregate.target is not FieldPath");
    const arrow::FieldPath* path = aggregate.target[0].field_path();
    if (path == nullptr) return Status::Invalid("Aggregate.target is not FieldPath");
    if (path->indices().size() != 1)
      return Status::Invalid("Aggregate.target is not a valid index");
    const int index = path->indices()[0];
    if (index < 0 || static_cast<size_t>(index) >= values.size()) {
      return Status::Invalid("Aggregate.target is out of range");
    }
  }
  return Status::OK();
}

int TargetIndex(const arrow::compute::Aggregate& aggregate) {
  return aggregate.target[0].field_path()->indices()[0];
}

namespace {

bool IsIn(const std::string& name, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (name == n) return true;
  }
  return false;
}

// The type a request's target is cast to, or null.
std::shared_ptr<arrow::DataType> TargetCastType(const std::string& function,
                                                const arrow::DataType& type) {
  const auto id = type.id();
  if (id == arrow::Type::BOOL) {
    if (function == "hash_sum") return arrow::int64();
    if (IsIn(function, {"hash_mean", "hash_approximate_median", "hash_stddev", "hash_tdigest",
                        "hash_variance"})) {
      return arrow::int32();
    }
    return nullptr;
  }
  if (function == "hash_all" || function == "hash_any") return arrow::boolean();
  if (function == "hash_sum") {
    switch (id) {
      case arrow::Type::INT8:
      case arrow::Type::INT16:
      case arrow::Type::INT32:
        return arrow::int64();
      case arrow::Type::UINT8:
      case arrow::Type::UINT16:
      case arrow::Type::UINT32:
        return arrow::uint64();
      default:
        break;
    }
  }
  return nullptr;
}

}  // namespace

std::vector<std::shared_ptr<arrow::DataType>> CastTargetTypes(const Columns& values,
                                                              const Aggregates& aggregates) {
  std::vector<std::shared_ptr<arrow::DataType>> out;
  for (const auto& aggregate : aggregates) {
    const auto& type = values[TargetIndex(aggregate)]->type();
    auto cast = TargetCastType(aggregate.function, *type);
    out.push_back(cast ? cast : type);
  }
  return out;
}

Result<std::pair<Columns, Aggregates>> CastTargets(const Columns& values,
                                                   const Aggregates& aggregates,
                                                   const GroupByAggregateOptions& options) {
  const bool use_threads = options.use_threads;
  const bool arrowEngine = options.algo == GroupByAggregateOptions::Arrow ||
                           options.algo == GroupByAggregateOptions::SplitAndArrow;
  Columns outValues = values;
  Aggregates outAggregates = aggregates;
  std::map<std::pair<int, int>, int> cache;
  for (auto& aggregate : outAggregates) {
    // A group without a valid value sums to 0 on every engine, as on the
    // native one (Arrow's own default would give null).
    if (arrowEngine && aggregate.function == "hash_sum" && aggregate.options == nullptr) {
      aggregate.options = std::make_shared<arrow::compute::ScalarAggregateOptions>(true, 0);
    }
    const int i = TargetIndex(aggregate);
    // A variance without options is the sample variance (ddof 1) on every
    // engine (Arrow's own default would be ddof 0).
    if ((aggregate.function == "hash_variance" || aggregate.function == "hash_stddev") &&
        aggregate.options == nullptr) {
      aggregate.options = std::make_shared<arrow::compute::VarianceOptions>(1, true, 0);
    }
    auto type = TargetCastType(aggregate.function, *values[i]->type());
    if (type == nullptr) continue;
    const auto key = std::make_pair(i, static_cast<int>(type->id()));
    auto it = cache.find(key);
    int j;
    if (it == cache.end()) {
      ARROW_ASSIGN_OR_RAISE(auto cast, CastTo(arrow::Datum(values[i]), type, false, use_threads));
      j = static_cast<int>(outValues.size());
      outValues.push_back(cast.chunked_array());
      cache.emplace(key, j);
      ZELK_LOG(3) << "zelk::CastTargets: cast targets[" << i << "] to [" << j << "] "
                  << type->ToString() << "\n";
    } else {
      j = it->second;
    }
    aggregate.target = {arrow::FieldRef(arrow::FieldPath({j}))};
  }
  return std::make_pair(std::move(outValues), std::move(outAggregates));
}

Status appendArrays(Columns& columns, const std::vector<std::shared_ptr<arrow::Array>>& arrays) {
  for (const auto& array : arrays) {
    ARROW_ASSIGN_OR_RAISE(auto column, ChunkedArray::Make({array}, array->type()));
    columns.push_back(std::move(column));
  }
  return Status::OK();
}

Result<Columns> GroupByTransformZelk(const Columns& values, const Columns& keys,
                                     const Aggregates& aggregates,
                                     const GroupByAggregateOptions& options,
                                     const GroupByAggregateHint& hint) {
  ARROW_ASSIGN_OR_RAISE(auto lists, GroupByTransformZelk_(values, keys, aggregates, options, hint));
  Columns out;
  out.reserve(lists.size());
  for (size_t a = 0; a < lists.size(); ++a) {
    if (lists[a].empty()) {
      ARROW_ASSIGN_OR_RAISE(auto empty,
                            ChunkedArray::MakeEmpty(AggregateResultType(
                                aggregates[a], values[TargetIndex(aggregates[a])]->type())));
      out.push_back(std::move(empty));
      continue;
    }
    ARROW_ASSIGN_OR_RAISE(auto column, ChunkedArray::Make(lists[a], lists[a][0]->type()));
    out.push_back(std::move(column));
  }
  return out;
}

std::shared_ptr<arrow::DataType> AggregateResultType(const arrow::compute::Aggregate& aggregate,
                                                     const std::shared_ptr<arrow::DataType>& type) {
  auto resolved = [&]() -> Result<std::shared_ptr<arrow::DataType>> {
    auto* registry = arrow::compute::GetFunctionRegistry();
    ARROW_ASSIGN_OR_RAISE(auto function, registry->GetFunction(aggregate.function));
    std::vector<arrow::TypeHolder> types{type, arrow::uint32()};
    ARROW_ASSIGN_OR_RAISE(const arrow::compute::Kernel* kernel, function->DispatchExact(types));
    const arrow::compute::FunctionOptions* options = aggregate.options.get();
    if (options == nullptr) options = function->default_options();
    arrow::compute::KernelContext ctx(arrow::compute::default_exec_context(), kernel);
    std::unique_ptr<arrow::compute::KernelState> state;
    if (kernel->init) {
      ARROW_ASSIGN_OR_RAISE(
          state, kernel->init(&ctx, arrow::compute::KernelInitArgs{kernel, types, options}));
      ctx.SetState(state.get());
    }
    ARROW_ASSIGN_OR_RAISE(auto out, kernel->signature->out_type().Resolve(&ctx, types));
    return out.GetSharedPtr();
  }();
  if (resolved.ok() && *resolved != nullptr) return *resolved;
  return type;
}

// ---------------------------------------------------------------------------
// Algorithm resolution
// ---------------------------------------------------------------------------
Algo ResolveGroupByAlgorithm(const Columns& values, const Columns& keys,
                             const Aggregates& aggregates, const GroupByAggregateOptions& options) {
  ZELK_LOG(3) << "ResolveGroupByAlgorithm" << " given algo=" << ToString(options.algo) << "\n";
  const int32_t algo = options.algo;
  if (algo >= Algo::Zelk && algo <= Algo::SplitAndArrow) return options.algo;
  const bool canUseZelk = IsGroupByZelkAvailable(values, keys, aggregates, options);
  ZELK_LOG(3) << "ResolveGroupByAlgorithm" << " canUseZelk=" << canUseZelk << "\n";
  if (algo != Algo::Auto) return canUseZelk ? Algo::Zelk : Algo::Arrow;
  const auto positions = FindSplittableArrays(keys);
  const bool canUseSplit = !positions.empty() && (!options.sort || positions[0] == 0);
  ZELK_LOG(3) << "ResolveGroupByAlgorithm" << " canUseSplit=" << canUseSplit << "\n";
  if (canUseSplit && cardinality_estimate(keys)) {
    return canUseZelk ? Algo::SplitAndZelk : Algo::SplitAndArrow;
  }
  return canUseZelk ? Algo::Zelk : Algo::Arrow;
}

}  // namespace internal

namespace {

using internal::GroupByAggregateMiddleware;

bool HasNullTypeKey(const Columns& keys) {
  for (const auto& k : keys) {
    if (k->type()->id() == arrow::Type::NA) return true;
  }
  return false;
}

Result<Columns> WithResolveGroupByAlgorithm(Columns values, Columns keys,
                                            const Aggregates& aggregates,
                                            const GroupByAggregateOptions& options,
                                            const GroupByAggregateHint& hint, bool transform,
                                            const GroupByAggregateMiddleware& next) {
  GroupByAggregateOptions resolved = options;
  resolved.algo = internal::ResolveGroupByAlgorithm(values, keys, aggregates, options);
  // Many groups, or keys the native engine does not take: the rows are
  // partitioned by key hash, where that form serves the request.
  GroupByAggregateHint h = hint;
  h.hash_partitioned = options.algo == Algo::Auto && !transform &&
                       internal::IsGroupByPartitionedAvailable(
                           keys, aggregates, internal::CastTargetTypes(values, aggregates));
  // The native engine was chosen either for few groups or because no key
  // can be split (a text key holding nulls): in the second case the sampled
  // estimate decides, as it does for splittable keys.
  if (h.hash_partitioned && resolved.algo == Algo::Zelk) {
    const auto splittable = internal::FindSplittableArrays(keys);
    h.hash_partitioned = (splittable.empty() || (options.sort && splittable[0] != 0)) &&
                         internal::cardinality_estimate(keys);
  }
  h.direct_slots = options.algo == Algo::Auto && !transform;
  if (h.hash_partitioned && options.use_threads) {
    ZELK_LOG(3) << "GroupByAggregate: partitioned by key hash\n";
  }
  if (options.use_threads) {
    ZELK_LOG(3) << "GroupByAggregate: algo=" << internal::ToString(resolved.algo) << "\n";
  }
  return next(std::move(values), std::move(keys), aggregates, resolved, h, transform);
}

// Empty result columns, one per request, of the request's result type.
Result<Columns> EmptyResults(const Columns& values, const Aggregates& aggregates, int64_t length) {
  Columns out;
  for (const auto& aggregate : aggregates) {
    auto type =
        internal::AggregateResultType(aggregate, values[internal::TargetIndex(aggregate)]->type());
    ARROW_ASSIGN_OR_RAISE(auto column, MakeChunkedArrayOfNull(length, type));
    out.push_back(std::move(column));
  }
  return out;
}

// Arrow's hash_min and hash_max give -inf / +inf for a group whose values are
// all NaN, where the native engine (and pandas) give NaN. On the Arrow
// engines, a min or max over a float column holding NaN gets two counts
// beside it (valid values; valid values other than NaN), and its groups
// with values but none other than NaN are set to NaN afterwards.
struct NanMinMaxFix {
  size_t aggregate, validCount, numberCount;
};

bool HoldsNaN(const ChunkedArray& column) {
  const auto id = column.type()->id();
  if (id != arrow::Type::FLOAT && id != arrow::Type::DOUBLE) return false;
  for (const auto& chunk : column.chunks()) {
    const auto& d = *chunk->data();
    for (int64_t i = 0; i < d.length; ++i) {
      const bool nan = id == arrow::Type::FLOAT ? std::isnan(d.GetValues<float>(1)[i])
                                                : std::isnan(d.GetValues<double>(1)[i]);
      if (nan && d.IsValid(i)) return true;
    }
  }
  return false;
}

Result<std::vector<NanMinMaxFix>> AddNanCounts(Columns& values, Aggregates& aggregates,
                                               bool use_threads) {
  std::vector<NanMinMaxFix> fixes;
  std::map<int, int> numbers;  // value column -> its column without NaN
  const size_t requested = aggregates.size();
  for (size_t a = 0; a < requested; ++a) {
    const auto& aggregate = aggregates[a];
    if (aggregate.function != "hash_min" && aggregate.function != "hash_max") continue;
    const int target = internal::TargetIndex(aggregate);
    if (!HoldsNaN(*values[target])) continue;
    auto it = numbers.find(target);
    if (it == numbers.end()) {
      ARROW_ASSIGN_OR_RAISE(auto withoutNaN,
                            internal::NormalizeFloatKey(values[target], use_threads));
      values.push_back(std::move(withoutNaN));
      it = numbers.emplace(target, static_cast<int>(values.size()) - 1).first;
    }
    NanMinMaxFix fix{a, aggregates.size(), aggregates.size() + 1};
    aggregates.emplace_back("hash_count", nullptr, arrow::FieldRef(arrow::FieldPath({target})), "");
    aggregates.emplace_back("hash_count", nullptr, arrow::FieldRef(arrow::FieldPath({it->second})),
                            "");
    fixes.push_back(fix);
  }
  return fixes;
}

// `results` holds one column per request (extended list), from `offset` on.
Status ApplyNanCounts(Columns& results, size_t offset, size_t requested,
                      const std::vector<NanMinMaxFix>& fixes, bool use_threads) {
  if (fixes.empty()) return Status::OK();
  arrow::compute::ExecContext ctx(zelk::internal::KernelMemoryPool());
  ctx.set_use_threads(use_threads);
  for (const auto& fix : fixes) {
    auto& column = results[offset + fix.aggregate];
    ARROW_ASSIGN_OR_RAISE(
        auto someValid,
        CallFunction("greater", {results[offset + fix.validCount], arrow::Datum(int64_t{0})},
                     nullptr, &ctx));
    ARROW_ASSIGN_OR_RAISE(
        auto noNumber,
        CallFunction("equal", {results[offset + fix.numberCount], arrow::Datum(int64_t{0})},
                     nullptr, &ctx));
    ARROW_ASSIGN_OR_RAISE(auto onlyNaN, CallFunction("and", {someValid, noNumber}, nullptr, &ctx));
    ARROW_ASSIGN_OR_RAISE(auto nan, arrow::MakeScalar(column->type(), std::nan("")));
    ARROW_ASSIGN_OR_RAISE(auto fixed,
                          CallFunction("if_else", {onlyNaN, nan, column}, nullptr, &ctx));
    column = fixed.chunked_array();
  }
  results.resize(offset + requested);
  return Status::OK();
}

// The first row of `key` that is null (or NaN in a float key), or -1.
int64_t FirstMissingRow(const ChunkedArray& key) {
  const auto id = key.type()->id();
  const bool floating = id == arrow::Type::FLOAT || id == arrow::Type::DOUBLE;
  int64_t base = 0;
  for (const auto& chunk : key.chunks()) {
    const auto& d = *chunk->data();
    if (d.GetNullCount() > 0 || floating) {
      for (int64_t i = 0; i < d.length; ++i) {
        if (!d.IsValid(i)) return base + i;
        if (floating && (id == arrow::Type::FLOAT ? std::isnan(d.GetValues<float>(1)[i])
                                                  : std::isnan(d.GetValues<double>(1)[i]))) {
          return base + i;
        }
      }
    }
    base += d.length;
  }
  return -1;
}

// Unsorted groups of one key with the missing key kept come in order of
// first appearance; an engine that lists the missing-key group last has it
// moved to its place: after the distinct keys of the rows before its first row.
Status PlaceMissingKeyGroup(const ChunkedArray& key, Columns& out, bool use_threads) {
  const int64_t G = out[0]->length();
  if (G < 2) return Status::OK();
  ARROW_ASSIGN_OR_RAISE(auto last, out[0]->GetScalar(G - 1));
  bool missing = !last->is_valid;
  if (!missing && last->type->id() == arrow::Type::DOUBLE) {
    missing = std::isnan(static_cast<const arrow::DoubleScalar&>(*last).value);
  } else if (!missing && last->type->id() == arrow::Type::FLOAT) {
    missing = std::isnan(static_cast<const arrow::FloatScalar&>(*last).value);
  }
  if (!missing) return Status::OK();
  const int64_t first = FirstMissingRow(key);
  if (first < 0) return Status::OK();
  int64_t before = 0;
  if (first > 0) {
    arrow::compute::ExecContext ctx(zelk::internal::KernelMemoryPool());
    ctx.set_use_threads(use_threads);
    ARROW_ASSIGN_OR_RAISE(auto distinct,
                          CallFunction("count_distinct", {key.Slice(0, first)}, nullptr, &ctx));
    before = static_cast<const arrow::Int64Scalar&>(*distinct.scalar()).value;
  }
  if (before >= G - 1) return Status::OK();
  std::vector<int64_t> order;
  order.reserve(static_cast<size_t>(G));
  for (int64_t g = 0; g < before; ++g) order.push_back(g);
  order.push_back(G - 1);
  for (int64_t g = before; g < G - 1; ++g) order.push_back(g);
  arrow::Int64Builder builder;
  ARROW_RETURN_NOT_OK(builder.AppendValues(order));
  ARROW_ASSIGN_OR_RAISE(auto indices, builder.Finish());
  for (auto& column : out) {
    ARROW_ASSIGN_OR_RAISE(auto taken,
                          arrow::compute::Take(column, indices, arrow::compute::TakeOptions(false),
                                               zelk::internal::KernelExecContext()));
    column = taken.chunked_array();
  }
  return Status::OK();
}

// The groups of `out` (key columns, then results) in ascending order of
// `firstRows`, each group's first row.
Status OrderByFirstRow(const ChunkedArray& firstRows, Columns& out) {
  ARROW_ASSIGN_OR_RAISE(auto first, arrow::Concatenate(firstRows.chunks()));
  if (first->type_id() != arrow::Type::INT64 || first->null_count() != 0) {
    return Status::Invalid("group-by: the groups' first rows are not row numbers");
  }
  const int64_t* f = first->data()->GetValues<int64_t>(1);
  const int64_t G = first->length();
  if (std::is_sorted(f, f + G)) return Status::OK();
  std::vector<int64_t> order(static_cast<size_t>(G));
  for (int64_t g = 0; g < G; ++g) order[g] = g;
  std::sort(order.begin(), order.end(), [&](int64_t x, int64_t y) { return f[x] < f[y]; });
  arrow::Int64Builder builder;
  ARROW_RETURN_NOT_OK(builder.AppendValues(order));
  ARROW_ASSIGN_OR_RAISE(auto indices, builder.Finish());
  for (auto& column : out) {
    if (column->length() != G) return Status::Invalid("group-by: result columns differ in length");
    ARROW_ASSIGN_OR_RAISE(auto taken,
                          arrow::compute::Take(column, indices, arrow::compute::TakeOptions(false),
                                               zelk::internal::KernelExecContext()));
    column = taken.chunked_array();
  }
  return Status::OK();
}

bool IsArrowEngine(const GroupByAggregateOptions& options) {
  return options.algo == Algo::Arrow || options.algo == Algo::SplitAndArrow;
}

// The engine `options.algo` names, on checked and cast input: for an
// aggregation the key columns of the groups then one column per request, for
// a transform one column per request.
Result<Columns> RunEngine(const Columns& values, const Columns& keys, const Aggregates& aggregates,
                          const GroupByAggregateOptions& options, const GroupByAggregateHint& hint,
                          bool transform) {
  Columns out;
  // The keys may have changed form since the resolution (packed, encoded):
  // the partitioned form runs when it still serves them.
  if (hint.hash_partitioned && !transform &&
      internal::IsGroupByPartitionedAvailable(keys, aggregates,
                                              internal::CastTargetTypes(values, aggregates))) {
    return internal::GroupByAggregatePartitioned(values, keys, aggregates, options);
  }
  switch (static_cast<int32_t>(options.algo)) {
    case Algo::Zelk:
      if (transform) return internal::GroupByTransformZelk(values, keys, aggregates, options, hint);
      {
        ARROW_ASSIGN_OR_RAISE(
            auto r, internal::GroupByAggregateZelk_(values, keys, aggregates, options, hint));
        ARROW_RETURN_NOT_OK(internal::appendArrays(out, r.first));
        ARROW_RETURN_NOT_OK(internal::appendArrays(out, r.second));
      }
      return out;
    case Algo::Arrow:
      if (transform) return internal::GroupByTransformArrow(values, keys, aggregates, options);
      {
        ARROW_ASSIGN_OR_RAISE(auto r,
                              internal::GroupByAggregateArrow_(values, keys, aggregates, options));
        out = std::move(r.first);
        for (auto& c : r.second) out.push_back(std::move(c));
      }
      return out;
    case Algo::SplitAndZelk:
    case Algo::SplitAndArrow:
      if (transform)
        return internal::GroupByTransformSplit(values, keys, aggregates, options, hint);
      return internal::GroupByAggregateSplit(values, keys, aggregates, options, hint);
    default:
      // Algorithm resolution hands on one of the four engines only.
      return Status::Invalid("group-by ", transform ? "transform" : "aggregation",
                             " reached the engine dispatch with the unresolved algorithm ",
                             internal::ToString(options.algo), " (",
                             static_cast<int32_t>(options.algo), ")");
  }
}

// The last link: input check, empty input, target casts, the NaN fix of the
// Arrow engines' min and max, and the engine.
class GroupByMiddlewareLast : public GroupByAggregateMiddleware {
 public:
  GroupByMiddlewareLast() : GroupByAggregateMiddleware(nullptr, nullptr) {}

  Result<Columns> operator()(Columns values, Columns keys, const Aggregates& aggregates,
                             const GroupByAggregateOptions& options,
                             const GroupByAggregateHint& hint, bool transform) const override {
    ARROW_RETURN_NOT_OK(internal::checkInput(values, keys, aggregates));
    const int64_t n = keys[0]->length();
    // No rows, or every row dropped by a key of the null type: nothing to group.
    if (n == 0 || (options.dropna && HasNullTypeKey(keys))) {
      if (transform) return EmptyResults(values, aggregates, n);
      Columns out;
      for (const auto& k : keys) {
        ARROW_ASSIGN_OR_RAISE(auto empty, ChunkedArray::MakeEmpty(k->type()));
        out.push_back(std::move(empty));
      }
      ARROW_ASSIGN_OR_RAISE(auto results, EmptyResults(values, aggregates, 0));
      for (auto& r : results) out.push_back(std::move(r));
      return out;
    }
    // Integer keys of few combinations: aggregated by direct slots when the
    // requests are within that path's reach.
    if (hint.direct_slots && !transform) {
      auto slots = internal::GroupByAggregateSlots(values, keys, aggregates, options, hint);
      if (slots.ok()) return std::move(slots).ValueOrDie();
      if (!IsDeclined(slots.status())) return slots.status();
    }
    // The partitioned form is decided on the requests as given: the Arrow
    // engines' own request options (sums of no value, NaN counts beside min
    // and max) are not for it, and would turn it down.
    const bool partitioned = hint.hash_partitioned && !transform &&
                             internal::IsGroupByPartitionedAvailable(
                                 keys, aggregates, internal::CastTargetTypes(values, aggregates));
    // An Auto aggregation whose first key arrives in ascending order (and
    // whose other keys are constant on its runs): every group is a run of rows.
    const bool runs = hint.direct_slots && !transform;
    GroupByAggregateOptions castOptions = options;
    if (partitioned || runs) castOptions.algo = Algo::Zelk;
    ARROW_ASSIGN_OR_RAISE(auto cast, internal::CastTargets(values, aggregates, castOptions));
    if (runs) {
      auto byRuns = internal::GroupByAggregateSortedRuns(cast.first, keys, cast.second, options);
      if (byRuns.ok() || !IsDeclined(byRuns.status())) return byRuns;
      if (!partitioned && IsArrowEngine(options)) {
        ARROW_ASSIGN_OR_RAISE(cast, internal::CastTargets(values, aggregates, options));
      }
    }
    Columns& v = cast.first;
    Aggregates& a = cast.second;
    std::vector<NanMinMaxFix> fixes;
    if (IsArrowEngine(options) && !partitioned) {
      ARROW_ASSIGN_OR_RAISE(fixes, AddNanCounts(v, a, options.use_threads));
    }
    // The Arrow and split engines do not list unsorted groups in order of
    // first appearance: each group's first row is aggregated beside the
    // requests, and the groups are ordered by it.
    const bool byFirstRow =
        !transform && !options.sort && !partitioned && options.algo != Algo::Zelk;
    size_t firstAt = 0;
    if (byFirstRow) {
      ARROW_ASSIGN_OR_RAISE(auto rowNumbers, MakeChunkedArrayIota(n, 0, options.use_threads));
      v.push_back(std::move(rowNumbers));
      a.emplace_back("hash_min", nullptr,
                     arrow::FieldRef(arrow::FieldPath({static_cast<int>(v.size() - 1)})), "");
      firstAt = keys.size() + a.size() - 1;
    }
    ARROW_ASSIGN_OR_RAISE(auto out, RunEngine(v, keys, a, options, hint, transform));
    std::shared_ptr<ChunkedArray> firstRows;
    if (byFirstRow) {
      if (out.size() <= firstAt) return Status::Invalid("group-by: first rows missing");
      firstRows = out[firstAt];
      out.erase(out.begin() + static_cast<std::ptrdiff_t>(firstAt));
    }
    const size_t offset = transform ? 0 : keys.size();
    ARROW_RETURN_NOT_OK(ApplyNanCounts(out, offset, aggregates.size(), fixes, options.use_threads));
    if (firstRows != nullptr) ARROW_RETURN_NOT_OK(OrderByFirstRow(*firstRows, out));
    if (!transform && !options.sort && !options.dropna && keys.size() == 1) {
      ARROW_RETURN_NOT_OK(PlaceMissingKeyGroup(*keys[0], out, options.use_threads));
    }
    return out;
  }
};

Result<Columns> RunChain(const Columns& lent_values, const Columns& lent_keys,
                         const Aggregates& aggregates, const GroupByAggregateOptions* options,
                         bool transform) {
  // The engines read the keys several times (ranges, then slots; partitions,
  // then rows): lent keys are read once, into memory of the library's own (a
  // value column that is a key takes the key's copy).
  Columns values = lent_values;
  ARROW_ASSIGN_OR_RAISE(const Columns keys, SteadyKeys(lent_keys, &values));
  GroupByAggregateOptions o = options ? *options : GroupByAggregateOptions();
  if (!o.use_threads) o = internal::SerialOptions(o);
  if (o.use_threads) ZELK_LOG(3) << (transform ? "GroupByTransform\n" : "GroupByAggregate\n");
  // Columns of unequal length are refused before any step reads them.
  ARROW_RETURN_NOT_OK(internal::checkInput(values, keys, aggregates));
  std::unique_ptr<GroupByAggregateMiddleware> chain = std::make_unique<GroupByMiddlewareLast>();
  chain = std::make_unique<GroupByAggregateMiddleware>(internal::WithMergingFixedSizeKeys,
                                                       std::move(chain));
  chain =
      std::make_unique<GroupByAggregateMiddleware>(WithResolveGroupByAlgorithm, std::move(chain));
  chain = std::make_unique<GroupByAggregateMiddleware>(internal::WithConvertingTimeRelatedType,
                                                       std::move(chain));
  chain = std::make_unique<GroupByAggregateMiddleware>(internal::WithIntervalKeysAsBounds,
                                                       std::move(chain));
  chain = std::make_unique<GroupByAggregateMiddleware>(internal::WithConvertingDictionary,
                                                       std::move(chain));
  const GroupByAggregateHint hint;
  auto result = (*chain)(values, keys, aggregates, o, hint, transform);
  // An engine asked for by name that lacks a function or a type declines:
  // the caller may ask again without naming one.
  if (o.algo != GroupByAggregateOptions::Auto) return DeclineUnimplemented(std::move(result));
  return result;
}

}  // namespace

Result<Columns> GroupByAggregate(const Columns& values, const Columns& keys,
                                 const Aggregates& aggregates,
                                 const GroupByAggregateOptions* options) {
  return RunChain(values, keys, aggregates, options, false);
}

Result<Columns> GroupByTransform(const Columns& values, const Columns& keys,
                                 const Aggregates& aggregates,
                                 const GroupByAggregateOptions* options) {
  return RunChain(values, keys, aggregates, options, true);
}

Result<Columns> GroupBySize(const Columns& keys, const GroupByAggregateOptions* options) {
  if (keys.empty()) return Status::Invalid("no key given");
  for (const auto& k : keys) {
    if (k == nullptr) return Status::Invalid("group-by column is null");
  }
  if (keys[0]->length() > 0) {
    arrow::compute::Aggregate count(
        "hash_count",
        std::make_shared<arrow::compute::CountOptions>(arrow::compute::CountOptions::ALL),
        arrow::FieldRef(0), "");
    return GroupByAggregate({keys[0]}, keys, {count}, options);
  }
  Columns out;
  for (const auto& k : keys) {
    ARROW_ASSIGN_OR_RAISE(auto empty, ChunkedArray::MakeEmpty(k->type()));
    out.push_back(std::move(empty));
  }
  ARROW_ASSIGN_OR_RAISE(auto sizes, ChunkedArray::MakeEmpty(arrow::int64()));
  out.push_back(std::move(sizes));
  return out;
}

}  // namespace zelk
