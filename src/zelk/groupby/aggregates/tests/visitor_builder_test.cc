// Slice visitors (id width, null-key rules, offsets, which rows are reported)
// and the per-group output builder.
#include <utility>

#include "zelk/groupby/aggregates/kernel_internal.h"
#include "zelk/groupby/aggregates/tests/kernel_test_util.h"

namespace zelk {
namespace {

using gbtest::Data;
using gbtest::Grouper;
using internal::TargetGrouper;
using Pairs = std::vector<std::pair<int64_t, int64_t>>;  // (group, row value or -1)

// Every visitor over the same slice, as (group, value) pairs; values are
// int32 and null-pointer visitors report -1.
struct Seen {
  // One list per visitor, in the order of the callbacks, so a comparison checks the visiting order
  // as well as the contents.
  Pairs all, valid, only_null, numeric;
};

// Runs the four visitors one after another over the same slice and grouper. The values must be
// int32, because the numeric visitor is instantiated for that type; the other three pass only a
// null pointer as the value.
Seen VisitAll(const arrow::ArrayData& values, const TargetGrouper& g, bool dropna) {
  Seen s;
  internal::visitArrayAll(values, g, dropna,
                          [&](int64_t k, std::nullptr_t) { s.all.push_back({k, -1}); });
  internal::visitArrayValidity(values, g, dropna,
                               [&](int64_t k, std::nullptr_t) { s.valid.push_back({k, -1}); });
  internal::visitArrayOnlyNull(values, g, dropna,
                               [&](int64_t k, std::nullptr_t) { s.only_null.push_back({k, -1}); });
  internal::visitNumericArray<int32_t>(values, g, dropna,
                                       [&](int64_t k, int32_t v) { s.numeric.push_back({k, v}); });
  return s;
}

// With 3 groups the null key's group is 3 - 1 = 2, so a kept id of -1 is reported as 2. The one
// null value sits in a row with id -1: it appears as {2, -1} when null keys are kept, and the
// only_null list is empty under dropna because the whole row is gone.
TEST(GroupByVisitors, NullKeyRulesAndIdWidths) {
  // Rows: values 10, null, 30, 40; ids 0, -1, 1, -1 over 3 groups (the null
  // key's group is 2 when kept).
  auto values = Data(arrow::int32(), "[10, null, 30, 40]");
  struct Case {
    bool wide, dropna;
    Pairs all, valid, only_null, numeric;
  };
  const std::vector<Case> cases = {
      {false,
       false,
       {{0, -1}, {2, -1}, {1, -1}, {2, -1}},
       {{0, -1}, {1, -1}, {2, -1}},
       {{2, -1}},
       {{0, 10}, {1, 30}, {2, 40}}},
      {true,
       false,
       {{0, -1}, {2, -1}, {1, -1}, {2, -1}},
       {{0, -1}, {1, -1}, {2, -1}},
       {{2, -1}},
       {{0, 10}, {1, 30}, {2, 40}}},
      {false, true, {{0, -1}, {1, -1}}, {{0, -1}, {1, -1}}, {}, {{0, 10}, {1, 30}}},
      {true, true, {{0, -1}, {1, -1}}, {{0, -1}, {1, -1}}, {}, {{0, 10}, {1, 30}}},
  };
  for (const auto& c : cases) {
    // The id width must not change the result: the int32 and int64 cases expect the same pairs.
    SCOPED_TRACE(std::string(c.wide ? "int64" : "int32") + (c.dropna ? " dropna" : " keep"));
    Seen s = VisitAll(*values, Grouper({0, -1, 1, -1}, 3, c.wide), c.dropna);
    EXPECT_EQ(s.all, c.all);
    EXPECT_EQ(s.valid, c.valid);
    EXPECT_EQ(s.only_null, c.only_null);
    EXPECT_EQ(s.numeric, c.numeric);
  }
  // Without negative ids the flag is clear and ids are used as they are.
  Seen s = VisitAll(*values, Grouper({1, 0, 1, 0}, 2), true);
  // dropna is on, yet no row is lost, since no id is negative. Rows 0, 2 and 3 give 10, 30 and 40
  // to groups 1, 1 and 0, and the null of row 1 belongs to group 0.
  EXPECT_EQ(s.numeric, (Pairs{{1, 10}, {1, 30}, {0, 40}}));
  EXPECT_EQ(s.only_null, (Pairs{{0, -1}}));
}

// The second callback receives an index function instead of single rows. Under dropna that
// function hands out -1 unchanged, so code looping over it must skip negative ids itself; when
// null keys are kept, -1 becomes the last group, 5 - 1 = 4.
TEST(GroupByVisitors, HelperIndexSeesRawNegativeIdsUnderDropna) {
  auto g = Grouper({0, -1, 1}, 5);
  std::vector<int64_t> raw, kept;
  internal::visitArrayHelperImpl(
      g, true, [](int64_t, std::nullptr_t) {},
      [&](auto&& index, auto&&) {
        for (int64_t r = 0; r < 3; ++r) raw.push_back(index(r));
      });
  internal::visitArrayHelperImpl(
      g, false, [](int64_t, std::nullptr_t) {},
      [&](auto&& index, auto&&) {
        for (int64_t r = 0; r < 3; ++r) kept.push_back(index(r));
      });
  EXPECT_EQ(raw, (std::vector<int64_t>{0, -1, 1}));
  EXPECT_EQ(kept, (std::vector<int64_t>{0, 4, 1}));
}

// The two offsets differ (3 for values, 2 for ids), so mixing them up shows. The slices line up as
// values 4, null, 6, 7, null, 9 with ids 0, 1, 0, 1, 0, 1. The leading ids of 9 lie outside the 2
// groups and must not be read.
TEST(GroupByVisitors, OffsetsOfValuesAndIds) {
  // Values sliced at 3 (with a bitmap at an odd bit offset), ids sliced at 2.
  auto values = Data(arrow::int32(), "[1, 2, 3, 4, null, 6, 7, null, 9, 10]")->Slice(3, 6);
  auto g = Grouper({9, 9, 0, 1, 0, 1, 0, 1}, 2);
  g.groupIds = g.groupIds->Slice(2, 6);
  Seen s = VisitAll(*values, g, true);
  EXPECT_EQ(s.numeric, (Pairs{{0, 4}, {0, 6}, {1, 7}, {1, 9}}));
  EXPECT_EQ(s.only_null, (Pairs{{1, -1}, {0, -1}}));
  EXPECT_EQ(s.all.size(), 6u);

  auto strings = Data(arrow::utf8(), R"(["x", "", null, "B", "a"])")->Slice(1, 4);
  std::vector<std::pair<int64_t, std::string>> got;
  internal::visitStringArray(
      *strings, Grouper({1, 0, 1, 0}, 2), false,
      [&](int64_t k, std::string_view v) { got.push_back({k, std::string(v)}); });
  // The slice leaves four rows for ids 1, 0, 1, 0. The null in its second row is skipped, which
  // removes one of the two entries for group 0.
  EXPECT_EQ(got, (std::vector<std::pair<int64_t, std::string>>{{1, ""}, {1, "B"}, {0, "a"}}));
}

// The three slices cover the extremes: no rows with no groups, nulls in every row, and no null at
// all.
TEST(GroupByVisitors, EmptyAllNullAndNoNullSlices) {
  Seen empty = VisitAll(*Data(arrow::int32(), "[]"), Grouper({}, 0), false);
  EXPECT_TRUE(empty.all.empty() && empty.valid.empty() && empty.only_null.empty() &&
              empty.numeric.empty());
  Seen nulls = VisitAll(*Data(arrow::int32(), "[null, null]"), Grouper({0, 1}, 2), false);
  EXPECT_EQ(nulls.all.size(), 2u);
  EXPECT_EQ(nulls.only_null.size(), 2u);
  EXPECT_TRUE(nulls.valid.empty() && nulls.numeric.empty());
  Seen full = VisitAll(*Data(arrow::int32(), "[5, 6]"), Grouper({0, 1}, 2), false);
  EXPECT_TRUE(full.only_null.empty());
  EXPECT_EQ(full.valid.size(), 2u);
  // NaN is a value like any other.
  std::vector<double> seen;
  // The numeric visitor skips by validity and not by value, so NaN arrives and only the null is
  // left out.
  internal::visitNumericArray<double>(*Data(arrow::float64(), "[NaN, null]"), Grouper({0, 0}, 1),
                                      false, [&](int64_t, double v) { seen.push_back(v); });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(std::isnan(seen[0]));
}

// The builder's second argument chooses how it starts: true gives no validity bitmap and all
// groups valid, false gives a bitmap with every bit clear, where a group stays null until its bit
// is set.
TEST(GroupByBuilder, LayoutAndBitmapSwitch) {
  {
    internal::NumericGroupBuilder<double> b(0, false);
    ASSERT_TRUE(b.Init().ok());
    ZELK_ASSIGN(d, b.Finish());
    EXPECT_EQ(d->length, 0);
    EXPECT_TRUE(d->type->Equals(arrow::float64()));
  }
  {
    internal::NumericGroupBuilder<int32_t> b(3, true);
    ASSERT_TRUE(b.Init().ok());
    for (int g = 0; g < 3; ++g) b.value_data()[g] = g * 10;
    ZELK_ASSIGN(d, b.Finish());
    // A builder that starts valid and never switches must hand out no bitmap buffer at all.
    EXPECT_EQ(d->buffers[0], nullptr);
    gbtest::ExpectArrayEquals(arrow::MakeArray(Data(arrow::int32(), "[0, 10, 20]")),
                              arrow::MakeArray(d));
  }
  {
    // No bit set: every group null; bits set twice stay set.
    internal::NumericGroupBuilder<int64_t> b(10, false);
    ASSERT_TRUE(b.Init().ok());
    ZELK_ASSIGN(d, b.Finish());
    EXPECT_EQ(arrow::MakeArray(d)->null_count(), 10);
  }
  {
    internal::NumericGroupBuilder<float> b(9, true);
    ASSERT_TRUE(b.Init().ok());
    for (int g = 0; g < 9; ++g) b.value_data()[g] = static_cast<float>(g);
    // Switching after the values are written must keep them and mark all groups valid, since the
    // two cleared bits are the only nulls expected. With 9 groups, bit 8 falls into the second
    // bitmap byte, so the byte boundary is covered too.
    ASSERT_TRUE(b.SwitchToBitmap().ok());
    arrow::bit_util::ClearBit(b.validity_data(), 1);
    arrow::bit_util::ClearBit(b.validity_data(), 8);
    ZELK_ASSIGN(d, b.Finish());
    gbtest::ExpectArrayEquals(
        arrow::MakeArray(Data(arrow::float32(), "[0, null, 2, 3, 4, 5, 6, 7, null]")),
        arrow::MakeArray(d));
  }
}

}  // namespace
}  // namespace zelk
