// Parquet reading and writing (see parquet.h).
#include "zelk/io/parquet.h"

#include <algorithm>
#include <cctype>
#include <mutex>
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
#include <parquet/arrow/reader.h>
#include <parquet/arrow/writer.h>
#include <parquet/file_reader.h>
#include <parquet/metadata.h>
#include <parquet/properties.h>

#include "zelk/io/pandas_metadata_text.h"
#include "zelk/log.h"

namespace zelk {

namespace {

using json = nlohmann::json;

constexpr int64_t kMinBatchRows = 131072;

void InitializeDatasets() {
  static std::once_flag once;
  std::call_once(once, [] { arrow::dataset::internal::Initialize(); });
}

// The parsed "pandas" entry of the schema's metadata; a null json when there is none.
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
  if (!parsed.is_object()) {
    return arrow::Status::Invalid("read_parquet: the file's pandas metadata is not a JSON object");
  }
  return parsed;
}

// The value of `key` when it is an array; an empty array when it is missing or null.
arrow::Result<json> ArrayOf(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return json::array();
  if (!it->is_array()) {
    return arrow::Status::Invalid("read_parquet: \"", key,
                                  "\" of the file's pandas metadata is not a list");
  }
  return *it;
}

bool IsRangeEntry(const json& entry) {
  if (!entry.is_object()) return false;
  auto kind = entry.find("kind");
  return kind != entry.end() && kind->is_string() && kind->get<std::string>() == "range";
}

const std::string* FieldNameOf(const json& entry) {
  if (!entry.is_object()) return nullptr;
  auto it = entry.find("field_name");
  if (it == entry.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

struct ParquetDataset {
  std::shared_ptr<arrow::dataset::Dataset> dataset;
  std::shared_ptr<arrow::Schema> schema;
  int64_t num_rows = 0;
};

arrow::Result<ParquetDataset> OpenDataset(const std::string& path, bool need_rows) {
  InitializeDatasets();
  auto fs = std::make_shared<arrow::fs::LocalFileSystem>(arrow::io::default_io_context());
  auto format = std::make_shared<arrow::dataset::ParquetFileFormat>();
  arrow::dataset::FileSource source(path, fs);
  ARROW_ASSIGN_OR_RAISE(auto fragment,
                        format->MakeFragment(source, arrow::compute::literal(true)));
  ParquetDataset out;
  ARROW_ASSIGN_OR_RAISE(out.schema, fragment->ReadPhysicalSchema());
  if (need_rows) {
    auto parquet_fragment =
        std::static_pointer_cast<arrow::dataset::ParquetFileFragment>(fragment);
    ARROW_RETURN_NOT_OK(parquet_fragment->EnsureCompleteMetadata());
    if (const auto metadata = parquet_fragment->metadata()) out.num_rows = metadata->num_rows();
  }
  ARROW_ASSIGN_OR_RAISE(out.dataset, arrow::dataset::FileSystemDataset::Make(
                                         out.schema, arrow::compute::literal(true), format, fs,
                                         {std::move(fragment)}));
  return out;
}

arrow::Result<std::shared_ptr<arrow::Table>> ReadByScanner(const std::string& path,
                                                           const ReadParquetOptions* options) {
  ZELK_LOG(3) << "readParquetByScanner\n";
  ARROW_ASSIGN_OR_RAISE(ParquetDataset file, OpenDataset(path, /*need_rows=*/true));
  arrow::dataset::ScannerBuilder builder(file.dataset);
  ARROW_RETURN_NOT_OK(builder.UseThreads(true));

  std::shared_ptr<const arrow::KeyValueMetadata> projected;
  if (options != nullptr && !options->columns.empty()) {
    std::vector<std::string> columns = options->columns;
    ARROW_ASSIGN_OR_RAISE(projected, ProjectTargetMetadata(file.schema, columns, true));
    for (const auto& name : columns) {
      if (file.schema->GetFieldIndex(name) < 0) {
        return arrow::Status::Invalid("KeyError: column '", name, "' is not in the file ", path,
                                      file.schema->GetFieldByName(name) == nullptr &&
                                              !file.schema->GetAllFieldsByName(name).empty()
                                          ? " (the name is not unique)"
                                          : "");
      }
    }
    ARROW_RETURN_NOT_OK(builder.Project(columns));
  }
  // Without a selection every field is read: a field that the pandas metadata
  // does not describe is kept as a data column.

  const int capacity = std::max(1, arrow::GetCpuThreadPoolCapacity());
  if (capacity > 16) ARROW_RETURN_NOT_OK(builder.BatchReadahead(capacity));
  const int64_t share = (file.num_rows + capacity - 1) / capacity;
  if (share > kMinBatchRows) ARROW_RETURN_NOT_OK(builder.BatchSize(share));

  ARROW_ASSIGN_OR_RAISE(auto scanner, builder.Finish());
  ARROW_ASSIGN_OR_RAISE(auto table, scanner->ToTable());
  if (projected != nullptr) return table->ReplaceSchemaMetadata(projected);
  return table;
}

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
  ARROW_ASSIGN_OR_RAISE(json index_columns, ArrayOf(pandas, "index_columns"));
  ARROW_ASSIGN_OR_RAISE(json described, ArrayOf(pandas, "columns"));
  const bool single_range = index_columns.size() == 1 && IsRangeEntry(index_columns[0]);
  if (!single_range) {
    if (add_index_columns) {
      for (const auto& entry : index_columns) {
        if (entry.is_string()) {
          const std::string& name = entry.get_ref<const std::string&>();
          if (std::find(columns.begin(), columns.end(), name) == columns.end()) {
            columns.push_back(name);
          }
        } else if (!IsRangeEntry(entry)) {
          return arrow::Status::Invalid("TypeError: Unknown index node!");
        }
      }
    } else {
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
  auto metadata = schema->metadata()->Copy();
  arrow::Status status = metadata->Set("pandas", pandas.dump());
  if (!status.ok()) return arrow::Status::Invalid("InternalError: ", status.message());
  return std::shared_ptr<const arrow::KeyValueMetadata>(std::move(metadata));
}

arrow::Result<std::shared_ptr<arrow::Table>> ReadParquet(const std::string& path,
                                                         const ReadParquetOptions* options) {
  return ReadByScanner(path, options);
}

arrow::Result<std::shared_ptr<arrow::Schema>> ReadParquetSchema(const std::string& path,
                                                                const ReadParquetOptions*) {
  ARROW_ASSIGN_OR_RAISE(ParquetDataset file, OpenDataset(path, /*need_rows=*/false));
  return file.schema;
}

arrow::Status WriteParquet(std::shared_ptr<arrow::Table> table, const std::string& path,
                           const WriteParquetOptions& options) {
  bool known = false;
  const parquet::Compression::type codec = CompressionCodec(options.compression, &known);
  if (!known) {
    return arrow::Status::Invalid("ValueError: Unsupported compression: ", options.compression);
  }
  parquet::WriterProperties::Builder properties;
  properties.compression(codec);
  auto arrow_properties = parquet::ArrowWriterProperties::Builder()
                              .store_schema()
                              ->set_use_threads(true)
                              ->build();
  ARROW_ASSIGN_OR_RAISE(auto file, arrow::io::FileOutputStream::Open(path));
  const int64_t chunk = options.row_group_size > 0 ? options.row_group_size
                                                   : parquet::DEFAULT_MAX_ROW_GROUP_LENGTH;
  arrow::Status written = parquet::arrow::WriteTable(*table, arrow::default_memory_pool(), file,
                                                     chunk, properties.build(), arrow_properties);
  arrow::Status closed = file->Close();
  ARROW_RETURN_NOT_OK(written);
  return closed;
}

}  // namespace zelk
