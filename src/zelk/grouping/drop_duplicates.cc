// Drop-duplicates and duplicated: the rows are grouped by their keys, the
// keep rule picks one row (or none) of every group, and the kept rows are
// gathered in input order (or marked, for duplicated).
#include <algorithm>
#include <cstring>

#include <arrow/api.h>

#include "zelk/compute/categories_kept.h"
#include "zelk/log.h"
#include "zelk/parallel.h"
#include "zelk/grouping/row_groups.h"
#include "zelk/grouping/duplicates.h"
#include "zelk/lent_memory.h"
#include "zelk/utils.h"

namespace zelk {

namespace {

using arrow::ChunkedArray;
using arrow::Result;
using arrow::Status;

enum class Keep { First, Last, None };

Result<Keep> ParseKeep(const std::string& keep) {
  if (keep == "first") return Keep::First;
  if (keep == "last") return Keep::Last;
  if (keep == "none") return Keep::None;
  return Status::Invalid("DropDuplicates: unsupported keep");
}

// Ascending input positions of the rows that the keep rule keeps: the first
// row, the last row, or the only row of each group.
std::vector<int64_t> KeptRows(const internal::RowGroups& g, Keep keep, bool parallel) {
  const int64_t G = g.num_groups();
  const int64_t n = g.num_rows;
  std::vector<int64_t> kept;
  kept.reserve(static_cast<size_t>(G));
  for (int64_t id = 0; id < G; ++id) {
    switch (keep) {
      case Keep::First:
        kept.push_back(g.first_row[id]);
        break;
      case Keep::Last:
        kept.push_back(g.last_row[id]);
        break;
      default:
        if (g.count[id] == 1) kept.push_back(g.first_row[id]);
        break;
    }
  }
  if (static_cast<int64_t>(kept.size()) <= std::max<int64_t>(n / 16, 100000)) {
    std::sort(kept.begin(), kept.end());
    return kept;
  }
  // Many rows: mark them, then collect the marks in row order by slices.
  std::vector<uint8_t> marked(static_cast<size_t>(n), 0);
  for (int64_t r : kept) marked[r] = 1;
  const int64_t P = parallel ? internal::GetPoolCapacity() : 1;
  const int64_t S = internal::SliceLength(n, P);
  std::vector<std::vector<int64_t>> found(static_cast<size_t>(P));
  (void)internal::RunTasks(parallel, P, [&](int64_t s) -> Status {
    const int64_t begin = std::min(n, s * S), end = std::min(n, begin + S);
    for (int64_t r = begin; r < end; ++r) {
      if (marked[r]) found[s].push_back(r);
    }
    return Status::OK();
  });
  kept.clear();
  for (const auto& f : found) kept.insert(kept.end(), f.begin(), f.end());
  return kept;
}

// The positions as an int64 column of about one chunk per pool thread (the
// ordered gather runs one task per chunk).
Result<std::shared_ptr<ChunkedArray>> PositionsColumn(const std::vector<int64_t>& rows,
                                                      bool parallel) {
  const int64_t m = static_cast<int64_t>(rows.size());
  const int64_t P = parallel ? internal::GetPoolCapacity() : 1;
  const int64_t S = std::max<int64_t>(1, internal::SliceLength(m, P));
  arrow::ArrayVector chunks;
  for (int64_t b = 0; b < m || chunks.empty(); b += S) {
    std::vector<int64_t> part(rows.begin() + std::min(m, b), rows.begin() + std::min(m, b + S));
    ARROW_ASSIGN_OR_RAISE(auto a, MakeArray<int64_t>(part));
    chunks.push_back(std::move(a));
    if (m == 0) break;
  }
  return ChunkedArray::Make(std::move(chunks), arrow::int64());
}

}  // namespace

Result<ChunkedArrayVector> DropDuplicates(const ChunkedArrayVector& columns,
                                          const ChunkedArrayVector& lent_keys,
                                          const DropDuplicatesOptions* options) {
  ARROW_ASSIGN_OR_RAISE(const ChunkedArrayVector keys, Steady(lent_keys));
  ZELK_LOG(3) << "DropDuplicates" << ": columns.size=" << columns.size()
              << " keys.size=" << keys.size() << "\n";
  if (columns.empty()) return ChunkedArrayVector{};
  if (keys.empty()) return Status::Invalid("DropDuplicates: keys are empty");
  static const DropDuplicatesOptions kDefaults;
  const DropDuplicatesOptions& opts = options != nullptr ? *options : kDefaults;
  ARROW_ASSIGN_OR_RAISE(Keep keep, ParseKeep(opts.keep));
  for (const auto& col : columns) {
    if (col == nullptr || col->length() != columns[0]->length()) {
      return Status::Invalid("length of column is not same");
    }
  }
  for (const auto& key : keys) {
    if (key == nullptr || key->length() != columns[0]->length()) {
      return Status::Invalid("length of column is not same");
    }
  }
  const int64_t n = columns[0]->length();
  ARROW_ASSIGN_OR_RAISE(auto groups, internal::GroupRows(keys, opts.parallel, /*with_rows=*/false));
  if (groups.num_groups() == n) {
    // No row is a duplicate: the columns themselves.
    ChunkedArrayVector out = columns;
    if (opts.append_positions) {
      ARROW_ASSIGN_OR_RAISE(auto positions, MakeChunkedArrayIota(columns[0], 0, opts.parallel));
      out.push_back(std::move(positions));
    }
    return out;
  }
  const std::vector<int64_t> kept = KeptRows(groups, keep, opts.parallel);
  ARROW_ASSIGN_OR_RAISE(auto positions, PositionsColumn(kept, opts.parallel));
  ChunkedArrayVector out;
  if (kept.empty()) {
    // No row is kept: empty columns of the same types (a categorical's with
    // its categories).
    for (const auto& col : columns) {
      ARROW_ASSIGN_OR_RAISE(auto empty, NullsLike(*col, 0));
      out.push_back(std::move(empty));
    }
  } else {
    ZELK_LOG(3) << "dropDuplicatesFirstOrLast" << ": take" << "\n";
    ARROW_ASSIGN_OR_RAISE(out,
                          internal::Take(columns, positions, opts.parallel, false, false, false));
  }
  if (opts.append_positions) out.push_back(std::move(positions));
  return out;
}

Result<std::shared_ptr<ChunkedArray>> Duplicated(const ChunkedArrayVector& columns,
                                                 std::shared_ptr<ChunkedArray> row_positions,
                                                 const ChunkedArrayVector& lent_keys,
                                                 const DropDuplicatesOptions* options) {
  ARROW_ASSIGN_OR_RAISE(const ChunkedArrayVector keys, Steady(lent_keys));
  ZELK_LOG(3) << "Duplicated" << ": columns.size=" << columns.size() << " keys.size=" << keys.size()
              << "\n";
  if (columns.empty()) {
    return ChunkedArray::MakeEmpty(arrow::boolean(), internal::KernelMemoryPool());
  }
  if (keys.empty()) return Status::Invalid("DropDuplicates: keys are empty");
  static const DropDuplicatesOptions kDefaults;
  const DropDuplicatesOptions& opts = options != nullptr ? *options : kDefaults;
  ARROW_ASSIGN_OR_RAISE(Keep keep, ParseKeep(opts.keep));
  const int64_t n = columns[0]->length();
  for (const auto& key : keys) {
    if (key == nullptr || key->length() != n)
      return Status::Invalid("length of column is not same");
  }
  ARROW_ASSIGN_OR_RAISE(auto groups, internal::GroupRows(keys, opts.parallel, /*with_rows=*/false));
  const std::vector<int64_t> kept = KeptRows(groups, keep, opts.parallel);
  ARROW_ASSIGN_OR_RAISE(auto buf, arrow::AllocateBuffer(arrow::bit_util::BytesForBits(n),
                                                        internal::KernelMemoryPool()));
  uint8_t* bits = buf->mutable_data();
  if (buf->size() > 0) std::memset(bits, 0xFF, static_cast<size_t>(buf->size()));
  for (int64_t r : kept) arrow::bit_util::ClearBit(bits, r);
  auto array = arrow::MakeArray(arrow::ArrayData::Make(
      arrow::boolean(), n, {nullptr, std::shared_ptr<arrow::Buffer>(std::move(buf))}, 0, 0));
  return std::make_shared<ChunkedArray>(arrow::ArrayVector{array}, arrow::boolean());
}

}  // namespace zelk
