// Partition gathers of the split-by, for the split-by and its tests.
#pragma once

#include <memory>
#include <vector>

#include <arrow/result.h>
#include <arrow/type_fwd.h>

namespace zelk {
namespace internal {

// One partition's rows of one column, named per chunk by a partition index
// list (large_list<uint64> of chunk-local positions, one list per chunk).
// int32, int64, float, double and utf8 columns give one chunk.
::arrow::Result<std::shared_ptr<::arrow::ChunkedArray>> TakeChunkedArrayToPartition(
    std::shared_ptr<::arrow::ChunkedArray> column, std::shared_ptr<::arrow::LargeListArray> list);

// One int32, int64, float or double column gathered into every partition at
// once, one task per chunk; one single-chunk column per index list.
::arrow::Result<std::vector<std::shared_ptr<::arrow::ChunkedArray>>> takeArrayChunkParallel(
    std::shared_ptr<::arrow::ChunkedArray> column,
    const std::vector<std::shared_ptr<::arrow::Array>>& indices, bool parallel);

}  // namespace internal
}  // namespace zelk
