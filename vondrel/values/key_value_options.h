// Small text helpers of the value model.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>

namespace vondrel {

// Splits "name=value,name=value" into a map (the last occurrence of a name
// wins); empty when some piece is not exactly name=value. Names and values
// are kept byte for byte.
std::optional<std::unordered_map<std::string, std::string>> ParseKeyValueOptions(
    const std::string& text);

}  // namespace vondrel
