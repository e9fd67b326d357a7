// The translation of an Arrow status into a kernel error (kernel_support.h)
// and the settling of every table result (table_kernel_result.h).
#include "vondrel/backends/zelk/support/kernel_support.h"

#include <stdexcept>
#include <string>

#include <arrow/status.h>

#include "exception_names/exception_names.h"
#include "tfrt/kernel.h"
#include "tfrt/tracing.h"
#include "vondrel/backends/zelk/support/tracing.h"
#include "vondrel/backends/zelk/table/missing_values.h"
#include "zelk/errors.h"

namespace zelkbe {

llvm::Error TranslateError(const arrow::Status& status) {
  if (zelk::IsDeclined(status)) {
    return tfrt::MakeStringError(
        "internal error: a kernel declined its input and no other path ran in its place: ",
        status.message());
  }
  namespace names = exception_names;
  std::string_view prefix;
  if (zelk::HasExceptionPrefix(status.message())) {
    // Named already.
  } else if (status.IsIOError()) {
    prefix = names::kIOError;
  } else if (status.IsNotImplemented()) {
    prefix = names::kNotImplemented;
  } else if (status.IsTypeError()) {
    prefix = names::kTypeError;
  } else if (status.IsKeyError()) {
    prefix = names::kKeyError;
  } else if (status.IsIndexError()) {
    prefix = names::kIndexError;
  } else if (status.IsOutOfMemory()) {
    prefix = names::kMemoryError;
  }
  return tfrt::MakeStringError(std::string(prefix), status.message());
}

std::pair<TableHandle, tsl::Chain> MovedHandleWithChain(const std::shared_ptr<ZelkTable>& table) {
  return {TableHandle{MarkSettled(table)}, tsl::Chain()};
}

void ThrowMemoryError(const arrow::Status& status) {
  throw std::runtime_error(std::string(exception_names::kMemoryError) + status.ToString());
}

}  // namespace zelkbe

llvm::Error tfrt::ResultFinish<zelkbe::TableHandle>::Finish(zelkbe::TableHandle& handle) {
  if (handle.table == nullptr || !zelkbe::HasUnsettledFloats(*handle.table)) {
    return llvm::Error::success();
  }
  // (a scope of its own where the values are looked at)
  tfrt::tracing::TracingScope scope(tfrt::tracing::TracingLevel::Verbose, [&] {
    return zelkbe::tracing::internal::KernelParams(
        "SettleMissing", {{"shape", zelkbe::tracing::Shape(handle.table)}});
  });
  auto settled = zelkbe::SettleMissing(handle.table);
  if (!settled.ok()) return zelkbe::TranslateError(settled.status());
  handle.table = std::move(*settled);
  return llvm::Error::success();
}
