// Log lines of the value model through the runtime logger.
#pragma once

#include "runtime/logging.h"

// Writes when the runtime log level is above `level`.
#define VONDREL_VM_LOG(level) VOND_LOG(level)
