// What the Parquet and Feather readers do without the interpreter: the read
// of a Parquet file and the table of a Feather read, as backend tables. The
// kernels in readers.h and readers_json_feather.h call these with the
// interpreter lock handled; the reader fuzz targets call them directly.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <arrow/result.h>
#include <arrow/type_fwd.h>

namespace vondrel {
class Metadata;
}

namespace zelkbe {

class ZelkTable;

// The columns `columns` of a Parquet file (all when empty) with the stored
// index levels and labels that its pandas metadata describes.
arrow::Result<std::shared_ptr<ZelkTable>> ReadParquetTable(const std::string& filename,
                                                           const std::vector<std::string>& columns);

// The description of every column of a Parquet file.
arrow::Result<std::shared_ptr<vondrel::Metadata>> ReadParquetDescription(
    const std::string& filename);

// The first bytes of a Feather file pass: Arrow's reader of the legacy
// version 1 format ("FEA1") crashes the process on damaged files, so such
// files are refused (Invalid "ValueError: read_feather: ..."); a version 2 file (an Arrow
// IPC file) and anything else go to Arrow's reader, whose errors are clear.
arrow::Status CheckFeatherHead(std::string_view head);
// CheckFeatherHead of the file's first bytes (a file that cannot be read
// passes: the reader reports it).
arrow::Status CheckFeatherFile(const std::string& filename);

// A Feather file's table as read (the columns `names` when not empty, in
// that order) as the frame that was written: its pandas metadata is narrowed
// to `names`. The read's arrays are checked in full first (a damaged file can
// hold offsets or lengths past its buffers): Invalid "ValueError:
// read_feather: the file is damaged: ..." when they do not hold.
arrow::Result<std::shared_ptr<ZelkTable>> FeatherTable(std::shared_ptr<arrow::Table> read,
                                                       const std::vector<std::string>& names);

}  // namespace zelkbe
