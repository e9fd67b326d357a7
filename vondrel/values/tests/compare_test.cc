/*
 * Pins down two relations on column labels, equality and order, first on chosen pairs, then on a
 * scalar of an unknown kind, and for the order also on random labels. The two relations do not
 * coincide: equality rounds an integer to the float kind of the other side, while the order
 * compares exact values. The int 16777217 and the float 16777216 are thus equal and still ordered,
 * so a sorted set can hold both. The operators on shared names must follow the labels and not the
 * addresses, because sets, maps and sorts of names rely on them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>

#include "vondrel/values/column_name_compare.h"
#include "vondrel/values/tests/test_util.h"

namespace vondrel {
namespace {

using namespace testutil;  // NOLINT
using TU = Scalar::TimeUnit;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const uint64_t kU64Max = std::numeric_limits<uint64_t>::max();
const int64_t kI64Max = std::numeric_limits<int64_t>::max();
const int64_t kI64Min = std::numeric_limits<int64_t>::min();

// The value counts units, so Ts(1, TU::Second) and Ts(1000, TU::Millisecond) are the same instant
// in different scalars.
SP Ts(int64_t v, TU u) { return std::make_shared<TimestampScalar>(v, u); }
SP Dur(int64_t v, TU u) { return std::make_shared<DurationScalar>(v, u); }
SP Tm(int64_t v, TU u) { return std::make_shared<Time64Scalar>(v, u); }
SP Date(int32_t d) { return std::make_shared<Date32Scalar>(d); }

struct EqCase {
  const char* what;
  SP a, b;
  bool equal;
};

TEST(LabelEqualityTest, KindByKindMatrix) {
  // A float has 24 significant bits, so 16777217 (2^24 + 1) becomes 16777216 when compared with
  // one; a double has 53 and still tells the two apart, up to 2^53 + 1, which rounds as well.
  // Integers compare by value across signedness: -1 is neither 255 nor 4294967295, though the bits
  // agree. Times are compared as instants without wrapping, so the largest second count differs
  // from the same count of nanoseconds. A cleared validity flag does not make the 5 a null.
  std::vector<EqCase> cases = {
      {"null null", Nul(), Nul(), true},
      {"null ''", Nul(), Str(""), false},
      {"null 0", Nul(), I64(0), false},
      {"null 0.0", Nul(), F64(0), false},
      {"null false", Nul(), B(false), false},
      {"null b''", Nul(), Bin(""), false},
      {"'1' 1", Str("1"), I64(1), false},
      {"str bytes", Str("ab"), Bin("ab"), false},
      {"'a' 'ab'", Str("a"), Str("ab"), false},
      {"'a' 'a'", Str("a"), Str("a"), true},
      {"bytes bytes", Bin("a\0"), Bin("a\0"), true},
      {"i32 1 f64 1", I32(1), F64(1.0), true},
      {"i32 1 true", I32(1), B(true), true},
      {"f64 1 true", F64(1.0), B(true), true},
      {"false u8 0", B(false), U8(0), true},
      {"false f32 0", B(false), F32(0.0f), true},
      {"i8 -1 u8 255", I8(-1), U8(255), false},
      {"i32 -1 u32 max", I32(-1), U32(4294967295u), false},
      {"i64 -1 u64 max", I64(-1), U64(kU64Max), false},
      {"u64 5 i8 5", U64(5), I8(5), true},
      {"true u64 1", B(true), U64(1), true},
      {"u64 max i64 max", U64(kU64Max), I64(kI64Max), false},
      {"i64 max u64", I64(kI64Max), U64(static_cast<uint64_t>(kI64Max)), true},
      // Rounding to the float kind of the other side.
      {"2^24+1 f32 2^24", I32(16777217), F32(16777216.0f), true},
      {"2^24+1 f64 2^24", I32(16777217), F64(16777216.0), false},
      {"2^53+1 f64 2^53", I64(9007199254740993LL), F64(9007199254740992.0), true},
      {"2^64-1 f64 2^64", U64(kU64Max), F64(18446744073709551616.0), true},
      {"2^64-1 f32 2^64", U64(kU64Max), F32(18446744073709551616.0f), true},
      {"i64 min f64 -2^63", I64(kI64Min), F64(-9223372036854775808.0), true},
      {"f32 0.1 f64 0.1", F32(0.1f), F64(0.1), false},
      {"+0 -0", F64(0.0), F32(-0.0f), true},
      {"-0 int 0", F64(-0.0), I32(0), true},
      {"inf inf", F64(kInf), F32(INFINITY), true},
      // NaN labels find each other.
      {"nan nan f64", F64(kNaN), F64(kNaN), true},
      {"nan f32 nan f64", F32(NAN), F64(kNaN), true},
      {"nan 1", F64(kNaN), I32(1), false},
      {"nan null", F64(kNaN), Nul(), false},
      {"invalid i32 valid", std::make_shared<I32Scalar>(5, false), I32(5), true},
      // Temporal labels: same kind and same instant.
      {"ts s ms", Ts(1, TU::Second), Ts(1000, TU::Millisecond), true},
      {"ts s ns", Ts(-2, TU::Second), Ts(-2000000000, TU::Nanosecond), true},
      {"ts near", Ts(1, TU::Second), Ts(1000000001, TU::Nanosecond), false},
      {"ts duration", Ts(1, TU::Second), Dur(1, TU::Second), false},
      {"ts int", Ts(1, TU::Second), I64(1), false},
      {"duration us ms", Dur(3000, TU::Microsecond), Dur(3, TU::Millisecond), true},
      {"time64 s us", Tm(1, TU::Second), Tm(1000000, TU::Microsecond), true},
      {"ts max s", Ts(kI64Max, TU::Second), Ts(kI64Max, TU::Nanosecond), false},
      {"date date", Date(3), Date(3), true},
      {"date int", Date(3), I32(3), false},
      {"date ts", Date(0), Ts(0, TU::Second), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ColumnNameScalarEquals(c.a, c.b), c.equal);
    // Asked both ways because the operands often differ in kind, and int against float must agree
    // with float against int.
    EXPECT_EQ(ColumnNameScalarEquals(c.b, c.a), c.equal);
    // Single-level names of the scalars agree.
    EXPECT_EQ(N(c.a)->Equals(*N(c.b), -1), c.equal);
  }
}

TEST(LabelEqualityTest, LevelCountsListsAndSharedNames) {
  const NP two = M({"a", "b"}), three = M({"a", "b", "c"});
  // The last argument is the number of leading levels to compare. With -1 all are compared and the
  // counts must match. ['a', 'b'] and ['a', 'b', 'c'] are equal at 2 but not at 3, where one has
  // no third level, and 0 compares nothing, so even 'x' equals ['a', 'b', 'c'].
  EXPECT_FALSE(ColumnNameEquals(*two, *three, -1));
  EXPECT_TRUE(ColumnNameEquals(*MS({}), *MS({}), -1));
  EXPECT_TRUE(ColumnNameEquals(*three, *two, 2));
  EXPECT_TRUE(ColumnNameEquals(*two, *three, 2));
  EXPECT_FALSE(ColumnNameEquals(*two, *three, 3));
  EXPECT_TRUE(ColumnNameEquals(*N("x"), *three, 0));
  EXPECT_TRUE(ColumnNameEquals(*N("a"), *M({"a"}), -1));  // the flag plays no part

  // Tuples need the same length and compare item by item under the scalar rules at any depth, so a
  // nested 1 equals true. A one-item tuple is not equal to its bare item.
  EXPECT_TRUE(T({I32(1), I32(2)})->Equals(*T({F64(1.0), I8(2)}), -1));
  EXPECT_FALSE(T({I32(1), I32(2)})->Equals(*T({I32(1), I32(2), I32(3)}), -1));
  EXPECT_FALSE(T({I32(1)})->Equals(*N(I32(1)), -1));
  EXPECT_TRUE(T({})->Equals(*T({}), -1));
  EXPECT_TRUE(
      T({Tup({Str("a"), Tup({I32(1)})})})->Equals(*T({Tup({Str("a"), Tup({B(true)})})}), -1));
  EXPECT_FALSE(
      T({Tup({Str("a"), Tup({I32(1)})})})->Equals(*T({Tup({Str("a"), Tup({I32(2)})})}), -1));

  NP empty1, empty2;
  const NP a = N("a");
  // Two pointers without a label are equal, and one without a label differs from any label, so the
  // operators must test for null before they look inside.
  EXPECT_TRUE(empty1 == empty2);
  EXPECT_FALSE(empty1 != empty2);
  EXPECT_FALSE(empty1 == a);
  EXPECT_TRUE(a != empty1);
  EXPECT_TRUE(a == N("a"));
  EXPECT_FALSE(a != N("a"));
  EXPECT_TRUE(a != N("b"));
  // Under IEEE rules NaN differs even from itself, and a lookup by such a label would never
  // succeed. Here the double and the float NaN are one label.
  const NP nan = N(F64(kNaN));
  EXPECT_TRUE(nan == nan);
  EXPECT_TRUE(nan == N(F32(NAN)));
  EXPECT_TRUE(ColumnNameEquals(*nan, *nan, -1));
}

// Both flags false means that neither label comes first: they are equivalent in the order. Both
// true would contradict itself.
struct LessCase {
  const char* what;
  NP a, b;
  bool aLess, bLess;
};

// The order cannot reuse the rounding of equality. With it, the ints 16777216 and 16777217 would
// both be equivalent to the float 16777216 and yet ordered between themselves, which sorts and
// sets do not allow. Labels equal by rounding can therefore still be ordered here.
TEST(LabelOrderingTest, ScalarKindMatrixAndNameShapes) {
  // The scalar rows chain into one sequence of kinds: null, strings, numbers with booleans among
  // them, timestamps, durations, time64, bytes, dates. Strings compare as unsigned bytes, so
  // "\x80" follows "z" even where char is signed. The double 0.1 precedes the float 0.1f, whose
  // exact value is slightly larger. For names the shape decides before the content: a single label
  // precedes a multi one, and ['z', 'z'] precedes ['a', 'a', 'a'] because it has fewer levels.
  std::vector<LessCase> cases = {
      {"null ''", N(Nul()), N(""), true, false},
      {"'' 'a'", N(""), N("a"), true, false},
      {"'B' 'a'", N("B"), N("a"), true, false},
      {"prefix", N("a"), N("ab"), true, false},
      {"high byte", N("z"), N("\x80"), true, false},
      {"'' 0", N(""), N(I64(0)), true, false},
      {"'zzz' false", N("zzz"), N(B(false)), true, false},
      {"10 b''", N(I64(10)), N(Bin("")), true, false},
      {"str bytes same", N("ab"), N(Bin("ab")), true, false},
      {"bytes order", N(Bin("a")), N(Bin("b")), true, false},
      {"i64 -1 u64 5", N(I64(-1)), N(U64(5)), true, false},
      {"i32 -1 u32 5", N(I32(-1)), N(U32(5)), true, false},
      {"i8 -1 u8 0", N(I8(-1)), N(U8(0)), true, false},
      {"true 1", N(B(true)), N(I64(1)), false, false},
      {"i8 -1 false", N(I8(-1)), N(B(false)), true, false},
      {"false 0.5", N(B(false)), N(F64(0.5)), true, false},
      {"f64 0.1 f32 0.1", N(F64(0.1)), N(F32(0.1f)), true, false},
      {"+0 -0", N(F64(0.0)), N(F32(-0.0f)), false, false},
      {"i64 min -2^63", N(I64(kI64Min)), N(F64(-9223372036854775808.0)), false, false},
      // Exact values order integers against floats, so the order stays
      // transitive beyond float precision.
      {"f32 2^24 2^24+1", N(F32(16777216.0f)), N(I32(16777217)), true, false},
      {"f64 2^24 2^24+1", N(F64(16777216.0)), N(I32(16777217)), true, false},
      {"f64 2^53 2^53+1", N(F64(9007199254740992.0)), N(I64(9007199254740993LL)), true, false},
      {"2^64-1 f64 2^64", N(U64(kU64Max)), N(F64(18446744073709551616.0)), true, false},
      {"u64 max i64 max", N(I64(kI64Max)), N(U64(kU64Max)), true, false},
      {"-inf i64 min", N(F64(-kInf)), N(I64(kI64Min)), true, false},
      {"u64 max inf", N(U64(kU64Max)), N(F32(INFINITY)), true, false},
      {"f64 fraction", N(I64(2)), N(F64(2.5)), true, false},
      {"f64 neg fraction", N(F64(-2.5)), N(I64(-2)), true, false},
      // NaN after every number, equivalent to NaN.
      {"inf nan", N(F64(kInf)), N(F64(kNaN)), true, false},
      {"u64 max nan", N(U64(kU64Max)), N(F32(NAN)), true, false},
      {"false nan", N(B(false)), N(F64(kNaN)), true, false},
      {"nan nan", N(F32(NAN)), N(F64(kNaN)), false, false},
      {"string nan", N("zzz"), N(F64(kNaN)), true, false},
      {"nan bytes", N(F64(kNaN)), N(Bin("")), true, false},
      // Temporal kinds: by kind, then by instant.
      {"nan ts", N(F64(kNaN)), N(Ts(0, TU::Second)), true, false},
      {"ts 999ms 1s", N(Ts(999, TU::Millisecond)), N(Ts(1, TU::Second)), true, false},
      {"ts 1s 1000ms", N(Ts(1, TU::Second)), N(Ts(1000, TU::Millisecond)), false, false},
      {"ts extremes", N(Ts(kI64Max, TU::Nanosecond)), N(Ts(kI64Max, TU::Second)), true, false},
      {"ts duration", N(Ts(kI64Max, TU::Second)), N(Dur(kI64Min, TU::Second)), true, false},
      {"duration time64", N(Dur(5, TU::Second)), N(Tm(0, TU::Second)), true, false},
      {"time64 bytes", N(Tm(5, TU::Second)), N(Bin("")), true, false},
      {"bytes date", N(Bin("\xff")), N(Date(-5)), true, false},
      {"date date", N(Date(-5)), N(Date(3)), true, false},
      // Name shapes.
      {"single before multi", N("z"), M({"a"}), true, false},
      {"two before three levels", M({"z", "z"}), M({"a", "a", "a"}), true, false},
      {"first level decides", MS({Str("a"), I64(2)}), MS({Str("b"), I64(1)}), true, false},
      {"second level", MS({Str("a"), I64(1)}), MS({Str("a"), I64(2)}), true, false},
      {"self", M({"a", "b"}), M({"a", "b"}), false, false},
      {"no levels", MS({}), MS({}), false, false},
      // Tuples: item by item, a shorter prefix first, scalars before tuples.
      {"tuple items", T({Str("a"), I64(1)}), T({Str("a"), I64(2)}), true, false},
      {"tuple prefix", T({Str("a")}), T({Str("a"), I64(1)}), true, false},
      {"tuple equal items", T({Str("a"), I64(1)}), T({Str("a"), F64(1.0)}), false, false},
      {"scalar before tuple", N("zzz"), T({}), true, false},
      {"nested tuple", T({Tup({I64(1)}), I64(9)}), T({Tup({I64(2)}), I64(0)}), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ColumnNameLess(*c.a, *c.b), c.aLess);
    EXPECT_EQ(ColumnNameLess(*c.b, *c.a), c.bLess);
    EXPECT_EQ(*c.a < *c.b, c.aLess);
    EXPECT_EQ(c.a < c.b, c.aLess);  // shared names order by label
    // std::set and std::map compare with std::less by default, so it has to give the label order
    // too.
    EXPECT_EQ(std::less<NP>()(c.a, c.b), c.aLess);
    EXPECT_EQ(c.b > c.a, c.aLess);
    // The expected value is the negation of less-than, so equivalent labels such as true and 1
    // satisfy it as well.
    EXPECT_EQ(c.a >= c.b, !c.aLess);
    EXPECT_EQ(c.b <= c.a, !c.aLess);
  }
}

TEST(LabelOrderingTest, SetsMapsAndSortsOfSharedNamesFollowLabels) {
  // Eight names go in and five stay, because the second 'a', the float NaN and the 1.0 are each
  // equivalent to an earlier entry. A set keeps the first of equivalent keys, so the text expected
  // below is that of the int 1.
  std::set<NP> set = {MS({Str("a"), Str("z")}),
                      MS({Str("b"), Str("c")}),
                      N("a"),
                      N("a"),
                      N(F64(kNaN)),
                      N(F32(NAN)),
                      N(I64(1)),
                      N(F64(1.0))};
  EXPECT_EQ(Texts(std::vector<NP>(set.begin(), set.end())),
            (std::vector<std::string>{"'a'", "1", "nan", "['a', 'z']", "['b', 'c']"}));
  EXPECT_EQ(set.count(N("a")), 1u);
  EXPECT_EQ(set.count(N(F64(kNaN))), 1u);

  std::map<NP, int> map;
  map[N("x")] = 1;
  // This key is a new object with the same label, so it must overwrite the entry above and not add
  // a second one.
  map[N("x")] = 2;
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(map[N("x")], 2);

  // Allocation order is the reverse of label order: a pointer order would
  // keep it.
  std::vector<NP> names;
  for (int i = 9; i >= 0; --i) names.push_back(N(I64(i)));
  std::sort(names.begin(), names.end());
  for (int i = 0; i < 10; ++i) EXPECT_EQ(names[i]->ToString(), std::to_string(i));
}

// A scalar of a kind the comparisons do not know.
class AlienScalar : public Scalar {
 public:
  AlienScalar() : Scalar(true) {}
  Type type() const override { return static_cast<Type>(42); }
  std::string ToString() const override { return "alien"; }
  std::string TypeName() const override { return "alien"; }
};

// The scalar is not equal even to itself, but the order must still treat it as equivalent to
// itself, since a sort breaks if a label precedes itself. Unknown kinds come ahead of null, the
// first of the known ones.
TEST(LabelEqualityTest, UnknownKindsAreNeverEqualAndStillOrdered) {
  auto alien = std::make_shared<AlienScalar>();
  EXPECT_FALSE(ColumnNameScalarEquals(alien, alien));
  EXPECT_FALSE(ColumnNameScalarEquals(Str("a"), alien));
  EXPECT_FALSE(ColumnNameLess(*N(alien), *N(alien)));
  EXPECT_TRUE(ColumnNameLess(*N(alien), *N(Nul())));
}

// Random labels over every kind, the edge values above included.
class LabelGenerator {
 public:
  // A seed fixes the engine's numbers, so a failure repeats on the same build. The standard leaves
  // the distribution's algorithm open, so another standard library may draw other labels from that
  // seed.
  explicit LabelGenerator(uint32_t seed) : rng_(seed) {}

  // Picks from a short list of values that collide or nearly collide, such as 16777216 as int and
  // float next to 16777217, which uniformly random numbers would hardly ever produce. The entries
  // are functions, so each pick builds its scalar anew.
  SP RandomScalar() {
    static const std::vector<std::function<SP()>> makers = {
        [] { return Nul(); },
        [] { return Str(""); },
        [] { return Str("a"); },
        [] { return Str("ab"); },
        [] { return Str("B"); },
        [] { return Bin("a"); },
        [] { return Bin(""); },
        [] { return B(true); },
        [] { return B(false); },
        [] { return I8(-1); },
        [] { return U8(255); },
        [] { return I32(0); },
        [] { return I32(1); },
        [] { return I32(16777217); },
        [] { return I32(16777216); },
        [] { return F32(16777216.0f); },
        [] { return I64(9007199254740993LL); },
        [] { return F64(9007199254740992.0); },
        [] { return U64(kU64Max); },
        [] { return F64(18446744073709551616.0); },
        [] { return I64(kI64Min); },
        [] { return F64(-0.0); },
        [] { return F32(0.0f); },
        [] { return F64(0.5); },
        [] { return F32(0.1f); },
        [] { return F64(0.1); },
        [] { return F64(kNaN); },
        [] { return F32(NAN); },
        [] { return F64(kInf); },
        [] { return F64(-kInf); },
        [] { return Ts(1, TU::Second); },
        [] { return Ts(1000, TU::Millisecond); },
        [] { return Ts(kI64Max, TU::Second); },
        [] { return Dur(-1, TU::Nanosecond); },
        [] { return Tm(1, TU::Microsecond); },
        [] { return Date(0); },
        [] { return Date(-1); },
    };
    return makers[Pick(makers.size())]();
  }

  // depth bounds the recursion: at 0 the result is a scalar, otherwise one draw in four makes a
  // list of 0 to 2 elements of depth - 1. A depth of 2 thus yields at most a list of lists of
  // scalars.
  E RandomElement(int depth) {
    if (depth == 0 || Pick(4) != 0) return E(RandomScalar());
    E::Vector items;
    const size_t n = Pick(3);
    for (size_t i = 0; i < n; ++i) items.push_back(RandomElement(depth - 1));
    return E(std::move(items));
  }

  // About half the names are single labels; the others have 0 to 3 levels, so the label without
  // levels takes part too.
  NP RandomName() {
    if (Pick(2) == 0) return std::make_shared<ColumnName>(RandomElement(2));
    std::vector<E> levels;
    const size_t n = Pick(4);
    for (size_t i = 0; i < n; ++i) levels.push_back(RandomElement(1));
    return std::make_shared<ColumnName>(std::move(levels));
  }

 private:
  // Both bounds are inclusive, hence n - 1. n must not be 0, or the subtraction wraps round to the
  // largest size_t.
  size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  std::mt19937 rng_;
};

TEST(LabelOrderingTest, IsAStrictWeakOrderOverRandomLabels) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    LabelGenerator gen(seed);
    std::vector<NP> names;
    for (int i = 0; i < 70; ++i) names.push_back(gen.RandomName());
    const size_t n = names.size();
    // Holds the answer for each ordered pair, 70 * 70 = 4900 per seed, so that the loop over
    // 343000 triples reads the table and does not compare labels again.
    std::vector<std::vector<char>> less(n, std::vector<char>(n));
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j) less[i][j] = ColumnNameLess(*names[i], *names[j]);
    auto show = [&](size_t i) { return names[i]->ToString(); };
    for (size_t i = 0; i < n; ++i) {
      ASSERT_FALSE(less[i][i]) << show(i);
      for (size_t j = 0; j < n; ++j) {
        ASSERT_FALSE(less[i][j] && less[j][i]) << show(i) << " " << show(j);
        for (size_t k = 0; k < n; ++k) {
          if (less[i][j] && less[j][k]) {
            ASSERT_TRUE(less[i][k]) << show(i) << " " << show(j) << " " << show(k);
          }
          // Equivalence, where neither label comes first, must carry over from i, j and j, k to i,
          // k. Transitivity of less-than alone does not ensure this, and an order that rounds
          // integers to floats fails exactly here.
          const bool ij = !less[i][j] && !less[j][i];
          const bool jk = !less[j][k] && !less[k][j];
          if (ij && jk) {
            ASSERT_TRUE(!less[i][k] && !less[k][i]) << show(i) << " " << show(j) << " " << show(k);
          }
        }
      }
    }
    // Sorting has to wait until the checks are done, because the rows of less and the indexes
    // given to show refer to the unsorted positions.
    std::sort(names.begin(), names.end());
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  }
}

}  // namespace
}  // namespace vondrel
