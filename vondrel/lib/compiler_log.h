// Logging shorthand of the compiler sources (not installed for others).
#pragma once

#include "vond/lib/logging.h"

// Streams one runtime-log record when the runtime log level is above
// `threshold`; `source` is the path shown in the record header.
//   VONDREL_CLOG(3, "vondrel/lib/flags.cc") << "text" << "\n";
#define VONDREL_CLOG(threshold, source)                                  \
  if (!(::vond::log::LogMessage::getMinLogLevel() > (threshold))) {      \
  } else                                                                 \
    ::vond::log::LogMessage((source), __LINE__)

// The same with the numbering flag: every line of the text gets its number.
#define VONDREL_CLOG_NUMBERED(threshold, source)                         \
  if (!(::vond::log::LogMessage::getMinLogLevel() > (threshold))) {      \
  } else                                                                 \
    ::vond::log::LogMessage((source), __LINE__, /*numbered=*/true)
