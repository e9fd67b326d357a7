// Two-key grouping and merge, instances whose first key is float.
#include "zelk/groupby/native/twokey_impl.h"

namespace zelk {
namespace internal {

ZELK_TWOKEY_INSTANTIATE_ROW(float)

}  // namespace internal
}  // namespace zelk
