// CompareAll, the conjunction of comparisons in one pass, against Arrow's
// comparisons (a null pair false, true under "not_equal") and "and".
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "zelk/compute/function.h"
#include "zelk/compute/tests/compute_test_util.h"

namespace zelk_test {
namespace {

namespace cp = arrow::compute;
using arrow::Datum;

// Seeded random columns go through zelk::CompareAll, and the answer is checked bit by bit against
// one computed from Arrow's kernels. Values draws the data and Chunked cuts it; Expected then
// folds the terms one at a time with Arrow, and ExpectSame holds the two answers together and
// checks the layout of the result buffer. A term names its left column by index, and its right
// side is either a column index or, when that index is negative, a scalar. The last test covers
// arguments that CompareAll declines, which it reports as an OK status holding a null pointer.
const char* const kNames[] = {"equal",      "not_equal", "less",
                              "less_equal", "greater",   "greater_equal"};

// `n` values of `type` drawn from a few (so that pairs are often equal), a
// tenth of them null, NaN among floats; built three rows longer and sliced,
// so that values and validity start off a byte.
std::shared_ptr<arrow::Array> Values(const std::shared_ptr<arrow::DataType>& type, int64_t n,
                                     std::mt19937* rng) {
  std::unique_ptr<arrow::ArrayBuilder> builder;
  EXPECT_TRUE(arrow::MakeBuilder(arrow::default_memory_pool(), type, &builder).ok());
  std::uniform_int_distribution<int> pick(-3, 3);
  for (int64_t i = 0; i < n + 3; ++i) {
    // Drawn before the null test, so a null row uses up a draw as well.
    const int v = pick(*rng);
    if ((*rng)() % 10 == 0) {
      EXPECT_TRUE(builder->AppendNull().ok());
      continue;
    }
    std::shared_ptr<arrow::Scalar> s;
    if (arrow::is_floating(type->id()) && v == 3) {
      s = *arrow::MakeScalar(std::nan(""))->CastTo(type);
    } else if (type->id() == arrow::Type::UINT64) {
      // Shifted to 0..6, since a safe cast of a negative number to uint64 fails and the
      // dereference would then abort the test.
      s = *arrow::MakeScalar(int64_t{v + 3})->CastTo(type);
    } else if (type->id() == arrow::Type::TIMESTAMP) {
      s = std::make_shared<arrow::TimestampScalar>(v, type);
    } else {
      s = *arrow::MakeScalar(int64_t{v})->CastTo(type);
    }
    EXPECT_TRUE(builder->AppendScalar(*s).ok());
  }
  std::shared_ptr<arrow::Array> out;
  EXPECT_TRUE(builder->Finish(&out).ok());
  // The offset of 3 makes row 0 sit at bit 3 of the validity bitmap, so a kernel that ignores
  // array offsets reads the wrong rows.
  return out->Slice(3, n);
}

// The column cut into chunks of random lengths (some empty).
std::shared_ptr<arrow::ChunkedArray> Chunked(const std::shared_ptr<arrow::Array>& values,
                                             std::mt19937* rng) {
  std::vector<int64_t> lengths;
  int64_t left = values->length();
  while (left > 0) {
    // The length lies in 0..size/3 + 1. The modulus is at least 2, so a nonzero cut stays possible
    // and the loop can end; for 7 rows a chunk has 0 to 3 rows.
    const int64_t len = std::min<int64_t>(left, (*rng)() % (values->length() / 3 + 2));
    lengths.push_back(len);
    left -= len;
  }
  // A column without rows still gets one chunk, of length 0.
  if (lengths.empty()) lengths.push_back(0);
  return Rechunk(values, lengths);
}

// Needs at least one term. Each comparison has its nulls filled before the "and", because Arrow's
// "and" would otherwise pass a null on. With a null on either side, "less" becomes false and
// "not_equal" becomes true. Dereferencing a failed Arrow result aborts, so the terms must be ones
// that Arrow accepts.
std::shared_ptr<arrow::Array> Expected(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns,
    const std::vector<zelk::ComparisonTerm>& terms) {
  Datum all;
  for (const auto& t : terms) {
    Datum right = t.right >= 0 ? Datum(columns[t.right]) : Datum(t.scalar);
    Datum r = *cp::CallFunction(t.name, {Datum(columns[t.left]), right});
    r = *cp::CallFunction(
        "coalesce",
        {r, Datum(std::make_shared<arrow::BooleanScalar>(std::string(t.name) == "not_equal"))});
    // The first term finds the accumulator still empty and becomes its starting value.
    all = all.kind() == Datum::NONE ? r : *cp::CallFunction("and", {all, r});
  }
  return Flat(all);
}

// The ASSERT macros return from this helper only; the calling test carries on with its next case.
void ExpectSame(const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns,
                const std::vector<zelk::ComparisonTerm>& terms, const std::string& what) {
  auto got = zelk::CompareAll(columns, terms);
  ASSERT_TRUE(got.ok()) << got.status().ToString();
  ASSERT_NE(*got, nullptr) << what;
  ASSERT_TRUE((*got)->ValidateFull().ok());
  EXPECT_EQ((*got)->null_count(), 0);
  auto flat = Flat(Datum(*got));
  auto expected = Expected(columns, terms);
  EXPECT_TRUE(flat->Equals(*expected)) << what << "\n"
                                       << flat->ToString() << "\n"
                                       << expected->ToString();
  // One chunk, the bits past its last row clear.
  const int64_t n = flat->length();
  if (n > 0) {
    ASSERT_EQ((*got)->num_chunks(), 1);
    const auto& data = *(*got)->chunk(0)->data();
    ASSERT_EQ(data.offset, 0);
    // The shift drops the rows of the last byte and leaves the unused bits. For n = 65 that is
    // byte 8 shifted by 1, so bits 1 to 7 must be zero. When n is a multiple of 8 the last byte
    // has no spare bits.
    if (n % 8 != 0) {
      EXPECT_EQ(data.buffers[1]->data()[(n - 1) / 8] >> (n % 8), 0) << what;
    }
  }
}

TEST(CompareAll, EveryOperatorTypeAndChunkingLikeArrow) {
  std::mt19937 rng(7);
  const std::shared_ptr<arrow::DataType> types[] = {arrow::int64(),
                                                    arrow::float64(),
                                                    arrow::int32(),
                                                    arrow::uint64(),
                                                    arrow::float32(),
                                                    arrow::int8(),
                                                    arrow::timestamp(arrow::TimeUnit::NANO, "UTC")};
  // The sizes lie on both sides of a byte (7, 8) and of a 64-bit word (63, 64, 65), next to no
  // rows at all and lengths that end partway through a byte.
  for (int64_t n : {0, 1, 7, 8, 63, 64, 65, 200, 4097, 70'001}) {
    for (const auto& type : types) {
      for (const char* name : kNames) {
        // Two columns and a third of another chunking; a comparison of two
        // columns, one with a scalar, one of a column with itself.
        std::vector<std::shared_ptr<arrow::ChunkedArray>> columns = {
            Chunked(Values(type, n, &rng), &rng), Chunked(Values(type, n, &rng), &rng),
            Chunked(Values(type, n, &rng), &rng)};
        // The draw may be null, and CompareAll declines a null scalar, so 1 takes its place. A NaN
        // is valid and stays.
        auto scalar = Values(type, 1, &rng)->GetScalar(0).ValueOrDie();
        if (!scalar->is_valid) scalar = *arrow::MakeScalar(int64_t{1})->CastTo(type);
        if (type->id() == arrow::Type::TIMESTAMP) {
          scalar = std::make_shared<arrow::TimestampScalar>(1, type);
        }
        std::vector<zelk::ComparisonTerm> terms = {
            {name, 0, 1, nullptr}, {name, 2, -1, scalar}, {"less_equal", 1, 1, nullptr}};
        const std::string what = type->ToString() + " " + name + " n=" + std::to_string(n);
        ExpectSame(columns, terms, what);
        // In the conjunction a false from another term can hide a wrong true of this one, so the
        // scalar term also runs by itself.
        ExpectSame(columns, {terms[1]}, what + " alone");
      }
    }
  }
}

// The reference is computed again for each pool size from the same columns, so equality with it at
// 1, 3 and 8 threads also means equality among them.
TEST(CompareAll, SameBitsOnAnyPoolSize) {
  std::mt19937 rng(11);
  const int64_t n = 300'000;
  std::vector<std::shared_ptr<arrow::ChunkedArray>> columns = {
      Chunked(Values(arrow::float64(), n, &rng), &rng),
      Chunked(Values(arrow::float64(), n, &rng), &rng)};
  std::vector<zelk::ComparisonTerm> terms = {{"less", 0, 1, nullptr},
                                             {"not_equal", 1, -1, arrow::MakeScalar(1.0)}};
  for (int threads : {1, 3, 8}) {
    PoolSize pool(threads);
    ExpectSame(columns, terms, "threads=" + std::to_string(threads));
  }
}

TEST(CompareAll, OtherArgumentsAreDeclined) {
  auto ints = Col(arrow::int64(), {"[1, 2, null]"});
  auto floats = Col(arrow::float64(), {"[1, 2, 3]"});
  auto shorter = Col(arrow::int64(), {"[1, 2]"});
  auto texts = Col(arrow::utf8(), {"[\"a\", \"b\", \"c\"]"});
  auto bools = Col(arrow::boolean(), {"[true, false, true]"});
  auto ns = Col(arrow::timestamp(arrow::TimeUnit::NANO), {"[1, 2, 3]"});
  auto us = Col(arrow::timestamp(arrow::TimeUnit::MICRO), {"[1, 2, 3]"});
  auto zoned = Col(arrow::timestamp(arrow::TimeUnit::NANO, "UTC"), {"[1, 2, 3]"});
  struct Case {
    const char* what;
    std::vector<std::shared_ptr<arrow::ChunkedArray>> columns;
    zelk::ComparisonTerm term;
  };
  // Each case differs from an accepted call in one respect. In "no such column" the right index 1
  // is one past the single column given.
  const Case cases[] = {
      {"two types", {ints, floats}, {"less", 0, 1, nullptr}},
      {"two units", {ns, us}, {"less", 0, 1, nullptr}},
      {"zoned and naive", {ns, zoned}, {"equal", 0, 1, nullptr}},
      {"two lengths", {ints, shorter}, {"less", 0, 1, nullptr}},
      {"text", {texts}, {"less", 0, -1, arrow::MakeScalar("a")}},
      {"booleans", {bools}, {"equal", 0, -1, arrow::MakeScalar(true)}},
      {"null scalar", {ints}, {"less", 0, -1, arrow::MakeNullScalar(arrow::int64())}},
      {"scalar of another type", {ints}, {"less", 0, -1, arrow::MakeScalar(1.0)}},
      {"no such operator", {ints}, {"add", 0, -1, arrow::MakeScalar(int64_t{1})}},
      {"no such column", {ints}, {"less", 0, 1, nullptr}},
  };
  for (const Case& c : cases) {
    auto got = zelk::CompareAll(c.columns, {c.term});
    // Declining is not an error: the status stays OK and the pointer is null, which tells a caller
    // to compute the answer another way.
    ASSERT_TRUE(got.ok()) << c.what;
    EXPECT_EQ(*got, nullptr) << c.what;
  }
}

}  // namespace
}  // namespace zelk_test
