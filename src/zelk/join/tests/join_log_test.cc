// Log records of the join at ZELK_LOG_LEVEL=4 (its own executable: the level
// is read once per process).
#include <gtest/gtest.h>

#include "zelk/join/hash_map.h"
#include "zelk/join/join.h"
#include "zelk/join/tests/join_test_util.h"

namespace zelk::jointest {
namespace {

// The texts of the records written while `fn` runs, in order.
template <typename Fn>
std::vector<std::string> Records(Fn&& fn) {
  ::testing::internal::CaptureStderr();
  // Only one stderr capture can be active at a time, so fn must not capture stderr itself. An
  // ASSERT inside a lambda passed here leaves that lambda only, so the next statement still ends
  // the capture.
  fn();
  const std::string err = ::testing::internal::GetCapturedStderr();
  std::vector<std::string> out;
  size_t at = 0;
  // The text starts after the first "] " of a line and runs to the line's end, so the line "[x]
  // JoinZelk" gives "JoinZelk". The search goes on from the newline, so a second "] " within the
  // same record does not start another one. Without a final newline the rest of the output becomes
  // the last text, and the npos left in at ends the loop.
  while ((at = err.find("] ", at)) != std::string::npos) {
    const size_t end = err.find('\n', at);
    out.push_back(err.substr(at + 2, end - at - 2));
    at = end;
  }
  return out;
}

// Compares whole texts, not substrings, so a search for "JoinZelk" is not satisfied by "JoinZelk
// is available".
bool Has(const std::vector<std::string>& records, const std::string& text) {
  return std::find(records.begin(), records.end(), text) != records.end();
}

// Pins the order of the checks as well as their texts. The second row has two grounds for refusal,
// FULL_OUTER and row_order 1, and must report the join type; the third keeps row_order 1 with
// INNER to reach the next check.
TEST(JoinLog, AvailabilityNamesTheFirstReason) {
  ChunkedArrays ints = {C(arrow::int32(), {"[1]"}), C(arrow::int64(), {"[1]"})};
  ChunkedArrays withBool = {C(arrow::int32(), {"[1]"}), C(arrow::boolean(), {"[true]"})};
  ChunkedArrays u32 = {C(arrow::uint32(), {"[1]"})};
  JoinOptions def;
  JoinOptions rowOrder1;
  rowOrder1.row_order = 1;
  JoinOptions leftFirstLeftHash;
  // Row order 3 is LeftFirst and 4 is RightFirst; build mode 2 is leftHash and 1 is rightHash.
  // Both option sets put the rows of the hashed side first, which the check refuses.
  leftFirstLeftHash.row_order = 3;
  leftFirstLeftHash.build_mode = 2;
  JoinOptions rightFirstRightHash;
  rightFirstRightHash.row_order = 4;
  rightFirstRightHash.build_mode = 1;
  JoinOptions merge;
  merge.merge_keys = {true};
  struct Row {
    ChunkedArrays l, r;
    std::vector<uint32_t> lk, rk;
    JoinType type;
    const JoinOptions* options;
    std::string record;
  };
  // The temporary vector lives until the loop ends, and its option pointers refer to locals
  // declared above, so both outlast the calls.
  for (const Row& row : std::vector<Row>{
           {ints,
            ints,
            {0},
            {0},
            JoinType::LEFT_SEMI,
            &def,
            "IsJoinZelkAvailable: unsupported join type: LEFT_SEMI"},
           {ints,
            ints,
            {0},
            {0},
            JoinType::FULL_OUTER,
            &rowOrder1,
            "IsJoinZelkAvailable: unsupported join type: FULL_OUTER"},
           {ints,
            ints,
            {0},
            {0},
            JoinType::INNER,
            &rowOrder1,
            "IsJoinZelkAvailable: unsupported row_order : 1"},
           {ints,
            ints,
            {0},
            {0},
            JoinType::INNER,
            &leftFirstLeftHash,
            "IsJoinZelkAvailable: row_order is LeftFirst, but the specified BuildMode is leftHash"},
           {ints,
            ints,
            {0},
            {0},
            JoinType::INNER,
            &rightFirstRightHash,
            "IsJoinZelkAvailable: row_order is RightFirst, but the specified BuildMode is "
            "rightHash"},
           {ints,
            ints,
            {0, 1},
            {0, 1},
            JoinType::INNER,
            &def,
            "IsJoinZelkAvailable: multiple keys"},
           {ints,
            ints,
            {0},
            {1},
            JoinType::INNER,
            &def,
            "IsJoinZelkAvailable: key type mismatch: int32 and int64"},
           {u32,
            u32,
            {0},
            {0},
            JoinType::INNER,
            &def,
            "IsJoinZelkAvailable: key type uint32 is not supported."},
           {ints,
            withBool,
            {0},
            {0},
            JoinType::INNER,
            &def,
            "IsJoinZelkAvailable: data type is not supported: bool"},
           {ints,
            ints,
            {0},
            {0},
            JoinType::INNER,
            &merge,
            "IsJoinZelkAvailable: merge_keys is not all false"}}) {
    auto records = Records([&] {
      EXPECT_FALSE(
          internal::IsJoinZelkAvailable(row.l, row.r, row.lk, row.rk, row.type, *row.options));
    });
    // Whole-vector equality also fails on a second record, so a refusal has to stop at its first
    // reason.
    EXPECT_EQ(records, std::vector<std::string>{row.record});
  }
  // Acceptance must write nothing here, so the "JoinZelk is available" record expected in the next
  // test has to come from outside this function.
  EXPECT_TRUE(Records([&] {
                EXPECT_TRUE(
                    internal::IsJoinZelkAvailable(ints, ints, {0}, {0}, JoinType::INNER, def));
              }).empty());
}

TEST(JoinLog, EngineChoiceAndNativeRecords) {
  ChunkedArrays side = {C(arrow::int64(), {"[1, 2, 3]"})};
  auto mask = C(arrow::boolean(), {"[true, false, true]"});
  JoinOptions native;
  auto records =
      Records([&] { ASSERT_TRUE(Join(side, side, {0}, {0}, JoinType::INNER, &native).ok()); });
  // Has checks presence only, so neither the order of these records nor extra ones between them
  // matter.
  for (const char* text : {"Join algo=0 type=INNER", "JoinZelk is available", "JoinZelk",
                           "JoinZelk: WithConvertingTimestampKeys", "JoinZelk: makeMultiHashMap",
                           "JoinZelk: makeMultiHashMap done", "JoinZelk: makeResult"}) {
    EXPECT_TRUE(Has(records, text)) << text;
  }
  records = Records([&] {
    ASSERT_TRUE(Join(side, side, mask, nullptr, {0}, {0}, JoinType::INNER, &native).ok());
  });
  EXPECT_TRUE(Has(records, "joinZelk : leftMask is given."));
  EXPECT_FALSE(Has(records, "joinZelk : rightMask is given."));
  // A masked build writes its own record and no completion record.
  records =
      Records([&] { ASSERT_TRUE(join::makeMultiHashMap<int64_t>(side[0], mask, false).ok()); });
  // Exact equality is what proves that the "makeMultiHashMap done" record is absent.
  EXPECT_EQ(records, (std::vector<std::string>{"JoinZelk: makeMultiHashMap",
                                               "JoinZelk: makeMultiHashMapWithMask"}));
  // FULL_OUTER goes to the Arrow path after the refusal; algo 1 skips the test.
  records =
      Records([&] { ASSERT_TRUE(Join(side, side, {0}, {0}, JoinType::FULL_OUTER, &native).ok()); });
  EXPECT_TRUE(Has(records, "JoinZelk is NOT available"));
  EXPECT_TRUE(Has(records, "zelk::Join"));
  JoinOptions arrowPath;
  arrowPath.algo = 1;
  records =
      Records([&] { ASSERT_TRUE(Join(side, side, {0}, {0}, JoinType::INNER, &arrowPath).ok()); });
  EXPECT_TRUE(Has(records, "Join algo=1 type=INNER"));
  EXPECT_FALSE(Has(records, "JoinZelk is available"));
  // Both outcomes are ruled out, since a missing "is available" alone would also fit a refused
  // native join.
  EXPECT_FALSE(Has(records, "JoinZelk is NOT available"));
  EXPECT_TRUE(Has(records, "Join: min_chunks_factor=0 min_chunks=0"));
}

}  // namespace
}  // namespace zelk::jointest
