// The prefixes by which a failure's message names the Python exception to
// raise ("KeyError: ...", "MergeError: ..."), in one table for every layer
// that writes a failure meant for the user. The kernel library's factories
// (src/zelk/errors.h) write them on Arrow statuses and the value model's
// (vondrel/values/status.h) on its own status; neither spells a prefix
// itself. The header depends on nothing, so that those two layers, which do
// not depend on each other, can both include it.
#pragma once

#include <string_view>

namespace exception_names {

inline constexpr std::string_view kAssertionError = "AssertionError: ";
inline constexpr std::string_view kAttributeError = "AttributeError: ";
// The csv module's Error (pandas' to_csv raises it).
inline constexpr std::string_view kCsvError = "csv.Error: ";
// pandas.errors.DataError.
inline constexpr std::string_view kDataError = "DataError: ";
// The two take the path as their message; Python writes the errno text.
inline constexpr std::string_view kFileNotFoundError = "FileNotFoundError: ";
// pandas' IncompatibleFrequency (a ValueError): periods of two frequencies.
inline constexpr std::string_view kIncompatibleFrequency = "IncompatibleFrequency: ";
inline constexpr std::string_view kIndexError = "IndexError: ";
inline constexpr std::string_view kIndexingError = "IndexingError: ";
inline constexpr std::string_view kInvalidIndexError = "InvalidIndexError: ";
inline constexpr std::string_view kIsADirectoryError = "IsADirectoryError: ";
inline constexpr std::string_view kKeyError = "KeyError: ";
inline constexpr std::string_view kMergeError = "MergeError: ";
inline constexpr std::string_view kOverflowError = "OverflowError: ";
// Python's re.error (pandas' regular-expression methods raise it).
inline constexpr std::string_view kRegexError = "re.error: ";
inline constexpr std::string_view kSpecificationError = "SpecificationError: ";
inline constexpr std::string_view kTypeError = "TypeError: ";
inline constexpr std::string_view kValueError = "ValueError: ";
// Those whose failures travel by status code in the kernel library; the
// backend writes these when such a status leaves it.
inline constexpr std::string_view kIOError = "IOError: ";
inline constexpr std::string_view kMemoryError = "MemoryError: ";
inline constexpr std::string_view kNotImplemented = "NotImplemented: ";

// Every prefix a failure may carry before it leaves the backend (MemoryError
// is written only there, for an out-of-memory status).
inline constexpr std::string_view kExceptionPrefixes[] = {
    kAssertionError,
    kAttributeError,
    kCsvError,
    kDataError,
    kFileNotFoundError,
    kIOError,
    kIncompatibleFrequency,
    kIndexError,
    kIndexingError,
    kInvalidIndexError,
    kIsADirectoryError,
    kKeyError,
    kMergeError,
    kNotImplemented,
    kOverflowError,
    kRegexError,
    kSpecificationError,
    kTypeError,
    kValueError,
};

// Whether `message` already names the exception to raise.
inline bool HasExceptionPrefix(std::string_view message) {
  for (std::string_view prefix : kExceptionPrefixes) {
    if (message.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

}  // namespace exception_names
