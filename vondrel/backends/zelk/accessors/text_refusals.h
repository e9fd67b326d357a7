// The string accessor's refusal of a column that is not text, by pandas'
// name of the method (string_accessor.cc).
#pragma once

#include <string>

#include <arrow/status.h>
#include <arrow/type_fwd.h>

namespace zelkbe {

// pandas' name of the string method that runs Arrow's `function` ("upper" for
// "utf8_upper", "strip" for "utf8_trim", "contains" for "match_substring").
std::string PandasMethodOf(const std::string& function);

// The string accessor's refusal of a column of `type`, not text, for pandas'
// `method`: pandas' TypeError for bytes ("Cannot use .str.upper with values of
// inferred dtype 'bytes'."), NotImplemented for its slice of bytes (which
// pandas answers), its AttributeError ("Can only use .str accessor with
// string values!") for any other values.
arrow::Status NotText(const arrow::DataType& type, const std::string& method);

}  // namespace zelkbe
