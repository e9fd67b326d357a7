// A join whose keys are handed to the engines in the form that serves them
// best, and the row order that keeps one side's rows.
//
// PreparedJoin::Make takes the two sides and their key pairs (of paired types,
// see keys.h) and prepares the request:
//   - several signed-integer key pairs without nulls (no merged key, `algo`
//     not Arrow) become one int64 key per side: each key's offset from the
//     smallest value of both sides, weighted so that the parts never overlap,
//     so that equal combined keys are equal key tuples and the native engine,
//     which joins on one key, serves the join. Not done when the ranges need
//     more than 62 bits;
//   - one double key pair is passed three times (the Arrow path serves it).
// Run joins (zelk::Join) and returns the output columns of the sides' own
// columns, as zelk::Join with every column as output would: the combined keys
// do not come out. The merge flags of `options` are the caller's, one per
// key pair.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <arrow/acero/options.h>
#include <arrow/result.h>
#include <arrow/type_fwd.h>

#include "zelk/join/join.h"

namespace zelk {

// The row order of a join of `type` that keeps the rows of the side whose
// order the caller keeps: the left rows' order for INNER and LEFT_OUTER, the
// right rows' for RIGHT_OUTER, the keys ascending for FULL_OUTER; AnyOrder
// for the other types. `mirrored`: the caller's left table is the join's
// right side, so INNER keeps the right rows' order and FULL_OUTER breaks ties
// in right then left row order.
int32_t RowOrderKeeping(::arrow::acero::JoinType type, bool mirrored);

// The join type with the sides exchanged (LEFT_OUTER and RIGHT_OUTER swap).
::arrow::acero::JoinType MirroredJoinType(::arrow::acero::JoinType type);

class PreparedJoin {
 public:
  static ::arrow::Result<PreparedJoin> Make(ChunkedArrays left, ChunkedArrays right,
                                            std::vector<uint32_t> leftKeys,
                                            std::vector<uint32_t> rightKeys, JoinOptions options);

  // The join of the selected rows (a null mask selects every row).
  ::arrow::Result<ChunkedArrays> Run(const std::shared_ptr<::arrow::ChunkedArray>& leftMask,
                                     const std::shared_ptr<::arrow::ChunkedArray>& rightMask,
                                     ::arrow::acero::JoinType type) const;

  // Whether the key pairs were combined into one (for tests and logs).
  bool combined() const { return combined_; }
  const std::vector<uint32_t>& left_keys() const { return leftKeys_; }
  const std::vector<uint32_t>& right_keys() const { return rightKeys_; }

 private:
  ChunkedArrays left_, right_;
  std::vector<uint32_t> leftKeys_, rightKeys_;
  JoinOptions options_;
  // The sides' own widths (before any combined key column).
  size_t leftWidth_ = 0, rightWidth_ = 0;
  bool combined_ = false;
};

namespace internal {

// The combined int64 keys of the key pairs (see above), or two nulls when the
// keys cannot be combined.
::arrow::Result<
    std::pair<std::shared_ptr<::arrow::ChunkedArray>, std::shared_ptr<::arrow::ChunkedArray>>>
CombineIntegerKeys(const ChunkedArrays& left, const ChunkedArrays& right,
                   const std::vector<uint32_t>& leftKeys, const std::vector<uint32_t>& rightKeys);

}  // namespace internal
}  // namespace zelk
