// The block reader: the same tables and errors as Arrow's serial reader at
// every block size and pool size, errors from the first failing block, and
// a pool left free after failed reads.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <arrow/api.h>
#include <arrow/csv/reader.h>
#include <arrow/io/memory.h>
#include <gtest/gtest.h>

#include "zelk/io/csv.h"
#include "zelk/io/csv_internal.h"
#include "zelk/io/tests/csv_test_util.h"
#include "zelk/parallel.h"

namespace zelk {
namespace {

using testing::PoolSize;

// Runs `body` on its own thread; when it has not returned after `seconds`,
// the test fails and the process ends (a hang must not stall the suite).
void WithWatchdog(const std::string& what, int seconds, std::function<void()> body) {
  std::packaged_task<void()> task(std::move(body));
  auto done = task.get_future();
  std::thread runner(std::move(task));
  if (done.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
    std::fprintf(stderr, "watchdog: %s did not return within %d s\n", what.c_str(), seconds);
    std::fflush(stderr);
    std::_Exit(3);
  }
  runner.join();
  done.get();
}

// A file whose columns change kind late: i gets an exponent (float64), f gets
// a fraction, s a word, u invalid UTF-8 (binary), n is empty until late
// (int64), d turns from dates to timestamps, q holds quoted commas and, with
// `newlines`, quoted line ends.
std::string LateChanges(int rows, bool newlines) {
  std::string out = "i,f,s,u,n,d,q\n";
  for (int r = 0; r < rows; ++r) {
    const bool late = r >= rows - 2;
    char date[32];
    std::snprintf(date, sizeof(date), late ? "2020-01-%02d 10:00:00" : "2020-01-%02d", 1 + r % 28);
    out += late ? "-2.5e20" : std::to_string(r * 7 - 100);
    out += ",";
    out += late ? "2.5" : std::to_string(r % 13);
    out += ",";
    out += late ? "abc" : std::to_string(r);
    out += ",";
    out += late ? std::string("v\xff") : "v" + std::to_string(r % 5);
    out += ",";
    out += late ? "7" : "";
    out += ",";
    out += date;
    out += ",\"a,";
    out += newlines && r % 3 == 0 ? "\nb\"" : "b\"";
    out += "\n";
  }
  return out;
}

std::shared_ptr<arrow::io::InputStream> Stream(const std::string& text) {
  return std::make_shared<arrow::io::BufferReader>(arrow::Buffer::FromString(text));
}

arrow::Result<std::shared_ptr<arrow::Table>> ReadSerialArrow(
    const std::string& text, arrow::csv::ReadOptions read, const arrow::csv::ParseOptions& parse,
    const arrow::csv::ConvertOptions& convert) {
  read.use_threads = false;
  ARROW_ASSIGN_OR_RAISE(auto reader,
                        arrow::csv::TableReader::Make(arrow::io::default_io_context(), Stream(text),
                                                      read, parse, convert));
  return reader->Read();
}

arrow::Result<std::shared_ptr<arrow::Table>> ReadBlocks(const std::string& text,
                                                        const arrow::csv::ReadOptions& read,
                                                        const arrow::csv::ParseOptions& parse,
                                                        const arrow::csv::ConvertOptions& convert) {
  return internal::ReadCsvBlocks(Stream(text), read, parse, convert, arrow::default_memory_pool());
}

// Arrow's serial reader names the row of a parse or conversion error.
std::string WithoutRowNumber(const std::string& message) {
  return std::regex_replace(message, std::regex("Row #[0-9]+: "), "");
}

void ExpectSameOutcome(const arrow::Result<std::shared_ptr<arrow::Table>>& ours,
                       const arrow::Result<std::shared_ptr<arrow::Table>>& expected) {
  ASSERT_EQ(ours.ok(), expected.ok())
      << ours.status().ToString() << " vs " << expected.status().ToString();
  if (!ours.ok()) {
    EXPECT_EQ(ours.status().code(), expected.status().code());
    EXPECT_EQ(ours.status().message(), WithoutRowNumber(expected.status().message()));
    return;
  }
  ASSERT_TRUE((*ours)->schema()->Equals(*(*expected)->schema()))
      << (*ours)->schema()->ToString() << "\nvs\n"
      << (*expected)->schema()->ToString();
  EXPECT_TRUE((*ours)->Equals(*(*expected)));
}

TEST(CsvBlocks, SameAsArrowsSerialReaderAtEveryBlockAndPoolSize) {
  for (bool newlines : {false, true}) {
    const std::string text = LateChanges(300, newlines);
    for (int32_t block_size : {64, 97, 500, 4096, 1 << 20}) {
      arrow::csv::ReadOptions read;
      read.block_size = block_size;
      arrow::csv::ParseOptions parse;
      parse.newlines_in_values = newlines;
      arrow::csv::ConvertOptions convert;
      auto expected = ReadSerialArrow(text, read, parse, convert);
      if (block_size >= 500) {
        ASSERT_TRUE(expected.ok()) << expected.status().ToString();
      }
      for (int pool_size : {1, 3, 8}) {
        SCOPED_TRACE("newlines " + std::to_string(newlines) + " block " +
                     std::to_string(block_size) + " pool " + std::to_string(pool_size));
        PoolSize pool(pool_size);
        ExpectSameOutcome(ReadBlocks(text, read, parse, convert), expected);
      }
    }
  }
}

// The data-frame library's number rules: the column's type and its first
// value's text at every block and pool size (the file's order decides, not
// the blocks').
TEST(CsvBlocks, NumbersFollowTheLibrarysReaderAtEveryBlockAndPoolSize) {
  auto column = [](const std::string& first, const std::string& last) {
    std::string text = "a\n" + first + "\n";
    for (int r = 0; r < 60; ++r) text += std::to_string(r) + "\n";
    return text + last + "\n";
  };
  const std::string big = "9223372036854775808", over = "18446744073709551616";
  struct Case {
    std::string text;
    std::shared_ptr<arrow::DataType> type;
    std::string first;  // the first value as text; "null" for a missing one
  } cases[] = {
      {column("1", "18446744073709551615"), arrow::uint64(), "1"},
      {column("+" + big, "-0"), arrow::utf8(), "+" + big},
      {column("NA", big), arrow::utf8(), "NA"},
      {column("NA", over), arrow::utf8(), "null"},
      {column("1.5", over), arrow::float64(), "1.5"},
      {column(over, "1.5"), arrow::utf8(), over},
      {column("x", big), arrow::utf8(), "x"},
      {column("-9223372036854775809", "NA"), arrow::utf8(), "-9223372036854775809"},
      {column("+3", "0x10"), arrow::utf8(), "+3"},
      {column("+3", "-4"), arrow::int64(), "3"},
      {column("1e400", "1.5"), arrow::utf8(), "1e400"},
      {column(" inf", "1.5"), arrow::utf8(), " inf"},
      {column("-Infinity", "1.5"), arrow::float64(), "-inf"},
      {column("1.7976931348623158e308", "1"), arrow::utf8(), "1.7976931348623158e308"},
  };
  arrow::csv::ConvertOptions convert;
  convert.null_values = {"", "NA"};
  convert.strings_can_be_null = true;
  for (const auto& c : cases) {
    for (int32_t block_size : {32, 64, 1 << 20}) {
      for (int pool_size : {1, 3}) {
        SCOPED_TRACE(c.first + " block " + std::to_string(block_size) + " pool " +
                     std::to_string(pool_size));
        PoolSize pool(pool_size);
        arrow::csv::ReadOptions read;
        read.block_size = block_size;
        auto table = ReadBlocks(c.text, read, {}, convert);
        ASSERT_TRUE(table.ok()) << table.status().ToString();
        ASSERT_TRUE((*table)->column(0)->type()->Equals(*c.type))
            << (*table)->column(0)->type()->ToString();
        auto first = (*table)->column(0)->GetScalar(0);
        ASSERT_TRUE(first.ok());
        EXPECT_EQ((*first)->ToString(), c.first);
      }
    }
  }
}

// Names given for the header row replace its names; the row is found past
// blank lines as without them.
TEST(CsvBlocks, HeaderNamesReplaceTheHeadersOwn) {
  for (const std::string text : {"a,a\n1,2\n", "\na,a\n1,2\n", "\r\n\r\na,a\r\n1,2\r\n"}) {
    for (int32_t block_size : {12, 1 << 20}) {
      arrow::csv::ReadOptions read;
      read.block_size = block_size;
      auto table = internal::ReadCsvBlocks(Stream(text), read, {}, {}, arrow::default_memory_pool(),
                                           {"a", "a.1"});
      ASSERT_TRUE(table.ok()) << table.status().ToString();
      EXPECT_EQ((*table)->ColumnNames(), (std::vector<std::string>{"a", "a.1"}));
      ASSERT_EQ((*table)->num_rows(), 1);
      EXPECT_EQ((*table)->column(1)->GetScalar(0).ValueOrDie()->ToString(), "2");
    }
  }
  auto wrong = internal::ReadCsvBlocks(Stream("a,b\n1,2\n"), {}, {}, {},
                                       arrow::default_memory_pool(), {"x"});
  EXPECT_EQ(wrong.status().message(), "CSV header has 2 fields, 1 names given");
}

TEST(CsvBlocks, OptionsOfTheHeaderAndColumns) {
  const std::string text =
      "junk line\n"
      "a,b,c\n"
      "skipped,1,2\n"
      "1,x,2020-01-01\n"
      "2,,2020-01-02\n"
      "3,\"q\",\n";
  struct Case {
    const char* what;
    std::function<void(arrow::csv::ReadOptions*, arrow::csv::ConvertOptions*)> set;
  } cases[] = {
      {"skip rows", [](auto* r, auto*) { r->skip_rows = 1; }},
      {"skip rows after names",
       [](auto* r, auto*) {
         r->skip_rows = 1;
         r->skip_rows_after_names = 1;
       }},
      {"column names given",
       [](auto* r, auto*) {
         r->skip_rows = 3;
         r->column_names = {"x", "y", "z"};
       }},
      {"autogenerated names",
       [](auto* r, auto*) {
         r->skip_rows = 3;
         r->autogenerate_column_names = true;
       }},
      {"include and missing columns",
       [](auto* r, auto* c) {
         r->skip_rows = 1;
         c->include_columns = {"c", "zz", "a"};
         c->include_missing_columns = true;
         c->column_types["zz"] = arrow::int16();
       }},
      {"include a missing column",
       [](auto* r, auto* c) {
         r->skip_rows = 1;
         c->include_columns = {"zz"};
       }},
      {"fixed types",
       [](auto* r, auto* c) {
         r->skip_rows = 2;
         r->column_names = {"a", "b", "c"};
         c->column_types["a"] = arrow::utf8();
         c->column_types["b"] = arrow::dictionary(arrow::int32(), arrow::utf8());
       }},
      {"fixed type that does not fit",
       [](auto* r, auto* c) {
         r->skip_rows = 1;
         c->column_types["b"] = arrow::int32();
       }},
      {"too many rows to skip", [](auto* r, auto*) { r->skip_rows = 50; }},
      {"null values and strings",
       [](auto* r, auto* c) {
         r->skip_rows = 1;
         c->null_values = {"x", "q"};
         c->strings_can_be_null = true;
       }},
  };
  for (const auto& c : cases) {
    for (int32_t block_size : {16, 1 << 20}) {
      SCOPED_TRACE(std::string(c.what) + " block " + std::to_string(block_size));
      arrow::csv::ReadOptions read;
      read.block_size = block_size;
      arrow::csv::ConvertOptions convert;
      c.set(&read, &convert);
      arrow::csv::ParseOptions parse;
      PoolSize pool(4);
      ExpectSameOutcome(ReadBlocks(text, read, parse, convert),
                        ReadSerialArrow(text, read, parse, convert));
    }
  }
  // Empty input, a byte-order mark alone, a header alone, CR LF line ends.
  for (std::string t : {std::string(""), std::string("\xEF\xBB\xBF"), std::string("a,b\n"),
                        std::string("\xEF\xBB\xBF"
                                    "a,b\r\n1,2\r\n3,4\r\n")}) {
    for (int32_t block_size : {5, 1 << 20}) {
      SCOPED_TRACE(t + " block " + std::to_string(block_size));
      arrow::csv::ReadOptions read;
      read.block_size = block_size;
      ExpectSameOutcome(ReadBlocks(t, read, {}, {}), ReadSerialArrow(t, read, {}, {}));
    }
  }
}

TEST(CsvBlocks, TheFirstFailingBlockReports) {
  // Every later block fails too, in another way: the report never changes.
  std::string text = "a,b\n";
  for (int r = 0; r < 2000; ++r) {
    text += r == 700 ? "1\n" : r > 700 && r % 50 == 0 ? "1,2,3\n" : "1,2\n";
  }
  arrow::csv::ReadOptions read;
  read.block_size = 256;
  for (int pool_size : {1, 2, 8}) {
    PoolSize pool(pool_size);
    for (int rep = 0; rep < 5; ++rep) {
      auto r = ReadBlocks(text, read, {}, {});
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.status().message(), "CSV parse error: Expected 2 columns, got 1: 1");
    }
  }
  arrow::csv::ConvertOptions typed;
  typed.column_types["b"] = arrow::int64();
  std::string bad = "a,b\n";
  for (int r = 0; r < 500; ++r) bad += r == 300 ? "1,x\n" : r > 300 ? "1,y\n" : "1,2\n";
  auto r = ReadBlocks(bad, read, {}, typed);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(),
            "In CSV column #1: CSV conversion error to int64: invalid value 'x'");
}

// Where the parser stops short of a block the chunker cut at row ends, the
// read fails as out of sync (Arrow's threaded reader drops the rest of the
// block without a word), and ReadCsv's retry with newlines in values reads
// every row.
TEST(CsvBlocks, ParserStoppingShortOfTheChunkerFailsInsteadOfDroppingRows) {
  std::string text(
      "12,5,12\n13,6,13\n14,0,14\n15,1,15\n16,23\n24,3,24\n25,2062\xb4\n26,5,26\n"
      "27,6,27\n28\xacSt5ctypeIcE9\n30,2,30\n31,3,31\n32,4,32#33,5,33\n34,6,34\n"
      "35,0,35\n36,1,36\n37,2,37\n38,3,38\n39,4,\n1,1,1\n2,2,2\n33,,3\n4,4,4\n5,539\n"
      "40,5,40\n41,6,41\n42,0,42\n43,1,43\n4\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80"
      "\x80"
      "4,2,0,49\n50,1,50\n51,2,31\n52,3,52\n53,4,53\n54,5,54\n55,6,55\n"
      "56,0,552,3,52\n5\x01");
  text += std::string(1, '\0') +
          "4,53\n54,5,54\n55,6,55\n56,0,56\n57,1,57\n58,2,58\n59,3,59\n"
          "1e400,2.5,ab&\n";
  arrow::csv::ReadOptions read;
  read.block_size = 16;
  arrow::csv::ParseOptions parse;
  parse.delimiter = '\t';
  parse.quoting = false;
  parse.double_quote = false;
  parse.escaping = true;
  arrow::csv::ConvertOptions convert;
  convert.check_utf8 = false;
  PoolSize pool(2);
  auto serial = ReadSerialArrow(text, read, parse, convert);
  ASSERT_TRUE(serial.ok()) << serial.status().ToString();
  ASSERT_EQ((*serial)->num_rows(), 43);
  // The NUL byte that stops the parser short leaves the text to pandas'
  // reader (its tokenizer ends a value there), with newlines in values too:
  // the read fails, never a table short of rows.
  for (bool newlines : {false, true}) {
    parse.newlines_in_values = newlines;
    auto ours = ReadBlocks(text, read, parse, convert);
    ASSERT_FALSE(ours.ok());
    EXPECT_EQ(ours.status().message(), "CSV text with a NUL byte") << ours.status().ToString();
  }
}

// A quoted value whose line break (LF, CR LF, CR) falls on the last byte of a
// block or the first bytes of the next: without newlines in values the read
// fails as one to retry (never a row split in two or a lost LF), with them
// it gives the table Arrow's serial reader gives for the text as one block.
TEST(CsvBlocks, QuotedLineBreaksOnABlockBoundaryStayInTheirValue) {
  for (const std::string brk : {"\n", "\r\n", "\r"}) {
    for (bool one_column : {false, true}) {
      for (int32_t block_size : {8, 16, 24}) {
        for (int shift = 0; shift < 3; ++shift) {
          const std::string head = one_column ? "a\n" : "a,b\n";
          const std::string before = one_column ? "\"x" : "2,\"x";
          const int fill = block_size - 1 + shift - static_cast<int>(head.size() + before.size());
          if (fill < 4) continue;
          const std::string filler = one_column ? std::string(fill - 1, 'w') + "\n"
                                                : "3," + std::string(fill - 3, 'w') + "\n";
          const std::string text =
              head + filler + before + brk + "y\"\n" + (one_column ? "end\n" : "4,end\n");
          ASSERT_EQ(text.find(brk, head.size() + filler.size()),
                    static_cast<size_t>(block_size - 1 + shift));
          SCOPED_TRACE("block " + std::to_string(block_size) + " shift " + std::to_string(shift) +
                       " break " + std::to_string(brk.size()) +
                       (one_column ? " one column" : " two columns"));
          arrow::csv::ReadOptions read;
          read.block_size = block_size;
          arrow::csv::ParseOptions parse;
          arrow::csv::ConvertOptions convert;
          arrow::csv::ReadOptions whole = read;
          whole.block_size = static_cast<int32_t>(text.size()) + 1;
          for (int pool_size : {1, 3}) {
            PoolSize pool(pool_size);
            parse.newlines_in_values = false;
            auto ours = ReadBlocks(text, read, parse, convert);
            if (!ours.ok()) {
              EXPECT_TRUE(internal::IsMultiLineValueFailure(ours.status(), false))
                  << ours.status().ToString();
            }
            parse.newlines_in_values = true;
            auto expected = ReadSerialArrow(text, whole, parse, convert);
            ASSERT_TRUE(expected.ok()) << expected.status().ToString();
            ASSERT_EQ((*expected)->num_rows(), 3);
            if (ours.ok()) ExpectSameOutcome(ours, expected);
            ExpectSameOutcome(ReadBlocks(text, read, parse, convert), expected);
          }
        }
      }
    }
  }
}

// Reads that fail (or, for the quoted rows with newlines in values, read) at
// pool capacity 1, each followed by pool work: all return.
// Arrow's threaded reader, given these inputs, leaves a pool thread waiting
// for good.
TEST(CsvBlocks, FailedReadsLeaveThePoolFree) {
  PoolSize pool(1);
  const std::string long_row = "a,b,c\n" + std::string(200, '9') + ",1,2\n1,2,3\n";
  std::string ragged = "a,b\n";
  for (int r = 0; r < 400; ++r) ragged += r == 350 ? "1\n" : "1,2\n";
  const std::string quoted = "a,b\n1,\"x\ny\"\n2,\"z\nw\"\n3,4\n";
  struct Case {
    std::string text;
    int32_t block_size;
    bool newlines;
  } cases[] = {{long_row, 64, false},
               {long_row, 64, true},
               {ragged, 64, false},
               {quoted, 8, false},
               {quoted, 16, true}};
  WithWatchdog("failed reads at pool capacity 1", 120, [&] {
    for (const auto& c : cases) {
      for (int rep = 0; rep < 20; ++rep) {
        arrow::csv::ReadOptions read;
        read.block_size = c.block_size;
        arrow::csv::ParseOptions parse;
        parse.newlines_in_values = c.newlines;
        ExpectSameOutcome(ReadBlocks(c.text, read, parse, {}),
                          ReadSerialArrow(c.text, read, parse, {}));
        std::atomic<int> ran{0};
        EXPECT_TRUE(internal::ParallelFor(8, [&](int64_t) {
                      ran.fetch_add(1);
                      return arrow::Status::OK();
                    }).ok());
        EXPECT_EQ(ran.load(), 8);
      }
    }
    // And through ReadCsv with its retry, from a file.
    testing::TempFile file("pool_free.csv");
    file.Write(long_row);
    ReadCSVOptions options;
    options.block_size = 64;
    EXPECT_FALSE(ReadCsv(file.path(), options).ok());
    auto task = arrow::internal::GetCpuThreadPool()->Submit([] { return 1; });
    ASSERT_TRUE(task.ok());
    EXPECT_EQ(task->result().ValueOrDie(), 1);
  });
}

// Refuses every request of `limit` bytes or more.
class RefusingPool final : public arrow::MemoryPool {
 public:
  explicit RefusingPool(int64_t limit) : limit_(limit) {}
  arrow::Status Allocate(int64_t size, int64_t alignment, uint8_t** out) override {
    if (size >= limit_) return arrow::Status::OutOfMemory("refused ", size);
    return base_->Allocate(size, alignment, out);
  }
  arrow::Status Reallocate(int64_t old_size, int64_t new_size, int64_t alignment,
                           uint8_t** ptr) override {
    if (new_size >= limit_) return arrow::Status::OutOfMemory("refused ", new_size);
    return base_->Reallocate(old_size, new_size, alignment, ptr);
  }
  void Free(uint8_t* buffer, int64_t size, int64_t alignment) override {
    base_->Free(buffer, size, alignment);
  }
  int64_t bytes_allocated() const override { return base_->bytes_allocated(); }
  int64_t max_memory() const override { return base_->max_memory(); }
  int64_t total_bytes_allocated() const override { return base_->total_bytes_allocated(); }
  int64_t num_allocations() const override { return base_->num_allocations(); }
  std::string backend_name() const override { return "refusing"; }

 private:
  arrow::MemoryPool* base_ = arrow::default_memory_pool();
  int64_t limit_;
};

// Arrow's block parser ends the process when its buffers are refused; the
// read fails with OutOfMemory instead, whether the header's parse (on the
// calling thread) or, with the names given, a block's (on a pool task, or
// serially at pool capacity 1) is the first refused, and the pool then
// serves other work.
TEST(CsvBlocks, ARefusedParseBufferFailsTheReadNotTheProcess) {
  std::string text = "a,b,c\n";
  for (int r = 0; r < 3000; ++r)
    text += std::to_string(r) + ",x" + std::to_string(r % 7) + ",2.5\n";
  for (bool names_given : {false, true}) {
    arrow::csv::ReadOptions read;
    read.block_size = 4096;
    if (names_given) {
      read.column_names = {"a", "b", "c"};
      read.skip_rows = 1;
    }
    for (int pool_size : {1, 4}) {
      SCOPED_TRACE(std::string(names_given ? "names given" : "header") + ", pool " +
                   std::to_string(pool_size));
      PoolSize pool(pool_size);
      RefusingPool refusing(4096);
      auto r = internal::ReadCsvBlocks(Stream(text), read, {}, {}, &refusing);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.status().ToString(),
                "Out of memory: a CSV block's parse buffer could not be allocated");
      auto task = arrow::internal::GetCpuThreadPool()->Submit([] { return 1; });
      ASSERT_TRUE(task.ok());
      EXPECT_EQ(task->result().ValueOrDie(), 1);
    }
  }
}

}  // namespace
}  // namespace zelk
