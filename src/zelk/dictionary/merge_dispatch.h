// Instantiates the merge driver for one value type over the four transpose
// widths (included by the per-value-kind merge sources only).
#pragma once

#include "zelk/dictionary/merge_kernels.h"

namespace zelk {
namespace internal {
namespace dictmerge {

template <typename ArrowType>
arrow::Result<MergeOutput> MergeForWidth(
    int transpose_width, const std::vector<std::shared_ptr<arrow::Array>>& dicts, bool parallel,
    arrow::Result<std::shared_ptr<arrow::Array>> (*join)(
        const std::vector<std::shared_ptr<arrow::Array>>&, bool)) {
  using Traits = ValueTraits<ArrowType>;
  switch (transpose_width) {
    case 1:
      return MergeSortedDictionariesImpl<Traits, int8_t>(dicts, parallel, join);
    case 2:
      return MergeSortedDictionariesImpl<Traits, int16_t>(dicts, parallel, join);
    case 4:
      return MergeSortedDictionariesImpl<Traits, int32_t>(dicts, parallel, join);
    case 8:
      return MergeSortedDictionariesImpl<Traits, int64_t>(dicts, parallel, join);
    default:
      return arrow::Status::Invalid("unsupported dictionary index type");
  }
}

}  // namespace dictmerge
}  // namespace internal
}  // namespace zelk
