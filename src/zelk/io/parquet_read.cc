// The read of one Parquet file (see parquet_read.h).
//
// The selected fields are planned first: a field the library's decoder reads
// (parquet_decode.h) decodes into buffers of each column chunk, made once the
// chunk's pages are known to hold its row group's rows; any other is
// read column chunk by column chunk through Arrow's reader. Work then runs
// as tasks on the CPU pool:
//   - a range task reads the bytes of one row group's native chunks, adjacent
//     ones (gaps of up to kHoleBytes) in one read, and starts a chunk task per
//     chunk; ranges are read ahead of the decoding by up to kReadAheadBytes;
//   - a chunk task indexes its chunk's pages and decodes its dictionary, then
//     starts a unit task per run of pages (about kUnitBytes uncompressed),
//     running the last one itself; a chunk holding a page the decoder does
//     not read is read through Arrow's reader instead;
//   - a unit task decompresses and decodes its pages into the column (pages
//     of plain numbers straight into it, last to first), a page of more than
//     kPieceRows rows (but text) in pieces of rows, all but its last piece
//     tasks of their own;
//   - a chunk of a field the decoder does not read is one task of Arrow's
//     reader.
// The read's error is that of the lowest failing chunk (row group by row
// group, columns in selection order) and, within a chunk, of its first
// failing page and piece, whatever ran first. The table's columns are the row groups
// in order, each cut into chunks of ChunkRows rows (text: a chunk per page).
#include "zelk/io/parquet_read.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include <arrow/array.h>
#include <arrow/io/file.h>
#include <arrow/table.h>
#include <arrow/util/thread_pool.h>
#include <parquet/arrow/reader.h>
#include <parquet/arrow/schema.h>
#include <parquet/file_reader.h>
#include <parquet/metadata.h>
#include <parquet/properties.h>

#include "zelk/errors.h"
#include "zelk/io/parquet_arrow_chunks.h"
#include "zelk/io/parquet_decode.h"
#include "zelk/log.h"
#include "zelk/memory.h"
#include "zelk/memory_limit.h"
#include "zelk/nan_scan.h"
#include "zelk/parallel.h"

namespace zelk {
namespace pq {

namespace {

using ::arrow::Status;

constexpr int64_t kMinBatchRows = 131072;
constexpr int64_t kHoleBytes = int64_t{64} << 10;
constexpr int64_t kRangeBytes = int64_t{64} << 20;
constexpr int64_t kReadAheadBytes = int64_t{512} << 20;
constexpr int64_t kUnitBytes = int64_t{4} << 20;
// The least bytes of a unit when a read is small for its threads.
constexpr int64_t kMinUnitBytes = int64_t{256} << 10;
// Units per pool thread that a small read is cut into.
constexpr int64_t kUnitsPerThread = 4;
constexpr int64_t kPieceRows = int64_t{1} << 17;

// Rows per chunk of the table read: an equal share of the rows per pool
// thread once that share exceeds kMinBatchRows, else kMinBatchRows.
int64_t ChunkRows(int64_t num_rows) {
  const int capacity = std::max(1, ::arrow::GetCpuThreadPoolCapacity());
  const int64_t share = (num_rows + capacity - 1) / capacity;
  return std::max(share, kMinBatchRows);
}

Status FileDamaged(const std::string& path, const std::string& what) {
  // A time of day beyond the day (of our decoder, or of Arrow's check of the
  // arrays its reader gave) is a value pandas refuses with its ValueError, not
  // damage to the file's structure.
  if (what.find("a time of day lies outside the day") != std::string::npos ||
      (what.rfind("time", 0) == 0 &&
       what.find("is not within the acceptable range") != std::string::npos)) {
    return ValueError("read_parquet: the file ", path, " holds ", what);
  }
  // Plain text values the page's bytes do not hold: Arrow's reader (and so
  // pandas) raises its ArrowInvalid, a ValueError, for them.
  if (what.find("a text value is cut short") != std::string::npos) {
    return ValueError("read_parquet: the file ", path, " is damaged: ", what);
  }
  return Status::IOError("read_parquet: the file ", path, " is damaged: ", what);
}

// The selection's names checked against the file's fields; an error names
// the first one the file lacks or holds more than once.
Status CheckSelection(const ::arrow::Schema& schema, const std::vector<std::string>& columns,
                      const std::string& path) {
  for (const auto& name : columns) {
    if (schema.GetFieldIndex(name) < 0) {
      return KeyError(
          "column '", name, "' is not in the file ", path,
          schema.GetFieldByName(name) == nullptr && !schema.GetAllFieldsByName(name).empty()
              ? " (the name is not unique)"
              : "");
    }
  }
  return Status::OK();
}

// Whether the arrays Arrow's reader gave are valid in full: its reader checks
// neither that text is UTF-8 nor that dictionary indices are inside their
// dictionary.
Status CheckArrays(const ::arrow::ArrayVector& arrays) {
  for (const auto& array : arrays) ARROW_RETURN_NOT_OK(array->ValidateFull());
  return Status::OK();
}

// One selected field.
struct Column {
  int field = -1;
  std::shared_ptr<::arrow::Field> plain;
  // Set when the library's decoder reads the field.
  std::optional<ColumnKind> kind;
  // A float column (fixed width) in which a decoding task saw a NaN.
  std::atomic<bool> nan_seen{false};
};

// The values of a native chunk of fixed width or booleans (made once its
// pages are known to hold its rows), their validity and missing values.
struct ChunkValues {
  std::shared_ptr<::arrow::Buffer> values;
  std::unique_ptr<SharedValidity> validity;
  std::atomic<int64_t> nulls{0};
};

// One column chunk: a row group's part of one selected field.
struct Chunk {
  int group = 0;
  size_t column = 0;
  int64_t first_row = 0;  // the row group's first row in the file
  int64_t rows = 0;
  bool native = false;
  int64_t offset = 0;
  int64_t length = 0;
  ::arrow::Compression::type compression = ::arrow::Compression::UNCOMPRESSED;
  // Arrays of Arrow's reader (a field it reads, or a chunk it read instead).
  bool by_arrow = false;
  ::arrow::ArrayVector arrays;
  // The text arrays of each unit of pages.
  std::vector<::arrow::ArrayVector> units;
  std::shared_ptr<ChunkValues> decoded;
};

// The bytes of one or more native chunks of a row group, read at once.
struct Range {
  int64_t offset = 0;
  int64_t length = 0;
  std::vector<size_t> chunks;
  std::shared_ptr<::arrow::Buffer> bytes;
  std::atomic<int64_t> pending{0};
};

// What a chunk's units share: its pages and dictionary.
struct ChunkWork {
  size_t chunk = 0;
  ChunkPages pages;
  std::shared_ptr<Dictionary> dictionary;
  // The dictionary of a float column holds no NaN, so neither do the values
  // of its dictionary-encoded pages (they are not looked at again).
  bool dictionary_without_nan = false;
  std::shared_ptr<::arrow::Buffer> bytes;
  std::atomic<int64_t> pending{0};
};

// Whether a page's values are all taken from a dictionary without NaN.
bool FromDictionaryWithoutNaN(const ChunkWork& work, const Page& page) {
  const int32_t encoding = page.header.encoding;
  return work.dictionary_without_nan &&
         (encoding == kPlainDictionary || encoding == kRleDictionary);
}

class FileRead final : public ParquetRead {
 public:
  static arrow::Result<std::unique_ptr<ParquetRead>> Start(
      const std::string& path, const ReadParquetOptions* options,
      std::shared_ptr<ParquetReadsInFlight> reads);
  arrow::Result<std::shared_ptr<::arrow::Table>> Finish() override;

 private:
  struct State {
    std::string path;
    ::arrow::MemoryPool* pool = nullptr;
    std::shared_ptr<::arrow::io::ReadableFile> file;
    std::shared_ptr<::parquet::FileMetaData> metadata;
    std::shared_ptr<::arrow::Schema> schema;
    std::shared_ptr<const ::arrow::KeyValueMetadata> projected;
    std::unordered_set<std::string> dictionary_fields;
    // ReadParquetOptions' hooks of decoded chunks.
    std::function<std::shared_ptr<::arrow::Array>(const std::shared_ptr<::arrow::Array>&)> decoded;
    std::function<std::shared_ptr<::arrow::Array>(const std::shared_ptr<::arrow::Array>&)>
        without_nan;
    std::unique_ptr<::parquet::arrow::FileReader> reader;
    std::vector<std::unique_ptr<Column>> columns;
    std::vector<Chunk> chunks;  // group by group, columns in order
    std::vector<std::unique_ptr<Range>> ranges;
    std::vector<size_t> by_arrow;  // chunks of fields Arrow's reader reads
    int64_t total_rows = 0;
    // The uncompressed bytes of a unit of pages: kUnitBytes, or less when the
    // native chunks hold fewer than kUnitsPerThread units per pool thread (a
    // file of one row group would otherwise decode each column in one task).
    int64_t unit_bytes = kUnitBytes;

    // Tasks: those running (the starter counts as one), or queued to run on
    // the starting thread when it is a pool thread.
    std::mutex mu;
    std::condition_variable done;
    int64_t running = 0;
    bool serial = false;
    std::vector<std::function<void()>> queue;
    // The failure with the lowest key.
    bool failed = false;
    uint64_t failed_key = 0;
    Status failure;
    // Ranges read ahead of the decoding.
    size_t next_range = 0;
    int64_t bytes_ahead = 0;
    std::shared_ptr<ParquetReadsInFlight> in_flight;

    void Fail(uint64_t key, Status status);
    void Spawn(const std::shared_ptr<State>& self, uint64_t key, std::function<void()> task);
    void TaskDone();
    void Pump(std::shared_ptr<State> self);
    void ReadRange(std::shared_ptr<State> self, size_t r);
    void DecodeChunk(std::shared_ptr<State> self, size_t r, size_t c);
    void DecodeUnit(const std::shared_ptr<State>& self, const std::shared_ptr<ChunkWork>& work,
                    size_t first, size_t last, size_t unit, size_t r);
    void DecodePiece(const std::shared_ptr<ChunkWork>& work, size_t page, const PageBytes& bytes,
                     int64_t from, int64_t to, uint64_t key);
    void ChunkDone(std::shared_ptr<State> self, size_t r);
    Status ReadByArrow(Chunk& chunk);
    // Notes a NaN among the rows [first, first + count) of a chunk of a
    // float column just decoded (its values at hand in the cache).
    void LookForNaN(Column& column, const Chunk& chunk, int64_t first, int64_t count) const;
    // The buffers of a native chunk whose pages hold its rows.
    Status MakeChunkValues(Chunk& chunk);
    // Failures are ordered by chunk, then page (0: the chunk's own work),
    // then piece of the page.
    uint64_t Key(const Chunk& chunk, uint64_t page, uint64_t piece = 0) const {
      return (static_cast<uint64_t>(&chunk - chunks.data()) << 32) | (page << 8) | piece;
    }
  };

  explicit FileRead(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

void FileRead::State::Fail(uint64_t key, Status status) {
  std::lock_guard<std::mutex> lock(mu);
  if (!failed || key < failed_key) {
    failed = true;
    failed_key = key;
    failure = std::move(status);
  }
}

void FileRead::State::TaskDone() {
  bool last = false;
  {
    std::lock_guard<std::mutex> lock(mu);
    last = --running == 0;
    if (last) done.notify_all();
  }
  if (last && in_flight != nullptr) in_flight->Leave();
}

// Runs `task` as a pool task (queued when the read runs serially); a
// submission the pool refuses is the failure of `key`.
void FileRead::State::Spawn(const std::shared_ptr<State>& self, uint64_t key,
                            std::function<void()> task) {
  if (serial) {
    queue.push_back(std::move(task));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu);
    ++running;
  }
  // Less urgent than the kernels' own tasks: a kernel that runs while reads
  // decode does not wait behind all of their chunks.
  ::arrow::internal::TaskHints hints;
  hints.priority = 1;
  Status submitted = internal::SpawnOrRefuse(
      ::arrow::internal::GetCpuThreadPool(), hints, [self, task = std::move(task)]() mutable {
        try {
          task();
        } catch (const std::bad_alloc&) {
          self->Fail(0, Status::OutOfMemory("read_parquet: out of memory"));
        } catch (const std::exception& error) {
          self->Fail(0, FileDamaged(self->path, error.what()));
        }
        self->TaskDone();
      });
  if (!submitted.ok()) {
    Fail(key, std::move(submitted));
    TaskDone();
  }
}

// Starts the reads of the next ranges while the bytes read ahead allow.
void FileRead::State::Pump(std::shared_ptr<State> self) {
  std::vector<size_t> start;
  {
    std::lock_guard<std::mutex> lock(mu);
    while (next_range < ranges.size() &&
           (serial || bytes_ahead == 0 ||
            bytes_ahead + ranges[next_range]->length <= kReadAheadBytes)) {
      bytes_ahead += ranges[next_range]->length;
      start.push_back(next_range++);
    }
  }
  // Serially the queue runs last first: each range's chunks before the next
  // range is read.
  if (serial) std::reverse(start.begin(), start.end());
  for (size_t r : start) {
    const Chunk& first = chunks[ranges[r]->chunks.front()];
    Spawn(self, Key(first, 0), [self, r] { self->ReadRange(self, r); });
  }
}

void FileRead::State::ReadRange(std::shared_ptr<State> self, size_t r) {
  Range& range = *ranges[r];
  range.pending = static_cast<int64_t>(range.chunks.size());
  auto read = [&]() -> Status {
    ARROW_ASSIGN_OR_RAISE(std::shared_ptr<::arrow::Buffer> bytes,
                          ::arrow::AllocateBuffer(range.length + kReadSlack, pool));
    ARROW_ASSIGN_OR_RAISE(int64_t got,
                          file->ReadAt(range.offset, range.length, bytes->mutable_data()));
    if (got != range.length) return FileDamaged(path, "it ends inside a column chunk");
    std::memset(bytes->mutable_data() + range.length, 0, kReadSlack);
    range.bytes = std::move(bytes);
    return Status::OK();
  };
  Status status = read();
  if (!status.ok()) {
    Fail(Key(chunks[range.chunks.front()], 0), std::move(status));
    for (size_t i = 0; i < range.chunks.size(); ++i) ChunkDone(self, r);
    return;
  }
  for (size_t i = 0; i < range.chunks.size(); ++i) {
    const size_t c = range.chunks[i];
    if (i + 1 == range.chunks.size()) {
      DecodeChunk(self, r, c);
    } else {
      Spawn(self, Key(chunks[c], 0), [self, r, c] { self->DecodeChunk(self, r, c); });
    }
  }
}

Status FileRead::State::ReadByArrow(Chunk& chunk) {
  const Column& column = *columns[chunk.column];
  std::shared_ptr<::arrow::ChunkedArray> read;
  try {
    ARROW_RETURN_NOT_OK(reader->RowGroup(chunk.group)->Column(column.field)->Read(&read));
  } catch (const std::exception& error) {
    return FileDamaged(path, error.what());
  }
  const auto& type = column.plain->type();
  for (const auto& array : read->chunks()) {
    if (array->type()->Equals(*type)) {
      chunk.arrays.push_back(decoded ? decoded(array) : array);
    } else if (array->type_id() == ::arrow::Type::DICTIONARY &&
               dictionary_fields.count(column.plain->name()) != 0) {
      ARROW_RETURN_NOT_OK(ExpandChunk(array, type, &chunk.arrays));
    } else {
      return Status::Invalid("read_parquet: the file ", path, " gave the field '",
                             column.plain->name(), "' as ", array->type()->ToString(),
                             " where its schema says ", type->ToString());
    }
  }
  Status valid = CheckArrays(chunk.arrays);
  if (!valid.ok()) return FileDamaged(path, valid.message());
  chunk.by_arrow = true;
  return Status::OK();
}

void FileRead::State::LookForNaN(Column& column, const Chunk& chunk, int64_t first,
                                 int64_t count) const {
  if (!without_nan || chunk.decoded == nullptr || chunk.decoded->values == nullptr ||
      column.nan_seen.load(std::memory_order_relaxed)) {
    return;
  }
  const auto id = column.plain->type()->id();
  const uint8_t* values = chunk.decoded->values->data();
  bool nan = false;
  if (id == ::arrow::Type::DOUBLE) {
    nan = internal::AnyNaN(reinterpret_cast<const double*>(values) + first, count);
  } else if (id == ::arrow::Type::FLOAT) {
    nan = internal::AnyNaN(reinterpret_cast<const float*>(values) + first, count);
  } else {
    return;
  }
  if (nan) column.nan_seen.store(true, std::memory_order_relaxed);
}

Status FileRead::State::MakeChunkValues(Chunk& chunk) {
  const Column& column = *columns[chunk.column];
  const ColumnKind& kind = *column.kind;
  auto decoded = std::make_shared<ChunkValues>();
  const int64_t n = chunk.rows;
  if (kind.form != ColumnKind::kText) {
    const int64_t bytes =
        kind.form == ColumnKind::kBoolean
            ? ::arrow::bit_util::BytesForBits(n)
            : (n > std::numeric_limits<int64_t>::max() / kind.width ? -1 : n * kind.width);
    ARROW_RETURN_NOT_OK(CheckOutputFits(bytes, "the column '" + column.plain->name() + "'"));
    // (with the slack the decoder may read past a page decompressed into it)
    ARROW_ASSIGN_OR_RAISE(decoded->values, ::arrow::AllocateBuffer(bytes + kReadSlack, pool));
    if (kind.form == ColumnKind::kBoolean && bytes > 0) {
      std::memset(decoded->values->mutable_data(), 0, static_cast<size_t>(bytes));
    }
    if (kind.nullable) decoded->validity = std::make_unique<SharedValidity>(n, pool);
  }
  chunk.decoded = std::move(decoded);
  return Status::OK();
}

void FileRead::State::DecodeChunk(std::shared_ptr<State> self, size_t r, size_t c) {
  Chunk& chunk = chunks[c];
  const Column& column = *columns[chunk.column];
  const Range& range = *ranges[r];
  const uint8_t* data = range.bytes->data() + (chunk.offset - range.offset);
  auto work = std::make_shared<ChunkWork>();
  work->chunk = c;
  work->bytes = range.bytes;
  arrow::Result<ChunkPages> pages = IndexPages(data, chunk.length, chunk.rows, *column.kind);
  arrow::Result<PageCodec> codec = MakePageCodec(chunk.compression);
  Status status = pages.ok() ? codec.status() : pages.status();
  if (IsDeclined(status)) {
    // A page the decoder does not read: Arrow's reader reads the chunk.
    Status read = ReadByArrow(chunk);
    if (!read.ok()) Fail(Key(chunk, 0), std::move(read));
    ChunkDone(self, r);
    return;
  }
  if (status.ok()) {
    work->pages = std::move(pages).ValueUnsafe();
    // The pages hold the chunk's rows: its buffers are sized by them.
    status = MakeChunkValues(chunk);
  }
  if (status.ok()) {
    if (work->pages.has_dictionary) {
      arrow::Result<std::shared_ptr<Dictionary>> dictionary =
          [&]() -> arrow::Result<std::shared_ptr<Dictionary>> {
        ARROW_ASSIGN_OR_RAISE(PageBytes bytes,
                              PageContent(work->pages.dictionary, &*codec, work->bytes, pool,
                                          HoldsPlainNumbers(*column.kind, work->pages.dictionary)));
        return DecodeDictionary(work->pages.dictionary, bytes, *column.kind, pool);
      }();
      status = dictionary.status();
      if (status.ok()) work->dictionary = std::move(dictionary).ValueUnsafe();
      if (status.ok() && without_nan && column.kind->form == ColumnKind::kFixed &&
          work->dictionary->values != nullptr) {
        const auto id = column.plain->type()->id();
        const uint8_t* values = work->dictionary->values->data();
        const int64_t size = work->dictionary->size;
        if (id == ::arrow::Type::DOUBLE) {
          work->dictionary_without_nan =
              !internal::AnyNaN(reinterpret_cast<const double*>(values), size);
        } else if (id == ::arrow::Type::FLOAT) {
          work->dictionary_without_nan =
              !internal::AnyNaN(reinterpret_cast<const float*>(values), size);
        }
      }
    }
  }
  if (!status.ok()) {
    Fail(Key(chunk, 0), status.IsOutOfMemory() ? status : FileDamaged(path, status.message()));
    ChunkDone(self, r);
    return;
  }
  // Units: consecutive pages of about unit_bytes uncompressed.
  std::vector<std::pair<size_t, size_t>> units;
  const std::vector<Page>& data_pages = work->pages.data;
  for (size_t p = 0; p < data_pages.size();) {
    size_t q = p;
    int64_t bytes = 0;
    while (q < data_pages.size() && (q == p || bytes < unit_bytes)) {
      bytes += data_pages[q].header.uncompressed_size;
      ++q;
    }
    units.emplace_back(p, q);
    p = q;
  }
  chunk.units.resize(units.size());
  if (units.empty()) {
    ChunkDone(self, r);
    return;
  }
  work->pending = static_cast<int64_t>(units.size());
  for (size_t u = 0; u + 1 < units.size(); ++u) {
    const std::pair<size_t, size_t> pages = units[u];
    Spawn(self, Key(chunk, pages.first + 1), [self, work, pages, u, r] {
      self->DecodeUnit(self, work, pages.first, pages.second, u, r);
      if (--work->pending == 0) self->ChunkDone(self, r);
    });
  }
  DecodeUnit(self, work, units.back().first, units.back().second, units.size() - 1, r);
  if (--work->pending == 0) ChunkDone(self, r);
}

// Decompresses the unit's pages one after another and decodes each; a page
// of more than kPieceRows rows (not text) decodes in pieces of about that
// many rows, the others as tasks of their own that share its bytes.
void FileRead::State::DecodeUnit(const std::shared_ptr<State>& self,
                                 const std::shared_ptr<ChunkWork>& work, size_t first, size_t last,
                                 size_t unit, size_t r) {
  Chunk& chunk = chunks[work->chunk];
  Column& column = *columns[chunk.column];
  arrow::Result<PageCodec> codec = MakePageCodec(chunk.compression);
  if (!codec.ok()) {
    Fail(Key(chunk, first + 1), codec.status());
    return;
  }
  ChunkValues& decoded = *chunk.decoded;
  ColumnOut out;
  out.values = decoded.values != nullptr ? decoded.values->mutable_data() : nullptr;
  out.validity = decoded.validity.get();
  int64_t nulls = 0;
  const std::vector<Page>& pages = work->pages.data;
  // Fixed-width pages go last to first: a page decompressed straight into the
  // column may write on the rows of the unit's pages below it, which are
  // decoded after it (text keeps its pages' order). A failing page does not
  // stop the others: the lowest failing one is the read's error.
  const bool fixed = column.kind->form == ColumnKind::kFixed;
  const uint8_t* floor = fixed ? out.values + pages[first].first_row * column.kind->width : nullptr;
  for (size_t i = 0; i < last - first; ++i) {
    const size_t p = fixed ? last - 1 - i : first + i;
    const Page& page = pages[p];
    const int64_t row = page.first_row;
    if (fixed) {
      Status placed = DecodePageInPlace(*column.kind, page, &*codec, row, floor, out, &nulls);
      if (placed.ok()) {
        LookForNaN(column, chunk, row, page.rows);
        continue;
      }
      if (!IsDeclined(placed)) {
        Fail(Key(chunk, p + 1), FileDamaged(path, placed.message()));
        continue;
      }
    }
    arrow::Result<PageBytes> bytes =
        PageContent(page, &*codec, work->bytes, pool, HoldsPlainNumbers(*column.kind, page));
    if (!bytes.ok()) {
      Fail(Key(chunk, p + 1), FileDamaged(path, bytes.status().message()));
      continue;
    }
    const int64_t pieces = column.kind->form == ColumnKind::kText
                               ? 1
                               : std::min<int64_t>(255, (page.rows + kPieceRows - 1) / kPieceRows);
    const int64_t per = (page.rows + pieces - 1) / pieces;
    for (int64_t k = 0; k + 1 < pieces; ++k) {
      ++work->pending;
      const PageBytes shared = *bytes;
      Spawn(self, Key(chunk, p + 1, static_cast<uint64_t>(k)), [self, work, p, shared, k, per, r] {
        const Chunk& c = self->chunks[work->chunk];
        self->DecodePiece(work, p, shared, k * per, (k + 1) * per, self->Key(c, p + 1, k));
        if (--work->pending == 0) self->ChunkDone(self, r);
      });
    }
    const int64_t from = (pieces - 1) * per;
    Status status = DecodePage(*column.kind, work->dictionary.get(), page, *bytes, row, from,
                               page.rows, out, &nulls, &chunk.units[unit], pool);
    if (!status.ok()) {
      Fail(Key(chunk, p + 1, static_cast<uint64_t>(pieces - 1)),
           status.IsOutOfMemory() ? status : FileDamaged(path, status.message()));
      continue;
    }
    if (fixed && !FromDictionaryWithoutNaN(*work, page)) {
      LookForNaN(column, chunk, row + from, page.rows - from);
    }
  }
  decoded.nulls += nulls;
}

void FileRead::State::DecodePiece(const std::shared_ptr<ChunkWork>& work, size_t page,
                                  const PageBytes& bytes, int64_t from, int64_t to, uint64_t key) {
  Chunk& chunk = chunks[work->chunk];
  Column& column = *columns[chunk.column];
  ChunkValues& decoded = *chunk.decoded;
  ColumnOut out;
  out.values = decoded.values != nullptr ? decoded.values->mutable_data() : nullptr;
  out.validity = decoded.validity.get();
  int64_t nulls = 0;
  const Page& p = work->pages.data[page];
  Status status = DecodePage(*column.kind, work->dictionary.get(), p, bytes, p.first_row, from, to,
                             out, &nulls, nullptr, pool);
  if (!status.ok()) {
    Fail(key, status.IsOutOfMemory() ? status : FileDamaged(path, status.message()));
  } else if (column.kind->form == ColumnKind::kFixed && !FromDictionaryWithoutNaN(*work, p)) {
    LookForNaN(column, chunk, p.first_row + from, std::min(to, p.rows) - from);
  }
  decoded.nulls += nulls;
}

void FileRead::State::ChunkDone(std::shared_ptr<State> self, size_t r) {
  Range& range = *ranges[r];
  if (--range.pending > 0) return;
  // The range's bytes are no longer needed: read further ahead.
  {
    std::lock_guard<std::mutex> lock(mu);
    bytes_ahead -= range.length;
  }
  range.bytes.reset();
  Pump(std::move(self));
}

arrow::Result<std::unique_ptr<ParquetRead>> FileRead::Start(
    const std::string& path, const ReadParquetOptions* options,
    std::shared_ptr<ParquetReadsInFlight> reads) {
  ZELK_LOG(3) << "readParquetByColumnChunks\n";
  auto state = std::make_shared<State>();
  state->path = path;
  state->in_flight = std::move(reads);
  // The library's pool: the decoded pages and columns of one call reuse the
  // memory the last call freed, already faulted in, instead of fresh pages.
  ::arrow::MemoryPool* pool = internal::KernelMemoryPool();
  state->pool = pool;
  if (options != nullptr) {
    state->decoded = options->decoded;
    state->without_nan = options->without_nan;
  }
  // (pandas reads a directory as a data set of files; we refuse it below)
  ARROW_RETURN_NOT_OK(CheckFileToRead(path, /*directory_ok=*/true));
  ARROW_ASSIGN_OR_RAISE(state->file, ::arrow::io::ReadableFile::Open(path, pool));
  ARROW_ASSIGN_OR_RAISE(const int64_t file_size, state->file->GetSize());
  ::parquet::ReaderProperties properties(pool);
  ::parquet::arrow::FileReaderBuilder builder;
  ARROW_RETURN_NOT_OK(builder.Open(state->file, properties));
  std::shared_ptr<::parquet::FileMetaData> metadata = builder.raw_reader()->metadata();
  if (metadata == nullptr || metadata->schema() == nullptr) {
    return Status::IOError("read_parquet: the file ", path, " has no metadata");
  }
  state->metadata = metadata;
  ::parquet::ArrowReaderProperties arrow_properties;
  arrow_properties.set_use_threads(false);
  arrow_properties.set_pre_buffer(false);
  std::shared_ptr<::arrow::Schema> schema;
  try {
    ARROW_RETURN_NOT_OK(::parquet::arrow::FromParquetSchema(
        metadata->schema(), arrow_properties, metadata->key_value_metadata(), &schema));
  } catch (const std::exception& error) {
    return FileDamaged(path, error.what());
  }
  state->schema = schema;

  std::vector<std::string> names;
  if (options != nullptr && !options->columns.empty()) {
    names = options->columns;
    ARROW_ASSIGN_OR_RAISE(state->projected, ProjectTargetMetadata(schema, names, true));
    ARROW_RETURN_NOT_OK(CheckSelection(*schema, names, path));
  }
  std::vector<int> fields;
  if (names.empty()) {
    for (int i = 0; i < schema->num_fields(); ++i) fields.push_back(i);
  } else {
    for (const auto& name : names) fields.push_back(schema->GetFieldIndex(name));
  }

  state->dictionary_fields = DictionaryTextFields(*metadata, *schema, names);
  for (const auto& name : state->dictionary_fields) {
    const int leaf = TextLeafOf(*metadata->schema(), name);
    if (leaf >= 0) arrow_properties.set_read_dictionary(leaf, true);
  }
  ARROW_RETURN_NOT_OK(
      builder.memory_pool(pool)->properties(arrow_properties)->Build(&state->reader));

  // Old writers left the dictionary page's header out of a chunk's size:
  // Arrow's reader makes up for it, so it reads those files.
  const bool sizes_known = !metadata->writer_version().VersionLt(
      ::parquet::ApplicationVersion::PARQUET_816_FIXED_VERSION());
  const size_t width = fields.size();
  for (size_t c = 0; c < width; ++c) {
    auto column = std::make_unique<Column>();
    column->field = fields[c];
    column->plain = schema->field(fields[c]);
    const auto& manifest = state->reader->manifest().schema_fields[static_cast<size_t>(fields[c])];
    if (sizes_known && manifest.is_leaf() && manifest.column_index >= 0 &&
        manifest.column_index < metadata->num_columns()) {
      column->kind =
          KindOf(*metadata->schema()->Column(manifest.column_index), column->plain->type());
    }
    state->columns.push_back(std::move(column));
  }

  const int groups = metadata->num_row_groups();
  int64_t native_bytes = 0;
  try {
    for (int g = 0; g < groups; ++g) {
      auto group = metadata->RowGroup(g);
      const int64_t rows = group->num_rows();
      if (rows < 0) return FileDamaged(path, "a row group has fewer than no rows");
      for (size_t c = 0; c < width; ++c) {
        Chunk chunk;
        chunk.group = g;
        chunk.column = c;
        chunk.first_row = state->total_rows;
        chunk.rows = rows;
        const Column& column = *state->columns[c];
        if (column.kind.has_value()) {
          const int leaf = state->reader->manifest()
                               .schema_fields[static_cast<size_t>(column.field)]
                               .column_index;
          auto meta = group->ColumnChunk(leaf);
          if (meta->type() != metadata->schema()->Column(leaf)->physical_type()) {
            return FileDamaged(path, "a column chunk's type is not its column's");
          }
          int64_t start = meta->data_page_offset();
          if (meta->has_dictionary_page() && meta->dictionary_page_offset() > 0 &&
              start > meta->dictionary_page_offset()) {
            start = meta->dictionary_page_offset();
          }
          const int64_t length = meta->total_compressed_size();
          if (start < 0 || length < 0 || start > file_size || length > file_size - start) {
            return FileDamaged(path, "a column chunk lies outside the file");
          }
          if (meta->num_values() != rows) {
            return FileDamaged(path, "a column chunk's values are not its row group's rows");
          }
          // Chunks that are encrypted or kept in another file are Arrow's.
          chunk.native = meta->crypto_metadata() == nullptr && meta->file_path().empty();
          chunk.offset = start;
          chunk.length = length;
          chunk.compression = meta->compression();
          if (chunk.native) native_bytes += std::max<int64_t>(0, meta->total_uncompressed_size());
        }
        state->chunks.push_back(std::move(chunk));
      }
      if (__builtin_add_overflow(state->total_rows, rows, &state->total_rows)) {
        return FileDamaged(path, "it holds more rows than there can be");
      }
    }
  } catch (const std::exception& error) {
    return FileDamaged(path, error.what());
  }
  state->unit_bytes = std::clamp<int64_t>(
      native_bytes / (kUnitsPerThread * internal::GetPoolCapacity()), kMinUnitBytes, kUnitBytes);

  // (A native chunk's buffers are made once its pages are known to hold the
  // rows its row group claims: a claim alone sizes nothing.)

  // Chunks of row groups with rows: native ones in ranges, the others for
  // Arrow's reader (largest first).
  std::vector<std::pair<int64_t, size_t>> by_arrow;
  for (int g = 0; g < groups; ++g) {
    std::vector<size_t> native;
    for (size_t c = 0; c < width; ++c) {
      const size_t i = static_cast<size_t>(g) * width + c;
      const Chunk& chunk = state->chunks[i];
      if (chunk.rows == 0) continue;
      if (chunk.native) {
        native.push_back(i);
      } else {
        int64_t bytes = 0;
        try {
          auto group = metadata->RowGroup(g);
          const auto& manifest = state->reader->manifest()
                                     .schema_fields[static_cast<size_t>(state->columns[c]->field)];
          std::vector<const ::parquet::arrow::SchemaField*> pending{&manifest};
          while (!pending.empty()) {
            const ::parquet::arrow::SchemaField* field = pending.back();
            pending.pop_back();
            if (field->is_leaf() && field->column_index >= 0 &&
                field->column_index < group->num_columns()) {
              bytes += group->ColumnChunk(field->column_index)->total_uncompressed_size();
            }
            for (const auto& child : field->children) pending.push_back(&child);
          }
        } catch (const std::exception& error) {
          return FileDamaged(path, error.what());
        }
        by_arrow.emplace_back(bytes, i);
      }
    }
    std::sort(native.begin(), native.end(), [&](size_t a, size_t b) {
      return state->chunks[a].offset < state->chunks[b].offset;
    });
    for (size_t i : native) {
      const Chunk& chunk = state->chunks[i];
      Range* last = state->ranges.empty() ? nullptr : state->ranges.back().get();
      const bool joins = last != nullptr && state->chunks[last->chunks.front()].group == g &&
                         chunk.offset >= last->offset + last->length &&
                         chunk.offset - (last->offset + last->length) <= kHoleBytes &&
                         chunk.offset + chunk.length - last->offset <= kRangeBytes;
      if (!joins) {
        state->ranges.push_back(std::make_unique<Range>());
        last = state->ranges.back().get();
        last->offset = chunk.offset;
      }
      last->length = chunk.offset + chunk.length - last->offset;
      last->chunks.push_back(i);
    }
  }
  std::stable_sort(by_arrow.begin(), by_arrow.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });

  ::arrow::internal::Executor* executor = ::arrow::internal::GetCpuThreadPool();
  state->serial = executor->OwnsThisThread();
  if (!state->serial && state->in_flight != nullptr) state->in_flight->Enter();
  // The starter counts as one running task until it has submitted all.
  state->running = state->serial ? 0 : 1;
  State* s = state.get();
  state->Pump(state);
  for (const auto& item : by_arrow) {
    const size_t i = item.second;
    s->Spawn(state, s->Key(s->chunks[i], 0), [s, i] {
      Status status = s->ReadByArrow(s->chunks[i]);
      if (!status.ok()) s->Fail(s->Key(s->chunks[i], 0), std::move(status));
    });
  }
  if (state->serial) {
    // On a pool thread the chunks decode here: nothing is left to wait for.
    while (!s->queue.empty()) {
      std::function<void()> task = std::move(s->queue.back());
      s->queue.pop_back();
      try {
        task();
      } catch (const std::bad_alloc&) {
        s->Fail(0, Status::OutOfMemory("read_parquet: out of memory"));
      } catch (const std::exception& error) {
        s->Fail(0, FileDamaged(path, error.what()));
      }
    }
  } else {
    state->TaskDone();
  }
  return std::unique_ptr<ParquetRead>(new FileRead(std::move(state)));
}

arrow::Result<std::shared_ptr<::arrow::Table>> FileRead::Finish() {
  State& state = *state_;
  {
    const EngineWait waiting;
    std::unique_lock<std::mutex> lock(state.mu);
    state.done.wait(lock, [&] { return state.running == 0; });
  }
  if (state.failed) return state.failure;

  const int64_t chunk_rows = ChunkRows(state.total_rows);
  const size_t width = state.columns.size();
  std::vector<std::shared_ptr<::arrow::ChunkedArray>> out_columns;
  std::vector<std::shared_ptr<::arrow::Field>> fields;
  int64_t rows = -1;
  for (size_t c = 0; c < width; ++c) {
    Column& column = *state.columns[c];
    ::arrow::ArrayVector pieces;
    // Float values every decoding task looked at and found no NaN in.
    const bool known_without_nan = state.without_nan && column.kind.has_value() &&
                                   column.kind->form == ColumnKind::kFixed &&
                                   !column.nan_seen.load() &&
                                   (column.plain->type()->id() == ::arrow::Type::DOUBLE ||
                                    column.plain->type()->id() == ::arrow::Type::FLOAT);
    auto cut = [&](const std::shared_ptr<::arrow::Array>& array) {
      for (int64_t at = 0; at < array->length(); at += chunk_rows) {
        pieces.push_back(at == 0 && array->length() <= chunk_rows ? array
                                                                  : array->Slice(at, chunk_rows));
      }
    };
    auto cut_whole = [&](const std::shared_ptr<::arrow::Array>& array) {
      const size_t before = pieces.size();
      cut(array);
      if (!known_without_nan) return;
      for (size_t k = before; k < pieces.size(); ++k) pieces[k] = state.without_nan(pieces[k]);
    };
    for (size_t g = 0; g * width + c < state.chunks.size(); ++g) {
      Chunk& chunk = state.chunks[g * width + c];
      if (chunk.by_arrow) {
        for (const auto& array : chunk.arrays) cut(array);
      } else if (chunk.rows == 0) {
        continue;
      } else if (chunk.decoded != nullptr && chunk.decoded->values != nullptr) {
        ChunkValues& decoded = *chunk.decoded;
        std::shared_ptr<::arrow::Buffer> validity =
            decoded.validity != nullptr ? decoded.validity->Take() : nullptr;
        const int64_t nulls = validity != nullptr ? decoded.nulls.load() : 0;
        cut_whole(::arrow::MakeArray(::arrow::ArrayData::Make(
            column.plain->type(), chunk.rows, {std::move(validity), decoded.values}, nulls)));
      } else {
        for (auto& unit : chunk.units) {
          for (auto& array : unit) pieces.push_back(std::move(array));
        }
      }
      chunk.arrays.clear();
      chunk.units.clear();
      chunk.decoded.reset();
    }
    ARROW_ASSIGN_OR_RAISE(auto chunked,
                          ::arrow::ChunkedArray::Make(std::move(pieces), column.plain->type()));
    if (rows < 0) rows = chunked->length();
    if (chunked->length() != rows) {
      return Status::IOError("read_parquet: the file ", state.path,
                             " is damaged: its columns differ in length");
    }
    out_columns.push_back(std::move(chunked));
    fields.push_back(column.plain);
  }
  if (rows < 0) rows = state.metadata->num_rows();
  auto out_schema = ::arrow::schema(
      std::move(fields), state.projected != nullptr ? state.projected : state.schema->metadata());
  // The reader (and its open file) goes now; nothing decodes any more.
  state.reader.reset();
  state.file.reset();
  return ::arrow::Table::Make(std::move(out_schema), std::move(out_columns), rows);
}

}  // namespace

arrow::Result<std::unique_ptr<ParquetRead>> StartFileRead(
    const std::string& path, const ReadParquetOptions* options,
    std::shared_ptr<ParquetReadsInFlight> reads) {
  return FileRead::Start(path, options, std::move(reads));
}

}  // namespace pq
}  // namespace zelk
