// CSV files by the ending of their path (see csv_files.h).
#include "vondrel/backends/zelk/io/csv_files.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include <arrow/filesystem/localfs.h>
#include <arrow/io/compressed.h>
#include <arrow/io/file.h>
#include <arrow/util/compression.h>

#include "zelk/io/paths.h"
#include "zelk/memory.h"

namespace zelkbe {

namespace {

bool EndsWith(const std::string& text, const char* ending) {
  const std::string e(ending);
  return text.size() >= e.size() && text.compare(text.size() - e.size(), e.size(), e) == 0;
}

arrow::Compression::type ArrowCodec(CsvCompression compression) {
  switch (compression) {
    case CsvCompression::kGzip:
      return arrow::Compression::GZIP;
    case CsvCompression::kBz2:
      return arrow::Compression::BZ2;
    default:
      return arrow::Compression::UNCOMPRESSED;
  }
}

}  // namespace

CsvCompression CsvCompressionOf(const std::string& path) {
  std::string lower = path;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // In pandas' order: the archives first.
  for (const char* ending : {".tar", ".tar.gz", ".tar.bz2", ".tar.xz"}) {
    if (EndsWith(lower, ending)) return CsvCompression::kPandas;
  }
  if (EndsWith(lower, ".gz")) return CsvCompression::kGzip;
  if (EndsWith(lower, ".bz2")) return CsvCompression::kBz2;
  for (const char* ending : {".zip", ".xz", ".zst"}) {
    if (EndsWith(lower, ending)) return CsvCompression::kPandas;
  }
  return CsvCompression::kNone;
}

arrow::Result<arrow::dataset::FileSource> CsvFileSource(const std::string& given) {
  const std::string path = zelk::ExpandUser(given);
  const CsvCompression compression = CsvCompressionOf(path);
  if (compression == CsvCompression::kPandas) {
    return arrow::Status::NotImplemented("read_csv: the compression of '", path,
                                         "' is read by pandas");
  }
  // The file's reads take their buffers from the kernel library's pool, as its
  // own reads do (zelk/memory.h: under a limited address space, the C
  // library's allocator).
  auto fs = std::make_shared<arrow::fs::LocalFileSystem>(
      arrow::io::IOContext(zelk::internal::KernelMemoryPool()));
  return arrow::dataset::FileSource(path, std::move(fs), ArrowCodec(compression));
}

arrow::Result<std::shared_ptr<arrow::io::OutputStream>> OpenCsvOutput(const std::string& path) {
  const CsvCompression compression = CsvCompressionOf(path);
  if (compression == CsvCompression::kPandas) {
    return arrow::Status::NotImplemented("to_csv: the compression of '", path,
                                         "' is written by pandas");
  }
  // The path as pandas takes it ("~" is the home directory), refused with
  // its errors (a directory, a folder that is not there).
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::io::OutputStream> file, zelk::OpenFileToWrite(path));
  if (compression == CsvCompression::kNone) return file;
  ARROW_ASSIGN_OR_RAISE(auto codec, arrow::util::Codec::Create(ArrowCodec(compression)));
  ARROW_ASSIGN_OR_RAISE(auto compressed,
                        arrow::io::CompressedOutputStream::Make(codec.get(), std::move(file)));
  // The stream keeps using the codec: it lives as long as the stream.
  struct Owned : arrow::io::OutputStream {
    std::unique_ptr<arrow::util::Codec> codec;
    std::shared_ptr<arrow::io::CompressedOutputStream> stream;
    arrow::Status Close() override { return stream->Close(); }
    arrow::Status Abort() override { return stream->Abort(); }
    bool closed() const override { return stream->closed(); }
    arrow::Result<int64_t> Tell() const override { return stream->Tell(); }
    arrow::Status Write(const void* data, int64_t nbytes) override {
      return stream->Write(data, nbytes);
    }
    arrow::Status Write(const std::shared_ptr<arrow::Buffer>& data) override {
      return stream->Write(data);
    }
    arrow::Status Flush() override { return stream->Flush(); }
  };
  auto out = std::make_shared<Owned>();
  out->codec = std::move(codec);
  out->stream = std::move(compressed);
  return out;
}

}  // namespace zelkbe
