// Two-key grouping and merge, instances whose first key is double.
#include "zelk/groupby/native/twokey_impl.h"

namespace zelk {
namespace internal {

ZELK_TWOKEY_INSTANTIATE_ROW(double)

}  // namespace internal
}  // namespace zelk
