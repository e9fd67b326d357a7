// Sorted-dictionary merge of float and double dictionaries.
#include "zelk/dictionary/merge_dispatch.h"
#include "zelk/type_dispatch.h"

namespace zelk {
namespace internal {
namespace dictmerge {

// Turns the run-time value type id into a compile-time Arrow type, float or double, for
// MergeForWidth, which picks the transpose entry type from the byte width (2 gives int16_t).
arrow::Result<MergeOutput> MergeFloatingDictionaries(
    arrow::Type::type value_id, int transpose_width,
    const std::vector<std::shared_ptr<arrow::Array>>& dicts, bool parallel) {
  return DispatchByType(
      value_id, TypeSet<float, double>{},
      [&](auto tag) {
        // The driver calls JoinPartitions last, on the partition dictionaries in ascending order.
        return MergeForWidth<ArrowTypeOf<decltype(tag)>>(transpose_width, dicts, parallel,
                                                         &JoinPartitions);
      },
      [&]() -> arrow::Result<MergeOutput> {
        return arrow::Status::Invalid("floating-point dictionary merge: unexpected value type id ",
                                      static_cast<int>(value_id));
      });
}

}  // namespace dictmerge
}  // namespace internal
}  // namespace zelk
