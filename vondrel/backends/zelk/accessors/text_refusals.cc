// The string accessor's refusal of a column that is not text
// (text_refusals.h).
#include "vondrel/backends/zelk/accessors/text_refusals.h"

#include <utility>
#include <vector>

#include <arrow/type.h>

#include "zelk/errors.h"

namespace zelkbe {

namespace {

constexpr const char* kNotStrings = "Can only use .str accessor with string values!";

}  // namespace

// pandas' name of the string method that runs Arrow's `function`.
std::string PandasMethodOf(const std::string& function) {
  static const std::vector<std::pair<std::string, std::string>> kNames = {
      {"utf8_length", "len"},
      {"utf8_trim", "strip"},
      {"utf8_ltrim", "lstrip"},
      {"utf8_rtrim", "rstrip"},
      {"utf8_trim_whitespace", "strip"},
      {"utf8_ltrim_whitespace", "lstrip"},
      {"utf8_rtrim_whitespace", "rstrip"},
      {"utf8_slice_codeunits", "slice"},
      {"list_slice", "slice"},
      {"utf8_lpad", "pad"},
      {"utf8_rpad", "pad"},
      {"utf8_center", "pad"},
      {"replace_substring", "replace"},
      {"replace_substring_regex", "replace"},
      {"match_substring", "contains"},
      {"match_substring_regex", "contains"},
      {"starts_with", "startswith"},
      {"ends_with", "endswith"},
      {"split_pattern", "split"},
      {"split_pattern_regex", "split"}};
  for (const auto& [from, to] : kNames) {
    if (from == function) return to;
  }
  std::string name = function.rfind("utf8_", 0) == 0 ? function.substr(5) : function;
  if (name.rfind("is_", 0) == 0) name = "is" + name.substr(3);  // is_digit -> isdigit
  return name;
}

// The string accessor's refusal of a column of `type`, not text, for pandas'
// `method`: pandas' TypeError for bytes (its accessor takes them, and refuses
// the methods of text), its AttributeError for any other values. Of the
// methods pandas answers for bytes, len answers here; slice is refused.
arrow::Status NotText(const arrow::DataType& type, const std::string& method) {
  const arrow::DataType& values =
      type.id() == arrow::Type::DICTIONARY
          ? *static_cast<const arrow::DictionaryType&>(type).value_type()
          : type;
  const bool bytes = values.id() == arrow::Type::BINARY ||
                     values.id() == arrow::Type::LARGE_BINARY ||
                     values.id() == arrow::Type::BINARY_VIEW;
  if (!bytes) return zelk::AttributeError(kNotStrings);
  if (method == "slice") {
    return zelk::NotImplementedError("str.slice of bytes is not supported");
  }
  return zelk::TypeError("Cannot use .str.", method, " with values of inferred dtype 'bytes'.");
}

}  // namespace zelkbe
