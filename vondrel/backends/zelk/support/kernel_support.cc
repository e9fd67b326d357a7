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
#include "zelk/compute/reductions.h"
#include "zelk/errors.h"

namespace zelkbe {

namespace {

// Arrow's failure to find a compute function by name (a reduction, a
// string method or a window function without a kernel) as the user's
// NotImplementedError, in pandas' words: the catalogue's name of a
// reduction, "str.<method>" of a string function, else the name as given
// (which is the pandas name the caller passed). Empty for other statuses.
std::string UnknownFunctionText(const arrow::Status& status) {
  static const std::string kLookup = "No function registered with name: ";
  const std::string& message = status.message();
  if (!status.IsKeyError() || message.rfind(kLookup, 0) != 0) return "";
  std::string name = message.substr(kLookup.size());
  if (const zelk::ReductionInfo* r = zelk::FindReductionByFunction(name)) {
    name = std::string(r->name);
  } else if (name.rfind("hash_", 0) == 0) {
    return "group-by function '" + name.substr(5) + "' is not available";
  } else {
    for (const char* text : {"utf8_", "ascii_"}) {
      if (name.rfind(text, 0) == 0) name = "str." + name.substr(std::string(text).size());
    }
  }
  return "'" + name + "' is not supported";
}

}  // namespace

llvm::Error TranslateError(const arrow::Status& status) {
  if (const std::string unknown = UnknownFunctionText(status); !unknown.empty()) {
    return tfrt::MakeStringError(std::string(exception_names::kNotImplemented), unknown);
  }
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
