// What the join strategies share: the kernel library's options, the
// default-index test, key type unification, the call of the kernel library's
// join, the common column names, suffixes and the result table.
#ifndef VONDREL_BACKENDS_ZELK_JOIN_SUPPORT_H_
#define VONDREL_BACKENDS_ZELK_JOIN_SUPPORT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <arrow/acero/options.h>
#include <arrow/result.h>

#include "vondrel/backends/zelk/join/join.h"
#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/lib/metadata/column_name.h"
#include "zelk/join/join.h"

namespace zelkbe {

class ZelkTable;

// The kernel library's join options from the backend options join.algo and
// join.min_chunks_factor; row order 0, no merge flags.
zelk::JoinOptions makeJoinOptions();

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

}  // namespace internal
}  // namespace zelkbe

#endif  // VONDREL_BACKENDS_ZELK_JOIN_SUPPORT_H_
