// Shape rules of projection, rename and drop-duplicates.
#include "vondrel/lib/metadata/metadata.h"

namespace vondrel {

namespace {

std::vector<std::shared_ptr<ColumnMetadata>> ColumnsOf(
    const std::vector<std::shared_ptr<ColumnName>>& names) {
  std::vector<std::shared_ptr<ColumnMetadata>> out;
  out.reserve(names.size());
  for (const auto& n : names) out.push_back(std::make_shared<ColumnMetadata>(n));
  return out;
}

}  // namespace

ProjectionResult MakeProjectionResult(
    std::shared_ptr<Metadata> metadata,
    const VectorOrScalarOf<std::shared_ptr<ColumnName>>& names) {
  ProjectionResult result;
  result.column_index_names = metadata->column_index_names;
  const bool multiAxis = metadata->IsMultiLevelColumnIndex();
  const ColumnNameIndex index(metadata->dataColumns);
  const auto& colNames = index.names();

  if (!names.isScalar || !multiAxis) {
    result.columns.resize(names.values.size());
    for (size_t r = 0; r < names.values.size(); ++r) {
      std::shared_ptr<ColumnName> name = names.values[r];
      if (multiAxis && name->IsTuple()) name = name->ToMultiLevel();
      for (int p : index.Find(name, false))
        result.columns[r].push_back({p, colNames[p]});
    }
    return result;
  }

  const std::shared_ptr<ColumnName>& requested = names.values[0];
  result.columns.resize(1);
  auto& entries = result.columns[0];
  const int L = metadata->column_index_names->NumLevels();
  int k = 1;
  if (requested->IsTuple()) {
    k = static_cast<int>(requested->levels[0].list().size());
  } else if (!requested->single) {
    k = requested->NumLevels();
  }
  // More levels than the column axis has can select nothing.
  if (k > L) return result;
  const std::vector<int> positions = index.Find(requested, false);

  // A tuple (or a multi-level name) naming complete labels.
  if ((requested->IsTuple() || !requested->single) && k == L) {
    result.column_index_names = SliceColumnName(metadata->column_index_names, 0, 1, false);
    for (int p : positions) entries.push_back({p, requested});
    return result;
  }
  if (positions.size() == 1 && k < L && colNames[positions[0]]->EndsWithEmptyString(k)) {
    result.column_index_names = SliceColumnName(metadata->column_index_names, 0, 1, false);
    entries.push_back({positions[0], requested});
    return result;
  }
  if (L == 1) {
    for (int p : positions) entries.push_back({p, colNames[p]});
    return result;
  }
  result.column_index_names = SliceColumnName(metadata->column_index_names, k, L - k, false);
  for (int p : positions) entries.push_back({p, colNames[p]->DropLevels(k)});
  return result;
}

std::shared_ptr<Metadata> ProjectMetadata(
    std::shared_ptr<Metadata> metadata,
    const VectorOrScalarOf<std::shared_ptr<ColumnName>>& names, bool intersect) {
  ProjectionResult resolved = MakeProjectionResult(metadata, names);
  std::vector<std::shared_ptr<ColumnMetadata>> data;
  for (const auto& list : resolved.columns) {
    if (list.empty() && !intersect) return nullptr;
    for (const auto& entry : list) data.push_back(std::make_shared<ColumnMetadata>(entry.name));
  }
  return std::make_shared<Metadata>(std::move(data), metadata->indexColumns,
                                    resolved.column_index_names, metadata->isMultiLevelRowIndex);
}

std::shared_ptr<Metadata> RenameSpecifiedMetadata(
    std::shared_ptr<Metadata> metadata, const std::vector<std::shared_ptr<ColumnName>>& from,
    const std::vector<std::shared_ptr<ColumnName>>& to) {
  if (from.size() != to.size()) return nullptr;
  std::vector<std::shared_ptr<ColumnMetadata>> data = metadata->dataColumns;
  const ColumnNameIndex index(metadata->dataColumns);
  for (size_t i = 0; i < from.size(); ++i) {
    auto renamed = std::make_shared<ColumnMetadata>(to[i]);
    for (int p : index.Find(from[i], false)) data[p] = renamed;
  }
  return std::make_shared<Metadata>(std::move(data), metadata->indexColumns,
                                    metadata->column_index_names, metadata->isMultiLevelRowIndex);
}

std::shared_ptr<Metadata> DropDuplicatesMetadata(std::shared_ptr<Metadata> metadata,
                                                 bool ignore_index) {
  if (!ignore_index) return metadata;
  // The new default index is one unnamed level.
  return std::make_shared<Metadata>(metadata->dataColumns,
                                    ColumnsOf({ColumnName::None()}),
                                    metadata->column_index_names, false);
}

}  // namespace vondrel
