// Row-wise nullity over several columns, computed from validity bitmaps only.
//
// Chunk level: the validity bitmaps of the arrays are combined word-wise into
// one scratch bitmap (AND / OR) or counted per row, then spread into an int32
// array of one value per row. Column level: the columns are cut at common
// chunk boundaries and the rows into one slice per pool thread.
#include <cstring>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/util/bitmap_ops.h>

#include "zelk/compute/function.h"
#include "zelk/compute/reductions.h"
#include "zelk/parallel.h"
#include "zelk/selection/nullity.h"
#include "zelk/utils.h"

namespace zelk {

namespace {

using arrow::Array;
using arrow::ArrayVector;
using arrow::ChunkedArray;
using ChunkedArrayVector = std::vector<std::shared_ptr<ChunkedArray>>;
using arrow::Result;
using arrow::Status;

// How an array's validity reads: a bitmap with an offset, or a constant bit.
struct Validity {
  // Borrowed pointer into the array's own buffer, so the array must outlive this record. Null
  // means that `constant` applies instead.
  const uint8_t* bits = nullptr;
  // Counted in bits, not bytes, from the start of `bits`. It is needed because a sliced array
  // shares its parent's bitmap.
  int64_t offset = 0;
  bool constant = true;
};

// The null test comes from comparing null count with length, so an array without a bitmap is
// either all valid or all null. An empty array has length 0 and reads as valid, which no row ever
// sees.
Validity ValidityOf(const Array& a) {
  Validity v;
  const auto& buf = a.data()->buffers.empty() ? nullptr : a.data()->buffers[0];
  if (buf != nullptr) {
    v.bits = buf->data();
    v.offset = a.offset();
  } else {
    // No bitmap: Arrow's null type (every value null) or no nulls at all.
    v.constant = !(a.length() > 0 && a.null_count() == a.length());
  }
  return v;
}

// The n validity bits of `v` copied to `dest` at bit 0.
void CopyBits(const Validity& v, int64_t n, uint8_t* dest) {
  if (v.bits != nullptr) {
    arrow::internal::CopyBitmap(v.bits, v.offset, n, dest, 0);
  } else {
    // Whole bytes are filled, so for n = 10 the six bits after the last row are set as well.
    // Readers must stop at bit n.
    std::memset(dest, v.constant ? 0xFF : 0, arrow::bit_util::BytesForBits(n));
  }
}

// The values are not set here. A caller has to write all n of them, or zero them before adding to
// them.
Result<std::shared_ptr<arrow::ResizableBuffer>> AllocateInt32(int64_t n) {
  ARROW_ASSIGN_OR_RAISE(auto buf, internal::AllocateMutableBufferWithoutZeroPadding(
                                      n * static_cast<int64_t>(sizeof(int32_t)), nullptr));
  return std::shared_ptr<arrow::ResizableBuffer>(std::move(buf));
}

// The absent validity buffer and the null count of 0 go together: results never hold nulls, so
// later equality and division steps give a value for every row.
std::shared_ptr<Array> Int32Result(int64_t n, std::shared_ptr<arrow::Buffer> values) {
  return arrow::MakeArray(
      arrow::ArrayData::Make(arrow::int32(), n, {nullptr, std::move(values)}, 0, 0));
}

Result<std::shared_ptr<Array>> EmptyInt32() {
  return arrow::MakeEmptyArray(arrow::int32(), internal::KernelMemoryPool());
}

// out[r] = bit r of `bits` (one byte read per eight rows).
void SpreadBits(const uint8_t* bits, int64_t n, int32_t* out) {
  // Full bytes go through the fixed loop of eight and the rest bit by bit. With n = 10, byte 0
  // gives rows 0 to 7 and the tail loop reads rows 8 and 9 from byte 1.
  const int64_t whole = n / 8;
  for (int64_t w = 0; w < whole; ++w) {
    const uint8_t b = bits[w];
    int32_t* o = out + 8 * w;
    for (int j = 0; j < 8; ++j) o[j] = (b >> j) & 1;
  }
  for (int64_t r = whole * 8; r < n; ++r) out[r] = (bits[r >> 3] >> (r & 7)) & 1;
}

// out[r] += 1 - bit r of `bits`.
void AddNullBits(const uint8_t* bits, int64_t n, int32_t* out) {
  const int64_t whole = n / 8;
  for (int64_t w = 0; w < whole; ++w) {
    // `~` works on a promoted int, so the cast cuts the result back to eight bits. After the
    // inversion a set bit marks a null: 0b11111101 becomes 0b00000010 and only row 1 of the byte
    // is raised.
    const uint8_t b = static_cast<uint8_t>(~bits[w]);
    int32_t* o = out + 8 * w;
    for (int j = 0; j < 8; ++j) o[j] += (b >> j) & 1;
  }
  for (int64_t r = whole * 8; r < n; ++r) out[r] += 1 - ((bits[r >> 3] >> (r & 7)) & 1);
}

// ---------------------------------------------------------------------------
// Over consistently chunked columns
// ---------------------------------------------------------------------------
using ChunkStep = std::function<Result<ArrayVector>(const ChunkedArrayVector&)>;

// Needs at least one column, and chunk k of every column must cover the same rows, since chunks
// are paired by index alone. In the result 1 stands for valid: with `flag` false all columns are
// valid in the row, with `flag` true at least one is.
Result<ArrayVector> compute_row_wise_logical_op_impl(const ChunkedArrayVector& columns, bool flag) {
  ArrayVector out;
  const int num_chunks = columns[0]->num_chunks();
  for (int k = 0; k < num_chunks; ++k) {
    const int64_t m = columns[0]->chunk(k)->length();
    ArrayVector gathered;
    for (const auto& col : columns) {
      // A chunk without nulls leaves an AND unchanged, so it can be left out. For an OR it settles
      // the answer, which the size comparison below detects.
      if (col->chunk(k)->null_count() > 0) gathered.push_back(col->chunk(k));
    }
    // For example, with `flag` true and three columns of which two have nulls in this chunk, the
    // third is valid in every row, so the OR is 1 throughout and no bitmap is read.
    if (gathered.empty() || (flag && gathered.size() < columns.size())) {
      // Every row has a valid value (AND over none, or OR with a valid chunk).
      ARROW_ASSIGN_OR_RAISE(auto a, arrow::MakeArrayFromScalar(arrow::Int32Scalar(1), m,
                                                               internal::KernelMemoryPool()));
      out.push_back(std::move(a));
    } else {
      ARROW_ASSIGN_OR_RAISE(auto a, compute_chunk_row_wise_logical_op(gathered, flag));
      out.push_back(std::move(a));
    }
  }
  return out;
}

// Has the same chunk pairing precondition as the logical variant. Chunks without nulls would add 0
// to each row, so only the others are passed on.
Result<ArrayVector> compute_row_wise_null_count_impl(const ChunkedArrayVector& columns) {
  ArrayVector out;
  const int num_chunks = columns[0]->num_chunks();
  for (int k = 0; k < num_chunks; ++k) {
    const int64_t m = columns[0]->chunk(k)->length();
    ArrayVector gathered;
    for (const auto& col : columns) {
      if (col->chunk(k)->null_count() > 0) gathered.push_back(col->chunk(k));
    }
    if (gathered.empty()) {
      ARROW_ASSIGN_OR_RAISE(auto a, arrow::MakeArrayFromScalar(arrow::Int32Scalar(0), m,
                                                               internal::KernelMemoryPool()));
      out.push_back(std::move(a));
    } else {
      ARROW_ASSIGN_OR_RAISE(auto a, compute_chunk_row_wise_null_count(gathered));
      out.push_back(std::move(a));
    }
  }
  return out;
}

// Rechunks, then runs `step` over one row slice per pool thread (or once).
Result<std::shared_ptr<ChunkedArray>> RunRowWise(const ChunkedArrayVector& columns,
                                                 arrow::compute::ExecContext* ctx,
                                                 const ChunkStep& step) {
  // Returning here also protects the later reads of element 0, here and in the step functions.
  if (columns.empty()) return ChunkedArray::MakeEmpty(arrow::int32(), internal::KernelMemoryPool());
  // The step functions index chunk k across all columns, so the common boundaries must exist
  // before any step or slice runs.
  ARROW_ASSIGN_OR_RAISE(auto rechunked,
                        internal::RechunkChunkedArraysConsistently(columns, 0, false, false));
  const int P = internal::GetPoolCapacity();
  ArrayVector chunks;
  if (ctx->use_threads() && P != 1) {
    const int64_t n = rechunked[0]->length();
    const int64_t S = internal::SliceLength(n, P);
    // Each task writes only its own slot, so no lock is needed, and the slot index records the row
    // order whatever order the tasks finish in.
    std::vector<ArrayVector> slots(P);
    ARROW_RETURN_NOT_OK(internal::ParallelFor(P, [&](int64_t i) -> Status {
      // The last slice may be shorter. With n = 10, P = 4 and S = 3 the tasks get 3, 3, 3 and 1
      // rows.
      const int64_t c = std::min(S, n - i * S);
      // With few rows the later tasks start at or past the end; their slots stay empty and add no
      // chunk.
      if (c <= 0) return Status::OK();
      ChunkedArrayVector sliced;
      sliced.reserve(rechunked.size());
      // Every column is cut at the same rows, which keeps the chunks of the slices paired for
      // `step`.
      for (const auto& col : rechunked) sliced.push_back(SliceChunkedArray(col, i * S, c));
      ARROW_ASSIGN_OR_RAISE(slots[i], step(sliced));
      return Status::OK();
    }));
    // Joining by slot index puts the rows back in input order.
    for (auto& s : slots) {
      for (auto& a : s) chunks.push_back(std::move(a));
    }
  } else {
    ARROW_ASSIGN_OR_RAISE(chunks, step(rechunked));
  }
  // The type is passed explicitly because it could not be inferred from an empty list of chunks.
  return ChunkedArray::Make(std::move(chunks), arrow::int32());
}

}  // namespace

// ---------------------------------------------------------------------------
// Chunk level
// ---------------------------------------------------------------------------
Result<std::shared_ptr<Array>> compute_chunk_row_wise_logical_op(const ArrayVector& arrays,
                                                                 bool flag) {
  if (arrays.empty()) return EmptyInt32();
  // The first array sets the row count. The others must have the same length, which is not checked
  // here.
  const int64_t n = arrays[0]->length();
  const int64_t nbytes = arrow::bit_util::BytesForBits(n);
  // The extra byte keeps the vectors non-empty, so `data()` gives a usable pointer even for zero
  // rows.
  const size_t scratch = static_cast<size_t>(nbytes) + 1;
  std::vector<uint8_t> acc(scratch), next(scratch), tmp(scratch);
  CopyBits(ValidityOf(*arrays[0]), n, acc.data());
  for (size_t i = 1; i < arrays.size(); ++i) {
    const Validity v = ValidityOf(*arrays[i]);
    const uint8_t* bits = v.bits;
    int64_t offset = v.offset;
    // The bitmap functions need real bits, so a constant validity is first written out to `tmp`,
    // starting at bit 0.
    if (bits == nullptr) {
      CopyBits(v, n, tmp.data());
      bits = tmp.data();
      offset = 0;
    }
    if (flag) {
      arrow::internal::BitmapOr(acc.data(), 0, bits, offset, n, 0, next.data());
    } else {
      arrow::internal::BitmapAnd(acc.data(), 0, bits, offset, n, 0, next.data());
    }
    // The combined bits were written to `next`, so the swap makes them the accumulator for the
    // next array. Input and output are never the same buffer, and no allocation is made per array.
    std::swap(acc, next);
  }
  ARROW_ASSIGN_OR_RAISE(auto values, AllocateInt32(n));
  SpreadBits(acc.data(), n, reinterpret_cast<int32_t*>(values->mutable_data()));
  return Int32Result(n, std::move(values));
}

Result<std::shared_ptr<Array>> compute_chunk_row_wise_null_count(const ArrayVector& arrays) {
  if (arrays.empty()) return EmptyInt32();
  const int64_t n = arrays[0]->length();
  ARROW_ASSIGN_OR_RAISE(auto values, AllocateInt32(n));
  auto* out = reinterpret_cast<int32_t*>(values->mutable_data());
  // AddNullBits adds to what is there, so the counts must start at zero.
  if (n > 0) std::memset(out, 0, n * sizeof(int32_t));
  std::vector<uint8_t> bits(static_cast<size_t>(arrow::bit_util::BytesForBits(n)) + 1);
  for (const auto& a : arrays) {
    const Validity v = ValidityOf(*a);
    // A byte-aligned bitmap can be read in place: offset 16 starts at byte 2. An offset such as 5
    // would put row 0 in the middle of a byte, so those bits are copied to bit 0 first.
    if (v.bits != nullptr && v.offset % 8 == 0) {
      AddNullBits(v.bits + v.offset / 8, n, out);
    } else {
      CopyBits(v, n, bits.data());
      AddNullBits(bits.data(), n, out);
    }
  }
  return Int32Result(n, std::move(values));
}

// ---------------------------------------------------------------------------
// Column level
// ---------------------------------------------------------------------------
Result<std::shared_ptr<ChunkedArray>> HorizontalNullityAggregator(
    const ChunkedArrayVector& columns, const std::string& func, arrow::compute::ExecContext* ctx) {
  if (columns.empty()) return Status::Invalid("columns is empty");
  // The catalogue's row-wise reductions; here they count nulls.
  const ReductionInfo* reduction = FindReduction(func);
  if (reduction == nullptr || !reduction->rowwise) {
    return Status::NotImplemented("HorizontalNullityAggregator doesn't support: ", func);
  }
  using Fn = Reduction;
  const Fn fn = reduction->id;
  // Runs before the first dereference of a column, including the length read below.
  for (const auto& col : columns) {
    if (col == nullptr) return Status::Invalid("column is null");
  }
  // Declared at function scope because `ctx` may point to it until the function returns.
  arrow::compute::ExecContext default_ctx(internal::KernelMemoryPool());
  if (ctx == nullptr) ctx = &default_ctx;
  const int64_t n = columns[0]->length();
  ChunkedArrayVector selected;
  // Columns without nulls cannot change "any" or a count, so they are dropped. The mean must still
  // divide by the full number of columns.
  for (const auto& col : columns) {
    if (col->null_count() > 0) selected.push_back(col);
  }
  // One column without nulls makes "all" false in every row. Past this point, "all" therefore
  // works on the complete set of columns.
  if (selected.empty() || (fn == Fn::kAll && selected.size() < columns.size())) {
    // The constant's type has to match what the computed path returns for the same function, so
    // that the result type does not depend on the data.
    switch (fn) {
      case Fn::kAll:
      case Fn::kAny:
        return MakeChunkedArrayFromScalar(arrow::BooleanScalar(false), n);
      case Fn::kMean:
        return MakeChunkedArrayFromScalar(arrow::DoubleScalar(0.0), n);
      default:
        return MakeChunkedArrayFromScalar(arrow::Int32Scalar(0), n);
    }
  }
  switch (fn) {
    // The AND is 1 only where every selected column is valid, so a value other than 1 means some
    // null. Validity bits 1 and 0 give 0, hence true.
    case Fn::kAny: {
      ARROW_ASSIGN_OR_RAISE(auto valid, RunRowWise(selected, ctx, [](const ChunkedArrayVector& c) {
                              return compute_row_wise_logical_op_impl(c, false);
                            }));
      ARROW_ASSIGN_OR_RAISE(
          auto out,
          zelk::CallFunction("not_equal", {valid, arrow::Datum(int32_t{1})}, nullptr, ctx));
      return out.chunked_array();
    }
    // The OR is 0 only where no column is valid, so comparing with 0 gives the rows that are null
    // throughout.
    case Fn::kAll: {
      ARROW_ASSIGN_OR_RAISE(auto valid, RunRowWise(selected, ctx, [](const ChunkedArrayVector& c) {
                              return compute_row_wise_logical_op_impl(c, true);
                            }));
      ARROW_ASSIGN_OR_RAISE(
          auto out, zelk::CallFunction("equal", {valid, arrow::Datum(int32_t{0})}, nullptr, ctx));
      return out.chunked_array();
    }
    default:
      break;
  }
  ARROW_ASSIGN_OR_RAISE(auto counts, RunRowWise(selected, ctx, [](const ChunkedArrayVector& c) {
                          return compute_row_wise_null_count_impl(c);
                        }));
  if (fn != Fn::kMean) return counts;
  // The cast comes first because dividing integer counts by an integer would truncate: 1 null in 3
  // columns must give 0.333..., not 0.
  ARROW_ASSIGN_OR_RAISE(auto as_double, CastChunkedArray(counts, arrow::float64()));
  ARROW_ASSIGN_OR_RAISE(
      auto out,
      zelk::CallFunction("divide", {as_double, arrow::Datum(static_cast<int64_t>(columns.size()))},
                         nullptr));
  return out.chunked_array();
}

}  // namespace zelk
