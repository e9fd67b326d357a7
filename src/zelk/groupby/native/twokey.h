// Grouping on pairs of keys (each int32, int64, float or double): the
// two-key grouper of one row slice and the merge of the slices' pair tables.
//
// The sixteen type pairs are instantiated explicitly, four per translation
// unit (twokey_<first key>.cc); other sources see only the declarations here
// and the two dispatchers, which pick the instance from the type ids.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <arrow/result.h>

#include "zelk/groupby/native/engine_internal.h"

namespace zelk {
namespace internal {

// Int64 ids by first appearance of each pair over the slice's chunks. Under
// `dropna` a row with a null or NaN in either key gets -1; otherwise null (and
// NaN) is a key value of its own, and both key arrays carry a validity bitmap
// (0 stored under a null) when some key was null.
template <typename A, typename B>
arrow::Result<GroupingResult> groupingDoubleKeys(const GroupByColumns& keys,
                                                 const GroupByAggregateOptions& options);

// The slices' pair tables merged into one; see mergeKeySlices.
template <typename A, typename B>
arrow::Result<MergeKeysResult> mergeDoubleKeySlices(const std::vector<KeyTable>& sliceKeys,
                                                    const GroupByAggregateOptions& options,
                                                    bool parallel);

// Dispatch by the two key types; "Unsupported data type pairs: A,B" otherwise.
arrow::Result<MergeKeysResult> mergeTwoKeySlices(const std::vector<KeyTable>& sliceKeys,
                                                 const GroupByAggregateOptions& options,
                                                 bool parallel);

#define ZELK_TWOKEY_EXTERN(A, B)                                             \
  extern template arrow::Result<GroupingResult> groupingDoubleKeys<A, B>(    \
      const GroupByColumns&, const GroupByAggregateOptions&);                \
  extern template arrow::Result<MergeKeysResult> mergeDoubleKeySlices<A, B>( \
      const std::vector<KeyTable>&, const GroupByAggregateOptions&, bool);
#define ZELK_TWOKEY_EXTERN_ROW(A) \
  ZELK_TWOKEY_EXTERN(A, int32_t)  \
  ZELK_TWOKEY_EXTERN(A, int64_t)  \
  ZELK_TWOKEY_EXTERN(A, float)    \
  ZELK_TWOKEY_EXTERN(A, double)
ZELK_TWOKEY_EXTERN_ROW(int32_t)
ZELK_TWOKEY_EXTERN_ROW(int64_t)
ZELK_TWOKEY_EXTERN_ROW(float)
ZELK_TWOKEY_EXTERN_ROW(double)
#undef ZELK_TWOKEY_EXTERN_ROW
#undef ZELK_TWOKEY_EXTERN

}  // namespace internal
}  // namespace zelk
