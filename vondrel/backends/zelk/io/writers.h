// The backend's writers: CSV into a file or a string, and Parquet files that
// pandas reads back with their index, labels and column-axis names.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include <arrow/result.h>
#include <arrow/type_fwd.h>

#include "llvm/Support/Error.h"
#include "tfrt/kernel.h"
#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/options/options.h"

namespace zelkbe {

// "vondrel.write_csv": the table (its index columns first when `index`) as CSV
// text in the file `path`, compressed by its ending as pandas does
// (csv_files.h); the separator `sep` is one character (pandas' TypeError
// otherwise), written whole; nulls are written as `na_rep`. Quoting style 0 or 3: none (values that
// need quotes are then quoted), 2: where needed, 4: every value. A file that cannot be opened or
// written is "IOError: " and Arrow's message, which names the path.
llvm::Expected<tsl::Chain> write_csv(const TableHandle& handle, const std::string& path,
                                     const std::string& sep, const std::string& na_rep,
                                     tfrt::Attribute<bool> header, tfrt::Attribute<bool> index,
                                     tfrt::Attribute<int32_t> quoting_style);

// "vondrel.to_csv": the same text as a string.
llvm::Expected<std::pair<std::string, tsl::Chain>> to_csv(const TableHandle& handle,
                                                          const std::string& sep,
                                                          const std::string& na_rep,
                                                          tfrt::Attribute<bool> header,
                                                          tfrt::Attribute<bool> index,
                                                          tfrt::Attribute<int32_t> quoting_style);

// "vondrel.write_parquet": the table as a Parquet file with pandas schema
// metadata. The data columns come first under their labels' texts, then, with
// `preserve_index`, the index levels ("__index_level_<i>__" for an unnamed
// level); a single range index is kept as numbers only when `keep_range`.
// `compression`: see zelk::WriteParquetOptions. A non-empty `metadata` is
// stored under the schema key "metadata".
llvm::Expected<tsl::Chain> write_parquet(const TableHandle& handle, const std::string& path,
                                         const vondrel::WriteParquetOptions& options);

class ZelkTable;

// The Arrow table that write_parquet stores, with its "pandas" metadata: the
// description pandas writes for the frame the table goes back to pandas as
// (nullable and Arrow-backed string dtypes by their names, which pandas'
// reader gives back).
arrow::Result<std::shared_ptr<arrow::Table>> MakeTableWithPandasMetadata(
    const std::shared_ptr<ZelkTable>& table, bool preserve_index, bool keep_range);

}  // namespace zelkbe
