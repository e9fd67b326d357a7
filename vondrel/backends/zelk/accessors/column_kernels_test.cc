// The string, datetime, missing-value and reduction kernels on hand-made
// tables: the paths pandas cannot reach (list columns, refusals, typed
// corners) and the results that must not depend on chunking or threads.
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "vondrel/backends/zelk/accessors/datetime_accessor.h"
#include "vondrel/backends/zelk/ops/kernels_missing.h"
#include "vondrel/backends/zelk/accessors/string_accessor.h"
#include "vondrel/backends/zelk/reduce/reduction.h"
#include "vondrel/backends/zelk/reduce/reduction_quantile.h"
#include "vondrel/backends/zelk/reduce/reduction_rowwise.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/backends/zelk/test_util.h"
#include "vondrel/options/compile_flags.h"
#include "zelk/tests/pool_size.h"

namespace zelkbe {
namespace {

using testing::C;
using testing::Col;
using testing::N;
using vondrel::ColumnName;

std::shared_ptr<ZelkTable> T(const ColumnVector& columns) { return ZelkTable::Make(columns); }

std::shared_ptr<arrow::ChunkedArray> Data(const arrow::Result<std::shared_ptr<ZelkTable>>& t,
                                          int i) {
  EXPECT_TRUE(t.ok()) << t.status().ToString();
  if (!t.ok()) return nullptr;
  return (*t)->DataColumn(i)->ToChunkedArray().ValueOrDie();
}

void ExpectColumn(const arrow::Result<std::shared_ptr<ZelkTable>>& t, int i,
                  const std::shared_ptr<arrow::DataType>& type, const std::string& json) {
  auto actual = Data(t, i);
  if (actual) testing::ExpectArrayEq(actual, C(type, {json}));
}

// ---------------------------------------------------------------------------
// Strings

TEST(StringKernels, NonStringColumnsAreRefused) {
  auto table = T({Col("a", arrow::int64(), "[1, 2]")});
  ZELKBE_EXPECT_ERROR(CallFunctionForEachDataColumn(table, "utf8_upper", nullptr, true), Invalid,
                      "AttributeError: Can only use .str accessor with string values!");
  ZELKBE_EXPECT_ERROR(StrPad(table, 3, "left", "*"), Invalid,
                      "AttributeError: Can only use .str accessor with string values!");
}

TEST(StringKernels, ListColumnsTakeLengthAndSliceOnly) {
  auto lists = T({Col("l", arrow::list(arrow::int64()), "[[1, 2], [], null, [3]]")});
  ExpectColumn(CallFunctionForEachDataColumn(lists, "utf8_length", nullptr, true), 0,
               arrow::int64(), "[2, 0, null, 1]");
  ZELKBE_EXPECT_ERROR(CallFunctionForEachDataColumn(lists, "utf8_upper", nullptr, true),
                      NotImplemented, "utf8_upper: is not supported for list-like columns");
  // Element access by one position, and slicing that keeps lists.
  ExpectColumn(StrSlice(lists, 0, 1, 1, true), 0, arrow::int64(), "[1, null, null, 3]");
  ExpectColumn(StrSlice(lists, -1, 0, 1, true), 0, arrow::int64(), "[2, null, null, 3]");
  ExpectColumn(StrSlice(lists, 0, 1, 1, false), 0, arrow::list(arrow::int64()),
               "[[1], [], null, [3]]");
  auto two = T({Col("l", arrow::list(arrow::int64()), "[[1]]"),
                Col("m", arrow::list(arrow::int64()), "[[2]]")});
  ZELKBE_EXPECT_ERROR(StrSlice(two, 0, 1, 1, true), Invalid,
                      "GetListElement: called with multiple columns!");
}

TEST(StringKernels, SliceOfATableWithoutRows) {
  // The stop bound divides by the row count; no rows means no bound.
  auto empty = T({Col("s", arrow::utf8(), "[]")});
  ExpectColumn(StrSlice(empty, 0, 3, 1, false), 0, arrow::utf8(), "[]");
  auto strings = T({Col("s", arrow::utf8(), R"(["abcdef", "xy", null])")});
  ExpectColumn(StrSlice(strings, 0, std::numeric_limits<int64_t>::max(), 2, false), 0,
               arrow::utf8(), R"(["ace", "x", null])");
}

TEST(StringKernels, ElementAccessIndexesStrings) {
  // One position with `as_element` indexes each string as Python does: the
  // last character for -1, missing where the string is too short.
  auto strings = T({Col("s", arrow::utf8(), R"(["abc", "x", "", null, "日本"])")});
  ExpectColumn(StrSlice(strings, -1, 0, 1, true), 0, arrow::utf8(),
               R"(["c", "x", null, null, "本"])");
  ExpectColumn(StrSlice(strings, 1, 2, 1, true), 0, arrow::utf8(),
               R"(["b", null, null, null, "本"])");
  ExpectColumn(StrSlice(strings, -2, -1, 1, true), 0, arrow::utf8(),
               R"(["b", null, null, null, "日"])");
  // Without it the same numbers slice.
  ExpectColumn(StrSlice(strings, 1, 2, 1, false), 0, arrow::utf8(), R"(["b", "", "", null, "本"])");
}

TEST(StringKernels, CentredPaddingPutsTheOddCharacterAsPythonDoes) {
  // str.center: with an odd count of fill characters the extra one goes right
  // for an even width and left for an odd width.
  auto strings = T({Col("s", arrow::utf8(), R"(["a", "ab", "abc", ""])")});
  ExpectColumn(StrPad(strings, 4, "both", "*"), 0, arrow::utf8(),
               R"(["*a**", "*ab*", "abc*", "****"])");
  ExpectColumn(StrPad(strings, 5, "both", "*"), 0, arrow::utf8(),
               R"(["**a**", "**ab*", "*abc*", "*****"])");
}

// A padded text past what the column's offsets can hold is refused before
// any text is made (Arrow's own size arithmetic wraps around there); the
// limit is the input's bytes and four bytes per unit of width on every row.
TEST(StringKernels, PaddingPastTheOffsetsIsRefused) {
  auto one = T({Col("s", arrow::utf8(), R"(["ab"])")});
  auto eight = T({Col("s", arrow::utf8(), R"(["a", "b", "c", "d", "e", "f", "g", "h"])")});
  for (const auto& table : {one, eight}) {
    for (int64_t width : {int64_t{1} << 31, int64_t{1} << 40, int64_t{1} << 62,
                          std::numeric_limits<int64_t>::max()}) {
      for (const char* side : {"left", "right", "both"}) {
        auto padded = StrPad(table, width, side, "*");
        ASSERT_FALSE(padded.ok()) << width << " " << side;
        EXPECT_TRUE(padded.status().IsOutOfMemory()) << padded.status().ToString();
      }
    }
  }
  // Just within the limit for one row: 2 bytes and 4 x width.
  auto large = T({Col("s", arrow::large_utf8(), R"(["ab"])")});
  EXPECT_TRUE(StrPad(one, (std::numeric_limits<int32_t>::max() - 2) / 4 + 1, "left", "*")
                  .status()
                  .IsOutOfMemory());
  EXPECT_TRUE(StrPad(large, int64_t{1} << 62, "left", "*").status().IsOutOfMemory());
}

TEST(StringKernels, CategoricalStringsAreDecoded) {
  auto dict = arrow::DictionaryArray::FromArrays(arrow::dictionary(arrow::int32(), arrow::utf8()),
                                                 testing::A(arrow::int32(), "[0, 1, null, 0]"),
                                                 testing::A(arrow::utf8(), R"(["ab", "c"])"))
                  .ValueOrDie();
  auto table = T({ChunkedArrayColumn::Make(N("d"), std::make_shared<arrow::ChunkedArray>(dict))});
  ExpectColumn(CallFunctionForEachDataColumn(table, "utf8_upper", nullptr, true), 0, arrow::utf8(),
               R"(["AB", "C", null, "AB"])");
}

TEST(StringKernels, MatchFillsMissingResultsByNa) {
  auto strings = T({Col("s", arrow::utf8(), R"(["a.c", null, "abc"])")});
  ExpectColumn(StrMatch(strings, "starts_with", "a.", false, -1), 0, arrow::boolean(),
               "[true, null, false]");
  ExpectColumn(StrMatch(strings, "starts_with", "a.", false, 0), 0, arrow::boolean(),
               "[true, false, false]");
  ExpectColumn(StrMatch(strings, "match_substring_regex", "a.", false, 7), 0, arrow::boolean(),
               "[true, true, true]");
}

TEST(StringKernels, SplitSpreadsOverIntegerLabelledColumns) {
  auto strings = T({Col("s", arrow::utf8(), R"(["a b", "c d e", null, "f"])")});
  auto spread = StrSplit(strings, " ", -1, true, false, false);
  ASSERT_TRUE(spread.ok()) << spread.status().ToString();
  ASSERT_EQ((*spread)->NumDataColumns(), 3);
  EXPECT_EQ((*spread)->DataColumn(2)->Name()->ToString(),
            ColumnName::Single(std::make_shared<vondrel::I64Scalar>(2))->ToString());
  ExpectColumn(spread, 2, arrow::utf8(), R"([null, "e", null, null])");
  auto nulls = T({Col("s", arrow::utf8(), "[null, null]")});
  auto none = StrSplit(nulls, " ", -1, true, false, false);
  ASSERT_TRUE(none.ok());
  // pandas spreads missing values only into one column of them.
  EXPECT_EQ((*none)->NumDataColumns(), 1);
  EXPECT_EQ((*none)->NumRows(), 2);
  ExpectColumn(none, 0, arrow::utf8(), "[null, null]");
}

TEST(StringKernels, ConcatChecksBothSides) {
  auto a = T({Col("a", arrow::utf8(), R"(["x", null])")});
  auto b = T({Col("b", arrow::utf8(), R"(["y", "z"])")});
  ExpectColumn(StrConcat(a, b, "-"), 0, arrow::utf8(), R"(["x-y", null])");
  auto ints = T({Col("i", arrow::int64(), "[1, 2]")});
  ZELKBE_EXPECT_ERROR(StrConcat(a, ints, "-"), Invalid,
                      "TypeError: Concatenation requires list-likes containing only strings (or "
                      "missing values).");
  ZELKBE_EXPECT_ERROR(StrConcat(ints, a, "-"), Invalid,
                      "AttributeError: Can only use .str accessor with string values!");
}

// ---------------------------------------------------------------------------
// Datetimes

TEST(DatetimeKernels, FieldsAndTypes) {
  // 2024-02-10 00:00:01.123456789, 2023-02-01, null
  auto ts = T({Col("t", arrow::timestamp(arrow::TimeUnit::NANO),
                   "[1707523201123456789, 1675209600000000000, null]")});
  ExpectColumn(DatetimeExtract(ts, "microsecond"), 0, arrow::int32(), "[123456, 0, null]");
  ExpectColumn(DatetimeExtract(ts, "days_in_month"), 0, arrow::int32(), "[29, 28, null]");
  ExpectColumn(DatetimeExtract(ts, "is_leap_year"), 0, arrow::boolean(), "[true, false, false]");
  ExpectColumn(DatetimeExtract(ts, "year"), 0, arrow::int32(), "[2024, 2023, null]");
  vondrel::SetPdVersionUnder2(1);
  ExpectColumn(DatetimeExtract(ts, "year"), 0, arrow::int64(), "[2024, 2023, null]");
  vondrel::SetPdVersionUnder2(0);
  ZELKBE_EXPECT_ERROR(
      DatetimeExtract(T({Col("d", arrow::duration(arrow::TimeUnit::SECOND), "[1]")}), "year"),
      Invalid, "AttributeError: Can only use .dt accessor with datetimelike values!");
  ZELKBE_EXPECT_ERROR(DatetimeExtract(T({}), "year"), Invalid,
                      "DatatimeExtract with multiple columns");
}

TEST(DatetimeKernels, TotalSecondsByUnit) {
  ExpectColumn(TotalSeconds(T({Col("d", arrow::duration(arrow::TimeUnit::MILLI), "[1500, null]")})),
               0, arrow::float64(), "[1.5, null]");
  ExpectColumn(TotalSeconds(T({Col("d", arrow::duration(arrow::TimeUnit::SECOND), "[90]")})), 0,
               arrow::float64(), "[90.0]");
  ZELKBE_EXPECT_ERROR(
      TotalSeconds(T({Col("s", arrow::utf8(), R"(["1"])")})), Invalid,
      "AttributeError: 'DatetimeProperties' object has no attribute 'total_seconds'");
}

// ---------------------------------------------------------------------------
// Missing values

TEST(MissingKernels, FillWithConversions) {
  auto table =
      T({Col("a", arrow::int64(), "[1, null]"), Col("b", arrow::float64(), "[null, 2.5]")});
  auto value = std::make_shared<vondrel::I64Scalar>(7);
  // (NumPy integers with a missing value are pandas' float64: filled, they stay so)
  ExpectColumn(FillNATable(table, value, {}, {}), 0, arrow::float64(), "[1.0, 7.0]");
  ExpectColumn(FillNATable(table, value, {}, {"float64"}), 0, arrow::float64(), "[1.0, 7.0]");
  ExpectColumn(FillNATable(table, value, {N("a")}, {"float32"}), 0, arrow::float32(), "[1.0, 7.0]");
  ZELKBE_EXPECT_ERROR(FillNATable(table, value, {}, {"int64", "int64"}), Invalid,
                      "ValueError: astype: 0 column labels for 2 dtypes");
  ZELKBE_EXPECT_ERROR(FillNATable(table, value, {N("z")}, {"int64"}), Invalid,
                      "KeyError: no column found: " + N("z")->ToString());
}

TEST(MissingKernels, ReplaceByEqualityRegexAndNull) {
  auto table = T(
      {Col("s", arrow::utf8(), R"(["ab", "b", null])"), Col("i", arrow::int64(), "[1, 2, null]")});
  auto s = [](const std::string& t) { return std::make_shared<vondrel::StringScalar>(t); };
  ExpectColumn(ReplaceScalar(T({table->DataColumn(0)}), s("b"), s("x"), false), 0, arrow::utf8(),
               R"(["ab", "x", null])");
  ExpectColumn(ReplaceScalar(T({table->DataColumn(0)}), s("b"), s("x"), true), 0, arrow::utf8(),
               R"(["ax", "x", null])");
  ExpectColumn(ReplaceScalar(T({table->DataColumn(1)}), vondrel::Scalar::Null(),
                             std::make_shared<vondrel::I64Scalar>(0), false),
               0, arrow::int64(), "[1, 2, 0]");
  // A regular-expression replacement by a number is refused, never ignored.
  auto refused = ReplaceScalar(table, s("a.*"), std::make_shared<vondrel::I64Scalar>(1), true);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.status().IsNotImplemented()) << refused.status().ToString();
}

// ---------------------------------------------------------------------------
// Reductions

TEST(Reductions, QuantilePositionsOutsideTheUnitIntervalOrNaNAreRefused) {
  auto table = T({Col("a", arrow::int64(), "[1, 2, 3, 4]")});
  const std::string message = "ValueError: percentiles should all be in the interval [0, 1]";
  for (double q : {-0.1, 1.5, std::nan("")}) {
    for (const char* interpolation : {"linear", "lower", "nearest", "cubic"}) {
      ZELKBE_EXPECT_ERROR(Quantile(table, {0.5, q}, false, interpolation), Invalid, message);
      ZELKBE_EXPECT_ERROR(QuantileScalar(table, q, interpolation), Invalid, message);
    }
  }
  ZELKBE_EXPECT_ERROR(Quantile(table, {0.5}, true, "cubic"), Invalid,
                      "ValueError: 'cubic' is not a valid method. Use one of: (['linear', "
                      "'lower', 'higher', 'midpoint', 'nearest'])");
}

TEST(Reductions, QuantileShapes) {
  auto table =
      T({Col("a", arrow::int64(), "[1, 2, 3, 4]"), Col("b", arrow::float64(), "[1, null, 3, 5]"),
         Col("n", arrow::null(), "[null, null, null, null]")});
  auto single = Quantile(table, {0.5}, true, "linear");
  ExpectColumn(single, 0, arrow::float64(), "[2.5, 3.0, null]");
  auto lower = Quantile(table, {0.25, 0.75}, false, "lower");
  ExpectColumn(lower, 0, arrow::int64(), "[1, 3]");
  ExpectColumn(lower, 2, arrow::float64(), "[null, null]");
  auto scalar = QuantileScalar(table, 0.5, "linear");
  ASSERT_TRUE(scalar.ok());
  EXPECT_EQ(std::static_pointer_cast<vondrel::F64Scalar>(*scalar)->value, 2.5);
}

TEST(Reductions, RowWiseTypeRulesAndMixedMean) {
  auto ints = Col("i", arrow::int64(), "[1, null, 3]");
  auto flags = Col("f", arrow::boolean(), "[true, null, false]");
  auto text = Col("s", arrow::utf8(), R"(["x", "y", null])");
  auto doubles = Col("d", arrow::float64(), "[0.5, null, 1.5]");
  ExpectColumn(Aggregate(T({ints, flags}), std::string("sum"), {}, 1), 0, arrow::float64(),
               "[2, 0, 3]");
  ExpectColumn(
      Aggregate(T({ints, Col("j", arrow::int32(), "[1, 1, 1]")}), std::string("sum"), {}, 1), 0,
      arrow::int64(), "[2, 1, 4]");
  // Object text adds a missing value as pandas' int 0, which it refuses
  // beside a text; pandas' string dtype skips it.
  ZELKBE_EXPECT_ERROR(Aggregate(T({text, Col("t", arrow::utf8(), R"(["a", "b", "c"])")}),
                                std::string("sum"), {}, 1),
                      Invalid, "TypeError: can only concatenate str (not \"int\") to str");
  ExpectColumn(Aggregate(T({Col("s", arrow::large_utf8(), R"(["x", "y", null])"),
                            Col("t", arrow::large_utf8(), R"(["a", null, "c"])")}),
                         std::string("sum"), {}, 1),
               0, arrow::large_utf8(), R"(["xa", "y", "c"])");
  // pandas 2 refuses text beside numbers in a row; older pandas left it out:
  // the mean counts only the values the sum took.
  ZELKBE_EXPECT_ERROR(Aggregate(T({ints, text, doubles}), std::string("mean"), {}, 1), Invalid,
                      "TypeError: unsupported operand type(s) for +: 'int' and 'str'");
  vondrel::SetPdVersionUnder2(1);
  auto mean = Aggregate(T({ints, text, doubles}), std::string("mean"), {}, 1);
  vondrel::SetPdVersionUnder2(0);
  auto values = Data(mean, 0);
  ASSERT_NE(values, nullptr);
  auto first = std::static_pointer_cast<arrow::DoubleScalar>(values->GetScalar(0).ValueOrDie());
  EXPECT_EQ(first->value, 0.75);
  EXPECT_TRUE(std::isnan(
      std::static_pointer_cast<arrow::DoubleScalar>(values->GetScalar(1).ValueOrDie())->value));
  ExpectColumn(Aggregate(T({ints, flags}), std::string("count"), {}, 1), 0, arrow::int64(),
               "[2, 0, 2]");
  ExpectColumn(Aggregate(T({ints, flags}), std::string("all"), {}, 1), 0, arrow::boolean(),
               "[true, true, false]");
  ZELKBE_EXPECT_ERROR(Aggregate(T({ints}), std::string("median"), {}, 1), NotImplemented,
                      "unsupported function: median");
}

TEST(Reductions, RowWiseSumIndependentOfChunkingAndThreads) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> uniform(-1e6, 1e6);
  const int64_t rows = 300001;
  std::vector<std::shared_ptr<arrow::ChunkedArray>> single, chunked;
  for (int c = 0; c < 5; ++c) {
    arrow::DoubleBuilder builder;
    for (int64_t i = 0; i < rows; ++i) {
      if (i % 97 == c) {
        ASSERT_TRUE(builder.AppendNull().ok());
      } else {
        ASSERT_TRUE(
            builder.Append(uniform(rng) * std::pow(10.0, static_cast<int>(i % 13) - 6)).ok());
      }
    }
    auto array = builder.Finish().ValueOrDie();
    single.push_back(std::make_shared<arrow::ChunkedArray>(array));
    std::vector<std::shared_ptr<arrow::Array>> pieces;
    for (int64_t at = 0, k = 1; at < rows; at += 1000 * k * (c + 1), ++k) {
      pieces.push_back(array->Slice(at, std::min<int64_t>(1000 * k * (c + 1), rows - at)));
    }
    chunked.push_back(std::make_shared<arrow::ChunkedArray>(pieces));
  }
  auto reference = sumHorizontal(single, rows).ValueOrDie();
  for (int threads : {1, 3, 8}) {
    zelk::testing::PoolSize pool(threads);
    auto sum = sumHorizontal(chunked, rows).ValueOrDie();
    EXPECT_TRUE(sum->Equals(*reference)) << threads << " threads";
  }
}

TEST(Reductions, ColumnWiseShapes) {
  auto table =
      T({Col("a", arrow::int64(), "[1, 2, null]"), Col("b", arrow::float64(), "[0.5, 1.5, 2]")});
  auto series = Aggregate(table, std::string("sum"), {}, 0);
  ExpectColumn(series, 0, arrow::float64(), "[3, 4]");
  auto list = Aggregate(table, std::vector<std::string>{"sum", "max"}, {}, 0);
  ExpectColumn(list, 0, arrow::int64(), "[3, 2]");
  ASSERT_TRUE(list.ok());
  testing::ExpectArrayEq((*list)->IndexColumns()[0]->ToChunkedArray().ValueOrDie(),
                         C(arrow::utf8(), {R"(["sum", "max"])"}));
  ZELKBE_EXPECT_ERROR(Aggregate(T({}), std::vector<std::string>{"sum"}, {}, 0), Invalid,
                      "ValueError: no results");
}

TEST(Reductions, PerColumnForms) {
  auto table = T({Col("a", arrow::int64(), "[1, 2, 3]"), Col("b", arrow::float64(), "[1, 2, 4]")});
  using VS = vondrel::VectorOrScalarOf<std::string>;
  // a: sum, b: [min, sum] -> rows sum, min (integers missing a row: float64).
  auto mixed = AggregateSpecified(
      table, {VS(std::string("sum")), VS(std::vector<std::string>{"min", "sum"})}, {N("a"), N("b")},
      {}, 0);
  ExpectColumn(mixed, 0, arrow::float64(), "[6, null]");
  ExpectColumn(mixed, 1, arrow::float64(), "[7, 1]");
  // x = (b, sum), y = (a, max): columns a then b, rows x, y.
  auto named = AggregateSpecified(table, {VS(std::string("sum")), VS(std::string("max"))},
                                  {N("b"), N("a")}, {N("x"), N("y")}, 0);
  ExpectColumn(named, 0, arrow::float64(), "[null, 3]");
  ExpectColumn(named, 1, arrow::float64(), "[7, null]");
  ZELKBE_EXPECT_ERROR(
      AggregateSpecified(table,
                         {VS(std::vector<std::string>{"min", "sum"}), VS(std::string("max"))},
                         {N("a"), N("b")}, {N("x"), N("y")}, 0),
      Invalid, "funcs is not a scalar when relabel is used");
  ZELKBE_EXPECT_ERROR(AggregateSpecified(table, {VS(std::string("sum"))}, {N("a")}, {}, 1), Invalid,
                      "ValueError: aggregateDict does not support axis=1");
}

}  // namespace
}  // namespace zelkbe
