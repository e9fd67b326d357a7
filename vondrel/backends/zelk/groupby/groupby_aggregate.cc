// Group-by plan, aggregation and transformation of backend tables, and the
// group-wise head and tail.
#include "vondrel/backends/zelk/groupby/groupby_aggregate.h"

#include <optional>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "tfrt/kernel.h"
#include "tfrt/tracing.h"
#include "runtime/logging.h"
#include "vondrel/backends/zelk/frames/call_context.h"
#include "vondrel/backends/zelk/frames/object_origins.h"
#include "vondrel/backends/zelk/support/kernel_families.h"
#include "vondrel/backends/zelk/support/kernel_list.h"
#include "vondrel/backends/zelk/groupby/groupby_categories.h"
#include "vondrel/backends/zelk/groupby/groupby_kernels.h"
#include "vondrel/backends/zelk/groupby/groupby_results.h"
#include "vondrel/backends/zelk/groupby/groupby_values.h"
#include "vondrel/backends/zelk/groupby/rolling_window.h"
#include "vondrel/backends/zelk/groupby/table_dedup.h"
#include "vondrel/backends/zelk/groupby/table_set_index.h"
#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/backends/zelk/support/result_conversion.h"
#include "vondrel/backends/zelk/rows/table_sort.h"
#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/backends/zelk/groupby/groupby_internal.h"
#include "vondrel/backends/zelk/select/project.h"
#include "vondrel/backends/zelk/table/column_ops.h"
#include "vondrel/backends/zelk/table/missing_values.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/backends/zelk/support/tracing.h"
#include "vondrel/options/compile_flags.h"
#include "zelk/compute/reductions.h"
#include "zelk/errors.h"
#include "zelk/groupby/aggregates/finish.h"
#include "zelk/groupby/front/sorted_runs.h"
#include "zelk/groupby/groupby.h"
#include "zelk/groupby/groupwise/morsel_groups.h"
#include "zelk/utils.h"

namespace zelkbe {

using vondrel::ColumnName;
using vondrel::GroupByAggPlan;

using internal::AddMomentInputs;
using internal::AnyExactQuantile;
using internal::FinishExactQuantiles;
using internal::FinishMeansFromSums;
using internal::FinishResultTypes;
using internal::FinishStandardErrors;
using internal::IsExactQuantile;
using internal::make_table_from_groupby_agg;
using internal::MakeAggregates;
using internal::makeTargetArrays;
using internal::MapFunction;
using internal::MeansFromSums;
using internal::PlaceGroupKeys;
using internal::UnknownFunctionAsNotImplemented;
using internal::UseDirectMedians;

namespace cp = arrow::compute;

zelk::GroupByAggregateOptions MakeGroupByAggregateOptions(bool dropna, bool sort) {
  zelk::GroupByAggregateOptions options;
  options.dropna = dropna;
  options.sort = sort;
  options.algo = zelk::GroupByAggregateOptions::Auto;
  const int32_t algo = CurrentBackendOptions().groupby_algo;
  if (algo >= 0) options.algo = static_cast<zelk::GroupByAggregateOptions::Algo>(algo);
  return options;
}

arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> GroupByAggregateAnyEngine(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& values,
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys,
    const std::vector<arrow::compute::Aggregate>& aggregates,
    const zelk::GroupByAggregateOptions& options) {
  auto grouped = zelk::GroupByAggregate(values, keys, aggregates, &options);
  if (!grouped.ok() && zelk::IsDeclined(grouped.status()) &&
      options.algo != zelk::GroupByAggregateOptions::Auto) {
    auto automatic = options;
    automatic.algo = zelk::GroupByAggregateOptions::Auto;
    grouped = zelk::GroupByAggregate(values, keys, aggregates, &automatic);
  }
  return grouped;
}

namespace {

// pandas groups a NaN of its nullable floats (0 / 0 of Float64) as a value,
// a group of its own beside the missing key; the group-by kernels take a NaN
// key for a missing one. Refused rather than answered otherwise.
arrow::Status RefuseNaNValueKeys(const ColumnVector& keys) {
  for (const auto& key : keys) {
    if (key == nullptr) continue;
    ARROW_ASSIGN_OR_RAISE(bool nan, HoldsNaNValues(*key));
    if (!nan) continue;
    return zelk::NotImplementedError(
        "group-by of a key of pandas' nullable floats that holds NaN as a value is not "
        "supported: pandas makes it a group of its own, which the group-by takes for a "
        "missing key");
  }
  return arrow::Status::OK();
}

// pandas' group-wise sum, mean, median, product, count, first and nunique of
// its nullable floats take a NaN held as a value for a value (a NaN sum, a
// NaN counted); the group-by's values skip it as missing. Refused rather
// than answered otherwise (min, max and the spreads skip it in pandas too).
arrow::Status RefuseNaNValueTarget(const std::string& func, const Column& column) {
  const zelk::ReductionInfo* r = zelk::FindReduction(func);
  if (r == nullptr) return arrow::Status::OK();
  switch (r->id) {
    case zelk::Reduction::kSum:
    case zelk::Reduction::kMean:
    case zelk::Reduction::kMedian:
    case zelk::Reduction::kProd:
    case zelk::Reduction::kCount:
    case zelk::Reduction::kFirst:
    case zelk::Reduction::kNunique:
      break;
    default:
      return arrow::Status::OK();
  }
  ARROW_ASSIGN_OR_RAISE(bool nan, HoldsNaNValues(column));
  if (!nan) return arrow::Status::OK();
  return zelk::NotImplementedError(
      "group-by ", func,
      " of pandas' nullable floats holding NaN as a value is not supported: "
      "pandas takes the NaN for a value, which the group-by skips as missing");
}

}  // namespace

arrow::Result<ColumnVector> getKeyColumns(const std::shared_ptr<ZelkTable>& table,
                                          const ColumnNameList& keys) {
  ARROW_ASSIGN_OR_RAISE(auto resolved, ConvertToArrowResult(vondrel::MakeGroupByKeyColumns(
                                           MakeMetadata(table), keys, false, false)));
  ColumnVector out;
  for (const auto& k : resolved) {
    out.push_back(k.isDataColumn ? table->DataColumns().at(k.index)
                                 : table->IndexColumns().at(k.index));
  }
  ARROW_RETURN_NOT_OK(CheckHashableKeys(out));
  ARROW_RETURN_NOT_OK(RefuseNaNValueKeys(out));
  return out;
}

namespace {

bool IsSizeOnlyPlan(const GroupByAggPlan& plan) {
  return plan.targets.size() == 1 && plan.targets[0].index == -1 &&
         plan.targets[0].funcs.isScalar && !plan.targets[0].funcs.values.empty() &&
         zelk::IsReduction(plan.targets[0].funcs.values[0], zelk::Reduction::kSize);
}

// The first function the column's type cannot take, or "": on text and
// categorical columns the catalogue's reductions that take them, on
// timestamps all but those it says do not (compute/reductions.h).
// pandas' datetimes and durations take no product, variance or higher
// moment (a duration's sum is a duration).
bool RefusedByTimes(const zelk::ReductionInfo* r) {
  if (r == nullptr) return false;
  switch (r->id) {
    case zelk::Reduction::kProd:
    case zelk::Reduction::kVar:
    case zelk::Reduction::kSkew:
    case zelk::Reduction::kKurt:
      return true;
    default:
      return false;
  }
}

std::string checkNumericOnlyData(const std::vector<std::string>& funcs, const Column& column) {
  const auto id = column.Type()->id();
  for (const auto& f : funcs) {
    const zelk::ReductionInfo* r = zelk::FindReduction(f);
    // A name outside the catalogue: its refusals are pandas' own
    // (GroupWiseRefusal), else no engine has it.
    if (r == nullptr) continue;
    const uint8_t kinds = r->kinds;
    if (id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING) {
      if (!(kinds & zelk::kTakesText)) return f;
    } else if (id == arrow::Type::TIMESTAMP) {
      if (!(kinds & zelk::kTakesTimestamps) || RefusedByTimes(r)) return f;
    } else if (id == arrow::Type::DURATION) {
      if (RefusedByTimes(r)) return f;
    } else if (id == arrow::Type::DICTIONARY) {
      if (!(kinds & zelk::kTakesCategories)) return f;
    }
  }
  return "";
}

// The statistics pandas' categorical refuses as an aggregation, in words of
// their own.
bool RefusedByCategorical(const std::string& f) {
  const zelk::ReductionInfo* r = zelk::FindReduction(f);
  if (r == nullptr) return false;
  switch (r->id) {
    case zelk::Reduction::kMean:
    case zelk::Reduction::kMedian:
    case zelk::Reduction::kStd:
    case zelk::Reduction::kVar:
    case zelk::Reduction::kSem:
      return true;
    default:
      return false;
  }
}

// pandas' refusals of the group-wise functions outside the catalogue
// (cumulative sums, products and extremes, differences, a fillna without its
// value) by the kind of the column, in pandas' class and words; OK where
// pandas answers. `series`: a selected column, whose refusal of cumulative
// functions over object text pandas words otherwise.
arrow::Status GroupWiseRefusal(const std::string& f, const Column& column, bool series) {
  if (zelk::FindReduction(f) != nullptr) return arrow::Status::OK();
  if (f == "fillna") return zelk::ValueError("Must specify a fill 'value' or 'method'.");
  const bool cumulative = f == "cumsum" || f == "cumprod" || f == "cummax" || f == "cummin";
  const bool change = f == "pct_change" || f == "diff";
  if (!cumulative && !change) return arrow::Status::OK();
  const char* op = f == "diff" ? "-" : "/";
  switch (column.Type()->id()) {
    case arrow::Type::STRING:
    case arrow::Type::LARGE_STRING:
      if (!cumulative) {
        return zelk::TypeError("unsupported operand type(s) for ", op, ": 'str' and 'str'");
      }
      if (series) return zelk::TypeError(f, " is not supported for object dtype");
      return zelk::NotImplementedError("function is not implemented for this dtype: [how->", f,
                                       ",dtype->object]");
    case arrow::Type::TIMESTAMP:
      if (f == "cumsum" || f == "cumprod") {
        return zelk::TypeError("datetime64 type does not support ", f, " operations");
      }
      if (f == "pct_change") {
        return zelk::TypeError("cannot perform __truediv__ with this index type: DatetimeArray");
      }
      return arrow::Status::OK();
    case arrow::Type::DURATION:
      if (f == "cumprod")
        return zelk::TypeError("timedelta64 type does not support cumprod operations");
      return arrow::Status::OK();
    case arrow::Type::DICTIONARY:
      if (cumulative) return zelk::TypeError("category type does not support ", f, " operations");
      return zelk::TypeError("unsupported operand type(s) for ", op,
                             ": 'Categorical' and 'Categorical'");
    default:
      return arrow::Status::OK();
  }
}

// pandas' failures over times or durations held as objects: its spreads
// (std, sem) convert each object to a float; its means and medians fail
// for a frame's columns, and for a selected column (`series`) of datetimes
// beyond the nanoseconds' range, whose Python objects it adds.
arrow::Status RefuseWhatPandasFailsOfTimeObjects(const std::string& f, const Column& column,
                                                 bool series) {
  const auto id = column.Type()->id();
  if (!column.HoldsObjects() || (id != arrow::Type::TIMESTAMP && id != arrow::Type::DURATION)) {
    return arrow::Status::OK();
  }
  if (zelk::IsReduction(f, zelk::Reduction::kMean) ||
      zelk::IsReduction(f, zelk::Reduction::kMedian)) {
    if (!series) return zelk::TypeError("agg function failed [how->", f, ",dtype->object]");
    if (id != arrow::Type::TIMESTAMP) return arrow::Status::OK();
    const auto& type = static_cast<const arrow::TimestampType&>(*column.Type());
    if (type.unit() == arrow::TimeUnit::NANO) return arrow::Status::OK();
    ARROW_ASSIGN_OR_RAISE(auto values, column.ToChunkedArray());
    const auto nanos = arrow::timestamp(arrow::TimeUnit::NANO, type.timezone());
    if (cp::Cast(arrow::Datum(values), cp::CastOptions::Safe(nanos)).ok()) {
      return arrow::Status::OK();
    }
    return zelk::TypeError("agg function failed [how->", f, ",dtype->object]");
  }
  if (!zelk::IsReduction(f, zelk::Reduction::kStd) &&
      !zelk::IsReduction(f, zelk::Reduction::kSem)) {
    return arrow::Status::OK();
  }
  return zelk::TypeError("float() argument must be a string or a real number, not '",
                         id == arrow::Type::TIMESTAMP ? "datetime.datetime" : "datetime.timedelta",
                         "'");
}

// A function outside the catalogue that no grouping engine has: refused as
// the engines refuse it, with rows or none.
arrow::Status CheckGroupWiseAvailable(const std::string& f) {
  if (zelk::FindReduction(f) != nullptr ||
      cp::GetFunctionRegistry()->GetFunction("hash_" + f).ok()) {
    return arrow::Status::OK();
  }
  return zelk::NotImplementedError("group-by function '", f, "' is not available");
}

}  // namespace

arrow::Result<GroupByAggPlan> MakeGroupByAggPlan(
    const std::shared_ptr<ZelkTable>& table, const ColumnNameList& keys, const FuncSpecList& funcs,
    const ColumnNameList& columns, const ColumnNameList& relabels, const ColumnSelection* selection,
    bool as_index, bool dropna, bool sort, bool numeric_only) {
  ARROW_ASSIGN_OR_RAISE(GroupByAggPlan plan, ConvertToArrowResult(vondrel::MakeGroupByAggPlan(
                                                 MakeMetadata(table), keys, funcs, columns,
                                                 relabels, selection, as_index, dropna, sort)));
  if (IsSizeOnlyPlan(plan)) return plan;
  if (columns.empty() && numeric_only) {
    std::vector<GroupByAggPlan::TargetColumn> kept;
    for (const auto& t : plan.targets) {
      if (t.index < 0 ||
          checkNumericOnlyData(t.funcs.values, *table->DataColumns().at(t.index)).empty()) {
        kept.push_back(t);
      }
    }
    if (selection && selection->isScalar && kept.empty()) {
      return zelk::TypeError(
          "Cannot use numeric_only=True with SeriesGroupBy and non-numeric dtypes.");
    }
    plan.targets = std::move(kept);
    return plan;
  }
  for (const auto& t : plan.targets) {
    if (t.index < 0) continue;
    const auto& column = *table->DataColumns().at(t.index);
    for (const auto& name : t.funcs.values) {
      ARROW_RETURN_NOT_OK(
          GroupWiseRefusal(name, column, selection != nullptr && selection->isScalar));
      ARROW_RETURN_NOT_OK(RefuseNaNValueTarget(name, column));
      ARROW_RETURN_NOT_OK(RefuseWhatPandasFailsOfTimeObjects(
          name, column, selection != nullptr && selection->isScalar));
    }
    const std::string f = checkNumericOnlyData(t.funcs.values, column);
    if (f.empty()) continue;
    if (column.Type()->id() == arrow::Type::TIMESTAMP) {
      return zelk::TypeError("agg function failed datetime64 type does not support " + f +
                             " operations");
    }
    if (column.Type()->id() == arrow::Type::DURATION) {
      return zelk::TypeError("timedelta64 type does not support " + f + " operations");
    }
    if (column.Type()->id() == arrow::Type::DICTIONARY) {
      if (RefusedByCategorical(f)) {
        return zelk::TypeError("category dtype does not support aggregation '", f, "'");
      }
      return zelk::TypeError("category type does not support ", f, " operations");
    }
    const zelk::ReductionInfo* r = zelk::FindReduction(f);
    if (column.Type()->id() == arrow::Type::STRING && r != nullptr &&
        (r->id == zelk::Reduction::kStd || r->id == zelk::Reduction::kSem ||
         r->id == zelk::Reduction::kSkew)) {
      // pandas reads object text as floats for these, and fails on the
      // first value.
      ARROW_ASSIGN_OR_RAISE(auto values, column.ToChunkedArray());
      for (const auto& chunk : values->chunks()) {
        const auto& text = static_cast<const arrow::StringArray&>(*chunk);
        for (int64_t i = 0; i < text.length(); ++i) {
          if (text.IsValid(i)) {
            return zelk::ValueError("could not convert string to float: '", text.GetView(i), "'");
          }
        }
      }
    }
    if (column.Type()->id() == arrow::Type::LARGE_STRING) {
      return zelk::TypeError("dtype 'string' does not support operation '", f, "'");
    }
    return zelk::TypeError("agg function failed [how->" + f + ",dtype->" +
                           (column.Type()->id() == arrow::Type::STRING
                                ? std::string("object")
                                : column.Type()->ToString()) +
                           "]");
  }
  // (pandas' refusals of every column first: they name the column's kind)
  for (const auto& t : plan.targets) {
    for (const auto& f : t.funcs.values) ARROW_RETURN_NOT_OK(CheckGroupWiseAvailable(f));
  }
  return plan;
}

namespace {

// pandas orders an object column's values in Python: a group that holds a
// missing value beside text cannot take min or max ("agg function failed"),
// while a group of missing values only gives NaN. One small group-by of the
// columns' missing marks finds such a group (the smallest and largest mark of
// a group differ).
arrow::Status CheckObjectOrderings(const std::shared_ptr<ZelkTable>& table,
                                   const GroupByAggPlan& plan, const ChunkedArrayVector& keyArrays,
                                   const zelk::GroupByAggregateOptions& options) {
  for (const auto& t : plan.targets) {
    if (t.index < 0) continue;
    const auto& column = table->DataColumns().at(t.index);
    if (column->Type()->id() != arrow::Type::STRING || column->NullCount() == 0 ||
        column->NullCount() == column->Length()) {
      continue;
    }
    std::string refused;
    for (const auto& f : t.funcs.values) {
      if (zelk::IsReduction(f, zelk::Reduction::kMin) ||
          zelk::IsReduction(f, zelk::Reduction::kMax)) {
        refused = zelk::IsReduction(f, zelk::Reduction::kMin) ? "min" : "max";
        break;
      }
    }
    if (refused.empty()) continue;
    ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(auto marks, cp::IsNull(arrow::Datum(values)));
    ARROW_ASSIGN_OR_RAISE(auto numbers, cp::Cast(marks, arrow::int8()));
    const arrow::FieldRef mark(arrow::FieldPath({0}));
    const std::vector<cp::Aggregate> aggs = {cp::Aggregate("hash_min", nullptr, mark, ""),
                                             cp::Aggregate("hash_max", nullptr, mark, "")};
    auto plain = options;
    plain.sort = false;
    ARROW_ASSIGN_OR_RAISE(
        auto groups, GroupByAggregateAnyEngine({numbers.chunked_array()}, keyArrays, aggs, plain));
    ARROW_ASSIGN_OR_RAISE(auto differ,
                          cp::CallFunction("not_equal", {groups.at(keyArrays.size()),
                                                         groups.at(keyArrays.size() + 1)}));
    ARROW_ASSIGN_OR_RAISE(auto any, cp::CallFunction("any", {differ}));
    const auto& flag = static_cast<const arrow::BooleanScalar&>(*any.scalar());
    if (flag.is_valid && flag.value) {
      return zelk::TypeError("agg function failed [how->", refused, ",dtype->object]");
    }
  }
  return arrow::Status::OK();
}

// Whether pandas' groups of categorical keys include some that no row holds
// (an unused category, a combination of categories no row has).
arrow::Result<bool> HasEmptyGroups(const ChunkedArrayVector& keys,
                                   const zelk::GroupByAggregateOptions& options) {
  if (!HasCategoricalKey(keys)) return false;
  ARROW_ASSIGN_OR_RAISE(auto groups, zelk::GroupBySize(keys, &options));
  const int64_t used = groups.at(0)->length();
  ARROW_RETURN_NOT_OK(AddUnusedCategories({"size"}, keys, options, groups));
  return groups.at(0)->length() > used;
}

// pandas' refusal of the positions of extremes (idxmin, idxmax) where a
// group of categorical keys holds no row: it has no position to give.
arrow::Status CheckPositionsOfEmptyGroups(const GroupByAggPlan& plan,
                                          const ChunkedArrayVector& keys,
                                          const zelk::GroupByAggregateOptions& options) {
  for (const auto& t : plan.targets) {
    for (const auto& f : t.funcs.values) {
      const zelk::ReductionInfo* r = zelk::FindReduction(f);
      if (r == nullptr || r->result != zelk::ReductionResult::kPosition) continue;
      ARROW_ASSIGN_OR_RAISE(const bool empty, HasEmptyGroups(keys, options));
      if (!empty) return arrow::Status::OK();
      return zelk::ValueError("Can't get ", r->name,
                              " of an empty group due to unobserved categories. Specify "
                              "observed=True in groupby instead.");
    }
  }
  return arrow::Status::OK();
}

}  // namespace

namespace {

// The keys with each text a join only moved (GatheredTextColumn) standing as
// the rows of the text it came from, for a grouping into runs of the first
// key (zelk's sorted-runs engine): rows of a run that hold one row of that
// text hold one text, and the groups' texts are gathered for them alone.
// Only text without missing values after a first key of another kind, other
// keys of integers, floats, times or text, and requests over values that are
// not text; nothing otherwise. `texts` gets, per key, the text its rows index
// (null for a key given as it is).
arrow::Result<std::optional<ChunkedArrayVector>> KeysAsTextRows(
    const std::shared_ptr<ZelkTable>& table, const GroupByAggPlan& plan,
    const zelk::GroupByAggregateOptions& options, ChunkedArrayVector* texts) {
  if (options.algo != zelk::GroupByAggregateOptions::Auto || plan.keys.size() < 2) {
    return std::nullopt;
  }
  ColumnVector columns;
  for (const auto& k : plan.keys) {
    columns.push_back(k.isDataColumn ? table->DataColumns().at(k.index)
                                     : table->IndexColumns().at(k.index));
  }
  bool any = false;
  for (size_t k = 1; k < columns.size(); ++k) {
    any = any || dynamic_cast<const GatheredTextColumn*>(columns[k].get()) != nullptr;
  }
  if (!any) return std::nullopt;
  for (const auto& t : plan.targets) {
    if (t.index < 0) return std::nullopt;
    const auto type = table->DataColumns().at(t.index)->Type();
    if (type == nullptr || !(arrow::is_integer(type->id()) || arrow::is_floating(type->id()) ||
                             type->id() == arrow::Type::BOOL)) {
      return std::nullopt;
    }
  }
  ARROW_RETURN_NOT_OK(CheckHashableKeys(columns));
  ARROW_RETURN_NOT_OK(RefuseNaNValueKeys(columns));
  ChunkedArrayVector keys(columns.size());
  texts->assign(columns.size(), nullptr);
  for (size_t k = 0; k < columns.size(); ++k) {
    const auto* gathered = dynamic_cast<const GatheredTextColumn*>(columns[k].get());
    if (k > 0 && gathered != nullptr) {
      const auto& text = gathered->Text();
      const auto& rows = gathered->Rows();
      if (text->null_count() != 0 || rows->null_count() != 0 ||
          rows->type()->id() != arrow::Type::INT64) {
        return std::nullopt;
      }
      keys[k] = rows;
      (*texts)[k] = text;
      continue;
    }
    const auto type = columns[k]->Type();
    const auto id = type->id();
    if (!(arrow::is_integer(id) || arrow::is_floating(id) || arrow::is_string(*type) ||
          id == arrow::Type::TIMESTAMP || id == arrow::Type::DATE32 || id == arrow::Type::DATE64 ||
          id == arrow::Type::DURATION)) {
      return std::nullopt;
    }
    ARROW_ASSIGN_OR_RAISE(keys[k], columns[k]->ToChunkedArray());
  }
  return keys;
}

}  // namespace

arrow::Result<ChunkedArrayVector> makeKeyArrays(const std::shared_ptr<ZelkTable>& table,
                                                const GroupByAggPlan& plan) {
  ColumnVector columns;
  for (const auto& k : plan.keys) {
    columns.push_back(k.isDataColumn ? table->DataColumns().at(k.index)
                                     : table->IndexColumns().at(k.index));
  }
  ARROW_RETURN_NOT_OK(CheckHashableKeys(columns));
  ARROW_RETURN_NOT_OK(RefuseNaNValueKeys(columns));
  return ToChunkedArrayVector(columns);
}

arrow::Result<std::shared_ptr<ZelkTable>> GroupByAggregate(
    const std::shared_ptr<ZelkTable>& table, const ColumnNameList& keys, const FuncSpecList& funcs,
    const ColumnNameList& columns, const ColumnNameList& relabels, const ColumnSelection* selection,
    bool as_index, bool dropna, bool sort, bool numeric_only, bool empty_range_index) {
  ZELKBE_TRACE_HERE() << "zelkbe::GroupByAggregate\n";
  tfrt::tracing::TracingScope scope(tfrt::tracing::TracingLevel::Default, [&] {
    return tracing::internal::KernelParams("GroupByAggregate", {{"shape", tracing::Shape(table)},
                                                                {"num_keys", keys.size()},
                                                                {"num_funcs", funcs.size()},
                                                                {"num_columns", columns.size()}});
  });
  // One list of names for every column of a frame's groups: each name labels
  // a result column, so pandas takes none twice (a selected column, or a
  // list per named column, takes repeats).
  if (columns.empty() && funcs.size() == 1 && !funcs[0].isScalar &&
      !(selection != nullptr && selection->isScalar)) {
    const auto& names = funcs[0].values;
    for (size_t i = 0; i < names.size(); ++i) {
      if (std::find(names.begin(), names.begin() + i, names[i]) != names.begin() + i) {
        return zelk::SpecificationError(
            "Function names must be unique if there is no new column names assigned");
      }
    }
  }
  ARROW_ASSIGN_OR_RAISE(
      auto plan, MakeGroupByAggPlan(table, keys, funcs, columns, relabels, selection, as_index,
                                    dropna, sort, numeric_only));
  if (plan.keys.empty()) return zelk::ValueError("No group keys passed!");
  if (plan.targets.empty() && funcs.size() == 1 && !funcs[0].isScalar) {
    return zelk::ValueError("no result");
  }
  if (!plan.targets.empty()) {
    bool anyFunc = false;
    for (const auto& t : plan.targets) anyFunc |= !t.funcs.values.empty();
    if (!anyFunc) return ZelkTable::MakeEmpty(empty_range_index, 2);
  }
  const auto options = MakeGroupByAggregateOptions(plan.dropna, plan.sort);
  if (IsSizeOnlyPlan(plan)) {
    ARROW_ASSIGN_OR_RAISE(auto keyArrays, makeKeyArrays(table, plan));
    ARROW_ASSIGN_OR_RAISE(auto results, zelk::GroupBySize(keyArrays, &options));
    ARROW_RETURN_NOT_OK(AddUnusedCategories(ResultFunctions(plan), keyArrays, options, results));
    ColumnVector data, index;
    PlaceGroupKeys(table, plan, results, data, index);
    // The sizes of one selected column of pandas' nullable numbers or
    // booleans, or of its Arrow-backed strings, are Int64 (those of a frame,
    // or of strings of python storage, int64).
    bool masked = false;
    if (selection != nullptr && selection->isScalar && selection->values.size() == 1) {
      for (const auto& c : FindColumnsByName(table->DataColumns(), selection->values[0], true)) {
        masked = masked || (c->HoldsMaskedValues() && HasMaskedKind(*c->Type())) ||
                 (c->Type()->id() == arrow::Type::LARGE_STRING && ReadOnlyArrowStrings());
      }
    }
    data.push_back(ChunkedArrayColumn::Make(plan.targets[0].outputNames.at(0),
                                            results.at(plan.keys.size()), masked));
    if (index.empty()) return ZelkTable::Make(data, plan.column_index_names, false, -1);
    return ZelkTable::Make(data, index, plan.column_index_names, false, -1);
  }
  // First with the text keys a join only moved as their rows (KeysAsTextRows),
  // when the groups are runs of the first key; else with the keys' values.
  ChunkedArrayVector texts;
  ARROW_ASSIGN_OR_RAISE(std::optional<ChunkedArrayVector> asRows,
                        KeysAsTextRows(table, plan, options, &texts));
  auto run = [&](bool byRows) -> arrow::Result<std::optional<ChunkedArrayVector>> {
    ChunkedArrayVector keyArrays;
    if (byRows) {
      keyArrays = *asRows;
    } else {
      ARROW_ASSIGN_OR_RAISE(keyArrays, makeKeyArrays(table, plan));
    }
    ARROW_RETURN_NOT_OK(CheckPositionsOfEmptyGroups(plan, keyArrays, options));
    ARROW_RETURN_NOT_OK(CheckObjectOrderings(table, plan, keyArrays, options));
    ARROW_ASSIGN_OR_RAISE(auto values, makeTargetArrays(table, plan, keyArrays));
    ARROW_ASSIGN_OR_RAISE(auto categoricalValues,
                          CodesOfCategoricalTargets(plan, values, !HasCategoricalKey(keyArrays)));
    ARROW_ASSIGN_OR_RAISE(auto momentInputs, AddMomentInputs(plan, values));
    auto aggregates = MakeAggregates(plan, false, momentInputs);
    const auto meansFromSums = MeansFromSums(plan, values, options, aggregates);
    const std::vector<bool> directMedians =
        UseDirectMedians(values, keyArrays, aggregates, options);
    arrow::Result<ChunkedArrayVector> grouped;
    if (byRows) {
      // The engine the keys' values would reach first (its requests cast as
      // for it); a decline leaves the grouping to the keys' values.
      auto forRuns = options;
      forRuns.algo = zelk::GroupByAggregateOptions::Zelk;
      ARROW_ASSIGN_OR_RAISE(auto cast, zelk::internal::CastTargets(values, aggregates, forRuns));
      grouped =
          zelk::internal::GroupByAggregateSortedRuns(cast.first, keyArrays, cast.second, options);
      if (!grouped.ok() && zelk::IsDeclined(grouped.status())) return std::nullopt;
      ARROW_RETURN_NOT_OK(grouped.status());
      // The groups' texts, at the rows their keys name.
      for (size_t k = 0; k < texts.size(); ++k) {
        if (texts[k] == nullptr) continue;
        GatheredTextColumn text(vondrel::ColumnName::None(), texts[k], (*grouped)[k], false);
        ARROW_ASSIGN_OR_RAISE((*grouped)[k], text.ToChunkedArray());
      }
    } else {
      grouped = GroupByAggregateAnyEngine(values, keyArrays, aggregates, options);
    }
    if (!grouped.ok()) return UnknownFunctionAsNotImplemented(grouped.status());
    auto results = std::move(grouped).ValueUnsafe();
    ARROW_RETURN_NOT_OK(FinishMeansFromSums(meansFromSums, results, plan.keys.size()));
    ARROW_RETURN_NOT_OK(FinishStandardErrors(plan, results, plan.keys.size()));
    ARROW_RETURN_NOT_OK(
        FinishExactQuantiles(plan, values, results, plan.keys.size(), &directMedians));
    ARROW_RETURN_NOT_OK(FinishResultTypes(table, plan, values, results, plan.keys.size()));
    ARROW_RETURN_NOT_OK(CategoriesFromCodes(plan, categoricalValues, results, plan.keys.size()));
    ARROW_RETURN_NOT_OK(AddUnusedCategories(ResultFunctions(plan), keyArrays, options, results));
    return std::optional<ChunkedArrayVector>(std::move(results));
  };
  std::optional<ChunkedArrayVector> results;
  if (asRows) {
    ARROW_ASSIGN_OR_RAISE(results, run(true));
  }
  if (!results) {
    ARROW_ASSIGN_OR_RAISE(results, run(false));
  }
  return make_table_from_groupby_agg(table, plan, *results, true);
}

namespace {

// Exact quantiles broadcast to the rows: every row learns its group's first
// row number (a transform of "hash_min" over the row numbers), the groups'
// medians are computed once, and each row takes its group's value.
arrow::Status TransformExactQuantiles(const GroupByAggPlan& plan, const ChunkedArrayVector& values,
                                      const ChunkedArrayVector& keys,
                                      const zelk::GroupByAggregateOptions& options,
                                      int64_t num_rows, ChunkedArrayVector& results) {
  if (!AnyExactQuantile(plan)) return arrow::Status::OK();
  ARROW_ASSIGN_OR_RAISE(auto rows, zelk::MakeChunkedArrayIota(num_rows, 0, false));
  ChunkedArrayVector withRows = values;
  withRows.push_back(rows);
  const int rowTarget = static_cast<int>(values.size());
  std::vector<cp::Aggregate> aggs = {
      cp::Aggregate("hash_min", nullptr, arrow::FieldRef(arrow::FieldPath({rowTarget})), "")};
  std::vector<size_t> positions;
  size_t j = 0;
  for (size_t t = 0; t < plan.targets.size(); ++t) {
    for (const auto& f : plan.targets[t].funcs.values) {
      if (IsExactQuantile(f)) {
        aggs.push_back(MapFunction(f, static_cast<int>(t), false));
        positions.push_back(j);
      }
      ++j;
    }
  }
  auto byRow = options;
  byRow.sort = false;
  auto firstRowsOr = zelk::GroupByTransform(withRows, keys, {aggs[0]}, &byRow);
  auto groupedOr = zelk::GroupByAggregate(withRows, keys, aggs, &byRow);
  if (byRow.algo != zelk::GroupByAggregateOptions::Auto &&
      ((!firstRowsOr.ok() && zelk::IsDeclined(firstRowsOr.status())) ||
       (!groupedOr.ok() && zelk::IsDeclined(groupedOr.status())))) {
    // The engine asked for by name lacks a function or type (e.g. booleans).
    byRow.algo = zelk::GroupByAggregateOptions::Auto;
    firstRowsOr = zelk::GroupByTransform(withRows, keys, {aggs[0]}, &byRow);
    groupedOr = zelk::GroupByAggregate(withRows, keys, aggs, &byRow);
  }
  ARROW_ASSIGN_OR_RAISE(auto firstRows, std::move(firstRowsOr));
  ARROW_ASSIGN_OR_RAISE(auto grouped, std::move(groupedOr));
  const size_t nk = keys.size();
  // Group of each first row.
  ARROW_ASSIGN_OR_RAISE(auto groupFirst, cp::Cast(grouped.at(nk), arrow::int64()));
  std::vector<int64_t> groupAt(num_rows, -1);
  {
    int64_t g = 0;
    for (const auto& chunk : groupFirst.chunked_array()->chunks()) {
      const auto& a = static_cast<const arrow::Int64Array&>(*chunk);
      for (int64_t i = 0; i < a.length(); ++i, ++g) {
        if (a.IsValid(i)) groupAt[a.Value(i)] = g;
      }
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto rowFirstDatum, cp::Cast(firstRows.at(0), arrow::int64()));
  auto rowFirst = rowFirstDatum.chunked_array();
  // The group of every row (null for a row in no group).
  arrow::Int64Builder groupOfRow;
  ARROW_RETURN_NOT_OK(groupOfRow.Reserve(num_rows));
  for (const auto& chunk : rowFirst->chunks()) {
    const auto& a = static_cast<const arrow::Int64Array&>(*chunk);
    for (int64_t i = 0; i < a.length(); ++i) {
      const int64_t g = a.IsValid(i) ? groupAt[a.Value(i)] : -1;
      if (g < 0) {
        groupOfRow.UnsafeAppendNull();
      } else {
        groupOfRow.UnsafeAppend(g);
      }
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto rowGroups, groupOfRow.Finish());
  for (size_t q = 0; q < positions.size(); ++q) {
    ARROW_ASSIGN_OR_RAISE(auto medians, zelk::GroupMediansOfLists(grouped.at(nk + 1 + q)));
    ARROW_ASSIGN_OR_RAISE(auto broadcast, cp::Take(medians, rowGroups));
    results.at(positions[q]) = broadcast.chunked_array();
  }
  return arrow::Status::OK();
}

}  // namespace

namespace {

// A transform under categorical keys: pandas reduces every group, those no
// row holds included, before it broadcasts; a reduction that gives such a
// group a missing value (first, last, min, max, ...) makes NumPy integers
// and booleans float64 there, though no row receives the missing value.
arrow::Status FloatsForEmptyGroups(const std::shared_ptr<ZelkTable>& table,
                                   const GroupByAggPlan& plan, const ChunkedArrayVector& keys,
                                   const zelk::GroupByAggregateOptions& options,
                                   ChunkedArrayVector& results) {
  std::optional<bool> empty;
  size_t j = 0;
  for (const auto& t : plan.targets) {
    const bool masked = t.index >= 0 &&
                        static_cast<size_t>(t.index) < table->DataColumns().size() &&
                        table->DataColumns()[t.index]->HoldsMaskedValues();
    for (const auto& f : t.funcs.values) {
      if (j >= results.size()) return arrow::Status::OK();
      auto& result = results[j++];
      const zelk::ReductionInfo* r = zelk::FindReduction(f);
      const auto id = result->type()->id();
      if (masked || r == nullptr || r->empty_group != zelk::EmptyGroup::kMissing ||
          !(arrow::is_integer(id) || id == arrow::Type::BOOL)) {
        continue;
      }
      if (!empty.has_value()) {
        ARROW_ASSIGN_OR_RAISE(const bool any, HasEmptyGroups(keys, options));
        empty = any;
      }
      if (!*empty) return arrow::Status::OK();
      ARROW_ASSIGN_OR_RAISE(result, zelk::CastChunkedArray(result, arrow::float64()));
    }
  }
  return arrow::Status::OK();
}

}  // namespace

arrow::Result<std::shared_ptr<ZelkTable>> GroupByTransform(
    const std::shared_ptr<ZelkTable>& table, const ColumnNameList& keys, const FuncSpecList& funcs,
    const ColumnNameList& columns, const ColumnNameList& relabels, const ColumnSelection* selection,
    bool dropna, bool numeric_only) {
  ZELKBE_TRACE_HERE() << "zelkbe::GroupByTransform\n";
  ARROW_ASSIGN_OR_RAISE(
      auto plan, MakeGroupByAggPlan(table, keys, funcs, columns, relabels, selection, false, dropna,
                                    false, numeric_only));
  if (plan.keys.empty()) return zelk::ValueError("No group keys passed!");
  const auto options = MakeGroupByAggregateOptions(plan.dropna, false);
  ARROW_ASSIGN_OR_RAISE(auto keyArrays, makeKeyArrays(table, plan));
  if (IsSizeOnlyPlan(plan)) {
    // Every row's group size: rows counted, nulls included, over a key.
    std::vector<cp::Aggregate> count = {
        cp::Aggregate("hash_count", std::make_shared<cp::CountOptions>(cp::CountOptions::ALL),
                      arrow::FieldRef(arrow::FieldPath({0})), "")};
    ARROW_ASSIGN_OR_RAISE(auto sizes,
                          zelk::GroupByTransform({keyArrays.at(0)}, keyArrays, count, &options));
    // pandas names the sizes of every row by no label, those of one selected
    // column (a SeriesGroupBy's) by that column; a row whose key is missing
    // has none (NaN).
    auto name = ColumnName::None();
    if (selection != nullptr && selection->isScalar && selection->values.size() == 1 &&
        selection->values[0] != nullptr) {
      name = selection->values[0];
    }
    ARROW_ASSIGN_OR_RAISE(
        auto data, WithMissingAsPandas(ColumnVector{ChunkedArrayColumn::Make(name, sizes.at(0))}));
    return ZelkTable::Make(data, table->IndexColumns(), plan.column_index_names,
                           table->IsMultiLevelRowIndex(), table->NumRows());
  }
  ARROW_RETURN_NOT_OK(CheckObjectOrderings(table, plan, keyArrays, options));
  ARROW_ASSIGN_OR_RAISE(auto values, makeTargetArrays(table, plan, keyArrays));
  // Categorical values are transformed by their codes (first, last, min and
  // max keep the categories; min and max need them ordered).
  ARROW_ASSIGN_OR_RAISE(auto categoricalValues, CodesOfCategoricalTargets(plan, values, true));
  ARROW_ASSIGN_OR_RAISE(auto momentInputs, AddMomentInputs(plan, values));
  const auto aggregates = MakeAggregates(plan, true, momentInputs);
  ChunkedArrayVector results;
  if (!aggregates.empty()) {
    // Sums, means and counts broadcast from the native grouping where it
    // takes the keys (unless an engine is asked for by name).
    arrow::Result<ChunkedArrayVector> transformed = zelk::Declined("engine asked for by name");
    if (options.algo == zelk::GroupByAggregateOptions::Auto) {
      transformed = zelk::GroupByBroadcastTransform(values, keyArrays, aggregates, options);
    }
    if (!transformed.ok() && zelk::IsDeclined(transformed.status())) {
      transformed = zelk::GroupByTransform(values, keyArrays, aggregates, &options);
    }
    if (!transformed.ok() && zelk::IsDeclined(transformed.status()) &&
        options.algo != zelk::GroupByAggregateOptions::Auto) {
      auto automatic = options;
      automatic.algo = zelk::GroupByAggregateOptions::Auto;
      transformed = zelk::GroupByTransform(values, keyArrays, aggregates, &automatic);
    }
    if (!transformed.ok()) return UnknownFunctionAsNotImplemented(transformed.status());
    results = std::move(transformed).ValueUnsafe();
    ARROW_RETURN_NOT_OK(FinishStandardErrors(plan, results, 0));
  }
  ARROW_RETURN_NOT_OK(
      TransformExactQuantiles(plan, values, keyArrays, options, table->NumRows(), results));
  ARROW_RETURN_NOT_OK(FinishResultTypes(table, plan, values, results, 0));
  ARROW_RETURN_NOT_OK(CategoriesFromCodes(plan, categoricalValues, results, 0));
  ARROW_RETURN_NOT_OK(FloatsForEmptyGroups(table, plan, keyArrays, options, results));
  auto transformed = make_table_from_groupby_agg(table, plan, results, false);
  // A row whose key is missing gets no value: NumPy integers (counts, sums
  // of integers) become float64 there, as pandas gives them.
  ARROW_ASSIGN_OR_RAISE(auto data, WithMissingAsPandas(transformed->DataColumns()));
  return transformed->WithDataColumns(data);
}

namespace {

// The rows of every data and index column where the mask is true.
arrow::Result<std::shared_ptr<ZelkTable>> FilterRows(
    const std::shared_ptr<ZelkTable>& table, const std::shared_ptr<arrow::ChunkedArray>& mask) {
  // Every column keeps its pandas kind (nullable integers stay nullable).
  auto filter = [&](const ColumnVector& columns) -> arrow::Result<ColumnVector> {
    ChunkedArrayVector kept;
    for (const auto& column : columns) {
      ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
      ARROW_ASSIGN_OR_RAISE(auto rows, cp::Filter(array, mask));
      kept.push_back(rows.chunked_array());
    }
    return ToColumnVector(kept, columns);
  };
  ARROW_ASSIGN_OR_RAISE(auto data, filter(table->DataColumns()));
  ARROW_ASSIGN_OR_RAISE(auto index, filter(table->IndexColumns()));
  int64_t rows = 0;
  for (const auto& chunk : mask->chunks()) {
    const auto& b = static_cast<const arrow::BooleanArray&>(*chunk);
    rows += b.true_count();
  }
  // No row kept: categoricals keep their categories.
  return KeepDictionariesOfEmpty(table, ZelkTable::Make(data, index, table->ColumnIndexNames(),
                                                        table->IsMultiLevelRowIndex(), rows));
}

}  // namespace

arrow::Result<std::shared_ptr<ZelkTable>> GroupByHeadOrTailTable(
    const std::shared_ptr<ZelkTable>& table, const ColumnNameList& keys,
    const ColumnSelection* selection, int64_t n, bool dropna, bool is_head) {
  ZELKBE_TRACE_HERE() << (is_head ? "zelkbe::GroupByHeadTable\n" : "zelkbe::GroupByTailTable\n");
  std::shared_ptr<ZelkTable> working = table;
  if (selection) {
    ARROW_ASSIGN_OR_RAISE(working, ProjectColumns(table, *selection, false));
  }
  if (n == 0) {
    auto empty = [](const ColumnVector& columns) -> arrow::Result<ColumnVector> {
      ColumnVector out;
      for (const auto& c : columns) {
        ARROW_ASSIGN_OR_RAISE(auto s, c->Slice(0, 0));
        out.push_back(s);
      }
      return out;
    };
    ARROW_ASSIGN_OR_RAISE(auto data, empty(working->DataColumns()));
    ARROW_ASSIGN_OR_RAISE(auto index, empty(working->IndexColumns()));
    return ZelkTable::Make(data, index, working->ColumnIndexNames(),
                           working->IsMultiLevelRowIndex(), 0);
  }
  ARROW_ASSIGN_OR_RAISE(auto keyColumns, getKeyColumns(table, keys));
  ARROW_ASSIGN_OR_RAISE(auto keyArrays, ToChunkedArrayVector(keyColumns));
  std::shared_ptr<arrow::ChunkedArray> mask;
  if (is_head) {
    ARROW_ASSIGN_OR_RAISE(mask, zelk::GroupByHeadMask(keyArrays, n, dropna, true));
  } else {
    ARROW_ASSIGN_OR_RAISE(mask, zelk::GroupByTailMask(keyArrays, n, dropna, true));
  }
  return FilterRows(working, mask);
}

// ---------------------------------------------------------------------------
// Kernels

TableKernelResult groupby_agg(const TableHandle& table, const ColumnNameList& keys,
                              const FuncSpecList& funcs, const ColumnNameList& columns,
                              const ColumnNameList& relabels, tfrt::Attribute<bool> as_index,
                              tfrt::Attribute<bool> dropna, tfrt::Attribute<bool> sort) {
  ZELKBE_KERNEL_TRACE() << "groupby_agg\n";
  const bool old = vondrel::GetPdVersionUnder2();
  auto result = GroupByAggregate(table.table, keys, funcs, columns, relabels, nullptr, *as_index,
                                 *dropna, *sort, old, !old);
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

TableKernelResult groupby_select_agg(const TableHandle& table, const ColumnNameList& keys,
                                     const FuncSpecList& funcs, const ColumnNameList& columns,
                                     const ColumnNameList& relabels,
                                     const ColumnSelection& selection,
                                     tfrt::Attribute<bool> as_index, tfrt::Attribute<bool> dropna,
                                     tfrt::Attribute<bool> sort) {
  ZELKBE_KERNEL_TRACE() << "groupby_select_agg\n";
  const bool old = vondrel::GetPdVersionUnder2();
  auto result = GroupByAggregate(table.table, keys, funcs, columns, relabels, &selection, *as_index,
                                 *dropna, *sort, old, !old);
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

TableKernelResult groupby_transform(const TableHandle& table, const ColumnNameList& keys,
                                    const FuncSpecList& funcs, const ColumnNameList& columns,
                                    const ColumnNameList& relabels) {
  ZELKBE_KERNEL_TRACE() << "groupby_transform\n";
  auto result = GroupByTransform(table.table, keys, funcs, columns, relabels, nullptr, true,
                                 vondrel::GetPdVersionUnder2());
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

TableKernelResult groupby_select_transform(const TableHandle& table, const ColumnNameList& keys,
                                           const FuncSpecList& funcs, const ColumnNameList& columns,
                                           const ColumnNameList& relabels,
                                           const ColumnSelection& selection) {
  ZELKBE_KERNEL_TRACE() << "groupby_select_transform\n";
  auto result = GroupByTransform(table.table, keys, funcs, columns, relabels, &selection, true,
                                 vondrel::GetPdVersionUnder2());
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

TableKernelResult groupby_head(const TableHandle& table, const ColumnNameList& keys,
                               const ColumnSelection& selection, int64_t n,
                               tfrt::Attribute<bool> dropna, tfrt::Attribute<bool> with_selector) {
  ZELKBE_KERNEL_TRACE() << (*with_selector ? "groupby_select_head\n" : "groupby_head\n");
  auto result = GroupByHeadOrTailTable(table.table, keys, *with_selector ? &selection : nullptr, n,
                                       *dropna, true);
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

TableKernelResult groupby_tail(const TableHandle& table, const ColumnNameList& keys,
                               const ColumnSelection& selection, int64_t n,
                               tfrt::Attribute<bool> dropna, tfrt::Attribute<bool> with_selector) {
  ZELKBE_KERNEL_TRACE() << (*with_selector ? "groupby_select_tail\n" : "groupby_tail\n");
  auto result = GroupByHeadOrTailTable(table.table, keys, *with_selector ? &selection : nullptr, n,
                                       *dropna, false);
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

// The general kernel set's group-by, rolling windows, duplicates and set_index (kernels.cc).
void RegisterGroupByKernels(KernelList& kernels) {
  kernels.Add("vondrel.drop_duplicates", TFRT_KERNEL(drop_duplicates));
  kernels.Add("vondrel.duplicated", TFRT_KERNEL(duplicated));
  kernels.Add("vondrel.groupby_agg", TFRT_KERNEL(groupby_agg));
  kernels.Add("vondrel.groupby_corrwith", TFRT_KERNEL(groupby_corrwith));
  kernels.Add("vondrel.groupby_head", TFRT_KERNEL(groupby_head));
  kernels.Add("vondrel.groupby_rank", TFRT_KERNEL(groupby_rank));
  kernels.Add("vondrel.groupby_select_rank", TFRT_KERNEL(groupby_select_rank));
  kernels.Add("vondrel.groupby_shift", TFRT_KERNEL(groupby_shift));
  kernels.Add("vondrel.groupby_sorted_head", TFRT_KERNEL(groupby_sorted_head));
  kernels.Add("vondrel.groupby_tail", TFRT_KERNEL(groupby_tail));
  kernels.Add("vondrel.groupby_select_agg", TFRT_KERNEL(groupby_select_agg));
  kernels.Add("vondrel.groupby_select_transform", TFRT_KERNEL(groupby_select_transform));
  kernels.Add("vondrel.groupby_transform", TFRT_KERNEL(groupby_transform));
  kernels.Add("vondrel.rolling_aggregate", TFRT_KERNEL(rolling_aggregate));
  kernels.Add("vondrel.set_index", TFRT_KERNEL(set_index));
}

}  // namespace zelkbe
