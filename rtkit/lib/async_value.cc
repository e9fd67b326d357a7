#include "tfrt/async_value.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tsl {
namespace internal {

void ReportBadAccess(const TypeInfo* want, const TypeInfo* have, bool is_error) {
  std::string w = want->name().str();
  std::string h = have->name().str();
  if (is_error) {
    std::fprintf(stderr, "fatal: AsyncValue::get<%s>() on an error value\n", w.c_str());
  } else {
    std::fprintf(stderr, "fatal: AsyncValue::get<%s>() on a value holding %s\n", w.c_str(),
                 h.c_str());
  }
  std::fflush(stderr);
  std::abort();
}

}  // namespace internal

const absl::Status& AsyncValue::GetError() const {
  const absl::Status* status = GetErrorIfPresent();
  if (status == nullptr) {
    std::fprintf(stderr, "fatal: AsyncValue::GetError() on a concrete value\n");
    std::fflush(stderr);
    std::abort();
  }
  return *status;
}

const absl::Status* AsyncValue::GetErrorIfPresent() const {
  if (!IsError()) return nullptr;
  return &static_cast<const internal::ErrorAsyncValue*>(this)->status();
}

RCReference<AsyncValue> MakeErrorAsyncValue(absl::Status status) {
  if (status.ok()) status = absl::InternalError("error value made from an OK status");
  return TakeRef<AsyncValue>(new internal::ErrorAsyncValue(std::move(status)));
}

RCReference<AsyncValue> MakeErrorAsyncValue(std::string_view message) {
  return MakeErrorAsyncValue(
      absl::InternalError(absl::string_view(message.data(), message.size())));
}

}  // namespace tsl
