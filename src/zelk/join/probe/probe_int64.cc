// The native join's probe and driver for 64-bit integer keys (also timestamps).
#include "zelk/join/probe/probe.h"

namespace zelk {
namespace join {

ZELK_JOIN_INSTANTIATE_DRIVER(int64_t);

}  // namespace join
}  // namespace zelk
