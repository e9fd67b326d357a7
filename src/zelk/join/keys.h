// Key pairs made ready for the join: which key types pair and the type they
// meet at, the casts between key types, and dictionary keys decoded unless
// both sides hold the same categories.
//
// Rules, pair by pair (JoinKeys::Make):
//   - float16 keys are refused (NotImplemented "float16 indexes are not
//     supported") when `refuse_float16` is set and the column has rows;
//   - dictionary keys are decoded to their values, unless both sides are
//     dictionaries of equal index and value types (whatever categories they
//     hold): then both stay dictionaries, matched on their categories;
//   - keys of equal types (metadata aside) are matched as they are, but for
//     the null type on both sides: both are cast to utf8 (JoinKeyCommonType);
//     a null-typed key against a key of a type is cast to that type;
//   - otherwise both meet at JoinKeyCommonType, and the side of another type
//     is cast to it (CastJoinKey). A pair without a common type is refused:
//     JoinKeys::refused() names it, and Make stops there.
// A decoding or a cast that fails gives Invalid "ValueError: Different types
// of keys are about to be merged.".
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <arrow/result.h>
#include <arrow/type_fwd.h>

#include "zelk/join/join.h"

namespace zelk {

// The text of every key type refusal.
inline constexpr char kDifferentKeyTypes[] = "Different types of keys are about to be merged.";

// The type two different key types meet at: the wider number, the finer time
// unit (time zones must both be given or both absent; two zones meet in the
// left one), the wider string. Invalid "ValueError: Different types of keys
// are about to be merged." when there is none: booleans against another
// type, decimals of other precision or scale, text against numbers, ...
// Two dictionary types give the left one.
::arrow::Result<std::shared_ptr<::arrow::DataType>> JoinKeyCommonType(
    const std::shared_ptr<::arrow::DataType>& left,
    const std::shared_ptr<::arrow::DataType>& right);

// `key` cast to `type` (unsafe, on the CPU pool): unchanged when both are
// numbers or text of the same type id; a dictionary target dictionary-encodes;
// a floating key reaches a timestamp through int64. A cast that fails gives
// Invalid "ValueError: Different types of keys are about to be merged.".
::arrow::Result<std::shared_ptr<::arrow::ChunkedArray>> CastJoinKey(
    const std::shared_ptr<::arrow::ChunkedArray>& key,
    const std::shared_ptr<::arrow::DataType>& type);

// Whether two dictionary columns hold the same categories, in any order (an
// empty column holds any).
::arrow::Result<bool> SameCategories(const std::shared_ptr<::arrow::ChunkedArray>& a,
                                     const std::shared_ptr<::arrow::ChunkedArray>& b);

// Whether two dictionary columns are of one categorical dtype as pandas
// takes it: one value type, one `ordered` flag and the same categories, in
// any order when unordered, in one order when ordered. The codes of such a
// pair compare in the left's order (after the right's are put on the left's
// categories); any other pair compares by its values.
::arrow::Result<bool> SameCategoricalDtype(const std::shared_ptr<::arrow::ChunkedArray>& a,
                                           const std::shared_ptr<::arrow::ChunkedArray>& b);

// Dictionary keys decoded to their values unless both sides are
// dictionaries of one type (see above); other keys are left alone.
::arrow::Status DecodeKeyDictionaries(std::shared_ptr<::arrow::ChunkedArray>* left,
                                      std::shared_ptr<::arrow::ChunkedArray>* right);

struct JoinKeyRules {
  // float16 keys with rows are refused (index levels).
  bool refuse_float16 = false;
  // A pair in which an extension type takes part is matched as it is.
  bool keep_extension_pairs = false;
};

// One key pair made ready. `left`/`right`: the keys with dictionaries decoded
// as the rules say; `left_cast`/`right_cast`: the same at the pair's common
// type (the very `left`/`right` arrays when no cast was needed); `cast`:
// whether the two types differed (after decoding) and met at a common type.
struct JoinKeyPair {
  std::shared_ptr<::arrow::ChunkedArray> left;
  std::shared_ptr<::arrow::ChunkedArray> right;
  std::shared_ptr<::arrow::ChunkedArray> left_cast;
  std::shared_ptr<::arrow::ChunkedArray> right_cast;
  bool cast = false;
};

// The key pairs of a join, made ready in order.
class JoinKeys {
 public:
  // `left[k]` pairs with `right[k]` (equal counts, at least one pair).
  static ::arrow::Result<JoinKeys> Make(const ChunkedArrays& left, const ChunkedArrays& right,
                                        const JoinKeyRules& rules);

  // The pairs made ready: all of them, or those before the refused one.
  const std::vector<JoinKeyPair>& pairs() const { return pairs_; }
  // The pair without a common type (its types before decoding are the
  // caller's), or -1.
  int64_t refused() const { return refused_; }

 private:
  std::vector<JoinKeyPair> pairs_;
  int64_t refused_ = -1;
};

}  // namespace zelk
