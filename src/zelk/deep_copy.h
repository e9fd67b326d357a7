// Deep copies of arrays: every buffer at every level of nesting is newly
// allocated and owned by the copy, so the copy may be written in place.
#pragma once

#include <memory>

#include <arrow/result.h>
#include <arrow/type_fwd.h>

namespace zelk {

// An equal array whose every buffer, at every level of nesting, is newly
// allocated from the default pool and owned by the copy alone. Offsets are
// kept and buffers are copied whole (a slice keeps its whole buffers).
arrow::Result<std::shared_ptr<arrow::Array>> DeepCopy(std::shared_ptr<arrow::Array> array);
// The deep copies of the chunks, in order. A column without chunks is refused.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> DeepCopy(
    std::shared_ptr<arrow::ChunkedArray> chunked);

}  // namespace zelk
