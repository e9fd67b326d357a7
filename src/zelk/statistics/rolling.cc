// The rolling-window entry: names, options, the cut into slices, the choice
// between the typed loops and the per-row Arrow path, result types.
//
// Small integer, boolean and temporal columns are widened to a typed loop's
// element type first (their results are cast back where the result keeps the
// input type), so only types without any typed loop take the per-row path.
#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "zelk/compute/function.h"
#include "zelk/compute/reductions.h"
#include "zelk/errors.h"
#include "zelk/lent_memory.h"
#include "zelk/parallel.h"
#include "zelk/statistics/rolling_internal.h"

namespace zelk {

namespace {

using arrow::Array;
using arrow::ChunkedArray;
using arrow::DataType;
using arrow::Datum;
using arrow::Result;
using arrow::Status;
using arrow::Type;

// One requested name: the catalogue's reduction when it has typed rolling
// loops, and the function the per-row path hands to Arrow (the reduction's
// function name, "stddev" for "std"; any other name as given).
struct RollingName {
  const ReductionInfo* typed = nullptr;
  std::string function;

  bool Is(Reduction id) const { return typed != nullptr && typed->id == id; }
};

RollingName RollingNameOf(const std::string& name) {
  RollingName n;
  const ReductionInfo* r = FindReductionOrAlias(name);
  if (r != nullptr && r->rolling) {
    n.typed = r;
    n.function = std::string(r->function.empty() ? r->name : r->function);
  } else {
    n.function = name;
  }
  return n;
}

rolling::SliceDriver DriverFor(const RollingName& n) {
  if (n.typed == nullptr) return nullptr;
  switch (n.typed->id) {
    case Reduction::kCount:
      return rolling::rollingCountSlice;
    case Reduction::kSum:
      return rolling::rollingSumSlice;
    case Reduction::kMean:
      return rolling::rollingMeanSlice;
    case Reduction::kMedian:
      return rolling::rollingMedianSlice;
    case Reduction::kVar:
      return rolling::rollingVarSlice;
    case Reduction::kStd:
      return rolling::rollingStdSlice;
    case Reduction::kMin:
      return rolling::rollingMinSlice;
    case Reduction::kMax:
      return rolling::rollingMaxSlice;
    default:
      return nullptr;
  }
}

// The same buffers read as another type of the same width.
std::shared_ptr<Array> Reinterpret(const std::shared_ptr<Array>& a,
                                   const std::shared_ptr<DataType>& type) {
  const auto& d = a->data();
  return arrow::MakeArray(
      arrow::ArrayData::Make(type, d->length, d->buffers, d->null_count, d->offset));
}

// How a column reaches a typed loop for one name: the loop's element type,
// and the type its result is converted back to (null: kept).
struct TypedPlan {
  bool ok = false;
  std::shared_ptr<DataType> loop_type;
  std::shared_ptr<DataType> cast_back;
  bool reinterpret = false;  // temporal: same buffers read as the storage type
};

TypedPlan PlanTyped(const std::shared_ptr<DataType>& type, const RollingName& n) {
  TypedPlan plan;
  const Type::type id = type->id();
  const bool keeps_type = n.typed != nullptr && n.typed->result == ReductionResult::kInput;
  if (IsInTypeSet(id, kWideNumeric)) {
    plan.ok = true;
    plan.loop_type = type;
    return plan;
  }
  switch (id) {
    case Type::INT8:
    case Type::INT16:
      plan.loop_type = arrow::int32();
      break;
    case Type::UINT8:
    case Type::UINT16:
    case Type::BOOL:
      plan.loop_type = arrow::uint32();
      break;
    default:
      break;
  }
  if (plan.loop_type != nullptr) {
    plan.ok = true;
    if (keeps_type) plan.cast_back = type;
    return plan;
  }
  if (IsTemporalOrDuration(id)) {
    const bool duration_sum = n.Is(Reduction::kSum) && id == Type::DURATION;
    if (!(keeps_type || n.Is(Reduction::kCount) || duration_sum)) return plan;
    plan.ok = true;
    plan.reinterpret = true;
    plan.loop_type = type->bit_width() == 32 ? arrow::int32() : arrow::int64();
    if (keeps_type || duration_sum) plan.cast_back = type;
  }
  return plan;
}

// The column in the plan's loop type.
Result<std::shared_ptr<ChunkedArray>> ToLoopType(const std::shared_ptr<ChunkedArray>& column,
                                                 const TypedPlan& plan) {
  if (column->type()->Equals(*plan.loop_type)) return column;
  if (!plan.reinterpret) return CastChunkedArray(column, plan.loop_type);
  arrow::ArrayVector chunks;
  for (const auto& c : column->chunks()) chunks.push_back(Reinterpret(c, plan.loop_type));
  return ChunkedArray::Make(std::move(chunks), plan.loop_type);
}

// Whether `name` may reach the per-row path, which hands the Arrow function
// of that name the options below: a name with a typed loop (those include
// the two that take variance options), or one of Arrow's reductions that
// takes scalar-aggregate options. Any other function of Arrow's registry (a
// vector or scalar function, a reduction with options of another kind) is
// refused, whatever the window; a name that no function bears is left to the
// paths, which fail with the registry's status where they call it.
Status CheckRowFunction(const RollingName& n) {
  if (DriverFor(n) != nullptr) return Status::OK();
  const std::string& name = n.function;
  auto function = arrow::compute::GetFunctionRegistry()->GetFunction(name);
  if (!function.ok()) return Status::OK();
  const auto& f = **function;
  if (f.kind() == arrow::compute::Function::SCALAR_AGGREGATE &&
      dynamic_cast<const arrow::compute::ScalarAggregateOptions*>(f.default_options()) != nullptr) {
    return Status::OK();
  }
  return Status::NotImplemented("rolling function '", name, "' is not supported");
}

// Options of the Arrow call on the per-row path.
std::unique_ptr<arrow::compute::FunctionOptions> RowOptions(const RollingName& n, int64_t m) {
  const auto min_count = static_cast<uint32_t>(std::min<int64_t>(m, UINT32_MAX));
  if (n.Is(Reduction::kStd) || n.Is(Reduction::kVar)) {
    return std::make_unique<arrow::compute::VarianceOptions>(1, true, min_count);
  }
  return std::make_unique<arrow::compute::ScalarAggregateOptions>(true, min_count);
}

int64_t EffectiveMin(const RollingName& n, int64_t window, int64_t min_periods) {
  if (min_periods >= 0) return min_periods;
  return n.Is(Reduction::kCount) ? 0 : window;
}

// The type of a name's result on a column (used where no row is computed:
// an empty column or a zero window), so that it never depends on the rows.
Result<std::shared_ptr<DataType>> ResultType(const std::shared_ptr<ChunkedArray>& column,
                                             const RollingName& n) {
  const auto& type = column->type();
  if (n.Is(Reduction::kCount)) return arrow::int64();
  if (DriverFor(n) != nullptr) {
    const TypedPlan plan = PlanTyped(type, n);
    const ReductionResult rule = n.typed->result;
    // The median always; mean, var and std where a typed loop takes the type.
    if (n.Is(Reduction::kMedian) || (plan.ok && rule == ReductionResult::kFloat64)) {
      return arrow::float64();
    }
    if (plan.ok) {
      if (plan.cast_back != nullptr) return plan.cast_back;
      if (rule == ReductionResult::kInput) return type;
      switch (plan.loop_type->id()) {
        case Type::UINT32:
        case Type::UINT64:
          return arrow::uint64();
        case Type::INT32:
        case Type::INT64:
          return arrow::int64();
        default:
          return arrow::float64();
      }
    }
  }
  // Ask Arrow what the function gives for this type.
  ARROW_ASSIGN_OR_RAISE(auto empty, ChunkedArray::MakeEmpty(type));
  auto opts = RowOptions(n, 0);
  auto r = arrow::compute::CallFunction(n.function, {Datum(empty)}, opts.get(),
                                        internal::KernelExecContext());
  if (r.ok() && r->is_scalar()) return r->scalar()->type;
  return type;
}

// Median of one window's valid values on the per-row path (exact selection).
Result<std::shared_ptr<arrow::Scalar>> RowMedian(const std::shared_ptr<ChunkedArray>& window_rows,
                                                 int64_t m) {
  ARROW_ASSIGN_OR_RAISE(auto dropped,
                        arrow::compute::CallFunction("drop_null", {window_rows}, nullptr,
                                                     internal::KernelExecContext()));
  auto values = dropped.chunked_array();
  const int64_t k = values->length();
  if (k < m || k == 0) return arrow::MakeNullScalar(arrow::float64());
  arrow::compute::SelectKOptions opts(
      k / 2 + 1, {arrow::compute::SortKey(arrow::FieldRef(arrow::FieldPath({0})),
                                          arrow::compute::SortOrder::Ascending)});
  ARROW_ASSIGN_OR_RAISE(auto positions, arrow::compute::SelectKUnstable(
                                            Datum(values), opts, internal::KernelExecContext()));
  const auto& pos = static_cast<const arrow::UInt64Array&>(*positions);
  auto as_double = [&](int64_t place) -> Result<double> {
    ARROW_ASSIGN_OR_RAISE(auto s, values->GetScalar(static_cast<int64_t>(pos.Value(place))));
    ARROW_ASSIGN_OR_RAISE(auto d, s->CastTo(arrow::float64()));
    return static_cast<const arrow::DoubleScalar&>(*d).value;
  };
  double median;
  if (k % 2 == 1) {
    ARROW_ASSIGN_OR_RAISE(median, as_double(k / 2));
  } else {
    ARROW_ASSIGN_OR_RAISE(double a, as_double(k / 2 - 1));
    ARROW_ASSIGN_OR_RAISE(double b, as_double(k / 2));
    median = (a + b) / 2.0;
  }
  return std::make_shared<arrow::DoubleScalar>(median);
}

// Rows [offset, offset + length) by Arrow calls on each row's window.
Result<std::shared_ptr<Array>> PerRow(const std::shared_ptr<ChunkedArray>& column, int64_t window,
                                      const RollingName& n, int64_t min_periods, int64_t offset,
                                      int64_t length) {
  const std::string& name = n.function;
  const int64_t m = EffectiveMin(n, window, min_periods);
  auto opts = RowOptions(n, m);
  arrow::ScalarVector scalars;
  scalars.reserve(static_cast<size_t>(length));
  for (int64_t r = offset; r < offset + length; ++r) {
    const int64_t first = std::max<int64_t>(0, r - window + 1);
    auto rows = column->Slice(first, r - first + 1);
    if (n.Is(Reduction::kCount)) {
      ARROW_ASSIGN_OR_RAISE(auto dropped,
                            arrow::compute::CallFunction("drop_null", {Datum(rows)}, nullptr,
                                                         internal::KernelExecContext()));
      const int64_t k = dropped.length();
      scalars.push_back(k < m ? arrow::MakeNullScalar(arrow::int64())
                              : std::make_shared<arrow::Int64Scalar>(k));
    } else if (n.Is(Reduction::kMedian)) {
      ARROW_ASSIGN_OR_RAISE(auto s, RowMedian(rows, m));
      scalars.push_back(std::move(s));
    } else {
      ARROW_ASSIGN_OR_RAISE(auto d, arrow::compute::CallFunction(name, {Datum(rows)}, opts.get(),
                                                                 internal::KernelExecContext()));
      if (!d.is_scalar()) {
        return Status::Invalid("rolling ", name, ": the function does not give a scalar but ",
                               d.ToString());
      }
      scalars.push_back(d.scalar());
    }
  }
  std::unique_ptr<arrow::ArrayBuilder> builder;
  ARROW_RETURN_NOT_OK(
      arrow::MakeBuilder(zelk::internal::KernelMemoryPool(), scalars[0]->type, &builder));
  ARROW_RETURN_NOT_OK(builder->AppendScalars(scalars));
  return builder->Finish();
}

Result<std::shared_ptr<Array>> CastArray(const std::shared_ptr<Array>& a,
                                         const std::shared_ptr<DataType>& type) {
  if (a->type_id() == type->id()) return a;
  arrow::compute::ExecContext ctx(zelk::internal::KernelMemoryPool());
  ctx.set_use_threads(false);
  ARROW_ASSIGN_OR_RAISE(
      auto d, arrow::compute::Cast(Datum(a), type, arrow::compute::CastOptions::Safe(), &ctx));
  return d.make_array();
}

Result<std::shared_ptr<ChunkedArray>> rollingAggregateSliceParallel(
    const std::shared_ptr<ChunkedArray>& column, int64_t window, const RollingName& n,
    const RollingAggregateOptions& options) {
  const int64_t L = column->length();
  const int64_t P = options.parallel ? internal::GetPoolCapacity() : 1;
  const int64_t s = options.parallel ? internal::SliceLength(L, P) : L;
  rolling::SliceDriver driver = DriverFor(n);
  TypedPlan plan;
  std::shared_ptr<ChunkedArray> typed;
  if (driver != nullptr && window > 0 && L > 0) {
    plan = PlanTyped(column->type(), n);
    if (plan.ok) {
      ARROW_ASSIGN_OR_RAISE(typed, ToLoopType(column, plan));
    }
  }
  std::shared_ptr<DataType> result_type;
  if (window == 0 || L == 0) {
    ARROW_ASSIGN_OR_RAISE(result_type, ResultType(column, n));
  }

  std::vector<std::shared_ptr<Array>> slots(static_cast<size_t>(P));
  auto task = [&](int64_t i) -> Status {
    const int64_t offset = i * s;
    const int64_t length = std::min(s, L - offset);
    if (length <= 0) return Status::OK();
    std::shared_ptr<Array> out;
    if (window == 0) {
      if (n.Is(Reduction::kCount)) {
        ARROW_ASSIGN_OR_RAISE(out, arrow::MakeArrayFromScalar(arrow::Int64Scalar(0), length,
                                                              internal::KernelMemoryPool()));
      } else {
        ARROW_ASSIGN_OR_RAISE(
            out, arrow::MakeArrayOfNull(result_type, length, internal::KernelMemoryPool()));
      }
    } else {
      bool done = false;
      if (typed != nullptr) {
        auto r = driver(typed, window, offset, length, options);
        if (r.ok()) {
          out = *r;
          done = true;
          if (plan.cast_back != nullptr) {
            if (plan.reinterpret) {
              out = Reinterpret(out, plan.cast_back);
            } else {
              ARROW_ASSIGN_OR_RAISE(out, CastArray(out, plan.cast_back));
            }
          }
        } else if (!IsDeclined(r.status())) {
          return r.status();
        }
      }
      if (!done) {
        ARROW_ASSIGN_OR_RAISE(out, PerRow(column, window, n, options.min_periods, offset, length));
      }
    }
    if (options.output_type != nullptr) {
      ARROW_ASSIGN_OR_RAISE(out, CastArray(out, options.output_type));
    }
    slots[i] = std::move(out);
    return Status::OK();
  };
  ARROW_RETURN_NOT_OK(internal::RunTasks(options.parallel, P, task));
  arrow::ArrayVector chunks;
  for (auto& a : slots) {
    if (a != nullptr) chunks.push_back(std::move(a));
  }
  if (chunks.empty()) {
    auto type = options.output_type != nullptr ? options.output_type : result_type;
    return ChunkedArray::MakeEmpty(type, zelk::internal::KernelMemoryPool());
  }
  return ChunkedArray::Make(std::move(chunks));
}

}  // namespace

Result<ChunkedArrayVector> RollingAggregate(std::shared_ptr<ChunkedArray> lent, int64_t window,
                                            const std::vector<std::string>& names,
                                            const RollingAggregateOptions* options) {
  if (window < 0) return Status::Invalid("window must be an integer 0 or greater");
  // A value enters a window and leaves it again (medians find it by value).
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<ChunkedArray> column, Steady(lent));
  static const RollingAggregateOptions kDefaults;
  const RollingAggregateOptions& opts = options != nullptr ? *options : kDefaults;
  if (column == nullptr) return Status::Invalid("column is null");
  internal::FetchDictionaries(*column);
  ChunkedArrayVector out;
  out.reserve(names.size());
  for (const std::string& name : names) {
    const RollingName n = RollingNameOf(name);
    ARROW_RETURN_NOT_OK(CheckRowFunction(n));
    ARROW_ASSIGN_OR_RAISE(auto col, rollingAggregateSliceParallel(column, window, n, opts));
    out.push_back(std::move(col));
  }
  return out;
}

}  // namespace zelk
