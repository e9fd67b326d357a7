// The backend's Parquet read path, and the library's reader against Arrow's.
// Input: two option bytes, then the file.
//   byte 0  the columns requested (see Selection)
//   byte 1  pool capacity 1, 2 or 8 (value % 3)
// The backend's read (the file's description, what a program is planned
// with, then the scanner, the pandas metadata narrowed to the selection, the
// index levels and labels it describes) returns a table or an error, and a
// table's arrays are valid in full.
//
// Then the differential check: the library's reader of every column and
// Arrow's own reader (serial, its arrays checked in full) either both refuse
// the file or both give the same table (same fields, same values, NaN equal
// to NaN, dictionaries as their values, whatever the chunks). Not findings:
//   - the library refusing on purpose what Arrow's reader answers: a time of
//     day outside the day, a level or index run holding a value wider than
//     its bit width, a table too large for memory, and a file whose counts
//     lie (see CountsLie; Arrow's reader gives what it finds there);
//   - any answer for a file whose counts lie, which Arrow's reader itself
//     reads one way chunk by chunk (as the library has it read the fields it
//     leaves to it) and another way whole;
//   - files claiming more than 2^22 rows, left to the library alone (Arrow's
//     reader would size gigabytes by the claim).
// With VONDREL_FUZZ_REPORT_ALL set a difference is a line on stderr, not the
// end of the process (to sort a corpus). A watchdog ends the process with a
// report when one read runs longer than 60 seconds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <arrow/chunked_array.h>
#include <arrow/compute/cast.h>
#include <arrow/compare.h>
#include <arrow/io/file.h>
#include <arrow/table.h>
#include <arrow/type.h>
#include <parquet/arrow/reader.h>
#include <parquet/column_page.h>
#include <parquet/column_reader.h>
#include <parquet/exception.h>
#include <parquet/file_reader.h>
#include <parquet/metadata.h>

#include "fuzz/reader_fuzz_support.h"
#include "vondrel/backends/zelk/io/reader_tables.h"
#include "zelk/io/parquet.h"

using vondrel::fuzz::g_read_started_ms;
using vondrel::fuzz::NowMs;

namespace {

constexpr int64_t kMostRowsForArrow = int64_t{1} << 22;
const arrow::Status kNotCompared = arrow::Status::Cancelled("not read by Arrow's reader");

// Arrow's reader of the whole file: its table when it reads the file and
// every array is valid in full, else its error; `claimed` the footer's rows.
arrow::Result<std::shared_ptr<arrow::Table>> ReadByArrow(const std::string& path,
                                                         int64_t* claimed) {
  try {
    ARROW_ASSIGN_OR_RAISE(auto file, arrow::io::ReadableFile::Open(path));
    std::unique_ptr<parquet::arrow::FileReader> reader;
    parquet::ArrowReaderProperties properties;
    properties.set_use_threads(false);
    parquet::arrow::FileReaderBuilder builder;
    ARROW_RETURN_NOT_OK(builder.Open(file));
    ARROW_RETURN_NOT_OK(builder.properties(properties)->Build(&reader));
    *claimed = reader->parquet_reader()->metadata()->num_rows();
    // Arrow's reader sizes its buffers by the rows a file claims: a claim of
    // billions takes it gigabytes, so such a file is read by the library
    // alone (which must refuse it or read it, not fail).
    if (*claimed < 0 || *claimed > kMostRowsForArrow) return kNotCompared;
    std::shared_ptr<arrow::Table> table;
    ARROW_RETURN_NOT_OK(reader->ReadTable(&table));
    ARROW_RETURN_NOT_OK(table->ValidateFull());
    return table;
  } catch (const std::exception& error) {
    return arrow::Status::IOError(error.what());
  }
}

// Whether the file's counts contradict each other, as Arrow's page reader
// sees them: a flat column chunk whose values (as the footer states them, or
// as its data pages hold them) are not its row group's rows, a version 2 page whose level bytes
// pass its size (or of rows other than its values, or of levels the column has none of), a
// dictionary page of more values than its bytes can hold (four bytes of a text value's length at
// least, or the value's width), or pages that do not read. Arrow's table reader answers such files
// with what it finds.
bool CountsLie(const std::string& path) {
  try {
    auto reader = parquet::ParquetFileReader::OpenFile(path, /*memory_map=*/false);
    auto metadata = reader->metadata();
    for (int g = 0; g < metadata->num_row_groups(); ++g) {
      const int64_t rows = metadata->RowGroup(g)->num_rows();
      auto group = reader->RowGroup(g);
      for (int c = 0; c < metadata->num_columns(); ++c) {
        const parquet::ColumnDescriptor* column = metadata->schema()->Column(c);
        if (column->max_repetition_level() != 0) continue;
        if (metadata->RowGroup(g)->ColumnChunk(c)->num_values() != rows) return true;
        auto pages = group->GetColumnPageReader(c);
        int64_t values = 0;
        while (std::shared_ptr<parquet::Page> page = pages->NextPage()) {
          if (page->type() == parquet::PageType::DATA_PAGE ||
              page->type() == parquet::PageType::DATA_PAGE_V2) {
            const auto& data = static_cast<const parquet::DataPage&>(*page);
            values += data.num_values();
            if (page->type() == parquet::PageType::DATA_PAGE_V2) {
              const auto& v2 = static_cast<const parquet::DataPageV2&>(*page);
              if (int64_t{v2.definition_levels_byte_length()} + v2.repetition_levels_byte_length() >
                  page->size()) {
                return true;
              }
              // A flat column's page of other rows than values, of repetition
              // levels, or of definition levels where the column is required.
              if (v2.num_rows() != v2.num_values() || v2.repetition_levels_byte_length() != 0 ||
                  (column->max_definition_level() == 0 &&
                   v2.definition_levels_byte_length() != 0)) {
                return true;
              }
            }
          } else if (page->type() == parquet::PageType::DICTIONARY_PAGE) {
            const auto& dictionary = static_cast<const parquet::DictionaryPage&>(*page);
            const int width = column->physical_type() == parquet::Type::BYTE_ARRAY ? 4
                              : column->physical_type() == parquet::Type::FIXED_LEN_BYTE_ARRAY
                                  ? std::max(1, column->type_length())
                                  : 1;
            if (int64_t{dictionary.num_values()} * width > page->size()) return true;
          }
        }
        if (values != rows) return true;
      }
    }
  } catch (const std::exception&) {
    return true;
  }
  return false;
}

// The library's refusals of files Arrow's reader answers (see above): and a
// level or index run holding a value wider than its bit width, which Arrow's
// reader takes as it comes.
bool RefusedOnPurpose(const arrow::Status& ours, const arrow::Table& theirs, int64_t claimed,
                      const std::string& path) {
  if (ours.IsOutOfMemory()) return true;
  const std::string& what = ours.message();
  if (what.find("time of day") != std::string::npos) return true;
  if (what.find("holds a value wider than") != std::string::npos) return true;
  return theirs.num_rows() != claimed || CountsLie(path);
}

// A difference from Arrow's reader: a finding, or with
// VONDREL_FUZZ_REPORT_ALL set (to sort a corpus) a line on stderr.
void Differ(const std::string& what) {
  static const bool all = std::getenv("VONDREL_FUZZ_REPORT_ALL") != nullptr;
  if (!all) vondrel::fuzz::Finding(what);
  std::fprintf(stderr, "reader fuzz difference: %s (%s)\n", what.c_str(),
               vondrel::fuzz::g_what.c_str());
}

// A dictionary column as its values (the two readers may share a chunk's
// dictionary differently).
std::shared_ptr<arrow::ChunkedArray> Dense(const std::shared_ptr<arrow::ChunkedArray>& column) {
  if (column->type()->id() != arrow::Type::DICTIONARY) return column;
  const auto& type = static_cast<const arrow::DictionaryType&>(*column->type());
  auto dense = arrow::compute::Cast(column, type.value_type());
  if (!dense.ok())
    vondrel::fuzz::Finding("a dictionary column does not decode: " + dense.status().ToString());
  return dense->chunked_array();
}

void Compare(const std::string& path) {
  g_read_started_ms.store(NowMs());
  arrow::Result<std::shared_ptr<arrow::Table>> ours = zelk::ReadParquet(path, nullptr);
  int64_t claimed = -1;
  arrow::Result<std::shared_ptr<arrow::Table>> theirs = ReadByArrow(path, &claimed);
  g_read_started_ms.store(0);
  if (!ours.ok() && ours.status().message().empty()) {
    vondrel::fuzz::Finding("an error without a message");
  }
  if (theirs.status().IsCancelled()) return;
  if (!theirs.ok()) {
    if (ours.ok() && !CountsLie(path)) {
      Differ("the library reads a file Arrow's reader refuses (" + theirs.status().ToString() +
             ")");
    }
    return;
  }
  if (!ours.ok()) {
    if (RefusedOnPurpose(ours.status(), **theirs, claimed, path)) return;
    Differ("the library refuses a file Arrow's reader reads: " + ours.status().ToString());
    return;
  }
  // Arrow's reader reads a file whose counts lie differently chunk by chunk
  // (as the library reads the fields it leaves to it) and whole: no one
  // table is the file's.
  if (CountsLie(path)) return;
  const arrow::Table& a = **ours;
  const arrow::Table& b = **theirs;
  if (!a.schema()->Equals(*b.schema(), /*check_metadata=*/false)) {
    Differ("the fields differ from Arrow's reader: " + a.schema()->ToString() + " and " +
           b.schema()->ToString());
    return;
  }
  if (a.num_rows() != b.num_rows()) {
    Differ("the rows differ from Arrow's reader: " + std::to_string(a.num_rows()) + " and " +
           std::to_string(b.num_rows()));
    return;
  }
  const auto options = arrow::EqualOptions::Defaults().nans_equal(true);
  for (int c = 0; c < a.num_columns(); ++c) {
    if (!Dense(a.column(c))->Equals(*Dense(b.column(c)), options)) {
      Differ("the values of field '" + a.field(c)->name() + "' differ from Arrow's reader");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vondrel::fuzz::StartWatchdog();
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  vondrel::fuzz::SetPool(data[1]);
  const std::string path = vondrel::fuzz::WriteInput("vondrel_parquet_fuzz", data + 2, size - 2);
  vondrel::fuzz::g_what = "mode " + std::to_string(mode) + " pool byte " + std::to_string(data[1]);

  g_read_started_ms.store(NowMs());
  auto description = zelkbe::ReadParquetDescription(path);
  auto schema = zelk::ReadParquetSchema(path, nullptr);
  g_read_started_ms.store(0);
  if (description.ok() && (*description)->ToString().empty()) {
    vondrel::fuzz::Finding("an empty description");
  }
  const std::vector<std::string> names =
      vondrel::fuzz::Selection(mode, schema.ok() ? (*schema)->fields() : arrow::FieldVector{});

  g_read_started_ms.store(NowMs());
  auto table = zelkbe::ReadParquetTable(path, names);
  g_read_started_ms.store(0);
  if (!table.ok()) {
    if (table.status().message().empty()) vondrel::fuzz::Finding("an error without a message");
  } else {
    vondrel::fuzz::CheckTable(*table);
  }
  Compare(path);
  return 0;
}
