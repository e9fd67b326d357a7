// CSV files by the ending of their path, as pandas takes them: the
// compression pandas infers from the ending, the source the native reader
// opens (gzip and bz2 through Arrow's compressed streams) and the stream the
// writer writes into; the other compressions (zip, xz, zstd and tar
// archives) are pandas' own: the reader leaves them to pandas.read_csv and
// the writer hands its text to pandas' file handles.
#pragma once

#include <memory>
#include <string>

#include <arrow/dataset/file_base.h>
#include <arrow/io/interfaces.h>
#include <arrow/result.h>
#include <arrow/status.h>

namespace zelkbe {

enum class CsvCompression { kNone, kGzip, kBz2, kPandas };

// pandas' inference: the path's ending in any case (".gz", ".bz2"; ".zip",
// ".xz", ".zst", ".tar", ".tar.gz", ".tar.bz2", ".tar.xz" are kPandas).
CsvCompression CsvCompressionOf(const std::string& path);

// The local file as the native reader reads it; NotImplemented for a
// compression the reader leaves to pandas.
arrow::Result<arrow::dataset::FileSource> CsvFileSource(const std::string& path);

// A new stream into the file (created, or truncated), compressed by its
// ending; NotImplemented for kPandas.
arrow::Result<std::shared_ptr<arrow::io::OutputStream>> OpenCsvOutput(const std::string& path);

}  // namespace zelkbe
