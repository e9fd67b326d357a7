// Sorted-dictionary merge of float and double dictionaries.
#include "zelk/dictionary/merge_dispatch.h"

namespace zelk {
namespace internal {
namespace dictmerge {

arrow::Result<MergeOutput> MergeFloatingDictionaries(
    arrow::Type::type value_id, int transpose_width,
    const std::vector<std::shared_ptr<arrow::Array>>& dicts, bool parallel) {
  switch (value_id) {
    case arrow::Type::FLOAT:
      return MergeForWidth<arrow::FloatType>(transpose_width, dicts, parallel,
                                             &JoinPartitions);
    case arrow::Type::DOUBLE:
      return MergeForWidth<arrow::DoubleType>(transpose_width, dicts, parallel,
                                              &JoinPartitions);
    default:
      return arrow::Status::Invalid("floating-point dictionary merge: unexpected value type id ",
                                    static_cast<int>(value_id));
  }
}

}  // namespace dictmerge
}  // namespace internal
}  // namespace zelk
