// CSV writer: row numbers, the quoting retry of the file overload, failures
// of opening and closing, and the text of the parallel slices.
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/csv/writer.h>
#include <arrow/io/memory.h>
#include <gtest/gtest.h>

#include "zelk/io/csv.h"
#include "zelk/io/csv_internal.h"
#include "zelk/io/csv_text.h"
#include "zelk/io/tests/csv_test_util.h"
#include "zelk/tests/foundation_test_util.h"

namespace zelk {
namespace {

using testing::A;
using testing::C;
using testing::PoolSize;
using testing::TempFile;

std::shared_ptr<arrow::Table> OneColumn(const std::string& name,
                                        std::shared_ptr<arrow::ChunkedArray> column) {
  return arrow::Table::Make(arrow::schema({arrow::field(name, column->type())}), {column});
}

// The stream overload's text, or its status.
arrow::Result<std::string> ToText(std::shared_ptr<arrow::Table> table, WriteCSVOptions options) {
  ARROW_ASSIGN_OR_RAISE(auto out, arrow::io::BufferOutputStream::Create());
  ARROW_RETURN_NOT_OK(WriteCSV(std::move(table), out.get(), std::move(options)));
  ARROW_ASSIGN_OR_RAISE(auto buf, out->Finish());
  return buf->ToString();
}

TEST(CsvWrite, RowNumbers) {
  auto table = OneColumn("a", C(arrow::int64(), {"[10, 20]", "[30]"}));
  auto empty = OneColumn("a", C(arrow::int64(), {"[]"}));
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
  ZELK_ASSIGN(prepared, internal::PrepareTableForCsv(empty, 0));
  ASSERT_EQ(prepared->num_columns(), 2);
  EXPECT_EQ(prepared->field(0)->name(), "");
  EXPECT_TRUE(prepared->field(0)->nullable());
  EXPECT_TRUE(prepared->field(0)->type()->Equals(*arrow::uint64()));
  ZELK_ASSIGN(same, internal::PrepareTableForCsv(table, -1));
  EXPECT_EQ(same.get(), table.get());
}

TEST(CsvWrite, QuotingRetryOnAFileButNotOnAStream) {
  auto table = OneColumn("s", C(arrow::utf8(), {R"(["x,y", "z"])"}));
  WriteCSVOptions none;
  none.write_options.quoting_style = arrow::csv::QuotingStyle::None;
  WriteCSVOptions needed;
  ZELK_ASSIGN(quoted, ToText(table, needed));
  EXPECT_EQ(quoted, "\"s\"\n\"x,y\"\n\"z\"\n");

  auto refused = ToText(table, none);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.status().message().find("RFC4180"), std::string::npos);

  TempFile file("retry.csv");
  file.Write("old text that is longer than the new one\n");
  ASSERT_TRUE(WriteCSV(table, file.path(), none).ok());
  EXPECT_EQ(file.Read(), quoted);

  // No value needing quotes: values written unquoted, no retry.
  auto plain = OneColumn("s", C(arrow::utf8(), {R"(["x", "z"])"}));
  ASSERT_TRUE(WriteCSV(plain, file.path(), none).ok());
  EXPECT_EQ(file.Read(), "\"s\"\nx\nz\n");
}

TEST(CsvWrite, OtherFailuresAreNotRetried) {
  // Arrow's writer cannot format a list column.
  auto lists = OneColumn("l", C(arrow::list(arrow::int64()), {"[[1], [2, 3]]"}));
  for (auto style : {arrow::csv::QuotingStyle::None, arrow::csv::QuotingStyle::Needed,
                     arrow::csv::QuotingStyle::AllValid}) {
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
  EXPECT_NE(st.message().find(path), std::string::npos);
  EXPECT_FALSE(WriteCSV(table, ::testing::TempDir(), WriteCSVOptions{}).ok());
}

// An in-memory output whose close fails after it has closed.
class FailingClose : public arrow::io::BufferOutputStream {
 public:
  explicit FailingClose(std::shared_ptr<arrow::ResizableBuffer> buffer)
      : arrow::io::BufferOutputStream(buffer) {}
  arrow::Status Close() override {
    ARROW_RETURN_NOT_OK(arrow::io::BufferOutputStream::Close());
    return arrow::Status::IOError("close failed");
  }
};

TEST(CsvWrite, FailedCloseIsReturned) {
  auto table = OneColumn("s", C(arrow::utf8(), {R"(["x,y"])"}));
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
    EXPECT_EQ(st.message(), "close failed");
    // Under None the close before the retry fails: no second open.
    EXPECT_EQ(opens, 1);
  }
}

// The data-frame library's spelling of values.
TEST(CsvWrite, FloatDurationAndTimeTexts) {
  struct Float {
    double value;
    bool single;
    const char* text;
  } floats[] = {{10.0, false, "10.0"},      {1e-5, false, "1e-05"},
                {1e-4, false, "0.0001"},    {1e16, false, "1e+16"},
                {-0.0, false, "-0.0"},      {0.1 + 0.2, false, "0.30000000000000004"},
                {9999999999999998.0, false, "9999999999999998.0"},
                {5e-324, false, "5e-324"},  {1.5e300, false, "1.5e+300"},
                {0.1, true, "0.1"},         {1e6, true, "1e+06"},
                {123456.78125, true, "123456.78"}, {1e-4, true, "1e-04"}};
  for (const auto& f : floats) {
    std::string text;
    internal::AppendFloatText(f.single ? static_cast<float>(f.value) : f.value, f.single, &text);
    EXPECT_EQ(text, f.text) << f.value;
  }
  struct Duration {
    int64_t ns;
    bool days;
    const char* text;
  } durations[] = {{93600000000000, false, "1 days 02:00:00"},
                   {-3600000000000, false, "-1 days +23:00:00"},
                   {500000000, false, "0 days 00:00:00.500000"},
                   {3, false, "0 days 00:00:00.000000003"},
                   {-1, false, "-1 days +23:59:59.999999999"},
                   {-172800000000000, true, "-2 days"}};
  for (const auto& d : durations) {
    std::string text;
    internal::AppendDurationText(d.ns, d.days, &text);
    EXPECT_EQ(text, d.text) << d.ns;
  }
  std::string text;
  internal::AppendTimestampText(-1, false, 9, &text);
  EXPECT_EQ(text, "1969-12-31 23:59:59.999999999");
  text.clear();
  internal::AppendTimestampText(int64_t{951782400} * 1000000000, true, 0, &text);
  EXPECT_EQ(text, "2000-02-29");
}

TEST(CsvWrite, TextQuotingAndLoneEmptyFields) {
  WriteCSVOptions none;
  none.pandas_text = true;
  none.write_options.quoting_style = arrow::csv::QuotingStyle::None;
  // A missing or empty value alone on its row is written as "".
  auto lone = OneColumn("s", C(arrow::utf8(), {R"(["x", null, ""])"}));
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
  EXPECT_EQ(file.Read(), "\"s\",\"f\"\n\"x,y\",1.0\n\"z\",2.5\n");
  WriteCSVOptions all_valid = none;
  all_valid.write_options.quoting_style = arrow::csv::QuotingStyle::AllValid;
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
    if (i % 11 == 3) {
      EXPECT_TRUE(ints.AppendNull().ok());
    } else {
      EXPECT_TRUE(ints.Append(i * 7919 - 100000).ok());
    }
    EXPECT_TRUE(doubles.Append(i % 13 == 0 ? 1.0 / 3.0 * i : i * 0.25).ok());
    std::string s = "v" + std::to_string(i);
    if (i % 5 == 1) s += ",c";
    if (i % 7 == 2) s += "\"q\"";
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
  arrow::Status st = arrow::csv::WriteCSV(*table, options, out.get());
  return {out->Finish().ValueOrDie()->ToString(), st};
}

TEST(CsvWrite, SlicesGiveTheTextOfOneCall) {
  auto table = MixedTable(5000);
  struct Sizes {
    int64_t first_rows, target_bytes;
  } sizes[] = {{1, 64}, {100, 3000}, {4096, int64_t{4} << 20}};
  for (int pool_size : {1, 3, 8}) {
    PoolSize pool(pool_size);
    for (const auto& sz : sizes) {
      internal::SetCsvWriteSliceSizes(sz.first_rows, sz.target_bytes);
      for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(std::to_string(pool_size) + " " + std::to_string(sz.first_rows) + " " +
                     std::to_string(variant));
        WriteCSVOptions options;
        options.write_options.batch_size = variant == 2 ? 37 : 1024;
        options.write_options.include_header = variant != 1;
        options.write_options.null_string = variant == 1 ? "NA" : "";
        options.row_number_start = variant == 0 ? 0 : -1;
        ZELK_ASSIGN(prepared, internal::PrepareTableForCsv(table, options.row_number_start));
        ZELK_ASSIGN(text, ToText(table, options));
        auto expected = ArrowText(prepared, options.write_options);
        ASSERT_TRUE(expected.second.ok());
        EXPECT_EQ(text, expected.first);
      }
      // A refusal part-way: the same text before it and the same message.
      WriteCSVOptions none;
      none.write_options.quoting_style = arrow::csv::QuotingStyle::None;
      auto late = OneColumn("s", C(arrow::utf8(), {"[" + [] {
                                     std::string v;
                                     for (int i = 0; i < 3000; ++i) v += "\"v\",";
                                     return v + "\"x,y\", \"w\"]";
                                   }()}));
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
    const auto whole = text_of(1 << 20, options);
    EXPECT_EQ(whole.second.ok(), style != arrow::csv::QuotingStyle::None);
    for (int pool_size : {1, 3, 8}) {
      PoolSize pool(pool_size);
      for (int64_t first_rows : {1, 100, 4096}) {
        SCOPED_TRACE(std::to_string(pool_size) + " " + std::to_string(first_rows));
        const auto sliced = text_of(first_rows, options);
        EXPECT_EQ(sliced.first, whole.first);
        EXPECT_EQ(sliced.second.ToString(), whole.second.ToString());
      }
    }
  }
  internal::SetCsvWriteSliceSizes(4096, int64_t{4} << 20);
}

}  // namespace
}  // namespace zelk
