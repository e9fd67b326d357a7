// Parquet files into Arrow tables and Arrow tables into Parquet files.
//
// Reading decodes the selected columns as tasks on Arrow's CPU pool: the
// library's own decoder reads flat columns of numbers, dates, times,
// booleans and text (plain and dictionary pages) straight into the table's
// buffers, several tasks per column chunk where a chunk is large; other
// fields, and chunks holding pages it does not read, go through Arrow's
// reader a column chunk at a time (parquet_read.cc has the plan). A
// selection of columns is read together with the stored index columns that
// the file's pandas schema metadata names (each once), and that metadata is
// rewritten for the selection; without a selection every field is read in
// file order and the metadata is kept as stored. The table's chunks follow
// the row groups, each cut into an equal share of the rows per pool thread
// once that share exceeds 131072 rows (else 131072); text comes in a chunk
// per page.
//
// Errors are Arrow statuses: a file that cannot be opened (IOError, naming the
// path), a file that is not Parquet or is damaged (IOError "read_parquet: the
// file ... is damaged: ...", text that is not UTF-8 included), a selected name
// that the file lacks (Invalid "KeyError: ..."), a column that cannot fit in
// memory (OutOfMemory).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <arrow/result.h>
#include <arrow/status.h>
#include <arrow/type_fwd.h>
#include <arrow/util/key_value_metadata.h>

namespace zelk {

struct ReadParquetOptions {
  // Names of the columns to read, in order; empty: every column.
  std::vector<std::string> columns;
  // When set, applied to every decoded chunk of a column (of the column's
  // type) on the task that decoded it, while its values are at hand; what it
  // gives takes the chunk's place (of the same type and length).
  std::function<std::shared_ptr<arrow::Array>(const std::shared_ptr<arrow::Array>&)> decoded;
  // When set, applied to every chunk of a float column whose values the
  // library's own decoder looked at as it decoded them and found no NaN in
  // (chunks Arrow's reader decoded go to `decoded`); what it gives takes the
  // chunk's place.
  std::function<std::shared_ptr<arrow::Array>(const std::shared_ptr<arrow::Array>&)> without_nan;
};

// Reads the file; a null `options` means the defaults.
arrow::Result<std::shared_ptr<arrow::Table>> ReadParquet(const std::string& path,
                                                         const ReadParquetOptions* options);

// A read whose column chunks are decoding on the CPU pool.
class ParquetRead {
 public:
  virtual ~ParquetRead() = default;
  // Waits for the decoding and gives what ReadParquet gives (the table, or
  // the error of the lowest-numbered chunk task that failed). Called once,
  // never on a thread of the CPU pool.
  virtual arrow::Result<std::shared_ptr<arrow::Table>> Finish() = 0;
};

// The reads of one owner (one execution) whose chunk tasks are still
// decoding: a writer of that owner awaits them before it opens a file, which
// may be one that a read of its own still decodes. Reads of other owners are
// not waited for. Shared by the reads, so it outlives an owner that ends
// while they decode.
class ParquetReadsInFlight {
 public:
  // Returns once none of the group's reads is decoding any more (at once on
  // a thread of the CPU pool).
  void Await();
  // A read's tasks begin, and its last task ends.
  void Enter();
  void Leave();

 private:
  std::mutex mu_;
  std::condition_variable idle_;
  int64_t count_ = 0;
};

// ReadParquet in two steps: the file is opened and checked (its errors are
// returned here) and its chunk tasks are submitted without waiting for them;
// Finish gives the rest. Several reads started one after another decode side
// by side; while they decode they count in `reads` (when not null). On a
// thread of the CPU pool the chunks decode before the call returns.
arrow::Result<std::unique_ptr<ParquetRead>> StartReadParquet(
    const std::string& path, const ReadParquetOptions* options,
    std::shared_ptr<ParquetReadsInFlight> reads);

// The file's physical schema with its key-value metadata (options unused).
arrow::Result<std::shared_ptr<arrow::Schema>> ReadParquetSchema(const std::string& path,
                                                                const ReadParquetOptions* options);

// A copy of the schema's metadata with its "pandas" entry rewritten for the
// columns `columns` (null when there is no such entry or its text is `null`).
// With `add_index_columns`, the stored index columns that `columns` lacks are
// appended to it first; without, "index_columns" keeps only the requested
// stored levels. "columns" keeps, in the order of `columns`, the entries of
// the requested fields (a field without an entry simply has none).
arrow::Result<std::shared_ptr<const arrow::KeyValueMetadata>> ProjectTargetMetadata(
    std::shared_ptr<arrow::Schema> schema, std::vector<std::string>& columns,
    bool add_index_columns);

struct WriteParquetOptions {
  // "snappy" (also for an empty name), "gzip", "brotli", "zstd", "lz4",
  // "none" or "uncompressed" (case does not matter).
  std::string compression = "snappy";
  // Rows per row group; zero or less: Arrow's default.
  int64_t row_group_size = 0;
};

// Writes the table (its schema metadata included) into a file, created or
// truncated, with column encoding on the CPU pool. The file is closed before
// the call returns and a failed close is returned. Invalid "ValueError:
// Unsupported compression: <name>" for an unknown name.
arrow::Status WriteParquet(std::shared_ptr<arrow::Table> table, const std::string& path,
                           const WriteParquetOptions& options);

}  // namespace zelk
