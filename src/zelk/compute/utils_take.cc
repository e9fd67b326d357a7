// Sortedness checks, index adjustment and gathers by index.
#include <atomic>
#include <cmath>
#include <limits>
#include <type_traits>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/util/bitmap_ops.h>

#include "zelk/concatenate.h"
#include "zelk/errors.h"
#include "zelk/type_dispatch.h"
#include "zelk/compute/function.h"
#include "zelk/lent_memory.h"
#include "zelk/utils.h"

namespace zelk {
namespace internal {

using ::arrow::Array;
using ::arrow::ArrayVector;
using ::arrow::ChunkedArray;
using ::arrow::DataType;
using ::arrow::Result;
using ::arrow::Status;

// ---------------------------------------------------------------------------
// Sortedness checks
// ---------------------------------------------------------------------------
namespace {

// Scans each chunk by itself, possibly in parallel, then compares the chunk borders in one serial
// pass. A fall inside a chunk gives Unsorted, a fall only between chunks gives ChunkSorted. The
// validity bitmap is not read, so callers must rule out nulls first.
template <typename T, bool AdjustNegative>
Result<ArrayOrder> CheckSortedImpl(const std::shared_ptr<ChunkedArray>& column, bool parallel,
                                   bool disjoint_chunks, int64_t length) {
  using Slot = typename std::conditional<AdjustNegative, int64_t, T>::type;
  if (parallel) ZELK_LOG(3) << "CheckSorted started\n";
  const int n = column->num_chunks();
  std::vector<Slot> firsts(n, Slot{}), lasts(n, Slot{});
  // Bytes rather than vector<bool>, which packs its elements into shared words: tasks setting
  // neighbouring flags at the same time would then race.
  std::vector<uint8_t> nonempty(n, 0);
  std::atomic<bool> still_sorted{true};
  // Negative positions count from the end of the table: with length 10, -3 is compared as 7. The
  // result is held as int64 because a narrow type may not hold it, as when an int8 -1 becomes 999
  // in a table of 1000 rows.
  auto adjust = [length](T v) -> Slot {
    if constexpr (AdjustNegative) {
      int64_t x = static_cast<int64_t>(v);
      return x < 0 ? x + length : x;
    } else {
      return v;
    }
  };
  ARROW_RETURN_NOT_OK(ExecuteChunkParallel(parallel, n, GetPoolCapacity(), [&](int i) -> Status {
    // Only a shortcut, so relaxed order is enough. A skipped chunk leaves its slots unset, which
    // does no harm because the function returns Unsorted before it reads them.
    if (!still_sorted.load(std::memory_order_relaxed)) return Status::OK();
    const auto& data = *column->chunk(i)->data();
    const int64_t m = data.length;
    // An empty chunk has no values[0] to read. Its nonempty flag stays 0, and the border pass
    // steps over it.
    if (m == 0) return Status::OK();
    const T* values = data.GetValues<T>(1);
    if constexpr (std::is_floating_point<T>::value) {
      // A NaN has no place in a non-decreasing order.
      for (int64_t r = 0; r < m; ++r) {
        // Needs its own pass: a comparison with NaN is false, so the prev > cur test below would
        // let it through.
        if (std::isnan(values[r])) {
          still_sorted.store(false, std::memory_order_relaxed);
          return Status::OK();
        }
      }
    }
    Slot prev = adjust(values[0]);
    for (int64_t r = 1; r < m; ++r) {
      Slot cur = adjust(values[r]);
      // Equal neighbours are allowed, so 1, 1, 2 counts as sorted.
      if (prev > cur) {
        still_sorted.store(false, std::memory_order_relaxed);
        return Status::OK();
      }
      prev = cur;
    }
    firsts[i] = adjust(values[0]);
    lasts[i] = prev;
    nonempty[i] = 1;
    return Status::OK();
  }));
  if (parallel) ZELK_LOG(3) << "CheckSorted finished\n";
  if (!still_sorted.load()) return ArrayOrder::Unsorted;
  // Holds the last chunk that had rows, not simply i - 1, so a fall across an empty chunk is still
  // found.
  int prev = -1;
  for (int i = 0; i < n; ++i) {
    if (!nonempty[i]) continue;
    if (prev >= 0) {
      // With disjoint_chunks a value may not appear on both sides of a border: chunks 1, 2 and 2,
      // 3 are then ChunkSorted, while without it they are Sorted.
      const bool breaks = disjoint_chunks ? !(lasts[prev] < firsts[i]) : (firsts[i] < lasts[prev]);
      if (breaks) return ArrayOrder::ChunkSorted;
    }
    prev = i;
  }
  return ArrayOrder::Sorted;
}

}  // namespace

Result<ArrayOrder> CheckSorted(std::shared_ptr<ChunkedArray> column, bool parallel,
                               bool disjoint_chunks) {
  // Must come before the scan, which would read the arbitrary values stored under null rows.
  if (column->null_count() > 0) return ArrayOrder::Unsorted;
  // Types outside the list give Unchecked, which says nothing about their order and is not the
  // same answer as Unsorted.
  return DispatchByType(
      column->type()->id(), kFastNumeric,
      [&](auto tag) {
        return CheckSortedImpl<DispatchedType<decltype(tag)>, false>(column, parallel,
                                                                     disjoint_chunks, 0);
      },
      []() -> Result<ArrayOrder> { return ArrayOrder::Unchecked; });
}

Result<ArrayOrder> CheckSortedIndex(std::shared_ptr<ChunkedArray> indices, bool parallel,
                                    bool disjoint_chunks, int64_t length, bool negative_from_end) {
  if (indices->null_count() > 0) return ArrayOrder::Unsorted;
  return DispatchByType(
      indices->type()->id(), kInts,
      [&](auto tag) {
        using T = DispatchedType<decltype(tag)>;
        // Unsigned types have no negative values, so the adjusting variant is not even
        // instantiated for them. For signed types the flag changes the answer: 0, -1 in a table of
        // 10 rows is read as 0, 9 and is Sorted, but without the flag it is Unsorted.
        if constexpr (std::is_signed_v<T>) {
          if (negative_from_end) {
            return CheckSortedImpl<T, true>(indices, parallel, disjoint_chunks, length);
          }
        }
        return CheckSortedImpl<T, false>(indices, parallel, disjoint_chunks, length);
      },
      []() -> Result<ArrayOrder> { return ArrayOrder::Unchecked; });
}

// ---------------------------------------------------------------------------
// Index adjustment
// ---------------------------------------------------------------------------
namespace {

// Gives a bitmap that starts at bit 0, because MapIndex builds its result with offset 0 while x
// may be a slice that starts in the middle of a byte. A null pointer means that no row is null.
Result<std::shared_ptr<::arrow::Buffer>> CopyValidity(const Array& x) {
  if (x.null_count() == 0 || x.data()->buffers[0] == nullptr) return nullptr;
  const int64_t m = x.length();
  ARROW_ASSIGN_OR_RAISE(auto buf, AllocateMutableBufferWithoutZeroPadding(
                                      ::arrow::bit_util::BytesForBits(m), nullptr));
  // The copy may fill only part of the last byte: 10 rows take 2 bytes and leave 6 bits over.
  // Clearing the byte first keeps those bits from holding leftover memory.
  if (buf->size() > 0) buf->mutable_data()[buf->size() - 1] = 0;
  ::arrow::internal::CopyBitmap(x.data()->buffers[0]->data(), x.offset(), m, buf->mutable_data(),
                                0);
  return std::shared_ptr<::arrow::Buffer>(std::move(buf));
}

// Applies f to every slot, null ones included, and copies the validity beside it. So f must cope
// with whatever value lies under a null and must not rely on having been checked against it.
template <typename Out, typename In, typename F>
Result<std::shared_ptr<Array>> MapIndex(const Array& x, std::shared_ptr<DataType> out_type, F&& f) {
  const int64_t m = x.length();
  ARROW_ASSIGN_OR_RAISE(auto values,
                        AllocateMutableBufferWithoutZeroPadding(m * sizeof(Out), nullptr));
  Out* out = reinterpret_cast<Out*>(values->mutable_data());
  const In* in = x.data()->GetValues<In>(1);
  for (int64_t r = 0; r < m; ++r) out[r] = static_cast<Out>(f(in[r]));
  ARROW_ASSIGN_OR_RAISE(auto validity, CopyValidity(x));
  // Has to be worked out before validity is moved into the array below. The unknown count makes
  // Arrow count the bits when it is first asked.
  const int64_t null_count = validity ? ::arrow::kUnknownNullCount : 0;
  return ::arrow::MakeArray(::arrow::ArrayData::Make(
      std::move(out_type), m,
      {std::move(validity), std::shared_ptr<::arrow::Buffer>(std::move(values))}, null_count, 0));
}

// Looks at all positions before writing any, then picks the cheapest result: the input itself, a
// new array of the same type, or an int64 array. For int8, -1 with length 100 and offset 40
// becomes 59 and stays int8; with length 300 and offset 0 it becomes 299 and the whole array is
// widened.
template <typename T>
Result<std::shared_ptr<Array>> adjust_index_impl(const std::shared_ptr<Array>& x, int64_t length,
                                                 int64_t offset, bool negative_from_end) {
  const int64_t m = x->length();
  const T* in = x->data()->GetValues<T>(1);
  // Wrapping arithmetic: positions far outside the table must not overflow.
  auto adjusted = [&](T v) -> int64_t {
    const int64_t p = static_cast<int64_t>(v);
    uint64_t a = static_cast<uint64_t>(p);
    if (negative_from_end && p < 0) a += static_cast<uint64_t>(length);
    return static_cast<int64_t>(a - static_cast<uint64_t>(offset));
  };
  const bool has_nulls = x->null_count() > 0;
  bool change = offset != 0;
  bool fits = true;
  for (int64_t r = 0; r < m; ++r) {
    // The value under a null is arbitrary and must not force a copy or a widening.
    if (has_nulls && x->IsNull(r)) continue;
    int64_t a = adjusted(in[r]);
    if (a != static_cast<int64_t>(in[r])) change = true;
    if (a < std::numeric_limits<T>::min() || a > std::numeric_limits<T>::max()) fits = false;
  }
  // Hands back the caller's own array, so the result may share memory with the input and must not
  // be written to.
  if (!change) return x;
  if (fits) {
    return MapIndex<T, T>(*x, x->type(), [&](T v) { return static_cast<T>(adjusted(v)); });
  }
  // The adjusted positions do not fit the index type: widen to int64.
  return MapIndex<int64_t, T>(*x, ::arrow::int64(), adjusted);
}

// Unsigned positions are never negative, so only the offset matters. Subtraction wraps around
// below it, so positions should be at or past offset. TakeOrdered passes such runs: 250 in uint8
// with offset 200 becomes 50, and the offset then also fits T.
template <typename T>
Result<std::shared_ptr<Array>> adjust_unsigned(const std::shared_ptr<Array>& x, int64_t offset) {
  if (offset == 0) return x;
  const T off = static_cast<T>(offset);
  return MapIndex<T, T>(*x, x->type(), [off](T v) { return static_cast<T>(v - off); });
}

// Follows the same rule as the typed versions, first the length and then the offset, but through
// compute functions, for types that the integer dispatch does not list.
Result<std::shared_ptr<Array>> adjust_generic(const std::shared_ptr<Array>& x, int64_t length,
                                              int64_t offset, bool negative_from_end) {
  if (!negative_from_end && offset == 0) return x;
  ::arrow::Datum d(x);
  if (negative_from_end) {
    ARROW_ASSIGN_OR_RAISE(
        auto mask, ::arrow::compute::CallFunction(
                       "less", {d, ::arrow::Datum(std::make_shared<::arrow::Int32Scalar>(0))},
                       nullptr, internal::KernelExecContext()));
    ARROW_ASSIGN_OR_RAISE(auto any, zelk::CallFunction("any", {mask}, nullptr));
    const auto& s = static_cast<const ::arrow::BooleanScalar&>(*any.scalar());
    // The answer of "any" is itself null when no row is valid; there is then nothing to add.
    if (s.is_valid && s.value) {
      ARROW_ASSIGN_OR_RAISE(
          auto added,
          ::arrow::compute::CallFunction(
              "add", {d, ::arrow::Datum(std::make_shared<::arrow::Int64Scalar>(length))}, nullptr,
              internal::KernelExecContext()));
      // Takes the raised value only where the mask is true: for -1, 4 with length 10, added is 9,
      // 14 and the outcome is 9, 4. A null row has a null mask and stays null.
      ARROW_ASSIGN_OR_RAISE(d, ::arrow::compute::CallFunction("if_else", {mask, added, d}, nullptr,
                                                              internal::KernelExecContext()));
    }
  }
  if (offset != 0) {
    ARROW_ASSIGN_OR_RAISE(
        d, ::arrow::compute::CallFunction(
               "subtract", {d, ::arrow::Datum(std::make_shared<::arrow::Int64Scalar>(offset))},
               nullptr, internal::KernelExecContext()));
  }
  return d.make_array();
}

// Function object handing adjusted positions to the gathers.
struct adjust_index {
  // Rows in the whole table, not in the chunk gathered from, since negative positions count from
  // the table's end.
  int64_t length;
  // First table row of the chunk gathered from, taken off after the length is added; 0 keeps
  // positions relative to the table.
  int64_t offset;
  bool negative_from_end;

  Result<std::shared_ptr<Array>> operator()(const std::shared_ptr<Array>& x) const {
    return DispatchByType(
        x->type_id(), kInts,
        [&](auto tag) {
          using T = DispatchedType<decltype(tag)>;
          if constexpr (std::is_signed_v<T>) {
            return adjust_index_impl<T>(x, length, offset, negative_from_end);
          } else {
            return adjust_unsigned<T>(x, offset);
          }
        },
        [&] { return adjust_generic(x, length, offset, negative_from_end); });
  }
};

// Reads position r of an integer index as a signed 64-bit key (a per-row read).
int64_t ReadKey(const ::arrow::ArrayData& data, int64_t r) {
  // The type is looked at on each read, and GetValues already allows for a slice's offset. The
  // default branch reads eight bytes as uint64, so the caller must have made sure that the type is
  // an integer, as TakeOrdered does.
  switch (data.type->id()) {
    case ::arrow::Type::INT8:
      return data.GetValues<int8_t>(1)[r];
    case ::arrow::Type::INT16:
      return data.GetValues<int16_t>(1)[r];
    case ::arrow::Type::INT32:
      return data.GetValues<int32_t>(1)[r];
    case ::arrow::Type::INT64:
      return data.GetValues<int64_t>(1)[r];
    case ::arrow::Type::UINT8:
      return data.GetValues<uint8_t>(1)[r];
    case ::arrow::Type::UINT16:
      return data.GetValues<uint16_t>(1)[r];
    case ::arrow::Type::UINT32:
      return data.GetValues<uint32_t>(1)[r];
    default:
      return static_cast<int64_t>(data.GetValues<uint64_t>(1)[r]);
  }
}

// One output column from pieces; pieces of differing index widths (some
// widened to int64) are brought to int64; no pieces give an empty column.
Result<std::shared_ptr<ChunkedArray>> AssemblePieces(ArrayVector pieces,
                                                     const std::shared_ptr<DataType>& type) {
  // With no pieces there is no type to read from them, which is the one case where the type
  // argument is used.
  if (pieces.empty()) return std::make_shared<ChunkedArray>(ArrayVector{}, type);
  bool same = true;
  for (const auto& p : pieces) same = same && p->type()->Equals(*pieces[0]->type());
  // A chunked array has one type for all its chunks, but index adjustment decides per piece: one
  // int8 piece may stay int8 while the next is widened to int64. If all pieces agree, their type
  // is kept, narrow or not.
  if (!same) {
    for (auto& p : pieces) {
      if (p->type_id() != ::arrow::Type::INT64) {
        ARROW_ASSIGN_OR_RAISE(
            p, ::arrow::compute::Cast(*p, ::arrow::int64(), ::arrow::compute::CastOptions::Safe(),
                                      internal::KernelExecContext()));
      }
    }
  }
  return ChunkedArray::Make(std::move(pieces));
}

}  // namespace

Result<std::shared_ptr<Array>> AdjustIndex(const std::shared_ptr<Array>& indices, int64_t length,
                                           int64_t offset, bool negative_from_end) {
  // For example, -1 with length 10 and offset 4 becomes 9 and then 5, the row within a chunk that
  // starts at table row 4.
  return adjust_index{length, offset, negative_from_end}(indices);
}

// ---------------------------------------------------------------------------
// Gathers
// ---------------------------------------------------------------------------
Result<std::vector<std::vector<ArrayVector>>> TakeOrdered(const ChunkedArrayVector& columns,
                                                          std::shared_ptr<ChunkedArray> lent,
                                                          bool parallel, bool check_boundary,
                                                          bool negative_from_end,
                                                          bool append_indices) {
  // Positions are checked, then gathered from: read once.
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<ChunkedArray> indices, Steady(lent));
  if (parallel) ZELK_LOG(3) << "TakeOrdered started\n";
  if (columns.empty()) return std::vector<std::vector<ArrayVector>>{};
  // Brings all columns to the same chunk borders, which is why the offsets taken from V[0] below
  // hold for every column.
  ARROW_ASSIGN_OR_RAISE(auto V, RechunkChunkedArraysConsistently(columns, 0, false, false));
  for (const auto& col : V) FetchDictionaries(*col);
  const size_t ncols = V.size();
  const size_t c = ncols + (append_indices ? 1 : 0);
  const int n = indices->num_chunks();
  // Indexed by column, then by index chunk. Task i writes only the entries [e][i], so tasks share
  // no slot and the outer vectors never grow while they run.
  std::vector<std::vector<ArrayVector>> result(c, std::vector<ArrayVector>(n));
  const int64_t length = V[0]->length();
  const int k = V[0]->num_chunks();
  // Running totals of the chunk lengths: lengths 3 and 4 give 0, 3, 7, and chunk j holds the table
  // rows from offsets[j] up to but not including offsets[j + 1].
  std::vector<int64_t> offsets(k + 1, 0);
  for (int j = 0; j < k; ++j) offsets[j + 1] = offsets[j] + V[0]->chunk(j)->length();
  auto options = ::arrow::compute::TakeOptions(check_boundary);

  // Walks one index chunk and the table chunks side by side. Positions must be non-decreasing
  // within the index chunk once negatives are adjusted; nothing here checks that, and Take calls
  // CheckSortedIndex first. Order between index chunks does not matter to the walk, since each
  // task starts again at the first table chunk.
  auto task = [&](int64_t i) -> Status {
    ::arrow::compute::ExecContext ctx(internal::KernelMemoryPool(), nullptr, nullptr);
    // Tasks are already the unit of parallel work, so the kernels inside one run serially.
    ctx.set_use_threads(false);
    const auto& x = indices->chunk(static_cast<int>(i));
    if (!::arrow::is_integer(*x->type())) return Status::NotImplemented("unsupported key type");
    // A null has no position by which to choose a table chunk. Take does not send nulls here,
    // because CheckSortedIndex reports them as Unsorted.
    if (x->null_count() > 0) return Status::NotImplemented("index includes null");
    const auto& xd = *x->data();
    const int64_t m = x->length();
    auto key = [&](int64_t r) {
      int64_t p = ReadKey(xd, r);
      return (negative_from_end && p < 0) ? p + length : p;
    };
    std::vector<ArrayVector> pieces(c);
    int64_t q = 0;
    // The cursor q only moves forward, so each position lands in one run. With offsets 0, 3, 7 and
    // positions 1, 2, 5, the first chunk takes 1 and 2, and the second takes 5, which becomes row
    // 2 of that chunk.
    for (int j = 0; j < k; ++j) {
      const int64_t start = q;
      while (q < m && key(q) < offsets[j + 1]) ++q;
      // No position falls in this chunk, so no empty pieces are made for it.
      if (q == start) continue;
      auto run = x->Slice(start, q - start);
      // Slice shares the index memory, and the adjustment copies only if some value changes. This
      // must use the same negative rule as key(), or rows would be looked up in the wrong chunk.
      ARROW_ASSIGN_OR_RAISE(auto a, (adjust_index{length, offsets[j], negative_from_end}(run)));
      for (size_t e = 0; e < ncols; ++e) {
        ARROW_ASSIGN_OR_RAISE(
            auto piece, zelk::CallFunction("array_take", {V[e]->chunk(j), a}, &options, &ctx));
        pieces[e].push_back(piece.make_array());
      }
      if (append_indices) {
        // Offset 0 keeps these as table positions with negatives resolved. They are added run by
        // run, so the index column has the same piece borders as the gathered columns.
        ARROW_ASSIGN_OR_RAISE(auto table_pos, (adjust_index{length, 0, negative_from_end}(run)));
        pieces[ncols].push_back(std::move(table_pos));
      }
    }
    // The last border equals the table length, so positions left over lie past the end. With 7
    // rows, position 7 stops here. This is an error whatever check_boundary says; the flag changes
    // only the message.
    if (q < m) {
      if (check_boundary) {
        return Status::IndexError("Index ", key(q), " out of bounds for a table of ", length,
                                  " rows");
      }
      return Status::IndexError("Index ", key(q), " out of bounds");
    }
    // Reached only when the whole index chunk has been gathered, so a failed task leaves its slots
    // empty.
    for (size_t e = 0; e < c; ++e) result[e][i] = std::move(pieces[e]);
    return Status::OK();
  };
  ARROW_RETURN_NOT_OK(RunTasks(parallel, n, task));
  if (parallel) ZELK_LOG(3) << "TakeOrdered finished\n";
  return result;
}

Result<ChunkedArrayVector> TakeRandom(const ChunkedArrayVector& columns,
                                      std::shared_ptr<ChunkedArray> lent, bool parallel,
                                      bool check_boundary, bool negative_from_end,
                                      bool append_indices) {
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<ChunkedArray> indices, Steady(lent));
  if (parallel) ZELK_LOG(3) << "TakeRandom started\n";
  if (columns.empty()) return ChunkedArrayVector{};
  const size_t ncols = columns.size();
  const size_t c = ncols + (append_indices ? 1 : 0);
  const int64_t n = indices->length();
  const int64_t length = columns[0]->length();
  for (const auto& col : columns) {
    // Positions are checked against the first column only.
    if (col->length() != length) {
      return Status::NotImplemented("All ChunkedArrays in groups must have the same length.");
    }
  }
  // A copy of the pointers, so putting in an empty chunk below does not alter the caller's vector.
  ChunkedArrayVector inputs = columns;
  for (auto& col : inputs) {
    // A column may have a type but no chunks. It is given one empty chunk so that Concatenate has
    // an array to work from.
    if (col->num_chunks() == 0) {
      ARROW_ASSIGN_OR_RAISE(col, ChunkedArray::MakeEmpty(col->type()));
    }
  }
  // Positions may jump anywhere, so each column is first joined into one array. This costs a copy
  // of the data but spares a chunk lookup for every row.
  ARROW_ASSIGN_OR_RAISE(auto values, Concatenate(inputs, parallel));
  for (const auto& v : values) FetchDictionaries(ChunkedArray(v));
  // In the serial case a single task covers all n positions.
  int64_t P = 1, S = n;
  if (parallel) {
    ZELK_LOG(3) << "TakeRandom::Concatenate finished\n";
    P = GetPoolCapacity();
    // P slices of S rows have to cover all n positions, since rows beyond P * S would belong to no
    // task: 10 positions over 4 tasks need S of at least 3, giving 3, 3, 3 and 1.
    S = SliceLength(n, P);
  }
  auto options = ::arrow::compute::TakeOptions(check_boundary);
  // Indexed by task first, then by column, the reverse of TakeOrdered. Each task appends to its
  // own lists only, so no lock is needed.
  std::vector<std::vector<ArrayVector>> slots(P, std::vector<ArrayVector>(c));
  auto task = [&](int64_t i) -> Status {
    const int64_t begin = i * S;
    const int64_t end = std::min(begin + S, n);
    // With few positions the last tasks may have nothing to do: for n = 5 and S = 2, task 3 would
    // begin at 6.
    if (begin >= end) return Status::OK();
    ::arrow::compute::ExecContext ctx(internal::KernelMemoryPool());
    ctx.set_use_threads(false);
    auto s = SliceChunkedArray(indices, begin, end - begin);
    // A slice can cross borders between index chunks, and each part is gathered by itself, in
    // order.
    for (const auto& x : s->chunks()) {
      if (x->length() == 0) continue;
      // The offset is 0 because the joined arrays start at table row 0; only negative positions
      // change.
      ARROW_ASSIGN_OR_RAISE(auto a, (adjust_index{length, 0, negative_from_end}(x)));
      for (size_t e = 0; e < ncols; ++e) {
        ARROW_ASSIGN_OR_RAISE(auto piece, ::arrow::compute::Take(*values[e], *a, options, &ctx));
        slots[i][e].push_back(std::move(piece));
      }
      // Pushed in the same round as the gathered pieces, so row r of the index column belongs to
      // row r of the others. These are the adjusted positions, not the ones passed in.
      if (append_indices) slots[i][ncols].push_back(a);
    }
    return Status::OK();
  };
  ARROW_RETURN_NOT_OK(RunTasks(parallel, P, task));
  ChunkedArrayVector out(c);
  for (size_t e = 0; e < c; ++e) {
    ArrayVector pieces;
    // Goes by task number, not by who finished first, which restores the order of the index.
    for (int64_t i = 0; i < P; ++i) {
      for (auto& p : slots[i][e]) pieces.push_back(std::move(p));
    }
    ARROW_ASSIGN_OR_RAISE(out[e], AssemblePieces(std::move(pieces),
                                                 e < ncols ? columns[e]->type() : indices->type()));
  }
  if (parallel) ZELK_LOG(3) << "TakeRandom finished\n";
  return out;
}

// Chooses between the two gathers by the order of the index: sorted positions are gathered chunk
// by chunk without joining the columns, all others go through TakeRandom. Rows come out in index
// order either way, but their chunk borders can differ.
Result<ChunkedArrayVector> Take(const ChunkedArrayVector& columns,
                                std::shared_ptr<ChunkedArray> lent, bool parallel,
                                bool check_boundary, bool negative_from_end, bool append_indices) {
  if (columns.empty()) return ChunkedArrayVector{};
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<ChunkedArray> indices, Steady(lent));
  const int64_t length = columns[0]->length();
  ARROW_ASSIGN_OR_RAISE(
      auto order, CheckSortedIndex(indices, parallel, check_boundary, length, negative_from_end));
  Result<ChunkedArrayVector> result;
  // Only a fully Sorted index goes this way. ChunkSorted, Unsorted and Unchecked all take the
  // other branch, and with them every index that has nulls, which TakeOrdered refuses.
  if (order == ArrayOrder::Sorted) {
    auto ordered =
        TakeOrdered(columns, indices, parallel, check_boundary, negative_from_end, append_indices);
    if (ordered.ok()) {
      ChunkedArrayVector out;
      for (size_t e = 0; e < ordered->size(); ++e) {
        ArrayVector pieces;
        // One list per index chunk, taken in index order, so joining them end to end keeps the
        // order of the rows.
        for (auto& list : (*ordered)[e]) {
          for (auto& p : list) pieces.push_back(std::move(p));
        }
        ARROW_ASSIGN_OR_RAISE(
            auto col, AssemblePieces(std::move(pieces),
                                     e < columns.size() ? columns[e]->type() : indices->type()));
        out.push_back(std::move(col));
      }
      return out;
    }
    // A failed ordered gather is reported, not tried again with TakeRandom.
    result = ordered.status();
  } else {
    result =
        TakeRandom(columns, indices, parallel, check_boundary, negative_from_end, append_indices);
    if (result.ok()) return result;
  }
  // Gives both routes the same message for a position outside the table; the position named in the
  // inner error is dropped. Other errors pass through unchanged.
  if (result.status().IsIndexError()) {
    return IndexError("indices are out-of-bounds");
  }
  return result.status();
}

}  // namespace internal
}  // namespace zelk
