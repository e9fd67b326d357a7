// The join entry: request checks, dictionary and timestamp-unit alignment of
// both sides, engine choice, and the Arrow path's mask filtering.
#include <algorithm>
#include <cmath>

#include <arrow/api.h>

#include "zelk/dictionary/dict.h"
#include "zelk/join/arrow_path.h"
#include "zelk/join/extension_columns.h"
#include "zelk/join/join.h"
#include "zelk/join/native.h"
#include "zelk/join/output_size.h"
#include "zelk/log.h"
#include "zelk/memory.h"
#include "zelk/selection/selection.h"

namespace zelk {

using ::arrow::ChunkedArray;
using ::arrow::Status;
using ::arrow::acero::JoinType;

namespace {

// Turns a join request into one call of an engine. The full Join overload lets ExtensionColumns
// convert periods and intervals, then JoinEngines checks the request, aligns dictionaries and
// timestamp units, and offers it to the native engine; a request that is declined, or sent to
// Arrow by its options, has its masks applied and its float keys normalised first. Positions are
// checked before anything indexes by them, and alignment comes before the availability test, which
// looks at the aligned columns. The other overloads and AlignArrays all end in the full Join, and
// calls share only the default options, which are built once and never change.
const JoinOptions& DefaultOptions() {
  static const JoinOptions options;
  return options;
}

// Positions are zero-based: with 3 columns, 2 passes and 3 is refused. An empty list passes, which
// is how an output list that was not given gets through.
Status CheckPositions(const std::vector<uint32_t>& positions, size_t columns, const char* what) {
  for (uint32_t p : positions) {
    if (p >= columns) {
      return Status::Invalid("zelk::Join: ", what, " position ", p, " is out of range (", columns,
                             " columns)");
    }
  }
  return Status::OK();
}

// Semi and anti joins are excluded because their default output is one side only, so a lone output
// list must not pull in the other side's columns.
bool BothSided(JoinType t) {
  return t == JoinType::INNER || t == JoinType::LEFT_OUTER || t == JoinType::RIGHT_OUTER ||
         t == JoinType::FULL_OUTER;
}

std::vector<uint32_t> AllPositions(size_t n) {
  std::vector<uint32_t> p(n);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint32_t>(i);
  return p;
}

// Timestamp key pairs of different units are matched in the finer unit;
// different time zones are refused.
Status AlignTimestampKeys(ChunkedArrays& left, ChunkedArrays& right,
                          const std::vector<uint32_t>& leftKeys,
                          const std::vector<uint32_t>& rightKeys) {
  for (size_t k = 0; k < leftKeys.size(); ++k) {
    // References to the slots of both sides' vectors: the casts below replace the columns
    // themselves, so the engines see the new unit wherever the column is used, as key or as
    // output.
    auto& l = left[leftKeys[k]];
    auto& r = right[rightKeys[k]];
    // Equals compares unit and time zone, so equal timestamp types need no cast. A timestamp
    // paired with another type is also passed over and left to the engines' own type checks.
    if (l->type()->id() != ::arrow::Type::TIMESTAMP ||
        r->type()->id() != ::arrow::Type::TIMESTAMP || l->type()->Equals(*r->type())) {
      continue;
    }
    const auto& lt = static_cast<const ::arrow::TimestampType&>(*l->type());
    const auto& rt = static_cast<const ::arrow::TimestampType&>(*r->type());
    if (lt.timezone() != rt.timezone()) {
      return Status::Invalid("zelk::Join: timestamp keys of different time zones: ", lt.ToString(),
                             " and ", rt.ToString());
    }
    // Taken before the assignments below, since lt and rt refer to types held by the old columns
    // and must not be read once those are replaced. For seconds against milliseconds the finer
    // unit is milliseconds, and 1 becomes 1000 on the seconds side.
    auto finer = join::FinerTimestamp(lt, rt);
    ARROW_ASSIGN_OR_RAISE(l, join::CastTimestampChunks(l, finer));
    ARROW_ASSIGN_OR_RAISE(r, join::CastTimestampChunks(r, finer));
  }
  return Status::OK();
}

// Float keys match by value, as pandas matches them: -0.0 meets 0.0. A key
// column holding a negative zero is matched as its copy with the zeros made
// positive (the Arrow path hashes the values' bits).
template <typename T>
::arrow::Result<std::shared_ptr<ChunkedArray>> PositiveZeros(
    const std::shared_ptr<ChunkedArray>& column) {
  ::arrow::ArrayVector chunks;
  bool changed = false;
  for (const auto& chunk : column->chunks()) {
    const auto& data = *chunk->data();
    // GetValues already adds the chunk's offset, so values[0] is the chunk's first row.
    const T* values = data.GetValues<T>(1);
    bool negative_zero = false;
    for (int64_t i = 0; i < data.length && !negative_zero; ++i) {
      // Both zeros compare equal to 0, so the sign bit tells them apart; NaN fails the comparison.
      // Slots under nulls are read too, where a negative zero costs no more than a copy of the
      // chunk.
      negative_zero = values[i] == 0 && std::signbit(values[i]);
    }
    if (!negative_zero) {
      chunks.push_back(chunk);
      continue;
    }
    // The copy keeps the chunk's offset, so its validity is shared as it is.
    ARROW_ASSIGN_OR_RAISE(auto buffer,
                          ::arrow::AllocateBuffer((data.offset + data.length) * sizeof(T),
                                                  internal::KernelMemoryPool()));
    // The new buffer starts at element 0, so the offset is added by hand. With offset 2 and length
    // 3, five elements are allocated and elements 2 to 4 are written.
    T* out = reinterpret_cast<T*>(buffer->mutable_data()) + data.offset;
    for (int64_t i = 0; i < data.length; ++i) out[i] = values[i] == 0 ? T(0) : values[i];
    // Copy is shallow: it shares the buffers, so swapping the values buffer in the copy leaves the
    // caller's chunk as it was.
    auto copy = data.Copy();
    copy->buffers[1] = std::move(buffer);
    chunks.push_back(::arrow::MakeArray(std::move(copy)));
    changed = true;
  }
  // Without a negative zero the column itself is returned, and in a changed column the unaffected
  // chunks are still shared.
  if (!changed) return column;
  return ChunkedArray::Make(std::move(chunks), column->type());
}

// Replaces the key columns in place, so a key that is also an output column reaches the Arrow join
// with its zeros positive. A position listed twice does no harm, as the second pass finds nothing
// to change.
Status PositiveZeroKeys(ChunkedArrays& side, const std::vector<uint32_t>& keys) {
  for (uint32_t k : keys) {
    auto& column = side[k];
    if (column->type()->id() == ::arrow::Type::DOUBLE) {
      ARROW_ASSIGN_OR_RAISE(column, PositiveZeros<double>(column));
    } else if (column->type()->id() == ::arrow::Type::FLOAT) {
      ARROW_ASSIGN_OR_RAISE(column, PositiveZeros<float>(column));
    }
  }
  return Status::OK();
}

// The join of columns the engines read (no period or interval values).
::arrow::Result<ChunkedArrays> JoinEngines(
    const ChunkedArrays& leftIn, const ChunkedArrays& rightIn,
    std::shared_ptr<ChunkedArray> leftMask, std::shared_ptr<ChunkedArray> rightMask,
    const std::vector<uint32_t>& leftKeys, const std::vector<uint32_t>& rightKeys,
    JoinType joinType, const std::vector<uint32_t>& leftOutputIn,
    const std::vector<uint32_t>& rightOutputIn, const JoinOptions* options) {
  // Later steps walk leftKeys and index rightKeys with the same k, so the sizes must agree before
  // they run.
  if (leftKeys.size() != rightKeys.size()) return Status::Invalid("zelk::Join: key size mismatch");
  if (leftKeys.empty()) return Status::Invalid("zelk::Join: no key was given");
  // A local copy for the checks only; the engines read merge_keys from the options, where it may
  // still be empty.
  std::vector<bool> mergeFlags = options->merge_keys;
  if (mergeFlags.empty()) mergeFlags.assign(leftKeys.size(), false);
  if (mergeFlags.size() != leftKeys.size()) {
    return Status::Invalid("size of merge_keys is not same as number of join keys");
  }
  // Flags that are all false count as no merge, so they may accompany output lists.
  const bool anyMerge = std::find(mergeFlags.begin(), mergeFlags.end(), true) != mergeFlags.end();
  if (anyMerge && (!leftOutputIn.empty() || !rightOutputIn.empty())) {
    return Status::Invalid("both merge_keys option and output option were given");
  }
  if (leftMask && leftMask->type()->id() != ::arrow::Type::BOOL) {
    return Status::Invalid("type of leftMask is not boolean");
  }
  if (rightMask && rightMask->type()->id() != ::arrow::Type::BOOL) {
    return Status::Invalid("type of rightMask is not boolean");
  }
  ARROW_RETURN_NOT_OK(CheckPositions(leftKeys, leftIn.size(), "left key"));
  ARROW_RETURN_NOT_OK(CheckPositions(rightKeys, rightIn.size(), "right key"));
  ARROW_RETURN_NOT_OK(CheckPositions(leftOutputIn, leftIn.size(), "left output"));
  ARROW_RETURN_NOT_OK(CheckPositions(rightOutputIn, rightIn.size(), "right output"));

  // From here on the work is done on local vectors; the caller's column lists stay unchanged.
  ARROW_ASSIGN_OR_RAISE(ChunkedArrays left, UnifyDictionaryChunkedArrays(leftIn, nullptr, true));
  ARROW_ASSIGN_OR_RAISE(ChunkedArrays right, UnifyDictionaryChunkedArrays(rightIn, nullptr, true));
  ARROW_RETURN_NOT_OK(AlignTimestampKeys(left, right, leftKeys, rightKeys));

  // One output list given: the other side contributes all its columns, on
  // both engines.
  std::vector<uint32_t> leftOutput = leftOutputIn;
  std::vector<uint32_t> rightOutput = rightOutputIn;
  // For an inner join with left output {1} and no right output over 3 right columns, rightOutput
  // becomes {0, 1, 2}. Two empty lists stay empty, which the engines read as every column.
  if (BothSided(joinType) && leftOutput.empty() != rightOutput.empty()) {
    if (leftOutput.empty()) leftOutput = AllPositions(left.size());
    if (rightOutput.empty()) rightOutput = AllPositions(right.size());
  }

  ZELK_LOG(3) << "Join" << " algo=" << options->algo
              << " type=" << ::arrow::acero::ToString(joinType) << "\n";
  if (options->algo == JoinOptions::Auto || options->algo == JoinOptions::Zelk) {
    if (internal::IsJoinZelkAvailable(left, right, leftKeys, rightKeys, joinType, *options)) {
      ZELK_LOG(3) << "JoinZelk is available\n";
      // The request holds references to the locals here, so it must not outlive this call. The
      // masks go along unapplied because the rows have not been filtered at this point.
      return internal::JoinZelk({left, right, leftKeys, rightKeys, joinType, leftOutput,
                                 rightOutput, options, leftMask, rightMask});
    }
    ZELK_LOG(3) << "JoinZelk is NOT available\n";
  }

  // Arrow path: masked-out rows (false or null) are removed first.
  FilterOptions filter;
  filter.nulls_as_false = true;
  if (leftMask) {
    ARROW_ASSIGN_OR_RAISE(left, FilterColumns(left, leftMask, &filter));
  }
  if (rightMask) {
    ARROW_ASSIGN_OR_RAISE(right, FilterColumns(right, rightMask, &filter));
  }
  // Runs after the filter, so only rows that take part are scanned and copied.
  ARROW_RETURN_NOT_OK(PositiveZeroKeys(left, leftKeys));
  ARROW_RETURN_NOT_OK(PositiveZeroKeys(right, rightKeys));
  // Given the filtered sides, so the check concerns the rows that will really be joined.
  ARROW_RETURN_NOT_OK(join::CheckArrowJoinFits(left, right, leftKeys, rightKeys, joinType,
                                               options->null_keys_match, leftOutput, rightOutput));
  // The masks are left out and default to null: they are already applied, and their length no
  // longer matches the filtered columns.
  return join::WithConvertingListType(
      {left, right, leftKeys, rightKeys, joinType, leftOutput, rightOutput, options},
      join::JoinArrow);
}

}  // namespace

::arrow::Result<ChunkedArrays> Join(const ChunkedArrays& leftIn, const ChunkedArrays& rightIn,
                                    std::shared_ptr<ChunkedArray> leftMask,
                                    std::shared_ptr<ChunkedArray> rightMask,
                                    const std::vector<uint32_t>& leftKeys,
                                    const std::vector<uint32_t>& rightKeys, JoinType joinType,
                                    const std::vector<uint32_t>& leftOutputIn,
                                    const std::vector<uint32_t>& rightOutputIn,
                                    const JoinOptions* options) {
  if (options == nullptr) options = &DefaultOptions();
  // Periods, intervals and categoricals of them travel as numbers and codes
  // and come back in their types.
  ChunkedArrays left = leftIn, right = rightIn;
  std::vector<uint32_t> lk = leftKeys, rk = rightKeys;
  std::vector<uint32_t> lo = leftOutputIn, ro = rightOutputIn;
  // Take receives pointers to the lists and the merge flags, so it works on copies; the caller's
  // options are const.
  JoinOptions converted = *options;
  // Take runs only when keys and flags pair up. Otherwise control falls through to JoinEngines,
  // which refuses the request with its own message.
  if (leftKeys.size() == rightKeys.size() &&
      (converted.merge_keys.empty() || converted.merge_keys.size() == leftKeys.size())) {
    ARROW_ASSIGN_OR_RAISE(
        auto extension,
        join::ExtensionColumns::Take(&left, &right, &lk, &rk, &lo, &ro, &converted.merge_keys,
                                     joinType, options->null_keys_match));
    // The masks are moved only inside this branch, which always returns, so they are still intact
    // for the call below.
    if (!extension.empty()) {
      ARROW_ASSIGN_OR_RAISE(ChunkedArrays joined,
                            JoinEngines(left, right, std::move(leftMask), std::move(rightMask), lk,
                                        rk, joinType, lo, ro, &converted));
      return extension.Restore(std::move(joined));
    }
  }
  return JoinEngines(leftIn, rightIn, std::move(leftMask), std::move(rightMask), leftKeys,
                     rightKeys, joinType, leftOutputIn, rightOutputIn, options);
}

::arrow::Result<ChunkedArrays> Join(const ChunkedArrays& left, const ChunkedArrays& right,
                                    const std::vector<uint32_t>& leftKeys,
                                    const std::vector<uint32_t>& rightKeys, JoinType joinType,
                                    const std::vector<uint32_t>& leftOutput,
                                    const std::vector<uint32_t>& rightOutput,
                                    const JoinOptions* options) {
  return Join(left, right, nullptr, nullptr, leftKeys, rightKeys, joinType, leftOutput, rightOutput,
              options);
}

::arrow::Result<ChunkedArrays> Join(const ChunkedArrays& left, const ChunkedArrays& right,
                                    const std::shared_ptr<ChunkedArray>& leftMask,
                                    const std::shared_ptr<ChunkedArray>& rightMask,
                                    const std::vector<uint32_t>& leftKeys,
                                    const std::vector<uint32_t>& rightKeys, JoinType joinType,
                                    const JoinOptions* options) {
  // The empty lists ask for the default output columns of the join type.
  return Join(left, right, leftMask, rightMask, leftKeys, rightKeys, joinType, {}, {}, options);
}

::arrow::Result<ChunkedArrays> Join(const ChunkedArrays& left, const ChunkedArrays& right,
                                    const std::vector<uint32_t>& leftKeys,
                                    const std::vector<uint32_t>& rightKeys, JoinType joinType,
                                    const JoinOptions* options) {
  return Join(left, right, nullptr, nullptr, leftKeys, rightKeys, joinType, {}, {}, options);
}

::arrow::Result<ChunkedArrays> AlignArrays(const ChunkedArrays& leftKeys,
                                           const ChunkedArrays& rightKeys,
                                           const ChunkedArrays& rightValues) {
  ChunkedArrays left = leftKeys;
  ChunkedArrays right = rightKeys;
  // The right keys come first, so their positions are 0 to n - 1 and the values follow them.
  right.insert(right.end(), rightValues.begin(), rightValues.end());
  JoinOptions options;
  // Without LeftFirst the engine may choose its own row order, and the result would not line up
  // with leftKeys.
  options.row_order = JoinOptions::LeftFirst;
  ARROW_ASSIGN_OR_RAISE(ChunkedArrays joined,
                        Join(left, right, AllPositions(leftKeys.size()),
                             AllPositions(rightKeys.size()), JoinType::LEFT_OUTER, &options));
  // Skips both sides' key columns: 2 left keys, 2 right keys and 3 values give 7 joined columns,
  // of which the last 3 are returned. This count relies on merge_keys staying empty, since a
  // merged pair drops its right key column.
  return ChunkedArrays(joined.begin() + static_cast<int64_t>(leftKeys.size() + rightKeys.size()),
                       joined.end());
}

}  // namespace zelk
