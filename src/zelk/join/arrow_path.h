// The join's Arrow path (internal): Arrow's hash join with the handling
// around it. Exposed for the tests; callers go through zelk::Join.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <arrow/acero/options.h>
#include <arrow/result.h>

#include "zelk/join/join.h"

namespace zelk {
namespace join {

using internal::JoinRequest;

// A step of the Arrow path: the request in, the joined columns out.
using ArrowPathStep = std::function<::arrow::Result<ChunkedArrays>(const JoinRequest&)>;

// Runs one hash-join node over the two sides (fields addressed by position).
// Inner joins ask the node for no right output column that repeats a left
// key column of the left output (the left column stands in its place).
::arrow::Result<ChunkedArrays> JoinImpl(const ChunkedArrays& left, const ChunkedArrays& right,
                                        ::arrow::acero::HashJoinNodeOptions options,
                                        const JoinOptions* joinOptions);

// The request on Arrow's hash join: row-index columns and the sort for a row
// order, null-type columns kept out of the node, the side with fewer rows
// hashed, merged keys.
::arrow::Result<ChunkedArrays> JoinArrow(const JoinRequest& request);

// List columns kept away from the hash join: joined through a row-index
// column per side and gathered back afterwards.
::arrow::Result<ChunkedArrays> WithConvertingListType(const JoinRequest& request,
                                                      const ArrowPathStep& next);

// The key number k of the first entry of `keys` equal to `position` when its
// merge flag is set, else -1.
int checkMerge(uint64_t position, const std::vector<uint32_t>& keys,
               const std::vector<bool>& mergeFlags);

// Columns laid out as nLeft left then nRight right columns; for each flagged
// key pair the left key column becomes coalesce(left key, right key) and the
// right key column is left out.
::arrow::Result<ChunkedArrays> mergeJoinedKeys(const ChunkedArrays& columns, uint64_t nLeft,
                                               uint64_t nRight,
                                               const std::vector<uint32_t>& leftKeys,
                                               const std::vector<uint32_t>& rightKeys,
                                               const std::vector<bool>& mergeFlags);

}  // namespace join
}  // namespace zelk
