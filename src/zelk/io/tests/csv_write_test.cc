// CSV writer: row numbers, the quoting retry of the file overload, failures
// of opening and closing, and the text of the parallel slices.
#include <limits>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/csv/writer.h>
#include <arrow/extension_type.h>
#include <arrow/io/memory.h>
#include <gtest/gtest.h>

#include "zelk/io/csv.h"
#include "zelk/io/csv_internal.h"
#include "zelk/io/csv_text.h"
#include "zelk/io/tests/csv_test_util.h"
#include "zelk/text/float_text.h"
#include "zelk/tests/foundation_test_util.h"
#include "zelk/tests/named_extension_type.h"

namespace zelk {
namespace {

using testing::A;
using testing::C;
using testing::PoolSize;
using testing::TempFile;

// Writes small in-memory tables through the CSV writer and compares the whole text, byte for byte,
// with literals, with Arrow's own writer or with the writer's own unsliced output. ToText takes
// the stream path; the retry is watched through a TempFile or through internal::WriteCsvFile with
// an opener that counts its calls. FloatDurationAndTimeTexts calls the value formatters directly,
// below the table level. The slice sizes set by internal::SetCsvWriteSliceSizes outlast the call,
// so the two slice tests put back 4096 rows and 4 MiB at their end.
std::shared_ptr<arrow::Table> OneColumn(const std::string& name,
                                        std::shared_ptr<arrow::ChunkedArray> column) {
  return arrow::Table::Make(arrow::schema({arrow::field(name, column->type())}), {column});
}

// The stream overload's text, or its status.
arrow::Result<std::string> ToText(std::shared_ptr<arrow::Table> table, WriteCSVOptions options) {
  ARROW_ASSIGN_OR_RAISE(auto out, arrow::io::BufferOutputStream::Create());
  // A failed write returns here and drops the text already in the stream; tests that compare
  // partial output hold the stream themselves.
  ARROW_RETURN_NOT_OK(WriteCSV(std::move(table), out.get(), std::move(options)));
  ARROW_ASSIGN_OR_RAISE(auto buf, out->Finish());
  return buf->ToString();
}

TEST(CsvWrite, RowNumbers) {
  // Two chunks, so that the numbering has to run on across the chunk border: from start 5 the rows
  // are 5 and 6, then 7 in the second chunk.
  auto table = OneColumn("a", C(arrow::int64(), {"[10, 20]", "[30]"}));
  auto empty = OneColumn("a", C(arrow::int64(), {"[]"}));
  // A start of -1 means no row numbers. Any start from 0 up adds a leading column with an empty
  // name, and an empty table still gets its header.
  struct Case {
    std::shared_ptr<arrow::Table> table;
    int32_t start;
    std::string text;
  } cases[] = {
      {table, -1, "\"a\"\n10\n20\n30\n"},
      {table, 0, "\"\",\"a\"\n0,10\n1,20\n2,30\n"},
      {table, 5, "\"\",\"a\"\n5,10\n6,20\n7,30\n"},
      {empty, 0, "\"\",\"a\"\n"},
      {empty, -1, "\"a\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    WriteCSVOptions options;
    options.row_number_start = c.start;
    ZELK_ASSIGN(text, ToText(c.table, options));
    EXPECT_EQ(text, c.text);
  }
  // Text of an empty table does not show the type of the added column, so the prepared table is
  // looked at directly.
  ZELK_ASSIGN(prepared, internal::PrepareTableForCsv(empty, 0));
  ASSERT_EQ(prepared->num_columns(), 2);
  EXPECT_EQ(prepared->field(0)->name(), "");
  EXPECT_TRUE(prepared->field(0)->nullable());
  EXPECT_TRUE(prepared->field(0)->type()->Equals(*arrow::uint64()));
  ZELK_ASSIGN(same, internal::PrepareTableForCsv(table, -1));
  // Pointer equality: without row numbers the caller's table is passed on as it is, not rebuilt.
  EXPECT_EQ(same.get(), table.get());
}

TEST(CsvWrite, QuotingRetryOnAFileButNotOnAStream) {
  auto table = OneColumn("s", C(arrow::utf8(), {R"(["x,y", "z"])"}));
  WriteCSVOptions none;
  none.write_options.quoting_style = arrow::csv::QuotingStyle::None;
  WriteCSVOptions needed;
  // Default options quote text values even where they hold nothing special, so z is quoted along
  // with x,y. This is the text that the retry below must arrive at.
  ZELK_ASSIGN(quoted, ToText(table, needed));
  EXPECT_EQ(quoted, "\"s\"\n\"x,y\"\n\"z\"\n");

  // The comma in x,y cannot be written without quotes. On a caller's stream the writer cannot
  // start over, so the refusal is returned.
  auto refused = ToText(table, none);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.status().message().find("RFC4180"), std::string::npos);

  TempFile file("retry.csv");
  // 41 bytes against the 14 of the new text: if the file were not truncated on opening, the old
  // tail would show in the comparison.
  file.Write("old text that is longer than the new one\n");
  ASSERT_TRUE(WriteCSV(table, file.path(), none).ok());
  // Equal to the text of a single quoted run, so nothing of the refused attempt, such as a second
  // header, is left in the file.
  EXPECT_EQ(file.Read(), quoted);

  // No value needing quotes: values written unquoted, no retry.
  auto plain = OneColumn("s", C(arrow::utf8(), {R"(["x", "z"])"}));
  // The header is quoted even under None. The bare x and z show that no second, quoted attempt
  // took place.
  ASSERT_TRUE(WriteCSV(plain, file.path(), none).ok());
  EXPECT_EQ(file.Read(), "\"s\"\nx\nz\n");
}

TEST(CsvWrite, OtherFailuresAreNotRetried) {
  // Arrow's writer cannot format a list column.
  auto lists = OneColumn("l", C(arrow::list(arrow::int64()), {"[[1], [2, 3]]"}));
  for (auto style : {arrow::csv::QuotingStyle::None, arrow::csv::QuotingStyle::Needed,
                     arrow::csv::QuotingStyle::AllValid}) {
    // The opener runs once per attempt, so a count of 2 would reveal a retry that the returned
    // status alone does not show.
    int opens = 0;
    WriteCSVOptions options;
    options.write_options.quoting_style = style;
    auto st = internal::WriteCsvFile(
        lists,
        [&]() -> arrow::Result<std::shared_ptr<arrow::io::OutputStream>> {
          ++opens;
          return arrow::io::BufferOutputStream::Create();
        },
        options);
    EXPECT_FALSE(st.ok());
    // The retry goes by this word in the message together with style None. A list column fails
    // under None as well, but with another message, so it must not cause a second attempt.
    EXPECT_EQ(st.message().find("RFC4180"), std::string::npos);
    EXPECT_EQ(opens, 1);
  }
  // A refusal under quoting Needed or AllValid does not occur, but a
  // RFC4180 message under those styles would not be retried either: the
  // style is part of the rule.
  auto table = OneColumn("s", C(arrow::utf8(), {R"(["x,y"])"}));
  WriteCSVOptions all_valid;
  all_valid.write_options.quoting_style = arrow::csv::QuotingStyle::AllValid;
  ZELK_ASSIGN(text, ToText(table, all_valid));
  EXPECT_EQ(text, "\"s\"\n\"x,y\"\n");
}

TEST(CsvWrite, OpenFailureWritesNothing) {
  auto table = OneColumn("a", C(arrow::int64(), {"[1]"}));
  const std::string path = "/nonexistent-zelk-dir/out.csv";
  auto st = WriteCSV(table, path, WriteCSVOptions{});
  EXPECT_TRUE(st.IsIOError()) << st.ToString();
  // The message has to name the path, so that a caller can tell which file failed.
  EXPECT_NE(st.message().find(path), std::string::npos);
  // An existing directory given as the path: the parent is there, yet it cannot be opened for
  // writing as a file.
  EXPECT_FALSE(WriteCSV(table, ::testing::TempDir(), WriteCSVOptions{}).ok());
}

// An in-memory output whose close fails after it has closed.
class FailingClose : public arrow::io::BufferOutputStream {
 public:
  explicit FailingClose(std::shared_ptr<arrow::ResizableBuffer> buffer)
      : arrow::io::BufferOutputStream(buffer) {}
  arrow::Status Close() override {
    // An error of the real close would come back first, so seeing "close failed" proves that the
    // status made here reached the caller.
    ARROW_RETURN_NOT_OK(arrow::io::BufferOutputStream::Close());
    return arrow::Status::IOError("close failed");
  }
};

TEST(CsvWrite, FailedCloseIsReturned) {
  auto table = OneColumn("s", C(arrow::utf8(), {R"(["x,y"])"}));
  // The value x,y splits the two styles. Under Needed the rows are written and closing is the one
  // step that fails; under None the refusal comes first and the stream is closed in order to try
  // again.
  for (auto style : {arrow::csv::QuotingStyle::Needed, arrow::csv::QuotingStyle::None}) {
    int opens = 0;
    WriteCSVOptions options;
    options.write_options.quoting_style = style;
    auto st = internal::WriteCsvFile(
        table,
        [&]() -> arrow::Result<std::shared_ptr<arrow::io::OutputStream>> {
          ++opens;
          ARROW_ASSIGN_OR_RAISE(auto buffer, arrow::AllocateResizableBuffer(0));
          return std::make_shared<FailingClose>(std::move(buffer));
        },
        options);
    EXPECT_TRUE(st.IsIOError()) << st.ToString();
    // Under None this error replaces the RFC4180 refusal, because the file could not be finished
    // and must not be opened again on top of that.
    EXPECT_EQ(st.message(), "close failed");
    // Under None the close before the retry fails: no second open.
    EXPECT_EQ(opens, 1);
  }
}

// The data-frame library's spelling of values.
TEST(CsvWrite, FloatDurationAndTimeTexts) {
  // The value comes as a double, and the width says how many digits identify it. Doubles turn to
  // an exponent at 1e16 and below 1e-4, while singles already do so at 1e6 and at 1e-4. Halves
  // near 65504 lie 32 apart, so 6.55e+04 is enough, but near 2048 they lie 2 apart and all four
  // digits are needed.
  struct Float {
    double value;
    FloatWidth width;
    const char* text;
  } floats[] = {{10.0, FloatWidth::kDouble, "10.0"},
                {1e-5, FloatWidth::kDouble, "1e-05"},
                {1e-4, FloatWidth::kDouble, "0.0001"},
                {1e16, FloatWidth::kDouble, "1e+16"},
                {1e15, FloatWidth::kDouble, "1000000000000000.0"},
                {-0.0, FloatWidth::kDouble, "-0.0"},
                {0.1 + 0.2, FloatWidth::kDouble, "0.30000000000000004"},
                {9999999999999998.0, FloatWidth::kDouble, "9999999999999998.0"},
                {5e-324, FloatWidth::kDouble, "5e-324"},
                {1.5e300, FloatWidth::kDouble, "1.5e+300"},
                {static_cast<float>(0.1), FloatWidth::kSingle, "0.1"},
                {1e6, FloatWidth::kSingle, "1e+06"},
                {123456.78125, FloatWidth::kSingle, "123456.78"},
                {static_cast<float>(1e-4), FloatWidth::kSingle, "1e-04"},
                // float16: NumPy's str of the value, positional below 1e3.
                {0.0999755859375, FloatWidth::kHalf, "0.1"},
                {1.0, FloatWidth::kHalf, "1.0"},
                {0.333251953125, FloatWidth::kHalf, "0.3333"},
                {65504.0, FloatWidth::kHalf, "6.55e+04"},
                {2048.0, FloatWidth::kHalf, "2.048e+03"},
                {999.5, FloatWidth::kHalf, "999.5"},
                {0.00010001659393310547, FloatWidth::kHalf, "0.0001"},
                {5.960464477539063e-08, FloatWidth::kHalf, "6e-08"}};
  for (const auto& f : floats) {
    std::string text;
    AppendShortestFloat(f.value, f.width, &text);
    EXPECT_EQ(text, f.text) << f.value;
  }
  // Durations in their own unit: 300 years of seconds do not overflow.
  constexpr int64_t kNs = 1, kS = 1000000000;
  // The value counts units of unit_ns nanoseconds. Days round down and the rest is added back:
  // -3600 s is -1 days +23:00:00. The fraction has six digits if it is whole microseconds,
  // otherwise nine. 9460800000 s is 109500 days of 86400 s; as nanoseconds it would be about
  // 9.46e18, above the int64 limit of about 9.22e18, so the value must not be converted first.
  struct Duration {
    int64_t value, unit_ns;
    bool days;
    const char* text;
  } durations[] = {{93600000000000, kNs, false, "1 days 02:00:00"},
                   {-3600000000000, kNs, false, "-1 days +23:00:00"},
                   {500000000, kNs, false, "0 days 00:00:00.500000"},
                   {3, kNs, false, "0 days 00:00:00.000000003"},
                   {-1, kNs, false, "-1 days +23:59:59.999999999"},
                   {-172800000000000, kNs, true, "-2 days"},
                   {int64_t{9460800000}, kS, true, "109500 days"},
                   {int64_t{-9460800001}, kS, false, "-109501 days +23:59:59"},
                   {int64_t{9460800000500}, 1000000, false, "109500 days 00:00:00.500000"}};
  for (const auto& d : durations) {
    std::string text;
    internal::AppendDurationText(d.value, d.unit_ns, d.days, &text);
    EXPECT_EQ(text, d.text) << d.value;
  }
  // With dates set, the clock part is left out; digits is the length of the fraction, 0 for none.
  // Instants before 1970 round down too, so -1 ns falls on the last day of 1969. Years below 1000
  // are not padded, and negative years keep their sign.
  struct Time {
    int64_t value, unit_ns;
    bool dates;
    int digits;
    const char* text;
  } times[] = {{-1, kNs, false, 9, "1969-12-31 23:59:59.999999999"},
               {int64_t{951782400} * kS, kNs, true, 0, "2000-02-29"},
               {int64_t{16725225600}, kS, true, 0, "2500-01-01"},
               {int64_t{-14831769600000} + 500, 1000000, false, 3, "1500-01-01 00:00:00.500"},
               {int64_t{-33765897600}, kS, true, 0, "900-01-01"},
               {int64_t{-65322892800}, kS, false, 0, "-100-01-01 00:00:00"}};
  for (const auto& t : times) {
    std::string text;
    internal::AppendTimestampText(t.value, t.unit_ns, t.dates, t.digits, &text);
    EXPECT_EQ(text, t.text) << t.value;
  }
  std::string text;
  const int64_t offset = 540;
  // The same second as the year 900 case above, plus 5 microseconds, but here the year is padded
  // to four digits. The offset of 540 seconds is written as +00:09 and is not added to the value:
  // the clock still reads 00:00:00.000005.
  internal::AppendTimeObjectText(int64_t{-33765897600} * 1000000 + 5, 1000, &offset, &text);
  EXPECT_EQ(text, "0900-01-01 00:00:00.000005+00:09");
}

// Wraps JSON integers as the storage of a period column. They count periods from 1970 in the given
// frequency: under M, 612 is 51 years of 12 months, so 2021-01, and -1 is 1969-12.
std::shared_ptr<arrow::ChunkedArray> Periods(const std::string& freq, const std::string& json) {
  auto storage = A(arrow::int64(), json);
  auto type = testing::PeriodType(freq);
  return std::make_shared<arrow::ChunkedArray>(arrow::ExtensionType::WrapArray(type, storage));
}

TEST(CsvWrite, PeriodsAndTimesInTheirUnits) {
  WriteCSVOptions options;
  options.pandas_text = true;
  options.write_options.quoting_style = arrow::csv::QuotingStyle::None;
  // A multiple does not scale the count: under 2M, 614 is still month 614, 2021-03. Quarters
  // divide rounding down, so -5000 is 1250 years before 1970, 720Q1. The anchor moves a week: 2662
  // ends on Sunday 2021-01-03 under W-SUN and on Wednesday 2021-01-06 under W-WED. Business days
  // skip the weekend, so 13306 is Friday 2021-01-01 and 13307 is Monday 2021-01-04.
  struct Case {
    std::shared_ptr<arrow::ChunkedArray> column;
    const char* text;
  } cases[] = {
      {Periods("M", "[612, null, -1]"), "p\n2021-01\n\"\"\n1969-12\n"},
      {Periods("2M", "[612, 614]"), "p\n2021-01\n2021-03\n"},
      {Periods("Q-NOV", "[204, -5000]"), "p\n2021Q1\n720Q1\n"},
      {Periods("Y-DEC", "[51, -2000]"), "p\n2021\n-30\n"},
      {Periods("W-SUN", "[2662]"), "p\n2020-12-28/2021-01-03\n"},
      {Periods("W-WED", "[2662]"), "p\n2020-12-31/2021-01-06\n"},
      {Periods("B", "[13306, 13307, -1]"), "p\n2021-01-01\n2021-01-04\n1969-12-31\n"},
      {Periods("D", "[18628]"), "p\n2021-01-01\n"},
      {Periods("h", "[447082, -1]"), "p\n2021-01-01 10:00\n1969-12-31 23:00\n"},
      {Periods("min", "[26824950]"), "p\n2021-01-01 10:30\n"},
      {Periods("s", "[1609497000]"), "p\n2021-01-01 10:30:00\n"},
      {Periods("ms", "[-1]"), "p\n1969-12-31 23:59:59.999\n"},
      {Periods("us", "[1]"), "p\n1970-01-01 00:00:00.000001\n"},
      {Periods("ns", "[-1]"), "p\n1969-12-31 23:59:59.999999999\n"},
      // Times and durations of coarse units beyond the nanosecond range.
      {C(arrow::timestamp(arrow::TimeUnit::SECOND), {"[16725225600, 1609495200]"}),
       "p\n2500-01-01 00:00:00\n2021-01-01 10:00:00\n"},
      {C(arrow::timestamp(arrow::TimeUnit::MILLI), {"[-14831769600000, null]"}),
       "p\n1500-01-01\n\"\"\n"},
      {C(arrow::duration(arrow::TimeUnit::SECOND), {"[9460800000, 1]"}),
       "p\n109500 days 00:00:00\n0 days 00:00:01\n"},
  };
  for (const auto& c : cases) {
    // The form is chosen for the column, not for the single value. The midnight of 2500 keeps its
    // 00:00:00 because the other row is at 10:00, whereas the column holding just a midnight and a
    // null is written as a bare date.
    ZELK_ASSIGN(text, ToText(OneColumn("p", c.column), options));
    EXPECT_EQ(text, c.text) << c.column->ToString();
  }
  // An unsupported frequency has to fail with its name in the message, rather than put the bare
  // integers into the file.
  auto refused = ToText(OneColumn("p", Periods("C", "[1]")), options);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.status().IsNotImplemented());
  EXPECT_EQ(refused.status().message(), "to_csv does not support period columns of frequency 'C'");
}

TEST(CsvWrite, CallerZonesAndFloatWidths) {
  // A zone of two offsets: +00:09 up to 1911-03-11 00:01, +01:00 since.
  constexpr int64_t kS = 1000000000;
  WriteCSVOptions options;
  options.pandas_text = true;
  options.write_options.quoting_style = arrow::csv::QuotingStyle::None;
  // Two parallel lists in nanoseconds: the instants from which an offset holds, and the offsets.
  // The 540 s hold from the first instant up to the second, the 3600 s from there on.
  options.time_zones["Europe/Paris"] = {
      {std::numeric_limits<int64_t>::min() + 1, int64_t{-1855958901} * kS}, {540 * kS, 3600 * kS}};
  auto zoned = C(arrow::timestamp(arrow::TimeUnit::SECOND, "Europe/Paris"),
                 {"[-3786825600, 16740864000, null, -14831769600]"});
  // The column counts seconds, and its years 1500 and 2500 do not fit into int64 nanoseconds. 1850
  // lies between the two instants, so midnight UTC becomes 00:09:00+00:09; 2500 lies past the
  // second and gets +01:00, even in July, since the table has no later entry.
  ZELK_ASSIGN(text, ToText(OneColumn("t", zoned), options));
  // Before the first instant in seconds (1677): the last offset.
  EXPECT_EQ(text,
            "t\n1850-01-01 00:09:00+00:09\n2500-07-01 01:00:00+01:00\n\"\"\n"
            "1500-01-01 01:00:00+01:00\n");
  // float16 and float32 in their width, or as the float64 they widen to.
  auto table = arrow::Table::Make(
      arrow::schema({arrow::field("h", arrow::float16()), arrow::field("f", arrow::float32())}),
      {C(arrow::float16(), {"[0.1, 1, null]"}), C(arrow::float32(), {"[0.1, 1, NaN]"})});
  // A null and a NaN both become empty fields. With two fields the row is a bare comma, so the ""
  // needed for a lone empty field is not used here.
  ZELK_ASSIGN(narrow, ToText(table, options));
  EXPECT_EQ(narrow, "h,f\n0.1,0.1\n1.0,1.0\n,\n");
  // Now the digits are those of the widened value: the half nearest to 0.1 is exactly
  // 0.0999755859375.
  options.floats_as_double = true;
  ZELK_ASSIGN(wide, ToText(table, options));
  EXPECT_EQ(wide, "h,f\n0.0999755859375,0.10000000149011612\n1.0,1.0\n,\n");
}

TEST(CsvWrite, TextQuotingAndLoneEmptyFields) {
  WriteCSVOptions none;
  none.pandas_text = true;
  none.write_options.quoting_style = arrow::csv::QuotingStyle::None;
  // A missing or empty value alone on its row is written as "".
  auto lone = OneColumn("s", C(arrow::utf8(), {R"(["x", null, ""])"}));
  // A bare empty field would make a blank line, which many CSV readers skip, and the row would be
  // lost. Null and the empty string give the same text and cannot be told apart afterwards.
  ZELK_ASSIGN(text, ToText(lone, none));
  EXPECT_EQ(text, "s\nx\n\"\"\n\"\"\n");
  // A value that needs quotes is refused under None; a file is then written
  // again with every text quoted (numbers stay bare).
  auto table = arrow::Table::Make(
      arrow::schema({arrow::field("s", arrow::utf8()), arrow::field("f", arrow::float64())}),
      {C(arrow::utf8(), {R"(["x,y", "z"])"}), C(arrow::float64(), {"[1, 2.5]"})});
  auto refused = ToText(table, none);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.status().message().find("RFC4180"), std::string::npos);
  TempFile file("text.csv");
  ASSERT_TRUE(WriteCSV(table, file.path(), none).ok());
  // The second attempt also quotes the header, which is bare under None with pandas_text.
  EXPECT_EQ(file.Read(), "\"s\",\"f\"\n\"x,y\",1.0\n\"z\",2.5\n");
  WriteCSVOptions all_valid = none;
  all_valid.write_options.quoting_style = arrow::csv::QuotingStyle::AllValid;
  // AllValid quotes the numbers too, so the text of a retried file differs from it: 1.0 there,
  // "1.0" here.
  ZELK_ASSIGN(quoted, ToText(table, all_valid));
  EXPECT_EQ(quoted, "\"s\",\"f\"\n\"x,y\",\"1.0\"\n\"z\",\"2.5\"\n");
}

// A table of several chunks and types, with values that need quotes.
std::shared_ptr<arrow::Table> MixedTable(int64_t rows) {
  arrow::Int64Builder ints;
  arrow::DoubleBuilder doubles;
  arrow::StringBuilder strings;
  arrow::TimestampBuilder stamps(arrow::timestamp(arrow::TimeUnit::NANO),
                                 arrow::default_memory_pool());
  arrow::StringDictionaryBuilder dict;
  for (int64_t i = 0; i < rows; ++i) {
    // The moduli in this loop are different primes, so nulls and special characters fall on
    // different rows and now and then meet. Row 16, for one, is 1 modulo 5 and 2 modulo 7 and
    // holds both a comma and quotes: v16,c"q".
    if (i % 11 == 3) {
      EXPECT_TRUE(ints.AppendNull().ok());
    } else {
      EXPECT_TRUE(ints.Append(i * 7919 - 100000).ok());
    }
    // Thirds need many digits and quarters few, so rows differ widely in length and byte counts do
    // not follow row counts.
    EXPECT_TRUE(doubles.Append(i % 13 == 0 ? 1.0 / 3.0 * i : i * 0.25).ok());
    std::string s = "v" + std::to_string(i);
    if (i % 5 == 1) s += ",c";
    if (i % 7 == 2) s += "\"q\"";
    // A line break inside a value makes one row span two lines of text, so line ends do not tell
    // where rows end.
    if (i % 17 == 4) s += "\nl";
    if (i % 19 == 0) {
      EXPECT_TRUE(strings.AppendNull().ok());
    } else {
      EXPECT_TRUE(strings.Append(s).ok());
    }
    EXPECT_TRUE(stamps.Append(i * 1000000007LL).ok());
    EXPECT_TRUE(dict.Append(i % 3 == 0 ? "red" : "blue").ok());
  }
  std::shared_ptr<arrow::Array> a, b, c, d, e;
  EXPECT_TRUE(ints.Finish(&a).ok());
  EXPECT_TRUE(doubles.Finish(&b).ok());
  EXPECT_TRUE(strings.Finish(&c).ok());
  EXPECT_TRUE(stamps.Finish(&d).ok());
  EXPECT_TRUE(dict.Finish(&e).ok());
  auto chunked = [rows](const std::shared_ptr<arrow::Array>& arr) {
    // For 5000 rows the cuts are at 1666 and 4000, giving chunks of 1666, 2334 and 1000 rows. The
    // later chunks are slices with an offset into shared arrays, so code that ignores array
    // offsets would write wrong rows.
    const int64_t cut1 = rows / 3;
    const int64_t cut2 = rows - rows / 5;
    return std::make_shared<arrow::ChunkedArray>(
        arrow::ArrayVector{arr->Slice(0, cut1), arr->Slice(cut1, cut2 - cut1), arr->Slice(cut2)});
  };
  auto schema = arrow::schema({arrow::field("i", a->type()), arrow::field("d", b->type()),
                               arrow::field("s", c->type()), arrow::field("t", d->type()),
                               arrow::field("k", e->type())});
  return arrow::Table::Make(schema, {chunked(a), chunked(b), chunked(c), chunked(d), chunked(e)});
}

// Arrow's writer in one call on the calling thread.
std::pair<std::string, arrow::Status> ArrowText(const std::shared_ptr<arrow::Table>& table,
                                                const arrow::csv::WriteOptions& options) {
  auto out = arrow::io::BufferOutputStream::Create().ValueOrDie();
  // The status is kept instead of returned at once, because after a refusal the text written
  // before it is compared as well.
  arrow::Status st = arrow::csv::WriteCSV(*table, options, out.get());
  return {out->Finish().ValueOrDie()->ToString(), st};
}

TEST(CsvWrite, SlicesGiveTheTextOfOneCall) {
  auto table = MixedTable(5000);
  // From tiny slices, where borders fall all over the table, up to the pair that is put back at
  // the end.
  struct Sizes {
    int64_t first_rows, target_bytes;
  } sizes[] = {{1, 64}, {100, 3000}, {4096, int64_t{4} << 20}};
  for (int pool_size : {1, 3, 8}) {
    PoolSize pool(pool_size);
    for (const auto& sz : sizes) {
      internal::SetCsvWriteSliceSizes(sz.first_rows, sz.target_bytes);
      // Variant 0 has row numbers, which must run on from slice to slice. Variant 1 has no header
      // and a visible null text. Variant 2 has batches of 37 rows, which do not divide the table:
      // 135 batches and 5 rows over.
      for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(std::to_string(pool_size) + " " + std::to_string(sz.first_rows) + " " +
                     std::to_string(variant));
        WriteCSVOptions options;
        options.write_options.batch_size = variant == 2 ? 37 : 1024;
        options.write_options.include_header = variant != 1;
        options.write_options.null_string = variant == 1 ? "NA" : "";
        options.row_number_start = variant == 0 ? 0 : -1;
        // Arrow's writer knows nothing of row numbers, so it is given the table with that column
        // already added.
        ZELK_ASSIGN(prepared, internal::PrepareTableForCsv(table, options.row_number_start));
        ZELK_ASSIGN(text, ToText(table, options));
        auto expected = ArrowText(prepared, options.write_options);
        ASSERT_TRUE(expected.second.ok());
        EXPECT_EQ(text, expected.first);
      }
      // A refusal part-way: the same text before it and the same message.
      WriteCSVOptions none;
      none.write_options.quoting_style = arrow::csv::QuotingStyle::None;
      // 3000 plain rows come before the one that needs quotes. Arrow writes batch by batch, so its
      // text ends with the last good batch: at 1024 rows a batch, row 3000 is in the third and
      // 2048 rows get out. Slices finished ahead of the refusal must not add rows beyond that
      // point.
      auto late = OneColumn("s", C(arrow::utf8(), {"[" + [] {
                                     std::string v;
                                     for (int i = 0; i < 3000; ++i) v += "\"v\",";
                                     return v + "\"x,y\", \"w\"]";
                                   }()}));
      // ToText would lose the partial text on failure, so the stream is held here and finished
      // after the write.
      auto out = arrow::io::BufferOutputStream::Create().ValueOrDie();
      arrow::Status st = WriteCSV(late, out.get(), none);
      auto expected = ArrowText(late, none.write_options);
      EXPECT_FALSE(st.ok());
      EXPECT_EQ(st.ToString(), expected.second.ToString());
      EXPECT_EQ(out->Finish().ValueOrDie()->ToString(), expected.first);
    }
  }
  internal::SetCsvWriteSliceSizes(4096, int64_t{4} << 20);
}

TEST(CsvWrite, TextSlicesGiveTheTextOfOneSlice) {
  auto table = MixedTable(5000);
  // Gives back the text and the status together, so that refused runs can be compared up to the
  // place where they stopped.
  auto text_of = [&](int64_t first_rows, const WriteCSVOptions& options) {
    internal::SetCsvWriteSliceSizes(first_rows, int64_t{4} << 20);
    auto out = arrow::io::BufferOutputStream::Create().ValueOrDie();
    arrow::Status st = WriteCSV(table, out.get(), options);
    return std::make_pair(out->Finish().ValueOrDie()->ToString(), st);
  };
  for (auto style : {arrow::csv::QuotingStyle::Needed, arrow::csv::QuotingStyle::None}) {
    WriteCSVOptions options;
    options.pandas_text = true;
    options.row_number_start = 0;
    options.write_options.batch_size = 37;
    options.write_options.quoting_style = style;
    PoolSize one(1);
    // A first slice of 1048576 rows takes in all 5000, so this is the unsliced text. Arrow's
    // writer cannot serve as the reference here, since pandas_text spells values in another way.
    const auto whole = text_of(1 << 20, options);
    // Makes sure that None really covers the failing case: row 1 already holds v1,c, which needs
    // quotes.
    EXPECT_EQ(whole.second.ok(), style != arrow::csv::QuotingStyle::None);
    for (int pool_size : {1, 3, 8}) {
      PoolSize pool(pool_size);
      for (int64_t first_rows : {1, 100, 4096}) {
        SCOPED_TRACE(std::to_string(pool_size) + " " + std::to_string(first_rows));
        const auto sliced = text_of(first_rows, options);
        EXPECT_EQ(sliced.first, whole.first);
        // With several slices refused at once, the error returned must still be the one that a
        // single slice gives, whatever the number of threads.
        EXPECT_EQ(sliced.second.ToString(), whole.second.ToString());
      }
    }
  }
  internal::SetCsvWriteSliceSizes(4096, int64_t{4} << 20);
}

}  // namespace
}  // namespace zelk
