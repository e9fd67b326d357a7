// The native join's front: availability test, side preparation, the
// middleware chain (build-side selection, key conversions, key-type
// dispatch).
#include <functional>
#include <memory>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "zelk/dictionary/dict.h"
#include "zelk/join/join.h"
#include "zelk/join/native.h"
#include "zelk/log.h"
#include "zelk/type_dispatch.h"
#include "zelk/utils.h"

namespace zelk {

using ::arrow::ChunkedArray;
using ::arrow::Status;
using ::arrow::acero::JoinType;

namespace join {

::arrow::Result<std::shared_ptr<ChunkedArray>> CastTimestampChunks(
    const std::shared_ptr<ChunkedArray>& column, const std::shared_ptr<::arrow::DataType>& type) {
  // The same pointer comes back here, so no chunk is copied or rebuilt. After FinerTimestamp, a
  // side that already has the finer unit leaves this way.
  if (column->type()->Equals(*type)) return column;
  ::arrow::ArrayVector chunks;
  chunks.reserve(column->num_chunks());
  ::arrow::compute::CastOptions options = ::arrow::compute::CastOptions::Safe(type);
  // Casting chunk by chunk keeps the chunk boundaries, which PrepareSide has aligned with the
  // payload and the mask. A cast of the whole column could not promise that.
  for (const auto& chunk : column->chunks()) {
    // A safe cast fails when a value does not fit the new unit, for example a far-off date in
    // seconds that overflows int64 in nanoseconds. That error ends the join instead of giving
    // wrapped keys.
    ARROW_ASSIGN_OR_RAISE(auto cast, ::arrow::compute::Cast(*chunk, type, options,
                                                            ::zelk::internal::KernelExecContext()));
    chunks.push_back(std::move(cast));
  }
  // The type is passed explicitly so that a column without chunks still gets one.
  return ChunkedArray::Make(std::move(chunks), type);
}

// Both arguments must be timestamp types, since they are cast without a check. Arrow numbers its
// units from second up to nanosecond, so the larger enum value is the finer unit: seconds and
// microseconds give microseconds. The zone of the second type is dropped, which is harmless only
// while both zones are equal, as IsJoinZelkAvailable demands.
std::shared_ptr<::arrow::DataType> FinerTimestamp(const ::arrow::DataType& a,
                                                  const ::arrow::DataType& b) {
  const auto& ta = static_cast<const ::arrow::TimestampType&>(a);
  const auto& tb = static_cast<const ::arrow::TimestampType&>(b);
  return ::arrow::timestamp(std::max(ta.unit(), tb.unit()), ta.timezone());
}

}  // namespace join

namespace {

using join::JoinResult;

// The stored values of a timestamp column as int64, chunk for chunk (no copy).
std::shared_ptr<ChunkedArray> TimestampValues(const std::shared_ptr<ChunkedArray>& column) {
  ::arrow::ArrayVector chunks;
  chunks.reserve(column->num_chunks());
  for (const auto& chunk : column->chunks()) {
    // This copies the array's description and shares its buffers. The type is replaced on the
    // copy, because changing it in place would also retype the caller's timestamp column. Offset
    // and null bitmap carry over, so slices and null keys stay as they were.
    auto data = chunk->data()->Copy();
    data->type = ::arrow::int64();
    chunks.push_back(::arrow::MakeArray(data));
  }
  return std::make_shared<ChunkedArray>(std::move(chunks), ::arrow::int64());
}

// Declared ahead because the step signature below takes the next link by reference.
class JoinZelkMiddleware;

using JoinZelkStep = std::function<::arrow::Result<JoinResult>(
    const std::shared_ptr<ChunkedArray>& leftKey, const std::shared_ptr<ChunkedArray>& rightKey,
    ChunkedArrays leftPayload, ChunkedArrays rightPayload,
    const std::shared_ptr<ChunkedArray>& leftMask, const std::shared_ptr<ChunkedArray>& rightMask,
    JoinType joinType, const JoinOptions& options, const JoinZelkMiddleware& next)>;

// One link of the native chain: a step and the link after it.
class JoinZelkMiddleware {
 public:
  JoinZelkMiddleware(JoinZelkStep step, std::unique_ptr<JoinZelkMiddleware> next)
      : step_(std::move(step)), next_(std::move(next)) {}
  // Links are held through base pointers, and the last one is of a derived class, so the
  // destructor has to be virtual.
  virtual ~JoinZelkMiddleware() = default;

  // Virtual so that the last link can replace it. A step receives the following link as `next` and
  // decides itself how to call it: it can change the arguments before the call and rework the
  // result after it.
  virtual ::arrow::Result<JoinResult> operator()(
      const std::shared_ptr<ChunkedArray>& leftKey, const std::shared_ptr<ChunkedArray>& rightKey,
      ChunkedArrays leftPayload, ChunkedArrays rightPayload,
      const std::shared_ptr<ChunkedArray>& leftMask, const std::shared_ptr<ChunkedArray>& rightMask,
      JoinType joinType, const JoinOptions& options) const {
    // The next link is dereferenced without a test, so a link that runs this body must have been
    // given one. The last link has neither step nor successor and overrides the operator.
    return step_(leftKey, rightKey, std::move(leftPayload), std::move(rightPayload), leftMask,
                 rightMask, joinType, options, *next_);
  }

 private:
  JoinZelkStep step_;
  // Each link owns its successor, so destroying the head frees the whole chain.
  std::unique_ptr<JoinZelkMiddleware> next_;
};

// The last link: key-type dispatch to the driver.
class JoinZelkMiddlewareLast final : public JoinZelkMiddleware {
 public:
  // The base gets an empty step and no next link; the override below uses neither.
  JoinZelkMiddlewareLast() : JoinZelkMiddleware(nullptr, nullptr) {}

  ::arrow::Result<JoinResult> operator()(const std::shared_ptr<ChunkedArray>& leftKey,
                                         const std::shared_ptr<ChunkedArray>& rightKey,
                                         ChunkedArrays leftPayload, ChunkedArrays rightPayload,
                                         const std::shared_ptr<ChunkedArray>& leftMask,
                                         const std::shared_ptr<ChunkedArray>& rightMask,
                                         JoinType joinType,
                                         const JoinOptions& options) const override {
    // An inner join outputs equal key values on both sides: the right key's
    // output column is the left key's.
    int64_t li = -1;
    // A value of -1 means that the shortcut is off. After the search, both positions are set or
    // both are -1, so later code can test `ri` alone.
    int64_t ri = -1;
    if (joinType == JoinType::INNER) {
      for (size_t i = 0; i < leftPayload.size() && li < 0; ++i) {
        // The comparison is by pointer, not by content. It succeeds when PrepareSide put the key
        // object itself into the payload and no earlier link replaced the key. Timestamp and
        // dictionary keys are replaced by new objects, so their two output columns are gathered
        // separately, which also lets each side keep its own type, such as a different timestamp
        // unit.
        if (leftPayload[i] == leftKey) li = static_cast<int64_t>(i);
      }
      for (size_t i = 0; i < rightPayload.size() && ri < 0; ++i) {
        if (rightPayload[i] == rightKey) ri = static_cast<int64_t>(i);
      }
      if (li >= 0 && ri >= 0) {
        // The right key column is taken out so that the driver does not gather it a second time.
        // With a right payload of a, key, b, `ri` is 1 and the driver sees a, b.
        rightPayload.erase(rightPayload.begin() + ri);
      } else {
        li = ri = -1;
      }
    }
    ::arrow::Result<JoinResult> result;
    // The tag's value is unused; its type picks the driver's template instance. The payloads are
    // captured by reference, so the driver sees the right payload after the removal above.
    auto run = [&](auto tag) {
      return join::joinZelkImpl<decltype(tag)>(leftKey, rightKey, leftMask, rightMask, leftPayload,
                                               rightPayload, joinType, options);
    };
    // Covers both string and large string keys, which share the string_view driver. The choice
    // looks at the left key alone and so relies on both keys having the same type by now.
    if (::arrow::is_string(leftKey->type()->id())) {
      result = run(std::string_view{});
    } else {
      result = DispatchByType(leftKey->type()->id(), kSignedInts, run,
                              [&]() -> ::arrow::Result<JoinResult> {
                                return Status::NotImplemented("Unsupported probe key type: ",
                                                              leftKey->type()->ToString());
                              });
    }
    if (!result.ok() || ri < 0) return result;
    JoinResult out = std::move(result).ValueUnsafe();
    // Puts the column back at its old position, so a, b becomes a, key, b again. The output must
    // have one column per original payload column, because callers up the chain address columns by
    // position. Both sides then share one column object.
    out.rightColumns.insert(out.rightColumns.begin() + ri, out.leftColumns[li]);
    return out;
  }
};

::arrow::Result<JoinResult> Swapped(::arrow::Result<JoinResult> r) {
  // An error passes through unchanged; otherwise the two column lists trade places to undo an
  // earlier exchange of the inputs. The row order is not touched.
  ARROW_ASSIGN_OR_RAISE(JoinResult res, std::move(r));
  std::swap(res.leftColumns, res.rightColumns);
  return res;
}

// Resolves the automatic build mode of a left outer join: hash the left
// (preserved) side only when it is less than a quarter of the right side.
::arrow::Result<JoinResult> LeftOuterJoin(const std::shared_ptr<ChunkedArray>& leftKey,
                                          const std::shared_ptr<ChunkedArray>& rightKey,
                                          ChunkedArrays leftPayload, ChunkedArrays rightPayload,
                                          const std::shared_ptr<ChunkedArray>& leftMask,
                                          const std::shared_ptr<ChunkedArray>& rightMask, JoinType,
                                          const JoinOptions& options,
                                          const JoinZelkMiddleware& next) {
  // With a mask, the selected rows are counted, not the column's length, so a large but heavily
  // filtered side counts as small.
  const int64_t L = join::SideRows(leftKey, leftMask);
  const int64_t R = join::SideRows(rightKey, rightMask);
  JoinOptions resolved = options;
  // An explicit build mode from the caller is kept as it is.
  if (resolved.build_mode == JoinOptions::AutoHash) {
    // The side that is probed sets the row order, as it is walked slice by slice. Keeping the left
    // order therefore means hashing the right side, and the other way round in the next branch.
    if (resolved.row_order == JoinOptions::LeftFirst) {
      resolved.build_mode = JoinOptions::rightHash;
    } else if (resolved.row_order == JoinOptions::RightFirst) {
      resolved.build_mode = JoinOptions::leftHash;
    } else {
      // With 100 left rows, 401 right rows give leftHash (400 < 401), while 400 right rows give
      // rightHash. Hashing the preserved side has an extra cost: used flags and a pass over the
      // unmatched rows.
      resolved.build_mode = 4 * L < R ? JoinOptions::leftHash : JoinOptions::rightHash;
    }
  }
  return next(leftKey, rightKey, std::move(leftPayload), std::move(rightPayload), leftMask,
              rightMask, JoinType::LEFT_OUTER, resolved);
}

// First link: join type dispatch and the choice of the hashed side.
::arrow::Result<JoinResult> JoinSelect(const std::shared_ptr<ChunkedArray>& leftKey,
                                       const std::shared_ptr<ChunkedArray>& rightKey,
                                       ChunkedArrays leftPayload, ChunkedArrays rightPayload,
                                       const std::shared_ptr<ChunkedArray>& leftMask,
                                       const std::shared_ptr<ChunkedArray>& rightMask,
                                       JoinType joinType, const JoinOptions& options,
                                       const JoinZelkMiddleware& next) {
  switch (joinType) {
    case JoinType::LEFT_OUTER:
      return LeftOuterJoin(leftKey, rightKey, std::move(leftPayload), std::move(rightPayload),
                           leftMask, rightMask, joinType, options, next);
    case JoinType::RIGHT_OUTER: {
      // A right outer join runs as a left outer join with the inputs exchanged. Build mode and row
      // order name sides, so they must be mirrored too. The tests read `options`, not `mirrored`;
      // otherwise the second test would undo the first. For example, RightFirst with an automatic
      // build becomes LeftFirst, which hashes the request's left side and probes its right side.
      // AutoHash and AnyOrder name no side and stay.
      JoinOptions mirrored = options;
      if (options.build_mode == JoinOptions::leftHash) mirrored.build_mode = JoinOptions::rightHash;
      if (options.build_mode == JoinOptions::rightHash) mirrored.build_mode = JoinOptions::leftHash;
      if (options.row_order == JoinOptions::LeftFirst) mirrored.row_order = JoinOptions::RightFirst;
      if (options.row_order == JoinOptions::RightFirst) mirrored.row_order = JoinOptions::LeftFirst;
      return Swapped(LeftOuterJoin(rightKey, leftKey, std::move(rightPayload),
                                   std::move(leftPayload), rightMask, leftMask,
                                   JoinType::LEFT_OUTER, mirrored, next));
    }
    case JoinType::INNER: {
      const int64_t L = join::SideRows(leftKey, leftMask);
      const int64_t R = join::SideRows(rightKey, rightMask);
      // A side kept in order that is much smaller than the other is hashed
      // itself: the other side is probed and the matches are put back in
      // the kept side's order (build_mode leftHash with LeftFirst).
      if (options.build_mode == JoinOptions::AutoHash &&
          options.row_order == JoinOptions::LeftFirst && 8 * L < R) {
        // With 10 left rows, this branch needs at least 81 right rows. IsJoinZelkAvailable refuses
        // leftHash with LeftFirst when a caller asks for it, so the pair is free to serve as an
        // internal signal here.
        JoinOptions resolved = options;
        resolved.build_mode = JoinOptions::leftHash;
        return next(leftKey, rightKey, std::move(leftPayload), std::move(rightPayload), leftMask,
                    rightMask, JoinType::INNER, resolved);
      }
      // The mirror case: 10 right rows and 41 left rows qualify (40 < 41). The sides are exchanged
      // first, so the kept side is now the left one, and the row order has to be rewritten from
      // RightFirst to LeftFirst to match.
      if (options.build_mode == JoinOptions::AutoHash &&
          options.row_order == JoinOptions::RightFirst && 4 * R < L) {
        JoinOptions resolved = options;
        resolved.build_mode = JoinOptions::leftHash;
        resolved.row_order = JoinOptions::LeftFirst;
        return Swapped(next(rightKey, leftKey, std::move(rightPayload), std::move(leftPayload),
                            rightMask, leftMask, JoinType::INNER, resolved));
      }
      // The driver hashes its right input for an inner join, so `exchange` being true means that
      // the request's left side gets hashed.
      bool exchange = false;
      if (options.build_mode == JoinOptions::AutoHash) {
        if (options.row_order == JoinOptions::LeftFirst) {
          // The left side must be probed to keep its order, even if it is the smaller one: 10 left
          // and 50 right rows miss the factor of 8 above, and the 50 rows are hashed.
          exchange = false;
        } else if (L < R) {
          // The smaller left side is hashed. Under RightFirst this also probes the right side, as
          // that order requires.
          exchange = true;
        } else {
          // Here the left side is at least as large as the right. Under AnyOrder nothing is
          // exchanged, so equal sizes hash the right side; under RightFirst the exchange is still
          // needed to keep the right order.
          exchange = options.row_order == JoinOptions::RightFirst;
        }
      } else {
        exchange = options.build_mode == JoinOptions::leftHash;
      }
      if (!exchange) {
        return next(leftKey, rightKey, std::move(leftPayload), std::move(rightPayload), leftMask,
                    rightMask, JoinType::INNER, options);
      }
      return Swapped(next(rightKey, leftKey, std::move(rightPayload), std::move(leftPayload),
                          rightMask, leftMask, JoinType::INNER, options));
    }
    // IsJoinZelkAvailable turns down the other join types beforehand; a direct call with one of
    // them ends here with an error.
    default:
      return Status::NotImplemented("Unsupported join type: ", ::arrow::acero::ToString(joinType));
  }
}

// Timestamp keys are joined on their stored values, in one unit.
::arrow::Result<JoinResult> WithConvertingTimestampKeys(
    const std::shared_ptr<ChunkedArray>& leftKey, const std::shared_ptr<ChunkedArray>& rightKey,
    ChunkedArrays leftPayload, ChunkedArrays rightPayload,
    const std::shared_ptr<ChunkedArray>& leftMask, const std::shared_ptr<ChunkedArray>& rightMask,
    JoinType joinType, const JoinOptions& options, const JoinZelkMiddleware& next) {
  ZELK_LOG(3) << "JoinZelk: " << "WithConvertingTimestampKeys" << "\n";
  std::shared_ptr<ChunkedArray> left = leftKey;
  std::shared_ptr<ChunkedArray> right = rightKey;
  const bool leftTs = left->type()->id() == ::arrow::Type::TIMESTAMP;
  const bool rightTs = right->type()->id() == ::arrow::Type::TIMESTAMP;
  // Stored integers compare correctly only in one unit: two seconds is stored as 2 in one column
  // and as 2000 in a millisecond column. After the cast both hold 2000. The payload is left alone,
  // so output columns keep their own units.
  if (leftTs && rightTs && !left->type()->Equals(*right->type())) {
    auto finer = join::FinerTimestamp(*left->type(), *right->type());
    ARROW_ASSIGN_OR_RAISE(left, join::CastTimestampChunks(left, finer));
    ARROW_ASSIGN_OR_RAISE(right, join::CastTimestampChunks(right, finer));
  }
  // This has to follow the cast, since the unit is lost once the type is int64. A dictionary with
  // timestamp values has the dictionary type id and passes through this link unchanged.
  if (leftTs) left = TimestampValues(left);
  if (rightTs) right = TimestampValues(right);
  return next(left, right, std::move(leftPayload), std::move(rightPayload), leftMask, rightMask,
              joinType, options);
}

// Dictionary payload columns travel as their indices over one dictionary per
// column and are rebuilt afterwards; a dictionary key pair is matched by its
// indices over one dictionary shared by both sides.
::arrow::Result<JoinResult> WithConvertingDictionary(
    const std::shared_ptr<ChunkedArray>& leftKey, const std::shared_ptr<ChunkedArray>& rightKey,
    ChunkedArrays leftPayload, ChunkedArrays rightPayload,
    const std::shared_ptr<ChunkedArray>& leftMask, const std::shared_ptr<ChunkedArray>& rightMask,
    JoinType joinType, const JoinOptions& options, const JoinZelkMiddleware& next) {
  // Unifying comes before the conversion to indices further down, because each conversion record
  // holds a single dictionary for its whole column.
  ARROW_ASSIGN_OR_RAISE(leftPayload,
                        UnifyDictionaryChunkedArrays(std::move(leftPayload), nullptr, true));
  ARROW_ASSIGN_OR_RAISE(rightPayload,
                        UnifyDictionaryChunkedArrays(std::move(rightPayload), nullptr, true));
  std::shared_ptr<ChunkedArray> left = leftKey;
  std::shared_ptr<ChunkedArray> right = rightKey;
  // Testing the left key is enough, as IsJoinZelkAvailable requires both keys to have the same
  // type id.
  if (left->type()->id() == ::arrow::Type::DICTIONARY) {
    ::arrow::ArrayVector chunks = left->chunks();
    // Indices of separate dictionaries cannot be compared: "b" is index 1 in a, b but index 0 in
    // b, c. Chaining the chunks of both sides into one column, left first, lets a single
    // unification give equal values equal indices.
    chunks.insert(chunks.end(), right->chunks().begin(), right->chunks().end());
    auto both = std::make_shared<ChunkedArray>(std::move(chunks), left->type());
    ARROW_ASSIGN_OR_RAISE(both, UnifyDictionaryChunkedArray(both, nullptr, true));
    // The split point is the left chunk count from before the unification, so this depends on the
    // unification keeping the number and order of chunks.
    const int n = left->num_chunks();
    ::arrow::ArrayVector leftChunks(both->chunks().begin(), both->chunks().begin() + n);
    ::arrow::ArrayVector rightChunks(both->chunks().begin() + n, both->chunks().end());
    std::vector<std::shared_ptr<ChunkedArray>> keys = {
        std::make_shared<ChunkedArray>(std::move(leftChunks), both->type()),
        std::make_shared<ChunkedArray>(std::move(rightChunks), both->type())};
    // The key columns are converted in place and the records are dropped: the indices serve for
    // matching and are not turned back into values. Key columns in the output come from the
    // payload.
    ARROW_RETURN_NOT_OK(internal::ConvertDictionaryArraysToIndices(keys).status());
    left = keys[0];
    right = keys[1];
  }
  // The conversion replaces the dictionary columns inside the payload and must run before the
  // payloads are moved into the next link. The records remember which positions to rebuild.
  ARROW_ASSIGN_OR_RAISE(auto leftRecords, internal::ConvertDictionaryArraysToIndices(leftPayload));
  ARROW_ASSIGN_OR_RAISE(auto rightRecords,
                        internal::ConvertDictionaryArraysToIndices(rightPayload));
  ARROW_ASSIGN_OR_RAISE(JoinResult result,
                        next(left, right, std::move(leftPayload), std::move(rightPayload), leftMask,
                             rightMask, joinType, options));
  // A record's column index is a position in the payload, and the result has one column per
  // payload column in the same order. With a payload of an integer and a dictionary column, the
  // record says 1 and column 1 is rebuilt. JoinSelect exchanges the sides outside this link, so
  // left and right here mean the same before and after the call.
  for (const auto& r : leftRecords) {
    auto& col = result.leftColumns[r.column_index];
    ARROW_ASSIGN_OR_RAISE(
        col, internal::RevertToDictionaryChunkedArray(col, r.dictionary_type, r.dictionary));
  }
  for (const auto& r : rightRecords) {
    auto& col = result.rightColumns[r.column_index];
    ARROW_ASSIGN_OR_RAISE(
        col, internal::RevertToDictionaryChunkedArray(col, r.dictionary_type, r.dictionary));
  }
  return result;
}

// All members share the same chunk boundaries. The mask is null when every row takes part, and the
// key may also appear in the payload as the same object, which the last link looks for.
struct Side {
  std::shared_ptr<ChunkedArray> key;
  ChunkedArrays payload;
  std::shared_ptr<ChunkedArray> mask;
};

// Key, payload and mask of one side cut at common chunk boundaries, with
// chunks short enough for 32-bit row numbers.
::arrow::Result<Side> PrepareSide(const ChunkedArrays& columns,
                                  const std::shared_ptr<ChunkedArray>& mask,
                                  const std::vector<uint32_t>& keys,
                                  const std::vector<uint32_t>& output) {
  const int64_t length = columns.empty() ? 0 : columns[0]->length();
  // Rounds up without a special case for empty input: 4294967295 rows give 1 chunk, 4294967296
  // give 2, and 0 rows give 1, since -1 divided by the limit truncates to 0.
  const int64_t minChunks = (length - 1) / int64_t{4294967295} + 1;
  // The list is a copy, so adding the mask does not alter the request's columns. The mask goes
  // through the same rechunking to get the same boundaries, and sits behind the last column.
  ChunkedArrays list = columns;
  if (mask) list.push_back(mask);
  ARROW_ASSIGN_OR_RAISE(list,
                        internal::RechunkChunkedArraysConsistently(list, minChunks, false, false));
  Side side;
  if (mask) side.mask = list[columns.size()];
  // One key per side is assumed, which IsJoinZelkAvailable checks. The key is taken from the
  // rechunked list, not from `columns`, whose boundaries may differ.
  side.key = list[keys[0]];
  // An empty output list stands for all columns; the end bound leaves out the mask behind them.
  // Otherwise the columns come in the order asked for, so 2, 0 puts column 2 first, and a repeated
  // index repeats the column.
  if (output.empty()) {
    side.payload.assign(list.begin(), list.begin() + columns.size());
  } else {
    for (uint32_t p : output) side.payload.push_back(list[p]);
  }
  return side;
}

// Also applied to the index type of dictionary keys, where it rules out unsigned indices.
// Timestamps are accepted because they become int64 before the key-type dispatch.
bool KeyTypeSupported(const ::arrow::DataType& type) {
  switch (type.id()) {
    case ::arrow::Type::INT8:
    case ::arrow::Type::INT16:
    case ::arrow::Type::INT32:
    case ::arrow::Type::INT64:
    case ::arrow::Type::STRING:
    case ::arrow::Type::LARGE_STRING:
    case ::arrow::Type::TIMESTAMP:
      return true;
    default:
      return false;
  }
}

bool PlainColumnType(::arrow::Type::type id) {
  switch (id) {
    case ::arrow::Type::INT8:
    case ::arrow::Type::INT16:
    case ::arrow::Type::INT32:
    case ::arrow::Type::INT64:
    case ::arrow::Type::FLOAT:
    case ::arrow::Type::DOUBLE:
    case ::arrow::Type::STRING:
    case ::arrow::Type::DATE32:
    case ::arrow::Type::DATE64:
    case ::arrow::Type::TIMESTAMP:
    case ::arrow::Type::LARGE_STRING:
      return true;
    default:
      return false;
  }
}

// Whether the native engine's builders (after the dictionary conversion)
// take the column; `logIt` tells whether a refusal gets its log line.
// Categorical columns travel through the engine as their codes over one
// dictionary (WithConvertingDictionary): those of any value type that the
// dictionary unification reads.
bool CodesTravel(const ::arrow::DictionaryType& dict) {
  const auto values = dict.value_type()->id();
  // Both halves are needed: the codes must be a column type that the builders take, which among
  // index types leaves the signed ones, and the values must be of a kind that can be unified.
  return PlainColumnType(dict.index_type()->id()) &&
         (::arrow::is_string(values) || ::arrow::is_integer(values) ||
          ::arrow::is_floating(values) || values == ::arrow::Type::TIMESTAMP ||
          values == ::arrow::Type::DURATION);
}

bool ColumnTypeSupported(const ::arrow::DataType& type, bool* logIt) {
  *logIt = false;
  if (PlainColumnType(type.id())) return true;
  if (type.id() == ::arrow::Type::LIST) {
    const auto id = static_cast<const ::arrow::ListType&>(type).value_type()->id();
    // Large strings are accepted as a plain column but not as list values. Nested lists and lists
    // of dictionaries fail the plain test.
    return PlainColumnType(id) && id != ::arrow::Type::LARGE_STRING;
  }
  if (type.id() == ::arrow::Type::DICTIONARY) {
    return CodesTravel(static_cast<const ::arrow::DictionaryType&>(type));
  }
  *logIt = true;
  return false;
}

}  // namespace

namespace internal {

// The checks build on each other: the key count comes before the keys are indexed, and equal type
// ids before the casts that assume them. Key positions must be valid for their side, as they are
// not checked.
bool IsJoinZelkAvailable(const ChunkedArrays& left, const ChunkedArrays& right,
                         const std::vector<uint32_t>& leftKeys,
                         const std::vector<uint32_t>& rightKeys, JoinType joinType,
                         const JoinOptions& options) {
  if (joinType != JoinType::INNER && joinType != JoinType::LEFT_OUTER &&
      joinType != JoinType::RIGHT_OUTER) {
    ZELK_LOG(3) << "IsJoinZelkAvailable: unsupported join type: "
                << ::arrow::acero::ToString(joinType) << "\n";
    return false;
  }
  switch (options.row_order) {
    case JoinOptions::AnyOrder:
      break;
    case JoinOptions::LeftFirst:
      // Hashing a side means that the other one is probed and sets the order, so a request to hash
      // the same side whose order it wants kept is turned down.
      if (options.build_mode == JoinOptions::leftHash) {
        ZELK_LOG(3) << "IsJoinZelkAvailable: row_order is LeftFirst, but the specified BuildMode "
                       "is leftHash\n";
        return false;
      }
      break;
    case JoinOptions::RightFirst:
      if (options.build_mode == JoinOptions::rightHash) {
        ZELK_LOG(3) << "IsJoinZelkAvailable: row_order is RightFirst, but the specified "
                       "BuildMode is rightHash\n";
        return false;
      }
      break;
    default:
      ZELK_LOG(3) << "IsJoinZelkAvailable: unsupported row_order : " << options.row_order << "\n";
      return false;
  }
  if (leftKeys.size() != 1 || rightKeys.size() != 1) {
    ZELK_LOG(3) << "IsJoinZelkAvailable: multiple keys\n";
    return false;
  }
  const auto& lt = *left[leftKeys[0]]->type();
  const auto& rt = *right[rightKeys[0]]->type();
  // Type ids are compared, so int32 against int64 is refused, while timestamps of different units
  // pass and are brought to one unit later.
  if (lt.id() != rt.id()) {
    ZELK_LOG(3) << "IsJoinZelkAvailable: key type mismatch: " << lt.ToString() << " and "
                << rt.ToString() << "\n";
    return false;
  }
  if (lt.id() == ::arrow::Type::DICTIONARY) {
    const auto& ld = static_cast<const ::arrow::DictionaryType&>(lt);
    const auto& rd = static_cast<const ::arrow::DictionaryType&>(rt);
    // The chunks of both keys are later joined into one column of the left type, so value and
    // index types have to agree.
    if (!ld.value_type()->Equals(*rd.value_type()) || !ld.index_type()->Equals(*rd.index_type())) {
      ZELK_LOG(3) << "IsJoinZelkAvailable: dictionary key type mismatch: " << lt.ToString()
                  << " and " << rt.ToString() << "\n";
      return false;
    }
  }
  if (lt.id() == ::arrow::Type::TIMESTAMP &&
      static_cast<const ::arrow::TimestampType&>(lt).timezone() !=
          static_cast<const ::arrow::TimestampType&>(rt).timezone()) {
    ZELK_LOG(3) << "IsJoinZelkAvailable: key time zone mismatch: " << lt.ToString() << " and "
                << rt.ToString() << "\n";
    return false;
  }
  for (const ::arrow::DataType* t : {&lt, &rt}) {
    if (t->id() == ::arrow::Type::DICTIONARY) {
      const auto& d = static_cast<const ::arrow::DictionaryType&>(*t);
      if (!KeyTypeSupported(*d.index_type()) || !CodesTravel(d)) return false;
    } else if (!KeyTypeSupported(*t)) {
      ZELK_LOG(3) << "IsJoinZelkAvailable: key type " << t->ToString() << " is not supported.\n";
      return false;
    }
  }
  // Every input column is checked, including those that the request may leave out of its output.
  for (const ChunkedArrays* side : {&left, &right}) {
    for (const auto& column : *side) {
      bool logIt = false;
      if (!ColumnTypeSupported(*column->type(), &logIt)) {
        if (logIt) {
          ZELK_LOG(3) << "IsJoinZelkAvailable: data type is not supported: "
                      << column->type()->ToString() << "\n";
        }
        return false;
      }
    }
  }
  // Matching null keys matter when both sides have some; nulls on one side have no partner and do
  // not prevent the join. The counts cover the whole columns, since masks are not passed in here.
  if (options.null_keys_match && left[leftKeys[0]]->null_count() > 0 &&
      right[rightKeys[0]]->null_count() > 0) {
    ZELK_LOG(3) << "IsJoinZelkAvailable: null keys on both sides must match\n";
    return false;
  }
  for (bool flag : options.merge_keys) {
    if (flag) {
      ZELK_LOG(3) << "IsJoinZelkAvailable: merge_keys is not all false\n";
      return false;
    }
  }
  return true;
}

::arrow::Result<ChunkedArrays> JoinZelk(const JoinRequest& request) {
  const JoinOptions& options = *request.options;
  ZELK_LOG(3) << "JoinZelk\n";
  if (request.leftMask) ZELK_LOG(3) << "joinZelk : leftMask is given.\n";
  if (request.rightMask) ZELK_LOG(3) << "joinZelk : rightMask is given.\n";
  ARROW_ASSIGN_OR_RAISE(
      Side l, PrepareSide(request.left, request.leftMask, request.leftKeys, request.leftOutput));
  ARROW_ASSIGN_OR_RAISE(Side r, PrepareSide(request.right, request.rightMask, request.rightKeys,
                                            request.rightOutput));

  // The chain is built from its end, because each link takes ownership of the one after it. A call
  // runs the other way: side selection, timestamps, dictionaries, driver.
  auto last = std::make_unique<JoinZelkMiddlewareLast>();
  auto dictionary = std::make_unique<JoinZelkMiddleware>(WithConvertingDictionary, std::move(last));
  auto timestamps =
      std::make_unique<JoinZelkMiddleware>(WithConvertingTimestampKeys, std::move(dictionary));
  const JoinZelkMiddleware chain(JoinSelect, std::move(timestamps));

  ARROW_ASSIGN_OR_RAISE(JoinResult result,
                        chain(l.key, r.key, std::move(l.payload), std::move(r.payload), l.mask,
                              r.mask, request.joinType, options));
  // Left columns come first, then right ones, each in the order of its payload, whatever side was
  // hashed.
  ChunkedArrays out = std::move(result.leftColumns);
  out.insert(out.end(), result.rightColumns.begin(), result.rightColumns.end());
  return out;
}

}  // namespace internal
}  // namespace zelk
