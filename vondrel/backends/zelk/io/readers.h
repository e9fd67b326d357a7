// The backend's file readers: CSV (the kernel library's reader, with
// pandas.read_csv for what it refuses) and Parquet (the kernel library's
// scanner), each as a table, a table with an unused description operand, and
// a description alone.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "llvm/Support/Error.h"
#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/values/column_name.h"
#include "vondrel/values/metadata.h"
#include "vondrel/options/read_csv_options.h"

namespace zelkbe {

// "vondrel.read_csv". A check or read that the native reader refuses (a
// comment marker, rows of different lengths, text that is not UTF-8, a
// missing file, ...) goes to pandas.read_csv, whose own exception reaches the
// caller when it refuses too. A delimiter that is not one byte and an unknown
// dtype name fail at once. A file is taken by its ending (gzip and bz2 read
// natively, other compressions by pandas; csv_files.h), and columns given a
// datetime type are read by pandas' parse_dates rules on both roads
// (csv_dates.h).
llvm::Expected<TableHandle> read_csv(const std::string& filename,
                                     const vondrel::ReadCSVOptions& options);
llvm::Expected<TableHandle> read_csv_with_metadata(
    const std::string& filename, const vondrel::ReadCSVOptions& options,
    const std::shared_ptr<vondrel::Metadata>& metadata);
// The description from the inferred schema alone when the native check
// passes; otherwise from a full read.
llvm::Expected<std::shared_ptr<vondrel::Metadata>> read_csv_metadata(
    const std::string& filename, const vondrel::ReadCSVOptions& options);

// "vondrel.read_parquet": the requested columns (all when none) with the
// stored index levels, labels and column-axis names of the file's pandas
// metadata. The file is opened and checked at once (its errors are the
// kernel's result); the column chunks then decode on the CPU pool while the
// program goes on, and the result is a pending table (tfrt/pending.h) that the
// executor awaits where a kernel reads it. The interpreter lock is released for the read.
llvm::Expected<tsl::RCReference<tsl::AsyncValue>> read_parquet(
    const std::string& filename, const std::vector<std::shared_ptr<vondrel::ColumnName>>& columns);
llvm::Expected<tsl::RCReference<tsl::AsyncValue>> read_parquet_with_metadata(
    const std::string& filename, const std::vector<std::shared_ptr<vondrel::ColumnName>>& columns,
    const std::shared_ptr<vondrel::Metadata>& metadata);
// The description of every column of the file, whatever is requested.
llvm::Expected<std::shared_ptr<vondrel::Metadata>> read_parquet_metadata(
    const std::string& filename, const std::vector<std::shared_ptr<vondrel::ColumnName>>& columns);

}  // namespace zelkbe
