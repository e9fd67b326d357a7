// Shape rules of projection, rename and drop-duplicates.
#include "vondrel/values/metadata.h"

#include <algorithm>

namespace vondrel {

namespace {

std::vector<std::shared_ptr<ColumnMetadata>> ColumnsOf(
    const std::vector<std::shared_ptr<ColumnName>>& names) {
  std::vector<std::shared_ptr<ColumnMetadata>> out;
  out.reserve(names.size());
  for (const auto& n : names) out.push_back(std::make_shared<ColumnMetadata>(n));
  return out;
}

// Looks at the type only, so an invalid bool counts too. The level count is tested before
// levels[0] is read.
bool isBoolLabel(const ColumnName& name) {
  return name.single && name.NumLevels() == 1 && name.levels[0].IsLeaf() &&
         name.levels[0].leaf()->type() == Scalar::Type::Bool;
}

// The number of column levels a requested name spells out: the items of a
// tuple, the levels of a multi-level name; 0 for a plain name.
int spelledLevels(const ColumnName& name) {
  // The tuple test comes first because a tuple sits in one level as a nested list; counting levels
  // would not give its items. The tuple ("a", "x") gives 2, the plain name "a" gives 0.
  if (name.IsTuple()) return static_cast<int>(name.levels[0].list().size());
  return name.single ? 0 : name.NumLevels();
}

bool isEmptyStringLevel(const ColumnNameElement& level) {
  // The type test must precede the cast, which is unchecked.
  return level.IsLeaf() && level.leaf()->type() == Scalar::Type::String &&
         static_cast<const StringScalar&>(*level.leaf()).value.empty();
}

}  // namespace

// Resolves a request in one of three ways: a list of bools keeps all columns as a row mask; any
// other list, or a single name under a plain axis, returns whole labels; a single name under a
// multi-level axis also strips the levels it has fixed, from the labels and from the axis names
// alike.
ProjectionResult MakeProjectionResult(std::shared_ptr<Metadata> metadata,
                                      const VectorOrScalarOf<std::shared_ptr<ColumnName>>& names) {
  ProjectionResult result;
  result.column_index_names = metadata->column_index_names;
  const bool multiAxis = metadata->IsMultiLevelColumnIndex();
  const ColumnNameIndex index(metadata->dataColumns);
  const auto& colNames = index.names();

  // The test for an empty list is needed because all_of is true for no elements; an empty request
  // must select no columns instead of becoming a mask. A single bool that is not in a list is
  // looked up as a label.
  if (!names.isScalar && !names.values.empty() &&
      std::all_of(names.values.begin(), names.values.end(),
                  [](const std::shared_ptr<ColumnName>& n) { return isBoolLabel(*n); })) {
    result.rowMask = true;
    result.columns.resize(1);
    for (size_t p = 0; p < colNames.size(); ++p)
      result.columns[0].push_back({static_cast<int32_t>(p), colNames[p]});
    return result;
  }

  if (!names.isScalar || !multiAxis) {
    // One slot per requested name, made up front, so a name that selects nothing leaves an empty
    // list that ProjectMetadata can detect.
    result.columns.resize(names.values.size());
    // Under a multi-level axis the first name decides how the list is read:
    // plain names select by the first level, tuples name whole labels; a
    // name of the other kind, or a tuple of another length, selects nothing.
    const int L = multiAxis ? metadata->column_index_names->NumLevels() : 0;
    const bool byTuple = multiAxis && !names.values.empty() && spelledLevels(*names.values[0]) > 0;
    for (size_t r = 0; r < names.values.size(); ++r) {
      std::shared_ptr<ColumnName> name = names.values[r];
      // With two axis levels and ("a", "x") first, a later "b" (0 levels) or a three-item tuple is
      // skipped. With "a" first, the expected count is 0 and a later tuple is skipped.
      if (multiAxis && spelledLevels(*name) != (byTuple ? L : 0)) continue;
      // Widened here because the axis is multi-level, whereas Find widens a tuple only when some
      // data label is.
      if (multiAxis && name->IsTuple()) name = name->ToMultiLevel();
      for (int p : index.Find(name, false)) result.columns[r].push_back({p, colNames[p]});
    }
    return result;
  }

  // From here on there is a single name and a multi-level axis. k is the number of leading levels
  // the name fixes, L the number the axis has.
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
    // With all levels fixed there is nothing left to tell the columns apart, so each match carries
    // the requested name and the axis names shrink to the first one.
    result.column_index_names = SliceColumnName(metadata->column_index_names, 0, 1, false);
    for (int p : positions) entries.push_back({p, requested});
    return result;
  }
  // "a" against a lone ("a", "") ends up here: the column is named "a" as requested, not by the
  // empty rest of its label.
  if (positions.size() == 1 && k < L && colNames[positions[0]]->EndsWithEmptyString(k)) {
    result.column_index_names = SliceColumnName(metadata->column_index_names, 0, 1, false);
    entries.push_back({positions[0], requested});
    return result;
  }
  // With one level there is nothing to strip; going on would ask for a slice of zero axis levels.
  if (L == 1) {
    for (int p : positions) entries.push_back({p, colNames[p]});
    return result;
  }
  // One column left whose next levels are empty strings: those levels go too.
  int drop = k;
  // Done for a lone column only, since one `drop` serves all matches. With three levels, "a" on
  // ("a", "", "x") raises drop from 1 to 2 and leaves "x"; the bound L - 1 keeps at least one
  // level.
  if (positions.size() == 1) {
    const ColumnName& only = *colNames[positions[0]];
    while (drop < L - 1 && drop < only.NumLevels() && isEmptyStringLevel(only.levels[drop])) ++drop;
  }
  // Labels and axis names lose the same number of levels, so their level counts stay in step. When
  // nothing matched, the axis names are still cut and the list stays empty.
  result.column_index_names = SliceColumnName(metadata->column_index_names, drop, L - drop, false);
  for (int p : positions) entries.push_back({p, colNames[p]->DropLevels(drop)});
  return result;
}

// Flattens the lists in request order, so a name requested twice yields its columns twice. For a
// row mask this gives all columns and leaves the mask to the caller. The result carries neither
// the index description nor the per-column facts.
std::shared_ptr<Metadata> ProjectMetadata(
    std::shared_ptr<Metadata> metadata, const VectorOrScalarOf<std::shared_ptr<ColumnName>>& names,
    bool intersect) {
  ProjectionResult resolved = MakeProjectionResult(metadata, names);
  std::vector<std::shared_ptr<ColumnMetadata>> data;
  for (const auto& list : resolved.columns) {
    if (list.empty() && !intersect) return nullptr;
    for (const auto& entry : list) data.push_back(std::make_shared<ColumnMetadata>(entry.name));
  }
  return std::make_shared<Metadata>(std::move(data), metadata->indexColumns,
                                    resolved.column_index_names, metadata->isMultiLevelRowIndex);
}

std::vector<int> DataColumnPositions(const Metadata& metadata,
                                     const std::vector<std::shared_ptr<ColumnName>>& names) {
  const ColumnNameIndex index(metadata.dataColumns);
  std::vector<int> positions;
  for (const auto& name : names) {
    for (int p : index.Find(name, false)) positions.push_back(p);
  }
  // Names can overlap, as "a" and ("a", "x") do, so positions may repeat and arrive in request
  // order. Sorting first lets unique remove the repeats and gives the order SelectDataColumns
  // expects.
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  return positions;
}

std::shared_ptr<Metadata> SelectDataColumns(const std::shared_ptr<Metadata>& metadata,
                                            const std::vector<int>& positions) {
  std::vector<std::shared_ptr<ColumnMetadata>> data;
  data.reserve(positions.size());
  for (int p : positions) data.push_back(metadata->dataColumns[static_cast<size_t>(p)]);
  auto out =
      std::make_shared<Metadata>(std::move(data), metadata->indexColumns,
                                 metadata->column_index_names, metadata->isMultiLevelRowIndex);
  out->additional_index_metadata = metadata->additional_index_metadata;
  // Facts are matched to columns by position, which holds only with exactly one entry per data
  // column; with any other length they are left out.
  if (metadata->additional_column_metadata_vector &&
      metadata->additional_column_metadata_vector->size() == metadata->dataColumns.size()) {
    std::vector<AdditionalColumnMetadata> facts;
    facts.reserve(positions.size());
    for (int p : positions)
      facts.push_back((*metadata->additional_column_metadata_vector)[static_cast<size_t>(p)]);
    out->additional_column_metadata_vector = std::move(facts);
  }
  return out;
}

std::shared_ptr<Metadata> RenameSpecifiedMetadata(
    std::shared_ptr<Metadata> metadata, const std::vector<std::shared_ptr<ColumnName>>& from,
    const std::vector<std::shared_ptr<ColumnName>>& to) {
  if (from.size() != to.size()) return nullptr;
  std::vector<std::shared_ptr<ColumnMetadata>> data = metadata->dataColumns;
  // The index is built from the old labels and not updated in the loop, so renames do not chain: a
  // to b together with b to a swaps the two. If two pairs match one column, the later one wins,
  // and a `from` name that matches nothing is ignored.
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
  // Without a new index the very same object is returned, extra facts included. Otherwise a new
  // one is built without those facts.
  if (!ignore_index) return metadata;
  // The new default index is one unnamed level.
  return std::make_shared<Metadata>(metadata->dataColumns, ColumnsOf({ColumnName::None()}),
                                    metadata->column_index_names, false);
}

}  // namespace vondrel
