// The catalogue of reductions: for every reduction the library and the
// backend know by name (pandas' names: "sum", "std", "nunique", ...), its
// aliases, the column kinds it takes, its result type rule, its group-by,
// rolling and row-wise forms and what a group without rows gives. Readers
// look a name up once per call or column and switch over `Reduction`; no
// reader compares a reduction's name with text of its own.
//
// Adding a reduction: a `Reduction` value and its row in reductions.cc (the
// facts every reader takes from it), then the kernels of the forms it has
// where no existing kernel serves: a whole-column function of
// zelk::CallFunction under the row's `function` name (Arrow's serve
// AggregateColumn as they are), a typed rolling loop (DriverFor in
// statistics/rolling.cc), a group-by engine function (groupby/aggregates,
// named by the row), a row-wise kernel (the backend's reduction_rowwise.cc).
#pragma once

#include <cstdint>
#include <string_view>

namespace zelk {

enum class Reduction : uint8_t {
  kCount,
  kSize,
  kNunique,
  kSum,
  kProd,
  kMean,
  kMedian,
  kQuantile,
  kStd,
  kVar,
  kSem,
  kSkew,
  kKurt,
  kMin,
  kMax,
  kFirst,
  kLast,
  kNth,
  kAny,
  kAll,
  kIdxmin,
  kIdxmax,
};

// The number of `Reduction` values (kIdxmax is the last).
inline constexpr int kNumReductions = static_cast<int>(Reduction::kIdxmax) + 1;

// Column kinds a reduction takes besides numbers and booleans (which every
// reduction takes). A bit set.
enum ReductionKinds : uint8_t {
  kTakesText = 1,        // string columns (a group-by refuses the others on text)
  kTakesCategories = 2,  // dictionary (categorical) columns, likewise
  kTakesTimestamps = 4,  // timestamps reach a group-by's kernels (only sum is refused up front)
};

// Column kinds whose reduction pandas refuses with a TypeError in a
// reduction of a whole column (a Series, a frame's column): a bit set.
// Numeric-only reductions refuse text, timestamps and categoricals by that
// rule already; these bits name pandas' refusals of each reduction in full.
enum ReductionRefusals : uint8_t {
  kRefusesText = 1,
  kRefusesTimestamps = 2,
  kRefusesDurations = 4,
  kRefusesCategories = 8,
};

// The type of a reduction's result.
enum class ReductionResult : uint8_t {
  kInt64,     // an int64 count whatever the column (count, size)
  kBoolean,   // a boolean (any, all)
  kDistinct,  // a number of distinct values
  kFloat64,   // a float64 statistic (of a timestamp or duration column: of that
              // type; of float32 and float16 columns, of their width, as pandas)
  kSum,       // the column's kind, integers widened to 64 bits: int64 for signed
              // integers and booleans, uint64 for unsigned ones (sum, prod)
  kInput,     // a value of the column, in its type (min, max, first, last, nth)
  kPosition,  // a row label (idxmin, idxmax)
};

// What a group without rows (an unused category of a categorical key) gives.
enum class EmptyGroup : uint8_t { kMissing, kZero, kOne, kFalse, kTrue };

// How a group-by asks the engines for a reduction: the options of its
// function (the backend's MapFunction writes them).
enum class GroupByRequest : uint8_t {
  kPlain,       // the function's default options
  kLists,       // the groups' values collected (exact quantiles); a count in a transform
  kSum,         // default options; nulls skipped with no minimum count in a transform
  kNoMinCount,  // nulls skipped, no minimum count (prod; any and all of no values are False, True)
  kMoment,      // bias-corrected skew or kurtosis options, nulls skipped
  kCountAll,    // every row counted, nulls included (size)
  kSampleSpread,  // one delta degree of freedom, nulls skipped (std, var, sem)
};

struct ReductionInfo {
  Reduction id;
  // The pandas name: the name in a program.
  std::string_view name;
  // The name of the function zelk::CallFunction computes the reduction of a
  // whole column by (Arrow's, or the library's own "size", "skew", "kurt");
  // empty when none does. Where it differs from `name` it is the
  // reduction's alias ("stddev" for "std"), which the column reductions
  // (AggregateColumn) and rolling windows (RollingAggregate) also accept.
  std::string_view function;
  uint8_t kinds;  // ReductionKinds bits
  // Numeric-only in a column reduction: a column of another kind (after
  // timestamps became integers for mean and median) is refused, or left out
  // under numeric_only. A fact of the pandas name alone, not of the alias.
  bool numeric_only;
  // ReductionRefusals bits: the kinds pandas refuses for this reduction of a
  // whole column (those a numeric-only reduction refuses included).
  uint8_t refuses;
  ReductionResult result;
  // The group-by engines' function ("hash_sum") and how it is asked for;
  // empty when no engine has one (the request then names "hash_" + name and
  // the engines refuse it).
  std::string_view groupby_function;
  GroupByRequest groupby_request;
  // The power of a moment statistic: 3 for skew, 4 for kurt (booleans enter
  // it as numbers); 0 for the others.
  uint8_t moment;
  bool rolling;  // rolling windows by typed loops (RollingAggregate)
  bool rowwise;  // a row-wise form across columns (axis=1)
  EmptyGroup empty_group;
  // Of a column of pandas' nullable floats that holds NaN as a value (0 / 0
  // of Float64): the NaN reaches the result, which pandas gives as NA (sum,
  // mean, min, ...); the others skip it (median) or count it (count).
  bool nan_value_gives_na;
};

// The reduction of a pandas name, or null.
const ReductionInfo* FindReduction(std::string_view name);

// The reduction of a pandas name or of its alias, or null.
const ReductionInfo* FindReductionOrAlias(std::string_view name);

// The reduction that zelk::CallFunction computes under `function`, or null.
const ReductionInfo* FindReductionByFunction(std::string_view function);

// The catalogue's row of `id`.
const ReductionInfo& GetReduction(Reduction id);

// The id of a pandas name's reduction, when the name has one.
inline bool IsReduction(std::string_view name, Reduction id) {
  const ReductionInfo* r = FindReduction(name);
  return r != nullptr && r->id == id;
}

}  // namespace zelk
