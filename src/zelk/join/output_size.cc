/*
 * Estimates how many rows and bytes a join would produce and refuses one that exceeds the memory
 * limit, before any output is made. CheckArrowJoinFits goes from cheap to costly: first the
 * largest possible row count, then a count through a hash map for a single key pair, then a count
 * per key group over both sides. Row counts reach CheckJoinedRowsFit as int64 values, with -1
 * standing for overflow. Joins that cannot be counted return OK, so OK is no proof that the output
 * fits.
 */
#include "zelk/join/output_size.h"

#include <algorithm>
#include <string>

#include <arrow/api.h>
#include <arrow/compute/row/grouper.h>

#include "zelk/memory_limit.h"
#include "zelk/type_dispatch.h"

namespace zelk {
namespace join {

namespace {

using ::arrow::Status;
using ::arrow::acero::JoinType;

// Variable-length types are charged for their offset alone, not for their text or elements, and
// validity bits are left out.
int64_t TypeBits(const ::arrow::DataType& type) {
  switch (type.id()) {
    case ::arrow::Type::NA:
      return 0;
    case ::arrow::Type::BOOL:
      return 1;
    case ::arrow::Type::STRING:
    case ::arrow::Type::BINARY:
    case ::arrow::Type::LIST:
    case ::arrow::Type::MAP:
      return 32;
    case ::arrow::Type::LARGE_STRING:
    case ::arrow::Type::LARGE_BINARY:
    case ::arrow::Type::LARGE_LIST:
      return 64;
    // Rows of a dictionary column store just an index; the values are shared between rows and so
    // are not charged per row.
    case ::arrow::Type::DICTIONARY:
      return TypeBits(*static_cast<const ::arrow::DictionaryType&>(type).index_type());
    default: {
      // Types without a fixed width, such as structs, are charged a flat 64 bits.
      const auto* fixed = dynamic_cast<const ::arrow::FixedWidthType*>(&type);
      return fixed != nullptr ? std::max(fixed->bit_width(), 0) : 64;
    }
  }
}

// One array per key column (chunks joined), or null for an empty column.
::arrow::Result<std::shared_ptr<::arrow::Array>> Whole(const ::arrow::ChunkedArray& column) {
  if (column.num_chunks() == 1) return column.chunk(0);
  // Concatenate needs at least one array, so a column without chunks gets an empty array of its
  // type.
  if (column.num_chunks() == 0) return ::arrow::MakeEmptyArray(column.type());
  return ::arrow::Concatenate(column.chunks());
}

// Adds one side's rows per group (numbered by the grouping both sides share)
// to `counts`; rows with a null key go to `unpaired` when nulls do not match.
Status CountGroups(::arrow::compute::Grouper& grouper, const ChunkedArrays& side,
                   const std::vector<uint32_t>& keys, bool nullKeysMatch,
                   std::vector<int64_t>* counts, int64_t* unpaired) {
  const int64_t n = side[keys[0]]->length();
  // `counts` may stay empty here; the caller resizes it before reading it.
  if (n == 0) return Status::OK();
  // The ExecValues below only point into the array data, so this vector must keep the arrays alive
  // until Consume returns.
  std::vector<std::shared_ptr<::arrow::Array>> arrays;
  std::vector<::arrow::compute::ExecValue> values(keys.size());
  for (size_t k = 0; k < keys.size(); ++k) {
    ARROW_ASSIGN_OR_RAISE(auto a, Whole(*side[keys[k]]));
    arrays.push_back(std::move(a));
    values[k].SetArray(*arrays.back()->data());
  }
  // The grouper remembers keys between calls: a key seen on the first side gets the same id on the
  // second, and a new key gets the next id.
  ARROW_ASSIGN_OR_RAISE(::arrow::Datum ids,
                        grouper.Consume(::arrow::compute::ExecSpan(std::move(values), n)));
  const uint32_t* group = ids.array()->GetValues<uint32_t>(1);
  counts->resize(static_cast<size_t>(grouper.num_groups()), 0);
  bool anyNull = false;
  for (const auto& a : arrays) anyNull = anyNull || a->null_count() > 0;
  for (int64_t r = 0; r < n; ++r) {
    bool paired = true;
    if (!nullKeysMatch && anyNull) {
      // The grouper gives null keys a group like any other value, so without this test null rows
      // of both sides would count as pairs. One null among several keys is enough to leave a row
      // unpaired.
      for (const auto& a : arrays) paired = paired && a->IsValid(r);
    }
    if (paired) {
      ++(*counts)[group[r]];
    } else {
      ++*unpaired;
    }
  }
  return Status::OK();
}

// The count by a hashed map of the side with fewer rows, for one key pair of
// a type the map takes: false when the pair is not of such a type.
::arrow::Result<bool> CheckByMap(const std::shared_ptr<::arrow::ChunkedArray>& leftKey,
                                 const std::shared_ptr<::arrow::ChunkedArray>& rightKey,
                                 bool keepLeft, bool keepRight, int64_t rowBytes) {
  // Equal types include the unit and time zone of timestamps, so the integers viewed below mean
  // the same on both sides.
  if (!leftKey->type()->Equals(*rightKey->type())) return false;
  // Dates and times are hashed as the integers they hold.
  std::shared_ptr<::arrow::DataType> as;
  const auto id = leftKey->type()->id();
  if (id == ::arrow::Type::TIMESTAMP || id == ::arrow::Type::DURATION ||
      id == ::arrow::Type::DATE64 || id == ::arrow::Type::TIME64) {
    as = ::arrow::int64();
  } else if (id == ::arrow::Type::DATE32 || id == ::arrow::Type::TIME32) {
    as = ::arrow::int32();
  }
  std::shared_ptr<::arrow::ChunkedArray> l = leftKey, r = rightKey;
  if (as != nullptr) {
    ARROW_ASSIGN_OR_RAISE(l, leftKey->View(as));
    ARROW_ASSIGN_OR_RAISE(r, rightKey->View(as));
  }
  // Build over the shorter side; the other side's rows are probed.
  const bool buildLeft = l->length() < r->length();
  const auto& build = buildLeft ? l : r;
  const auto& probe = buildLeft ? r : l;
  // A kept side gives rows for its misses while it is probed, or as kept build rows when it was
  // hashed. A left outer join of 10 left and 1000 right rows builds on the left: countMisses is
  // false and keepBuild is true.
  const bool countMisses = buildLeft ? keepRight : keepLeft;
  const bool keepBuild = buildLeft ? keepLeft : keepRight;
  auto check = [&](auto tag) -> ::arrow::Result<bool> {
    using K = decltype(tag);
    ARROW_ASSIGN_OR_RAISE(auto built, makeMultiHashMap<K>(build, nullptr, false));
    // A refusal leaves here as an error status, so true means that the check ran and did not
    // object.
    ARROW_RETURN_NOT_OK(checkProbeOutputFits<K>(probe, nullptr, build, nullptr, built.first,
                                                built.second, countMisses, keepBuild, rowBytes));
    return true;
  };
  if (::arrow::is_string(l->type()->id())) return check(std::string_view{});
  // Key types outside the set give false, which sends the caller on to the grouping.
  return DispatchByType(l->type()->id(), kSignedInts, check,
                        []() -> ::arrow::Result<bool> { return false; });
}

}  // namespace

int64_t OutputRowBytes(const ChunkedArrays& columns, const std::vector<uint32_t>& positions) {
  int64_t bits = 0;
  // An empty position list stands for all columns, not for none.
  if (positions.empty()) {
    for (const auto& c : columns) bits += TypeBits(*c->type());
  } else {
    for (uint32_t p : positions) {
      if (p < columns.size()) bits += TypeBits(*columns[p]->type());
    }
  }
  // A boolean, an int32 and a string column give 1 + 32 + 32 = 65 bits, so 9 bytes. The minimum of
  // 1 keeps the row count relevant even for columns of null type.
  return std::max<int64_t>(1, (bits + 7) / 8);
}

int64_t OutputRowBytes(const ChunkedArrays& columns) { return OutputRowBytes(columns, {}); }

int64_t RowsOrOverflow(int64_t a, int64_t b, int64_t c) {
  int64_t out = 0;
  // The addition runs only once the product has fitted, and continues from it. 2^32 * 2^31 is
  // 2^63, one past the range, and gives -1.
  if (__builtin_mul_overflow(a, b, &out) || __builtin_add_overflow(out, c, &out)) return -1;
  return out;
}

Status CheckJoinedRowsFit(int64_t rows, int64_t rowBytes) {
  int64_t bytes = -1;
  // On overflow the builtin stores a wrapped number, hence the reset to -1. 2^60 rows of 16 bytes
  // end up here, and the message can still name the row count.
  if (rows >= 0 && __builtin_mul_overflow(rows, rowBytes, &bytes)) bytes = -1;
  return CheckOutputFits(
      bytes, (rows >= 0 ? std::to_string(rows) : std::string("more than 2^63")) + " joined rows");
}

Status CheckArrowJoinFits(const ChunkedArrays& left, const ChunkedArrays& right,
                          const std::vector<uint32_t>& leftKeys,
                          const std::vector<uint32_t>& rightKeys, JoinType joinType,
                          bool nullKeysMatch, const std::vector<uint32_t>& leftOutput,
                          const std::vector<uint32_t>& rightOutput) {
  const bool keepLeft = joinType == JoinType::LEFT_OUTER || joinType == JoinType::FULL_OUTER;
  const bool keepRight = joinType == JoinType::RIGHT_OUTER || joinType == JoinType::FULL_OUTER;
  // Semi and anti joins give at most one row per input row, so repeated keys cannot multiply their
  // output.
  if (!keepLeft && !keepRight && joinType != JoinType::INNER) return Status::OK();
  if (leftKeys.empty() || leftKeys.size() != rightKeys.size()) return Status::OK();
  for (size_t k = 0; k < leftKeys.size(); ++k) {
    // Positions out of range end the check here, since the columns are indexed without further
    // tests below.
    if (leftKeys[k] >= left.size() || rightKeys[k] >= right.size()) return Status::OK();
  }
  const int64_t nL = left[leftKeys[0]]->length();
  const int64_t nR = right[rightKeys[0]]->length();
  const int64_t rowBytes = OutputRowBytes(left, leftOutput) + OutputRowBytes(right, rightOutput);
  // Upper bound: every row pairs with every other, plus all rows of the kept sides. A left outer
  // join of 1000 and 2000 rows gives 2,001,000.
  const int64_t most = RowsOrOverflow(nL, nR, (keepLeft ? nL : 0) + (keepRight ? nR : 0));
  if (CheckJoinedRowsFit(most, rowBytes).ok()) return Status::OK();

  // Null keys that match each other are left to the grouping.
  const bool nullsPair =
      nullKeysMatch && left[leftKeys[0]]->null_count() > 0 && right[rightKeys[0]]->null_count() > 0;
  // The map count treats a null key as having no partner, which holds unless both sides have nulls
  // and nulls match.
  if (leftKeys.size() == 1 && !nullsPair) {
    ARROW_ASSIGN_OR_RAISE(bool counted, CheckByMap(left[leftKeys[0]], right[rightKeys[0]], keepLeft,
                                                   keepRight, rowBytes));
    if (counted) return Status::OK();
  }
  // Both sides' keys numbered by one grouping: per group, left rows times
  // right rows, and the rows of a kept side whose group the other lacks.
  std::vector<::arrow::TypeHolder> types;
  for (size_t k = 0; k < leftKeys.size(); ++k) {
    const auto& t = left[leftKeys[k]]->type();
    if (!t->Equals(*right[rightKeys[k]]->type())) return Status::OK();
    types.emplace_back(t);
  }
  auto made = ::arrow::compute::Grouper::Make(types);
  // A key type the grouper does not take leaves the join uncounted; running out of memory is still
  // reported.
  if (!made.ok()) return made.status().IsOutOfMemory() ? made.status() : Status::OK();
  auto grouper = std::move(made).ValueUnsafe();
  std::vector<int64_t> countL, countR;
  int64_t unpairedL = 0, unpairedR = 0;
  Status counted = CountGroups(*grouper, left, leftKeys, nullKeysMatch, &countL, &unpairedL);
  if (counted.ok()) {
    counted = CountGroups(*grouper, right, rightKeys, nullKeysMatch, &countR, &unpairedR);
  }
  if (!counted.ok()) return counted.IsOutOfMemory() ? counted : Status::OK();
  // Groups first met on the right have no left count yet.
  const auto groups = static_cast<size_t>(grouper->num_groups());
  // An empty side has left its vector empty, so both are brought to the final number of groups
  // before they are indexed together.
  countL.resize(groups, 0);
  countR.resize(groups, 0);
  int64_t rows = (keepLeft ? unpairedL : 0) + (keepRight ? unpairedR : 0);
  for (size_t g = 0; g < groups && rows >= 0; ++g) {
    int64_t pairs = 0;
    // With 3 left and 4 right rows a group gives 12 rows; with 3 left and none right it gives 3 if
    // the left side is kept, else 0.
    if (countL[g] > 0 && countR[g] > 0) {
      if (__builtin_mul_overflow(countL[g], countR[g], &pairs)) pairs = -1;
    } else {
      pairs = (keepLeft ? countL[g] : 0) + (keepRight ? countR[g] : 0);
    }
    // Once -1, the total ends the loop, so no later group can bring it back into range.
    if (pairs < 0 || __builtin_add_overflow(rows, pairs, &rows)) rows = -1;
  }
  return CheckJoinedRowsFit(rows, rowBytes);
}

}  // namespace join
}  // namespace zelk
