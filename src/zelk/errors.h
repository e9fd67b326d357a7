// The errors of the kernel library, each written in one place.
//
// A failure meant for the user names the Python exception to raise by the
// first words of its message ("KeyError: ", "TypeError: ", ...); the Python
// module reads that prefix and raises the exception with the rest of the
// text. Each factory below writes one prefix of the table that the value
// model's factories share (exception_names.h) on an Invalid status, so that
// no prefix is spelt by hand:
//
//   return zelk::KeyError("column '", name, "' is not in the file");
//   // Invalid "KeyError: column '<name>' is not in the file"
//
// Two exceptions travel by status code instead, and the backend writes their
// prefix when the status leaves the library: IOError (OSError) and
// NotImplemented (the module's NotImplementedError).
//
// Declined(...) is a different signal: a native path that does not handle
// its input tells its caller to run another implementation instead. It is a
// NotImplemented status marked as a decline, so that IsDeclined tells it
// apart from the user's NotImplementedError; a caller that falls back tests
// IsDeclined, and a decline is never shown to a user as NotImplementedError.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "arrow/result.h"
#include "arrow/status.h"
#include "exception_names/exception_names.h"

namespace zelk {

template <typename... Args>
arrow::Status AssertionError(Args&&... args) {
  return arrow::Status::Invalid(exception_names::kAssertionError, std::forward<Args>(args)...);
}

template <typename... Args>
arrow::Status AttributeError(Args&&... args) {
  return arrow::Status::Invalid(exception_names::kAttributeError, std::forward<Args>(args)...);
}

template <typename... Args>
arrow::Status IndexError(Args&&... args) {
  return arrow::Status::Invalid(exception_names::kIndexError, std::forward<Args>(args)...);
}

template <typename... Args>
arrow::Status IndexingError(Args&&... args) {
  return arrow::Status::Invalid(exception_names::kIndexingError, std::forward<Args>(args)...);
}

template <typename... Args>
arrow::Status InvalidIndexError(Args&&... args) {
  return arrow::Status::Invalid(exception_names::kInvalidIndexError, std::forward<Args>(args)...);
}

template <typename... Args>
arrow::Status IncompatibleFrequency(Args&&... args) {
  return arrow::Status::Invalid(exception_names::kIncompatibleFrequency,
                                std::forward<Args>(args)...);
}

template <typename... Args>
arrow::Status DataError(Args&&... args) {
  return arrow::Status::Invalid(exception_names::kDataError, std::forward<Args>(args)...);
}

// The path of a file to read that is not there, or is a directory.
inline arrow::Status FileNotFoundError(const std::string& path) {
  return arrow::Status::Invalid(exception_names::kFileNotFoundError, path);
}

inline arrow::Status IsADirectoryError(const std::string& path) {
  return arrow::Status::Invalid(exception_names::kIsADirectoryError, path);
}

// OK for a path that names something other than a directory (or names a
// directory, with `directory_ok`); otherwise the error pandas' readers raise
// before they open it.
arrow::Status CheckFileToRead(const std::string& path, bool directory_ok = false);

template <typename... Args>
arrow::Status KeyError(Args&&... args) {
  return arrow::Status::Invalid(exception_names::kKeyError, std::forward<Args>(args)...);
}

template <typename... Args>
arrow::Status MergeError(Args&&... args) {
  return arrow::Status::Invalid(exception_names::kMergeError, std::forward<Args>(args)...);
}

template <typename... Args>
arrow::Status OverflowError(Args&&... args) {
  return arrow::Status::Invalid(exception_names::kOverflowError, std::forward<Args>(args)...);
}

template <typename... Args>
arrow::Status RegexError(Args&&... args) {
  return arrow::Status::Invalid(exception_names::kRegexError, std::forward<Args>(args)...);
}

template <typename... Args>
arrow::Status SpecificationError(Args&&... args) {
  return arrow::Status::Invalid(exception_names::kSpecificationError, std::forward<Args>(args)...);
}

template <typename... Args>
arrow::Status TypeError(Args&&... args) {
  return arrow::Status::Invalid(exception_names::kTypeError, std::forward<Args>(args)...);
}

template <typename... Args>
arrow::Status ValueError(Args&&... args) {
  return arrow::Status::Invalid(exception_names::kValueError, std::forward<Args>(args)...);
}

// The two carried by code (see above).
template <typename... Args>
arrow::Status IOError(Args&&... args) {
  return arrow::Status::IOError(std::forward<Args>(args)...);
}

template <typename... Args>
arrow::Status NotImplementedError(Args&&... args) {
  return arrow::Status::NotImplemented(std::forward<Args>(args)...);
}

// Every prefix the Python module reads (exception_names.h), and whether a
// message already names the exception to raise.
using exception_names::HasExceptionPrefix;
using exception_names::kExceptionPrefixes;

// The mark of a decline.
class DeclinedDetail : public arrow::StatusDetail {
 public:
  static constexpr const char kTypeId[] = "zelk::Declined";
  const char* type_id() const override { return kTypeId; }
  std::string ToString() const override { return "declined"; }
};

inline const std::shared_ptr<arrow::StatusDetail>& DeclinedMark() {
  static const std::shared_ptr<arrow::StatusDetail> mark = std::make_shared<DeclinedDetail>();
  return mark;
}

// This path does not handle its input; the caller runs another one. The
// message says why, for the logs.
template <typename... Args>
arrow::Status Declined(Args&&... args) {
  return arrow::Status::NotImplemented(std::forward<Args>(args)...).WithDetail(DeclinedMark());
}

// The same status marked as a decline (a NotImplemented status from Arrow or
// a callee that the caller means as "try another path").
inline arrow::Status AsDeclined(const arrow::Status& status) {
  return status.WithDetail(DeclinedMark());
}

// The exit of a path whose every NotImplemented, its own or one from what it
// calls (Arrow's kernels included), means "not for this input": such a status
// leaves it as a decline.
inline arrow::Status DeclineUnimplemented(const arrow::Status& status) {
  return status.IsNotImplemented() ? AsDeclined(status) : status;
}

template <typename T>
arrow::Result<T> DeclineUnimplemented(arrow::Result<T> result) {
  if (!result.ok() && result.status().IsNotImplemented()) return AsDeclined(result.status());
  return result;
}

inline bool IsDeclined(const arrow::Status& status) {
  return status.IsNotImplemented() && status.detail() != nullptr &&
         std::strcmp(status.detail()->type_id(), DeclinedDetail::kTypeId) == 0;
}

}  // namespace zelk
