// What every backend kernel shares: the table value that flows between
// kernels and a table kernel's result (table_kernel_result.h), the
// translation of an Arrow status into a kernel error, and the trace line at a
// kernel's entry.
//
// A table kernel reads its table operands as `const TableHandle&` (or
// directly as `const std::shared_ptr<ZelkTable>&`), a variadic table operand
// as tfrt::RepeatedArguments<TableHandle>, and returns a TableKernelResult.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "llvm/Support/Error.h"
#include "tfrt/async_value.h"
#include "tfrt/kernel.h"
#include "runtime/logging.h"
#include "vondrel/backends/zelk/support/table_kernel_result.h"

namespace arrow {
class Status;
}

namespace zelkbe {

class ZelkTable;

// The error convention of the kernel library and the backend, in one rule:
// the host exception of an error is named by its message's prefix alone
// ("KeyError: ", "TypeError: ", ...), written by the factories of
// zelk/errors.h on an Invalid status. The module turns prefixes into Python
// exceptions in one place (vondrel/python/errors.cc, HandleError); a message
// without a prefix is a plain RuntimeError. A status that leaves the kernel
// library through TranslateError gets the prefix its Arrow code names when
// its message has none: "IOError: ", "NotImplemented: ", "TypeError: ",
// "KeyError: " and "IndexError: " (so Arrow's own coded failures reach Python
// as the matching exception). A decline (zelk::IsDeclined) is internal: one
// that reaches a kernel means a missing fallback and becomes an
// "internal error: " text, never a NotImplementedError.
//
// In a kernel returning llvm::Expected, a user error is written as
// `return TranslateError(zelk::ValueError("..."));`.
llvm::Error TranslateError(const arrow::Status& status);

// For code that reports failures by throwing (the conversions of pandas
// frames): ends it when memory cannot be had, with the exception whose text
// names Python's MemoryError and carries the status's own text.
[[noreturn]] void ThrowMemoryError(const arrow::Status& status);

// Whether `values` holds `value` (exact comparison).
template <typename T>
bool findFromVector(const std::vector<T>& values, T value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// The source names of the kernel sets' trace lines: a fixed part of the trace
// format the host's tools read ("vondrel/backends/zelk/kernels.cc" for the
// general kernels, "reduction.cc" for the reductions, "python_kernels.cc" for
// the host-language set), the same wherever the family of a kernel keeps its
// source; the records of every other line name their own file (__FILE__,
// relative to the repository).
inline constexpr const char kKernelsSource[] = "vondrel/backends/zelk/kernels.cc";
inline constexpr const char kReductionSource[] = "vondrel/backends/zelk/reduction.cc";
inline constexpr const char kPythonKernelsSource[] = "vondrel/backends/zelk/python_kernels.cc";

}  // namespace zelkbe

// The trace line at a kernel's entry: above runtime log level 3, one record
// naming `source` (one of the names above) and this line, whose text is the
// streamed text (the kernel function's name, then "\n"). Nothing is built
// below.
//   ZELKBE_KERNEL_TRACE_IN(kReductionSource) << "quantile\n";
#define ZELKBE_KERNEL_TRACE_IN(source)                    \
  if (!(::vond::log::LogMessage::getMinLogLevel() > 3)) { \
  } else                                                  \
    ::vond::log::LogMessage(::zelkbe::source, __LINE__)

// The trace line of a general kernel (kernels.cc).
//   ZELKBE_KERNEL_TRACE() << "get_shape\n";
#define ZELKBE_KERNEL_TRACE() ZELKBE_KERNEL_TRACE_IN(kKernelsSource)

// The same line naming the file it is written in (the group-by operations'
// "zelkbe::" lines).
//   ZELKBE_TRACE_HERE() << "zelkbe::GroupByRank\n";
#define ZELKBE_TRACE_HERE()                               \
  if (!(::vond::log::LogMessage::getMinLogLevel() > 3)) { \
  } else                                                  \
    ::vond::log::LogMessage(__FILE__, __LINE__)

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
