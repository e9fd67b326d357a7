// The statistics derived from the engines' per-group results: medians of
// the collected lists, standard errors, means from sums.
#include <memory>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/json/from_string.h>
#include <gtest/gtest.h>

#include "zelk/groupby/aggregates/finish.h"

namespace zelk {
namespace {

std::shared_ptr<arrow::ChunkedArray> Col(const std::shared_ptr<arrow::DataType>& type,
                                         const std::vector<std::string>& chunks) {
  auto r = arrow::json::ChunkedArrayFromJSONString(type, chunks);
  EXPECT_TRUE(r.ok()) << r.status().ToString();
  return *r;
}

void ExpectColumn(const arrow::Result<std::shared_ptr<arrow::ChunkedArray>>& got,
                  const std::shared_ptr<arrow::ChunkedArray>& expected) {
  ASSERT_TRUE(got.ok()) << got.status().ToString();
  ASSERT_TRUE((*got)->type()->Equals(*expected->type())) << (*got)->type()->ToString();
  EXPECT_TRUE((*got)->Equals(*expected) ||
              (*got)->ApproxEquals(*expected, arrow::EqualOptions().nans_equal(true)))
      << (*got)->ToString() << " != " << expected->ToString();
}

TEST(GroupMediansOfLists, NumbersSkipNullsAndNaN) {
  const auto f64 = arrow::float64();
  struct Case {
    std::shared_ptr<arrow::ChunkedArray> lists;
    std::shared_ptr<arrow::ChunkedArray> expected;
  };
  const Case cases[] = {
      // Odd and even counts, a missing value and NaN left out, an empty list,
      // a null list and a list of NaN alone: NaN for no values.
      {Col(arrow::list(f64), {"[[1, 3, 2], [4, null, NaN, 6], []]", "[null, [NaN]]"}),
       Col(f64, {"[2, 5, NaN]", "[NaN, NaN]"})},
      {Col(arrow::list(arrow::int32()), {"[[1, 4], [7], [-2, -9, 5, 100]]"}),
       Col(f64, {"[2.5, 7, 1.5]"})},
      {Col(arrow::large_list(arrow::boolean()), {"[[true, false, true], [false, true]]"}),
       Col(f64, {"[1, 0.5]"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lists->ToString());
    ExpectColumn(GroupMediansOfLists(c.lists), c.expected);
  }
}

TEST(GroupMediansOfLists, TemporalListsKeepTheirTypeExactly) {
  const auto ts = arrow::timestamp(arrow::TimeUnit::SECOND);
  const auto dur = arrow::duration(arrow::TimeUnit::NANO);
  // (-3 + 2) / 2 truncates towards zero; the midpoint of two values near the
  // int64 limit does not overflow.
  ExpectColumn(GroupMediansOfLists(Col(arrow::list(ts), {"[[-3, 2], [5, null, 1, 9], [], null]"})),
               Col(ts, {"[0, 5, null, null]"}));
  ExpectColumn(GroupMediansOfLists(
                   Col(arrow::list(dur), {"[[9223372036854775806, 9223372036854775807], [1, 2]]"})),
               Col(dur, {"[9223372036854775806, 1]"}));
}

TEST(GroupMediansOfLists, OtherValuesAreRefused) {
  auto text = GroupMediansOfLists(Col(arrow::list(arrow::utf8()), {R"([["a", "b"]])"}));
  ASSERT_FALSE(text.ok());
  EXPECT_NE(
      text.status().message().find("TypeError: agg function failed [how->median,dtype->string]"),
      std::string::npos)
      << text.status().ToString();
  auto flat = GroupMediansOfLists(Col(arrow::int64(), {"[1, 2]"}));
  EXPECT_TRUE(flat.status().IsTypeError()) << flat.status().ToString();
  // No groups: the column of no rows is its own answer, in its type.
  ExpectColumn(GroupMediansOfLists(Col(arrow::int32(), {"[]"})), Col(arrow::int32(), {"[]"}));
}

TEST(GroupStandardErrors, DividesByTheRootOfTheCount) {
  ExpectColumn(GroupStandardErrors(Col(arrow::float64(), {"[2, 6]", "[null, 1]"}),
                                   Col(arrow::int64(), {"[4, 9, 1, 0]"})),
               Col(arrow::float64(), {"[1, 2]", "[null, Inf]"}));
  // Of timestamps: nanoseconds in float64, truncated back.
  const auto dur = arrow::duration(arrow::TimeUnit::NANO);
  ExpectColumn(
      GroupStandardErrors(Col(dur, {"[10, 7, null]"}), Col(arrow::uint32(), {"[4, 4, 1]"})),
      Col(dur, {"[5, 3, null]"}));
}

TEST(GroupMeansFromSums, MissingWithoutValues) {
  ExpectColumn(GroupMeansFromSums(Col(arrow::float64(), {"[6, 1, null, 2, -0.0]"}),
                                  Col(arrow::int64(), {"[3, 0]", "[2, null, 5]"})),
               Col(arrow::float64(), {"[2, null, null, null, -0.0]"}));
  ExpectColumn(GroupMeansFromSums(Col(arrow::float64(), {}), Col(arrow::int64(), {})),
               Col(arrow::float64(), {}));
  EXPECT_TRUE(GroupMeansFromSums(Col(arrow::float64(), {"[1]"}), Col(arrow::int64(), {"[1, 2]"}))
                  .status()
                  .IsInvalid());
  EXPECT_TRUE(GroupMeansFromSums(Col(arrow::int64(), {"[1]"}), Col(arrow::int64(), {"[1]"}))
                  .status()
                  .IsInvalid());
}

}  // namespace
}  // namespace zelk
