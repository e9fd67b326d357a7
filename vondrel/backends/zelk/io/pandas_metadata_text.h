// The guarded parse of the "pandas" text of a file's schema, shared with the
// kernel library's readers (zelk/io/pandas_metadata_json.h).
#ifndef VONDREL_BACKENDS_ZELK_PANDAS_METADATA_TEXT_H_
#define VONDREL_BACKENDS_ZELK_PANDAS_METADATA_TEXT_H_

#include "zelk/io/pandas_metadata_json.h"

namespace zelkbe {

using zelk::kMaxPandasMetadataDepth;
using zelk::ParsePandasMetadataText;

}  // namespace zelkbe

#endif  // VONDREL_BACKENDS_ZELK_PANDAS_METADATA_TEXT_H_
