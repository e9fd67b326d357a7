// Two-key grouping and merge, instances whose first key is int32.
#include "zelk/groupby/native/twokey_impl.h"

namespace zelk {
namespace internal {

ZELK_TWOKEY_INSTANTIATE_ROW(int32_t)

}  // namespace internal
}  // namespace zelk
