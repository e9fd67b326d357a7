// The library's own element functions: microsecond, days in month, between,
// list element and list length, plain substring search.
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "zelk/compute/function.h"
#include "zelk/compute/tests/compute_test_util.h"

namespace zelk_test {
namespace {

namespace cp = arrow::compute;
using arrow::Datum;

// Small hand-written columns go through the library's element functions and are compared with
// literal answers, except for between, whose answers come from a plain scalar loop. Results pass
// through ChunkedOf where a column must come back, then through Flat, so that values are compared
// apart from chunk borders; the SliceLayout tests check the borders themselves. For between,
// CheckBetweenTyped crosses inclusive and exclusive ends with three chunk layouts and both
// settings of the parallel flag. The list tests cover variable, large and fixed-size lists.
std::shared_ptr<arrow::ChunkedArray> ChunkedOf(const arrow::Result<Datum>& r) {
  // Non-fatal checks, because the fatal macros can only be used in functions that return void.
  EXPECT_TRUE(r.ok()) << r.status().ToString();
  EXPECT_TRUE(r->is_chunked_array());
  auto col = r->chunked_array();
  EXPECT_TRUE(col->ValidateFull().ok());
  return col;
}

// ---------------------------------------------------------------------------
// microsecond and days_in_month

TEST(ElementFunctions, MicrosecondValues) {
  // The expected number is the whole sub-second part in microseconds. 1123456789 ns is 1 s and
  // 123456789 ns, which gives 123456; Arrow's own "microsecond" counts within the millisecond and
  // would give 456. -1 ns lies just before the epoch, at .999999999 of the previous second, so the
  // answer is 999999 and not a negative number.
  auto ns = Col(arrow::timestamp(arrow::TimeUnit::NANO), {"[1123456789, -1, null]", "[0]"});
  auto s = Col(arrow::timestamp(arrow::TimeUnit::SECOND), {"[1, 1700000000, null]"});
  for (auto type : {arrow::int32(), arrow::int64()}) {
    for (bool parallel : {false, true}) {
      auto r = ChunkedOf(zelk::CallZelkFunction("microsecond", Datum(ns), type, parallel));
      EXPECT_TRUE(r->type()->Equals(*type));
      auto expected =
          cp::Cast(*Arr(arrow::int64(), "[123456, 999999, null, 0]"), type).ValueOrDie();
      EXPECT_TRUE(Flat(Datum(r))->Equals(*expected)) << Flat(Datum(r))->ToString();
      // Whole seconds have no sub-second part, so the valid rows give 0 and the null stays null.
      auto rs = ChunkedOf(zelk::CallZelkFunction("microsecond", Datum(s), type, parallel));
      auto expected_s = cp::Cast(*Arr(arrow::int64(), "[0, 0, null]"), type).ValueOrDie();
      EXPECT_TRUE(Flat(Datum(rs))->Equals(*expected_s));
    }
  }
}

TEST(ElementFunctions, DaysInMonthValues) {
  // The years cover the leap rules: 2024 and 2000 have 29 days in February, 2023 and 1900 have 28,
  // as a century year must be divisible by 400. December is there because its following month
  // belongs to the next year.
  auto dates =
      cp::Cast(Datum(Col(arrow::utf8(), {R"(["2024-02-10", "2000-02-01", "2023-02-10"])",
                                         R"(["1900-02-01", null, "2023-04-30", "2023-12-31"])"})),
               arrow::date32())
          .ValueOrDie()
          .chunked_array();
  // Cast from text with times of day: the last second of February 29 still belongs to February.
  auto stamps = cp::Cast(
      Datum(Col(arrow::utf8(), {R"(["2024-02-29 23:59:59", null, "2023-02-01 00:00:00"])"})),
      arrow::timestamp(arrow::TimeUnit::MICRO));
  ASSERT_TRUE(stamps.ok()) << stamps.status().ToString();
  for (auto type : {arrow::int32(), arrow::int64()}) {
    auto r = ChunkedOf(zelk::CallZelkFunction("days_in_month", Datum(dates), type, true));
    auto expected =
        cp::Cast(*Arr(arrow::int64(), "[29, 29, 28, 28, null, 30, 31]"), type).ValueOrDie();
    EXPECT_TRUE(Flat(Datum(r))->Equals(*expected)) << Flat(Datum(r))->ToString();
    auto rt = ChunkedOf(zelk::CallZelkFunction("days_in_month", *stamps, type, false));
    auto expected_t = cp::Cast(*Arr(arrow::int64(), "[29, null, 28]"), type).ValueOrDie();
    EXPECT_TRUE(Flat(Datum(rt))->Equals(*expected_t));
  }
}

TEST(ElementFunctions, Failures) {
  auto col = Col(arrow::timestamp(arrow::TimeUnit::SECOND), {"[1, 2]"});
  // Arrow has a function named "second", but this entry point serves only its own names and does
  // not pass unknown ones on.
  auto r = zelk::CallZelkFunction("second", Datum(col), arrow::int64(), true);
  EXPECT_TRUE(r.status().IsInvalid());
  EXPECT_EQ(r.status().message(), "TypeError: Unknown function: second");
  for (const char* fn : {"microsecond", "days_in_month"}) {
    r = zelk::CallZelkFunction(fn, Datum(col), arrow::float64(), true);
    EXPECT_EQ(r.status().message(), std::string("TypeError: Unsupported result type for ") + fn);
    // A column without rows gives an empty column of the result type.
    auto empty = Col(arrow::timestamp(arrow::TimeUnit::SECOND), {"[]"});
    auto e = ChunkedOf(zelk::CallZelkFunction(fn, Datum(empty), arrow::int32(), true));
    EXPECT_EQ(e->length(), 0);
    EXPECT_TRUE(e->type()->Equals(*arrow::int32()));
  }
  // Arrow's temporal functions refuse a non-temporal column.
  r = zelk::CallZelkFunction("microsecond", Datum(Col(arrow::int64(), {"[1]"})), arrow::int64(),
                             true);
  EXPECT_FALSE(r.ok());
}

TEST(ElementFunctions, SliceLayout) {
  // The guard fixes the pool at 4 threads, on which the expected lengths depend.
  PoolSize guard(4);
  auto ten = Col(arrow::timestamp(arrow::TimeUnit::MILLI), {"[0, 1, 2, 3, 4, 5, 6, 7, 8, 9]"});
  auto r = ChunkedOf(zelk::CallZelkFunction("microsecond", Datum(ten), arrow::int64(), true));
  EXPECT_EQ(ChunkLengths(*r), (std::vector<int64_t>{3, 3, 3, 1}));
  r = ChunkedOf(zelk::CallZelkFunction("microsecond", Datum(ten), arrow::int64(), false));
  EXPECT_EQ(ChunkLengths(*r), (std::vector<int64_t>{10}));
  auto two = Col(arrow::timestamp(arrow::TimeUnit::MILLI), {"[0, 1, 2, 3, 4]", "[5, 6, 7, 8, 9]"});
  r = ChunkedOf(zelk::CallZelkFunction("microsecond", Datum(two), arrow::int64(), true));
  // The slices of 3 rows start at rows 0, 3, 6 and 9, and the input's chunk border at row 5 also
  // cuts. The slice of rows 3 to 5 is therefore split into 2 and 1.
  EXPECT_EQ(ChunkLengths(*r), (std::vector<int64_t>{3, 2, 1, 3, 1}));
  EXPECT_TRUE(Flat(Datum(r))->Equals(
      *Arr(arrow::int64(), "[0, 1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000]")));
  r = ChunkedOf(zelk::CallZelkFunction("microsecond", Datum(two), arrow::int64(), false));
  // Without the parallel flag the result keeps the chunks of the input.
  EXPECT_EQ(ChunkLengths(*r), (std::vector<int64_t>{5, 5}));
}

// ---------------------------------------------------------------------------
// between

// The reference: valid && lower(v, low) && upper(v, high), NaN never between.
template <typename T>
std::vector<bool> Reference(const std::vector<T>& v, const std::vector<bool>& valid, T low, T high,
                            bool li, bool ri) {
  std::vector<bool> out(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    // Ends count only when their flag is set: with high = 5, the value 5 is in for ri = true and
    // out for ri = false. Any comparison with NaN is false, so a NaN value or bound gives false
    // without a branch of its own.
    out[i] = valid[i] && (li ? v[i] >= low : v[i] > low) && (ri ? v[i] <= high : v[i] < high);
  }
  return out;
}

std::shared_ptr<arrow::Array> BoolArray(const std::vector<bool>& bits) {
  arrow::BooleanBuilder b;
  for (bool x : bits) EXPECT_TRUE(b.Append(x).ok());
  return b.Finish().ValueOrDie();
}

// Needs at least 6 values, because the second layout has a chunk of n / 2 - 3 rows and the third
// one starts at row 5.
template <typename ArrowT>
void CheckBetweenTyped(const std::vector<typename ArrowT::c_type>& values,
                       typename ArrowT::c_type low, typename ArrowT::c_type high) {
  using T = typename ArrowT::c_type;
  auto type = arrow::TypeTraits<ArrowT>::type_singleton();
  std::vector<bool> valid(values.size());
  typename arrow::TypeTraits<ArrowT>::BuilderType b;
  for (size_t i = 0; i < values.size(); ++i) {
    // Rows 4, 11, 18 and so on are null. Their real values still go into the reference, which
    // masks them by validity.
    valid[i] = i % 7 != 4;
    ASSERT_TRUE((valid[i] ? b.Append(values[i]) : b.AppendNull()).ok());
  }
  auto arr = b.Finish().ValueOrDie();
  const int64_t n = arr->length();
  // Chunks cut at odd offsets so that bitmaps start mid-byte; one chunk without nulls.
  std::vector<std::shared_ptr<arrow::ChunkedArray>> layouts = {
      Rechunk(arr, {n}), Rechunk(arr, {3, 0, n / 2 - 3, n - n / 2}),
      std::make_shared<arrow::ChunkedArray>(
          arrow::ArrayVector{arr->Slice(4, 1), arr->Slice(5, n - 5)})};
  // Both flags take both settings, since each of the four combinations of ends is its own pair of
  // comparisons.
  for (bool li : {false, true}) {
    for (bool ri : {false, true}) {
      auto want = Reference<T>(values, valid, low, high, li, ri);
      for (size_t l = 0; l < layouts.size(); ++l) {
        for (bool parallel : {false, true}) {
          auto r = ChunkedOf(zelk::CallFunctionBetween(
              {Datum(layouts[l]),
               Datum(std::make_shared<typename arrow::TypeTraits<ArrowT>::ScalarType>(low)),
               Datum(std::make_shared<typename arrow::TypeTraits<ArrowT>::ScalarType>(high))},
              li, ri, parallel));
          // A null input row must come out as a valid false, so the result has no nulls even
          // though the column does.
          EXPECT_EQ(r->null_count(), 0);
          // The third layout leaves out rows 0 to 3, and the expected bits drop the same four. Its
          // first chunk is row 4 alone, which is null.
          auto expected =
              l == 2 ? BoolArray(std::vector<bool>(want.begin() + 4, want.end())) : BoolArray(want);
          EXPECT_TRUE(Flat(Datum(r))->Equals(*expected))
              << type->ToString() << " li=" << li << " ri=" << ri << " layout=" << l << "\n"
              << Flat(Datum(r))->ToString();
        }
      }
    }
  }
}

TEST(Between, NativeKernelsAgainstReference) {
  PoolSize guard(3);
  // The values run from -2 to 6 and repeat, so both bounds, 2 and 5, occur in the data and the
  // inclusive flags make a difference.
  std::vector<int64_t> i64;
  for (int i = 0; i < 29; ++i) i64.push_back(i % 9 - 2);
  CheckBetweenTyped<arrow::Int64Type>(i64, 2, 5);
  CheckBetweenTyped<arrow::Int64Type>(i64, 5, 2);  // lower above upper: all false
  std::vector<int8_t> i8 = {-128, -5, -1, 0, 1, 5, 127, -3, 2, 3, 4, 100, -100};
  CheckBetweenTyped<arrow::Int8Type>(i8, -5, 4);
  // Values from 2^63 upward turn negative when read as signed. With such a reading the upper bound
  // 2^63 + 5 would lie below the lower bound 1, and no row would match.
  std::vector<uint64_t> u64 = {0,  1, (1ull << 63) + 5, ~0ull, 1ull << 63, 7, 9, 10, 11, 12, 13,
                               14, 15};
  CheckBetweenTyped<arrow::UInt64Type>(u64, 1, (1ull << 63) + 5);
  // The same trap in one byte: 200 read as int8 is -56, below the lower bound 3.
  std::vector<uint8_t> u8 = {0, 200, 255, 3, 128, 127, 50, 60, 70, 80, 90};
  CheckBetweenTyped<arrow::UInt8Type>(u8, 3, 200);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> f64 = {0.5, nan, 2.0, 5.0, 3.0, -1.0, 4.99,
                             nan, 2.0, 5.0, 1.0, 6.0, 3.5,  2.5};
  CheckBetweenTyped<arrow::DoubleType>(f64, 2.0, 5.0);
  CheckBetweenTyped<arrow::DoubleType>(f64, nan, 5.0);  // a NaN bound: all false
  std::vector<float> f32 = {0.5f, 2.0f, 5.0f, 3.0f, std::nanf(""), 2.5f, 9.0f, 1.0f};
  CheckBetweenTyped<arrow::FloatType>(f32, 2.0f, 5.0f);
}

TEST(Between, LongColumnsAgainstReference) {
  // Hundreds of rows: the wide steps (64 rows to a word) and the rows after
  // them, with the bounds themselves, the extremes of the type, NaN, the
  // infinities and -0.0 among the values.
  PoolSize guard(3);
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const std::vector<int64_t> special = {kMin, kMax, kMin + 1, kMax - 1, -1, 0, 1};
  std::vector<int64_t> i64;
  // 301 rows make four full words of 64 and 45 rows left over, so both the wide loop and its tail
  // run in the one-chunk layout. Every 13th row is one of the special values; the others lie
  // between -8 and 14.
  for (int i = 0; i < 301; ++i) {
    i64.push_back(i % 13 == 0 ? special[static_cast<size_t>(i / 13) % special.size()]
                              : static_cast<int64_t>((i * 37) % 23) - 8);
  }
  // From the smallest to the largest value the distance does not fit in int64_t, so a range check
  // done by signed subtraction would overflow. The pair (6, -3) matches nothing, and (4, 4)
  // matches the value 4 only when both ends are inclusive.
  for (auto [low, high] : std::vector<std::pair<int64_t, int64_t>>{
           {-3, 6}, {kMin, kMax}, {kMin, -1}, {0, kMax}, {6, -3}, {4, 4}}) {
    CheckBetweenTyped<arrow::Int64Type>(i64, low, high);
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> fspecial = {nan, inf, -inf, -0.0, 0.0, 0.06, 0.04};
  std::vector<double> f64;
  // The ordinary values are 0.00 to 0.18 in steps of a hundredth. Dividing two exact integers
  // rounds correctly, so 6 / 100.0 is the same double as the literal 0.06 and the bounds are hit
  // exactly.
  for (int i = 0; i < 300; ++i) {
    f64.push_back(i % 11 == 0 ? fspecial[static_cast<size_t>(i / 11) % fspecial.size()]
                              : static_cast<double>((i * 29) % 19) / 100.0);
  }
  // Zero and minus zero compare equal, so (-0.0, 0.0) with both ends inclusive holds for both
  // zeros and with either end exclusive for neither. Comparing bit patterns would tell them apart.
  // With exclusive ends, (-inf, inf) leaves out the infinities.
  for (auto [low, high] : std::vector<std::pair<double, double>>{
           {0.04, 0.06}, {0.0, 0.1}, {-inf, inf}, {nan, 1.0}, {0.1, 0.0}, {-0.0, 0.0}}) {
    CheckBetweenTyped<arrow::DoubleType>(f64, low, high);
  }
}

// An empty zone gives a timestamp type without a zone, which is a different type from one in
// "UTC".
Datum Ts(arrow::TimeUnit::type unit, int64_t v, const std::string& tz = "") {
  return Datum(std::make_shared<arrow::TimestampScalar>(v, arrow::timestamp(unit, tz)));
}

TEST(Between, TimestampBoundsInOtherUnits) {
  using arrow::TimeUnit;
  // With 1500 ms cut to 1 s, the row holding 1 would wrongly come out true.
  auto secs = Col(arrow::timestamp(TimeUnit::SECOND), {"[0, 1, 2, null, 10, 11]"});
  // A bound in a finer unit is never truncated: 1 s is below 1500 ms.
  auto r = ChunkedOf(zelk::CallFunctionBetween(
      {Datum(secs), Ts(TimeUnit::MILLI, 1500), Ts(TimeUnit::SECOND, 10)}, true, true, true));
  EXPECT_TRUE(
      Flat(Datum(r))->Equals(*Arr(arrow::boolean(), "[false, false, true, false, true, false]")))
      << Flat(Datum(r))->ToString();
  // The upper bound is one nanosecond past 10 s and exclusive, so 10 s is still inside. Cut to
  // whole seconds it would read "below 10" and lose that row.
  r = ChunkedOf(zelk::CallFunctionBetween(
      {Datum(secs), Ts(TimeUnit::SECOND, 1), Ts(TimeUnit::NANO, 10000000001)}, true, false, false));
  EXPECT_TRUE(
      Flat(Datum(r))->Equals(*Arr(arrow::boolean(), "[false, true, true, false, true, false]")));
  // A coarser bound is multiplied: 2 s = 2000 ms.
  auto ms = Col(arrow::timestamp(TimeUnit::MILLI), {"[1999, 2000, 2001]", "[5000, 5001]"});
  // The lower end is exclusive and the upper inclusive, so 2000 is out, 2001 and 5000 are in, and
  // 5001 is out.
  r = ChunkedOf(zelk::CallFunctionBetween(
      {Datum(ms), Ts(TimeUnit::SECOND, 2), Ts(TimeUnit::SECOND, 5)}, false, true, true));
  EXPECT_TRUE(Flat(Datum(r))->Equals(*Arr(arrow::boolean(), "[false, false, true, true, false]")));
  // Equal zones take the native path; differing zones are Arrow's comparisons.
  auto utc = Col(arrow::timestamp(TimeUnit::SECOND, "UTC"), {"[1, 2, 3]"});
  r = ChunkedOf(zelk::CallFunctionBetween(
      {Datum(utc), Ts(TimeUnit::SECOND, 2, "UTC"), Ts(TimeUnit::SECOND, 3, "UTC")}, true, true,
      true));
  EXPECT_TRUE(Flat(Datum(r))->Equals(*Arr(arrow::boolean(), "[false, true, true]")));
  auto mixed = zelk::CallFunctionBetween(
      {Datum(utc), Ts(TimeUnit::SECOND, 2), Ts(TimeUnit::SECOND, 3)}, true, true, true);
  auto arrow_cmp = cp::CallFunction("greater_equal", {Datum(utc), Ts(TimeUnit::SECOND, 2)});
  // Comparing a zoned column with bounds that have no zone is left to Arrow to accept or refuse;
  // what is checked is that between succeeds exactly when Arrow's comparison does.
  EXPECT_EQ(mixed.ok(), arrow_cmp.ok()) << mixed.status().ToString();
}

TEST(Between, NullBoundsAndOtherPaths) {
  auto ints = Col(arrow::int64(), {"[1, 2, null]", "[3, 4]"});
  auto null_i64 = Datum(arrow::MakeNullScalar(arrow::int64()));
  auto null_f64 = Datum(arrow::MakeNullScalar(arrow::float64()));
  // Five rows, the same as the column, for the null row is false here too.
  const auto all_false = Arr(arrow::boolean(), "[false, false, false, false, false]");
  // A null bound gives all false on the native path, the per-chunk fallback
  // (a double bound beside an int64 column) and the fallback route (a plain array).
  for (const auto& args :
       std::vector<std::vector<Datum>>{{Datum(ints), null_i64, Datum(int64_t{10})},
                                       {Datum(ints), Datum(int64_t{0}), null_i64},
                                       {Datum(ints), null_f64, Datum(10.0)},
                                       {Datum(Flat(Datum(ints))), null_i64, Datum(int64_t{10})}}) {
    auto r = zelk::CallFunctionBetween(args, true, true, true);
    ASSERT_TRUE(r.ok()) << r.status().ToString();
    EXPECT_TRUE(Flat(*r)->Equals(*all_false)) << Flat(*r)->ToString();
  }
  // Bounds of another type: Arrow's comparisons, nulls filled with false.
  auto r =
      ChunkedOf(zelk::CallFunctionBetween({Datum(ints), Datum(1.5), Datum(3.0)}, true, true, true));
  EXPECT_TRUE(Flat(Datum(r))->Equals(*Arr(arrow::boolean(), "[false, true, false, true, false]")));
  // Strings have no native path.
  auto strs = Col(arrow::utf8(), {R"(["a", "b", null, "c"])"});
  r = ChunkedOf(
      zelk::CallFunctionBetween({Datum(strs), Datum("b"), Datum("c")}, true, false, false));
  // The text "c" equals the exclusive upper bound and is out; the null row is false.
  EXPECT_TRUE(Flat(Datum(r))->Equals(*Arr(arrow::boolean(), "[false, true, false, false]")));
  // A bound that is an array takes the fallback route; the result is still a column.
  r = ChunkedOf(zelk::CallFunctionBetween(
      {Datum(ints), Datum(Col(arrow::int64(), {"[0, 0, 0, 0, 5]"})), Datum(int64_t{3})}, false,
      true, true));
  // Row by row, the value must be above its own lower bound and at most 3. The bound array is a
  // single chunk while the column is cut after 3 rows, so the two have to be lined up by row.
  EXPECT_TRUE(Flat(Datum(r))->Equals(*Arr(arrow::boolean(), "[true, true, false, true, false]")));
  // Wrong argument counts.
  for (size_t count : {2u, 4u}) {
    // One argument too few and one too many; both give the same message.
    std::vector<Datum> args(count, Datum(int64_t{1}));
    args[0] = Datum(ints);
    auto bad = zelk::CallFunctionBetween(args, true, true, true);
    EXPECT_EQ(bad.status().message(), "TypeError: Expected three arguments for between");
  }
  // Empty column: an empty boolean column.
  auto empty = ChunkedOf(zelk::CallFunctionBetween(
      {Datum(Col(arrow::int64(), {"[]"})), Datum(int64_t{1}), Datum(int64_t{2})}, true, true,
      true));
  // The type is checked as well, because an empty result has no values that could show it.
  EXPECT_EQ(empty->length(), 0);
  EXPECT_TRUE(empty->type()->Equals(*arrow::boolean()));
}

TEST(Between, SliceLayout) {
  auto col = Col(arrow::int32(), {"[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]"});
  std::vector<Datum> args = {Datum(col), Datum(int32_t{3}), Datum(int32_t{9})};
  {
    // 13 rows on 4 threads give slices of 4, the quotient rounded up, with one row left for the
    // last. The braces end this guard before the next pool size is set.
    PoolSize guard(4);
    EXPECT_EQ(ChunkLengths(*ChunkedOf(zelk::CallFunctionBetween(args, true, true, true))),
              (std::vector<int64_t>{4, 4, 4, 1}));
    EXPECT_EQ(ChunkLengths(*ChunkedOf(zelk::CallFunctionBetween(args, true, true, false))),
              (std::vector<int64_t>{13}));
  }
  PoolSize guard(8);
  auto three = Col(arrow::int32(), {"[1, 5, 9]"});
  // Three rows on 8 threads make three slices of one row, with no empty ones for the idle threads.
  EXPECT_EQ(ChunkLengths(*ChunkedOf(zelk::CallFunctionBetween(
                {Datum(three), Datum(int32_t{3}), Datum(int32_t{9})}, true, true, true))),
            (std::vector<int64_t>{1, 1, 1}));
}

// ---------------------------------------------------------------------------
// plain substring search

TEST(ElementFunctions, ContainsLiteralOfSlicedChunks) {
  // Chunks that start inside their buffers (sliced), missing values, texts
  // shorter than the needle, the needle at either end; both offset widths.
  for (auto type : {arrow::utf8(), arrow::large_utf8()}) {
    // The leading "xx" is sliced away, so the first text of the column starts at byte 2 of the
    // data and its offset is not zero. Code that assumes offsets start at 0 would read the wrong
    // bytes.
    auto whole =
        Arr(type, R"(["xx", "green", null, "a green", "gre", "", "greengreen", "é green é"])");
    auto column = std::make_shared<arrow::ChunkedArray>(
        arrow::ArrayVector{whole->Slice(1, 4), whole->Slice(5)}, type);
    auto r = zelk::ContainsLiteral(column, "green");
    ASSERT_TRUE(r.ok()) << r.status().ToString();
    ASSERT_TRUE((*r)->ValidateFull().ok());
    // A missing text stays null here, unlike between, where it becomes false. "gre" is a prefix of
    // the needle and must not match.
    EXPECT_TRUE(Flat(Datum(*r))->Equals(
        *Arr(arrow::boolean(), "[true, null, true, false, false, true, true]")))
        << Flat(Datum(*r))->ToString();
    // An empty needle is found in each text that is present, the empty text included, while the
    // null stays null.
    auto empty = zelk::ContainsLiteral(column, "");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(Flat(Datum(*empty))
                    ->Equals(*Arr(arrow::boolean(), "[true, null, true, true, true, true, true]")));
  }
  // A column that is not text gives an error status.
  EXPECT_FALSE(zelk::ContainsLiteral(Col(arrow::int64(), {"[1]"}), "1").ok());
}

// ---------------------------------------------------------------------------
// list element and list length

TEST(Lists, ElementByIndex) {
  auto list_type = arrow::list(arrow::int64());
  // The second chunk holds an empty list and a null one. Both yield null at any index, the first
  // for want of elements and the second because there is no list.
  auto lists = Col(list_type, {"[[1, 2], [3]]", "[[], null]"});
  struct Row {
    int64_t index;
    std::string expected;
  };
  for (const auto& type :
       {list_type, std::static_pointer_cast<arrow::DataType>(arrow::large_list(arrow::int64()))}) {
    auto col = std::static_pointer_cast<arrow::ChunkedArray>(
        cp::Cast(Datum(lists), type).ValueOrDie().chunked_array());
    // Negative indices count from the end, so -1 gives the last element, which is 2 for [1, 2] and
    // 3 for [3]. An index beyond a list gives null for that row and no error.
    for (const auto& row : std::vector<Row>{{-1, "[2, 3, null, null]"},
                                            {5, "[null, null, null, null]"},
                                            {0, "[1, 3, null, null]"},
                                            {1, "[2, null, null, null]"}}) {
      auto r = zelk::GetListElementByIndex(col, row.index);
      ASSERT_TRUE(r.ok()) << r.status().ToString();
      EXPECT_TRUE((*r)->type()->Equals(*arrow::int64()));
      EXPECT_TRUE(Flat(Datum(*r))->Equals(*Arr(arrow::int64(), row.expected)))
          << type->ToString() << " index " << row.index << " " << Flat(Datum(*r))->ToString();
    }
  }
  // The range is checked per list: -2 is the middle of the three elements, but lies before the
  // start of the single-element list and so gives null.
  auto r = zelk::GetListElementByIndex(Col(list_type, {"[[1, 2, 3], [4]]"}), -2);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(Flat(Datum(*r))->Equals(*Arr(arrow::int64(), "[2, null]")));
  // The list is present and the index is in range, but the element itself is null, and that null
  // is passed through.
  r = zelk::GetListElementByIndex(Col(list_type, {"[[null, 1]]"}), 0);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(Flat(Datum(*r))->Equals(*Arr(arrow::int64(), "[null]")));
  // Chunks that are slices of a longer list array.
  auto whole = Arr(list_type, "[[9], [1, 2], [3, 4, 5], null, [6], [7, 8]]");
  // The slices start at lists 1 and 4, whose elements begin at positions 1 and 6 of the shared
  // child array. Reading from the start of the offsets or of the child would return elements of
  // lists outside the slice.
  auto sliced = std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{whole->Slice(1, 2), whole->Slice(4, 2)});
  r = zelk::GetListElementByIndex(sliced, -1);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(Flat(Datum(*r))->Equals(*Arr(arrow::int64(), "[2, 5, 6, 8]")))
      << Flat(Datum(*r))->ToString();
}

TEST(Lists, FixedSizeElement) {
  auto type = arrow::fixed_size_list(arrow::int32(), 3);
  auto col = Col(type, {"[[1, 2, 3], null]", "[[4, 5, 6]]"});
  // For lists of 3 the valid indices are -3 to 2, so these are the first ones outside at either
  // end. The result then is all null, yet keeps the element type and the chunk lengths of the
  // input.
  for (int64_t index : {3, -4}) {
    auto r = zelk::GetListElementByIndex(col, index);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(ChunkLengths(**r), (std::vector<int64_t>{2, 1}));
    EXPECT_TRUE((*r)->type()->Equals(*arrow::int32()));
    EXPECT_EQ((*r)->null_count(), 3);
  }
  // -3 is the lowest valid index and means the first element. The null list gives null at each
  // index.
  for (const auto& [index, expected] : std::vector<std::pair<int64_t, std::string>>{
           {1, "[2, null, 5]"}, {-1, "[3, null, 6]"}, {-3, "[1, null, 4]"}}) {
    auto r = zelk::GetListElementByIndex(col, index);
    ASSERT_TRUE(r.ok()) << index << r.status().ToString();
    EXPECT_TRUE(Flat(Datum(*r))->Equals(*Arr(arrow::int32(), expected))) << index;
  }
}

TEST(Lists, Length) {
  auto expected = Arr(arrow::int64(), "[2, 0, null]");
  // Large lists have 64-bit offsets and plain ones 32-bit, but the lengths come back as int64 for
  // both.
  for (const auto& type : {arrow::list(arrow::int64()), arrow::large_list(arrow::int64())}) {
    auto col = std::static_pointer_cast<arrow::ChunkedArray>(
        cp::Cast(Datum(Col(arrow::list(arrow::int64()), {"[[1, 2], []]", "[null]"})), type)
            .ValueOrDie()
            .chunked_array());
    auto r = zelk::get_list_array_length(col);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE((*r)->type()->Equals(*arrow::int64()));
    // An empty list has length 0 while a missing list has no length, so the two must stay
    // distinct.
    EXPECT_TRUE(Flat(Datum(*r))->Equals(*expected)) << Flat(Datum(*r))->ToString();
  }
  // The length of a fixed-size list is part of its type and equal for every row, but a null list
  // must still give null and not 2.
  auto fixed = zelk::get_list_array_length(
      Col(arrow::fixed_size_list(arrow::int8(), 2), {"[[1, 2], null]"}));
  ASSERT_TRUE(fixed.ok());
  EXPECT_TRUE(Flat(Datum(*fixed))->Equals(*Arr(arrow::int64(), "[2, null]")));
}

TEST(Lists, NotAList) {
  auto r = zelk::GetListElementByIndex(Col(arrow::int64(), {"[1]"}), 0);
  EXPECT_EQ(r.status().message(), "TypeError: Unknown list type: int64");
  r = zelk::GetListElementByIndex(Col(arrow::utf8(), {"[\"a\"]"}), 0);
  // The message uses the type's name, "utf8"; Arrow's ToString for the same type would print
  // "string".
  EXPECT_EQ(r.status().message(), "TypeError: Unknown list type: utf8");
  auto len = zelk::get_list_array_length(Col(arrow::int64(), {"[1]"}));
  EXPECT_EQ(len.status().message(), "TypeError: Unknown list type: int64");
}

}  // namespace
}  // namespace zelk_test
