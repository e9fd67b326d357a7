// Sorted-dictionary merge of string and large_string dictionaries.
#include "zelk/dictionary/merge_dispatch.h"

namespace zelk {
namespace internal {
namespace dictmerge {

// Selects the string array type and the join function that goes with it; order, equality and sort
// keys come from the same string_view traits for both types.
arrow::Result<MergeOutput> MergeStringDictionaries(
    arrow::Type::type value_id, int transpose_width,
    const std::vector<std::shared_ptr<arrow::Array>>& dicts, bool parallel) {
  switch (value_id) {
    case arrow::Type::STRING:
      // StringType has 32-bit offsets, so partitions that each fit may together exceed one array;
      // this type has its own join.
      return MergeForWidth<arrow::StringType>(transpose_width, dicts, parallel,
                                              &JoinStringPartitions);
    case arrow::Type::LARGE_STRING:
      return MergeForWidth<arrow::LargeStringType>(transpose_width, dicts, parallel,
                                                   &JoinPartitions);
    default:
      return arrow::Status::Invalid("string dictionary merge: unexpected value type id ",
                                    static_cast<int>(value_id));
  }
}

}  // namespace dictmerge
}  // namespace internal
}  // namespace zelk
