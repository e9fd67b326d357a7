// Logging shorthand of the compiler sources (not installed for others).
#pragma once

#include "runtime/logging.h"

// Streams one runtime-log record when the runtime log level is above
// `threshold`; the record names the calling source file and line.
//   VONDREL_CLOG(3) << "text" << "\n";
#define VONDREL_CLOG(threshold) VOND_LOG(threshold)

// The same with the numbering flag: every line of the text gets its number.
#define VONDREL_CLOG_NUMBERED(threshold) VOND_LOG_NUMBERED(threshold)
