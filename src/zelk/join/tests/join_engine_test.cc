// The native engine's parts: the hash map (partitions, keys-unique flag,
// masks, used flags), whole-chunk mode of the probe, slicing, the merge of
// slice results and the never-matched rows of the used-flag road.
#include <random>
#include <set>

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "zelk/join/hash_map.h"
#include "zelk/join/key_filter.h"
#include "zelk/join/native.h"
#include "zelk/join/probe/probe.h"
#include "zelk/join/tests/join_test_util.h"

namespace zelk::jointest {
namespace {

using join::ChunkedIndex;
using join::MultiHashMap;

std::vector<std::pair<int, uint32_t>> Rows(const join::MatchList& m) {
  std::vector<std::pair<int, uint32_t>> out;
  for (uint32_t i = 0; i < m.count; ++i) out.emplace_back(m.rows[i].chunk, m.rows[i].row);
  return out;
}

template <typename K>
std::pair<MultiHashMap<typename join::KeyStore<K>::type>, bool> Build(
    const std::shared_ptr<ChunkedArray>& key, const std::shared_ptr<ChunkedArray>& mask = nullptr,
    bool usedFlags = false) {
  auto r = join::makeMultiHashMap<K>(key, mask, usedFlags);
  EXPECT_TRUE(r.ok()) << r.status().ToString();
  return std::move(r).ValueOrDie();
}

TEST(JoinHashMap, KeysUniqueCountsSelectedNonNullRows) {
  struct Row {
    std::vector<std::string> keys;
    std::vector<std::string> mask;  // empty: no mask
    bool unique;
  };
  for (const Row& row : std::vector<Row>{{{"[]"}, {}, true},
                                         {{}, {}, true},
                                         {{"[1, 2]", "[3]"}, {}, true},
                                         {{"[1, null, 2]"}, {}, true},  // a null key is in no list
                                         {{"[1, 2]", "[2]"}, {}, false},
                                         {{"[5, 7, 5, 7]"}, {"[false, true, null, true]"}, false},
                                         {{"[5, 5, 7]"}, {"[true, false, true]"}, true},
                                         {{"[5, null]"}, {"[true, true]"}, true},
                                         {{"[5, 5]"}, {"[false, null]"}, true}}) {
    auto key = C(arrow::int32(), row.keys);
    auto mask = row.mask.empty() ? nullptr : C(arrow::boolean(), row.mask);
    auto built = Build<int32_t>(key, mask);
    EXPECT_EQ(built.second, row.unique) << ::testing::PrintToString(row.keys);
  }
  // Mask [false, true, null, true] over [5, 7, 5, 7]: 7 -> rows 1, 3; 5 absent.
  auto built = Build<int32_t>(C(arrow::int32(), {"[5, 7, 5, 7]"}),
                              C(arrow::boolean(), {"[false, true, null, true]"}));
  EXPECT_EQ(Rows(built.first.find(7)), (std::vector<std::pair<int, uint32_t>>{{0, 1}, {0, 3}}));
  EXPECT_EQ(built.first.find(5).count, 0u);
}

TEST(JoinHashMap, ListsHoldEveryRowOnceInOrder) {
  PoolSize pool(8);
  std::mt19937_64 rng(3);
  const int64_t n = 1000000;
  arrow::Int64Builder b;
  std::vector<std::vector<int64_t>> expected(300000);
  for (int64_t i = 0; i < n; ++i) {
    // Multiples of 2^20 (keys whose low bits agree) with repeats.
    const int64_t k = static_cast<int64_t>(rng() % 300000);
    ASSERT_TRUE(b.Append(k << 20).ok());
    expected[k].push_back(i);
  }
  const uint64_t distinct =
      std::count_if(expected.begin(), expected.end(), [](const auto& v) { return !v.empty(); });
  std::shared_ptr<arrow::Array> a;
  ASSERT_TRUE(b.Finish(&a).ok());
  // Chunks of 100,000 rows with an offset.
  arrow::ArrayVector chunks;
  for (int64_t from = 0; from < n; from += 100000) chunks.push_back(a->Slice(from, 100000));
  auto key = std::make_shared<ChunkedArray>(chunks);
  auto built = Build<int64_t>(key);
  EXPECT_FALSE(built.second);
  const auto& map = built.first;
  EXPECT_EQ(map.distinctKeys(), distinct);
  for (int64_t k = 0; k < 300000; ++k) {
    const auto& rows = expected[k];
    auto m = map.find(k << 20);
    ASSERT_EQ(m.count, rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(int64_t(m.rows[i].chunk) * 100000 + m.rows[i].row, rows[i]);
    }
  }
  EXPECT_EQ(map.find(12345).count, 0u);
  // Mixed hash bits: keys sharing their low bits still fill every partition
  // about evenly.
  ASSERT_GT(map.numPartitions(), 8);
  uint64_t lo = UINT64_MAX, hi = 0;
  for (const auto& p : map.partitions) {
    lo = std::min(lo, p.size);
    hi = std::max(hi, p.size);
  }
  EXPECT_GT(lo * 2, hi) << lo << " " << hi;
}

TEST(JoinHashMap, MaskedListsHoldEverySelectedRowInOrder) {
  // A mask that selects 1 row in 50, with one stretch of 3000 rows all
  // selected, over chunks sliced off a larger array; keys repeat and some are
  // missing. Every selected row with a key is in its key's list once, in
  // order (the build walks the selected rows in batches, and a batch may end
  // anywhere in a run of them).
  PoolSize pool(4);
  std::mt19937_64 rng(5);
  const int64_t n = 300000;
  arrow::Int64Builder keys;
  arrow::StringBuilder texts;
  arrow::BooleanBuilder selected;
  std::vector<std::vector<int64_t>> expected(5000);
  for (int64_t i = 0; i < n + 7; ++i) {
    const int64_t k = static_cast<int64_t>(rng() % 5000);
    const bool missing = i % 97 == 0;
    const bool take = (i >= 100000 && i < 103000) || rng() % 50 == 0;
    ASSERT_TRUE((missing ? keys.AppendNull() : keys.Append(k)).ok());
    ASSERT_TRUE((missing ? texts.AppendNull() : texts.Append("k" + std::to_string(k))).ok());
    ASSERT_TRUE(selected.Append(take).ok());
    if (i >= 7 && take && !missing) expected[k].push_back(i - 7);
  }
  std::shared_ptr<arrow::Array> a, t, m;
  ASSERT_TRUE(keys.Finish(&a).ok());
  ASSERT_TRUE(texts.Finish(&t).ok());
  ASSERT_TRUE(selected.Finish(&m).ok());
  // Chunks of 70,000 rows (the last shorter), 7 rows into the arrays.
  arrow::ArrayVector keyChunks, textChunks, maskChunks;
  for (int64_t from = 0; from < n; from += 70000) {
    const int64_t len = std::min<int64_t>(70000, n - from);
    keyChunks.push_back(a->Slice(7 + from, len));
    textChunks.push_back(t->Slice(7 + from, len));
    maskChunks.push_back(m->Slice(7 + from, len));
  }
  auto mask = std::make_shared<ChunkedArray>(maskChunks);
  auto globalRow = [](const ChunkedIndex& r) { return int64_t(r.chunk) * 70000 + r.row; };
  auto intMap = Build<int64_t>(std::make_shared<ChunkedArray>(keyChunks), mask);
  auto textMap = Build<std::string_view>(std::make_shared<ChunkedArray>(textChunks), mask);
  for (int64_t k = 0; k < 5000; ++k) {
    const std::string text = "k" + std::to_string(k);
    for (const join::MatchList& found :
         {intMap.first.find(k), textMap.first.find(std::string_view(text))}) {
      ASSERT_EQ(found.count, expected[k].size()) << k;
      for (uint32_t i = 0; i < found.count; ++i) {
        ASSERT_EQ(globalRow(found.rows[i]), expected[k][i]) << k;
      }
    }
  }
}

TEST(JoinHashMap, StringKeysAndPartitionOfHash) {
  // Text of 32- and 64-bit offsets, the second chunk a slice.
  for (const auto& type : {arrow::utf8(), arrow::large_utf8()}) {
    auto tail = A(type, R"(["x", "abc", null, "\u00c3x", ""])")->Slice(1);
    auto key =
        std::make_shared<ChunkedArray>(arrow::ArrayVector{A(type, R"(["abc", "", "abd"])"), tail});
    auto built = Build<std::string_view>(key);
    const auto& map = built.first;
    EXPECT_EQ(Rows(map.find("abc")), (std::vector<std::pair<int, uint32_t>>{{0, 0}, {1, 0}}))
        << type->ToString();
    EXPECT_EQ(Rows(map.find("")), (std::vector<std::pair<int, uint32_t>>{{0, 1}, {1, 3}}));
    EXPECT_EQ(map.find("abd").count, 1u);
    EXPECT_EQ(map.find("\xc3\x83x").count, 1u);
    EXPECT_EQ(map.find("ab").count, 0u);
    EXPECT_EQ(map.find("x").count, 0u);
    EXPECT_FALSE(built.second);
  }
  // The partition is the top bits of the hash.
  MultiHashMap<int64_t> m;
  for (int bits : {0, 2, 9}) {
    m.partBits = bits;
    EXPECT_EQ(m.PartitionOf(~uint64_t{0}), (1 << bits) - 1);
    EXPECT_EQ(m.PartitionOf(uint64_t{1} << 63), bits == 0 ? 0 : 1 << (bits - 1));
    EXPECT_EQ(m.PartitionOf(12345), 0);
  }
  EXPECT_EQ(join::PartitionBitsFor(0), 0);
  EXPECT_EQ(join::PartitionBitsFor(8192), 0);
  EXPECT_EQ(join::PartitionBitsFor(8193), 1);
  EXPECT_EQ(join::PartitionBitsFor(int64_t{1} << 40), 10);
}

TEST(JoinHashMap, UsedFlags) {
  // One flag per build row, chunk for chunk (an empty chunk gets an empty
  // array); with a mask the selected rows are kept.
  auto key = C(arrow::int64(), {"[1, 2]", "[]", "[3, null, 4]"});
  auto mask = C(arrow::boolean(), {"[true, false]", "[]", "[null, true, true]"});
  auto built = Build<int64_t>(key, mask, true);
  const auto& map = built.first;
  ASSERT_EQ(map.usedFlags->num_chunks(), 3);
  EXPECT_EQ(map.usedFlags->type()->id(), arrow::Type::INT8);
  EXPECT_EQ(RowTexts({map.usedFlags}), (std::vector<std::string>{"0|", "0|", "0|", "0|", "0|"}));
  ASSERT_EQ(map.selectedRows.size(), 3u);
  EXPECT_EQ(map.selectedRows[2]->type_id(), arrow::Type::UINT16);
  EXPECT_EQ(map.selectedRows[2]->ToString(), A(arrow::uint16(), "[1, 2]")->ToString());
  // No chunks at all: an empty flag set of the flag type.
  auto none = Build<int64_t>(std::make_shared<ChunkedArray>(arrow::ArrayVector{}, arrow::int64()),
                             nullptr, true);
  EXPECT_EQ(none.first.usedFlags->num_chunks(), 0);
  EXPECT_TRUE(none.first.usedFlags->type()->Equals(arrow::int8()));
  EXPECT_TRUE(none.second);
}

// ---------------------------------------------------------------------------
// Probe
// ---------------------------------------------------------------------------

struct ProbeFixture {
  std::shared_ptr<ChunkedArray> buildKey = C(arrow::int64(), {"[1, 2, 3]", "[4, 5]"});
  std::shared_ptr<ChunkedArray> buildValue =
      C(arrow::utf8(), {R"(["a", "b", "c"])", R"(["d", "e"])"});
  MultiHashMap<int64_t> map;
  ProbeFixture() {
    auto r = join::makeMultiHashMap<int64_t>(buildKey, nullptr, false);
    EXPECT_TRUE(r.ok() && r->second);
    map = std::move(r->first);
  }
  join::ProbeResult Probe(const std::shared_ptr<ChunkedArray>& probeKey, JoinType type,
                          const std::shared_ptr<ChunkedArray>& mask = nullptr) {
    auto r =
        join::probeSlice<int64_t, true, false>(probeKey, mask, {probeKey}, {buildValue}, map, type);
    EXPECT_TRUE(r.ok()) << r.status().ToString();
    return std::move(r).ValueOrDie();
  }
};

std::vector<const arrow::Array*> Objects(const join::ArrayVector& v) {
  std::vector<const arrow::Array*> out;
  for (const auto& a : v) out.push_back(a.get());
  return out;
}

TEST(JoinProbe, WholeChunkMode) {
  ProbeFixture f;
  // Every key found (inner), or any left outer probe without a mask: the
  // probe side is the key column's chunks themselves.
  auto all = C(arrow::int64(), {"[1, 2]", "[]", "[5, 5, 3]"});
  auto inner = f.Probe(all, JoinType::INNER);
  EXPECT_EQ(Objects(inner.leftChunks[0]), Objects(all->chunks()));
  auto someNull = C(arrow::int64(), {"[1, null]", "[9, 5]"});
  auto outer = f.Probe(someNull, JoinType::LEFT_OUTER);
  EXPECT_EQ(Objects(outer.leftChunks[0]), Objects(someNull->chunks()));
  EXPECT_EQ(RowTexts({std::make_shared<ChunkedArray>(outer.rightChunks[0])}),
            (std::vector<std::string>{"a|", "null|", "null|", "e|"}));
  // First miss at row 5 of chunk 1: chunk 0 passes, the rest is built, and a
  // later fully matched chunk is copied, not passed.
  auto miss = C(arrow::int64(), {"[1, 2]", "[1, 2, 3, 4, 5, 9, 5]", "[4, 4]"});
  auto r = f.Probe(miss, JoinType::INNER);
  ASSERT_EQ(r.leftChunks[0].size(), 2u);
  EXPECT_EQ(r.leftChunks[0][0].get(), miss->chunk(0).get());
  EXPECT_EQ(RowTexts({std::make_shared<ChunkedArray>(r.leftChunks[0])}),
            RowTexts({C(arrow::int64(), {"[1, 2, 1, 2, 3, 4, 5, 5, 4, 4]"})}));
  EXPECT_EQ(RowTexts({std::make_shared<ChunkedArray>(r.rightChunks[0])}),
            RowTexts({C(arrow::utf8(), {R"(["a","b","a","b","c","d","e","e","d","d"])"})}));
  // A miss at row 0: nothing caught up, nothing passed.
  auto first = C(arrow::int64(), {"[9, 1]"});
  r = f.Probe(first, JoinType::INNER);
  EXPECT_NE(r.leftChunks[0][0].get(), first->chunk(0).get());
  EXPECT_EQ(RowTexts({std::make_shared<ChunkedArray>(r.leftChunks[0])}),
            (std::vector<std::string>{"1|"}));
  // A mask or a null key (inner): no pass-through.
  r = f.Probe(all, JoinType::INNER,
              C(arrow::boolean(), {"[true, true]", "[]", "[true, null, false]"}));
  EXPECT_EQ(RowTexts({std::make_shared<ChunkedArray>(r.leftChunks[0])}),
            (std::vector<std::string>{"1|", "2|", "5|"}));
  r = f.Probe(someNull, JoinType::INNER);
  EXPECT_EQ(RowTexts({std::make_shared<ChunkedArray>(r.leftChunks[0])}),
            (std::vector<std::string>{"1|", "5|"}));
  // Mask without a true entry: one empty chunk per column.
  r = f.Probe(all, JoinType::LEFT_OUTER,
              C(arrow::boolean(), {"[false, null]", "[]", "[false, false, null]"}));
  ASSERT_EQ(r.leftChunks[0].size(), 1u);
  EXPECT_EQ(r.leftChunks[0][0]->length(), 0);
  EXPECT_EQ(r.rightChunks[0][0]->length(), 0);
}

TEST(JoinProbe, SlicesFollowThePoolCapacity) {
  // Left outer join of N rows that all pass through: one build-side chunk
  // per probed slice, as long as the slice; one slice per pool thread, but
  // none for less than 4096 rows (a few rows are probed in one).
  PoolSize pool(4);
  ProbeFixture f;
  for (auto [n, lengths] :
       std::vector<std::pair<int, std::vector<int64_t>>>{{0, {0}},
                                                         {3, {3}},
                                                         {4096, {4096}},
                                                         {4097, {2049, 2048}},
                                                         {10000, {3334, 3334, 3332}},
                                                         {20000, {5000, 5000, 5000, 5000}}}) {
    arrow::Int64Builder b;
    for (int i = 0; i < n; ++i) ASSERT_TRUE(b.Append(i % 7).ok());
    std::shared_ptr<arrow::Array> a;
    ASSERT_TRUE(b.Finish(&a).ok());
    auto key = std::make_shared<ChunkedArray>(arrow::ArrayVector{a});
    auto r = join::makeResult<int64_t, false>(key, nullptr, {key}, {f.buildValue}, f.map,
                                              JoinType::LEFT_OUTER, true);
    ASSERT_TRUE(r.ok()) << r.status().ToString();
    std::vector<int64_t> got;
    for (const auto& c : r->rightColumns[0]->chunks()) got.push_back(c->length());
    EXPECT_EQ(got, lengths) << n;
  }
}

TEST(JoinAssembly, MergeOfSlices) {
  auto i32 = [](const std::string& j) { return A(arrow::int32(), j); };
  std::vector<std::vector<join::ArrayVector>> pieces = {
      {{i32("[1]"), i32("[2]")}, {i32("[3]")}}, {}, {{i32("[]")}, {i32("[4, 5]")}}};
  auto r = join::mergeSliceResults(2, 3, [&](int i) { return &pieces[i]; });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)[0]->num_chunks(), 3);
  EXPECT_EQ((*r)[1]->num_chunks(), 2);
  EXPECT_EQ(RowTexts({(*r)[1]}), (std::vector<std::string>{"3|", "4|", "5|"}));
  // No column: nothing to do. No piece: every column fails, the lowest wins.
  EXPECT_TRUE(join::mergeSliceResults(0, 3, [&](int i) { return &pieces[i]; })->empty());
  auto none = join::mergeSliceResults(2, 0, [&](int i) { return &pieces[i]; });
  EXPECT_FALSE(none.ok());
  std::vector<std::vector<join::ArrayVector>> mixed = {
      {{i32("[1]")}, {i32("[1]")}, {i32("[1]")}},
      {{i32("[1]")}, {A(arrow::int64(), "[1]")}, {A(arrow::float64(), "[1]")}}};
  auto bad = join::mergeSliceResults(3, 2, [&](int i) { return &mixed[i]; });
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.status().IsTypeError()) << bad.status().ToString();
}

TEST(JoinAssembly, MaskCountOfLargeMasks) {
  // Masks long enough to be counted in pieces on the pool: chunks of uneven
  // lengths (one a slice that starts inside a byte) whose ends fall inside
  // the pieces, with nulls, which never count. Every pool size gives the
  // row-by-row count.
  const int64_t n = 9'000'011;
  arrow::BooleanBuilder b;
  ASSERT_TRUE(b.Reserve(n + 5).ok());
  for (int64_t i = 0; i < n + 5; ++i) {
    if (i % 13 == 5) {
      b.UnsafeAppendNull();
    } else {
      b.UnsafeAppend(((static_cast<uint64_t>(i) * 2654435761u) >> 9) % 3 == 0);
    }
  }
  std::shared_ptr<arrow::Array> all;
  ASSERT_TRUE(b.Finish(&all).ok());
  const auto& bits = static_cast<const arrow::BooleanArray&>(*all);
  arrow::ArrayVector chunks;
  int64_t expected = 0;
  const std::vector<std::pair<int64_t, int64_t>> ranges = {
      {0, 1}, {1, 3'000'000}, {3'000'005, 3'000'005}, {3'000'005, 7'777'777}, {7'777'777, n + 5}};
  for (auto [from, to] : ranges) {
    chunks.push_back(all->Slice(from, to - from));
    for (int64_t i = from; i < to; ++i) expected += bits.IsValid(i) && bits.Value(i);
  }
  auto mask = std::make_shared<ChunkedArray>(chunks, arrow::boolean());
  for (int size : {1, 3, 8}) {
    PoolSize pool(size);
    EXPECT_EQ(join::countMask(mask), expected) << size;
    EXPECT_EQ(join::SideRows(nullptr, mask), expected) << size;
  }
}

TEST(JoinAssembly, UnmatchedBuildRows) {
  // Build chunk 0 rows a, b, c with flags 1, 0, 0; chunk 1 rows d, e with
  // flags 0, 1: after the slices come b, c, then d.
  auto build = C(arrow::utf8(), {R"(["a", "b", "c"])", R"(["d", "e"])"});
  auto probe = C(arrow::int32(), {"[7]"});
  auto flags = C(arrow::int8(), {"[1, 0, 0]", "[0, 1]"});
  std::vector<join::ProbeResult> slices(2);
  slices[0].leftChunks = {{A(arrow::int32(), "[7]")}};
  slices[0].rightChunks = {{A(arrow::utf8(), R"(["a"])")}};
  auto r = join::appendUnsedRows({probe}, {build}, slices, flags, {});
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  EXPECT_EQ(RowTexts({r->leftColumns[0], r->rightColumns[0]}),
            (std::vector<std::string>{"7|a|", "null|b|", "null|c|", "null|d|"}));
  // With a build mask selecting rows 0 and 2 of flags 0, 0, 1 only row 0 is
  // appended; any non-zero flag counts as matched.
  auto build1 = C(arrow::utf8(), {R"(["a", "b", "c"])"});
  auto flags1 = C(arrow::int8(), {"[0, 0, 5]"});
  r = join::appendUnsedRows({}, {build1}, slices, flags1, {A(arrow::uint32(), "[0, 2]")});
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  EXPECT_TRUE(r->leftColumns.empty());
  EXPECT_EQ(RowTexts({r->rightColumns[0]}), (std::vector<std::string>{"a|", "a|"}));
  // Index arrays of another type are refused.
  for (auto type : {arrow::uint64(), arrow::int32()}) {
    auto bad = join::appendUnsedRows({}, {build1}, slices, flags1, {A(type, "[0]")});
    ASSERT_FALSE(bad.ok());
    EXPECT_TRUE(bad.status().IsNotImplemented());
    EXPECT_EQ(bad.status().message(), "index type : " + type->ToString());
  }
  // No build chunk: the plain merge.
  r = join::appendUnsedRows(
      {probe}, {}, slices, std::make_shared<ChunkedArray>(arrow::ArrayVector{}, arrow::int8()), {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->leftColumns[0]->length(), 1);
}

// The filter's test of 64 keys at once answers as its test of each key, for
// filters of one word pair up to the largest, over keys added and not.
TEST(JoinKeyFilter, WordTestAgreesWithTheKeyTest) {
  if (!join::KeyFilter::WordTests()) GTEST_SKIP() << "no AVX2";
  std::mt19937_64 random(113);
  for (uint64_t size : {uint64_t{2}, uint64_t{64}, uint64_t{1} << 10, uint64_t{1} << 15}) {
    join::KeyFilter filter;
    filter.Reset(size);
    std::vector<int64_t> added;
    for (uint64_t i = 0; i < size * 3; ++i) {
      // Small, negative and wide keys, as key columns hold them.
      const int64_t key = i % 3 == 0   ? static_cast<int64_t>(random() % 100000)
                          : i % 3 == 1 ? -static_cast<int64_t>(random() % 1000)
                                       : static_cast<int64_t>(random());
      added.push_back(key);
      filter.Add(join::KeyFilter::Spread(static_cast<uint64_t>(key)));
    }
    for (int round = 0; round < 64; ++round) {
      std::vector<int64_t> keys(64);
      for (int j = 0; j < 64; ++j) {
        keys[j] = (random() & 1) ? added[random() % added.size()] : static_cast<int64_t>(random());
      }
      uint64_t expected = 0;
      for (int j = 0; j < 64; ++j) {
        const uint64_t spread = join::KeyFilter::Spread(static_cast<uint64_t>(keys[j]));
        expected |= uint64_t{join::KeyFilter::Holds(filter.words.data(), filter.shift, spread)}
                    << j;
      }
      ASSERT_EQ(join::KeyFilter::HoldsWord(filter.words.data(), filter.shift, keys.data()),
                expected)
          << "filter of " << size << " words, round " << round;
    }
  }
}

// The exact form holds its keys and no other value, in and around its range
// and at the ends of int64 (a key out of range meets the zero word past the
// end), key by key and 64 keys at once; the form is taken where it is no
// larger than the hashed one or that one is crowded.
TEST(JoinKeyFilter, ExactFormHoldsItsKeysOnly) {
  std::mt19937_64 random(7);
  struct Case {
    int64_t lo;
    uint64_t span;
  };
  for (const Case& c : {Case{0, 0}, Case{-5, 63}, Case{100, 64}, Case{-1000, 4095},
                        Case{INT64_MIN, 200}, Case{INT64_MAX - 300, 300}}) {
    join::KeyFilter filter;
    filter.ResetExact(c.lo, c.span);
    std::set<int64_t> added = {c.lo, static_cast<int64_t>(static_cast<uint64_t>(c.lo) + c.span)};
    for (uint64_t i = 0; i < c.span / 3; ++i) {
      added.insert(static_cast<int64_t>(static_cast<uint64_t>(c.lo) + random() % (c.span + 1)));
    }
    for (int64_t key : added) filter.AddExact(key);
    std::vector<int64_t> probes = {INT64_MIN, INT64_MIN + 1, -1, 0, 1, INT64_MAX - 1, INT64_MAX};
    for (int64_t d = -130; d <= static_cast<int64_t>(c.span) + 130; ++d) {
      probes.push_back(
          static_cast<int64_t>(static_cast<uint64_t>(c.lo) + static_cast<uint64_t>(d)));
    }
    while (probes.size() % 64 != 0) probes.push_back(static_cast<int64_t>(random()));
    for (size_t at = 0; at < probes.size(); at += 64) {
      uint64_t expected = 0;
      for (int j = 0; j < 64; ++j) {
        const int64_t key = probes[at + j];
        const bool held = added.count(key) != 0;
        ASSERT_EQ(
            join::KeyFilter::HoldsExact(filter.words.data(), filter.exactWords, filter.base, key),
            held)
            << "range " << c.lo << " + " << c.span << ", key " << key;
        expected |= uint64_t{held} << j;
      }
      ASSERT_EQ(join::KeyFilter::HoldsExactWord(filter.words.data(), filter.exactWords, filter.base,
                                                probes.data() + at),
                expected)
          << "range " << c.lo << " + " << c.span << ", keys from " << at;
    }
  }
  struct Choice {
    int64_t keys;
    uint64_t span;
    uint64_t hashedWords;
    bool exact;
  };
  for (const Choice& c : {
           Choice{150000, 750000, 1 << 15, true},     // no larger than the hashed form
           Choice{730000, 30000000, 1 << 15, true},   // crowded hashed form, 41 values a key
           Choice{287000, 30000000, 1 << 15, false},  // 104 values a key
           Choice{230000, 30000000, 1 << 15, false},  // hashed form not crowded
           Choice{900000, 60000000, 1 << 15, false},  // more than 2^19 words
           Choice{100, 500, 0, false},                // no filter at all
           Choice{100, uint64_t{1} << 50, 64, false},
       }) {
    EXPECT_EQ(join::KeyFilterExact(c.keys, c.span, c.hashedWords), c.exact)
        << c.keys << " keys over " << c.span;
  }
}

}  // namespace
}  // namespace zelk::jointest
