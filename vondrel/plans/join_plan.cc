/*
 * Plans which columns a two-table join yields and what they are called, following pandas, from the
 * tables' metadata alone. Key names are first resolved to locations, then the input columns are
 * sorted into data, index and key-only outputs, index levels used as keys are slotted among the
 * data columns, and overlapping names get their suffixes last. MakeJoinPlan reports each refusal
 * as an error. JoinMetadata checks its arguments, builds a plan, keeps only the names from it, and
 * turns any failure into null. Key i of one side pairs with key i of the other throughout, so
 * positions in the two key lists are interchangeable.
 */
#include "vondrel/plans/join_plan.h"

#include <iomanip>
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "vondrel/values/log_internal.h"

namespace vondrel {

using KeyType = JoinPlan::OutputColumn::KeyType;
using OutputColumn = JoinPlan::OutputColumn;
using NameVector = std::vector<std::shared_ptr<ColumnName>>;

// Matching is exact and case sensitive, so "Inner" is refused while "inner" is accepted.
Result<JoinType> parseHow(const std::string& how) {
  if (how == "inner") return JoinType::Inner;
  if (how == "left") return JoinType::Left;
  if (how == "right") return JoinType::Right;
  if (how == "outer") return JoinType::Outer;
  return MakeError("Unknown join type: " + how);
}

namespace {

// A key among multi-level data columns names one column when it matches one
// column whose levels beyond the key's are empty strings (('k', '') for the
// key 'k'); anything else is refused as pandas refuses it.
Status checkMultiLevelKey(const std::vector<std::shared_ptr<ColumnMetadata>>& columns,
                          const std::vector<int>& matches, const ColumnName& key) {
  // With no match or with flat column names there is nothing to refuse here; findKeyLocation
  // reports missing and repeated keys itself.
  if (matches.empty() || !HasMultiLevelColumnName(MakeColumnNameVector(columns))) return Status();
  // A tuple key holds its elements as a list inside its first level, so they are counted there
  // rather than by NumLevels.
  const int levels =
      key.IsTuple() ? static_cast<int>(key.levels[0].list().size()) : key.NumLevels();
  const ColumnName& found = *columns[matches[0]]->name;
  // For the key 'k', the single match ('k', '') passes, while ('k', 'x') fails, and so do two
  // matches of which one is ('k', '').
  if (matches.size() == 1 && (found.single || found.EndsWithEmptyString(levels))) return Status();
  return ValueError("The column label " + QuotedLabel(key) +
                    " is not unique.\nFor a multi-index, the label must be a tuple with elements "
                    "corresponding to each level.");
}

// Resolves a key to one data column or one index level. The checks run in a fixed order that
// decides which error is seen: an unclear multi-level label, a repeated data column, a repeated
// index level, a missing key, and last a name found in both places.
Result<ColumnLocation> findKeyLocation(const Metadata& table,
                                       const std::shared_ptr<ColumnName>& key) {
  const std::vector<int> data = FindColumnIndicesByName(table.dataColumns, key, false);
  const Status multi = checkMultiLevelKey(table.dataColumns, data, *key);
  if (!multi.ok()) return MakeError(multi);
  if (data.size() > 1) return MakeError("key is not unique: " + LabelRepr(*key));
  const std::vector<int> index = FindColumnIndicesByName(table.indexColumns, key, false);
  if (index.size() > 1) return MakeError("key is not unique: " + LabelRepr(*key));
  // Both lists hold at most one match from here on, so element 0 is the whole answer.
  if (data.empty()) {
    if (index.empty()) return MakeError(KeyError(LabelRepr(*key)));
    return ColumnLocation{index[0], false};
  }
  if (index.empty()) return ColumnLocation{data[0], true};
  return MakeError(ValueError(QuotedLabel(*key) +
                              " is both an index level and a column label, which is ambiguous."));
}

// A plain string label: one level holding a valid string.
bool isStringLabel(const ColumnName& name) {
  // The order of the tests matters: levels[0] is read only once one level is known to exist, and
  // leaf() only once that level is known to be a leaf.
  return name.single && name.NumLevels() == 1 && name.levels[0].IsLeaf() &&
         name.levels[0].leaf()->is_valid && name.levels[0].leaf()->type() == Scalar::Type::String;
}

// First position of a key that `name` matches on the key's levels, or -1.
int keyPosition(const ColumnName& name, const NameVector& keys) {
  // When two keys match, the earlier one wins, so a column is tied to a single key position.
  for (size_t i = 0; i < keys.size(); ++i) {
    const ColumnName* key = keys[i].get();
    // Declared outside the branch because `key` may point into it until the comparison below is
    // done.
    std::shared_ptr<ColumnName> widened;
    if (!name.single && key->IsTuple()) {
      widened = key->ToMultiLevel();
      key = widened.get();
    }
    // Only as many levels as the key has are compared, so the name ('k', '') matches the key 'k'.
    if (name.Equals(*key, key->NumLevels())) return static_cast<int>(i);
  }
  return -1;
}

// The input whose suffix applies to an output column. A column merged from both sides belongs to
// neither, so it is never renamed and never counts as an overlap.
enum class Side { kLeft, kRight, kNone };

Side SideOf(const OutputColumn& c) {
  switch (c.keyType) {
    case KeyType::FromLeft:
    case KeyType::MergeLeft:
      return Side::kLeft;
    case KeyType::FromRight:
    case KeyType::MergeRight:
      return Side::kRight;
    case KeyType::NotKey:
      // MakeJoinPlan fills just one location of a column that is no key and leaves the other at
      // pos -1, so testing the left one settles the side.
      return c.leftLoc.pos >= 0 ? Side::kLeft : Side::kRight;
    default:
      return Side::kNone;
  }
}

// Ordering for the overlap set; two elements that compare as 0 are one entry.
struct ElementLess {
  bool operator()(const ColumnNameElement& a, const ColumnNameElement& b) const {
    return CompareColumnNameElements(a, b) < 0;
  }
};

}  // namespace

namespace internal {

// Strings are taken raw, without the quotes a printed label has, so the label 'a' with the suffix
// "_x" becomes a_x. A nested list level is printed as a whole name, and floats get the special
// treatment below.
std::string SuffixBaseText(const ColumnNameElement& level) {
  if (level.IsList()) return ColumnName(level).ToString();
  const Scalar& s = *level.leaf();
  switch (s.type()) {
    case Scalar::Type::String:
      return static_cast<const StringScalar&>(s).value;
    case Scalar::Type::F32:
    case Scalar::Type::F64: {
      const double v = s.type() == Scalar::Type::F32
                           ? static_cast<double>(static_cast<const F32Scalar&>(s).value)
                           : static_cast<const F64Scalar&>(s).value;
      std::ostringstream os;
      // Integral values within the signed 32-bit range print as 2.0; the
      // range test comes first so that NaN and huge values never convert.
      if (v >= -2147483648.0 && v < 2147483648.0 &&
          v == static_cast<double>(static_cast<int32_t>(v))) {
        os << std::fixed << std::setprecision(1) << v;
      } else {
        // Other values use the stream's default format: 2.5 prints as 2.5.
        os << v;
      }
      return os.str();
    }
    default:
      return s.ToString();
  }
}

// Works in two steps: new names are gathered in `renamed` and assigned only after the last check
// has passed, so a failure leaves `columns` as it was. With 'a' on both sides and the suffixes
// "_x" and "_y", the result has a_x and a_y.
Status AddSuffix(std::vector<OutputColumn>& columns, const std::optional<std::string>& leftSuffix,
                 const std::optional<std::string>& rightSuffix, bool skipDuplicateCheck) {
  // Names of each side, looked up by whole name.
  NameVector sideNames[2];
  std::vector<Side> sides(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    sides[i] = SideOf(columns[i]);
    // Positions in sideNames count within one side and are not positions in `columns`;
    // rightMatched uses the same numbering.
    if (sides[i] != Side::kNone)
      sideNames[sides[i] == Side::kLeft ? 0 : 1].push_back(columns[i].name);
  }
  // Both indexes hold the names from before any renaming, and the duplicate check further down
  // relies on that.
  const ColumnNameIndex leftIndex(sideNames[0]);
  const ColumnNameIndex rightIndex(sideNames[1]);

  // First levels of the names that occur on both sides.
  std::set<ColumnNameElement, ElementLess> overlap;
  std::vector<bool> rightMatched(sideNames[1].size(), false);
  // A name without levels has no first level to suffix.
  for (const auto& name : sideNames[0]) {
    if (name->levels.empty()) continue;
    // A match needs the whole name: ('a', 'x') and ('a', 'y') do not overlap.
    const std::vector<int> matches = rightIndex.Find(name, true);
    if (matches.empty()) continue;
    overlap.insert(name->levels[0]);
    for (int q : matches) rightMatched[q] = true;
  }
  for (size_t q = 0; q < sideNames[1].size(); ++q)
    if (rightMatched[q] && !sideNames[1][q]->levels.empty())
      overlap.insert(sideNames[1][q]->levels[0]);
  // Without an overlap the suffixes are not looked at, so leaving both out is fine.
  if (overlap.empty()) return Status();

  // One non-empty suffix is enough, since renaming one side already separates the names. Absent
  // and empty suffixes count alike here.
  if (!(leftSuffix && !leftSuffix->empty()) && !(rightSuffix && !rightSuffix->empty()))
    return ValueError("columns overlap but no suffix specified");

  std::vector<std::pair<size_t, std::shared_ptr<ColumnName>>> renamed;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (sides[i] == Side::kNone) continue;
    const bool left = sides[i] == Side::kLeft;
    const std::optional<std::string>& suffix = left ? leftSuffix : rightSuffix;
    // An absent suffix keeps this side's names as they are. An empty one goes on and still turns
    // the level into text: the float label 2.0 becomes the string "2.0".
    if (!suffix) continue;
    const ColumnName& old = *columns[i].name;
    // A copy, because the name object is shared with the input table's metadata and must not
    // change there.
    std::vector<ColumnNameElement> levels = old.levels;
    bool replaced = false;
    for (auto& level : levels) {
      // The test is on single levels, not on whole names. If ('a', 'x') is on both sides, 'a' is
      // in the set, so a left ('a', 'z') is suffixed too, and so is 'a' in the second level of
      // ('b', 'a').
      if (overlap.count(level) == 0) continue;
      level = ColumnNameElement(std::make_shared<StringScalar>(SuffixBaseText(level) + *suffix));
      replaced = true;
    }
    if (!replaced) continue;
    // Keeps the shape of the old name: a single label stays single and a multi-level name keeps
    // its number of levels.
    auto name = old.single ? std::make_shared<ColumnName>(std::move(levels[0]))
                           : std::make_shared<ColumnName>(std::move(levels));
    // Compares the new name with the old names of its own side. If the left has 'a' and 'a_x', and
    // 'a' overlaps, the suffix "_x" would produce a second a_x and is refused unless the caller
    // skips the check.
    if (!suffix->empty() && !skipDuplicateCheck &&
        !(left ? leftIndex : rightIndex).Find(name, true).empty()) {
      return MergeError("Passing 'suffixes' which cause duplicate columns {" + LabelRepr(*name) +
                        "} is not allowed.");
    }
    renamed.emplace_back(i, std::move(name));
  }
  for (auto& r : renamed) columns[r.first].name = std::move(r.second);
  return Status();
}

}  // namespace internal

Result<std::shared_ptr<ColumnName>> JoinColumnIndexNames(const std::shared_ptr<ColumnName>& left,
                                                         const std::shared_ptr<ColumnName>& right) {
  // A null name counts as zero levels, so two nulls give null, while null against one level is a
  // MergeError.
  const int nl = left ? left->NumLevels() : 0;
  const int nr = right ? right->NumLevels() : 0;
  if (nl != nr) return MakeError(MergeError("Not allowed to merge between different levels"));
  if (nl == 0) return std::shared_ptr<ColumnName>();
  std::vector<ColumnNameElement> levels;
  levels.reserve(nl);
  for (int i = 0; i < nl; ++i) {
    const ColumnNameElement& l = left->levels[i];
    if (ColumnName(l).Equals(ColumnName(right->levels[i]), -1)) {
      levels.push_back(l);
    } else {
      // Names ['l0', 'l1'] and ['l0', 'm'] give ['l0', Null].
      levels.emplace_back(Scalar::Null());
    }
  }
  // The zero-level case has returned above, so levels[0] exists.
  if (left->single) return std::make_shared<ColumnName>(std::move(levels[0]));
  return std::make_shared<ColumnName>(std::move(levels));
}

// The order of the stages shapes the result: left index levels, left data columns, right data
// columns, then insertion of the held-back levels, then suffixes. Right index levels get no column
// of their own; they appear only as the rightLoc of a left key.
Result<JoinPlan> MakeJoinPlan(std::shared_ptr<Metadata> left, std::shared_ptr<Metadata> right,
                              JoinType how, const NameVector& leftKeys, const NameVector& rightKeys,
                              std::optional<std::string> leftSuffix,
                              std::optional<std::string> rightSuffix, bool skipDuplicateCheck) {
  if (leftKeys.size() != rightKeys.size())
    return MakeError(ValueError("len(right_on) must equal len(left_on)"));
  // Both vectors run parallel to the key lists, so a key position k indexes either one; the size
  // check above makes that hold.
  std::vector<ColumnLocation> leftLocs, rightLocs;
  for (const auto& key : leftKeys) {
    auto loc = findKeyLocation(*left, key);
    if (!loc) return MakeError(loc.error());
    leftLocs.push_back(*loc);
  }
  for (const auto& key : rightKeys) {
    auto loc = findKeyLocation(*right, key);
    if (!loc) return MakeError(loc.error());
    rightLocs.push_back(*loc);
  }
  // Tells which input a merged key column is tied to: the left for inner and left joins, the right
  // for right joins, both for outer joins.
  static const std::map<JoinType, KeyType> mergedKeyType = {
      {JoinType::Inner, KeyType::MergeLeft},
      {JoinType::Left, KeyType::MergeLeft},
      {JoinType::Right, KeyType::MergeRight},
      {JoinType::Outer, KeyType::MergeBoth},
  };
  const auto mergedIt = mergedKeyType.find(how);
  // Reached when an integer outside the enum's values was cast to JoinType.
  if (mergedIt == mergedKeyType.end())
    return MakeError("Unknown join type: " + std::to_string(static_cast<int32_t>(how)));
  const KeyType merged = mergedIt->second;
  auto sameName = [&](int k) { return leftKeys[k] == rightKeys[k]; };

  JoinPlan plan;
  // An index level that becomes a data column among multi-level columns has
  // its name followed by empty strings up to the column levels: 'k' becomes
  // ('k', '').
  const int columnLevels =
      left->IsMultiLevelColumnIndex() ? left->column_index_names->NumLevels() : 1;
  auto asDataColumn = [&](OutputColumn c) {
    // Only a single plain label is padded. With two column levels 'k' gets one empty string; a
    // tuple label or a name that already has several levels goes in unchanged.
    if (columnLevels > 1 && c.name->single && c.name->levels[0].IsLeaf()) {
      std::vector<ColumnNameElement> levels{c.name->levels[0]};
      while (static_cast<int>(levels.size()) < columnLevels)
        levels.emplace_back(std::make_shared<StringScalar>(std::string()));
      c.name = std::make_shared<ColumnName>(std::move(levels));
    }
    plan.dataColumns.push_back(std::move(c));
  };

  // Left index levels that are keys of one name with a right data column:
  // pandas inserts each as a data column at its key's position, once the
  // others are placed.
  std::vector<OutputColumn> levelKeys;
  for (size_t i = 0; i < left->indexColumns.size(); ++i) {
    const auto& name = left->indexColumns[i]->name;
    const int k = keyPosition(*name, leftKeys);
    // An index level that is no key leaves no trace in the plan.
    if (k < 0) continue;
    OutputColumn c{name, merged, {static_cast<int32_t>(i), false}, rightLocs[k], k};
    if (!sameName(k)) {
      // Paired with a right data column of another name, the level stays as
      // the key column of the result, unless both keys are distinct strings:
      // then pandas keeps only the two sides' own columns.
      if (rightLocs[k].isDataColumn &&
          !(isStringLabel(*leftKeys[k]) && isStringLabel(*rightKeys[k]))) {
        asDataColumn(std::move(c));
      } else {
        // MakeMetadataFromPlan does not read keyColumns, so this level is known to the plan but
        // absent from the result's metadata.
        plan.keyColumns.push_back(std::move(c));
      }
    } else if (!rightLocs[k].isDataColumn) {
      plan.indexColumns.push_back(std::move(c));
    } else {
      // Held back because its final position depends on the data columns that are not gathered
      // yet.
      levelKeys.push_back(std::move(c));
    }
  }
  // pandas sets the index of levels that are keys on both sides in the order
  // of the keys.
  std::stable_sort(
      plan.indexColumns.begin(), plan.indexColumns.end(),
      [](const OutputColumn& a, const OutputColumn& b) { return a.keyPos < b.keyPos; });
  for (size_t i = 0; i < left->dataColumns.size(); ++i) {
    const auto& name = left->dataColumns[i]->name;
    const int k = keyPosition(*name, leftKeys);
    VONDREL_VM_LOG(3) << "MakeJoinPlan name=" << name->ToString() << " keyPos=" << k << "\n";
    const ColumnLocation own{static_cast<int32_t>(i), true};
    if (k < 0) {
      // The right location stays at its default pos of -1, from which SideOf learns that the
      // column is from the left.
      plan.dataColumns.push_back({name, KeyType::NotKey, own, ColumnLocation{}, -1});
    } else if (sameName(k)) {
      plan.dataColumns.push_back({name, merged, own, rightLocs[k], k});
    } else {
      // A right data column of another name gets its own entry in the next loop, so both stay. A
      // right index level gets none, and this column stands for the pair.
      plan.dataColumns.push_back(
          {name, rightLocs[k].isDataColumn ? KeyType::FromLeft : KeyType::MergeLeft, own,
           rightLocs[k], k});
    }
  }
  // A right key column for which sameName holds is skipped, since the left walk has already
  // produced the one column for that pair.
  for (size_t i = 0; i < right->dataColumns.size(); ++i) {
    const auto& name = right->dataColumns[i]->name;
    const int k = keyPosition(*name, rightKeys);
    const ColumnLocation own{static_cast<int32_t>(i), true};
    if (k < 0) {
      plan.dataColumns.push_back({name, KeyType::NotKey, ColumnLocation{}, own, -1});
    } else if (!sameName(k)) {
      plan.dataColumns.push_back({name, KeyType::FromRight, leftLocs[k], own, k});
    }
  }
  if (!levelKeys.empty()) {
    // In key order, each such level goes in at its key's position, as does
    // (for a while) each key that is a level of both sides, which pandas
    // then takes back into the index.
    std::vector<std::optional<OutputColumn>> placed(plan.dataColumns.begin(),
                                                    plan.dataColumns.end());
    for (size_t k = 0; k < leftKeys.size(); ++k) {
      // Capped at the end, because a key's position can exceed the number of columns placed so
      // far.
      const size_t at = std::min(k, placed.size());
      auto level = std::find_if(levelKeys.begin(), levelKeys.end(), [&](const OutputColumn& c) {
        return c.keyPos == static_cast<int32_t>(k);
      });
      if (level != levelKeys.end()) {
        // Inserts a copy; levelKeys must stay intact for the lookup that follows.
        placed.insert(placed.begin() + static_cast<int64_t>(at), *level);
        continue;
      }
      const bool both =
          std::any_of(plan.indexColumns.begin(), plan.indexColumns.end(),
                      [&](const OutputColumn& c) { return c.keyPos == static_cast<int32_t>(k); });
      // The empty slot keeps later keys in position. Say key 0 is a level of both sides, key 1 a
      // held-back level k, and the data columns are a, b. The slot gives [-, a, b], then [-, k, a,
      // b], and so k, a, b. Without it, k would land at position 1 after a.
      if (both) placed.insert(placed.begin() + static_cast<int64_t>(at), std::nullopt);
    }
    // Must be emptied before the loop, as asDataColumn appends to this same vector.
    plan.dataColumns.clear();
    for (auto& c : placed) {
      if (!c.has_value()) continue;
      // Only the inserted levels go through asDataColumn for padding. They are recognised by key
      // position and name; other columns are moved back as they are.
      if (c->keyType == KeyType::NotKey ||
          std::find_if(levelKeys.begin(), levelKeys.end(), [&](const OutputColumn& l) {
            return l.keyPos == c->keyPos && l.name == c->name;
          }) == levelKeys.end()) {
        plan.dataColumns.push_back(std::move(*c));
      } else {
        asDataColumn(std::move(*c));
      }
    }
  }
  // Runs on the finished data columns only, so index levels and keyColumns keep their names.
  Status s = internal::AddSuffix(plan.dataColumns, leftSuffix, rightSuffix, skipDuplicateCheck);
  if (!s.ok()) return MakeError(s);
  auto names = JoinColumnIndexNames(left->column_index_names, right->column_index_names);
  if (!names) return MakeError(names.error());
  plan.column_index_names = *names;
  return plan;
}

std::shared_ptr<Metadata> MakeMetadataFromPlan(const JoinPlan& plan) {
  std::vector<std::shared_ptr<ColumnMetadata>> data, index;
  for (const auto& c : plan.dataColumns) data.push_back(std::make_shared<ColumnMetadata>(c.name));
  for (const auto& c : plan.indexColumns) index.push_back(std::make_shared<ColumnMetadata>(c.name));
  // A result without index levels still gets one unnamed level.
  if (index.empty()) index.push_back(std::make_shared<ColumnMetadata>(ColumnName::None()));
  // Has to be read before `index` is moved from in the next statement.
  const bool multiRow = index.size() > 1;
  return std::make_shared<Metadata>(std::move(data), std::move(index), plan.column_index_names,
                                    multiRow);
}

namespace {

// Exactly one data column or exactly one index level has this whole name.
bool IsKeyPresent(const Metadata& table, const std::shared_ptr<ColumnName>& key) {
  // Asks for the whole name, which is stricter than findKeyLocation: 'k' does not find ('k', '').
  // A name that is both a column and an index level passes here and is refused later, when the
  // plan is made.
  return FindColumnIndicesByName(table.dataColumns, key, true).size() == 1 ||
         FindColumnIndicesByName(table.indexColumns, key, true).size() == 1;
}

}  // namespace

namespace internal {

// Decides from the names and flags alone whether planning is worth trying. `on` excludes separate
// key lists and stands for both of them.
bool CheckJoinParams(std::shared_ptr<Metadata> left, std::shared_ptr<Metadata> right,
                     const std::string& how, NameVector on, NameVector leftOn, NameVector rightOn,
                     bool leftIndex, bool rightIndex, std::optional<std::string> leftSuffix,
                     std::optional<std::string> rightSuffix) {
  if (!on.empty()) {
    if (!leftOn.empty() || !rightOn.empty()) return false;
    leftOn = on;
    rightOn = on;
  }
  if (leftOn.empty()) return rightOn.empty() && !rightIndex;
  if (leftIndex || rightOn.empty() || leftOn.size() != rightOn.size()) return false;
  for (const auto& key : leftOn) {
    if (!IsKeyPresent(*left, key)) {
      VONDREL_VM_LOG(3) << "CheckJoinParams" << " left keys not found in left table" << "\n";
      return false;
    }
  }
  for (const auto& key : rightOn) {
    if (!IsKeyPresent(*right, key)) {
      VONDREL_VM_LOG(3) << "CheckJoinParams" << " right keys not found in right table" << "\n";
      return false;
    }
  }
  return true;
}

}  // namespace internal

// The reason for a failure is not passed on: bad parameters, an unknown `how` and a refused plan
// all come back as null.
std::shared_ptr<Metadata> JoinMetadata(std::shared_ptr<Metadata> left,
                                       std::shared_ptr<Metadata> right, const std::string& how,
                                       NameVector on, NameVector leftOn, NameVector rightOn,
                                       bool leftIndex, bool rightIndex,
                                       std::optional<std::string> leftSuffix,
                                       std::optional<std::string> rightSuffix) {
  VONDREL_VM_LOG(3) << "JoinMetadata" << " left=" << ToStringColumnNames(left) << "\n";
  VONDREL_VM_LOG(3) << "JoinMetadata" << " right=" << ToStringColumnNames(right) << "\n";
  VONDREL_VM_LOG(3) << "JoinMetadata" << " on=[" << ToString(on) << "]" << "\n";
  VONDREL_VM_LOG(3) << "JoinMetadata" << " leftOn=[" << ToString(leftOn) << "]" << "\n";
  VONDREL_VM_LOG(3) << "JoinMetadata" << " rightOn=[" << ToString(rightOn) << "]" << "\n";
  if (!internal::CheckJoinParams(left, right, how, on, leftOn, rightOn, leftIndex, rightIndex,
                                 leftSuffix, rightSuffix)) {
    VONDREL_VM_LOG(3) << "JoinMetadata" << " invalid join params" << "\n";
    return nullptr;
  }
  // CheckJoinParams lets some index joins pass, such as leftIndex without keys, so the flags are
  // tested again here.
  if (leftIndex || rightIndex) return nullptr;
  // CheckJoinParams received copies of the lists, so `on` has to be spread over both sides once
  // more.
  if (!on.empty()) {
    leftOn = on;
    rightOn = on;
  }
  auto type = parseHow(how);
  if (!type) return nullptr;
  // The final true skips the duplicate check, so a suffixed name that repeats one of its own side
  // still yields metadata instead of null.
  auto plan = MakeJoinPlan(left, right, *type, leftOn, rightOn, leftSuffix, rightSuffix, true);
  if (!plan) return nullptr;
  return MakeMetadataFromPlan(*plan);
}

}  // namespace vondrel
