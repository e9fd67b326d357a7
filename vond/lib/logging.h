// Forwards to runtime/logging.h; the runtime support lives in runtime/. Kept for
// the sources that still include this path.
#pragma once

#include "runtime/logging.h"
