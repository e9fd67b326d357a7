// The CSV block reader. Input: four option bytes, then the CSV text.
//   byte 0  block size: 8, 16, 64, 257, 4096 or 1 MiB (value % 6)
//   byte 1  bit 0 threads, bit 1 newlines in values, bit 2 quoting, bit 3
//           doubled quotes, bit 4 backslash escapes, bit 5 empty lines
//           ignored, bit 6 UTF-8 checked, bit 7 pre-set types (names are then
//           generated: f0, f1, ...)
//   byte 2  pool capacity 1, 2 or 8 (value % 3); delimiter , ; or tab
//           ((value >> 2) % 3); rows skipped before the header (value >> 4) % 3
//   byte 3  with pre-set types: the types of f0..f3, two bits each: none,
//           int64, float64, utf8; without them: the compression of the
//           input (bits 0-1): none, the text gzip-compressed, the text
//           bz2-compressed, or the bytes read as a gzip stream as they are
//           (both readers read the same decompressing stream)
// Every read must return. Where Arrow's serial reader agrees on success and
// on the schema, the tables must be equal (with newlines in values, equal to
// Arrow's read of the text as one block will do) (numbers follow the data-frame
// library's spellings: with pre-set int64 or float64 columns the two may
// differ on success); where both fail, ours must give
// the same error without threads. A watchdog ends the process with
// a report when one read runs longer than 60 seconds.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <string>
#include <thread>

#include <arrow/api.h>
#include <arrow/array/concatenate.h>
#include <arrow/csv/reader.h>
#include <arrow/io/compressed.h>
#include <arrow/io/memory.h>
#include <arrow/util/compression.h>
#include <arrow/util/thread_pool.h>

#include "zelk/io/csv_internal.h"

namespace {

std::atomic<int64_t> g_read_started_ms{0};
std::string g_options;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void StartWatchdog() {
  static const bool started = [] {
    std::thread([] {
      while (true) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const int64_t started = g_read_started_ms.load();
        if (started != 0 && NowMs() - started > 60000) {
          std::fprintf(stderr, "csv_fuzzer: a read did not return within 60 s (%s)\n",
                       g_options.c_str());
          std::abort();
        }
      }
    }).detach();
    return true;
  }();
  (void)started;
}

[[noreturn]] void Mismatch(const std::string& what) {
  std::fprintf(stderr, "csv_fuzzer: %s (%s)\n", what.c_str(), g_options.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StartWatchdog();
  if (size < 4) return 0;
  static const int32_t kBlockSizes[] = {8, 16, 64, 257, 4096, 1 << 20};
  static const int kPools[] = {1, 2, 8};
  static const char kDelimiters[] = {',', ';', '\t'};
  const uint8_t b0 = data[0], b1 = data[1], b2 = data[2], b3 = data[3];
  const std::string text(reinterpret_cast<const char*>(data) + 4, size - 4);

  arrow::csv::ReadOptions read = arrow::csv::ReadOptions::Defaults();
  read.block_size = kBlockSizes[b0 % 6];
  read.use_threads = (b1 & 1) != 0;
  read.skip_rows = (b2 >> 4) % 3;
  arrow::csv::ParseOptions parse = arrow::csv::ParseOptions::Defaults();
  parse.newlines_in_values = (b1 & 2) != 0;
  parse.quoting = (b1 & 4) != 0;
  parse.double_quote = (b1 & 8) != 0;
  parse.escaping = (b1 & 16) != 0;
  parse.ignore_empty_lines = (b1 & 32) != 0;
  parse.delimiter = kDelimiters[(b2 >> 2) % 3];
  arrow::csv::ConvertOptions convert = arrow::csv::ConvertOptions::Defaults();
  convert.check_utf8 = (b1 & 64) != 0;
  if (b1 & 128) {
    read.autogenerate_column_names = true;
    static const std::shared_ptr<arrow::DataType> kTypes[] = {nullptr, arrow::int64(),
                                                              arrow::float64(), arrow::utf8()};
    for (int i = 0; i < 4; ++i) {
      const auto& type = kTypes[(b3 >> (2 * i)) & 3];
      if (type != nullptr) convert.column_types["f" + std::to_string(i)] = type;
    }
  }
  const int pool = kPools[b2 % 3];
  if (arrow::GetCpuThreadPoolCapacity() != pool) {
    if (!arrow::SetCpuThreadPoolCapacity(pool).ok()) std::abort();
  }
  g_options = "block " + std::to_string(read.block_size) + " pool " + std::to_string(pool) +
              " flags " + std::to_string(b1) + " b2 " + std::to_string(b2) + " b3 " +
              std::to_string(b3);

  std::shared_ptr<arrow::Buffer> buffer = arrow::Buffer::FromString(text);
  // Compressed inputs: the text compressed here, or the bytes taken as a
  // compressed stream; every reader below reads a fresh decompressing
  // stream over them.
  const int compression = (b1 & 128) ? 0 : (b3 & 3);
  std::unique_ptr<arrow::util::Codec> codec;
  if (compression != 0) {
    codec = arrow::util::Codec::Create(compression == 2 ? arrow::Compression::BZ2
                                                        : arrow::Compression::GZIP)
                .ValueOrDie();
    if (compression != 3) {
      const int64_t bound = codec->MaxCompressedLen(static_cast<int64_t>(text.size()),
                                                    reinterpret_cast<const uint8_t*>(text.data()));
      std::string out(static_cast<size_t>(bound), '\0');
      auto written = codec->Compress(static_cast<int64_t>(text.size()),
                                     reinterpret_cast<const uint8_t*>(text.data()), bound,
                                     reinterpret_cast<uint8_t*>(out.data()));
      if (!written.ok()) return 0;
      out.resize(static_cast<size_t>(*written));
      buffer = arrow::Buffer::FromString(std::move(out));
    }
    g_options += " compression " + std::to_string(compression);
  }
  auto input = [&]() -> std::shared_ptr<arrow::io::InputStream> {
    auto plain = std::make_shared<arrow::io::BufferReader>(buffer);
    if (codec == nullptr) return plain;
    return arrow::io::CompressedInputStream::Make(codec.get(), plain).ValueOrDie();
  };
  g_read_started_ms.store(NowMs());
  auto ours =
      zelk::internal::ReadCsvBlocks(input(), read, parse, convert, arrow::default_memory_pool());
  g_read_started_ms.store(0);

  // ReadCsv reads again with newlines in values when the parser and the
  // chunker disagree; so does this target, and Arrow's reader with it.
  if (!ours.ok() && !parse.newlines_in_values &&
      ours.status().message().find("'newlines_in_values'") != std::string::npos) {
    parse.newlines_in_values = true;
    g_options += " (again with newlines in values)";
    g_read_started_ms.store(NowMs());
    ours =
        zelk::internal::ReadCsvBlocks(input(), read, parse, convert, arrow::default_memory_pool());
    g_read_started_ms.store(0);
  }

  arrow::csv::ReadOptions serial = read;
  serial.use_threads = false;
  g_read_started_ms.store(NowMs());
  auto reader = arrow::csv::TableReader::Make(arrow::io::default_io_context(), input(), serial,
                                              parse, convert);
  arrow::Result<std::shared_ptr<arrow::Table>> expected =
      reader.ok() ? (*reader)->Read()
                  : arrow::Result<std::shared_ptr<arrow::Table>>(reader.status());
  g_read_started_ms.store(0);

  // Where the chunker's row ends and the parser's disagree (quoting and
  // escapes without newlines in values, or NUL bytes), ours fails as out of
  // sync, as Arrow's threaded reader does; Arrow's serial reader lets its
  // parser cut the blocks and may read such text.
  if (!ours.ok() && expected.ok() &&
      ours.status().message().rfind("CSV parser got out of sync with chunker", 0) == 0) {
    return 0;
  }
  // Texts pandas' tokenizer reads by rules of its own (a NUL byte ends a
  // value; blanks after a line ended by CR alone overflow its buffer) are
  // refused, and the backend's read hands them to pandas.
  if (!ours.ok() &&
      (ours.status().message() == "CSV text with a NUL byte" ||
       ours.status().message().rfind("CSV text with a line ended by CR alone", 0) == 0)) {
    return 0;
  }
  // A row that runs past the block after the one it begins in fails the
  // chunker, as in Arrow's threaded reader; the serial reader grows its block
  // (but not always: over a decompressing stream its blocks are cut
  // elsewhere). Either reader may fail so where the other reads. (The
  // backend's read hands such a file to pandas.)
  auto straddles = [](const arrow::Status& status) {
    return status.message().find("straddling object straddles two block boundaries") !=
           std::string::npos;
  };
  if (ours.ok() != expected.ok() && straddles(ours.ok() ? expected.status() : ours.status())) {
    return 0;
  }
  // Pre-set int64 and float64 columns read numbers by the data-frame
  // library's spellings (csv_numbers.h), which Arrow's do not match: "+3"
  // and "0x10", "1e400" and " inf" are taken by one reader only.
  bool number_rules = false;
  for (const auto& entry : convert.column_types) {
    const auto id = entry.second->id();
    number_rules = number_rules || id == arrow::Type::INT64 || id == arrow::Type::DOUBLE;
  }
  if (ours.ok() != expected.ok() && number_rules) return 0;
  if (ours.ok() != expected.ok()) {
    Mismatch(std::string("outcomes differ: ours ") + ours.status().ToString() + " / Arrow " +
             expected.status().ToString());
  }
  if (!ours.ok()) {
    // Error texts are not compared with Arrow's serial reader: it cuts blocks
    // where its parser stops, the threaded readers where the chunker finds
    // row ends, and reports parse errors before conversion errors of earlier
    // blocks; where chunker and parser disagree the two kinds of reader
    // report different errors.
    const std::string& message = ours.status().message();
    // The same error at any thread count.
    arrow::csv::ReadOptions alone = read;
    alone.use_threads = false;
    g_read_started_ms.store(NowMs());
    auto again =
        zelk::internal::ReadCsvBlocks(input(), alone, parse, convert, arrow::default_memory_pool());
    g_read_started_ms.store(0);
    if (again.ok() || again.status().message() != message) {
      Mismatch("the error depends on threads: " + ours.status().ToString() + " / " +
               again.status().ToString());
    }
    return 0;
  }
  if (!(*ours)->schema()->Equals(*(*expected)->schema())) return 0;
  if (!(*ours)->Equals(**expected) && parse.newlines_in_values) {
    // Arrow's serial reader drops the LF of a quoted CR LF whose CR ends one
    // of its blocks; ours keeps it. Read as one block, Arrow keeps it too.
    arrow::csv::ReadOptions whole = serial;
    whole.block_size = static_cast<int32_t>(std::max<size_t>(text.size() + 1, 8));
    auto one = arrow::csv::TableReader::Make(arrow::io::default_io_context(), input(), whole, parse,
                                             convert);
    if (one.ok()) {
      auto table = (*one)->Read();
      if (table.ok() && (*ours)->Equals(**table)) return 0;
    }
  }
  if (!(*ours)->Equals(**expected)) {
    std::string where = "rows " + std::to_string((*ours)->num_rows()) + " / " +
                        std::to_string((*expected)->num_rows());
    for (int c = 0; c < (*ours)->num_columns(); ++c) {
      auto a = arrow::Concatenate((*ours)->column(c)->chunks()).ValueOrDie();
      auto b = arrow::Concatenate((*expected)->column(c)->chunks()).ValueOrDie();
      for (int64_t i = 0; i < std::min(a->length(), b->length()); ++i) {
        if (!a->RangeEquals(*b, i, i + 1, i)) {
          where += "; column " + std::to_string(c) + " row " + std::to_string(i) + ": " +
                   a->GetScalar(i).ValueOrDie()->ToString() + " / " +
                   b->GetScalar(i).ValueOrDie()->ToString();
          break;
        }
      }
    }
    Mismatch("tables differ: " + where);
  }
  return 0;
}
