// Working pieces shared by the dictionary sources (not a public header).
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <arrow/array.h>
#include <arrow/buffer.h>
#include <arrow/status.h>
#include <arrow/type.h>
#include <arrow/util/thread_pool.h>

#include "zelk/parallel.h"

namespace zelk {
namespace internal {
namespace dictmerge {

// True when work of the dictionary engine may go to the CPU pool: the flag is
// set and the caller is not itself a pool thread (a pool thread never waits
// for tasks on its own pool).
inline bool UsePool(bool parallel) {
  return parallel && !arrow::internal::GetCpuThreadPool()->OwnsThisThread();
}

// Thread count that the merge cuts its value range by.
inline int PoolCapacity(bool parallel) {
  if (!UsePool(parallel)) return 1;
  int cap = arrow::GetCpuThreadPoolCapacity();
  return cap < 1 ? 1 : cap;
}

// Whether EncodeBytesSlice takes columns of the type (utf8, binary and their
// large forms).
bool EncodesBytes(const arrow::DataType& type);
// One dictionary array (int32 indices, the slice's distinct values in order
// of first appearance) for a slice of a utf8 or binary column.
// Declines (Declined) other types and distinct values over 2 GiB.
arrow::Result<std::shared_ptr<arrow::Array>> EncodeBytesSlice(const arrow::ChunkedArray& piece);

// Merged dictionary and one transpose buffer per chunk. Entry e of buffer j
// (of the transpose width) is the merged position of chunk j's entry e, or -1
// for a null entry of chunk j's dictionary.
struct MergeOutput {
  std::shared_ptr<arrow::Array> merged;
  std::vector<std::shared_ptr<arrow::Buffer>> transposes;
};

// Sorts and merges the chunk dictionaries of one value type; `transpose_width` is the
// byte width (1, 2, 4, 8) of the signed transpose entries.
arrow::Result<MergeOutput> MergeIntegerDictionaries(
    arrow::Type::type value_id, int transpose_width,
    const std::vector<std::shared_ptr<arrow::Array>>& dicts, bool parallel);
arrow::Result<MergeOutput> MergeFloatingDictionaries(
    arrow::Type::type value_id, int transpose_width,
    const std::vector<std::shared_ptr<arrow::Array>>& dicts, bool parallel);
arrow::Result<MergeOutput> MergeStringDictionaries(
    arrow::Type::type value_id, int transpose_width,
    const std::vector<std::shared_ptr<arrow::Array>>& dicts, bool parallel);

// Joins string partition dictionaries; a large_string array when the value
// bytes exceed the widening threshold.
arrow::Result<std::shared_ptr<arrow::Array>> JoinStringPartitions(
    const std::vector<std::shared_ptr<arrow::Array>>& parts, bool parallel);

// Joins partition dictionaries of any other type.
arrow::Result<std::shared_ptr<arrow::Array>> JoinPartitions(
    const std::vector<std::shared_ptr<arrow::Array>>& parts, bool parallel);

int64_t StringWideningThreshold();

}  // namespace dictmerge
}  // namespace internal
}  // namespace zelk
