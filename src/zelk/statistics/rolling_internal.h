// Slice drivers of the rolling-window entry (internal to the rolling sources).
#pragma once

#include <cstdint>
#include <memory>

#include <arrow/api.h>
#include <arrow/util/bitmap_ops.h>

#include "zelk/statistics/rolling_loops.h"
#include "zelk/statistics/statistics.h"
#include "zelk/type_dispatch.h"
#include "zelk/utils.h"

namespace zelk {
namespace rolling {

// The arguments of a slice driver.
#define ZELK_ROLLING_DRIVER_ARGS                                                     \
  const std::shared_ptr<arrow::ChunkedArray>&column, int64_t window, int64_t offset, \
      int64_t length, const RollingAggregateOptions &options

// Computes the result rows [offset, offset + length) of one name for one
// slice; declines (Declined) when the column's type has no typed loop.
using SliceDriver = arrow::Result<std::shared_ptr<arrow::Array>> (*)(ZELK_ROLLING_DRIVER_ARGS);

arrow::Result<std::shared_ptr<arrow::Array>> rollingCountSlice(ZELK_ROLLING_DRIVER_ARGS);
arrow::Result<std::shared_ptr<arrow::Array>> rollingSumSlice(ZELK_ROLLING_DRIVER_ARGS);
arrow::Result<std::shared_ptr<arrow::Array>> rollingMeanSlice(ZELK_ROLLING_DRIVER_ARGS);
arrow::Result<std::shared_ptr<arrow::Array>> rollingVarSlice(ZELK_ROLLING_DRIVER_ARGS);
arrow::Result<std::shared_ptr<arrow::Array>> rollingStdSlice(ZELK_ROLLING_DRIVER_ARGS);
arrow::Result<std::shared_ptr<arrow::Array>> rollingMinSlice(ZELK_ROLLING_DRIVER_ARGS);
arrow::Result<std::shared_ptr<arrow::Array>> rollingMaxSlice(ZELK_ROLLING_DRIVER_ARGS);
arrow::Result<std::shared_ptr<arrow::Array>> rollingMedianSlice(ZELK_ROLLING_DRIVER_ARGS);

arrow::Status UnsupportedType(const arrow::DataType& type);

// The typed loops take the element types of kWideNumeric; a slice driver
// dispatches on the column's type with this fallback for any other:
//   DispatchByType(*column->type(), kWideNumeric, loop, UnsupportedTypeFallback(*column->type()))
inline auto UnsupportedTypeFallback(const arrow::DataType& type) {
  return
      [&type]() -> arrow::Result<std::shared_ptr<arrow::Array>> { return UnsupportedType(type); };
}

// The harness: gathers the slice's input rows (zero-copy when they lie in one
// chunk; the validity bits are then copied to bit 0), allocates the outputs
// (validity all set, values uninitialised) and runs the loop. `blocked`
// families read back to the start of the slice's first block.
template <typename In, typename Out>
arrow::Result<std::shared_ptr<arrow::Array>> rollingAggregateSliceImpl(
    const std::shared_ptr<arrow::ChunkedArray>& column, int64_t window, int64_t offset,
    int64_t length, const RollingAggregateOptions& options, SliceLoop<In, Out> loop, bool blocked) {
  const int64_t start = SliceStart(offset, window, blocked);
  auto rows = SliceChunkedArray(column, start, offset + length - start);
  std::shared_ptr<arrow::Array> array;
  if (rows->num_chunks() == 1) {
    array = rows->chunk(0);
  } else {
    ARROW_ASSIGN_OR_RAISE(array,
                          arrow::Concatenate(rows->chunks(), zelk::internal::KernelMemoryPool()));
  }
  const In* in_values = array->data()->GetValues<In>(1);
  std::shared_ptr<arrow::Buffer> in_bits;
  if (array->null_count() != 0) {
    ARROW_ASSIGN_OR_RAISE(in_bits, arrow::internal::CopyBitmap(zelk::internal::KernelMemoryPool(),
                                                               array->null_bitmap_data(),
                                                               array->offset(), array->length()));
  }
  const int64_t nbytes = arrow::bit_util::BytesForBits(length);
  ARROW_ASSIGN_OR_RAISE(auto validity,
                        arrow::AllocateBuffer(nbytes, 64, zelk::internal::KernelMemoryPool()));
  arrow::bit_util::SetBitsTo(validity->mutable_data(), 0, length, true);
  ARROW_ASSIGN_OR_RAISE(auto values,
                        arrow::AllocateBuffer(length * static_cast<int64_t>(sizeof(Out)), 64,
                                              zelk::internal::KernelMemoryPool()));
  loop(array, start, window, options.min_periods, offset, length,
       in_bits ? in_bits->data() : nullptr, in_values, validity->mutable_data(),
       reinterpret_cast<Out*>(values->mutable_data()));
  return arrow::MakeArray(
      arrow::ArrayData::Make(arrow::CTypeTraits<Out>::type_singleton(), length,
                             {std::shared_ptr<arrow::Buffer>(std::move(validity)),
                              std::shared_ptr<arrow::Buffer>(std::move(values))},
                             arrow::kUnknownNullCount, 0));
}

}  // namespace rolling
}  // namespace zelk
