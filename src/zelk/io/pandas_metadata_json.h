// The "pandas" text of a file's schema as JSON. The text is outside input:
// it is parsed with guards so that nothing that reads the result recurses
// deeply or meets a key twice.
#pragma once

#include <string>

#include <arrow/result.h>
#include <nlohmann/json.hpp>

namespace zelk {

// Deepest nesting read (pandas writes four levels).
constexpr int kMaxPandasMetadataDepth = 32;

// The text parsed. Refused (Invalid): text that is not JSON ("pandas
// metadata is not valid JSON", numbers out of the double range included),
// nesting deeper than kMaxPandasMetadataDepth ("pandas metadata is nested
// deeper than 32 levels"; values past the limit are never built) and a key
// given twice in one object ("pandas metadata has the key "k" twice in one
// object").
arrow::Result<nlohmann::json> ParsePandasMetadataText(const std::string& text);

}  // namespace zelk
