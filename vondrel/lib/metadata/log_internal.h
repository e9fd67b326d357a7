// Log lines of the value model through the runtime logger.
#ifndef VONDREL_LIB_METADATA_LOG_INTERNAL_H_
#define VONDREL_LIB_METADATA_LOG_INTERNAL_H_

#if VONDREL_HAVE_VOND_LOG
#include "vond/lib/logging.h"
// Writes when the runtime log level is above `level`.
#define VONDREL_VM_LOG(level)                                          \
  if (::vond::log::LogMessage::getMinLogLevel() <= (level)) {          \
  } else                                                               \
    ::vond::log::LogMessage(__FILE__, __LINE__)
#else
namespace vondrel::internal {
struct DroppedLog {
  template <typename T>
  DroppedLog& operator<<(const T&) { return *this; }
};
}  // namespace vondrel::internal
#define VONDREL_VM_LOG(level) \
  if (true) {                 \
  } else                      \
    ::vondrel::internal::DroppedLog()
#endif

#endif  // VONDREL_LIB_METADATA_LOG_INTERNAL_H_
