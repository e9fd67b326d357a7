#include "vondrel/backends/zelk/kernel_support.h"

#include <arrow/status.h>

#include "tfrt/kernel.h"

namespace zelkbe {

llvm::Error TranslateError(const arrow::Status& status) {
  const char* prefix = "";
  if (status.IsIOError()) {
    prefix = "IOError: ";
  } else if (status.IsNotImplemented()) {
    prefix = "NotImplemented: ";
  }
  return tfrt::MakeStringError(prefix, status.message());
}

}  // namespace zelkbe
