// The native join engine's internal interfaces shared by its translation
// units: slice results, their merge, the unmatched-row pass and the
// per-key-type driver.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <arrow/acero/options.h>
#include <arrow/result.h>
#include <arrow/type_fwd.h>

#include "zelk/join/builders/builders.h"
#include "zelk/join/join.h"

namespace zelk {
namespace join {

// The output arrays of one probe slice (or one build chunk of the
// unmatched-row pass): per probe-side payload column, then per build-side
// payload column, the arrays in row order. A default record (no entries) is
// an empty piece.
struct ProbeResult {
  std::vector<ArrayVector> leftChunks;
  std::vector<ArrayVector> rightChunks;
};

// The native engine's result: one output column per payload column of the
// step's left and right inputs; row r of every column is output row r.
struct JoinResult {
  ChunkedArrays leftColumns;
  ChunkedArrays rightColumns;
};

// One chunked array per column: the arrays of column j of piece 0, 1, ...,
// m - 1 in order (empty pieces left out), typed by the first array. `piece`
// returns piece i's per-column array lists (null or empty for an empty
// piece).
::arrow::Result<ChunkedArrays> mergeSliceResults(
    size_t numColumns, int numPieces,
    const std::function<const std::vector<ArrayVector>*(int)>& piece);

// Completes the used-flag road: counts the build rows whose flag is 0 (of a
// masked build, among the selected rows), gathers them chunk by chunk with
// null probe-side columns, and merges slices then unmatched rows. Index
// arrays other than uint16/uint32 give NotImplemented "index type : " + type.
::arrow::Result<JoinResult> appendUnsedRows(
    const ChunkedArrays& probeColumns, const ChunkedArrays& buildColumns,
    const std::vector<ProbeResult>& sliceResults,
    const std::shared_ptr<::arrow::ChunkedArray>& usedFlags,
    const std::vector<std::shared_ptr<::arrow::Array>>& selectedRows);

// The per-key-type driver: builds the map over the right side (over the left
// side with used flags for LEFT_OUTER with build_mode leftHash), probes the
// other side slice by slice and returns the columns in left-right order.
// K is int8_t, int16_t, int32_t, int64_t or std::string_view.
template <typename K>
::arrow::Result<JoinResult> joinZelkImpl(std::shared_ptr<::arrow::ChunkedArray> leftKey,
                                         std::shared_ptr<::arrow::ChunkedArray> rightKey,
                                         std::shared_ptr<::arrow::ChunkedArray> leftMask,
                                         std::shared_ptr<::arrow::ChunkedArray> rightMask,
                                         const ChunkedArrays& leftPayload,
                                         const ChunkedArrays& rightPayload,
                                         ::arrow::acero::JoinType joinType,
                                         const JoinOptions& options);

// The column cast chunk by chunk (chunk layout kept) to a timestamp `type`
// with a safe cast; the column itself when it has that type.
::arrow::Result<std::shared_ptr<::arrow::ChunkedArray>> CastTimestampChunks(
    const std::shared_ptr<::arrow::ChunkedArray>& column,
    const std::shared_ptr<::arrow::DataType>& type);
// The finer unit of two timestamp types, with the first one's time zone.
std::shared_ptr<::arrow::DataType> FinerTimestamp(const ::arrow::DataType& a,
                                                  const ::arrow::DataType& b);

// Number of true values (null entries do not count).
int64_t countMask(const std::shared_ptr<::arrow::ChunkedArray>& mask);

// Rows of a join side: those its mask selects, or all.
inline int64_t SideRows(const std::shared_ptr<::arrow::ChunkedArray>& key,
                        const std::shared_ptr<::arrow::ChunkedArray>& mask) {
  return mask ? countMask(mask) : key->length();
}

}  // namespace join
}  // namespace zelk
