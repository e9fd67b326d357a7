// Key pairs made ready for the join (common types, casts, dictionary keys,
// refusals) and prepared joins (combined integer keys, the double key, the
// row order that keeps one side's rows).
#include <arrow/api.h>
#include <gtest/gtest.h>

#include "zelk/join/keys.h"
#include "zelk/join/prepared.h"
#include "zelk/join/tests/join_test_util.h"

namespace zelk::jointest {
namespace {

// Builds a one-chunk categorical column: `indices` is a JSON list of int8 positions into the JSON
// list `values`, so "[0, 1]" over ["a", "b"] reads a, b. The dictionary type is unordered, and an
// index outside `values` ends the test run in ValueOrDie.
std::shared_ptr<ChunkedArray> Cat(const std::string& indices, const std::string& values) {
  auto dict = arrow::dictionary(arrow::int8(), arrow::utf8());
  auto array =
      arrow::DictionaryArray::FromArrays(dict, A(arrow::int8(), indices), A(arrow::utf8(), values))
          .ValueOrDie();
  return std::make_shared<ChunkedArray>(array);
}

// 0, 1, ..., n - 1: a payload column that tells the rows apart.
std::shared_ptr<ChunkedArray> RowNumbers(int64_t n) {
  arrow::Int64Builder builder;
  for (int64_t i = 0; i < n; ++i) EXPECT_TRUE(builder.Append(i).ok());
  return std::make_shared<ChunkedArray>(builder.Finish().ValueOrDie());
}

TEST(JoinKeyTypes, CommonTypeNeverLosesPrecision) {
  struct Case {
    std::shared_ptr<arrow::DataType> left, right, common;
  };
  // int16 fits the 24-bit significand of float32 and stays there, while int32 does not and moves
  // up to float64. No integer type holds the whole of both int64 and uint64, so that pair meets at
  // float64 too.
  const std::vector<Case> cases = {
      {arrow::int64(), arrow::uint64(), arrow::float64()},
      {arrow::int32(), arrow::float32(), arrow::float64()},
      {arrow::int16(), arrow::float32(), arrow::float32()},
      {arrow::uint32(), arrow::float64(), arrow::float64()},
      {arrow::int32(), arrow::int64(), arrow::int64()},
      {arrow::int64(), arrow::float64(), arrow::float64()},
      {arrow::utf8(), arrow::large_utf8(), arrow::large_utf8()},
      {arrow::null(), arrow::int32(), arrow::int32()},
      // Keys of no type on both sides meet as text.
      {arrow::null(), arrow::null(), arrow::utf8()},
      {arrow::boolean(), arrow::null(), arrow::boolean()},
      // Timestamps and durations meet at the finer unit.
      {arrow::timestamp(arrow::TimeUnit::MILLI), arrow::timestamp(arrow::TimeUnit::NANO),
       arrow::timestamp(arrow::TimeUnit::NANO)},
      {arrow::timestamp(arrow::TimeUnit::NANO), arrow::timestamp(arrow::TimeUnit::SECOND),
       arrow::timestamp(arrow::TimeUnit::NANO)},
      {arrow::timestamp(arrow::TimeUnit::NANO, "UTC"),
       arrow::timestamp(arrow::TimeUnit::MICRO, "America/New_York"),
       arrow::timestamp(arrow::TimeUnit::NANO, "UTC")},
      {arrow::duration(arrow::TimeUnit::SECOND), arrow::duration(arrow::TimeUnit::NANO),
       arrow::duration(arrow::TimeUnit::NANO)},
  };
  for (const auto& c : cases) {
    ZELK_ASSIGN(common, JoinKeyCommonType(c.left, c.right));
    // Type equality covers unit and time zone as well as the type id, so the timestamp cases check
    // all three.
    EXPECT_TRUE(common->Equals(*c.common))
        << c.left->ToString() << " + " << c.right->ToString() << " -> " << common->ToString();
  }
  // Two zoned timestamps may meet, as above, but a zoned and a naive one may not. Decimals that
  // differ in precision alone are refused as well, and booleans do not count as integers.
  const std::vector<std::pair<std::shared_ptr<arrow::DataType>, std::shared_ptr<arrow::DataType>>>
      refused = {
          {arrow::utf8(), arrow::int64()},
          {arrow::boolean(), arrow::int8()},
          {arrow::timestamp(arrow::TimeUnit::NANO, "UTC"), arrow::timestamp(arrow::TimeUnit::NANO)},
          {arrow::date32(), arrow::timestamp(arrow::TimeUnit::NANO)},
          {arrow::decimal128(10, 2), arrow::decimal128(12, 2)}};
  for (const auto& [l, r] : refused) {
    auto common = JoinKeyCommonType(l, r);
    // The refusal must come as a failed result; the assert stops the test here if a type came
    // back, since the checks below read the error.
    ASSERT_FALSE(common.ok()) << l->ToString() << " + " << r->ToString();
    EXPECT_TRUE(common.status().IsInvalid());
    EXPECT_EQ(common.status().message(),
              "ValueError: Different types of keys are about to be merged.");
  }
}

TEST(JoinKeyTypes, DictionaryKeysDecodeUnlessBothOfOneDictionaryType) {
  // Against plain strings: decoded.
  auto l = Cat("[0, 1]", R"(["a", "b"])");
  auto r = C(arrow::utf8(), {R"(["a"])"});
  // Both columns go in by pointer because the choice depends on the pair, and a decoded column
  // replaces the caller's pointer.
  ASSERT_TRUE(DecodeKeyDictionaries(&l, &r).ok());
  EXPECT_TRUE(l->type()->Equals(*arrow::utf8()));
  // Two of one dictionary type stay encoded, whatever categories they hold.
  for (const char* categories : {R"(["b", "a"])", R"(["c"])"}) {
    // Both sides are built afresh in each round, as the call may have replaced them.
    l = Cat("[0, 1]", R"(["a", "b"])");
    // An Arrow dictionary type consists of index type, value type and ordered flag, not of the
    // values. So ["c"], which shares nothing with the left side, still has the same type.
    r = Cat("[0]", categories);
    ASSERT_TRUE(DecodeKeyDictionaries(&l, &r).ok());
    EXPECT_EQ(l->type()->id(), arrow::Type::DICTIONARY);
    EXPECT_EQ(r->type()->id(), arrow::Type::DICTIONARY);
  }
  // Codes of two widths: both decoded.
  l = Cat("[0, 1]", R"(["a", "b"])");
  auto wide = arrow::dictionary(arrow::int16(), arrow::utf8());
  // The text values agree here, but int16 against int8 codes makes two different dictionary types.
  r = std::make_shared<ChunkedArray>(
      arrow::DictionaryArray::FromArrays(wide, A(arrow::int16(), "[0]"),
                                         A(arrow::utf8(), R"(["a"])"))
          .ValueOrDie());
  ASSERT_TRUE(DecodeKeyDictionaries(&l, &r).ok());
  EXPECT_TRUE(l->type()->Equals(*arrow::utf8()));
  EXPECT_TRUE(r->type()->Equals(*arrow::utf8()));
}

// pandas' one categorical dtype: the same categories (in any order when
// unordered, in one order when ordered) and the same `ordered` flag.
TEST(JoinKeyTypes, SameCategoricalDtypeAsPandas) {
  // Rebuilds a categorical with the ordered flag set, keeping codes and categories. It reads chunk
  // 0 alone and casts it unchecked, so it suits one-chunk dictionary columns such as those from
  // Cat.
  auto ordered = [](std::shared_ptr<ChunkedArray> c) {
    const auto& d = static_cast<const arrow::DictionaryArray&>(*c->chunk(0));
    auto type = arrow::dictionary(arrow::int8(), arrow::utf8(), true);
    return std::make_shared<ChunkedArray>(
        arrow::DictionaryArray::FromArrays(type, d.indices(), d.dictionary()).ValueOrDie());
  };
  const auto ab = Cat("[0, 1]", R"(["a", "b"])");
  const auto ba = Cat("[0]", R"(["b", "a"])");
  const auto abc = Cat("[0]", R"(["a", "b", "c"])");
  EXPECT_TRUE(*SameCategoricalDtype(ab, ba));
  EXPECT_FALSE(*SameCategoricalDtype(ab, abc));
  EXPECT_FALSE(*SameCategoricalDtype(ab, ordered(ab)));
  // The codes differ ([0, 1] against [1]) and do not matter: the dtype is categories plus flag.
  EXPECT_TRUE(*SameCategoricalDtype(ordered(ab), ordered(Cat("[1]", R"(["a", "b"])"))));
  EXPECT_FALSE(*SameCategoricalDtype(ordered(ab), ordered(ba)));
  EXPECT_FALSE(*SameCategoricalDtype(ab, C(arrow::utf8(), {R"(["a"])"})));
}

// JoinKeys: pairs in order, the cast side only, the refused pair named and
// the pairs after it not made; float16 refused under the rule alone.
TEST(JoinKeyTypes, PairsCastsAndRefusals) {
  auto i32 = C(arrow::int32(), {"[1, 2]"});
  auto i64 = C(arrow::int64(), {"[2, 3]"});
  auto text = C(arrow::utf8(), {R"(["a"])"});
  // Keys are paired by position: i32 with i64, then text with text.
  ZELK_ASSIGN(keys, JoinKeys::Make({i32, text}, {i64, text}, JoinKeyRules{}));
  ASSERT_EQ(keys.refused(), -1);
  ASSERT_EQ(keys.pairs().size(), 2u);
  const JoinKeyPair& p = keys.pairs()[0];
  EXPECT_TRUE(p.cast);
  EXPECT_TRUE(p.left_cast->type()->Equals(*arrow::int64()));
  EXPECT_TRUE(p.left_cast->Equals(*C(arrow::int64(), {"[1, 2]"})));
  // This compares pointers, so the side already of the common type must be the very column passed
  // in, not an equal copy. The same holds for the text pair below.
  EXPECT_EQ(p.right_cast, i64);
  EXPECT_FALSE(keys.pairs()[1].cast);
  EXPECT_EQ(keys.pairs()[1].left_cast, text);

  // Both sides of the null type: both cast to text of nulls, which match.
  auto untyped = C(arrow::null(), {"[null, null]"});
  // The common type of two null-typed keys is utf8, which neither side has, hence a cast on both.
  ZELK_ASSIGN(nulls, JoinKeys::Make({untyped}, {untyped}, JoinKeyRules{}));
  ASSERT_EQ(nulls.pairs().size(), 1u);
  EXPECT_TRUE(nulls.pairs()[0].cast);
  EXPECT_TRUE(nulls.pairs()[0].left_cast->type()->Equals(*arrow::utf8()));
  EXPECT_TRUE(nulls.pairs()[0].right_cast->type()->Equals(*arrow::utf8()));
  EXPECT_EQ(nulls.pairs()[0].left_cast->null_count(), 2);

  // Pair 0 is int32 with int64 and is made; pair 1 is text with int64 and is refused, so refused()
  // is 1. Pair 2 would be fine but comes after it, which leaves one pair. The refusal is reported
  // in the keys object, not as a failed Make.
  ZELK_ASSIGN(refused, JoinKeys::Make({i32, text, i32}, {i64, i64, i64}, JoinKeyRules{}));
  EXPECT_EQ(refused.refused(), 1);
  EXPECT_EQ(refused.pairs().size(), 1u);

  auto half = C(arrow::float16(), {"[]"});
  // Two null rows are enough here: the rule looks at whether the column has rows, not at their
  // values.
  auto halfRows =
      std::make_shared<ChunkedArray>(arrow::MakeArrayOfNull(arrow::float16(), 2).ValueOrDie());
  JoinKeyRules index;
  index.refuse_float16 = true;
  auto r = JoinKeys::Make({halfRows}, {halfRows}, index);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.status().IsNotImplemented());
  EXPECT_EQ(r.status().message(), "float16 indexes are not supported");
  EXPECT_TRUE(JoinKeys::Make({half}, {half}, index).ok());  // no rows
  EXPECT_TRUE(JoinKeys::Make({halfRows}, {halfRows}, JoinKeyRules{}).ok());
}

TEST(JoinKeyTypes, CastsOfKeyTypes) {
  // A floating key reaches a timestamp through int64; text stays itself.
  ZELK_ASSIGN(ts, CastJoinKey(C(arrow::float64(), {"[1.0, null]"}),
                              arrow::timestamp(arrow::TimeUnit::SECOND)));
  EXPECT_TRUE(ts->Equals(*C(arrow::timestamp(arrow::TimeUnit::SECOND), {"[1, null]"})));
  auto text = C(arrow::utf8(), {R"(["x"])"});
  ZELK_ASSIGN(same, CastJoinKey(text, arrow::utf8()));
  // Pointer equality again: a cast to the type the column already has returns the same column.
  EXPECT_EQ(same, text);
  ZELK_ASSIGN(encoded, CastJoinKey(text, arrow::dictionary(arrow::int32(), arrow::utf8())));
  EXPECT_EQ(encoded->type()->id(), arrow::Type::DICTIONARY);
  // A cast that cannot be done reports the same message as a pair of types with no common type.
  auto bad = CastJoinKey(C(arrow::utf8(), {R"(["x"])"}), arrow::int64());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.status().message(), "ValueError: Different types of keys are about to be merged.");
}

// The flag picks the side for INNER and FULL_OUTER. The outer joins of one side ignore it:
// LEFT_OUTER with true is still LeftFirst, and RIGHT_OUTER with false still RightFirst.
TEST(PreparedJoin, RowOrderAndMirroredType) {
  EXPECT_EQ(RowOrderKeeping(JoinType::INNER, false), JoinOptions::LeftFirst);
  EXPECT_EQ(RowOrderKeeping(JoinType::INNER, true), JoinOptions::RightFirst);
  EXPECT_EQ(RowOrderKeeping(JoinType::LEFT_OUTER, true), JoinOptions::LeftFirst);
  EXPECT_EQ(RowOrderKeeping(JoinType::RIGHT_OUTER, false), JoinOptions::RightFirst);
  EXPECT_EQ(RowOrderKeeping(JoinType::FULL_OUTER, false), JoinOptions::KeysAscending);
  EXPECT_EQ(RowOrderKeeping(JoinType::FULL_OUTER, true), JoinOptions::KeysAscendingRightFirst);
  EXPECT_EQ(RowOrderKeeping(JoinType::LEFT_SEMI, false), JoinOptions::AnyOrder);
  // Swapping the two inputs turns a left outer join into a right outer one and leaves an inner
  // join as it is.
  EXPECT_EQ(MirroredJoinType(JoinType::LEFT_OUTER), JoinType::RIGHT_OUTER);
  EXPECT_EQ(MirroredJoinType(JoinType::RIGHT_OUTER), JoinType::LEFT_OUTER);
  EXPECT_EQ(MirroredJoinType(JoinType::INNER), JoinType::INNER);
}

// Several integer keys are combined where they can be, and the rows are those
// of the uncombined join (the Arrow path) in the same order; the combined
// columns never come out.
TEST(PreparedJoin, CombinedIntegerKeysGiveTheSameRows) {
  struct Case {
    const char* what;
    std::shared_ptr<ChunkedArray> l1, l2, r1, r2;
    bool combined;
  };
  // In the first case the keys span -128..127 (8 bits) and -5000000000..8 (33 bits), 41 bits
  // together, so they combine. In the third, the first key alone spans -2^62..2^62-1, which takes
  // 63 bits. The unsigned keys are tiny, so there the type decides, not the range.
  const std::vector<Case> cases = {
      {"int8 and int64 with negatives, two chunks", C(arrow::int8(), {"[-3, 4, 4]", "[-128, 127]"}),
       C(arrow::int64(), {"[-5000000000, 7, 7]", "[0, 1]"}), C(arrow::int8(), {"[4, -3, 127, 4]"}),
       C(arrow::int64(), {"[7, -5000000000, 1, 8]"}), true},
      {"a null key", C(arrow::int32(), {"[1, null]"}), C(arrow::int32(), {"[1, 2]"}),
       C(arrow::int32(), {"[1, 2]"}), C(arrow::int32(), {"[1, 2]"}), false},
      {"ranges over 62 bits", C(arrow::int64(), {"[-4611686018427387904, 4611686018427387903]"}),
       C(arrow::int64(), {"[0, 1]"}), C(arrow::int64(), {"[4611686018427387903]"}),
       C(arrow::int64(), {"[1]"}), false},
      {"unsigned keys", C(arrow::uint8(), {"[1, 2]"}), C(arrow::uint8(), {"[1, 2]"}),
       C(arrow::uint8(), {"[2]"}), C(arrow::uint8(), {"[2]"}), false},
      {"an empty side", C(arrow::int16(), {"[1, 2]"}), C(arrow::int16(), {"[3, 4]"}),
       C(arrow::int16(), {"[]"}), C(arrow::int16(), {"[]"}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The row number tells duplicate keys apart. In the first case left rows 1 and 2 both hold (4,
    // 7) and both match right row 0; the inner join gives left-right pairs 0-1, 1-0, 2-0 and 4-2.
    ChunkedArrays left = {c.l1, c.l2, RowNumbers(c.l1->length())};
    ChunkedArrays right = {c.r1, c.r2, RowNumbers(c.r1->length())};
    for (JoinType type : {JoinType::INNER, JoinType::LEFT_OUTER, JoinType::RIGHT_OUTER}) {
      JoinOptions options;
      // A fixed row order is needed because the results are compared row by row: left first for
      // INNER and LEFT_OUTER, right first for RIGHT_OUTER.
      options.row_order = RowOrderKeeping(type, false);
      options.null_keys_match = true;
      ZELK_ASSIGN(prepared, PreparedJoin::Make(left, right, {0, 1}, {0, 1}, options));
      EXPECT_EQ(prepared.combined(), c.combined);
      ZELK_ASSIGN(joined, prepared.Run(nullptr, nullptr, type));
      // A copy with nothing but the algorithm changed, so any difference in the rows comes from
      // the path taken.
      JoinOptions arrowPath = options;
      arrowPath.algo = JoinOptions::Arrow;
      ZELK_ASSIGN(expected, Join(left, right, {0, 1}, {0, 1}, type, &arrowPath));
      // Three columns from each side; a combined key column that leaked out would make more.
      ASSERT_EQ(joined.size(), 6u);
      EXPECT_EQ(RowTexts(joined), RowTexts(expected));
    }
  }
}

// One double key is passed three times, merge flags with it; the result
// has the sides' own columns.
TEST(PreparedJoin, DoubleKeyAndMergedKeys) {
  ChunkedArrays left = {C(arrow::float64(), {"[1.5, null, 2.5]"}),
                        C(arrow::int64(), {"[1, 2, 3]"})};
  ChunkedArrays right = {C(arrow::float64(), {"[2.5, null, 9]"}), C(arrow::int64(), {"[7, 8, 9]"})};
  JoinOptions options;
  options.row_order = JoinOptions::KeysAscending;
  options.null_keys_match = true;
  options.merge_keys = {true};
  ZELK_ASSIGN(prepared, PreparedJoin::Make(left, right, {0}, {0}, options));
  EXPECT_EQ(prepared.left_keys(), (std::vector<uint32_t>{0, 0, 0}));
  ZELK_ASSIGN(joined, prepared.Run(nullptr, nullptr, JoinType::FULL_OUTER));
  ASSERT_EQ(joined.size(), 3u);  // the merged key's right column is left out
  // Each text is merged key, left payload, right payload. Key 9 exists on the right alone, so the
  // merged key takes the right value and the left payload is null. The two null keys match each
  // other through null_keys_match and sort last.
  EXPECT_EQ(RowTexts(joined),
            (std::vector<std::string>{"1.5|1|null|", "2.5|3|7|", "9|null|9|", "null|2|8|"}));
  // One left key against two right keys: the lists must be of equal length.
  auto bad = PreparedJoin::Make(left, right, {0}, {0, 1}, options);
  EXPECT_FALSE(bad.ok());
  // The left side has columns 0 and 1, so key index 2 is out of range.
  EXPECT_FALSE(PreparedJoin::Make(left, right, {2}, {0}, options).ok());
}

}  // namespace
}  // namespace zelk::jointest
