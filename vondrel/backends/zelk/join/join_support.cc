// What the join strategies share: the kernel library's options, the
// default-index test, key type unification, the call of the kernel library's
// join, the common column names, suffixes and the result table.
#include "vondrel/backends/zelk/join/join_support.h"

#include <set>
#include <tuple>
#include <unordered_map>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "vond/lib/logging.h"
#include "vondrel/backends/zelk/convert/astype.h"
#include "vondrel/backends/zelk/backend_options.h"
#include "vondrel/backends/zelk/join/join.h"
#include "vondrel/backends/zelk/frames/object_origins.h"
#include "vondrel/backends/zelk/table/column_ops.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/lib/metadata/join.h"
#include "vondrel/backends/zelk/table/utils.h"
#include "zelk/errors.h"
#include "zelk/parallel.h"
#include "zelk/type_dispatch.h"
#include "zelk/utils.h"

namespace zelkbe {

using arrow::Status;
using arrow::acero::JoinType;
using vondrel::ColumnName;

zelk::JoinOptions makeJoinOptions() {
  zelk::JoinOptions options;
  options.row_order = 0;
  options.merge_keys.clear();
  options.disable_bloom_filter = true;
  options.min_chunks_factor = 0.0f;
  options.algo = 0;
  options.build_mode = 0;
  const BackendOptions backend = GetBackendOptions();
  if (backend.join_min_chunks_factor >= 0.0f) {
    options.min_chunks_factor = backend.join_min_chunks_factor;
  }
  if (backend.join_algo_given) options.algo = backend.join_algo;
  return options;
}

namespace internal {

namespace {

const char kDifferentKeys[] = "Different types of keys are about to be merged.";

bool IsTimestamp(const arrow::DataType& t) { return t.id() == arrow::Type::TIMESTAMP; }

arrow::TimeUnit::type FinerUnit(arrow::TimeUnit::type a, arrow::TimeUnit::type b) {
  // SECOND 0 < MILLI 1 < MICRO 2 < NANO 3: the larger is the finer.
  return a > b ? a : b;
}

// Whether two dictionary columns hold the same categories (in any order), as
// pandas requires to keep a categorical key.
arrow::Result<bool> SameCategories(const std::shared_ptr<arrow::ChunkedArray>& a,
                                   const std::shared_ptr<arrow::ChunkedArray>& b) {
  auto dictionaryOf = [](const std::shared_ptr<arrow::ChunkedArray>& c)
      -> std::shared_ptr<arrow::Array> {
    std::shared_ptr<arrow::Array> first;
    for (const auto& chunk : c->chunks()) {
      const auto& d = static_cast<const arrow::DictionaryArray&>(*chunk).dictionary();
      if (!first) {
        first = d;
      } else if (d != first && !d->Equals(*first)) {
        return nullptr;
      }
    }
    return first;
  };
  auto da = dictionaryOf(a);
  auto db = dictionaryOf(b);
  if (a->num_chunks() == 0 || b->num_chunks() == 0) return true;
  if (!da || !db) return false;
  if (da->length() != db->length()) return false;
  if (da->Equals(*db)) return true;
  ARROW_ASSIGN_OR_RAISE(auto in, arrow::compute::IsIn(da, arrow::compute::SetLookupOptions(db)));
  ARROW_ASSIGN_OR_RAISE(auto all, arrow::compute::CallFunction("all", {in}));
  return all.scalar_as<arrow::BooleanScalar>().value;
}

}  // namespace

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

Status checkFloat16Indexes(const std::shared_ptr<Column>& left,
                           const std::shared_ptr<Column>& right) {
  for (const auto* c : {&left, &right}) {
    if ((*c)->Length() > 0 && (*c)->Type()->id() == arrow::Type::HALF_FLOAT) {
      return Status::NotImplemented("float16 indexes are not supported");
    }
  }
  return Status::OK();
}

arrow::Result<std::shared_ptr<Column>> castColumn(const std::shared_ptr<Column>& column,
                                                  std::shared_ptr<arrow::DataType> type) {
  ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
  auto cast = AsType(arrow::Datum(array), type, false, true);
  if (!cast.ok() || !cast->is_chunked_array()) return zelk::ValueError(kDifferentKeys);
  return ChunkedArrayColumn::Make(column->Name(), cast->chunked_array());
}

Status decodeDictionaryIfRequired(std::shared_ptr<Column>& left, std::shared_ptr<Column>& right) {
  const auto lt = left->Type();
  const auto rt = right->Type();
  const bool ld = lt->id() == arrow::Type::DICTIONARY;
  const bool rd = rt->id() == arrow::Type::DICTIONARY;
  if (ld && rd) {
    const auto& l = static_cast<const arrow::DictionaryType&>(*lt);
    const auto& r = static_cast<const arrow::DictionaryType&>(*rt);
    if (l.index_type()->Equals(*r.index_type()) && l.value_type()->Equals(*r.value_type())) {
      // pandas keeps a categorical key only when both sides hold the same
      // categories; otherwise both are matched (and come out) as values.
      ARROW_ASSIGN_OR_RAISE(auto la, left->ToChunkedArray());
      ARROW_ASSIGN_OR_RAISE(auto ra, right->ToChunkedArray());
      auto same = SameCategories(la, ra);
      if (same.ok() && *same) return Status::OK();
    }
  }
  if (ld) {
    auto decoded = castColumn(left, static_cast<const arrow::DictionaryType&>(*lt).value_type());
    if (!decoded.ok()) return zelk::ValueError(kDifferentKeys);
    left = *decoded;
  }
  if (rd) {
    auto decoded = castColumn(right, static_cast<const arrow::DictionaryType&>(*rt).value_type());
    if (!decoded.ok()) return zelk::ValueError(kDifferentKeys);
    right = *decoded;
  }
  return Status::OK();
}

arrow::Result<std::shared_ptr<arrow::DataType>> determineCommonType(
    std::shared_ptr<arrow::DataType> left, std::shared_ptr<arrow::DataType> right) {
  if (left->id() == arrow::Type::DICTIONARY && right->id() == arrow::Type::DICTIONARY) return left;
  if (IsTimestamp(*left) && IsTimestamp(*right)) {
    const auto& l = static_cast<const arrow::TimestampType&>(*left);
    const auto& r = static_cast<const arrow::TimestampType&>(*right);
    // Naive against zoned is refused; two zones meet in the left one (the
    // same instants); units meet at the finer one, which loses nothing.
    if (l.timezone().empty() != r.timezone().empty()) return zelk::ValueError(kDifferentKeys);
    return arrow::timestamp(FinerUnit(l.unit(), r.unit()), l.timezone());
  }
  if (left->id() == arrow::Type::DURATION && right->id() == arrow::Type::DURATION) {
    const auto& l = static_cast<const arrow::DurationType&>(*left);
    const auto& r = static_cast<const arrow::DurationType&>(*right);
    return arrow::duration(FinerUnit(l.unit(), r.unit()));
  }
  if (left->id() == right->id()) {
    // Decimals of other precision or scale would lose digits in either
    // direction's unchecked cast.
    if (arrow::is_decimal(left->id())) return zelk::ValueError(kDifferentKeys);
    if (left->id() != arrow::Type::DICTIONARY) return left;
  }
  if (left->id() == arrow::Type::BOOL || right->id() == arrow::Type::BOOL) {
    return zelk::ValueError(kDifferentKeys);
  }
  auto common = zelk::ReduceDataTypes({left, right});
  if (!common.ok()) return zelk::ValueError(kDifferentKeys);
  return *common;
}

std::string PandasDtypeName(const std::shared_ptr<arrow::DataType>& type) {
  auto unit = [](arrow::TimeUnit::type u) { return std::string(UnitText(u)); };
  if (arrow::is_integer(type->id())) return type->ToString();
  switch (type->id()) {
    case arrow::Type::HALF_FLOAT:
      return "float16";
    case arrow::Type::FLOAT:
      return "float32";
    case arrow::Type::DOUBLE:
      return "float64";
    case arrow::Type::BOOL:
      return "bool";
    case arrow::Type::DICTIONARY:
      return "category";
    case arrow::Type::TIMESTAMP: {
      const auto& t = static_cast<const arrow::TimestampType&>(*type);
      if (t.timezone().empty()) return "datetime64[" + unit(t.unit()) + "]";
      return "datetime64[" + unit(t.unit()) + ", " + t.timezone() + "]";
    }
    case arrow::Type::DURATION:
      return "timedelta64[" + unit(static_cast<const arrow::DurationType&>(*type).unit()) + "]";
    default:
      return "object";
  }
}

Status unifyKeyPair(std::shared_ptr<Column>& left, std::shared_ptr<Column>& right, bool indexKeys,
                    const std::shared_ptr<ColumnName>& keyName, std::shared_ptr<Column>* leftCast,
                    std::shared_ptr<Column>* rightCast) {
  if (indexKeys) ARROW_RETURN_NOT_OK(checkFloat16Indexes(left, right));
  const auto leftType = left->Type();
  const auto rightType = right->Type();
  ARROW_RETURN_NOT_OK(decodeDictionaryIfRequired(left, right));
  *leftCast = left;
  *rightCast = right;
  if (left->Type()->Equals(*right->Type(), false)) return Status::OK();
  auto common = determineCommonType(left->Type(), right->Type());
  if (!common.ok()) {
    if (keyName == nullptr) return common.status();
    return zelk::ValueError("You are trying to merge on ", PandasDtypeName(leftType),
                           " and ", PandasDtypeName(rightType), " columns for key ",
                           vondrel::QuotedLabel(*keyName),
                           ". If you wish to proceed you should use pd.concat");
  }
  if (!left->Type()->Equals(**common, false)) {
    ARROW_ASSIGN_OR_RAISE(*leftCast, castColumn(left, *common));
  }
  if (!right->Type()->Equals(**common, false)) {
    ARROW_ASSIGN_OR_RAISE(*rightCast, castColumn(right, *common));
  }
  return Status::OK();
}

// ---------------------------------------------------------------------------
// Several integer key pairs without missing values as one int64 key per side:
// each key's offset from the smallest value of both sides, weighted so that
// the parts never overlap. Equal combined keys are equal key tuples, so the
// native engine, which joins on one key, serves the join. Null when a key is
// not int8..int64, holds a null, or the ranges need more than 62 bits.
arrow::Result<std::pair<std::shared_ptr<arrow::ChunkedArray>, std::shared_ptr<arrow::ChunkedArray>>>
CombineIntegerKeys(const zelk::ChunkedArrays& left, const zelk::ChunkedArrays& right,
                   const std::vector<uint32_t>& lk, const std::vector<uint32_t>& rk) {
  using Pair = std::pair<std::shared_ptr<arrow::ChunkedArray>, std::shared_ptr<arrow::ChunkedArray>>;
  const size_t n = lk.size();
  std::vector<int64_t> lows(n), weights(n);
  unsigned __int128 span = 1;
  for (size_t k = 0; k < n; ++k) {
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (const auto& column : {left[lk[k]], right[rk[k]]}) {
      if (!arrow::is_signed_integer(column->type()->id())) return Pair{};
      if (column->null_count() != 0) return Pair{};
      if (column->length() == 0) continue;
      ARROW_ASSIGN_OR_RAISE(arrow::Datum minMax, arrow::compute::MinMax(column));
      const auto& st = minMax.scalar_as<arrow::StructScalar>();
      ARROW_ASSIGN_OR_RAISE(auto mn, st.value[0]->CastTo(arrow::int64()));
      ARROW_ASSIGN_OR_RAISE(auto mx, st.value[1]->CastTo(arrow::int64()));
      lo = std::min(lo, static_cast<const arrow::Int64Scalar&>(*mn).value);
      hi = std::max(hi, static_cast<const arrow::Int64Scalar&>(*mx).value);
    }
    if (lo > hi) lo = hi = 0;
    lows[k] = lo;
    const unsigned __int128 width =
        static_cast<unsigned __int128>(static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo)) + 1;
    weights[k] = static_cast<int64_t>(span);
    span *= width;
    if (span > (static_cast<unsigned __int128>(1) << 62)) return Pair{};
  }
  auto combine = [&](const zelk::ChunkedArrays& side, const std::vector<uint32_t>& keys)
      -> arrow::Result<std::shared_ptr<arrow::ChunkedArray>> {
    // Every key column cut like the first one.
    zelk::ChunkedArrays parts;
    for (uint32_t k : keys) parts.push_back(side[k]);
    ARROW_ASSIGN_OR_RAISE(parts, zelk::internal::RechunkChunkedArraysConsistently(parts, 0, false,
                                                                                  false));
    const int chunks = parts[0]->num_chunks();
    std::vector<std::shared_ptr<arrow::Array>> out(static_cast<size_t>(chunks));
    ARROW_RETURN_NOT_OK(zelk::internal::ParallelFor(chunks, [&](int64_t c) -> Status {
      const int64_t m = parts[0]->chunk(static_cast<int>(c))->length();
      ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> buffer,
                            arrow::AllocateBuffer(m * static_cast<int64_t>(sizeof(int64_t))));
      int64_t* values = reinterpret_cast<int64_t*>(buffer->mutable_data());
      std::fill(values, values + m, int64_t{0});
      for (size_t k = 0; k < parts.size(); ++k) {
        const arrow::ArrayData& d = *parts[k]->chunk(static_cast<int>(c))->data();
        const uint64_t low = static_cast<uint64_t>(lows[k]);
        const uint64_t weight = static_cast<uint64_t>(weights[k]);
        auto add = [&](auto* typed) {
          for (int64_t r = 0; r < m; ++r) {
            values[r] = static_cast<int64_t>(
                static_cast<uint64_t>(values[r]) +
                (static_cast<uint64_t>(static_cast<int64_t>(typed[r])) - low) * weight);
          }
        };
        zelk::DispatchByType(
            d.type->id(), zelk::TypeSet<int8_t, int16_t, int32_t>{},
            [&](auto tag) { add(d.GetValues<decltype(tag)>(1)); },
            [&] { add(d.GetValues<int64_t>(1)); });
      }
      out[c] = std::make_shared<arrow::Int64Array>(m, std::move(buffer));
      return Status::OK();
    }));
    return arrow::ChunkedArray::Make(std::move(out), arrow::int64());
  };
  ARROW_ASSIGN_OR_RAISE(auto l, combine(left, lk));
  ARROW_ASSIGN_OR_RAISE(auto r, combine(right, rk));
  return Pair{l, r};
}

// For a side whose text columns came from object columns (see
// object_origins.h): those columns' origins (`origins`, one entry per column)
// and the side's row numbers (int64, chunked as the side's first column),
// which the join carries like a data column. Null when no column has one.
namespace {

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> OriginRowNumbers(
    const ChunkedArrayVector& side, std::vector<std::optional<ColumnOrigin>>* origins,
    bool always) {
  origins->assign(side.size(), std::nullopt);
  bool any = false;
  for (size_t i = 0; i < side.size(); ++i) {
    if (!arrow::is_string(*side[i]->type())) continue;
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
                   zelk::JoinOptions* options, bool dropMergedRightKeys,
                   const std::vector<bool>* needed) {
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
  const bool anyMerge = std::find(options->merge_keys.begin(), options->merge_keys.end(), true) !=
                        options->merge_keys.end();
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
    ARROW_ASSIGN_OR_RAISE(leftRowNumbers, OriginRowNumbers(left, &leftOrigins, leftAnyLater));
    ARROW_ASSIGN_OR_RAISE(rightRowNumbers,
                          OriginRowNumbers(right, &rightOrigins, rightAnyLater));
    if (leftRowNumbers) left.push_back(leftRowNumbers);
    if (rightRowNumbers) right.push_back(rightRowNumbers);
  }

  // One double key is passed three times (the Arrow path serves it).
  const bool tripled = lk.size() == 1 && left[lk[0]]->type()->id() == arrow::Type::DOUBLE;
  const std::vector<bool> savedMerge = options->merge_keys;
  if (tripled) {
    lk.assign(3, lk[0]);
    rk.assign(3, rk[0]);
    if (!options->merge_keys.empty()) {
      options->merge_keys.push_back(options->merge_keys[0]);
      options->merge_keys.push_back(options->merge_keys[0]);
    }
  }
  // Several integer keys without nulls (and no merged key): joined as one.
  std::shared_ptr<arrow::ChunkedArray> leftCombined, rightCombined;
  if (!tripled && !anyMerge && lk.size() > 1 && options->algo != zelk::JoinOptions::Arrow) {
    ARROW_ASSIGN_OR_RAISE(std::tie(leftCombined, rightCombined),
                          CombineIntegerKeys(left, right, lk, rk));
  }
  const size_t leftWidth = left.size();
  std::vector<uint32_t> lkJoin = lk, rkJoin = rk;
  if (leftCombined) {
    left.push_back(leftCombined);
    right.push_back(rightCombined);
    lkJoin.assign(1, static_cast<uint32_t>(left.size() - 1));
    rkJoin.assign(1, static_cast<uint32_t>(right.size() - 1));
  }
  // No key is merged here: the flags (all false) go for one key.
  if (leftCombined) options->merge_keys.clear();
  auto joinedOr = zelk::Join(left, right, lm, rm, lkJoin, rkJoin, type, options);
  if (tripled || leftCombined) options->merge_keys = savedMerge;
  ARROW_ASSIGN_OR_RAISE(auto joined, std::move(joinedOr));
  if (leftCombined) {
    // The combined key columns leave the result: the left one after the left
    // side's columns, the right one last.
    if (joined.size() != left.size() + right.size()) {
      return Status::Invalid("join: ", joined.size(), " joined columns, expected ",
                             left.size() + right.size());
    }
    joined.pop_back();
    joined.erase(joined.begin() + static_cast<std::ptrdiff_t>(leftWidth));
    left.pop_back();
    right.pop_back();
  }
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
      if (leftOrigins[i]) ARROW_RETURN_NOT_OK(RememberGathered(*leftOrigins[i], *joined[i], *leftAt));
    }
  }

  const std::vector<bool>& flags = options->merge_keys;
  // Unread columns keep their input column (they are not looked at again).
  // A result without rows keeps the categories of a dictionary column.
  auto keepDictionary = [](const std::shared_ptr<arrow::ChunkedArray>& input,
                           std::shared_ptr<arrow::ChunkedArray> out)
      -> std::shared_ptr<arrow::ChunkedArray> {
    if (out->length() != 0 || input->type()->id() != arrow::Type::DICTIONARY ||
        input->num_chunks() == 0 || !out->type()->Equals(*input->type())) {
      return out;
    }
    return std::make_shared<arrow::ChunkedArray>(input->chunk(0)->Slice(0, 0));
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
      ARROW_ASSIGN_OR_RAISE(leftColumns[p],
                            gathered(leftColumns[p], leftAt,
                                     keepsNone(*leftColumns[p], leftFilled)));
      continue;
    }
    if (next >= joined.size()) return Status::Invalid("join: too few joined columns");
    leftColumns[p] = ChunkedArrayColumn::Make(
        leftColumns[p]->Name(), keepDictionary(left[joinedAt++], joined[next++]),
        leftColumns[p]->HoldsMaskedValues() || keepsNone(*leftColumns[p], leftFilled));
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
      ARROW_ASSIGN_OR_RAISE(auto column,
                            gathered(rightColumns[u], rightAt,
                                     keepsNone(*rightColumns[u], rightFilled)));
      newRight.push_back(std::move(column));
      continue;
    }
    if (next >= joined.size()) return Status::Invalid("join: too few joined columns");
    const size_t inputPos = static_cast<size_t>(
        std::find(rightJoined.begin(), rightJoined.end(), u) - rightJoined.begin());
    newRight.push_back(ChunkedArrayColumn::Make(
        rightColumns[u]->Name(), keepDictionary(right[inputPos], joined[next++]),
        rightColumns[u]->HoldsMaskedValues() || keepsNone(*rightColumns[u], rightFilled)));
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
  if (leftGiven) ARROW_RETURN_NOT_OK(addSuffixToColumns(*leftSuffix, leftColumns, options, overlap));
  if (rightSuffix.has_value()) {
    ARROW_RETURN_NOT_OK(addSuffixToColumns(*rightSuffix, rightColumns, options, overlap));
  }
  return Status::OK();
}

arrow::Result<std::shared_ptr<ZelkTable>> makeJoinTable(
    const ColumnVector& index, const ColumnVector& left, const ColumnVector& right,
    const JoinOptions& options, const std::shared_ptr<ColumnName>& columnAxisName) {
  // Rows without a match are missing: NumPy integers become float64.
  ARROW_ASSIGN_OR_RAISE(ColumnVector data, WithMissingAsPandas(ConcatColumnVectors(left, right)));
  if (options.null_index_on_empty && index.size() <= 1 &&
      (columnAxisName == nullptr || columnAxisName->single)) {
    bool empty = false;
    if (!index.empty() && index[0]->Length() == 0) {
      empty = true;
    } else if (!data.empty() && data[0]->Length() == 0) {
      empty = true;
    }
    if (empty) {
      ARROW_ASSIGN_OR_RAISE(auto nullIndex,
                            ChunkedArrayColumn::MakeEmpty(
                                index.empty() ? ColumnName::None() : index[0]->Name(), arrow::null()));
      return ZelkTable::Make(data, {nullIndex}, ColumnName::None(), false, -1);
    }
  }
  return ZelkTable::Make(data, index, columnAxisName, false, -1);
}

void PrintColumns(const std::string& label, const ColumnVector& columns) {
  if (vond::log::LogMessage::getMinLogLevel() <= 3) return;
  for (size_t i = 0; i < columns.size(); ++i) {
    VOND_LOG(3) << label << "[" << i << "]" << " name=" << columns[i]->Name()->ToString()
                << " type=" << columns[i]->Type()->ToString() << "\n";
  }
}

}  // namespace internal
}  // namespace zelkbe
