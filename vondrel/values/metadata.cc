/*
 * Prints table metadata as text and finds the positions of columns by label. A lookup runs in two
 * stages: a search collects the ascending positions that match, then SingleFromPositions turns
 * that list into one position, -1 or an error. The free functions search by scanning the whole
 * list, while ColumnNameIndex first narrows it through buckets keyed by the first level and then
 * applies the same comparison. Both share SearchedName, ScanIndices and SingleFromPositions, so a
 * change to the matching rules has to keep the scan and the bucket path in agreement.
 */
#include "vondrel/values/metadata.h"

#include <algorithm>

namespace vondrel {

std::string ColumnMetadata::ToString() const {
  return "ColumnMetadata(name=" + (name ? name->ToString() : std::string("<null>")) + ")";
}

std::string ToString(const std::vector<std::shared_ptr<ColumnMetadata>>& columns) {
  std::string out = "[";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i) out += ", ";
    out += columns[i]->ToString();
  }
  return out + "]";
}

// The calls are qualified because the member ToString hides the namespace function of the same
// name inside this class.
std::string Metadata::ToString() const {
  std::string out = "Metadata(dataColumns=" + vondrel::ToString(dataColumns) +
                    ",indexColumns=" + vondrel::ToString(indexColumns) + ",column_index_names=" +
                    (column_index_names ? column_index_names->ToString() : std::string("<null>")) +
                    ",isMultiLevelColumnIndex=" + (IsMultiLevelColumnIndex() ? "1" : "0") +
                    ",isMultiLevelRowIndex=" + (isMultiLevelRowIndex ? "1" : "0") + ")";
  return out;
}

// Builds from the constructor, which leaves both optional members empty. Chaining this with
// WithAdditionalColumnMetadataVector therefore keeps only what the last call set.
std::shared_ptr<Metadata> Metadata::WithAdditionalIndexMetadata(const IndexMetadata& index) const {
  auto m = std::make_shared<Metadata>(dataColumns, indexColumns, column_index_names,
                                      isMultiLevelRowIndex);
  m->additional_index_metadata = index;
  return m;
}

std::shared_ptr<Metadata> Metadata::WithAdditionalColumnMetadataVector(
    const std::vector<AdditionalColumnMetadata>& columns) const {
  auto m = std::make_shared<Metadata>(dataColumns, indexColumns, column_index_names,
                                      isMultiLevelRowIndex);
  m->additional_column_metadata_vector = columns;
  return m;
}

namespace {
// Unlike ColumnMetadata::ToString, this needs a non-null name in each column.
void AppendNames(std::string& out, const std::vector<std::shared_ptr<ColumnMetadata>>& cols) {
  out += "[";
  for (size_t i = 0; i < cols.size(); ++i) {
    if (i) out += ", ";
    out += cols[i]->name->ToString();
  }
  out += "]";
}
}  // namespace

std::string ToStringColumnNames(const std::shared_ptr<Metadata>& metadata) {
  std::string out = "data=";
  AppendNames(out, metadata->dataColumns);
  out += ",index=";
  AppendNames(out, metadata->indexColumns);
  return out;
}

// Entry i is the label object of column i, shared and not cloned, so a position found in the
// result is also a position in `columns`.
std::vector<std::shared_ptr<ColumnName>> MakeColumnNameVector(
    const std::vector<std::shared_ptr<ColumnMetadata>>& columns) {
  std::vector<std::shared_ptr<ColumnName>> names;
  names.reserve(columns.size());
  for (const auto& c : columns) names.push_back(c->name);
  return names;
}

namespace {

// The label actually searched: a single-level tuple is widened to levels when
// the list holds a multi-level label.
const ColumnName& SearchedName(const std::shared_ptr<ColumnName>& name, bool hasMultiLevel,
                               std::shared_ptr<ColumnName>& widened) {
  // The caller owns `widened` because the returned reference may point into it; it must outlive
  // the use of the result, as must `name`.
  if (hasMultiLevel && name->IsTuple()) {
    widened = name->ToMultiLevel();
    return *widened;
  }
  return *name;
}

std::vector<int> ScanIndices(const std::vector<std::shared_ptr<ColumnName>>& names,
                             const ColumnName& searched, bool exact) {
  // -1 asks for a comparison of all levels. Otherwise only as many leading levels as the searched
  // label has are compared: "a" has one level and matches both ("a", "x") and ("a", "y").
  const int n = exact ? -1 : searched.NumLevels();
  std::vector<int> out;
  for (size_t i = 0; i < names.size(); ++i)
    if (ColumnNameEquals(*names[i], searched, n)) out.push_back(static_cast<int>(i));
  return out;
}

// Steps after the search of the single lookup.
Result<int> SingleFromPositions(const std::vector<std::shared_ptr<ColumnName>>& names,
                                const std::shared_ptr<ColumnName>& name,
                                const std::vector<int>& positions, bool raiseIfMissing) {
  if (positions.empty()) {
    if (raiseIfMissing) return MakeError(KeyError(LabelRepr(*name)));
    return -1;
  }
  // The search was by leading levels, so this covers a repeated label as well as one first level
  // shared by several columns.
  if (positions.size() > 1) return MakeError(ValueError("multiple columns were selected"));
  const int i = positions[0];
  const ColumnName& found = *names[i];
  if (found.single) return i;
  // A multi-level label in the list means the search widened a tuple to levels. The same widening
  // is repeated here so that the level count below is the one that was matched.
  std::shared_ptr<ColumnName> searched = name->IsTuple() ? name->ToMultiLevel() : name;
  // A shorter name may stand for a longer label only when the levels it leaves out are empty
  // strings: "a" finds ("a", ""), but with ("a", "x") as the only match it ends in the error
  // below.
  if (found.EndsWithEmptyString(searched->NumLevels())) return i;
  return MakeError(ValueError("column label is not unique: " + LabelRepr(*searched)));
}

}  // namespace

std::vector<int> FindColumnIndicesByName(const std::vector<std::shared_ptr<ColumnName>>& names,
                                         const std::shared_ptr<ColumnName>& name, bool exact) {
  std::shared_ptr<ColumnName> widened;
  return ScanIndices(names, SearchedName(name, HasMultiLevelColumnName(names), widened), exact);
}

// Copies the label list on each call; for repeated lookups in the same columns, build one
// ColumnNameIndex instead.
std::vector<int> FindColumnIndicesByName(
    const std::vector<std::shared_ptr<ColumnMetadata>>& columns,
    const std::shared_ptr<ColumnName>& name, bool exact) {
  return FindColumnIndicesByName(MakeColumnNameVector(columns), name, exact);
}

Result<int> FindSingleColumnIndexByName(const std::vector<std::shared_ptr<ColumnName>>& names,
                                        const std::shared_ptr<ColumnName>& name,
                                        bool raiseIfMissing) {
  return SingleFromPositions(names, name, FindColumnIndicesByName(names, name, false),
                             raiseIfMissing);
}

Result<int> FindSingleColumnIndexByName(const std::vector<std::shared_ptr<ColumnMetadata>>& columns,
                                        const std::shared_ptr<ColumnName>& name,
                                        bool raiseIfMissing) {
  return FindSingleColumnIndexByName(MakeColumnNameVector(columns), name, raiseIfMissing);
}

ColumnNameIndex::ColumnNameIndex(const std::vector<std::shared_ptr<ColumnMetadata>>& columns)
    : ColumnNameIndex(MakeColumnNameVector(columns)) {}

// The flag is computed from names_, not from the parameter, which has been moved from by then.
// This relies on names_ being declared before hasMultiLevel_ in the class.
ColumnNameIndex::ColumnNameIndex(std::vector<std::shared_ptr<ColumnName>> names)
    : names_(std::move(names)), hasMultiLevel_(HasMultiLevelColumnName(names_)) {
  byFirstLevel_.reserve(names_.size());
  for (size_t i = 0; i < names_.size(); ++i) {
    const ColumnName& n = *names_[i];
    // Only labels whose first level is a scalar can match a scalar label.
    if (n.levels.empty() || !n.levels[0].IsLeaf()) continue;
    // Positions enter each bucket in ascending order, which Find relies on when it reads a single
    // bucket. Labels that differ but share a key do no harm, since Find compares each candidate in
    // full.
    byFirstLevel_[internal::LabelHashKey(*n.levels[0].leaf())].push_back(static_cast<int>(i));
  }
}

// Uses the buckets when the first level is a scalar, even for a name of several levels: the bucket
// narrows by the first level and ColumnNameEquals checks the rest. A tuple is held in a nested
// first level, so it goes to the scan, where it can be widened.
std::vector<int> ColumnNameIndex::Find(const std::shared_ptr<ColumnName>& name, bool exact) const {
  // Every match has the same scalar first level as the searched label; other
  // labels (tuples, nested first levels, no levels) take the scan.
  if (name->NumLevels() < 1 || !name->levels[0].IsLeaf()) {
    std::shared_ptr<ColumnName> widened;
    return ScanIndices(names_, SearchedName(name, hasMultiLevel_, widened), exact);
  }
  // One scalar can be looked up under several keys, at most three, so the buckets of all of them
  // are gathered.
  uint64_t keys[3];
  const int nkeys = internal::LabelLookupKeys(*name->levels[0].leaf(), keys);
  std::vector<int> candidates;
  for (int k = 0; k < nkeys; ++k) {
    auto it = byFirstLevel_.find(keys[k]);
    if (it != byFirstLevel_.end())
      candidates.insert(candidates.end(), it->second.begin(), it->second.end());
  }
  // Joined buckets can be out of order or share a position: {0, 3} and {1, 3} give 0, 3, 1, 3,
  // which becomes 0, 1, 3. A single bucket is already ascending and free of repeats.
  if (nkeys > 1) {
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  }
  const int n = exact ? -1 : name->NumLevels();
  std::vector<int> out;
  for (int i : candidates)
    if (ColumnNameEquals(*names_[i], *name, n)) out.push_back(i);
  return out;
}

Result<int> ColumnNameIndex::FindSingle(const std::shared_ptr<ColumnName>& name,
                                        bool raiseIfMissing) const {
  return SingleFromPositions(names_, name, Find(name, false), raiseIfMissing);
}

}  // namespace vondrel
