// What pandas counts as missing, and the settling of NumPy float NaN into
// nulls (missing_values.h).
#include "vondrel/backends/zelk/table/missing_values.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/util/bit_util.h>

#include "vondrel/backends/zelk/table/nan_marks.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/values/scalar.h"
#include "zelk/memory.h"
#include "zelk/nan_scan.h"
#include "zelk/parallel.h"

namespace zelkbe {

namespace {

// The typed helpers below treat whatever is not double as float, so this test, or one that
// includes it, must come before them. Half floats are left out.
bool IsFloat(arrow::Type::type id) { return id == arrow::Type::FLOAT || id == arrow::Type::DOUBLE; }

// Rows per block of the NaN scan and rewrite: a multiple of 8, so that the
// blocks write whole bytes of the validity bitmap.
constexpr int64_t kBlock = int64_t{1} << 16;

// `chunk` (found to hold a NaN) with every NaN a null (its value 0); blocks
// are rewritten on the pool.
template <typename T>
arrow::Result<std::shared_ptr<arrow::Array>> NaNAsNullChunk(const arrow::Array& chunk) {
  // The chunk may be a slice. GetValues already adds the offset to the values pointer, but the
  // validity bitmap has to be read at data.offset + j. The result is written from offset 0.
  const arrow::ArrayData& data = *chunk.data();
  const int64_t n = data.length;
  const T* values = data.GetValues<T>(1);
  // Rounds up: 65537 rows give (65537 + 65535) / 65536 = 2 blocks, the second holding a single
  // row.
  const int64_t blocks = (n + kBlock - 1) / kBlock;
  auto* pool = zelk::internal::KernelMemoryPool();
  ARROW_ASSIGN_OR_RAISE(auto out, arrow::AllocateBuffer(n * static_cast<int64_t>(sizeof(T)), pool));
  ARROW_ASSIGN_OR_RAISE(auto bitmap, arrow::AllocateBitmap(n, pool));
  // Arrow stores an unknown null count as -1, which is not 0, so the bitmap is then consulted as
  // well. A null `valid` means every slot is valid.
  const uint8_t* valid =
      data.null_count != 0 && data.buffers[0] != nullptr ? data.buffers[0]->data() : nullptr;
  T* dst = reinterpret_cast<T*>(out->mutable_data());
  uint8_t* bits = bitmap->mutable_data();
  // Each block has its own counter, so tasks never write to a shared one. The sum is taken after
  // RunTasks returns, which relies on all blocks being done by then.
  std::vector<int64_t> nulls(static_cast<size_t>(blocks), 0);
  ARROW_RETURN_NOT_OK(zelk::internal::RunTasks(blocks > 1, blocks, [&](int64_t b) {
    const int64_t begin = b * kBlock;
    const int64_t end = std::min(n, begin + kBlock);
    int64_t missing = 0;
    for (int64_t i = begin; i < end; i += 8) {
      // Validity is built one byte for eight rows, lowest bit first. A NaN in the third of eight
      // valid rows gives binary 11111011 and adds 1 to `missing`. A last group of two rows sets at
      // most bits 0 and 1 and leaves the rest 0.
      uint8_t byte = 0;
      const int64_t stop = std::min(end, i + 8);
      for (int64_t j = i; j < stop; ++j) {
        const T x = values[j];
        // Only NaN differs from itself. Compiler flags that assume there are no NaNs would fold
        // this test to true and let them through.
        const bool ok =
            x == x && (valid == nullptr || arrow::bit_util::GetBit(valid, data.offset + j));
        // Slots that were null before get 0 too, so no NaN bits stay under the nulls to slow down
        // a later block test.
        dst[j] = ok ? x : T(0);
        byte |= static_cast<uint8_t>(ok) << (j - i);
        missing += !ok;
      }
      bits[i / 8] = byte;
    }
    nulls[static_cast<size_t>(b)] = missing;
    return arrow::Status::OK();
  }));
  int64_t null_count = 0;
  for (int64_t c : nulls) null_count += c;
  return arrow::MakeArray(arrow::ArrayData::Make(data.type, n,
                                                 {std::shared_ptr<arrow::Buffer>(std::move(bitmap)),
                                                  std::shared_ptr<arrow::Buffer>(std::move(out))},
                                                 null_count));
}

// Any type but double is read as float, so the caller must have checked the type.
arrow::Result<std::shared_ptr<arrow::Array>> NaNAsNullChunk(const arrow::Array& chunk) {
  if (chunk.type_id() == arrow::Type::DOUBLE) return NaNAsNullChunk<double>(chunk);
  return NaNAsNullChunk<float>(chunk);
}

// Whether a valid value of rows [begin, end) of a float chunk is NaN. Blocks
// of values are first tested without their validity (a branch-free pass);
// only a block holding a NaN is looked at value by value.
template <typename T>
bool HasValidNaN(const arrow::ArrayData& data, int64_t begin, int64_t end) {
  const T* values = data.GetValues<T>(1);
  const uint8_t* valid =
      data.null_count != 0 && data.buffers[0] != nullptr ? data.buffers[0]->data() : nullptr;
  constexpr int64_t kStep = 2048;
  for (int64_t b = begin; b < end; b += kStep) {
    const int64_t e = std::min(end, b + kStep);
    // The fast test ignores validity, so a NaN under a null slot also lets the block through to
    // the loop below, which then finds nothing and moves on to the next block.
    if (!zelk::internal::AnyNaN(values + b, e - b)) continue;
    for (int64_t i = b; i < e; ++i) {
      if (values[i] != values[i] &&
          (valid == nullptr || arrow::bit_util::GetBit(valid, data.offset + i))) {
        return true;
      }
    }
  }
  return false;
}

// A chunk that may need a look: a float chunk with values, not known to hold
// no NaN outside its nulls.
bool NeedsScan(const arrow::Array& chunk) {
  const arrow::ArrayData& data = *chunk.data();
  // The buffer checks come before the mark is looked up, since an array without rows or without a
  // values buffer has nothing to scan.
  if (data.length == 0 || data.buffers.size() < 2 || data.buffers[1] == nullptr) return false;
  // When every slot is null, any NaN bits lie under nulls. null_count() counts the bitmap if the
  // count is not yet known.
  if (chunk.null_count() == data.length) return false;
  return !KnownWithoutValidNaN(data);
}

// For each array, which of its chunks hold a valid NaN (1), hold none (0) or
// were not looked at (2: known already, empty or all null). The chunks are
// scanned in pieces on the CPU pool.
arrow::Result<std::vector<std::vector<uint8_t>>> ScanChunks(
    const std::vector<const arrow::ChunkedArray*>& arrays) {
  // A piece names its chunk by indices and covers the rows [begin, end) within that chunk. Large
  // chunks are thus shared out between tasks, and small ones are one piece each.
  struct Piece {
    size_t array, chunk;
    int64_t begin, end;
  };
  std::vector<Piece> pieces;
  std::vector<std::vector<uint8_t>> found(arrays.size());
  for (size_t a = 0; a < arrays.size(); ++a) {
    found[a].assign(static_cast<size_t>(arrays[a]->num_chunks()), 2);
    for (int k = 0; k < arrays[a]->num_chunks(); ++k) {
      const auto& chunk = *arrays[a]->chunk(k);
      if (!NeedsScan(chunk)) continue;
      // The state goes from 2 to 0 as soon as pieces are queued; only a hit raises it to 1
      // afterwards. A chunk left at 2 is later passed on untouched.
      found[a][static_cast<size_t>(k)] = 0;
      // A chunk of 150000 rows gives three pieces, of 65536, 65536 and 18928 rows.
      for (int64_t b = 0; b < chunk.length(); b += kBlock) {
        pieces.push_back({a, static_cast<size_t>(k), b, std::min(chunk.length(), b + kBlock)});
      }
    }
  }
  // One byte per piece lets tasks write side by side. A vector<bool> packs its elements into
  // shared words, so neighbouring writes would race.
  std::vector<uint8_t> hits(pieces.size(), 0);
  ARROW_RETURN_NOT_OK(zelk::internal::RunTasks(
      pieces.size() > 1, static_cast<int64_t>(pieces.size()), [&](int64_t p) {
        const Piece& piece = pieces[static_cast<size_t>(p)];
        const arrow::ArrayData& data =
            *arrays[piece.array]->chunk(static_cast<int>(piece.chunk))->data();
        hits[static_cast<size_t>(p)] = data.type->id() == arrow::Type::DOUBLE
                                           ? HasValidNaN<double>(data, piece.begin, piece.end)
                                           : HasValidNaN<float>(data, piece.begin, piece.end);
        return arrow::Status::OK();
      }));
  for (size_t p = 0; p < pieces.size(); ++p) {
    // Several pieces can belong to one chunk, so `found` is updated here, after the parallel part.
    // One hit is enough, and a later piece without a hit does not clear it.
    if (hits[p]) found[pieces[p].array][pieces[p].chunk] = 1;
  }
  return found;
}

// The chunk (holding no NaN outside its nulls) over a values buffer that says
// so, for later looks to skip it.
std::shared_ptr<arrow::Array> Marked(const std::shared_ptr<arrow::Array>& chunk) {
  const auto& data = chunk->data();
  // Wraps the existing values buffer instead of copying the values.
  auto marked = std::make_shared<NaNMarkedBuffer>(data->buffers[1]);
  const bool nulls = chunk->null_count() != 0;
  // The mark is given the type and the validity bitmap it was established with. The same values
  // under another bitmap could expose a NaN that a null hides now.
  marked->MarkNaNsUnder(data->type->id(), nulls ? data->buffers[0] : nullptr);
  // The ArrayData may be shared with other arrays, so the buffer is swapped in a shallow copy and
  // the original stays as it was.
  auto copy = data->Copy();
  copy->buffers[1] = std::move(marked);
  return arrow::MakeArray(copy);
}

// The array with the chunks found holding NaN rewritten and every chunk
// looked at marked; null when nothing changes.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> Settled(const arrow::ChunkedArray& array,
                                                            const std::vector<uint8_t>& found) {
  // An array without chunks also ends here, as all_of is true for an empty list. Callers take the
  // null as "keep what you have".
  if (std::all_of(found.begin(), found.end(), [](uint8_t f) { return f == 2; })) return nullptr;
  arrow::ArrayVector chunks;
  chunks.reserve(found.size());
  for (int k = 0; k < array.num_chunks(); ++k) {
    const auto& chunk = array.chunk(k);
    // For states {2, 1, 0} the first chunk is shared as it is, the second is rewritten and marked,
    // and the third is only marked. Chunk order and lengths stay the same.
    switch (found[static_cast<size_t>(k)]) {
      case 1: {
        ARROW_ASSIGN_OR_RAISE(auto rewritten, NaNAsNullChunk(*chunk));
        chunks.push_back(Marked(rewritten));
        break;
      }
      case 0:
        chunks.push_back(Marked(chunk));
        break;
      default:
        chunks.push_back(chunk);
    }
  }
  return std::make_shared<arrow::ChunkedArray>(std::move(chunks), array.type());
}

}  // namespace

// The dynamic_cast also makes the later static_casts to ChunkedArrayColumn valid: Unsettled and
// HasUnsettledFloats cast only after this returned true.
bool NaNIsMissing(const Column& column) {
  return IsFloat(column.Type()->id()) && !column.HoldsMaskedValues() &&
         dynamic_cast<const ChunkedArrayColumn*>(&column) != nullptr;
}

// Covers the columns for which NaNIsMissing is false because they hold masked values: there a NaN
// is a value of its own, apart from null. Any other column gives false without its array being
// read.
arrow::Result<bool> HoldsNaNValues(const Column& column) {
  if (!IsFloat(column.Type()->id()) || !column.HoldsMaskedValues()) return false;
  ARROW_ASSIGN_OR_RAISE(auto array, column.ToChunkedArray());
  for (const auto& chunk : array->chunks()) {
    const auto& data = *chunk->data();
    const int64_t n = data.length;
    // A quick pass over all slots, null ones included, skips chunks without any NaN before the
    // bitmap is considered.
    const bool nan = data.type->id() == arrow::Type::DOUBLE
                         ? zelk::internal::AnyNaN(data.GetValues<double>(1), n)
                         : zelk::internal::AnyNaN(data.GetValues<float>(1), n);
    if (!nan) continue;
    // (a null slot's bits are any bits: a NaN there is no value)
    if (data.GetNullCount() == 0) return true;
    const uint8_t* valid = data.buffers[0]->data();
    for (int64_t i = 0; i < n; ++i) {
      if (!arrow::bit_util::GetBit(valid, data.offset + i)) continue;
      // Widening a float to double keeps NaN as NaN, so one isnan test serves both types.
      const double x = data.type->id() == arrow::Type::DOUBLE ? data.GetValues<double>(1)[i]
                                                              : data.GetValues<float>(1)[i];
      if (std::isnan(x)) return true;
    }
  }
  return false;
}

// Puts an is_nan key in front of each key that holds NaN values. With NaN only in y, the keys x, y
// become x, is_nan(y), y, and y's sort order is used twice. The two output vectors are replaced
// only at the end and only if a key was added, so an error midway leaves them as they were.
arrow::Status NaNValuesLastInSort(const std::vector<std::shared_ptr<Column>>& key_columns,
                                  std::vector<std::shared_ptr<arrow::ChunkedArray>>* keys,
                                  std::vector<arrow::compute::SortOrder>* orders) {
  std::vector<std::shared_ptr<arrow::ChunkedArray>> out_keys;
  std::vector<arrow::compute::SortOrder> out_orders;
  bool changed = false;
  for (size_t i = 0; i < keys->size(); ++i) {
    // Missing orders count as ascending, which keeps the new order list as long as the new key
    // list.
    const arrow::compute::SortOrder order =
        i < orders->size() ? (*orders)[i] : arrow::compute::SortOrder::Ascending;
    if (i < key_columns.size()) {
      ARROW_ASSIGN_OR_RAISE(bool nan, HoldsNaNValues(*key_columns[i]));
      if (nan) {
        ARROW_ASSIGN_OR_RAISE(auto marks,
                              arrow::compute::CallFunction("is_nan", {arrow::Datum((*keys)[i])}));
        out_keys.push_back(marks.chunked_array());
        // The marks follow the key's own order. Ascending, false sorts before true, so 2, NaN, 1
        // becomes 1, 2, NaN; descending gives NaN, 2, 1. is_nan of a null is null, so nulls stay
        // nulls in the added key as well.
        out_orders.push_back(order);
        changed = true;
      }
    }
    out_keys.push_back((*keys)[i]);
    out_orders.push_back(order);
  }
  if (changed) {
    *keys = std::move(out_keys);
    *orders = std::move(out_orders);
  }
  return arrow::Status::OK();
}

// Splits each key holding NaN values into two keys that can be compared with plain equality. The
// key 1, NaN, null becomes the marks false, true, null and the values 1, 0, null. The result can
// be longer than `keys`, so its positions need not match those of `key_columns`.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> NaNValuesApartInKeys(
    const std::vector<std::shared_ptr<Column>>& key_columns,
    std::vector<std::shared_ptr<arrow::ChunkedArray>> keys) {
  std::vector<std::shared_ptr<arrow::ChunkedArray>> out;
  for (size_t i = 0; i < keys.size(); ++i) {
    bool nan = false;
    if (i < key_columns.size()) {
      ARROW_ASSIGN_OR_RAISE(nan, HoldsNaNValues(*key_columns[i]));
    }
    // A key without NaN values, or one beyond the end of `key_columns`, passes through as a single
    // key.
    if (!nan) {
      out.push_back(std::move(keys[i]));
      continue;
    }
    ARROW_ASSIGN_OR_RAISE(auto marks,
                          arrow::compute::CallFunction("is_nan", {arrow::Datum(keys[i])}));
    // Zero is made in the key's own type, so a float key stays float. It cannot be confused with a
    // real 0, because the marks differ: (true, 0) against (false, 0).
    ARROW_ASSIGN_OR_RAISE(auto zero, arrow::MakeScalar(keys[i]->type(), 0));
    ARROW_ASSIGN_OR_RAISE(
        auto values, arrow::compute::CallFunction("if_else", {marks, zero, arrow::Datum(keys[i])}));
    // Both halves are needed: without the marks, NaN rows would fall together with rows holding 0.
    out.push_back(marks.chunked_array());
    out.push_back(values.chunked_array());
  }
  return out;
}

// The type alone decides: large_string gives true, while a plain utf8 column gives false.
bool TextHoldsNA(const Column& column) { return column.Type()->id() == arrow::Type::LARGE_STRING; }

bool IsMissingScalar(const arrow::Scalar& scalar) {
  // Validity comes first, since the value stored in a null scalar means nothing.
  if (!scalar.is_valid) return true;
  switch (scalar.type->id()) {
    case arrow::Type::DOUBLE:
      return std::isnan(static_cast<const arrow::DoubleScalar&>(scalar).value);
    case arrow::Type::FLOAT:
      return std::isnan(static_cast<const arrow::FloatScalar&>(scalar).value);
    default:
      return false;
  }
}

bool IsMissingScalar(const vondrel::Scalar& scalar) {
  if (!scalar.is_valid) return true;
  switch (scalar.type()) {
    case vondrel::Scalar::Type::F64:
      return std::isnan(static_cast<const vondrel::F64Scalar&>(scalar).value);
    case vondrel::Scalar::Type::F32:
      return std::isnan(static_cast<const vondrel::F32Scalar&>(scalar).value);
    default:
      return false;
  }
}

// A NaN scalar counts as missing when written, even though a NaN already held by a masked column
// is a value of its own to HoldsNaNValues.
bool WritesNA(const Column& column, const vondrel::Scalar& value) {
  return column.HoldsMaskedValues() && IsMissingScalar(value);
}

// Sets the flag on the object passed in, not on a copy, so every holder of that scalar sees it. A
// valid NaN scalar is left alone, and a null pointer is passed through.
std::shared_ptr<vondrel::Scalar> MissingOfKind(std::shared_ptr<vondrel::Scalar> scalar,
                                               const Column& from) {
  if (scalar != nullptr && !scalar->is_valid && from.HoldsMaskedValues()) {
    scalar->pandas_na = true;
  }
  return scalar;
}

// Returns the same pointer when the type is not float or no chunk needed a look. Otherwise the
// array is a new one even if no NaN was found, because its scanned chunks now carry marks.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> NaNAsNull(
    const std::shared_ptr<arrow::ChunkedArray>& array) {
  if (!IsFloat(array->type()->id())) return array;
  ARROW_ASSIGN_OR_RAISE(auto found, ScanChunks({array.get()}));
  ARROW_ASSIGN_OR_RAISE(auto settled, Settled(*array, found[0]));
  return settled != nullptr ? settled : array;
}

bool HoldsPendingMissing(const ZelkTable& table) {
  for (const auto& column : table.DataColumns()) {
    if (PendingOf(*column) != nullptr) return true;
  }
  return false;
}

// Floats take the NaN path; for timestamps and durations the smallest int64 is the marker, as in
// NumPy's NaT. Only the validity is rebuilt for them and the values buffer is shared, so the
// marker stays in place under its null.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MarkersAsNull(
    const std::shared_ptr<arrow::ChunkedArray>& array) {
  const auto id = array->type()->id();
  if (IsFloat(id)) return NaNAsNull(array);
  if (id != arrow::Type::TIMESTAMP && id != arrow::Type::DURATION) return array;
  const int num_chunks = array->num_chunks();
  // The slots exist before the tasks start, so each task writes only its own index and the vector
  // never grows while they run.
  arrow::ArrayVector chunks(static_cast<size_t>(num_chunks));
  std::vector<uint8_t> changed(static_cast<size_t>(num_chunks), 0);
  auto* pool = zelk::internal::KernelMemoryPool();
  ARROW_RETURN_NOT_OK(zelk::internal::RunTasks(num_chunks > 1, num_chunks, [&](int64_t k) {
    const auto& chunk = array->chunk(static_cast<int>(k));
    // Stored first, so that the early return below leaves the original chunk in its slot.
    chunks[static_cast<size_t>(k)] = chunk;
    const arrow::ArrayData& data = *chunk->data();
    const int64_t n = data.length;
    constexpr int64_t kNaT = std::numeric_limits<int64_t>::min();
    const int64_t* values = data.GetValues<int64_t>(1);
    if (n == 0 || !zelk::internal::AnyEqual(values, n, kNaT)) return arrow::Status::OK();
    const uint8_t* valid =
        data.null_count != 0 && data.buffers[0] != nullptr ? data.buffers[0]->data() : nullptr;
    ARROW_ASSIGN_OR_RAISE(auto bitmap, arrow::AllocateBitmap(n, pool));
    uint8_t* bits = bitmap->mutable_data();
    int64_t nulls = 0;
    for (int64_t i = 0; i < n; ++i) {
      // A slot is valid only if it was valid before and holds no marker. Existing nulls thus carry
      // over into the new bitmap.
      const bool ok = values[i] != kNaT &&
                      (valid == nullptr || arrow::bit_util::GetBit(valid, data.offset + i));
      arrow::bit_util::SetBitTo(bits, i, ok);
      nulls += !ok;
    }
    // The new bitmap starts at row 0, so the values must as well. With offset 3 and 4 rows, this
    // is a view of 32 bytes from byte 24, and it keeps the parent buffer alive.
    auto own = std::make_shared<arrow::Buffer>(data.buffers[1],
                                               data.offset * static_cast<int64_t>(sizeof(int64_t)),
                                               n * static_cast<int64_t>(sizeof(int64_t)));
    chunks[static_cast<size_t>(k)] = arrow::MakeArray(arrow::ArrayData::Make(
        data.type, n, {std::shared_ptr<arrow::Buffer>(std::move(bitmap)), std::move(own)}, nulls));
    changed[static_cast<size_t>(k)] = 1;
    return arrow::Status::OK();
  }));
  if (std::none_of(changed.begin(), changed.end(), [](uint8_t c) { return c != 0; })) return array;
  return std::make_shared<arrow::ChunkedArray>(std::move(chunks), array->type());
}

namespace {

// The table with each of its columns at `positions` replaced by `settle` of
// its chunked array (null: kept).
template <typename Settle>
arrow::Result<std::shared_ptr<ZelkTable>> Replaced(const std::shared_ptr<ZelkTable>& table,
                                                   ColumnVector columns,
                                                   const std::vector<size_t>& positions,
                                                   Settle settle) {
  // `columns` holds the data columns first and the index columns after them; this count is where
  // the list is split again below. `settle` receives p, the place within `positions`, and not the
  // column's own number.
  const size_t data_count = table->DataColumns().size();
  bool changed = false;
  for (size_t p = 0; p < positions.size(); ++p) {
    ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::ChunkedArray> settled, settle(p));
    if (settled == nullptr) continue;
    const auto& column = columns[positions[p]];
    // `column` refers to the slot assigned here. The right side is complete before the slot
    // changes, so name, object flag and frequency are still read from the old column.
    columns[positions[p]] = ChunkedArrayColumn::WithFreq(
        ChunkedArrayColumn::Make(column->Name(), std::move(settled), false, column->HoldsObjects()),
        column->Freq());
    changed = true;
  }
  // Handing back the same table lets callers keep using it at no cost when no column was replaced.
  if (!changed) return table;
  ColumnVector data(columns.begin(), columns.begin() + static_cast<std::ptrdiff_t>(data_count));
  ColumnVector index(columns.begin() + static_cast<std::ptrdiff_t>(data_count), columns.end());
  return ZelkTable::Make(data, index, table->ColumnIndexNames(), table->IsMultiLevelRowIndex(),
                         table->NumRows());
}

// Every data and index column, and the positions and arrays of those with
// NumPy float chunks still to look at.
ColumnVector Unsettled(const ZelkTable& table, std::vector<size_t>* positions,
                       std::vector<const arrow::ChunkedArray*>* arrays) {
  // A copy of the column list, which the caller may overwrite slot by slot. The raw pointers put
  // in `arrays` stay good through the table's own columns, so the table must be kept alive while
  // they are used.
  ColumnVector columns = table.DataColumns();
  columns.insert(columns.end(), table.IndexColumns().begin(), table.IndexColumns().end());
  for (size_t i = 0; i < columns.size(); ++i) {
    if (!NaNIsMissing(*columns[i])) continue;
    // (values still to settle are settled at their first read)
    if (static_cast<const ChunkedArrayColumn&>(*columns[i]).pending() != nullptr) continue;
    const auto& array = static_cast<const ChunkedArrayColumn&>(*columns[i]).chunked_array();
    bool any = false;
    for (const auto& chunk : array->chunks()) any = any || NeedsScan(*chunk);
    if (!any) continue;
    // `positions` and `arrays` grow together, so entry p of both belongs to the same column.
    positions->push_back(i);
    arrays->push_back(array.get());
  }
  return columns;
}

}  // namespace

// Scans the whole chunk on the calling thread. A chunk holding a valid NaN comes back unchanged
// and unmarked, with the NaN not turned into a null, so a later settling still has to look at it.
std::shared_ptr<arrow::Array> MarkedIfWithoutNaN(const std::shared_ptr<arrow::Array>& chunk) {
  if (chunk == nullptr || !IsFloat(chunk->type_id()) || !NeedsScan(*chunk)) return chunk;
  const arrow::ArrayData& data = *chunk->data();
  const bool nan = data.type->id() == arrow::Type::DOUBLE
                       ? HasValidNaN<double>(data, 0, data.length)
                       : HasValidNaN<float>(data, 0, data.length);
  return nan ? chunk : Marked(chunk);
}

// Nothing is scanned: the caller vouches that no valid slot holds NaN. A wrong claim would make
// later scans skip the chunk and leave its NaN as a value. The NeedsScan test keeps a chunk that
// is already marked from being wrapped again.
std::shared_ptr<arrow::Array> MarkedWithoutNaN(const std::shared_ptr<arrow::Array>& chunk) {
  if (chunk == nullptr || !IsFloat(chunk->type_id()) || !NeedsScan(*chunk)) return chunk;
  return Marked(chunk);
}

// Applies the same conditions as Unsettled, but stops at the first chunk that needs a look and
// does not copy the column lists.
bool HasUnsettledFloats(const ZelkTable& table) {
  for (const ColumnVector* columns : {&table.DataColumns(), &table.IndexColumns()}) {
    for (const auto& column : *columns) {
      if (!NaNIsMissing(*column)) continue;
      if (static_cast<const ChunkedArrayColumn&>(*column).pending() != nullptr) continue;
      for (const auto& chunk :
           static_cast<const ChunkedArrayColumn&>(*column).chunked_array()->chunks()) {
        if (NeedsScan(*chunk)) return true;
      }
    }
  }
  return false;
}

// Marks without scanning, so it may be called only on a table known to hold no valid NaN in these
// columns. Use SettleMissing when that is not known.
std::shared_ptr<ZelkTable> MarkSettled(const std::shared_ptr<ZelkTable>& table) {
  if (table == nullptr) return table;
  std::vector<size_t> positions;
  std::vector<const arrow::ChunkedArray*> arrays;
  ColumnVector columns = Unsettled(*table, &positions, &arrays);
  if (positions.empty()) return table;
  auto marked =
      Replaced(table, std::move(columns), positions,
               [&](size_t p) -> arrow::Result<std::shared_ptr<arrow::ChunkedArray>> {
                 std::vector<uint8_t> found(static_cast<size_t>(arrays[p]->num_chunks()), 2);
                 for (int k = 0; k < arrays[p]->num_chunks(); ++k) {
                   // Only 0 and 2 are ever set, never 1, so Settled marks chunks here but never
                   // rewrites one.
                   if (NeedsScan(*arrays[p]->chunk(k))) found[static_cast<size_t>(k)] = 0;
                 }
                 return Settled(*arrays[p], found);
               });
  // Marking allocates no values; only a failed allocation of a small object
  // leaves the table unmarked, for the result step to look at.
  return marked.ok() ? *marked : table;
}

// Gathers the unsettled float columns, scans them and swaps in the settled ones. The chunks looked
// at come out marked, for a later call to pass over. If there is nothing to look at, the same
// table is returned.
arrow::Result<std::shared_ptr<ZelkTable>> SettleMissing(const std::shared_ptr<ZelkTable>& table) {
  if (table == nullptr) return table;
  std::vector<size_t> positions;
  std::vector<const arrow::ChunkedArray*> arrays;
  ColumnVector columns = Unsettled(*table, &positions, &arrays);
  if (positions.empty()) return table;
  // The chunks of all columns go into one scan, so many short columns share the pool as well as
  // one long column does. found[p] belongs to arrays[p].
  ARROW_ASSIGN_OR_RAISE(auto found, ScanChunks(arrays));
  return Replaced(table, std::move(columns), positions,
                  [&](size_t p) { return Settled(*arrays[p], found[p]); });
}

}  // namespace zelkbe
