// Parquet reading and writing (see parquet.h).
#include "zelk/io/parquet.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_set>
#include <utility>

#include <arrow/compute/expression.h>
#include <arrow/dataset/dataset.h>
#include <arrow/dataset/file_base.h>
#include <arrow/dataset/file_parquet.h>
#include <arrow/dataset/plan.h>
#include <arrow/dataset/scanner.h>
#include <arrow/filesystem/localfs.h>
#include <arrow/io/file.h>
#include <arrow/table.h>
#include <arrow/util/thread_pool.h>
#include <nlohmann/json.hpp>
#include <parquet/arrow/writer.h>
#include <parquet/metadata.h>
#include <parquet/properties.h>

#include "zelk/errors.h"
#include "zelk/io/pandas_metadata_json.h"
#include "zelk/io/parquet_read.h"
#include "zelk/io/paths.h"
#include "zelk/work_at_exit.h"

namespace zelk {

namespace {

using json = nlohmann::json;

// Reads Parquet files into Arrow tables, writes tables to Parquet files, and cuts a file's pandas
// metadata down to a selection of columns. Table reads are handed to pq::StartFileRead, while the
// schema-only read goes through OpenDataset, which sets up Arrow's dataset module once per
// process. ProjectTargetMetadata relies on the JSON helpers to check the shape of the metadata
// before it looks entries up. ParquetReadsInFlight is a counter under a mutex, on which a thread
// can block until the reads of its group are done.
void InitializeDatasets() {
  static std::once_flag once;
  std::call_once(once, [] { arrow::dataset::internal::Initialize(); });
}

// The parsed "pandas" entry of the schema's metadata; a null json when there
// is none or its text is `null`, which pandas reads as none.
arrow::Result<json> PandasMetadata(const arrow::Schema& schema) {
  const auto& metadata = schema.metadata();
  if (metadata == nullptr || metadata->FindKey("pandas") < 0) return json();
  ARROW_ASSIGN_OR_RAISE(std::string text, metadata->Get("pandas"));
  // Outside input: parsed with the depth and duplicate-key guards, so that
  // the copies below never recurse deeply.
  auto guarded = ParsePandasMetadataText(text);
  if (!guarded.ok()) {
    return arrow::Status::Invalid("read_parquet: the file's ", guarded.status().message());
  }
  json parsed = std::move(*guarded);
  if (!parsed.is_null() && !parsed.is_object()) {
    return TypeError("read_parquet: the file's pandas metadata is not a JSON object");
  }
  return parsed;
}

// The list under `key`: pandas' KeyError when it is missing, its TypeError
// when it is not a list.
arrow::Result<json> ArrayMember(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) {
    return KeyError("read_parquet: the file's pandas metadata has no \"", key, "\"");
  }
  if (!it->is_array()) {
    return TypeError("read_parquet: \"", key, "\" of the file's pandas metadata is not a list");
  }
  // Returned as a copy, so the list stays valid when the caller replaces the same member of the
  // object.
  return *it;
}

// pandas stores a range index as an object such as {"kind": "range", "start": 0, "stop": 5,
// "step": 1} instead of a column name, so there is no column to read for it.
bool IsRangeEntry(const json& entry) {
  if (!entry.is_object()) return false;
  auto kind = entry.find("kind");
  return kind != entry.end() && kind->is_string() && kind->get<std::string>() == "range";
}

// Points into `entry` itself, so the result is valid only while the entry lives unchanged. Null
// when the name is missing or is not a string, which callers treat as no match.
const std::string* FieldNameOf(const json& entry) {
  if (!entry.is_object()) return nullptr;
  auto it = entry.find("field_name");
  if (it == entry.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

struct ParquetDataset {
  std::shared_ptr<arrow::dataset::Dataset> dataset;
  std::shared_ptr<arrow::Schema> schema;
  // Stays 0 unless the dataset was opened with `need_rows`, so 0 alone does not mean an empty
  // file.
  int64_t num_rows = 0;
  // The file's metadata (when `need_rows`), and what the dataset was made of.
  std::shared_ptr<parquet::FileMetaData> metadata;
  std::shared_ptr<arrow::fs::FileSystem> fs;
  std::shared_ptr<arrow::dataset::ParquetFileFormat> format;
  std::shared_ptr<arrow::dataset::FileFragment> fragment;
};

arrow::Result<ParquetDataset> OpenDataset(const std::string& path, bool need_rows) {
  ARROW_RETURN_NOT_OK(CheckFileToRead(path, /*directory_ok=*/true));
  InitializeDatasets();
  auto fs = std::make_shared<arrow::fs::LocalFileSystem>(arrow::io::default_io_context());
  auto format = std::make_shared<arrow::dataset::ParquetFileFormat>();
  arrow::dataset::FileSource source(path, fs);
  ARROW_ASSIGN_OR_RAISE(auto fragment, format->MakeFragment(source, arrow::compute::literal(true)));
  ParquetDataset out;
  ARROW_ASSIGN_OR_RAISE(out.schema, fragment->ReadPhysicalSchema());
  if (need_rows) {
    auto parquet_fragment = std::static_pointer_cast<arrow::dataset::ParquetFileFragment>(fragment);
    ARROW_RETURN_NOT_OK(parquet_fragment->EnsureCompleteMetadata());
    out.metadata = parquet_fragment->metadata();
    if (out.metadata) out.num_rows = out.metadata->num_rows();
  }
  out.fs = fs;
  out.format = format;
  // Copied here because the call below moves the local pointer away.
  out.fragment = fragment;
  ARROW_ASSIGN_OR_RAISE(out.dataset, arrow::dataset::FileSystemDataset::Make(
                                         out.schema, arrow::compute::literal(true), format, fs,
                                         {std::move(fragment)}));
  return out;
}

// Unknown names and "none" both give UNCOMPRESSED; only `known` tells them apart, so it must be
// checked before the codec is used. "GZIP" is lowered to "gzip" and found, while "abc" clears the
// flag.
parquet::Compression::type CompressionCodec(std::string name, bool* known) {
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  *known = true;
  if (name.empty() || name == "snappy") return parquet::Compression::SNAPPY;
  if (name == "gzip") return parquet::Compression::GZIP;
  if (name == "brotli") return parquet::Compression::BROTLI;
  if (name == "zstd") return parquet::Compression::ZSTD;
  if (name == "lz4") return parquet::Compression::LZ4;
  if (name == "none" || name == "uncompressed") return parquet::Compression::UNCOMPRESSED;
  *known = false;
  return parquet::Compression::UNCOMPRESSED;
}

}  // namespace

arrow::Result<std::shared_ptr<const arrow::KeyValueMetadata>> ProjectTargetMetadata(
    std::shared_ptr<arrow::Schema> schema, std::vector<std::string>& columns,
    bool add_index_columns) {
  ARROW_ASSIGN_OR_RAISE(json pandas, PandasMetadata(*schema));
  if (pandas.is_null()) return nullptr;
  ARROW_ASSIGN_OR_RAISE(json described, ArrayMember(pandas, "columns"));
  ARROW_ASSIGN_OR_RAISE(json index_columns, ArrayMember(pandas, "index_columns"));
  // A lone range entry is left as it is in both modes: it needs no column, so any selection can
  // keep it.
  const bool single_range = index_columns.size() == 1 && IsRangeEntry(index_columns[0]);
  if (!single_range) {
    if (add_index_columns) {
      for (const auto& entry : index_columns) {
        if (entry.is_string()) {
          const std::string& name = entry.get_ref<const std::string&>();
          // A column already requested keeps its place: with columns [b, a] and index columns [a,
          // c], only c is appended, giving [b, a, c].
          if (std::find(columns.begin(), columns.end(), name) == columns.end()) {
            columns.push_back(name);
          }
        } else if (!IsRangeEntry(entry)) {
          return TypeError("Unknown index node!");
        }
      }
    } else {
      // The levels follow the order of the request, not the stored one: columns [y, x] with index
      // columns [x, y, z] keep [y, x]. Range entries in a longer list match no name and drop out.
      json kept = json::array();
      for (const auto& name : columns) {
        for (const auto& entry : index_columns) {
          if (entry.is_string() && entry.get_ref<const std::string&>() == name) {
            kept.push_back(entry);
            break;
          }
        }
      }
      pandas["index_columns"] = std::move(kept);
    }
  }
  json selected = json::array();
  // Runs after the index columns were appended, so their descriptions are kept too. The first
  // entry that matches a name wins.
  for (const auto& name : columns) {
    for (const auto& entry : described) {
      const std::string* field = FieldNameOf(entry);
      if (field != nullptr && *field == name) {
        selected.push_back(entry);
        break;
      }
    }
  }
  pandas["columns"] = std::move(selected);
  // The schema may be shared, so the entry is replaced in a copy. The metadata cannot be null
  // here, since PandasMetadata gives a null json for that and the function has already returned.
  auto metadata = schema->metadata()->Copy();
  arrow::Status status = metadata->Set("pandas", pandas.dump());
  if (!status.ok()) return arrow::Status::Invalid("InternalError: ", status.message());
  return std::shared_ptr<const arrow::KeyValueMetadata>(std::move(metadata));
}

arrow::Result<std::unique_ptr<ParquetRead>> StartReadParquet(
    const std::string& path, const ReadParquetOptions* options,
    std::shared_ptr<ParquetReadsInFlight> reads) {
  return pq::StartFileRead(path, options, std::move(reads));
}

void ParquetReadsInFlight::Enter() {
  std::lock_guard<std::mutex> lock(mu_);
  ++count_;
}

// Must be paired with one earlier Enter. Waiters are woken only when the count reaches zero, as
// that is the one state they wait for.
void ParquetReadsInFlight::Leave() {
  std::lock_guard<std::mutex> lock(mu_);
  if (--count_ == 0) idle_.notify_all();
}

void ParquetReadsInFlight::Await() {
  // Blocking a pool thread could hold up the very tasks being awaited, and with every pool thread
  // blocked the wait would never end.
  if (arrow::internal::GetCpuThreadPool()->OwnsThisThread()) return;
  const EngineWait waiting;
  std::unique_lock<std::mutex> lock(mu_);
  idle_.wait(lock, [&] { return count_ == 0; });
}

arrow::Result<std::shared_ptr<arrow::Table>> ReadParquet(const std::string& path,
                                                         const ReadParquetOptions* options) {
  // With a null group the read is counted nowhere; nobody else needs to await it, because Finish
  // follows at once.
  ARROW_ASSIGN_OR_RAISE(auto read, pq::StartFileRead(path, options, nullptr));
  return read->Finish();
}

arrow::Result<std::shared_ptr<arrow::Schema>> ReadParquetSchema(const std::string& path,
                                                                const ReadParquetOptions*) {
  ARROW_ASSIGN_OR_RAISE(ParquetDataset file, OpenDataset(path, /*need_rows=*/false));
  return file.schema;
}

arrow::Status WriteParquet(std::shared_ptr<arrow::Table> table, const std::string& path,
                           const WriteParquetOptions& options) {
  bool known = false;
  // Resolved before the file is opened, so an unknown name returns an error without truncating a
  // file already at the path.
  const parquet::Compression::type codec = CompressionCodec(options.compression, &known);
  if (!known) {
    return ValueError("Unsupported compression: ", options.compression);
  }
  parquet::WriterProperties::Builder properties;
  properties.compression(codec);
  // store_schema embeds the Arrow schema in the file, so a reader can restore Arrow types that
  // Parquet has no exact counterpart for.
  auto arrow_properties =
      parquet::ArrowWriterProperties::Builder().store_schema()->set_use_threads(true)->build();
  ARROW_ASSIGN_OR_RAISE(auto file, OpenFileToWrite(path));
  // A size of 100 cuts a table of 250 rows into groups of 100, 100 and 50.
  const int64_t chunk =
      options.row_group_size > 0 ? options.row_group_size : parquet::DEFAULT_MAX_ROW_GROUP_LENGTH;
  arrow::Status written = parquet::arrow::WriteTable(*table, arrow::default_memory_pool(), file,
                                                     chunk, properties.build(), arrow_properties);
  // Closed before either status is looked at, so a failed write still closes the file. When both
  // fail, the write error is returned, being the earlier one.
  arrow::Status closed = file->Close();
  ARROW_RETURN_NOT_OK(written);
  return closed;
}

}  // namespace zelk
