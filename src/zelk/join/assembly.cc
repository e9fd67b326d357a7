// Result assembly of the native join: the merge of slice results and the
// never-matched build rows of the used-flag road.
#include <algorithm>
#include <atomic>
#include <vector>

#include <arrow/api.h>

#include "zelk/join/native.h"
#include "zelk/parallel.h"

namespace zelk {
namespace join {

using ::arrow::Status;

namespace {

// Adds up the chunks' true_count, which leaves out null entries and respects a slice's offset, so
// a null in the mask counts as not selected. The cast is unchecked: every chunk must be a boolean
// array.
int64_t countChunks(const ::arrow::ChunkedArray& mask) {
  int64_t n = 0;
  for (const auto& chunk : mask.chunks()) {
    n += static_cast<const ::arrow::BooleanArray&>(*chunk).true_count();
  }
  return n;
}

}  // namespace

// Requires a mask: the pointer is read at once, and Builder::Run takes the key's length instead
// when it has none.
int64_t countMask(const std::shared_ptr<::arrow::ChunkedArray>& mask) {
  // A mask of tens of millions of rows (a filter's over a whole table) is
  // counted in pieces of at least 2^22 rows on the pool: done in one pass on
  // the calling thread, the counts before a build and a probe of such a mask
  // took about half a millisecond each. A shorter one is counted at once
  // (a few pieces would gain less than the wait for the pool's threads).
  constexpr int64_t kPieceRows = int64_t{1} << 22;
  const int64_t n = mask->length();
  // Rounded down, so that no piece is planned below kPieceRows: 10,000,000 rows give 10,000,000 /
  // 4,194,304 = 2 pieces, while anything under 8,388,608 rows gives at most 1 and is counted on
  // the calling thread.
  const int64_t pieces = std::min<int64_t>(internal::GetPoolCapacity(), n / kPieceRows);
  if (pieces < 2) return countChunks(*mask);
  const int64_t per = internal::SliceLength(n, pieces);
  std::vector<int64_t> counts(static_cast<size_t>(pieces), 0);
  (void)internal::RunTasks(true, pieces, [&](int64_t p) {
    // A task writes only its own element of counts, so the sum needs no atomics. The guard and the
    // min keep the last slices inside the mask when pieces * per exceeds n.
    const int64_t from = p * per;
    if (from < n) counts[p] = countChunks(*mask->Slice(from, std::min(per, n - from)));
    return Status::OK();
  });
  int64_t total = 0;
  for (int64_t c : counts) total += c;
  return total;
}

::arrow::Result<ChunkedArrays> mergeSliceResults(
    size_t numColumns, int numPieces,
    const std::function<const std::vector<ArrayVector>*(int)>& piece) {
  // Column j of the result is column j of piece 0, then of piece 1 and so on. The arrays are
  // shared, not copied, and the piece order alone decides the row order.
  ChunkedArrays out(numColumns);
  // Lists of arrays only: on the calling thread.
  ARROW_RETURN_NOT_OK(internal::RunTasks(false, static_cast<int64_t>(numColumns), [&](int64_t j) {
    ArrayVector arrays;
    for (int i = 0; i < numPieces; ++i) {
      const std::vector<ArrayVector>* p = piece(i);
      // A piece without columns adds nothing; appendUnsedRows relies on this for build chunks that
      // have no unmatched row.
      if (p == nullptr || p->empty()) continue;
      if (p->size() != numColumns) {
        return Status::Invalid("join: a slice result has ", p->size(), " columns, expected ",
                               numColumns);
      }
      const ArrayVector& column = (*p)[j];
      arrays.insert(arrays.end(), column.begin(), column.end());
    }
    // Make takes the type from the first array, so a column for which no piece supplied an array
    // ends in an error, not in an empty column.
    ARROW_ASSIGN_OR_RAISE(out[j], ::arrow::ChunkedArray::Make(std::move(arrays)));
    return Status::OK();
  }));
  return out;
}

namespace {

// Calls fn(r) for every candidate position r of a flag chunk whose flag is 0:
// all positions, or the listed ones of a masked build.
template <typename Fn>
Status ForEachUnmatched(const int8_t* flags, int64_t length,
                        const std::shared_ptr<::arrow::Array>& selected, Fn&& fn) {
  // Without a list, build rows with a null key are visited too: ForEachSelected keeps them out of
  // the map, so they are emitted as unmatched as long as their flag is 0.
  if (!selected) {
    for (int64_t r = 0; r < length; ++r) {
      if (flags[r] == 0) fn(r);
    }
    return Status::OK();
  }
  // Rows the mask dropped also have flag 0 but must not be emitted, so only listed positions are
  // tested. With flags 1,0,0,1 and the list 0,2, fn is called for row 2 alone; row 1 is passed
  // over. The positions are local to the chunk, and GetValues already applies the array's offset.
  switch (selected->type_id()) {
    case ::arrow::Type::UINT16: {
      const auto* rows = selected->data()->GetValues<uint16_t>(1);
      for (int64_t k = 0; k < selected->length(); ++k) {
        if (flags[rows[k]] == 0) fn(rows[k]);
      }
      return Status::OK();
    }
    case ::arrow::Type::UINT32: {
      const auto* rows = selected->data()->GetValues<uint32_t>(1);
      for (int64_t k = 0; k < selected->length(); ++k) {
        if (flags[rows[k]] == 0) fn(rows[k]);
      }
      return Status::OK();
    }
    default:
      return Status::NotImplemented("index type : ", selected->type()->ToString());
  }
}

}  // namespace

::arrow::Result<JoinResult> appendUnsedRows(
    const ChunkedArrays& probeColumns, const ChunkedArrays& buildColumns,
    const std::vector<ProbeResult>& sliceResults,
    const std::shared_ptr<::arrow::ChunkedArray>& usedFlags,
    const std::vector<std::shared_ptr<::arrow::Array>>& selectedRows) {
  // Without flags there are no chunks to scan, and the result is the merged slices alone.
  const int numChunks = usedFlags ? usedFlags->num_chunks() : 0;
  // An empty vector means an unmasked build; otherwise entry c lists the rows of flag chunk c, as
  // InitUsedFlags lays them out.
  if (!selectedRows.empty() && static_cast<int>(selectedRows.size()) != numChunks) {
    return Status::Invalid("join: selected rows of ", selectedRows.size(), " chunks for ",
                           numChunks, " flag chunks");
  }
  auto flagsOf = [&](int c) { return usedFlags->chunk(c)->data()->GetValues<int8_t>(1); };
  auto selectedOf = [&](int c) {
    return selectedRows.empty() ? std::shared_ptr<::arrow::Array>() : selectedRows[c];
  };

  // Counting pass.
  std::vector<int64_t> unmatched(static_cast<size_t>(numChunks), 0);
  // Relaxed stores are enough, since the value is read only after RunTasks has returned.
  std::atomic<bool> anyUnmatched{false};
  // Counting first gives the exact size for each chunk's builders and lets a fully matched build
  // side skip the gathering pass.
  ARROW_RETURN_NOT_OK(internal::RunTasks(numChunks > 1, numChunks, [&](int64_t c) {
    int64_t n = 0;
    ARROW_RETURN_NOT_OK(ForEachUnmatched(flagsOf(static_cast<int>(c)),
                                         usedFlags->chunk(static_cast<int>(c))->length(),
                                         selectedOf(static_cast<int>(c)), [&](int64_t) { ++n; }));
    unmatched[c] = n;
    if (n > 0) anyUnmatched.store(true, std::memory_order_relaxed);
    return Status::OK();
  }));

  const int slices = static_cast<int>(sliceResults.size());
  JoinResult out;
  if (!anyUnmatched.load()) {
    ARROW_ASSIGN_OR_RAISE(out.leftColumns,
                          mergeSliceResults(probeColumns.size(), slices,
                                            [&](int i) { return &sliceResults[i].leftChunks; }));
    ARROW_ASSIGN_OR_RAISE(out.rightColumns,
                          mergeSliceResults(buildColumns.size(), slices,
                                            [&](int i) { return &sliceResults[i].rightChunks; }));
    return out;
  }

  // Gathering pass, one task per build chunk with unmatched rows.
  std::vector<ProbeResult> chunkResults(static_cast<size_t>(numChunks));
  ARROW_RETURN_NOT_OK(internal::RunTasks(numChunks > 1, numChunks, [&](int64_t c64) -> Status {
    const int c = static_cast<int>(c64);
    const int64_t m = unmatched[c];
    // The chunk's result stays without columns, which mergeSliceResults skips.
    if (m == 0) return Status::OK();
    ChunkedArrays probeSources;
    for (const auto& col : probeColumns) {
      // Only the type matters here: the probe side of an unmatched build row is all nulls, so no
      // probe data is read.
      ARROW_ASSIGN_OR_RAISE(auto empty, ::arrow::ChunkedArray::MakeEmpty(col->type()));
      probeSources.push_back(std::move(empty));
    }
    ChunkedArrays buildSources;
    for (const auto& col : buildColumns) {
      // The build columns must be chunked like the flags, because chunk c of both is paired by
      // number. Each source holds just that one chunk, hence chunk index 0 in the rows collected
      // below.
      buildSources.push_back(std::make_shared<::arrow::ChunkedArray>(
          ::arrow::ArrayVector{col->chunk(c)}, col->type()));
    }
    ARROW_ASSIGN_OR_RAISE(auto probeBuilders,
                          makeColumnBuilders<true>(probeSources, m, true, false));
    ARROW_ASSIGN_OR_RAISE(auto buildBuilders,
                          makeColumnBuilders<true>(buildSources, m, true, false));
    std::vector<ChunkedIndex> rows;
    rows.reserve(static_cast<size_t>(m));
    // The same scan as in the counting pass, so exactly m rows are collected; the flags must not
    // change between the passes, as AppendIndices is told to read m entries.
    ARROW_RETURN_NOT_OK(ForEachUnmatched(
        flagsOf(c), usedFlags->chunk(c)->length(), selectedOf(c),
        [&](int64_t r) { rows.push_back(ChunkedIndex{0, static_cast<uint32_t>(r)}); }));
    for (auto& b : buildBuilders) ARROW_RETURN_NOT_OK(b->AppendIndices(rows.data(), m));
    // As many nulls as build rows, which keeps the two sides aligned row by row.
    for (auto& b : probeBuilders) ARROW_RETURN_NOT_OK(b->AppendNulls(m));
    ARROW_ASSIGN_OR_RAISE(chunkResults[c].leftChunks, finishBuilders(probeBuilders));
    ARROW_ASSIGN_OR_RAISE(chunkResults[c].rightChunks, finishBuilders(buildBuilders));
    return Status::OK();
  }));

  // Numbers the slices first, then the build chunks: with 3 slices and 2 chunks, pieces 0 to 2 are
  // slices and piece 4 is chunk 4 - 3 = 1. Unmatched rows thus follow all slice rows, in build
  // order. Both sides must use this same numbering, or left and right rows would no longer
  // correspond.
  auto pieceOf = [&](int i, bool left) -> const std::vector<ArrayVector>* {
    const ProbeResult& r = i < slices ? sliceResults[i] : chunkResults[i - slices];
    return left ? &r.leftChunks : &r.rightChunks;
  };
  ARROW_ASSIGN_OR_RAISE(out.leftColumns,
                        mergeSliceResults(probeColumns.size(), slices + numChunks,
                                          [&](int i) { return pieceOf(i, true); }));
  ARROW_ASSIGN_OR_RAISE(out.rightColumns,
                        mergeSliceResults(buildColumns.size(), slices + numChunks,
                                          [&](int i) { return pieceOf(i, false); }));
  return out;
}

}  // namespace join
}  // namespace zelk
