// The plan and the result metadata of a group-by aggregation.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vondrel/values/metadata.h"
#include "vondrel/values/status.h"

namespace vondrel {

struct GroupByAggPlan {
  struct KeyColumn {
    bool isDataColumn = false;
    int32_t index = -1;
    std::shared_ptr<ColumnName> name;
    // With asIndex false: the key becomes a leading data column of the
    // result; false when an output column already holds its label.
    bool asColumn = true;
  };
  struct TargetColumn {
    int32_t index = -1;  // -1: the group-size target
    VectorOrScalarOf<std::string> funcs;
    std::vector<std::shared_ptr<ColumnName>> outputNames;
  };

  // True when some data-column key sits at `pos`.
  bool IsKeyColumn(int32_t pos) const;

  bool asIndex = false;
  bool dropna = false;
  bool sort = false;
  std::vector<KeyColumn> keys;
  std::vector<TargetColumn> targets;
  std::shared_ptr<ColumnName> column_index_names;
  std::optional<std::vector<int32_t>> selectedIndices;
};

using ColumnNameSelection = VectorOrScalarOf<std::shared_ptr<ColumnName>>;

// Plans an aggregation: `funcs` holds one spec for all columns when `columns`
// is empty, else one spec per entry of `columns`; `relabels` names the outputs
// of named aggregation; `selection` (may be null) selects the grouped columns.
Result<GroupByAggPlan> MakeGroupByAggPlan(std::shared_ptr<Metadata> metadata,
                                          const std::vector<std::shared_ptr<ColumnName>>& keys,
                                          const std::vector<VectorOrScalarOf<std::string>>& funcs,
                                          const std::vector<std::shared_ptr<ColumnName>>& columns,
                                          const std::vector<std::shared_ptr<ColumnName>>& relabels,
                                          const ColumnNameSelection* selection, bool asIndex,
                                          bool dropna, bool sort);

// Resolves the group keys among data and index columns.
Result<std::vector<GroupByAggPlan::KeyColumn>> MakeGroupByKeyColumns(
    std::shared_ptr<Metadata> metadata, const std::vector<std::shared_ptr<ColumnName>>& keys,
    bool asIndex, bool appendEmptyLevel);

// The metadata of the table that the plan describes.
std::shared_ptr<Metadata> MakeMetadataFromGroupByPlan(const GroupByAggPlan& plan);

// The metadata of the aggregation's result; null when it cannot be told.
std::shared_ptr<Metadata> GroupByAggregateMetadata(
    std::shared_ptr<Metadata> metadata, const std::vector<std::shared_ptr<ColumnName>>& keys,
    const std::vector<VectorOrScalarOf<std::string>>& funcs,
    const std::vector<std::shared_ptr<ColumnName>>& columns,
    const std::vector<std::shared_ptr<ColumnName>>& relabels, const ColumnNameSelection* selection,
    bool asIndex, bool pdVersionUnder2);

}  // namespace vondrel
