// Property tests of the native unification over random chunk dictionaries at
// several pool sizes: the merged dictionary is sorted (NaN last), unique and
// equal to the union of the chunk dictionaries; every chunk entry maps to its
// own value; results do not depend on the pool size; decoding is unchanged.
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>

#include <arrow/api.h>
#include <arrow/util/thread_pool.h>
#include <gtest/gtest.h>

#include "zelk/dictionary/dict.h"
#include "zelk/dictionary/tests/dict_test_util.h"

namespace zelk {
namespace {

using dicttest::Decode;
using dicttest::ExpectSameValues;

// Value generation, order and equality per value type.
template <typename ArrowType>
struct Gen;

// Shared base for the integer generators. The pool may repeat values, because RandomColumn filters
// duplicates with Equal before it builds a dictionary.
template <typename ArrowType>
struct IntGen {
  using T = typename ArrowType::c_type;
  static std::shared_ptr<arrow::DataType> type() {
    return arrow::TypeTraits<ArrowType>::type_singleton();
  }
  // A pool of values whose size decides how much the chunks overlap.
  static std::vector<T> Pool(std::mt19937_64& rng, size_t n) {
    // The limits and zero are present whatever n is, so a pool can be larger than asked: n = 1
    // still gives four values for a signed type. For an unsigned type min() is 0, so zero appears
    // twice.
    std::vector<T> out = {std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), T(0)};
    if (std::is_signed<T>::value) out.push_back(T(-1));
    std::uniform_int_distribution<int64_t> small(-2000, 2000);
    while (out.size() < n) {
      // Half the draws come from 4001 small numbers, which makes repeats across chunks likely; the
      // rest use raw generator bits. For uint64 a negative small number wraps to the top of the
      // range, for example -1 to 18446744073709551615, so values above the signed range occur too.
      T v = (rng() % 2) ? static_cast<T>(small(rng)) : static_cast<T>(rng());
      out.push_back(v);
    }
    return out;
  }
  static bool Less(T a, T b) { return a < b; }
  static bool Equal(T a, T b) { return a == b; }
  static std::shared_ptr<arrow::Array> Make(const std::vector<T>& v) {
    typename arrow::TypeTraits<ArrowType>::BuilderType b;
    EXPECT_TRUE(b.AppendValues(v).ok());
    return b.Finish().ValueOrDie();
  }
  static T Get(const arrow::Array& a, int64_t i) {
    return static_cast<const arrow::NumericArray<ArrowType>&>(a).Value(i);
  }
};
template <>
struct Gen<arrow::Int32Type> : IntGen<arrow::Int32Type> {};
template <>
struct Gen<arrow::Int64Type> : IntGen<arrow::Int64Type> {};
template <>
struct Gen<arrow::UInt64Type> : IntGen<arrow::UInt64Type> {};

template <>
struct Gen<arrow::DoubleType> {
  using T = double;
  static std::shared_ptr<arrow::DataType> type() { return arrow::float64(); }
  static std::vector<T> Pool(std::mt19937_64& rng, size_t n) {
    const double inf = std::numeric_limits<double>::infinity();
    // Both zeros are in the pool. Equal treats them as one value, so a single dictionary holds at
    // most one of them, but two chunks can bring different signs and the merge then has to pick
    // one.
    std::vector<T> out = {std::nan(""),
                          0.0,
                          -0.0,
                          inf,
                          -inf,
                          std::numeric_limits<double>::lowest(),
                          std::numeric_limits<double>::denorm_min()};
    std::uniform_int_distribution<int> small(-500, 500);
    std::normal_distribution<double> wide(0, 1e6);
    while (out.size() < n) out.push_back((rng() % 2) ? small(rng) / 4.0 : wide(rng));
    return out;
  }
  // NaN ranks after every number: Less(1, NaN) is true, Less(NaN, 1) and Less(NaN, NaN) are false.
  // Plain < would make NaN equivalent to every number, which breaks the strict weak ordering
  // std::sort needs in CheckUnified.
  static bool Less(T a, T b) { return a < b || (!std::isnan(a) && std::isnan(b)); }
  static bool Equal(T a, T b) { return a == b || (std::isnan(a) && std::isnan(b)); }
  static std::shared_ptr<arrow::Array> Make(const std::vector<T>& v) {
    arrow::DoubleBuilder b;
    EXPECT_TRUE(b.AppendValues(v).ok());
    return b.Finish().ValueOrDie();
  }
  static T Get(const arrow::Array& a, int64_t i) {
    return static_cast<const arrow::DoubleArray&>(a).Value(i);
  }
};

template <>
struct Gen<arrow::StringType> {
  using T = std::string;
  static std::shared_ptr<arrow::DataType> type() { return arrow::utf8(); }
  static std::vector<T> Pool(std::mt19937_64& rng, size_t n) {
    // The explicit length keeps the NUL byte; built from the bare literal, the string would be
    // empty.
    std::vector<T> out = {"",         std::string("\0", 1), "a", "ab", "abc",
                          "\xc2\x80", "\xf4\x8f\xbf\xbf",   "Z"};
    // Short strings over a few units (prefixes, NUL, bytes from 0x80 up in
    // valid UTF-8) and longer ones.
    const std::vector<std::string> units = {
        "a", "b", std::string("\0", 1), "\x7f", "\xc3\xa9", "\xc3\x80", "z", "\xe2\x82\xac"};
    while (out.size() < n) {
      // len counts units, not bytes: 0 to 4 of them, or 0 to 23 in about a quarter of the draws.
      // With three-byte units a long string can reach 69 bytes. A length of 0 yields another empty
      // string.
      size_t len = rng() % ((rng() % 4 == 0) ? 24 : 5);
      std::string s;
      for (size_t i = 0; i < len; ++i) s += units[rng() % units.size()];
      out.push_back(s);
    }
    return out;
  }
  // std::string compares bytes as unsigned, so "\x7f" sorts before "\xc3\xa9". A signed char
  // comparison would reverse them.
  static bool Less(const T& a, const T& b) { return a < b; }
  static bool Equal(const T& a, const T& b) { return a == b; }
  static std::shared_ptr<arrow::Array> Make(const std::vector<T>& v) {
    arrow::StringBuilder b;
    EXPECT_TRUE(b.AppendValues(v).ok());
    return b.Finish().ValueOrDie();
  }
  static T Get(const arrow::Array& a, int64_t i) {
    // Copies the bytes out of the view, so the value stays valid without the array.
    return std::string(static_cast<const arrow::StringArray&>(a).GetView(i));
  }
};

template <typename ArrowType>
class UnifyProperty : public ::testing::Test {
 protected:
  // The CPU pool is shared by the whole process, so the capacity the test changes is put back for
  // the tests that follow.
  void SetUp() override { saved_ = arrow::GetCpuThreadPoolCapacity(); }
  void TearDown() override { ASSERT_TRUE(arrow::SetCpuThreadPoolCapacity(saved_).ok()); }
  int saved_ = 1;
};

using ValueTypes = ::testing::Types<arrow::Int32Type, arrow::Int64Type, arrow::UInt64Type,
                                    arrow::DoubleType, arrow::StringType>;
TYPED_TEST_SUITE(UnifyProperty, ValueTypes);

// One random column: 1-20 chunks, each with a dictionary of 0-1000 distinct
// values drawn from a shared pool, indices covering every entry plus extras
// and nulls, some chunks sliced.
template <typename G>
std::shared_ptr<arrow::ChunkedArray> RandomColumn(
    std::mt19937_64& rng, const std::shared_ptr<arrow::DataType>& index_type) {
  using T = typename G::T;
  const size_t pool_size = 1 + rng() % 3000;
  auto pool = G::Pool(rng, pool_size);
  const int chunks = 1 + static_cast<int>(rng() % 20);
  // An int8 index reaches 127, which limits such a dictionary to 128 entries. For the other index
  // types the limit is 1001 entries, above any size drawn here.
  const int64_t max_index = index_type->id() == arrow::Type::INT8 ? 127 : 1000;
  std::vector<std::shared_ptr<arrow::Array>> out;
  for (int c = 0; c < chunks; ++c) {
    // About a quarter of the chunks get 0 to 4 entries, so empty and tiny dictionaries sit beside
    // large ones.
    size_t want = rng() % 4 == 0 ? rng() % 5 : rng() % 1001;
    want = std::min<size_t>(want, static_cast<size_t>(max_index) + 1);
    std::vector<T> values;
    // The pool may hold fewer distinct values than wanted, so the attempts are bounded. With want
    // = 1000 and a pool of 4 values the loop ends after 4008 tries with at most 4 entries.
    for (size_t tries = 0; values.size() < want && tries < 4 * want + 8; ++tries) {
      T v = pool[rng() % pool.size()];
      bool dup = false;
      // A linear scan with G::Equal makes a second NaN, or a zero of the other sign, count as a
      // duplicate.
      for (const auto& w : values) dup = dup || G::Equal(v, w);
      if (!dup) values.push_back(v);
    }
    auto dict = G::Make(values);
    std::vector<int64_t> idx;
    std::vector<bool> valid;
    for (size_t e = 0; e < values.size(); ++e) idx.push_back(static_cast<int64_t>(e));
    const size_t extra = rng() % 50;
    // The emptiness test keeps the modulo from dividing by zero. A chunk with an empty dictionary
    // gets no indices and therefore no rows.
    for (size_t e = 0; e < extra && !values.empty(); ++e) idx.push_back(rng() % values.size());
    std::shuffle(idx.begin(), idx.end(), rng);
    arrow::Int64Builder ib;
    for (int64_t v : idx) {
      EXPECT_TRUE(ib.Append(v).ok());
      if (rng() % 10 == 0) {
        EXPECT_TRUE(ib.AppendNull().ok());
      }
    }
    auto indices = arrow::compute::Cast(*ib.Finish().ValueOrDie(), index_type).ValueOrDie();
    auto type = arrow::dictionary(index_type, G::type());
    std::shared_ptr<arrow::Array> chunk =
        arrow::DictionaryArray::FromArrays(type, indices, dict).ValueOrDie();
    // A slice loses its first and last slot and starts at a nonzero offset, which the index
    // rewriting must respect. At least three slots remain.
    if (chunk->length() > 4 && rng() % 5 == 0) {
      // A slice still covers every dictionary entry most of the time; the
      // per-slot check below does not rely on it.
      chunk = chunk->Slice(1, chunk->length() - 2);
    }
    out.push_back(chunk);
  }
  return dicttest::Col(out);
}

template <typename G>
void CheckUnified(const std::shared_ptr<arrow::ChunkedArray>& in,
                  const std::shared_ptr<arrow::ChunkedArray>& out) {
  using T = typename G::T;
  ASSERT_TRUE(out->ValidateFull().ok()) << out->ValidateFull().ToString();
  ASSERT_EQ(out->num_chunks(), in->num_chunks());
  auto merged = dicttest::SharedDictionary(out);
  ASSERT_EQ(merged->null_count(), 0);
  // Sorted and unique.
  for (int64_t i = 1; i < merged->length(); ++i) {
    // Demanding strict Less between neighbours proves order and uniqueness together, since equal
    // neighbours fail it.
    ASSERT_TRUE(G::Less(G::Get(*merged, i - 1), G::Get(*merged, i))) << "at " << i;
  }
  // Equal to the union of the chunk dictionaries.
  std::vector<T> all;
  // The union is taken over whole dictionaries, not over the values in use. An entry whose slot
  // was cut off by slicing must still appear in the merged dictionary.
  for (int c = 0; c < in->num_chunks(); ++c) {
    const auto& d = *dicttest::Chunk(in, c).dictionary();
    for (int64_t e = 0; e < d.length(); ++e) all.push_back(G::Get(d, e));
  }
  // std::unique drops adjacent repeats alone, so the sort has to come first and must agree with
  // Equal on NaN and on the two zeros.
  std::sort(all.begin(), all.end(), [](const T& a, const T& b) { return G::Less(a, b); });
  all.erase(
      std::unique(all.begin(), all.end(), [](const T& a, const T& b) { return G::Equal(a, b); }),
      all.end());
  ASSERT_EQ(static_cast<int64_t>(all.size()), merged->length());
  for (size_t i = 0; i < all.size(); ++i) ASSERT_TRUE(G::Equal(all[i], G::Get(*merged, i)));
  // Every slot maps to its own value (the indices cover every entry).
  for (int c = 0; c < in->num_chunks(); ++c) {
    const auto& ic = dicttest::Chunk(in, c);
    const auto& oc = dicttest::Chunk(out, c);
    ASSERT_EQ(ic.length(), oc.length());
    for (int64_t k = 0; k < ic.length(); ++k) {
      ASSERT_EQ(ic.IsValid(k), oc.IsValid(k));
      if (!ic.IsValid(k)) continue;
      // The two indices usually differ after the merge, so the slot is compared through the
      // dictionaries on both sides.
      ASSERT_TRUE(G::Equal(G::Get(*ic.dictionary(), ic.GetValueIndex(k)),
                           G::Get(*merged, oc.GetValueIndex(k))))
          << "chunk " << c << " slot " << k;
    }
  }
  ExpectSameValues(Decode(in), Decode(out));
}

TYPED_TEST(UnifyProperty, RandomChunkDictionaries) {
  using G = Gen<TypeParam>;
  const std::vector<std::shared_ptr<arrow::DataType>> index_types = {arrow::int32(), arrow::int64(),
                                                                     arrow::int16(), arrow::int8()};
  UnifyDictionaryOptions always;
  // Without this a single chunk, or chunks with identical dictionaries, would come back unsorted
  // and fail the order check in CheckUnified.
  always.always_unify = true;
  for (uint64_t seed = 1; seed <= 8; ++seed) {
    std::mt19937_64 rng(seed * 7919 + sizeof(typename G::T));
    // Seeds 1 to 8 walk the index types twice, beginning with int64 at seed 1 and int32 at seed 4.
    // The int8 columns can outgrow their index type and so take in widening.
    auto in = RandomColumn<G>(rng, index_types[seed % index_types.size()]);
    SCOPED_TRACE("seed " + std::to_string(seed) + " chunks " + std::to_string(in->num_chunks()));
    // The serial result is checked against the input first and then serves as the reference for
    // the pool runs.
    auto serial = UnifyDictionaryChunkedArray(in, &always, false);
    ASSERT_TRUE(serial.ok()) << serial.status().ToString();
    CheckUnified<G>(in, *serial);
    // Bit-for-bit the same at every pool size (signed zeros, NaN payloads).
    auto bitwise = arrow::EqualOptions::Defaults().nans_equal(true).signed_zeros_equal(false);
    for (int cap : {1, 3, 4, 16}) {
      ASSERT_TRUE(arrow::SetCpuThreadPoolCapacity(cap).ok());
      auto out = UnifyDictionaryChunkedArray(in, &always, true);
      ASSERT_TRUE(out.ok()) << out.status().ToString();
      // Comparing the types first catches a run that chose another index width, value type or
      // ordered flag.
      ASSERT_TRUE((*out)->type()->Equals((*serial)->type()));
      for (int c = 0; c < in->num_chunks(); ++c) {
        ASSERT_TRUE(
            dicttest::Chunk(*out, c).indices()->Equals(*dicttest::Chunk(*serial, c).indices()))
            << "pool " << cap << " chunk " << c;
      }
      if (in->num_chunks() > 0) {
        ASSERT_TRUE(dicttest::Chunk(*out, 0).dictionary()->Equals(
            *dicttest::Chunk(*serial, 0).dictionary(), bitwise))
            << "pool " << cap;
      }
    }
  }
}

}  // namespace
}  // namespace zelk
