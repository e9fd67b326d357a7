// The backend's merge and join: pandas' argument checks, the four join
// strategies (key columns on both sides, one side's index against the other
// side's key columns in either direction, index against index), and the two
// join kernels. The index strategies are in join_index.h; suffixes, the call
// of the kernel library's join over backend columns and the assembly of the
// result table in join_support.h. The kernel library makes the key pairs
// ready (key types, casts: zelk/join/keys.h) and prepares the join for its
// engines (combined keys, row order: zelk/join/prepared.h).
//
// Row order is pandas': inner and left joins keep the left rows' order (each
// left row with its matches in right order), right joins the right rows'
// order, outer joins sort the rows by the keys (null keys last). Null keys
// (NaN, None, NaT) match each other, as in pandas' merge.
#pragma once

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
#include "vondrel/backends/zelk/support/kernel_support.h"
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

// The join options of the merge kernels: pandas 1's answers under its
// version flag.
JoinOptions KernelJoinOptions();

// pandas' merge: how "inner", "left", "right" or "outer"; keys by `on`, by
// `left_on`/`right_on`, by either side's index, or the common column names.
arrow::Result<std::shared_ptr<ZelkTable>> Join(
    std::shared_ptr<ZelkTable> left, std::shared_ptr<ZelkTable> right,
    std::shared_ptr<Column> leftMask, std::shared_ptr<Column> rightMask, const std::string& how,
    std::vector<std::shared_ptr<vondrel::ColumnName>> on,
    std::vector<std::shared_ptr<vondrel::ColumnName>> left_on,
    std::vector<std::shared_ptr<vondrel::ColumnName>> right_on,
    std::optional<std::string> leftSuffix, std::optional<std::string> rightSuffix, bool left_index,
    bool right_index, const JoinOptions& options);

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

}  // namespace zelkbe
