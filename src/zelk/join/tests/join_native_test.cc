// The native engine against a naive multimap reference, exact row order
// included: every key type, null keys, masks with nulls, unique and repeated
// build keys, both build sides of the outer joins, several pool sizes.
#include <random>

#include <gtest/gtest.h>

#include "zelk/join/join.h"
#include "zelk/join/tests/join_random.h"
#include "zelk/join/tests/join_test_util.h"

namespace zelk::jointest {
namespace {

struct Side {
  ChunkedArrays columns;  // key at 0, then payload
  std::shared_ptr<ChunkedArray> mask;
};

Side MakeSide(std::mt19937_64& rng, const std::shared_ptr<arrow::DataType>& keyType, int64_t n,
              const Values& keys, int seed, bool masked, bool withLists) {
  std::vector<std::shared_ptr<arrow::Array>> cols = {KeyArray(keyType, keys)};
  for (auto& c : PayloadColumns(rng, n, seed, withLists)) cols.push_back(c);
  // The mask rides along as the last column so that ChunkSide cuts it at the same places as the
  // data, and it is taken off again below. With these rates about 63% of the rows are selected:
  // 0.9 non-null times 0.7 true.
  if (masked) cols.push_back(RandomMask(rng, n, 0.7, 0.1));
  Side side;
  side.columns = ChunkSide(rng, cols);
  if (masked) {
    side.mask = side.columns.back();
    side.columns.pop_back();
  }
  return side;
}

struct Case {
  JoinType type;
  int32_t buildMode;  // 1 rightHash, 2 leftHash
};

// Expected output of the native engine, built from the reference pairs.
ChunkedArrays Expected(const Side& left, const Side& right, const Case& c) {
  auto lk = KeyTexts(left.columns, {0});
  auto rk = KeyTexts(right.columns, {0});
  // A missing mask selects every row, while a null mask entry counts as false and deselects its
  // row.
  auto ls = MaskValues(left.mask, left.columns[0]->length());
  auto rs = MaskValues(right.mask, right.columns[0]->length());
  std::vector<int64_t> li;
  std::vector<int64_t> ri;
  // (probe, build) pairs mapped back to (left, right).
  auto add = [&](const Pairs& pairs, bool probeIsLeft) {
    // With the left side hashed, pair (5, 2) means right row 5 met left row 2 and is stored as li
    // 2, ri 5. A -1 for a missing row moves across with its side.
    for (auto [p, b] : pairs) {
      li.push_back(probeIsLeft ? p : b);
      ri.push_back(probeIsLeft ? b : p);
    }
  };
  const bool hashLeft = c.buildMode == 2;
  switch (c.type) {
    case JoinType::INNER:
      add(hashLeft ? ReferencePairs(rk, rs, lk, ls, false, false)
                   : ReferencePairs(lk, ls, rk, rs, false, false),
          !hashLeft);
      break;
    case JoinType::LEFT_OUTER:
      // Under leftHash the preserved left side is the build side, so its unmatched rows come after
      // all matches; under rightHash it probes and they stay in place.
      add(hashLeft ? ReferencePairs(rk, rs, lk, ls, false, true)
                   : ReferencePairs(lk, ls, rk, rs, true, false),
          !hashLeft);
      break;
    case JoinType::RIGHT_OUTER:
      // Mirrored: leftHash here hashes the caller's left side as the probe.
      add(hashLeft ? ReferencePairs(rk, rs, lk, ls, true, false)
                   : ReferencePairs(lk, ls, rk, rs, false, true),
          !hashLeft);
      break;
    default:
      ADD_FAILURE();
  }
  // Index -1 yields nulls in every column of that side, its key included. Both key columns stay in
  // the output, left columns first.
  ChunkedArrays out = TakeRows(left.columns, li);
  for (auto& c2 : TakeRows(right.columns, ri)) out.push_back(c2);
  return out;
}

void RunCase(const Side& left, const Side& right, const Case& c, const std::string& what) {
  JoinOptions options;
  options.algo = JoinOptions::Zelk;
  options.build_mode = c.buildMode;
  // Join can serve a refused request through the Arrow path, which would leave the native engine
  // untested, so availability is asserted first. A failure leaves this case only and the caller's
  // loop goes on.
  ASSERT_TRUE(internal::IsJoinZelkAvailable(left.columns, right.columns, {0}, {0}, c.type, options))
      << what;
  ZELK_ASSIGN(out, Join(left.columns, right.columns, left.mask, right.mask, {0}, {0}, c.type, {},
                        {}, &options));
  ExpectColumnsEqual(Expected(left, right, c), out, what);
}

TEST(JoinNative, MatchesReferenceInOrder) {
  const std::vector<std::shared_ptr<arrow::DataType>> keyTypes = {
      arrow::int8(),
      arrow::int16(),
      arrow::int32(),
      arrow::int64(),
      arrow::utf8(),
      arrow::timestamp(arrow::TimeUnit::NANO, "Asia/Tokyo"),
      arrow::dictionary(arrow::int32(), arrow::utf8())};
  const std::vector<Case> cases = {{JoinType::INNER, 1},       {JoinType::INNER, 2},
                                   {JoinType::LEFT_OUTER, 1},  {JoinType::LEFT_OUTER, 2},
                                   {JoinType::RIGHT_OUTER, 1}, {JoinType::RIGHT_OUTER, 2}};
  // One generator feeds all the inputs in turn, so an added or removed draw changes the inputs
  // after it.
  std::mt19937_64 rng(20260523);
  int iteration = 0;
  for (int pool : {1, 3, 8}) {
    PoolSize scope(pool);
    for (const auto& keyType : keyTypes) {
      for (int variant = 0; variant < 4; ++variant) {
        // Variant 0 has unique right keys and no masks, 1 repeated keys and no masks, 2 unique
        // keys and a left mask only, 3 repeated keys and both masks.
        const bool uniqueBuild = variant % 2 == 0;
        const bool masked = variant >= 2;
        std::uniform_int_distribution<int64_t> len(0, 300);
        const int64_t nl = len(rng);
        const int64_t nr = len(rng);
        // Left keys lie in -40..39. Right keys count up from -20 when unique and lie in -30..29
        // when repeated, so the sides can share some keys and miss others.
        Values lk = RandomKeys(rng, nl, 80, 0.05);
        Values rk = uniqueBuild ? UniqueKeys(rng, nr, -20, 0.05) : RandomKeys(rng, nr, 60, 0.05);
        // A pool size covers 28 inputs and 28 % 3 is 1, so the list columns shift by one input per
        // pool size: each pairing of key type and variant gets them under exactly one of the
        // three.
        const bool lists = iteration % 3 == 0;
        Side left = MakeSide(rng, keyType, nl, lk, 1, masked, lists);
        Side right = MakeSide(rng, keyType, nr, rk, 2, masked && variant == 3, lists);
        for (const auto& c : cases) {
          RunCase(left, right, c,
                  "pool " + std::to_string(pool) + " key " + keyType->ToString() + " variant " +
                      std::to_string(variant) + " type " + arrow::acero::ToString(c.type) +
                      " mode " + std::to_string(c.buildMode));
        }
        ++iteration;
      }
    }
  }
}

}  // namespace
}  // namespace zelk::jointest
