// The kernel library's join.
//
// zelk::Join joins two tables, given as lists of equally long chunked arrays,
// on pairs of key columns and returns the output columns of the joined rows:
// the left side's output columns, then the right side's.
//
// Engines. The native hash join serves INNER, LEFT_OUTER and RIGHT_OUTER on
// one key pair of int8, int16, int32, int64, utf8, large_utf8, timestamp or dictionary (of
// utf8 values) type, with payload columns of int8..int64, float, double,
// date32, date64, timestamp, utf8, large_utf8, dictionaries of strings and
// lists of those (large_utf8 excepted); `algo` 0 (auto) and 2 use it when
// internal::IsJoinZelkAvailable accepts the request. Every other request runs
// on Arrow's hash join (Acero); `algo` 1 always does. Both engines give the
// same rows; a failure of the engine chosen is returned, never retried on the
// other.
//
// Keys. Rows match when their key values are equal in every key pair; a null
// key matches nothing (not even a null key) unless `null_keys_match` is set. Key pairs must have
// equal types, with these conversions done here for both engines:
//   - dictionary columns of each side get one dictionary per column, and a
//     dictionary key pair is matched by value;
//   - timestamp keys of different units are matched after the coarser one is
//     cast to the finer unit (that key column comes back in the finer unit);
//     timestamp keys of different time zones are refused (Invalid).
// Other type differences (int32 against int64, ...) are refused by the Arrow
// path's type check; callers cast keys to a common type first.
//
// Masks. A side's mask (boolean, the side's length) selects the rows that take
// part; a false or null entry removes the row before the join.
//
// Output lists. Positions of the columns wanted in the result, in result
// order (a position may repeat). Both empty: every column of both sides (for
// LEFT_SEMI/LEFT_ANTI only the left side's, for RIGHT_SEMI/RIGHT_ANTI only
// the right side's). Exactly one empty: that side contributes all its columns
// (inner and outer joins).
//
// Row order. With `row_order` 0 the order is the engine's own:
//   - native INNER: the rows of the probed side in its order, each with its
//     matches in the other side's order; the probed side is the one with more
//     selected rows (the left side on a tie), unless `build_mode` fixes it;
//   - native LEFT_OUTER: left rows in order, each with its matches in right
//     order and unmatched left rows in place, unless the left side is hashed
//     (`build_mode` leftHash, or auto when 4 x left rows < right rows): then
//     right rows in order with their matches, followed by the unmatched left
//     rows in left order. RIGHT_OUTER mirrors this.
//   - Arrow path: undefined.
// A caller that relies on the order of one side passes `row_order` LeftFirst
// (3) or RightFirst (4): rows follow that side's rows, several matches of one
// row in the other side's order; rows without a partner on that side (outer
// joins) come last, in the other side's order. 1 and 2 sort by the keys
// (ascending, descending; Arrow path only): key pair by key pair, on the left
// key where the row has a left partner and on the right key otherwise, null
// keys last (null timestamps and dictionary keys first), ties in left then
// right row order (5: ascending, ties in right then left row order).
//
// Key merge. `merge_keys[k]` set: the left key column of pair k holds the left
// key where it is not null, else the right key, and the right key column of
// pair k is left out (Arrow path; refused together with output lists).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <arrow/acero/options.h>
#include <arrow/result.h>
#include <arrow/type_fwd.h>

namespace zelk {

struct JoinOptions {
  enum Algo : int32_t { Auto = 0, Arrow = 1, Zelk = 2 };
  enum BuildMode : int32_t { AutoHash = 0, rightHash = 1, leftHash = 2 };
  enum RowOrder : int32_t {
    AnyOrder = 0,
    KeysAscending = 1,
    KeysDescending = 2,
    LeftFirst = 3,
    RightFirst = 4,
    // As KeysAscending, ties in right then left row order.
    KeysAscendingRightFirst = 5
  };

  // 0 (any), 1, 2, 5 (by keys), 3 LeftFirst, 4 RightFirst (see above).
  int32_t row_order = AnyOrder;
  // One flag per key pair; empty means all false.
  std::vector<bool> merge_keys;
  // Handed to Arrow's hash-join node on the Arrow path.
  bool disable_bloom_filter = true;
  // The Arrow path feeds each side as at least (pool capacity x factor)
  // batches.
  float min_chunks_factor = 0.0f;
  // 0 auto, 1 Arrow, 2 native (when available, else Arrow).
  int32_t algo = Auto;
  // Side the native engine hashes: 0 its choice, 1 right, 2 left.
  int32_t build_mode = AutoHash;
  // Null keys match each other (and only each other) when set; by default a
  // null key matches nothing. The native engine declines a request whose key
  // pair holds nulls on both sides; the Arrow path compares keys with IS.
  bool null_keys_match = false;
  // Rows ordered by the keys put missing times and durations last (pandas'
  // index joins), not first (its merges, which order NaT as the smallest
  // integer).
  bool missing_times_last = false;
};

using ChunkedArrays = std::vector<std::shared_ptr<::arrow::ChunkedArray>>;

// The join entry. `options` null selects the defaults. Refusals (Invalid),
// in this order: "zelk::Join: key size mismatch", "zelk::Join: no key was
// given", "size of merge_keys is not same as number of join keys", "both
// merge_keys option and output option were given", "type of leftMask is not
// boolean", "type of rightMask is not boolean", "zelk::Join: <side> key|output
// position N is out of range (M columns)", "zelk::Join: timestamp keys of
// different time zones: ...". Columns or masks of a side that differ in
// length are refused by the engine ("All ChunkedArrays in groups must have
// the same length." natively, Invalid from the mask filter on the Arrow
// path). Called from a task of Arrow's CPU pool, every parallel step (and
// the Arrow path's plan) runs on the calling thread.
::arrow::Result<ChunkedArrays> Join(const ChunkedArrays& left, const ChunkedArrays& right,
                                    std::shared_ptr<::arrow::ChunkedArray> leftMask,
                                    std::shared_ptr<::arrow::ChunkedArray> rightMask,
                                    const std::vector<uint32_t>& leftKeys,
                                    const std::vector<uint32_t>& rightKeys,
                                    ::arrow::acero::JoinType joinType,
                                    const std::vector<uint32_t>& leftOutput,
                                    const std::vector<uint32_t>& rightOutput,
                                    const JoinOptions* options);

::arrow::Result<ChunkedArrays> Join(const ChunkedArrays& left, const ChunkedArrays& right,
                                    const std::vector<uint32_t>& leftKeys,
                                    const std::vector<uint32_t>& rightKeys,
                                    ::arrow::acero::JoinType joinType,
                                    const std::vector<uint32_t>& leftOutput,
                                    const std::vector<uint32_t>& rightOutput,
                                    const JoinOptions* options);

::arrow::Result<ChunkedArrays> Join(const ChunkedArrays& left, const ChunkedArrays& right,
                                    const std::shared_ptr<::arrow::ChunkedArray>& leftMask,
                                    const std::shared_ptr<::arrow::ChunkedArray>& rightMask,
                                    const std::vector<uint32_t>& leftKeys,
                                    const std::vector<uint32_t>& rightKeys,
                                    ::arrow::acero::JoinType joinType, const JoinOptions* options);

::arrow::Result<ChunkedArrays> Join(const ChunkedArrays& left, const ChunkedArrays& right,
                                    const std::vector<uint32_t>& leftKeys,
                                    const std::vector<uint32_t>& rightKeys,
                                    ::arrow::acero::JoinType joinType, const JoinOptions* options);

// The right value columns brought into the row order of the left keys: one
// left outer join (LeftFirst) of leftKeys against rightKeys + rightValues;
// returns the rightValues columns of the joined rows (one row per match, a
// null row for a left row without one).
::arrow::Result<ChunkedArrays> AlignArrays(const ChunkedArrays& leftKeys,
                                           const ChunkedArrays& rightKeys,
                                           const ChunkedArrays& rightValues);

namespace internal {

// Whether the native engine serves the request (types, key count, join type,
// row order and build mode, merge flags). Logs the first reason for a no at
// log level above 3. Masks are not part of the test.
bool IsJoinZelkAvailable(const ChunkedArrays& left, const ChunkedArrays& right,
                         const std::vector<uint32_t>& leftKeys,
                         const std::vector<uint32_t>& rightKeys, ::arrow::acero::JoinType joinType,
                         const JoinOptions& options);

// One request of the join engines: the two sides, the key positions, the
// join type, the output positions (both empty: every column), the options
// (never null) and the row masks (null: every row takes part). It refers to
// the caller's values, so it lives no longer than the call. The Arrow path
// receives requests whose masks are already applied.
struct JoinRequest {
  const ChunkedArrays& left;
  const ChunkedArrays& right;
  const std::vector<uint32_t>& leftKeys;
  const std::vector<uint32_t>& rightKeys;
  ::arrow::acero::JoinType joinType;
  const std::vector<uint32_t>& leftOutput;
  const std::vector<uint32_t>& rightOutput;
  const JoinOptions* options;
  std::shared_ptr<::arrow::ChunkedArray> leftMask = nullptr;
  std::shared_ptr<::arrow::ChunkedArray> rightMask = nullptr;
};

// The native engine itself (no checks beyond its own; callers go through
// zelk::Join). Only the first key of each side is joined on.
::arrow::Result<ChunkedArrays> JoinZelk(const JoinRequest& request);

}  // namespace internal
}  // namespace zelk
