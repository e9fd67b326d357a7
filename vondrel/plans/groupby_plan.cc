/*
 * Turns a group-by aggregation into a plan of key columns, target columns and output labels in the
 * manner of pandas, and derives the result table's metadata from that plan. MakeGroupByAggPlan
 * checks the arguments, hands a plain "size" to a path of its own, and otherwise chooses a naming
 * mode before it resolves keys, selection and targets to column positions. With `asIndex` false it
 * then settles which keys become columns. MakeMetadataFromGroupByPlan lays out keys and targets in
 * plan order. Errors travel as Status or Result until GroupByAggregateMetadata, which answers them
 * with a null pointer.
 */
#include "vondrel/plans/groupby_plan.h"

#include <algorithm>

namespace vondrel {

using NameVector = std::vector<std::shared_ptr<ColumnName>>;
using FuncSpec = VectorOrScalarOf<std::string>;

// A key's `index` counts within the data columns or within the index columns, so the flag has to
// be tested along with it: a key on index level 0 does not make data column 0 a key.
bool GroupByAggPlan::IsKeyColumn(int32_t pos) const {
  for (const auto& k : keys)
    if (k.isDataColumn && k.index == pos) return true;
  return false;
}

namespace {

// How output labels are formed. For column 'a' with the functions min and max, ColumnAndFunc gives
// ('a', 'min') and ('a', 'max'), and FuncOnly gives 'min' and 'max'. ColumnOnly keeps 'a' for a
// single function, and Relabel takes the caller's label.
enum class NameType { ColumnAndFunc, ColumnOnly, FuncOnly, Relabel };

// Establishes what the planner later relies on without testing: funcs[0] exists when `columns` is
// empty, funcs[c] exists for every column, and relabels[c] too when relabels are given.
Status checkArguments(const std::vector<FuncSpec>& funcs, const NameVector& columns,
                      const NameVector& relabels, const ColumnNameSelection* selection) {
  if (columns.empty()) {
    // This refuses an empty `funcs` as well as several specs.
    if (funcs.size() != 1) return Status("multiple funcs are given when columns is empty");
    if (!relabels.empty()) return Status("relabels is not empty when columns is empty");
    return Status();
  }
  if (funcs.size() != columns.size())
    return Status("size of funcs is different from that of columns when columns is not empty");
  if (!relabels.empty()) {
    if (relabels.size() != columns.size())
      return Status("size of columns is different from that of relabels");
    // One relabel names one output, so each spec must hold exactly one function. Only the count is
    // tested, so a list of one function passes.
    for (const auto& f : funcs)
      if (f.values.size() != 1) return Status("funcs is not a scalar when relabel is used");
  }
  // Reached only when `columns` is not empty: a scalar selection is a single series, for which a
  // spec per column is refused, as in pandas.
  if (selection && selection->isScalar)
    return SpecificationError("nested renamer is not supported");
  return Status();
}

// Positions follow the order of the selection. A label that matches several columns contributes
// all of them, and a repeated label repeats its positions.
Result<std::vector<int32_t>> getSelectedColumnIndices(const Metadata& metadata,
                                                      const ColumnNameSelection& selection) {
  // Only a scalar tuple of two or more elements is refused, as in g['a', 'b']; a list that holds
  // tuples goes on to the lookup.
  if (selection.isScalar && selection.values[0]->IsTuple() &&
      selection.values[0]->levels[0].list().size() > 1) {
    return MakeError(
        ValueError("Cannot subset columns with a tuple with more than one element. Use a list "
                   "instead."));
  }
  const ColumnNameIndex index(metadata.dataColumns);
  std::vector<int32_t> out;
  for (const auto& name : selection.values) {
    const std::vector<int> found = index.Find(name, false);
    if (found.empty()) return MakeError(KeyError("Column not found: " + LabelRepr(*name)));
    out.insert(out.end(), found.begin(), found.end());
  }
  return out;
}

NameVector getOutputDataColumnNames(NameType type, const std::shared_ptr<ColumnName>& column,
                                    const FuncSpec& spec) {
  NameVector out;
  switch (type) {
    case NameType::ColumnAndFunc:
      for (const auto& f : spec.values) out.push_back(column->Append(f));
      break;
    case NameType::FuncOnly:
      for (const auto& f : spec.values) out.push_back(ColumnName::Single(f));
      break;
    // In practice this serves ColumnOnly, whose specs are all scalar, so one label per target is
    // enough. Relabel does not get here: its labels are taken directly, and checkArguments refuses
    // relabels without columns.
    default:
      out.push_back(column);
      break;
  }
  return out;
}

// Group sizes need no input column, so the plan has a single target with index -1, and the
// result's labels depend on the keys alone.
Result<GroupByAggPlan> parseGroupBySize(const std::shared_ptr<Metadata>& metadata,
                                        const NameVector& keys, bool asIndex, bool dropna,
                                        bool sort) {
  GroupByAggPlan plan;
  plan.asIndex = asIndex;
  plan.dropna = dropna;
  plan.sort = sort;
  auto keyColumns = MakeGroupByKeyColumns(metadata, keys, asIndex, false);
  if (!keyColumns) return MakeError(keyColumns.error());
  plan.keys = std::move(*keyColumns);
  if (plan.keys.empty()) return MakeError(ValueError("No group keys passed!"));
  const ColumnName& first = *plan.keys[0].name;
  std::shared_ptr<ColumnName> output;
  // With multi-level keys as columns, the size column needs a label of the same depth: for a
  // two-level first key it is ('size', ''). The first key decides the depth for the whole result.
  if (!first.single && !asIndex) {
    std::vector<std::string> texts(first.NumLevels());
    if (!texts.empty()) texts[0] = "size";
    output = ColumnName::MultiFromStrings(texts);
    plan.column_index_names = ColumnName::MakeDefaultColumnNames(first.NumLevels(), true);
  } else {
    // As an indexed result the sizes carry no name; beside key columns they are called 'size'.
    output = asIndex ? ColumnName::None() : ColumnName::Single(std::string("size"));
    plan.column_index_names = ColumnName::None();
  }
  plan.targets.push_back({-1, FuncSpec(std::string("size")), {output}});
  return plan;
}

// Marks the keys whose label an output column already holds (searched as
// the key was given, a leading-levels match under multi-level names); they
// do not become columns. A key that does become a column of a multi-level
// result needs a label that fits its levels.
Status placeKeyColumns(GroupByAggPlan& plan, const NameVector& keys) {
  NameVector outputs;
  for (const auto& t : plan.targets)
    outputs.insert(outputs.end(), t.outputNames.begin(), t.outputNames.end());
  const ColumnNameIndex index(outputs);
  const int levels = plan.column_index_names ? plan.column_index_names->NumLevels() : 1;
  const bool multiLevelResult = plan.column_index_names && !plan.column_index_names->single;
  for (size_t i = 0; i < plan.keys.size(); ++i) {
    // `keys[i]` is the label as the caller gave it, while `plan.keys[i].name` may already be
    // padded with empty levels. Both lists have the same order and length, so one position serves
    // both.
    const ColumnName& key = *keys[i];
    // With key 'k' and outputs 'k' and 'v', the key is not repeated, and the result has the
    // columns 'k' and 'v' only.
    if (!index.Find(keys[i], false).empty()) {
      plan.keys[i].asColumn = false;
      continue;
    }
    const int keyLevels = key.IsTuple() ? static_cast<int>(key.levels[0].list().size())
                                        : (key.single ? 1 : key.NumLevels());
    // Plain single labels and index levels are exempt, as they can be padded. Example: under
    // two-level columns a list of functions gives a three-level result, so the key ('a', 'x')
    // counts 2 against 3 and is refused unless an output already matched it.
    if (plan.keys[i].isDataColumn && multiLevelResult && (key.IsTuple() || !key.single) &&
        keyLevels != levels) {
      return ValueError("Item must have length equal to number of levels.");
    }
  }
  return Status();
}

}  // namespace

// Looks up each key on both sides, data and index; a negative position means not found. The output
// has one entry per key in the given order, which placeKeyColumns depends on.
Result<std::vector<GroupByAggPlan::KeyColumn>> MakeGroupByKeyColumns(
    std::shared_ptr<Metadata> metadata, const NameVector& keys, bool asIndex,
    bool appendEmptyLevel) {
  const auto dataNames = MakeColumnNameVector(metadata->dataColumns);
  const auto indexNames = MakeColumnNameVector(metadata->indexColumns);
  std::vector<GroupByAggPlan::KeyColumn> out;
  for (const auto& key : keys) {
    auto d = FindSingleColumnIndexByName(dataNames, key, false);
    if (!d) return MakeError(d.error());
    auto i = FindSingleColumnIndexByName(indexNames, key, false);
    if (!i) return MakeError(i.error());
    if (*d < 0 && *i < 0) return MakeError(KeyError("Column not found: " + LabelRepr(*key)));
    if (*d >= 0 && *i >= 0) {
      // A null label may occur on both sides, and the data column then wins below. Any other label
      // found twice is ambiguous and refused.
      const bool nullKey = key->single && key->NumLevels() == 1 && key->levels[0].IsLeaf() &&
                           !key->levels[0].leaf()->is_valid;
      if (!nullKey)
        return MakeError(ValueError("multiple columns are found by group key: " + LabelRepr(*key)));
    }
    GroupByAggPlan::KeyColumn k;
    k.isDataColumn = *d >= 0;
    k.index = k.isDataColumn ? *d : *i;
    // An index level is named by the key as given, a column by the label stored in the table. The
    // appended empty level stands where outputs carry the function name: ('k', '') beside ('v',
    // 'sum').
    if (asIndex) {
      k.name = key;
    } else {
      k.name = k.isDataColumn ? dataNames[k.index] : indexNames[k.index];
      if (appendEmptyLevel) k.name = k.name->Append(std::string());
    }
    out.push_back(std::move(k));
  }
  return out;
}

// Steps run in the order arguments, keys, selection, targets, and the first error is returned.
// `dropna` and `sort` are only recorded in the plan and influence no label or position.
Result<GroupByAggPlan> MakeGroupByAggPlan(std::shared_ptr<Metadata> metadata,
                                          const NameVector& keys,
                                          const std::vector<FuncSpec>& funcs,
                                          const NameVector& columns, const NameVector& relabels,
                                          const ColumnNameSelection* selection, bool asIndex,
                                          bool dropna, bool sort) {
  Status check = checkArguments(funcs, columns, relabels, selection);
  if (!check.ok()) return MakeError(check);

  // Only the bare scalar "size" takes this path; a list holding "size" is planned like any other
  // list of functions. Reading funcs[0] relies on checkArguments.
  if (columns.empty() && funcs[0].isScalar && funcs[0].values.size() == 1 &&
      funcs[0].values[0] == "size") {
    auto plan = parseGroupBySize(metadata, keys, asIndex, dropna, sort);
    // A failed plan skips this block and is returned as the error it holds.
    if (plan && selection) {
      auto selected = getSelectedColumnIndices(*metadata, *selection);
      if (!selected) return MakeError(selected.error());
      plan->selectedIndices = std::move(*selected);
      // The sizes of one selected column (a SeriesGroupBy's) are named by
      // that column, as pandas names them; those of a frame are unnamed.
      if (asIndex && selection->isScalar && plan->selectedIndices->size() == 1) {
        const auto dataNames = MakeColumnNameVector(metadata->dataColumns);
        plan->targets[0].outputNames = {dataNames[(*plan->selectedIndices)[0]]};
      }
    }
    return plan;
  }

  GroupByAggPlan plan;
  plan.asIndex = asIndex;
  plan.dropna = dropna;
  plan.sort = sort;

  NameType nameType;
  // The order of the tests matters, since relabels win over everything else. One list among the
  // specs is enough to leave ColumnOnly: {'a': 'sum', 'b': ['min', 'max']} gives ('a', 'sum'),
  // ('b', 'min') and ('b', 'max').
  if (!relabels.empty()) {
    nameType = NameType::Relabel;
  } else if (std::all_of(funcs.begin(), funcs.end(),
                         [](const FuncSpec& f) { return f.isScalar; })) {
    nameType = NameType::ColumnOnly;
  } else if (selection && selection->isScalar) {
    nameType = NameType::FuncOnly;
  } else {
    nameType = NameType::ColumnAndFunc;
  }
  const bool multiLevelResult = nameType == NameType::ColumnAndFunc;

  auto keyColumns = MakeGroupByKeyColumns(metadata, keys, asIndex, multiLevelResult);
  if (!keyColumns) return MakeError(keyColumns.error());
  plan.keys = std::move(*keyColumns);

  switch (nameType) {
    case NameType::ColumnOnly:
      // One selected column (pandas' SeriesGroupBy) is a Series whose
      // frame under as_index=False names no column axis; a label of a
      // multi-level axis selects the columns under it, which keep the axis.
      plan.column_index_names =
          selection && selection->isScalar &&
                  (!metadata->column_index_names || metadata->column_index_names->single)
              ? ColumnName::None()
              : metadata->column_index_names;
      break;
    case NameType::ColumnAndFunc:
      // The function names form an extra level under the column levels, and that level has no
      // name: an axis named 'c' becomes ('c', null).
      plan.column_index_names =
          (metadata->column_index_names ? metadata->column_index_names : ColumnName::None())
              ->Append(Scalar::Null());
      break;
    default:
      plan.column_index_names = ColumnName::None();
      break;
  }

  // A key that becomes a column of a multi-level result with fewer levels
  // (an index level) gets empty strings up to them: ('i', '', '') for 'i'.
  if (!asIndex && plan.column_index_names && !plan.column_index_names->single) {
    // For a ColumnAndFunc result MakeGroupByKeyColumns has already added one empty level, so the
    // loop adds just what is still missing: nothing for a two-level data label under three levels,
    // one more for a single-level index name.
    for (auto& k : plan.keys) {
      while (!k.name->IsTuple() && k.name->NumLevels() < plan.column_index_names->NumLevels())
        k.name = k.name->Append(std::string());
    }
  }

  if (selection) {
    auto selected = getSelectedColumnIndices(*metadata, *selection);
    if (!selected) return MakeError(selected.error());
    plan.selectedIndices = std::move(*selected);
  }
  // Dereferences the optional, so it may be called only when a selection was given; the caller
  // below tests `selection` first.
  auto isSelected = [&](int32_t pos) {
    return std::find(plan.selectedIndices->begin(), plan.selectedIndices->end(), pos) !=
           plan.selectedIndices->end();
  };

  const auto& data = metadata->dataColumns;
  if (columns.empty()) {
    // The selected columns in the order of the selection, repeats included;
    // without a selection every data column that is no key.
    std::vector<int32_t> positions;
    if (selection) {
      // A key column that is selected explicitly stays a target, unlike in the branch without a
      // selection.
      positions = *plan.selectedIndices;
    } else {
      for (size_t i = 0; i < data.size(); ++i)
        if (!plan.IsKeyColumn(static_cast<int32_t>(i)))
          positions.push_back(static_cast<int32_t>(i));
    }
    for (int32_t pos : positions) {
      plan.targets.push_back(
          {pos, funcs[0], getOutputDataColumnNames(nameType, data[pos]->name, funcs[0])});
    }
    // A list of functions with nothing to aggregate is an error, as in pandas; a scalar function
    // yields a plan without targets.
    if (plan.targets.empty() && !funcs[0].isScalar)
      return MakeError(ValueError("No objects to concatenate"));
  } else {
    const auto dataNames = MakeColumnNameVector(data);
    // Targets follow the order of `columns`, and a column named twice gives two targets. With a
    // selection, each column must also be among the selected positions.
    for (size_t c = 0; c < columns.size(); ++c) {
      auto pos = FindSingleColumnIndexByName(dataNames, columns[c], true);
      if (!pos) return MakeError(pos.error());
      if (selection && !isSelected(*pos)) return MakeError("given column is not selected");
      NameVector outputs = nameType == NameType::Relabel
                               ? NameVector{relabels[c]}
                               : getOutputDataColumnNames(nameType, dataNames[*pos], funcs[c]);
      plan.targets.push_back({*pos, funcs[c], std::move(outputs)});
    }
  }
  if (!asIndex) {
    // A list of functions over all columns of a frame puts every key in
    // front; otherwise a key becomes a column only when no output column
    // already has its label.
    const bool keysInFront =
        columns.empty() && !funcs[0].isScalar && !(selection && selection->isScalar);
    // When this call is left out, `asColumn` keeps its default of true for every key.
    if (!keysInFront) {
      Status s = placeKeyColumns(plan, keys);
      if (!s.ok()) return MakeError(s);
    }
  }
  return plan;
}

// Example with key 'k' and target 'v': with `asIndex` the index is 'k' and the data is 'v';
// without it the index is one unnamed column and the data is 'k', 'v'. Key columns precede the
// targets.
std::shared_ptr<Metadata> MakeMetadataFromGroupByPlan(const GroupByAggPlan& plan) {
  std::vector<std::shared_ptr<ColumnMetadata>> data, index;
  if (plan.asIndex) {
    for (const auto& k : plan.keys) index.push_back(std::make_shared<ColumnMetadata>(k.name));
  } else {
    index.push_back(std::make_shared<ColumnMetadata>(ColumnName::None()));
    for (const auto& k : plan.keys)
      if (k.asColumn) data.push_back(std::make_shared<ColumnMetadata>(k.name));
  }
  for (const auto& t : plan.targets)
    for (const auto& n : t.outputNames) data.push_back(std::make_shared<ColumnMetadata>(n));
  // True only for an indexed result with two or more keys, as the other layout has a single index
  // column.
  const bool multiRow = index.size() > 1;
  return std::make_shared<Metadata>(std::move(data), std::move(index), plan.column_index_names,
                                    multiRow);
}

std::shared_ptr<Metadata> GroupByAggregateMetadata(
    std::shared_ptr<Metadata> metadata, const NameVector& keys, const std::vector<FuncSpec>& funcs,
    const NameVector& columns, const NameVector& relabels, const ColumnNameSelection* selection,
    bool asIndex, bool pdVersionUnder2) {
  // Before pandas 2 an aggregation over a whole frame could drop columns that it failed to
  // aggregate, so the result's columns cannot be told from the metadata.
  if (pdVersionUnder2 && columns.empty()) return nullptr;
  // Dropping null keys and sorting change rows, not labels, so both flags can be passed as false
  // here.
  auto plan = MakeGroupByAggPlan(metadata, keys, funcs, columns, relabels, selection, asIndex,
                                 false, false);
  if (!plan) return nullptr;
  // The plan sets this optional whenever a selection was given, even an empty one, so no selected
  // group-by gets metadata from here.
  if (plan->selectedIndices) return nullptr;
  return MakeMetadataFromGroupByPlan(*plan);
}

}  // namespace vondrel
