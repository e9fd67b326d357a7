// What Python's own string methods do where Arrow's differ, for the text of
// object columns (pandas runs Python's methods there; its Arrow-backed
// strings run Arrow's): the replacement templates of `re.sub` and the digits
// of `str.isdigit`.
#pragma once

#include <memory>
#include <string>

#include <arrow/chunked_array.h>
#include <arrow/result.h>

namespace zelkbe {

// `replacement`, a template of Python's `re.sub` for `pattern` (group
// references \1 to \99 and \g<number> or \g<name>, octal escapes \0 and
// \ooo, Python's escapes \n \t ...), as the replacement text of the regular-
// expression engine (\0 to \9, "\\" a backslash). Python's errors as it
// raises them: re.error for a group the pattern lacks ("invalid group
// reference 20 at position 1"), a bad escape or a malformed \g<...>;
// IndexError for an unknown group name. A reference to a group beyond the
// ninth is refused with a NotImplementedError (the engine names nine).
arrow::Result<std::string> PythonTemplateRewrite(const std::string& pattern,
                                                 const std::string& replacement);

// Python's `str.isdigit` of each text (utf8 or large_utf8): every character
// a decimal digit or one of the other digits of Unicode (superscripts,
// circled and parenthesized digits, ...), not a fraction or another numeric
// character; false for an empty text. Missing stays missing.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> PythonIsDigit(
    const std::shared_ptr<arrow::ChunkedArray>& text);

}  // namespace zelkbe
