// Slice drivers of the rolling minimum, maximum (monotonic queues) and median
// (two ordered halves).
#include "zelk/statistics/rolling_internal.h"

namespace zelk {
namespace rolling {

using ArrayResult = arrow::Result<std::shared_ptr<arrow::Array>>;

namespace {

// Out = In for min and max; double for the median.
enum class Kind { Min, Max, Median };

template <Kind kKind>
ArrayResult Ordered(ZELK_ROLLING_DRIVER_ARGS) {
  return DispatchByType(
      *column->type(), kWideNumeric,
      [&](auto tag) -> ArrayResult {
        using In = decltype(tag);
        using Out = std::conditional_t<kKind == Kind::Median, double, In>;
        SliceLoop<In, Out> loop;
        if constexpr (kKind == Kind::Min) {
          loop = RollingMinSliceLoop<In, Out>;
        } else if constexpr (kKind == Kind::Max) {
          loop = RollingMaxSliceLoop<In, Out>;
        } else {
          loop = RollingMedianSliceLoop<In, Out>;
        }
        return rollingAggregateSliceImpl<In, Out>(column, window, offset, length, options, loop,
                                                  false);
      },
      UnsupportedTypeFallback(*column->type()));
}

}  // namespace

ArrayResult rollingMinSlice(ZELK_ROLLING_DRIVER_ARGS) {
  return Ordered<Kind::Min>(column, window, offset, length, options);
}

ArrayResult rollingMaxSlice(ZELK_ROLLING_DRIVER_ARGS) {
  return Ordered<Kind::Max>(column, window, offset, length, options);
}

ArrayResult rollingMedianSlice(ZELK_ROLLING_DRIVER_ARGS) {
  return Ordered<Kind::Median>(column, window, offset, length, options);
}

}  // namespace rolling
}  // namespace zelk
