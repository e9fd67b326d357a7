// The text of categories as the data-frame library prints them, alone and
// as a whole array.
#include <memory>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/json/from_string.h>
#include <gtest/gtest.h>

#include "zelk/io/category_text.h"
#include "zelk/tests/named_extension_type.h"

namespace zelk {
namespace {

// Ends the process through ValueOrDie when the JSON does not fit the type, so a mistyped case
// cannot pass as a failed expectation.
std::shared_ptr<arrow::Array> J(const std::shared_ptr<arrow::DataType>& type,
                                const std::string& json) {
  return arrow::json::ArrayFromJSONString(type, json).ValueOrDie();
}

// The JSON is written in terms of the storage type (ordinals for periods, left and right fields
// for intervals) and the array then wrapped. `type` must be an extension type, as the cast is
// unchecked.
std::shared_ptr<arrow::Array> Ext(const std::shared_ptr<arrow::DataType>& type,
                                  const std::string& json) {
  const auto& ext = static_cast<const arrow::ExtensionType&>(*type);
  return arrow::ExtensionType::WrapArray(type, J(ext.storage_type(), json));
}

// Nulls come back as "<null>", which keeps them in place in the lists compared. On an error the
// expectation records the status and an empty list is returned, so the caller's comparison fails
// too and the remaining cases still run.
std::vector<std::string> Texts(const arrow::Array& values, CategoryTextStyle style) {
  auto texts = CategoryTexts(values, style);
  EXPECT_TRUE(texts.ok()) << texts.status().ToString();
  std::vector<std::string> out;
  if (!texts.ok()) return out;
  const auto& s = static_cast<const arrow::StringArray&>(**texts);
  for (int64_t i = 0; i < s.length(); ++i) out.push_back(s.IsNull(i) ? "<null>" : s.GetString(i));
  return out;
}

using V = std::vector<std::string>;
constexpr auto kScalar = CategoryTextStyle::kScalar;
constexpr auto kColumn = CategoryTextStyle::kColumn;

// Runs one table of arrays through both styles. The cases where the two differ show the rule: a
// column's values share one form, so a lone midnight drops its time, while beside a half second it
// is printed with the same three decimals.
TEST(CategoryTexts, ValuesAloneAndAsAColumn) {
  const auto ns = arrow::timestamp(arrow::TimeUnit::NANO);
  // The braces make the product 64-bit; 86400 * 1000000000 would overflow an int.
  const int64_t day = int64_t{86400} * 1000000000;
  const std::string midnight = std::to_string(18687 * day);               // 2021-03-01
  const std::string half = std::to_string(18687 * day + 23400500000000);  // 06:30:00.5
  // Some inputs are easier to check by hand: period 614 is 51 years of 12 months and 2 more after
  // January 1970, hence 2021-03; the zoned value is 19800 s, or 05:30 UTC, hence 06:30+01:00 in
  // Paris; and -1 second is one day back plus 23:59:59.
  struct Case {
    const char* name;
    std::shared_ptr<arrow::Array> values;
    V scalar, column;
  } cases[] = {
      {"integers",
       J(arrow::int64(), "[30, -1, null]"),
       {"30", "-1", "<null>"},
       {"30", "-1", "<null>"}},
      {"uint64 above int64",
       J(arrow::uint64(), "[18446744073709551615]"),
       {"18446744073709551615"},
       {"18446744073709551615"}},
      {"floats",
       J(arrow::float64(), "[1.5, 2.0, 1e-05]"),
       {"1.5", "2.0", "1e-05"},
       {"1.5", "2.0", "1e-05"}},
      {"float32: widened alone, its own width in a column",
       J(arrow::float32(), "[0.1]"),
       {"0.10000000149011612"},
       {"0.1"}},
      {"booleans", J(arrow::boolean(), "[true, false]"), {"True", "False"}, {"True", "False"}},
      {"times at midnight", J(ns, "[" + midnight + "]"), {"2021-03-01 00:00:00"}, {"2021-03-01"}},
      {"times with a fraction",
       J(ns, "[" + midnight + ", " + half + "]"),
       {"2021-03-01 00:00:00", "2021-03-01 06:30:00.500000"},
       {"2021-03-01 00:00:00.000", "2021-03-01 06:30:00.500"}},
      {"zoned times",
       J(arrow::timestamp(arrow::TimeUnit::NANO, "Europe/Paris"),
         "[" + std::to_string(18687 * day + 19800000000000) + "]"),
       {"2021-03-01 06:30:00+01:00"},
       {"2021-03-01 06:30:00+01:00"}},
      {"durations of whole days",
       J(arrow::duration(arrow::TimeUnit::NANO), "[" + std::to_string(3 * day) + "]"),
       {"3 days 00:00:00"},
       {"3 days"}},
      {"negative durations",
       J(arrow::duration(arrow::TimeUnit::SECOND), "[-1]"),
       {"-1 days +23:59:59"},
       {"-1 days +23:59:59"}},
      {"periods",
       Ext(testing::PeriodType("M"), "[614, null]"),
       {"2021-03", "<null>"},
       {"2021-03", "<null>"}},
      {"intervals closed left",
       Ext(testing::IntervalType(arrow::float64(), "left"), R"([{"left": 0.5, "right": 1.5}])"),
       {"[0.5, 1.5)"},
       {"[0.5, 1.5)"}},
      {"intervals of times",
       Ext(testing::IntervalType(ns, "right"),
           "[{\"left\": " + midnight + ", \"right\": " + std::to_string(18688 * day) + "}]"),
       {"(2021-03-01 00:00:00, 2021-03-02 00:00:00]"},
       {"(2021-03-01 00:00:00, 2021-03-02 00:00:00]"}},
  };
  // Each array is converted afresh for each style, and the case's name is added to a failure
  // because both comparisons share these lines for the whole table.
  for (const auto& c : cases) {
    EXPECT_EQ(Texts(*c.values, kScalar), c.scalar) << c.name;
    EXPECT_EQ(Texts(*c.values, kColumn), c.column) << c.name;
  }
}

// A list stands for the types that have no spelling: the call must return a NotImplemented status,
// not a text or another kind of error.
TEST(CategoryTexts, TypesWithoutATextAreNotImplemented) {
  auto texts = CategoryTexts(*J(arrow::list(arrow::int64()), "[[1]]"), kScalar);
  EXPECT_TRUE(texts.status().IsNotImplemented()) << texts.status().ToString();
}

}  // namespace
}  // namespace zelk
