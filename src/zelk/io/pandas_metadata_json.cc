// The guarded parse of a file's "pandas" text (see pandas_metadata_json.h).
#include "zelk/io/pandas_metadata_json.h"

#include <unordered_set>
#include <vector>

#include <arrow/status.h>

namespace zelk {

using json = nlohmann::json;

// Parses the text in one pass, with a callback that sees the parser's events and keeps track of
// depth and keys. Nothing is reported during the pass; the flags it leaves are checked afterwards,
// nesting first, then syntax, then repeated keys, so text with several faults gets the first of
// these errors.
arrow::Result<json> ParsePandasMetadataText(const std::string& text) {
  // Events past the depth limit discard their values, so the parser never
  // builds them.
  bool too_deep = false;
  std::string duplicate;
  // One set of seen keys per open object, innermost last, so {"a": {"a": 1}} passes: the inner "a"
  // goes into a set of its own.
  std::vector<std::unordered_set<std::string>> keys;
  json::parser_callback_t guard = [&](int depth, json::parse_event_t event, json& parsed) {
    if (depth > kMaxPandasMetadataDepth) {
      too_deep = true;
      return false;
    }
    if (event == json::parse_event_t::object_start) {
      keys.emplace_back();
    } else if (event == json::parse_event_t::object_end) {
      if (!keys.empty()) keys.pop_back();
    } else if (event == json::parse_event_t::key && !keys.empty() && parsed.is_string()) {
      if (!keys.back().insert(parsed.get<std::string>()).second && duplicate.empty()) {
        duplicate = parsed.get<std::string>();
      }
    }
    return true;
  };
  json meta = json::parse(text, guard, /*allow_exceptions=*/false);
  if (too_deep) {
    return arrow::Status::Invalid("pandas metadata is nested deeper than ", kMaxPandasMetadataDepth,
                                  " levels");
  }
  if (meta.is_discarded()) return arrow::Status::Invalid("pandas metadata is not valid JSON");
  if (!duplicate.empty()) {
    return arrow::Status::Invalid("pandas metadata has the key \"", duplicate,
                                  "\" twice in one object");
  }
  return meta;
}

}  // namespace zelk
