// The join entry: request checks, availability, build-side selection and
// row orders, key conversions, the Arrow path (every join type, null-type
// and list columns, key merge, pruning), and the cross-engine property test.
#include <random>

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "zelk/join/arrow_path.h"
#include "zelk/join/join.h"
#include "zelk/join/tests/join_random.h"
#include "zelk/join/tests/join_test_util.h"
#include "zelk/parallel.h"

namespace zelk::jointest {
namespace {

// Across these tests algo 2 selects the native engine and 1 the Arrow path. Row order 3 makes the
// output follow the left rows and 4 the right rows, while 0 leaves the order open. Options not
// passed here, such as merge_keys, keep their defaults.
JoinOptions Opts(int32_t algo, int32_t rowOrder = 0, int32_t buildMode = 0) {
  JoinOptions o;
  o.algo = algo;
  o.row_order = rowOrder;
  o.build_mode = buildMode;
  return o;
}

// A failed join records a test failure and yields an empty list, so the error result is not
// dereferenced and the caller's comparison still runs.
std::vector<std::string> Texts(const arrow::Result<ChunkedArrays>& r) {
  EXPECT_TRUE(r.ok()) << r.status().ToString();
  return r.ok() ? RowTexts(*r) : std::vector<std::string>{};
}

// Several rows break more than one rule at once, and the expected message shows which check comes
// first. The int8 masks in the first five rows would be refused too, so a key or merge_keys
// message there proves that those checks run before the mask checks.
TEST(JoinEntry, RequestChecksInOrder) {
  ChunkedArrays side = {C(arrow::int64(), {"[1, 2]"}), C(arrow::utf8(), {R"(["a", "b"])"})};
  auto intMask = C(arrow::int8(), {"[1, 0]"});
  JoinOptions mergeTwo;
  // Two entries for a join on one key pair give the size error. mergeOne has the right size, so it
  // gets past that check and meets the conflict with the output list.
  mergeTwo.merge_keys = {false, false};
  JoinOptions mergeOne;
  mergeOne.merge_keys = {true};
  struct Row {
    std::vector<uint32_t> lk, rk, lo, ro;
    const JoinOptions* options;
    std::shared_ptr<ChunkedArray> lm, rm;
    std::string message;
  };
  // The fifth row has two bad masks and reports the left one; the sixth drops the left mask to
  // reach the right one. The last two rows carry no masks, so the position checks are reached:
  // position 2 is the first one past a side of two columns.
  for (const Row& row : std::vector<Row>{
           {{0}, {0, 1}, {}, {}, nullptr, intMask, intMask, "zelk::Join: key size mismatch"},
           {{}, {}, {}, {}, nullptr, intMask, intMask, "zelk::Join: no key was given"},
           {{0},
            {0},
            {},
            {},
            &mergeTwo,
            intMask,
            intMask,
            "size of merge_keys is not same as number of join keys"},
           {{0},
            {0},
            {},
            {0},
            &mergeOne,
            intMask,
            intMask,
            "both merge_keys option and output option were given"},
           {{0}, {0}, {}, {}, nullptr, intMask, intMask, "type of leftMask is not boolean"},
           {{0}, {0}, {}, {}, nullptr, nullptr, intMask, "type of rightMask is not boolean"},
           {{2},
            {0},
            {},
            {},
            nullptr,
            nullptr,
            nullptr,
            "zelk::Join: left key position 2 is out of range (2 columns)"},
           {{0},
            {0},
            {0},
            {5},
            nullptr,
            nullptr,
            nullptr,
            "zelk::Join: right output position 5 is out of range (2 columns)"}}) {
    auto r = Join(side, side, row.lm, row.rm, row.lk, row.rk, JoinType::INNER, row.lo, row.ro,
                  row.options);
    ASSERT_FALSE(r.ok()) << row.message;
    EXPECT_TRUE(r.status().IsInvalid());
    EXPECT_EQ(r.status().message(), row.message);
  }
  // merge_keys {false} with both output lists is accepted.
  JoinOptions mergeFalse;
  // The list is as long as mergeOne's, but its entry is false. Only a true entry clashes with
  // output lists.
  mergeFalse.merge_keys = {false};
  EXPECT_TRUE(Join(side, side, {0}, {0}, JoinType::INNER, {1}, {1}, &mergeFalse).ok());
}

TEST(JoinEntry, Availability) {
  ChunkedArrays ints = {C(arrow::int32(), {"[1]"}), C(arrow::int64(), {"[1]"}),
                        C(arrow::utf8(), {R"(["a"])"})};
  // Asks whether the native engine would take the join; no join is run. The tables still hold one
  // row each because the answer depends on column types and options.
  auto ok = [&](const ChunkedArrays& l, const ChunkedArrays& r, std::vector<uint32_t> lk,
                std::vector<uint32_t> rk, JoinType t,
                const JoinOptions& o) { return internal::IsJoinZelkAvailable(l, r, lk, rk, t, o); };
  JoinOptions def;
  EXPECT_TRUE(ok(ints, ints, {0}, {0}, JoinType::INNER, def));
  for (JoinType t : {JoinType::LEFT_SEMI, JoinType::RIGHT_ANTI, JoinType::FULL_OUTER}) {
    EXPECT_FALSE(ok(ints, ints, {0}, {0}, t, def));
  }
  // row_order against build_mode.
  struct Mode {
    int32_t order, build;
    bool available;
  };
  // An output that follows the left rows needs the left side probed and the right side built, and
  // the other way round. Build mode 1 asks for a right build and 2 for a left build, so order 3
  // goes with 1 and order 4 with 2, while the crossed pairs are refused. Orders 1, 2 and 5 are
  // refused even with build mode 0.
  for (const Mode& m : std::vector<Mode>{{0, 2, true},
                                         {1, 0, false},
                                         {2, 0, false},
                                         {3, 1, true},
                                         {3, 2, false},
                                         {4, 2, true},
                                         {4, 1, false},
                                         {5, 0, false}}) {
    EXPECT_EQ(ok(ints, ints, {0}, {0}, JoinType::LEFT_OUTER, Opts(0, m.order, m.build)),
              m.available)
        << m.order << " " << m.build;
  }
  // Both key pairs have equal types, so it is the number of keys that rules this out.
  EXPECT_FALSE(ok(ints, ints, {0, 1}, {0, 1}, JoinType::INNER, def));
  EXPECT_FALSE(ok(ints, ints, {0}, {1}, JoinType::INNER, def));  // int32 against int64
  auto dict = [](std::shared_ptr<arrow::DataType> index) {
    return C(arrow::dictionary(index, arrow::utf8()), {R"(["a"])"});
  };
  // Equal value types are not enough for dictionary keys: int32 indices against int8 indices are
  // refused.
  EXPECT_TRUE(ok({dict(arrow::int32())}, {dict(arrow::int32())}, {0}, {0}, JoinType::INNER, def));
  EXPECT_FALSE(ok({dict(arrow::int32())}, {dict(arrow::int8())}, {0}, {0}, JoinType::INNER, def));
  auto one = [](std::shared_ptr<arrow::DataType> t, const std::string& json) {
    return ChunkedArrays{C(t, {json})};
  };
  EXPECT_FALSE(
      ok(one(arrow::uint32(), "[1]"), one(arrow::uint32(), "[1]"), {0}, {0}, JoinType::INNER, def));
  EXPECT_TRUE(ok(one(arrow::large_utf8(), R"(["a"])"), one(arrow::large_utf8(), R"(["a"])"), {0},
                 {0}, JoinType::INNER, def));
  // Each text type is accepted against itself, but 32-bit offsets do not join with 64-bit ones
  // here.
  EXPECT_FALSE(ok(one(arrow::utf8(), R"(["a"])"), one(arrow::large_utf8(), R"(["a"])"), {0}, {0},
                  JoinType::INNER, def));
  auto ts = [](const char* tz) {
    return ChunkedArrays{C(arrow::timestamp(arrow::TimeUnit::SECOND, tz), {"[1]"})};
  };
  // The time zone is part of the key type, so a zoned key against one without a zone is refused
  // although the unit is the same.
  EXPECT_TRUE(ok(ts("UTC"), ts("UTC"), {0}, {0}, JoinType::INNER, def));
  EXPECT_FALSE(ok(ts("UTC"), ts(""), {0}, {0}, JoinType::INNER, def));
  // Column types: every column of both sides, outputs or not.
  auto with = [&](std::shared_ptr<ChunkedArray> extra) {
    // Works on a copy, so the extra columns of different checks do not pile up in ints. The new
    // column lands at position 3, outside the key, which leaves its type as the only thing that
    // can change the answer.
    ChunkedArrays s = ints;
    s.push_back(extra);
    return s;
  };
  EXPECT_FALSE(ok(with(C(arrow::boolean(), {"[true]"})), ints, {0}, {0}, JoinType::INNER, def));
  EXPECT_TRUE(
      ok(ints, with(C(arrow::list(arrow::int64()), {"[[1]]"})), {0}, {0}, JoinType::INNER, def));
  EXPECT_FALSE(ok(ints, with(C(arrow::list(arrow::boolean()), {"[[true]]"})), {0}, {0},
                  JoinType::INNER, def));
  // The element type of a list is judged by a stricter rule than a plain column: large_utf8 is
  // refused inside a list, yet accepted as a column of its own two lines below.
  EXPECT_FALSE(ok(ints, with(C(arrow::list(arrow::large_utf8()), {"[[\"a\"]]"})), {0}, {0},
                  JoinType::INNER, def));
  EXPECT_TRUE(ok(ints, with(C(arrow::large_utf8(), {R"(["a"])"})), {0}, {0}, JoinType::INNER, def));
  JoinOptions merge;
  merge.merge_keys = {false};
  EXPECT_TRUE(ok(ints, ints, {0}, {0}, JoinType::INNER, merge));
  merge.merge_keys = {true};
  EXPECT_FALSE(ok(ints, ints, {0}, {0}, JoinType::INNER, merge));
}

// Left rows 0..L-1 and right rows 0..R-1 with unique keys 0..: the output's
// row numbers show which side the rows follow.
ChunkedArrays Numbered(int64_t n, int64_t offset) {
  arrow::Int64Builder k, row;
  for (int64_t i = 0; i < n; ++i) {
    // Stepping by 7 visits each key 0..n-1 once as long as n is not a multiple of 7, which holds
    // for the sizes used here. With n = 10 and offset 3 the keys run 3, 0, 7, 4, 1, 8, 5, 2, 9, 6.
    // With n = 14 only two keys would appear. The scattered order is what keeps the row numbers of
    // the other side from ascending too.
    EXPECT_TRUE(k.Append((i * 7 + offset) % n).ok());
    EXPECT_TRUE(row.Append(i).ok());
  }
  std::shared_ptr<arrow::Array> a, b;
  EXPECT_TRUE(k.Finish(&a).ok());
  EXPECT_TRUE(row.Finish(&b).ok());
  return {std::make_shared<ChunkedArray>(arrow::ArrayVector{a}),
          std::make_shared<ChunkedArray>(arrow::ArrayVector{b})};
}

// Whether the output rows follow the rows of column `col` in order.
bool Ascending(const ChunkedArrays& out, size_t col) {
  // Row numbers start at 0, so the first value passes. An empty column counts as ascending.
  int64_t last = -1;
  for (const auto& chunk : out[col]->chunks()) {
    // The cast is not checked: the column must be int64, as both columns made by Numbered are.
    const auto& a = static_cast<const arrow::Int64Array&>(*chunk);
    for (int64_t i = 0; i < a.length(); ++i) {
      // Unmatched rows of an outer join have null on the other side and say nothing about the
      // order.
      if (a.IsNull(i)) continue;
      // Equal neighbours are allowed, since a row with several matches repeats its number.
      if (a.Value(i) < last) return false;
      last = a.Value(i);
    }
  }
  return true;
}

TEST(JoinEntry, NativeBuildSideAndRowOrder) {
  // (left rows, right rows, type, row order, build mode) -> rows follow left?
  struct Row {
    int64_t l, r;
    JoinType type;
    int32_t order, build;
    bool followsLeft;
  };
  // Rows follow the probed side, so followsLeft also tells that the right side was built. An inner
  // join builds the smaller side, and the right one on a tie. A left outer join keeps probing left
  // at 10 against 40 and switches at 10 against 41, once the right side has more than four times
  // the rows. The right outer rows mirror this. A fixed row order overrides the sizes, and build
  // mode 2 turns the tie around.
  for (const Row& row : std::vector<Row>{{10, 20, JoinType::INNER, 0, 0, false},
                                         {20, 20, JoinType::INNER, 0, 0, true},
                                         {10, 20, JoinType::INNER, 3, 0, true},
                                         {20, 10, JoinType::INNER, 4, 0, false},
                                         {20, 20, JoinType::INNER, 0, 2, false},
                                         {10, 40, JoinType::LEFT_OUTER, 0, 0, true},
                                         {10, 41, JoinType::LEFT_OUTER, 0, 0, false},
                                         {10, 41, JoinType::LEFT_OUTER, 3, 0, true},
                                         {41, 10, JoinType::RIGHT_OUTER, 0, 0, true},
                                         {41, 10, JoinType::RIGHT_OUTER, 4, 0, false}}) {
    JoinOptions o = Opts(2, row.order, row.build);
    // The different offsets give the two sides different key orders. With equal offsets, two sides
    // of 20 rows would pair row i with row i, and both row columns would ascend whichever side was
    // probed.
    ZELK_ASSIGN(out, Join(Numbered(row.l, 3), Numbered(row.r, 5), {0}, {0}, row.type, &o));
    EXPECT_EQ(Ascending(out, 1), row.followsLeft) << row.l << " " << row.r << " " << row.order;
    // Column 1 holds the left row numbers and column 3 the right ones. Checking that the other
    // column does not ascend shows that the data can tell the two cases apart.
    EXPECT_EQ(Ascending(out, 3), !row.followsLeft) << row.l << " " << row.r << " " << row.order;
  }
  // Masks count: 5 selected left rows of 100 against 50 right rows.
  auto left = Numbered(100, 1);
  arrow::BooleanBuilder mb;
  // Selects rows 0, 20, 40, 60 and 80. By plain length the right side, 50 against 100, would be
  // the smaller one and the output would follow left; with 5 selected rows the left side is built
  // instead.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(mb.Append(i % 20 == 0).ok());
  std::shared_ptr<arrow::Array> m;
  ASSERT_TRUE(mb.Finish(&m).ok());
  JoinOptions o = Opts(2);
  ZELK_ASSIGN(out,
              Join(left, Numbered(50, 2), std::make_shared<ChunkedArray>(arrow::ArrayVector{m}),
                   nullptr, {0}, {0}, JoinType::INNER, {}, {}, &o));
  // The selected left rows have keys 1, 41, 81, 21 and 61, of which 1, 21 and 41 exist on the
  // right, in rows 7, 17 and 27. In right order the left row numbers come out as 0, 60, 20, so
  // column 1 does not ascend while column 3 does.
  EXPECT_FALSE(Ascending(out, 1));
  EXPECT_TRUE(Ascending(out, 3));
}

TEST(JoinEntry, NativeDetails) {
  // Inner join: the right key's output column is the left key's.
  ChunkedArrays l = {C(arrow::utf8(), {R"(["x"])"}), C(arrow::int64(), {"[1]", "[2, 3]"})};
  ChunkedArrays r = {C(arrow::int64(), {"[3, 1]"}), C(arrow::utf8(), {R"(["a", "b"])"})};
  JoinOptions o = Opts(2, 3);
  // Gives column 0 the three rows of the key column, but in one chunk where the key has two, so
  // the join has to handle columns of one side that are chunked differently.
  l[0] = C(arrow::utf8(), {R"(["x", "y", "z"])"});
  ZELK_ASSIGN(out, Join(l, r, {1}, {0}, JoinType::INNER, &o));
  ASSERT_EQ(out.size(), 4u);
  // Compares the column objects, not their values: matched rows of an inner join have equal keys,
  // so one column can serve both positions.
  EXPECT_EQ(out[2].get(), out[1].get());
  EXPECT_EQ(RowTexts(out), (std::vector<std::string>{"x|1|1|b|", "z|3|3|a|"}));
  // The native entry: no output lists means all columns, no masks means all
  // rows; a given output list is honoured.
  const std::vector<uint32_t> k1 = {1}, k0 = {0}, none, out0 = {0}, out1 = {1};
  ZELK_ASSIGN(all, internal::JoinZelk({l, r, k1, k0, JoinType::INNER, none, none, &o}));
  EXPECT_EQ(RowTexts(all), RowTexts(out));
  ZELK_ASSIGN(picked, internal::JoinZelk({l, r, k1, k0, JoinType::INNER, out0, out1, &o}));
  EXPECT_EQ(RowTexts(picked), (std::vector<std::string>{"x|b|", "z|a|"}));
  // The left mask keeps only the row of key 1, so the match of key 3 drops out.
  ZELK_ASSIGN(masked, internal::JoinZelk({l, r, k1, k0, JoinType::INNER, none, none, &o,
                                          C(arrow::boolean(), {"[true, false, false]"})}));
  EXPECT_EQ(RowTexts(masked), (std::vector<std::string>{"x|1|1|b|"}));
  // The native engine refuses join types and key types it has no road for.
  auto full = internal::JoinZelk({l, r, k1, k0, JoinType::FULL_OUTER, none, none, &o});
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.status().message(), "Unsupported join type: FULL_OUTER");
  ChunkedArrays d = {C(arrow::float64(), {"[1.5]"})};
  auto dbl = internal::JoinZelk({d, d, k0, k0, JoinType::INNER, none, none, &o});
  ASSERT_FALSE(dbl.ok());
  EXPECT_EQ(dbl.status().message(), "Unsupported probe key type: double");
  // A mask of another length than its side.
  auto bad = Join(l, r, C(arrow::boolean(), {"[true]"}), nullptr, {1}, {0}, JoinType::INNER, &o);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.status().message(), "All ChunkedArrays in groups must have the same length.");
}

TEST(JoinEntry, KeyConversions) {
  // Both engines must meet the same literal expectations. Order 3 fixes the output to the left
  // rows, so the texts can be compared without sorting.
  for (int32_t algo : {2, 1}) {
    JoinOptions o = Opts(algo, 3);
    // Dictionary keys {a, b} against {b, c}: only b matches; dictionary
    // payload comes back as dictionaries.
    auto dl = C(arrow::dictionary(arrow::int32(), arrow::utf8()), {R"(["a", "b", "a"])"});
    auto dr = C(arrow::dictionary(arrow::int32(), arrow::utf8()), {R"(["c", "b"])", R"(["b"])"});
    // The right side has b in both of its chunks, so the one left b gives two rows, and the two
    // left a rows stay with null.
    ZELK_ASSIGN(out, Join({dl}, {dr}, {0}, {0}, JoinType::LEFT_OUTER, &o));
    EXPECT_EQ(RowTexts(out), (std::vector<std::string>{"a|null|", "b|b|", "b|b|", "a|null|"}))
        << algo;
    EXPECT_EQ(out[1]->type()->id(), arrow::Type::DICTIONARY);
    // Timestamp keys in seconds against milliseconds: matched in milliseconds.
    auto s = C(arrow::timestamp(arrow::TimeUnit::SECOND, "UTC"), {"[1, 2]", "[]", "[3]"});
    auto ms = C(arrow::timestamp(arrow::TimeUnit::MILLI, "UTC"), {"[2000, 2500, 1000]"});
    // The left keys become 1000, 2000 and 3000, and two of them match. Comparing in seconds would
    // round 2500 down to 2 and give a third row, so the length also checks the direction of the
    // conversion. The empty chunk has to survive the conversion as well.
    ZELK_ASSIGN(ts, Join({s}, {ms}, {0}, {0}, JoinType::INNER, &o));
    ASSERT_EQ(ts[0]->length(), 2) << algo;
    EXPECT_TRUE(ts[0]->type()->Equals(arrow::timestamp(arrow::TimeUnit::MILLI, "UTC")));
    // 1000 ms equals the first left key, so a comparison of bare values would find a match. The
    // missing zone must give an error, not an empty or a matched result.
    auto naive = C(arrow::timestamp(arrow::TimeUnit::MILLI), {"[1000]"});
    auto tz = Join({s}, {naive}, {0}, {0}, JoinType::INNER, &o);
    ASSERT_FALSE(tz.ok());
    EXPECT_TRUE(tz.status().IsInvalid());
  }
}

// ---------------------------------------------------------------------------
// Arrow path
// ---------------------------------------------------------------------------

TEST(JoinArrowPath, EveryJoinType) {
  // Key 2 occurs twice on each side and gives 2 x 2 rows; with key 1 that makes five matches. Each
  // side also has a null key and one key without a partner, 4 on the left and 3 on the right.
  ChunkedArrays l = {C(arrow::int64(), {"[1, 2]", "[2, null, 4]"}),
                     C(arrow::utf8(), {R"(["a", "b"])", R"(["c", "d", "e"])"})};
  ChunkedArrays r = {C(arrow::int64(), {"[2, 3, null, 1, 2]"}),
                     C(arrow::float64(), {"[20, 30, 0, 10, 21]"})};
  struct Row {
    JoinType type;
    std::vector<std::string> rows;
  };
  // Null keys do not match each other: they show up in the anti joins and as unmatched rows of the
  // outer joins. The full outer join has 5 matches plus 2 rows from each side, nine in all. The
  // lists are in byte order, where digits come before the n of null.
  for (const Row& row : std::vector<Row>{
           {JoinType::LEFT_SEMI, {"1|a|", "2|b|", "2|c|"}},
           {JoinType::RIGHT_SEMI, {"1|10|", "2|20|", "2|21|"}},
           {JoinType::LEFT_ANTI, {"4|e|", "null|d|"}},
           {JoinType::RIGHT_ANTI, {"3|30|", "null|0|"}},
           {JoinType::INNER, {"1|a|1|10|", "2|b|2|20|", "2|b|2|21|", "2|c|2|20|", "2|c|2|21|"}},
           {JoinType::LEFT_OUTER,
            {"1|a|1|10|", "2|b|2|20|", "2|b|2|21|", "2|c|2|20|", "2|c|2|21|", "4|e|null|null|",
             "null|d|null|null|"}},
           {JoinType::RIGHT_OUTER,
            {"1|a|1|10|", "2|b|2|20|", "2|b|2|21|", "2|c|2|20|", "2|c|2|21|", "null|null|3|30|",
             "null|null|null|0|"}},
           {JoinType::FULL_OUTER,
            {"1|a|1|10|", "2|b|2|20|", "2|b|2|21|", "2|c|2|20|", "2|c|2|21|", "4|e|null|null|",
             "null|d|null|null|", "null|null|3|30|", "null|null|null|0|"}}}) {
    JoinOptions o = Opts(1);
    ZELK_ASSIGN(out, Join(l, r, {0}, {0}, row.type, &o));
    auto texts = RowTexts(out);
    // Row order 0 promises no order, so the texts are sorted to fit the lists above.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, row.rows) << arrow::acero::ToString(row.type);
  }
}

TEST(JoinArrowPath, RowOrdersMergeNullColumnsAndPruning) {
  ChunkedArrays l = {C(arrow::int64(), {"[3, 1, null, 2, 1]"}),
                     C(arrow::utf8(), {R"(["a", "b", "c", "d", "e"])"})};
  ChunkedArrays r = {C(arrow::int64(), {"[1, 2, 5, 1]"}), C(arrow::int32(), {"[10, 20, 50, 11]"})};
  auto run = [&](int32_t order, JoinType t) {
    JoinOptions o = Opts(1, order);
    return Texts(Join(l, r, {0}, {0}, t, &o));
  };
  EXPECT_EQ(run(3, JoinType::LEFT_OUTER),
            (std::vector<std::string>{"3|a|null|null|", "1|b|1|10|", "1|b|1|11|",
                                      "null|c|null|null|", "2|d|2|20|", "1|e|1|10|", "1|e|1|11|"}));
  // Follows the right rows 1, 2, 5, 1, and within one right row the left matches in left order.
  // Left rows without a match have no place in that order and come last.
  EXPECT_EQ(
      run(4, JoinType::FULL_OUTER),
      (std::vector<std::string>{"1|b|1|10|", "1|e|1|10|", "2|d|2|20|", "null|null|5|50|",
                                "1|b|1|11|", "1|e|1|11|", "3|a|null|null|", "null|c|null|null|"}));
  EXPECT_EQ(
      run(1, JoinType::INNER),
      (std::vector<std::string>{"1|b|1|10|", "1|b|1|11|", "1|e|1|10|", "1|e|1|11|", "2|d|2|20|"}));
  // Orders 1 and 2 sort by key, ascending and descending. Rows with equal keys keep the left order
  // and then the right order in both, so descending is not simply the ascending list reversed.
  EXPECT_EQ(
      run(2, JoinType::INNER),
      (std::vector<std::string>{"2|d|2|20|", "1|b|1|10|", "1|b|1|11|", "1|e|1|10|", "1|e|1|11|"}));
  // Key merge: rows found only on the right carry the right key.
  JoinOptions merge = Opts(1, 3);
  merge.merge_keys = {true};
  ZELK_ASSIGN(merged, Join(l, r, {0}, {0}, JoinType::FULL_OUTER, &merge));
  // The two key columns become one, which leaves the key, the left text and the right number.
  ASSERT_EQ(merged.size(), 3u);
  auto texts = RowTexts(merged);
  // Under order 3 the right-only row is last. Its left key is null, so the 5 must come from the
  // right side.
  EXPECT_EQ(texts.back(), "5|null|50|");
  // Null-type payload: kept out of the node and put back as a null column.
  ChunkedArrays withNull = l;
  // The null column goes in at position 1, between the key and the text, so putting it back at the
  // end would be noticed.
  withNull.insert(withNull.begin() + 1,
                  std::make_shared<ChunkedArray>(
                      arrow::ArrayVector{arrow::MakeArrayOfNull(arrow::null(), 5).ValueOrDie()}));
  JoinOptions o = Opts(1, 3);
  ZELK_ASSIGN(nulls, Join(withNull, r, {0}, {0}, JoinType::INNER, &o));
  ASSERT_EQ(nulls.size(), 5u);
  EXPECT_EQ(nulls[1]->type()->id(), arrow::Type::NA);
  // This is the number of joined rows, 2 + 1 + 2 for the left keys 1, 2 and 1.
  EXPECT_EQ(nulls[1]->length(), 5);
  // Inner-join pruning: the right key column is the left key column object.
  auto node = arrow::acero::HashJoinNodeOptions(
      JoinType::INNER, {arrow::FieldRef(arrow::FieldPath({0}))},
      {arrow::FieldRef(arrow::FieldPath({0}))},
      {arrow::FieldRef(arrow::FieldPath({0})), arrow::FieldRef(arrow::FieldPath({1}))},
      {arrow::FieldRef(arrow::FieldPath({0})), arrow::FieldRef(arrow::FieldPath({1}))});
  JoinOptions def;
  // Calls the Arrow path with node options built by hand, which name both key columns as outputs;
  // the left one must be handed out for both.
  ZELK_ASSIGN(pruned, join::JoinImpl(l, r, node, &def));
  ASSERT_EQ(pruned.size(), 4u);
  EXPECT_EQ(pruned[2].get(), pruned[0].get());
  // A key type mismatch is the hash-join node's own refusal.
  ChunkedArrays r32 = {C(arrow::int32(), {"[1]"})};
  auto mismatch = Join(l, r32, {0}, {0}, JoinType::INNER, &def);
  ASSERT_FALSE(mismatch.ok());
  // Looks for a part of the message only, because the wording is Arrow's own.
  EXPECT_NE(mismatch.status().message().find("Incompatible data types"), std::string::npos);
}

TEST(JoinArrowPath, ListColumns) {
  // The left list column has a null and an empty list next to each other, and the right one has a
  // null inside a list. These must remain three different things after the join.
  ChunkedArrays l = {C(arrow::int64(), {"[1, 2, 3]"}),
                     C(arrow::list(arrow::int32()), {"[[1], null, []]"}),
                     C(arrow::utf8(), {R"(["a", "b", "c"])"})};
  ChunkedArrays r = {C(arrow::list(arrow::utf8()), {R"([["x"], ["y", null]])"}),
                     C(arrow::int64(), {"[3, 1]"})};
  std::vector<std::vector<std::string>> texts;
  for (int32_t algo : {1, 2}) {
    JoinOptions o = Opts(algo, 3);
    ZELK_ASSIGN(out, Join(l, r, {0}, {1}, JoinType::LEFT_OUTER, &o));
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[3]->length(), 3);
    // Only left key 2 lacks a partner, so one right list is null. The null inside the list with y
    // belongs to the child array and is not counted here.
    EXPECT_EQ(out[3]->null_count(), 1);
    // One null means that the empty list has not turned into a null one.
    EXPECT_EQ(out[1]->null_count(), 1);
    texts.push_back(RowTexts(out));
  }
  EXPECT_EQ(texts[0], texts[1]);
  JoinOptions arrowPath = Opts(1);
  // The sides are swapped, so the right side's list column 0 becomes the left key.
  auto key = Join(r, l, {0}, {0}, JoinType::INNER, &arrowPath);
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.status().message(), "Data type list<item: string> is not supported in join key");
  auto outputs = Join(l, r, {0}, {1}, JoinType::INNER, {0}, {1}, &arrowPath);
  // An OK status has an empty message, so a join that wrongly succeeds fails this comparison too.
  EXPECT_EQ(outputs.status().message(), "Output option is not supported with list-type columns");
  auto semi = Join(l, r, {0}, {1}, JoinType::LEFT_SEMI, &arrowPath);
  EXPECT_EQ(semi.status().message(), "Join type LEFT_SEMI is not supported with list-type columns");
  // A merged right key column is left out; the right list column stays.
  JoinOptions merge = Opts(1, 3);
  merge.merge_keys = {true};
  ZELK_ASSIGN(merged, Join(l, r, {0}, {1}, JoinType::FULL_OUTER, &merge));
  // Five input columns less the merged key: the left key, the left list, the text, and the right
  // list at position 3.
  ASSERT_EQ(merged.size(), 4u);
  EXPECT_EQ(merged[3]->type()->id(), arrow::Type::LIST);
}

TEST(JoinEntry, EnginesAgreeOnMasksAndSingleOutputLists) {
  ChunkedArrays l = {C(arrow::int64(), {"[1, 2, 3, 4]"}),
                     C(arrow::utf8(), {R"(["a", "b", "c", "d"])"})};
  ChunkedArrays r = {C(arrow::int64(), {"[4, 3, 2, 1]"}), C(arrow::int32(), {"[40, 30, 20, 10]"})};
  auto mask = C(arrow::boolean(), {"[true, null, false, true]"});
  for (JoinType t : {JoinType::INNER, JoinType::LEFT_OUTER, JoinType::RIGHT_OUTER}) {
    std::vector<std::vector<std::string>> results;
    for (int32_t algo : {2, 1}) {
      JoinOptions o = Opts(algo, 3);
      // Only the left output list is given; the right one stays empty.
      results.push_back(Texts(Join(l, r, mask, nullptr, {0}, {0}, t, {1}, {}, &o)));
    }
    EXPECT_EQ(results[0], results[1]) << arrow::acero::ToString(t);
    // The mask selects left keys 1 and 4, as a null entry does not select. The left outer join
    // gives 2 rows, not 4, because a row masked out is no input at all and does not return as an
    // unmatched one. The right outer join keeps all 4 right rows.
    EXPECT_EQ(results[0].size(), t == JoinType::RIGHT_OUTER ? 4u : 2u);
  }
}

TEST(JoinEntry, AlignArrays) {
  auto lk = C(arrow::int64(), {"[3, 1, 9]", "[1]"});
  auto rk = C(arrow::int64(), {"[1, 2, 3]"});
  auto rv = C(arrow::utf8(), {R"(["one", "two", "three"])"});
  // One output row for each left row, in left order across the chunks, with null where the key is
  // absent, as for 9.
  ZELK_ASSIGN(out, AlignArrays({lk}, {rk}, {rv}));
  EXPECT_EQ(RowTexts(out), (std::vector<std::string>{"three|", "one|", "null|", "one|"}));
  ZELK_ASSIGN(none, AlignArrays({lk}, {rk}, {}));
  EXPECT_TRUE(none.empty());
  // Several keys; and the key count mismatch.
  auto lk2 = C(arrow::utf8(), {R"(["a", "b", "a", "b"])"});
  auto rk2 = C(arrow::utf8(), {R"(["b", "a", "a"])"});
  // The left pairs are (3,a), (1,b), (9,a), (1,b) and the right ones (1,b), (2,a), (3,a). The
  // second key is one chunk of four rows against the first key's 3 + 1.
  ZELK_ASSIGN(two, AlignArrays({lk, lk2}, {rk, rk2}, {rv}));
  EXPECT_EQ(RowTexts(two), (std::vector<std::string>{"three|", "one|", "null|", "one|"}));
  auto rk3 = C(arrow::utf8(), {R"(["a", "a", "b"])"});
  // The keys 1 and 3 exist on the right, but only as (1,a) and (3,b). A match on one key column
  // alone must not count.
  ZELK_ASSIGN(three, AlignArrays({lk, lk2}, {rk, rk3}, {rv}));
  EXPECT_EQ(RowTexts(three), (std::vector<std::string>{"null|", "null|", "null|", "null|"}));
  auto bad = AlignArrays({lk}, {rk, rk2}, {rv});
  EXPECT_EQ(bad.status().message(), "zelk::Join: key size mismatch");
}

TEST(JoinEntry, RunsInsideAPoolTask) {
  // From a task of the CPU pool every parallel step runs on that thread; a
  // saturated pool does not deadlock.
  PoolSize pool(2);
  ChunkedArrays l = {C(arrow::int64(), {"[1, 2, 3]", "[4]"}),
                     C(arrow::utf8(), {R"(["a", "b", "c", "d"])"})};
  ChunkedArrays r = {C(arrow::int64(), {"[4, 1, 9]"})};
  // Sized before the tasks start, so each task writes its own slot and no lock is needed.
  std::vector<std::vector<std::string>> results(4);
  // Four tasks on two threads: if a join waited for work that it had queued on the same pool, no
  // thread might be left to run it.
  ASSERT_TRUE(internal::ParallelFor(4, [&](int64_t i) -> arrow::Status {
                JoinOptions o = Opts(i % 2 == 0 ? 2 : 1, 3);
                ARROW_ASSIGN_OR_RAISE(auto out, Join(l, r, {0}, {0}, JoinType::LEFT_OUTER, &o));
                results[i] = RowTexts(out);
                return arrow::Status::OK();
              }).ok());
  for (const auto& texts : results) {
    EXPECT_EQ(texts, (std::vector<std::string>{"1|a|1|", "2|b|null|", "3|c|null|", "4|d|4|"}));
  }
}

// ---------------------------------------------------------------------------
// Cross-engine property test
// ---------------------------------------------------------------------------

TEST(JoinEntry, EnginesGiveTheSameRows) {
  const std::vector<std::shared_ptr<arrow::DataType>> keyTypes = {
      arrow::int16(),
      arrow::int32(),
      arrow::int64(),
      arrow::utf8(),
      arrow::timestamp(arrow::TimeUnit::MICRO),
      arrow::dictionary(arrow::int32(), arrow::utf8())};
  // The fixed seed makes a failing trial repeatable. The generator is not reset between pool
  // sizes, so each size sees different tables.
  std::mt19937_64 rng(99);
  int compared = 0;
  for (int pool : {1, 3, 8}) {
    PoolSize scope(pool);
    for (int trial = 0; trial < 40; ++trial) {
      const auto& keyType = keyTypes[rng() % keyTypes.size()];
      // The row counts may be 0, so empty sides are drawn too.
      const int64_t nl = static_cast<int64_t>(rng() % 400);
      const int64_t nr = static_cast<int64_t>(rng() % 400);
      const int64_t distinct = 1 + static_cast<int64_t>(rng() % 200);
      auto build = [&](int64_t n, int seed, bool unique) {
        Values k = unique ? UniqueKeys(rng, n, -5, 0.05) : RandomKeys(rng, n, distinct, 0.08);
        std::vector<std::shared_ptr<arrow::Array>> cols = {KeyArray(keyType, k)};
        for (auto& c : PayloadColumns(rng, n, seed, trial % 2 == 0)) cols.push_back(c);
        return ChunkSide(rng, cols);
      };
      ChunkedArrays l = build(nl, 1, false);
      ChunkedArrays r = build(nr, 2, trial % 3 == 0);
      std::shared_ptr<ChunkedArray> lm, rm;
      // Masks with nulls, and selective ones without (read by their set bits).
      const bool sparse = trial % 8 == 1 || trial % 10 == 7;
      if (trial % 4 == 1)
        lm = RandomChunks(rng, RandomMask(rng, nl, sparse ? 0.1 : 0.6, sparse ? 0 : 0.1));
      if (trial % 5 == 2 || trial % 10 == 7) {
        rm = RandomChunks(rng, RandomMask(rng, nr, sparse ? 0.1 : 0.6, sparse ? 0 : 0.1));
      }
      const JoinType type = std::vector<JoinType>{JoinType::INNER, JoinType::LEFT_OUTER,
                                                  JoinType::RIGHT_OUTER}[rng() % 3];
      // The orders that the native engine accepts with build mode 0; orders 1 and 2 would fail the
      // availability assertion below.
      const int32_t order = std::vector<int32_t>{0, 3, 4}[rng() % 3];
      std::vector<uint32_t> lo, ro;
      // More than 10 columns means that list columns are present. The Arrow path refuses output
      // lists in that case, so they are tried only without lists.
      const bool lists = l.size() > 10;
      if (!lists && trial % 3 == 1) {
        // Position 2 twice and out of order: output lists may repeat and reorder columns.
        lo = {2, 0, 2};
        ro = {1};
      }
      JoinOptions native = Opts(2, order);
      JoinOptions arrowPath = Opts(1, order);
      ASSERT_TRUE(internal::IsJoinZelkAvailable(l, r, {0}, {0}, type, native));
      auto a = Join(l, r, lm, rm, {0}, {0}, type, lo, ro, &native);
      auto b = Join(l, r, lm, rm, {0}, {0}, type, lo, ro, &arrowPath);
      ASSERT_TRUE(a.ok()) << a.status().ToString();
      ASSERT_TRUE(b.ok()) << b.status().ToString();
      const std::string what = "pool " + std::to_string(pool) + " trial " + std::to_string(trial) +
                               " " + keyType->ToString() + " " + arrow::acero::ToString(type) +
                               " order " + std::to_string(order);
      ASSERT_EQ(a->size(), b->size()) << what;
      for (size_t i = 0; i < a->size(); ++i) {
        // Equal texts do not prove equal types, as int32 and int64 print alike, so the types are
        // compared separately.
        EXPECT_TRUE((*a)[i]->type()->Equals(*(*b)[i]->type())) << what << " column " << i;
      }
      if (order == 0) {
        EXPECT_EQ(SortedRowTexts(*a), SortedRowTexts(*b)) << what;
      } else {
        // A fixed row order is the same order on both engines.
        EXPECT_EQ(RowTexts(*a), RowTexts(*b)) << what;
      }
      ++compared;
    }
  }
  // 3 pool sizes x 40 trials; the count shows that no trial was skipped.
  EXPECT_EQ(compared, 120);
}

// Maps of many sparse integer keys met by many more probe rows, so that the
// key filter takes its exact form (key_filter.h) or its hashed one: probe keys
// in ascending order (each word of 64 rows tested at once) and shuffled, in
// and out of the map's range, with masks dense and selective; the native
// engine gives the Arrow path's rows at every pool size.
TEST(JoinEntry, EnginesAgreeOverTheKeyFilterForms) {
  std::mt19937_64 rng(2027);
  struct Form {
    int64_t keys;
    int64_t step;  // values of the range a key
    bool unique;
  };
  int compared = 0;
  for (int pool : {1, 3, 8}) {
    PoolSize scope(pool);
    // The build keys spread over 30,000, 120,000 and 1,750,000 values. A wider range costs the
    // exact form more words, while the hashed form does not hold one bit per value.
    for (const Form& form : {Form{3000, 10, true}, Form{3000, 40, false}, Form{2500, 700, true}}) {
      for (int trial = 0; trial < 4; ++trial) {
        const auto keyType = trial % 2 == 0 ? arrow::int64() : arrow::int32();
        // The first two trials have a range that starts below zero, the others one that starts at
        // 1,048,576. Even the widest range stays well inside int32, which the odd trials use.
        const int64_t from = trial < 2 ? -7000 : 1 << 20;
        Values buildKeys;
        for (int64_t i = 0; i < form.keys; ++i) {
          // The random part is at most 2 and the smallest step is 10, so neighbouring keys cannot
          // meet and the forms marked unique have no repeats.
          buildKeys.push_back(from + i * form.step + static_cast<int64_t>(rng() % 3));
          // Repeats the key for i = 0, 7, 14 and so on, which turns 3000 keys into 3429 rows.
          if (!form.unique && i % 7 == 0) buildKeys.push_back(buildKeys.back());
        }
        std::shuffle(buildKeys.begin(), buildKeys.end(), rng);
        const int64_t nr = 60000;
        Values probeKeys(static_cast<size_t>(nr));
        const int64_t width = form.keys * form.step;
        for (int64_t i = 0; i < nr; ++i) {
          // Ascending over a little more than the map's range, a few nulls.
          if (i % 97 != 5) probeKeys[i] = from - 300 + (i * (width + 600)) / nr;
        }
        if (trial == 3) std::shuffle(probeKeys.begin(), probeKeys.end(), rng);
        auto side = [&](const Values& k, int seed) {
          std::vector<std::shared_ptr<arrow::Array>> cols = {KeyArray(keyType, k)};
          for (auto& c : PayloadColumns(rng, static_cast<int64_t>(k.size()), seed, false)) {
            cols.push_back(c);
          }
          return ChunkSide(rng, cols);
        };
        ChunkedArrays l = side(buildKeys, 1);
        ChunkedArrays r = side(probeKeys, 2);
        std::shared_ptr<ChunkedArray> lm, rm;
        if (trial == 1) lm = RandomChunks(rng, RandomMask(rng, l[0]->length(), 0.5, 0));
        // Trial 0 has no mask, trial 1 has one on both sides, trials 2 and 3 only on the right.
        // Trial 2 is the selective one.
        if (trial >= 1) rm = RandomChunks(rng, RandomMask(rng, nr, trial == 2 ? 0.1 : 0.8, 0));
        // Orders 0 and 4 probe the 60,000 right rows against the small map. Order 3 follows the
        // left rows, so there the roles are swapped and the map comes from the large side.
        for (const auto& [type, order] :
             std::vector<std::pair<JoinType, int32_t>>{{JoinType::INNER, 0},
                                                       {JoinType::INNER, 3},
                                                       {JoinType::INNER, 4},
                                                       {JoinType::LEFT_OUTER, 3},
                                                       {JoinType::RIGHT_OUTER, 4}}) {
          JoinOptions native = Opts(2, order);
          JoinOptions arrowPath = Opts(1, order);
          auto a = Join(l, r, lm, rm, {0}, {0}, type, {0, 2}, {0, 1}, &native);
          auto b = Join(l, r, lm, rm, {0}, {0}, type, {0, 2}, {0, 1}, &arrowPath);
          ASSERT_TRUE(a.ok()) << a.status().ToString();
          ASSERT_TRUE(b.ok()) << b.status().ToString();
          const std::string what =
              "pool " + std::to_string(pool) + " keys " + std::to_string(form.keys) + " step " +
              std::to_string(form.step) + " trial " + std::to_string(trial) + " " +
              arrow::acero::ToString(type) + " order " + std::to_string(order);
          // Two empty results would agree without testing anything.
          ASSERT_GT((*a)[0]->length(), 0) << what;
          if (order == 0) {
            EXPECT_EQ(SortedRowTexts(*a), SortedRowTexts(*b)) << what;
          } else {
            EXPECT_EQ(RowTexts(*a), RowTexts(*b)) << what;
          }
          ++compared;
        }
      }
    }
  }
  // 3 pool sizes x 3 forms x 4 trials x 5 joins.
  EXPECT_EQ(compared, 180);
}

}  // namespace
}  // namespace zelk::jointest
