// Errors and results of the value model.
#pragma once

#include <string>
#include <utility>

#include <tl/expected.hpp>

#include "exception_names/exception_names.h"

namespace vondrel {

// A success (empty message, ok) or an error carrying a message. The ok flag,
// not the text, tells the two apart: an error may have an empty message.
class Status {
 public:
  Status() = default;
  explicit Status(const std::string& message) : message_(message), ok_(false) {}

  bool ok() const { return ok_; }
  // For a success, a reference to one process-wide empty string.
  const std::string& message() const;

 private:
  std::string message_;
  bool ok_ = true;
};

// Either a value or an error Status (the tl::expected interface).
template <typename T>
class Result : public tl::expected<T, Status> {
 public:
  using Base = tl::expected<T, Status>;
  using Base::Base;
  Result() = default;
  Result(const Base& b) : Base(b) {}
  Result(Base&& b) : Base(std::move(b)) {}
};

// Shorthand for building an error result: `return MakeError("...");`.
inline tl::unexpected<Status> MakeError(const std::string& message) {
  return tl::unexpected<Status>(Status(message));
}
inline tl::unexpected<Status> MakeError(const Status& status) {
  return tl::unexpected<Status>(status);
}

// The errors of the value model meant for the user: the message begins with
// the name of the Python exception to raise, the prefix of the table the
// kernel library's error factories write too (exception_names.h).
// `return MakeError(KeyError(text))`.
inline Status KeyError(const std::string& text) {
  return Status(std::string(exception_names::kKeyError) + text);
}
inline Status MergeError(const std::string& text) {
  return Status(std::string(exception_names::kMergeError) + text);
}
inline Status SpecificationError(const std::string& text) {
  return Status(std::string(exception_names::kSpecificationError) + text);
}
inline Status ValueError(const std::string& text) {
  return Status(std::string(exception_names::kValueError) + text);
}

}  // namespace vondrel
