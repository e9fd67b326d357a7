// Forwards to runtime/vond_helper.h; the runtime support lives in runtime/. Kept for
// the sources that still include this path.
#pragma once

#include "runtime/vond_helper.h"
