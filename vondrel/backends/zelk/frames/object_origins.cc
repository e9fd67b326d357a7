// The memory of text origins and the object arrays made from it.
#include "vondrel/backends/zelk/frames/object_origins.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include <arrow/buffer.h>
#include <arrow/compute/api.h>
#include <arrow/util/bit_util.h>

#include "vondrel/backends/zelk/frames/call_context.h"
#include "vondrel/backends/zelk/frames/text/object_strings.h"
#include "zelk/hash_mix.h"
#include "zelk/parallel.h"

namespace py = pybind11;

namespace zelkbe {
namespace {

struct Entry {
  std::weak_ptr<arrow::ArrayData> data;
  TextOrigin origin;
};

// The origins of every call running, by chunk: a chunk is made by one call
// and its origin's source names that call, which forgets its own entries
// when it ends.
struct Memory {
  std::mutex mu;
  std::unordered_map<const arrow::ArrayData*, Entry> entries;
};

Memory& TheMemory() {
  static auto* memory = new Memory();
  return *memory;
}

constexpr int64_t kRowsPerTask = int64_t{1} << 16;
// Rows per task of a gather of text: each row is a look-up at a scattered
// place, so even a join's few thousand rows are spread over the pool (a
// multiple of 8: each task writes whole validity bytes).
constexpr int64_t kGatherRowsPerTask = int64_t{1} << 13;
// Rows per task of the filling of object arrays from their origins: all of a
// result's text columns are one run, whose pieces balance the pool's threads.
constexpr int64_t kFillRowsPerTask = int64_t{1} << 15;
// Rows ahead whose source pointer and object are prefetched.
constexpr int64_t kAhead = 16;

// Adds `count` references to `object`, atomically. Only for a thread that
// works while the holder of the interpreter lock waits for it (no other
// thread changes a count meanwhile).
void AddReferences(PyObject* object, Py_ssize_t count) {
#if PY_VERSION_HEX >= 0x030C0000
  if (_Py_IsImmortal(object)) return;
#endif
  __atomic_fetch_add(&object->ob_refcnt, count, __ATOMIC_RELAXED);
}

// Sources of at most this many rows count their references per source row.
constexpr int64_t kSmallSource = int64_t{1} << 14;

// Whether the rows `rows[begin, end)` are scattered over their source rather
// than following its order: told by a few rows evenly spaced, which must not
// go back nor spread over more than a few times as many source rows.
bool Scattered(const int64_t* rows, int64_t begin, int64_t end) {
  constexpr int64_t kLooks = 16;
  const int64_t n = end - begin;
  if (n < 2 * kLooks) return false;
  const int64_t step = (n - 1) / (kLooks - 1);
  int64_t previous = rows[begin];
  for (int64_t k = 1; k < kLooks; ++k) {
    const int64_t row = rows[begin + k * step];
    if (row < previous) return true;
    previous = row;
  }
  return previous - rows[begin] > 4 * n;
}

// References one task takes, added up per object in a small open-addressed
// table and added to the objects' counts atomically when the task ends (an
// object that finds no room gets its reference at once). Only for a thread
// that works while the holder of the interpreter lock waits for it (no other
// thread changes a count).
class PendingReferences {
 public:
  // `direct`: every reference goes to its object at once (objects known to
  // seldom repeat), without a table.
  explicit PendingReferences(bool direct = false)
      : direct_(direct), slots_(direct ? size_t{0} : size_t{1} << kBits) {}

  void Add(PyObject* object) {
    // Objects that seldom repeat (most find no room once the table is full)
    // go to their counts at once, without a look in the table.
    if (direct_) {
      AddTo(Slot{object, 1});
      return;
    }
    const size_t home = static_cast<size_t>((reinterpret_cast<uintptr_t>(object) >> 4) *
                                                zelk::internal::kGoldenRatio64 >>
                                            (64 - kBits));
    constexpr size_t kMask = (size_t{1} << kBits) - 1;
    for (size_t probe = 0; probe < kProbes; ++probe) {
      Slot& s = slots_[(home + probe) & kMask];
      if (s.object == object) {
        ++s.count;
        return;
      }
      if (s.object == nullptr) {
        s.object = object;
        s.count = 1;
        return;
      }
    }
    // A full neighbourhood: the reference goes to the object at once (it was
    // just read, so it is in the cache; an entry's object may not be).
    AddTo(Slot{object, 1});
    if (++overflows_ > kDirectAfter) direct_ = true;
  }
  void Flush() {
    for (Slot& s : slots_) {
      AddTo(s);
      s.object = nullptr;
      s.count = 0;
    }
  }

 private:
  static constexpr int kBits = 12;
  static constexpr size_t kProbes = 8;
  static constexpr int64_t kDirectAfter = int64_t{1} << kBits;
  int64_t overflows_ = 0;
  bool direct_ = false;
  struct Slot {
    PyObject* object = nullptr;
    Py_ssize_t count = 0;
  };
  static void AddTo(const Slot& s) {
    if (s.object != nullptr) AddReferences(s.object, s.count);
  }
  std::vector<Slot> slots_;
};

}  // namespace

std::optional<TextOrigin> OriginOf(const std::shared_ptr<arrow::ArrayData>& chunk) {
  if (chunk == nullptr) return std::nullopt;
  Memory& m = TheMemory();
  std::lock_guard<std::mutex> lock(m.mu);
  auto it = m.entries.find(chunk.get());
  if (it == m.entries.end()) return std::nullopt;
  if (it->second.data.lock() != chunk) {
    m.entries.erase(it);
    return std::nullopt;
  }
  return it->second.origin;
}

void RememberOrigin(const std::shared_ptr<arrow::ArrayData>& chunk, TextOrigin origin) {
  Memory& m = TheMemory();
  std::lock_guard<std::mutex> lock(m.mu);
  m.entries[chunk.get()] = Entry{chunk, std::move(origin)};
}

std::optional<ColumnOrigin> OriginOfColumn(const arrow::ChunkedArray& column) {
  if (column.num_chunks() == 0) return std::nullopt;
  ColumnOrigin out;
  int64_t start = 0;
  for (const auto& chunk : column.chunks()) {
    std::optional<TextOrigin> o = OriginOf(chunk->data());
    if (!o) return std::nullopt;
    if (out.source == nullptr) out.source = o->source;
    if (o->source != out.source) return std::nullopt;
    if (o->rows == nullptr && (chunk->offset() != 0 || chunk->length() != o->source->length)) {
      return std::nullopt;
    }
    out.rows.push_back(o->rows);
    out.without_bytes = out.without_bytes || o->without_bytes;
    out.chunk_starts.push_back(start);
    start += chunk->length();
  }
  out.chunk_starts.push_back(start);
  return out;
}

namespace {

// Per row of each chunk of `chunks` (int64 rows of a column of origin
// `origin`): the source row it holds, null where the row is null, the
// column's row has no source row, or (with `text`, the column itself) its
// value is missing; one array per chunk, made in one run on the CPU pool
// over pieces of every chunk. `in_range` is cleared when a source row lies
// outside the source.
arrow::Result<arrow::ArrayVector> SourceRows(const ColumnOrigin& origin,
                                             const arrow::ArrayVector& chunks,
                                             const arrow::ChunkedArray* text, bool* in_range) {
  // Per chunk of the column: its validity and its source rows, as raw memory.
  struct Part {
    const uint8_t* text_valid = nullptr;
    int64_t text_offset = 0;
    const int64_t* rows = nullptr;  // null: the chunk is the source
    const uint8_t* rows_valid = nullptr;
    int64_t rows_offset = 0;
  };
  std::vector<Part> parts(origin.rows.size());
  for (size_t k = 0; k < parts.size(); ++k) {
    if (text != nullptr && k < static_cast<size_t>(text->num_chunks())) {
      const arrow::Array& t = *text->chunk(static_cast<int>(k));
      if (t.null_count() > 0) {
        parts[k].text_valid = t.null_bitmap_data();
        parts[k].text_offset = t.offset();
      }
    }
    if (origin.rows[k] != nullptr) {
      const auto& r = static_cast<const arrow::Int64Array&>(*origin.rows[k]);
      parts[k].rows = r.raw_values();
      if (r.null_count() > 0) {
        parts[k].rows_valid = r.null_bitmap_data();
        parts[k].rows_offset = r.offset();
      }
    }
  }
  // Per chunk of `chunks`: its new values and validity; per piece, its
  // chunk and rows (whole validity bytes: kRowsPerTask is a multiple of 8).
  struct Out {
    const arrow::Int64Array* positions;
    std::shared_ptr<arrow::Buffer> values, validity;
    std::atomic<int64_t> nulls{0};
  };
  std::vector<Out> outs(chunks.size());
  struct Piece {
    size_t chunk;
    int64_t begin, end;
  };
  std::vector<Piece> pieces;
  for (size_t c = 0; c < chunks.size(); ++c) {
    const auto& p = static_cast<const arrow::Int64Array&>(*chunks[c]);
    const int64_t n = p.length();
    outs[c].positions = &p;
    ARROW_ASSIGN_OR_RAISE(outs[c].values,
                          arrow::AllocateBuffer(n * static_cast<int64_t>(sizeof(int64_t))));
    ARROW_ASSIGN_OR_RAISE(outs[c].validity,
                          arrow::AllocateBuffer(arrow::bit_util::BytesForBits(n)));
    for (int64_t b = 0; b < n; b += kRowsPerTask) {
      pieces.push_back({c, b, std::min(n, b + kRowsPerTask)});
    }
  }
  std::atomic<bool> outside{false};
  const int64_t length = origin.source->length;
  const int64_t end = origin.chunk_starts.back();
  const size_t last_part = parts.size() - 1;
  ARROW_RETURN_NOT_OK(
      zelk::internal::ParallelFor(static_cast<int64_t>(pieces.size()), [&](int64_t t) {
        const Piece& piece = pieces[static_cast<size_t>(t)];
        Out& o = outs[piece.chunk];
        const arrow::Int64Array& p = *o.positions;
        const int64_t* positions = p.raw_values();
        const uint8_t* positions_valid = p.null_count() > 0 ? p.null_bitmap_data() : nullptr;
        const int64_t positions_offset = p.offset();
        auto* out = reinterpret_cast<int64_t*>(o.values->mutable_data());
        uint8_t* valid = o.validity->mutable_data();
        int64_t missing = 0;
        bool out_of_range = false;
        // The part of the last row looked up: rows mostly follow each other.
        size_t k = 0;
        for (int64_t i = piece.begin; i < piece.end; ++i) {
          bool ok = positions_valid == nullptr ||
                    arrow::bit_util::GetBit(positions_valid, positions_offset + i);
          int64_t row = -1;
          if (ok) {
            const int64_t at = positions[i];
            if (at < 0 || at >= end) {
              ok = false;
            } else {
              if (at < origin.chunk_starts[k] || at >= origin.chunk_starts[k + 1]) {
                k = std::min(last_part,
                             static_cast<size_t>(std::upper_bound(origin.chunk_starts.begin(),
                                                                  origin.chunk_starts.end(), at) -
                                                 origin.chunk_starts.begin() - 1));
              }
              const Part& part = parts[k];
              const int64_t j = at - origin.chunk_starts[k];
              if (part.text_valid != nullptr &&
                  !arrow::bit_util::GetBit(part.text_valid, part.text_offset + j)) {
                ok = false;
              } else if (part.rows == nullptr) {
                row = j;
              } else {
                ok = part.rows_valid == nullptr ||
                     arrow::bit_util::GetBit(part.rows_valid, part.rows_offset + j);
                if (ok) row = part.rows[j];
              }
            }
            if (ok && (row < 0 || row >= length)) out_of_range = true;
          }
          out[i] = ok ? row : 0;
          arrow::bit_util::SetBitTo(valid, i, ok);
          if (!ok) ++missing;
        }
        o.nulls += missing;
        if (out_of_range) outside = true;
        return arrow::Status::OK();
      }));
  if (in_range != nullptr && outside.load()) *in_range = false;
  arrow::ArrayVector result;
  result.reserve(chunks.size());
  for (Out& o : outs) {
    result.push_back(std::make_shared<arrow::Int64Array>(o.positions->length(), std::move(o.values),
                                                         std::move(o.validity), o.nulls.load()));
  }
  return result;
}

}  // namespace

arrow::Status RememberGathered(const ColumnOrigin& origin, const arrow::ChunkedArray& gathered,
                               const arrow::ChunkedArray& positions) {
  if (gathered.num_chunks() != positions.num_chunks()) return arrow::Status::OK();
  // A column that is its source in one chunk: the positions are the source rows.
  const bool identity = origin.rows.size() == 1 && origin.rows[0] == nullptr;
  std::vector<int> looked_up;
  arrow::ArrayVector looked_up_positions;
  for (int c = 0; c < gathered.num_chunks(); ++c) {
    const auto& text = gathered.chunk(c);
    const auto& pos = positions.chunk(c);
    if (text->length() != pos->length() || pos->type_id() != arrow::Type::INT64) continue;
    if (identity) {
      RememberOrigin(text->data(), TextOrigin{origin.source, pos});
      continue;
    }
    looked_up.push_back(c);
    looked_up_positions.push_back(pos);
  }
  if (looked_up.empty()) return arrow::Status::OK();
  // Source row of each input row, through the input column's chunks.
  ARROW_ASSIGN_OR_RAISE(arrow::ArrayVector rows,
                        SourceRows(origin, looked_up_positions, nullptr, nullptr));
  for (size_t k = 0; k < looked_up.size(); ++k) {
    RememberOrigin(gathered.chunk(looked_up[k])->data(),
                   TextOrigin{origin.source, std::move(rows[k])});
  }
  return arrow::Status::OK();
}

// ---------------------------------------------------------------------------
// Gathered text columns

namespace {

// The rows `positions` (int64; null, or a row outside `text`: missing) of
// `text`, one chunk per chunk of `positions`, made on the CPU pool in two
// passes (sizes and validity, then bytes) over fixed pieces of rows. Null
// when the bytes of a chunk do not fit the type's offsets.
template <typename ArrayType>
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> GatherText(
    const arrow::ChunkedArray& text, const arrow::ChunkedArray& positions) {
  using Offset = typename ArrayType::offset_type;
  struct Part {
    const Offset* offsets;  // from the chunk's first row on
    const uint8_t* data;
    const uint8_t* valid;  // null: no missing value
    int64_t offset;        // of the chunk's first row in `valid`
  };
  std::vector<Part> parts;
  std::vector<int64_t> starts;
  int64_t at = 0;
  for (const auto& chunk : text.chunks()) {
    const auto& a = static_cast<const ArrayType&>(*chunk);
    parts.push_back({a.raw_value_offsets(), a.raw_data(),
                     a.null_count() > 0 ? a.null_bitmap_data() : nullptr, a.offset()});
    starts.push_back(at);
    at += a.length();
  }
  starts.push_back(at);
  const int64_t rows_in = at;
  const bool one_part = parts.size() == 1;
  arrow::ArrayVector out;
  for (const auto& chunk : positions.chunks()) {
    const auto& p = static_cast<const arrow::Int64Array&>(*chunk);
    const int64_t n = p.length();
    const int64_t* pos = p.raw_values();
    const uint8_t* pos_valid = p.null_count() > 0 ? p.null_bitmap_data() : nullptr;
    const int64_t pos_offset = p.offset();
    ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> offsets_buffer,
                          arrow::AllocateBuffer((n + 1) * static_cast<int64_t>(sizeof(Offset))));
    ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> validity,
                          arrow::AllocateBuffer(arrow::bit_util::BytesForBits(n)));
    auto* offsets = reinterpret_cast<Offset*>(offsets_buffer->mutable_data());
    uint8_t* valid = validity->mutable_data();
    const int64_t tasks = (n + kGatherRowsPerTask - 1) / kGatherRowsPerTask;
    std::vector<int64_t> bytes(static_cast<size_t>(tasks)), nulls(static_cast<size_t>(tasks));
    // Where row i's text is: its part and its index there; false if missing.
    auto locate = [&](int64_t i, size_t* k, int64_t* j) {
      if (pos_valid != nullptr && !arrow::bit_util::GetBit(pos_valid, pos_offset + i)) return false;
      const int64_t r = pos[i];
      if (r < 0 || r >= rows_in) return false;
      *k = one_part ? 0
                    : static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), r) -
                                          starts.begin() - 1);
      *j = r - starts[*k];
      const Part& part = parts[*k];
      return part.valid == nullptr || arrow::bit_util::GetBit(part.valid, part.offset + *j);
    };
    ARROW_RETURN_NOT_OK(zelk::internal::ParallelFor(tasks, [&](int64_t t) {
      const int64_t r0 = t * kGatherRowsPerTask;
      const int64_t r1 = std::min(n, r0 + kGatherRowsPerTask);
      int64_t total = 0, missing = 0;
      for (int64_t i = r0; i < r1; ++i) {
        size_t k;
        int64_t j;
        const bool ok = locate(i, &k, &j);
        int64_t size = 0;
        if (ok) {
          const Part& part = parts[k];
          size = static_cast<int64_t>(part.offsets[j + 1] - part.offsets[j]);
        } else {
          ++missing;
        }
        arrow::bit_util::SetBitTo(valid, i, ok);
        total += size;
      }
      bytes[static_cast<size_t>(t)] = total;
      nulls[static_cast<size_t>(t)] = missing;
      return arrow::Status::OK();
    }));
    std::vector<int64_t> first(static_cast<size_t>(tasks) + 1);
    int64_t null_count = 0;
    for (int64_t t = 0; t < tasks; ++t) {
      first[t + 1] = first[t] + bytes[t];
      null_count += nulls[t];
    }
    if (first.back() > static_cast<int64_t>(std::numeric_limits<Offset>::max())) return nullptr;
    ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> data, arrow::AllocateBuffer(first.back()));
    uint8_t* d = data->mutable_data();
    offsets[0] = 0;
    ARROW_RETURN_NOT_OK(zelk::internal::ParallelFor(tasks, [&](int64_t t) {
      const int64_t r0 = t * kGatherRowsPerTask;
      const int64_t r1 = std::min(n, r0 + kGatherRowsPerTask);
      int64_t w = first[static_cast<size_t>(t)];
      for (int64_t i = r0; i < r1; ++i) {
        size_t k;
        int64_t j;
        if (locate(i, &k, &j)) {
          const Part& part = parts[k];
          const Offset b = part.offsets[j];
          const int64_t size = static_cast<int64_t>(part.offsets[j + 1] - b);
          if (size > 0) std::memcpy(d + w, part.data + b, static_cast<size_t>(size));
          w += size;
        }
        offsets[i + 1] = static_cast<Offset>(w);
      }
      return arrow::Status::OK();
    }));
    out.push_back(
        arrow::MakeArray(arrow::ArrayData::Make(text.type(), n,
                                                {null_count > 0 ? std::move(validity) : nullptr,
                                                 std::move(offsets_buffer), std::move(data)},
                                                null_count)));
  }
  return arrow::ChunkedArray::Make(std::move(out), text.type());
}

}  // namespace

struct GatheredTextColumn::State {
  std::shared_ptr<arrow::ChunkedArray> text;
  std::shared_ptr<arrow::ChunkedArray> positions;
  // The gathered values once made. Threads that ask at once may each make
  // them (no thread waits for another, which may be waiting for the pool);
  // the first kept is the answer.
  std::mutex mu;
  std::shared_ptr<arrow::ChunkedArray> values;
};

GatheredTextColumn::GatheredTextColumn(std::shared_ptr<vondrel::ColumnName> name,
                                       std::shared_ptr<arrow::ChunkedArray> text,
                                       std::shared_ptr<arrow::ChunkedArray> positions,
                                       bool nulls_are_none)
    : Column(std::move(name)), state_(std::make_shared<State>()), nulls_are_none_(nulls_are_none) {
  state_->text = std::move(text);
  state_->positions = std::move(positions);
}

GatheredTextColumn::GatheredTextColumn(std::shared_ptr<vondrel::ColumnName> name,
                                       std::shared_ptr<State> state, bool nulls_are_none)
    : Column(std::move(name)), state_(std::move(state)), nulls_are_none_(nulls_are_none) {}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> GatheredTextColumn::ToChunkedArray() const {
  State& s = *state_;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.values != nullptr) return s.values;
  }
  std::shared_ptr<arrow::ChunkedArray> values;
  if (s.positions->type()->id() == arrow::Type::INT64) {
    if (s.text->type()->id() == arrow::Type::STRING) {
      ARROW_ASSIGN_OR_RAISE(values, GatherText<arrow::StringArray>(*s.text, *s.positions));
    } else if (s.text->type()->id() == arrow::Type::LARGE_STRING) {
      ARROW_ASSIGN_OR_RAISE(values, GatherText<arrow::LargeStringArray>(*s.text, *s.positions));
    }
  }
  if (values == nullptr) {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum taken,
                          arrow::compute::Take(arrow::Datum(s.text), arrow::Datum(s.positions)));
    values = taken.chunked_array();
  }
  if (std::optional<ColumnOrigin> origin = OriginOfColumn(*s.text)) {
    ARROW_RETURN_NOT_OK(RememberGathered(*origin, *values, *s.positions));
  }
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.values == nullptr) s.values = std::move(values);
  return s.values;
}

arrow::Result<std::shared_ptr<Column>> GatheredTextColumn::Regathered(
    std::shared_ptr<vondrel::ColumnName> name, const std::shared_ptr<arrow::ChunkedArray>& rows,
    bool nulls_are_none) const {
  ARROW_ASSIGN_OR_RAISE(arrow::Datum positions,
                        arrow::compute::Take(arrow::Datum(state_->positions), arrow::Datum(rows)));
  return std::make_shared<GatheredTextColumn>(std::move(name), state_->text,
                                              positions.chunked_array(), nulls_are_none);
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> GatheredTextColumn::MapBeforeGather(
    const ValueMap& fn) const {
  State& s = *state_;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.values != nullptr) return nullptr;
  }
  // A row of the text read in order costs a fraction of a row gathered (a
  // look-up at a scattered place, then a copy of its bytes).
  constexpr int64_t kTextRowsPerRow = 4;
  if (s.positions->type()->id() != arrow::Type::INT64 ||
      s.text->length() > kTextRowsPerRow * s.positions->length()) {
    return nullptr;
  }
  // (Failures are the caller's to meet over the values themselves: the text
  // holds rows the column does not.)
  arrow::Result<std::shared_ptr<arrow::ChunkedArray>> mapped = fn(s.text);
  if (!mapped.ok() || *mapped == nullptr || (*mapped)->length() != s.text->length()) {
    return nullptr;
  }
  // A row outside the text, which the gather makes missing, fails here.
  arrow::Result<arrow::Datum> taken =
      arrow::compute::Take(arrow::Datum(*mapped), arrow::Datum(s.positions));
  if (!taken.ok()) return nullptr;
  return taken->chunked_array();
}

const std::shared_ptr<arrow::ChunkedArray>& GatheredTextColumn::Text() const {
  return state_->text;
}
const std::shared_ptr<arrow::ChunkedArray>& GatheredTextColumn::Rows() const {
  return state_->positions;
}

arrow::Result<std::shared_ptr<Column>> GatheredTextColumn::Values() const {
  ARROW_ASSIGN_OR_RAISE(auto values, ToChunkedArray());
  return ChunkedArrayColumn::Make(Name(), std::move(values), nulls_are_none_);
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> GatheredTextColumn::ForPandas() const {
  std::optional<ColumnOrigin> origin = OriginOfColumn(*state_->text);
  if (!origin) return ToChunkedArray();
  const arrow::ChunkedArray& positions = *state_->positions;
  const bool text_nulls = state_->text->null_count() > 0;
  const bool identity = origin->rows.size() == 1 && origin->rows[0] == nullptr && !text_nulls;
  const int num_chunks = positions.num_chunks();
  // Per chunk, the source rows of its rows and (where they differ: rows of
  // missing texts, whose source rows still give pandas' own missing objects,
  // None, NaN or NA, back) the rows whose validity the chunk takes.
  arrow::ArrayVector rows(static_cast<size_t>(num_chunks));
  arrow::ArrayVector valid_rows(static_cast<size_t>(num_chunks));
  std::vector<int> looked_up;
  arrow::ArrayVector looked_up_positions;
  int64_t longest = 0;
  for (int c = 0; c < num_chunks; ++c) {
    const auto& chunk = positions.chunk(c);
    longest = std::max(longest, chunk->length());
    // The column is its source, without missing values: the positions are
    // the source rows (a validity bitmap is taken over only from offset 0).
    if (identity && (chunk->offset() == 0 || chunk->null_count() == 0)) {
      rows[static_cast<size_t>(c)] = valid_rows[static_cast<size_t>(c)] = chunk;
    } else {
      looked_up.push_back(c);
      looked_up_positions.push_back(chunk);
    }
  }
  if (!looked_up.empty()) {
    // Every chunk's source rows in one run on the pool.
    bool in_range = true;
    ARROW_ASSIGN_OR_RAISE(arrow::ArrayVector valid,
                          SourceRows(*origin, looked_up_positions, state_->text.get(), &in_range));
    arrow::ArrayVector all = valid;
    bool missing_texts = false;
    for (const auto& v : valid) missing_texts = missing_texts || v->null_count() > 0;
    if (text_nulls && missing_texts) {
      ARROW_ASSIGN_OR_RAISE(all, SourceRows(*origin, looked_up_positions, nullptr, &in_range));
    }
    if (!in_range) return ToChunkedArray();
    for (size_t k = 0; k < looked_up.size(); ++k) {
      rows[static_cast<size_t>(looked_up[k])] = std::move(all[k]);
      valid_rows[static_cast<size_t>(looked_up[k])] = std::move(valid[k]);
    }
  }
  // Every text empty: one buffer of zero offsets (of the type's width) for
  // every chunk; the validity is that of the texts.
  const int64_t offset_width =
      state_->text->type()->id() == arrow::Type::LARGE_STRING ? sizeof(int64_t) : sizeof(int32_t);
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> offsets,
                        arrow::AllocateBuffer((longest + 1) * offset_width));
  std::memset(offsets->mutable_data(), 0, static_cast<size_t>(offsets->size()));
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> bytes, arrow::AllocateBuffer(0));
  arrow::ArrayVector shells;
  for (int c = 0; c < num_chunks; ++c) {
    const int64_t n = positions.chunk(c)->length();
    const auto& valid = valid_rows[static_cast<size_t>(c)];
    const int64_t nulls = valid->null_count();
    auto shell = arrow::MakeArray(arrow::ArrayData::Make(
        state_->text->type(), n, {nulls > 0 ? valid->data()->buffers[0] : nullptr, offsets, bytes},
        nulls));
    RememberOrigin(shell->data(),
                   TextOrigin{origin->source, std::move(rows[static_cast<size_t>(c)]), true});
    shells.push_back(std::move(shell));
  }
  return arrow::ChunkedArray::Make(std::move(shells), state_->text->type());
}

arrow::Result<std::shared_ptr<arrow::Scalar>> GatheredTextColumn::GetScalar(int64_t i) const {
  ARROW_ASSIGN_OR_RAISE(auto values, Values());
  return values->GetScalar(i);
}

int64_t GatheredTextColumn::Length() const { return state_->positions->length(); }

int64_t GatheredTextColumn::NullCount() const {
  auto values = Values();
  return values.ok() ? (*values)->NullCount() : 0;
}

arrow::Result<int64_t> GatheredTextColumn::MemoryUsage(bool deep) const {
  ARROW_ASSIGN_OR_RAISE(auto values, Values());
  return values->MemoryUsage(deep);
}

arrow::Result<std::shared_ptr<Column>> GatheredTextColumn::Slice(int64_t offset,
                                                                 int64_t length) const {
  ARROW_ASSIGN_OR_RAISE(auto values, Values());
  return values->Slice(offset, length);
}

std::shared_ptr<Column> GatheredTextColumn::Rename(
    std::shared_ptr<vondrel::ColumnName> name) const {
  return std::shared_ptr<Column>(new GatheredTextColumn(std::move(name), state_, nulls_are_none_));
}

std::string GatheredTextColumn::ToString() const {
  // As the column of its values shows (without gathering them).
  return ChunkedArrayColumn::Make(Name(), std::make_shared<arrow::ChunkedArray>(
                                              arrow::ArrayVector{}, state_->text->type()))
      ->ToString();
}

std::shared_ptr<arrow::DataType> GatheredTextColumn::Type() const { return state_->text->type(); }

arrow::Result<bool> GatheredTextColumn::is_unique() const {
  ARROW_ASSIGN_OR_RAISE(auto values, Values());
  return values->is_unique();
}

arrow::Result<int64_t> GatheredTextColumn::nunique() const {
  ARROW_ASSIGN_OR_RAISE(auto values, Values());
  return values->nunique();
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> GatheredTextColumn::unique(bool sort) const {
  ARROW_ASSIGN_OR_RAISE(auto values, Values());
  return values->unique(sort);
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ToChunkedArrayForPandas(const Column& column) {
  if (const auto* gathered = dynamic_cast<const GatheredTextColumn*>(&column)) {
    return gathered->ForPandas();
  }
  return column.ToChunkedArray();
}

void NoteArrowStringsRead() {
  CurrentCall().arrow_strings_read.store(true, std::memory_order_relaxed);
}
void NotePythonStringsRead() {
  CurrentCall().python_strings_read.store(true, std::memory_order_relaxed);
}
namespace {
thread_local int other_text_unnoted = 0;
}  // namespace

OtherTextUnnoted::OtherTextUnnoted() { ++other_text_unnoted; }
OtherTextUnnoted::~OtherTextUnnoted() { --other_text_unnoted; }

void NoteOtherTextRead() {
  if (other_text_unnoted > 0) return;
  CurrentCall().other_text_read.store(true, std::memory_order_relaxed);
}
bool OtherTextRead() {
  const CallContext& call = CurrentCall();
  // (both storages of pandas' string dtype: their results are objects)
  return call.other_text_read.load(std::memory_order_relaxed) ||
         (call.arrow_strings_read.load(std::memory_order_relaxed) &&
          call.python_strings_read.load(std::memory_order_relaxed));
}
bool ReadOnlyArrowStrings() {
  return CurrentCall().arrow_strings_read.load(std::memory_order_relaxed) && !OtherTextRead();
}
bool ReadOnlyPythonStrings() {
  return CurrentCall().python_strings_read.load(std::memory_order_relaxed) && !OtherTextRead();
}
bool PythonStringsReadAlone() {
  const CallContext& call = CurrentCall();
  return call.python_strings_read.load(std::memory_order_relaxed) &&
         !call.arrow_strings_read.load(std::memory_order_relaxed);
}

void NoteTextOfFile(const ZelkTable& table) {
  for (const ColumnVector* columns : {&table.DataColumns(), &table.IndexColumns()}) {
    for (const auto& column : *columns) {
      const std::shared_ptr<arrow::DataType> type = column->Type();
      if (type != nullptr && (arrow::is_string(*type) || type->id() == arrow::Type::DICTIONARY ||
                              type->id() == arrow::Type::STRING_VIEW)) {
        NoteOtherTextRead();
        return;
      }
    }
  }
}

void ForgetTextOrigins(const CallContext& call) {
  Memory& m = TheMemory();
  std::lock_guard<std::mutex> lock(m.mu);
  for (auto it = m.entries.begin(); it != m.entries.end();) {
    const auto& source = it->second.origin.source;
    if ((source != nullptr && source->call == call.id()) || it->second.data.expired()) {
      it = m.entries.erase(it);
    } else {
      ++it;
    }
  }
}

namespace python {

void RememberObjectSource(const std::shared_ptr<arrow::Array>& text, const py::array& values) {
  if (text == nullptr || values.ndim() != 1 || values.dtype().kind() != 'O' ||
      values.shape(0) != text->length() || text->offset() != 0) {
    return;
  }
  CallContext& call = CurrentCall();
  auto source = std::make_shared<ObjectSource>();
  source->base = static_cast<const uint8_t*>(values.data());
  source->stride = values.strides(0);
  source->length = values.shape(0);
  source->call = call.id();
  call.HoldObject(values.ptr());
  Memory& m = TheMemory();
  std::lock_guard<std::mutex> lock(m.mu);
  m.entries[text->data().get()] = Entry{text->data(), TextOrigin{std::move(source), nullptr}};
}

namespace {

// Whether the objects of a column of origin `origin` seldom repeat: told by
// a few rows evenly spaced, nearly all of which must hold objects of their
// own. Such a column's references go to their objects at once (a table of
// repeated objects would only fill up first). Reads pointers only.
bool MostlyDistinctObjects(const ColumnOrigin& origin) {
  constexpr int64_t kLooks = 1024;
  const int64_t n = origin.chunk_starts.back();
  if (n < 16 * kLooks) return false;
  const ObjectSource& source = *origin.source;
  std::vector<uintptr_t> seen;
  seen.reserve(kLooks);
  size_t c = 0;
  for (int64_t k = 0; k < kLooks; ++k) {
    const int64_t i = k * (n / kLooks);
    while (i >= origin.chunk_starts[c + 1]) ++c;
    const int64_t j = i - origin.chunk_starts[c];
    int64_t row = j;
    if (const auto& rows = origin.rows[c]) {
      const auto& r = static_cast<const arrow::Int64Array&>(*rows);
      if (r.IsNull(j)) continue;
      row = r.Value(j);
    }
    if (row < 0 || row >= source.length) continue;
    seen.push_back(*reinterpret_cast<const uintptr_t*>(source.base + row * source.stride));
  }
  if (static_cast<int64_t>(seen.size()) < kLooks / 2) return false;
  std::sort(seen.begin(), seen.end());
  const auto distinct = std::unique(seen.begin(), seen.end()) - seen.begin();
  return distinct * 16 >= static_cast<int64_t>(seen.size()) * 15;
}

}  // namespace

std::vector<std::optional<py::object>> OriginObjectsOfColumns(
    const std::vector<const arrow::ChunkedArray*>& arrays, const std::vector<PyObject*>& missing) {
  // Per column with a full origin: its origin, its new object array and
  // what its slots' filling found.
  struct Job {
    size_t column;
    ColumnOrigin origin;
    py::object out;  // the object array of `slots`
    PyObject** slots = nullptr;
    PyObject* missing = nullptr;
    std::atomic<int64_t> missing_count{0};
    std::atomic<bool> out_of_range{false};
    bool distinct = false;  // MostlyDistinctObjects
  };
  std::vector<std::unique_ptr<Job>> jobs;
  for (size_t k = 0; k < arrays.size(); ++k) {
    std::optional<ColumnOrigin> origin = OriginOfColumn(*arrays[k]);
    if (!origin) continue;
    auto job = std::make_unique<Job>();
    job->column = k;
    job->origin = std::move(*origin);
    job->missing = missing[k];
    job->distinct = MostlyDistinctObjects(job->origin);
    const int64_t n = arrays[k]->length();
    py::array out(py::dtype("O"), std::vector<py::ssize_t>{static_cast<py::ssize_t>(n)});
    job->slots = static_cast<PyObject**>(out.mutable_data());
    job->out = std::move(out);
    // A new object array may start with None in every slot: those go first.
    if (n > 0 && job->slots[0] != nullptr) {
      for (int64_t i = 0; i < n; ++i) {
        Py_XDECREF(job->slots[i]);
        job->slots[i] = nullptr;
      }
    }
    jobs.push_back(std::move(job));
  }
  std::vector<std::optional<py::object>> results(arrays.size());
  if (jobs.empty()) return results;
  // Each slot takes one reference to its object. The workers add them to
  // the objects' counts themselves, atomically: the calling thread holds the
  // interpreter lock and works beside them, so no other thread touches a
  // count meanwhile. Repeated objects (a small side's few texts, or texts
  // shared by many rows) are added up in a small table per task first.
  struct Piece {
    Job* job;
    int chunk;
    int64_t begin, end;
  };
  std::vector<Piece> pieces;
  for (const auto& job : jobs) {
    const arrow::ChunkedArray& array = *arrays[job->column];
    for (int c = 0; c < array.num_chunks(); ++c) {
      const int64_t length = array.chunk(c)->length();
      for (int64_t b = 0; b < length; b += kFillRowsPerTask) {
        pieces.push_back({job.get(), c, b, std::min(length, b + kFillRowsPerTask)});
      }
    }
  }
  arrow::Status st = zelk::internal::ExecuteClaimedWithCaller(
      static_cast<int64_t>(pieces.size()), zelk::internal::GetPoolCapacity(), [&](int64_t k) {
        const Piece& piece = pieces[static_cast<size_t>(k)];
        Job& job = *piece.job;
        const ColumnOrigin& origin = job.origin;
        const ObjectSource& source = *origin.source;
        PyObject** slots = job.slots;
        PyObject* missing = job.missing;
        auto object_at = [&](int64_t row) {
          return *reinterpret_cast<PyObject* const*>(source.base + row * source.stride);
        };
        const auto& rows = origin.rows[static_cast<size_t>(piece.chunk)];
        const auto* r = rows ? &static_cast<const arrow::Int64Array&>(*rows) : nullptr;
        const int64_t at = origin.chunk_starts[static_cast<size_t>(piece.chunk)];
        int64_t gaps = 0;
        const int64_t* ahead = r != nullptr ? r->raw_values() : nullptr;
        const uint8_t* rows_valid =
            r != nullptr && r->null_count() > 0 ? r->null_bitmap_data() : nullptr;
        const int64_t rows_offset = r != nullptr ? r->offset() : 0;
        if (r != nullptr && source.length <= kSmallSource) {
          // A small source (a join's small side): its pointers stay in the
          // cache, and its references are counted per source row.
          std::vector<uint32_t> counts(static_cast<size_t>(source.length));
          for (int64_t i = piece.begin; i < piece.end; ++i) {
            if (rows_valid != nullptr && !arrow::bit_util::GetBit(rows_valid, rows_offset + i)) {
              slots[at + i] = missing;
              ++gaps;
              continue;
            }
            const int64_t row = ahead[i];
            if (row < 0 || row >= source.length) {
              job.out_of_range = true;
              slots[at + i] = nullptr;
              continue;
            }
            slots[at + i] = object_at(row);
            ++counts[static_cast<size_t>(row)];
          }
          for (int64_t row = 0; row < source.length; ++row) {
            if (counts[static_cast<size_t>(row)] > 0) {
              AddReferences(object_at(row), counts[static_cast<size_t>(row)]);
            }
          }
          job.missing_count += gaps;
          return arrow::Status::OK();
        }
        PendingReferences pending(job.distinct);
        // Rows that follow the source's order (the side a join keeps whole, a
        // filter) read it in order, which the hardware fetches ahead by
        // itself; rows scattered over it are fetched by hand: their pointers
        // a few rows ahead, and the objects a few rows after.
        const bool scattered = ahead != nullptr && Scattered(ahead, piece.begin, piece.end);
        bool outside = false;
        auto fill = [&](auto fetch_ahead) {
          for (int64_t i = piece.begin; i < piece.end; ++i) {
            if constexpr (decltype(fetch_ahead)::value) {
              if (i + 2 * kAhead < piece.end) {
                const int64_t next = ahead[i + 2 * kAhead];
                if (next >= 0 && next < source.length) {
                  __builtin_prefetch(source.base + next * source.stride);
                }
              }
              if (i + kAhead < piece.end) {
                const int64_t next = ahead[i + kAhead];
                if (next >= 0 && next < source.length) __builtin_prefetch(object_at(next));
              }
            }
            // A row without a source row (one a join added) is `missing`; a
            // missing text at a source row is the object pandas held there
            // (None, NaN, pandas' NA), as pandas' own row selections keep it.
            if (rows_valid != nullptr && !arrow::bit_util::GetBit(rows_valid, rows_offset + i)) {
              slots[at + i] = missing;
              ++gaps;
              continue;
            }
            const int64_t row = ahead != nullptr ? ahead[i] : i;
            if (row < 0 || row >= source.length) {
              outside = true;
              slots[at + i] = nullptr;
              continue;
            }
            PyObject* object = object_at(row);
            slots[at + i] = object;
            pending.Add(object);
          }
        };
        if (scattered) {
          fill(std::true_type{});
        } else {
          fill(std::false_type{});
        }
        pending.Flush();
        if (outside) job.out_of_range = true;
        job.missing_count += gaps;
        return arrow::Status::OK();
      });
  // Every slot filled holds its reference, so on failure the arrays release
  // exactly what was taken when they go.
  for (const auto& job : jobs) {
    const int64_t count = job->missing_count.load();
    if (count > 0) Py_SET_REFCNT(job->missing, Py_REFCNT(job->missing) + count);
  }
  if (!st.ok()) throw std::runtime_error(st.ToString());
  for (const auto& job : jobs) {
    if (job->out_of_range.load()) {
      // Chunks without bytes have no other way back.
      if (job->origin.without_bytes) {
        throw std::runtime_error("text origin out of its source's rows");
      }
      continue;
    }
    results[job->column] = std::move(job->out);
  }
  return results;
}

}  // namespace python
}  // namespace zelkbe
