// The backend's merge and join: pandas' argument checks, the four join
// strategies (key columns on both sides, one side's index against the other
// side's key columns in either direction, index against index), key type
// unification, suffixes and the assembly of the result table, and the two
// join kernels.
//
// Row order is pandas': inner and left joins keep the left rows' order (each
// left row with its matches in right order), right joins the right rows'
// order, outer joins sort the rows by the keys (null keys last). Null keys
// (NaN, None, NaT) match each other, as in pandas' merge.
#ifndef VONDREL_BACKENDS_ZELK_JOIN_H_
#define VONDREL_BACKENDS_ZELK_JOIN_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <arrow/acero/options.h>
#include <arrow/result.h>
#include <arrow/type_fwd.h>

#include "llvm/Support/Error.h"
#include "tfrt/kernel.h"
#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/backends/zelk/kernel_support.h"
#include "zelk/join/join.h"

namespace zelkbe {

class ZelkTable;

// The backend's join flags; the join kernels set all three to the host's
// "pandas below 2" flag.
struct JoinOptions {
  // A result without rows gets one empty null-typed index column and the
  // unnamed column-axis name.
  bool null_index_on_empty = false;
  // Suffixes that make two output columns share a name are accepted.
  bool allow_duplicate_suffixes = false;
  // An index level joined from two levels of different names is unnamed.
  bool drop_differing_index_names = false;
};

// The kernel library's join options from the backend options join.algo and
// join.min_chunks_factor; row order 0, no merge flags.
zelk::JoinOptions makeJoinOptions();

// The result of an index join: the joined data columns of each side (not yet
// suffixed) and the index columns of the result.
struct JoinResult {
  ColumnVector left_data;
  ColumnVector right_data;
  ColumnVector index;
};

// The level order of a joined multi-level index.
enum class JoinedIndexOrder : int32_t {
  // The left levels (keys carrying the merged values), then the right
  // levels that are not keys.
  LeftLevels = 0,
  // The right table's levels, key levels carrying the merged values.
  RightLevels = 1,
  // The key levels, the left table's other levels, the right table's.
  KeysFirst = 2,
};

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
                                      std::shared_ptr<ZelkTable> right,
                                      arrow::acero::JoinType type, bool orderRows,
                                      JoinedIndexOrder indexOrder, bool unnameDifferingLevels);

// pandas' merge: how "inner", "left", "right" or "outer"; keys by `on`, by
// `left_on`/`right_on`, by either side's index, or the common column names.
arrow::Result<std::shared_ptr<ZelkTable>> Join(
    std::shared_ptr<ZelkTable> left, std::shared_ptr<ZelkTable> right,
    std::shared_ptr<Column> leftMask, std::shared_ptr<Column> rightMask, const std::string& how,
    std::vector<std::shared_ptr<vondrel::ColumnName>> on,
    std::vector<std::shared_ptr<vondrel::ColumnName>> left_on,
    std::vector<std::shared_ptr<vondrel::ColumnName>> right_on,
    std::optional<std::string> leftSuffix, std::optional<std::string> rightSuffix,
    bool left_index, bool right_index, const JoinOptions& options);

// Kernel "vondrel.join".
llvm::Expected<std::pair<TableHandle, tsl::Chain>> join(
    const TableHandle& left, const TableHandle& right, const std::string& how,
    const std::vector<std::shared_ptr<vondrel::ColumnName>>& on,
    const std::vector<std::shared_ptr<vondrel::ColumnName>>& left_on,
    const std::vector<std::shared_ptr<vondrel::ColumnName>>& right_on,
    const std::optional<std::string>& leftSuffix, const std::optional<std::string>& rightSuffix,
    tfrt::Attribute<bool> leftIndex, tfrt::Attribute<bool> rightIndex);

// Kernel "vondrel.join_with_mask". Not available until the filter's mask
// alignment is: it refuses with NotImplemented when a mask is given.
llvm::Expected<std::pair<TableHandle, tsl::Chain>> join_with_mask(
    const TableHandle& left, const TableHandle& right, const std::string& how,
    const std::vector<std::shared_ptr<vondrel::ColumnName>>& on,
    const std::vector<std::shared_ptr<vondrel::ColumnName>>& left_on,
    const std::vector<std::shared_ptr<vondrel::ColumnName>>& right_on,
    const std::optional<std::string>& leftSuffix, const std::optional<std::string>& rightSuffix,
    const std::optional<TableHandle>& leftMask, const std::optional<TableHandle>& rightMask,
    tfrt::Attribute<bool> leftIndex, tfrt::Attribute<bool> leftNoAlign,
    tfrt::Attribute<bool> rightIndex, tfrt::Attribute<bool> rightNoAlign);

namespace internal {

// Two default range indexes whose join pairs rows of equal position.
arrow::Result<bool> isDefaultIndexJoin(const std::shared_ptr<ZelkTable>& left,
                                       const std::shared_ptr<ZelkTable>& right,
                                       arrow::acero::JoinType type);

// Key preparation, shared by the strategies (exposed for tests).
arrow::Status checkFloat16Indexes(const std::shared_ptr<Column>& left,
                                  const std::shared_ptr<Column>& right);
arrow::Status decodeDictionaryIfRequired(std::shared_ptr<Column>& left,
                                         std::shared_ptr<Column>& right);
// The type two different key types meet at: the wider number, the finer
// time unit, the wider string; Invalid "ValueError: Different types of keys
// are about to be merged." when there is none.
arrow::Result<std::shared_ptr<arrow::DataType>> determineCommonType(
    std::shared_ptr<arrow::DataType> left, std::shared_ptr<arrow::DataType> right);
arrow::Result<std::shared_ptr<Column>> castColumn(const std::shared_ptr<Column>& column,
                                                  std::shared_ptr<arrow::DataType> type);
// Both keys prepared for matching (float16 check when `indexKeys`,
// dictionary decoding, common type); `leftCast`/`rightCast` receive the cast
// columns (or the columns themselves when no cast was needed). pandas'
// refusal text names the key `keyName`.
arrow::Status unifyKeyPair(std::shared_ptr<Column>& left, std::shared_ptr<Column>& right,
                           bool indexKeys, const std::shared_ptr<vondrel::ColumnName>& keyName,
                           std::shared_ptr<Column>* leftCast, std::shared_ptr<Column>* rightCast);
// pandas' dtype name of an Arrow type ("int64", "object", "datetime64[ns,
// UTC]", "category", ...).
std::string PandasDtypeName(const std::shared_ptr<arrow::DataType>& type);

// Shared join routines.
arrow::Status joinColumns(ColumnVector& leftColumns, ColumnVector& rightColumns,
                          std::shared_ptr<Column> leftMask, std::shared_ptr<Column> rightMask,
                          std::vector<uint32_t> leftKeys, std::vector<uint32_t> rightKeys,
                          arrow::acero::JoinType type, zelk::JoinOptions* options,
                          bool dropMergedRightKeys, const std::vector<bool>* needed = nullptr);
arrow::Result<std::vector<std::shared_ptr<vondrel::ColumnName>>> getCommonColumns(
    const std::shared_ptr<ZelkTable>& left, const std::shared_ptr<ZelkTable>& right);
arrow::Status addSuffix(ColumnVector& leftColumns, ColumnVector& rightColumns,
                        std::optional<std::string> leftSuffix,
                        std::optional<std::string> rightSuffix, const JoinOptions& options);
arrow::Result<std::shared_ptr<ZelkTable>> makeJoinTable(
    const ColumnVector& index, const ColumnVector& left, const ColumnVector& right,
    const JoinOptions& options, const std::shared_ptr<vondrel::ColumnName>& columnAxisName);
void PrintColumns(const std::string& label, const ColumnVector& columns);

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

}  // namespace internal
}  // namespace zelkbe

#endif  // VONDREL_BACKENDS_ZELK_JOIN_H_
