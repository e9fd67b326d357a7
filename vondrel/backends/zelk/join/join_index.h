// Joins in which an index takes part: index against index (JoinOnIndex) and
// one side's index levels against the other side's key columns.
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

namespace zelkbe {

class ZelkTable;

// Joined or aligned labels that are those of a side with a regular datetime
// or timedelta index keep its frequency, as pandas' union and join keep it.
arrow::Status KeepFreqOfEqualLabels(const std::shared_ptr<ZelkTable>& left,
                                    const std::shared_ptr<ZelkTable>& right, ColumnVector& index);

// pandas joins and aligns datetime labels of two zones in UTC: the tables
// with such index levels (every table zoned there, not all in one zone) in
// UTC, their freq kept; nothing when no level differs so.
arrow::Result<std::optional<std::vector<std::shared_ptr<ZelkTable>>>> IndexZonesInUtc(
    const std::vector<std::shared_ptr<ZelkTable>>& tables);

// Joins two tables on their index levels: a single level each, or the
// levels with equal names. `orderRows` asks for pandas' row order of
// join/alignment (left order for LEFT_OUTER, right order for RIGHT_OUTER,
// keys sorted for FULL_OUTER; INNER is refused with it). Masks (boolean,
// aligned with their table, possibly null) select the rows that take part.
arrow::Result<JoinResult> JoinOnIndex(std::shared_ptr<ZelkTable> left,
                                      std::shared_ptr<ZelkTable> right,
                                      std::shared_ptr<Column> leftMask,
                                      std::shared_ptr<Column> rightMask,
                                      arrow::acero::JoinType type, bool orderRows,
                                      JoinedIndexOrder indexOrder, bool unnameDifferingLevels);
arrow::Result<JoinResult> JoinOnIndex(std::shared_ptr<ZelkTable> left,
                                      std::shared_ptr<ZelkTable> right, arrow::acero::JoinType type,
                                      bool orderRows, JoinedIndexOrder indexOrder,
                                      bool unnameDifferingLevels);

// The mask column of a one-column mask table for `table`: by position with
// `no_align` (lengths must agree), else aligned to the table's row labels.
arrow::Result<std::shared_ptr<Column>> GetFilterMaskColumn(std::shared_ptr<ZelkTable> table,
                                                           std::shared_ptr<ZelkTable> mask,
                                                           bool no_align);

namespace internal {

// The tuple of the left-index-against-key-columns join: index, leading data
// columns, the left-place table's data columns, the right-place table's.
using LeftIndexJoinResult = std::tuple<ColumnVector, ColumnVector, ColumnVector, ColumnVector>;
arrow::Result<LeftIndexJoinResult> join_leftidx_righton_impl(
    std::shared_ptr<ZelkTable> left, std::shared_ptr<ZelkTable> right,
    std::shared_ptr<Column> leftMask, std::shared_ptr<Column> rightMask,
    arrow::acero::JoinType type, const std::vector<std::shared_ptr<vondrel::ColumnName>>& rightOn,
    std::optional<std::string> leftSuffix, std::optional<std::string> rightSuffix,
    const JoinOptions& options);
arrow::Result<std::shared_ptr<ZelkTable>> join_leftidx_righton(
    std::shared_ptr<ZelkTable> left, std::shared_ptr<ZelkTable> right,
    std::shared_ptr<Column> leftMask, std::shared_ptr<Column> rightMask,
    arrow::acero::JoinType type, const std::vector<std::shared_ptr<vondrel::ColumnName>>& rightOn,
    std::optional<std::string> leftSuffix, std::optional<std::string> rightSuffix,
    const JoinOptions& options);

arrow::Result<JoinResult> JoinOnIndexOrdered(std::shared_ptr<ZelkTable> left,
                                             std::shared_ptr<ZelkTable> right,
                                             std::shared_ptr<Column> leftMask,
                                             std::shared_ptr<Column> rightMask,
                                             arrow::acero::JoinType type, int32_t rowOrder,
                                             JoinedIndexOrder indexOrder,
                                             bool unnameDifferingLevels);

// `keyNames` (or right_on when null) name the keys in pandas' refusal text;
// `mirrored`: the tables come exchanged (left_on against the right index),
// so that pandas' left key is the key column and its right key the index.
// The keys meet by pandas' key rule (key_dtypes.h): its refusals of a pair,
// and a categorical key column of other categories than the index level's
// cast to its categories' values.
arrow::Result<LeftIndexJoinResult> join_leftidx_righton_impl(
    std::shared_ptr<ZelkTable> left, std::shared_ptr<ZelkTable> right,
    std::shared_ptr<Column> leftMask, std::shared_ptr<Column> rightMask,
    arrow::acero::JoinType type, const std::vector<std::shared_ptr<vondrel::ColumnName>>& rightOn,
    std::optional<std::string> leftSuffix, std::optional<std::string> rightSuffix,
    const JoinOptions& options, int32_t rowOrder,
    const std::vector<std::shared_ptr<vondrel::ColumnName>>* keyNames, bool mirrored);

}  // namespace internal
}  // namespace zelkbe
