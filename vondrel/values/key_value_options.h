// Small text helpers of the value model.
#ifndef VONDREL_VALUES_KEY_VALUE_OPTIONS_H_
#define VONDREL_VALUES_KEY_VALUE_OPTIONS_H_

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

#endif  // VONDREL_VALUES_KEY_VALUE_OPTIONS_H_
