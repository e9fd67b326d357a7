/*
 * Checks the scalar conversions in both directions and the time-unit mapping between them.
 * MakeOfTag builds an input for a tag and ValueText turns a scalar's payload into comparable text,
 * and the round-trip test drives both over a grid of tags, units and validities. The other tests
 * pin what a round trip can't show: the exact Arrow type chosen, the payload left in an invalid
 * number, time zones, dictionary cells and the error texts. No state is shared between tests, so
 * they can run in any order.
 */
#include <arrow/api.h>
#include <gtest/gtest.h>

#include "vondrel/backends/zelk/table/scalar.h"
#include "vondrel/backends/zelk/test_util.h"

namespace zelkbe {
namespace {

using vondrel::Scalar;
using TU = Scalar::TimeUnit;

// One scalar of each tag, valid or not, with `unit` for the temporal kinds.
std::shared_ptr<Scalar> MakeOfTag(Scalar::Type tag, bool valid, TU unit) {
  // The switch has no default, so a tag without a case falls through to the null return below.
  // ToArrow rejects a null pointer with "unexpected type", so a tag number that has no sample here
  // shows up as a failed conversion rather than being passed over.
  switch (tag) {
    case Scalar::Type::Null:
      return std::make_shared<vondrel::NullScalar>(valid);
    case Scalar::Type::String:
      return std::make_shared<vondrel::StringScalar>("héllo", valid);
    case Scalar::Type::F32:
      return std::make_shared<vondrel::F32Scalar>(1.5f, valid);
    case Scalar::Type::F64:
      return std::make_shared<vondrel::F64Scalar>(-2.25, valid);
    case Scalar::Type::I8:
      return std::make_shared<vondrel::I8Scalar>(-8, valid);
    case Scalar::Type::I16:
      return std::make_shared<vondrel::I16Scalar>(-16, valid);
    case Scalar::Type::I32:
      return std::make_shared<vondrel::I32Scalar>(-32, valid);
    case Scalar::Type::I64:
      // The integer samples sit at or near the edge of their range where a wrong width or
      // signedness would show: 4000000000 does not fit an int32, and the uint64 maximum would read
      // as -1 if it went through int64.
      return std::make_shared<vondrel::I64Scalar>(std::numeric_limits<int64_t>::min(), valid);
    case Scalar::Type::UI8:
      return std::make_shared<vondrel::UI8Scalar>(255, valid);
    case Scalar::Type::UI16:
      return std::make_shared<vondrel::UI16Scalar>(65535, valid);
    case Scalar::Type::UI32:
      return std::make_shared<vondrel::UI32Scalar>(4000000000u, valid);
    case Scalar::Type::UI64:
      return std::make_shared<vondrel::UI64Scalar>(std::numeric_limits<uint64_t>::max(), valid);
    case Scalar::Type::Bool:
      return std::make_shared<vondrel::BoolScalar>(true, valid);
    case Scalar::Type::Timestamp:
      return std::make_shared<vondrel::TimestampScalar>(1614834367, unit, valid);
    case Scalar::Type::Duration:
      return std::make_shared<vondrel::DurationScalar>(-1500, unit, valid);
    case Scalar::Type::Time64:
      return std::make_shared<vondrel::Time64Scalar>(3600, unit, valid);
    case Scalar::Type::Binary:
      // The length of 3 is needed because the bytes hold a NUL: built from the bare literal, the
      // string would stop at "a", and the test could not tell whether bytes after a NUL survive.
      return std::make_shared<vondrel::BinaryScalar>(std::string("a\0b", 3), valid);
    case Scalar::Type::Date32:
      return std::make_shared<vondrel::Date32Scalar>(-1, valid);
  }
  return nullptr;
}

// The kinds that carry a unit and can be read through TemporalScalar. Date32 is left out since it
// is built without one.
bool IsTemporal(Scalar::Type tag) {
  return tag == Scalar::Type::Timestamp || tag == Scalar::Type::Duration ||
         tag == Scalar::Type::Time64;
}

// The value's text, or the zero / empty value of the kind for an invalid one.
std::string ValueText(const Scalar& s) {
  // Text, binary, dates and temporal kinds give their stored value whatever the validity, so a
  // leftover payload in an invalid scalar is visible. Numbers and booleans collapse to "invalid"
  // in that case, which is why their zero payload has a test of its own.
  switch (s.type()) {
    case Scalar::Type::String:
      return static_cast<const vondrel::StringScalar&>(s).value;
    case Scalar::Type::Binary:
      return static_cast<const vondrel::BinaryScalar&>(s).value;
    case Scalar::Type::Date32:
      return std::to_string(static_cast<const vondrel::Date32Scalar&>(s).value);
    case Scalar::Type::Timestamp:
    case Scalar::Type::Duration:
    case Scalar::Type::Time64:
      // One cast to the common base serves all three temporal kinds. The unit is not part of this
      // text, so the caller has to compare it separately.
      return std::to_string(static_cast<const vondrel::TemporalScalar&>(s).value);
    default: {
      // Valid numbers print their value, invalid ones "invalid"; compare
      // through a valid copy's text instead.
      return s.is_valid ? s.ToString() : std::string("invalid");
    }
  }
}

TEST(ScalarConversionTest, RoundTripOverEveryTagUnitAndValidity) {
  // The bounds are plain numbers, 18 tags by 4 units by 2 validities, or 144 passes. A new tag
  // needs both a higher bound here and a case in MakeOfTag. Kinds without a unit simply repeat the
  // same check for each unit.
  for (int t = 0; t <= 17; ++t) {
    const auto tag = static_cast<Scalar::Type>(t);
    for (int u = 0; u <= 3; ++u) {
      const auto unit = static_cast<TU>(u);
      for (bool valid : {true, false}) {
        SCOPED_TRACE("tag " + std::to_string(t) + " unit " + std::to_string(u) +
                     (valid ? " valid" : " invalid"));
        auto s = MakeOfTag(tag, valid, unit);
        // The refusal depends on the unit alone, so it is expected for the invalid scalar as well
        // as the valid one. The pass ends here because there is no Arrow scalar to convert back.
        if (tag == Scalar::Type::Time64 && (unit == TU::Second || unit == TU::Millisecond)) {
          // Arrow has no time64 in seconds or milliseconds.
          ZELKBE_EXPECT_ERROR(
              ToArrow(s), Invalid,
              "time64 scalar needs a unit of us or ns, not " + Scalar::ToUnitStr(unit));
          continue;
        }
        ZELK_ASSIGN(arrow_scalar, ToArrow(s));
        ZELK_ASSIGN(back, ToVondrel(arrow_scalar));
        // The kind must survive even when the value is invalid: a null int64 comes back as an
        // invalid I64, not as the null kind.
        EXPECT_EQ(back->type(), tag);
        // The null kind is always invalid on the way back.
        EXPECT_EQ(back->is_valid, tag == Scalar::Type::Null ? false : valid);
        if (IsTemporal(tag)) {
          EXPECT_EQ(static_cast<const vondrel::TemporalScalar&>(*back).unit, unit);
        }
        // The null kind has no value to compare, so only its type and validity are checked.
        if (tag == Scalar::Type::Null) continue;
        if (valid) {
          EXPECT_EQ(ValueText(*back), ValueText(*s));
        } else {
          // An invalid scalar's payload does not travel through Arrow. The invalid duration goes
          // in holding -1500 and must come back holding 0, so the expected text is fixed per kind
          // instead of being taken from the input.
          const std::string zero =
              back->type() == Scalar::Type::String || back->type() == Scalar::Type::Binary
                  ? ""
                  : (IsTemporal(tag) || tag == Scalar::Type::Date32 ? "0" : "invalid");
          EXPECT_EQ(ValueText(*back), zero);
        }
      }
    }
  }
}

// Reads the value fields directly, since ValueText shows only "invalid" for numbers and booleans.
TEST(ScalarConversionTest, InvalidNumbersComeBackAsZero) {
  ZELK_ASSIGN(back, ToVondrel(arrow::MakeNullScalar(arrow::int64())));
  ASSERT_EQ(back->type(), Scalar::Type::I64);
  EXPECT_FALSE(back->is_valid);
  EXPECT_EQ(static_cast<const vondrel::I64Scalar&>(*back).value, 0);
  ZELK_ASSIGN(flag, ToVondrel(arrow::MakeNullScalar(arrow::boolean())));
  EXPECT_FALSE(static_cast<const vondrel::BoolScalar&>(*flag).value);
  ZELK_ASSIGN(null, ToVondrel(arrow::MakeNullScalar(arrow::null())));
  EXPECT_EQ(null->type(), Scalar::Type::Null);
}

TEST(ScalarConversionTest, ArrowTypesOfTheKinds) {
  struct Case {
    std::shared_ptr<Scalar> scalar;
    std::shared_ptr<arrow::DataType> type;
    bool valid;
  };
  // The rows with false in the last place show that validity does not affect the type: an invalid
  // I64 holding 7 is still an int64 null. A NullScalar built as valid still becomes an invalid
  // Arrow scalar. The unit cast from 7 matches no enumerator and is expected to end up as seconds
  // instead of failing.
  const std::vector<Case> cases = {
      {Scalar::Null(), arrow::null(), false},
      {std::make_shared<vondrel::NullScalar>(true), arrow::null(), false},
      {std::make_shared<vondrel::I64Scalar>(7, false), arrow::int64(), false},
      {std::make_shared<vondrel::TimestampScalar>(5, TU::Millisecond, false),
       arrow::timestamp(arrow::TimeUnit::MILLI), false},
      {std::make_shared<vondrel::TimestampScalar>(5, TU::Nanosecond),
       arrow::timestamp(arrow::TimeUnit::NANO), true},
      {std::make_shared<vondrel::TimestampScalar>(5, TU::Second),
       arrow::timestamp(arrow::TimeUnit::SECOND), true},
      {std::make_shared<vondrel::TimestampScalar>(5, static_cast<TU>(7)),
       arrow::timestamp(arrow::TimeUnit::SECOND), true},
      {std::make_shared<vondrel::DurationScalar>(5, TU::Microsecond),
       arrow::duration(arrow::TimeUnit::MICRO), true},
      {std::make_shared<vondrel::Time64Scalar>(5, TU::Nanosecond),
       arrow::time64(arrow::TimeUnit::NANO), true},
      {std::make_shared<vondrel::Date32Scalar>(-1), arrow::date32(), true},
      {std::make_shared<vondrel::BinaryScalar>("x"), arrow::binary(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type->ToString());
    ZELK_ASSIGN(out, ToArrow(c.scalar));
    EXPECT_TRUE(out->type->Equals(c.type)) << out->type->ToString();
    EXPECT_EQ(out->is_valid, c.valid);
  }
  ZELK_ASSIGN(day, ToArrow(std::make_shared<vondrel::Date32Scalar>(-1)));
  // Day -1 is 1969-12-31, so this also covers dates before the epoch.
  EXPECT_TRUE(day->Equals(arrow::Date32Scalar(-1)));
  ZELKBE_EXPECT_ERROR(ToArrow(nullptr), Invalid, "unexpected type");
}

TEST(ScalarConversionTest, TimestampKeepsItsTimeZone) {
  // The value is 1700000000 seconds written in microseconds, an instant in UTC. The zone belongs
  // to the Arrow type and must not shift the number.
  auto berlin = std::make_shared<arrow::TimestampScalar>(
      1700000000000000, arrow::timestamp(arrow::TimeUnit::MICRO, "Europe/Berlin"));
  ZELK_ASSIGN(v, ToVondrel(berlin));
  const auto& ts = static_cast<const vondrel::TimestampScalar&>(*v);
  EXPECT_EQ(ts.value, 1700000000000000);
  EXPECT_EQ(ts.unit, TU::Microsecond);
  EXPECT_EQ(ts.tz, "Europe/Berlin");
  ZELK_ASSIGN(back, ToArrow(v));
  // Arrow's scalar equality includes the type, so this one check covers value, unit and zone
  // together.
  EXPECT_TRUE(back->Equals(*berlin));
  ZELK_ASSIGN(naive, ToArrow(std::make_shared<vondrel::TimestampScalar>(1, TU::Second)));
  EXPECT_EQ(static_cast<const arrow::TimestampType&>(*naive->type).timezone(), "");
}

TEST(ScalarConversionTest, CategoricalCellsAndLargeText) {
  auto dictionary = zelkbe::testing::A(arrow::utf8(), R"(["a", "b"])");
  // Index 1 selects the second dictionary entry, so the cell must convert to the text "b" and not
  // to the number 1.
  auto cell = arrow::DictionaryScalar::Make(arrow::MakeScalar(int32_t{1}), dictionary);
  ZELK_ASSIGN(v, ToVondrel(cell));
  ASSERT_EQ(v->type(), vondrel::Scalar::Type::String);
  EXPECT_EQ(static_cast<const vondrel::StringScalar&>(*v).value, "b");
  // A dictionary scalar built from its type alone is null. It is expected as an invalid F64
  // although the categories are text, unlike a plain null string, which stays a String.
  auto missing =
      std::make_shared<arrow::DictionaryScalar>(arrow::dictionary(arrow::int32(), arrow::utf8()));
  ZELK_ASSIGN(nan, ToVondrel(missing));
  EXPECT_EQ(nan->type(), vondrel::Scalar::Type::F64);
  EXPECT_FALSE(nan->is_valid);
  ZELK_ASSIGN(text, ToVondrel(std::make_shared<arrow::LargeStringScalar>("x")));
  ASSERT_EQ(text->type(), vondrel::Scalar::Type::String);
  EXPECT_EQ(static_cast<const vondrel::StringScalar&>(*text).value, "x");
}

TEST(ScalarConversionTest, UnconvertibleArrowTypes) {
  // The last two entries are null scalars: a null of an unsupported type must fail too, instead of
  // turning into the null kind. The expected texts are Arrow's own type names.
  const std::vector<std::pair<std::shared_ptr<arrow::Scalar>, std::string>> cases = {
      {std::make_shared<arrow::Date64Scalar>(0), "date64[ms]"},
      {std::make_shared<arrow::Decimal128Scalar>(arrow::Decimal128(1), arrow::decimal128(5, 2)),
       "decimal128(5, 2)"},
      {arrow::MakeNullScalar(arrow::float16()), "halffloat"},
      {arrow::MakeNullScalar(arrow::time32(arrow::TimeUnit::SECOND)), "time32[s]"},
  };
  for (const auto& [scalar, text] : cases) {
    ZELKBE_EXPECT_ERROR(ToVondrel(scalar), NotImplemented,
                        "a value of type " + text + " is not supported as a scalar");
  }
}

TEST(ScalarConversionTest, TimeUnits) {
  // Arrow numbers its units from SECOND at 0 up to NANO at 3, while the value model runs the other
  // way, so a plain cast between the enums would swap seconds with nanoseconds. Dereferencing a
  // failed Result aborts the test program.
  EXPECT_EQ(*ToVondrelTimeUnit(arrow::TimeUnit::NANO), TU::Nanosecond);
  EXPECT_EQ(*ToVondrelTimeUnit(arrow::TimeUnit::MICRO), TU::Microsecond);
  EXPECT_EQ(*ToVondrelTimeUnit(arrow::TimeUnit::MILLI), TU::Millisecond);
  EXPECT_EQ(*ToVondrelTimeUnit(arrow::TimeUnit::SECOND), TU::Second);
  // An Arrow unit outside the enum is an error here, whereas an unknown value-model unit becomes
  // seconds in ToArrow.
  EXPECT_FALSE(ToVondrelTimeUnit(static_cast<arrow::TimeUnit::type>(9)).ok());
  ZELK_ASSIGN(seconds, ToVondrel(std::make_shared<arrow::TimestampScalar>(
                           3, arrow::timestamp(arrow::TimeUnit::SECOND))));
  EXPECT_EQ(static_cast<const vondrel::TimestampScalar&>(*seconds).unit, TU::Second);
}

TEST(ScalarConversionTest, Date32Text) {
  EXPECT_EQ(vondrel::Date32Scalar(19000).ToString(), "date32[day]: 19000 days since epoch\n");
  EXPECT_EQ(vondrel::Date32Scalar(-5).ToString(), "date32[day]: -5 days since epoch\n");
  // The text does not reflect validity: an invalid date prints the number it holds, just as a
  // valid one does.
  EXPECT_EQ(vondrel::Date32Scalar(0, false).ToString(), "date32[day]: 0 days since epoch\n");
  EXPECT_EQ(vondrel::Date32Scalar(0).TypeName(), "date32[day]");
}

}  // namespace
}  // namespace zelkbe
