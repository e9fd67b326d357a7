// What the join strategies share: the default-index test, the key columns
// made ready by the kernel library, the call of its prepared join over
// backend columns, the common column names, suffixes and the result table.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <arrow/acero/options.h>
#include <arrow/result.h>

#include "vondrel/backends/zelk/join/merge.h"
#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/values/column_name.h"
#include "zelk/join/join.h"
#include "zelk/join/keys.h"

namespace zelkbe {

class ZelkTable;

namespace internal {

// Two default range indexes whose join pairs rows of equal position.
arrow::Result<bool> isDefaultIndexJoin(const std::shared_ptr<ZelkTable>& left,
                                       const std::shared_ptr<ZelkTable>& right,
                                       arrow::acero::JoinType type);

// Row numbers (int64, unnamed) of a side, chunked as `like`: carried through
// a join, they are missing on the rows without a partner on that side.
arrow::Result<std::shared_ptr<Column>> RowNumbersLike(const Column& like);

// One key pair's columns at the pair's common type; a side that needed no
// cast is its key column itself. `cast`: the types differed and met.
struct KeyColumnPair {
  std::shared_ptr<Column> left;
  std::shared_ptr<Column> right;
  bool cast = false;
};

// The key pairs (leftColumns[leftKeys[k]], rightColumns[rightKeys[k]]) made
// ready for the join by the kernel library (zelk::JoinKeys, under `rules`):
// decoded dictionary keys replace their columns in place; the cast keys are
// returned, one pair per key. A pair without a common type is refused with
// pandas' text naming the key (keyNames[k]) and both dtypes, or with
// "ValueError: Different types of keys are about to be merged." without
// `keyNames`.
arrow::Result<std::vector<KeyColumnPair>> prepareKeyColumns(
    ColumnVector& leftColumns, ColumnVector& rightColumns, const std::vector<uint32_t>& leftKeys,
    const std::vector<uint32_t>& rightKeys, const zelk::JoinKeyRules& rules,
    const std::vector<std::shared_ptr<vondrel::ColumnName>>* keyNames);

// The kernel library's prepared join (zelk::PreparedJoin) over backend
// columns, keys at leftKeys/rightKeys, null keys matching each other, rows in
// `rowOrder` (zelk::RowOrderKeeping), the join algorithm and batching of the
// backend options; `mergeKeys` one flag per key pair (or empty). The columns
// of both sides are replaced by the joined rows; text read from object
// columns that the join only moves is gathered later (GatheredTextColumn).
// A merged key's right column is left out with `dropMergedRightKeys`, else it
// carries the merged values. `needed` (left positions, then right): the
// columns read afterwards; the others keep their input column.
// `missingTimesLast`: rows ordered by the keys put missing times last (index
// joins), else first (merges).
arrow::Status joinColumns(ColumnVector& leftColumns, ColumnVector& rightColumns,
                          std::shared_ptr<Column> leftMask, std::shared_ptr<Column> rightMask,
                          std::vector<uint32_t> leftKeys, std::vector<uint32_t> rightKeys,
                          arrow::acero::JoinType type, int32_t rowOrder,
                          std::vector<bool> mergeKeys, bool dropMergedRightKeys,
                          const std::vector<bool>* needed = nullptr, bool missingTimesLast = false);
arrow::Result<std::vector<std::shared_ptr<vondrel::ColumnName>>> getCommonColumns(
    const std::shared_ptr<ZelkTable>& left, const std::shared_ptr<ZelkTable>& right);
arrow::Status addSuffix(ColumnVector& leftColumns, ColumnVector& rightColumns,
                        std::optional<std::string> leftSuffix,
                        std::optional<std::string> rightSuffix, const JoinOptions& options);
arrow::Result<std::shared_ptr<ZelkTable>> makeJoinTable(
    const ColumnVector& index, const ColumnVector& left, const ColumnVector& right,
    const JoinOptions& options, const std::shared_ptr<vondrel::ColumnName>& columnAxisName);

}  // namespace internal
}  // namespace zelkbe
