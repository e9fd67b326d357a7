// The guarded parse of the "pandas" text of a file's schema, shared with the
// kernel library's readers (zelk/io/pandas_metadata_json.h).
#pragma once

#include "zelk/io/pandas_metadata_json.h"

namespace zelkbe {

using zelk::kMaxPandasMetadataDepth;
using zelk::ParsePandasMetadataText;

}  // namespace zelkbe
