// Parquet reading and writing (see parquet.h).
#include "zelk/io/parquet.h"

#include <algorithm>
#include <cctype>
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
#include <arrow/array.h>
#include <arrow/compute/cast.h>
#include <arrow/table.h>
#include <arrow/util/bitmap_ops.h>
#include <arrow/util/thread_pool.h>
#include <nlohmann/json.hpp>
#include <parquet/arrow/reader.h>
#include <parquet/arrow/writer.h>
#include <parquet/file_reader.h>
#include <parquet/metadata.h>
#include <parquet/properties.h>

#include "zelk/errors.h"
#include "zelk/io/pandas_metadata_text.h"
#include "zelk/log.h"
#include "zelk/parallel.h"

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
  // The file's metadata (when `need_rows`), and what the dataset was made of.
  std::shared_ptr<parquet::FileMetaData> metadata;
  std::shared_ptr<arrow::fs::FileSystem> fs;
  std::shared_ptr<arrow::dataset::ParquetFileFormat> format;
  std::shared_ptr<arrow::dataset::FileFragment> fragment;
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
    out.metadata = parquet_fragment->metadata();
    if (out.metadata) out.num_rows = out.metadata->num_rows();
  }
  out.fs = fs;
  out.format = format;
  out.fragment = fragment;
  ARROW_ASSIGN_OR_RAISE(out.dataset, arrow::dataset::FileSystemDataset::Make(
                                         out.schema, arrow::compute::literal(true), format, fs,
                                         {std::move(fragment)}));
  return out;
}

// ---- text read through its dictionary --------------------------------------
//
// Arrow's reader turns a dictionary-encoded text column into plain text value
// by value through a builder, which is most of a read's time for short texts.
// A top-level text field whose every data page in every row group is
// dictionary-encoded is read as a dictionary column instead, and each chunk is
// expanded to the field's own type here, on the CPU pool: the same values,
// missing values and type as the plain read.

// Whether every data page of the leaf column `leaf` is dictionary-encoded in
// every row group (written page statistics say so; without them, no).
bool DictionaryEncodedThroughout(const parquet::FileMetaData& metadata, int leaf) {
  if (metadata.num_row_groups() <= 0) return false;
  for (int g = 0; g < metadata.num_row_groups(); ++g) {
    auto group = metadata.RowGroup(g);
    if (group == nullptr || leaf >= group->num_columns()) return false;
    auto chunk = group->ColumnChunk(leaf);
    if (chunk == nullptr || !chunk->has_dictionary_page()) return false;
    const auto& stats = chunk->encoding_stats();
    if (stats.empty()) return false;
    for (const parquet::PageEncodingStats& page : stats) {
      if (page.page_type != parquet::PageType::DATA_PAGE &&
          page.page_type != parquet::PageType::DATA_PAGE_V2) {
        continue;
      }
      if (page.encoding != parquet::Encoding::RLE_DICTIONARY &&
          page.encoding != parquet::Encoding::PLAIN_DICTIONARY) {
        return false;
      }
    }
  }
  return true;
}

// The names of the fields of `schema` to read through their dictionaries:
// top-level text fields (unique names, one required or optional leaf each)
// among `wanted` (every field when empty) that are dictionary-encoded
// throughout. Nothing when the metadata cannot tell.
std::unordered_set<std::string> DictionaryTextFields(const parquet::FileMetaData& metadata,
                                                     const arrow::Schema& schema,
                                                     const std::vector<std::string>& wanted) {
  std::unordered_set<std::string> out;
  try {
    const parquet::SchemaDescriptor* leaves = metadata.schema();
    if (leaves == nullptr) return out;
    for (const auto& field : schema.fields()) {
      const std::string& name = field->name();
      if (!arrow::is_string(*field->type()) || schema.GetFieldIndex(name) < 0) continue;
      if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), name) == wanted.end()) {
        continue;
      }
      int leaf = -1;
      int matches = 0;
      for (int i = 0; i < leaves->num_columns(); ++i) {
        const parquet::ColumnDescriptor* column = leaves->Column(i);
        if (column->path()->ToDotVector().front() != name) continue;
        ++matches;
        if (column->path()->ToDotVector().size() == 1 && column->max_repetition_level() == 0 &&
            column->max_definition_level() <= 1 &&
            column->physical_type() == parquet::Type::BYTE_ARRAY) {
          leaf = i;
        }
      }
      if (matches == 1 && leaf >= 0 && DictionaryEncodedThroughout(metadata, leaf)) {
        out.insert(name);
      }
    }
  } catch (const std::exception&) {
    out.clear();  // damaged metadata: the plain read reports it
  }
  return out;
}

// `array` (int32 indices into text values without missing ones) as text of
// type `type`, one or more arrays (a part whose bytes exceed the offsets of
// `type` is cut in two). Invalid when an index is outside the dictionary.
template <typename Values, typename Out>
arrow::Status ExpandDictionary(const arrow::DictionaryArray& array,
                               const std::shared_ptr<arrow::DataType>& type,
                               arrow::ArrayVector* out) {
  using Offset = typename Out::offset_type;
  const auto& values = static_cast<const Values&>(*array.dictionary());
  const auto& indices = static_cast<const arrow::Int32Array&>(*array.indices());
  const int64_t n = array.length();
  const int32_t* codes = indices.raw_values();
  const int64_t size = values.length();
  int64_t total = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (!indices.IsValid(i)) continue;
    const int32_t code = codes[i];
    if (code < 0 || code >= size) {
      return arrow::Status::Invalid("read_parquet: the file is damaged: a dictionary index ",
                                    code, " is outside the dictionary of ", size, " values");
    }
    total += values.value_length(code);
  }
  if (total > static_cast<int64_t>(std::numeric_limits<Offset>::max())) {
    if (n < 2) return arrow::Status::CapacityError("read_parquet: a text value is too long");
    const int64_t half = n / 2;
    ARROW_RETURN_NOT_OK((ExpandDictionary<Values, Out>(
        static_cast<const arrow::DictionaryArray&>(*array.Slice(0, half)), type, out)));
    return ExpandDictionary<Values, Out>(
        static_cast<const arrow::DictionaryArray&>(*array.Slice(half)), type, out);
  }
  arrow::MemoryPool* pool = arrow::default_memory_pool();
  ARROW_ASSIGN_OR_RAISE(auto offsets,
                        arrow::AllocateBuffer((n + 1) * static_cast<int64_t>(sizeof(Offset)), pool));
  ARROW_ASSIGN_OR_RAISE(auto data, arrow::AllocateBuffer(total, pool));
  auto* offset = reinterpret_cast<Offset*>(offsets->mutable_data());
  uint8_t* bytes = data->mutable_data();
  Offset at = 0;
  offset[0] = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (indices.IsValid(i)) {
      const std::string_view text = values.GetView(codes[i]);
      if (!text.empty()) std::memcpy(bytes + at, text.data(), text.size());
      at += static_cast<Offset>(text.size());
    }
    offset[i + 1] = at;
  }
  std::shared_ptr<arrow::Buffer> validity;
  const int64_t nulls = indices.null_count();
  if (nulls > 0) {
    ARROW_ASSIGN_OR_RAISE(validity, arrow::internal::CopyBitmap(pool, indices.null_bitmap_data(),
                                                                indices.offset(), n));
  }
  out->push_back(arrow::MakeArray(arrow::ArrayData::Make(
      type, n, {std::move(validity), std::move(offsets), std::move(data)}, nulls)));
  return arrow::Status::OK();
}

// One chunk of a column read through its dictionary, as text of `type`.
arrow::Status ExpandChunk(const std::shared_ptr<arrow::Array>& chunk,
                          const std::shared_ptr<arrow::DataType>& type, arrow::ArrayVector* out) {
  if (chunk->type_id() == arrow::Type::DICTIONARY) {
    const auto& array = static_cast<const arrow::DictionaryArray&>(*chunk);
    const arrow::DataType& values = *array.dictionary()->type();
    if (array.indices()->type_id() == arrow::Type::INT32 && array.dictionary()->null_count() == 0) {
      const bool large_out = type->id() == arrow::Type::LARGE_STRING;
      if (values.id() == arrow::Type::STRING) {
        return large_out ? ExpandDictionary<arrow::StringArray, arrow::LargeStringArray>(array, type, out)
                         : ExpandDictionary<arrow::StringArray, arrow::StringArray>(array, type, out);
      }
      if (values.id() == arrow::Type::LARGE_STRING) {
        return large_out
                   ? ExpandDictionary<arrow::LargeStringArray, arrow::LargeStringArray>(array, type, out)
                   : ExpandDictionary<arrow::LargeStringArray, arrow::StringArray>(array, type, out);
      }
    }
  }
  // Anything else: Arrow's cast, which gives the same values.
  ARROW_ASSIGN_OR_RAISE(auto cast, arrow::compute::Cast(*chunk, type));
  out->push_back(std::move(cast));
  return arrow::Status::OK();
}

// `table`'s columns named in `plain` (name -> the field as the plain read
// gives it) expanded from dictionaries, chunk by chunk on the CPU pool.
arrow::Result<std::shared_ptr<arrow::Table>> ExpandDictionaryColumns(
    const std::shared_ptr<arrow::Table>& table,
    const std::vector<std::pair<int, std::shared_ptr<arrow::Field>>>& plain) {
  struct Item {
    size_t column;
    int chunk;
  };
  std::vector<Item> items;
  std::vector<std::vector<arrow::ArrayVector>> parts(plain.size());
  for (size_t c = 0; c < plain.size(); ++c) {
    const int chunks = table->column(plain[c].first)->num_chunks();
    parts[c].resize(static_cast<size_t>(chunks));
    for (int k = 0; k < chunks; ++k) items.push_back({c, k});
  }
  ARROW_RETURN_NOT_OK(internal::ParallelFor(static_cast<int64_t>(items.size()), [&](int64_t i) {
    const Item& item = items[static_cast<size_t>(i)];
    const auto& column = table->column(plain[item.column].first);
    return ExpandChunk(column->chunk(item.chunk), plain[item.column].second->type(),
                       &parts[item.column][static_cast<size_t>(item.chunk)]);
  }));
  std::vector<std::shared_ptr<arrow::ChunkedArray>> columns = table->columns();
  arrow::FieldVector fields = table->schema()->fields();
  for (size_t c = 0; c < plain.size(); ++c) {
    arrow::ArrayVector chunks;
    for (auto& part : parts[c]) {
      for (auto& array : part) chunks.push_back(std::move(array));
    }
    const int at = plain[c].first;
    const auto& type = plain[c].second->type();
    ARROW_ASSIGN_OR_RAISE(columns[at], arrow::ChunkedArray::Make(std::move(chunks), type));
    fields[at] = fields[at]->WithType(type);
  }
  return arrow::Table::Make(arrow::schema(std::move(fields), table->schema()->metadata()),
                            std::move(columns), table->num_rows());
}

arrow::Result<std::shared_ptr<arrow::Table>> ReadByScanner(const std::string& path,
                                                           const ReadParquetOptions* options) {
  ZELK_LOG(3) << "readParquetByScanner\n";
  ARROW_ASSIGN_OR_RAISE(ParquetDataset file, OpenDataset(path, /*need_rows=*/true));

  std::shared_ptr<const arrow::KeyValueMetadata> projected;
  std::vector<std::string> columns;
  if (options != nullptr && !options->columns.empty()) {
    columns = options->columns;
    ARROW_ASSIGN_OR_RAISE(projected, ProjectTargetMetadata(file.schema, columns, true));
    for (const auto& name : columns) {
      if (file.schema->GetFieldIndex(name) < 0) {
        return KeyError("column '", name, "' is not in the file ", path,
                                      file.schema->GetFieldByName(name) == nullptr &&
                                              !file.schema->GetAllFieldsByName(name).empty()
                                          ? " (the name is not unique)"
                                          : "");
      }
    }
  }

  // Text fields read through their dictionaries: a dataset over the same file
  // whose format reads them so (its schema differs from the plain one in
  // those fields' types only, or the plain read is kept).
  std::shared_ptr<arrow::dataset::Dataset> dataset = file.dataset;
  std::unordered_set<std::string> dictionary_fields;
  if (file.metadata != nullptr) {
    dictionary_fields = DictionaryTextFields(*file.metadata, *file.schema, columns);
  }
  if (!dictionary_fields.empty()) {
    auto format = std::make_shared<arrow::dataset::ParquetFileFormat>();
    format->reader_options.dict_columns = dictionary_fields;
    arrow::dataset::FileSource source(path, file.fs);
    ARROW_ASSIGN_OR_RAISE(auto fragment, format->MakeFragment(source, arrow::compute::literal(true)));
    ARROW_ASSIGN_OR_RAISE(auto schema, fragment->ReadPhysicalSchema());
    bool matches = schema->num_fields() == file.schema->num_fields();
    for (int i = 0; matches && i < schema->num_fields(); ++i) {
      const auto& got = schema->field(i);
      const auto& plain = file.schema->field(i);
      if (got->name() != plain->name()) {
        matches = false;
      } else if (dictionary_fields.count(plain->name()) != 0) {
        matches =
            got->type()->id() == arrow::Type::DICTIONARY &&
            arrow::is_string(*static_cast<const arrow::DictionaryType&>(*got->type()).value_type());
      } else {
        matches = got->type()->Equals(*plain->type());
      }
    }
    ZELK_LOG(3) << "readParquetByScanner: " << dictionary_fields.size()
                << " text fields through their dictionaries" << (matches ? "" : " refused") << "\n";
    if (matches) {
      ARROW_ASSIGN_OR_RAISE(dataset, arrow::dataset::FileSystemDataset::Make(
                                         schema, arrow::compute::literal(true), format, file.fs,
                                         {std::move(fragment)}));
    } else {
      dictionary_fields.clear();
    }
  }

  arrow::dataset::ScannerBuilder builder(dataset);
  ARROW_RETURN_NOT_OK(builder.UseThreads(true));
  if (!columns.empty()) ARROW_RETURN_NOT_OK(builder.Project(columns));
  // Without a selection every field is read: a field that the pandas metadata
  // does not describe is kept as a data column.

  const int capacity = std::max(1, arrow::GetCpuThreadPoolCapacity());
  if (capacity > 16) ARROW_RETURN_NOT_OK(builder.BatchReadahead(capacity));
  const int64_t share = (file.num_rows + capacity - 1) / capacity;
  if (share > kMinBatchRows) ARROW_RETURN_NOT_OK(builder.BatchSize(share));

  ARROW_ASSIGN_OR_RAISE(auto scanner, builder.Finish());
  ARROW_ASSIGN_OR_RAISE(auto table, scanner->ToTable());
  if (!dictionary_fields.empty()) {
    std::vector<std::pair<int, std::shared_ptr<arrow::Field>>> plain;
    for (int i = 0; i < table->num_columns(); ++i) {
      const std::string& name = table->schema()->field(i)->name();
      if (dictionary_fields.count(name) == 0) continue;
      if (table->schema()->field(i)->type()->id() != arrow::Type::DICTIONARY) continue;
      plain.emplace_back(i, file.schema->GetFieldByName(name));
    }
    ARROW_ASSIGN_OR_RAISE(table, ExpandDictionaryColumns(table, plain));
  }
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
          return TypeError("Unknown index node!");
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
    return ValueError("Unsupported compression: ", options.compression);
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
