// Log lines of the value model through the runtime logger.
#ifndef VONDREL_VALUES_LOG_INTERNAL_H_
#define VONDREL_VALUES_LOG_INTERNAL_H_

#include "runtime/logging.h"

// Writes when the runtime log level is above `level`.
#define VONDREL_VM_LOG(level) VOND_LOG(level)

#endif  // VONDREL_VALUES_LOG_INTERNAL_H_
