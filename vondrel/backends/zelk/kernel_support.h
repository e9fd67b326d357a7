// What every backend kernel shares: the table value that flows between
// kernels, its success value with an output chain, and the translation of an
// Arrow status into a kernel error.
//
// A table kernel reads its table operands as `const TableHandle&` (or
// directly as `const std::shared_ptr<ZelkTable>&`), a variadic table operand
// as tfrt::RepeatedArguments<TableHandle>, and returns
//
//   llvm::Expected<std::pair<TableHandle, tsl::Chain>> f(const TableHandle& t, ...) {
//     auto result = SomeTableOperation(t.table, ...);
//     if (!result.ok()) return TranslateError(result.status());
//     return NewHandleWithChain(*result);
//   }
#ifndef VONDREL_BACKENDS_ZELK_KERNEL_SUPPORT_H_
#define VONDREL_BACKENDS_ZELK_KERNEL_SUPPORT_H_

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "llvm/Support/Error.h"
#include "tfrt/async_value.h"
#include "tfrt/kernel.h"
#include "vond/lib/logging.h"

namespace arrow {
class Status;
}

namespace zelkbe {

class ZelkTable;

// The payload of every table value: one shared, immutable table. Copying a
// handle shares the table.
struct TableHandle {
  std::shared_ptr<ZelkTable> table;
};

// The success value of a table kernel: the new table and a ready chain.
inline std::pair<TableHandle, tsl::Chain> NewHandleWithChain(
    const std::shared_ptr<ZelkTable>& table) {
  return {TableHandle{table}, tsl::Chain()};
}

// The error convention of the kernel library and the backend, in one rule:
// the host exception of an error is named by its message's prefix alone
// ("KeyError: ", "TypeError: ", ...), and a status whose message carries such
// a prefix has the code Invalid. Status codes never name a host exception,
// except IOError and NotImplemented, whose prefix TranslateError writes. The
// module turns prefixes into Python exceptions in one place
// (vondrel/python/errors.cc, HandleError); a message without a prefix is a
// plain RuntimeError. Internal statuses that a caller turns into a user's
// error (e.g. Arrow's IndexError from a gather) are translated where they are
// caught, never passed on with a code of their own.
//
// A kernel error whose text is the status message, with "IOError: " in front
// for IOError and "NotImplemented: " for NotImplemented.
llvm::Error TranslateError(const arrow::Status& status);

// Whether `values` holds `value` (exact comparison).
template <typename T>
bool findFromVector(const std::vector<T>& values, T value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// The source file that the trace lines of the general kernels name.
inline constexpr const char kKernelsSource[] = "vondrel/backends/zelk/kernels.cc";

}  // namespace zelkbe

// The trace line of a general kernel: above runtime log level 3, one record
// naming the kernels' source file and this line, whose text is the streamed
// text (the kernel function's name, then "\n"). Nothing is built below.
//   ZELKBE_KERNEL_TRACE() << "get_shape\n";
#define ZELKBE_KERNEL_TRACE()                                       \
  if (!(::vond::log::LogMessage::getMinLogLevel() > 3)) {           \
  } else                                                            \
    ::vond::log::LogMessage(::zelkbe::kKernelsSource, __LINE__)

namespace tfrt {
// A kernel may take a table operand as the table pointer its handle holds.
template <>
struct PayloadAccess<std::shared_ptr<zelkbe::ZelkTable>> {
  using Stored = zelkbe::TableHandle;
  static std::shared_ptr<zelkbe::ZelkTable>& Get(zelkbe::TableHandle& handle) {
    return handle.table;
  }
};
}  // namespace tfrt

#endif  // VONDREL_BACKENDS_ZELK_KERNEL_SUPPORT_H_
