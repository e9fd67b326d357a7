// Two-key grouping and merge, instances whose first key is int64.
#include "zelk/groupby/native/twokey_impl.h"

namespace zelk {
namespace internal {

ZELK_TWOKEY_INSTANTIATE_ROW(int64_t)

}  // namespace internal
}  // namespace zelk
