// The dispatcher's own one-pass kernels against Arrow's serial answers:
// numeric casts (checks at the edges of each target, values hidden under
// nulls, Arrow's failure texts), comparisons of numbers (every operator,
// NaN and -0.0, scalar sides, sliced chunks with nulls), logical operators
// of booleans, float additions,
// subtractions, products and quotients (bit for bit, marked free of NaN only
// when they are), and exact sums and means of integers whose totals leave 64 bits, the
// same at every pool size.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <arrow/util/bit_util.h>

#include "zelk/compute/function.h"
#include "zelk/nan_scan.h"
#include "zelk/compute/tests/compute_test_util.h"

namespace zelk_test {
namespace {

namespace cp = arrow::compute;
using arrow::Datum;

// The array with the rows at `null_rows` made null; the values under them
// stay (a safe cast must not look at them).
std::shared_ptr<arrow::Array> WithNulls(const std::shared_ptr<arrow::Array>& arr,
                                        const std::vector<int64_t>& null_rows) {
  auto bits = arrow::AllocateEmptyBitmap(arr->length()).ValueOrDie();
  arrow::bit_util::SetBitsTo(bits->mutable_data(), 0, arr->length(), true);
  for (int64_t r : null_rows) arrow::bit_util::ClearBit(bits->mutable_data(), r);
  auto data = arr->data()->Copy();
  data->buffers[0] = std::move(bits);
  data->null_count = static_cast<int64_t>(null_rows.size());
  return arrow::MakeArray(data);
}

// `n` rows cycling through `values`, cut into chunks that start at odd
// offsets (slices of one array) so that validity bits are not byte aligned.
std::shared_ptr<arrow::ChunkedArray> Cycled(const std::shared_ptr<arrow::Array>& values, int64_t n,
                                            const std::vector<int64_t>& null_rows) {
  std::vector<std::shared_ptr<arrow::Array>> parts;
  for (int64_t done = 0; done < n + 3; done += values->length()) parts.push_back(values);
  auto all = arrow::Concatenate(parts).ValueOrDie()->Slice(3, n);
  auto flat = arrow::Concatenate({all}).ValueOrDie();
  flat = WithNulls(flat, null_rows);
  return Rechunk(flat, {5, n / 2 - 5, 0, n - n / 2});
}

void ExpectSameAsArrow(const std::string& fn, const std::vector<Datum>& args,
                       const cp::FunctionOptions* options, const std::string& what) {
  auto expected = ArrowSerial(fn, args, options, /*flatten=*/true);
  for (int pool : {1, 3}) {
    PoolSize guard(pool);
    auto actual = zelk::CallFunction(fn, args, options);
    ASSERT_EQ(expected.ok(), actual.ok())
        << what << " pool=" << pool << ": " << expected.status().ToString() << " / "
        << actual.status().ToString();
    if (!expected.ok()) {
      EXPECT_EQ(expected.status().ToString(), actual.status().ToString()) << what;
      continue;
    }
    ExpectSameValues(*expected, *actual, what + " pool=" + std::to_string(pool));
  }
}

struct CastCase {
  std::shared_ptr<arrow::DataType> from;
  std::string values;  // JSON
  std::shared_ptr<arrow::DataType> to;
  // Rows of `values` hidden under nulls in a second run (-1: none).
  int64_t bad_row;
};

TEST(FusedCasts, EqualToArrowAtTheEdgesSafeAndUnsafe) {
  const std::vector<CastCase> cases = {
      // Integers to floats: exact up to 2^53 (2^24 for float32).
      {arrow::int64(), "[0, 1, -7, 9007199254740992, -9007199254740992, 9007199254740993]",
       arrow::float64(), 5},
      {arrow::int64(), "[1, -9007199254740993]", arrow::float64(), 1},
      {arrow::uint64(), "[0, 5, 9007199254740992, 18446744073709551615]", arrow::float64(), 3},
      {arrow::int32(), "[0, 16777216, -16777216, 16777217]", arrow::float32(), 3},
      {arrow::int32(), "[0, 2147483647, -2147483648]", arrow::float64(), -1},
      {arrow::uint8(), "[0, 255, 17]", arrow::float32(), -1},
      // Integers to integers: the target's range.
      {arrow::int64(), "[0, 127, -128, 300]", arrow::int8(), 3},
      {arrow::int64(), "[0, -1]", arrow::uint64(), 1},
      {arrow::uint64(), "[0, 9223372036854775807, 9223372036854775808]", arrow::int64(), 2},
      {arrow::int8(), "[0, 127, -1]", arrow::uint8(), 2},
      {arrow::uint32(), "[0, 4294967295]", arrow::int64(), -1},
      {arrow::int16(), "[-32768, 32767]", arrow::int32(), -1},
      {arrow::uint16(), "[0, 65535, 256]", arrow::uint8(), 1},
      // Floats to integers: whole values in range.
      {arrow::float64(), "[0.0, -0.0, 1.0, -9.2e18, 9.2e18, 3.5]", arrow::int64(), 5},
      {arrow::float64(), "[1.0, 9223372036854775808.0]", arrow::int64(), 1},
      {arrow::float64(), "[1.0, NaN]", arrow::int32(), 1},
      {arrow::float64(), "[1.0, Inf]", arrow::int64(), 1},
      {arrow::float64(), "[0.0, 255.0, -1.0]", arrow::uint8(), 2},
      {arrow::float32(), "[2.0, -2147483648.0, 2147483648.0]", arrow::int32(), 2},
      {arrow::float64(), "[1.0, 18446744073709549568.0, -0.5]", arrow::uint64(), 2},
      // Floats to floats: no checks.
      {arrow::float64(), "[1.5, 1e300, -1e300, NaN, -0.0, 1e-320]", arrow::float32(), -1},
      {arrow::float32(), "[1.5, Inf, NaN, -0.0]", arrow::float64(), -1},
  };
  for (const auto& c : cases) {
    auto values = Arr(c.from, c.values);
    const int64_t n = 203;  // several 64-row words and a tail
    for (bool safe : {true, false}) {
      cp::CastOptions options = safe ? cp::CastOptions::Safe(c.to) : cp::CastOptions::Unsafe(c.to);
      const std::string what = c.from->ToString() + " " + c.values + " -> " + c.to->ToString() +
                               (safe ? " safe" : " unsafe");
      ExpectSameAsArrow("cast", {Datum(Cycled(values, n, {}))}, &options, what);
      // A failing value hidden under nulls everywhere it occurs: safe casts succeed.
      if (c.bad_row >= 0) {
        std::vector<int64_t> hidden;
        for (int64_t r = 0; r < n; ++r) {
          if ((r + 3) % values->length() == c.bad_row) hidden.push_back(r);
        }
        ExpectSameAsArrow("cast", {Datum(Cycled(values, n, hidden))}, &options,
                          what + " hidden under nulls");
      }
    }
  }
}

TEST(FusedCasts, PartialFlagsAndOtherTypesAreArrows) {
  auto col = Col(arrow::float64(), {"[1.5, 2.0]", "[3.25, null]"});
  // Truncation allowed, overflow not: fractions are cut.
  cp::CastOptions options = cp::CastOptions::Safe(arrow::int64());
  options.allow_float_truncate = true;
  ExpectSameAsArrow("cast", {Datum(col)}, &options, "float truncate only");
  // Overflow allowed, truncation not: integers to float64 still checked.
  cp::CastOptions overflow = cp::CastOptions::Safe(arrow::float64());
  overflow.allow_int_overflow = true;
  ExpectSameAsArrow("cast", {Datum(Col(arrow::int64(), {"[1, 9007199254740993]"}))}, &overflow,
                    "int overflow only");
  // Same type, booleans, strings, temporal types: Arrow's kernels.
  cp::CastOptions to_double = cp::CastOptions::Safe(arrow::float64());
  ExpectSameAsArrow("cast", {Datum(col)}, &to_double, "same type");
  ExpectSameAsArrow("cast", {Datum(Col(arrow::boolean(), {"[true, null, false]"}))}, &to_double,
                    "bool");
  cp::CastOptions to_string = cp::CastOptions::Safe(arrow::utf8());
  ExpectSameAsArrow("cast", {Datum(Col(arrow::int64(), {"[1, null, -3]"}))}, &to_string,
                    "int to string");
}

// ---------------------------------------------------------------------------
// Comparisons

TEST(FusedComparisons, EveryOperatorTypeAndShapeEqualsArrow) {
  struct TypeCase {
    std::shared_ptr<arrow::DataType> type;
    std::string values;  // JSON, cycled
    std::string scalar;
  };
  const std::vector<TypeCase> types = {
      {arrow::int8(), "[-128, -1, 0, 1, 127, 5, 5]", "5"},
      {arrow::uint16(), "[0, 1, 65535, 300]", "300"},
      {arrow::int32(), "[-2147483648, -1, 0, 2147483647, 7]", "-1"},
      {arrow::uint32(), "[0, 1, 4294967295, 2147483648, 2147483647]", "2147483648"},
      {arrow::int64(), "[-9223372036854775808, -5, 0, 5, 9223372036854775807, 3]", "0"},
      {arrow::uint64(), "[0, 18446744073709551615, 9223372036854775808, 9223372036854775807]",
       "9223372036854775808"},
      {arrow::float32(), "[-1.5, 0.0, -0.0, NaN, Inf, -Inf, 2.5]", "0.0"},
      {arrow::float64(), "[-1.5, 0.0, -0.0, NaN, Inf, -Inf, 2.5, 1e300]", "-0.0"},
      {arrow::float64(), "[1.0, NaN, 2.0]", "NaN"},
  };
  const int64_t n = 301;
  for (const auto& t : types) {
    auto values = Arr(t.type, t.values);
    // The right column is the left one shifted, so that equal pairs occur.
    auto left = Cycled(values, n, {0, 64, 65, 200});
    auto right_values = Arr(t.type, t.values)->Slice(1);
    auto right = Cycled(arrow::Concatenate({right_values, values->Slice(0, 1)}).ValueOrDie(), n,
                        {7, 65, 299});
    const Datum scalar(Sc(t.type, t.scalar));
    for (const char* fn :
         {"equal", "not_equal", "less", "less_equal", "greater", "greater_equal"}) {
      const std::string what = std::string(fn) + " " + t.type->ToString() + " " + t.values;
      ExpectSameAsArrow(fn, {Datum(left), Datum(right)}, nullptr, what + " column-column");
      ExpectSameAsArrow(fn, {Datum(left), scalar}, nullptr, what + " column-scalar " + t.scalar);
      ExpectSameAsArrow(fn, {scalar, Datum(right)}, nullptr, what + " scalar-column " + t.scalar);
    }
  }
}

TEST(FusedComparisons, NullScalarsAndMixedTypesAreArrows) {
  auto col = Col(arrow::int64(), {"[1, 2, null]", "[4]"});
  ExpectSameAsArrow("greater", {Datum(col), Datum(arrow::MakeNullScalar(arrow::int64()))}, nullptr,
                    "null scalar");
  ExpectSameAsArrow("less", {Datum(col), Datum(2.5)}, nullptr, "int64 against double");
  ExpectSameAsArrow("equal", {Datum(col), Datum(Col(arrow::int32(), {"[1, 2, 3, 4]"}))}, nullptr,
                    "int64 against int32");
}

// "and", "or" and "xor" of booleans: the word-wise kernel (no nulls) over
// chunks cut at odd offsets, the two sides chunked differently, at several
// lengths around the 64-bit words; with nulls, Arrow's kernel.
TEST(FusedLogical, EveryOperatorOverOddChunksEqualsArrow) {
  auto pattern = Arr(arrow::boolean(), "[true, false, true, true, false, false, true]");
  auto other = Arr(arrow::boolean(), "[false, true, true, false, true]");
  for (int64_t n : {13, 63, 64, 65, 301, 1000}) {
    for (const std::vector<int64_t>& nulls : {std::vector<int64_t>{}, std::vector<int64_t>{0}}) {
      auto left = Cycled(pattern, n, nulls);
      auto right = Rechunk(Flat(Datum(Cycled(other, n, {}))), {n / 3, n - n / 3});
      for (const char* fn : {"and", "or", "xor"}) {
        const std::string what = std::string(fn) + " of " + std::to_string(n) + " rows" +
                                 (nulls.empty() ? "" : " with a null");
        ExpectSameAsArrow(fn, {Datum(left), Datum(right)}, nullptr, what);
        ExpectSameAsArrow(fn, {Datum(right), Datum(left)}, nullptr, what + " swapped");
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Float arithmetic

// Every valid value of `actual` bit for bit as in `expected` (-0.0 apart from
// 0.0, NaN as NaN), and exactly the chunks free of NaN in all their slots
// carrying the mark of it.
void ExpectSameBitsAndHonestMarks(const Datum& expected, const arrow::ChunkedArray& actual,
                                  const std::string& what) {
  auto e = Flat(expected);
  auto a = arrow::Concatenate(actual.chunks()).ValueOrDie();
  EXPECT_EQ(e->length(), a->length()) << what;
  const auto* ev = e->data()->GetValues<uint64_t>(1);
  const auto* av = a->data()->GetValues<uint64_t>(1);
  for (int64_t i = 0; i < std::min(e->length(), a->length()); ++i) {
    EXPECT_EQ(e->IsValid(i), a->IsValid(i)) << what << " row " << i;
    if (e->IsValid(i) && a->IsValid(i)) {
      const bool both_nan = std::isnan(e->data()->GetValues<double>(1)[i]) &&
                            std::isnan(a->data()->GetValues<double>(1)[i]);
      EXPECT_TRUE(both_nan || ev[i] == av[i]) << what << " row " << i;
    }
  }
  for (const auto& chunk : actual.chunks()) {
    const auto& data = *chunk->data();
    const bool marked =
        dynamic_cast<const zelk::internal::NaNFreeValues*>(data.buffers[1].get()) != nullptr;
    const double* v = data.GetValues<double>(1);
    bool nan = false;
    for (int64_t i = 0; i < data.length; ++i) nan |= std::isnan(v[i]);
    EXPECT_EQ(marked, !nan) << what << ": a chunk of " << data.length << " rows";
  }
}

TEST(FusedFloatArithmetic, EqualToArrowAndMarkedOnlyWithoutNaN) {
  // Infinities and zeros make NaN (inf - inf, inf * 0, 0 / 0) and sums
  // overflow; the plain values make none but with the scalars, so that
  // most chunks of their results are marked.
  const std::vector<std::string> value_sets = {
      "[-1.5, 0.0, -0.0, Inf, -Inf, 2.5, 1e308, 3.0, 1e-310]",
      "[1.5, -2.0, 0.25, 3.0, -0.0]",
  };
  const int64_t n = 301;
  for (const auto& json : value_sets) {
    auto values = Arr(arrow::float64(), json);
    auto left = Cycled(values, n, {0, 64, 65, 200});
    auto shifted = arrow::Concatenate({values->Slice(1), values->Slice(0, 1)}).ValueOrDie();
    auto right = Cycled(shifted, n, {7, 65, 299});
    auto plain_right = Cycled(shifted, n, {});
    for (const char* fn : {"add", "subtract", "multiply", "divide"}) {
      for (const char* scalar_json : {"-0.0", "Inf", "2.5"}) {
        const Datum scalar(Sc(arrow::float64(), scalar_json));
        const std::vector<std::pair<std::vector<Datum>, std::string>> shapes = {
            {{Datum(left), Datum(right)}, "column-column"},
            {{Datum(left), Datum(plain_right)}, "column-column, nulls on the left"},
            {{Datum(left), scalar}, std::string("column-scalar ") + scalar_json},
            {{scalar, Datum(right)}, std::string("scalar-column ") + scalar_json},
        };
        for (const auto& [args, shape] : shapes) {
          const std::string what = std::string(fn) + " " + json + " " + shape;
          ExpectSameAsArrow(fn, args, nullptr, what);
          PoolSize guard(3);
          auto expected = ArrowSerial(fn, args, nullptr, /*flatten=*/true);
          auto actual = zelk::CallFunction(fn, args, nullptr);
          ASSERT_TRUE(expected.ok() && actual.ok()) << what;
          ExpectSameBitsAndHonestMarks(*expected, *actual->chunked_array(), what);
        }
      }
    }
  }
  // A NaN in the rows after the last whole step of the vector loop (one
  // slice: one chunk).
  PoolSize one(1);
  for (const char* tail : {"[1.0, 2.0, 3.0, 4.0, 5.0, Inf]", "[Inf]"}) {
    auto column = Col(arrow::float64(), {tail});
    const std::vector<Datum> args = {Datum(column), Datum(column)};
    auto actual = zelk::CallFunction("subtract", args, nullptr);
    ASSERT_TRUE(actual.ok());
    ExpectSameBitsAndHonestMarks(*ArrowSerial("subtract", args, nullptr, true),
                                 *actual->chunked_array(), tail);
  }
  // A null scalar, an integer side and arrays go to Arrow's kernels.
  auto col = Col(arrow::float64(), {"[1.5, null]", "[4.0]"});
  ExpectSameAsArrow("add", {Datum(col), Datum(arrow::MakeNullScalar(arrow::float64()))}, nullptr,
                    "null scalar");
  ExpectSameAsArrow("multiply", {Datum(col), Datum(Col(arrow::int64(), {"[1, 2]", "[3]"}))},
                    nullptr, "float64 times int64");
}

// Outputs far larger than the caches take streaming stores: the same values,
// NaN marks and validity as the ordinary path, over chunks at odd offsets.
TEST(FusedFloatArithmetic, LargeOutputsEqualArrow) {
  auto values = Arr(arrow::float64(), "[1.5, -2.0, 0.25, 3.0, -0.0, 7.0, 1e300, -1e-300, 5.5]");
  const int64_t n = (int64_t{5} << 20) + 37;
  auto left = Cycled(values, n, {1, n / 2, n - 1});
  auto right = Cycled(values->Slice(2), n, {});
  for (int pool : {1, 4}) {
    PoolSize guard(pool);
    for (const char* fn : {"add", "multiply", "divide"}) {
      for (const auto& args : std::vector<std::vector<Datum>>{
               {Datum(left), Datum(right)}, {Datum(right), Datum(Sc(arrow::float64(), "Inf"))}}) {
        const std::string what = std::string(fn) + " pool=" + std::to_string(pool);
        auto expected = ArrowSerial(fn, args, nullptr, /*flatten=*/true);
        auto actual = zelk::CallFunction(fn, args, nullptr);
        ASSERT_TRUE(expected.ok() && actual.ok()) << what;
        ExpectSameBitsAndHonestMarks(*expected, *actual->chunked_array(), what);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Integer sums and means

TEST(FusedIntegerSums, ExactBeyondSixtyFourBitsAndTheSameAtEveryPoolSize) {
  // Totals far outside int64: the sum wraps as Arrow's does, the mean is the
  // exact mean rounded once.
  const int64_t n = 300007;
  arrow::Int64Builder big;
  arrow::UInt64Builder ubig;
  arrow::Int32Builder small;
  for (int64_t i = 0; i < n; ++i) {
    const int64_t v = (i % 3 == 0) ? std::numeric_limits<int64_t>::max() - i
                                   : std::numeric_limits<int64_t>::min() / 2 + 7 * i;
    ASSERT_TRUE(i % 17 == 4 ? big.AppendNull().ok() : big.Append(v).ok());
    ASSERT_TRUE(ubig.Append(std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(i)).ok());
    ASSERT_TRUE(small.Append(static_cast<int32_t>((i * 7919) % 100000) - 50000).ok());
  }
  auto b = big.Finish().ValueOrDie();
  auto u = ubig.Finish().ValueOrDie();
  auto s = small.Finish().ValueOrDie();
  // The exact mean of the valid values, computed here in 128 bits.
  __int128 total = 0;
  int64_t count = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (b->IsValid(i)) {
      total += std::static_pointer_cast<arrow::Int64Array>(b)->Value(i);
      ++count;
    }
  }
  const double exact_mean = static_cast<double>(total) / static_cast<double>(count);

  for (const auto& layout : std::vector<std::vector<int64_t>>{{n}, {1, 99999, 0, n - 100000}}) {
    auto col = Rechunk(b, layout);
    std::shared_ptr<arrow::Scalar> first_sum, first_mean;
    for (int pool : {1, 3, 8}) {
      PoolSize guard(pool);
      auto sum = zelk::CallFunction("sum", {Datum(col)}, nullptr);
      auto mean = zelk::CallFunction("mean", {Datum(col)}, nullptr);
      ASSERT_TRUE(sum.ok() && mean.ok());
      auto arrow_sum = ArrowSerial("sum", {Datum(col)}, nullptr);
      ASSERT_TRUE(arrow_sum.ok());
      EXPECT_TRUE(sum->scalar()->Equals(*arrow_sum->scalar()))
          << sum->scalar()->ToString() << " vs " << arrow_sum->scalar()->ToString();
      EXPECT_EQ(static_cast<const arrow::DoubleScalar&>(*mean->scalar()).value, exact_mean);
      if (first_sum == nullptr) {
        first_sum = sum->scalar();
        first_mean = mean->scalar();
      }
      EXPECT_TRUE(sum->scalar()->Equals(*first_sum));
      EXPECT_TRUE(mean->scalar()->Equals(*first_mean));
    }
  }
  for (const auto& arr : {u, s}) {
    auto col = Rechunk(arr, {n / 3, n - n / 3});
    for (const char* fn : {"sum", "mean"}) {
      auto expected = ArrowSerial(fn, {Datum(col)}, nullptr);
      auto actual = zelk::CallFunction(fn, {Datum(col)}, nullptr);
      ASSERT_TRUE(expected.ok() && actual.ok());
      ASSERT_EQ(expected->type()->id(), actual->type()->id()) << fn;
      if (std::string(fn) == "sum") {
        EXPECT_TRUE(actual->scalar()->Equals(*expected->scalar())) << arr->type()->ToString();
      } else {
        const double e = static_cast<const arrow::DoubleScalar&>(*expected->scalar()).value;
        const double a = static_cast<const arrow::DoubleScalar&>(*actual->scalar()).value;
        EXPECT_NEAR(a, e, std::abs(e) * 1e-15) << arr->type()->ToString();
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Float64 sums and means

TEST(FusedFloatSums, CloseToArrowAndTheSameAtEveryPoolSizeAndOnEveryCpuPath) {
  const int64_t n = 400003;  // several pieces and a short last one
  arrow::DoubleBuilder plain;
  for (int64_t i = 0; i < n; ++i) {
    // Full mantissas over seven decades, both signs: every order of
    // additions rounds differently.
    const double v = std::sin(static_cast<double>(i) * 0.7) * std::pow(10.0, i % 7 - 3);
    ASSERT_TRUE(plain.Append(i % 1000 == 17 ? 0.0 : v).ok());
  }
  auto values = plain.Finish().ValueOrDie();
  // The same values with the zero slots made null: the summing order is
  // unchanged (a null adds +0.0), so the result must be bit for bit the same
  // although the nulls take the scalar path and the others the SIMD one.
  std::vector<int64_t> zeros;
  for (int64_t i = 17; i < n; i += 1000) zeros.push_back(i);
  auto with_nulls = WithNulls(values, zeros);
  const std::vector<std::vector<int64_t>> layouts = {{n}, {100, 262044, 0, n - 262144}};
  for (const auto& layout : layouts) {
    double first_sum = 0, first_mean = 0;
    bool first = true;
    for (int pool : {1, 3, 8}) {
      PoolSize guard(pool);
      for (const auto& arr : {values, with_nulls}) {
        auto col = Rechunk(arr, layout);
        auto sum = zelk::CallFunction("sum", {Datum(col)}, nullptr);
        auto mean = zelk::CallFunction("mean", {Datum(col)}, nullptr);
        auto arrow_sum = ArrowSerial("sum", {Datum(col)}, nullptr);
        ASSERT_TRUE(sum.ok() && mean.ok() && arrow_sum.ok());
        const double s = static_cast<const arrow::DoubleScalar&>(*sum->scalar()).value;
        const double m = static_cast<const arrow::DoubleScalar&>(*mean->scalar()).value;
        const double e = static_cast<const arrow::DoubleScalar&>(*arrow_sum->scalar()).value;
        EXPECT_NEAR(s, e, 1e-12 * std::abs(e) + 1e-9);
        EXPECT_EQ(m, s / static_cast<double>(n - arr->null_count()));
        if (first) {
          first_sum = s;
          first_mean = m;
          first = false;
        }
        // Bit for bit (not EXPECT_DOUBLE_EQ): same pieces, same order.
        EXPECT_EQ(std::memcmp(&s, &first_sum, sizeof(double)), 0) << s << " vs " << first_sum;
        if (arr->null_count() == 0) {
          EXPECT_EQ(std::memcmp(&m, &first_mean, sizeof(double)), 0);
        }
      }
    }
  }
}

TEST(FusedFloatSums, SpecialValuesAndNullRulesAsArrow) {
  const std::vector<std::vector<std::string>> columns = {
      {"[-0.0, -0.0]", "[-0.0]"}, {"[1.0, NaN, 2.0]"},        {"[Inf, 1.0]", "[-Inf]"},
      {"[Inf, 1.0, null]"},       {"[null, null]", "[null]"}, {"[1.5, null]", "[]", "[2.5]"},
  };
  for (const auto& chunks : columns) {
    auto col = Col(arrow::float64(), chunks);
    for (const char* fn : {"sum", "mean"}) {
      for (bool skip : {true, false}) {
        for (uint32_t min_count : {0u, 1u}) {
          cp::ScalarAggregateOptions options(skip, min_count);
          ExpectSameAsArrow(fn, {Datum(col)}, &options,
                            std::string(fn) + " " + col->ToString() + " " + options.ToString());
        }
      }
    }
  }
}

}  // namespace
}  // namespace zelk_test
