// Which path a sort takes, read from its detail log lines (level 4).
#include <arrow/api.h>

#include "zelk/sort/sort.h"
#include "zelk/sort/tests/sort_test_util.h"

namespace zelk {
namespace {

using arrow::compute::SortOrder;
using testing::C;

// A column is sorted by itself while stderr is captured, and the log text shows which path ran.
// PathTable then looks in that text for messages that must or must not occur. Each capture has to
// be ended before the next begins, so a failed sort is only recorded and the function still
// reaches the call that releases the capture.
std::string SortAndLog(const std::shared_ptr<arrow::ChunkedArray>& key, const SortOptions& o) {
  ::testing::internal::CaptureStderr();
  auto r = SortColumns({key}, {key}, {SortOrder::Ascending}, &o);
  EXPECT_TRUE(r.ok()) << r.status().ToString();
  return ::testing::internal::GetCapturedStderr();
}

TEST(SortLog, PathTable) {
  testing::PoolSize ps(4);
  auto plain = C(arrow::int64(), {"[3, 1, 2, 5, 4]"});
  auto nulls = C(arrow::int64(), {"[3, null, 2, 5, 4]"});
  auto flags = C(arrow::boolean(), {"[true, false, true]"});
  SortOptions own, no_own, indices;
  no_own.useOwnSort = false;
  indices.outputIndices = true;
  struct Row {
    std::shared_ptr<arrow::ChunkedArray> key;
    const SortOptions* options;
    std::vector<std::string> present, absent;
  } table[] = {
      {plain, &own, {"SortColumnsSplitByFirst partitions.size="}, {"SortIndicesZelkImpl"}},
      {nulls, &own, {"keys[0]->null_count=1", "SortColumnsSplitByFirst"}, {}},
      {flags,
       &own,
       {"SortIndices: Failed to use zelk: SortIndicesZelk: Unsupported key[0] type: bool",
        "SortColumnsImpl: Take"},
       {"SortColumnsSplitByFirst"}},
      {plain, &indices, {"SortIndicesZelkImpl: hist.nbits="}, {"SortColumnsSplitByFirst"}},
      {nulls, &no_own, {}, {"SortColumns", "TakeRandom"}},
  };
  // The entries are matched as substrings, so the absent entry "SortColumns" of the last row also
  // rules out SortColumnsImpl and SortColumnsSplitByFirst. The whole log is printed when a match
  // goes wrong.
  for (const auto& r : table) {
    const std::string log = SortAndLog(r.key, *r.options);
    for (const auto& p : r.present) EXPECT_NE(log.find(p), std::string::npos) << p << "\n" << log;
    for (const auto& a : r.absent) EXPECT_EQ(log.find(a), std::string::npos) << a << "\n" << log;
  }
}

}  // namespace
}  // namespace zelk
