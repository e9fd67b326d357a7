// Joins in which an index takes part: index against index (JoinOnIndex) and
// one side's index levels against the other side's key columns.
#include "vondrel/backends/zelk/join/join_index.h"

#include <limits>
#include <optional>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "vondrel/backends/zelk/join/merge.h"
#include "vondrel/backends/zelk/join/join_support.h"
#include "vondrel/backends/zelk/join/key_dtypes.h"
#include "vondrel/backends/zelk/support/result_conversion.h"
#include "vondrel/backends/zelk/table/column_ops.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/plans/join_plan.h"
#include "zelk/errors.h"
#include "zelk/extension_values.h"
#include "zelk/grouping/row_groups.h"
#include "zelk/join/keys.h"
#include "zelk/join/prepared.h"
#include "zelk/utils.h"

namespace zelkbe {

using arrow::Status;
using arrow::acero::JoinType;
using vondrel::ColumnName;

namespace {

const std::string& ZoneOf(const arrow::DataType& type) {
  static const std::string kNone;
  if (type.id() != arrow::Type::TIMESTAMP) return kNone;
  return static_cast<const arrow::TimestampType&>(type).timezone();
}

bool IsUnnamed(const std::shared_ptr<ColumnName>& name) {
  return name->single && name->NumLevels() == 1 && name->levels[0].IsLeaf() &&
         !name->levels[0].leaf()->is_valid;
}

// Times, durations and periods.
bool IsTimeLike(const arrow::DataType& type) {
  return type.id() == arrow::Type::TIMESTAMP || type.id() == arrow::Type::DURATION ||
         zelk::IsExtensionOverIntegers(type);
}

// No two rows of the index levels hold the same labels.
arrow::Result<bool> UniqueLabels(const ColumnVector& levels) {
  ARROW_ASSIGN_OR_RAISE(auto arrays, ToChunkedArrayVector(levels));
  if (arrays.empty() || arrays[0]->length() < 2) return true;
  ARROW_ASSIGN_OR_RAISE(auto groups, zelk::internal::GroupRows(arrays, true, false));
  return groups.num_groups() == arrays[0]->length();
}

// The time no label holds: a missing category of times travels as it
// through a multi-level join.
constexpr int64_t kMissingCategory = std::numeric_limits<int64_t>::min() + 1;

// Times, durations or periods with their missing values at kMissingCategory.
arrow::Result<std::shared_ptr<Column>> MissingTimesApart(const std::shared_ptr<Column>& column) {
  const auto& type = column->Type();
  ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(auto storage, zelk::ExtensionStorage(array));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum ints,
                        zelk::CastTo(arrow::Datum(storage), arrow::int64(), false, true));
  ARROW_ASSIGN_OR_RAISE(
      arrow::Datum filled,
      arrow::compute::CallFunction("coalesce", {ints, arrow::Datum(kMissingCategory)}));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum back, zelk::CastTo(filled, storage->type(), false, true));
  ARROW_ASSIGN_OR_RAISE(auto wrapped, zelk::WrapExtension(type, back.chunked_array()));
  return ChunkedArrayColumn::Make(column->Name(), std::move(wrapped));
}

// The same values with kMissingCategory missing again.
arrow::Result<std::shared_ptr<Column>> MissingTimesBack(const std::shared_ptr<Column>& column) {
  const auto& type = column->Type();
  ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(auto storage, zelk::ExtensionStorage(array));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum ints,
                        zelk::CastTo(arrow::Datum(storage), arrow::int64(), false, true));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum held, arrow::compute::CallFunction(
                                               "equal", {ints, arrow::Datum(kMissingCategory)}));
  ARROW_ASSIGN_OR_RAISE(
      arrow::Datum nulled,
      arrow::compute::IfElse(held, arrow::Datum(arrow::MakeNullScalar(storage->type())),
                             arrow::Datum(storage)));
  ARROW_ASSIGN_OR_RAISE(auto wrapped, zelk::WrapExtension(type, nulled.chunked_array()));
  return ChunkedArrayColumn::Make(column->Name(), std::move(wrapped));
}

}  // namespace

arrow::Result<std::shared_ptr<Column>> GetFilterMaskColumn(std::shared_ptr<ZelkTable> table,
                                                           std::shared_ptr<ZelkTable> mask,
                                                           bool no_align) {
  const int n = mask->NumDataColumns();
  if (n >= 2) {
    if (n != table->NumDataColumns()) {
      if (IsUniqueColumnNames(mask->DataColumns())) {
        return Status::NotImplemented("reindexColumn is not fully implemented yet");
      }
      return zelk::ValueError("cannot reindex on an axis with duplicate labels");
    }
    // pandas' df[frame_of_booleans] is df.where(mask), not a row selection.
    return Status::NotImplemented(
        "a frame of booleans as a row mask (pandas' where of the frame) is not supported");
  }
  if (n == 0) return Status::Invalid("filter has zero or multiple columns");
  std::shared_ptr<Column> column = mask->DataColumn(0);
  ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
  if (array->null_count() > 0) {
    // pandas' nullable booleans select as False where they are missing; any
    // other mask with missing values is refused.
    if (!column->HoldsMaskedValues() || array->type()->id() != arrow::Type::BOOL) {
      return zelk::ValueError("Cannot mask with non-boolean array containing NA / NaN values");
    }
    ARROW_ASSIGN_OR_RAISE(
        auto filled,
        zelk::FillNull(arrow::Datum(array), arrow::Datum(arrow::BooleanScalar(false)), true));
    column = ChunkedArrayColumn::Make(column->Name(), filled.chunked_array(), true);
  }
  if (no_align) {
    if (column->Length() != table->NumRows()) {
      return zelk::ValueError("Item wrong length ", column->Length(), " instead of ",
                              table->NumRows(), ".");
    }
    return column;
  }
  // Equal indexes (the common case) need no join.
  ARROW_ASSIGN_OR_RAISE(bool same, EqualColumnVectors(table->IndexColumns(), mask->IndexColumns()));
  if (same) return column;
  // The mask reindexed onto the table's row labels, in the table's order.
  // Only the table's index takes part: its data columns are not gathered.
  auto labels = ZelkTable::Make({}, table->IndexColumns(), table->ColumnIndexNames(),
                                table->IsMultiLevelRowIndex(), table->NumRows());
  ARROW_ASSIGN_OR_RAISE(auto joined, JoinOnIndex(labels, mask, arrow::acero::JoinType::LEFT_OUTER,
                                                 true, JoinedIndexOrder::LeftLevels, false));
  if (joined.right_data.size() != 1) return Status::Invalid("filter has zero or multiple columns");
  std::shared_ptr<Column> aligned = joined.right_data[0];
  if (aligned->Length() != table->NumRows()) {
    // A repeated mask label met by a table row.
    return zelk::IndexError("indices are out-of-bounds");
  }
  ARROW_ASSIGN_OR_RAISE(auto alignedArray, aligned->ToChunkedArray());
  if (alignedArray->null_count() > 0) {
    return zelk::IndexingError(
        "Unalignable boolean Series provided as indexer (index of the boolean "
        "Series and of the indexed object do not match).");
  }
  return aligned;
}

arrow::Status KeepFreqOfEqualLabels(const std::shared_ptr<ZelkTable>& left,
                                    const std::shared_ptr<ZelkTable>& right, ColumnVector& index) {
  for (const auto* side : {&left, &right}) {
    const auto& labels = (*side)->IndexColumns();
    if (index.size() != 1 || labels.size() != 1 || labels[0]->Freq().empty()) continue;
    ARROW_ASSIGN_OR_RAISE(bool same, EqualColumnVectors(index, labels));
    if (!same) continue;
    index[0] = ChunkedArrayColumn::WithFreq(index[0], labels[0]->Freq());
    break;
  }
  return arrow::Status::OK();
}

arrow::Result<std::optional<std::vector<std::shared_ptr<ZelkTable>>>> IndexZonesInUtc(
    const std::vector<std::shared_ptr<ZelkTable>>& tables) {
  const size_t levels = tables.front()->IndexColumns().size();
  std::vector<bool> to_utc(levels, false);
  bool any = false;
  for (size_t level = 0; level < levels; ++level) {
    const std::string& zone = ZoneOf(*tables.front()->IndexColumns()[level]->Type());
    if (zone.empty()) continue;
    bool all_zoned = true;
    bool differ = false;
    for (const auto& t : tables) {
      if (t->IndexColumns().size() != levels) return std::nullopt;
      const std::string& other = ZoneOf(*t->IndexColumns()[level]->Type());
      all_zoned = all_zoned && !other.empty();
      differ = differ || other != zone;
    }
    to_utc[level] = all_zoned && differ;
    any = any || to_utc[level];
  }
  if (!any) return std::nullopt;
  std::vector<std::shared_ptr<ZelkTable>> out;
  for (const auto& t : tables) {
    ColumnVector columns = t->DataColumns();
    for (size_t level = 0; level < levels; ++level) {
      std::shared_ptr<Column> label = t->IndexColumns()[level];
      if (to_utc[level]) {
        const auto& type = static_cast<const arrow::TimestampType&>(*label->Type());
        ARROW_ASSIGN_OR_RAISE(auto values, label->ToChunkedArray());
        ARROW_ASSIGN_OR_RAISE(auto utc, zelk::CastTo(values, arrow::timestamp(type.unit(), "UTC"),
                                                     /*safe=*/false, /*use_threads=*/true));
        label = ChunkedArrayColumn::WithFreq(
            ChunkedArrayColumn::Make(label->Name(), utc.chunked_array()), label->Freq());
      }
      columns.push_back(std::move(label));
    }
    out.push_back(t->WithAllColumns(columns));
  }
  return out;
}

namespace internal {

arrow::Result<JoinResult> JoinOnIndexOrdered(std::shared_ptr<ZelkTable> left,
                                             std::shared_ptr<ZelkTable> right,
                                             std::shared_ptr<Column> leftMask,
                                             std::shared_ptr<Column> rightMask, JoinType type,
                                             int32_t rowOrder, JoinedIndexOrder indexOrder,
                                             bool unnameDifferingLevels) {
  if (!leftMask && !rightMask) {
    ARROW_ASSIGN_OR_RAISE(bool shortcut, isDefaultIndexJoin(left, right, type));
    if (shortcut) {
      const int64_t m = std::min(left->NumRows(), right->NumRows());
      JoinResult result;
      ARROW_ASSIGN_OR_RAISE(result.left_data, SliceColumns(left->DataColumns(), 0, m));
      ARROW_ASSIGN_OR_RAISE(result.right_data, SliceColumns(right->DataColumns(), 0, m));
      ARROW_ASSIGN_OR_RAISE(
          result.index,
          SliceColumns((type == JoinType::RIGHT_OUTER ? right : left)->IndexColumns(), 0, m));
      return result;
    }
  }
  const ColumnVector& li = left->IndexColumns();
  const ColumnVector& ri = right->IndexColumns();
  std::vector<uint32_t> leftLevels, rightLevels;
  if (li.size() == 1 && ri.size() == 1) {
    leftLevels = {0};
    rightLevels = {0};
  } else if (EqualColumnNames(li, ri)) {
    for (size_t i = 0; i < li.size(); ++i) {
      leftLevels.push_back(static_cast<uint32_t>(i));
      rightLevels.push_back(static_cast<uint32_t>(i));
    }
  } else {
    for (size_t i = 0; i < li.size(); ++i) {
      if (IsUnnamed(li[i]->Name())) continue;
      const std::vector<int> found = FindColumnIndicesByName(ri, li[i]->Name());
      if (found.size() > 1) return Status::NotImplemented("index column is not uniquely labeled");
      if (found.size() == 1) {
        leftLevels.push_back(static_cast<uint32_t>(i));
        rightLevels.push_back(static_cast<uint32_t>(found[0]));
      }
    }
  }
  if (leftLevels.empty()) {
    return zelk::ValueError("cannot join with no overlapping index names");
  }
  const size_t n = leftLevels.size();
  ColumnVector leftColumns = ConcatColumnVectors(li, left->DataColumns());
  ColumnVector rightColumns = ConcatColumnVectors(ri, right->DataColumns());
  // pandas' Index.join of two flat indexes (key_dtypes.h): both levels meet
  // at their common dtype, two categoricals of one dtype at the left's.
  std::vector<KeyDtype> keyDtypes(n);
  const bool flat = li.size() == 1 && ri.size() == 1;
  // A multi-level join keeps a key level's own dtype (pandas joins the
  // labels as tuples of values and takes the left's levels); rows without a
  // left partner make it the common dtype of the two levels.
  ColumnVector keyLeft(n), keyRight(n);
  bool partnersNeeded = false;
  for (size_t k = 0; k < n && !flat; ++k) {
    keyLeft[k] = leftColumns[leftLevels[k]];
    keyRight[k] = rightColumns[rightLevels[k]];
    const bool categorical = keyLeft[k]->Type()->id() == arrow::Type::DICTIONARY ||
                             keyRight[k]->Type()->id() == arrow::Type::DICTIONARY;
    partnersNeeded =
        partnersNeeded ||
        (categorical && (type == JoinType::RIGHT_OUTER || type == JoinType::FULL_OUTER));
  }
  // The levels are matched (and an outer join ordered) by their values. A
  // missing category is NaN to pandas, a missing time NaT: when an index
  // repeats a label, pandas joins the labels as tuples and the two never
  // pair (the categorical side's travel as a time no label holds).
  // Likewise pandas' NA of a plain level (its nullable kinds, Arrow-backed
  // text) and a missing category: a key of which kind of missing value a row
  // holds keeps them apart (`markers`, pairs of positions).
  std::vector<bool> apart(n, false);
  std::vector<std::pair<uint32_t, uint32_t>> markers;
  std::optional<bool> bothUnique;
  auto repeatsLabel = [&]() -> arrow::Result<bool> {
    if (!bothUnique.has_value()) {
      ARROW_ASSIGN_OR_RAISE(bool l, UniqueLabels(li));
      ARROW_ASSIGN_OR_RAISE(bool r, UniqueLabels(ri));
      bothUnique = l && r;
    }
    return !*bothUnique;
  };
  for (size_t k = 0; k < n && !flat; ++k) {
    const bool lc = keyLeft[k]->Type()->id() == arrow::Type::DICTIONARY;
    const bool rc = keyRight[k]->Type()->id() == arrow::Type::DICTIONARY;
    for (auto* column : {&leftColumns[leftLevels[k]], &rightColumns[rightLevels[k]]}) {
      if ((*column)->Type()->id() != arrow::Type::DICTIONARY) continue;
      KeyDtype values;
      values.values = static_cast<const arrow::DictionaryType&>(*(*column)->Type()).value_type();
      ARROW_ASSIGN_OR_RAISE(*column, WithKeyDtype(*column, values));
      if (lc == rc || (*column)->NullCount() == 0 || !IsTimeLike(*(*column)->Type())) continue;
      ARROW_ASSIGN_OR_RAISE(bool repeats, repeatsLabel());
      if (!repeats) continue;
      ARROW_ASSIGN_OR_RAISE(*column, MissingTimesApart(*column));
      apart[k] = true;
    }
    if (lc == rc || apart[k]) continue;
    const Column& plain = lc ? *keyRight[k] : *keyLeft[k];
    const Column& categorical = lc ? *keyLeft[k] : *keyRight[k];
    const bool na = plain.HoldsMaskedValues() || plain.Type()->id() == arrow::Type::LARGE_STRING;
    if (!na || plain.NullCount() == 0 || categorical.NullCount() == 0) continue;
    ARROW_ASSIGN_OR_RAISE(bool repeats, repeatsLabel());
    if (!repeats) continue;
    // 1 where the row's label is missing on the categorical side, 2 on the
    // plain side, else 0.
    std::pair<uint32_t, uint32_t> at;
    for (auto [columns, original, mark] :
         {std::make_tuple(&leftColumns, keyLeft[k], lc ? 1 : 2),
          std::make_tuple(&rightColumns, keyRight[k], rc ? 1 : 2)}) {
      ARROW_ASSIGN_OR_RAISE(auto array, original->ToChunkedArray());
      ARROW_ASSIGN_OR_RAISE(arrow::Datum missing,
                            arrow::compute::CallFunction("is_null", {arrow::Datum(array)}));
      ARROW_ASSIGN_OR_RAISE(arrow::Datum marked,
                            arrow::compute::IfElse(missing, arrow::Datum(static_cast<int8_t>(mark)),
                                                   arrow::Datum(static_cast<int8_t>(0))));
      columns->push_back(ChunkedArrayColumn::Make(ColumnName::None(), marked.chunked_array()));
      (columns == &leftColumns ? at.first : at.second) = static_cast<uint32_t>(columns->size() - 1);
    }
    markers.push_back(at);
  }
  int64_t partnersAt = -1;
  if (partnersNeeded) {
    ARROW_ASSIGN_OR_RAISE(auto numbers, RowNumbersLike(*leftColumns[0]));
    partnersAt = static_cast<int64_t>(leftColumns.size());
    leftColumns.push_back(std::move(numbers));
  }
  if (flat) {
    auto& L = leftColumns[leftLevels[0]];
    auto& R = rightColumns[rightLevels[0]];
    ARROW_ASSIGN_OR_RAISE(keyDtypes[0], IndexKeyDtype(L, R));
    const bool categorical =
        L->Type()->id() == arrow::Type::DICTIONARY || R->Type()->id() == arrow::Type::DICTIONARY;
    if (keyDtypes[0].categories == nullptr && categorical) {
      ARROW_ASSIGN_OR_RAISE(L, WithKeyDtype(L, keyDtypes[0]));
      ARROW_ASSIGN_OR_RAISE(R, WithKeyDtype(R, keyDtypes[0]));
    }
  }
  zelk::JoinKeyRules rules;
  rules.refuse_float16 = true;
  rules.keep_extension_pairs = true;
  ARROW_ASSIGN_OR_RAISE(
      std::vector<KeyColumnPair> cast,
      prepareKeyColumns(leftColumns, rightColumns, leftLevels, rightLevels, rules, nullptr));
  for (size_t k = 0; k < n; ++k) {
    if (!cast[k].cast) continue;
    // Both levels at the common type, as new columns of their names.
    for (auto [column, castColumn] :
         {std::make_pair(&leftColumns[leftLevels[k]], cast[k].left),
          std::make_pair(&rightColumns[rightLevels[k]], cast[k].right)}) {
      ARROW_ASSIGN_OR_RAISE(auto array, castColumn->ToChunkedArray());
      *column = ChunkedArrayColumn::Make((*column)->Name(), std::move(array));
    }
  }
  for (size_t k = 0; k < n; ++k) {
    auto& L = leftColumns[leftLevels[k]];
    const auto& R = rightColumns[rightLevels[k]];
    if (unnameDifferingLevels && !L->Name()->Equals(*R->Name(), -1)) {
      L = L->Rename(ColumnName::None());
    }
  }
  // pandas orders an outer join of two indexes without repeated labels by
  // their union, missing times last; of others by factorized keys, NaT (the
  // smallest integer) first.
  bool missingTimesLast = false;
  if (type == JoinType::FULL_OUTER) {
    bool missingTimes = false;
    for (size_t k = 0; k < n; ++k) {
      for (const auto& c : {leftColumns[leftLevels[k]], rightColumns[rightLevels[k]]}) {
        missingTimes = missingTimes || (IsTimeLike(*c->Type()) && c->NullCount() > 0);
      }
    }
    if (missingTimes) {
      ARROW_ASSIGN_OR_RAISE(bool l, UniqueLabels(li));
      ARROW_ASSIGN_OR_RAISE(bool r, UniqueLabels(ri));
      missingTimesLast = l && r;
    }
  }
  std::vector<uint32_t> leftKeys = leftLevels, rightKeys = rightLevels;
  for (const auto& [l, r] : markers) {
    leftKeys.push_back(l);
    rightKeys.push_back(r);
  }
  ARROW_RETURN_NOT_OK(joinColumns(
      leftColumns, rightColumns, leftMask, rightMask, leftKeys, rightKeys, type, rowOrder,
      std::vector<bool>(leftKeys.size(), true), true, nullptr, missingTimesLast));
  // The markers leave (the right's went with its merged keys).
  for (auto it = markers.rbegin(); it != markers.rend(); ++it) {
    leftColumns.erase(leftColumns.begin() + it->first);
  }
  if (partnersAt >= 0) partnersAt -= static_cast<int64_t>(markers.size());
  for (size_t k = 0; k < n; ++k) {
    if (!apart[k]) continue;
    auto& level = leftColumns[leftLevels[k]];
    ARROW_ASSIGN_OR_RAISE(level, MissingTimesBack(level));
  }
  bool everyLeftPartner = true;
  if (partnersAt >= 0) {
    everyLeftPartner = leftColumns[static_cast<size_t>(partnersAt)]->NullCount() == 0;
    leftColumns.erase(leftColumns.begin() + partnersAt);
  }
  for (size_t k = 0; k < n && !flat; ++k) {
    if (keyLeft[k]->Type()->id() != arrow::Type::DICTIONARY &&
        keyRight[k]->Type()->id() != arrow::Type::DICTIONARY) {
      continue;
    }
    if (everyLeftPartner) {
      ARROW_ASSIGN_OR_RAISE(keyDtypes[k], MergedKeyDtype(keyLeft[k], *keyRight[k], false));
    } else {
      ARROW_ASSIGN_OR_RAISE(keyDtypes[k], IndexKeyDtype(keyLeft[k], keyRight[k]));
    }
    auto& level = leftColumns[leftLevels[k]];
    ARROW_ASSIGN_OR_RAISE(level, WithKeyDtype(level, keyDtypes[k]));
  }
  for (size_t k = 0; k < n && flat; ++k) {
    if (keyDtypes[k].categories == nullptr) continue;
    auto& level = leftColumns[leftLevels[k]];
    ARROW_ASSIGN_OR_RAISE(level, WithKeyDtype(level, keyDtypes[k]));
  }
  const size_t nl = li.size();
  const size_t nr = ri.size();
  JoinResult result;
  result.left_data.assign(leftColumns.begin() + static_cast<int64_t>(nl), leftColumns.end());
  result.right_data.assign(rightColumns.begin() + static_cast<int64_t>(nr - n), rightColumns.end());
  ColumnVector leftIndex(leftColumns.begin(), leftColumns.begin() + static_cast<int64_t>(nl));
  ColumnVector rightRest(rightColumns.begin(), rightColumns.begin() + static_cast<int64_t>(nr - n));
  switch (indexOrder) {
    case JoinedIndexOrder::LeftLevels:
      result.index = ConcatColumnVectors(leftIndex, rightRest);
      break;
    case JoinedIndexOrder::KeysFirst: {
      for (uint32_t l : leftLevels) result.index.push_back(leftIndex[l]);
      for (size_t i = 0; i < nl; ++i) {
        if (std::find(leftLevels.begin(), leftLevels.end(), i) == leftLevels.end()) {
          result.index.push_back(leftIndex[i]);
        }
      }
      result.index.insert(result.index.end(), rightRest.begin(), rightRest.end());
      break;
    }
    default: {
      size_t nextOwn = 0;
      for (size_t j = 0; j < nr; ++j) {
        const auto key = std::find(rightLevels.begin(), rightLevels.end(), j);
        if (key != rightLevels.end()) {
          // The right level j pairs with the left level of the same key.
          result.index.push_back(leftIndex[leftLevels[key - rightLevels.begin()]]);
        } else {
          result.index.push_back(rightRest[nextOwn++]);
        }
      }
      // The left levels that are not keys follow, in their order.
      for (size_t i = 0; i < nl; ++i) {
        if (std::find(leftLevels.begin(), leftLevels.end(), i) == leftLevels.end()) {
          result.index.push_back(leftIndex[i]);
        }
      }
      break;
    }
  }
  return result;
}

}  // namespace internal

arrow::Result<JoinResult> JoinOnIndex(std::shared_ptr<ZelkTable> left,
                                      std::shared_ptr<ZelkTable> right,
                                      std::shared_ptr<Column> leftMask,
                                      std::shared_ptr<Column> rightMask, JoinType type,
                                      bool orderRows, JoinedIndexOrder indexOrder,
                                      bool unnameDifferingLevels) {
  int32_t rowOrder = zelk::JoinOptions::AnyOrder;
  if (orderRows) {
    switch (type) {
      case JoinType::LEFT_OUTER:
        rowOrder = zelk::JoinOptions::LeftFirst;
        break;
      case JoinType::RIGHT_OUTER:
        rowOrder = zelk::JoinOptions::RightFirst;
        break;
      case JoinType::FULL_OUTER:
        rowOrder = zelk::JoinOptions::KeysAscending;
        break;
      default:
        // Two default indexes answer without a join, whatever the type.
        if (!leftMask && !rightMask) {
          ARROW_ASSIGN_OR_RAISE(bool shortcut, internal::isDefaultIndexJoin(left, right, type));
          if (shortcut) break;
        }
        return Status::NotImplemented("Unsupported join type: ", arrow::acero::ToString(type));
    }
  }
  return internal::JoinOnIndexOrdered(std::move(left), std::move(right), std::move(leftMask),
                                      std::move(rightMask), type, rowOrder, indexOrder,
                                      unnameDifferingLevels);
}

arrow::Result<JoinResult> JoinOnIndex(std::shared_ptr<ZelkTable> left,
                                      std::shared_ptr<ZelkTable> right, JoinType type,
                                      bool orderRows, JoinedIndexOrder indexOrder,
                                      bool unnameDifferingLevels) {
  return JoinOnIndex(std::move(left), std::move(right), nullptr, nullptr, type, orderRows,
                     indexOrder, unnameDifferingLevels);
}

namespace {

// The index levels of a join's rows, `joined`, where the rows without a
// partner on the index's side (missing `numbers`) take the last label of
// that side's `levels`, as pandas' take of a missing position reads it.
arrow::Result<ColumnVector> WithLastLabelForMissing(const ColumnVector& levels,
                                                    const std::shared_ptr<Column>& numbers,
                                                    const ColumnVector& joined) {
  ARROW_ASSIGN_OR_RAISE(auto positions, numbers->ToChunkedArray());
  const int64_t last = levels.empty() ? 0 : levels[0]->Length() - 1;
  ARROW_ASSIGN_OR_RAISE(arrow::Datum filled,
                        zelk::FillNull(positions, arrow::MakeScalar(last), /*parallel=*/false));
  ColumnVector out;
  for (size_t l = 0; l < levels.size(); ++l) {
    const auto& level = levels[l];
    const auto id = level->Type()->id();
    if (id == arrow::Type::DICTIONARY || id == arrow::Type::EXTENSION ||
        level->HoldsMaskedValues() || level->HoldsObjects()) {
      out.push_back(joined[l]);
      continue;
    }
    ARROW_ASSIGN_OR_RAISE(auto values, level->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(
        auto taken, arrow::compute::Take(values, filled, arrow::compute::TakeOptions::Defaults(),
                                         zelk::internal::KernelExecContext()));
    out.push_back(ChunkedArrayColumn::Make(joined[l]->Name(), taken.chunked_array(),
                                           level->TextNullsAreNone()));
  }
  return out;
}

// An index level of a join that gained missing labels, of the dtype pandas
// gives it (its index with a missing label appended): float32 as float64,
// intervals of integers as intervals of floats.
arrow::Result<std::shared_ptr<Column>> WithMissingLabelsAsPandas(std::shared_ptr<Column> level) {
  const auto type = level->Type();
  if (type->id() == arrow::Type::FLOAT) {
    ARROW_ASSIGN_OR_RAISE(auto values, level->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(auto cast, arrow::compute::Cast(values, arrow::float64(),
                                                          arrow::compute::CastOptions::Safe(),
                                                          zelk::internal::KernelExecContext()));
    return ChunkedArrayColumn::Make(level->Name(), cast.chunked_array());
  }
  if (zelk::IsIntervalType(*type)) {
    ARROW_ASSIGN_OR_RAISE(auto floats, zelk::IntervalTypeOverFloats(type));
    if (floats->Equals(*type)) return level;
    ARROW_ASSIGN_OR_RAISE(auto values, level->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(auto cast, zelk::CastExtension(values, floats));
    return ChunkedArrayColumn::Make(level->Name(), std::move(cast));
  }
  return level;
}

}  // namespace

namespace internal {

arrow::Result<LeftIndexJoinResult> join_leftidx_righton_impl(
    std::shared_ptr<ZelkTable> left, std::shared_ptr<ZelkTable> right,
    std::shared_ptr<Column> leftMask, std::shared_ptr<Column> rightMask, JoinType type,
    const std::vector<std::shared_ptr<ColumnName>>& rightOn, std::optional<std::string> leftSuffix,
    std::optional<std::string> rightSuffix, const JoinOptions& options, int32_t rowOrder,
    const std::vector<std::shared_ptr<ColumnName>>* keyNames, bool mirrored) {
  ColumnVector leftAll = ConcatColumnVectors(left->DataColumns(), left->IndexColumns());
  ColumnVector rightAll = ConcatColumnVectors(right->DataColumns(), right->IndexColumns());
  const size_t dl = left->DataColumns().size();
  const size_t dr = right->DataColumns().size();
  const size_t nl = left->IndexColumns().size();
  const size_t nr = right->IndexColumns().size();
  if (rightOn.size() != nl) {
    return zelk::MergeError(
        "len(right_on) must equal the number of levels in the "
        "index of \"left\"");
  }
  std::vector<uint32_t> leftKeys, rightKeys;
  for (size_t k = 0; k < nl; ++k) leftKeys.push_back(static_cast<uint32_t>(dl + k));
  for (const auto& name : rightOn) {
    const std::vector<int> found = FindColumnIndicesByName(rightAll, name);
    if (found.empty()) return zelk::KeyError(name->ToString());
    if (found.size() > 1) return Status::Invalid("key is not unique: ", name->ToString());
    rightKeys.push_back(static_cast<uint32_t>(found[0]));
  }
  const bool mergeSide = type == JoinType::LEFT_OUTER || type == JoinType::FULL_OUTER;
  // pandas' refusal text names the caller's keys (`keyNames`, else right_on).
  std::vector<std::shared_ptr<ColumnName>> names;
  for (size_t k = 0; k < nl; ++k) {
    names.push_back(keyNames != nullptr && k < keyNames->size() ? (*keyNames)[k] : rightOn[k]);
  }
  // pandas' key rule: its refusals of each pair (in the caller's order of
  // the sides), then the key column cast to its categories' values where
  // pandas casts it (a column of its frame, not of the index level's
  // categorical dtype); neither is done against a side of no rows.
  // The key column comes out in its dtype so cast (`keyDtypes`); where the
  // index level's values fill the rows without a partner of the key column
  // (a left or outer join here), in the level's own dtype (`levelDtypes`)
  // when no row has one, else in the common dtype of the two.
  std::vector<KeyDtype> keyDtypes(nl), levelDtypes(nl);
  bool categoricalKeys = false;
  bool missingTimesLast = false;
  for (size_t k = 0; k < nl; ++k) {
    std::shared_ptr<Column>& level = leftAll[leftKeys[k]];
    std::shared_ptr<Column>& key = rightAll[rightKeys[k]];
    categoricalKeys = categoricalKeys || level->Type()->id() == arrow::Type::DICTIONARY ||
                      key->Type()->id() == arrow::Type::DICTIONARY;
    ARROW_ASSIGN_OR_RAISE(levelDtypes[k], MergedKeyDtype(level, *key, false));
    const bool compared = (level->Length() == 0) == (key->Length() == 0);
    const bool castKey = compared && rightKeys[k] < dr;
    if (compared) {
      ARROW_RETURN_NOT_OK(mirrored ? CheckMergeKeyPair(*key, *level, *names[k], castKey, false)
                                   : CheckMergeKeyPair(*level, *key, *names[k], false, castKey));
    }
    ARROW_ASSIGN_OR_RAISE(keyDtypes[k], MergedKeyDtype(key, *level, castKey));
    if (key->Type()->id() != arrow::Type::DICTIONARY) continue;
    if (keyDtypes[k].categories == nullptr) {
      ARROW_ASSIGN_OR_RAISE(key, WithKeyDtype(key, keyDtypes[k]));
      // pandas matches times so cast with a categorical level of them as
      // objects: an outer join orders the missing ones last.
      missingTimesLast = missingTimesLast || (type == JoinType::FULL_OUTER &&
                                              level->Type()->id() == arrow::Type::DICTIONARY &&
                                              IsTimeLike(*key->Type()));
    } else if (mirrored && compared && type == JoinType::FULL_OUTER &&
               level->Type()->id() == arrow::Type::DICTIONARY) {
      // pandas orders an outer merge by its left key's categories: the
      // level meets them.
      ARROW_ASSIGN_OR_RAISE(level, WithKeyDtype(level, keyDtypes[k]));
    }
  }
  zelk::JoinKeyRules rules;
  rules.refuse_float16 = true;
  ARROW_ASSIGN_OR_RAISE(std::vector<KeyColumnPair> cast,
                        prepareKeyColumns(leftAll, rightAll, leftKeys, rightKeys, rules, &names));
  for (size_t k = 0; k < nl; ++k) {
    if (!cast[k].cast) continue;
    if (mergeSide) {
      leftAll[leftKeys[k]] = cast[k].left;
      rightAll[rightKeys[k]] = cast[k].right;
    } else {
      leftAll.push_back(cast[k].left);
      leftKeys[k] = static_cast<uint32_t>(leftAll.size() - 1);
      rightAll.push_back(cast[k].right);
      rightKeys[k] = static_cast<uint32_t>(rightAll.size() - 1);
    }
  }
  std::vector<bool> mergeKeys;
  bool rightKeyIsIndex = false;
  for (uint32_t p : rightKeys) {
    if (p >= dr && p < dr + nr) rightKeyIsIndex = true;
  }
  // Whether every row has a partner of the key column: its rows' numbers
  // travel along.
  int64_t partnersAt = -1;
  if (mergeSide && categoricalKeys && dr + nr > 0) {
    ARROW_ASSIGN_OR_RAISE(auto numbers, RowNumbersLike(*rightAll[0]));
    partnersAt = static_cast<int64_t>(rightAll.size());
    rightAll.push_back(std::move(numbers));
  }
  // pandas takes the labels of the rows without a partner of the key column
  // from the key side's index by a missing position, which reads its last
  // label, where the index side's index has several levels.
  const bool lastLabelForMissing = mergeSide && nl > 1 && dr + nr > 0 && right->NumRows() > 0;
  int64_t numbersAt = -1;
  if (lastLabelForMissing) {
    ARROW_ASSIGN_OR_RAISE(auto numbers, RowNumbersLike(*rightAll[0]));
    numbersAt = static_cast<int64_t>(rightAll.size());
    rightAll.push_back(std::move(numbers));
  }
  const size_t leftBefore = leftAll.size();
  const size_t rightBefore = rightAll.size();
  if (mergeSide) {
    const bool flag = type == JoinType::FULL_OUTER || rightKeyIsIndex;
    mergeKeys.assign(nl, flag);
    if (rightKeyIsIndex) {
      for (size_t k = 0; k < nl; ++k) {
        leftAll.push_back(leftAll[leftKeys[k]]);
        rightAll.push_back(rightAll[rightKeys[k]]);
        leftKeys.push_back(static_cast<uint32_t>(leftAll.size() - 1));
        rightKeys.push_back(static_cast<uint32_t>(rightAll.size() - 1));
        mergeKeys.push_back(false);
      }
    }
  }
  ARROW_RETURN_NOT_OK(joinColumns(leftAll, rightAll, leftMask, rightMask, leftKeys, rightKeys, type,
                                  rowOrder, std::move(mergeKeys), false, nullptr,
                                  missingTimesLast));
  if (partnersAt >= 0) {
    const auto& numbers = rightAll[static_cast<size_t>(partnersAt)];
    const int64_t missing = numbers->NullCount();
    for (size_t k = 0; k < nl && missing > 0; ++k) {
      if (missing == numbers->Length()) {
        keyDtypes[k] = levelDtypes[k];
      } else {
        ARROW_ASSIGN_OR_RAISE(keyDtypes[k], mirrored
                                                ? FilledKeyDtype(keyDtypes[k], levelDtypes[k])
                                                : FilledKeyDtype(levelDtypes[k], keyDtypes[k]));
      }
    }
  }
  ColumnVector index, leading;
  if (mergeSide && rightKeyIsIndex) {
    ColumnVector copies(rightAll.begin() + static_cast<int64_t>(rightBefore), rightAll.end());
    bool nulls = false;
    for (const auto& c : copies) {
      ARROW_ASSIGN_OR_RAISE(auto array, c->ToChunkedArray());
      if (array->null_count() > 0) {
        nulls = true;
        break;
      }
    }
    if (nulls) {
      // pandas sets the merged values of the keys that are index levels into
      // those levels; the index keeps its levels and names.
      index.assign(rightAll.begin() + static_cast<int64_t>(dr),
                   rightAll.begin() + static_cast<int64_t>(dr + nr));
      for (size_t k = 0; k < nl; ++k) {
        if (rightKeys[k] < dr || rightKeys[k] >= dr + nr) continue;
        const size_t level = rightKeys[k] - dr;
        ARROW_ASSIGN_OR_RAISE(auto merged, WithKeyDtype(leftAll[leftKeys[k]], keyDtypes[k]));
        index[level] = merged->Rename(index[level]->Name());
      }
    }
    leftAll.resize(leftBefore);
    rightAll.resize(rightBefore);
    leftKeys.resize(nl);
    rightKeys.resize(nl);
  }
  if (index.empty()) {
    if (right->NumRows() == 0) {
      index.assign(leftAll.begin() + static_cast<int64_t>(dl),
                   leftAll.begin() + static_cast<int64_t>(dl + nl));
    } else {
      index.assign(rightAll.begin() + static_cast<int64_t>(dr),
                   rightAll.begin() + static_cast<int64_t>(dr + nr));
      if (numbersAt >= 0 && rightAll[static_cast<size_t>(numbersAt)]->NullCount() > 0) {
        ARROW_ASSIGN_OR_RAISE(
            index, WithLastLabelForMissing(right->IndexColumns(),
                                           rightAll[static_cast<size_t>(numbersAt)], index));
      } else {
        bool nulls = false;
        for (const auto& c : index) {
          ARROW_ASSIGN_OR_RAISE(auto array, c->ToChunkedArray());
          if (array->null_count() > 0) {
            nulls = true;
            break;
          }
        }
        if (nulls) {
          for (auto& c : index) {
            ARROW_ASSIGN_OR_RAISE(c, WithMissingLabelsAsPandas(c->Rename(ColumnName::None())));
          }
        }
      }
    }
  }
  ColumnVector leftOut(leftAll.begin(), leftAll.begin() + static_cast<int64_t>(dl));
  ColumnVector rightOut;
  for (size_t u = 0; u < dr; ++u) {
    const auto it = std::find(rightKeys.begin(), rightKeys.end(), u);
    if (it == rightKeys.end()) {
      rightOut.push_back(rightAll[u]);
      continue;
    }
    const size_t k = static_cast<size_t>(it - rightKeys.begin());
    const auto& joined =
        mergeSide ? leftAll[leftKeys[k]]->Rename(rightAll[u]->Name()) : rightAll[u];
    ARROW_ASSIGN_OR_RAISE(auto key, WithKeyDtype(joined, keyDtypes[k]));
    rightOut.push_back(std::move(key));
  }
  ARROW_RETURN_NOT_OK(addSuffix(leftOut, rightOut, leftSuffix, rightSuffix, options));
  return LeftIndexJoinResult{index, leading, leftOut, rightOut};
}

arrow::Result<LeftIndexJoinResult> join_leftidx_righton_impl(
    std::shared_ptr<ZelkTable> left, std::shared_ptr<ZelkTable> right,
    std::shared_ptr<Column> leftMask, std::shared_ptr<Column> rightMask, JoinType type,
    const std::vector<std::shared_ptr<ColumnName>>& rightOn, std::optional<std::string> leftSuffix,
    std::optional<std::string> rightSuffix, const JoinOptions& options) {
  return join_leftidx_righton_impl(std::move(left), std::move(right), std::move(leftMask),
                                   std::move(rightMask), type, rightOn, std::move(leftSuffix),
                                   std::move(rightSuffix), options,
                                   zelk::RowOrderKeeping(type, false), nullptr, false);
}

arrow::Result<std::shared_ptr<ZelkTable>> join_leftidx_righton(
    std::shared_ptr<ZelkTable> left, std::shared_ptr<ZelkTable> right,
    std::shared_ptr<Column> leftMask, std::shared_ptr<Column> rightMask, JoinType type,
    const std::vector<std::shared_ptr<ColumnName>>& rightOn, std::optional<std::string> leftSuffix,
    std::optional<std::string> rightSuffix, const JoinOptions& options) {
  ARROW_ASSIGN_OR_RAISE(auto parts,
                        join_leftidx_righton_impl(left, right, leftMask, rightMask, type, rightOn,
                                                  leftSuffix, rightSuffix, options));
  ARROW_ASSIGN_OR_RAISE(auto names, ConvertToArrowResult(vondrel::JoinColumnIndexNames(
                                        left->ColumnIndexNames(), right->ColumnIndexNames())));
  auto& [index, leading, leftData, rightData] = parts;
  return makeJoinTable(index, ConcatColumnVectors(leading, leftData), rightData, options, names);
}

}  // namespace internal
}  // namespace zelkbe
