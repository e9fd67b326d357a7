/*
 * Checks the casts and dtype names that the conversion kernels build on. Columns and datums made
 * from JSON text go through both overloads of AsType, and the results are compared by value, by
 * error text or by pointer. Pointer comparison is what shows that no cast ran, since an equal copy
 * would pass a comparison by value. The category test takes its target type from toArrowDataType,
 * the lookup that the last test covers by itself.
 */
#include <gtest/gtest.h>

#include "vondrel/backends/zelk/convert/astype.h"
#include "vondrel/backends/zelk/test_util.h"
#include "zelk/dictionary/dict.h"

namespace zelkbe {
namespace {

using namespace zelkbe::testing;  // NOLINT

TEST(AsTypeTest, SameTypeIdIsNoCast) {
  auto ints = Col("i", arrow::int64(), "[1, 2]");
  ZELK_ASSIGN(same, AsType(ints, arrow::int64(), true, true));
  EXPECT_EQ(same.get(), ints.get());
  // Only the type ids are compared, so a duration in seconds asked for in nanoseconds comes back
  // as the same column: still 1 second, not 1000000000.
  auto seconds = Col("d", arrow::duration(arrow::TimeUnit::SECOND), "[1]");
  ZELK_ASSIGN(duration, AsType(seconds, arrow::duration(arrow::TimeUnit::NANO), true, true));
  EXPECT_EQ(duration.get(), seconds.get());
  auto doubles = arrow::Datum(C(arrow::float64(), {"[1.5]"}));
  ZELK_ASSIGN(datum, AsType(doubles, arrow::float64(), true, true));
  EXPECT_EQ(datum.chunked_array().get(), doubles.chunked_array().get());
  // A range column passes as int64 because no cast is needed; RealCasts shows the same column
  // refused for float64.
  auto range = RangeCol(0, 3, 1);
  ZELK_ASSIGN(range_int64, AsType(range, arrow::int64(), true, true));
  EXPECT_EQ(range_int64.get(), range.get());
}

TEST(AsTypeTest, RealCasts) {
  auto strings = Col("s", arrow::utf8(), R"(["a", null])");
  ZELK_ASSIGN(large, AsType(strings, arrow::large_utf8(), true, true));
  EXPECT_TRUE(large->Type()->Equals(arrow::large_utf8()));
  // The name must be the same object, not an equal one: CastColumns finds a column by comparing
  // name pointers with its keys.
  EXPECT_EQ(large->Name().get(), strings->Name().get());
  // Unlike durations, timestamps of another unit are converted: 1 second becomes 1000
  // milliseconds.
  auto ts = Col("t", arrow::timestamp(arrow::TimeUnit::SECOND), "[1]");
  ZELK_ASSIGN(ms, AsType(ts, arrow::timestamp(arrow::TimeUnit::MILLI), true, true));
  ExpectArrayEq(*ms->ToChunkedArray(), C(arrow::timestamp(arrow::TimeUnit::MILLI), {"[1000]"}));
  // A float reaches a timestamp through int64.
  ZELK_ASSIGN(from_float, AsType(arrow::Datum(C(arrow::float64(), {"[2.0, null]"})),
                                 arrow::timestamp(arrow::TimeUnit::SECOND), true, true));
  ExpectArrayEq(from_float.chunked_array(),
                C(arrow::timestamp(arrow::TimeUnit::SECOND), {"[2, null]"}));
  // With safe set, the int64 step fails on 2.5 because the fraction would be lost, while 2.0 above
  // passes as 2.
  EXPECT_FALSE(AsType(arrow::Datum(C(arrow::float64(), {"[2.5]"})),
                      arrow::timestamp(arrow::TimeUnit::SECOND), true, true)
                   .ok());
  ZELKBE_EXPECT_ERROR(AsType(RangeCol(0, 3, 1), arrow::float64(), true, true), Invalid,
                      "Casting RangeColumn is currently not supported");
  auto bad = AsType(Col("s", arrow::utf8(), R"(["x"])"), arrow::int64(), true, true);
  ASSERT_FALSE(bad.ok());
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(bad.status().message().rfind("ValueError: ", 0), 0u) << bad.status().ToString();
}

TEST(AsTypeTest, CategoryEncodesChunkedArraysOnly) {
  ZELK_ASSIGN(category, toArrowDataType("category"));
  ZELKBE_EXPECT_ERROR(AsType(arrow::Datum(arrow::MakeScalar("a")), category, true, true),
                      NotImplemented,
                      "Currently, only ChunkedArray is supported for casting to dictionary types");
  ZELKBE_EXPECT_ERROR(AsType(arrow::Datum(A(arrow::utf8(), R"(["a"])")), category, true, true),
                      NotImplemented,
                      "Currently, only ChunkedArray is supported for casting to dictionary types");
  auto strings = Col("s", arrow::utf8(), R"(["b", "a", "b"])");
  // The chunks hold different values, so encoding each by itself would give the dictionaries [b,
  // a] and [c, b]; a single chunk could not reveal that.
  auto two_chunks =
      ChunkedArrayColumn::Make(N("s"), C(arrow::utf8(), {R"(["b", "a"])", R"(["c", "b"])"}));
  ZELK_ASSIGN(encoded, AsType(two_chunks, category, true, true));
  EXPECT_EQ(encoded->Type()->id(), arrow::Type::DICTIONARY);
  ZELK_ASSIGN(array, encoded->ToChunkedArray());
  EXPECT_TRUE(zelk::IsIdenticalDictionary(array));
  EXPECT_EQ(array->length(), 4);
}

TEST(AsTypeTest, DtypeNames) {
  const std::vector<std::pair<std::string, std::shared_ptr<arrow::DataType>>> names = {
      {"category", arrow::dictionary(arrow::int32(), arrow::null())},
      {"uint8", arrow::uint8()},
      {"uint16", arrow::uint16()},
      {"uint32", arrow::uint32()},
      {"uint64", arrow::uint64()},
      {"int8", arrow::int8()},
      {"int16", arrow::int16()},
      {"bool", arrow::boolean()},
      {"int32", arrow::int32()},
      {"int64", arrow::int64()},
      {"float32", arrow::float32()},
      {"float64", arrow::float64()},
      {"str", arrow::utf8()},
      {"datetime64[ns]", arrow::timestamp(arrow::TimeUnit::NANO)},
      {"datetime64[us]", arrow::timestamp(arrow::TimeUnit::MICRO)},
      {"datetime64[ms]", arrow::timestamp(arrow::TimeUnit::MILLI)},
      {"datetime64[s]", arrow::timestamp(arrow::TimeUnit::SECOND)},
  };
  for (const auto& [name, type] : names) {
    SCOPED_TRACE(name);
    ZELK_ASSIGN(found, toArrowDataType(name));
    EXPECT_TRUE(found->Equals(type)) << found->ToString();
    // Equals would also accept a newly built type; this requires the second call to return the
    // same object.
    EXPECT_EQ(found.get(), toArrowDataType(name)->get());
  }
  // Names match exactly, trailing space included. CastColumnTo handles "Int64" and "object" before
  // its general lookup.
  for (const std::string name : {"float16", "Int64", "object", "", "float64 "}) {
    ZELKBE_EXPECT_ERROR(toArrowDataType(name), Invalid,
                        "TypeError: data type '" + name + "' not understood");
  }
}

}  // namespace
}  // namespace zelkbe
