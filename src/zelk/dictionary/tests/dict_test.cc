// Edge cases of the dictionary engine: entry points, identical-dictionary
// test, merge order of values, index transposition, widening, encoding,
// rebuild and the index-column swap.
#include <cmath>
#include <limits>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/extension/uuid.h>
#include <arrow/util/thread_pool.h>
#include <gtest/gtest.h>

#include "zelk/dictionary/dict.h"
#include "zelk/dictionary/merge_kernels.h"
#include "zelk/dictionary/tests/dict_test_util.h"

namespace zelk {
namespace {

using arrow::ChunkedArray;
using dicttest::A;
using dicttest::Chunk;
using dicttest::Col;
using dicttest::D;
using dicttest::Decode;
using dicttest::ExpectSameValues;
using dicttest::SharedDictionary;

// Records the status as a test failure before ValueOrDie, which aborts the process on an error.
// The defaults select the null-options, parallel path that the tests below use unless they pass
// something else.
std::shared_ptr<ChunkedArray> Unify(const std::shared_ptr<ChunkedArray>& c,
                                    UnifyDictionaryOptions* opts = nullptr, bool parallel = true) {
  auto r = UnifyDictionaryChunkedArray(c, opts, parallel);
  EXPECT_TRUE(r.ok()) << r.status().ToString();
  return r.ValueOrDie();
}

// ---------------------------------------------------------------------------
// Entry points and options
// ---------------------------------------------------------------------------
TEST(UnifyEntry, ShortcutsReturnTheSameColumn) {
  // With no chunks there is nothing to merge, so even a forced unification hands back the same
  // pointer.
  auto empty =
      ChunkedArray::Make({}, arrow::dictionary(arrow::int32(), arrow::utf8())).ValueOrDie();
  UnifyDictionaryOptions always;
  always.always_unify = true;
  EXPECT_EQ(Unify(empty).get(), empty.get());
  EXPECT_EQ(Unify(empty, &always).get(), empty.get());

  // The dictionary is deliberately out of order: a returned column that still reads [c, a] shows
  // that no sorting took place.
  auto ca = A(arrow::utf8(), R"(["c", "a"])");
  auto one = Col({D(arrow::int32(), "[0, 1]", ca)});
  EXPECT_EQ(Unify(one).get(), one.get());

  // Two chunks sharing the unsorted dictionary [c, a] stay as they are...
  auto shared = Col({D(arrow::int32(), "[0, 1]", ca), D(arrow::int32(), "[1]", ca)});
  EXPECT_EQ(Unify(shared).get(), shared.get());
  // ...unless unification is forced, which sorts it.
  auto forced = Unify(shared, &always);
  ASSERT_NE(forced.get(), shared.get());
  EXPECT_TRUE(SharedDictionary(forced)->Equals(*A(arrow::utf8(), R"(["a", "c"])")));
  ExpectSameValues(Decode(shared), Decode(forced));

  // Forcing applies to a single chunk as well. Sorting moves c from 0 to 1 and a from 1 to 0, so
  // the indices [0, 1] become [1, 0].
  auto single_forced = Unify(one, &always);
  EXPECT_TRUE(Chunk(single_forced, 0).dictionary()->Equals(*A(arrow::utf8(), R"(["a", "c"])")));
  EXPECT_TRUE(Chunk(single_forced, 0).indices()->Equals(*A(arrow::int32(), "[1, 0]")));
}

TEST(UnifyEntry, StringExampleRemapsIndices) {
  // The merged dictionary is [a, b, c]. Chunk 0 maps 0 (b) to 1 and 1 (a) to 0, so [0, 1, null, 0]
  // becomes [1, 0, null, 1]. Chunk 1 maps 0 (c) to 2 and 1 (a) to 0, so [1, 0] becomes [0, 2].
  auto c = Col({D(arrow::int32(), "[0, 1, null, 0]", A(arrow::utf8(), R"(["b", "a"])")),
                D(arrow::int32(), "[1, 0]", A(arrow::utf8(), R"(["c", "a"])"))});
  for (bool parallel : {false, true}) {
    auto u = Unify(c, nullptr, parallel);
    ASSERT_EQ(u->num_chunks(), 2);
    EXPECT_TRUE(SharedDictionary(u)->Equals(*A(arrow::utf8(), R"(["a", "b", "c"])")));
    EXPECT_TRUE(Chunk(u, 0).indices()->Equals(*A(arrow::int32(), "[1, 0, null, 1]")));
    EXPECT_TRUE(Chunk(u, 1).indices()->Equals(*A(arrow::int32(), "[0, 2]")));
    EXPECT_EQ(u->type()->id(), arrow::Type::DICTIONARY);
  }
}

TEST(UnifyEntry, OrderedFlagFollowsInputUnlessAsked) {
  for (bool input_ordered : {false, true}) {
    // The flag is a label on the type and has no influence on the merge: the values come out as
    // [0.5, 1.0, 2.5] for either setting.
    auto c = Col({D(arrow::int32(), "[0, 1]", A(arrow::float64(), "[2.5, 1.0]"), input_ordered),
                  D(arrow::int32(), "[0]", A(arrow::float64(), "[0.5]"), input_ordered)});
    auto kept = Unify(c);
    EXPECT_EQ(static_cast<const arrow::DictionaryType&>(*kept->type()).ordered(), input_ordered);
    EXPECT_TRUE(SharedDictionary(kept)->Equals(*A(arrow::float64(), "[0.5, 1.0, 2.5]")));
    for (bool asked : {false, true}) {
      UnifyDictionaryOptions opts;
      // An explicit value wins over the input in both directions, so passing false clears the flag
      // of an ordered column.
      opts.ordered = asked;
      auto u = Unify(c, &opts);
      EXPECT_EQ(static_cast<const arrow::DictionaryType&>(*u->type()).ordered(), asked);
      // The chunk carries a type of its own, which must agree with the column's type after the
      // flag changes.
      EXPECT_EQ(static_cast<const arrow::DictionaryType&>(*u->chunk(1)->type()).ordered(), asked);
    }
  }
}

TEST(UnifyEntry, OtherTypesGoToArrowsUnifier) {
  // Two reasons for leaving the native path: an index type it doesn't take (uint8) and a value
  // type it doesn't take (boolean). The test compares decoded values and asserts no order, because
  // sorting isn't promised on this path.
  auto u8 = Col({D(arrow::uint8(), "[0, 1]", A(arrow::utf8(), R"(["x", "y"])")),
                 D(arrow::uint8(), "[0]", A(arrow::utf8(), R"(["z"])"))});
  auto b = Col({D(arrow::int32(), "[0]", A(arrow::boolean(), "[true]")),
                D(arrow::int32(), "[0, 1]", A(arrow::boolean(), "[false, true]"))});
  for (const auto& c : {u8, b}) {
    auto u = Unify(c);
    SharedDictionary(u);
    ExpectSameValues(Decode(c), Decode(u));
  }
}

TEST(UnifyEntry, VectorFormReplacesOnlyDictionaryColumns) {
  auto ints = arrow::ChunkedArray::Make({A(arrow::int64(), "[1, 2]")}).ValueOrDie();
  auto strs = arrow::ChunkedArray::Make({A(arrow::utf8(), R"(["p"])")}).ValueOrDie();
  auto dict = Col({D(arrow::int32(), "[0]", A(arrow::utf8(), R"(["b"])")),
                   D(arrow::int32(), "[0]", A(arrow::utf8(), R"(["a"])"))});
  // The result keeps one entry per input at the same position, and columns that aren't
  // dictionary-encoded come back as the same pointer.
  auto r = UnifyDictionaryChunkedArrays({ints, dict, strs}, nullptr, true);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].get(), ints.get());
  EXPECT_EQ((*r)[2].get(), strs.get());
  EXPECT_TRUE(SharedDictionary((*r)[1])->Equals(*A(arrow::utf8(), R"(["a", "b"])")));

  // An index beyond its dictionary is reported, never read.
  auto bad_chunk = std::make_shared<arrow::DictionaryArray>(
      arrow::dictionary(arrow::int32(), arrow::utf8()), A(arrow::int32(), "[0, 7]"),
      A(arrow::utf8(), R"(["q"])"));
  // Index 7 points past a dictionary of one entry. The DictionaryArray constructor used above
  // accepts that, whereas FromArrays checks the bounds. The first chunk has a different
  // dictionary, so the column isn't returned early as identical and its indices really are
  // rewritten.
  auto bad = Col({D(arrow::int32(), "[0]", A(arrow::utf8(), R"(["r"])")), bad_chunk});
  // One failing column fails the whole call, even though the column before it could be unified.
  auto failed = UnifyDictionaryChunkedArrays({dict, bad}, nullptr, true);
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.status().IsIndexError()) << failed.status().ToString();
}

TEST(UnifyEntry, DriverRefusals) {
  // These calls go straight to the driver. The public function would hand such columns to Arrow's
  // unifier, so the driver's own refusals wouldn't be seen through it.
  auto u16 = Col({D(arrow::uint16(), "[0]", A(arrow::utf8(), R"(["a"])"))});
  auto st = internal::UnifyDictionaryZelk(u16, true, true).status();
  EXPECT_TRUE(st.IsInvalid());
  EXPECT_EQ(st.message(), "unsupported dictionary index type");

  auto b = Col({D(arrow::int32(), "[0]", A(arrow::boolean(), "[true, false]"))});
  st = internal::UnifyDictionaryZelk(b, true, false).status();
  EXPECT_TRUE(st.IsInvalid());
  // rfind with position 0 can match at the start alone, so a result of 0 means that the message
  // begins with this prefix.
  EXPECT_EQ(st.message().rfind("unexpected dictionary value type: ", 0), 0u) << st.message();
  // The message also has to show the dictionary's contents, here the value true.
  EXPECT_NE(st.message().find("true"), std::string::npos) << st.message();

  // The single-column form reports an error for a column that isn't dictionary-encoded, unlike the
  // vector form, which passes it through.
  auto plain = arrow::ChunkedArray::Make({A(arrow::int64(), "[1]")}).ValueOrDie();
  EXPECT_FALSE(UnifyDictionaryChunkedArray(plain, nullptr, true).ok());
}

TEST(UnifyEntry, RunsFromInsideAPoolTask) {
  auto c = Col({D(arrow::int32(), "[0, 1]", A(arrow::int64(), "[5, 3]")),
                D(arrow::int32(), "[0]", A(arrow::int64(), "[4]"))});
  // The unification runs on a worker of the CPU pool and asks for parallel work itself. If it
  // occupied that worker while waiting for tasks queued on the same pool, a small pool could run
  // out of workers and the wait would never end.
  auto fut = arrow::internal::GetCpuThreadPool()->Submit(
      [c]() { return UnifyDictionaryChunkedArray(c, nullptr, true); });
  ASSERT_TRUE(fut.ok());
  auto r = fut->result();
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  EXPECT_TRUE(SharedDictionary(*r)->Equals(*A(arrow::int64(), "[3, 4, 5]")));
}

// ---------------------------------------------------------------------------
// Identical-dictionary test
// ---------------------------------------------------------------------------
TEST(IdenticalDictionary, Cases) {
  auto i32 = arrow::int32();
  auto ab = A(arrow::utf8(), R"(["a", "b"])");
  auto ab2 = A(arrow::utf8(), R"(["a", "b"])");
  auto with_null = A(i32, "[1, null, 3]");
  auto nan = A(arrow::float64(), "[1.0, NaN]");
  auto nan2 = A(arrow::float64(), "[1.0, NaN]");
  auto bools = A(arrow::boolean(), "[true, false]");
  auto bin = A(arrow::binary(), R"(["x", "y"])");
  struct Case {
    const char* name;
    std::vector<std::shared_ptr<arrow::Array>> dicts;
    bool expected;
  };
  // Equal contents in separate buffers count as identical, but NaN differs from itself, so two
  // separate dictionaries with NaN do not, while one shared dictionary does. In the last case the
  // first, second and fourth chunks agree, so the scan has to reach the third to find the
  // difference.
  std::vector<Case> cases = {
      {"one chunk", {ab}, true},
      {"same object", {ab, ab, ab}, true},
      {"equal values, separate buffers", {ab, ab2}, true},
      {"different lengths", {ab, A(arrow::utf8(), R"(["a", "b", "c"])")}, false},
      {"different order", {ab, A(arrow::utf8(), R"(["b", "a"])")}, false},
      {"shared dictionary with a null", {with_null, with_null}, true},
      {"NaN in separate buffers", {nan, nan2}, false},
      {"NaN shared", {nan, nan}, true},
      {"bool shared", {bools, bools}, true},
      {"binary shared", {bin, bin}, true},
      {"third chunk differs", {ab, ab2, A(arrow::utf8(), R"(["a", "c"])"), ab}, false},
  };
  for (const auto& c : cases) {
    std::vector<std::shared_ptr<arrow::Array>> chunks;
    // Every chunk has the same index [0], so the outcome depends on the dictionaries alone.
    for (const auto& d : c.dicts) chunks.push_back(D(i32, "[0]", d));
    EXPECT_EQ(IsIdenticalDictionary(Col(chunks)), c.expected) << c.name;
  }
  // A column with no chunks counts as identical, in line with the unification returning it
  // unchanged.
  EXPECT_TRUE(IsIdenticalDictionary(
      ChunkedArray::Make({}, arrow::dictionary(i32, arrow::utf8())).ValueOrDie()));
}

TEST(IdenticalDictionary, SharedOffsetsButDifferentCharactersAreNotIdentical) {
  // The upper-cased copy reuses the offsets buffer of its input.
  auto lower = A(arrow::utf8(), R"(["a", "b"])");
  auto upper = arrow::compute::CallFunction("ascii_upper", {lower}).ValueOrDie().make_array();
  ASSERT_TRUE(upper->Equals(*A(arrow::utf8(), R"(["A", "B"])")));
  // Comparing lengths and the offsets buffer alone would call these two identical. Keeping both
  // chunks over the first dictionary would then turn the second chunk's A and B into a and b.
  auto c = Col({D(arrow::int32(), "[0, 1]", lower), D(arrow::int32(), "[0, 1]", upper)});
  EXPECT_FALSE(IsIdenticalDictionary(c));
  auto u = Unify(c);
  // Upper case comes first because the order is by byte: A is 0x41 and a is 0x61.
  EXPECT_TRUE(SharedDictionary(u)->Equals(*A(arrow::utf8(), R"(["A", "B", "a", "b"])")));
  ExpectSameValues(Decode(c), Decode(u));

  // Slices of one dictionary at different offsets are not identical either.
  auto abc = A(arrow::utf8(), R"(["a", "b", "c"])");
  // Both slices have length 2 and share their buffers; the array offset alone tells them apart.
  // Index 0 means a in the first chunk and b in the second.
  auto s =
      Col({D(arrow::int32(), "[0]", abc->Slice(0, 2)), D(arrow::int32(), "[0]", abc->Slice(1, 2))});
  EXPECT_FALSE(IsIdenticalDictionary(s));
}

// ---------------------------------------------------------------------------
// Partition boundaries
// ---------------------------------------------------------------------------
TEST(PartitionBoundaries, SearchTable) {
  using Traits = internal::dictmerge::ValueTraits<arrow::Int32Type>;
  using Bound = internal::dictmerge::Bound<Traits>;
  auto dict = std::static_pointer_cast<arrow::Int32Array>(A(arrow::int32(), "[40, 10, 30, 20]"));
  auto empty = std::static_pointer_cast<arrow::Int32Array>(A(arrow::int32(), "[]"));
  auto s0 = internal::dictmerge::SortChunkDictionary<Traits>(*dict).ValueOrDie();
  auto s1 = internal::dictmerge::SortChunkDictionary<Traits>(*empty).ValueOrDie();
  const uint64_t* order = s0.order->data_as<uint64_t>();
  // order[k] is the original position of the k-th smallest value. In [40, 10, 30, 20] the value 10
  // sits at 1, 20 at 3, 30 at 2 and 40 at 0.
  EXPECT_EQ(std::vector<uint64_t>(order, order + 4), (std::vector<uint64_t>{1, 3, 2, 0}));
  EXPECT_TRUE(s0.values->Equals(*A(arrow::int32(), "[10, 20, 30, 40]")));
  std::vector<std::shared_ptr<arrow::Int32Array>> sorted = {s0.values, s1.values};
  std::vector<const uint64_t*> keys = {s0.keys->data_as<uint64_t>(), s1.keys->data_as<uint64_t>()};
  std::vector<int64_t> lengths = {4, 0};
  // A bound pairs the sort key with the value it was made from. No value means that the partition
  // is open on that side.
  auto bound = [](std::optional<int32_t> v) -> std::optional<Bound> {
    if (!v) return std::nullopt;
    return Bound{Traits::Key(*v), *v};
  };
  struct Case {
    std::optional<int32_t> lower, upper;
    uint64_t begin, end;
  };
  // Each range is half open: it starts at the first value not below lower and ends at the first
  // value not below upper. Over [10, 20, 30, 40], 20 to 40 gives 1 to 3, which is 20 and 30. Equal
  // bounds give an empty range, and a lower bound of 45 starts at 4, past the end. Neighbouring
  // partitions can thus share a bound without losing or repeating a value.
  for (const auto& c : std::vector<Case>{{20, 40, 1, 3},
                                         {std::nullopt, 25, 0, 2},
                                         {45, std::nullopt, 4, 4},
                                         {std::nullopt, std::nullopt, 0, 4},
                                         {5, 100, 0, 4},
                                         {30, 30, 2, 2},
                                         {-2147483647 - 1, -5, 0, 0}}) {
    auto r = internal::dictmerge::getPartitionBoundaryIndices<Traits>(
        sorted, keys, lengths, bound(c.lower), bound(c.upper));
    // The second entry belongs to the empty chunk, whose range is 0 to 0 for every pair of bounds.
    EXPECT_EQ(r.first, (std::vector<uint64_t>{c.begin, 0}));
    EXPECT_EQ(r.second, (std::vector<uint64_t>{c.end, 0}));
  }
  // With no chunks at all, both result vectors are empty.
  auto none =
      internal::dictmerge::getPartitionBoundaryIndices<Traits>({}, {}, {}, bound(1), bound(2));
  EXPECT_TRUE(none.first.empty() && none.second.empty());
}

// The sort keys order values as the value order does: unsigned above the
// signed range, NaN after every number, zeros equal, strings by bytes.
TEST(PartitionBoundaries, KeysFollowTheValueOrder) {
  using U32 = internal::dictmerge::ValueTraits<arrow::UInt32Type>;
  using I64 = internal::dictmerge::ValueTraits<arrow::Int64Type>;
  using F64 = internal::dictmerge::ValueTraits<arrow::DoubleType>;
  using Str = internal::dictmerge::ValueTraits<arrow::StringType>;
  const double inf = std::numeric_limits<double>::infinity();
  // Read as a signed 32-bit number, 4294967295 would be -1 and sort before 7.
  EXPECT_LT(U32::Key(7), U32::Key(4294967295u));
  // The keys are unsigned. A plain conversion of -1 would give the largest key, so the key has to
  // move negative values below zero's.
  EXPECT_LT(I64::Key(-1), I64::Key(0));
  EXPECT_LT(I64::Key(std::numeric_limits<int64_t>::min()), I64::Key(-1));
  // The list crosses each place where the order could break: infinities, subnormal numbers on both
  // sides of zero, zero itself and NaN. The loop requires strictly growing keys between
  // neighbours.
  std::vector<double> ascending = {-inf,   -1e300, -1.5, -1e-310,     0.0,
                                   1e-310, 2.0,    inf,  std::nan("")};
  for (size_t i = 1; i < ascending.size(); ++i) {
    EXPECT_LT(F64::Key(ascending[i - 1]), F64::Key(ascending[i])) << ascending[i];
  }
  // Equal keys are what lets the two zeros meet as one value in the merge, and likewise NaNs of
  // either sign.
  EXPECT_EQ(F64::Key(-0.0), F64::Key(0.0));
  EXPECT_EQ(F64::Key(std::nan("")), F64::Key(-std::nan("")));
  EXPECT_LT(Str::Key("Z"), Str::Key("a"));
  // The lead byte 0xc3 must count as unsigned, or non-ASCII text would sort before ASCII.
  EXPECT_LT(Str::Key("a"), Str::Key("\xc3"));
  // For strings the order of keys is checked with <=, not <: a prefix may share its key with a
  // longer string. A tie between string keys therefore doesn't prove that the strings are equal.
  EXPECT_LE(Str::Key("ab"), Str::Key("abc"));
}

TEST(PartitionBoundaries, NaNBoundKeepsNumbersBeforeIt) {
  using Traits = internal::dictmerge::ValueTraits<arrow::DoubleType>;
  using Bound = internal::dictmerge::Bound<Traits>;
  // Sorted, this dictionary is [-1, 2, NaN], so the numbers occupy positions 0 and 1 and NaN
  // position 2.
  auto dict = std::static_pointer_cast<arrow::DoubleArray>(A(arrow::float64(), "[NaN, 2, -1]"));
  auto s = internal::dictmerge::SortChunkDictionary<Traits>(*dict).ValueOrDie();
  std::vector<std::shared_ptr<arrow::DoubleArray>> sorted = {s.values};
  std::vector<const uint64_t*> keys = {s.keys->data_as<uint64_t>()};
  const double nan = std::nan("");
  auto r = internal::dictmerge::getPartitionBoundaryIndices<Traits>(
      sorted, keys, {3}, Bound{Traits::Key(1.5), 1.5}, Bound{Traits::Key(nan), nan});
  // The lower bound 1.5 lands on the 2 at position 1. The upper bound NaN stops at position 2, so
  // the range holds the 2 and leaves NaN to the next partition.
  EXPECT_EQ(r.first[0], 1u);
  EXPECT_EQ(r.second[0], 2u);
  // With NaN as lower bound and no upper bound the range is 2 to 3, which is the NaN alone.
  // Together with the previous range each value is covered once.
  r = internal::dictmerge::getPartitionBoundaryIndices<Traits>(
      sorted, keys, {3}, Bound{Traits::Key(nan), nan}, std::nullopt);
  EXPECT_EQ(r.first[0], 2u);
  EXPECT_EQ(r.second[0], 3u);
}

// ---------------------------------------------------------------------------
// Value order of the merge
// ---------------------------------------------------------------------------
class PoolCapacity : public ::testing::Test {
 protected:
  // The tests on this fixture resize the process-wide pool, so the earlier capacity is saved here
  // and restored afterwards.
  void SetUp() override { saved_ = arrow::GetCpuThreadPoolCapacity(); }
  void TearDown() override { ASSERT_TRUE(arrow::SetCpuThreadPoolCapacity(saved_).ok()); }
  int saved_ = 1;
};

TEST_F(PoolCapacity, StringByteOrder) {
  using std::string;
  // The length of 3 keeps the NUL and the b behind it. An order based on C strings would take this
  // value for "a".
  const string nul("a\0b", 3);
  auto s = arrow::utf8();
  arrow::StringBuilder b1, b2, b3;
  ASSERT_TRUE(b1.AppendValues({"abc", "b", "ab", "\xC3\xA9"}).ok());
  ASSERT_TRUE(b2.AppendValues({"Z", "a", "", "ab"}).ok());
  // A lone 0x80 isn't valid UTF-8. StringBuilder stores bytes without checking them, so the value
  // reaches the merge and shows that the order depends on bytes, not on characters.
  ASSERT_TRUE(b3.AppendValues({nul, "a", "", "\x80"}).ok());
  std::shared_ptr<arrow::Array> d1, d2, d3;
  ASSERT_TRUE(b1.Finish(&d1).ok() && b2.Finish(&d2).ok() && b3.Finish(&d3).ok());
  auto c = Col({D(arrow::int32(), "[0, 1, 2, 3]", d1), D(arrow::int32(), "[0, 1, 2, 3]", d2),
                D(arrow::int32(), "[0, 1, 2, 3]", d3)});
  arrow::StringBuilder eb;
  // After the empty string the order follows the unsigned bytes: Z (0x5a), the strings starting
  // with a, then b, 0x80 and 0xc3. Within the a group a prefix comes before its extensions, and a
  // NUL as second byte sorts before b. Repeats across chunks, such as "ab", appear once.
  ASSERT_TRUE(eb.AppendValues({"", "Z", "a", nul, "ab", "abc", "b", "\x80", "\xC3\xA9"}).ok());
  std::shared_ptr<arrow::Array> expected;
  ASSERT_TRUE(eb.Finish(&expected).ok());
  for (int cap : {1, 2, 4, 16}) {
    ASSERT_TRUE(arrow::SetCpuThreadPoolCapacity(cap).ok());
    auto u = Unify(c);
    EXPECT_TRUE(SharedDictionary(u)->Equals(*expected)) << SharedDictionary(u)->ToString();
    ExpectSameValues(Decode(c), Decode(u));
  }
}

TEST_F(PoolCapacity, FloatZerosInfinitiesAndNaN) {
  // -0.0 in chunk 0 and +0.0 in chunk 1 make one zero carrying chunk 0's sign,
  // whatever the partitioning; NaNs of all chunks make one NaN, last.
  auto c =
      Col({D(arrow::int32(), "[0, 1, 2, 3, 4]", A(arrow::float64(), "[NaN, 3, -0.0, -Inf, 7]")),
           D(arrow::int32(), "[0, 1, 2, 3]", A(arrow::float64(), "[0.0, Inf, NaN, 3]")),
           D(arrow::int32(), "[0, 1]", A(arrow::float64(), "[NaN, 1]"))});
  // The capacity changes how the merge is split, and the result must not depend on where the
  // splits fall.
  for (int cap : {1, 2, 3, 4, 8}) {
    ASSERT_TRUE(arrow::SetCpuThreadPoolCapacity(cap).ok());
    auto u = Unify(c);
    auto d = std::static_pointer_cast<arrow::DoubleArray>(SharedDictionary(u));
    // Eleven entries over three chunks reduce to seven: -Inf, zero, 1, 3, 7, Inf and NaN.
    ASSERT_EQ(d->length(), 7) << d->ToString();
    EXPECT_EQ(d->Value(0), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(d->Value(1), 0.0);
    // The comparison with 0.0 above accepts either zero, so the sign needs a check of its own.
    EXPECT_TRUE(std::signbit(d->Value(1)));
    EXPECT_EQ(d->Value(2), 1.0);
    EXPECT_EQ(d->Value(3), 3.0);
    EXPECT_EQ(d->Value(4), 7.0);
    EXPECT_EQ(d->Value(5), std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(d->Value(6)));
    // Chunk 1 holds [0.0, Inf, NaN, 3], which sit at 1, 5, 6 and 3 in the merged dictionary. Its
    // +0.0 now points at the entry that carries the negative sign.
    EXPECT_TRUE(Chunk(u, 1).indices()->Equals(*A(arrow::int32(), "[1, 5, 6, 3]")));
    ExpectSameValues(Decode(c), Decode(u));
  }
}

TEST_F(PoolCapacity, UnsignedAndSignedOrder) {
  // Both values near the top of the uint32 range would come first if they were compared as signed
  // numbers.
  auto c = Col({D(arrow::int32(), "[0, 1, 2]", A(arrow::uint32(), "[4294967295, 0, 7]")),
                D(arrow::int32(), "[0, 1]", A(arrow::uint32(), "[3, 4294967294]"))});
  auto u = Unify(c);
  EXPECT_TRUE(
      SharedDictionary(u)->Equals(*A(arrow::uint32(), "[0, 3, 7, 4294967294, 4294967295]")));
  // Here negative numbers must come before zero. Four merged entries fit int16, so the index type
  // of the input is kept.
  auto s = Col({D(arrow::int16(), "[0, 1]", A(arrow::int64(), "[-5, 2]")),
                D(arrow::int16(), "[0, 1]", A(arrow::int64(), "[0, -9]"))});
  auto us = Unify(s);
  EXPECT_TRUE(SharedDictionary(us)->Equals(*A(arrow::int64(), "[-9, -5, 0, 2]")));
  EXPECT_EQ(static_cast<const arrow::DictionaryType&>(*us->type()).index_type()->id(),
            arrow::Type::INT16);
}

// ---------------------------------------------------------------------------
// Index transposition
// ---------------------------------------------------------------------------
TEST(Transposition, NullsSlicesAndEmptyChunks) {
  // Together with the 5 from the empty chunk the merged dictionary is [5, 10, 20, 30], so 0 maps
  // to 3 while 1 and 2 stay. The indices [2, null, 0, 1, null, 2] become [2, null, 3, 1, null, 2].
  auto dict1 = A(arrow::int64(), "[30, 10, 20]");
  auto base = D(arrow::int32(), "[2, null, 0, 1, null, 2]", dict1);
  auto sliced = base->Slice(1, 4);  // [null, 0, 1, null], offset 1
  // An all-valid bitmap: the new indices carry no bitmap.
  auto all_valid = A(arrow::int32(), "[0, 1, 2]");
  auto ones = arrow::AllocateBitmap(3).ValueOrDie();
  // Bits beyond the three slots are set too, but they lie outside the array and don't count. The
  // null count is passed as unknown, so it has to be worked out from the bitmap instead of being
  // taken from the array.
  ones->mutable_data()[0] = 0xff;
  auto with_bitmap = std::make_shared<arrow::DictionaryArray>(
      base->type(),
      arrow::MakeArray(arrow::ArrayData::Make(arrow::int32(), 3,
                                              {std::move(ones), all_valid->data()->buffers[1]},
                                              arrow::kUnknownNullCount)),
      dict1);
  // Makes sure the input really has a bitmap. Otherwise the later check that the output has none
  // would prove nothing.
  ASSERT_NE(with_bitmap->indices()->data()->buffers[0], nullptr);
  // A chunk with no rows still contributes its dictionary, which is why 5 appears in the merged
  // result.
  auto empty = D(arrow::int32(), "[]", A(arrow::int64(), "[5]"));
  auto c = Col({base, sliced, with_bitmap, empty});
  auto u = Unify(c);
  ASSERT_EQ(u->num_chunks(), 4);
  EXPECT_TRUE(SharedDictionary(u)->Equals(*A(arrow::int64(), "[5, 10, 20, 30]")));
  EXPECT_TRUE(Chunk(u, 0).indices()->Equals(*A(arrow::int32(), "[2, null, 3, 1, null, 2]")));
  EXPECT_TRUE(Chunk(u, 1).indices()->Equals(*A(arrow::int32(), "[null, 3, 1, null]")));
  // The new indices of the sliced chunk start at offset 0, so its validity bits can't be taken
  // over at the old bit position; they must be realigned.
  EXPECT_EQ(Chunk(u, 1).indices()->offset(), 0);
  EXPECT_EQ(Chunk(u, 2).indices()->data()->buffers[0], nullptr);
  EXPECT_EQ(u->chunk(3)->length(), 0);
  // Chunk 0 sits at offset 0: its validity bytes are shared, not copied.
  EXPECT_EQ(Chunk(u, 0).indices()->data()->buffers[0]->data(),
            Chunk(c, 0).indices()->data()->buffers[0]->data());
  ExpectSameValues(Decode(c), Decode(u));
}

TEST(Transposition, NullDictionaryEntriesBecomeNullSlots) {
  // Index 1 points at a null entry of the dictionary. The merged dictionary has no nulls, so such
  // a slot has no index to point to and becomes null itself: with b at 1 and a at 0, [0, 1, 2,
  // null] turns into [1, null, 0, null].
  auto c = Col({D(arrow::int32(), "[0, 1, 2, null]", A(arrow::utf8(), R"(["b", null, "a"])")),
                D(arrow::int32(), "[0]", A(arrow::utf8(), R"(["c"])"))});
  auto u = Unify(c);
  EXPECT_TRUE(SharedDictionary(u)->Equals(*A(arrow::utf8(), R"(["a", "b", "c"])")));
  EXPECT_TRUE(Chunk(u, 0).indices()->Equals(*A(arrow::int32(), "[1, null, 0, null]")));
  ExpectSameValues(Decode(c), Decode(u));
}

// ---------------------------------------------------------------------------
// Widening
// ---------------------------------------------------------------------------
std::shared_ptr<arrow::Array> Range(const std::shared_ptr<arrow::DataType>& index_type,
                                    int64_t start, int64_t count) {
  // Builds one chunk with count distinct values from start up to start + count - 1, each used by
  // exactly one row. Range(int8, 0, 100) has the dictionary 99, 98, ..., 0 and the indices 0 to
  // 99.
  arrow::Int64Builder vb;
  std::vector<int64_t> values(count), idx(count);
  for (int64_t i = 0; i < count; ++i) {
    values[i] = start + count - 1 - i;  // descending, so the merge reorders
    idx[i] = i;
  }
  EXPECT_TRUE(vb.AppendValues(values).ok());
  auto dict = vb.Finish().ValueOrDie();
  arrow::Int64Builder ib;
  EXPECT_TRUE(ib.AppendValues(idx).ok());
  // The default cast checks for overflow, so a count too large for the index type aborts in
  // ValueOrDie instead of wrapping to negative indices.
  auto indices = arrow::compute::Cast(*ib.Finish().ValueOrDie(), index_type).ValueOrDie();
  return arrow::DictionaryArray::FromArrays(arrow::dictionary(index_type, arrow::int64()), indices,
                                            dict)
      .ValueOrDie();
}

TEST_F(PoolCapacity, IndexTypeWidensWhenTheMergedDictionaryOutgrowsIt) {
  struct Case {
    std::shared_ptr<arrow::DataType> in;
    int64_t per_chunk;
    arrow::Type::type out;
  };
  // What counts is the largest merged index. Two times 100 values need index 199, above int8's
  // 127, so the result is int16. Two times 64 need exactly 127 and stay int8. Two times 20000 need
  // 39999, above int16's 32767, so the result is int32.
  for (const auto& c : std::vector<Case>{{arrow::int8(), 100, arrow::Type::INT16},
                                         {arrow::int8(), 64, arrow::Type::INT8},
                                         {arrow::int16(), 20000, arrow::Type::INT32}}) {
    // The second chunk starts where the first one ends, so no value is shared and the merged
    // length is exactly twice per_chunk.
    auto col = Col({Range(c.in, 0, c.per_chunk), Range(c.in, c.per_chunk, c.per_chunk)});
    for (int cap : {1, 4}) {
      ASSERT_TRUE(arrow::SetCpuThreadPoolCapacity(cap).ok());
      auto u = Unify(col);
      const auto& t = static_cast<const arrow::DictionaryType&>(*u->type());
      EXPECT_EQ(t.index_type()->id(), c.out) << c.in->ToString() << " x " << c.per_chunk;
      EXPECT_EQ(SharedDictionary(u)->length(), 2 * c.per_chunk);
      ASSERT_TRUE(u->ValidateFull().ok());
      ExpectSameValues(Decode(col), Decode(u));
    }
  }
}

TEST_F(PoolCapacity, StringDictionaryWidensPastTheThreshold) {
  auto c = Col({D(arrow::int32(), "[0, 1]", A(arrow::utf8(), R"(["dddd", "aaaa"])")),
                D(arrow::int32(), "[0, 1]", A(arrow::utf8(), R"(["cccc", "bbbb"])"))});
  // 16 merged bytes: at the threshold the dictionary stays string, above it
  // becomes large_string, for every partitioning.
  for (int64_t threshold : {16, 15}) {
    // The setter returns the previous threshold. The setting outlives the test, so that value is
    // put back at the end of each round.
    const int64_t saved = internal::SetStringDictionaryWideningThresholdForTesting(threshold);
    for (int cap : {1, 2, 4}) {
      ASSERT_TRUE(arrow::SetCpuThreadPoolCapacity(cap).ok());
      auto u = Unify(c);
      const auto expected = threshold == 16 ? arrow::Type::STRING : arrow::Type::LARGE_STRING;
      // The value type has to change in the column's type and in the dictionary array alike, or
      // the two would disagree.
      EXPECT_EQ(static_cast<const arrow::DictionaryType&>(*u->type()).value_type()->id(), expected);
      EXPECT_EQ(SharedDictionary(u)->type_id(), expected);
      ASSERT_TRUE(u->ValidateFull().ok());
      auto decoded = Decode(u);
      // Above the threshold the decoded column is large_string, so it is cast back to compare it
      // with the string input.
      auto as_string = arrow::compute::Cast(decoded, arrow::utf8()).ValueOrDie().chunked_array();
      ExpectSameValues(Decode(c), as_string);
    }
    internal::SetStringDictionaryWideningThresholdForTesting(saved);
  }
}

// ---------------------------------------------------------------------------
// Dictionary encoding
// ---------------------------------------------------------------------------
TEST(Encode, RefusesExtensionTypes) {
  auto storage = A(arrow::fixed_size_binary(16), R"(["0123456789abcdef"])");
  auto ext = arrow::ExtensionType::WrapArray(arrow::extension::uuid(), storage);
  // The refusal and its message have to be the same in serial and in parallel mode.
  for (bool parallel : {false, true}) {
    auto st = DictionaryEncode(Col({ext}), parallel).status();
    EXPECT_TRUE(st.IsNotImplemented());
    EXPECT_EQ(st.message(), "DictionaryEncode : source type " +
                                arrow::extension::uuid()->ToString() + " is not supported!");
  }
}

TEST(Encode, NullTypedColumns) {
  // Zero rows and five rows over two chunks follow the same rule: one output chunk, int32 indices
  // that are all null, and an empty dictionary of null type. The two input chunks are not kept
  // apart.
  for (int64_t n : {0, 5}) {
    auto col =
        n == 0 ? Col({A(arrow::null(), "[]")})
               : Col({A(arrow::null(), "[null, null]"), A(arrow::null(), "[null, null, null]")});
    auto r = DictionaryEncode(col, true);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ((*r)->num_chunks(), 1);
    EXPECT_EQ((*r)->length(), n);
    EXPECT_EQ((*r)->null_count(), n);
    EXPECT_TRUE((*r)->type()->Equals(arrow::dictionary(arrow::int32(), arrow::null())));
    EXPECT_EQ(Chunk(*r, 0).dictionary()->length(), 0);
  }
}

TEST_F(PoolCapacity, EncodeStrings) {
  auto col = Col({A(arrow::utf8(), R"(["b", "a", null, "b"])")});
  auto r = DictionaryEncode(col, false);
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  ASSERT_EQ((*r)->num_chunks(), 1);
  // The codes follow the sorted dictionary, not the order of appearance: b comes first in the
  // column but gets 1. The null stays a null slot and adds no entry.
  EXPECT_TRUE(Chunk(*r, 0).dictionary()->Equals(*A(arrow::utf8(), R"(["a", "b"])")));
  EXPECT_TRUE(Chunk(*r, 0).indices()->Equals(*A(arrow::int32(), "[1, 0, null, 1]")));
  EXPECT_FALSE(static_cast<const arrow::DictionaryType&>(*(*r)->type()).ordered());

  // Fewer rows than pool threads, and a chunk spanning slice boundaries.
  ASSERT_TRUE(arrow::SetCpuThreadPoolCapacity(4).ok());
  // Seven rows over four threads make slices of two rows, rounded up, with one row left for the
  // last. The output chunks follow these slices, not the input's chunks of two and five rows.
  auto col2 =
      Col({A(arrow::utf8(), R"(["x", "y"])"), A(arrow::utf8(), R"(["z", "x", "w", "y", "x"])")});
  auto p = DictionaryEncode(col2, true);
  ASSERT_TRUE(p.ok());
  EXPECT_TRUE(SharedDictionary(*p)->Equals(*A(arrow::utf8(), R"(["w", "x", "y", "z"])")));
  EXPECT_EQ((*p)->num_chunks(), 4);  // slices of 2 rows: [x y] [z x] [w y] [x]
  ExpectSameValues(col2, Decode(*p));
  // Two rows can't fill four slices, so the split must cope with threads that get no row.
  auto tiny = DictionaryEncode(Col({A(arrow::utf8(), R"(["q", "p"])")}), true);
  ASSERT_TRUE(tiny.ok());
  EXPECT_TRUE(SharedDictionary(*tiny)->Equals(*A(arrow::utf8(), R"(["p", "q"])")));
}

TEST(Encode, ByteStringsOfEveryShape) {
  // Keys equal in their first 8 bytes, the empty string, lengths 1 to 40
  // (a word, a word and a tail, several words), a sliced chunk, binary
  // values, thousands of distinct values (the table grows), and short values
  // at the very end of an unpadded data buffer.
  std::vector<std::string> words = {
      "",          "a",        "abcdefgh",           "abcdefghi",
      "abcdefghj", "abcdefgh", std::string(40, 'z'), std::string(39, 'z') + "y",
      "a",         ""};
  // 7919 and 5003 share no factor, so the 5000 remainders are all different: 5000 distinct keys in
  // a scrambled order, which neither arrive sorted nor repeat.
  for (int i = 0; i < 5000; ++i) words.push_back("k" + std::to_string(i * 7919 % 5003));
  arrow::StringBuilder sb;
  arrow::BinaryBuilder bb;
  for (size_t i = 0; i < words.size(); ++i) {
    // Roughly one row in eleven is null, at the same positions in both columns, so that null
    // handling is mixed with the hashing of real values.
    if (i % 11 == 3) {
      ASSERT_TRUE(sb.AppendNull().ok());
      ASSERT_TRUE(bb.AppendNull().ok());
    } else {
      ASSERT_TRUE(sb.Append(words[i]).ok());
      ASSERT_TRUE(bb.Append(words[i]).ok());
    }
  }
  auto strings = sb.Finish().ValueOrDie();
  auto binary = bb.Finish().ValueOrDie();
  // The large forms (64-bit offsets).
  auto largeStrings = arrow::compute::Cast(strings, arrow::large_utf8()).ValueOrDie().make_array();
  auto largeBinary = arrow::compute::Cast(binary, arrow::large_binary()).ValueOrDie().make_array();
  // Three bytes of data with nothing readable after them.
  auto offsets = arrow::Buffer::FromString(std::string("\0\0\0\0\2\0\0\0\3\0\0\0", 12));
  // The buffer doesn't own its bytes; it points into words[2]. It is made after the last
  // push_back, because a growing vector may move its strings, and words has to outlive every use
  // of the array.
  auto data = std::make_shared<arrow::Buffer>(reinterpret_cast<const uint8_t*>(words[2].data()), 3);
  auto tight =
      arrow::MakeArray(arrow::ArrayData::Make(arrow::utf8(), 2, {nullptr, offsets, data}, 0));
  for (bool parallel : {false, true}) {
    // The slices give nonzero offsets, so value offsets and validity bits must be read relative to
    // the slice. The large forms take the same checks through 64-bit offsets.
    for (const auto& col :
         {Col({strings->Slice(0, 7), strings->Slice(7)}), Col({strings->Slice(1, 4000)}),
          Col({binary}), Col({tight}), Col({largeStrings->Slice(0, 9), largeStrings->Slice(9)}),
          Col({largeBinary->Slice(3)})}) {
      auto r = DictionaryEncode(col, parallel);
      ASSERT_TRUE(r.ok()) << r.status().ToString();
      ExpectSameValues(col, Decode(*r));
      auto dictionary = SharedDictionary(*r);
      // The dictionary keeps the column's own value type; large and binary forms aren't turned
      // into plain strings.
      EXPECT_TRUE(dictionary->type()->Equals(*col->type())) << dictionary->type()->ToString();
      // Arrow's Unique gives a count that doesn't depend on the code under test. Nulls are dropped
      // first because Unique would return null as a value of its own, while the dictionary has no
      // entry for it.
      auto distinct = arrow::compute::Unique(arrow::compute::DropNull(col).ValueOrDie());
      ASSERT_TRUE(distinct.ok());
      EXPECT_EQ(dictionary->length(), (*distinct)->length());
    }
  }
}

TEST(Encode, DictionaryInputAndOtherTypes) {
  // A column that is already dictionary-encoded is unified and keeps its int16 index type. The
  // ordered flag is cleared, though both chunks set it, whereas plain unification would keep it.
  auto col = Col({D(arrow::int16(), "[1, 0, null]", A(arrow::utf8(), R"(["b", "a"])"), true),
                  D(arrow::int16(), "[0]", A(arrow::utf8(), R"(["c"])"), true)});
  auto r = DictionaryEncode(col, true);
  ASSERT_TRUE(r.ok());
  const auto& t = static_cast<const arrow::DictionaryType&>(*(*r)->type());
  EXPECT_EQ(t.index_type()->id(), arrow::Type::INT16);
  EXPECT_FALSE(t.ordered());
  EXPECT_TRUE(SharedDictionary(*r)->Equals(*A(arrow::utf8(), R"(["a", "b", "c"])")));
  ExpectSameValues(Decode(col), Decode(*r));

  // For dates the test compares decoded values and asserts nothing about the order of the
  // dictionary.
  auto dates = Col({A(arrow::date32(), "[3, 1, 3]"), A(arrow::date32(), "[2]")});
  auto rd = DictionaryEncode(dates, true);
  ASSERT_TRUE(rd.ok());
  SharedDictionary(*rd);
  ExpectSameValues(dates, Decode(*rd));

  // An empty column still gets the full dictionary type, with int32 indices over the original
  // value type.
  auto empty = DictionaryEncode(Col({A(arrow::int64(), "[]")}), true);
  ASSERT_TRUE(empty.ok()) << empty.status().ToString();
  EXPECT_EQ((*empty)->length(), 0);
  EXPECT_TRUE((*empty)->type()->Equals(arrow::dictionary(arrow::int32(), arrow::int64())));
}

// ---------------------------------------------------------------------------
// Rebuild
// ---------------------------------------------------------------------------
TEST(Rebuild, KeepsOnlyUsedValuesSorted) {
  // Chunk 0 decodes to a, c, null, a and chunk 1 to c, null, the last through a null dictionary
  // entry. The values b and d are used by no row and disappear, which unification alone wouldn't
  // do.
  auto col =
      Col({D(arrow::int8(), "[3, 1, null, 3]", A(arrow::utf8(), R"(["d", "c", "b", "a"])"), true),
           D(arrow::int8(), "[0, 1]", A(arrow::utf8(), R"(["c", null])"), true)});
  auto r = internal::RebuildDictionary(col, true);
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  const auto& t = static_cast<const arrow::DictionaryType&>(*(*r)->type());
  // The rebuilt indices are int32 although the input had int8, while the ordered flag is carried
  // over.
  EXPECT_EQ(t.index_type()->id(), arrow::Type::INT32);
  EXPECT_TRUE(t.ordered());
  EXPECT_TRUE(SharedDictionary(*r)->Equals(*A(arrow::utf8(), R"(["a", "c"])")));
  // With a at 0 and c at 1 the two chunks read [0, 1, null, 0] and [1, null]. Joined, they are
  // compared with one array of six slots.
  auto indices =
      arrow::ChunkedArray::Make({Chunk(*r, 0).indices(), Chunk(*r, 1).indices()}).ValueOrDie();
  ExpectSameValues(
      arrow::ChunkedArray::Make({A(arrow::int32(), "[0, 1, null, 0, 1, null]")}).ValueOrDie(),
      indices);

  // A column without dictionary encoding, or without chunks, has nothing to rebuild and comes back
  // as the same pointer.
  auto plain = arrow::ChunkedArray::Make({A(arrow::int64(), "[1]")}).ValueOrDie();
  EXPECT_EQ(internal::RebuildDictionary(plain, true).ValueOrDie().get(), plain.get());
  auto no_chunks = ChunkedArray::Make({}, col->type()).ValueOrDie();
  EXPECT_EQ(internal::RebuildDictionary(no_chunks, true).ValueOrDie().get(), no_chunks.get());

  // A value type that rebuilding doesn't handle is an error here; there is no switch to another
  // implementation.
  auto dates = Col({D(arrow::int32(), "[0]", A(arrow::date32(), "[5]"))});
  auto st = internal::RebuildDictionary(dates, false).status();
  EXPECT_TRUE(st.IsInvalid());
  EXPECT_EQ(st.message().rfind("unexpected dictionary value type: ", 0), 0u);
}

// ---------------------------------------------------------------------------
// Index-column swap
// ---------------------------------------------------------------------------
TEST(IndexSwap, ConvertAndRevert) {
  auto ints = arrow::ChunkedArray::Make({A(arrow::int64(), "[1, 2]")}).ValueOrDie();
  auto ab = A(arrow::utf8(), R"(["a", "b"])");
  auto d1 = Col({D(arrow::int32(), "[0, null]", ab, true), D(arrow::int32(), "[1]", ab, true)});
  auto d3 = Col({D(arrow::int8(), "[0]", A(arrow::utf8(), R"(["x"])")),
                 D(arrow::int8(), "[0]", A(arrow::utf8(), R"(["y"])"))});
  std::vector<std::shared_ptr<ChunkedArray>> cols = {ints, d1, ints, d3, ints};
  // The vector is changed in place: each dictionary column is replaced by its indices, and a
  // record keeps its position, type and dictionary for the way back. Other columns remain the same
  // pointers, and the records come in column order.
  auto records = internal::ConvertDictionaryArraysToIndices(cols);
  ASSERT_TRUE(records.ok());
  ASSERT_EQ(records->size(), 2u);
  EXPECT_EQ((*records)[0].column_index, 1u);
  EXPECT_EQ((*records)[1].column_index, 3u);
  EXPECT_EQ(cols[0].get(), ints.get());
  EXPECT_EQ(cols[4].get(), ints.get());
  EXPECT_TRUE(cols[1]->type()->Equals(arrow::int32()));
  EXPECT_EQ(cols[1]->num_chunks(), 2);

  auto back = internal::RevertToDictionaryChunkedArray(cols[1], (*records)[0].dictionary_type,
                                                       (*records)[0].dictionary);
  ASSERT_TRUE(back.ok());
  // The round trip restores the column exactly because both chunks share one dictionary. The null
  // lives in the indices, so it survives as well.
  EXPECT_TRUE((*back)->Equals(*d1));
  EXPECT_EQ((*back)->null_count(), 1);
  // Different dictionaries per chunk: the first chunk's is put under every chunk.
  auto back3 = internal::RevertToDictionaryChunkedArray(cols[3], (*records)[1].dictionary_type,
                                                        (*records)[1].dictionary);
  ASSERT_TRUE(back3.ok());
  // A record holds a single dictionary. Chunk 1 held y at index 0 and now reads x, so a caller has
  // to unify the column before the swap if the chunks' dictionaries differ.
  EXPECT_EQ(Chunk(*back3, 1).dictionary()->data().get(), Chunk(d3, 0).dictionary()->data().get());

  std::vector<std::shared_ptr<ChunkedArray>> none;
  EXPECT_TRUE(internal::ConvertDictionaryArraysToIndices(none)->empty());
  std::vector<std::shared_ptr<ChunkedArray>> empty_dict = {
      ChunkedArray::Make({}, d1->type()).ValueOrDie()};
  auto er = internal::ConvertDictionaryArraysToIndices(empty_dict);
  ASSERT_TRUE(er.ok());
  // Without chunks there is no dictionary to record, and the index type is taken from the column's
  // type.
  EXPECT_EQ((*er)[0].dictionary, nullptr);
  EXPECT_TRUE(empty_dict[0]->type()->Equals(arrow::int32()));
  // A null dictionary is accepted here because no chunk needs one. The next test passes null for a
  // column with one chunk and gets an error.
  auto er_back = internal::RevertToDictionaryChunkedArray(empty_dict[0], d1->type(), nullptr);
  ASSERT_TRUE(er_back.ok());
  EXPECT_EQ((*er_back)->num_chunks(), 0);
  EXPECT_TRUE((*er_back)->type()->Equals(d1->type()));
}

TEST(IndexSwap, MismatchedTypesAreInvalid) {
  auto idx = arrow::ChunkedArray::Make({A(arrow::int32(), "[0]")}).ValueOrDie();
  auto dict = A(arrow::utf8(), R"(["a"])");
  struct Case {
    const char* name;
    std::shared_ptr<arrow::DataType> type;
    std::shared_ptr<arrow::Array> dictionary;
  };
  // Each case breaks a single condition: the indices must have the type's index type, the
  // dictionary its value type, the target must be a dictionary type, and a column with chunks
  // needs a dictionary. Every mismatch has to give an Invalid status.
  for (const auto& c : std::vector<Case>{
           {"index type", arrow::dictionary(arrow::int8(), arrow::utf8()), dict},
           {"value type", arrow::dictionary(arrow::int32(), arrow::int64()), dict},
           {"not a dictionary type", arrow::utf8(), dict},
           {"no dictionary", arrow::dictionary(arrow::int32(), arrow::utf8()), nullptr}}) {
    auto r = internal::RevertToDictionaryChunkedArray(idx, c.type, c.dictionary);
    EXPECT_TRUE(r.status().IsInvalid()) << c.name;
  }
}

}  // namespace
}  // namespace zelk
