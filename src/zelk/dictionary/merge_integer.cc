// Sorted-dictionary merge of integer dictionaries.
#include "zelk/dictionary/merge_dispatch.h"

namespace zelk {
namespace internal {
namespace dictmerge {

arrow::Result<MergeOutput> MergeIntegerDictionaries(
    arrow::Type::type value_id, int transpose_width,
    const std::vector<std::shared_ptr<arrow::Array>>& dicts, bool parallel) {
  switch (value_id) {
    case arrow::Type::UINT32:
      return MergeForWidth<arrow::UInt32Type>(transpose_width, dicts, parallel,
                                              &JoinPartitions);
    case arrow::Type::INT32:
      return MergeForWidth<arrow::Int32Type>(transpose_width, dicts, parallel,
                                             &JoinPartitions);
    case arrow::Type::UINT64:
      return MergeForWidth<arrow::UInt64Type>(transpose_width, dicts, parallel,
                                              &JoinPartitions);
    case arrow::Type::INT64:
      return MergeForWidth<arrow::Int64Type>(transpose_width, dicts, parallel,
                                             &JoinPartitions);
    default:
      return arrow::Status::Invalid("integer dictionary merge: unexpected value type id ",
                                    static_cast<int>(value_id));
  }
}

}  // namespace dictmerge
}  // namespace internal
}  // namespace zelk
