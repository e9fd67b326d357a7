// Repeat entries and their driver.
//
// The rows are cut into P slices of L = ceil(rows / P) rows, P being the
// capacity of Arrow's CPU pool; slice s covers rows [s L, min(rows, s L + L)).
// The driver first totals the counts of every slice (refusing negative counts
// and outputs too large before any buffer is sized), then runs one task per
// slice, which copies the slice's rows of every column that has a copy worker
// (fixed-width values, booleans, strings and binaries, the null type; nulls
// included) into buffers of their final size, and makes the slice's source
// positions when they are asked for or needed. Every non-empty slice gives
// one chunk of each output column, in slice order, so the chunk layout
// depends on the rows and P only, with or without `parallel`. Columns without
// a copy worker (dictionaries, nested and extension types, ...) are gathered
// at the source positions with the ordered take.
#include <arrow/api.h>

#include "zelk/errors.h"
#include "zelk/lent_memory.h"
#include "zelk/log.h"
#include "zelk/memory_limit.h"
#include "zelk/parallel.h"
#include "zelk/repeat/repeat.h"
#include "zelk/repeat/repeat_internal.h"
#include "zelk/utils.h"

namespace zelk {

namespace {

using arrow::ArrayVector;
using arrow::ChunkedArray;
using arrow::Result;
using arrow::Status;
using internal::repeat::CountCheck;
using internal::repeat::Layout;
using internal::repeat::Run;

Status NegativeCounts() { return ValueError("repeats may not contain negative values"); }

// Position within a chunked array: chunk `chunk`, row `pos` of it.
struct Cursor {
  const ChunkedArray* column;
  int chunk = 0;
  int64_t pos = 0;

  int64_t ChunkLength() const { return column->chunk(chunk)->length(); }
  void Seek(int64_t row) {
    chunk = 0;
    pos = row;
    Normalize();
  }
  void Advance(int64_t rows) {
    pos += rows;
    Normalize();
  }
  void Normalize() {
    while (chunk < column->num_chunks() && pos >= ChunkLength()) {
      pos -= ChunkLength();
      ++chunk;
    }
  }
  int64_t Remaining() const { return ChunkLength() - pos; }
};

// The runs of rows [start, end): stretches that lie within one chunk of the
// values (when given) and one chunk of the counts (when given; otherwise
// every row has the count `constant`).
void BuildRuns(const ChunkedArray* values, const ChunkedArray* counts, int64_t constant,
               int64_t start, int64_t end, std::vector<Run>* runs) {
  runs->clear();
  Cursor vc{values}, cc{counts};
  if (values != nullptr) vc.Seek(start);
  if (counts != nullptr) cc.Seek(start);
  for (int64_t row = start; row < end;) {
    int64_t len = end - row;
    Run run;
    run.first_row = row;
    if (values != nullptr) {
      len = std::min(len, vc.Remaining());
      const arrow::ArrayData& d = *values->chunk(vc.chunk)->data();
      run.values = &d;
      run.offset = d.offset + vc.pos;
    }
    if (counts != nullptr) {
      len = std::min(len, cc.Remaining());
      const arrow::ArrayData& d = *counts->chunk(cc.chunk)->data();
      const int width = static_cast<const arrow::FixedWidthType&>(*d.type).bit_width() / 8;
      run.counts.id = d.type->id();
      run.counts.data = d.buffers[1]->data() + (d.offset + cc.pos) * width;
    } else {
      run.counts.constant = constant;
    }
    run.length = len;
    runs->push_back(run);
    if (values != nullptr) vc.Advance(len);
    if (counts != nullptr) cc.Advance(len);
    row += len;
  }
}

Result<std::shared_ptr<ChunkedArray>> MakeColumn(ArrayVector chunks,
                                                 const std::shared_ptr<arrow::DataType>& type) {
  if (chunks.empty()) return ChunkedArray::MakeEmpty(type);
  return ChunkedArray::Make(std::move(chunks), type);
}

Result<ChunkedArrayVector> EmptyResult(const ChunkedArrayVector& columns,
                                       const RepeatOptions& options) {
  ChunkedArrayVector out;
  for (const auto& column : columns) {
    ARROW_ASSIGN_OR_RAISE(auto empty, ChunkedArray::MakeEmpty(column->type()));
    out.push_back(std::move(empty));
  }
  if (options.output_indices) {
    ARROW_ASSIGN_OR_RAISE(auto empty, ChunkedArray::MakeEmpty(arrow::int64()));
    out.push_back(std::move(empty));
  }
  return out;
}

// Row i of every column counts[i] times (`counts` null: `constant` times).
// The columns have equal lengths; the counts, when given, are of an integer
// type, of the columns' length and without nulls.
Result<ChunkedArrayVector> RepeatRows(const ChunkedArrayVector& columns,
                                      const std::shared_ptr<ChunkedArray>& counts, int64_t constant,
                                      const RepeatOptions& options) {
  const int64_t rows = columns[0]->length();
  if (rows == 0) return EmptyResult(columns, options);
  const int64_t P = internal::GetPoolCapacity();
  const int64_t L = internal::SliceLength(rows, P);
  auto slice_bounds = [&](int64_t s) {
    const int64_t start = std::min(rows, s * L);
    return std::make_pair(start, std::min(rows, start + L));
  };

  // Output rows of every slice.
  std::vector<int64_t> totals(P, 0);
  if (counts != nullptr) {
    std::vector<CountCheck> checks(P, CountCheck::kOk);
    ARROW_RETURN_NOT_OK(internal::RunTasks(options.parallel, P, [&](int64_t s) {
      auto [start, end] = slice_bounds(s);
      std::vector<Run> runs;
      BuildRuns(nullptr, counts.get(), 0, start, end, &runs);
      checks[s] = internal::repeat::SumCounts(runs, &totals[s]);
      return Status::OK();
    }));
    for (CountCheck c : checks) {
      if (c == CountCheck::kNegative) return NegativeCounts();
    }
    for (CountCheck c : checks) {
      if (c == CountCheck::kTooLarge) return internal::repeat::TooLarge();
    }
  } else {
    for (int64_t s = 0; s < P; ++s) {
      auto [start, end] = slice_bounds(s);
      if (__builtin_mul_overflow(end - start, constant, &totals[s])) {
        return internal::repeat::TooLarge();
      }
    }
  }
  int64_t grand_total = 0;
  for (int64_t t : totals) {
    if (__builtin_add_overflow(grand_total, t, &grand_total)) return internal::repeat::TooLarge();
  }

  const size_t ncols = columns.size();
  std::vector<Layout> layouts(ncols);
  bool any_gather = false;
  for (size_t c = 0; c < ncols; ++c) {
    layouts[c] = internal::repeat::LayoutOf(*columns[c]->type());
    any_gather = any_gather || layouts[c] == Layout::kGather;
  }
  const bool need_positions = options.output_indices || any_gather;
  // An output that cannot fit in memory is refused before any of it is made
  // (its pages would otherwise be committed as they are written, until the
  // process is killed): the bytes of the fixed-width parts of its rows.
  int64_t row_bytes = need_positions ? 8 : 0, row_bits = 0;
  for (size_t c = 0; c < ncols; ++c) {
    switch (layouts[c]) {
      case Layout::kFixedWidth:
        row_bytes += columns[c]->type()->byte_width();
        break;
      case Layout::kBoolean:
        row_bits += 1;
        break;
      case Layout::kBinary:
        row_bytes += 4;
        break;
      case Layout::kLargeBinary:
        row_bytes += 8;
        break;
      default:
        break;
    }
  }
  // A size past the 64-bit range is too large a count (a ValueError, as
  // pandas has it); one within it that cannot fit is a MemoryError.
  int64_t output_bytes = 0, bit_bytes = 0;
  if (__builtin_mul_overflow(grand_total, row_bytes, &output_bytes) ||
      __builtin_mul_overflow(grand_total / 8 + 1, row_bits, &bit_bytes) ||
      __builtin_add_overflow(output_bytes, bit_bytes, &output_bytes)) {
    return internal::repeat::TooLarge();
  }
  ARROW_RETURN_NOT_OK(
      CheckOutputFits(output_bytes, std::to_string(grand_total) + " repeated rows"));

  // slots[s][c]: the arrays of slice s for column c; c = ncols: positions.
  std::vector<std::vector<ArrayVector>> slots(P, std::vector<ArrayVector>(ncols + 1));
  ARROW_RETURN_NOT_OK(internal::RunTasks(options.parallel, P, [&](int64_t s) -> Status {
    auto [start, end] = slice_bounds(s);
    if (start >= end) return Status::OK();
    std::vector<Run> runs;
    for (size_t c = 0; c < ncols; ++c) {
      if (layouts[c] == Layout::kGather) continue;
      BuildRuns(columns[c].get(), counts.get(), constant, start, end, &runs);
      ARROW_RETURN_NOT_OK(internal::repeat::RepeatRuns(layouts[c], columns[c]->type(), runs,
                                                       totals[s], &slots[s][c]));
    }
    if (need_positions) {
      BuildRuns(nullptr, counts.get(), constant, start, end, &runs);
      ARROW_RETURN_NOT_OK(internal::repeat::RepeatPositions(runs, totals[s], &slots[s][ncols]));
    }
    return Status::OK();
  }));

  auto joined = [&](size_t c) {
    ArrayVector chunks;
    for (auto& slot : slots) {
      for (auto& a : slot[c]) chunks.push_back(std::move(a));
    }
    return chunks;
  };
  ChunkedArrayVector out(ncols);
  for (size_t c = 0; c < ncols; ++c) {
    if (layouts[c] == Layout::kGather) continue;
    ARROW_ASSIGN_OR_RAISE(out[c], MakeColumn(joined(c), columns[c]->type()));
  }
  std::shared_ptr<ChunkedArray> positions;
  if (need_positions) {
    ARROW_ASSIGN_OR_RAISE(positions, MakeColumn(joined(ncols), arrow::int64()));
  }
  if (any_gather) {
    ChunkedArrayVector gathered;
    for (size_t c = 0; c < ncols; ++c) {
      if (layouts[c] == Layout::kGather) gathered.push_back(columns[c]);
    }
    ARROW_ASSIGN_OR_RAISE(auto pieces, internal::TakeOrdered(gathered, positions, options.parallel,
                                                             /*check_boundary=*/false,
                                                             /*negative_from_end=*/false,
                                                             /*append_indices=*/false));
    size_t g = 0;
    for (size_t c = 0; c < ncols; ++c) {
      if (layouts[c] != Layout::kGather) continue;
      ArrayVector chunks;
      for (auto& list : pieces[g++]) {
        for (auto& a : list) chunks.push_back(std::move(a));
      }
      ARROW_ASSIGN_OR_RAISE(out[c], MakeColumn(std::move(chunks), columns[c]->type()));
    }
  }
  if (options.output_indices) out.push_back(std::move(positions));
  return out;
}

}  // namespace

Result<ChunkedArrayVector> Repeat(const ChunkedArrayVector& columns,
                                  const std::shared_ptr<ChunkedArray>& lent_repeats,
                                  const RepeatOptions* options) {
  ZELK_LOG(3) << "Repeat\n";
  // The counts size the output, then fill it: read once.
  ARROW_ASSIGN_OR_RAISE(const std::shared_ptr<ChunkedArray> repeats, Steady(lent_repeats));
  const RepeatOptions opts = options != nullptr ? *options : RepeatOptions{};
  if (columns.empty()) return Status::Invalid("columns is empty");
  if (repeats->length() == 0) {
    for (const auto& column : columns) {
      if (column->length() != 0) return Status::Invalid("length of repeat_array is 0");
    }
    return EmptyResult(columns, opts);
  }
  if (repeats->null_count() > 0) return Status::Invalid("repeat_array has null");
  for (const auto& column : columns) {
    if (column->length() != repeats->length()) {
      return Status::Invalid("length of column is not same");
    }
  }
  std::shared_ptr<ChunkedArray> counts = repeats;
  if (!arrow::is_integer(repeats->type()->id())) {
    ARROW_ASSIGN_OR_RAISE(auto cast, CastTo(arrow::Datum(repeats), arrow::int64(),
                                            /*safe=*/false, /*use_threads=*/opts.parallel));
    counts = cast.chunked_array();
  }
  return RepeatRows(columns, counts, 0, opts);
}

Result<ChunkedArrayVector> Repeat(const ChunkedArrayVector& columns, int64_t repeats,
                                  const RepeatOptions* options) {
  ZELK_LOG(3) << "Repeat\n";
  const RepeatOptions opts = options != nullptr ? *options : RepeatOptions{};
  if (columns.empty()) return Status::Invalid("columns is empty");
  for (const auto& column : columns) {
    if (column->length() != columns[0]->length()) {
      return Status::Invalid("length of column is not same");
    }
  }
  if (repeats < 0) return NegativeCounts();
  return RepeatRows(columns, nullptr, repeats, opts);
}

}  // namespace zelk
