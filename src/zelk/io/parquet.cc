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
#include <arrow/array.h>
#include <arrow/compute/cast.h>
#include <arrow/table.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>
#include <arrow/util/thread_pool.h>
#include <nlohmann/json.hpp>
#include <parquet/arrow/reader.h>
#include <parquet/arrow/schema.h>
#include <parquet/arrow/writer.h>
#include <parquet/file_reader.h>
#include <parquet/metadata.h>
#include <parquet/properties.h>

#include "zelk/errors.h"
#include "zelk/io/pandas_metadata_json.h"
#include "zelk/log.h"
#include "zelk/memory.h"
#include "zelk/parallel.h"

namespace zelk {

namespace {

using json = nlohmann::json;

constexpr int64_t kMinBatchRows = 131072;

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
  ARROW_RETURN_NOT_OK(CheckFileToRead(path, /*directory_ok=*/true));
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
// The lengths of the dictionary's values are looked up per row; values of
// at most 16 bytes are copied as 16-byte words from a padded copy of the
// dictionary (the data buffer has 16 bytes of slack past its end).
template <typename Values, typename Out>
arrow::Status ExpandDictionary(const arrow::DictionaryArray& array,
                               const std::shared_ptr<arrow::DataType>& type,
                               arrow::ArrayVector* out) {
  using Offset = typename Out::offset_type;
  constexpr int64_t kWord = 16;
  const auto& values = static_cast<const Values&>(*array.dictionary());
  const auto& indices = static_cast<const arrow::Int32Array&>(*array.indices());
  const int64_t n = array.length();
  const int32_t* codes = indices.raw_values();
  const int64_t size = values.length();
  const int64_t nulls = indices.null_count();
  const uint8_t* valid = nulls > 0 ? indices.null_bitmap_data() : nullptr;
  const int64_t bit0 = indices.offset();
  std::vector<int64_t> lengths(static_cast<size_t>(size));
  int64_t longest = 0;
  for (int64_t k = 0; k < size; ++k) {
    lengths[static_cast<size_t>(k)] = values.value_length(k);
    longest = std::max<int64_t>(longest, lengths[static_cast<size_t>(k)]);
  }
  int64_t total = 0;
  if (valid == nullptr) {
    uint32_t outside = 0;
    for (int64_t i = 0; i < n; ++i) {
      outside |= static_cast<uint32_t>(static_cast<uint32_t>(codes[i]) >= static_cast<uint64_t>(size));
    }
    if (outside != 0) {
      for (int64_t i = 0; i < n; ++i) {
        if (codes[i] < 0 || codes[i] >= size) {
          return arrow::Status::Invalid("read_parquet: the file is damaged: a dictionary index ",
                                        codes[i], " is outside the dictionary of ", size,
                                        " values");
        }
      }
    }
    for (int64_t i = 0; i < n; ++i) total += lengths[static_cast<size_t>(codes[i])];
  } else {
    for (int64_t i = 0; i < n; ++i) {
      if (!arrow::bit_util::GetBit(valid, bit0 + i)) continue;
      const int32_t code = codes[i];
      if (code < 0 || code >= size) {
        return arrow::Status::Invalid("read_parquet: the file is damaged: a dictionary index ",
                                      code, " is outside the dictionary of ", size, " values");
      }
      total += lengths[static_cast<size_t>(code)];
    }
  }
  if (total > static_cast<int64_t>(std::numeric_limits<Offset>::max())) {
    if (n < 2) return arrow::Status::CapacityError("read_parquet: a text value is too long");
    const int64_t half = n / 2;
    ARROW_RETURN_NOT_OK((ExpandDictionary<Values, Out>(
        static_cast<const arrow::DictionaryArray&>(*array.Slice(0, half)), type, out)));
    return ExpandDictionary<Values, Out>(
        static_cast<const arrow::DictionaryArray&>(*array.Slice(half)), type, out);
  }
  arrow::MemoryPool* pool = internal::KernelMemoryPool();
  ARROW_ASSIGN_OR_RAISE(auto offsets,
                        arrow::AllocateBuffer((n + 1) * static_cast<int64_t>(sizeof(Offset)), pool));
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> data,
                        arrow::AllocateBuffer(total + kWord, pool));
  auto* offset = reinterpret_cast<Offset*>(offsets->mutable_data());
  uint8_t* bytes = data->mutable_data();
  Offset at = 0;
  offset[0] = 0;
  if (valid == nullptr && longest <= kWord) {
    // Every value padded to one word: a fixed-size copy per row.
    std::vector<uint8_t> padded(static_cast<size_t>(size * kWord), 0);
    for (int64_t k = 0; k < size; ++k) {
      const std::string_view text = values.GetView(k);
      if (!text.empty()) std::memcpy(padded.data() + k * kWord, text.data(), text.size());
    }
    const uint8_t* words = padded.data();
    const int64_t* length = lengths.data();
    for (int64_t i = 0; i < n; ++i) {
      const int64_t code = codes[i];
      std::memcpy(bytes + at, words + code * kWord, kWord);
      at += static_cast<Offset>(length[code]);
      offset[i + 1] = at;
    }
  } else {
    for (int64_t i = 0; i < n; ++i) {
      if (valid == nullptr || arrow::bit_util::GetBit(valid, bit0 + i)) {
        const std::string_view text = values.GetView(codes[i]);
        if (!text.empty()) std::memcpy(bytes + at, text.data(), text.size());
        at += static_cast<Offset>(text.size());
      }
      offset[i + 1] = at;
    }
  }
  std::shared_ptr<arrow::Buffer> validity;
  if (nulls > 0) {
    ARROW_ASSIGN_OR_RAISE(validity, arrow::internal::CopyBitmap(pool, indices.null_bitmap_data(),
                                                                indices.offset(), n));
  }
  // The data's slack is not part of the array.
  data = arrow::SliceBuffer(std::move(data), 0, total);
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

// The selection's names checked against the file's fields; an error names
// the first one the file lacks or holds more than once.
arrow::Status CheckSelection(const arrow::Schema& schema, const std::vector<std::string>& columns,
                             const std::string& path) {
  for (const auto& name : columns) {
    if (schema.GetFieldIndex(name) < 0) {
      return KeyError("column '", name, "' is not in the file ", path,
                      schema.GetFieldByName(name) == nullptr &&
                              !schema.GetAllFieldsByName(name).empty()
                          ? " (the name is not unique)"
                          : "");
    }
  }
  return arrow::Status::OK();
}

// Rows per chunk of the table read: an equal share of the rows per pool
// thread once that share exceeds kMinBatchRows, else kMinBatchRows.
int64_t ChunkRows(int64_t num_rows) {
  const int capacity = std::max(1, arrow::GetCpuThreadPoolCapacity());
  const int64_t share = (num_rows + capacity - 1) / capacity;
  return std::max(share, kMinBatchRows);
}

// The leaf column of a top-level text field read through its dictionary.
int TextLeafOf(const parquet::SchemaDescriptor& leaves, const std::string& name) {
  for (int i = 0; i < leaves.num_columns(); ++i) {
    const parquet::ColumnDescriptor* column = leaves.Column(i);
    if (column->path()->ToDotVector().front() == name) return i;
  }
  return -1;
}

// Reading through Arrow's Parquet reader, one pool task per column chunk (a
// row group's part of one selected field), the largest chunks first. Each
// task decodes its chunk on its own thread (the reader's own threads off) and
// expands a text field read through its dictionary there too; the table's
// columns are the chunks in row-group order, each cut into chunks of
// ChunkRows rows.
//
// The file is opened and checked, and the tasks submitted, by Start; Finish
// waits for them and makes the table. The tasks hold the read's state, so it
// lives until the last of them ends.
class ColumnChunkRead final : public ParquetRead {
 public:
  static arrow::Result<std::unique_ptr<ColumnChunkRead>> Start(
      const std::string& path, const ReadParquetOptions* options,
      std::shared_ptr<ParquetReadsInFlight> reads);
  arrow::Result<std::shared_ptr<arrow::Table>> Finish() override;

 private:
  struct Item {
    int group;
    size_t column;
    int64_t bytes;
  };
  struct State {
    std::string path;
    std::shared_ptr<parquet::FileMetaData> metadata;
    std::shared_ptr<arrow::Schema> schema;
    std::shared_ptr<const arrow::KeyValueMetadata> projected;
    std::vector<int> fields;
    std::unordered_set<std::string> dictionary_fields;
    std::function<std::shared_ptr<arrow::Array>(const std::shared_ptr<arrow::Array>&)> decoded;
    std::unique_ptr<parquet::arrow::FileReader> reader;
    std::vector<Item> items;
    // parts[column][group]: the arrays of one column chunk.
    std::vector<std::vector<arrow::ArrayVector>> parts;
    std::vector<std::shared_ptr<arrow::Field>> plain;
    // One status per item; items from `run` on never ran.
    std::vector<arrow::Status> results;
    int64_t run = 0;
    internal::ItemExceptions exceptions;
    std::mutex mu;
    std::condition_variable done;
    int64_t running = 0;
    // The group the read counts in while its tasks decode (may be null).
    std::shared_ptr<ParquetReadsInFlight> in_flight;

    arrow::Status Decode(const Item& item);
    // One task fewer; the last one ends the read's time in flight.
    void TaskDone() {
      bool last = false;
      {
        std::lock_guard<std::mutex> lock(mu);
        last = --running == 0;
        if (last) done.notify_all();
      }
      if (last && in_flight != nullptr) in_flight->Leave();
    }
  };

  explicit ColumnChunkRead(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

arrow::Status ColumnChunkRead::State::Decode(const Item& item) {
  std::shared_ptr<arrow::ChunkedArray> chunked;
  try {
    ARROW_RETURN_NOT_OK(reader->RowGroup(item.group)->Column(fields[item.column])->Read(&chunked));
  } catch (const std::exception& error) {
    return arrow::Status::IOError("read_parquet: the file ", path, " is damaged: ", error.what());
  }
  arrow::ArrayVector& out = parts[item.column][static_cast<size_t>(item.group)];
  const auto& type = plain[item.column]->type();
  for (const auto& chunk : chunked->chunks()) {
    if (chunk->type()->Equals(*type)) {
      out.push_back(decoded ? decoded(chunk) : chunk);
    } else if (chunk->type_id() == arrow::Type::DICTIONARY &&
               dictionary_fields.count(plain[item.column]->name()) != 0) {
      ARROW_RETURN_NOT_OK(ExpandChunk(chunk, type, &out));
    } else {
      return arrow::Status::Invalid("read_parquet: the file ", path, " gave the field '",
                                    plain[item.column]->name(), "' as ",
                                    chunk->type()->ToString(), " where its schema says ",
                                    type->ToString());
    }
  }
  return arrow::Status::OK();
}

arrow::Result<std::unique_ptr<ColumnChunkRead>> ColumnChunkRead::Start(
    const std::string& path, const ReadParquetOptions* options,
    std::shared_ptr<ParquetReadsInFlight> reads) {
  ZELK_LOG(3) << "readParquetByColumnChunks\n";
  auto state = std::make_shared<State>();
  state->path = path;
  state->in_flight = std::move(reads);
  // The library's pool: the decoded pages and columns of one call reuse the
  // memory the last call freed, already faulted in, instead of fresh pages.
  arrow::MemoryPool* pool = internal::KernelMemoryPool();
  // (pandas reads a directory as a data set of files; we refuse it below)
  ARROW_RETURN_NOT_OK(CheckFileToRead(path, /*directory_ok=*/true));
  ARROW_ASSIGN_OR_RAISE(auto input, arrow::io::ReadableFile::Open(path, pool));
  parquet::ReaderProperties properties(pool);
  parquet::arrow::FileReaderBuilder builder;
  ARROW_RETURN_NOT_OK(builder.Open(input, properties));
  std::shared_ptr<parquet::FileMetaData> metadata = builder.raw_reader()->metadata();
  if (metadata == nullptr || metadata->schema() == nullptr) {
    return arrow::Status::IOError("read_parquet: the file ", path, " has no metadata");
  }
  state->metadata = metadata;
  parquet::ArrowReaderProperties arrow_properties;
  arrow_properties.set_use_threads(false);
  arrow_properties.set_pre_buffer(false);
  std::shared_ptr<arrow::Schema> schema;
  try {
    ARROW_RETURN_NOT_OK(parquet::arrow::FromParquetSchema(
        metadata->schema(), arrow_properties, metadata->key_value_metadata(), &schema));
  } catch (const std::exception& error) {
    return arrow::Status::IOError("read_parquet: the file ", path, " is damaged: ", error.what());
  }
  state->schema = schema;

  std::vector<std::string> columns;
  if (options != nullptr) state->decoded = options->decoded;
  if (options != nullptr && !options->columns.empty()) {
    columns = options->columns;
    ARROW_ASSIGN_OR_RAISE(state->projected, ProjectTargetMetadata(schema, columns, true));
    ARROW_RETURN_NOT_OK(CheckSelection(*schema, columns, path));
  }
  std::vector<int>& fields = state->fields;
  if (columns.empty()) {
    for (int i = 0; i < schema->num_fields(); ++i) fields.push_back(i);
  } else {
    for (const auto& name : columns) fields.push_back(schema->GetFieldIndex(name));
  }

  state->dictionary_fields = DictionaryTextFields(*metadata, *schema, columns);
  for (const auto& name : state->dictionary_fields) {
    const int leaf = TextLeafOf(*metadata->schema(), name);
    if (leaf >= 0) arrow_properties.set_read_dictionary(leaf, true);
  }
  ARROW_RETURN_NOT_OK(
      builder.memory_pool(pool)->properties(arrow_properties)->Build(&state->reader));

  const int groups = metadata->num_row_groups();
  const size_t width = fields.size();
  std::vector<Item>& items = state->items;
  items.reserve(static_cast<size_t>(groups) * width);
  try {
    for (int g = 0; g < groups; ++g) {
      auto group = metadata->RowGroup(g);
      for (size_t c = 0; c < width; ++c) {
        // The uncompressed size of the field's leaves: the order of the tasks.
        int64_t bytes = 0;
        const auto& manifest =
            state->reader->manifest().schema_fields[static_cast<size_t>(fields[c])];
        std::vector<const parquet::arrow::SchemaField*> pending{&manifest};
        while (!pending.empty()) {
          const parquet::arrow::SchemaField* field = pending.back();
          pending.pop_back();
          if (field->is_leaf()) {
            if (field->column_index >= 0 && field->column_index < group->num_columns()) {
              bytes += group->ColumnChunk(field->column_index)->total_uncompressed_size();
            }
          }
          for (const auto& child : field->children) pending.push_back(&child);
        }
        items.push_back({g, c, bytes});
      }
    }
  } catch (const std::exception& error) {
    return arrow::Status::IOError("read_parquet: the file ", path, " is damaged: ", error.what());
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return a.bytes > b.bytes; });

  state->parts.assign(width, std::vector<arrow::ArrayVector>(static_cast<size_t>(groups)));
  state->plain.resize(width);
  for (size_t c = 0; c < width; ++c) state->plain[c] = schema->field(fields[c]);
  const int64_t n = static_cast<int64_t>(items.size());
  state->results.resize(static_cast<size_t>(n));
  state->run = n;

  arrow::internal::Executor* executor = arrow::internal::GetCpuThreadPool();
  if (executor->OwnsThisThread()) {
    // On a pool thread the chunks decode here: nothing is left to wait for.
    for (int64_t i = 0; i < n; ++i) {
      State* s = state.get();
      s->results[static_cast<size_t>(i)] =
          s->exceptions.Call(i, [&] { return s->Decode(s->items[static_cast<size_t>(i)]); });
    }
  } else {
    if (state->in_flight != nullptr) state->in_flight->Enter();
    // The submitting loop counts as one running task until it is done.
    state->running = 1;
    for (int64_t i = 0; i < n; ++i) {
      {
        std::lock_guard<std::mutex> lock(state->mu);
        ++state->running;
      }
      // Less urgent than the kernels' own tasks: a kernel that runs while
      // reads decode does not wait behind all of their chunks.
      arrow::internal::TaskHints hints;
      hints.priority = 1;
      arrow::Status submitted = internal::SpawnOrRefuse(executor, hints, [state, i] {
        State* s = state.get();
        arrow::Status status =
            s->exceptions.Call(i, [&] { return s->Decode(s->items[static_cast<size_t>(i)]); });
        {
          std::lock_guard<std::mutex> lock(s->mu);
          s->results[static_cast<size_t>(i)] = std::move(status);
        }
        s->TaskDone();
      });
      if (!submitted.ok()) {
        // The refusal is the failure of the first item that did not run; the
        // items after it never run.
        {
          std::lock_guard<std::mutex> lock(state->mu);
          state->results[static_cast<size_t>(i)] = std::move(submitted);
          state->run = i + 1;
        }
        state->TaskDone();
        break;
      }
    }
    state->TaskDone();
  }
  return std::unique_ptr<ColumnChunkRead>(new ColumnChunkRead(std::move(state)));
}

arrow::Result<std::shared_ptr<arrow::Table>> ColumnChunkRead::Finish() {
  State& state = *state_;
  {
    std::unique_lock<std::mutex> lock(state.mu);
    state.done.wait(lock, [&] { return state.running == 0; });
  }
  for (int64_t i = 0; i < state.run; ++i) {
    const arrow::Status& status = state.results[static_cast<size_t>(i)];
    if (!status.ok()) {
      state.exceptions.Check(i);
      return status;
    }
  }

  const int64_t chunk_rows = ChunkRows(state.metadata->num_rows());
  std::vector<std::shared_ptr<arrow::ChunkedArray>> out_columns;
  int64_t rows = -1;
  for (size_t c = 0; c < state.plain.size(); ++c) {
    arrow::ArrayVector chunks;
    for (auto& group : state.parts[c]) {
      for (auto& array : group) {
        for (int64_t at = 0; at < array->length(); at += chunk_rows) {
          chunks.push_back(at == 0 && array->length() <= chunk_rows ? array
                                                                    : array->Slice(at, chunk_rows));
        }
      }
      group.clear();
    }
    ARROW_ASSIGN_OR_RAISE(auto column,
                          arrow::ChunkedArray::Make(std::move(chunks), state.plain[c]->type()));
    if (rows < 0) rows = column->length();
    if (column->length() != rows) {
      return arrow::Status::IOError("read_parquet: the file ", state.path,
                                    " is damaged: its columns differ in length");
    }
    out_columns.push_back(std::move(column));
  }
  if (rows < 0) rows = state.metadata->num_rows();
  auto out_schema = arrow::schema(std::move(state.plain), state.projected != nullptr
                                                              ? state.projected
                                                              : state.schema->metadata());
  // The reader (and its open file) goes now; nothing decodes any more.
  state.reader.reset();
  return arrow::Table::Make(std::move(out_schema), std::move(out_columns), rows);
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
  ARROW_ASSIGN_OR_RAISE(json described, ArrayMember(pandas, "columns"));
  ARROW_ASSIGN_OR_RAISE(json index_columns, ArrayMember(pandas, "index_columns"));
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

arrow::Result<std::unique_ptr<ParquetRead>> StartReadParquet(
    const std::string& path, const ReadParquetOptions* options,
    std::shared_ptr<ParquetReadsInFlight> reads) {
  ARROW_ASSIGN_OR_RAISE(auto read, ColumnChunkRead::Start(path, options, std::move(reads)));
  return std::unique_ptr<ParquetRead>(std::move(read));
}

void ParquetReadsInFlight::Enter() {
  std::lock_guard<std::mutex> lock(mu_);
  ++count_;
}

void ParquetReadsInFlight::Leave() {
  std::lock_guard<std::mutex> lock(mu_);
  if (--count_ == 0) idle_.notify_all();
}

void ParquetReadsInFlight::Await() {
  if (arrow::internal::GetCpuThreadPool()->OwnsThisThread()) return;
  std::unique_lock<std::mutex> lock(mu_);
  idle_.wait(lock, [&] { return count_ == 0; });
}

arrow::Result<std::shared_ptr<arrow::Table>> ReadParquet(const std::string& path,
                                                         const ReadParquetOptions* options) {
  ARROW_ASSIGN_OR_RAISE(auto read, ColumnChunkRead::Start(path, options, nullptr));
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
