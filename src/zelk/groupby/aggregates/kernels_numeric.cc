// Numeric min, max, first, last and sum kernels, and the count kernels.
#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

#include <arrow/compute/api_aggregate.h>

#include "zelk/groupby/aggregates/branchless.h"
#include "zelk/groupby/aggregates/kernel_internal.h"

namespace zelk {
namespace internal {
namespace {

using FunctionOptionsPtr = std::shared_ptr<arrow::compute::FunctionOptions>;

// ---------------------------------------------------------------------------
// Per-row steps. `has` is the builder's validity bitmap: bit g says that
// group g already holds a value. Comparisons are strict, so on a tie the held
// value stays (of two zeros the first seen). NaN loses to every number and is
// the result only of a group whose values are all NaN: the result does not
// depend on where the rows are cut into slices.
// ---------------------------------------------------------------------------
template <typename T>
inline bool IsNaN(T v) {
  if constexpr (std::is_floating_point_v<T>) {
    return v != v;
  } else {
    return false;
  }
}

// Min and max start every slot at a value that the first value replaces (NaN
// for floating point, the other end of the range for integers; an integer
// equal to it leaves the same bits), so the step needs no test of the bitmap.
// kMax: the larger value wins, else the smaller.
template <bool kMax>
struct reduceExtreme {
  static constexpr bool kPrefill = true;
  template <typename T>
  static T Start() {
    if constexpr (std::is_floating_point_v<T>) {
      return std::numeric_limits<T>::quiet_NaN();
    } else {
      return kMax ? std::numeric_limits<T>::lowest() : std::numeric_limits<T>::max();
    }
  }
  template <typename T>
  void operator()(T* held, uint8_t* has, int64_t g, T v) const {
    const T h = held[g];
    const bool wins = kMax ? v > h : v < h;
    held[g] = SelectBits(wins | IsNaN(h), v, h);
    has[g >> 3] |= static_cast<uint8_t>(1u << (g & 7));
  }
};
using reduceMin = reduceExtreme<false>;
using reduceMax = reduceExtreme<true>;

struct reduceFirst {
  static constexpr bool kPrefill = false;
  template <typename T>
  void operator()(T* held, uint8_t* has, int64_t g, T v) const {
    if (!arrow::bit_util::GetBit(has, g)) {
      held[g] = v;
      arrow::bit_util::SetBit(has, g);
    }
  }
};

struct reduceLast {
  static constexpr bool kPrefill = false;
  template <typename T>
  void operator()(T* held, uint8_t* has, int64_t g, T v) const {
    held[g] = v;
    arrow::bit_util::SetBit(has, g);
  }
};

// held + v in T's own arithmetic; integers wrap around (two's complement).
template <typename T, typename S>
inline T AddWrapping(T held, S v) {
  if constexpr (std::is_integral_v<T>) {
    using U = std::make_unsigned_t<T>;
    return static_cast<T>(static_cast<U>(held) + static_cast<U>(static_cast<T>(v)));
  } else {
    return held + static_cast<T>(v);
  }
}

// Min, max, first, last: groups that no valid value reached are null.
template <typename T, typename Op>
KernelResult reduceNumeric(const std::vector<ArrayMapping>& mappings, int64_t num_groups,
                           bool dropna, Op op) {
  NumericGroupBuilder<T> builder(num_groups, /*all_valid=*/false);
  ARROW_RETURN_NOT_OK(builder.Init());
  T* held = builder.value_data();
  uint8_t* has = builder.validity_data();
  if constexpr (Op::kPrefill) std::fill(held, held + num_groups, Op::template Start<T>());
  for (const auto& m : mappings) {
    visitNumericArray<T>(*m.values, m.grouper, dropna,
                         [held, has, &op](int64_t g, T v) { op(held, has, g, v); });
  }
  return builder.Finish();
}

// Sums of S values into T slots; every group is valid and starts at 0.
template <typename T, typename S>
KernelResult reduceSum(const std::vector<ArrayMapping>& mappings, int64_t num_groups, bool dropna) {
  NumericGroupBuilder<T> builder(num_groups, /*all_valid=*/true);
  ARROW_RETURN_NOT_OK(builder.Init());
  T* held = builder.value_data();
  if (num_groups > 0) std::memset(held, 0, static_cast<size_t>(num_groups) * sizeof(T));
  for (const auto& m : mappings) {
    visitNumericArray<S>(*m.values, m.grouper, dropna,
                         [held](int64_t g, S v) { held[g] = AddWrapping<T, S>(held[g], v); });
  }
  return builder.Finish();
}

// ---------------------------------------------------------------------------
// Kernel entries
// ---------------------------------------------------------------------------
template <typename T, typename Op>
KernelResult aggregateReduce(const std::vector<ArrayMapping>& mappings, const FunctionOptionsPtr&,
                             const GroupByAggregateOptions& options) {
  ARROW_RETURN_NOT_OK(CheckMappings(mappings, TypeIdOf<T>(), "group-by aggregate"));
  return reduceNumeric<T>(mappings, SliceGroupCount(mappings), options.dropna, Op{});
}

template <typename T, typename Op>
KernelResult mergeReduce(const std::vector<ArrayMapping>& partials, int64_t num_groups,
                         const GroupByAggregateOptions&) {
  ARROW_RETURN_NOT_OK(CheckStates(partials, num_groups, TypeIdOf<T>(), 2, "group-by merge"));
  return reduceNumeric<T>(partials, num_groups, /*dropna=*/false, Op{});
}

// T: the state's element type; S: the value's.
template <typename T, typename S>
KernelResult aggregateSum(const std::vector<ArrayMapping>& mappings, const FunctionOptionsPtr&,
                          const GroupByAggregateOptions& options) {
  ARROW_RETURN_NOT_OK(CheckMappings(mappings, TypeIdOf<S>(), "group-by sum"));
  return reduceSum<T, S>(mappings, SliceGroupCount(mappings), options.dropna);
}

template <typename T>
KernelResult mergeSum(const std::vector<ArrayMapping>& partials, int64_t num_groups,
                      const GroupByAggregateOptions&) {
  ARROW_RETURN_NOT_OK(CheckStates(partials, num_groups, TypeIdOf<T>(), 2, "group-by sum merge"));
  return reduceSum<T, T>(partials, num_groups, /*dropna=*/false);
}

// Counts of the rows that the CountOptions mode selects (null options: only
// valid values; a mode outside 0..2 counts like only_valid). Counting never
// reads the values, so `Id` only names the type the entry serves.
template <arrow::Type::type Id>
KernelResult aggregateCount(const std::vector<ArrayMapping>& mappings,
                            const FunctionOptionsPtr& function_options,
                            const GroupByAggregateOptions& options) {
  ARROW_RETURN_NOT_OK(CheckMappings(mappings, Id, "group-by count"));
  int mode = arrow::compute::CountOptions::ONLY_VALID;
  if (function_options != nullptr) {
    if (std::strcmp(function_options->type_name(), arrow::compute::CountOptions::kTypeName) != 0) {
      return arrow::Status::Invalid("FunctionOption is not CountOptions");
    }
    // Read as a plain integer: a mode outside the enumeration is not an error.
    const auto& count = static_cast<const arrow::compute::CountOptions&>(*function_options);
    static_assert(sizeof(count.mode) == sizeof(int), "CountMode is int-sized");
    std::memcpy(&mode, &count.mode, sizeof(int));
  }
  const int64_t num_groups = SliceGroupCount(mappings);
  NumericGroupBuilder<int64_t> builder(num_groups, /*all_valid=*/true);
  ARROW_RETURN_NOT_OK(builder.Init());
  int64_t* counts = builder.value_data();
  if (num_groups > 0) std::memset(counts, 0, static_cast<size_t>(num_groups) * sizeof(int64_t));
  auto step = [counts](int64_t g, std::nullptr_t) { ++counts[g]; };
  for (const auto& m : mappings) {
    switch (mode) {
      case arrow::compute::CountOptions::ONLY_NULL:
        visitArrayOnlyNull(*m.values, m.grouper, options.dropna, step);
        break;
      case arrow::compute::CountOptions::ALL:
        visitArrayAll(*m.values, m.grouper, options.dropna, step);
        break;
      default:
        visitArrayValidity(*m.values, m.grouper, options.dropna, step);
        break;
    }
  }
  return builder.Finish();
}

template <typename T>
void AddReductions(KernelRegistry& r) {
  const auto type = TypeOf<T>();
  r.Add("hash_first", type, aggregateReduce<T, reduceFirst>, mergeReduce<T, reduceFirst>, {});
  r.Add("hash_last", type, aggregateReduce<T, reduceLast>, mergeReduce<T, reduceLast>, {});
  r.Add("hash_max", type, aggregateReduce<T, reduceMax>, mergeReduce<T, reduceMax>, {});
  r.Add("hash_min", type, aggregateReduce<T, reduceMin>, mergeReduce<T, reduceMin>, {});
}

}  // namespace

void AddNumericKernels(KernelRegistry& r) {
  AddReductions<int32_t>(r);
  AddReductions<int64_t>(r);
  AddReductions<float>(r);
  AddReductions<double>(r);

  // Sums keep the value type, except that int8 values sum into int64 (and
  // booleans arrive cast to int64). The double sum is in the float kernels.
  r.Add("hash_sum", arrow::int32(), aggregateSum<int32_t, int32_t>, mergeSum<int32_t>, {});
  r.Add("hash_sum", arrow::int64(), aggregateSum<int64_t, int64_t>, mergeSum<int64_t>, {});
  r.Add("hash_sum", arrow::float32(), aggregateSum<float, float>, mergeSum<float>, {});
  // An int8 sum's state is int64; its merge is the int64 one.
  r.Add("hash_sum", arrow::int8(), aggregateSum<int64_t, int8_t>, mergeSum<int64_t>, {});
  r.Add("hash_sum", arrow::boolean(), aggregateSum<int64_t, int64_t>, mergeSum<int64_t>, {});

  // Every count state is int64, merged by the int64 sum.
  r.Add("hash_count", arrow::int32(), aggregateCount<arrow::Type::INT32>, mergeSum<int64_t>, {});
  r.Add("hash_count", arrow::int64(), aggregateCount<arrow::Type::INT64>, mergeSum<int64_t>, {});
  r.Add("hash_count", arrow::float32(), aggregateCount<arrow::Type::FLOAT>, mergeSum<int64_t>, {});
  r.Add("hash_count", arrow::float64(), aggregateCount<arrow::Type::DOUBLE>, mergeSum<int64_t>, {});
  r.Add("hash_count", arrow::utf8(), aggregateCount<arrow::Type::STRING>, mergeSum<int64_t>, {});
  // A boolean's count reads only its validity (a sum of the same column
  // gets its int64 copy; the count needs none).
  r.Add("hash_count", arrow::boolean(), aggregateCount<arrow::Type::BOOL>, mergeSum<int64_t>, {});
}

}  // namespace internal
}  // namespace zelk
