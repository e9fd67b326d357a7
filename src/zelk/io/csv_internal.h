// Steps of the CSV reader and writer, open to tests and benchmarks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <arrow/csv/options.h>
#include <arrow/io/type_fwd.h>
#include <arrow/result.h>
#include <arrow/status.h>
#include <arrow/type_fwd.h>

#include "zelk/io/csv.h"

namespace zelk {
namespace internal {

// 8 x the CPU pool's capacity: the number of blocks the computed block size
// aims at and the chunk count a re-chunked table gets.
int64_t CsvChunkTarget();

// The block size one read uses: `options.block_size` when > 0 (the file is
// not asked for its size); otherwise the largest of schema fields x 16384,
// 1048576 and ceil(file size / n), computed in 64 bits and clamped to the
// int32 range. `schema` may be null only when block_size > 0.
arrow::Result<int32_t> CsvBlockSize(const ReadCSVOptions& options, const arrow::Schema* schema,
                                    arrow::io::RandomAccessFile* file, int64_t n);

// The column cut into n arrays of equal length give or take one row (the
// longer ones first; empty arrays at the end when the column has fewer than
// n rows), concatenated by pool tasks. n < 1 returns the column itself. When
// a string piece outgrows 32-bit offsets, every piece becomes large_utf8.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> RechunkConcat(
    const std::shared_ptr<arrow::ChunkedArray>& column, int64_t n);

// RechunkConcat of every column as one batch of pool tasks (one per column
// and piece). The input columns are released as their pieces are cut: the
// task that finishes a column's last piece drops the reference it was given.
// The failure of the lowest-numbered failing piece of the first failing
// column is returned.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> RechunkColumns(
    std::vector<std::shared_ptr<arrow::ChunkedArray>> columns, int64_t n);

// A dictionary type whose value type is null (an open category).
bool IsNullValueDictionaryType(const std::shared_ptr<arrow::DataType>& type);

// Whether a failed read is retried with newlines_in_values on: Arrow's
// out-of-sync message (always), or a column-count parse error when the flag
// was off (what a row split inside a quoted value gives when another block's
// error is reported first).
bool IsMultiLineValueFailure(const arrow::Status& status, bool newlines_in_values);

// Reads the whole input as Arrow's CSV table reader would with these
// options (types, values and error texts; parse errors carry no row
// number), but for numbers, which follow the data-frame library's reader
// (see csv_blocks.cc), and without Arrow's threaded path: the calling thread cuts the input into
// blocks of whole rows, each block is parsed and converted by one task on the
// CPU pool, and the type of every inferred column is settled after all
// blocks are converted (see csv_blocks.cc). At most 2 x capacity + 2 blocks
// are in flight. Without read.use_threads, or from a thread of the CPU pool,
// everything runs on the calling thread; no pool thread ever waits for pool
// tasks. With convert.auto_dict_encode, Arrow's serial reader reads.
// `header_names`, when not empty, replace the names of the header row (as
// ReadCSVOptions::header_names). Without `temporal_kinds`, an inferred
// column skips the date, time and timestamp kinds (numbers or text only).
// With `strict_text`, see ReadCSVOptions::strict_text.
arrow::Result<std::shared_ptr<arrow::Table>> ReadCsvBlocks(
    std::shared_ptr<arrow::io::InputStream> input, const arrow::csv::ReadOptions& read,
    const arrow::csv::ParseOptions& parse, const arrow::csv::ConvertOptions& convert,
    arrow::MemoryPool* pool, const std::vector<std::string>& header_names = {},
    bool temporal_kinds = true, bool strict_text = false);

// The table with a uint64 row-number column (start, start + 1, ...; empty
// name, nullable) at position 0; a negative start returns the table itself.
arrow::Result<std::shared_ptr<arrow::Table>> PrepareTableForCsv(std::shared_ptr<arrow::Table> table,
                                                                int32_t start);

// The file overload of WriteCSV over any output that `open` makes (each call
// opens it anew, truncated): WriteCSV's opener overload.
arrow::Status WriteCsvFile(std::shared_ptr<arrow::Table> table, const CsvOutputOpener& open,
                           WriteCSVOptions options);

// Rows per formatting slice of the writer before it has measured a row's
// text, and the text size a slice aims at once it has. Tests lower them to
// exercise many slices on small tables.
void SetCsvWriteSliceSizes(int64_t first_rows, int64_t target_bytes);

}  // namespace internal
}  // namespace zelk
