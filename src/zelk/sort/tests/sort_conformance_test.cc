// Sort conformance: random tables of 1 to 3 keys, every order and null
// placement, many chunkings, pool sizes 1, 3 and 8, every path. The
// permutation must equal Arrow's stable sort_indices of the same keys (with
// dictionary keys compared by value: their dictionaries are sorted subsets of
// one universe, so the unified codes follow the values).
#include <cmath>
#include <limits>
#include <random>

#include <arrow/compute/api.h>

#include "zelk/sort/sort.h"
#include "zelk/sort/tests/sort_test_util.h"

namespace zelk {
namespace {

using arrow::compute::SortOrder;
using testing::Ints;
using testing::PoolSize;

// Random key columns are sorted by several paths, and each result is compared with one reference
// permutation. Generate builds each key twice over the same cuts, once for the sort and once for
// Arrow, and Reference runs Arrow on the second set. The payload column holds the row numbers 0 to
// n-1, so the sorted payload is itself the permutation. The random draws come from one seeded
// engine in a fixed sequence, so adding or removing a draw changes the data of later cases. Two
// further tests cover large key ranges and small tables with written-out orders.
enum class KeyType { kInt32, kInt64, kUInt64, kFloat, kDouble, kString, kDictionary, kTimestamp };

// Both columns hold the same rows, nulls and chunk lengths. They differ only for dictionary keys,
// where the reference holds the decoded strings.
struct Generated {
  std::shared_ptr<arrow::ChunkedArray> key;        // what the sort gets
  std::shared_ptr<arrow::ChunkedArray> reference;  // what Arrow's reference sort gets
};

// Returns chunks + 1 ascending cut points, with 0 and n at the ends. Equal points are allowed and
// make empty chunks: n = 7 with cuts 0, 2, 2, 7 gives lengths 2, 0 and 5.
std::vector<int64_t> Cuts(std::mt19937_64& rng, int64_t n, int chunks) {
  std::vector<int64_t> cuts{0, n};
  std::uniform_int_distribution<int64_t> at(0, n);
  for (int i = 1; i < chunks; ++i) cuts.push_back(at(rng));
  std::sort(cuts.begin(), cuts.end());
  return cuts;
}

// The chunks are slices that share the buffers of the whole array, so later ones start at a
// non-zero offset and the sort must honour it.
std::shared_ptr<arrow::ChunkedArray> Chunk(const std::shared_ptr<arrow::Array>& a,
                                           const std::vector<int64_t>& cuts) {
  arrow::ArrayVector v;
  for (size_t i = 0; i + 1 < cuts.size(); ++i)
    v.push_back(a->Slice(cuts[i], cuts[i + 1] - cuts[i]));
  return std::make_shared<arrow::ChunkedArray>(v, a->type());
}

// A cardinality of 0 asks for the full value range, except for dictionary keys, where it leaves a
// single word. Small cardinalities make many ties, and ties are what shows whether a path is
// stable.
Generated Generate(std::mt19937_64& rng, KeyType type, int64_t n, const std::vector<int64_t>& cuts,
                   double null_rate, int cardinality) {
  std::bernoulli_distribution is_null(null_rate);
  std::uniform_int_distribution<int64_t> pick(0, cardinality - 1);
  std::uniform_int_distribution<int64_t> wide(std::numeric_limits<int64_t>::min(),
                                              std::numeric_limits<int64_t>::max());
  // Centres the small ranges on zero so that both signs occur: cardinality 3 gives -1, 0 and 1,
  // and 40 gives -20 to 19.
  auto value = [&]() -> int64_t {
    return cardinality > 0 ? pick(rng) - cardinality / 2 : wide(rng);
  };
  std::unique_ptr<arrow::ArrayBuilder> builder;
  switch (type) {
    case KeyType::kInt32: {
      arrow::Int32Builder b;
      for (int64_t i = 0; i < n; ++i) {
        // For the full range, shifting right by 32 keeps the upper half of the 64-bit draw with
        // its sign, so the value always fits an int32.
        if (is_null(rng)) {
          (void)b.AppendNull();
        } else {
          (void)b.Append(static_cast<int32_t>(cardinality > 0 ? value() : wide(rng) >> 32));
        }
      }
      auto a = b.Finish().ValueOrDie();
      return {Chunk(a, cuts), Chunk(a, cuts)};
    }
    case KeyType::kInt64:
    case KeyType::kTimestamp: {
      arrow::Int64Builder b;
      for (int64_t i = 0; i < n; ++i) {
        if (is_null(rng)) {
          (void)b.AppendNull();
        } else {
          (void)b.Append(value());
        }
      }
      auto a = b.Finish().ValueOrDie();
      if (type == KeyType::kTimestamp) {
        // The data is copied before its type is changed, or the int64 array would change too. The
        // second MakeArray is needed because the first built an int64 array object; only a new one
        // takes the timestamp class.
        auto ts = arrow::MakeArray(a->data()->Copy());
        ts->data()->type = arrow::timestamp(arrow::TimeUnit::NANO);
        auto t = arrow::MakeArray(ts->data());
        return {Chunk(t, cuts), Chunk(t, cuts)};
      }
      return {Chunk(a, cuts), Chunk(a, cuts)};
    }
    // Negative values wrap, so -1 becomes the largest uint64. Small cardinalities therefore sit at
    // both ends of the range and expose a signed comparison.
    case KeyType::kUInt64: {
      arrow::UInt64Builder b;
      for (int64_t i = 0; i < n; ++i) {
        if (is_null(rng)) {
          (void)b.AppendNull();
        } else {
          (void)b.Append(static_cast<uint64_t>(value()));
        }
      }
      auto a = b.Finish().ValueOrDie();
      return {Chunk(a, cuts), Chunk(a, cuts)};
    }
    case KeyType::kFloat:
    case KeyType::kDouble: {
      arrow::DoubleBuilder b;
      // Draws 0 to 4 out of 0 to 19 replace the value, so about a quarter of the non-null rows are
      // NaN, a signed zero or an infinity.
      std::uniform_int_distribution<int> special(0, 19);
      for (int64_t i = 0; i < n; ++i) {
        if (is_null(rng)) {
          (void)b.AppendNull();
          continue;
        }
        const int s = special(rng);
        // Quarters are exact in binary, so cardinality 3 gives -0.25, 0 and 0.25. The full range
        // is scaled by 2^-40, from 2^63 down to magnitudes of at most 2^23.
        double v = cardinality > 0 ? static_cast<double>(value()) / 4
                                   : std::ldexp(static_cast<double>(wide(rng)), -40);
        // NaNs of both signs must tie with each other, and so must both zeros. A path that
        // compared raw bits would order them by sign instead of by row.
        if (s == 0) v = std::nan("");
        if (s == 1) v = -std::nan("");
        if (s == 2) v = -0.0;
        if (s == 3) v = 0.0;
        if (s == 4)
          v = (i % 2) ? std::numeric_limits<double>::infinity()
                      : -std::numeric_limits<double>::infinity();
        (void)b.Append(v);
      }
      std::shared_ptr<arrow::Array> a = b.Finish().ValueOrDie();
      // The cast can round different doubles to one float and so add ties. Key and reference are
      // both cut from the cast array, so they see the same ones.
      if (type == KeyType::kFloat) a = arrow::compute::Cast(*a, arrow::float32()).ValueOrDie();
      return {Chunk(a, cuts), Chunk(a, cuts)};
    }
    case KeyType::kString: {
      arrow::StringBuilder b;
      for (int64_t i = 0; i < n; ++i) {
        if (is_null(rng)) {
          (void)b.AppendNull();
        } else {
          const int64_t v = value();
          // Shared prefixes longer than 8 bytes and empty strings included.
          std::string s = (v % 3 == 0) ? "common-prefix-" : "";
          // 9 gives "common-prefix-9", 10 gives "10", and 21 is emptied by the next line because 7
          // divides it. Different numbers can thus tie as empty strings.
          s += std::to_string(v);
          if (v % 7 == 0) s.clear();
          (void)b.Append(s);
        }
      }
      auto a = b.Finish().ValueOrDie();
      return {Chunk(a, cuts), Chunk(a, cuts)};
    }
    case KeyType::kDictionary: {
      // One universe u000..u099; each chunk gets its own sorted dictionary.
      arrow::ArrayVector chunks, refs;
      std::uniform_int_distribution<int> word(0, 99);
      for (size_t c = 0; c + 1 < cuts.size(); ++c) {
        const int64_t m = cuts[c + 1] - cuts[c];
        std::vector<std::string> rows(m);
        std::vector<bool> nulls(m);
        std::vector<std::string> dict;
        for (int64_t i = 0; i < m; ++i) {
          char buf[16];  // room for any int: -O1 cannot bound the value
          // The zero padding makes text order follow number order, as in u009 before u010. The
          // modulus is kept between 1 and 100, so cardinality 0 yields only u000 and 1000 uses all
          // the words.
          std::snprintf(buf, sizeof(buf), "u%03d",
                        word(rng) % std::max(1, std::min(cardinality, 100)));
          rows[i] = buf;
          nulls[i] = is_null(rng);
          // Words of null rows go in as well, so a dictionary may hold entries that no code refers
          // to.
          dict.push_back(rows[i]);
        }
        // unique drops only adjacent repeats, and lower_bound below needs sorted input, so the
        // sort has to come first.
        std::sort(dict.begin(), dict.end());
        dict.erase(std::unique(dict.begin(), dict.end()), dict.end());
        arrow::StringBuilder db, rb;
        for (const auto& d : dict) (void)db.Append(d);
        arrow::Int32Builder ib;
        // Rows u002, u000, u002 give the dictionary u000, u002 and the codes 1, 0, 1. In a chunk
        // that holds only u002 its code is 0, so codes of different chunks cannot be compared
        // directly.
        for (int64_t i = 0; i < m; ++i) {
          if (nulls[i]) {
            (void)ib.AppendNull();
            (void)rb.AppendNull();
          } else {
            (void)ib.Append(static_cast<int32_t>(
                std::lower_bound(dict.begin(), dict.end(), rows[i]) - dict.begin()));
            (void)rb.Append(rows[i]);
          }
        }
        auto dict_array = db.Finish().ValueOrDie();
        auto idx = ib.Finish().ValueOrDie();
        chunks.push_back(arrow::DictionaryArray::FromArrays(
                             arrow::dictionary(arrow::int32(), arrow::utf8()), idx, dict_array)
                             .ValueOrDie());
        refs.push_back(rb.Finish().ValueOrDie());
      }
      return {std::make_shared<arrow::ChunkedArray>(
                  chunks, arrow::dictionary(arrow::int32(), arrow::utf8())),
              std::make_shared<arrow::ChunkedArray>(refs, arrow::utf8())};
    }
  }
  // No KeyType value gets here, since each case returns.
  return {};
}

// Keys are found by column index, so refs and orders must line up. The placement is cast to
// Arrow's enum, where 0 puts nulls first and 1 puts them last.
std::vector<int64_t> Reference(const ChunkedArrayList& refs, const std::vector<SortOrder>& orders,
                               int placement) {
  std::vector<arrow::compute::SortKey> sk;
  arrow::FieldVector fields;
  for (size_t i = 0; i < refs.size(); ++i) {
    sk.emplace_back(arrow::FieldRef(static_cast<int>(i)), orders[i]);
    fields.push_back(arrow::field("k" + std::to_string(i), refs[i]->type()));
  }
  auto table = arrow::Table::Make(arrow::schema(fields), refs);
  auto r = arrow::compute::SortIndices(
      arrow::Datum(table),
      arrow::compute::SortOptions(sk, static_cast<arrow::compute::NullPlacement>(placement)));
  // ASSERT would not compile here, because it returns without a value from a function that must
  // give one.
  EXPECT_TRUE(r.ok()) << r.status().ToString();
  return Ints(*r);
}

// types and cardinality run in parallel, one entry per key; null_rate and the chunking are shared
// by all keys of the case.
struct Case {
  std::vector<KeyType> types;
  int64_t rows;
  int chunks;
  double null_rate;
  std::vector<int> cardinality;
};

TEST(SortConformance, RandomTablesEveryPathAndPoolSize) {
  std::mt19937_64 rng(20261217);
  const std::vector<KeyType> all = {KeyType::kInt32,      KeyType::kInt64,    KeyType::kUInt64,
                                    KeyType::kFloat,      KeyType::kDouble,   KeyType::kString,
                                    KeyType::kDictionary, KeyType::kTimestamp};
  std::uniform_int_distribution<int> pick_type(0, static_cast<int>(all.size()) - 1);
  std::uniform_int_distribution<int> nkeys(1, 3), nchunks(1, 20), card(0, 3);
  const int64_t sizes[] = {0, 1, 2, 7, 50, 400, 3000, 20000};
  const int cards[] = {0, 3, 40, 1000};
  int checked = 0;
  for (int t = 0; t < 72; ++t) {
    Case c;
    const int k = nkeys(rng);
    for (int i = 0; i < k; ++i) {
      // Stepping by 3 mixes the types within a table: t = 6 with three keys gives dictionary,
      // int64 and double. Every fifth case redraws the later keys, so a type may then repeat.
      c.types.push_back(all[(t + i * 3) % all.size()]);
      if (i > 0 && t % 5 == 0) c.types.back() = all[pick_type(rng)];
      c.cardinality.push_back(cards[card(rng)]);
    }
    c.rows = sizes[t % 8];
    c.chunks = c.rows == 0 ? (t % 2) : nchunks(rng);
    c.null_rate = (t % 3 == 0) ? 0.0 : 0.1;
    // At least one chunk is asked for, so a table without rows still has one empty chunk per key.
    const auto cuts = Cuts(rng, c.rows, std::max(1, c.chunks));
    ChunkedArrayList keys, refs;
    for (size_t i = 0; i < c.types.size(); ++i) {
      auto g = Generate(rng, c.types[i], c.rows, cuts, c.null_rate, c.cardinality[i]);
      keys.push_back(g.key);
      refs.push_back(g.reference);
    }
    // A running sum over n ones gives 1 to n, and the subtraction below makes it 0 to n-1.
    auto iota = arrow::compute::CallFunction(
                    "cumulative_sum",
                    {arrow::Datum(std::make_shared<arrow::ChunkedArray>(
                        arrow::ArrayVector{
                            arrow::MakeArrayFromScalar(arrow::Int64Scalar(1), c.rows).ValueOrDie()},
                        arrow::int64()))})
                    .ValueOrDie();
    auto rows =
        arrow::compute::Subtract(iota, arrow::Datum(int64_t{1})).ValueOrDie().chunked_array();
    for (int placement : {0, 1}) {
      std::vector<SortOrder> orders;
      for (size_t i = 0; i < keys.size(); ++i) {
        // Bit i of t sets the order of key i, and the placement flips it. t = 5 gives descending,
        // ascending, descending for placement 0 and the opposite for placement 1.
        orders.push_back(((t >> i) + placement) % 2 ? SortOrder::Descending : SortOrder::Ascending);
      }
      // Computed once, outside the pool loop, so all pool sizes are held to the same answer.
      const auto expected = Reference(refs, orders, placement);
      for (int pool : {1, 3, 8}) {
        PoolSize ps(pool);
        SCOPED_TRACE("case " + std::to_string(t) + " rows " + std::to_string(c.rows) + " keys " +
                     std::to_string(keys.size()) + " placement " + std::to_string(placement) +
                     " pool " + std::to_string(pool));
        SortOptions own;
        own.nullPlacement = placement;
        SortOptions own_only = own;
        own_only.algorithm = SortOptions::kOwnOnly;
        SortOptions arrow_inside = own;
        arrow_inside.algorithm = SortOptions::kArrow;
        SortOptions no_own = own;
        no_own.useOwnSort = false;
        // own_only is not in this list: it is tried further down, and only for first keys that
        // pass the own_path check.
        for (const SortOptions* o : {&own, &arrow_inside, &no_own}) {
          ZELK_ASSIGN(sorted, SortColumns({rows}, keys, orders, o));
          ASSERT_EQ(Ints(sorted[0]), expected)
              << "algorithm " << o->algorithm << " own " << o->useOwnSort;
        }
        SortOptions with_indices = own;
        with_indices.outputIndices = true;
        ZELK_ASSIGN(withperm, internal::SortColumnsImpl({rows}, keys, orders, &with_indices));
        // With outputIndices the permutation follows the payload columns. The payload is the row
        // numbers, so both columns must equal the expected order.
        ASSERT_EQ(withperm.size(), 2u);
        ASSERT_EQ(Ints(withperm[1]), expected);
        ASSERT_EQ(Ints(withperm[0]), expected);
        // The own paths alone, where the first key has one and no nulls.
        const auto id = keys[0]->type()->id();
        // Only the first key is tested here; later keys may have nulls or other types. float32 is
        // not on the list although double is.
        const bool own_path =
            keys[0]->null_count() == 0 &&
            (id == arrow::Type::INT32 || id == arrow::Type::INT64 || id == arrow::Type::UINT64 ||
             id == arrow::Type::DOUBLE || id == arrow::Type::STRING ||
             id == arrow::Type::TIMESTAMP || id == arrow::Type::DICTIONARY);
        if (own_path) {
          SortOptions o = own_only;
          o.outputIndices = true;
          ZELK_ASSIGN(p, internal::SortColumnsImpl({rows}, keys, orders, &o));
          ASSERT_EQ(Ints(p[1]), expected);
        }
        bool plain = true;
        for (const auto& key : keys) plain = plain && key->type()->id() != arrow::Type::DICTIONARY;
        if (plain) {
          ZELK_ASSIGN(perm, internal::SortIndices(keys, orders, &own));
          ASSERT_EQ(perm->type_id(), arrow::Type::UINT64);
          ASSERT_EQ(Ints(perm), expected);
        }
        ++checked;
      }
    }
  }
  // 72 cases with 2 placements and 3 pool sizes make 432 checks, so a loop edited to skip
  // combinations is noticed.
  EXPECT_EQ(checked, 72 * 2 * 3);
}

// Ranges large enough for the radix sort's cache-sized buckets (passes on the
// top digits until a bucket fits), with ties, both orders and NaNs: normal
// doubles (their top digits take few values), keys whose digit below the top
// is the same in every row, keys of three values far apart (buckets of equal
// keys), and keys whose three low digits take 3, 3 and 256 values (buckets
// large down to the lowest digit).
TEST(SortConformance, LargeRangesTakeTheBucketedRadixPath) {
  std::mt19937_64 rng(99);
  const int64_t n = 300000;
  arrow::Int64Builder wide, narrow, gapped, few, layered;
  arrow::DoubleBuilder dbl, normal;
  std::uniform_int_distribution<int64_t> small(0, 999);
  std::normal_distribution<double> gauss;
  for (int64_t i = 0; i < n; ++i) {
    (void)wide.Append(static_cast<int64_t>(rng()));
    (void)narrow.Append(small(rng));
    (void)dbl.Append(i % 1000 == 0
                         ? std::nan("")
                         : std::ldexp(static_cast<double>(static_cast<int64_t>(rng())), -30));
    (void)normal.Append(gauss(rng));
    // The top byte is 0, 1 or 2, so the sign bit stays clear. With 300000 rows, few has about
    // 100000 rows per value, and layered about 130 for each of its 3 * 3 * 256 = 2304 values.
    const int64_t top = static_cast<int64_t>(rng() % 3) << 56;
    (void)gapped.Append(top | (int64_t{0x5A} << 32) | static_cast<int64_t>(rng() & 0xFFFF));
    (void)few.Append(top);
    (void)layered.Append(
        static_cast<int64_t>((rng() % 3) << 16 | (rng() % 3) << 8 | (rng() & 0xFF)));
  }
  auto w = std::make_shared<arrow::ChunkedArray>(wide.Finish().ValueOrDie());
  auto s = std::make_shared<arrow::ChunkedArray>(narrow.Finish().ValueOrDie());
  auto d = std::make_shared<arrow::ChunkedArray>(dbl.Finish().ValueOrDie());
  auto g = std::make_shared<arrow::ChunkedArray>(normal.Finish().ValueOrDie());
  auto p = std::make_shared<arrow::ChunkedArray>(gapped.Finish().ValueOrDie());
  auto f = std::make_shared<arrow::ChunkedArray>(few.Finish().ValueOrDie());
  auto l = std::make_shared<arrow::ChunkedArray>(layered.Finish().ValueOrDie());
  // In the two-key sets the first key has many ties, about 300 rows per value for s and 100000 for
  // f, so the second key decides most of the order.
  const std::vector<ChunkedArrayList> key_sets = {{w}, {d}, {s, w}, {s, d}, {g},
                                                  {p}, {f}, {f, g}, {l}};
  for (int pool : {1, 3}) {
    PoolSize ps(pool);
    for (const auto& keys : key_sets) {
      for (auto order : {SortOrder::Ascending, SortOrder::Descending}) {
        std::vector<SortOrder> orders(keys.size(), order);
        std::vector<arrow::compute::SortKey> sk;
        for (size_t i = 0; i < keys.size(); ++i)
          sk.emplace_back(arrow::FieldRef(static_cast<int>(i)), order);
        arrow::FieldVector fields;
        for (size_t i = 0; i < keys.size(); ++i)
          fields.push_back(arrow::field("k" + std::to_string(i), keys[i]->type()));
        ZELK_ASSIGN(expected, arrow::compute::SortIndices(
                                  arrow::Datum(arrow::Table::Make(arrow::schema(fields), keys)),
                                  arrow::compute::SortOptions(sk)));
        // Null options must act like Arrow's defaults, which put NaNs last in both orders; d holds
        // 300 of them. The comparison covers every position, so ties must stay in row order too.
        ZELK_ASSIGN(perm, internal::SortIndices(keys, orders, nullptr));
        ASSERT_TRUE(perm->Equals(*expected)) << keys.size() << " keys, pool " << pool;
      }
    }
  }
}

// pandas' sort_values(kind="stable") on small frames, the orders written out
// as pandas gives them (NaN and None both missing values, na_position by the
// null placement; -0.0 equal to 0.0).
TEST(SortConformance, MatchesPandasStableOrder) {
  auto a =
      testing::C(arrow::float64(), {"[3.0, null, 1.0, -0.0, 2.0]", "[0.0, 1.0, null, 3.0, -1.5]"});
  // All values of b differ, so as a second key it settles every tie of the first.
  auto b = testing::C(arrow::int64(), {"[1, 2, 3, 4, 5]", "[6, 7, 8, 9, 10]"});
  auto s = testing::C(arrow::utf8(), {"[\"b\", \"a\", \"b\", \"c\", \"a\"]",
                                      "[\"a\", \"b\", \"c\", \"a\", \"b\"]"});
  struct Row {
    std::vector<std::shared_ptr<arrow::ChunkedArray>> keys;
    std::vector<SortOrder> orders;
    int placement;
    // Expected row numbers. Ascending a starts with row 9 (-1.5), then rows 3 and 5, whose zeros
    // tie and keep row order. Descending starts with 0 and 8, both 3.0: a reversed order does not
    // reverse ties.
    std::vector<int64_t> pandas;
  };
  const auto A = SortOrder::Ascending, D = SortOrder::Descending;
  // df = pd.DataFrame({"a": [3, nan, 1, -0.0, 2, 0, 1, nan, 3, -1.5],
  //                    "b": range(1, 11), "s": list("babcaabcab")})
  const std::vector<Row> table = {
      {{a}, {A}, 1, {9, 3, 5, 2, 6, 4, 0, 8, 1, 7}},        // df.sort_values("a", kind="stable")
      {{a}, {D}, 1, {0, 8, 4, 2, 6, 3, 5, 9, 1, 7}},        // ascending=False
      {{a}, {A}, 0, {1, 7, 9, 3, 5, 2, 6, 4, 0, 8}},        // na_position="first"
      {{a, b}, {D, D}, 0, {7, 1, 8, 0, 4, 6, 2, 5, 3, 9}},  // ["a", "b"], ascending=False
      {{s, a}, {A, D}, 1, {8, 4, 5, 1, 0, 2, 6, 9, 3, 7}},  // ["s", "a"], [True, False]
      {{s, b}, {D, A}, 1, {3, 7, 0, 2, 6, 9, 1, 4, 5, 8}},  // ["s", "b"], [False, True]
  };
  auto rows = testing::C(arrow::int64(), {"[0, 1, 2, 3, 4]", "[5, 6, 7, 8, 9]"});
  for (int pool : {1, 8}) {
    PoolSize ps(pool);
    for (const auto& r : table) {
      SortOptions o;
      o.nullPlacement = r.placement;
      ZELK_ASSIGN(out, SortColumns({rows}, r.keys, r.orders, &o));
      EXPECT_EQ(Ints(out[0]), r.pandas);
    }
  }
}

}  // namespace
}  // namespace zelk
