// Parquet reading and writing: projection with the stored index columns, the
// pandas metadata rewrite, fields the metadata does not describe, text read
// through its dictionary, and damaged or missing files.
#include "zelk/io/parquet.h"

#include <fstream>
#include <iterator>

#include <arrow/api.h>
#include <arrow/io/file.h>
#include <arrow/util/key_value_metadata.h>
#include <gtest/gtest.h>
#include <parquet/arrow/reader.h>
#include <parquet/arrow/writer.h>

#include "exception_names/exception_names.h"
#include "zelk/io/tests/csv_test_util.h"

namespace zelk {
namespace {

using zelk::testing::TempFile;

// Fields a, b, i0 (a stored index level) and x (not described), three rows.
const char* kPandas = R"({"index_columns": ["i0"], "column_indexes": [], "columns": [)"
                      R"({"name": "a", "field_name": "a"}, {"name": "b", "field_name": "b"},)"
                      R"({"name": null, "field_name": "i0"}]})";

std::shared_ptr<arrow::Table> Sample(const std::string& pandas = kPandas) {
  arrow::Int64Builder builder;
  EXPECT_TRUE(builder.AppendValues({1, 2, 3}).ok());
  auto values = builder.Finish().ValueOrDie();
  auto schema =
      arrow::schema({arrow::field("a", arrow::int64()), arrow::field("b", arrow::int64()),
                     arrow::field("i0", arrow::int64()), arrow::field("x", arrow::int64())});
  if (!pandas.empty())
    schema = schema->WithMetadata(arrow::key_value_metadata({"pandas"}, {pandas}));
  return arrow::Table::Make(schema, {values, values, values, values});
}

std::vector<std::string> Names(const arrow::Table& table) { return table.schema()->field_names(); }

TEST(Parquet, ProjectionAddsStoredIndexColumnsOnce) {
  TempFile file("sample.parquet");
  ASSERT_TRUE(WriteParquet(Sample(), file.path(), {}).ok());
  auto all = ReadParquet(file.path(), nullptr).ValueOrDie();
  // Every field, the undescribed one too, with the metadata as stored.
  EXPECT_EQ(Names(*all), (std::vector<std::string>{"a", "b", "i0", "x"}));
  EXPECT_EQ(all->schema()->metadata()->Get("pandas").ValueOrDie(), kPandas);
  ReadParquetOptions options{{"x", "b"}};
  auto some = ReadParquet(file.path(), &options).ValueOrDie();
  EXPECT_EQ(Names(*some), (std::vector<std::string>{"x", "b", "i0"}));
  EXPECT_EQ(some->num_rows(), 3);
  const std::string rewritten = some->schema()->metadata()->Get("pandas").ValueOrDie();
  EXPECT_NE(rewritten.find(R"("columns":[{"field_name":"b")"), std::string::npos) << rewritten;
  EXPECT_EQ(rewritten.find(R"("field_name":"a")"), std::string::npos) << rewritten;
  ReadParquetOptions index_too{{"i0", "a"}};
  EXPECT_EQ(Names(*ReadParquet(file.path(), &index_too).ValueOrDie()),
            (std::vector<std::string>{"i0", "a"}));
  ReadParquetOptions missing{{"nope"}};
  auto refused = ReadParquet(file.path(), &missing);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().message().rfind("KeyError: column 'nope'", 0), 0u)
      << refused.status().ToString();
  EXPECT_EQ(ReadParquetSchema(file.path(), nullptr).ValueOrDie()->num_fields(), 4);
}

TEST(Parquet, MetadataRewrite) {
  auto schema = Sample(R"({"index_columns": [{"kind": "range", "start": 0}, "i0"], "columns": []})")
                    ->schema();
  std::vector<std::string> columns{"a"};
  ASSERT_TRUE(ProjectTargetMetadata(schema, columns, true).ok());
  EXPECT_EQ(columns, (std::vector<std::string>{"a", "i0"}));
  auto bad = Sample(R"({"index_columns": [7], "columns": []})")->schema();
  auto refused = ProjectTargetMetadata(bad, columns, true);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().message(), "TypeError: Unknown index node!");
  // Without adding index columns: "index_columns" keeps the requested levels.
  std::vector<std::string> feather{"b", "i0"};
  auto kept = ProjectTargetMetadata(Sample()->schema(), feather, false).ValueOrDie();
  EXPECT_EQ(feather.size(), 2u);
  EXPECT_NE(kept->Get("pandas").ValueOrDie().find(R"("index_columns":["i0"])"), std::string::npos);
  std::vector<std::string> none{"a"};
  EXPECT_EQ(ProjectTargetMetadata(Sample("")->schema(), none, true).ValueOrDie(), nullptr);
  EXPECT_EQ(ProjectTargetMetadata(Sample("null")->schema(), none, true).ValueOrDie(), nullptr);
  auto not_json = Sample("{not json")->schema();
  EXPECT_FALSE(ProjectTargetMetadata(not_json, none, true).ok());
}

// The "pandas" text is outside input: a selection of columns must not copy a
// deeply nested value (the copy recursed until the stack overflowed) nor take
// the later of two equal keys.
TEST(Parquet, HostileMetadataIsRefusedBeforeTheRewrite) {
  const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {R"({"index_columns": )" + deep + R"(, "columns": []})",
       "read_parquet: the file's pandas metadata is nested deeper than 32 levels"},
      {R"({"index_columns": [], "columns": [)" + deep + "]}",
       "read_parquet: the file's pandas metadata is nested deeper than 32 levels"},
      {R"({"index_columns": [], "index_columns": ["i0"], "columns": []})",
       "read_parquet: the file's pandas metadata has the key \"index_columns\" twice in one "
       "object"},
      {"[1, 2]", "TypeError: read_parquet: the file's pandas metadata is not a JSON object"},
      {R"({"columns": []})",
       "KeyError: read_parquet: the file's pandas metadata has no \"index_columns\""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> columns{"a"};
    auto refused = ProjectTargetMetadata(Sample(c.text)->schema(), columns, true);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.status().message(), c.message);
  }
  TempFile file("deep.parquet");
  ASSERT_TRUE(WriteParquet(Sample(cases[0].text), file.path(), {}).ok());
  ReadParquetOptions options{{"a"}};
  EXPECT_EQ(ReadParquet(file.path(), &options).status().message(), cases[0].message);
}

// Rows of short texts (missing every seventh, empty every fifth) in a string
// and a large_string column, an integer beside them.
std::shared_ptr<arrow::Table> Texts(int64_t rows) {
  arrow::StringBuilder small;
  arrow::LargeStringBuilder large;
  arrow::Int64Builder numbers;
  const char* words[] = {"", "a", "bb", "\xc3\xbf\xc3\xa9", "some longer text"};
  for (int64_t i = 0; i < rows; ++i) {
    if (i % 7 == 3) {
      EXPECT_TRUE(small.AppendNull().ok());
      EXPECT_TRUE(large.AppendNull().ok());
    } else {
      EXPECT_TRUE(small.Append(i % 5 == 0 ? "" : words[i % 4 + 1]).ok());
      EXPECT_TRUE(large.Append(words[(i / 3) % 5]).ok());
    }
    EXPECT_TRUE(numbers.Append(i).ok());
  }
  auto schema =
      arrow::schema({arrow::field("s", arrow::utf8()), arrow::field("l", arrow::large_utf8()),
                     arrow::field("n", arrow::int64())});
  return arrow::Table::Make(schema, {small.Finish().ValueOrDie(), large.Finish().ValueOrDie(),
                                     numbers.Finish().ValueOrDie()});
}

// The file as Arrow's own reader gives it, value by value.
std::shared_ptr<arrow::Table> PlainRead(const std::string& path) {
  auto file = arrow::io::ReadableFile::Open(path).ValueOrDie();
  auto reader = parquet::arrow::OpenFile(file, arrow::default_memory_pool()).ValueOrDie();
  std::shared_ptr<arrow::Table> table;
  EXPECT_TRUE(reader->ReadTable(&table).ok());
  return table;
}

TEST(Parquet, DictionaryEncodedTextKeepsItsTypeValuesAndMissingValues) {
  TempFile file("texts.parquet");
  ASSERT_TRUE(WriteParquet(Texts(10000), file.path(), {"snappy", 3000}).ok());
  const auto plain = PlainRead(file.path());
  for (const ReadParquetOptions& options :
       {ReadParquetOptions{}, ReadParquetOptions{{"l", "n"}}, ReadParquetOptions{{"s"}}}) {
    auto read = ReadParquet(file.path(), &options).ValueOrDie();
    ASSERT_TRUE(read->ValidateFull().ok());
    for (int i = 0; i < read->num_columns(); ++i) {
      const std::string& name = read->schema()->field(i)->name();
      auto expected = plain->GetColumnByName(name);
      ASSERT_NE(expected, nullptr) << name;
      EXPECT_TRUE(read->schema()->field(i)->type()->Equals(*expected->type()))
          << name << ": " << read->schema()->field(i)->type()->ToString();
      EXPECT_TRUE(read->column(i)->Equals(*expected)) << name;
    }
  }
  // Flipped bytes in the pages: an error or a valid table, never a crash.
  std::string damaged = file.Read();
  for (size_t k = 8; k < damaged.size() * 3 / 4; k += 11) damaged[k] ^= 0x21;
  TempFile corrupt("texts-corrupt.parquet");
  corrupt.Write(damaged);
  auto read = ReadParquet(corrupt.path(), nullptr);
  if (read.ok()) {
    EXPECT_TRUE((*read)->ValidateFull().ok());
  }
}

// Columns of every kind a column chunk holds (numbers and booleans with
// missing values, times, a list, a struct, text with and without a
// dictionary, few texts read through the dictionary), over uneven row groups.
std::shared_ptr<arrow::Table> Mixed(int64_t rows) {
  arrow::Int64Builder numbers;
  arrow::DoubleBuilder reals;
  arrow::BooleanBuilder flags;
  arrow::TimestampBuilder times(arrow::timestamp(arrow::TimeUnit::NANO),
                                arrow::default_memory_pool());
  auto items = std::make_shared<arrow::Int32Builder>();
  arrow::ListBuilder lists(arrow::default_memory_pool(), items);
  arrow::StringBuilder texts;
  // Few distinct texts without missing ones: up to 16 bytes, and longer.
  arrow::StringBuilder words;
  arrow::StringBuilder longer;
  const char* few[] = {"", "x", "\xc3\xbf", "exactly16bytes!!", "R"};
  for (int64_t i = 0; i < rows; ++i) {
    EXPECT_TRUE(words.Append(few[i * 31 % 5]).ok());
    EXPECT_TRUE(longer.Append(i % 3 == 0 ? "seventeen bytes.." : few[i % 5]).ok());
    EXPECT_TRUE((i % 11 == 4 ? numbers.AppendNull() : numbers.Append(i * 7919 % 10007)).ok());
    EXPECT_TRUE((i % 13 == 5 ? reals.AppendNull() : reals.Append(i * 0.25)).ok());
    EXPECT_TRUE((i % 17 == 6 ? flags.AppendNull() : flags.Append(i % 3 == 0)).ok());
    EXPECT_TRUE(times.Append(1700000000000000000 + i * 86400000000000LL).ok());
    if (i % 9 == 2) {
      EXPECT_TRUE(lists.AppendNull().ok());
    } else {
      EXPECT_TRUE(lists.Append().ok());
      for (int64_t k = 0; k < i % 4; ++k)
        EXPECT_TRUE(items->Append(static_cast<int32_t>(i + k)).ok());
    }
    EXPECT_TRUE((i % 19 == 7 ? texts.AppendNull() : texts.Append("t" + std::to_string(i))).ok());
  }
  auto n = numbers.Finish().ValueOrDie();
  auto r = reals.Finish().ValueOrDie();
  auto pair = arrow::StructArray::Make(arrow::ArrayVector{n, r}, std::vector<std::string>{"n", "r"})
                  .ValueOrDie();
  auto schema =
      arrow::schema({arrow::field("n", arrow::int64()), arrow::field("r", arrow::float64()),
                     arrow::field("f", arrow::boolean()),
                     arrow::field("t", arrow::timestamp(arrow::TimeUnit::NANO)),
                     arrow::field("l", arrow::list(arrow::int32())),
                     arrow::field("p", pair->type()), arrow::field("s", arrow::utf8()),
                     arrow::field("w", arrow::utf8()), arrow::field("g", arrow::utf8())});
  return arrow::Table::Make(schema, {n, r, flags.Finish().ValueOrDie(), times.Finish().ValueOrDie(),
                                     lists.Finish().ValueOrDie(), pair, texts.Finish().ValueOrDie(),
                                     words.Finish().ValueOrDie(), longer.Finish().ValueOrDie()});
}

// Every field, any selection, at pool sizes 1 and 4: the values, missing
// values and types of Arrow's own read, in chunks no longer than the share
// of the rows per pool thread (or 131072 rows); a file of no rows too.
TEST(Parquet, ColumnChunksReadAsArrowReadsThem) {
  const int before = arrow::GetCpuThreadPoolCapacity();
  TempFile file("mixed.parquet");
  TempFile empty("empty.parquet");
  // Dictionary pages small enough for the text to fall back to plain pages.
  auto properties = parquet::WriterProperties::Builder()
                        .dictionary_pagesize_limit(512)
                        ->data_pagesize(1024)
                        ->build();
  {
    auto out = arrow::io::FileOutputStream::Open(file.path()).ValueOrDie();
    ASSERT_TRUE(parquet::arrow::WriteTable(*Mixed(300001), arrow::default_memory_pool(), out, 70000,
                                           properties)
                    .ok());
    ASSERT_TRUE(out->Close().ok());
  }
  ASSERT_TRUE(WriteParquet(Mixed(0), empty.path(), {}).ok());
  const auto plain = PlainRead(file.path());
  for (int pool : {1, 4}) {
    ASSERT_TRUE(arrow::SetCpuThreadPoolCapacity(pool).ok());
    const int64_t longest = std::max<int64_t>((300001 + pool - 1) / pool, 131072);
    for (const ReadParquetOptions& options :
         {ReadParquetOptions{}, ReadParquetOptions{{"s", "l", "n"}},
          ReadParquetOptions{{"p", "g", "w"}}}) {
      auto read = ReadParquet(file.path(), &options).ValueOrDie();
      ASSERT_TRUE(read->ValidateFull().ok());
      ASSERT_EQ(read->num_rows(), 300001);
      if (!options.columns.empty()) {
        EXPECT_EQ(Names(*read), options.columns);
      }
      for (int i = 0; i < read->num_columns(); ++i) {
        const std::string& name = read->schema()->field(i)->name();
        auto expected = plain->GetColumnByName(name);
        ASSERT_NE(expected, nullptr) << name;
        EXPECT_TRUE(read->schema()->field(i)->type()->Equals(*expected->type())) << name;
        EXPECT_TRUE(read->column(i)->Equals(*expected)) << name << " at pool " << pool;
        for (const auto& chunk : read->column(i)->chunks()) EXPECT_LE(chunk->length(), longest);
      }
    }
    auto none = ReadParquet(empty.path(), nullptr).ValueOrDie();
    ASSERT_TRUE(none->ValidateFull().ok());
    EXPECT_EQ(none->num_rows(), 0);
    EXPECT_EQ(Names(*none),
              (std::vector<std::string>{"n", "r", "f", "t", "l", "p", "s", "w", "g"}));
    EXPECT_TRUE(none->schema()->field(4)->type()->Equals(*arrow::list(arrow::int32())));
  }
  ASSERT_TRUE(arrow::SetCpuThreadPoolCapacity(before).ok());
}

// Pages of one row group of 300001 rows decode in pieces of rows side by side
// (missing values and booleans whose bits pieces share): Arrow's own read.
TEST(Parquet, LongPagesReadInPiecesAsArrowReadsThem) {
  const int before = arrow::GetCpuThreadPoolCapacity();
  TempFile file("long-pages.parquet");
  auto properties = parquet::WriterProperties::Builder()
                        .dictionary_pagesize_limit(int64_t{1} << 30)
                        ->data_pagesize(int64_t{1} << 30)
                        ->build();
  {
    auto out = arrow::io::FileOutputStream::Open(file.path()).ValueOrDie();
    ASSERT_TRUE(parquet::arrow::WriteTable(*Mixed(300001), arrow::default_memory_pool(), out,
                                           300001, properties)
                    .ok());
    ASSERT_TRUE(out->Close().ok());
  }
  const auto plain = PlainRead(file.path());
  for (int pool : {1, 4, 8}) {
    ASSERT_TRUE(arrow::SetCpuThreadPoolCapacity(pool).ok());
    ReadParquetOptions options{{"n", "r", "f", "t", "w"}};
    auto read = ReadParquet(file.path(), &options).ValueOrDie();
    ASSERT_TRUE(read->ValidateFull().ok());
    for (int i = 0; i < read->num_columns(); ++i) {
      const std::string& name = read->schema()->field(i)->name();
      EXPECT_TRUE(read->column(i)->Equals(*plain->GetColumnByName(name)))
          << name << " at pool " << pool;
    }
  }
  ASSERT_TRUE(arrow::SetCpuThreadPoolCapacity(before).ok());
}

// Dictionary-encoded text whose values all have one width (no bytes, one,
// three in long runs and in packed runs, a whole word), beside one with a
// missing value and one of uneven widths, as plain and large text, in pages
// of few rows and in one long page: Arrow's own read at pool sizes 1 and 4.
TEST(Parquet, TextOfOneWidthReadAsArrowReadsIt) {
  const int before = arrow::GetCpuThreadPoolCapacity();
  const int64_t rows = 200003;
  arrow::StringBuilder empty, one, runs, word, missing, uneven;
  arrow::LargeStringBuilder large;
  const char* codes[] = {"A", "N", "R"};
  const char* triples[] = {"AIR", "FOB", "MAI", "SHP", "TRK"};
  const char* words[] = {"exactly16bytes!!", "sixteen bytes...", "0123456789abcdef"};
  const char* widths[] = {"AIR", "MAIL", "REG AIR", "", "TRUCK"};
  for (int64_t i = 0; i < rows; ++i) {
    ASSERT_TRUE(empty.Append("").ok());
    ASSERT_TRUE(one.Append(codes[i * 7 % 3]).ok());
    // Runs of 1000 rows, then rows that change every row.
    ASSERT_TRUE(runs.Append(triples[i < rows / 2 ? i / 1000 % 5 : i * 13 % 5]).ok());
    ASSERT_TRUE(word.Append(words[i * 5 % 3]).ok());
    ASSERT_TRUE((i == rows / 3 ? missing.AppendNull() : missing.Append(codes[i % 3])).ok());
    ASSERT_TRUE(uneven.Append(widths[i * 11 % 5]).ok());
    ASSERT_TRUE(large.Append(triples[i * 3 % 5]).ok());
  }
  std::vector<std::shared_ptr<arrow::Array>> arrays;
  for (arrow::ArrayBuilder* b : std::initializer_list<arrow::ArrayBuilder*>{
           &empty, &one, &runs, &word, &missing, &uneven, &large}) {
    arrays.push_back(b->Finish().ValueOrDie());
  }
  auto schema = arrow::schema({arrow::field("e", arrow::utf8()), arrow::field("o", arrow::utf8()),
                               arrow::field("r", arrow::utf8()), arrow::field("w", arrow::utf8()),
                               arrow::field("m", arrow::utf8()), arrow::field("u", arrow::utf8()),
                               arrow::field("l", arrow::large_utf8())});
  auto table = arrow::Table::Make(schema, arrays);
  for (int64_t page : {int64_t{4096}, int64_t{1} << 30}) {
    TempFile file("one-width.parquet");
    auto properties = parquet::WriterProperties::Builder().data_pagesize(page)->build();
    {
      auto out = arrow::io::FileOutputStream::Open(file.path()).ValueOrDie();
      ASSERT_TRUE(
          parquet::arrow::WriteTable(*table, arrow::default_memory_pool(), out, 150000, properties)
              .ok());
      ASSERT_TRUE(out->Close().ok());
    }
    const auto plain = PlainRead(file.path());
    for (int pool : {1, 4}) {
      ASSERT_TRUE(arrow::SetCpuThreadPoolCapacity(pool).ok());
      auto read = ReadParquet(file.path(), nullptr).ValueOrDie();
      ASSERT_TRUE(read->ValidateFull().ok());
      for (int i = 0; i < read->num_columns(); ++i) {
        const std::string& name = read->schema()->field(i)->name();
        EXPECT_TRUE(read->column(i)->Equals(*plain->GetColumnByName(name)))
            << name << " at pool " << pool << ", pages of " << page << " bytes";
      }
    }
  }
  ASSERT_TRUE(arrow::SetCpuThreadPoolCapacity(before).ok());
}

TEST(Parquet, DamagedAndMissingFilesAreErrors) {
  TempFile good("good.parquet");
  ASSERT_TRUE(WriteParquet(Sample(), good.path(), {"zstd", 1}).ok());
  std::ifstream in(good.path(), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  TempFile truncated("truncated.parquet");
  truncated.Write(bytes.substr(0, bytes.size() / 2));
  EXPECT_FALSE(ReadParquet(truncated.path(), nullptr).ok());
  TempFile garbage("garbage.parquet");
  garbage.Write("PAR1" + std::string(300, '\x5a') + "PAR1");
  EXPECT_FALSE(ReadParquet(garbage.path(), nullptr).ok());
  // Flipped bytes in the data pages: an error or a table, never a crash.
  std::string damaged = bytes;
  for (size_t k = 8; k < damaged.size() / 2; k += 5) damaged[k] ^= 0x5a;
  TempFile corrupt("corrupt.parquet");
  corrupt.Write(damaged);
  (void)ReadParquet(corrupt.path(), nullptr);
  auto missing = ReadParquet(good.path() + ".missing", nullptr);
  ASSERT_FALSE(missing.ok());
  // (pandas' FileNotFoundError, with the path)
  EXPECT_EQ(missing.status().message(),
            std::string(exception_names::kFileNotFoundError) + good.path() + ".missing");
  EXPECT_FALSE(WriteParquet(Sample(), good.path(), {"lzma"}).ok());
  EXPECT_TRUE(WriteParquet(Sample(), "/nonexistent-dir/x.parquet", {}).IsIOError());
}

}  // namespace
}  // namespace zelk
