// The row order of each join type as pandas gives it, shared by the join
// strategies.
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

}  // namespace internal
}  // namespace zelkbe

#endif  // VONDREL_BACKENDS_ZELK_JOIN_INTERNAL_H_
