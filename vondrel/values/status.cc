/*
 * Gives an error's text by reference, valid while the Status lives.
 */
#include "vondrel/values/status.h"

namespace vondrel {

const std::string& Status::message() const {
  if (ok_) {
    static const std::string kEmpty;
    return kEmpty;
  }
  return message_;
}

}  // namespace vondrel
