// Where selection and the unary operators on hand-made tables: the column-level
// choice (null conditions give null there, false in the table operations),
// chunkings that differ between operands, exact int64 and the shared empty
// table.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/backends/zelk/test_util.h"
#include "vondrel/backends/zelk/ops/unary_ops.h"
#include "vondrel/backends/zelk/ops/where.h"

namespace zelkbe {
namespace {

using testing::C;
using testing::Col;

std::shared_ptr<ZelkTable> T(const ColumnVector& columns) { return ZelkTable::Make(columns); }

std::shared_ptr<vondrel::Scalar> I64(int64_t v) { return std::make_shared<vondrel::I64Scalar>(v); }

// A failed result is recorded without ending the test and comes back as null, so a caller that
// dereferences the pointer has to check it first.
std::shared_ptr<arrow::ChunkedArray> Data(const arrow::Result<std::shared_ptr<Column>>& c) {
  EXPECT_TRUE(c.ok()) << c.status().ToString();
  return c.ok() ? (*c)->ToChunkedArray().ValueOrDie() : nullptr;
}

TEST(Where, NullConditionIsNullInTheColumnAndFalseInTheTable) {
  auto values = Col("a", arrow::int64(), "[1, 2, 3]");
  // The column form leaves a null condition unfilled, so the rows give 1, null and 9.
  auto cond = Col("a", arrow::boolean(), "[true, null, false]");
  // The row left missing makes the integers float64, as pandas holds them.
  testing::ExpectArrayEq(Data(WhereKernel(values, cond, I64(9))),
                         C(arrow::float64(), {"[1, null, 9]"}));
  // The table form fills the null condition with false before choosing, so row 1 takes 9 as well;
  // no row is left missing and the column stays int64.
  auto table = WhereScalar(T({values}), T({cond}), I64(9), vondrel::Scalar::Null(), false);
  ASSERT_TRUE(table.ok()) << table.status().ToString();
  testing::ExpectArrayEq((*table)->DataColumn(0)->ToChunkedArray().ValueOrDie(),
                         C(arrow::int64(), {"[1, 9, 9]"}));
}

TEST(Where, OperandsOfDifferentChunkingsGiveOneChunk) {
  auto values = Col("a", arrow::int64(), "[1, 2]");
  // Chunks end at rows 2, 5, 5 and 6 here, at 1 and 6 in the condition and at 3 and 6 in the
  // replacement, so the walk has to cut at each operand's bounds and pass over an empty chunk. The
  // replacement's null sits at row 4, where the condition is true, so it must not reach the
  // result.
  values = ChunkedArrayColumn::Make(values->Name(),
                                    C(arrow::int64(), {"[1, 2]", "[3, 4, 5]", "[]", "[6]"}));
  auto cond = ChunkedArrayColumn::Make(
      values->Name(), C(arrow::boolean(), {"[true]", "[false, true, false, true, false]"}));
  auto other = ChunkedArrayColumn::Make(values->Name(),
                                        C(arrow::int64(), {"[10, 20, 30]", "[40, null, 60]"}));
  auto out = Data(WhereKernel(values, cond, other));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->num_chunks(), 1);
  testing::ExpectArrayEq(out, C(arrow::int64(), {"[1, 20, 3, 40, 5, 60]"}));
}

TEST(Where, Int64StaysExactWithAnIntegralFloatReplacement) {
  auto values = Col("a", arrow::int64(), "[9007199254740993, 5]");
  auto cond = Col("a", arrow::boolean(), "[true, false]");
  // The 0.5 is in a row that keeps its own value, yet the type is decided from the whole
  // replacement column: 0.5 has no exact int64, so both sides become float64 and 2**53 + 1 rounds
  // to 2**53.
  auto other = Col("a", arrow::float64(), "[0.5, -1.0]");
  testing::ExpectArrayEq(Data(WhereKernel(values, cond, other)),
                         C(arrow::float64(), {"[9007199254740992.0, -1.0]"}));
  // Both values convert to int64 without loss, so the choice is made in int64 and 2**53 + 1
  // survives.
  auto integral = Col("a", arrow::float64(), "[2.0, -1.0]");
  testing::ExpectArrayEq(Data(WhereKernel(values, cond, integral)),
                         C(arrow::int64(), {"[9007199254740993, -1]"}));
}

TEST(Where, ConditionMustBeBoolean) {
  // The int64 column doubles as the condition, which is refused by its type before any row is
  // read.
  auto values = Col("a", arrow::int64(), "[1, 2]");
  ZELKBE_EXPECT_ERROR(WhereKernel(values, values, I64(0)), Invalid,
                      "ValueError: Boolean array expected for the condition");
}

TEST(Where, EmptyTableIsReturnedItself) {
  auto empty = T({Col("s", arrow::utf8(), "[]")});
  // Neither the label nor the row count matches the empty table, which is returned before the
  // condition is aligned or checked.
  auto cond = T({Col("x", arrow::int64(), "[1]")});
  auto out = WhereScalar(empty, cond, I64(0), I64(1), false);
  ASSERT_TRUE(out.ok());
  // This compares pointers: the same table object must come back, not an equal copy.
  EXPECT_EQ(*out, empty);
}

TEST(UnaryOps, EmptyTableIsReturnedItselfEvenWhenRefused) {
  auto empty = T({Col("s", arrow::utf8(), "[]")});
  auto out = invert(TableHandle{empty});
  ASSERT_TRUE(static_cast<bool>(out));
  EXPECT_EQ(out->first.table, empty);
}

TEST(UnaryOps, ChunkedInputGivesOneChunkAndKeepsNulls) {
  auto table = T({ChunkedArrayColumn::Make(
      testing::N("a"), C(arrow::int8(), {"[5, null]", "[-128, 127]", "[]", "[0]"}))});
  auto out = negate(TableHandle{table});
  ASSERT_TRUE(static_cast<bool>(out));
  auto data = out->first.table->DataColumn(0)->ToChunkedArray().ValueOrDie();
  EXPECT_EQ(data->num_chunks(), 1);
  // Negating -128 wraps back to -128, since int8 has no 128.
  testing::ExpectArrayEq(data, C(arrow::int8(), {"[-5, null, -128, -127, 0]"}));
  auto inv = invert(TableHandle{table});
  ASSERT_TRUE(static_cast<bool>(inv));
  // Inversion is -x - 1, which cannot overflow: 5 gives -6 and -128 gives 127.
  testing::ExpectArrayEq(inv->first.table->DataColumn(0)->ToChunkedArray().ValueOrDie(),
                         C(arrow::int8(), {"[-6, null, 127, -128, -1]"}));
}

}  // namespace
}  // namespace zelkbe
