// The native join's probe and driver for 8-, 16- and 32-bit integer keys.
#include "zelk/join/probe/probe.h"

namespace zelk {
namespace join {

ZELK_JOIN_INSTANTIATE_DRIVER(int8_t);
ZELK_JOIN_INSTANTIATE_DRIVER(int16_t);
ZELK_JOIN_INSTANTIATE_DRIVER(int32_t);

}  // namespace join
}  // namespace zelk
