// CSV files into Arrow tables and Arrow tables into CSV text.
//
// Reading parses with Arrow's CSV parser and converts with Arrow's converters
// (numbers by the data-frame library's rules, see csv_numbers.h), one
// block of whole rows per task on the CPU pool, and settles the type of each
// inferred column after every block is converted (the type a one-pass
// inferring read would end with; Arrow's threaded table reader is not used:
// it can crash or hang on some inputs). It also settles four things itself:
//   - the block size: `block_size` > 0 is used as given; otherwise
//     max(fields x 16 KiB, 1 MiB, ceil(file size / (8 x pool capacity))),
//     computed in 64 bits and clamped to the int32 range;
//   - type rules over Arrow's inference (see ReadCSVOptions);
//   - one retry with `parse_options.newlines_in_values` on when Arrow fails
//     the way it does for quoted values that span lines, or when a block
//     was cut inside a quoted value (a piece of whole rows that holds an odd
//     number of quotes); no CR LF is split between two read blocks;
//   - `read_options.skip_rows` counts rows, not lines: a skipped row whose
//     quoted value holds line breaks is skipped whole;
//   - the shape of the result: a table that came back in more than
//     8 x pool capacity chunks is re-chunked into exactly that many pieces of
//     equal length (give or take one row), and every dictionary column gets
//     one dictionary shared by all its chunks.
// A non-empty `comment` is not supported: both entries answer NotImplemented,
// so a caller can take another road (for example pandas.read_csv).
//
// Writing hands the table to Arrow's CSV writer, optionally after putting a
// column of row numbers in front of it. Row slices are formatted on the CPU
// pool and written in order, so the text is the same at any thread count.
// Writing into a file retries once with quoting where needed when quoting
// style None meets a value that needs quotes, and reports a failed close.
//
// Errors are Arrow statuses, returned unchanged from Arrow unless stated; of
// several failing blocks, the first in the file reports. Parse and conversion
// errors carry no row number (as with Arrow's threaded reader).
// The calling thread may be any thread; from a thread of Arrow's CPU pool the
// work runs serially on that thread, and no pool thread ever waits for pool
// tasks, so a failed read leaves the pool free.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <arrow/csv/options.h>
#include <arrow/dataset/type_fwd.h>
#include <arrow/io/type_fwd.h>
#include <arrow/result.h>
#include <arrow/status.h>
#include <arrow/type_fwd.h>

namespace zelk {

// Options of ReadCsv and ReadCsvSchema, taken by value (copies are deep; the
// default type is shared).
struct ReadCSVOptions {
  // After schema inference, every column whose inferred type is not int64,
  // float64, boolean or text and that has no explicit type (no entry in
  // convert_options.column_types and no default type) is read as utf8, and
  // a column that inference finds empty or text is read as numbers or text
  // (never as dates or times; Arrow's inference takes numbers with spaces
  // and tabs around them only, the library's with any of C's white space).
  bool non_numeric_as_string = false;
  // Arrow's read block in bytes; zero or less lets the reader compute it from
  // the file size (see above). Overrides read_options.block_size. Schema
  // inference reads one block: this size when >= 0 (0 is refused by Arrow),
  // 1 MiB when negative.
  int32_t block_size = 1048576;
  // Re-chunk a result of more than 8 x pool-capacity chunks into exactly that
  // many chunks.
  bool rechunk = true;
  // Type of every column without an explicit type; null: none.
  std::shared_ptr<arrow::DataType> default_column_type;
  // Columns that the default type leaves to inference (by name).
  std::unordered_set<std::string> untyped_columns;
  // The least read block (set by the reader when it skips rows: Arrow skips
  // them in the first block, which must hold them and the header row).
  int32_t least_block_size = 0;
  // The text as the data-frame library's reader takes it: UTF-8 throughout
  // (the header, skipped rows and every value) and ending outside a quoted
  // value; Invalid otherwise (Arrow's reader reads such text).
  bool strict_text = false;
  // Comment marker; must be empty (NotImplemented otherwise).
  std::string comment;
  // Names that replace the names of the file's header row, one per header
  // field (Invalid otherwise); empty: the header's own names. The header row
  // is found as without them (after skip_rows, blank lines skipped). Only
  // with read_options.column_names empty and no generated names.
  std::vector<std::string> header_names;
  // Arrow's options, passed on as set. Entries of column_types may be an
  // "open category": a dictionary type whose value type is null, asking for
  // a dictionary column whose values take the type inference finds for that
  // column (utf8 for a column with no values). Dictionary entries may have
  // any integer index type.
  arrow::csv::ConvertOptions convert_options = arrow::csv::ConvertOptions::Defaults();
  arrow::csv::ParseOptions parse_options = arrow::csv::ParseOptions::Defaults();
  arrow::csv::ReadOptions read_options = arrow::csv::ReadOptions::Defaults();
};

// The schema that reading the source would infer (open categories are left
// to inference). Reads one block.
arrow::Result<std::shared_ptr<arrow::Schema>> ReadCsvSchema(
    const arrow::dataset::FileSource& source, const ReadCSVOptions& options);
// The same for a local file.
arrow::Result<std::shared_ptr<arrow::Schema>> ReadCsvSchema(const std::string& path,
                                                            const ReadCSVOptions& options);

// Reads the whole source. `schema`, when given, is taken as the source's
// inferred schema (as ReadCsvSchema returns it) and no inference runs; when
// null, the schema is inferred first if the type rules or the block size
// need it.
arrow::Result<std::shared_ptr<arrow::Table>> ReadCsv(
    const arrow::dataset::FileSource& source, ReadCSVOptions options,
    std::shared_ptr<arrow::Schema> schema = nullptr);
// The same for a local file.
arrow::Result<std::shared_ptr<arrow::Table>> ReadCsv(
    const std::string& path, ReadCSVOptions options,
    std::shared_ptr<arrow::Schema> schema = nullptr);

// A time zone's offsets from UTC as the caller's zone object gives them:
// `offsets_ns[i]` holds from the UTC instant `transitions_ns[i]` on
// (ascending, the first one the start of time). In a column of a coarser
// unit the instants are floored to that unit, and an instant before the
// first of them takes the last offset, as the data-frame library looks
// these tables up.
struct CsvTimeZone {
  std::vector<int64_t> transitions_ns;
  std::vector<int64_t> offsets_ns;
};

// With `pandas_text`, a field whose metadata holds this key has a number as
// its name: its header cell is not quoted under quoting style Needed (the
// library quotes only the texts of a header there), unless it needs quotes.
constexpr const char kCsvBareHeaderKey[] = "zelk.csv.bare_header";

// Options of WriteCSV, taken by value.
struct WriteCSVOptions {
  // First value of a row-number column (uint64, empty name, nullable) put in
  // front of the table; negative: no such column.
  int32_t row_number_start = -1;
  // Arrow's write options, passed on as set (header, batch size, delimiter,
  // null string, line end, quoting style; the I/O context's memory pool holds
  // the formatted text).
  arrow::csv::WriteOptions write_options = arrow::csv::WriteOptions::Defaults();
  // Values spelt as the data-frame library writes them (shortest round-trip
  // floats such as "10.0", True/False, "1 days 02:00:00") and quoted as it
  // quotes them, the header quoted only where the quoting style quotes text,
  // and a lone empty field as "" (see csv_text.h); otherwise Arrow's writer
  // spells every value.
  bool pandas_text = false;
  // With `pandas_text`: float16 and float32 values spelt as the float64 they
  // widen to ("0.10000000149011612"), as the data-frame library writes them
  // under every quoting style but the minimal one; otherwise in their own
  // width ("0.1").
  bool floats_as_double = false;
  // With `pandas_text` and quoting style None: the data-frame library's
  // minimal quoting (kMinimal: a value or name holding the delimiter, a quote
  // or a line feed is quoted, a CR is written as it is, nothing is refused)
  // or its no-quoting (kNone: nothing is quoted; a value holding the
  // delimiter or a line feed, and a row of one empty field, are refused with
  // "csv.Error: ..." as the csv module refuses them). kStyle: quoting style
  // None as below (a value that needs quotes is refused, then retried).
  enum class PandasQuoting { kStyle, kMinimal, kNone };
  PandasQuoting pandas_quoting = PandasQuoting::kStyle;
  // With `pandas_text`: the separator as written, one character of one or
  // more bytes (a quote or a line break too, as the data-frame library
  // writes them); empty: write_options.delimiter.
  std::string delimiter;
  // With `pandas_text`: the zones (by the name a timestamp type carries)
  // whose offsets are these tables; any other zone's offsets come from
  // Arrow's time-zone database.
  std::map<std::string, CsvTimeZone> time_zones;
};

// Writes the table as CSV text into a stream the caller owns and keeps open.
// No retry: a refused value is returned as Arrow's status.
arrow::Status WriteCSV(std::shared_ptr<arrow::Table> table, arrow::io::OutputStream* stream,
                       WriteCSVOptions options);
// Writes the table into a file (created, or truncated when it exists). With
// quoting style None, a value that needs quotes makes Arrow refuse ("RFC4180"
// in the message); the file is then written again from its start with
// quoting style Needed. A failed close is returned.
arrow::Status WriteCSV(std::shared_ptr<arrow::Table> table, const std::string& path,
                       WriteCSVOptions options);
// The same into any output that `open` makes (a compressed file, a buffer);
// each call opens it anew, truncated, and the write closes it.
using CsvOutputOpener = std::function<arrow::Result<std::shared_ptr<arrow::io::OutputStream>>()>;
arrow::Status WriteCSV(std::shared_ptr<arrow::Table> table, const CsvOutputOpener& open,
                       WriteCSVOptions options);

}  // namespace zelk
