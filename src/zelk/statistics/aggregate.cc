// Column reductions by pandas names, and the in-house selection median.
#include <algorithm>
#include <cmath>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "zelk/compute/function.h"
#include "zelk/concatenate.h"
#include "zelk/errors.h"
#include "zelk/groupby/groupby.h"
#include "zelk/selection/selection.h"
#include "zelk/statistics/statistics.h"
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

bool NameIn(const std::string& name, std::initializer_list<const char*> list) {
  for (const char* s : list) {
    if (name == s) return true;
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

Result<std::shared_ptr<Scalar>> callAggregation(const std::string& name,
                                                const std::shared_ptr<ChunkedArray>& column,
                                                const arrow::compute::FunctionOptions* options) {
  if (column->type()->id() == Type::NA && !is_null_supporting_agg(name)) {
    return arrow::MakeNullScalar(arrow::null());
  }
  ARROW_ASSIGN_OR_RAISE(auto d, zelk::CallFunction(name, {Datum(column)}, options, nullptr));
  if (name == "quantile") {
    if (!d.is_array()) return Status::Invalid("quantile: unexpected datum: ", d.ToString());
    return d.make_array()->GetScalar(0);
  }
  if (!d.is_scalar()) return Status::Invalid(name, ": unexpected datum: ", d.ToString());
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
Status CheckGeneralReduction(const std::string& name) {
  if (NameIn(name, {"size", "skew", "kurt"})) return Status::OK();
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
                                                const std::string& name) {
  if (!NameIn(name, {"sum", "mean", "count", "nunique"})) {
    return Status::Invalid("zelk boolean-agg optimizer is not available for func: ", name);
  }
  const int64_t len = column->length(), nulls = column->null_count();
  if (nulls == len) return Status::Invalid("boolean column with full of nulls");
  if (name == "count") return std::make_shared<arrow::Int64Scalar>(len - nulls);
  const int64_t t = GetMaskVectorTrueCount(Datum(column));
  if (name == "sum") return std::make_shared<arrow::Int64Scalar>(t);
  if (name == "mean") {
    return std::make_shared<arrow::DoubleScalar>(static_cast<double>(t) / static_cast<double>(len - nulls));
  }
  return std::make_shared<arrow::Int64Scalar>(t > 0 && len - t > nulls ? 2 : 1);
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

Result<std::shared_ptr<Scalar>> aggregateColumnBy(std::shared_ptr<ChunkedArray> column,
                                                  const std::string& name,
                                                  const AggregateOptions& options) {
  // 1. Boolean coercion for all / any.
  if (column->type()->id() != Type::BOOL && NameIn(name, {"all", "any"})) {
    ARROW_ASSIGN_OR_RAISE(column, CastChunkedArray(column, arrow::boolean()));
  }
  // 2. Boolean shortcut.
  if (column->type()->id() == Type::BOOL) {
    auto r = BooleanShortcut(column, name);
    if (r.ok()) return r;
    if (name == "median") {
      ARROW_ASSIGN_OR_RAISE(column, CastChunkedArray(column, arrow::int64()));
    }
  }
  // 3. Temporal columns.
  std::shared_ptr<DataType> cast_back;
  if (column->type()->id() == Type::TIMESTAMP && NameIn(name, {"mean", "median"})) {
    cast_back = column->type();
    ARROW_ASSIGN_OR_RAISE(column, CastChunkedArray(column, arrow::int64()));
  } else if (column->type()->id() == Type::DURATION) {
    if (!is_agg_with_fixed_return_type(name)) cast_back = column->type();
    ARROW_ASSIGN_OR_RAISE(column, CastChunkedArray(column, arrow::int64()));
  }
  // 4. Numeric-only check.
  if (is_numeric_only_agg(name) && !IsNumericLike(*column->type(), true, true)) {
    if (options.error_on_non_numeric) {
      return TypeError("dtype ", column->type()->name(),
                             " does not support reduction '", name, "'");
    }
    return arrow::MakeNullScalar(arrow::null());
  }
  // 5. Computation.
  std::shared_ptr<Scalar> result;
  if (name == "count") {
    arrow::compute::CountOptions o(arrow::compute::CountOptions::ONLY_VALID);
    ARROW_ASSIGN_OR_RAISE(result, callAggregation(name, column, &o));
  } else if (NameIn(name, {"nunique", "count_distinct"})) {
    ARROW_ASSIGN_OR_RAISE(int64_t n, CountDistinctNonNull(column));
    result = std::make_shared<arrow::Int64Scalar>(n);
  } else if (NameIn(name, {"std", "stddev"})) {
    arrow::compute::VarianceOptions o(options.ddof, true, 0);
    ARROW_ASSIGN_OR_RAISE(result, callAggregation("stddev", column, &o));
  } else if (NameIn(name, {"var", "variance"})) {
    arrow::compute::VarianceOptions o(options.ddof, true, 0);
    ARROW_ASSIGN_OR_RAISE(result, callAggregation("variance", column, &o));
  } else if (name == "quantile") {
    arrow::compute::QuantileOptions o(0.5, arrow::compute::QuantileOptions::LINEAR, true, 0);
    ARROW_ASSIGN_OR_RAISE(result, callAggregation(name, column, &o));
  } else if (name == "median") {
    ARROW_ASSIGN_OR_RAISE(result, CalculateMedian(column, true));
  } else {
    ARROW_RETURN_NOT_OK(CheckGeneralReduction(name));
    arrow::compute::ScalarAggregateOptions o(true, 1);
    ARROW_ASSIGN_OR_RAISE(result, callAggregation(name, column, &o));
  }
  // 6. Cast back.
  if (cast_back != nullptr) {
    ARROW_ASSIGN_OR_RAISE(result, CastBack(result, cast_back));
  }
  // 7. Null results.
  if (result->is_valid) return result;
  if (name == "sum") {
    std::shared_ptr<DataType> zero_type = arrow::float64();
    if (options.typed_empty_sum) {
      switch (column->type()->id()) {
        case Type::FLOAT:
          zero_type = arrow::float32();
          break;
        case Type::BOOL:
        case Type::INT32:
        case Type::INT64:
          zero_type = arrow::int64();
          break;
        default:
          break;
      }
    }
    return arrow::MakeScalar(zero_type, 0);
  }
  if (name == "all") return std::make_shared<arrow::BooleanScalar>(true);
  if (name == "any") return std::make_shared<arrow::BooleanScalar>(false);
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

bool is_null_supporting_agg(const std::string& name) {
  return !NameIn(name, {"median", "approximate_median", "quantile", "tdigest"});
}

bool is_agg_with_fixed_return_type(const std::string& name) {
  return NameIn(name, {"count", "size", "any", "all"});
}

bool is_numeric_only_agg(const std::string& name) {
  return NameIn(name, {"sum", "mean", "var", "std", "median", "quantile", "skew", "kurt"});
}

Result<std::shared_ptr<Scalar>> CalculateMedian(std::shared_ptr<ChunkedArray> column, bool parallel) {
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
      [&](auto tag) { return CalculateMedianImpl<DispatchedType<decltype(tag)>>(column, parallel); },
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
