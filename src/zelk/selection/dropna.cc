// Row-wise dropna: rows with too few valid values among the tested columns are
// dropped, chunk by chunk in parallel row slices, with the chunk-level
// nullity operations. Chunks that lose no row are shared, not copied.
#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "zelk/compute/categories_kept.h"
#include "zelk/log.h"
#include "zelk/parallel.h"
#include "zelk/selection/nullity.h"
#include "zelk/selection/selection.h"
#include "zelk/utils.h"

namespace zelk {

namespace {

using arrow::Array;
using arrow::ArrayVector;
using arrow::ChunkedArray;
using arrow::Result;
using arrow::Status;

// One kept piece: one array per column, the kept rows of one chunk.
using Piece = ArrayVector;

// Needs every column to have the same chunk layout, since one chunk number and one list of
// chunk-local rows serve them all. Dropna sees to this by rechunking before anything is cut.
Result<Piece> keep_all_or_filter(const ChunkedArrayVector& columns, bool keep_all,
                                 const std::vector<int64_t>& kept, int chunk) {
  Piece piece;
  piece.reserve(columns.size());
  if (keep_all) {
    // Only the chunk pointer is copied here; `kept` is not read and may be empty.
    for (const auto& col : columns) piece.push_back(col->chunk(chunk));
    return piece;
  }
  ARROW_ASSIGN_OR_RAISE(auto indices, MakeArray<int64_t>(kept));
  arrow::compute::ExecContext ctx(internal::KernelMemoryPool());
  // This take may already run inside a ParallelFor task of rowwise_dropna, so the kernel stays on
  // the calling thread.
  ctx.set_use_threads(false);
  // Bounds checks can be skipped because `kept` holds row numbers counted from 0 up to the length
  // of this very chunk.
  const auto take_options = arrow::compute::TakeOptions::NoBoundsCheck();
  for (const auto& col : columns) {
    ARROW_ASSIGN_OR_RAISE(auto taken,
                          arrow::compute::CallFunction("array_take", {col->chunk(chunk), indices},
                                                       &take_options, &ctx));
    piece.push_back(taken.make_array());
  }
  return piece;
}

enum class Test { Any, All, Count };

// With t tested columns, thresh == t means one null drops the row, and thresh == 1 means only a
// row of nulls is dropped. With t = 1 and thresh = 1 both hold and give the same rows, so the
// order of the two tests does not matter.
Test ChooseTest(int64_t t, int64_t thresh) {
  if (thresh == t) return Test::Any;
  if (thresh == 1) return Test::All;
  return Test::Count;
}

// Handles the chunks one after the other and returns a piece for each chunk that keeps a row, in
// row order. `tested` must not be empty, as its first column supplies the chunk count and the
// chunk lengths.
Result<std::vector<Piece>> rowwise_dropna_helper(const ChunkedArrayVector& tested,
                                                 const ChunkedArrayVector& columns,
                                                 int64_t thresh) {
  std::vector<Piece> pieces;
  const int64_t t = static_cast<int64_t>(tested.size());
  const Test test = ChooseTest(t, thresh);
  const int K = tested[0]->num_chunks();
  std::vector<int64_t> kept;
  for (int c = 0; c < K; ++c) {
    const int64_t m = tested[0]->chunk(c)->length();
    // Only the chunks that hold nulls go to the nullity operations; the other t - g columns are
    // known to be valid in every row.
    ArrayVector G;
    for (const auto& col : tested) {
      if (col->chunk(c)->null_count() > 0) G.push_back(col->chunk(c));
    }
    const int64_t g = static_cast<int64_t>(G.size());
    bool whole = false;
    std::shared_ptr<Array> row_values;
    switch (test) {
      case Test::Any:
        whole = g == 0;
        if (!whole) {
          ARROW_ASSIGN_OR_RAISE(row_values, compute_chunk_row_wise_logical_op(G, false));
        }
        break;
      case Test::All:
        // A tested column without nulls in this chunk gives each row a valid value, so g < t is
        // enough to keep the whole chunk.
        whole = g < t;
        if (!whole) {
          ARROW_ASSIGN_OR_RAISE(row_values, compute_chunk_row_wise_logical_op(G, true));
        }
        break;
      case Test::Count:
        // The t - g null-free columns alone may reach the threshold. With t = 5, g = 2 and thresh
        // = 3 the chunk is kept without counting.
        whole = thresh <= t - g;
        // With g == 0 and thresh above t no row can qualify; row_values stays null, `kept` stays
        // empty and the chunk is dropped below.
        if (!whole && g > 0) {
          ARROW_ASSIGN_OR_RAISE(row_values, compute_chunk_row_wise_null_count(G));
        }
        break;
    }
    kept.clear();
    if (!whole && row_values != nullptr) {
      const auto* v = row_values->data()->GetValues<int32_t>(1);
      const int64_t len = row_values->length();
      if (test == Test::Count) {
        // The valid values still needed from the g columns with nulls. With t = 5, g = 2 and
        // thresh = 4, need is 1, so a row with one null among the two stays and a row with two
        // nulls goes.
        const int64_t need = thresh - (t - g);
        for (int64_t r = 0; r < len; ++r) {
          if (g - v[r] >= need) kept.push_back(r);
        }
      } else {
        for (int64_t r = 0; r < len; ++r) {
          if (v[r] != 0) kept.push_back(r);
        }
      }
    }
    if (!whole && kept.empty()) continue;
    // An empty chunk can count as whole; skipping it means that an empty piece list stands for no
    // kept rows, which merge_or_create_empty relies on.
    if (m == 0) continue;
    // A chunk whose rows all passed the test is shared just like one that needed no test.
    const bool keep_all = whole || static_cast<int64_t>(kept.size()) == m;
    ARROW_ASSIGN_OR_RAISE(auto piece, keep_all_or_filter(columns, keep_all, kept, c));
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

Result<std::vector<Piece>> rowwise_dropna(const ChunkedArrayVector& tested,
                                          const ChunkedArrayVector& columns, int64_t thresh,
                                          const arrow::compute::ExecContext& ctx) {
  const int P = internal::GetPoolCapacity();
  if (!ctx.use_threads() || P == 1) return rowwise_dropna_helper(tested, columns, thresh);
  const int64_t n = tested[0]->length();
  const int64_t S = internal::SliceLength(n, P);
  std::vector<std::vector<Piece>> slots(P);
  ARROW_RETURN_NOT_OK(internal::ParallelFor(P, [&](int64_t i) -> Status {
    // Rounding the slice length up can leave the last slices short or past the end. With n = 5 and
    // S = 2, slice 2 has one row and slice 3 gets -1, so it does nothing.
    const int64_t c = std::min(S, n - i * S);
    if (c <= 0) return Status::OK();
    ChunkedArrayVector t_sliced, c_sliced;
    for (const auto& col : tested) t_sliced.push_back(SliceChunkedArray(col, i * S, c));
    for (const auto& col : columns) c_sliced.push_back(SliceChunkedArray(col, i * S, c));
    // Each task writes only its own slot, so no lock is needed.
    ARROW_ASSIGN_OR_RAISE(slots[i], rowwise_dropna_helper(t_sliced, c_sliced, thresh));
    return Status::OK();
  }));
  std::vector<Piece> pieces;
  // Joining the slots by slice number, not by finishing time, keeps the input row order.
  for (auto& s : slots) {
    for (auto& p : s) pieces.push_back(std::move(p));
  }
  return pieces;
}

// Turns the pieces, which are grouped by chunk, into one chunked array per column. The arrays are
// moved out of `pieces`, so the caller can't use them afterwards.
Result<ChunkedArrayVector> merge_or_create_empty(std::vector<Piece>& pieces,
                                                 const ChunkedArrayVector& columns) {
  ChunkedArrayVector out;
  out.reserve(columns.size());
  for (size_t j = 0; j < columns.size(); ++j) {
    if (pieces.empty()) {
      // No row is kept: a categorical keeps its categories.
      ARROW_ASSIGN_OR_RAISE(auto empty, NullsLike(*columns[j], 0));
      out.push_back(std::move(empty));
      continue;
    }
    ArrayVector chunks;
    chunks.reserve(pieces.size());
    for (auto& p : pieces) chunks.push_back(std::move(p[j]));
    ARROW_ASSIGN_OR_RAISE(auto col, ChunkedArray::Make(std::move(chunks), columns[j]->type()));
    out.push_back(std::move(col));
  }
  return out;
}

}  // namespace

Result<ChunkedArrayVector> Dropna(const ChunkedArrayVector& columns, const DropnaOptions* options) {
  ZELK_LOG(3) << "Dropna\n";
  if (columns.empty()) return Status::Invalid("columns is empty");
  static const DropnaOptions kDefaults;
  // Every row has at least zero valid values, so nothing can be dropped and the input is returned
  // before the null and subset checks.
  if (options != nullptr && options->thresh < 1) return columns;
  const DropnaOptions& opts = options != nullptr ? *options : kDefaults;
  for (const auto& col : columns) {
    if (col == nullptr) return Status::Invalid("column is null");
    internal::FetchDictionaries(*col);
  }
  for (int32_t p : opts.subset) {
    if (p < 0 || static_cast<size_t>(p) >= columns.size()) {
      return Status::Invalid("Dropna: subset position ", p, " is out of range [0, ", columns.size(),
                             ")");
    }
  }
  // Gives all columns common chunk boundaries, so that chunk c covers the same rows in each; the
  // helper tests and takes by chunk number alone.
  ARROW_ASSIGN_OR_RAISE(auto rechunked,
                        internal::RechunkChunkedArraysConsistently(columns, 0, false, false));
  ChunkedArrayVector tested;
  if (opts.subset.empty()) {
    tested = rechunked;
  } else {
    // A position listed twice is tested twice: with subset 0, 0 there are t = 2 tested columns,
    // and a valid value in column 0 counts as two.
    for (int32_t p : opts.subset) tested.push_back(rechunked[p]);
  }
  arrow::compute::ExecContext ctx(internal::KernelMemoryPool());
  ctx.set_use_threads(opts.use_threads);
  const int64_t t = static_cast<int64_t>(tested.size());
  if (LogMessage::getMinLogLevel() > 3) {
    switch (ChooseTest(t, opts.thresh)) {
      case Test::Any:
        ZELK_LOG(3) << "compute_row_wise_null_any \n";
        break;
      case Test::All:
        ZELK_LOG(3) << "compute_row_wise_null_all \n";
        break;
      case Test::Count:
        ZELK_LOG(3) << "compute_row_wise_null_count \n";
        break;
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto pieces, rowwise_dropna(tested, rechunked, opts.thresh, ctx));
  return merge_or_create_empty(pieces, rechunked);
}

}  // namespace zelk
