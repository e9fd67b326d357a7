// Slice drivers of the rolling count, sum, mean, variance and standard
// deviation: one typed loop per input element type.
#include "zelk/statistics/rolling_internal.h"

#include "zelk/errors.h"

namespace zelk {
namespace rolling {

using ArrayResult = arrow::Result<std::shared_ptr<arrow::Array>>;

// The fallback lambda in the header calls this from the minimum, maximum and median drivers as
// well, so it must keep external linkage and stay out of the anonymous namespace below.
arrow::Status UnsupportedType(const arrow::DataType& type) {
  return Declined("Unsupported data type: ", type.ToString());
}

namespace {

// Floating-point inputs take the compensated, blocked loops.
template <typename In>
constexpr bool kFloating = std::is_floating_point_v<In>;

// Integer sums wrap in 64 bits of the input's signedness; floating-point
// sums are double.
template <typename In>
using SumOut = std::conditional_t<kFloating<In>, double,
                                  std::conditional_t<std::is_signed_v<In>, int64_t, uint64_t>>;

// Integer columns are blocked here too, unlike in sum and mean, because their mean and squared
// deviations also run in rounded doubles.
template <bool kStd>
ArrayResult VarLike(ZELK_ROLLING_DRIVER_ARGS) {
  return DispatchByType(
      *column->type(), kWideNumeric,
      [&](auto tag) -> ArrayResult {
        using In = decltype(tag);
        SliceLoop<In, double> loop =
            kStd ? RollingStdSliceLoop<In, double> : RollingVarSliceLoop<In, double>;
        // The flag must match the block size the loop passes to Walk. With window 100 and offset
        // 40000 the loop restarts at row 32768 and warms up from row 32669; unblocked, the input
        // would begin at row 39901 and those reads would fall before it.
        return rollingAggregateSliceImpl<In, double>(column, window, offset, length, options, loop,
                                                     true);
      },
      UnsupportedTypeFallback(*column->type()));
}

}  // namespace

ArrayResult rollingCountSlice(ZELK_ROLLING_DRIVER_ARGS) {
  return DispatchByType(
      *column->type(), kWideNumeric,
      [&](auto tag) -> ArrayResult {
        using In = decltype(tag);
        // The count is exact whatever row it starts from, so no replay is needed. Its min_periods
        // defaults to 0, so an all-null window gives 0, not null.
        return rollingAggregateSliceImpl<In, int64_t>(column, window, offset, length, options,
                                                      RollingCountSliceLoop<In, int64_t>, false);
      },
      UnsupportedTypeFallback(*column->type()));
}

ArrayResult rollingSumSlice(ZELK_ROLLING_DRIVER_ARGS) {
  return DispatchByType(
      *column->type(), kWideNumeric,
      [&](auto tag) -> ArrayResult {
        using In = decltype(tag);
        using Out = SumOut<In>;
        // One trait picks both the loop and the flag, which keeps them in step.
        return rollingAggregateSliceImpl<In, Out>(column, window, offset, length, options,
                                                  RollingSumSliceLoop<kFloating<In>, In, Out>,
                                                  kFloating<In>);
      },
      UnsupportedTypeFallback(*column->type()));
}

ArrayResult rollingMeanSlice(ZELK_ROLLING_DRIVER_ARGS) {
  return DispatchByType(
      *column->type(), kWideNumeric,
      [&](auto tag) -> ArrayResult {
        using In = decltype(tag);
        // A window without valid values gives null even when min_periods is 0, where the sum gives
        // 0.
        return rollingAggregateSliceImpl<In, double>(
            column, window, offset, length, options,
            RollingMeanSliceLoop<kFloating<In>, In, double>, kFloating<In>);
      },
      UnsupportedTypeFallback(*column->type()));
}

// Fewer than two valid values give null whatever min_periods says; the values 1 and 3 give 2.
ArrayResult rollingVarSlice(ZELK_ROLLING_DRIVER_ARGS) {
  return VarLike<false>(column, window, offset, length, options);
}

ArrayResult rollingStdSlice(ZELK_ROLLING_DRIVER_ARGS) {
  return VarLike<true>(column, window, offset, length, options);
}

}  // namespace rolling
}  // namespace zelk
