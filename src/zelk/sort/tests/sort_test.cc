// Sort entries, dispatcher, null split, decoding, merge of partitions and
// scatter: the edge cases that the conformance suite does not reach.
#include <arrow/compute/api.h>

#include "zelk/errors.h"
#include "zelk/sort/histogram.h"
#include "zelk/sort/sort.h"
#include "zelk/sort/sort_internal.h"
#include "zelk/sort/tests/sort_test_util.h"

namespace zelk {
namespace {

using arrow::compute::SortOrder;
using testing::A;
using testing::C;
using testing::Ints;
using testing::PoolSize;
// Runs the sort from its public entry, SortColumns, down to the permutation, null-split,
// concatenation, decoding, merge and scatter steps, on inputs small enough to check by hand. Many
// tests sort a column of row numbers by separate keys, so the sorted output is itself the
// permutation, and Ints flattens it across chunks with nulls read as -1. Where a PoolSize is in
// scope in a loop, one expected order must hold for the listed pool sizes, so the way work is
// divided may not show in the result. Ties are expected in input order throughout.
const auto kAsc = SortOrder::Ascending;
const auto kDesc = SortOrder::Descending;

TEST(SortColumns, ShortInputsComeBackUnchangedAndIndexOutputIsHonoured) {
  for (const char* json : {"[]", "[7]"}) {
    // Zero rows and one row are both already in order, so neither setting of useOwnSort has
    // anything to do.
    auto k = C(arrow::int64(), {json});
    for (bool own : {true, false}) {
      SortOptions o;
      o.useOwnSort = own;
      ZELK_ASSIGN(out, SortColumns({k}, {k}, {kAsc}, &o));
      ASSERT_EQ(out.size(), 1u);
      // Compares pointers, not contents: the very column passed in comes back, so an equal copy
      // would fail here.
      EXPECT_EQ(out[0].get(), k.get());
    }
    SortOptions o;
    // The permutation is appended after the value columns, so one value column gives two outputs.
    // It is still produced when the sort itself is skipped, with 0 or 1 entries to match the key.
    o.outputIndices = true;
    ZELK_ASSIGN(out, SortColumns({k}, {k}, {kAsc}, &o));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1]->type()->id(), arrow::Type::UINT64);
    EXPECT_EQ(out[1]->length(), k->length());
  }
  // The internal entry takes an empty key list as nothing to do and leaves [2, 1] as it is, while
  // the public SortColumns rejects the same call with "no key column".
  ZELK_ASSIGN(unchanged,
              internal::SortColumnsImpl({C(arrow::int64(), {"[2, 1]"})}, {}, {}, nullptr));
  EXPECT_EQ(Ints(unchanged[0]), (std::vector<int64_t>{2, 1}));
}

TEST(SortColumns, ArgumentErrors) {
  auto k = C(arrow::int64(), {"[3, 1, 2]"});
  auto shorter = C(arrow::int64(), {"[3, 1]"});
  // A row breaks one rule at a time: no key at all, two keys with a single order, and a value
  // column of 2 rows beside a key of 3.
  struct Row {
    ChunkedArrayList values, keys;
    std::vector<SortOrder> orders;
    std::string message;
  } rows[] = {
      {{k}, {}, {}, "SortColumns: no key column"},
      {{k}, {k, k}, {kAsc}, "orders is less than keys"},
      {{shorter}, {k}, {kAsc}, "SortColumns: value columns and keys have different lengths"},
  };
  for (const auto& r : rows) {
    auto res = SortColumns(r.values, r.keys, r.orders, nullptr);
    ASSERT_FALSE(res.ok());
    EXPECT_TRUE(res.status().IsInvalid());
    EXPECT_EQ(res.status().message(), r.message);
  }
  // The permutation entry checks the orders by itself and with the same text, since it can be
  // called without going through SortColumns.
  auto res = internal::SortIndices(ChunkedArrayList{k, k}, {kAsc}, nullptr);
  EXPECT_EQ(res.status().message(), "orders is less than keys");
}

TEST(SortColumns, NullRowsByPlacementAndLaterKeys) {
  // Rows 1 and 3 have a null first key.
  auto a = C(arrow::int64(), {"[5, null, 2, null]", "[2, 9, null]"});
  auto b = C(arrow::int64(), {"[1, 3, 2, 1]", "[0, 5, 2]"});
  // Row numbers run on across the chunk boundary: row 4 is the first row of the second chunk. With
  // the first keys 5, null, 2, null, 2, 9, null, the null rows are 1, 3 and 6.
  auto rows = C(arrow::int64(), {"[0, 1, 2, 3]", "[4, 5, 6]"});
  // Null rows form a block whose end is set by placement and not by the order: descending with
  // placement 1 gives 9, 5, 2, 2 and then the nulls. Rows 2 and 4 tie on 2 and stay in input order
  // in both directions. With two keys the null block is ordered by the second key: rows 3, 6, 1
  // hold 1, 2, 3 there.
  struct Row {
    ChunkedArrayList keys;
    std::vector<SortOrder> orders;
    int placement;
    std::vector<int64_t> expected;
  } table[] = {
      {{a}, {kAsc}, 1, {2, 4, 0, 5, 1, 3, 6}},  // null rows after, in input order
      {{a}, {kAsc}, 0, {1, 3, 6, 2, 4, 0, 5}},  // null rows first
      {{a}, {kDesc}, 1, {5, 0, 2, 4, 1, 3, 6}},
      {{a, b}, {kAsc, kAsc}, 1, {4, 2, 0, 5, 3, 6, 1}},  // null rows by the second key
      {{a, b}, {kAsc, kDesc}, 0, {1, 6, 3, 2, 4, 0, 5}},
  };
  for (int pool : {1, 4}) {
    PoolSize ps(pool);
    for (const auto& r : table) {
      SortOptions o;
      o.nullPlacement = r.placement;
      ZELK_ASSIGN(out, SortColumns({rows}, r.keys, r.orders, &o));
      EXPECT_EQ(Ints(out[0]), r.expected);
    }
  }
  // Every first key null: the null part alone, ordered by the second key.
  auto all_null = C(arrow::int64(), {"[null, null, null]"});
  // There is no non-null part to join with here. The second key 3, 1, 2 alone yields rows 1, 2, 0,
  // and the null options pointer selects the defaults.
  ZELK_ASSIGN(out,
              SortColumns({C(arrow::int64(), {"[0, 1, 2]"})},
                          {all_null, C(arrow::int64(), {"[3, 1, 2]"})}, {kAsc, kAsc}, nullptr));
  EXPECT_EQ(Ints(out[0]), (std::vector<int64_t>{1, 2, 0}));
}

TEST(SortColumns, NaNGoesWithTheNullsOnEveryPath) {
  auto a = C(arrow::float64(), {"[1.0, NaN, null, -0.0, 0.5]", "[NaN, 0.0, 2.0]"});
  auto rows = C(arrow::int64(), {"[0, 1, 2, 3, 4]", "[5, 6, 7]"});
  // NaN stands between the numbers and the nulls. Placement 1 gives numbers, NaN rows 1 and 5,
  // then null row 2; placement 0 gives the null, the NaN rows, then the numbers. Reversing the
  // order turns only the numbers round. -0.0 in row 3 and 0.0 in row 6 are equal, so 3 comes
  // before 6 even when descending.
  struct Row {
    SortOrder order;
    int placement;
    std::vector<int64_t> expected;
  } table[] = {
      {kAsc, 1, {3, 6, 4, 0, 7, 1, 5, 2}},
      {kDesc, 1, {7, 0, 4, 3, 6, 1, 5, 2}},
      {kAsc, 0, {2, 1, 5, 3, 6, 4, 0, 7}},
      {kDesc, 0, {2, 1, 5, 7, 0, 4, 3, 6}},
  };
  for (int pool : {1, 3, 8}) {
    PoolSize ps(pool);
    for (const auto& r : table) {
      for (int algorithm : {0, 1}) {
        // Asking for the indices adds an output but must not change the sorted values, so out[0]
        // is compared in both cases.
        for (bool indices : {false, true}) {
          SortOptions o;
          o.nullPlacement = r.placement;
          o.algorithm = algorithm;
          o.outputIndices = indices;
          ZELK_ASSIGN(out, SortColumns({rows}, {a}, {r.order}, &o));
          EXPECT_EQ(Ints(out[0]), r.expected) << algorithm << indices << pool;
        }
      }
    }
  }
  // The histogram path of the permutation entry (no nulls, NaN of both signs).
  auto b = C(arrow::float64(), {"[1.0, NaN, -0.0, 0.5, -NaN, 0.0]"});
  SortOptions own_only;
  // With kOwnOnly a declined key is an error instead of a fallback to Arrow, so a permutation
  // returned here must come from the library's own sort.
  own_only.algorithm = SortOptions::kOwnOnly;
  ZELK_ASSIGN(perm, internal::SortIndices(ChunkedArrayList{b}, {kDesc}, &own_only));
  // Descending numbers are rows 0, 3, then the equal zeros 2 and 5. The NaN of row 1 and the -NaN
  // of row 4 count as equal and go last in input order, so the sign bit of a NaN must not enter
  // the ordering.
  EXPECT_EQ(Ints(perm), (std::vector<int64_t>{0, 3, 2, 5, 1, 4}));
}

TEST(SortDispatcher, DeclinesAndFallbacks) {
  auto f = C(arrow::float32(), {"[2, 1, 3]"});
  auto with_null = C(arrow::int64(), {"[2, null, 1]"});
  auto f_null = C(arrow::float32(), {"[2, null, 1]"});
  SortOptions own_only;
  own_only.algorithm = SortOptions::kOwnOnly;
  // The last row has both an unsupported type and a null, and the message speaks of the null: the
  // null check comes before the type check.
  struct Row {
    std::shared_ptr<arrow::ChunkedArray> key;
    std::string message;
  } table[] = {
      {f, "SortIndicesZelk: Unsupported key[0] type: float"},
      {with_null, "SortIndicesZelk: keys[0] has null"},
      {f_null, "SortIndicesZelk: keys[0] has null"},
  };
  for (const auto& r : table) {
    auto res = internal::SortIndices(ChunkedArrayList{r.key}, {kAsc}, &own_only);
    ASSERT_TRUE(res.status().IsNotImplemented());
    // IsDeclined marks the status as "this path does not take the input", which is what lets a
    // caller try another path.
    EXPECT_TRUE(IsDeclined(res.status()));
    EXPECT_EQ(res.status().message(), r.message);
    // The same key now succeeds, because default options let Arrow sort what the own path
    // declined. Only the length is checked, as all three keys have 3 rows.
    ZELK_ASSIGN(perm, internal::SortIndices(ChunkedArrayList{r.key}, {kAsc}, nullptr));
    EXPECT_EQ(perm->length(), 3);
  }
  // A failure other than NotImplemented is not retried through Arrow.
  SortOptions bad;
  // 65 is one more than the 64 bits of a float64 key. The algorithm is left at its default, so a
  // fallback would be open, yet the Invalid status must reach the caller instead of being hidden
  // by a sort through Arrow.
  bad.splitByOptions.argSplitOptions.histogramOptions.startNumBits = 65;
  auto res = internal::SortIndices(ChunkedArrayList{C(arrow::float64(), {"[2, 1]"})}, {kAsc}, &bad);
  EXPECT_TRUE(res.status().IsInvalid());
  EXPECT_EQ(res.status().message(), "startNumBits is greater than BITWIDTH");
  // No rows: an empty uint64 array, never a null pointer.
  ZELK_ASSIGN(empty,
              internal::SortIndices(ChunkedArrayList{C(arrow::int64(), {"[]"})}, {kAsc}, nullptr));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->length(), 0);
  EXPECT_EQ(empty->type_id(), arrow::Type::UINT64);
  // The single-array overload with a null options pointer.
  ZELK_ASSIGN(one, internal::SortIndices(A(arrow::int32(), "[3, 1, 2]"), kDesc, nullptr));
  EXPECT_EQ(Ints(one), (std::vector<int64_t>{0, 2, 1}));
}

TEST(SortColumns, ExtremesTiesAndCallerRecordUnchanged) {
  // The smallest int64 has no positive counterpart, so a descending sort that negated its keys
  // would overflow and misplace row 1. The two zeros check that ties keep rows 2 then 3 in both
  // directions.
  auto k = C(arrow::int64(), {"[9223372036854775807, -9223372036854775808, 0, 0, -1]"});
  auto rows = C(arrow::int64(), {"[0, 1, 2, 3, 4]"});
  SortOptions o;
  o.nullPlacement = 0;
  // A copy taken before the sorts, to show that choices made while sorting are not written back
  // into the caller's options.
  const SortOptions before = o;
  for (int pool : {1, 8}) {
    PoolSize ps(pool);
    ZELK_ASSIGN(asc, SortColumns({rows}, {k}, {kAsc}, &o));
    EXPECT_EQ(Ints(asc[0]), (std::vector<int64_t>{1, 4, 2, 3, 0}));
    ZELK_ASSIGN(desc, SortColumns({rows}, {k}, {kDesc}, &o));
    EXPECT_EQ(Ints(desc[0]), (std::vector<int64_t>{0, 2, 3, 4, 1}));
  }
  EXPECT_FALSE(o.splitByOptions.splitBySecondKey);
  EXPECT_EQ(o.nullPlacement, before.nullPlacement);
}

TEST(SortColumns, DictionaryKeysByCodeWithinOneDictionaryAndUnifiedAcrossSeveral) {
  // One dictionary ["b", "a"]: rows holding b (code 0) come first.
  auto dict_type = arrow::dictionary(arrow::int32(), arrow::utf8());
  // Codes and values disagree on purpose: by code the rows are 1, 3, 0, 2, while by value "a"
  // would come first and give 0, 2, 1, 3.
  auto one = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{
      arrow::DictionaryArray::FromArrays(dict_type, A(arrow::int32(), "[1, 0, 1, 0]"),
                                         A(arrow::utf8(), "[\"b\", \"a\"]"))
          .ValueOrDie()});
  auto rows4 = C(arrow::int64(), {"[0, 1, 2, 3]"});
  ZELK_ASSIGN(by_code, SortColumns({rows4}, {one}, {kAsc}, nullptr));
  EXPECT_EQ(Ints(by_code[0]), (std::vector<int64_t>{1, 3, 0, 2}));
  // Two chunks whose codes mean different values: ordered by value.
  auto two = std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{arrow::DictionaryArray::FromArrays(dict_type, A(arrow::int32(), "[0, 1]"),
                                                            A(arrow::utf8(), "[\"c\", \"d\"]"))
                             .ValueOrDie(),
                         arrow::DictionaryArray::FromArrays(dict_type, A(arrow::int32(), "[0, 1]"),
                                                            A(arrow::utf8(), "[\"a\", \"e\"]"))
                             .ValueOrDie()});
  for (bool own : {true, false}) {
    SortOptions o;
    o.useOwnSort = own;
    ZELK_ASSIGN(by_value, SortColumns({rows4}, {two}, {kAsc}, &o));
    EXPECT_EQ(Ints(by_value[0]), (std::vector<int64_t>{2, 0, 1, 3}));
  }
  // Timestamps sort like their int64 values; the value columns keep their type.
  auto ts = C(arrow::timestamp(arrow::TimeUnit::SECOND), {"[30, 10, 20]"});
  // The column is both key and value, so a conversion made for sorting the key must not leak into
  // the type of the output.
  ZELK_ASSIGN(t, SortColumns({ts}, {ts}, {kDesc}, nullptr));
  EXPECT_TRUE(t[0]->type()->Equals(*ts->type()));
  EXPECT_EQ(Ints(t[0]), (std::vector<int64_t>{30, 20, 10}));
}

TEST(SortColumns, SecondKeySplitKeepsTheNullsOfTheSecondKeyInPlace) {
  // A low-cardinality first key and a second key with nulls: the split by the
  // second key is skipped, so nulls stand where the placement puts them.
  std::vector<std::string> a_chunks, b_chunks, r_chunks;
  auto a = C(arrow::int64(), {"[1, 2, 1, 2, 1, 2]"});
  auto b = C(arrow::float64(), {"[3, 5, null, 4, 1, null]"});
  auto rows = C(arrow::int64(), {"[0, 1, 2, 3, 4, 5]"});
  PoolSize ps(8);
  // Placement acts inside each group of equal first keys, not at the ends of the whole output. In
  // the first row, the group with key 1 gives null row 2, then row 4 (1) and row 0 (3); the group
  // with key 2 follows with null row 5, then rows 3 and 1.
  struct Row {
    std::vector<SortOrder> orders;
    int placement;
    std::vector<int64_t> expected;
  } table[] = {
      {{kAsc, kAsc}, 0, {2, 4, 0, 5, 3, 1}},
      {{kAsc, kDesc}, 1, {0, 4, 2, 1, 3, 5}},
      {{kDesc, kDesc}, 0, {5, 1, 3, 2, 0, 4}},
  };
  for (const auto& r : table) {
    SortOptions o;
    o.nullPlacement = r.placement;
    ZELK_ASSIGN(out, SortColumns({rows}, {a, b}, r.orders, &o));
    EXPECT_EQ(Ints(out[0]), r.expected);
  }
}

TEST(MergeLocalResults, ArrangesPartitionsForTheFirstTwoOrders) {
  internal::ArrayList parts = {A(arrow::int64(), "[1]"), A(arrow::int64(), "[2]"),
                               A(arrow::int64(), "[3]"), A(arrow::int64(), "[4]"),
                               A(arrow::int64(), "[5]")};
  // Partitions per range of the first key: {1, 2}, {3} and {4, 5}. The counts add up to the 5
  // parts.
  const std::vector<uint64_t> groups = {2, 1, 2};
  // Whole partitions are rearranged, never the rows inside them. A descending first key reverses
  // the groups, and the second order decides the direction within a group: descending then
  // ascending gives 4, 5, then 3, then 1, 2. With one order there are no groups and the list is
  // kept or reversed as a whole.
  struct Row {
    std::vector<SortOrder> orders;
    std::vector<uint64_t> groups;
    std::vector<int64_t> expected;
  } table[] = {
      {{kAsc}, {}, {1, 2, 3, 4, 5}},
      {{kDesc}, {}, {5, 4, 3, 2, 1}},
      {{kAsc, kAsc}, groups, {1, 2, 3, 4, 5}},
      {{kAsc, kDesc}, groups, {2, 1, 3, 5, 4}},
      {{kDesc, kDesc}, groups, {5, 4, 3, 2, 1}},
      {{kDesc, kAsc}, groups, {4, 5, 3, 1, 2}},
  };
  for (const auto& r : table) {
    ZELK_ASSIGN(merged, internal::MergeLocalResults(parts, r.orders, r.groups));
    EXPECT_EQ(Ints(merged), r.expected);
  }
}

TEST(SortHelpers, NullSplitConcatAndDecode) {
  auto a = C(arrow::float64(), {"[1, null, NaN, null, 4]"});
  auto b = C(arrow::int64(), {"[null, 1, 2, null, 4]"});
  ChunkedArrayList nv, nk, v2, k2;
  // Only the first key decides. Rows 1 and 3 are null in it and give b values 1 and null; row 0 is
  // null in b alone and stays in the non-null part, where it reads as -1.
  ASSERT_TRUE(internal::split_into_null_notnull_data({b}, {a, b}, nv, nk, v2, k2, true).ok());
  EXPECT_EQ(Ints(nv[0]), (std::vector<int64_t>{1, -1}));
  EXPECT_EQ(Ints(v2[0]), (std::vector<int64_t>{-1, 2, 4}));  // NaN is not null
  EXPECT_EQ(nk.size(), 2u);
  auto empty_first = C(arrow::int64(), {"[]"});
  ZELK_ASSIGN(joined, internal::concat_chunks({empty_first}, {C(arrow::int64(), {"[1, 2]"})}));
  // The empty chunk is kept, so the chunk count is the sum of both inputs and callers must cope
  // with chunks of length 0.
  EXPECT_EQ(joined[0]->num_chunks(), 2);
  EXPECT_EQ(joined[0]->chunk(0)->length(), 0);
  // A dictionary column without chunks has no dictionary to decode, and the result is a column of
  // the null type, not of utf8.
  auto empty_dict = std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{}, arrow::dictionary(arrow::int32(), arrow::utf8()));
  ZELK_ASSIGN(decoded, internal::decodeArray(empty_dict));
  EXPECT_EQ(decoded->type()->id(), arrow::Type::NA);
  auto date = C(arrow::date32(), {"[1, 2]"});
  ZELK_ASSIGN(same, internal::decodeArray(date));
  // A type that needs no decoding comes back as the same object, without a copy.
  EXPECT_EQ(same.get(), date.get());
  ZELK_ASSIGN(dur, internal::decodeArray(C(arrow::duration(arrow::TimeUnit::MILLI), {"[5]"})));
  EXPECT_EQ(dur->type()->id(), arrow::Type::INT64);
}

TEST(Scatter, PlacesValuesAndRefusesBadPositions) {
  auto values = C(arrow::int64(), {"[10, 20]", "[30]"});
  // Position i says where value i goes: 10 to 4, 20 to 0, 30 to 2. The values lie in two chunks
  // and the positions in one, so the two must be matched by row and not by chunk.
  auto idx = C(arrow::int64(), {"[4, 0, 2]"});
  ZELK_ASSIGN(out, Scatter(values, idx, 6));
  ASSERT_EQ(out->num_chunks(), 1);
  EXPECT_EQ(Ints(out), (std::vector<int64_t>{20, -1, 30, -1, 10, -1}));
  EXPECT_EQ(out->null_count(), 3);
  // With a length of 3 the position 4 lies past the end, and its value 10 is dropped without an
  // error.
  ZELK_ASSIGN(dropped, Scatter(values, idx, 3));
  EXPECT_EQ(Ints(dropped), (std::vector<int64_t>{20, -1, 30}));
  ZELK_ASSIGN(none, Scatter(values, idx, 0));
  EXPECT_EQ(none->length(), 0);
  // The length asked for rules even without values: two nulls of the value type.
  ZELK_ASSIGN(empty, Scatter(C(arrow::utf8(), {"[]"}), C(arrow::int64(), {"[]"}), 2));
  EXPECT_EQ(empty->length(), 2);
  EXPECT_EQ(empty->null_count(), 2);
  EXPECT_TRUE(empty->type()->Equals(arrow::utf8()));
  // Slot 1 is null because a null was written to it, slot 3 because nothing was.
  ZELK_ASSIGN(strings, Scatter(C(arrow::utf8(), {"[\"x\", null]", "[\"z\"]"}),
                               C(arrow::int64(), {"[2, 1, 0]"}), 4));
  EXPECT_EQ(strings->chunk(0)->ToString(),
            A(arrow::utf8(), "[\"z\", null, \"x\", null]")->ToString());
  struct Row {
    std::shared_ptr<arrow::ChunkedArray> values, indices;
    arrow::StatusCode code;
    std::string message;
  } table[] = {
      {C(arrow::int64(), {"[1, 2, 3]"}), C(arrow::int64(), {"[0, 1, 2, 3]"}),
       arrow::StatusCode::Invalid, "Scatter: length of values is different of length of indices"},
      {C(arrow::int64(), {"[1, 2]"}), C(arrow::int32(), {"[0, 1]"}),
       arrow::StatusCode::NotImplemented, "Scatter: indices is not int64"},
      {C(arrow::int64(), {"[1, 2]"}), C(arrow::int64(), {"[1, 1]"}), arrow::StatusCode::Invalid,
       "IndexError: Scatter: position 1 is repeated"},
      {C(arrow::int64(), {"[1, 2]"}), C(arrow::int64(), {"[0, -1]"}), arrow::StatusCode::Invalid,
       "IndexError: Scatter: position -1 is negative"},
      {C(arrow::int64(), {"[1, 2]"}), C(arrow::int64(), {"[0, null]"}), arrow::StatusCode::Invalid,
       "IndexError: Scatter: positions hold a null"},
  };
  for (const auto& r : table) {
    // A length of 5 lies beyond the valid positions in the table, so no row of it is affected by
    // the dropping of positions past the end.
    auto res = Scatter(r.values, r.indices, 5);
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.status().code(), r.code);
    EXPECT_EQ(res.status().message(), r.message);
  }
}

}  // namespace
}  // namespace zelk
