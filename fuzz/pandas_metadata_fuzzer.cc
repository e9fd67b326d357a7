// The "pandas" text of a file's schema (outside input) through the backend's
// guarded parse. Every text gives JSON or a clear error; what it gives is
// nested at most kMaxPandasMetadataDepth deep, so the readers' walks, copies
// and dumps of it (done here too) stay shallow. The readers themselves meet
// hostile texts in the backend's metadata tests.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>
#include <algorithm>

#include "vondrel/backends/zelk/io/pandas_metadata_text.h"

namespace {

using json = nlohmann::json;

// The depth of a parsed value, walked without recursion.
int Depth(const json& root) {
  int deepest = 0;
  std::vector<std::pair<const json*, int>> stack = {{&root, 0}};
  while (!stack.empty()) {
    auto [value, depth] = stack.back();
    stack.pop_back();
    if (!value->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const auto& child : *value) stack.emplace_back(&child, depth + 1);
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto parsed = zelkbe::ParsePandasMetadataText(text);
  if (!parsed.ok()) {
    const std::string& m = parsed.status().message();
    if (m.rfind("pandas metadata ", 0) != 0) __builtin_trap();  // only the parser's own errors
    return 0;
  }
  if (Depth(*parsed) > zelkbe::kMaxPandasMetadataDepth + 1) __builtin_trap();
  // What the readers do with entries: copies and compact dumps.
  const json copy = *parsed;
  const std::string dumped = copy.dump(-1, ' ', false, json::error_handler_t::replace);
  if (copy != *parsed || dumped.empty()) __builtin_trap();
  return 0;
}
