// The join files' shared internals: the row order of each join type as
// pandas gives it, and the forms of the index strategies that take it.
#ifndef VONDREL_BACKENDS_ZELK_JOIN_INTERNAL_H_
#define VONDREL_BACKENDS_ZELK_JOIN_INTERNAL_H_

#include "vondrel/backends/zelk/join/join.h"

namespace zelkbe {
namespace internal {

// pandas' row order for a join of `type`: the left rows' order for inner and
// left joins, the right rows' order for right joins, the keys sorted for
// outer joins. `mirrored`: the caller's left table is the join's right side.
inline int32_t RowOrderFor(arrow::acero::JoinType type, bool mirrored) {
  using arrow::acero::JoinType;
  switch (type) {
    case JoinType::FULL_OUTER:
      return mirrored ? zelk::JoinOptions::KeysAscendingRightFirst
                      : zelk::JoinOptions::KeysAscending;
    case JoinType::INNER:
      return mirrored ? zelk::JoinOptions::RightFirst : zelk::JoinOptions::LeftFirst;
    case JoinType::LEFT_OUTER:
      return zelk::JoinOptions::LeftFirst;
    case JoinType::RIGHT_OUTER:
      return zelk::JoinOptions::RightFirst;
    default:
      return zelk::JoinOptions::AnyOrder;
  }
}

arrow::Result<JoinResult> JoinOnIndexOrdered(std::shared_ptr<ZelkTable> left,
                                             std::shared_ptr<ZelkTable> right,
                                             std::shared_ptr<Column> leftMask,
                                             std::shared_ptr<Column> rightMask,
                                             arrow::acero::JoinType type, int32_t rowOrder,
                                             JoinedIndexOrder indexOrder,
                                             bool unnameDifferingLevels);

// `keyNames` (or right_on when null) name the keys in pandas' refusal text.
arrow::Result<LeftIndexJoinResult> join_leftidx_righton_impl(
    std::shared_ptr<ZelkTable> left, std::shared_ptr<ZelkTable> right,
    std::shared_ptr<Column> leftMask, std::shared_ptr<Column> rightMask,
    arrow::acero::JoinType type, const std::vector<std::shared_ptr<vondrel::ColumnName>>& rightOn,
    std::optional<std::string> leftSuffix, std::optional<std::string> rightSuffix,
    const JoinOptions& options, int32_t rowOrder,
    const std::vector<std::shared_ptr<vondrel::ColumnName>>* keyNames);

}  // namespace internal
}  // namespace zelkbe

#endif  // VONDREL_BACKENDS_ZELK_JOIN_INTERNAL_H_
