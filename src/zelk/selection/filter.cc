// Filter of a column set by a boolean mask.
//
// The rows are cut into one slice per pool thread (always P slices, so the
// chunking of the result does not depend on `parallel`). Each slice aligns the
// chunk boundaries of the mask and the columns and turns every mask chunk into
// take indices; then every aligned chunk that keeps a row is gathered with
// "array_take" as one task. The result is never concatenated: output chunk c
// of every column comes from the same aligned input chunk.
#include <arrow/api.h>
#include <arrow/array/util.h>
#include <arrow/compute/api.h>
#include <arrow/util/thread_pool.h>

#include "zelk/compute/function.h"
#include "zelk/parallel.h"
#include "zelk/selection/selection.h"
#include "zelk/utils.h"

namespace zelk {

namespace {

using arrow::Array;
using arrow::ArrayData;
using arrow::ChunkedArray;
using arrow::Result;
using arrow::Status;

// The kept chunks of one slice: take indices, per-column chunk data and the
// input row of each chunk's first row.
struct SliceSlot {
  std::vector<std::shared_ptr<Array>> indices;
  std::vector<std::vector<std::shared_ptr<ArrayData>>> columns;
  std::vector<int64_t> starts;
};

Status FilterSlice(const ChunkedArrayVector& columns, const std::shared_ptr<ChunkedArray>& mask,
                   int64_t begin, int64_t end, SliceSlot* slot) {
  if (end <= begin) return Status::OK();
  const int64_t len = end - begin;
  const size_t ncol = columns.size();
  std::vector<arrow::ArrayVector> lists;
  lists.reserve(ncol + 1);
  for (const auto& col : columns) lists.push_back(SliceChunkedArray(col, begin, len)->chunks());
  lists.push_back(SliceChunkedArray(mask, begin, len)->chunks());
  std::vector<arrow::ArrayVector> aligned = arrow::internal::RechunkArraysConsistently(lists);
  const arrow::ArrayVector& mask_chunks = aligned.back();
  slot->columns.assign(ncol, {});
  int64_t chunk_start = begin;
  for (size_t k = 0; k < mask_chunks.size(); ++k) {
    const auto& m = mask_chunks[k];
    const int64_t m_len = m->length();
    arrow::ArraySpan span(*m->data());
    ARROW_ASSIGN_OR_RAISE(
        auto idx, arrow::compute::internal::GetTakeIndices(
                      span, arrow::compute::FilterOptions::DROP, internal::KernelMemoryPool()));
    if (idx->length > 0) {
      slot->indices.push_back(arrow::MakeArray(idx));
      for (size_t j = 0; j < ncol; ++j) slot->columns[j].push_back(aligned[j][k]->data());
      slot->starts.push_back(chunk_start);
    }
    chunk_start += m_len;
  }
  return Status::OK();
}

}  // namespace

Result<ChunkedArrayVector> FilterColumns(const ChunkedArrayVector& columns,
                                         const std::shared_ptr<ChunkedArray>& mask,
                                         const FilterOptions* options) {
  static const FilterOptions kDefaults;
  const FilterOptions& opts = options != nullptr ? *options : kDefaults;
  if (opts.parallel) ZELK_LOG(3) << "FilterColumns\n";
  if (mask == nullptr) return Status::Invalid("mask is null");
  if (!opts.nulls_as_false && mask->null_count() > 0) {
    return Status::Invalid("ValueError: Cannot mask with non-boolean array containing NA / NaN values");
  }
  if (mask->type()->id() != arrow::Type::BOOL) {
    return Status::Invalid("TypeError: mask must be boolean, got ", mask->type()->ToString());
  }
  const int64_t length = mask->length();
  for (const auto& col : columns) {
    if (col == nullptr || col->length() != length) {
      return Status::Invalid("length of column is not same");
    }
    internal::FetchDictionaries(*col);
  }

  // Per-slice phase: P slices of ceil(L / P) rows.
  const int64_t P = internal::GetPoolCapacity();
  const int64_t S = internal::SliceLength(length, P);
  std::vector<SliceSlot> slots(static_cast<size_t>(P));
  ARROW_RETURN_NOT_OK(internal::RunTasks(opts.parallel, P, [&](int64_t i) {
    const int64_t begin = std::min(length, i * S);
    const int64_t end = std::min(length, begin + S);
    return FilterSlice(columns, mask, begin, end, &slots[i]);
  }));

  // Gathering in slice order keeps the input row order.
  std::vector<std::shared_ptr<Array>> indices;
  std::vector<std::vector<std::shared_ptr<ArrayData>>> column_chunks(columns.size());
  std::vector<int64_t> starts;
  for (auto& slot : slots) {
    for (size_t c = 0; c < slot.indices.size(); ++c) {
      indices.push_back(std::move(slot.indices[c]));
      starts.push_back(slot.starts[c]);
      for (size_t j = 0; j < columns.size(); ++j) {
        column_chunks[j].push_back(std::move(slot.columns[j][c]));
      }
    }
  }
  const int64_t n = static_cast<int64_t>(indices.size());
  ChunkedArrayVector result;
  result.reserve(columns.size() + (opts.with_positions ? 1 : 0));
  if (n == 0) {
    if (opts.with_positions) {
      ARROW_ASSIGN_OR_RAISE(auto empty, ChunkedArray::MakeEmpty(arrow::int64()));
      result.push_back(std::move(empty));
    }
    for (const auto& col : columns) {
      ARROW_ASSIGN_OR_RAISE(auto empty,
                            ChunkedArray::MakeEmpty(col->type(), internal::KernelMemoryPool()));
      result.push_back(std::move(empty));
    }
    return result;
  }

  // Per-chunk phase: one take per kept chunk and column.
  std::vector<std::shared_ptr<Array>> positions(opts.with_positions ? n : 0);
  std::vector<arrow::ArrayVector> outputs(columns.size(), arrow::ArrayVector(n));
  ARROW_RETURN_NOT_OK(internal::RunTasks(opts.parallel, n, [&](int64_t c) -> Status {
    arrow::compute::ExecContext ctx(internal::KernelMemoryPool());
    ctx.set_use_threads(false);
    ctx.set_preallocate_contiguous(false);
    if (opts.with_positions) {
      ARROW_ASSIGN_OR_RAISE(
          auto pos, zelk::CallFunction("add", {indices[c], std::make_shared<arrow::Int64Scalar>(starts[c])},
                                 nullptr, &ctx));
      positions[c] = pos.make_array();
    }
    const auto take_options = arrow::compute::TakeOptions::NoBoundsCheck();
    for (size_t j = 0; j < columns.size(); ++j) {
      const std::vector<arrow::Datum> args = {arrow::MakeArray(column_chunks[j][c]), indices[c]};
      ARROW_ASSIGN_OR_RAISE(auto taken, zelk::CallFunction("array_take", args, &take_options, &ctx));
      outputs[j][c] = taken.make_array();
    }
    return Status::OK();
  }));

  if (opts.with_positions) {
    ARROW_ASSIGN_OR_RAISE(auto pos, ChunkedArray::Make(std::move(positions)));
    result.push_back(std::move(pos));
  }
  for (size_t j = 0; j < columns.size(); ++j) {
    ARROW_ASSIGN_OR_RAISE(auto col, ChunkedArray::Make(std::move(outputs[j]), columns[j]->type()));
    result.push_back(std::move(col));
  }
  return result;
}

}  // namespace zelk
