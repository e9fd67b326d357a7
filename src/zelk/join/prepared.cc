// A join whose keys are prepared for the engines: combined integer keys, the
// double key passed three times, the row order that keeps one side's rows
// (prepared.h).
#include "zelk/join/prepared.h"

#include <algorithm>
#include <tuple>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "zelk/parallel.h"
#include "zelk/type_dispatch.h"
#include "zelk/utils.h"

namespace zelk {

using ::arrow::ChunkedArray;
using ::arrow::Status;
using ::arrow::acero::JoinType;

int32_t RowOrderKeeping(JoinType type, bool mirrored) {
  switch (type) {
    case JoinType::FULL_OUTER:
      return mirrored ? JoinOptions::KeysAscendingRightFirst : JoinOptions::KeysAscending;
    case JoinType::INNER:
      return mirrored ? JoinOptions::RightFirst : JoinOptions::LeftFirst;
    // The outer types ignore `mirrored`, because the side they preserve already settles the order.
    case JoinType::LEFT_OUTER:
      return JoinOptions::LeftFirst;
    case JoinType::RIGHT_OUTER:
      return JoinOptions::RightFirst;
    default:
      return JoinOptions::AnyOrder;
  }
}

// Inner and full outer joins treat both sides alike and map to themselves. Applying the function
// twice gives the first type back.
JoinType MirroredJoinType(JoinType type) {
  if (type == JoinType::LEFT_OUTER) return JoinType::RIGHT_OUTER;
  if (type == JoinType::RIGHT_OUTER) return JoinType::LEFT_OUTER;
  return type;
}

namespace internal {

::arrow::Result<std::pair<std::shared_ptr<ChunkedArray>, std::shared_ptr<ChunkedArray>>>
CombineIntegerKeys(const ChunkedArrays& left, const ChunkedArrays& right,
                   const std::vector<uint32_t>& lk, const std::vector<uint32_t>& rk) {
  using Pair = std::pair<std::shared_ptr<ChunkedArray>, std::shared_ptr<ChunkedArray>>;
  const size_t n = lk.size();
  // The keys become digits of one number: a key's weight is the product of the widths of the keys
  // before it, where width is the count of values between its minimum and maximum. Widths 10 and 5
  // give weights 1 and 10.
  std::vector<int64_t> lows(n), weights(n);
  unsigned __int128 span = 1;
  for (size_t k = 0; k < n; ++k) {
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    // The range spans both sides, since equal tuples combine to equal numbers only if both sides
    // subtract the same minimum and use the same weights.
    for (const auto& column : {left[lk[k]], right[rk[k]]}) {
      if (!::arrow::is_signed_integer(column->type()->id())) return Pair{};
      // The combined column is built without a validity bitmap, so it could not mark a null key.
      if (column->null_count() != 0) return Pair{};
      // MinMax of an empty column yields null scalars, which hold no usable bounds.
      if (column->length() == 0) continue;
      ARROW_ASSIGN_OR_RAISE(::arrow::Datum minMax, ::arrow::compute::MinMax(column));
      const auto& st = minMax.scalar_as<::arrow::StructScalar>();
      ARROW_ASSIGN_OR_RAISE(auto mn, st.value[0]->CastTo(::arrow::int64()));
      ARROW_ASSIGN_OR_RAISE(auto mx, st.value[1]->CastTo(::arrow::int64()));
      lo = std::min(lo, static_cast<const ::arrow::Int64Scalar&>(*mn).value);
      hi = std::max(hi, static_cast<const ::arrow::Int64Scalar&>(*mx).value);
    }
    // Both sides are empty: the range becomes the single value 0, with width 1.
    if (lo > hi) lo = hi = 0;
    lows[k] = lo;
    // hi - lo can exceed int64, so it is taken unsigned; the full int64 range has width 2^64,
    // which needs the 128-bit type.
    const unsigned __int128 width =
        static_cast<unsigned __int128>(static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo)) + 1;
    weights[k] = static_cast<int64_t>(span);
    span *= width;
    // Tested after each key, so the product stays below 2^127 and the next weight fits int64.
    // Combined keys then lie in 0 to span - 1 and are never negative.
    if (span > (static_cast<unsigned __int128>(1) << 62)) return Pair{};
  }
  auto combine =
      [&](const ChunkedArrays& side,
          const std::vector<uint32_t>& keys) -> ::arrow::Result<std::shared_ptr<ChunkedArray>> {
    // Every key column cut like the first one.
    ChunkedArrays parts;
    for (uint32_t k : keys) parts.push_back(side[k]);
    // After this, chunk c of every key column covers the same rows, which lets the loop below add
    // them up by position.
    ARROW_ASSIGN_OR_RAISE(parts, RechunkChunkedArraysConsistently(parts, 0, false, false));
    const int chunks = parts[0]->num_chunks();
    std::vector<std::shared_ptr<::arrow::Array>> out(static_cast<size_t>(chunks));
    // Each task writes only its own slot of `out`, so the tasks need no lock.
    ARROW_RETURN_NOT_OK(ParallelFor(chunks, [&](int64_t c) -> Status {
      const int64_t m = parts[0]->chunk(static_cast<int>(c))->length();
      ARROW_ASSIGN_OR_RAISE(std::shared_ptr<::arrow::Buffer> buffer,
                            ::arrow::AllocateBuffer(m * static_cast<int64_t>(sizeof(int64_t))));
      int64_t* values = reinterpret_cast<int64_t*>(buffer->mutable_data());
      // The keys are added one after another, so the sums must start at zero.
      std::fill(values, values + m, int64_t{0});
      for (size_t k = 0; k < parts.size(); ++k) {
        const ::arrow::ArrayData& d = *parts[k]->chunk(static_cast<int>(c))->data();
        const uint64_t low = static_cast<uint64_t>(lows[k]);
        const uint64_t weight = static_cast<uint64_t>(weights[k]);
        auto add = [&](auto* typed) {
          for (int64_t r = 0; r < m; ++r) {
            // Unsigned arithmetic avoids signed overflow in the subtraction. With minimums -5 and
            // 100 and weights 1 and 10, the key (-2, 102) gives 3 * 1 + 2 * 10 = 23.
            values[r] = static_cast<int64_t>(
                static_cast<uint64_t>(values[r]) +
                (static_cast<uint64_t>(static_cast<int64_t>(typed[r])) - low) * weight);
          }
        };
        // The fallback reads int64, the one signed integer type left after the check of the column
        // types above.
        DispatchByType(
            d.type->id(), TypeSet<int8_t, int16_t, int32_t>{},
            [&](auto tag) { add(d.GetValues<decltype(tag)>(1)); },
            [&] { add(d.GetValues<int64_t>(1)); });
      }
      out[c] = std::make_shared<::arrow::Int64Array>(m, std::move(buffer));
      return Status::OK();
    }));
    // The type is passed explicitly because it cannot be taken from the chunks when there are
    // none.
    return ChunkedArray::Make(std::move(out), ::arrow::int64());
  };
  ARROW_ASSIGN_OR_RAISE(auto l, combine(left, lk));
  ARROW_ASSIGN_OR_RAISE(auto r, combine(right, rk));
  return Pair{l, r};
}

}  // namespace internal

::arrow::Result<PreparedJoin> PreparedJoin::Make(ChunkedArrays left, ChunkedArrays right,
                                                 std::vector<uint32_t> leftKeys,
                                                 std::vector<uint32_t> rightKeys,
                                                 JoinOptions options) {
  if (leftKeys.size() != rightKeys.size() || leftKeys.empty()) {
    return Status::Invalid("PreparedJoin: ", leftKeys.size(), " left keys and ", rightKeys.size(),
                           " right keys");
  }
  for (uint32_t k : leftKeys) {
    if (k >= left.size()) return Status::Invalid("PreparedJoin: left key position out of range");
  }
  for (uint32_t k : rightKeys) {
    if (k >= right.size()) return Status::Invalid("PreparedJoin: right key position out of range");
  }
  PreparedJoin join;
  const bool anyMerge = std::find(options.merge_keys.begin(), options.merge_keys.end(), true) !=
                        options.merge_keys.end();
  // Taken before a combined key column is appended; Run uses the left width to find that column in
  // the result.
  join.leftWidth_ = left.size();
  join.rightWidth_ = right.size();
  // One double key is passed three times (the Arrow path serves it).
  const bool tripled =
      leftKeys.size() == 1 && left[leftKeys[0]]->type()->id() == ::arrow::Type::DOUBLE;
  if (tripled) {
    leftKeys.assign(3, leftKeys[0]);
    rightKeys.assign(3, rightKeys[0]);
    // The flags go by key pair, so the single flag is repeated along with its key; an empty list
    // stays empty.
    if (!options.merge_keys.empty()) {
      options.merge_keys.push_back(options.merge_keys[0]);
      options.merge_keys.push_back(options.merge_keys[0]);
    }
  }
  // Several integer keys without nulls (and no merged key): joined as one.
  if (!tripled && !anyMerge && leftKeys.size() > 1 && options.algo != JoinOptions::Arrow) {
    std::shared_ptr<ChunkedArray> leftCombined, rightCombined;
    ARROW_ASSIGN_OR_RAISE(std::tie(leftCombined, rightCombined),
                          internal::CombineIntegerKeys(left, right, leftKeys, rightKeys));
    // Two nulls mean the keys could not be combined, and the join goes on with the separate key
    // pairs.
    if (leftCombined) {
      left.push_back(std::move(leftCombined));
      right.push_back(std::move(rightCombined));
      // The combined column was appended last, so its position is the new size minus one.
      leftKeys.assign(1, static_cast<uint32_t>(left.size() - 1));
      rightKeys.assign(1, static_cast<uint32_t>(right.size() - 1));
      // No key is merged: the flags (all false) go for one key.
      options.merge_keys.clear();
      join.combined_ = true;
    }
  }
  join.left_ = std::move(left);
  join.right_ = std::move(right);
  join.leftKeys_ = std::move(leftKeys);
  join.rightKeys_ = std::move(rightKeys);
  join.options_ = std::move(options);
  return join;
}

::arrow::Result<ChunkedArrays> PreparedJoin::Run(const std::shared_ptr<ChunkedArray>& leftMask,
                                                 const std::shared_ptr<ChunkedArray>& rightMask,
                                                 JoinType type) const {
  // The prepared sides are only read here, so one PreparedJoin can run repeatedly with different
  // masks and join types.
  ARROW_ASSIGN_OR_RAISE(ChunkedArrays joined, Join(left_, right_, leftMask, rightMask, leftKeys_,
                                                   rightKeys_, type, &options_));
  if (combined_) {
    // The combined key columns leave the result: the left one after the left
    // side's columns, the right one last.
    if (joined.size() != left_.size() + right_.size()) {
      return Status::Invalid("join: ", joined.size(), " joined columns, expected ",
                             left_.size() + right_.size());
    }
    // With 3 left and 2 right columns of their own the join returns 7: position 6 goes first, then
    // position 3, and 5 remain.
    joined.pop_back();
    joined.erase(joined.begin() + static_cast<std::ptrdiff_t>(leftWidth_));
  }
  return joined;
}

}  // namespace zelk
