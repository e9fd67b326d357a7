/*
 * Parses text such as a=1,b=2 into a map, splitting at commas and then at equals signs; one
 * malformed item makes the whole result nullopt.
 */
#include "vondrel/values/key_value_options.h"

#include <vector>

#include "vondrel/values/log_internal.h"

namespace vondrel {

namespace {

// Pieces between separators; a separator at the very end yields no last
// empty piece.
std::vector<std::string> SplitBy(const std::string& text, const std::string& separators) {
  std::vector<std::string> pieces;
  size_t p = 0;
  while (p < text.size()) {
    size_t q = text.find_first_of(separators, p);
    if (q == std::string::npos) q = text.size();
    pieces.push_back(text.substr(p, q - p));
    p = q + 1;
  }
  return pieces;
}

}  // namespace

std::optional<std::unordered_map<std::string, std::string>> ParseKeyValueOptions(
    const std::string& text) {
  std::unordered_map<std::string, std::string> options;
  for (const std::string& item : SplitBy(text, ",")) {
    std::vector<std::string> parts = SplitBy(item, "=");
    // The item a= splits into one piece and is rejected, as is the empty item in a=1,,b=2. Empty
    // text has no items and gives an empty map.
    if (parts.size() != 2) {
      VONDREL_VM_LOG(3) << "Illegal options: " << text << "\n";
      return std::nullopt;
    }
    // A repeated key keeps its last value.
    options[parts[0]] = parts[1];
  }
  return options;
}

}  // namespace vondrel
