// Categorical columns: the interval test and the first-appearance
// unification of chunk dictionaries of any value type.
#include <cmath>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <gtest/gtest.h>

#include "zelk/dictionary/categories.h"
#include "zelk/dictionary/dict.h"
#include "zelk/dictionary/tests/dict_test_util.h"
#include "zelk/tests/assign_or_fail.h"
#include "zelk/tests/named_extension_type.h"

namespace zelk {
namespace {

using arrow::ChunkedArray;
using dicttest::A;

// Checks which types count as interval dictionaries, and that unifying a column's chunk
// dictionaries leaves its rows unchanged. Wrap and Dict build the inputs from JSON text; Rows
// resolves codes to values, so columns with different codes can be compared by content. The
// unification tests cover merged order and size, sharing of one dictionary between chunks, the
// untouched column when nothing needs merging, and the wider index type.
std::shared_ptr<arrow::Array> Wrap(const std::shared_ptr<arrow::DataType>& type,
                                   const std::shared_ptr<arrow::Array>& storage) {
  return arrow::ExtensionType::WrapArray(type, storage);
}

std::shared_ptr<arrow::Array> Dict(const std::shared_ptr<arrow::DataType>& index,
                                   const std::string& codes,
                                   const std::shared_ptr<arrow::Array>& dictionary, bool ordered) {
  auto type = arrow::dictionary(index, dictionary->type(), ordered);
  return arrow::DictionaryArray::FromArrays(type, A(index, codes), dictionary).ValueOrDie();
}

// The values of every row (the dictionary entry at its code), as text.
std::vector<std::string> Rows(const ChunkedArray& column) {
  std::vector<std::string> out;
  for (const auto& chunk : column.chunks()) {
    // The cast is unchecked, so the column must be dictionary-typed.
    const auto& d = static_cast<const arrow::DictionaryArray&>(*chunk);
    for (int64_t i = 0; i < d.length(); ++i) {
      out.push_back(d.IsNull(i)
                        ? "null"
                        : d.dictionary()->GetScalar(d.GetValueIndex(i)).ValueOrDie()->ToString());
    }
  }
  return out;
}

const std::shared_ptr<arrow::Array>& DictionaryOf(const ChunkedArray& column, int chunk) {
  // The reference points into the chunk, so the column must outlive it.
  return static_cast<const arrow::DictionaryArray&>(*column.chunk(chunk)).dictionary();
}

TEST(IntervalDictionary, OnlyDictionariesOverNestedExtensionValues) {
  auto intervals = testing::IntervalType(arrow::int64(), "right");
  EXPECT_TRUE(IsIntervalDictionary(*arrow::dictionary(arrow::int8(), intervals)));
  // Being an extension type is not enough: periods here wrap plain int64, intervals a struct.
  EXPECT_FALSE(IsIntervalDictionary(*arrow::dictionary(arrow::int8(), testing::PeriodType("M"))));
  // The interval type itself, without a dictionary around it, does not count.
  EXPECT_FALSE(IsIntervalDictionary(*intervals));
  EXPECT_FALSE(IsIntervalDictionary(*arrow::dictionary(arrow::int8(), arrow::utf8())));
}

TEST(UnifyCategoriesInOrder, FirstChunkOrderThenNewOnesForAnyValueType) {
  // Categories out of value order stay in the first chunk's order, with
  // `ordered`; later chunks add only what is new, where it first comes.
  auto periods = testing::PeriodType("M");
  // Two intervals are the same category only if both ends match: (0, 1) and (0, 2) share a left
  // end yet count as two.
  auto intervals = testing::IntervalType(arrow::int64(), "right");
  auto bounds =
      arrow::struct_({arrow::field("left", arrow::int64()), arrow::field("right", arrow::int64())});
  struct Case {
    const char* name;
    std::shared_ptr<arrow::Array> first, second;
    // Expected number of distinct categories; for periods, [614, 612] then [612, 600] gives 614,
    // 612, 600, so 3.
    int64_t merged;
  } cases[] = {
      {"periods", Wrap(periods, A(arrow::int64(), "[614, 612]")),
       Wrap(periods, A(arrow::int64(), "[612, 600]")), 3},
      {"intervals",
       Wrap(intervals, A(bounds, R"([{"left": 2, "right": 3}, {"left": 0, "right": 1}])")),
       Wrap(intervals, A(bounds, R"([{"left": 0, "right": 1}, {"left": 0, "right": 2}])")), 3},
      {"floats with NaN", A(arrow::float64(), "[NaN, 2.5]"), A(arrow::float64(), "[2.5, NaN]"), 2},
      {"text", A(arrow::utf8(), R"(["c", "a"])"), A(arrow::utf8(), R"(["b", "c"])"), 3},
  };
  for (const auto& c : cases) {
    // For periods the rows are 614, 612, null, 600, 612. The second chunk's codes [1, 0] must
    // become [2, 1] to keep them.
    auto column = ChunkedArray::Make({Dict(arrow::int8(), "[0, 1, null]", c.first, true),
                                      Dict(arrow::int8(), "[1, 0]", c.second, true)})
                      .ValueOrDie();
    auto unified = UnifyCategoriesInOrder(column);
    ASSERT_TRUE(unified.ok()) << c.name << ": " << unified.status().ToString();
    const auto& out = **unified;
    EXPECT_TRUE(out.type()->Equals(*column->type())) << c.name << ": " << out.type()->ToString();
    EXPECT_EQ(Rows(out), Rows(*column)) << c.name;
    const auto& merged = DictionaryOf(out, 0);
    // Comparing the data pointers shows that both chunks share one dictionary, which equal
    // contents alone would not.
    EXPECT_EQ(merged->data().get(), DictionaryOf(out, 1)->data().get()) << c.name;
    EXPECT_EQ(merged->length(), c.merged) << c.name;
    // Each first dictionary has two entries, which must lead the merged one in their given order.
    // NaN differs from itself by default, hence nans_equal.
    EXPECT_TRUE(merged->Slice(0, 2)->Equals(*c.first, arrow::EqualOptions().nans_equal(true)))
        << c.name << ": " << merged->ToString();
  }
}

TEST(UnifyCategoriesInOrder, SharedDictionaryKeptAndIndexWidenedWhenNeeded) {
  auto shared = A(arrow::utf8(), R"(["x", "y"])");
  auto same = ChunkedArray::Make({Dict(arrow::int8(), "[0]", shared, false),
                                  Dict(arrow::int8(), "[1]", shared, false)})
                  .ValueOrDie();
  ZELK_ASSIGN(kept, UnifyCategoriesInOrder(same));
  // Chunks that already share a dictionary give back the very same column object, not an equal
  // copy.
  EXPECT_EQ(kept.get(), same.get());
  // 100 + 100 categories do not fit int8 codes.
  arrow::Int64Builder a, b;
  // The ranges 0..99 and 1000..1099 are disjoint, so nothing collapses and 200 categories remain.
  for (int64_t i = 0; i < 100; ++i) {
    ASSERT_TRUE(a.Append(i).ok());
    ASSERT_TRUE(b.Append(1000 + i).ok());
  }
  auto da = a.Finish().ValueOrDie();
  auto db = b.Finish().ValueOrDie();
  // Code 99 fits int8 in both chunks, but the second chunk's 99 becomes 100 + 99 = 199, above the
  // int8 maximum of 127.
  auto wide = ChunkedArray::Make({Dict(arrow::int8(), "[99, 0]", da, false),
                                  Dict(arrow::int8(), "[99, null]", db, false)})
                  .ValueOrDie();
  ZELK_ASSIGN(widened, UnifyCategoriesInOrder(wide));
  const auto& type = static_cast<const arrow::DictionaryType&>(*widened->type());
  EXPECT_EQ(type.index_type()->id(), arrow::Type::INT16);
  EXPECT_EQ(Rows(*widened), (std::vector<std::string>{"99", "0", "1099", "null"}));
  // A column that is not dictionary-typed gives an error instead of being passed through.
  EXPECT_FALSE(UnifyCategoriesInOrder(std::make_shared<ChunkedArray>(da)).ok());
}

}  // namespace
}  // namespace zelk
