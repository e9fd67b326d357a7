// Column reductions by pandas names (the catalogue of reductions, compute/
// reductions.h, says what each name is), and the in-house selection median.
#include <algorithm>
#include <cmath>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "zelk/compute/function.h"
#include "zelk/compute/reductions.h"
#include "zelk/concatenate.h"
#include "zelk/errors.h"
#include "zelk/groupby/groupby.h"
#include "zelk/deep_copy.h"
#include "zelk/compute/categories_kept.h"
#include "zelk/dictionary/dict.h"
#include "zelk/statistics/statistics.h"
#include "zelk/text/time_units.h"
#include "zelk/type_dispatch.h"
#include "zelk/utils.h"

namespace zelk {

namespace {

using arrow::ChunkedArray;
using arrow::DataType;
using arrow::Datum;
using arrow::Result;
using arrow::Scalar;
using arrow::Status;
using arrow::Type;

// The reduction of a name that a column reduction takes: a pandas name or
// its alias ("stddev" for "std"); any other name is Arrow's scalar aggregate
// of that name.
struct NamedReduction {
  const std::string& name;
  const ReductionInfo* reduction;  // null: none of the catalogue's

  bool Is(Reduction id) const { return reduction != nullptr && reduction->id == id; }
  // The catalogue's result rule of a reduction whose type does not follow
  // the column's (a count, a number of distinct values, a boolean).
  bool FixedResultType() const {
    return reduction != nullptr && (reduction->result == ReductionResult::kInt64 ||
                                    reduction->result == ReductionResult::kDistinct ||
                                    reduction->result == ReductionResult::kBoolean);
  }
  // Numeric-only by its pandas name (an alias is not).
  bool NumericOnly() const {
    return reduction != nullptr && reduction->numeric_only && reduction->name == name;
  }
  // The function the dispatcher computes it by: the catalogue's for a
  // reduction that has one ("product" for "prod"), else the name itself.
  std::string Function() const {
    if (reduction != nullptr && !reduction->function.empty())
      return std::string(reduction->function);
    return name;
  }
};

// pandas' dtype text of a timestamp or duration type ("datetime64[ns]",
// "datetime64[ns, UTC]", "timedelta64[s]").
std::string TemporalDtypeText(const DataType& type) {
  const auto unit = TimeUnitText;
  if (type.id() == Type::TIMESTAMP) {
    const auto& t = static_cast<const arrow::TimestampType&>(type);
    if (t.timezone().empty()) return std::string("datetime64[") + unit(t.unit()) + "]";
    return std::string("datetime64[") + unit(t.unit()) + ", " + t.timezone() + "]";
  }
  return std::string("timedelta64[") + unit(static_cast<const arrow::DurationType&>(type).unit()) +
         "]";
}

// pandas' TypeError for a reduction it refuses on a column of this kind (the
// catalogue's refusals). Kinds a numeric-only reduction refuses are left to
// that check, whose text is the library's own.
Status CheckRefusal(const NamedReduction& n, const DataType& type) {
  if (n.reduction == nullptr) return Status::OK();
  if (n.NumericOnly() && !IsNumericLike(type, true, true)) return Status::OK();
  const uint8_t refuses = n.reduction->refuses;
  const std::string& name = n.name;
  switch (type.id()) {
    case Type::TIMESTAMP:
      if (refuses & kRefusesTimestamps) {
        return TypeError("'DatetimeArray' with dtype ", TemporalDtypeText(type),
                         " does not support reduction '", name, "'");
      }
      break;
    case Type::DURATION:
      if (refuses & kRefusesDurations) {
        return TypeError("'TimedeltaArray' with dtype ", TemporalDtypeText(type),
                         " does not support reduction '", name, "'");
      }
      break;
    case Type::DICTIONARY:
      if (refuses & kRefusesCategories) {
        return TypeError("'Categorical' with dtype category does not support reduction '", name,
                         "'");
      }
      break;
    case Type::LARGE_STRING:
      // (pandas' string dtype, the one text held as large strings, refuses
      // the truth of its texts, which object text answers)
      if (n.Is(Reduction::kAny) || n.Is(Reduction::kAll)) {
        return TypeError("Cannot perform reduction '", name, "' with string dtype");
      }
      [[fallthrough]];
    case Type::STRING:
      if (refuses & kRefusesText) {
        return TypeError("dtype ", type.name(), " does not support reduction '", name, "'");
      }
      break;
    default:
      break;
  }
  return Status::OK();
}

// The type pandas gives the result of reduction `n` of a column of `type`
// (the column as it came, before any of the steps below): sums and products
// of signed integers, booleans and missing values only are int64, of
// unsigned integers uint64;
// statistics (but quantiles) and sums of float32 and float16 columns keep
// that width. Null
// when the steps' own type stands (every other case).
std::shared_ptr<DataType> PandasResultType(const NamedReduction& n, const DataType& type) {
  // (A quantile interpolates in float64 whatever the width, as NumPy's.)
  if (n.reduction == nullptr || n.Is(Reduction::kQuantile)) return nullptr;
  const ReductionResult rule = n.reduction->result;
  const auto id = type.id();
  if (rule == ReductionResult::kSum) {
    // (an object column without a value sums to pandas' integer 0)
    if (id == Type::BOOL || arrow::is_signed_integer(id) || id == Type::NA) return arrow::int64();
    if (arrow::is_unsigned_integer(id)) return arrow::uint64();
  }
  if (rule == ReductionResult::kSum || rule == ReductionResult::kFloat64 ||
      rule == ReductionResult::kInput) {
    if (id == Type::FLOAT) return arrow::float32();
    if (id == Type::HALF_FLOAT) return arrow::float16();
  }
  return nullptr;
}

// Whether a column of Arrow's null type gives a null scalar of that type
// without a call: the order statistics (median, quantile and Arrow's
// approximate ones), which have no kernel for it.
bool NullColumnGivesNull(const NamedReduction& n) {
  if (n.reduction != nullptr) return n.Is(Reduction::kMedian) || n.Is(Reduction::kQuantile);
  static const char* const kArrowOrderStatistics[] = {"approximate_median", "tdigest"};
  for (const char* s : kArrowOrderStatistics) {
    if (n.name == s) return true;
  }
  return false;
}

// Number of distinct non-null values: the group-by's distinct values without
// their null entry (a dictionary column counts the values its rows use). A
// NaN counts as one value of its own, as it does for count; -0.0 is 0.0.
bool HoldsNaN(const ChunkedArray& column) {
  const auto id = column.type()->id();
  if (id != Type::FLOAT && id != Type::DOUBLE) return false;
  for (const auto& chunk : column.chunks()) {
    const auto& d = *chunk->data();
    for (int64_t i = 0; i < d.length; ++i) {
      const bool nan = id == Type::FLOAT ? std::isnan(d.GetValues<float>(1)[i])
                                         : std::isnan(d.GetValues<double>(1)[i]);
      if (nan && d.IsValid(i)) return true;
    }
  }
  return false;
}

Result<int64_t> CountDistinctNonNull(const std::shared_ptr<ChunkedArray>& column) {
  if (column->type()->id() == Type::NA || column->null_count() == column->length()) return 0;
  ARROW_ASSIGN_OR_RAISE(auto unique, get_unique_elements(column, false));
  return unique->length() - (unique->null_count() > 0 ? 1 : 0) + (HoldsNaN(*column) ? 1 : 0);
}
// ---------------------------------------------------------------------------

// The function `function` of the library's dispatcher over the column, for
// the reduction `n` names.
Result<std::shared_ptr<Scalar>> callAggregation(const NamedReduction& n,
                                                const std::string& function,
                                                const std::shared_ptr<ChunkedArray>& column,
                                                const arrow::compute::FunctionOptions* options) {
  if (column->type()->id() == Type::NA && NullColumnGivesNull(n)) {
    return arrow::MakeNullScalar(arrow::null());
  }
  ARROW_ASSIGN_OR_RAISE(auto d, zelk::CallFunction(function, {Datum(column)}, options, nullptr));
  if (n.Is(Reduction::kQuantile)) {
    if (!d.is_array()) return Status::Invalid("quantile: unexpected datum: ", d.ToString());
    return d.make_array()->GetScalar(0);
  }
  if (!d.is_scalar()) return Status::Invalid(function, ": unexpected datum: ", d.ToString());
  return d.scalar();
}

// The general case hands the name to the dispatcher with scalar-aggregate
// options, so it may name only a function that reads those: the library's own
// "size", "skew" and "kurt", or one of Arrow's reductions that takes them
// (sum, mean, min, max, product, first, last, any, all, approximate_median
// and the like). Any other function of Arrow's registry (a vector function, a
// scalar function, or a reduction with options of another kind) is refused; a
// name that no function bears is left to the dispatcher, whose failure names
// it.
Status CheckGeneralReduction(const NamedReduction& n) {
  // The library's own: size and the moments (the catalogue's powers).
  if (n.Is(Reduction::kSize) || (n.reduction != nullptr && n.reduction->moment != 0)) {
    return Status::OK();
  }
  // A reduction of the catalogue without a whole-column function (nth,
  // idxmin, idxmax) has another form of its own.
  if (n.reduction != nullptr && n.reduction->function.empty()) {
    return Status::NotImplemented("reduction '", n.name, "' of a whole column is not supported");
  }
  const std::string name = n.Function();
  auto function = arrow::compute::GetFunctionRegistry()->GetFunction(name);
  if (!function.ok()) return Status::OK();
  const auto& f = **function;
  if (f.kind() == arrow::compute::Function::SCALAR_AGGREGATE &&
      dynamic_cast<const arrow::compute::ScalarAggregateOptions*>(f.default_options()) != nullptr) {
    return Status::OK();
  }
  return Status::NotImplemented("reduction '", name, "' is not supported");
}

// Answers count, sum, mean and nunique of a boolean column from its true
// count; declines (an error status) otherwise.
Result<std::shared_ptr<Scalar>> BooleanShortcut(const std::shared_ptr<ChunkedArray>& column,
                                                const NamedReduction& n) {
  if (!(n.Is(Reduction::kSum) || n.Is(Reduction::kMean) || n.Is(Reduction::kCount) ||
        n.Is(Reduction::kNunique))) {
    return Status::Invalid("zelk boolean-agg optimizer is not available for func: ", n.name);
  }
  const int64_t len = column->length(), nulls = column->null_count();
  if (nulls == len) return Status::Invalid("boolean column with full of nulls");
  if (n.Is(Reduction::kCount)) return std::make_shared<arrow::Int64Scalar>(len - nulls);
  const int64_t t = GetMaskVectorTrueCount(Datum(column));
  if (n.Is(Reduction::kSum)) return std::make_shared<arrow::Int64Scalar>(t);
  if (n.Is(Reduction::kMean)) {
    return std::make_shared<arrow::DoubleScalar>(static_cast<double>(t) /
                                                 static_cast<double>(len - nulls));
  }
  return std::make_shared<arrow::Int64Scalar>(t > 0 && len - t > nulls ? 2 : 1);
}

// `s` as a scalar of `type` by Arrow's cast (which converts to and from half
// floats; the scalar's own conversion does not).
Result<std::shared_ptr<Scalar>> CastScalar(const std::shared_ptr<Scalar>& s,
                                           const std::shared_ptr<DataType>& type) {
  ARROW_ASSIGN_OR_RAISE(
      auto d, arrow::compute::Cast(Datum(s), type, arrow::compute::CastOptions::Unsafe()));
  return d.scalar();
}

// A float64 scalar (the result of a reduction over int64 values) as a scalar
// of a temporal type: the value truncated to an integer.
Result<std::shared_ptr<Scalar>> CastBack(const std::shared_ptr<Scalar>& s,
                                         const std::shared_ptr<DataType>& type) {
  if (!s->is_valid) return arrow::MakeNullScalar(type);
  if (s->type->id() == Type::DOUBLE) {
    const double v = static_cast<const arrow::DoubleScalar&>(*s).value;
    if (!std::isfinite(v)) return arrow::MakeNullScalar(type);
    return arrow::MakeScalar(type, static_cast<int64_t>(v));
  }
  ARROW_ASSIGN_OR_RAISE(auto d, CastTo(Datum(s), type, false, true));
  return d.scalar();
}

// The reduction of the column (prepared by aggregateColumnBy).
Result<std::shared_ptr<Scalar>> ComputeReduction(const NamedReduction& n,
                                                 const std::shared_ptr<ChunkedArray>& column,
                                                 const AggregateOptions& options) {
  if (n.reduction != nullptr) {
    switch (n.reduction->id) {
      case Reduction::kCount: {
        arrow::compute::CountOptions o(arrow::compute::CountOptions::ONLY_VALID);
        return callAggregation(n, n.name, column, &o);
      }
      case Reduction::kNunique: {
        // A categorical over one dictionary counts its codes (categories of
        // any type, intervals among them).
        std::shared_ptr<ChunkedArray> counted = column;
        if (column->type()->id() == Type::DICTIONARY && IsIdenticalDictionary(column)) {
          ARROW_ASSIGN_OR_RAISE(counted, DictionaryCodes(column));
        }
        ARROW_ASSIGN_OR_RAISE(int64_t count, CountDistinctNonNull(counted));
        return std::make_shared<arrow::Int64Scalar>(count);
      }
      case Reduction::kStd:
      case Reduction::kVar: {
        arrow::compute::VarianceOptions o(options.ddof, true, 0);
        return callAggregation(n, std::string(n.reduction->function), column, &o);
      }
      case Reduction::kSem: {
        // pandas' standard error: sqrt(var) / sqrt(count).
        arrow::compute::VarianceOptions o(options.ddof, true, 0);
        ARROW_ASSIGN_OR_RAISE(auto var, callAggregation(n, "variance", column, &o));
        if (!var->is_valid) return arrow::MakeNullScalar(arrow::float64());
        arrow::compute::CountOptions valid(arrow::compute::CountOptions::ONLY_VALID);
        ARROW_ASSIGN_OR_RAISE(auto count, callAggregation(n, "count", column, &valid));
        const double v = static_cast<const arrow::DoubleScalar&>(*var).value;
        const double c = static_cast<double>(static_cast<const arrow::Int64Scalar&>(*count).value);
        return std::make_shared<arrow::DoubleScalar>(std::sqrt(v) / std::sqrt(c));
      }
      case Reduction::kQuantile: {
        arrow::compute::QuantileOptions o(0.5, arrow::compute::QuantileOptions::LINEAR, true, 0);
        return callAggregation(n, n.name, column, &o);
      }
      case Reduction::kMedian:
        return CalculateMedian(column, true);
      default:
        break;
    }
  }
  // The library's own functions and Arrow's reductions, by the catalogue's
  // function (or the name given).
  ARROW_RETURN_NOT_OK(CheckGeneralReduction(n));
  arrow::compute::ScalarAggregateOptions o(true, 1);
  return callAggregation(n, n.Function(), column, &o);
}

Result<std::shared_ptr<Scalar>> aggregateColumnBy(std::shared_ptr<ChunkedArray> column,
                                                  const std::string& name,
                                                  const AggregateOptions& options) {
  const NamedReduction n{name, FindReductionOrAlias(name)};
  const std::shared_ptr<DataType> given = column->type();
  // pandas' refusals of this kind of column.
  if (options.error_on_non_numeric) ARROW_RETURN_NOT_OK(CheckRefusal(n, *given));
  // 0. min and max of a categorical follow the order of its categories.
  if (given->id() == Type::DICTIONARY && (n.Is(Reduction::kMin) || n.Is(Reduction::kMax))) {
    return CategoricalExtreme(*column, n.Is(Reduction::kMax), name);
  }
  // Half floats are reduced as float32 (exact; Arrow has few half-float
  // kernels) and their results narrowed back below.
  if (given->id() == Type::HALF_FLOAT) {
    ARROW_ASSIGN_OR_RAISE(column, CastChunkedArray(column, arrow::float32()));
  }
  // 1. Boolean coercion for all / any.
  if (column->type()->id() != Type::BOOL && (n.Is(Reduction::kAll) || n.Is(Reduction::kAny))) {
    ARROW_ASSIGN_OR_RAISE(column, CastChunkedArray(column, arrow::boolean()));
  }
  // 2. Boolean shortcut.
  if (column->type()->id() == Type::BOOL) {
    auto r = BooleanShortcut(column, n);
    if (r.ok()) return r;
    // No value (no rows, or only missing ones): pandas' min, max and spread
    // of booleans are float64 NaN.
    if (column->null_count() == column->length() &&
        (n.Is(Reduction::kMin) || n.Is(Reduction::kMax) || n.Is(Reduction::kStd) ||
         n.Is(Reduction::kVar))) {
      return arrow::MakeNullScalar(arrow::float64());
    }
    if (n.Is(Reduction::kMedian)) {
      ARROW_ASSIGN_OR_RAISE(column, CastChunkedArray(column, arrow::int64()));
    }
  }
  // 3. Temporal columns: the mean and median of timestamps are timestamps,
  // their spread a duration of their unit.
  std::shared_ptr<DataType> cast_back;
  if (column->type()->id() == Type::TIMESTAMP &&
      (n.Is(Reduction::kMean) || n.Is(Reduction::kMedian) || n.Is(Reduction::kStd))) {
    cast_back = n.Is(Reduction::kStd)
                    ? arrow::duration(static_cast<const arrow::TimestampType&>(*given).unit())
                    : column->type();
    ARROW_ASSIGN_OR_RAISE(column, CastChunkedArray(column, arrow::int64()));
  } else if (column->type()->id() == Type::DURATION) {
    if (!n.FixedResultType()) cast_back = column->type();
    ARROW_ASSIGN_OR_RAISE(column, CastChunkedArray(column, arrow::int64()));
  }
  // A column of Arrow's null type holds missing values only: the moments
  // (whose Arrow kernels take no null type) read them as float64 (NaN).
  if (column->type()->id() == Type::NA &&
      (n.Is(Reduction::kStd) || n.Is(Reduction::kVar) || n.Is(Reduction::kSem) ||
       n.Is(Reduction::kSkew) || n.Is(Reduction::kKurt))) {
    ARROW_ASSIGN_OR_RAISE(column, MakeChunkedArrayOfNull(column, arrow::float64(), false));
  }
  // 4. Numeric-only check.
  if (n.NumericOnly() && !IsNumericLike(*column->type(), true, true)) {
    if (options.error_on_non_numeric) {
      if (column->type()->id() == Type::DICTIONARY) {
        return TypeError("'Categorical' with dtype category does not support reduction '", name,
                         "'");
      }
      return TypeError("dtype ", column->type()->name(), " does not support reduction '", name,
                       "'");
    }
    return arrow::MakeNullScalar(arrow::null());
  }
  // 5. Computation.
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<Scalar> result, ComputeReduction(n, column, options));
  // 6. Cast back. pandas adds durations as floats and refuses a sum beyond
  // the range of int64 nanoseconds (which the integer sum would wrap).
  if (cast_back != nullptr && cast_back->id() == Type::DURATION && n.Is(Reduction::kSum) &&
      result->is_valid) {
    ARROW_ASSIGN_OR_RAISE(auto doubles, CastChunkedArray(column, arrow::float64()));
    ARROW_ASSIGN_OR_RAISE(auto total, zelk::CallFunction("sum", {Datum(doubles)}, nullptr));
    const auto& sum = static_cast<const arrow::DoubleScalar&>(*total.scalar());
    if (sum.is_valid && std::fabs(sum.value) > 9223372036854775807.0) {
      if (options.duration_overflow_missing) return arrow::MakeNullScalar(cast_back);
      return ValueError("overflow in timedelta operation");
    }
  }
  if (cast_back != nullptr) {
    ARROW_ASSIGN_OR_RAISE(result, CastBack(result, cast_back));
  }
  // 7. Null results: the sum of no values is a zero, their product a one (of
  // pandas' type with typed results, else float64); all of none is true, any
  // false.
  const std::shared_ptr<DataType> pandas_type = PandasResultType(n, *given);
  if (!result->is_valid) {
    const bool sum = n.Is(Reduction::kSum), prod = n.Is(Reduction::kProd);
    if ((sum || prod) && cast_back != nullptr && cast_back->id() == Type::DURATION) {
      // The sum of no durations is a zero duration.
      return arrow::MakeScalar(cast_back, 0);
    }
    if (sum || prod) {
      std::shared_ptr<DataType> type = arrow::float64();
      if (options.typed_empty_sum && pandas_type != nullptr) type = pandas_type;
      return CastScalar(arrow::MakeScalar(sum ? 0.0 : 1.0), type);
    }
    if (n.Is(Reduction::kAll)) return std::make_shared<arrow::BooleanScalar>(true);
    if (n.Is(Reduction::kAny)) return std::make_shared<arrow::BooleanScalar>(false);
  }
  // 8. pandas' result type (integers widened to 64 bits, floats of their
  // width).
  if (pandas_type != nullptr && cast_back == nullptr && !result->type->Equals(*pandas_type)) {
    if (!result->is_valid) return arrow::MakeNullScalar(pandas_type);
    ARROW_ASSIGN_OR_RAISE(result, CastScalar(result, pandas_type));
  }
  return result;
}

// ---------------------------------------------------------------------------
// Selection median
// ---------------------------------------------------------------------------
template <typename T>
Result<std::shared_ptr<Scalar>> CalculateMedianImpl(const std::shared_ptr<ChunkedArray>& column,
                                                    bool parallel) {
  if (parallel) ZELK_LOG(3) << "CalculateMedianImpl started\n";
  std::shared_ptr<arrow::Array> copy;
  if (column->num_chunks() == 1) {
    ARROW_ASSIGN_OR_RAISE(copy, DeepCopy(column->chunk(0)));
  } else {
    ARROW_ASSIGN_OR_RAISE(copy, Concatenate(column->chunks(), parallel));
    if (copy.get() == column->chunk(0).get()) {
      ARROW_ASSIGN_OR_RAISE(copy, DeepCopy(copy));
    }
  }
  T* v = reinterpret_cast<T*>(copy->data()->buffers[1]->mutable_data()) + copy->offset();
  int64_t n = copy->length();
  if constexpr (std::is_floating_point_v<T>) {
    // NaN is left out: it has no place in the order.
    n = std::partition(v, v + n, [](T x) { return !std::isnan(x); }) - v;
    if (n == 0) return arrow::MakeNullScalar(arrow::float64());
  }
  const int64_t k = n / 2;
  std::nth_element(v, v + k, v + n);
  double median;
  if (n % 2 == 1) {
    median = static_cast<double>(v[k]);
  } else {
    const T m = *std::max_element(v, v + k);
    median = (static_cast<double>(m) + static_cast<double>(v[k])) * 0.5;
  }
  if (parallel) ZELK_LOG(3) << "CalculateMedianImpl finished\n";
  return std::make_shared<arrow::DoubleScalar>(median);
}

}  // namespace

Result<std::shared_ptr<Scalar>> CalculateMedian(std::shared_ptr<ChunkedArray> column,
                                                bool parallel) {
  if (column == nullptr) return Status::Invalid("column is null");
  const int64_t n = column->length();
  if (n == 0 || column->type()->id() == Type::NA || column->null_count() == n) {
    return arrow::MakeNullScalar(arrow::float64());
  }
  if (column->type()->id() == Type::HALF_FLOAT) {
    // Exact in float32; Arrow's quantile has no half-float kernel.
    ARROW_ASSIGN_OR_RAISE(column, CastChunkedArray(column, arrow::float32()));
  }
  // Exact selection for numeric columns without nulls, Arrow's quantile otherwise.
  const auto by_quantile = [&]() -> Result<std::shared_ptr<Scalar>> {
    arrow::compute::QuantileOptions o(0.5, arrow::compute::QuantileOptions::LINEAR, true, 0);
    ARROW_ASSIGN_OR_RAISE(auto d, zelk::CallFunction("quantile", {Datum(column)}, &o, nullptr));
    if (!d.is_array()) return Status::Invalid("quantile: unexpected datum: ", d.ToString());
    ARROW_ASSIGN_OR_RAISE(auto s, d.make_array()->GetScalar(0));
    if (s->type->id() != Type::DOUBLE) {
      if (!s->is_valid) return arrow::MakeNullScalar(arrow::float64());
      ARROW_ASSIGN_OR_RAISE(s, s->CastTo(arrow::float64()));
    }
    return s;
  };
  if (column->null_count() > 0) return by_quantile();
  return DispatchByType(
      column->type()->id(), kNumeric,
      [&](auto tag) {
        return CalculateMedianImpl<DispatchedType<decltype(tag)>>(column, parallel);
      },
      by_quantile);
}

Result<std::vector<std::shared_ptr<Scalar>>> AggregateColumn(std::shared_ptr<ChunkedArray> column,
                                                             const std::vector<std::string>& names,
                                                             const AggregateOptions* options) {
  static const AggregateOptions defaultOptions;
  const AggregateOptions& opts = options != nullptr ? *options : defaultOptions;
  std::vector<std::shared_ptr<Scalar>> out;
  if (names.empty()) return out;
  if (column == nullptr) return Status::Invalid("column is null");
  out.reserve(names.size());
  for (const auto& name : names) {
    ARROW_ASSIGN_OR_RAISE(auto s, aggregateColumnBy(column, name, opts));
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace zelk
