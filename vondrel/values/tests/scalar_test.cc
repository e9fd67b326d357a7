/*
 * Checks the status and result types, then the printed form, type name and time handling of the
 * scalar kinds. Printing is driven by one table of cases that all go through the same three calls,
 * so a new kind is covered by adding a row. Unit conversion runs timestamps and durations through
 * a shared table that covers truncation, saturation and the validity flag. The last test follows
 * the time zone that a timestamp carries. No state passes between the tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vondrel/values/scalar.h"
#include "vondrel/values/status.h"

namespace vondrel {
namespace {

using TU = Scalar::TimeUnit;

TEST(StatusTest, OkFlagNotTextTellsSuccess) {
  Status ok;
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.message(), "");
  // Comparing addresses, not text, shows that successful statuses hand out a reference to the same
  // string.
  EXPECT_EQ(&ok.message(), &Status().message());  // one shared empty string

  // A status built from a text is an error even when that text is empty, so callers must test ok()
  // and not message().
  Status emptyError("");
  EXPECT_FALSE(emptyError.ok());
  EXPECT_EQ(emptyError.message(), "");
  EXPECT_EQ(Status("KeyError: 'a'").message(), "KeyError: 'a'");

  // -1 is an ordinary value here; a negative number isn't taken for an error.
  Result<int> minusOne = -1;
  ASSERT_TRUE(minusOne.has_value());
  EXPECT_EQ(*minusOne, -1);

  // MakeError carries no value type, so the same call can be returned from functions with
  // different Result types.
  Result<int> error = MakeError("boom");
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error().message(), "boom");
  // Calling value() on an error throws the exception type of the tl::expected library, with Status
  // as its error type. FAIL() is reached only if nothing was thrown.
  try {
    (void)error.value();
    FAIL() << "value() of an error must throw";
  } catch (const tl::bad_expected_access<Status>& e) {
    EXPECT_STREQ(e.what(), "Bad expected access");
  }
}

// One scalar with the text, type name and type tag it must report; what only labels the failure
// trace.
struct PrintCase {
  const char* what;
  std::shared_ptr<Scalar> scalar;
  std::string text;
  std::string typeName;
  Scalar::Type type;
};

TEST(ScalarTest, PrintedFormsAndTypeNamesOfAllKinds) {
  // The int64 limits feed the timestamp rows, where a detour through another unit could overflow.
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  const int64_t kMin = std::numeric_limits<int64_t>::min();
  // Floats print with six decimals and binary bytes as two hex digits, so "A" gives \x41.
  // Timestamps are cut to whole seconds toward zero: -1 ns becomes 0 s and prints as 1970-01-01
  // 00:00:00, and -1500 ms becomes -1 s and prints as 23:59:59 on the day before. An invalid
  // string, float, integer or timestamp prints "invalid", but durations, binaries and dates print
  // their value regardless of the flag. The date32 text ends with a newline.
  std::vector<PrintCase> cases = {
      {"null", Scalar::Null(), "Null", "null", Scalar::Type::Null},
      {"valid null", std::make_shared<NullScalar>(true), "Null", "null", Scalar::Type::Null},
      {"string quote", std::make_shared<StringScalar>("it's"), "'it's'", "utf8",
       Scalar::Type::String},
      {"empty string", std::make_shared<StringScalar>(""), "''", "utf8", Scalar::Type::String},
      {"invalid string", std::make_shared<StringScalar>("x", false), "invalid", "utf8",
       Scalar::Type::String},
      {"f32 0.1", std::make_shared<F32Scalar>(0.1f), "0.100000", "float", Scalar::Type::F32},
      {"f64 1e20", std::make_shared<F64Scalar>(1e20), "100000000000000000000.000000", "double",
       Scalar::Type::F64},
      {"f64 -0", std::make_shared<F64Scalar>(-0.0), "-0.000000", "double", Scalar::Type::F64},
      {"f64 nan", std::make_shared<F64Scalar>(std::nan("")), "nan", "double", Scalar::Type::F64},
      {"f64 -inf", std::make_shared<F64Scalar>(-INFINITY), "-inf", "double", Scalar::Type::F64},
      {"f64 max", std::make_shared<F64Scalar>(std::numeric_limits<double>::max()),
       "1797693134862315708145274237317043567980705675258449965989174768031572607800285387605895586"
       "3276687817154045895351438246423432132688946418276846754670353751698604991057655128207624549"
       "0090389328944075868508455133942304583236903222948165808559332123348274797826204144723168738"
       "177180919299881250404026184124858368.000000",
       "double", Scalar::Type::F64},
      {"invalid f32", std::make_shared<F32Scalar>(1.0f, false), "invalid", "float",
       Scalar::Type::F32},
      {"i8 min", std::make_shared<I8Scalar>(-128), "-128", "int8", Scalar::Type::I8},
      {"i16", std::make_shared<I16Scalar>(-300), "-300", "int16", Scalar::Type::I16},
      {"invalid i32", std::make_shared<I32Scalar>(5, false), "invalid", "int32", Scalar::Type::I32},
      {"i64 min", std::make_shared<I64Scalar>(kMin), "-9223372036854775808", "int64",
       Scalar::Type::I64},
      {"u8", std::make_shared<UI8Scalar>(255), "255", "uint8", Scalar::Type::UI8},
      {"u16", std::make_shared<UI16Scalar>(65535), "65535", "uint16", Scalar::Type::UI16},
      {"u32", std::make_shared<UI32Scalar>(4294967295u), "4294967295", "uint32",
       Scalar::Type::UI32},
      {"u64 max", std::make_shared<UI64Scalar>(std::numeric_limits<uint64_t>::max()),
       "18446744073709551615", "uint64", Scalar::Type::UI64},
      {"bool true", std::make_shared<BoolScalar>(true), "1", "bool", Scalar::Type::Bool},
      {"bool false", std::make_shared<BoolScalar>(false), "0", "bool", Scalar::Type::Bool},
      {"ts 0 s", std::make_shared<TimestampScalar>(0, TU::Second), "1970-01-01 00:00:00",
       "timestamp", Scalar::Type::Timestamp},
      {"ts 0 ns", std::make_shared<TimestampScalar>(0, TU::Nanosecond), "1970-01-01 00:00:00",
       "timestamp", Scalar::Type::Timestamp},
      {"ts -1 ns truncates", std::make_shared<TimestampScalar>(-1, TU::Nanosecond),
       "1970-01-01 00:00:00", "timestamp", Scalar::Type::Timestamp},
      {"ts -1 s", std::make_shared<TimestampScalar>(-1, TU::Second), "1969-12-31 23:59:59",
       "timestamp", Scalar::Type::Timestamp},
      {"ts -1.5 s in ms", std::make_shared<TimestampScalar>(-1500, TU::Millisecond),
       "1969-12-31 23:59:59", "timestamp", Scalar::Type::Timestamp},
      {"ts 2021 us", std::make_shared<TimestampScalar>(1614834367000000, TU::Microsecond),
       "2021-03-04 05:06:07", "timestamp", Scalar::Type::Timestamp},
      {"ts max ns", std::make_shared<TimestampScalar>(kMax, TU::Nanosecond), "2262-04-11 23:47:16",
       "timestamp", Scalar::Type::Timestamp},
      {"ts min ns", std::make_shared<TimestampScalar>(kMin, TU::Nanosecond), "1677-09-21 00:12:44",
       "timestamp", Scalar::Type::Timestamp},
      // Beyond the nanosecond range: the direct division keeps these defined.
      {"ts max us", std::make_shared<TimestampScalar>(kMax, TU::Microsecond),
       "294247-01-10 04:00:54", "timestamp", Scalar::Type::Timestamp},
      {"ts min ms", std::make_shared<TimestampScalar>(kMin, TU::Millisecond),
       "-292275055-05-16 16:47:05", "timestamp", Scalar::Type::Timestamp},
      {"ts year 3000 ms", std::make_shared<TimestampScalar>(32503680000000, TU::Millisecond),
       "3000-01-01 00:00:00", "timestamp", Scalar::Type::Timestamp},
      {"invalid ts", std::make_shared<TimestampScalar>(0, TU::Second, false), "invalid",
       "timestamp", Scalar::Type::Timestamp},
      {"duration ms", std::make_shared<DurationScalar>(1500, TU::Millisecond), "1500ms", "duration",
       Scalar::Type::Duration},
      {"duration -3s", std::make_shared<DurationScalar>(-3, TU::Second), "-3s", "duration",
       Scalar::Type::Duration},
      {"invalid duration 0ns", std::make_shared<DurationScalar>(0, TU::Nanosecond, false), "0ns",
       "duration", Scalar::Type::Duration},
      {"time64 us", std::make_shared<Time64Scalar>(-5, TU::Microsecond), "-5us", "time64",
       Scalar::Type::Time64},
      {"binary", std::make_shared<BinaryScalar>(std::string("A\n\xff", 3)), "b'\\x41\\x0a\\xff'",
       "binary", Scalar::Type::Binary},
      {"empty binary", std::make_shared<BinaryScalar>("", false), "b''", "binary",
       Scalar::Type::Binary},
      {"binary nul", std::make_shared<BinaryScalar>(std::string("\0", 1)), "b'\\x00'", "binary",
       Scalar::Type::Binary},
      {"date32", std::make_shared<Date32Scalar>(-3), "date32[day]: -3 days since epoch\n",
       "date32[day]", Scalar::Type::Date32},
      {"invalid date32", std::make_shared<Date32Scalar>(18000, false),
       "date32[day]: 18000 days since epoch\n", "date32[day]", Scalar::Type::Date32},
  };
  // The type name and tag are checked for invalid scalars too, since they don't depend on the
  // flag.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.scalar->ToString(), c.text);
    EXPECT_EQ(c.scalar->TypeName(), c.typeName);
    EXPECT_EQ(c.scalar->type(), c.type);
  }
}

TEST(ScalarTest, NullIsFreshEachCallAndUnitTexts) {
  // Both pointers stay alive through the comparison, so unequal addresses prove two separate
  // objects.
  auto a = Scalar::Null(), b = Scalar::Null();
  EXPECT_NE(a.get(), b.get());
  EXPECT_FALSE(a->is_valid);
  EXPECT_EQ(Scalar::ToUnitStr(TU::Nanosecond), "ns");
  EXPECT_EQ(Scalar::ToUnitStr(TU::Microsecond), "us");
  EXPECT_EQ(Scalar::ToUnitStr(TU::Millisecond), "ms");
  EXPECT_EQ(Scalar::ToUnitStr(TU::Second), "s");
  // 9 is outside the four units listed above and falls back to seconds.
  EXPECT_EQ(Scalar::ToUnitStr(static_cast<TU>(9)), "s");
}

TEST(ScalarTest, ConvertTimeUnit) {
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  const int64_t kMin = std::numeric_limits<int64_t>::min();
  // One row drives both the timestamp and the duration conversion; valid is the flag expected on
  // the timestamp result.
  struct Case {
    int64_t value;
    TU from, to;
    int64_t expected;
    bool valid;
  };
  // Going to a coarser unit truncates toward zero, so -1999 ms gives -1 s, not -2. Going to a
  // finer unit multiplies and may overflow: 9223372036 s times 10^9 is 9223372036000000000, just
  // under the int64 maximum of 9223372036854775807, while one second more exceeds it. The result
  // is then held at the limit matching the sign and marked invalid.
  std::vector<Case> cases = {
      {1, TU::Second, TU::Nanosecond, 1000000000, true},
      {1999, TU::Millisecond, TU::Second, 1, true},
      {-1999, TU::Millisecond, TU::Second, -1, true},
      {-1, TU::Nanosecond, TU::Second, 0, true},
      {7, TU::Microsecond, TU::Microsecond, 7, true},
      {5, TU::Millisecond, TU::Microsecond, 5000, true},
      {kMax, TU::Nanosecond, TU::Second, kMax / 1000000000, true},
      // Within range exactly: 9223372036 s fits in nanoseconds.
      {9223372036, TU::Second, TU::Nanosecond, 9223372036000000000, true},
      // Beyond the range of nanosecond timestamps: saturates, marked invalid.
      {9223372037, TU::Second, TU::Nanosecond, kMax, false},
      {-9223372037, TU::Second, TU::Nanosecond, kMin, false},
      {kMax, TU::Millisecond, TU::Microsecond, kMax, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.value));
    auto ts = std::make_shared<TimestampScalar>(c.value, c.from);
    auto out = ConvertTimeUnit(ts, c.to);
    // A new object is returned even when the unit stays the same, as in the row that converts
    // microseconds to microseconds.
    EXPECT_NE(out.get(), ts.get());
    EXPECT_EQ(out->value, c.expected);
    EXPECT_EQ(out->unit, c.to);
    EXPECT_EQ(out->is_valid, c.valid);
    // The duration overload must give the same numbers and still return a duration.
    auto d = ConvertTimeUnit(std::make_shared<DurationScalar>(c.value, c.from), c.to);
    EXPECT_EQ(d->value, c.expected);
    EXPECT_EQ(d->type(), Scalar::Type::Duration);
  }
  // Unit numbers beyond seconds count as seconds.
  auto odd =
      ConvertTimeUnit(std::make_shared<TimestampScalar>(2, static_cast<TU>(9)), TU::Millisecond);
  // Read as seconds, 2 becomes 2 * 1000 ms.
  EXPECT_EQ(odd->value, 2000);
  // Validity is carried over.
  auto invalid =
      ConvertTimeUnit(std::make_shared<DurationScalar>(3, TU::Second, false), TU::Millisecond);
  EXPECT_FALSE(invalid->is_valid);
  // The value is converted even though the scalar is invalid: 3 s gives 3000 ms.
  EXPECT_EQ(invalid->value, 3000);
}

}  // namespace
}  // namespace vondrel

namespace vondrel {
namespace {

TEST(ScalarTest, TimestampKeepsItsTimeZone) {
  // No zone is passed here, so this shows the default that a timestamp starts with.
  TimestampScalar naive(0, Scalar::TimeUnit::Second);
  EXPECT_EQ(naive.tz, "");
  auto berlin =
      std::make_shared<TimestampScalar>(3600, Scalar::TimeUnit::Second, true, "Europe/Berlin");
  EXPECT_EQ(berlin->tz, "Europe/Berlin");
  // The text is the UTC calendar form, whatever the zone.
  EXPECT_EQ(berlin->ToString(), "1970-01-01 01:00:00");
  auto ms = ConvertTimeUnit(berlin, Scalar::TimeUnit::Millisecond);
  // The conversion scales the value, 3600 * 1000, and copies the zone unchanged; the zone never
  // shifts the number.
  EXPECT_EQ(ms->value, 3600000);
  EXPECT_EQ(ms->tz, "Europe/Berlin");
  auto invalid =
      ConvertTimeUnit(std::make_shared<TimestampScalar>(1, Scalar::TimeUnit::Second, false, "UTC"),
                      Scalar::TimeUnit::Nanosecond);
  // The flag and the zone are carried over separately, so an invalid timestamp does not lose its
  // zone.
  EXPECT_FALSE(invalid->is_valid);
  EXPECT_EQ(invalid->tz, "UTC");
}

}  // namespace
}  // namespace vondrel
