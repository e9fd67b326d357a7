// Writes one record per level 0..3 to standard error, then shows that the
// level no longer follows VOND_LOG_LEVEL once it has been read.
#include <cstdlib>
#include <iostream>

#include "runtime/logging.h"

int main() {
  for (int level = 0; level <= 3; ++level) {
    VOND_LOG(level) << "level " << level << "\n";
  }
  const int before = vond::log::LogMessage::getMinLogLevel();
  ::setenv("VOND_LOG_LEVEL", "9", 1);
  std::cout << "min=" << before << " after=" << vond::log::LogMessage::getMinLogLevel() << "\n";
  return 0;
}
