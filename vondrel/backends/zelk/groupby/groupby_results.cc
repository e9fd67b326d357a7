// The grouping engines' results of a group-by made pandas' answer: medians
// of the collected lists, standard errors and means from sums (by the kernel
// library's zelk/groupby/aggregates/finish.h), the result types pandas keeps
// and the result table.
#include "vondrel/backends/zelk/groupby/groupby_results.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/util/bit_util.h>

#include "vondrel/backends/zelk/frames/object_origins.h"
#include "vondrel/backends/zelk/groupby/groupby_values.h"
#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/backends/zelk/table/column_ops.h"
#include "vondrel/backends/zelk/groupby/groupby_internal.h"
#include "zelk/compute/reductions.h"
#include "zelk/errors.h"
#include "zelk/parallel.h"
#include "zelk/groupby/aggregates/finish.h"
#include "zelk/type_dispatch.h"

namespace zelkbe {
namespace internal {

using vondrel::GroupByAggPlan;
using zelk::Reduction;

namespace cp = arrow::compute;

// pandas' standard error of the mean, std / sqrt(count): every "sem" result
// divided by the root of its count (the kernel library's), the appended
// counts then dropped.
arrow::Status FinishStandardErrors(const GroupByAggPlan& plan, ChunkedArrayVector& results,
                                   size_t first) {
  size_t j = first, funcs = 0;
  for (const auto& t : plan.targets) funcs += t.funcs.values.size();
  size_t count = first + funcs;
  if (results.size() <= count) return arrow::Status::OK();
  for (const auto& t : plan.targets) {
    for (const auto& f : t.funcs.values) {
      if (zelk::IsReduction(f, Reduction::kSem)) {
        const auto id = results.at(j)->type()->id();
        if (id == arrow::Type::BOOL || arrow::is_integer(id)) {
          // (an engine given no rows keeps its input's type)
          ARROW_ASSIGN_OR_RAISE(auto cast, cp::Cast(results.at(j), arrow::float64()));
          results.at(j) = cast.chunked_array();
        }
        ARROW_ASSIGN_OR_RAISE(results.at(j),
                              zelk::GroupStandardErrors(results.at(j), results.at(count++)));
      }
      ++j;
    }
  }
  results.resize(first + funcs);
  return arrow::Status::OK();
}

// A function no grouping engine has is the user's NotImplementedError, not
// the engines' lookup failure.
arrow::Status UnknownFunctionAsNotImplemented(const arrow::Status& status) {
  static const std::string kLookup = "No function registered with name: hash_";
  const std::string& message = status.message();
  const size_t at = message.find(kLookup);
  if (at == std::string::npos) return status;
  return arrow::Status::NotImplemented("group-by function '", message.substr(at + kLookup.size()),
                                       "' is not available");
}

namespace {

// The integers narrower than 64 bits.
using NarrowIntTypes = zelk::TypeSet<int8_t, int16_t, int32_t, uint8_t, uint16_t, uint32_t>;

bool IsNarrowInteger(arrow::Type::type id) { return zelk::IsInTypeSet(id, NarrowIntTypes{}); }

// The range of the narrower integer type `id` as 128-bit integers.
std::pair<__int128, __int128> IntegerRange(arrow::Type::type id) {
  using Range = std::pair<__int128, __int128>;
  return zelk::DispatchByType(
      id, NarrowIntTypes{},
      [](auto tag) {
        using T = decltype(tag);
        return Range{std::numeric_limits<T>::min(), std::numeric_limits<T>::max()};
      },
      [] { return Range{0, UINT32_MAX}; });
}

// A 64-bit sum or product of a narrower integer column in the column's own
// type when every value fits it, as pandas casts back; otherwise unchanged.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> NarrowWhereAllFit(
    const std::shared_ptr<arrow::ChunkedArray>& result,
    const std::shared_ptr<arrow::DataType>& type) {
  if (result->length() > result->null_count()) {
    ARROW_ASSIGN_OR_RAISE(auto range, cp::MinMax(result));
    const auto& pair = range.scalar_as<arrow::StructScalar>().value;
    auto value = [](const arrow::Scalar& s) -> __int128 {
      if (s.type->id() == arrow::Type::UINT64) {
        return static_cast<const arrow::UInt64Scalar&>(s).value;
      }
      return static_cast<const arrow::Int64Scalar&>(s).value;
    };
    const auto [lo, hi] = IntegerRange(type->id());
    if (value(*pair[0]) < lo || value(*pair[1]) > hi) return result;
  }
  ARROW_ASSIGN_OR_RAISE(auto cast, cp::Cast(result, type, cp::CastOptions::Unsafe()));
  return cast.chunked_array();
}

}  // namespace

namespace {

// The type pandas gives a reduction of a group-by of no rows, where it
// differs from the type the engines give (they keep the column's type when
// given no rows) and from the rules with rows: skew keeps the column's type,
// any and all are booleans, idxmin and idxmax the index's labels, and the
// statistics of pandas' nullable kinds are Float64. Null where no rule
// applies.
std::shared_ptr<arrow::DataType> TypeOfNoRows(const zelk::ReductionInfo& r, const ZelkTable& table,
                                              const std::shared_ptr<arrow::DataType>& source,
                                              bool masked, arrow::Type::type result) {
  if (r.id == Reduction::kSkew) return source;
  if (r.result == zelk::ReductionResult::kBoolean) return arrow::boolean();
  if (r.result == zelk::ReductionResult::kPosition) {
    const auto& index = table.IndexColumns();
    return index.size() == 1 ? index[0]->Type() : arrow::int64();
  }
  if (r.result == zelk::ReductionResult::kFloat64 && masked &&
      (result == arrow::Type::BOOL || arrow::is_integer(result))) {
    return arrow::float64();
  }
  return nullptr;
}

}  // namespace

// The result kinds pandas keeps, once the engines have answered: the
// aggregates of a float32 column stay float32 but for its quantiles (the
// counts and positions are integers anyway); the sum and product of booleans
// count in int64; a column of the nullable kinds has a missing median, not
// NaN, for a group without values; a group-by of no rows has the types of
// TypeOfNoRows.
arrow::Status FinishResultTypes(const std::shared_ptr<ZelkTable>& table, const GroupByAggPlan& plan,
                                const ChunkedArrayVector& values, ChunkedArrayVector& results,
                                size_t first) {
  size_t j = first;
  for (size_t ti = 0; ti < plan.targets.size(); ++ti) {
    const auto& t = plan.targets[ti];
    const bool column = t.index >= 0 && ti < values.size();
    const auto source = column ? values[ti]->type()->id() : arrow::Type::NA;
    const bool masked = column && static_cast<size_t>(t.index) < table->DataColumns().size() &&
                        table->DataColumns()[t.index]->HoldsMaskedValues();
    const bool half = column && static_cast<size_t>(t.index) < table->DataColumns().size() &&
                      table->DataColumns()[t.index]->Type()->id() == arrow::Type::HALF_FLOAT;
    for (const auto& f : t.funcs.values) {
      if (j >= results.size()) return arrow::Status::OK();
      auto& result = results[j++];
      const zelk::ReductionInfo* r = zelk::FindReduction(f);
      if (half && arrow::is_floating(result->type()->id())) {
        // The aggregates of half floats (made as float32) are half floats in
        // pandas, but the standard error, float64.
        const bool sem = r != nullptr && r->id == Reduction::kSem;
        ARROW_ASSIGN_OR_RAISE(auto cast, cp::Cast(result, sem ? arrow::float64() : arrow::float16(),
                                                  cp::CastOptions::Unsafe()));
        result = cast.chunked_array();
        continue;
      }
      const auto id = result->type()->id();
      const bool sum = r != nullptr && r->result == zelk::ReductionResult::kSum;  // sum, prod
      if (table->NumRows() == 0 && column && r != nullptr) {
        auto type = TypeOfNoRows(*r, *table, values[ti]->type(), masked, id);
        if (type != nullptr && !type->Equals(*result->type())) {
          ARROW_ASSIGN_OR_RAISE(auto cast, cp::Cast(result, type, cp::CastOptions::Unsafe()));
          result = cast.chunked_array();
          continue;
        }
      }
      // (a quantile of float32 is float64 but of pandas' Float32, Float32)
      if (source == arrow::Type::FLOAT && id == arrow::Type::DOUBLE &&
          (masked || !(r != nullptr && r->id == Reduction::kQuantile))) {
        ARROW_ASSIGN_OR_RAISE(auto cast,
                              cp::Cast(result, arrow::float32(), cp::CastOptions::Unsafe()));
        result = cast.chunked_array();
      } else if (sum && IsNarrowInteger(source) &&
                 (id == arrow::Type::INT64 || id == arrow::Type::UINT64)) {
        ARROW_ASSIGN_OR_RAISE(result, NarrowWhereAllFit(result, values[ti]->type()));
      } else if (source == arrow::Type::BOOL && sum && id == arrow::Type::UINT64) {
        ARROW_ASSIGN_OR_RAISE(auto cast, cp::Cast(result, arrow::int64()));
        result = cast.chunked_array();
      } else if (r != nullptr && r->result == zelk::ReductionResult::kFloat64 && !masked &&
                 (id == arrow::Type::BOOL || arrow::is_integer(id))) {
        // (an engine given no rows keeps its input's type)
        ARROW_ASSIGN_OR_RAISE(auto cast,
                              cp::Cast(result, arrow::float64(), cp::CastOptions::Unsafe()));
        result = cast.chunked_array();
      } else if (r != nullptr && r->result == zelk::ReductionResult::kBoolean &&
                 id != arrow::Type::BOOL && result->length() == 0) {
        // any and all of no groups (which the engine gives in its input's type).
        ARROW_ASSIGN_OR_RAISE(auto cast, cp::Cast(result, arrow::boolean()));
        result = cast.chunked_array();
      }
      if (masked && IsExactQuantile(f) && arrow::is_floating(result->type()->id())) {
        // A group without values has the median NaN: NA in the nullable kind.
        ARROW_ASSIGN_OR_RAISE(auto nan, cp::CallFunction("is_nan", {result}));
        ARROW_ASSIGN_OR_RAISE(
            auto kept,
            cp::CallFunction("if_else", {nan, arrow::MakeNullScalar(result->type()), result}));
        result = kept.chunked_array();
      }
      if (column && sum && source == arrow::Type::NA && result->length() == 0) {
        // No groups: the sum and product of objects without a value are
        // objects in pandas.
        ARROW_ASSIGN_OR_RAISE(result, arrow::ChunkedArray::MakeEmpty(arrow::null()));
      }
    }
  }
  return arrow::Status::OK();
}

// Replaces the collected lists of the exact-quantile aggregates by medians
// (the medians the engine computed, flagged in `direct` by aggregate
// position, get NaN for groups without values, as the lists' do) and the
// sums of groups without values by 0.
arrow::Status FinishExactQuantiles(const GroupByAggPlan& plan, const ChunkedArrayVector& values,
                                   ChunkedArrayVector& results, size_t first,
                                   const std::vector<bool>* direct) {
  size_t j = first;
  for (size_t ti = 0; ti < plan.targets.size(); ++ti) {
    const auto& t = plan.targets[ti];
    for (const auto& f : t.funcs.values) {
      const size_t a = j - first;
      if (j < results.size() && IsExactQuantile(f) && direct != nullptr && a < direct->size() &&
          (*direct)[a]) {
        if (results.at(j)->null_count() > 0) {
          ARROW_ASSIGN_OR_RAISE(
              auto filled,
              cp::CallFunction(
                  "coalesce",
                  {results.at(j), arrow::MakeScalar(std::numeric_limits<double>::quiet_NaN())}));
          results.at(j) = filled.chunked_array();
        }
      } else if (j < results.size() && IsExactQuantile(f)) {
        ARROW_ASSIGN_OR_RAISE(results.at(j), zelk::GroupMediansOfLists(results.at(j)));
      } else if (j < results.size() && zelk::IsReduction(f, Reduction::kSum) &&
                 results.at(j)->null_count() > 0) {
        ARROW_ASSIGN_OR_RAISE(auto zero, arrow::MakeScalar(results.at(j)->type(), 0));
        ARROW_ASSIGN_OR_RAISE(auto filled, cp::CallFunction("coalesce", {results.at(j), zero}));
        results.at(j) = filled.chunked_array();
      }
      ++j;
    }
  }
  return arrow::Status::OK();
}

namespace {

// Whether the result of a reduction of a column of pandas' nullable kinds
// is in those kinds: all but the counts of distinct values, the positions and
// the group sizes.
bool KeepsMaskedKind(const zelk::ReductionInfo* r) {
  if (r == nullptr) return true;
  switch (r->id) {
    case Reduction::kNunique:
    case Reduction::kIdxmax:
    case Reduction::kIdxmin:
    case Reduction::kSize:
      return false;
    default:
      return true;
  }
}

// Whether pandas gives the group-wise reduction `r` of numbers held as
// objects as objects.
static bool GivesObjects(const zelk::ReductionInfo* r) {
  if (r == nullptr) return false;
  switch (r->id) {
    case Reduction::kSum:
    case Reduction::kProd:
    case Reduction::kMean:
    case Reduction::kMedian:
    case Reduction::kVar:
    case Reduction::kSkew:
    case Reduction::kMin:
    case Reduction::kMax:
    case Reduction::kFirst:
    case Reduction::kLast:
      return true;
    default:
      return false;
  }
}

void insertGroupedDataColumns(ColumnVector& data, const std::shared_ptr<ZelkTable>& table,
                              const GroupByAggPlan& plan, const ChunkedArrayVector& results,
                              size_t first) {
  std::vector<ColumnVector> groups;
  size_t j = first;
  for (const auto& t : plan.targets) {
    ColumnVector group;
    // pandas answers a column of its nullable kinds in them (sum, mean, count,
    // any, ...), but for the counts of distinct values and the positions.
    const bool masked_target = t.index >= 0 &&
                               static_cast<size_t>(t.index) < table->DataColumns().size() &&
                               table->DataColumns()[t.index]->HoldsMaskedValues();
    // A categorical's first, last, min and max keep its categories' kind.
    const bool masked_categories = t.index >= 0 &&
                                   static_cast<size_t>(t.index) < table->DataColumns().size() &&
                                   table->DataColumns()[t.index]->HoldsMaskedCategories();
    // pandas reduces numbers held as objects (booleans beside missing values
    // among them, and an object column of None) to objects, but for the
    // counts, positions, truths and the spreads it computes in floats (std,
    // sem).
    const bool objects_target = t.index >= 0 &&
                                static_cast<size_t>(t.index) < table->DataColumns().size() &&
                                (PandasHoldsObjects(*table->DataColumns()[t.index]) ||
                                 table->DataColumns()[t.index]->Type()->id() == arrow::Type::NA);
    const bool floats_target = t.index >= 0 &&
                               static_cast<size_t>(t.index) < table->DataColumns().size() &&
                               PandasHoldsFloats(*table->DataColumns()[t.index]);
    for (size_t k = 0; k < t.outputNames.size(); ++k) {
      const zelk::ReductionInfo* r =
          k < t.funcs.values.size() ? zelk::FindReduction(t.funcs.values[k]) : nullptr;
      // pandas' first and last of text give None for a group without values.
      const bool none = r != nullptr && (r->id == Reduction::kFirst || r->id == Reduction::kLast) &&
                        arrow::is_string(*results.at(j)->type());
      const auto& result = results.at(j++);
      const bool masked = (masked_target && KeepsMaskedKind(r)) ||
                          (masked_categories && HasMaskedCategoryKind(*result->type()));
      // Integers beside missing values are pandas' float64: so are their sums,
      // products, extremes, firsts and lasts (counts and positions stay
      // integers).
      if (floats_target && GivesObjects(r) && arrow::is_integer(result->type()->id())) {
        auto floats = arrow::compute::Cast(result, arrow::float64());
        if (floats.ok()) {
          group.push_back(ChunkedArrayColumn::Make(t.outputNames[k], floats->chunked_array()));
          continue;
        }
      }
      // Times and durations held as objects: their extremes, firsts, lasts,
      // means and medians are objects (Timestamps, Timedeltas) too.
      const bool moved_times =
          r != nullptr &&
          (result->type()->id() == arrow::Type::TIMESTAMP ||
           result->type()->id() == arrow::Type::DURATION) &&
          (r->id == Reduction::kMin || r->id == Reduction::kMax || r->id == Reduction::kFirst ||
           r->id == Reduction::kLast || r->id == Reduction::kMean || r->id == Reduction::kMedian);
      if (objects_target && GivesObjects(r) &&
          (arrow::is_integer(result->type()->id()) || arrow::is_floating(result->type()->id()) ||
           result->type()->id() == arrow::Type::BOOL || moved_times)) {
        group.push_back(ChunkedArrayColumn::Make(t.outputNames[k], result, false, true));
        continue;
      }
      group.push_back(ChunkedArrayColumn::Make(t.outputNames[k], result, none || masked));
    }
    groups.push_back(std::move(group));
  }
  // The plan's targets are already in the result's order (a selection's
  // order, repeats included, or the order of the named columns), the order
  // the compiler derives the result's description from.
  for (auto& g : groups) data.insert(data.end(), g.begin(), g.end());
}

}  // namespace

// The result column of key i: a key of pandas' nullable kinds (or of
// categories of them) keeps it, and so does a key of pandas' Arrow-backed strings without missing
// keys (object_origins.h). Keys pandas holds as objects (booleans beside
// missing values among them) stay objects as columns; as an index (and as the
// columns of sizes alone, pandas' index reset) pandas infers their kind from
// the keys found (booleans give bool), and no key at all stays objects.
static std::shared_ptr<Column> GroupKeyColumn(const std::shared_ptr<ZelkTable>& table,
                                              const GroupByAggPlan& plan, size_t i,
                                              const std::shared_ptr<arrow::ChunkedArray>& values) {
  const auto& k = plan.keys[i];
  const auto& columns = k.isDataColumn ? table->DataColumns() : table->IndexColumns();
  const bool known = k.index >= 0 && static_cast<size_t>(k.index) < columns.size() &&
                     columns[k.index]->Type()->Equals(*values->type());
  const bool masked =
      known &&
      (columns[k.index]->HoldsMaskedValues() || columns[k.index]->HoldsMaskedCategories() ||
       (values->type()->id() == arrow::Type::LARGE_STRING && columns[k.index]->TextNullsAreNone() &&
        values->null_count() == 0 && ReadOnlyArrowStrings()));
  const bool sizes_only =
      !plan.targets.empty() && std::all_of(plan.targets.begin(), plan.targets.end(),
                                           [](const auto& t) { return t.index < 0; });
  const bool objects = known && (values->length() == 0 || !(plan.asIndex || sizes_only)) &&
                       MovedObjects(*columns[k.index], *values->type(), values->null_count());
  // Integers beside missing values are pandas' float64, missing keys dropped
  // or not.
  if (known) {
    auto floats = AsPandasHoldsThem(*columns[k.index], values);
    if (floats.ok() && *floats != values) return ChunkedArrayColumn::Make(k.name, *floats);
  }
  return ChunkedArrayColumn::Make(k.name, values, masked, objects);
}

void PlaceGroupKeys(const std::shared_ptr<ZelkTable>& table, const GroupByAggPlan& plan,
                    const ChunkedArrayVector& results, ColumnVector& data, ColumnVector& index) {
  for (size_t i = 0; i < plan.keys.size(); ++i) {
    auto column = GroupKeyColumn(table, plan, i, results.at(i));
    if (plan.asIndex) {
      index.push_back(column);
    } else if (plan.keys[i].asColumn) {
      data.push_back(column);
    }
  }
}

std::shared_ptr<ZelkTable> make_table_from_groupby_agg(const std::shared_ptr<ZelkTable>& table,
                                                       const GroupByAggPlan& plan,
                                                       const ChunkedArrayVector& results,
                                                       bool with_keys) {
  ColumnVector data, index;
  size_t first = 0;
  if (with_keys) {
    PlaceGroupKeys(table, plan, results, data, index);
    first = plan.keys.size();
  } else {
    index = table->IndexColumns();
  }
  insertGroupedDataColumns(data, table, plan, results, first);
  if (with_keys && index.empty()) {
    return ZelkTable::Make(data, plan.column_index_names, false, -1);
  }
  return ZelkTable::Make(data, index, plan.column_index_names, index.size() > 1, -1);
}

// Replaces each derived mean's count by sum / count (missing without values).
arrow::Status FinishMeansFromSums(const std::vector<MeanFromSum>& derived,
                                  ChunkedArrayVector& results, size_t first) {
  for (const auto& d : derived) {
    ARROW_ASSIGN_OR_RAISE(
        results.at(first + d.mean),
        zelk::GroupMeansFromSums(results.at(first + d.sum), results.at(first + d.mean)));
  }
  return arrow::Status::OK();
}

bool AnyExactQuantile(const GroupByAggPlan& plan) {
  for (const auto& t : plan.targets)
    for (const auto& f : t.funcs.values)
      if (IsExactQuantile(f)) return true;
  return false;
}

}  // namespace internal
}  // namespace zelkbe
