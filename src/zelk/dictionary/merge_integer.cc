// Sorted-dictionary merge of integer dictionaries.
#include "zelk/dictionary/merge_dispatch.h"
#include "zelk/type_dispatch.h"

namespace zelk {
namespace internal {
namespace dictmerge {

// Resolves the value type id to one of four integer types, then lets MergeForWidth resolve the
// index width.
arrow::Result<MergeOutput> MergeIntegerDictionaries(
    arrow::Type::type value_id, int transpose_width,
    const std::vector<std::shared_ptr<arrow::Array>>& dicts, bool parallel) {
  // Signedness must survive the dispatch: Key flips the top bit for signed types only, so that -1
  // sorts below 0.
  return DispatchByType(
      value_id, TypeSet<uint32_t, int32_t, uint64_t, int64_t>{},
      [&](auto tag) {
        return MergeForWidth<ArrowTypeOf<decltype(tag)>>(transpose_width, dicts, parallel,
                                                         &JoinPartitions);
      },
      [&]() -> arrow::Result<MergeOutput> {
        // 8- and 16-bit value ids end here.
        return arrow::Status::Invalid("integer dictionary merge: unexpected value type id ",
                                      static_cast<int>(value_id));
      });
}

}  // namespace dictmerge
}  // namespace internal
}  // namespace zelk
