// CSV reader: block size, type rules, inference, the multi-line retry,
// re-chunking and dictionary unification.
#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/cast.h>
#include <arrow/io/interfaces.h>
#include <gtest/gtest.h>

#include "zelk/concatenate.h"
#include "zelk/dictionary/dict.h"
#include "zelk/io/csv.h"
#include "zelk/io/csv_internal.h"
#include "zelk/io/tests/csv_test_util.h"
#include "zelk/parallel.h"
#include "zelk/tests/foundation_test_util.h"
#include "zelk/utils.h"

namespace zelk {
namespace {

using testing::A;
using testing::C;
using testing::ChunkLengths;
using testing::CountingSource;
using testing::PoolSize;
using testing::TempFile;

// A file that only knows its size (a negative size fails the question).
class SizedFile : public arrow::io::RandomAccessFile {
 public:
  // A negative size is stored as given and turned into an error by GetSize, so one class serves
  // both the known-size cases and the failing one.
  explicit SizedFile(int64_t size) : size_(size) {}
  arrow::Status Close() override { return arrow::Status::OK(); }
  bool closed() const override { return false; }
  arrow::Result<int64_t> Tell() const override { return 0; }
  arrow::Status Seek(int64_t) override { return arrow::Status::OK(); }
  arrow::Result<int64_t> Read(int64_t, void*) override { return 0; }
  arrow::Result<std::shared_ptr<arrow::Buffer>> Read(int64_t) override {
    return std::make_shared<arrow::Buffer>(nullptr, 0);
  }
  // The counter goes up before the failure check, so a failed question counts as well. The block
  // size test reads it to tell whether the size was asked for at all.
  arrow::Result<int64_t> GetSize() override {
    ++size_calls;
    if (size_ < 0) return arrow::Status::IOError("size unknown");
    return size_;
  }
  int size_calls = 0;

 private:
  int64_t size_;
};

// The fields share one type because the block size cases vary how many there are, not what they
// hold.
std::shared_ptr<arrow::Schema> Fields(int n) {
  arrow::FieldVector f;
  for (int i = 0; i < n; ++i) f.push_back(arrow::field("c" + std::to_string(i), arrow::int64()));
  return arrow::schema(f);
}

// A computed block size is the largest of three terms: file size over chunk target rounded up, 16
// KiB per field, and 1 MiB. The result is capped at INT32_MAX. For 10485760 bytes and 100 fields
// the terms are 163840, 1638400 and 1048576, so the field term gives the answer; with 10 fields
// the first two both come to 163840 and the 1 MiB floor decides.
TEST(CsvBlockSize, FromOptionsFileSizeFieldsAndPool) {
  PoolSize pool(8);
  const int64_t n = internal::CsvChunkTarget();
  // The expected values in the table are worked out for 64 chunks, which is 8 for each of the 8
  // pool threads. With another target the divisions below would no longer match, so the test stops
  // here.
  ASSERT_EQ(n, 64);
  struct Case {
    int32_t block_size;
    int64_t file_size;
    int fields;
    int32_t expected;
    bool asks_size;
  } cases[] = {
      {1000000, -1, 10, 1000000, false},           // given: the file is not asked
      {-1, int64_t{1} << 30, 10, 16777216, true},  // 1 GiB / 64
      {0, int64_t{1} << 30, 10, 16777216, true},   // zero computes as well
      {-1, 10485760, 100, 100 * 16384, true},      // the column term wins
      {-1, 10485760, 10, 1048576, true},           // the 1 MiB floor
      {-1, 64 * 1048576 + 1, 1, 1048577, true},    // the quotient rounds up
      {-1, 1000, 200000, INT32_MAX, true},         // fields x 16 KiB beyond int32
      {-1, int64_t{1} << 40, 1, INT32_MAX, true},  // 1 TiB / 64 beyond int32
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.block_size) + " " + std::to_string(c.file_size) + " " +
                 std::to_string(c.fields));
    ReadCSVOptions options;
    options.block_size = c.block_size;
    SizedFile file(c.file_size);
    auto schema = Fields(c.fields);
    auto r = internal::CsvBlockSize(options, schema.get(), &file, n);
    ASSERT_TRUE(r.ok()) << r.status().ToString();
    EXPECT_EQ(*r, c.expected);
    // A given block size must not touch the file, and a computed one asks for its size exactly
    // once.
    EXPECT_EQ(file.size_calls, c.asks_size ? 1 : 0);
  }
  // When the size has to be computed and the file cannot tell it, the file's own IOError comes
  // back; there is no fallback to a default block size.
  ReadCSVOptions computed;
  computed.block_size = -1;
  SizedFile unsized(-1);
  auto schema = Fields(1);
  EXPECT_TRUE(internal::CsvBlockSize(computed, schema.get(), &unsized, n).status().IsIOError());
}

// One column per inferred type. The gap in f is a null that leaves the column float64, e has no
// values at all and so infers as null, and i and s repeat a value so that a category holds fewer
// entries than there are rows.
constexpr char kTyped[] =
    "i,f,b,s,t,e\n"
    "1,1.5,true,x,2020-01-01 00:00:00,\n"
    "2,2.5,false,y,2020-01-02 00:00:00,\n"
    "1,,true,x,2020-01-03 00:00:00,\n";

// A dictionary type whose value type is null acts as a placeholder: the caller picks the index
// type and the reader fills in the value type it inferred. For column i, dictionary(int8, null)
// comes back as dictionary(int8, int64).
std::shared_ptr<arrow::DataType> OpenCategory(std::shared_ptr<arrow::DataType> index) {
  return arrow::dictionary(std::move(index), arrow::null());
}

// Every case reads the same text with other options and compares the resulting types by position,
// in the order i f b s t e. The order of precedence under test is explicit column type, then
// default type, then the string rule, then plain inference.
TEST(CsvRead, TypeRules) {
  TempFile file("types.csv");
  file.Write(kTyped);
  auto utf8 = arrow::utf8();
  auto ts_s = arrow::timestamp(arrow::TimeUnit::SECOND);
  struct Case {
    std::string name;
    std::function<void(ReadCSVOptions&)> set;
    std::vector<std::shared_ptr<arrow::DataType>> expected;  // i f b s t e
  } cases[] = {
      {"inferred",
       [](ReadCSVOptions&) {},
       {arrow::int64(), arrow::float64(), arrow::boolean(), utf8, ts_s, arrow::null()}},
      {"non-numeric as string",
       [](ReadCSVOptions& o) { o.non_numeric_as_string = true; },
       {arrow::int64(), arrow::float64(), arrow::boolean(), utf8, utf8, utf8}},
      {"explicit type kept",
       [](ReadCSVOptions& o) {
         // The string rule would turn t into utf8, as the case before shows. The explicit entry
         // wins for t, while e, which has no entry, still becomes utf8.
         o.non_numeric_as_string = true;
         o.convert_options.column_types["t"] = arrow::timestamp(arrow::TimeUnit::MILLI);
       },
       {arrow::int64(), arrow::float64(), arrow::boolean(), utf8,
        arrow::timestamp(arrow::TimeUnit::MILLI), utf8}},
      {"default type before strings",
       [](ReadCSVOptions& o) {
         // The default type also covers f and b, which the string rule alone leaves as float64 and
         // boolean. Column i keeps int32 because its explicit entry comes before the default.
         o.non_numeric_as_string = true;
         o.default_column_type = arrow::utf8();
         o.convert_options.column_types["i"] = arrow::int32();
       },
       {arrow::int32(), utf8, utf8, utf8, utf8, utf8}},
      {"open category over int64",
       [](ReadCSVOptions& o) {
         o.convert_options.column_types["i"] = OpenCategory(arrow::int32());
       },
       {arrow::dictionary(arrow::int32(), arrow::int64()), arrow::float64(), arrow::boolean(), utf8,
        ts_s, arrow::null()}},
      {"open category with int8 indices",
       [](ReadCSVOptions& o) { o.convert_options.column_types["i"] = OpenCategory(arrow::int8()); },
       {arrow::dictionary(arrow::int8(), arrow::int64()), arrow::float64(), arrow::boolean(), utf8,
        ts_s, arrow::null()}},
      {"open category over strings, empty column",
       [](ReadCSVOptions& o) {
         // The string rule is applied before the placeholders are filled. Column e would infer as
         // null, but it becomes utf8 first, so its category gets utf8 values.
         o.non_numeric_as_string = true;
         o.convert_options.column_types["s"] = OpenCategory(arrow::int32());
         o.convert_options.column_types["e"] = OpenCategory(arrow::int32());
       },
       {arrow::int64(), arrow::float64(), arrow::boolean(), arrow::dictionary(arrow::int32(), utf8),
        utf8, arrow::dictionary(arrow::int32(), utf8)}},
      {"open category for a column the file lacks",
       [](ReadCSVOptions& o) {
         // A placeholder for a name that is not in the header is no error and adds no column, so
         // the types equal those of the first case.
         o.convert_options.column_types["zz"] = OpenCategory(arrow::int32());
       },
       {arrow::int64(), arrow::float64(), arrow::boolean(), utf8, ts_s, arrow::null()}},
      {"explicit dictionary with int16 indices",
       [](ReadCSVOptions& o) {
         // This dictionary type names its value type, so there is nothing to fill in and it is
         // kept as it stands, including the int16 indices.
         o.convert_options.column_types["s"] = arrow::dictionary(arrow::int16(), arrow::utf8());
       },
       {arrow::int64(), arrow::float64(), arrow::boolean(), arrow::dictionary(arrow::int16(), utf8),
        ts_s, arrow::null()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReadCSVOptions options;
    c.set(options);
    auto r = ReadCsv(file.path(), options);
    ASSERT_TRUE(r.ok()) << r.status().ToString();
    auto table = *r;
    ASSERT_TRUE(table->ValidateFull().ok());
    ASSERT_EQ(table->num_columns(), 6);
    EXPECT_EQ(table->num_rows(), 3);
    for (int i = 0; i < 6; ++i) {
      EXPECT_TRUE(table->field(i)->type()->Equals(*c.expected[i]))
          << table->field(i)->name() << ": " << table->field(i)->type()->ToString();
      // A table holds its schema and its columns separately, so a type changed in one place has to
      // be changed in the other too.
      EXPECT_TRUE(table->column(i)->type()->Equals(*table->field(i)->type()));
    }
  }
  // The category values survive the narrower indices.
  ReadCSVOptions options;
  options.convert_options.column_types["i"] = OpenCategory(arrow::int8());
  ZELK_ASSIGN(table, ReadCsv(file.path(), options));
  // Casting to the value type replaces indices by values, so the comparison does not depend on the
  // order of the dictionary entries.
  ZELK_ASSIGN(decoded, arrow::compute::Cast(arrow::Datum(table->column(0)), arrow::int64()));
  EXPECT_TRUE(decoded.chunked_array()->Equals(*C(arrow::int64(), {"[1, 2, 1]"})));
}

// 300 distinct keys need indices 0 to 299, but int8 ends at 127. The read has to fail with a range
// error instead of wrapping the indices round to wrong categories.
TEST(CsvRead, CategoryTooLargeForItsIndexTypeFails) {
  TempFile file("wide_category.csv");
  std::string text = "k\n";
  for (int i = 0; i < 300; ++i) text += std::to_string(i) + "\n";
  file.Write(text);
  ReadCSVOptions options;
  options.convert_options.column_types["k"] = OpenCategory(arrow::int8());
  auto r = ReadCsv(file.path(), options);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.status().message().find("not in range"), std::string::npos) << r.status().ToString();
}

// The number of opens shows whether inference ran: one open is the read alone, two are inference
// followed by the read. String, type and default options need the column names or types
// beforehand, and a computed block size needs the field count. A schema passed in supplies these,
// so one open is enough again.
TEST(CsvRead, SchemaInferenceRunsOnlyWhenNeeded) {
  CountingSource src(kTyped);
  struct Case {
    std::string name;
    std::function<void(ReadCSVOptions&)> set;
    bool with_schema;
    int opens;
  } cases[] = {
      {"nothing needs it", [](ReadCSVOptions& o) { o.block_size = 500000; }, false, 1},
      {"strings", [](ReadCSVOptions& o) { o.non_numeric_as_string = true; }, false, 2},
      {"column types",
       [](ReadCSVOptions& o) { o.convert_options.column_types["i"] = arrow::int32(); }, false, 2},
      {"default type", [](ReadCSVOptions& o) { o.default_column_type = arrow::utf8(); }, false, 2},
      {"computed block size", [](ReadCSVOptions& o) { o.block_size = -1; }, false, 2},
      {"schema given",
       [](ReadCSVOptions& o) {
         o.non_numeric_as_string = true;
         o.block_size = -1;
       },
       true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReadCSVOptions options;
    c.set(options);
    std::shared_ptr<arrow::Schema> schema;
    if (c.with_schema) {
      ZELK_ASSIGN(inferred, ReadCsvSchema(src.source(), options));
      schema = inferred;
    }
    // Getting the schema above opens the same source, so the counter is cleared to count just the
    // read under test.
    src.opens->store(0);
    auto r = ReadCsv(src.source(), options, schema);
    ASSERT_TRUE(r.ok()) << r.status().ToString();
    EXPECT_EQ(src.opens->load(), c.opens);
    EXPECT_EQ((*r)->num_rows(), 3);
  }
}

TEST(CsvRead, ZeroBlockSizeReachesInference) {
  CountingSource src(kTyped);
  ReadCSVOptions options;
  options.block_size = 0;
  // Unlike -1, a zero block size is handed on to the inference step, which rejects it. Both entry
  // points therefore fail as long as no schema is given.
  EXPECT_FALSE(ReadCsv(src.source(), options).ok());
  EXPECT_FALSE(ReadCsvSchema(src.source(), options).ok());
  // With the schema given, zero computes the block size.
  ReadCSVOptions infer;
  ZELK_ASSIGN(schema, ReadCsvSchema(src.source(), infer));
  ZELK_ASSIGN(table, ReadCsv(src.source(), options, schema));
  EXPECT_EQ(table->num_rows(), 3);
}

TEST(CsvRead, CommentIsNotImplemented) {
  TempFile file("comment.csv");
  // The text is valid and holds no comment character, so it is the option itself that is refused,
  // before any question of content.
  file.Write("a\n1\n");
  ReadCSVOptions options;
  options.comment = "#";
  EXPECT_TRUE(ReadCsv(file.path(), options).status().IsNotImplemented());
  EXPECT_TRUE(ReadCsvSchema(file.path(), options).status().IsNotImplemented());
}

TEST(CsvRead, MissingFileAndDirectory) {
  ReadCSVOptions options;
  auto missing = ReadCsv("/nonexistent-zelk-dir/x.csv", options);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.status().IsIOError()) << missing.status().ToString();
  // The path has to appear in the message so that a caller can tell which file failed.
  EXPECT_NE(missing.status().message().find("/nonexistent-zelk-dir/x.csv"), std::string::npos);
  EXPECT_FALSE(ReadCsvSchema("/nonexistent-zelk-dir/x.csv", options).ok());
  // The temporary directory exists, so this covers a path that is present but is not a readable
  // file.
  EXPECT_FALSE(ReadCsv(::testing::TempDir(), options).ok());
}

// The decision rests on the message text and on whether newlines_in_values was already on, which
// is the second argument. The out-of-sync message counts with either flag value. A wrong column
// count counts only with the flag off, since a row cut inside a quoted value looks just like a
// short row; with the flag on, the row is really malformed. Conversion and open errors never
// depend on line ends. If the wording of the parser's messages changes, this matching has to
// follow.
TEST(CsvRetry, FailureKinds) {
  const std::string sync =
      "CSV parser got out of sync with chunker. This can mean the data file contains cell values "
      "spanning multiple lines; please consider enabling the option 'newlines_in_values'.";
  struct Case {
    arrow::Status status;
    bool flag;
    bool retried;
  } cases[] = {
      {arrow::Status::Invalid(sync), false, true},
      {arrow::Status::Invalid(sync), true, true},
      {arrow::Status::Invalid("CSV parse error: Expected 2 columns, got 1: y6\""), false, true},
      {arrow::Status::Invalid("CSV parse error: Row #7: Expected 2 columns, got 1: y"), false,
       true},
      {arrow::Status::Invalid("CSV parse error: Expected 2 columns, got 3: 1,2,3"), true, false},
      {arrow::Status::Invalid("In CSV column #0: CSV conversion error to int64: invalid value 'x'"),
       false, false},
      {arrow::Status::IOError("Failed to open local file"), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(internal::IsMultiLineValueFailure(c.status, c.flag), c.retried)
        << c.status.ToString();
  }
}

// Rows whose second value spans two lines, cut by small blocks.
std::string MultiLineText(int rows) {
  // Row 5 becomes 5,"x on one line and y5" on the next, so a block that ends at the first line end
  // cuts the record in half.
  std::string text = "a,b\n";
  for (int i = 0; i < rows; ++i) text += std::to_string(i) + ",\"x\ny" + std::to_string(i) + "\"\n";
  return text;
}

TEST(CsvRetry, QuotedLineEndsReadAgainFromTheStart) {
  CountingSource src(MultiLineText(200));
  ReadCSVOptions options;
  // A record takes 9 to 13 bytes and the 200 rows make 2384 bytes, so 64-byte blocks give many
  // cuts and some fall inside a quoted value.
  options.block_size = 64;
  ZELK_ASSIGN(table, ReadCsv(src.source(), options));
  // The first open is the failed attempt and the second is the retry. The source is opened afresh,
  // so rows parsed before the failure cannot turn up twice, which the row count below confirms.
  EXPECT_EQ(src.opens->load(), 2);
  ReadCSVOptions flagged = options;
  flagged.parse_options.newlines_in_values = true;
  ZELK_ASSIGN(expected, ReadCsv(src.source(), flagged));
  EXPECT_EQ(table->num_rows(), 200);
  EXPECT_TRUE(table->Equals(*expected));
  EXPECT_EQ(table->column(1)->GetScalar(5).ValueOrDie()->ToString(), "x\ny5");

  // Inference retries the same way.
  ZELK_ASSIGN(schema, ReadCsvSchema(src.source(), options));
  EXPECT_EQ(schema->ToString(), "a: int64\nb: string");
}

TEST(CsvRetry, OneRetryAndOtherFailuresAtOnce) {
  ReadCSVOptions options;
  options.block_size = 64;
  {
    SCOPED_TRACE("the second failure is returned");
    // The quoted line ends make the first attempt fail and switch the flag on. The second attempt
    // gets past them and stops at the last row, which has three values for two columns. That error
    // is the one reported, and two opens show there is no third try.
    CountingSource src(MultiLineText(50) + "1,2,3\n");
    auto r = ReadCsv(src.source(), options);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.status().message().find("Expected 2 columns, got 3"), std::string::npos)
        << r.status().ToString();
    EXPECT_EQ(src.opens->load(), 2);
  }
  {
    SCOPED_TRACE("a conversion error is not retried");
    CountingSource src("a\n1\nx\n");
    ReadCSVOptions typed = options;
    typed.convert_options.column_types["a"] = arrow::int64();
    // The explicit column type would cause an inference open of its own. Passing the schema avoids
    // it, so the single open counted below means a single read attempt.
    auto schema = arrow::schema({arrow::field("a", arrow::int64())});
    auto r = ReadCsv(src.source(), typed, schema);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(src.opens->load(), 1);
  }
  {
    SCOPED_TRACE("a bad row with the flag already on");
    CountingSource src("a,b\n1,2\n1,2,3\n");
    ReadCSVOptions flagged = options;
    // With the flag on, a second read would run with the same settings and fail the same way, so
    // the error is returned after one open.
    flagged.parse_options.newlines_in_values = true;
    EXPECT_FALSE(ReadCsv(src.source(), flagged).ok());
    EXPECT_EQ(src.opens->load(), 1);
  }
}

// Rows are spread evenly and the first pieces take the remainder: 10 rows in 4 pieces give 3, 3,
// 2, 2. A count of zero returns the very same object. With more pieces than rows, 3 rows in 5, the
// last pieces are empty but kept, so the number of chunks is still the one asked for.
TEST(CsvRechunk, PieceLengths) {
  auto column = C(arrow::int64(), {"[0, 1, 2]", "[3, 4, 5, 6, 7, 8, 9]"});
  ZELK_ASSIGN(same, internal::RechunkConcat(column, 0));
  EXPECT_EQ(same.get(), column.get());
  ZELK_ASSIGN(four, internal::RechunkConcat(column, 4));
  EXPECT_EQ(ChunkLengths(four), (std::vector<int64_t>{3, 3, 2, 2}));
  EXPECT_TRUE(four->Equals(*column));
  auto small = C(arrow::utf8(), {R"(["a"])", R"(["b", null])"});
  ZELK_ASSIGN(five, internal::RechunkConcat(small, 5));
  EXPECT_EQ(ChunkLengths(five), (std::vector<int64_t>{1, 1, 1, 0, 0}));
  EXPECT_TRUE(five->Equals(*small));
}

TEST(CsvRechunk, StringPiecesKeepOneType) {
  const int64_t saved = internal::GetLargeStringThreshold();
  // The threshold is global state. It is restored before the first assertion because a failing
  // ASSERT leaves the function at once, and later tests would then run with a limit of 8 bytes.
  internal::SetLargeStringThreshold(8);
  auto column = C(arrow::utf8(), {R"(["aaaa", "bbbb"])", R"(["cccc"])", R"(["d", "e"])"});
  auto r = internal::RechunkConcat(column, 2);  // pieces of 12 and 2 value bytes
  internal::SetLargeStringThreshold(saved);
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  // The first piece exceeds the 8-byte threshold and needs large_utf8; the second, with 2 bytes,
  // would not. The chunks of one column must share a type, so both are widened.
  EXPECT_TRUE((*r)->type()->Equals(*arrow::large_utf8()));
  EXPECT_EQ(ChunkLengths(*r), (std::vector<int64_t>{3, 2}));
  ASSERT_TRUE((*r)->ValidateFull().ok());
  // Equality also compares types, so the pieces are cast back to utf8 before their values are
  // checked against the input.
  ZELK_ASSIGN(back, CastTo(arrow::Datum(*r), arrow::utf8(), true, false));
  EXPECT_TRUE(back.chunked_array()->Equals(*column));
}

std::string FixedWidthRows(int rows) {
  std::string text = "value\n";
  char buf[16];
  for (int i = 0; i < rows; ++i) {
    // Seven digits and a line end make 8 bytes per row, so a block of 800 bytes holds about 100
    // rows and the row count controls the number of chunks.
    std::snprintf(buf, sizeof(buf), "%07d\n", i);
    text += buf;
  }
  return text;
}

TEST(CsvRechunk, ReadTablesOfMoreThanTheTargetChunkCount) {
  PoolSize pool(2);  // 16 chunks
  for (int chunks : {16, 17}) {
    SCOPED_TRACE(chunks);
    TempFile file("rechunk" + std::to_string(chunks) + ".csv");
    // With the 6-byte header, 1550 rows are 12406 bytes, or 15.5 blocks of 800, which gives 16
    // chunks. 1650 rows are 13206 bytes, or 16.5 blocks, which gives 17, one above the target.
    file.Write(FixedWidthRows(chunks == 16 ? 1550 : 1650));
    ReadCSVOptions options;
    options.block_size = 800;
    options.rechunk = false;
    ZELK_ASSIGN(raw, ReadCsv(file.path(), options));
    ASSERT_EQ(raw->column(0)->num_chunks(), chunks);  // precondition of the case
    options.rechunk = true;
    ZELK_ASSIGN(table, ReadCsv(file.path(), options));
    // Table equality ignores where chunks begin and end, so this checks the values and the lengths
    // are checked separately below.
    EXPECT_TRUE(table->Equals(*raw));
    const auto lengths = ChunkLengths(table->column(0));
    if (chunks == 16) {
      // Exactly at the target the chunks stay as they were read, even though they are uneven.
      EXPECT_EQ(lengths, ChunkLengths(raw->column(0)));
    } else {
      ASSERT_EQ(lengths.size(), 16u);
      // For 1650 rows q is 103 and r is 2, so the first two chunks have 104 rows and the other
      // fourteen have 103.
      const int64_t q = table->num_rows() / 16;
      const int64_t r = table->num_rows() % 16;
      for (int64_t i = 0; i < 16; ++i) EXPECT_EQ(lengths[i], q + (i < r ? 1 : 0)) << i;
    }
  }
}

TEST(CsvRechunk, CategoriesShareOneDictionary) {
  PoolSize pool(1);  // 8 chunks
  TempFile file("categories.csv");
  std::string text = "k,v\n";
  const char* keys[] = {"red", "green", "blue", "cyan", "teal"};
  // The i / 13 term shifts the key sequence every 13 rows, so blocks meet the keys in different
  // orders. Dictionaries built block by block would then differ, which is what makes unification
  // necessary.
  for (int i = 0; i < 2000; ++i)
    text += std::string(keys[(i * 7 + i / 13) % 5]) + "," + std::to_string(i) + "\n";
  file.Write(text);
  for (bool rechunk : {false, true}) {
    SCOPED_TRACE(rechunk);
    ReadCSVOptions options;
    // The text is close to 19000 bytes, so blocks of 1000 give well over the 8 target chunks and
    // the rechunk option has something to merge.
    options.block_size = 1000;
    options.rechunk = rechunk;
    options.convert_options.column_types["k"] = OpenCategory(arrow::int32());
    ZELK_ASSIGN(table, ReadCsv(file.path(), options));
    ASSERT_TRUE(table->ValidateFull().ok());
    auto k = table->GetColumnByName("k");
    EXPECT_GT(k->num_chunks(), 1);
    EXPECT_EQ(k->num_chunks() == 8, rechunk);
    // This has to hold with and without re-chunking: unification does not depend on the chunks
    // being merged.
    EXPECT_TRUE(IsIdenticalDictionary(k));
    ZELK_ASSIGN(decoded, arrow::compute::Cast(arrow::Datum(k), arrow::utf8()));
    // Rows from the start, middle and end show that indices were remapped along with the
    // dictionary. Row 999 gives (6993 + 76) % 5 = 4, teal, and row 1999 gives (13993 + 153) % 5 =
    // 1, green.
    for (int i : {0, 999, 1999}) {
      EXPECT_EQ(decoded.chunked_array()->GetScalar(i).ValueOrDie()->ToString(),
                keys[(i * 7 + i / 13) % 5]);
    }
  }
}

TEST(CsvRead, FromAPoolThreadReadsSerially) {
  TempFile file("pool_thread.csv");
  file.Write(FixedWidthRows(1650));
  ReadCSVOptions options;
  options.block_size = 800;
  ZELK_ASSIGN(expected, ReadCsv(file.path(), options));
  // The expected table is read before the pool shrinks to one thread. Work on that thread that
  // waited for another pool task would wait for ever, so a read from inside the pool must not
  // depend on one.
  PoolSize pool(1);
  std::shared_ptr<arrow::Table> inside;
  ASSERT_TRUE(internal::ParallelFor(1, [&](int64_t) -> arrow::Status {
                ARROW_ASSIGN_OR_RAISE(inside, ReadCsv(file.path(), options));
                return arrow::Status::OK();
              }).ok());
  // The result leaves the lambda through a captured variable, so a null here would mean the body
  // never stored a table.
  ASSERT_NE(inside, nullptr);
  EXPECT_TRUE(inside->Equals(*expected));
  // Schema inference and the computed block size from a pool thread too.
  ReadCSVOptions inferred;
  inferred.block_size = -1;
  // The column is numeric, so the string rule leaves its type alone and the table can be compared
  // with the one read without it. The option is there to force inference inside the pool.
  inferred.non_numeric_as_string = true;
  std::shared_ptr<arrow::Table> typed;
  ASSERT_TRUE(internal::ParallelFor(1, [&](int64_t) -> arrow::Status {
                ARROW_ASSIGN_OR_RAISE(typed, ReadCsv(file.path(), inferred));
                return arrow::Status::OK();
              }).ok());
  ASSERT_NE(typed, nullptr);
  EXPECT_TRUE(typed->Equals(*expected));
}

}  // namespace
}  // namespace zelk
