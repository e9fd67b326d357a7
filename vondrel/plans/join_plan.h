// The plan and the result metadata of a join of two tables.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vondrel/values/metadata.h"
#include "vondrel/values/status.h"

namespace vondrel {

enum class JoinType : int32_t { Inner = 0, Left = 1, Right = 2, Outer = 3 };

// Where a column sits in one input: among data columns or index levels; pos
// -1 (with isDataColumn false) when it does not come from that input.
struct ColumnLocation {
  int32_t pos = -1;
  bool isDataColumn = false;
};

struct JoinPlan {
  struct OutputColumn {
    enum class KeyType : int32_t {
      NotKey = 0,
      FromLeft = 1,
      FromRight = 2,
      MergeLeft = 3,
      MergeRight = 4,
      MergeBoth = 5,
    };
    std::shared_ptr<ColumnName> name;
    KeyType keyType = KeyType::NotKey;
    ColumnLocation leftLoc;
    ColumnLocation rightLoc;
    int32_t keyPos = -1;
  };

  std::vector<OutputColumn> dataColumns;
  std::vector<OutputColumn> indexColumns;
  // Left index levels used as keys whose right key has another name, where
  // the result keeps no column for them.
  std::vector<OutputColumn> keyColumns;
  std::shared_ptr<ColumnName> column_index_names;
};

// "inner", "left", "right", "outer"; anything else fails with
// "Unknown join type: <how>".
Result<JoinType> parseHow(const std::string& how);

// The output columns of a join (key i of leftKeys pairs with key i of
// rightKeys). `skipDuplicateCheck` allows suffixed names that repeat a name
// of their own side.
Result<JoinPlan> MakeJoinPlan(std::shared_ptr<Metadata> left, std::shared_ptr<Metadata> right,
                              JoinType how,
                              const std::vector<std::shared_ptr<ColumnName>>& leftKeys,
                              const std::vector<std::shared_ptr<ColumnName>>& rightKeys,
                              std::optional<std::string> leftSuffix,
                              std::optional<std::string> rightSuffix, bool skipDuplicateCheck);

// Column-axis names of a join result: levels that differ become null.
Result<std::shared_ptr<ColumnName>> JoinColumnIndexNames(const std::shared_ptr<ColumnName>& left,
                                                         const std::shared_ptr<ColumnName>& right);

// The metadata of a join result, or null when it cannot be told.
std::shared_ptr<Metadata> JoinMetadata(
    std::shared_ptr<Metadata> left, std::shared_ptr<Metadata> right, const std::string& how,
    std::vector<std::shared_ptr<ColumnName>> on, std::vector<std::shared_ptr<ColumnName>> leftOn,
    std::vector<std::shared_ptr<ColumnName>> rightOn, bool leftIndex, bool rightIndex,
    std::optional<std::string> leftSuffix, std::optional<std::string> rightSuffix);

std::shared_ptr<Metadata> MakeMetadataFromPlan(const JoinPlan& plan);

namespace internal {
bool CheckJoinParams(std::shared_ptr<Metadata> left, std::shared_ptr<Metadata> right,
                     const std::string& how, std::vector<std::shared_ptr<ColumnName>> on,
                     std::vector<std::shared_ptr<ColumnName>> leftOn,
                     std::vector<std::shared_ptr<ColumnName>> rightOn, bool leftIndex,
                     bool rightIndex, std::optional<std::string> leftSuffix,
                     std::optional<std::string> rightSuffix);

// Renames the overlapping names of a join's output columns in place.
Status AddSuffix(std::vector<JoinPlan::OutputColumn>& columns,
                 const std::optional<std::string>& leftSuffix,
                 const std::optional<std::string>& rightSuffix, bool skipDuplicateCheck);
// The text a label level gets before its suffix.
std::string SuffixBaseText(const ColumnNameElement& level);
}  // namespace internal

}  // namespace vondrel
