/*
 * Builds small tables from JSON text, passes them through SettleMissing or MarkSettled and
 * compares the columns that come back. Values are compared by content where a NaN had to turn into
 * a null, and by pointer where a column or a whole table must come back as the same object.
 * Pointer equality is how the tests see that a second pass found nothing left to mark. The last
 * test covers single scalars.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <arrow/api.h>

#include "vondrel/backends/zelk/table/missing_values.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/backends/zelk/test_util.h"
#include "vondrel/values/scalar.h"
#include "zelk/tests/assign_or_fail.h"

namespace zelkbe {
namespace {

using namespace zelkbe::testing;  // NOLINT
using vondrel::ColumnName;

// The cast is unchecked, so the column must be a ChunkedArrayColumn.
std::shared_ptr<arrow::ChunkedArray> Values(const std::shared_ptr<Column>& column) {
  return static_cast<const ChunkedArrayColumn&>(*column).chunked_array();
}

// Row 1 of f turns from NaN to null while its existing null in row 2 stays, so both read the same
// afterwards. The index column goes through the same change and keeps its name.
TEST(SettleMissingTest, NaNOfNumPyFloatsBecomeNullsAndOtherKindsStay) {
  auto f = Col("f", arrow::float64(), "[1, NaN, null, 4]");
  auto g = Col("g", arrow::float32(), "[NaN, 2, 3, NaN]");
  // pandas' Float64: a NaN is a value there.
  auto m = ChunkedArrayColumn::Make(N("m"), C(arrow::float64(), {"[NaN, 1, null, 2]"}), true);
  auto i = Col("i", arrow::int64(), "[1, 2, null, 4]");
  auto index = Col("x", arrow::float64(), "[NaN, 0.5, 1.5, 2.5]");
  auto table = ZelkTable::Make({f, g, m, i}, {index}, ColumnName::None(), false, 4);
  ZELK_ASSIGN(settled, SettleMissing(table));
  ExpectArrayEq(Values(settled->DataColumn(0)), C(arrow::float64(), {"[1, null, null, 4]"}));
  ExpectArrayEq(Values(settled->DataColumn(1)), C(arrow::float32(), {"[null, 2, 3, null]"}));
  // The same pointer, not just equal values: columns of other kinds are shared, and here the NaN
  // of m survives as a value.
  EXPECT_EQ(settled->DataColumn(2).get(), m.get());
  EXPECT_EQ(settled->DataColumn(3).get(), i.get());
  ExpectArrayEq(Values(settled->IndexColumns().at(0)),
                C(arrow::float64(), {"[null, 0.5, 1.5, 2.5]"}));
  EXPECT_TRUE(settled->IndexColumns().at(0)->Name()->Equals(*N("x"), -1));
  EXPECT_EQ(settled->NumRows(), 4);
}

TEST(SettleMissingTest, ASettledColumnIsNotLookedAtAgain) {
  // Without NaN, or with NaN under nulls only: the values are kept, marked.
  for (const char* json : {"[1, 2, 3]", "[1, null, 3]"}) {
    SCOPED_TRACE(json);
    auto clean = Col("f", arrow::float64(), json);
    auto table = ZelkTable::Make({clean});
    ZELK_ASSIGN(once, SettleMissing(table));
    ExpectArrayEq(Values(once->DataColumn(0)), Values(clean));
    ZELK_ASSIGN(twice, SettleMissing(once));
    EXPECT_EQ(twice.get(), once.get());
    // A slice or a rename shares the marked values.
    ZELK_ASSIGN(slice, once->DataColumn(0)->Slice(1, 2));
    // A mark made with a validity buffer holds only while the array still has that very buffer, so
    // for [1, null, 3] both the slice and the renamed column have to share validity as well as
    // values.
    auto shared = ZelkTable::Make({slice, once->DataColumn(0)->Rename(N("h"))});
    ZELK_ASSIGN(again, SettleMissing(shared));
    EXPECT_EQ(again.get(), shared.get());
  }
  // Columns of several chunks: each chunk on its own.
  auto chunked = ChunkedArrayColumn::Make(
      N("f"), C(arrow::float64(), {"[1, 2]", "[NaN, 3]", "[]", "[null, null]"}));
  // Only the second chunk has a NaN to replace; the empty chunk and the all-null one must pass
  // through and still count as settled on the next call.
  ZELK_ASSIGN(settled, SettleMissing(ZelkTable::Make({chunked})));
  ExpectArrayEq(Values(settled->DataColumn(0)),
                C(arrow::float64(), {"[1, 2, null, 3, null, null]"}));
  ZELK_ASSIGN(again, SettleMissing(settled));
  EXPECT_EQ(again.get(), settled.get());
}

TEST(SettleMissingTest, MovedValuesAreMarkedWithoutALook) {
  // What a kernel that only moves settled values returns: marked as it is,
  // and the result step then leaves it.
  auto moved = ChunkedArrayColumn::Make(N("f"), C(arrow::float64(), {"[1, null]", "[2.5]"}));
  auto table = ZelkTable::Make({moved, Col("s", arrow::utf8(), R"(["a", "b", null])")});
  auto marked = MarkSettled(table);
  // Marking gives a new table, since the mark sits on a new buffer object; the text column has
  // nothing to mark and is shared.
  EXPECT_NE(marked.get(), table.get());
  ExpectArrayEq(Values(marked->DataColumn(0)), Values(moved));
  EXPECT_EQ(marked->DataColumn(1).get(), table->DataColumn(1).get());
  EXPECT_EQ(MarkSettled(marked).get(), marked.get());
  ZELK_ASSIGN(settled, SettleMissing(marked));
  EXPECT_EQ(settled.get(), marked.get());
}

TEST(SettleMissingTest, MissingScalars) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(IsMissingScalar(arrow::DoubleScalar(nan)));
  EXPECT_TRUE(IsMissingScalar(arrow::FloatScalar(std::nanf(""))));
  EXPECT_TRUE(IsMissingScalar(*arrow::MakeNullScalar(arrow::int64())));
  EXPECT_FALSE(IsMissingScalar(arrow::DoubleScalar(1.5)));
  // Text that spells nan is an ordinary value; only a floating-point NaN or an invalid scalar is
  // missing.
  EXPECT_FALSE(IsMissingScalar(arrow::StringScalar("nan")));
  EXPECT_TRUE(IsMissingScalar(vondrel::F64Scalar(nan)));
  // Validity decides, not the stored number: this one carries 3 and is still missing.
  EXPECT_TRUE(IsMissingScalar(vondrel::I64Scalar(3, false)));
  EXPECT_TRUE(IsMissingScalar(*vondrel::Scalar::Null()));
  EXPECT_FALSE(IsMissingScalar(vondrel::F32Scalar(0.0f)));
  // A reduction's missing scalar of pandas' nullable kinds is its NA.
  auto masked = ChunkedArrayColumn::Make(N("m"), C(arrow::int64(), {"[null]"}), true);
  auto plain = Col("p", arrow::float64(), "[null]");
  EXPECT_TRUE(MissingOfKind(std::make_shared<vondrel::I64Scalar>(0, false), *masked)->pandas_na);
  EXPECT_FALSE(MissingOfKind(std::make_shared<vondrel::F64Scalar>(0.0, false), *plain)->pandas_na);
  // A valid result stays a plain value even when it comes from a nullable column.
  EXPECT_FALSE(MissingOfKind(std::make_shared<vondrel::I64Scalar>(1), *masked)->pandas_na);
}

}  // namespace
}  // namespace zelkbe
