/*
 * Pins the exact text of trace names and table summaries, since a change in a separator or a count
 * would alter the names that traces show. Small hand-made tables feed the summaries, and literal
 * parameters feed the name builder.
 */
#include <gtest/gtest.h>

#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/backends/zelk/test_util.h"
#include "vondrel/backends/zelk/support/tracing.h"

namespace zelkbe {
namespace {

using namespace zelkbe::testing;  // NOLINT
using tracing::internal::AnyStr;
using tracing::internal::KernelParams;

TEST(KernelTraceNameTest, TableSummaries) {
  auto empty = ZelkTable::Make(ColumnVector{}, vondrel::ColumnName::None(), false, 0);
  EXPECT_EQ(tracing::Shape(empty), "0,0");
  EXPECT_EQ(tracing::DataTypes(empty), "");
  EXPECT_EQ(tracing::NumChunks(empty), "");
  EXPECT_EQ(tracing::NullCounts(empty), "");

  // One value, one null and an empty chunk make the chunk count 3 and the null count 1, so the two
  // summaries cannot be confused.
  auto three = ChunkedArrayColumn::Make(N("a"), C(arrow::utf8(), {R"(["x"])", "[null]", "[]"}));
  // Column "a" holds two values, yet the shape below reads 100: the row count is the one given to
  // Make, not one measured from the columns. Column "i" appears in none of the summaries, which
  // cover data columns alone.
  auto table = ZelkTable::Make({three, RangeCol(0, 3, 1)}, {Col("i", arrow::int64(), "[0, 1, 2]")},
                               vondrel::ColumnName::None(), false, 100);
  EXPECT_EQ(tracing::Shape(table), "100,2");
  EXPECT_EQ(tracing::DataTypes(table), "string,int64");
  EXPECT_EQ(tracing::NumChunks(table), "3,0");
  EXPECT_EQ(tracing::NullCounts(table), "1,0");
  EXPECT_EQ(tracing::NullCounts(ColumnVector{}), "");
  EXPECT_EQ(tracing::NullCounts(ColumnVector{Col("n", arrow::int64(), "[null, 1]"), three}), "1,1");
}

TEST(KernelTraceNameTest, KernelParams) {
  EXPECT_EQ(KernelParams("Filter", {}), "kernel:Filter");
  EXPECT_EQ(KernelParams("Join", {{"how", "inner"}, {"left.shape", "100,3"}}),
            "kernel:Join?how=inner&left.shape=100,3");
  // Separators inside a value stay as they are, so a name cannot always be split back into its
  // parameters.
  EXPECT_EQ(KernelParams("X", {{"k", "a&b=c"}}), "kernel:X?k=a&b=c");
  EXPECT_EQ(AnyStr(std::vector<std::string>{"sum", "mean"}).str(), "sum,mean");
  EXPECT_EQ(AnyStr(std::vector<std::string>{}).str(), "");
  // A list holding one empty text gives the same result as an empty list.
  EXPECT_EQ(AnyStr(std::vector<std::string>{""}).str(), "");
  EXPECT_EQ(AnyStr(true).str(), "1");
  EXPECT_EQ(AnyStr(false).str(), "0");
  EXPECT_EQ(AnyStr(int64_t{-12}).str(), "-12");
  EXPECT_EQ(AnyStr(uint32_t{7}).str(), "7");
}

}  // namespace
}  // namespace zelkbe
