/*
 * Turns an Arrow status into the error a kernel returns, adding an exception prefix by status code
 * only where the message does not carry one.
 */
#include "vondrel/backends/zelk/kernel_support.h"

#include <arrow/status.h>

#include "tfrt/kernel.h"
#include "zelk/errors.h"

namespace zelkbe {

llvm::Error TranslateError(const arrow::Status& status) {
  // Tested first, so that a declined input is reported as internal whatever its code.
  if (zelk::IsDeclined(status)) {
    return tfrt::MakeStringError(
        "internal error: a kernel declined its input and no other path ran in its place: ",
        status.message());
  }
  const char* prefix = "";
  // Keeps "KeyError: 'x'" from getting a second prefix.
  if (zelk::HasExceptionPrefix(status.message())) {
    // Named already.
  } else if (status.IsIOError()) {
    prefix = "IOError: ";
  } else if (status.IsNotImplemented()) {
    prefix = "NotImplemented: ";
  } else if (status.IsTypeError()) {
    prefix = "TypeError: ";
  } else if (status.IsKeyError()) {
    prefix = "KeyError: ";
  } else if (status.IsIndexError()) {
    prefix = "IndexError: ";
  } else if (status.IsOutOfMemory()) {
    prefix = "MemoryError: ";
  }
  return tfrt::MakeStringError(prefix, status.message());
}

}  // namespace zelkbe
