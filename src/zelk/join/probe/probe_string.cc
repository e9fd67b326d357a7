// The native join's probe and driver for utf8 string keys.
#include "zelk/join/probe/probe.h"

namespace zelk {
namespace join {

ZELK_JOIN_INSTANTIATE_DRIVER(std::string_view);

}  // namespace join
}  // namespace zelk
