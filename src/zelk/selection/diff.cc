// Shift and diff of a column set.
//
// A shift is zero-copy: the kept rows are a slice of the column and the
// vacated rows one extra chunk of nulls. A diff subtracts two zero-copy slices
// of the same column with one element-wise compute call.
#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "zelk/compute/function.h"
#include "zelk/compute/categories_kept.h"
#include "zelk/selection/selection.h"
#include "zelk/text/time_units.h"
#include "zelk/utils.h"

namespace zelk {

namespace {

using arrow::ChunkedArray;
using arrow::Result;
using arrow::Status;

Status CheckColumns(const ChunkedArrayVector& columns) {
  if (columns.empty()) return Status::Invalid("columns is empty");
  for (const auto& col : columns) {
    if (col == nullptr) return Status::Invalid("column is null");
  }
  const int64_t n = columns[0]->length();
  for (const auto& col : columns) {
    if (col->length() != n) return Status::Invalid("length of column is not same");
  }
  return Status::OK();
}

// |p| without overflow for the most negative value.
uint64_t Magnitude(int64_t p) {
  return p < 0 ? uint64_t{0} - static_cast<uint64_t>(p) : static_cast<uint64_t>(p);
}

// The chunks of `fill` before or after the chunks of `body`.
Result<std::shared_ptr<ChunkedArray>> Join(const std::shared_ptr<ChunkedArray>& fill,
                                           const std::shared_ptr<ChunkedArray>& body,
                                           bool fill_first) {
  arrow::ArrayVector chunks;
  const auto& first = fill_first ? fill : body;
  const auto& second = fill_first ? body : fill;
  for (const auto& c : first->chunks()) chunks.push_back(c);
  for (const auto& c : second->chunks()) chunks.push_back(c);
  return ChunkedArray::Make(std::move(chunks), fill->type());
}

Result<std::shared_ptr<ChunkedArray>> ShiftColumn(const std::shared_ptr<ChunkedArray>& x,
                                                  int64_t p) {
  const int64_t N = x->length();
  if (p == 0) return x;
  // The rows shifted in are nulls of the column's own type; a categorical's
  // carry its categories, so that they stay when no value is left.
  if (Magnitude(p) >= static_cast<uint64_t>(N)) return NullsLike(*x, N);
  const int64_t m = static_cast<int64_t>(Magnitude(p));
  ARROW_ASSIGN_OR_RAISE(auto fill, NullsLike(*x, m));
  auto kept = p > 0 ? SliceChunkedArray(x, 0, N - m) : SliceChunkedArray(x, m, N - m);
  return Join(fill, kept, /*fill_first=*/p > 0);
}

Result<std::shared_ptr<ChunkedArray>> DiffColumn(const std::shared_ptr<ChunkedArray>& x, int64_t p,
                                                 bool parallel) {
  const int64_t N = x->length();
  const auto& T = x->type();
  if (p != 0 && Magnitude(p) < static_cast<uint64_t>(N)) {
    const int64_t m = static_cast<int64_t>(Magnitude(p));
    arrow::compute::ExecContext ctx(internal::KernelMemoryPool());
    ctx.set_use_threads(parallel);
    auto A = p > 0 ? SliceChunkedArray(x, m, N - m) : SliceChunkedArray(x, 0, N - m);
    auto B = p > 0 ? SliceChunkedArray(x, 0, N - m) : SliceChunkedArray(x, m, N - m);
    // Times subtract within int64 as pandas' do (OverflowError beyond it).
    const bool times = T->id() == arrow::Type::TIMESTAMP || T->id() == arrow::Type::DURATION;
    ARROW_ASSIGN_OR_RAISE(auto d, times ? TimeSum("subtract", A, B)
                                        : zelk::CallFunction("subtract", {A, B}, nullptr, &ctx));
    std::shared_ptr<ChunkedArray> D = d.chunked_array();
    ARROW_ASSIGN_OR_RAISE(auto fill, MakeChunkedArrayOfNull(m, D->type()));
    return Join(fill, D, /*fill_first=*/p > 0);
  }
  std::shared_ptr<arrow::DataType> R = T;
  if (T->id() == arrow::Type::TIMESTAMP) {
    R = arrow::duration(arrow::TimeUnit::NANO);
  }
  if (p != 0) return MakeChunkedArrayOfNull(N, R);

  // periods 0: zero in every valid row, nulls stay null.
  if (arrow::is_integer(T->id())) R = arrow::float64();
  ARROW_ASSIGN_OR_RAISE(auto zero, arrow::MakeScalar(R, 0));
  auto null = arrow::MakeNullScalar(R);
  if (x->null_count() == 0) return MakeChunkedArrayFromScalar(*zero, x, parallel);
  if (x->null_count() == N) return MakeChunkedArrayFromScalar(*null, x, parallel);
  ARROW_ASSIGN_OR_RAISE(auto is_null, zelk::CallFunction("is_null", {x}, nullptr));
  ARROW_ASSIGN_OR_RAISE(auto out, zelk::CallFunction("if_else", {is_null, null, zero}, nullptr));
  return out.chunked_array();
}

}  // namespace

Result<ChunkedArrayVector> Shift(const ChunkedArrayVector& columns, const ShiftOptions* options) {
  ZELK_LOG(3) << "Shift\n";
  static const ShiftOptions kDefaults;
  const ShiftOptions& opts = options != nullptr ? *options : kDefaults;
  ARROW_RETURN_NOT_OK(CheckColumns(columns));
  ChunkedArrayVector out;
  out.reserve(columns.size());
  for (const auto& col : columns) {
    ARROW_ASSIGN_OR_RAISE(auto r, ShiftColumn(col, opts.periods));
    out.push_back(std::move(r));
  }
  return out;
}

Result<ChunkedArrayVector> Diff(const ChunkedArrayVector& columns, const ShiftOptions* options) {
  ZELK_LOG(3) << "Diff\n";
  static const ShiftOptions kDefaults;
  const ShiftOptions& opts = options != nullptr ? *options : kDefaults;
  ARROW_RETURN_NOT_OK(CheckColumns(columns));
  ChunkedArrayVector out;
  out.reserve(columns.size());
  for (const auto& col : columns) {
    ARROW_ASSIGN_OR_RAISE(auto r, DiffColumn(col, opts.periods, opts.parallel));
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace zelk
