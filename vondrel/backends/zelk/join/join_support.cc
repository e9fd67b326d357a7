// What the join strategies share: the default-index test, the key columns
// made ready by the kernel library (zelk/join/keys.h), the call of the kernel
// library's prepared join over backend columns, the common column names,
// suffixes and the result table.
#include "vondrel/backends/zelk/join/join_support.h"

#include <set>
#include <tuple>
#include <unordered_map>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/extension_type.h>

#include "vondrel/backends/zelk/convert/astype.h"
#include "vondrel/backends/zelk/frames/call_context.h"
#include "vondrel/backends/zelk/join/merge.h"
#include "vondrel/backends/zelk/frames/object_origins.h"
#include "vondrel/backends/zelk/table/column_ops.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/plans/join_plan.h"
#include "zelk/errors.h"
#include "zelk/join/keys.h"
#include "zelk/join/prepared.h"
#include "zelk/parallel.h"
#include "zelk/type_dispatch.h"
#include "zelk/utils.h"

namespace zelkbe {

using arrow::Status;
using arrow::acero::JoinType;
using vondrel::ColumnName;

namespace {

// The kernel library's join options from the backend options join.algo and
// join.min_chunks_factor; row order 0, no merge flags.
zelk::JoinOptions makeJoinOptions() {
  zelk::JoinOptions options;
  options.row_order = 0;
  options.merge_keys.clear();
  options.disable_bloom_filter = true;
  options.min_chunks_factor = 0.0f;
  options.algo = 0;
  options.build_mode = 0;
  const BackendOptions& backend = CurrentBackendOptions();
  if (backend.join_min_chunks_factor >= 0.0f) {
    options.min_chunks_factor = backend.join_min_chunks_factor;
  }
  if (backend.join_algo_given) options.algo = backend.join_algo;
  return options;
}

}  // namespace

namespace internal {

// Row numbers (int64) of a side, chunked as `like`.
arrow::Result<std::shared_ptr<Column>> RowNumbersLike(const Column& like) {
  ARROW_ASSIGN_OR_RAISE(auto array, like.ToChunkedArray());
  arrow::ArrayVector chunks;
  int64_t at = 0;
  for (const auto& chunk : array->chunks()) {
    ARROW_ASSIGN_OR_RAISE(auto numbers,
                          zelk::MakeArrayIota<int64_t>(static_cast<size_t>(chunk->length()), at));
    at += chunk->length();
    chunks.push_back(std::move(numbers));
  }
  ARROW_ASSIGN_OR_RAISE(auto numbers, arrow::ChunkedArray::Make(std::move(chunks), arrow::int64()));
  return ChunkedArrayColumn::Make(ColumnName::None(), std::move(numbers));
}

arrow::Result<bool> isDefaultIndexJoin(const std::shared_ptr<ZelkTable>& left,
                                       const std::shared_ptr<ZelkTable>& right, JoinType type) {
  ARROW_ASSIGN_OR_RAISE(bool leftDefault, HasDefaultIndex(left));
  ARROW_ASSIGN_OR_RAISE(bool rightDefault, HasDefaultIndex(right));
  if (!leftDefault || !rightDefault) return false;
  const int64_t L = left->NumRows();
  const int64_t R = right->NumRows();
  return L == R || type == JoinType::INNER || (type == JoinType::LEFT_OUTER && L < R) ||
         (type == JoinType::RIGHT_OUTER && R < L);
}

arrow::Result<std::vector<KeyColumnPair>> prepareKeyColumns(
    ColumnVector& leftColumns, ColumnVector& rightColumns, const std::vector<uint32_t>& leftKeys,
    const std::vector<uint32_t>& rightKeys, const zelk::JoinKeyRules& rules,
    const std::vector<std::shared_ptr<ColumnName>>* keyNames) {
  if (leftKeys.size() != rightKeys.size()) {
    return Status::Invalid("join: ", leftKeys.size(), " left keys and ", rightKeys.size(),
                           " right keys");
  }
  zelk::ChunkedArrays leftArrays, rightArrays;
  for (size_t k = 0; k < leftKeys.size(); ++k) {
    if (leftKeys[k] >= leftColumns.size() || rightKeys[k] >= rightColumns.size()) {
      return Status::Invalid("join: key position out of range");
    }
    ARROW_ASSIGN_OR_RAISE(auto l, leftColumns[leftKeys[k]]->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(auto r, rightColumns[rightKeys[k]]->ToChunkedArray());
    leftArrays.push_back(std::move(l));
    rightArrays.push_back(std::move(r));
  }
  // pandas' merge (keys named, not index on index) refuses an object key of
  // missing values only (every value None) against a numeric or temporal
  // key; without rows it meets any key, and text, booleans and categoricals
  // always.
  auto untypedAgainstTyped = [](const arrow::ChunkedArray& a, const arrow::ChunkedArray& b) {
    const auto other = b.type()->id();
    return a.type()->id() == arrow::Type::NA && a.length() > 0 && other != arrow::Type::NA &&
           other != arrow::Type::BOOL && other != arrow::Type::DICTIONARY &&
           !zelk::IsStringLike(*b.type());
  };
  int64_t untyped = -1;
  for (size_t k = 0; keyNames != nullptr && k < leftArrays.size() && untyped < 0; ++k) {
    if (untypedAgainstTyped(*leftArrays[k], *rightArrays[k]) ||
        untypedAgainstTyped(*rightArrays[k], *leftArrays[k])) {
      untyped = static_cast<int64_t>(k);
    }
  }
  ARROW_ASSIGN_OR_RAISE(const zelk::JoinKeys keys,
                        zelk::JoinKeys::Make(leftArrays, rightArrays, rules));
  // The key columns as the kernel library made them: decoded keys replace
  // their columns, cast keys are new columns of the key's name.
  std::vector<KeyColumnPair> pairs;
  for (size_t k = 0; k < keys.pairs().size(); ++k) {
    const zelk::JoinKeyPair& pair = keys.pairs()[k];
    std::shared_ptr<Column>& L = leftColumns[leftKeys[k]];
    std::shared_ptr<Column>& R = rightColumns[rightKeys[k]];
    // (Decoded categories of pandas' nullable kinds are values of them.)
    if (pair.left != leftArrays[k]) {
      L = ChunkedArrayColumn::Make(L->Name(), pair.left, L->HoldsMaskedCategories());
    }
    if (pair.right != rightArrays[k]) {
      R = ChunkedArrayColumn::Make(R->Name(), pair.right, R->HoldsMaskedCategories());
    }
    KeyColumnPair columns{L, R, pair.cast};
    // A key of no type cast to text holds None.
    auto untypedText = [](const Column& from, const arrow::ChunkedArray& cast) {
      return IsNullTypedColumn(from) && arrow::is_string(*cast.type());
    };
    if (pair.left_cast != pair.left) {
      columns.left =
          ChunkedArrayColumn::Make(L->Name(), pair.left_cast, untypedText(*L, *pair.left_cast));
    }
    if (pair.right_cast != pair.right) {
      columns.right =
          ChunkedArrayColumn::Make(R->Name(), pair.right_cast, untypedText(*R, *pair.right_cast));
    }
    pairs.push_back(std::move(columns));
  }
  int64_t refused = keys.refused();
  if (untyped >= 0 && (refused < 0 || untyped < refused)) refused = untyped;
  if (refused < 0) return pairs;
  if (keyNames == nullptr || static_cast<size_t>(refused) >= keyNames->size()) {
    return zelk::ValueError(zelk::kDifferentKeyTypes);
  }
  // pandas names the key and the dtypes the caller gave.
  return zelk::ValueError("You are trying to merge on ",
                          PandasDtypeName(leftArrays[refused]->type()), " and ",
                          PandasDtypeName(rightArrays[refused]->type()), " columns for key ",
                          vondrel::QuotedLabel(*(*keyNames)[refused]),
                          ". If you wish to proceed you should use pd.concat");
}

// For a side whose text columns came from object columns (see
// object_origins.h): those columns' origins (`origins`, one entry per column;
// only for the columns the result reads, `read`) and the side's row numbers
// (int64, chunked as the side's first column), which the join carries like a
// data column. Null when no such column has one, unless `always`.
namespace {

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> OriginRowNumbers(
    const ChunkedArrayVector& side, const std::vector<bool>& read,
    std::vector<std::optional<ColumnOrigin>>* origins, bool always) {
  origins->assign(side.size(), std::nullopt);
  bool any = false;
  for (size_t i = 0; i < side.size(); ++i) {
    if (!read[i] || !arrow::is_string(*side[i]->type())) continue;
    (*origins)[i] = OriginOfColumn(*side[i]);
    any = any || (*origins)[i].has_value();
  }
  if ((!any && !always) || side.empty()) return nullptr;
  const int64_t n = side[0]->length();
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> values,
                        arrow::AllocateBuffer(n * static_cast<int64_t>(sizeof(int64_t))));
  auto* v = reinterpret_cast<int64_t*>(values->mutable_data());
  constexpr int64_t kPiece = int64_t{1} << 18;
  ARROW_RETURN_NOT_OK(zelk::internal::ParallelFor((n + kPiece - 1) / kPiece, [&](int64_t t) {
    for (int64_t i = t * kPiece; i < std::min(n, (t + 1) * kPiece); ++i) v[i] = i;
    return Status::OK();
  }));
  auto all = std::make_shared<arrow::Int64Array>(n, std::move(values));
  arrow::ArrayVector chunks;
  int64_t at = 0;
  for (const auto& chunk : side[0]->chunks()) {
    chunks.push_back(all->Slice(at, chunk->length()));
    at += chunk->length();
  }
  return arrow::ChunkedArray::Make(std::move(chunks), arrow::int64());
}

}  // namespace

// The kernel library's join over backend columns.

Status joinColumns(ColumnVector& leftColumns, ColumnVector& rightColumns,
                   std::shared_ptr<Column> leftMask, std::shared_ptr<Column> rightMask,
                   std::vector<uint32_t> leftKeys, std::vector<uint32_t> rightKeys, JoinType type,
                   int32_t rowOrder, std::vector<bool> mergeKeys, bool dropMergedRightKeys,
                   const std::vector<bool>* needed, bool missingTimesLast) {
  if (leftKeys.size() != rightKeys.size() || leftKeys.empty()) {
    return Status::Invalid("join: ", leftKeys.size(), " left keys and ", rightKeys.size(),
                           " right keys");
  }
  for (uint32_t k : leftKeys) {
    if (k >= leftColumns.size()) return Status::Invalid("join: left key position out of range");
  }
  for (uint32_t k : rightKeys) {
    if (k >= rightColumns.size()) return Status::Invalid("join: right key position out of range");
  }
  zelk::JoinOptions options = makeJoinOptions();
  options.merge_keys = std::move(mergeKeys);
  options.null_keys_match = true;
  options.row_order = rowOrder;
  options.missing_times_last = missingTimesLast;
  const bool anyMerge = std::find(options.merge_keys.begin(), options.merge_keys.end(), true) !=
                        options.merge_keys.end();
  // Columns nobody reads stay out of the join (its engine choice looks at
  // every column it is given): only with no merged key and a `needed` list
  // (left positions, then right positions).
  const size_t nl = leftColumns.size();
  const size_t nr = rightColumns.size();
  std::vector<uint32_t> leftUsed, rightUsed;
  const bool compact = !anyMerge && needed != nullptr && needed->size() == nl + nr;
  for (size_t i = 0; i < nl; ++i) {
    const bool key = std::find(leftKeys.begin(), leftKeys.end(), i) != leftKeys.end();
    if (!compact || key || (*needed)[i]) leftUsed.push_back(static_cast<uint32_t>(i));
  }
  for (size_t i = 0; i < nr; ++i) {
    const bool key = std::find(rightKeys.begin(), rightKeys.end(), i) != rightKeys.end();
    if (!compact || key || (*needed)[nl + i]) rightUsed.push_back(static_cast<uint32_t>(i));
  }
  auto positionIn = [](const std::vector<uint32_t>& used, uint32_t p) {
    return static_cast<uint32_t>(std::find(used.begin(), used.end(), p) - used.begin());
  };
  // Text read from object columns that the join only moves (no key) stays
  // out of it: the result keeps the input column and the rows it takes
  // (GatheredTextColumn), gathered when something reads the values.
  // (A column gathered so before is gathered again by its rows alone.)
  auto gatheredLater = [&](const ColumnVector& columns, const std::vector<uint32_t>& keys,
                           uint32_t p) -> bool {
    if (anyMerge || std::find(keys.begin(), keys.end(), p) != keys.end()) return false;
    if (dynamic_cast<const GatheredTextColumn*>(columns[p].get()) != nullptr) return true;
    const auto* column = dynamic_cast<const ChunkedArrayColumn*>(columns[p].get());
    return column != nullptr && arrow::is_string(*column->Type()) && !column->HoldsMaskedValues() &&
           OriginOfColumn(*column->chunked_array()).has_value();
  };
  auto gathered = [](const std::shared_ptr<Column>& column,
                     const std::shared_ptr<arrow::ChunkedArray>& rows,
                     bool none) -> arrow::Result<std::shared_ptr<Column>> {
    if (const auto* g = dynamic_cast<const GatheredTextColumn*>(column.get())) {
      return g->Regathered(column->Name(), rows, none);
    }
    return std::make_shared<GatheredTextColumn>(
        column->Name(), static_cast<const ChunkedArrayColumn&>(*column).chunked_array(), rows,
        none);
  };
  std::vector<bool> leftLater(nl), rightLater(nr);
  std::vector<uint32_t> leftJoined, rightJoined;
  for (uint32_t p : leftUsed) {
    leftLater[p] = gatheredLater(leftColumns, leftKeys, p);
    if (!leftLater[p]) leftJoined.push_back(p);
  }
  for (uint32_t p : rightUsed) {
    rightLater[p] = gatheredLater(rightColumns, rightKeys, p);
    if (!rightLater[p]) rightJoined.push_back(p);
  }
  const bool leftAnyLater = leftJoined.size() != leftUsed.size();
  const bool rightAnyLater = rightJoined.size() != rightUsed.size();
  ColumnVector leftIn, rightIn;
  for (uint32_t p : leftJoined) leftIn.push_back(leftColumns[p]);
  for (uint32_t p : rightJoined) rightIn.push_back(rightColumns[p]);
  std::vector<uint32_t> lk, rk;
  for (uint32_t k : leftKeys) lk.push_back(positionIn(leftJoined, k));
  for (uint32_t k : rightKeys) rk.push_back(positionIn(rightJoined, k));

  ARROW_ASSIGN_OR_RAISE(auto left, ToChunkedArrayVector(leftIn));
  ARROW_ASSIGN_OR_RAISE(auto right, ToChunkedArrayVector(rightIn));
  std::shared_ptr<arrow::ChunkedArray> lm, rm;
  if (leftMask) {
    ARROW_ASSIGN_OR_RAISE(lm, leftMask->ToChunkedArray());
  }
  if (rightMask) {
    ARROW_ASSIGN_OR_RAISE(rm, rightMask->ToChunkedArray());
  }

  // Row numbers of the sides with text from object columns travel along, so
  // the result's text remembers the objects it holds.
  std::vector<std::optional<ColumnOrigin>> leftOrigins, rightOrigins;
  std::shared_ptr<arrow::ChunkedArray> leftRowNumbers, rightRowNumbers;
  if (!anyMerge) {
    // A key column the result does not read (an inner join's right key)
    // needs no objects.
    std::vector<bool> leftRead, rightRead;
    for (uint32_t p : leftJoined) leftRead.push_back(!compact || (*needed)[p]);
    for (uint32_t p : rightJoined) rightRead.push_back(!compact || (*needed)[nl + p]);
    ARROW_ASSIGN_OR_RAISE(leftRowNumbers,
                          OriginRowNumbers(left, leftRead, &leftOrigins, leftAnyLater));
    ARROW_ASSIGN_OR_RAISE(rightRowNumbers,
                          OriginRowNumbers(right, rightRead, &rightOrigins, rightAnyLater));
    if (leftRowNumbers) left.push_back(leftRowNumbers);
    if (rightRowNumbers) right.push_back(rightRowNumbers);
  }

  // The kernel library prepares the keys for its engines (combined integer
  // keys, ...) and joins.
  ARROW_ASSIGN_OR_RAISE(const zelk::PreparedJoin prepared,
                        zelk::PreparedJoin::Make(left, right, lk, rk, options));
  ARROW_ASSIGN_OR_RAISE(auto joined, prepared.Run(lm, rm, type));
  std::shared_ptr<arrow::ChunkedArray> leftAt, rightAt;
  if (leftRowNumbers || rightRowNumbers) {
    if (joined.size() != left.size() + right.size()) {
      return Status::Invalid("join: ", joined.size(), " joined columns, expected ",
                             left.size() + right.size());
    }
    if (rightRowNumbers) {
      rightAt = joined.back();
      joined.pop_back();
      right.pop_back();
    }
    if (leftRowNumbers) {
      leftAt = joined[left.size() - 1];
      joined.erase(joined.begin() + static_cast<std::ptrdiff_t>(left.size() - 1));
      left.pop_back();
    }
    // The right side first: a column both sides share (an inner join's key)
    // keeps the left side's objects, as pandas' merge does.
    for (size_t i = 0; rightAt && i < right.size(); ++i) {
      if (rightOrigins[i]) {
        ARROW_RETURN_NOT_OK(RememberGathered(*rightOrigins[i], *joined[left.size() + i], *rightAt));
      }
    }
    for (size_t i = 0; leftAt && i < left.size(); ++i) {
      if (leftOrigins[i])
        ARROW_RETURN_NOT_OK(RememberGathered(*leftOrigins[i], *joined[i], *leftAt));
    }
  }

  const std::vector<bool>& flags = options.merge_keys;
  // Unread columns keep their input column (they are not looked at again).
  // A result without rows keeps the categories of a dictionary column, and
  // so does a side of no rows that an outer join fills with missing values.
  auto keepDictionary =
      [](const std::shared_ptr<arrow::ChunkedArray>& input,
         std::shared_ptr<arrow::ChunkedArray> out) -> std::shared_ptr<arrow::ChunkedArray> {
    if (input->type()->id() != arrow::Type::DICTIONARY || input->num_chunks() == 0 ||
        !out->type()->Equals(*input->type())) {
      return out;
    }
    if (out->length() == 0) {
      return std::make_shared<arrow::ChunkedArray>(input->chunk(0)->Slice(0, 0));
    }
    if (input->length() != 0 || out->null_count() != out->length()) return out;
    const auto& first = static_cast<const arrow::DictionaryArray&>(*input->chunk(0));
    auto nulls = arrow::MakeArrayOfNull(first.indices()->type(), out->length());
    if (!nulls.ok()) return out;
    auto filled = arrow::DictionaryArray::FromArrays(input->type(), *nulls, first.dictionary());
    if (!filled.ok()) return out;
    return std::make_shared<arrow::ChunkedArray>(*filled);
  };
  // Text whose missing values were None stays so on a side that receives no
  // fills (pandas fills the other side's text with NaN); pandas' nullable
  // kinds stay so whatever is filled (with NA).
  const bool leftFilled = type == JoinType::RIGHT_OUTER || type == JoinType::FULL_OUTER;
  const bool rightFilled = type == JoinType::LEFT_OUTER || type == JoinType::FULL_OUTER;
  // pandas' Arrow-backed strings stay so, filled with NA (object_origins.h).
  auto keepsNone = [](const Column& column, bool filled) {
    return column.TextNullsAreNone() &&
           (!filled ||
            (column.Type()->id() == arrow::Type::LARGE_STRING && ReadOnlyArrowStrings()));
  };
  if ((leftAnyLater && !leftAt) || (rightAnyLater && !rightAt)) {
    return Status::Invalid("join: the rows of a side were not returned");
  }
  size_t next = 0;
  for (size_t i = 0, joinedAt = 0; i < leftUsed.size(); ++i) {
    const uint32_t p = leftUsed[i];
    if (leftLater[p]) {
      ARROW_ASSIGN_OR_RAISE(
          leftColumns[p], gathered(leftColumns[p], leftAt, keepsNone(*leftColumns[p], leftFilled)));
      continue;
    }
    if (next >= joined.size()) return Status::Invalid("join: too few joined columns");
    leftColumns[p] = ChunkedArrayColumn::Make(
        leftColumns[p]->Name(), keepDictionary(left[joinedAt++], joined[next++]),
        leftColumns[p]->HoldsMaskedValues() || leftColumns[p]->HoldsMaskedCategories() ||
            keepsNone(*leftColumns[p], leftFilled));
  }
  ColumnVector newRight;
  for (size_t u = 0; u < nr; ++u) {
    const bool used = std::find(rightUsed.begin(), rightUsed.end(), u) != rightUsed.end();
    if (!used) {
      newRight.push_back(rightColumns[u]);
      continue;
    }
    int p = -1;
    for (size_t k = 0; k < rightKeys.size(); ++k) {
      if (rightKeys[k] == u) {
        p = static_cast<int>(k);
        break;
      }
    }
    if (!flags.empty() && p >= 0 && flags[p]) {
      if (!dropMergedRightKeys) {
        newRight.push_back(leftColumns[leftKeys[p]]->Rename(rightColumns[u]->Name()));
      }
      continue;
    }
    if (rightLater[u]) {
      ARROW_ASSIGN_OR_RAISE(auto column, gathered(rightColumns[u], rightAt,
                                                  keepsNone(*rightColumns[u], rightFilled)));
      newRight.push_back(std::move(column));
      continue;
    }
    if (next >= joined.size()) return Status::Invalid("join: too few joined columns");
    const size_t inputPos = static_cast<size_t>(
        std::find(rightJoined.begin(), rightJoined.end(), u) - rightJoined.begin());
    newRight.push_back(ChunkedArrayColumn::Make(
        rightColumns[u]->Name(), keepDictionary(right[inputPos], joined[next++]),
        rightColumns[u]->HoldsMaskedValues() || rightColumns[u]->HoldsMaskedCategories() ||
            keepsNone(*rightColumns[u], rightFilled)));
  }
  rightColumns = std::move(newRight);
  return Status::OK();
}

arrow::Result<std::vector<std::shared_ptr<ColumnName>>> getCommonColumns(
    const std::shared_ptr<ZelkTable>& left, const std::shared_ptr<ZelkTable>& right) {
  auto notUnique = [](const std::shared_ptr<ColumnName>& name) {
    return zelk::MergeError("Data columns not unique: Index([", name->ToString(),
                            "], dtype='object')");
  };
  std::vector<std::shared_ptr<ColumnName>> names;
  for (const auto& column : left->DataColumns()) {
    const size_t matches = FindColumnsByName(right, column->Name(), false).size();
    if (matches == 1) {
      names.push_back(column->Name());
    } else if (matches > 1) {
      return notUnique(column->Name());
    }
  }
  for (const auto& name : names) {
    if (FindColumnsByName(left, name, false).size() > 1) return notUnique(name);
  }
  return names;
}

namespace {

Status addSuffixToColumns(const std::string& suffix, ColumnVector& columns,
                          const JoinOptions& options,
                          const std::set<std::shared_ptr<ColumnName>>& overlap) {
  std::unordered_map<int, std::shared_ptr<ColumnName>> renames;
  for (size_t u = 0; u < columns.size(); ++u) {
    const ColumnName& old = *columns[u]->Name();
    std::vector<vondrel::ColumnNameElement> levels = old.levels;
    bool replaced = false;
    for (auto& level : levels) {
      if (overlap.count(std::make_shared<ColumnName>(level)) == 0) continue;
      level = vondrel::ColumnNameElement(std::make_shared<vondrel::StringScalar>(
          vondrel::internal::SuffixBaseText(level) + suffix));
      replaced = true;
    }
    if (!replaced) continue;
    auto name = old.single ? std::make_shared<ColumnName>(levels[0])
                           : std::make_shared<ColumnName>(std::move(levels), false);
    if (!suffix.empty() && !options.allow_duplicate_suffixes &&
        !FindColumnIndicesByName(columns, name).empty()) {
      return zelk::MergeError("Passing 'suffixes' which cause duplicate columns {",
                              vondrel::LabelRepr(*name), "} is not allowed.");
    }
    renames[static_cast<int>(u)] = std::move(name);
  }
  for (auto& [u, name] : renames) columns[u] = columns[u]->Rename(name);
  return Status::OK();
}

}  // namespace

Status addSuffix(ColumnVector& leftColumns, ColumnVector& rightColumns,
                 std::optional<std::string> leftSuffix, std::optional<std::string> rightSuffix,
                 const JoinOptions& options) {
  std::set<std::shared_ptr<ColumnName>> overlap;
  std::vector<bool> marked(leftColumns.size(), false);
  for (size_t i = 0; i < leftColumns.size(); ++i) {
    if (marked[i]) continue;
    const auto& name = leftColumns[i]->Name();
    for (int j : FindColumnIndicesByName(leftColumns, name)) marked[j] = true;
    if (name->levels.empty()) continue;
    if (!FindColumnIndicesByName(rightColumns, name).empty()) {
      overlap.insert(std::make_shared<ColumnName>(name->levels[0]));
    }
  }
  if (overlap.empty()) return Status::OK();
  const bool leftGiven = leftSuffix.has_value();
  const bool leftText = leftGiven && !leftSuffix->empty();
  const bool rightText = rightSuffix.has_value() && !rightSuffix->empty();
  if (!leftText && !rightText) {
    return zelk::ValueError("columns overlap but no suffix specified");
  }
  if (leftGiven)
    ARROW_RETURN_NOT_OK(addSuffixToColumns(*leftSuffix, leftColumns, options, overlap));
  if (rightSuffix.has_value()) {
    ARROW_RETURN_NOT_OK(addSuffixToColumns(*rightSuffix, rightColumns, options, overlap));
  }
  return Status::OK();
}

arrow::Result<std::shared_ptr<ZelkTable>> makeJoinTable(
    const ColumnVector& index, const ColumnVector& left, const ColumnVector& right,
    const JoinOptions& options, const std::shared_ptr<ColumnName>& columnAxisName) {
  // Rows without a match are missing: NumPy integers become float64.
  ColumnVector data = left;
  data.insert(data.end(), right.begin(), right.end());
  ARROW_ASSIGN_OR_RAISE(data, WithMissingAsPandas(std::move(data)));
  if (options.null_index_on_empty && index.size() <= 1 &&
      (columnAxisName == nullptr || columnAxisName->single)) {
    bool empty = false;
    if (!index.empty() && index[0]->Length() == 0) {
      empty = true;
    } else if (!data.empty() && data[0]->Length() == 0) {
      empty = true;
    }
    if (empty) {
      ARROW_ASSIGN_OR_RAISE(
          auto nullIndex,
          ChunkedArrayColumn::MakeEmpty(index.empty() ? ColumnName::None() : index[0]->Name(),
                                        arrow::null()));
      return ZelkTable::Make(data, {nullIndex}, ColumnName::None(), false, -1);
    }
  }
  return ZelkTable::Make(data, index, columnAxisName, false, -1);
}

}  // namespace internal
}  // namespace zelkbe
