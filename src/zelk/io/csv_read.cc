// CSV reader: schema inference, block size, type rules, the multi-line
// retry, re-chunking and dictionary unification over the block reader
// (csv_blocks.cc).
#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api_vector.h>
#include <arrow/compute/cast.h>
#include <arrow/csv/reader.h>
#include <arrow/dataset/file_base.h>
#include <arrow/filesystem/localfs.h>
#include <arrow/io/interfaces.h>
#include <arrow/util/checked_cast.h>
#include <arrow/util/future.h>
#include <arrow/util/thread_pool.h>

#include "zelk/concatenate.h"
#include "zelk/dictionary/dict.h"
#include "zelk/forwarding_pool.h"
#include "zelk/io/csv.h"
#include "zelk/io/csv_internal.h"
#include "zelk/log.h"
#include "zelk/memory.h"
#include "zelk/parallel.h"
#include "zelk/utils.h"

namespace zelk {
namespace internal {

int64_t CsvChunkTarget() { return 8 * static_cast<int64_t>(GetPoolCapacity()); }

arrow::Result<int32_t> CsvBlockSize(const ReadCSVOptions& options, const arrow::Schema* schema,
                                    arrow::io::RandomAccessFile* file, int64_t n) {
  if (options.block_size > 0) return options.block_size;
  if (schema == nullptr) return arrow::Status::Invalid("CSV block size: no schema");
  ARROW_ASSIGN_OR_RAISE(int64_t file_size, file->GetSize());
  n = std::max<int64_t>(1, n);
  const int64_t per_fields = static_cast<int64_t>(schema->num_fields()) * 16384;
  const int64_t per_block = file_size / n + (file_size % n != 0 ? 1 : 0);
  const int64_t size = std::max({per_fields, int64_t{1048576}, per_block});
  return static_cast<int32_t>(std::min<int64_t>(size, std::numeric_limits<int32_t>::max()));
}

bool IsNullValueDictionaryType(const std::shared_ptr<arrow::DataType>& type) {
  return type != nullptr && type->id() == arrow::Type::DICTIONARY &&
         arrow::internal::checked_cast<const arrow::DictionaryType&>(*type).value_type()->id() ==
             arrow::Type::NA;
}

bool IsMultiLineValueFailure(const arrow::Status& status, bool newlines_in_values) {
  if (status.ok()) return false;
  const std::string& m = status.message();
  if (m.find("enabling the option 'newlines_in_values'") != std::string::npos) return true;
  return !newlines_in_values && m.find("CSV parse error: ") != std::string::npos &&
         m.find(" columns, got ") != std::string::npos;
}

arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> RechunkColumns(
    std::vector<std::shared_ptr<arrow::ChunkedArray>> columns, int64_t n) {
  if (n < 1) return columns;
  const int64_t num_columns = static_cast<int64_t>(columns.size());
  for (const auto& c : columns) FetchDictionaries(*c);
  std::vector<std::vector<std::shared_ptr<arrow::Array>>> pieces(
      columns.size(), std::vector<std::shared_ptr<arrow::Array>>(static_cast<size_t>(n)));
  std::vector<std::shared_ptr<arrow::DataType>> types(columns.size());
  for (size_t c = 0; c < columns.size(); ++c) types[c] = columns[c]->type();
  std::unique_ptr<std::atomic<int64_t>[]> pending(new std::atomic<int64_t>[columns.size()]);
  for (size_t c = 0; c < columns.size(); ++c) pending[c].store(n);
  // Task k cuts piece k % n of column k / n; the task that finishes a
  // column's last piece drops the input column.
  ARROW_RETURN_NOT_OK(ParallelFor(num_columns * n, [&](int64_t k) -> arrow::Status {
    const size_t c = static_cast<size_t>(k / n);
    const int64_t i = k % n;
    arrow::Status st = [&]() -> arrow::Status {
      const int64_t length = columns[c]->length();
      const int64_t q = length / n;
      const int64_t r = length % n;
      auto slice = columns[c]->Slice(i * q + std::min(i, r), q + (i < r ? 1 : 0));
      if (slice->num_chunks() == 0) {
        ARROW_ASSIGN_OR_RAISE(pieces[c][i], arrow::MakeEmptyArray(types[c]));
      } else {
        ARROW_ASSIGN_OR_RAISE(pieces[c][i], Concatenate(slice->chunks(), /*parallel=*/false));
      }
      return arrow::Status::OK();
    }();
    if (pending[c].fetch_sub(1, std::memory_order_acq_rel) == 1) columns[c].reset();
    return st;
  }));
  std::vector<std::shared_ptr<arrow::ChunkedArray>> out(columns.size());
  for (size_t c = 0; c < columns.size(); ++c) {
    auto& column_pieces = pieces[c];
    // A utf8 piece whose bytes outgrow 32-bit offsets comes back as
    // large_utf8; the column keeps one type.
    std::shared_ptr<arrow::DataType> type = column_pieces[0]->type();
    for (const auto& p : column_pieces) {
      if (p->type_id() == arrow::Type::LARGE_STRING) type = p->type();
    }
    for (auto& p : column_pieces) {
      if (p->type()->Equals(*type)) continue;
      ARROW_ASSIGN_OR_RAISE(auto d, CastTo(arrow::Datum(p), type, /*safe=*/true,
                                           /*use_threads=*/false));
      p = d.make_array();
    }
    ARROW_ASSIGN_OR_RAISE(out[c], arrow::ChunkedArray::Make(std::move(column_pieces), type));
  }
  return out;
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> RechunkConcat(
    const std::shared_ptr<arrow::ChunkedArray>& column, int64_t n) {
  if (n < 1) return column;
  ARROW_ASSIGN_OR_RAISE(auto out, RechunkColumns({column}, n));
  return out[0];
}

}  // namespace internal

namespace {

using internal::IsMultiLineValueFailure;
using internal::IsNullValueDictionaryType;

arrow::Status CommentNotSupported() {
  return arrow::Status::NotImplemented("read_csv: comment is not supported by the native reader");
}

// Arrow's converter makes dictionaries with int32 indices only; other index
// types are asked of it as int32 and cast afterwards.
bool IsDictionaryOfNarrowIndex(const std::shared_ptr<arrow::DataType>& type) {
  return type != nullptr && type->id() == arrow::Type::DICTIONARY &&
         arrow::internal::checked_cast<const arrow::DictionaryType&>(*type).index_type()->id() !=
             arrow::Type::INT32;
}

std::shared_ptr<arrow::DataType> WithInt32Index(const arrow::DataType& type) {
  const auto& dict = arrow::internal::checked_cast<const arrow::DictionaryType&>(type);
  return arrow::dictionary(arrow::int32(), dict.value_type(), dict.ordered());
}

// Arrow's reader parses the first block on the calling thread with buffers
// it takes with ValueOrDie, ending the process when one is refused. The
// reader gets this pool over the default one: before the reader starts it
// takes buffers of the sizes the parser asks for (the parsed bytes and the
// field ends of the header and of the first block), so that a process out of
// memory gets an out-of-memory status instead; while the reader runs, a
// request the default pool refuses gives one of those back (on the same
// thread, whose allocator hands its room to the next request) and is asked
// again. Pools are kept for reuse and never destroyed: a buffer of the reader
// may be freed after the inspection, and freeing needs no state of theirs.
class FirstBlockPool final : public internal::ForwardingPool {
 public:
  static FirstBlockPool* Take() {
    std::lock_guard<std::mutex> lk(FreeMutex());
    auto& free = FreeList();
    if (free.empty()) return new FirstBlockPool();
    FirstBlockPool* pool = free.back();
    free.pop_back();
    return pool;
  }
  // Gives back the buffers still held and keeps the pool for the next read.
  static void Return(FirstBlockPool* pool) {
    {
      std::lock_guard<std::mutex> lk(pool->mu_);
      pool->held_.clear();
    }
    std::lock_guard<std::mutex> lk(FreeMutex());
    FreeList().push_back(pool);
  }

  arrow::Status Reserve(int64_t block_size) {
    // The first block's field ends, its parsed bytes and the header's.
    const int64_t sizes[] = {4 * (block_size + 1), block_size + 64, block_size + 64};
    std::lock_guard<std::mutex> lk(mu_);
    held_.clear();
    for (int64_t size : sizes) {
      auto buffer = arrow::AllocateBuffer(size, base());
      if (!buffer.ok()) {
        held_.clear();
        return buffer.status();
      }
      held_.push_back(std::move(*buffer));
    }
    return arrow::Status::OK();
  }

  arrow::Status Allocate(int64_t size, int64_t alignment, uint8_t** out) override {
    arrow::Status st = base()->Allocate(size, alignment, out);
    while (!st.ok() && GiveBackOne(size)) st = base()->Allocate(size, alignment, out);
    return st;
  }
  arrow::Status Reallocate(int64_t old_size, int64_t new_size, int64_t alignment,
                           uint8_t** ptr) override {
    arrow::Status st = base()->Reallocate(old_size, new_size, alignment, ptr);
    while (!st.ok() && GiveBackOne(new_size)) {
      st = base()->Reallocate(old_size, new_size, alignment, ptr);
    }
    return st;
  }

 private:
  FirstBlockPool() : internal::ForwardingPool(internal::KernelMemoryPool()) {}

  // Frees the smallest held buffer that is at least `size` bytes (else the
  // largest); false when none is left.
  bool GiveBackOne(int64_t size) {
    std::lock_guard<std::mutex> lk(mu_);
    if (held_.empty()) return false;
    size_t pick = 0;
    for (size_t i = 1; i < held_.size(); ++i) {
      const bool fits = held_[i]->size() >= size;
      const bool picked_fits = held_[pick]->size() >= size;
      if ((fits && (!picked_fits || held_[i]->size() < held_[pick]->size())) ||
          (!fits && !picked_fits && held_[i]->size() > held_[pick]->size())) {
        pick = i;
      }
    }
    held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(pick));
    return true;
  }

  static std::mutex& FreeMutex() {
    static auto* mu = new std::mutex();
    return *mu;
  }
  static std::vector<FirstBlockPool*>& FreeList() {
    static auto* free = new std::vector<FirstBlockPool*>();
    return *free;
  }

  std::mutex mu_;
  std::vector<std::unique_ptr<arrow::Buffer>> held_;
};

arrow::Result<std::shared_ptr<arrow::Schema>> InspectOnce(const arrow::dataset::FileSource& source,
                                                          const ReadCSVOptions& options,
                                                          const arrow::csv::ParseOptions& parse) {
  arrow::csv::ConvertOptions convert = options.convert_options;
  auto& types = convert.column_types;
  std::unordered_map<std::string, std::shared_ptr<arrow::DataType>> requested;
  for (auto it = types.begin(); it != types.end();) {
    if (IsNullValueDictionaryType(it->second)) {
      it = types.erase(it);
      continue;
    }
    // Integers and floats follow the library's spellings ("+3", " -7 "),
    // which Arrow's inference does not know: the type is set on the inferred
    // field.
    const auto id = it->second == nullptr ? arrow::Type::NA : it->second->id();
    if (arrow::is_integer(id) || arrow::is_floating(id)) {
      requested[it->first] = it->second;
      it = types.erase(it);
      continue;
    }
    if (IsDictionaryOfNarrowIndex(it->second)) {
      requested[it->first] = it->second;
      it->second = WithInt32Index(*it->second);
    }
    ++it;
  }
  arrow::csv::ReadOptions read = options.read_options;
  read.block_size = options.block_size >= 0 ? options.block_size : 1048576;
  read.block_size = std::max(read.block_size, options.least_block_size);
  read.use_threads = false;
  ARROW_ASSIGN_OR_RAISE(auto file, source.OpenCompressed(source.compression()));
  FirstBlockPool* pool = FirstBlockPool::Take();
  struct Returned {
    FirstBlockPool* pool;
    ~Returned() { FirstBlockPool::Return(pool); }
  } returned{pool};
  ARROW_RETURN_NOT_OK(pool->Reserve(read.block_size));
  arrow::io::IOContext io_context(pool);
  // The first block is read on the I/O pool and parsed on the calling thread
  // (never waiting on the CPU pool, so a pool thread may infer too).
  auto reader = arrow::internal::RunSynchronously<
      arrow::Future<std::shared_ptr<arrow::csv::StreamingReader>>>(
      [&](arrow::internal::Executor* executor) {
        return arrow::csv::StreamingReader::MakeAsync(io_context, file, executor, read, parse,
                                                      convert);
      },
      /*use_threads=*/false);
  if (!reader.ok()) {
    return reader.status().WithMessage("Could not open CSV input source '", source.path(),
                                       "': ", reader.status().message());
  }
  std::shared_ptr<arrow::Schema> schema = (*reader)->schema();
  if (!options.header_names.empty() && read.column_names.empty() &&
      !read.autogenerate_column_names) {
    if (static_cast<size_t>(schema->num_fields()) != options.header_names.size()) {
      return arrow::Status::Invalid("CSV header has ", schema->num_fields(), " fields, ",
                                    options.header_names.size(), " names given");
    }
    ARROW_ASSIGN_OR_RAISE(schema, schema->WithNames(options.header_names));
  }
  if (requested.empty()) return schema;
  arrow::FieldVector fields = schema->fields();
  for (auto& f : fields) {
    auto it = requested.find(f->name());
    if (it != requested.end()) f = f->WithType(it->second);
  }
  return arrow::schema(std::move(fields), schema->metadata());
}

// The Arrow types of the read: the default type, strings for non-numeric
// columns and open categories resolved against the inferred schema.
// Dictionary entries are asked of Arrow with int32 indices (the only index
// type its converter makes); the requested types come back in `recast`. A
// column that inference found empty (its first block may hold nothing but
// missing values) is inferred by the whole read; its name goes into
// `empty_as_string`, to be utf8 if the read finds it empty too. An open
// category whose column inference found int64 or float64 is inferred by the
// whole read too (by the library's number rules) and encoded afterwards: its
// name and index type go into `encode_after`.
void ApplyTypeRules(
    ReadCSVOptions* options, const arrow::Schema* schema,
    std::unordered_map<std::string, std::shared_ptr<arrow::DataType>>* recast,
    std::unordered_set<std::string>* empty_as_string,
    std::unordered_map<std::string, std::shared_ptr<arrow::DataType>>* encode_after) {
  auto& types = options->convert_options.column_types;
  if (schema != nullptr && options->default_column_type != nullptr) {
    for (const auto& f : schema->fields()) {
      if (types.count(f->name()) == 0 && options->untyped_columns.count(f->name()) == 0) {
        types[f->name()] = options->default_column_type;
      }
    }
  }
  if (schema != nullptr && options->non_numeric_as_string) {
    for (const auto& f : schema->fields()) {
      const auto id = f->type()->id();
      if (id == arrow::Type::INT64 || id == arrow::Type::DOUBLE || id == arrow::Type::BOOL)
        continue;
      if (types.count(f->name()) > 0) continue;
      // Arrow's inference takes numbers with space and tab around them only:
      // a text column is inferred by the whole read (numbers by the
      // library's rules, "\v12", or text).
      if (id == arrow::Type::STRING) continue;
      if (id == arrow::Type::NA) {
        empty_as_string->insert(f->name());
      } else {
        types[f->name()] = arrow::utf8();
      }
    }
  }
  for (auto it = types.begin(); it != types.end();) {
    const std::string& name = it->first;
    std::shared_ptr<arrow::DataType>& type = it->second;
    if (type == nullptr || type->id() != arrow::Type::DICTIONARY) {
      ++it;
      continue;
    }
    const auto& dict = arrow::internal::checked_cast<const arrow::DictionaryType&>(*type);
    std::shared_ptr<arrow::DataType> value_type = dict.value_type();
    if (value_type->id() == arrow::Type::NA) {
      auto positions = schema == nullptr ? std::vector<int>{} : schema->GetAllFieldIndices(name);
      if (positions.empty()) {  // no schema, or not in the file: stays an open category
        ++it;
        continue;
      }
      value_type = schema->field(positions.front())->type();
      if (value_type->id() == arrow::Type::INT64 || value_type->id() == arrow::Type::DOUBLE) {
        (*encode_after)[name] = dict.index_type();
        it = types.erase(it);
        continue;
      }
      if (value_type->id() == arrow::Type::NA) value_type = arrow::utf8();
      type = arrow::dictionary(dict.index_type(), value_type, /*ordered=*/false);
    }
    if (IsDictionaryOfNarrowIndex(type)) {
      (*recast)[name] = type;
      type = WithInt32Index(*type);
    }
    ++it;
  }
}

// One read of the source, its text decompressed as the source's
// compression asks (the block size follows the stored size).
arrow::Result<std::shared_ptr<arrow::Table>> ReadCsvImpl(const arrow::dataset::FileSource& source,
                                                         ReadCSVOptions options,
                                                         std::shared_ptr<arrow::Schema> schema) {
  ZELK_LOG(3) << "ReadCsvImpl\n";
  const int64_t n = internal::CsvChunkTarget();
  // A plain source is opened once, for its size and its text.
  const bool plain = source.compression() == arrow::Compression::UNCOMPRESSED;
  std::shared_ptr<arrow::io::RandomAccessFile> stored;
  if (plain || options.block_size <= 0) {
    ARROW_ASSIGN_OR_RAISE(stored, source.Open());
  }
  ARROW_ASSIGN_OR_RAISE(options.read_options.block_size,
                        internal::CsvBlockSize(options, schema.get(), stored.get(), n));
  options.read_options.block_size =
      std::max(options.read_options.block_size, options.least_block_size);
  std::shared_ptr<arrow::io::InputStream> file = stored;
  if (!plain) {
    stored.reset();
    ARROW_ASSIGN_OR_RAISE(file, source.OpenCompressed(source.compression()));
  }
  ZELK_LOG(3) << "zelk::ReadCsv : block_size = " << options.read_options.block_size
              << "; newlines_in_values = " << (options.parse_options.newlines_in_values ? 1 : 0)
              << "\n";
  std::unordered_map<std::string, std::shared_ptr<arrow::DataType>> recast;
  std::unordered_set<std::string> empty_as_string;
  std::unordered_map<std::string, std::shared_ptr<arrow::DataType>> encode_after;
  ApplyTypeRules(&options, schema.get(), &recast, &empty_as_string, &encode_after);
  // Blocks are parsed and converted by pool tasks with no state shared
  // between them; from a pool thread, or without threads, on this thread.
  std::shared_ptr<arrow::Table> table;
  ARROW_ASSIGN_OR_RAISE(
      table, internal::ReadCsvBlocks(
                 std::move(file), options.read_options, options.parse_options,
                 options.convert_options, arrow::default_memory_pool(), options.header_names,
                 /*temporal_kinds=*/!options.non_numeric_as_string, options.strict_text));
  const int64_t num_rows = table->num_rows();
  std::vector<std::shared_ptr<arrow::ChunkedArray>> columns = table->columns();
  std::vector<std::shared_ptr<arrow::Field>> fields = table->schema()->fields();
  std::shared_ptr<const arrow::KeyValueMetadata> metadata = table->schema()->metadata();
  table.reset();

  // Re-chunking frees each column Arrow returned on the pool as soon as its
  // pieces are cut, so the table is not held twice.
  if (options.rechunk && !columns.empty() && columns[0]->num_chunks() > n) {
    ARROW_ASSIGN_OR_RAISE(columns, internal::RechunkColumns(std::move(columns), n));
  }
  for (size_t i = 0; i < columns.size(); ++i) {
    auto it = encode_after.find(fields[i]->name());
    if (it == encode_after.end() || columns[i]->type()->id() == arrow::Type::DICTIONARY) continue;
    ARROW_ASSIGN_OR_RAISE(
        auto d, arrow::compute::DictionaryEncode(
                    arrow::Datum(columns[i]), arrow::compute::DictionaryEncodeOptions::Defaults(),
                    zelk::internal::KernelExecContext()));
    columns[i] = d.chunked_array();
    const auto& dict =
        arrow::internal::checked_cast<const arrow::DictionaryType&>(*columns[i]->type());
    if (!dict.index_type()->Equals(*it->second)) {
      recast[fields[i]->name()] = arrow::dictionary(it->second, dict.value_type());
    }
  }
  internal::LogChunkedArrayVector("ReadCsv: ", columns, /*per_chunk=*/false);
  // Every dictionary column gets one ascending dictionary (the data-frame
  // library's categories are sorted), one chunk or many.
  UnifyDictionaryOptions ascending;
  ascending.always_unify = true;
  ARROW_ASSIGN_OR_RAISE(columns, UnifyDictionaryChunkedArrays(std::move(columns), &ascending,
                                                              /*parallel=*/true));

  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i]->type()->id() != arrow::Type::NA ||
        empty_as_string.count(fields[i]->name()) == 0) {
      continue;
    }
    arrow::ArrayVector chunks;
    for (const auto& chunk : columns[i]->chunks()) {
      ARROW_ASSIGN_OR_RAISE(auto nulls, arrow::MakeArrayOfNull(arrow::utf8(), chunk->length()));
      chunks.push_back(std::move(nulls));
    }
    ARROW_ASSIGN_OR_RAISE(columns[i], arrow::ChunkedArray::Make(std::move(chunks), arrow::utf8()));
  }
  for (size_t i = 0; i < columns.size(); ++i) {
    auto it = recast.find(fields[i]->name());
    if (it == recast.end() || columns[i]->type()->Equals(*it->second)) continue;
    ARROW_ASSIGN_OR_RAISE(auto d, arrow::compute::Cast(arrow::Datum(columns[i]), it->second,
                                                       arrow::compute::CastOptions::Safe(),
                                                       zelk::internal::KernelExecContext()));
    columns[i] = d.chunked_array();
  }
  // The schema follows the final columns (re-chunking or unification may
  // have widened a type).
  for (size_t i = 0; i < columns.size(); ++i) {
    if (!fields[i]->type()->Equals(*columns[i]->type())) {
      fields[i] = fields[i]->WithType(columns[i]->type());
    }
  }
  return arrow::Table::Make(arrow::schema(std::move(fields), std::move(metadata)),
                            std::move(columns), num_rows);
}

// Counts the lines that the first rows of a text span, lines ended by LF,
// CR LF or CR, as Arrow's row skipping counts them: a quoted value's line
// breaks are lines there but not row ends. The text is fed in pieces; the
// count goes on to the end of the next row (the header), whose end is the
// least first block that Arrow's row skipping needs.
class RowLineCounter {
 public:
  RowLineCounter(int64_t rows, const arrow::csv::ParseOptions& parse)
      : rows_(rows), parse_(parse) {}

  // Reads `data`, the next piece of the text; true once the rows and the
  // next one are found.
  bool Feed(std::string_view data) {
    const size_t n = data.size();
    size_t i = 0;
    if (after_cr_ && n > 0 && data[0] == '\n') ++i;  // the LF of a CR LF cut by the piece
    after_cr_ = false;
    for (; i < n && seen_ <= rows_; ++i) {
      const char c = data[i];
      const bool line_end = c == '\n' || c == '\r';
      if (line_end && c == '\r') {
        if (i + 1 < n && data[i + 1] == '\n') {
          ++i;
        } else if (i + 1 == n) {
          after_cr_ = true;
        }
      }
      if (pending_quote_) {
        // The quote that ended the last piece: a doubled quote or the value's end.
        pending_quote_ = false;
        if (c == parse_.quote_char) continue;
        in_quotes_ = false;
      }
      if (in_quotes_) {
        if (line_end) {
          ++lines_;
        } else if (c == parse_.quote_char) {
          if (parse_.double_quote && i + 1 < n && data[i + 1] == parse_.quote_char) {
            ++i;
          } else if (parse_.double_quote && i + 1 == n) {
            pending_quote_ = true;
          } else {
            in_quotes_ = false;
          }
        }
        continue;
      }
      if (line_end) {
        ++lines_;
        field_start_ = true;
        row_open_ = false;
        if (++seen_ == rows_) lines_of_rows_ = lines_;
        if (seen_ == rows_ + 1) next_row_end_ = consumed_ + static_cast<int64_t>(i) + 1;
      } else {
        row_open_ = true;
        if (c == parse_.delimiter) {
          field_start_ = true;
        } else {
          in_quotes_ = parse_.quoting && field_start_ && c == parse_.quote_char;
          field_start_ = false;
        }
      }
    }
    consumed_ += static_cast<int64_t>(n);
    return seen_ > rows_;
  }

  bool found() const { return seen_ >= rows_; }
  // The lines of the rows; at the text's end before the rows are found,
  // more than every line of it (a last row without its line end counted).
  int64_t lines() const { return found() ? lines_of_rows_ : lines_ + (row_open_ ? 1 : 0) + 1; }
  // The bytes up to the end of the row after them (the text's bytes when it
  // ends first).
  int64_t next_row_end() const { return next_row_end_ >= 0 ? next_row_end_ : consumed_; }

 private:
  const int64_t rows_;
  const arrow::csv::ParseOptions& parse_;
  int64_t lines_ = 0, seen_ = 0, lines_of_rows_ = 0, consumed_ = 0, next_row_end_ = -1;
  bool in_quotes_ = false, field_start_ = true, row_open_ = false;
  bool after_cr_ = false, pending_quote_ = false;
};

// The options with `skip_rows` counted in lines for Arrow's row skipping,
// so that a skipped row whose quoted value holds a line break is skipped
// whole. The text is read until the rows are found; a text of fewer rows is
// skipped whole (the data-frame library then finds no row). Arrow skips rows
// in the first block only: the first block holds them and the header row
// after them (`least_block_size`).
arrow::Result<ReadCSVOptions> WithRowsSkippedAsLines(const arrow::dataset::FileSource& source,
                                                     ReadCSVOptions options) {
  const int32_t rows = options.read_options.skip_rows;
  if (rows <= 0 || !options.parse_options.quoting) return options;
  ARROW_ASSIGN_OR_RAISE(auto file, source.OpenCompressed(source.compression()));
  RowLineCounter counter(rows, options.parse_options);
  constexpr int64_t kPiece = 1 << 20;
  int64_t bom = 0;
  bool first = true;
  while (true) {
    ARROW_ASSIGN_OR_RAISE(auto piece, file->Read(kPiece));
    std::string_view data(*piece);
    if (first && data.substr(0, 3) == "\xEF\xBB\xBF") {
      data.remove_prefix(3);
      bom = 3;
    }
    first = false;
    if (counter.Feed(data) || piece->size() == 0) break;
  }
  ARROW_RETURN_NOT_OK(file->Close());
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  options.read_options.skip_rows =
      static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(counter.lines(), rows), kMax));
  options.least_block_size =
      static_cast<int32_t>(std::min<int64_t>(counter.next_row_end() + bom + 1, kMax));
  return options;
}

arrow::dataset::FileSource LocalSource(const std::string& path) {
  // The file's reads take their buffers from the library's pool (memory.h).
  auto fs = std::make_shared<arrow::fs::LocalFileSystem>(
      arrow::io::IOContext(internal::KernelMemoryPool()));
  return arrow::dataset::FileSource(path, std::move(fs), arrow::Compression::UNCOMPRESSED);
}

}  // namespace

arrow::Result<std::shared_ptr<arrow::Schema>> ReadCsvSchema(
    const arrow::dataset::FileSource& source, const ReadCSVOptions& options) {
  ZELK_LOG(3) << "ReadCsvSchema\n";
  if (!options.comment.empty()) return CommentNotSupported();
  ARROW_ASSIGN_OR_RAISE(const ReadCSVOptions skipping, WithRowsSkippedAsLines(source, options));
  auto result = InspectOnce(source, skipping, skipping.parse_options);
  if (!result.ok() &&
      IsMultiLineValueFailure(result.status(), options.parse_options.newlines_in_values) &&
      !options.parse_options.newlines_in_values) {
    ZELK_LOG(3) << "read_csv_schema failed with message: " << result.status().message()
                << " Retrying with newlines_in_values=true.\n";
    arrow::csv::ParseOptions parse = options.parse_options;
    parse.newlines_in_values = true;
    result = InspectOnce(source, skipping, parse);
  }
  return result;
}

arrow::Result<std::shared_ptr<arrow::Schema>> ReadCsvSchema(const std::string& path,
                                                            const ReadCSVOptions& options) {
  return ReadCsvSchema(LocalSource(path), options);
}

arrow::Result<std::shared_ptr<arrow::Table>> ReadCsv(const arrow::dataset::FileSource& source,
                                                     ReadCSVOptions options,
                                                     std::shared_ptr<arrow::Schema> schema) {
  if (!options.comment.empty()) return CommentNotSupported();
  if (schema == nullptr &&
      (options.non_numeric_as_string || !options.convert_options.column_types.empty() ||
       options.default_column_type != nullptr || options.block_size <= 0)) {
    ARROW_ASSIGN_OR_RAISE(schema, ReadCsvSchema(source, options));
  }
  ARROW_ASSIGN_OR_RAISE(options, WithRowsSkippedAsLines(source, std::move(options)));
  auto result = ReadCsvImpl(source, options, schema);
  if (result.ok() ||
      !IsMultiLineValueFailure(result.status(), options.parse_options.newlines_in_values)) {
    return result;
  }
  ZELK_LOG(3) << "read_csv failed with message: " << result.status().message()
              << " Retrying with newlines_in_values=true.\n";
  options.parse_options.newlines_in_values = true;
  return ReadCsvImpl(source, std::move(options), std::move(schema));
}

arrow::Result<std::shared_ptr<arrow::Table>> ReadCsv(const std::string& path,
                                                     ReadCSVOptions options,
                                                     std::shared_ptr<arrow::Schema> schema) {
  return ReadCsv(LocalSource(path), std::move(options), std::move(schema));
}

}  // namespace zelk
