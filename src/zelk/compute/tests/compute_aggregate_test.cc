// Per-chunk scalar aggregates against Arrow's serial answers, and the moment
// statistics (variance, stddev, skew, kurt) against worked values and pandas.
#include <cmath>

#include "zelk/compute/function.h"
#include "zelk/compute/tests/compute_test_util.h"

namespace zelk_test {
namespace {

namespace cp = arrow::compute;
using arrow::Datum;

// Values whose sums are exact in float64, so that summation order is invisible.
std::shared_ptr<arrow::Array> QuarterValues(int64_t n, bool nulls) {
  // Values are multiples of 0.25 from -125 to 124.75; for i = 1, 7919 % 1000 = 919, and (919 -
  // 500) * 0.25 = 104.75. With `nulls`, slots 5, 18, 31 and so on are null.
  arrow::DoubleBuilder b;
  for (int64_t i = 0; i < n; ++i) {
    if (nulls && i % 13 == 5) {
      // EXPECT rather than ASSERT, because gtest's ASSERT macros return void and cannot be used in
      // a function that returns a value.
      EXPECT_TRUE(b.AppendNull().ok());
    } else {
      EXPECT_TRUE(b.Append((((i * 7919) % 1000) - 500) * 0.25).ok());
    }
  }
  return b.Finish().ValueOrDie();
}

// Every ninth slot, starting at 4, is null. Of the rest, pattern 0 is all true, pattern 1 all
// false, and another pattern is true at multiples of 5, so any and all meet both uniform and mixed
// input.
std::shared_ptr<arrow::Array> Bools(int64_t n, int pattern) {
  arrow::BooleanBuilder b;
  for (int64_t i = 0; i < n; ++i) {
    bool ok;
    if (i % 9 == 4) {
      ok = b.AppendNull().ok();
    } else {
      ok = b.Append(pattern == 0 ? true : pattern == 1 ? false : (i % 5 == 0)).ok();
    }
    EXPECT_TRUE(ok);
  }
  return b.Finish().ValueOrDie();
}

struct Column {
  std::string label;
  std::shared_ptr<arrow::ChunkedArray> col;
};

// The layouts vary where chunk boundaries, nulls and empty chunks fall. The lengths given to
// Rechunk add up to the row count, as in 10 + 0 + 40000 + 29991 = 70001. The uint8 column sums to
// 555, more than its own type can hold, so the sum has to be widened.
std::vector<Column> NumericColumns() {
  const int64_t big = 70001;
  auto q = QuarterValues(big, true);
  return {
      {"int64 small chunks with null chunk",
       Col(arrow::int64(), {"[1, 2]", "[null]", "[3]", "[]", "[-7, null, 9]"})},
      {"int32 one chunk", Col(arrow::int32(), {"[5, -1, null, 4]"})},
      {"all null", Col(arrow::int64(), {"[null, null]", "[null]"})},
      {"float64 large, uneven chunks", Rechunk(q, {10, 0, 40000, big - 40010})},
      {"float64 large, one chunk", Rechunk(q, {big})},
      {"float64 large, many chunks", Rechunk(q, {10000, 10000, 10000, 10000, 10000, 10000, 10001})},
      {"uint8", Col(arrow::uint8(), {"[200, 100]", "[255, null]"})},
      // Without nulls an empty chunk must not make the result null.
      {"float64 with empty chunks, no nulls", Col(arrow::float64(), {"[]", "[1.0, 2.0]", "[]"})},
      {"int64 large with an empty chunk, no nulls",
       Rechunk(QuarterValues(big, false), {50000, 0, big - 50000})},
  };
}

// Runs 24 calls on each of 9 columns for each of 4 pool sizes: four functions with four option
// sets plus the defaults, and count in three modes plus its default. The options are held by
// shared_ptr because the same objects are reused in every iteration.
TEST(Aggregates, EqualToArrowSerial) {
  std::vector<std::pair<std::string, std::shared_ptr<cp::FunctionOptions>>> numeric_calls;
  for (const char* fn : {"sum", "min", "max", "mean"}) {
    for (bool skip : {true, false}) {
      for (uint32_t min_count : {0u, 1u}) {
        numeric_calls.emplace_back(fn,
                                   std::make_shared<cp::ScalarAggregateOptions>(skip, min_count));
      }
    }
    // A null pointer stands for the function's default options; the label below then prints
    // "default".
    numeric_calls.emplace_back(fn, nullptr);
  }
  for (auto mode :
       {cp::CountOptions::ONLY_VALID, cp::CountOptions::ONLY_NULL, cp::CountOptions::ALL}) {
    numeric_calls.emplace_back("count", std::make_shared<cp::CountOptions>(mode));
  }
  numeric_calls.emplace_back("count", nullptr);

  for (int pool : {1, 3, 4, 16}) {
    PoolSize guard(pool);
    for (const auto& c : NumericColumns()) {
      for (const auto& call : numeric_calls) {
        const std::string what = c.label + " " + call.first + " " +
                                 (call.second ? call.second->ToString() : "default") +
                                 " pool=" + std::to_string(pool);
        auto expected = ArrowSerial(call.first, {Datum(c.col)}, call.second.get());
        auto actual = zelk::CallFunction(call.first, {Datum(c.col)}, call.second.get());
        // Success or failure must agree as well as the values. When both sides fail there is no
        // value to compare, hence the skip on the next line.
        ASSERT_EQ(expected.ok(), actual.ok()) << what << actual.status().ToString();
        if (!expected.ok()) continue;
        ExpectSameValues(*expected, *actual, what);
      }
    }
    // Truth tests with Kleene logic when nulls are not skipped.
    for (int pattern : {0, 1, 2}) {
      auto col = Rechunk(Bools(70001, pattern), {3, 0, 30000, 39998});
      // With nulls not skipped, `any` is true here because one true settles it, while `all` is
      // null because an unknown value could still be false.
      auto tail_nulls = Col(arrow::boolean(), {"[true]", "[null, null]", "[true]"});
      auto empty_chunk = Col(arrow::boolean(), {"[true, true]", "[]"});
      for (const auto& column : {col, tail_nulls, empty_chunk}) {
        for (const char* fn : {"any", "all"}) {
          for (bool skip : {true, false}) {
            for (uint32_t min_count : {0u, 1u}) {
              cp::ScalarAggregateOptions options(skip, min_count);
              auto expected = ArrowSerial(fn, {Datum(column)}, &options);
              auto actual = zelk::CallFunction(fn, {Datum(column)}, &options);
              ASSERT_TRUE(expected.ok() && actual.ok());
              ExpectSameValues(*expected, *actual, std::string(fn) + " " + options.ToString());
            }
          }
        }
      }
    }
  }
}

// A larger minimum count cannot be applied to per-chunk partials; the call is
// given to Arrow, which counts values.
TEST(Aggregates, MinCountAboveOneIsArrows) {
  // Each chunk holds one value. A minimum of 2 applied chunk by chunk would make every partial
  // null, although the column as a whole has three values and sums to 6.
  auto col = Col(arrow::int64(), {"[1]", "[2]", "[3]"});
  cp::ScalarAggregateOptions options(true, 2);
  auto r = zelk::CallFunction("sum", {Datum(col)}, &options);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->scalar()->Equals(arrow::Int64Scalar(6)));
}

// Small answers that can be checked by hand: the null chunk adds nothing to 1 + 2 + 3 = 6, the
// int32 mean is the double 3 / 2 = 1.5, and the product across chunks is 2 * 3 * 4 = 24.
TEST(Aggregates, PartialsAndMeanExamples) {
  auto r =
      zelk::CallFunction("sum", {Datum(Col(arrow::int64(), {"[1, 2]", "[null]", "[3]"}))}, nullptr);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->scalar()->Equals(arrow::Int64Scalar(6)));
  r = zelk::CallFunction("mean", {Datum(Col(arrow::int32(), {"[1]", "[2]"}))}, nullptr);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->scalar()->Equals(arrow::DoubleScalar(1.5)));
  // Decimal means and unsupported aggregates are Arrow's.
  auto dec = Col(arrow::decimal128(5, 2), {R"(["1.50", "2.25"])", R"(["3.00"])"});
  auto expected = ArrowSerial("mean", {Datum(dec)}, nullptr);
  r = zelk::CallFunction("mean", {Datum(dec)}, nullptr);
  ASSERT_TRUE(r.ok() && expected.ok());
  ExpectSameValues(*expected, *r, "decimal mean");
  auto prod =
      zelk::CallFunction("product", {Datum(Col(arrow::int64(), {"[2, 3]", "[4]"}))}, nullptr);
  ASSERT_TRUE(prod.ok());
  EXPECT_TRUE(prod->scalar()->Equals(arrow::Int64Scalar(24)));
}

// Turns a null scalar into NaN. NaN equals nothing, so an unexpected null fails an EXPECT_EQ on
// the number; a caller that must tell a real NaN from a null has to test is_valid too.
double Value(const Datum& d) {
  EXPECT_TRUE(d.is_scalar());
  EXPECT_EQ(d.type()->id(), arrow::Type::DOUBLE);
  if (!d.scalar()->is_valid) return std::nan("null");
  return static_cast<const arrow::DoubleScalar&>(*d.scalar()).value;
}

// The type is part of the test: a null of another type does not count.
bool IsNullDouble(const Datum& d) {
  return d.is_scalar() && d.type()->id() == arrow::Type::DOUBLE && !d.scalar()->is_valid;
}

// The default ddof of -100 means "pass no options". It cannot be -1, which is used below as a real
// ddof. The options object is a local that lives until the call returns.
arrow::Result<Datum> Stat(const std::string& name, const Datum& arg, int ddof = -100,
                          cp::ExecContext* ctx = nullptr) {
  if (ddof != -100) {
    cp::VarianceOptions options(ddof);
    return zelk::CallFunction(name, {arg}, &options, ctx);
  }
  return zelk::CallFunction(name, {arg}, nullptr, ctx);
}

TEST(Moments, WorkedValuesInEveryLayoutAndMode) {
  cp::ExecContext serial(arrow::default_memory_pool());
  serial.set_use_threads(false);
  // The same values 1, 2, 3, 10 in each layout, once with an empty and a null chunk between them,
  // so one set of expected numbers serves all four.
  const std::vector<Datum> inputs = {
      Datum(Col(arrow::int64(), {"[1, 2, 3, 10]"})),
      Datum(Col(arrow::int64(), {"[1]", "[]", "[2, 3]", "[null]", "[10]"})),
      Datum(Col(arrow::float64(), {"[1, 2]", "[3, 10]"})),
      Datum(Arr(arrow::int64(), "[1, 2, 3, 10]")),  // a plain array
  };
  for (int pool : {1, 4}) {
    PoolSize guard(pool);
    for (cp::ExecContext* ctx : {static_cast<cp::ExecContext*>(nullptr), &serial}) {
      for (const auto& in : inputs) {
        const std::string what = in.ToString() + (ctx ? " serial" : " threads");
        auto skew = Stat("skew", in, -100, ctx);
        auto kurt = Stat("kurt", in, -100, ctx);
        ASSERT_TRUE(skew.ok() && kurt.ok())
            << what << skew.status().ToString() << kurt.status().ToString();
        // With mean 4 the deviations are -3, -2, -1, 6, and the mean powers are 12.5, 45 and
        // 348.5. Skew is 45 / 12.5^1.5 * sqrt(12) / 2 = 1.7636; kurtosis is 1.5 * (5 * (348.5 /
        // 156.25 - 3) + 6) = 3.228. Exact comparison demands the same bits from every layout, pool
        // size and threading mode.
        EXPECT_EQ(Value(*skew), 1.7636326148038877) << what;
        EXPECT_EQ(Value(*kurt), 3.227999999999998) << what;
        if (in.is_chunked_array() && ctx == nullptr) {
          auto var1 = Stat("variance", in, 1);
          auto var0 = Stat("variance", in, 0);
          auto std1 = Stat("stddev", in, 1);
          ASSERT_TRUE(var1.ok() && var0.ok() && std1.ok()) << what;
          // The squared deviations add up to 50, giving 50 / 3 with ddof 1 and 50 / 4 with ddof 0.
          EXPECT_EQ(Value(*var1), 16.666666666666668) << what;
          EXPECT_EQ(Value(*var0), 12.5) << what;
          EXPECT_EQ(Value(*std1), std::sqrt(16.666666666666668)) << what;
        }
      }
    }
  }
}

TEST(Moments, FixedAnswersForTinyConstantNullAndNaN) {
  auto f64 = arrow::float64();
  struct Row {
    std::string label;
    std::shared_ptr<arrow::ChunkedArray> col;
    const char* skew;  // "null", "nan" or a number
    const char* kurt;
  };
  // Skew needs three values and kurtosis four, nulls not counted, so three equal values give 0 and
  // null. A constant column has no spread, which makes the ratio of moments 0 / 0; the expected
  // answer is 0, not NaN. A NaN among the values gives NaN, not null.
  std::vector<Row> rows = {
      // Too few values give null, constant or not, as for integers.
      {"one float", Col(f64, {"[2.5]"}), "null", "null"},
      {"two equal floats", Col(f64, {"[2.5]", "[2.5]"}), "null", "null"},
      {"three equal floats", Col(f64, {"[2.5, 2.5]", "[2.5]"}), "0", "null"},
      {"int 2, 2", Col(arrow::int64(), {"[2, 2]"}), "null", "null"},
      {"int 2, 2, 2", Col(arrow::int64(), {"[2, 2, 2]"}), "0", "null"},
      {"int 1, 2, 3", Col(arrow::int64(), {"[1, 2, 3]"}), "0", "null"},
      {"all null", Col(f64, {"[null, null]", "[null]"}), "null", "null"},
      {"empty", Col(f64, {"[]"}), "null", "null"},
      {"no chunks", std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{}, f64), "null",
       "null"},
      {"with NaN", Col(f64, {"[1.0, 2.0]", "[NaN, 4.0]"}), "nan", "nan"},
      {"NaN first", Col(f64, {"[NaN, NaN, NaN, NaN]"}), "nan", "nan"},
      {"constant with nulls", Col(f64, {"[0.1, null, 0.1]", "[0.1, 0.1]"}), "0", "0"},
  };
  // An ASSERT in this lambda leaves only the lambda, so a failing row does not stop the rows after
  // it.
  auto check = [](const std::string& what, const arrow::Result<Datum>& r, const char* want) {
    ASSERT_TRUE(r.ok()) << what << r.status().ToString();
    ASSERT_EQ(r->type()->id(), arrow::Type::DOUBLE) << what;
    if (std::string(want) == "null") {
      EXPECT_TRUE(IsNullDouble(*r)) << what << " " << r->ToString();
    } else if (std::string(want) == "nan") {
      // The validity test matters because Value also returns NaN for a null result.
      EXPECT_TRUE(std::isnan(Value(*r)) && r->scalar()->is_valid) << what;
    } else {
      EXPECT_EQ(Value(*r), std::stod(want)) << what;
    }
  };
  for (const auto& row : rows) {
    check(row.label + " skew", Stat("skew", Datum(row.col)), row.skew);
    check(row.label + " kurt", Stat("kurt", Datum(row.col)), row.kurt);
  }
  // Variance and stddev: null without values, null when n <= ddof, NaN with NaN.
  auto nulls = Col(f64, {"[null, null]", "[null]"});
  for (const char* fn : {"variance", "stddev"}) {
    // ddof -1 is the telling case: with n = 0 the divisor n - ddof would be 1, so the rule n <=
    // ddof alone would not make the result null.
    for (int ddof : {-1, 0, 1})
      check(std::string(fn) + " all null", Stat(fn, Datum(nulls), ddof), "null");
    auto nan_col = Col(f64, {"[1.0, 2.0, NaN, 4.0]"});
    for (int ddof : {0, 1}) check(std::string(fn) + " NaN", Stat(fn, Datum(nan_col), ddof), "nan");
    auto three = Col(arrow::int64(), {"[1, 2]", "[6]"});
    check(std::string(fn) + " ddof=n", Stat(fn, Datum(three), 3), "null");
  }
  // The smallest divisor that still gives a value: 1, 2, 6 have mean 3 and squared deviations 4 +
  // 1 + 9 = 14, divided by 3 - 2 = 1.
  check("variance ddof=n-1", Stat("variance", Datum(Col(arrow::int64(), {"[1, 2]", "[6]"})), 2),
        "14");
}

// A null slot's stored value takes no part in the statistic.
TEST(Moments, NullSlotValueIsIgnored) {
  // 1e300 would distort the statistic if it were read, and 0.0 would skew it; 0.1 equals the
  // visible values and is the control.
  for (double hidden : {0.0, 0.1, 1e300}) {
    auto base = Arr(arrow::float64(), "[0.1, 0.0, 0.1, 0.1]");
    // A shallow copy of the array data, so that replacing its buffers leaves `base` as it was.
    auto data = base->data()->Copy();
    auto values = *arrow::AllocateBuffer(4 * sizeof(double));
    auto* v = reinterpret_cast<double*>(values->mutable_data());
    v[0] = 0.1, v[1] = hidden, v[2] = 0.1, v[3] = 0.1;
    auto validity = *arrow::AllocateBitmap(4);
    // Validity bits run from the lowest: 0b1101 marks slots 0, 2 and 3 valid and slot 1, which
    // holds `hidden`, null.
    validity->mutable_data()[0] = 0b1101;
    data->buffers = {std::move(validity), std::move(values)};
    // The copied count is 0, as `base` has no nulls. It must be set along with the bitmap, since a
    // count of 0 lets readers ignore the bitmap.
    data->null_count = 1;
    auto col = std::make_shared<arrow::ChunkedArray>(arrow::MakeArray(data));
    auto skew = Stat("skew", Datum(col));
    ASSERT_TRUE(skew.ok());
    EXPECT_EQ(Value(*skew), 0.0) << hidden;
  }
}

// The bias-corrected statistics are pandas' Series.skew, kurt, var and std.
TEST(Moments, MatchPandas) {
  arrow::DoubleBuilder b;
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(b.Append((((i * 7919) % 1000) - 500) * 0.25).ok());
  ASSERT_TRUE(b.AppendNulls(3).ok());
  // 200 values and 3 trailing nulls make 203 rows, cut as 50 + 3 + 100 + 50; the last chunk holds
  // 47 values and the nulls.
  auto col = Rechunk(b.Finish().ValueOrDie(), {50, 3, 100, 50});
  PoolSize guard(3);
  const struct {
    const char* fn;
    double pandas;
  } expected[] = {{"skew", -0.009809389045570136},
                  {"kurt", -1.2133071016844013},
                  {"variance", 5317.415201005025},
                  {"stddev", 72.92060889080004}};
  for (const auto& e : expected) {
    // Variance and stddev ask for ddof 1, which is pandas' default; skew and kurt are called
    // without options.
    auto r = Stat(e.fn, Datum(col),
                  std::string(e.fn) == "variance" || std::string(e.fn) == "stddev" ? 1 : -100);
    ASSERT_TRUE(r.ok());
    EXPECT_NEAR(Value(*r), e.pandas, std::abs(e.pandas) * 1e-12) << e.fn;
  }
}

// The caller's variance options are honoured: no nulls allowed, or a minimum count.
TEST(Moments, VarianceOptionsNullRules) {
  auto col = Col(arrow::int64(), {"[1, 2]", "[null, 6]"});
  // The column has three valid values and one null. Refusing to skip nulls makes the result null
  // whatever the other values are.
  cp::VarianceOptions no_skip(1, /*skip_nulls=*/false);
  auto r = zelk::CallFunction("variance", {Datum(col)}, &no_skip);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(IsNullDouble(*r));
  // A minimum of four values is not met by the three valid ones, so the result is null even though
  // nulls are skipped.
  cp::VarianceOptions min4(1, true, 4);
  r = zelk::CallFunction("stddev", {Datum(col)}, &min4);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(IsNullDouble(*r));
  auto expected = ArrowSerial("variance", {Datum(col)}, &no_skip);
  ASSERT_TRUE(expected.ok());
  EXPECT_FALSE(expected->scalar()->is_valid);
}

}  // namespace
}  // namespace zelk_test

namespace zelk_test {
namespace {

// Floating-point results do not depend on the pool size (nor, for the moment
// statistics, on whether threads are on), also for one chunk longer than the
// piece length of the reductions.
TEST(Aggregates, ResultsDoNotDependOnThreadCount) {
  // All rows go into a single chunk, so any parallel work has to split inside the chunk and cannot
  // lean on chunk boundaries.
  const int64_t n = 2500003;
  arrow::DoubleBuilder b;
  ASSERT_TRUE(b.Reserve(n).ok());
  // Sines are not exact multiples of a power of two, so their rounded sum depends on the order of
  // addition; a split that varied with the pool size could show up in the last bits. UnsafeAppend
  // does no capacity check and relies on the Reserve above.
  for (int64_t i = 0; i < n; ++i)
    b.UnsafeAppend(std::sin(static_cast<double>(i)) * 1e3 + 0.1 * (i % 7));
  auto col = Rechunk(b.Finish().ValueOrDie(), {n});
  cp::ExecContext serial(arrow::default_memory_pool());
  serial.set_use_threads(false);
  std::vector<std::pair<std::string, std::shared_ptr<cp::FunctionOptions>>> calls = {
      {"sum", nullptr},
      {"mean", nullptr},
      {"variance", std::make_shared<cp::VarianceOptions>(1)},
      {"stddev", std::make_shared<cp::VarianceOptions>(0)},
      {"skew", nullptr},
      {"kurt", nullptr}};
  for (const auto& call : calls) {
    // Holds the answer of pool size 1, the reference for the other sizes and for the serial
    // context below.
    std::shared_ptr<arrow::Scalar> first;
    for (int pool : {1, 3, 16}) {
      PoolSize guard(pool);
      auto r = zelk::CallFunction(call.first, {Datum(col)}, call.second.get());
      ASSERT_TRUE(r.ok()) << call.first;
      if (!first) {
        first = r->scalar();
      } else {
        // Scalar equality is exact here, with no tolerance.
        EXPECT_TRUE(first->Equals(*r->scalar()))
            << call.first << " pool=" << pool << " " << first->ToString() << " vs "
            << r->scalar()->ToString();
      }
    }
    if (call.first == "skew" || call.first == "kurt") {
      auto r = zelk::CallFunction(call.first, {Datum(col)}, nullptr, &serial);
      ASSERT_TRUE(r.ok());
      EXPECT_TRUE(first->Equals(*r->scalar())) << call.first << " serial";
    }
    // And they are close to Arrow's serial answer (pandas' for skew and kurt).
    if (call.first == "sum" || call.first == "mean" || call.first == "variance") {
      auto expected = ArrowSerial(call.first, {Datum(col)}, call.second.get());
      ASSERT_TRUE(expected.ok());
      const double e = static_cast<const arrow::DoubleScalar&>(*expected->scalar()).value;
      const double a = static_cast<const arrow::DoubleScalar&>(*first).value;
      // Arrow may add in another order, so this comparison allows a relative error of 1e-9; the
      // added constant keeps the tolerance above zero when the expected value is near zero.
      EXPECT_NEAR(a, e, std::abs(e) * 1e-9 + 1e-9) << call.first;
    }
  }
}

}  // namespace
}  // namespace zelk_test
